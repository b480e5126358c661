// The dock frame: the effective tab and its body, the header keys that come and go with the tab and
// the embedded form, the one-step "64 Pad" jump, the board strip switch and the full-view switch.
#include <QtTest>

#include "dock_rig.h"
#include "widgets/deck/deck_colours.h"
#include "theme/console_palette.h"

using namespace kavrel::app;
using kavrel::app::test::DockRig;
using kavrel::theme::ConsolePalette;
using kavrel::widgets::withOpacity;

namespace dock_frame_test {

// Tests here drive the dock on a fresh DockRig, either by tapping keys found by object name or
// through the controller, and then compare controller state with what the widgets show. The
// expected body comes from bodyKeyFor, which gives autoDj and crate the same panel. Lookups go
// through the rig, which first deletes replaced widgets, so a search cannot return a stale one.
// The board and full-view pointers are kept across taps, so those tests also need the dock to keep
// the same key object while its look changes.
QString bodyKeyFor(KavrelDockTab tab) {
  switch (tab) {
    case KavrelDockTab::autoDj:
    case KavrelDockTab::crate: return QStringLiteral("dock_auto_dj_panel");
    case KavrelDockTab::next: return QStringLiteral("dock_next_picks_panel");
    case KavrelDockTab::timeline: return QStringLiteral("dock_timeline_editor_panel");
    case KavrelDockTab::sampler: return QStringLiteral("dock_sampler_panel");
    case KavrelDockTab::mic: return QStringLiteral("dock_mic_panel");
  }
  return {};
}

// QtTest runs the private slots by name and feeds a test from the slot with the same name plus
// _data, so the two must be renamed together. Q_OBJECT in a .cpp file also needs the .moc include
// at the bottom; without it the meta-object is not linked.
class PerformanceDockTest : public QObject {
  Q_OBJECT
 private slots:
  void eachTabShowsItsBodyAndLightsOneKey_data() {
    // The tab travels as an int, which the meta-type system already knows, and the test casts it
    // back to the enum.
    QTest::addColumn<int>("tab");
    for (KavrelDockTab tab : {KavrelDockTab::autoDj, KavrelDockTab::next, KavrelDockTab::timeline, KavrelDockTab::sampler,
                              KavrelDockTab::mic, KavrelDockTab::crate})
      QTest::newRow(qPrintable(dockTabName(tab))) << int(tab);
  }
  void eachTabShowsItsBodyAndLightsOneKey() {
    QFETCH(int, tab);
    const auto t = static_cast<KavrelDockTab>(tab);
    DockRig rig;
    rig.controller->setActiveDockTab(t);
    // With crate active it is the autoDj key that must be lit; the other tabs light their own. All
    // the header expectations below go by shown rather than t.
    const KavrelDockTab shown = t == KavrelDockTab::crate ? KavrelDockTab::autoDj : t;
    QVERIFY(rig.find(bodyKeyFor(t)) != nullptr);
    QCOMPARE(rig.dock->body()->objectName(), bodyKeyFor(t));
    const kavrel::theme::ConsolePalette pal = kavrel::theme::ConsolePalette::of(false);
    for (KavrelDockTab k : kavrel::widgets::PerformanceDock::kTabs) {
      auto* key = rig.key(QStringLiteral("dock_tab_") + dockTabName(k));
      QVERIFY(key != nullptr);
      const bool lit = k == shown;
      // An unlit key may report false or no selected state at all; value_or makes both count as
      // unlit.
      QCOMPARE(key->selectedState().value_or(false), lit);
      QCOMPARE(key->face().fill, lit ? withOpacity(pal.deckA, 0.18) : QColor(Qt::transparent));
      QCOMPARE(key->face().textColour, lit ? pal.deckA : pal.muted);
    }
    // The sampler tab carries neither the "64 Pad" key nor the record strip; every other tab both.
    const bool sampler = shown == KavrelDockTab::sampler;
    QCOMPARE(rig.find(QStringLiteral("dock_quick_64pad")) != nullptr, !sampler);
    QCOMPARE(rig.find(QStringLiteral("dock_quick_record_strip")) != nullptr, !sampler);
    // The accessor must go back to null along with the widget, so a pointer left over from another
    // tab would fail here.
    QCOMPARE(rig.dock->recordStrip() != nullptr, !sampler);
    // On the sampler tab the strip is null, hence the guard. geometry() is relative to the parent
    // widget, so the comparison means something only while strip and body share one.
    if (!sampler) QVERIFY(rig.dock->recordStrip()->geometry().top() > rig.dock->body()->geometry().bottom());
  }

