// The first-run wizard over a controller signed in against the scripted loopback server: the card
// and titles by width, the header by the first-run flag, the pills and footer, the stage name
// written as typed, the Launch summary and the finish, the Music step (its scan over a made-up
// home folder and mounted stick) and the Guide step.
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QtTest>

#include "../native_bindings/live_widgets.h"
#include "../native_bindings/test_registry.h"
#include "account_rig.h"
#include "../library/test_music_root.h"
#include "controller/controller_catalog.h"
#include "widgets/account/account_kit.h"
#include "widgets/onboarding/onboarding_parts.h"
#include "widgets/onboarding/onboarding_wizard_screen.h"

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::AccountButton;
using kavrel::widgets::OnboardingWizardScreen;
using kavrel::widgets::WizardColours;

namespace {

template <class W = QWidget>
W* find(QWidget* root, const QString& name) {
  return kavrel::app::test::liveChild<W>(root, name);
}
template <class W = QWidget>
W* key(QWidget* root, const QString& name) {
  return kavrel::app::test::liveKeyed<W>(root, name);
}
[[maybe_unused]] AccountButton* button(QWidget* root, const QString& name) { return key<AccountButton>(root, name); }
[[maybe_unused]] bool shown(QWidget* root, const QString& name) {
  QWidget* w = find(root, name);
  return w && w->isVisibleTo(root);
}
QString labelText(QWidget* root, const char* name) {
  if (auto* l = find<QLabel>(root, QString::fromLatin1(name))) return l->text();
  return key<kavrel::widgets::WizardElidedLabel>(root, QString::fromLatin1(name))->text();
}

QVariantMap signInScript() {
  return {{"POST /auth/v1/token?grant_type=password", QVariantList{answer(200, session("acc", "ref"))}},
          {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList())}}};
}

// A 40 s mono tone made by sox.
void tone(const QString& path) {
  QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
  QProcess p;
  p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                                  QStringLiteral("1"), path, QStringLiteral("synth"), QStringLiteral("40"),
                                  QStringLiteral("sine"), QStringLiteral("440")});
  QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
}

// The library's track titles, sorted.
QStringList titles(KavrelController& controller) {
  QStringList out;
  for (const KavrelTrack& t : controller.catalog().tracks()) out << t.title;
  out.sort();
  return out;
}

struct WizardRig {
  MockAccountServer mock{signInScript()};
  QTemporaryDir data;
  AccountRig rig;

  // The music discovery finds `home` and the volumes `volumes` lists (none when not given).
  explicit WizardRig(const QString& home = QString(), ExternalVolumeSource volumes = ExternalVolumeSource{QString(), {}})
      : rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>(), false, home, std::move(volumes)) {
    rig.fakes->settingValues.insert(QStringLiteral("app.stageName"), QStringLiteral("Resident DJ"));
    rig.fakes->settingValues.insert(QStringLiteral("app.firstRun.completed"), false);
  }
  KavrelController& c() { return *rig.controller; }
  QVariant setting(const char* id) const { return rig.setting(id); }
};

}  // namespace

class WizardTest : public QObject {
  Q_OBJECT
 private slots:
  void cardAndTitlesFollowTheWidth() {
    WizardRig r;
    OnboardingWizardScreen wizard(r.c());
    wizard.show();
    const struct {
      int width;
      const char* title;
      int card;
    } cases[] = {{599, "Getting Started", 583}, {600, "KavrelDJ Getting Started Wizard", 560},
                 {200, "Getting Started", 300}, {2000, "KavrelDJ Getting Started Wizard", 820}};
    for (const auto& k : cases) {
      wizard.resize(k.width, 800);
      QApplication::processEvents();
      QCOMPARE(wizard.title(), QString::fromLatin1(k.title));
      QCOMPARE(wizard.card()->width(), k.card);
      QCOMPARE(key<QLabel>(&wizard, QStringLiteral("wizard_title"))->toolTip(), QString::fromLatin1(k.title));
      if (k.width >= 300) QVERIFY(qAbs(wizard.card()->geometry().center().x() - k.width / 2) <= 1);
    }
    QCOMPARE(wizard.card()->y(), 18);
    wizard.resize(599, 800);
    QApplication::processEvents();
    QCOMPARE(wizard.card()->y(), 8);
  }

