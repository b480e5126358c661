// The section router's pages (given a section, or following the controller's), and the booth
// settings page: routing chips, the Link chip, sign-out, the pro suite and tool keys, diagnostics.
#include <QtTest>

#include "sections_rig.h"
#include "../account/account_rig.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/sections/section_parts.h"

namespace router_settings_test {

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::DeckKey;
using kavrel::widgets::SectionText;

// Most tests here run on the simulated back end, since they look at pages, controller state and
// recorded service calls and not at an engine log.
class RouterSettingsTest : public QObject {
  Q_OBJECT
 private slots:
  void routerPages_data() {
    // The section travels as a plain int, a type that Qt Test can store without registering the
    // enum, and routerPages casts it back.
    QTest::addColumn<int>("section");
    QTest::addColumn<QString>("page");
    QTest::newRow("perform") << int(KavrelStudioSection::perform) << "library";
    QTest::newRow("library") << int(KavrelStudioSection::library) << "library";
    QTest::newRow("studio") << int(KavrelStudioSection::studio) << "studio_section_view";
    QTest::newRow("remixLab") << int(KavrelStudioSection::remixLab) << "remix_lab_view";
    QTest::newRow("vocalBooth") << int(KavrelStudioSection::vocalBooth) << "vocal_booth_view";
    // Perform, library and aiWing share the library page, so the page's name alone does not tell
    // which section is active.
    QTest::newRow("aiWing") << int(KavrelStudioSection::aiWing) << "library";
    QTest::newRow("settings") << int(KavrelStudioSection::settings) << "booth_settings_view";
  }

  void routerPages() {
    QFETCH(int, section);
    QFETCH(QString, page);
    // Passing a section pins the router to it. Leaving it out, as the next test does, makes the
    // router follow the controller.
    SectionsRig rig(static_cast<KavrelStudioSection>(section), RigEngine::simulated, QSize(900, 700));
    QCOMPARE(rig.router->page()->objectName(), page);
    // The library pane holds the library browser with a 10-unit margin.
    if (page == QLatin1String("library")) {
      QWidget* browser = rig.router->page()->findChild<QWidget*>(QStringLiteral("crate_browser"));
      QVERIFY(browser);
      QCOMPARE(browser->geometry().topLeft(), QPoint(10, 10));
    }
    // A given section holds whatever the controller's active section becomes.
    rig.controller->setActiveSection(KavrelStudioSection::remixLab);
    QCOMPARE(rig.router->page()->objectName(), page);
  }

  void routerWithoutSectionFollowsTheController() {
    SectionsRig rig(std::nullopt, RigEngine::simulated, QSize(900, 700));
    QCOMPARE(rig.router->page()->objectName(), QStringLiteral("library"));  // perform at start
    rig.controller->setActiveSection(KavrelStudioSection::vocalBooth);
    QCOMPARE(rig.router->page()->objectName(), QStringLiteral("vocal_booth_view"));
    // The pointer is kept to show that the page is the same widget after an unrelated change. A
    // rebuilt page would have the same name but would have lost whatever state its widgets held.
    QWidget* booth = rig.router->page();
    rig.controller->toggleTheme();  // any other change keeps the page
    QCOMPARE(rig.router->page(), booth);
    rig.controller->setActiveSection(KavrelStudioSection::aiWing);
    QCOMPARE(rig.router->page()->objectName(), QStringLiteral("library"));
    // The page shown is the shared library pane, yet the router still reports aiWing.
    // shownSection() is what keeps the two apart.
    QCOMPARE(rig.router->shownSection(), KavrelStudioSection::aiWing);
  }

  void routingChipsShowTheControllersRoutingOnly() {
    SectionsRig rig(KavrelStudioSection::settings, RigEngine::simulated);
    // Gathers the names of all selected routing chips; a chip without a selected state counts as
    // not selected. Comparing the whole list proves that choosing one chip also releases the one
    // before it.
    const auto selected = [&] {
      QStringList out;
      for (const char* name : {"quadMasterPfl", "splitMono", "systemStereo"})
        if (rig.find<DeckKey>(QStringLiteral("settings_routing_") + QLatin1String(name))->selectedState().value_or(false))
          out << QLatin1String(name);
      return out;
    };
    QCOMPARE(selected(), QStringList{"systemStereo"});
    click(rig.find(QStringLiteral("settings_routing_splitMono")));
    QCOMPARE(rig.controller->state().audioRouting, KavrelAudioRouting::splitMono);
    QCOMPARE(selected(), QStringList{"splitMono"});
  }

  void masteringChipsAndTheLinkChip() {
    SectionsRig rig(KavrelStudioSection::settings, RigEngine::simulated);
    auto* maximizer = rig.find<DeckKey>(QStringLiteral("settings_club_maximizer_chip"));
    QCOMPARE(maximizer->semanticLabel(), QStringLiteral("Club Maximizer Limiter (+2.4 dB · Warmth)"));
    // The fallback is always the failing value: false where the chip must be on, true where it
    // must be off. A chip that has no toggled state at all therefore fails both checks.
    QVERIFY(maximizer->toggled().value_or(false));
    click(maximizer);
    QVERIFY(!rig.controller->state().clubMaximizerOn);
    QVERIFY(!maximizer->toggled().value_or(true));
    auto* link = rig.find<DeckKey>(QStringLiteral("settings_link_clock_chip"));
    // Link cannot be switched on here, so the press must leave the chip off and without its tick,
    // and explain itself through the status notice. The rig clears that notice while it is being
    // built, so the text read below is not left over from start-up.
    click(link);
    QVERIFY(!link->toggled().value_or(true));
    QVERIFY(!link->face().text.startsWith(QStringLiteral("✓")));
    QVERIFY(rig.controller->statusNotice().value_or(QString()).startsWith(QStringLiteral("Ableton Link unavailable")));
  }