  void tabKeysSetTheTabAndTheSameTabRebuildsNothing() {
    DockRig rig;
    rig.tap(QStringLiteral("dock_tab_timeline"));
    QCOMPARE(rig.state().activeDockTab, KavrelDockTab::timeline);
    QCOMPARE(rig.dock->body()->objectName(), QStringLiteral("dock_timeline_editor_panel"));
    QWidget* body = rig.dock->body();
    // The counter backs up the pointer check below: a rebuilt body could land at the old address
    // and still compare equal.
    const int builds = rig.dock->bodyBuilds();
    QSignalSpy changed(rig.controller.get(), &KavrelController::changed);
    rig.tap(QStringLiteral("dock_tab_timeline"));
    // The controller announces even a tap on the current tab, so it is the dock that must notice
    // nothing changed and keep its body.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.dock->bodyBuilds(), builds);
    QCOMPARE(rig.dock->body(), body);
    // Notifications that leave the tab and the theme alone rebuild no body either.
    rig.controller->setSamplerMasterLevel(0.5);
    rig.controller->toggleFourDeck();
    QCOMPARE(rig.dock->bodyBuilds(), builds);
    // A theme switch does: bodies take their colours when built.
    rig.controller->toggleTheme();
    // Exactly one more: building the body twice for a single theme switch would fail too.
    QCOMPARE(rig.dock->bodyBuilds(), builds + 1);
  }

  void sixtyFourPadJumpsToTheSamplerInOneTap_data() {
    QTest::addColumn<int>("tab");
    // The sampler is left out because its header has no "64 Pad" key to tap.
    for (KavrelDockTab tab : {KavrelDockTab::autoDj, KavrelDockTab::next, KavrelDockTab::timeline, KavrelDockTab::mic,
                              KavrelDockTab::crate})
      QTest::newRow(qPrintable(dockTabName(tab))) << int(tab);
  }
  void sixtyFourPadJumpsToTheSamplerInOneTap() {
    QFETCH(int, tab);
    DockRig rig;
    rig.controller->setActiveDockTab(static_cast<KavrelDockTab>(tab));
    // Pins the starting mode, so that pads64 below can only come from the tap.
    QCOMPARE(rig.state().samplerBankMode, KavrelSamplerBankMode::pads8);
    rig.tap(QStringLiteral("dock_quick_64pad"));
    QCOMPARE(rig.state().samplerBankMode, KavrelSamplerBankMode::pads64);
    QCOMPARE(rig.state().activeDockTab, KavrelDockTab::sampler);
    QCOMPARE(rig.dock->body()->objectName(), QStringLiteral("dock_sampler_panel"));
    // The sampler opens on its page row straight away.
    QVERIFY(rig.find(QStringLiteral("sampler_page_1")) != nullptr);
    QVERIFY(rig.find(QStringLiteral("dock_quick_64pad")) == nullptr);
  }

  void boardKeyTogglesTheStripUnderTheHeader() {
    DockRig rig;
    auto* board = rig.key(QStringLiteral("dock_toggle_board_strip_btn"));
    QVERIFY(board != nullptr);
    QCOMPARE(board->semanticLabel(), QStringLiteral("Toggle Board Level and FX Strip"));
    // An optional holding false is not the same as an empty one: the key must present itself as a
    // switch even while it is off.
    QCOMPARE(board->toggled(), std::optional<bool>(false));
    // find returns only widgets visible in the window, so this says the strip is not shown, not
    // that no such object exists.
    QVERIFY(rig.find(QStringLiteral("booth_board_sync_strip")) == nullptr);
    QSignalSpy changed(rig.controller.get(), &KavrelController::changed);

    rig.tap(QStringLiteral("dock_toggle_board_strip_btn"));
    QVERIFY(rig.dock->showBoardStrip());
    QWidget* strip = rig.find(QStringLiteral("booth_board_sync_strip"));
    QVERIFY(strip != nullptr);
    QCOMPARE(board->toggled(), std::optional<bool>(true));
    QCOMPARE(board->face().textColour, kavrel::theme::ConsolePalette::of(false).deckA);
    // Between the header and the body.
    const int stripTop = strip->mapTo(rig.dock, QPoint(0, 0)).y();
    // Strip, key and body may have different parents, so their edges are mapped into dock
    // coordinates before being compared.
    QVERIFY(stripTop > board->mapTo(rig.dock, QPoint(0, board->height())).y());
    QVERIFY(stripTop + strip->height() < rig.dock->body()->mapTo(rig.dock, QPoint(0, 0)).y());
    // The dock's own flag: the controller is not told.
    QCOMPARE(changed.count(), 0);

    rig.tap(QStringLiteral("dock_toggle_board_strip_btn"));
    QVERIFY(!rig.dock->showBoardStrip());
    QVERIFY(rig.find(QStringLiteral("booth_board_sync_strip")) == nullptr);
    QCOMPARE(board->toggled(), std::optional<bool>(false));
  }