  void headerPillsAndFooter() {
    WizardRig r;
    OnboardingWizardScreen wizard(r.c());
    wizard.resize(900, 800);
    wizard.show();
    // No e-mail: "Signed In"; a first run offers Switch Account and no close button.
    QCOMPARE(labelText(&wizard, "wizard_subtitle"), QStringLiteral("Signed In · ") + kavrel::widgets::runningPlatformName());
    QVERIFY(shown(&wizard, "wizard_signout_btn") && !shown(&wizard, "wizard_close_btn"));
    QVERIFY(!shown(&wizard, "wizard_back_btn") && shown(&wizard, "wizard_skip_to_booth_btn"));
    QCOMPARE(button(&wizard, "wizard_next_btn")->text(), QStringLiteral("Continue"));
    QCOMPARE(button(&wizard, "wizard_step_pill_2")->text(), QStringLiteral("3. Audio"));

    // The Launch pill jumps there at once; earlier pills read done, Back shows, Skip goes.
    button(&wizard, "wizard_step_pill_4")->activate();
    QCOMPARE(wizard.step(), 4);
    QCOMPARE(button(&wizard, "wizard_step_pill_4")->property("pillState").toString(), QStringLiteral("current"));
    QCOMPARE(button(&wizard, "wizard_step_pill_1")->property("pillState").toString(), QStringLiteral("done"));
    QVERIFY(shown(&wizard, "wizard_back_btn") && !shown(&wizard, "wizard_skip_to_booth_btn"));
    QCOMPARE(button(&wizard, "wizard_next_btn")->text(), QStringLiteral("Launch KavrelDJ Booth"));
    QCOMPARE(labelText(&wizard, "wizard_ready_account"), QStringLiteral("Verified"));
    QCOMPARE(labelText(&wizard, "wizard_ready_theme"), QStringLiteral("Dark · 2-Deck"));
    QVERIFY(find(&wizard, QStringLiteral("wizard_ready_engine_chip")));
    button(&wizard, "wizard_back_btn")->activate();
    QCOMPARE(wizard.step(), 3);
    QCOMPARE(button(&wizard, "wizard_step_pill_4")->property("pillState").toString(), QStringLiteral("later"));

    // Signed in: the address heads the subtitle and the Account row; Switch Account signs out.
    QVERIFY(SignInServer::signIn(r.c(), QStringLiteral("dj@example.org")));
    QCOMPARE(labelText(&wizard, "wizard_subtitle"), QStringLiteral("dj@example.org · ") + kavrel::widgets::runningPlatformName());
    button(&wizard, "wizard_signout_btn")->activate();
    QVERIFY(!r.c().isAccountSignedIn());

    // Opened again after a completed first run: Close Wizard only, and a new wizard starts at 0.
    r.rig.fakes->settingValues.insert(QStringLiteral("app.firstRun.completed"), true);
    r.c().openOnboardingWizard();
    OnboardingWizardScreen again(r.c());
    again.show();
    QCOMPARE(again.step(), 0);
    QVERIFY(shown(&again, "wizard_close_btn") && !shown(&again, "wizard_signout_btn"));
    QCOMPARE(button(&again, "wizard_close_btn")->toolTip(), QStringLiteral("Close Wizard"));
    button(&again, "wizard_close_btn")->activate();
    QVERIFY(!r.c().onboardingWizardRequested());
  }

  void stageNameAndFinish() {
    WizardRig r;
    r.c().catalog().replaceTracks(std::vector<KavrelTrack>{});
    OnboardingWizardScreen wizard(r.c());
    wizard.resize(900, 800);
    wizard.show();
    auto* field = key<QLineEdit>(&wizard, QStringLiteral("wizard_stage_name_field"));
    QCOMPARE(field->text(), QStringLiteral("Resident DJ"));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("DJ Nova"));
    // Written as typed, and the field kept its focus through the rebuilds.
    QCOMPARE(r.setting("app.stageName"), QVariant(QStringLiteral("DJ Nova")));
    QCOMPARE(find<QLineEdit>(&wizard, QStringLiteral("wizard_stage_name_field")), field);
    // Longer than 80 code points: cut by the one stage name rule.
    field->setText(QString(90, QLatin1Char('x')));
    QCOMPARE(r.setting("app.stageName").toString().size(), 80);
    field->setText(QStringLiteral("  DJ Nova  "));
    QCOMPARE(r.setting("app.stageName"), QVariant(QStringLiteral("DJ Nova")));