  void signOutOnlyWhileSignedIn() {
    // Declared before the rig, so it is destroyed after it and outlives the controller that signs
    // in through it.
    kavrel::app::test::SignInServer server;
    SectionsRig rig(KavrelStudioSection::settings, RigEngine::simulated);
    QWidget* signOut = rig.find(QStringLiteral("settings_signout_btn"));
    // The key exists while signed out and is merely hidden, which is why one pointer can be used
    // through sign-in and sign-out.
    QVERIFY(!signOut->isVisible());
    QVERIFY(kavrel::app::test::SignInServer::signIn(*rig.controller, QStringLiteral("dj@example.org")));
    QVERIFY(signOut->isVisible());
    click(signOut);
    QVERIFY(!rig.controller->accountEmail());
    QVERIFY(!signOut->isVisible());
  }

  void toolKeys_data() {
    QTest::addColumn<QString>("key");
    // The rows hold only the key's name; what each key must change is decided by the matching
    // branch in toolKeys, so a new row needs a branch there too.
    QTest::newRow("club usb") << "settings_club_usb_btn";
    QTest::newRow("midi learn") << "settings_midi_learn_btn";
    QTest::newRow("wizard") << "settings_launch_wizard_btn";
    QTest::newRow("theme") << "settings_theme_btn";
  }

  void toolKeys() {
    QFETCH(QString, key);
    SectionsRig rig(KavrelStudioSection::settings, RigEngine::simulated);
    // A copy, not a reference, so that it still holds the state from before the click. The
    // reference taken after the click reads the live state.
    const KavrelControllerState before = rig.controller->state();
    if (key == QLatin1String("settings_theme_btn"))
      QCOMPARE(rig.find<DeckKey>(key)->face().text, QStringLiteral("Switch to Daylight Mode"));
    click(rig.find(key));
    const KavrelControllerState& s = rig.controller->state();
    if (key == QLatin1String("settings_club_usb_btn")) QVERIFY(s.clubUsbManagerOpen && !before.clubUsbManagerOpen);
    if (key == QLatin1String("settings_midi_learn_btn")) QVERIFY(s.midiLearnOpen);
    if (key == QLatin1String("settings_launch_wizard_btn")) QVERIFY(rig.controller->onboardingWizardRequested());
    if (key == QLatin1String("settings_theme_btn")) {
      QVERIFY(s.daylightTheme);
      QCOMPARE(rig.find<DeckKey>(key)->face().text, QStringLiteral("Switch to Dark Mode"));
    }
  }

  void proSuiteKeysOpenTheirTab() {
    SectionsRig rig(KavrelStudioSection::settings, RigEngine::simulated);
    auto* k = rig.find<DeckKey>(QStringLiteral("settings_pro_suite_tab_3"));
    QCOMPARE(k->semanticLabel(), QStringLiteral("Open Cues / Loops / Track Edit"));
    using kavrel::widgets::ProDjSuiteDialog;
    click(k);
    QVERIFY(ProDjSuiteDialog::openOver(k) != nullptr && ProDjSuiteDialog::openOver(k)->tabIndex() == 3);
    // The suite is closed before the second key is pressed, so the dialog found on tab 7 was
    // opened by that key and is not the first one left standing.
    ProDjSuiteDialog::openOver(k)->closeSuite();
    click(rig.find(QStringLiteral("settings_pro_suite_tab_7")));
    // The lookup still passes the first key although the other one was pressed: openOver() finds
    // the suite from any of these keys, not just from the one that opened it.
    QVERIFY(ProDjSuiteDialog::openOver(k) != nullptr && ProDjSuiteDialog::openOver(k)->tabIndex() == 7);
    QVERIFY(rig.find(QStringLiteral("settings_ai_level_matrix_card")));
    QCOMPARE(rig.find<SectionText>(QStringLiteral("settings_app_version_badge"))->text(),
             QStringLiteral("KavrelDJ v2.3.0 (Build 230) · CDJ-3000 / DJM-A9 Pro Engine"));
  }

  void diagnosticsCardFollowsItsService() {
    SectionsRig rig(KavrelStudioSection::settings, RigEngine::simulated);
    auto* line = rig.find<SectionText>(QStringLiteral("settings_speedwatch_line"));
    auto* saved = rig.find<SectionText>(QStringLiteral("settings_snapshot_saved"));
    QCOMPARE(line->text(), QStringLiteral("SPEEDWATCH: NOMINAL"));
    QVERIFY(!saved->isVisible());
    rig.workspace->speedAlert = QStringLiteral("deck A drift");
    // speedAlert is a plain field, so setting it tells nobody. touch() has to follow each change
    // before the line is read, both when the alert is set and when it is cleared.
    rig.workspace->touch();
    QCOMPARE(line->text(), QStringLiteral("SPEEDWATCH: DRIFT DETECTED"));
    QCOMPARE(line->colour(), QColor(0xE5, 0x48, 0x4D));
    rig.workspace->speedAlert.reset();
    rig.workspace->touch();
    QCOMPARE(line->text(), QStringLiteral("SPEEDWATCH: NOMINAL"));
    click(rig.find(QStringLiteral("settings_export_snapshot_btn")));
    // The whole list of recorded calls is compared, so the press must cause this one call and no
    // other. The rig empties the list at the end of its construction.
    QCOMPARE(rig.workspace->calls, QStringList{"diagnostics.captureSnapshot"});
    QVERIFY(saved->isVisible());
    QCOMPARE(saved->text(), QStringLiteral("Saved: diagnostics/snapshot.json"));
  }
};

KAVREL_TEST_SUITE(RouterSettingsTest)

}  // namespace router_settings_test

#include "router_settings_test.moc"