  void fullViewFollowsTheControllerFlag() {
    DockRig rig;
    auto* full = rig.key(QStringLiteral("toggle_expand_autodj_btn"));
    QVERIFY(full != nullptr);
    QCOMPARE(full->semanticLabel(), QStringLiteral("Open Full View"));
    QCOMPARE(full->toggled(), std::optional<bool>(false));
    QCOMPARE(full->face().text, QStringLiteral("FULL VIEW"));
    // Kept for the check after the tap: the key must widen to fit its longer text.
    const int offWidth = full->width();

    rig.tap(QStringLiteral("toggle_expand_autodj_btn"));
    QVERIFY(rig.state().autoDjExpandedWorkspace);
    QCOMPARE(full->semanticLabel(), QStringLiteral("Exit Full View"));
    QCOMPARE(full->toggled(), std::optional<bool>(true));
    QCOMPARE(full->face().text, QStringLiteral("EXIT FULL VIEW · ESC"));
    QCOMPARE(full->face().fill, kavrel::theme::ConsolePalette::of(false).amber);
    QCOMPARE(full->face().textColour, kavrel::theme::ConsolePalette::of(false).onAmber);
    QVERIFY(full->width() > offWidth);

    // Another view may flip the flag: the key follows.
    rig.controller->toggleAutoDjExpandedWorkspace();
    QCOMPARE(full->toggled(), std::optional<bool>(false));
    QCOMPARE(full->semanticLabel(), QStringLiteral("Open Full View"));
  }

  void aiSetOpensTheSetArchitect() {
    DockRig rig;
    auto* ai = rig.key(QStringLiteral("dock_build_ai_set_btn"));
    QVERIFY(ai != nullptr);
    QCOMPARE(ai->semanticLabel(), QStringLiteral("Build AI Set or Playlist"));
    rig.tap(QStringLiteral("dock_build_ai_set_btn"));
    // Only the controller's flag is checked; no architect window is looked for.
    QVERIFY(rig.state().setArchitectOpen);
  }

  void embeddedDockHasNeitherBoardNorFullViewAndTakesItsContentHeight() {
    {
      // The inner scope tears this rig down, window and controller included, before the plain one
      // is built.
      DockRig rig("mix_full", true, QSize(1000, 900));
      QVERIFY(rig.find(QStringLiteral("dock_toggle_board_strip_btn")) == nullptr);
      QVERIFY(rig.find(QStringLiteral("toggle_expand_autodj_btn")) == nullptr);
      QVERIFY(rig.find(QStringLiteral("dock_quick_64pad")) != nullptr);
      // findChild also sees hidden widgets, so unlike rig.find this shows that the embedded dock
      // has no such scroll area at all.
      QVERIFY(rig.dock->findChild<QWidget*>(QStringLiteral("dock_body_scroll")) == nullptr);
      // The window is far taller than the dock's content: the dock keeps to its content.
      const int content = rig.dock->layout()->sizeHint().height();
      QVERIFY(rig.dock->height() <= content + 1);
      // The check above would still pass if the size hint itself grew to the 900 px of the window;
      // this fixed bound would not.
      QVERIFY(rig.dock->height() < 600);
    }
    // A plain dock in the same window: the body column scrolls and fills the height.
    DockRig plain("mix_full", false, QSize(1000, 900));
    QVERIFY(plain.dock->findChild<QWidget*>(QStringLiteral("dock_body_scroll")) != nullptr);
    // The rig adds no stretch below a plain dock and its layout has no margins, so the dock gets
    // the whole window height.
    QCOMPARE(plain.dock->height(), 900);
  }
};

KAVREL_TEST_SUITE(PerformanceDockTest)

}  // namespace dock_frame_test

#include "dock_frame_test.moc"
