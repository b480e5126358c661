// The now/next strip over the central controller: the now and next titles by the deck rules,
// the two forms at the wide-screen line, the play key's three faces, the showman lock word,
// EXIT FULL VIEW, and every key's operation, pressed with the mouse and found by its name.
#include <QScrollArea>
#include <QtTest>

#include <functional>

#include "now_next_rig.h"
#include "widgets/ai_actions/ai_actions_intensity_bar.h"
#include "theme/console_palette.h"

using namespace kavrel::app;
using kavrel::app::test::NowNextRig;
using kavrel::widgets::NowNextKey;
using kavrel::widgets::NowNextStrip;
using D = KavrelDeckId;

namespace {
// The strip 1280 px wide over the application's planned set.
std::unique_ptr<NowNextRig> stripOverThePlannedSet() {
  // At 1280 px the strip is in its compact form, since the wide form begins above 1480 px. The set
  // port is scripted, so the planning answers come from the test's own object.
  return kavrel::app::test::plannedSetRig(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>(), {}, 1280);
}
}  // namespace

namespace strip_test {

// Clicks a key with a real mouse event instead of calling its handler, so the tests also cover the
// way from the widget to the controller. A null key fails here, but QVERIFY returns from this
// helper only and the calling test runs on; a caller that goes on to use the key has to check it
// first.
void press(QWidget* key) {
  QVERIFY(key != nullptr);
  // A key the console has scrolled away is brought into view first, as a DJ would.
  for (QWidget* w = key->parentWidget(); w; w = w->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(key, 0, 0);
  // The position is given in the key's own coordinates, so the centre is right wherever the key
  // sits in the strip.
  QTest::mouseClick(key, Qt::LeftButton, {}, QPoint(key->width() / 2, key->height() / 2));
  // Work that the click has queued runs here, so callers can compare state and labels right after
  // the press.
  QApplication::processEvents();
}

// Each test builds its own rig, so no deck, set or notice carries over from one test or data row
// to the next. Qt Test runs the private slots by name and feeds a test from the slot with the same
// name plus _data.
class NowNextStripTest : public QObject {
  Q_OBJECT
 private slots:
  // With no track on either deck both titles fall back to fixed words, and the dot takes deck A's
  // colour.
  void emptyDecksShowEmptyAndQueue() {
    NowNextRig rig(1280);
    QCOMPARE(rig.strip->height(), 36);
    QCOMPARE(rig.strip->field()->nowText(), QStringLiteral("Empty"));
    QCOMPARE(rig.strip->field()->nextText(), QStringLiteral("Queue"));
    QCOMPARE(rig.strip->field()->dotColour(), kavrel::theme::ConsolePalette::of(false).deckA);
  }

  // Deck A is the now deck unless B plays alone. With both playing or neither playing A stays now
  // and B is next, so only the "B alone" row swaps the titles.
  void nowAndNextDecks_data() {
    QTest::addColumn<bool>("aPlays");
    QTest::addColumn<bool>("bPlays");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("next");
    QTest::newRow("A alone") << true << false << "ta title"
                             << "tb title";
    QTest::newRow("both") << true << true << "ta title"
                          << "tb title";
    QTest::newRow("B alone") << false << true << "tb title"
                             << "ta title";
    QTest::newRow("neither") << false << false << "ta title"
                             << "tb title";
  }
  void nowAndNextDecks() {
    QFETCH(bool, aPlays);
    QFETCH(bool, bPlays);
    QFETCH(QString, now);
    QFETCH(QString, next);
    NowNextRig rig(1280);
    rig.load(D::a, QStringLiteral("ta"), aPlays);
    rig.load(D::b, QStringLiteral("tb"), bPlays);
    QCOMPARE(rig.strip->field()->nowText(), now);
    QCOMPARE(rig.strip->field()->nextText(), next);
  }

  // A loaded deck that does not play is not promoted to now when the other deck is empty: B stands
  // as next beside "Empty". Once it plays it moves to now, and as deck A has nothing to offer,
  // next falls back to "Queue".
  void onlyDeckBLoadedShowsItAsNextUntilItPlays() {
    NowNextRig rig(1280);
    rig.load(D::b, QStringLiteral("tb"));
    QCOMPARE(rig.strip->field()->nowText(), QStringLiteral("Empty"));
    QCOMPARE(rig.strip->field()->nextText(), QStringLiteral("tb title"));
    // The controller is called directly and no events are processed afterwards, so the titles have
    // to be current as soon as the call returns.
    rig.controller->togglePlayPause(D::b);
    QCOMPARE(rig.strip->field()->nowText(), QStringLiteral("tb title"));
    QCOMPARE(rig.strip->field()->nextText(), QStringLiteral("Queue"));
  }

  // The two rows sit on either side of the limit: 1480 px is still compact and 1481 px is the
  // first wide width.
  void wideScreenLine_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    QTest::newRow("1480 px") << 1480 << false;
    QTest::newRow("1481 px") << 1481 << true;
  }
  void wideScreenLine() {
    QFETCH(int, width);
    QFETCH(bool, wide);
    NowNextRig rig(width);
    QCOMPARE(rig.strip->isWide(), wide);
    NowNextKey* next = rig.find(QStringLiteral("set_next_btn"));
    NowNextKey* play = rig.find(QStringLiteral("set_play_resume_btn"));
    // The form decides whether the next key carries a word, while its icon is the same in both.
    QCOMPARE(next->text(), wide ? QStringLiteral("NEXT") : QString());
    QCOMPARE(next->face().icon, kavrel::widgets::NowNextIcon::skipForward);
    QCOMPARE(play->face().font.pixelSize(), wide ? 11 : 9);
    QCOMPARE(play->face().iconSize, wide ? 15.5 : 11.5);
    // MIX NOW and AUTO are never large.
    QCOMPARE(rig.find(QStringLiteral("mix_now_btn"))->face().font.pixelSize(), 9);
    // The larger font and icon of the wide form must still fit the strip, whose height does not
    // grow with them.
    QVERIFY(play->height() <= NowNextStrip::kHeight);
    // Crossing the line at run time switches the form.
    rig.resizeWindow(wide ? 1480 : 1481);
    QCOMPARE(rig.strip->isWide(), !wide);
    QCOMPARE(next->text(), wide ? QString() : QStringLiteral("NEXT"));
  }

  // One rig is led through the states in turn: idle, paused with no slots, paused with slots, on
  // air. The steps build on each other, so their order matters.
  void playKeyFaces() {
    const auto owned = stripOverThePlannedSet();
    NowNextRig& rig = *owned;
    NowNextKey* play = rig.find(QStringLiteral("set_play_resume_btn"));
    NowNextKey* pause = rig.find(QStringLiteral("set_pause_btn"));
    QCOMPARE(play->text(), QStringLiteral("PLAY"));
    QVERIFY(!play->lit() && !pause->lit());

    // Paused with nothing planned: it cannot be resumed.
    rig.controller->pauseSet();
    QCOMPARE(play->text(), QStringLiteral("PLAY"));
    QVERIFY(!play->lit() && pause->lit());
    // The expected value is an optional holding false, which differs from an empty optional. The
    // key must report itself as a toggle that is off, not as a key without a toggle state.
    QCOMPARE(play->toggled(), std::optional<bool>(false));

    // Paused with slots left.
    kavrel::app::test::seedPlannedSet(*rig.controller, rig.tracks({"s1"}));
    rig.controller->pauseSet();
    QCOMPARE(play->text(), QStringLiteral("RESUME"));
    QVERIFY(play->lit());
    QCOMPARE(play->face().fill, kavrel::theme::ConsolePalette::of(false).amber);  // solid

    // On air.
    rig.load(D::a, QStringLiteral("ta"), true);
    rig.controller->setAutoDjStatus(true, D::a, false);
    QCOMPARE(play->text(), QStringLiteral("ON AIR"));
    QCOMPARE(play->face().icon, kavrel::widgets::NowNextIcon::recordDot);
    QCOMPARE(rig.strip->field()->dotColour(), kavrel::theme::ConsolePalette::of(false).amber);
  }

  void showmanLockWord_data() {
    QTest::addColumn<int>("state");  // -100: none
    QTest::addColumn<QString>("word");
    QTest::newRow("none") << -100 << "Unavailable";
    QTest::newRow("off") << 0 << "OFF";
    QTest::newRow("stage safe") << 1 << "SAFE";
    QTest::newRow("full lock") << 2 << "LOCK";
    QTest::newRow("unknown") << 3 << "Unavailable";
    QTest::newRow("negative") << -1 << "Unavailable";
  }
  void showmanLockWord() {
    QFETCH(int, state);
    QFETCH(QString, word);
    // The word comes from a static function, so no rig is needed. The row value 3 arrives as an
    // optional holding 3, while -100 becomes an empty optional; both must give "Unavailable".
    QCOMPARE(NowNextStrip::showmanLockWord(state == -100 ? std::nullopt : std::optional<int>(state)), word);
  }

  // A freshly built rig has no showman state. The key stays pressable, and the press answers with
  // a notice explaining why nothing was locked.
  void missingShowmanStateIsUnavailableAndUnlit() {
    NowNextRig rig(1280);
    NowNextKey* showman = rig.find(QStringLiteral("showman_lock_btn"));
    QCOMPARE(showman->text(), QStringLiteral("Showman: Unavailable"));
    QVERIFY(!showman->lit());
    press(showman);
    QCOMPARE(rig.notice(), QStringLiteral("Showman Lock is unavailable until the controller session starts."));
  }

  // Either full view alone is enough to bring up the key. The case with neither needs no row, as
  // every row checks the hidden key before it opens a view.
  void exitFullView_data() {
    QTest::addColumn<bool>("workspace");
    QTest::addColumn<bool>("library");
    QTest::newRow("both") << true << true;
    QTest::newRow("auto DJ workspace") << true << false;
    QTest::newRow("library") << false << true;
  }
  void exitFullView() {
    QFETCH(bool, workspace);
    QFETCH(bool, library);
    NowNextRig rig(1280);
    NowNextKey* exit = rig.find(QStringLiteral("now_next_exit_full_view_btn"));
    QVERIFY(exit->isHidden());
    if (workspace) rig.controller->toggleAutoDjExpandedWorkspace();
    if (library) rig.controller->hardware().setLibraryExpanded(true);
    // isVisible is stricter than a negated isHidden: it also needs every parent widget to be
    // shown.
    QVERIFY(exit->isVisible());
    QCOMPARE(exit->text(), QStringLiteral("EXIT FULL VIEW"));
    QCOMPARE(exit->semanticLabel(), QStringLiteral("Exit Full View"));
    // One press has to leave both views closed whichever was open. In the "library" row the
    // workspace flag is already false, so an exit that merely toggled both flags would open the
    // workspace and fail below.
    press(exit);
    QVERIFY(!rig.state().autoDjExpandedWorkspace);
    QVERIFY(!rig.controller->hardware().libraryExpanded());
    QVERIFY(exit->isHidden());
  }

  // Each row names a key and the text it must show once its operation has run, so a key whose
  // label follows its state is listed with the new label, such as "AUTO: ON" or "Cancel Swap". A
  // new row also needs an entry in the effects map of the test.
  void keysRunTheirOperation_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");  // after the press
    QTest::newRow("waveforms view") << "perform_mode_waveforms" << "Waveforms";
    QTest::newRow("decks view") << "perform_mode_decks" << "Decks";
    QTest::newRow("play") << "set_play_resume_btn" << "ON AIR";
    QTest::newRow("pause") << "set_pause_btn" << "PAUSE";
    QTest::newRow("stop") << "set_stop_btn" << "STOP";
    QTest::newRow("previous") << "set_prev_btn" << "";
    QTest::newRow("next") << "set_next_btn" << "";
    QTest::newRow("AI set") << "now_next_ai_set_btn" << "AI SET";
    QTest::newRow("mix now") << "mix_now_btn" << "MIX NOW";
    QTest::newRow("auto DJ") << "auto_dj_btn" << "AUTO: ON";
    QTest::newRow("takeover") << "ai_takeover_btn" << "Manual";
    QTest::newRow("hold") << "hold" << "Held";
    QTest::newRow("mashup") << "live_mashup_btn" << "Mashup";
    QTest::newRow("drop swap") << "drop_swap_btn" << "Cancel Swap";
    QTest::newRow("beat FX") << "now_next_beat_fx_btn" << "FX 50%";
    QTest::newRow("smart CFX") << "now_next_smart_cfx_btn" << "CFX";
    QTest::newRow("sly pivot") << "sly_pivot_btn" << "Sly Pivot";
    QTest::newRow("scratch") << "scratch_pads_btn" << "Scratch";
    QTest::newRow("grid") << "grid_edit_btn" << "Grid";
  }
  void keysRunTheirOperation() {
    QFETCH(QString, key);
    QFETCH(QString, label);
    const auto owned = stripOverThePlannedSet();
    NowNextRig& rig = *owned;
    // The loaded deck gives the previous key a track to restart ("Restarted ta title") and the
    // grid key a deck to open, deck A.
    rig.load(D::a, QStringLiteral("ta"));
    // The decks key turns separate stems off, so they are turned on first; otherwise its effect
    // would already hold before the press.
    if (key == QStringLiteral("perform_mode_decks")) rig.controller->setSeparateStemsMode(true);
    // Two slots are planned, and s1 is the first, which is why the next key is expected to
    // announce "s1 title".
    kavrel::app::test::seedPlannedSet(*rig.controller, rig.tracks({"s1", "s2"}));
    rig.clearLogs();
    // The hold key is reached through the strip's accessor, so "hold" in the data is a mark for
    // this test and not an object name to search for.
    NowNextKey* k = key == QStringLiteral("hold") ? rig.strip->holdKey() : rig.find(key);
    QVERIFY2(k != nullptr, qPrintable(key));
    press(k);
    const KavrelControllerState& s = rig.state();
    const HardwareController& hw = rig.controller->hardware();
    // Maps each key to the proof that its operation ran: a state flag where there is one,
    // otherwise the notice it leaves. The lambdas capture by reference and read the state when
    // called, after the press.
    const std::map<QString, std::function<bool()>> effects{
        {"perform_mode_waveforms", [&] { return s.separateStemsMode; }},
        {"perform_mode_decks", [&] { return !s.separateStemsMode; }},
        {"set_play_resume_btn", [&] { return rig.notice().startsWith(QStringLiteral("AI DJ Set Playing (")); }},
        {"set_pause_btn", [&] { return s.setPaused; }},
        {"set_stop_btn", [&] { return rig.notice() == QStringLiteral("Set Stopped"); }},
        {"set_prev_btn", [&] { return rig.notice() == QStringLiteral("Restarted ta title"); }},
        {"set_next_btn", [&] { return rig.notice() == QStringLiteral("Playing s1 title on Deck A"); }},
        {"now_next_ai_set_btn", [&] { return s.setArchitectOpen && s.setArchitectTab == 0; }},
        {"mix_now_btn", [&] { return s.autoDjOn && s.autoMixInProgress && !s.setPaused; }},
        {"auto_dj_btn", [&] { return s.autoDjOn; }},
        {"ai_takeover_btn", [&] { return s.autoDjOn && rig.notice().startsWith(QStringLiteral("AI DJ Takeover Engaged")); }},
        {"hold", [&] { return s.autoDjHold; }},
        {"live_mashup_btn", [&] { return rig.notice() == QStringLiteral("Live Harmonic Mashup Active"); }},
        {"drop_swap_btn", [&] { return s.dropSwapArmed; }},
        {"now_next_beat_fx_btn", [&] { return hw.beatFxEnabled(); }},
        {"now_next_smart_cfx_btn", [&] { return hw.smartCfx(); }},
        {"sly_pivot_btn", [&] { return s.slyPopoverOpen; }},
        {"scratch_pads_btn", [&] { return s.scratchPopoverOpen; }},
        {"grid_edit_btn", [&] { return s.gridEditorDeck == std::optional<D>(D::a); }},
    };
    // The at call throws for a key without an entry, so a row cannot pass without a check. On
    // failure the message shows the last notice, which tells what the press did instead.
    QVERIFY2(effects.at(key)(), qPrintable(rig.notice()));
    QCOMPARE(k->text(), label);
    // Stop, previous, next and mashup are left out of the lit check; the other keys must be lit
    // after their press.
    const bool toggles = key != QStringLiteral("set_stop_btn") && key != QStringLiteral("set_prev_btn") &&
                         key != QStringLiteral("set_next_btn") && key != QStringLiteral("live_mashup_btn");
    if (toggles) QVERIFY2(k->lit(), qPrintable(key));
  }