    // Blank and Continue: the stored name stays and the greeting shows it.
    field->setText(QStringLiteral("   "));
    button(&wizard, "wizard_next_btn")->activate();
    QCOMPARE(wizard.step(), 1);
    QCOMPARE(r.setting("app.stageName"), QVariant(QStringLiteral("DJ Nova")));
    button(&wizard, "wizard_step_pill_4")->activate();
    QCOMPARE(labelText(&wizard, "wizard_ready_greeting"), QStringLiteral("✔  Your Booth Is Ready, DJ Nova!"));
    QCOMPARE(labelText(&wizard, "wizard_ready_library"), QStringLiteral("0 tracks · 0 playlists"));
    QCOMPARE(labelText(&wizard, "wizard_ready_audio"), QStringLiteral("System Stereo"));
    r.c().setAudioRouting(KavrelAudioRouting::quadMasterPfl);
    QCOMPARE(labelText(&wizard, "wizard_ready_audio"), QStringLiteral("Quad Master + PFL"));

    button(&wizard, "wizard_next_btn")->activate();
    QCOMPARE(r.setting("app.firstRun.completed"), QVariant(true));
    QCOMPARE(wizard.step(), 4);
    QCOMPARE(r.c().statusNotice().value_or(QString()), QStringLiteral("Booth ready, DJ Nova (0 tracks)"));
  }

  void skipToBoothFinishesFromAnyStep() {
    WizardRig r;
    OnboardingWizardScreen wizard(r.c());
    wizard.resize(900, 800);
    wizard.show();
    button(&wizard, "wizard_step_pill_2")->activate();
    key<QLineEdit>(&wizard, QStringLiteral("wizard_stage_name_field"))->setText(QStringLiteral("DJ Skip"));
    button(&wizard, "wizard_skip_to_booth_btn")->activate();
    QCOMPARE(r.setting("app.firstRun.completed"), QVariant(true));
    QCOMPARE(r.setting("app.stageName"), QVariant(QStringLiteral("DJ Skip")));
    QVERIFY(r.c().statusNotice().value_or(QString()).startsWith(QStringLiteral("Booth ready, DJ Skip")));
  }

  void profileChipsRecolourTheWizard() {
    WizardRig r;
    OnboardingWizardScreen wizard(r.c());
    wizard.resize(900, 800);
    wizard.show();
    QVERIFY(button(&wizard, "wizard_chip_dark")->selected() && button(&wizard, "wizard_chip_two_deck")->selected());
    const WizardColours day = WizardColours::of(true);
    QVERIFY(!wizard.card()->styleSheet().contains(day.surface.name()));
    button(&wizard, "wizard_chip_daylight")->activate();
    QVERIFY(r.c().state().daylightTheme);
    QVERIFY(wizard.card()->styleSheet().contains(day.surface.name()));
    QVERIFY(button(&wizard, "wizard_chip_daylight")->selected() && !button(&wizard, "wizard_chip_dark")->selected());
    const QImage shot = wizard.grab().toImage();
    QVERIFY(qGray(shot.pixel(wizard.card()->geometry().center().x(), wizard.card()->y() + 4)) > 180);
    button(&wizard, "wizard_chip_four_deck")->activate();
    QVERIFY(r.c().state().fourDeck);
    // A chip applies its own value even when it is the current one.
    button(&wizard, "wizard_chip_four_deck")->activate();
    QVERIFY(r.c().state().fourDeck);
  }

  void guideTopicIsKept() {
    WizardRig r;
    OnboardingWizardScreen wizard(r.c());
    wizard.resize(900, 800);
    wizard.show();
    wizard.setStep(3);
    QCOMPARE(labelText(&wizard, "wizard_guide_title"), QStringLiteral("Decks, Jog Wheels & Dual Waveforms"));
    QVERIFY(button(&wizard, "wizard_guide_tab_0")->selected());
    button(&wizard, "wizard_guide_tab_3")->activate();
    QCOMPARE(labelText(&wizard, "wizard_guide_title"), QStringLiteral("Crates & Club USB"));
    button(&wizard, "wizard_step_pill_4")->activate();
    button(&wizard, "wizard_step_pill_3")->activate();
    QCOMPARE(wizard.guideTopic(), 3);
    QCOMPARE(labelText(&wizard, "wizard_guide_title"), QStringLiteral("Crates & Club USB"));
    QVERIFY(button(&wizard, "wizard_guide_tab_3")->selected());
    // The accents follow the theme's deck colours.
    QCOMPARE(key(&wizard, QStringLiteral("wizard_guide_card"))->property("accent").value<QColor>(), WizardColours::of(false).deckB);
    r.c().setDaylightTheme(true);
    QCOMPARE(key(&wizard, QStringLiteral("wizard_guide_card"))->property("accent").value<QColor>(), WizardColours::of(true).deckB);
  }

  void musicStep() {
    // A home folder with a song in Music and one in Downloads, and a mounted stick with a third.
    const std::unique_ptr<QTemporaryDir> root = testMusicDir();
    const QString home = QDir(root->path()).canonicalPath() + QStringLiteral("/home");
    const QString stick = QDir(root->path()).canonicalPath() + QStringLiteral("/volumes/STICK");
    tone(home + QStringLiteral("/Music/Artist A - One.wav"));
    tone(home + QStringLiteral("/Downloads/Artist D - Fresh.wav"));
    tone(stick + QStringLiteral("/Artist U - Stick.wav"));
    QFile table(root->path() + QStringLiteral("/mountinfo"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("40 1 8:1 / " + stick.toUtf8() + " rw - exfat /dev/sdb1 rw\n");
    table.close();
    ExternalVolumeSource volumes;
    volumes.mountInfoPath = table.fileName();
    volumes.roots = {{QFileInfo(stick).absolutePath(), 1, 1}};

    WizardRig r(home, volumes);
    OnboardingWizardScreen wizard(r.c());
    wizard.resize(900, 800);
    wizard.show();
    wizard.setStep(1);
    QCOMPARE(labelText(&wizard, "wizard_tracks_indexed"), QStringLiteral("0 Tracks Indexed"));
    QCOMPARE(labelText(&wizard, "wizard_library_counts"), QStringLiteral("0 Playlists · 0/0 Analyzed"));
    QVERIFY(!key(&wizard, QStringLiteral("wizard_library_summary"))->property("filled").toBool());
    QVERIFY(!find(&wizard, QStringLiteral("wizard_library_sources")));
    QVERIFY(!find(&wizard, QStringLiteral("wizard_analysis_progress")));
    button(&wizard, "wizard_pick_folder_btn")->activate();
    button(&wizard, "wizard_pick_files_btn")->activate();
    QCOMPARE(*r.rig.picks, (QStringList{"folder", "files"}));

    // Untouched chips: external drives on, downloads off. While the scan runs the button reads
    // its running form and does nothing.
    button(&wizard, "wizard_auto_discover_btn")->activate();
    QVERIFY(r.c().isDiscoveringMusic());
    AccountButton* discover = button(&wizard, "wizard_auto_discover_btn");
    QCOMPARE(discover->text(), QStringLiteral("Scanning Music..."));
    QVERIFY(discover->spinning() && discover->isBlocked());
    discover->activate();
    QTRY_VERIFY_WITH_TIMEOUT(!r.c().isDiscoveringMusic(), 60000);
    QCOMPARE(titles(r.c()), (QStringList{"One", "Stick"}));
    QCOMPARE(labelText(&wizard, "wizard_tracks_indexed"), QStringLiteral("2 Tracks Indexed"));
    QCOMPARE(labelText(&wizard, "wizard_library_counts"), QStringLiteral("0 Playlists · 0/2 Analyzed"));
    QVERIFY(key(&wizard, QStringLiteral("wizard_library_summary"))->property("filled").toBool());
    QCOMPARE(labelText(&wizard, "wizard_library_sources"), QStringLiteral("Sources: ~/Music (1) · SSD: STICK (1)"));
    // The wizard's run analyses what it added.
    QCOMPARE(labelText(&wizard, "wizard_library_status"), QStringLiteral("Discovered 2 songs — Analyzing BPM & Keys..."));
    QVERIFY(r.c().isAnalyzingLibrary());  // the real run, started once by the discovery
    // The bar and the line show the run's counts over the two new tracks.
    QCOMPARE(key<QProgressBar>(&wizard, QStringLiteral("wizard_analysis_progress"))->maximum(), 1000);
    const QString line = labelText(&wizard, "wizard_analysis_line");
    QVERIFY2(QRegularExpression(QStringLiteral("^Analyzing BPM, Camelot Key & Energy \\([01]/2\\): (One|Stick)?$")).match(line).hasMatch(),
             qPrintable(line));
    QCOMPARE(button(&wizard, "wizard_auto_discover_btn")->text(), QStringLiteral("Auto-Discover Computer Music"));

    // Drives off, downloads on: the stick is not scanned again, the downloads folder is.
    button(&wizard, "wizard_scan_external_chip")->activate();
    button(&wizard, "wizard_include_downloads_chip")->activate();
    QVERIFY(!wizard.scanExternalDrives() && wizard.includeDownloads());
    button(&wizard, "wizard_auto_discover_btn")->activate();
    QTRY_VERIFY_WITH_TIMEOUT(!r.c().isDiscoveringMusic(), 60000);
    QCOMPARE(titles(r.c()), (QStringList{"Fresh", "One", "Stick"}));
    QCOMPARE(labelText(&wizard, "wizard_library_sources"), QStringLiteral("Sources: ~/Music (1) · ~/Downloads (1)"));

    // The streaming hub opens over the wizard, which stays on the Music step.
    button(&wizard, "wizard_open_streaming_btn")->activate();
    QVERIFY(r.c().streaming().hubOpen());
    QTRY_VERIFY(find(&wizard, QStringLiteral("streaming_hub_dialog")));
    QCOMPARE(wizard.step(), 1);
    r.c().streaming().closeHub();
    QVERIFY(!find(&wizard, QStringLiteral("streaming_hub_dialog")) ||
            !find(&wizard, QStringLiteral("streaming_hub_dialog"))->isVisible());

    // A refusal that stands is shown before the status line, which routine work keeps rewriting.
    r.c().performTimelineLive();
    r.c().postStatus(StatusNotice{QStringLiteral("Analyzing BPM & Keys (1/3)"), StatusKind::progress});
    QTRY_COMPARE(labelText(&wizard, "wizard_library_status"),
                 QStringLiteral("Timeline is empty — plan a set before bridging it live"));
  }

  // A sign-up whose password the backend would not set with the code's session: the DJ is signed
  // in all the same, and the wizard's Music step, which shows the status line, says what failed.
  void aSignUpsPasswordNotSetIsShown() {
    MockAccountServer mock({{"POST /auth/v1/signup", QVariantList{answer(200, QVariantMap{{"email", "dj@example.org"}})}},
                            {"POST /auth/v1/verify", QVariantList{answer(200, session("acc", "ref"))}},
                            {"PUT /auth/v1/user", QVariantList{answer(500, QVariantMap{{"msg", "The account store failed."}})}},
                            {"GET /rest/v1/profiles", QVariantList{answer(200, QVariantList())}}});
    QTemporaryDir data;
    AccountRig rig(configFor(mock.base()), data.path(), std::make_shared<MemorySecrets>());
    rig.fakes->settingValues.insert(QStringLiteral("app.firstRun.completed"), false);
    KavrelController& c = *rig.controller;
    QVERIFY(c.signUpWithAccountPassword(QStringLiteral("dj@example.org"), QStringLiteral("typed password"), QString()));
    QVERIFY(c.verifyAccountEmailCode(QStringLiteral("123456"), QStringLiteral("dj@example.org")));
    QVERIFY(c.mustShowOnboardingWizard());
    OnboardingWizardScreen wizard(c);
    wizard.resize(900, 800);
    wizard.show();
    wizard.setStep(1);
    QCOMPARE(labelText(&wizard, "wizard_library_status"),
             QStringLiteral("Signed in as dj@example.org, but the password typed at sign-up could not be set (The account store failed.). "
                            "Sign in with an e-mail code."));
  }
};

KAVREL_TEST_SUITE(WizardTest)
#include "wizard_test.moc"