  // The spoken name can differ from the visible text: the key showing "AI SET" is announced as
  // "Open AI Set Builder".
  void keysAreNamedForAssistiveTechnology() {
    const auto owned = stripOverThePlannedSet();
    NowNextRig& rig = *owned;
    const std::map<QString, QString> labels{
        {"now_next_ai_set_btn", "Open AI Set Builder"}, {"now_next_beat_fx_btn", "Toggle Beat FX"},
        {"now_next_smart_cfx_btn", "Toggle Smart CFX"},  {"set_play_resume_btn", "PLAY"},
        {"set_prev_btn", "Previous"},                    {"set_next_btn", "Next"},
    };
    for (const auto& [name, label] : labels) QCOMPARE(rig.find(name)->semanticLabel(), label);
    kavrel::app::test::seedPlannedSet(*rig.controller, rig.tracks({"s1"}));
    rig.controller->pauseSet();
    // The play key's spoken name follows its face, from PLAY to RESUME, and its toggle state turns
    // true together with the lit look.
    QCOMPARE(rig.find(QStringLiteral("set_play_resume_btn"))->semanticLabel(), QStringLiteral("RESUME"));
    QCOMPARE(rig.find(QStringLiteral("set_play_resume_btn"))->toggled(), std::optional<bool>(true));
  }

  // The editor is opened for deck B, not A, so the press has to close whatever editor is open and
  // not move it to another deck.
  void gridKeyClosesAnOpenEditor() {
    NowNextRig rig(1280);
    rig.controller->openGridEditor(D::b);
    NowNextKey* grid = rig.find(QStringLiteral("grid_edit_btn"));
    QVERIFY(grid->lit());
    press(grid);
    QVERIFY(!rig.state().gridEditorDeck);
    QVERIFY(!grid->lit());
  }

  // Exactly one level is selected at a time. After each press all keys are compared, so a key that
  // stayed lit from the level before would be caught.
  void intensityBarLightsTheCurrentLevel() {
    NowNextRig rig(1280);
    using kavrel::widgets::AiIntensityKey;
    QVERIFY(rig.find<QWidget>(QStringLiteral("ai_actions_intensity_bar")) != nullptr);
    for (KavrelAiActionLevel level : kAiActionLevels) {
      // The object name is built from the level's own name, so a level added to kAiActionLevels is
      // tested here without further changes, provided that the bar names its key the same way.
      const QString name = QStringLiteral("ai_actions_level_") + aiActionLevelName(level);
      press(rig.find<AiIntensityKey>(name));
      QCOMPARE(rig.state().aiActionLevel, level);
      for (KavrelAiActionLevel other : kAiActionLevels) {
        QCOMPARE(rig.strip->intensityBar()->key(other)->selected(), other == level);
        QCOMPARE(rig.strip->intensityBar()->key(other)->toggled(), std::optional<bool>(other == level));
      }
    }
    // The key texts are not the level names: off reads "None" and balanced reads "Club".
    QCOMPARE(rig.strip->intensityBar()->key(KavrelAiActionLevel::off)->text(), QStringLiteral("None"));
    QCOMPARE(rig.strip->intensityBar()->key(KavrelAiActionLevel::balanced)->text(), QStringLiteral("Club"));
    QCOMPARE(rig.strip->intensityBar()->key(KavrelAiActionLevel::wild)->text(), QStringLiteral("Wild"));
    // A level set elsewhere shows with the strip's next rebuild.
    rig.controller->setAiActionLevel(KavrelAiActionLevel::subtle);
    // This level did not come from a press, which would have processed events itself, so the
    // pending rebuild is run here before the key is read.
    QApplication::processEvents();
    QVERIFY(rig.strip->intensityBar()->key(KavrelAiActionLevel::subtle)->selected());
  }

  // Guards against needless restyling: ten ticks and a cleared notice must leave the refresh count
  // as it was.
  void unchangedStateRestylesNothing() {
    NowNextRig rig(1280);
    // The count is taken after the rig is built, so refreshes during set-up do not matter.
    const int before = rig.strip->refreshCount();
    for (int i = 0; i < 10; ++i) rig.tick();
    rig.controller->clearStatusNotice();
    QCOMPARE(rig.strip->refreshCount(), before);
    // A real change must add exactly one refresh. This also shows that the counter moves, without
    // which the comparison above would prove nothing.
    rig.controller->toggleAutoDjHold();
    QCOMPARE(rig.strip->refreshCount(), before + 1);
  }
};

}  // namespace strip_test

using strip_test::NowNextStripTest;
// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
KAVREL_TEST_SUITE(NowNextStripTest)
#include "strip_test.moc"
