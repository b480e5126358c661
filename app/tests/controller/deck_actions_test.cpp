// The deck transport actions over the logging stand-in engine and the recording neighbours: the
// load with its lock, load point and followers in order, the transport family with its notices,
// scratch, key shift, grid edits, warp anchors, instant doubles, eject and the AI hand-over; a
// load that fails leaves the deck showing what the engine holds.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "copilot/assistance_copilot_service.h"
#include "controller/controller_catalog.h"
#include "library/catalog/track_metadata_store.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "controller_rig.h"
#include "json_support.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;
using D = KavrelDeckId;

namespace deck_actions_test {

// Loads `track` on `deck` and serves frames until the engine side shows it.
void loadConfirmed(ControllerRig& rig, D deck, const KavrelTrack& track, FrameBuilder& frame) {
  rig.loadConfirmed(deck, track, frame);
  rig.clearLogs();
}

class DeckActionsTest : public QObject {
  Q_OBJECT
 private slots:
  void loadResetsTheDeckAndCallsFollowersInOrder() {
    ControllerRig rig;
    rig.controller->catalog().setCatalogRating(QStringLiteral("t1"), 4);
    const KavrelTrack t = rig.track(QStringLiteral("t1"), 126, 200, QStringLiteral("8A"));
    // A pre-trigger armed for the old track does not survive the swap.
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
    (void)coPilot.armPreTrigger(PreTriggerBoundary::nextBar, D::b, QStringLiteral("old"), PreTriggerKind::echoOut);
    rig.clearLogs();
    rig.controller->loadTrack(D::b, t);
    const KavrelDeckState& b = rig.deck(D::b);
    QVERIFY(b.isLoaded && !b.isPlaying);
    QCOMPARE(b.track, std::optional<KavrelTrack>(t));
    QCOMPARE(b.bpm, 126.0);
    QCOMPARE(b.durationS, 200.0);
    QCOMPARE(b.keyText, QStringLiteral("8A"));
    QCOMPARE(b.starRating, 4);
    QCOMPARE(*b.shadow.shadowPlayheadS, 0.0);
    QVERIFY(rig.logged("load_track_async(1,t1," + t.assetPath.toStdString() + ",126,8A,nan)"));
    QVERIFY(!rig.logged("set_deck_load_point(1,0)"));
    QCOMPARE(rig.changed->count(), 1);
    QCOMPARE(rig.builds->paths, QStringList{t.assetPath});
    // What concerns the new track follows at once; until the engine has it, the deck shows that
    // it loads, and nothing is counted or entered, and the kept track keeps its settings.
    QVERIFY(b.loading);
    QCOMPARE(rig.controller->catalog().metadata().playCountFor(t), 0);
    QCOMPARE(rig.fakes->calls, (QStringList{
                                   QStringLiteral("deckFx.onTrackLoaded(B,t1)"),
                                   QStringLiteral("director.onTrackLoaded(B)"),
                               }));
    QVERIFY(coPilot.armedPreTriggers(D::b).empty());
    QVERIFY(rig.logged("clear_pre_triggers(1)"));
    rig.fakes->calls.clear();

    FrameBuilder frame;
    frame.loaded(1, "t1", 200);
    rig.tick(frame.sequence(1));
    QVERIFY(!b.loading);
    QCOMPARE(rig.controller->catalog().metadata().playCountFor(t), 1);
    QCOMPARE(rig.fakes->calls.mid(0, 3), (QStringList{
                                   QStringLiteral("tools.recordHistoryPlay(B,t1)"),
                                   QStringLiteral("routine.onTrackLoadedToDeck(B,t1)"),
                                   QStringLiteral("deckFx.onDeckTrackLoaded(B,0)"),
                               }));
  }

  void loadHandsTheRecorderTheTrackMetadata() {
    ControllerRig rig("json");
    kavrel::app::test::JsonStub json;
    rig.controller->loadTrack(D::c, rig.track(QStringLiteral("t9")));
    QVERIFY2(json.logHas("recording_set_deck_track_meta(2,t9 title,t9 artist)"), json.log().c_str());
  }

  void loadLock_data() {
    QTest::addColumn<bool>("prefLock");
    QTest::addColumn<int>("showman");
    QTest::addColumn<bool>("playing");
    QTest::addColumn<bool>("refused");
    QTest::newRow("preference lock on a playing deck") << true << 0 << true << true;
    QTest::newRow("showman lock on a playing deck") << false << 1 << true << true;
    QTest::newRow("lock on a paused deck loads") << true << 2 << false << false;
    QTest::newRow("no lock loads") << false << 0 << true << false;
  }
  void loadLock() {
    QFETCH(bool, prefLock);
    QFETCH(int, showman);
    QFETCH(bool, playing);
    QFETCH(bool, refused);
    ControllerRig rig;
    FrameBuilder frame;
    loadConfirmed(rig, D::a, rig.track(QStringLiteral("first")), frame);
    if (playing) rig.controller->togglePlayPause(D::a);
    rig.perf->loadLock = prefLock;
    rig.showmanLock = showman;
    rig.clearLogs();
    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("second")));
    QCOMPARE(rig.deck(D::a).track->id, refused ? QStringLiteral("first") : QStringLiteral("second"));
    QCOMPARE(rig.notice(), refused ? QStringLiteral("Track Load Lock active on Deck A — pause deck to load") : QString());
    QCOMPARE(rig.logged("load_track_async(0,second," + rig.track(QStringLiteral("second")).assetPath.toStdString() + ",128,8A,nan)"),
             !refused);
    QCOMPARE(rig.changed->count(), 1);
  }

  void loadPoint_data() {
    QTest::addColumn<double>("memoryCue");  // NaN: no routine entry
    QTest::addColumn<QString>("armedFor");  // empty: nothing armed
    QTest::addColumn<bool>("autoCue");
    QTest::addColumn<double>("firstCue");
    QTest::addColumn<double>("sent");       // 0: nothing sent
    QTest::addColumn<bool>("pendingLeft");
    const double none = qQNaN();
    // An armed point is 60 s (8 bars before the first drop at 75 s of a peak opening).
    QTest::newRow("memory cue wins, armed point kept") << 12.0 << "t1" << true << 5.0 << 12.0 << true;
    QTest::newRow("armed point consumed") << none << "t1" << true << 5.0 << 60.0 << false;
    QTest::newRow("point armed for another track is dropped") << none << "other" << true << 5.5 << 5.5 << false;
    QTest::newRow("auto cue takes the first cue") << none << "" << true << 5.5 << 5.5 << false;
    QTest::newRow("first cue at 0 sends nothing") << none << "" << true << 0.0 << 0.0 << false;
    QTest::newRow("auto cue off") << none << "" << false << 5.5 << 0.0 << false;
  }
  void loadPoint() {
    QFETCH(double, memoryCue);
    QFETCH(QString, armedFor);
    QFETCH(bool, autoCue);
    QFETCH(double, firstCue);
    QFETCH(double, sent);
    QFETCH(bool, pendingLeft);
    ControllerRig rig;
    KavrelTrack t = rig.track(QStringLiteral("t1"));
    t.cuePointsS = {firstCue, 30.0};
    if (!qIsNaN(memoryCue)) rig.perf->routineByTrack[t.id] = RoutineEntry{t.id, memoryCue};
    if (!armedFor.isEmpty()) {
      KavrelTrack armed = rig.track(armedFor);
      armed.bpm = 128;
      armed.durationS = 300;
      armed.sections = {{"INTRO", 0, 75}, {"DROP 1", 75, 150}, {"OUTRO", 150, 300}};
      rig.controller->cuePlans().armOpenerAutoCue(0, armed, true, KavrelTransitionStyle::club, {});
    }
    rig.perf->autoCueOn = autoCue;
    rig.controller->loadTrack(D::a, t);
    const std::string log = rig.engineLog();
    const auto point = log.find("set_deck_load_point(0,");
    QCOMPARE(point != std::string::npos, sent > 0);
    if (sent > 0) {
      QVERIFY(rig.logged("set_deck_load_point(0," + QString::number(sent).toStdString() + ")"));
      QVERIFY(point < log.find("load_track_async("));
    }
    QCOMPARE(rig.deck(D::a).positionS, sent);
    QCOMPARE(rig.controller->cuePlans().consumePendingLoadPoint(0, armedFor).has_value(), pendingLeft);
  }

  void transportOnALoadedDeck() {
    ControllerRig rig;
    FrameBuilder frame;
    loadConfirmed(rig, D::a, rig.track(QStringLiteral("t1"), 128, 240), frame);
    KavrelController& c = *rig.controller;
    struct Row {
      const char* name;
      std::function<void()> action;
      std::string line;
    };
    const std::vector<Row> rows = {
        {"seek past the end", [&] { c.seekDeck(D::a, 999); }, "seek(0,240)"},
        {"seek before the start", [&] { c.seekDeck(D::a, -5); }, "seek(0,0)"},
        {"tempo clamped", [&] { c.setTempoRatio(D::a, 3); }, "set_tempo(0,2)"},
        {"key lock off", [&] { c.toggleKeyLock(D::a); }, "set_key_lock(0,0)"},
        {"loop", [&] { c.toggleLoop(D::a, 4); }, "transport(0,2,4,0)"},
        {"double loop", [&] { c.doubleLoop(D::a); }, "transport(0,3,2,0)"},
        {"halve loop", [&] { c.halveLoop(D::a); }, "transport(0,3,0.5,0)"},
        {"beat jump back", [&] { c.beatJumpDeck(D::a, -8); }, "transport(0,11,-8,0)"},
        {"slip on", [&] { c.toggleSlipMode(D::a); }, "transport(0,13,1,0)"},
        {"quantize on at the default", [&] { c.toggleQuantizeDeck(D::a); }, "transport(0,12,1,0)"},
        {"scratch", [&] { c.scratchDeck(D::a, true, -1); }, "scratch_move(0,-1,1)"},
        {"play", [&] { c.togglePlayPause(D::a); }, "play_pause(0,1)"},
        {"cue", [&] { c.cueDeck(D::a); }, "cue(0,0,0)"},
    };
    rig.fakes->calls.clear();
    for (const Row& row : rows) {
      rig.stub.clearLog();
      rig.mix->clear();
      rig.changed->clear();
      row.action();
      QVERIFY2(rig.logged(row.line), (std::string(row.name) + ": " + rig.engineLog()).c_str());
      QVERIFY2(rig.changed->count() >= 1, row.name);
    }
    QVERIFY(!rig.deck(D::a).isPlaying);  // cue stopped it
    QCOMPARE(rig.deck(D::a).tempoRatio, 2.0);
    QCOMPARE(rig.deck(D::a).platterAngleDeg, 342.0);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("routine.recordDeckQuantizeCommand")),
             QStringList{QStringLiteral("routine.recordDeckQuantizeCommand(A,1)")});
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("director.onUserSeek")).size(), 3);  // two seeks and the cue
    QVERIFY(!c.statusNotice());
  }

  void loopToggleFollowsTheActiveLoop_data() {
    QTest::addColumn<double>("activeBeats");
    QTest::addColumn<std::string>("line");
    QTest::newRow("4.005 active: exit") << 4.005 << std::string("transport(0,5,0,0)");
    QTest::newRow("4.02 active: new loop") << 4.02 << std::string("transport(0,2,4,0)");
  }
  void loopToggleFollowsTheActiveLoop() {
    QFETCH(double, activeBeats);
    QFETCH(std::string, line);
    ControllerRig rig;
    FrameBuilder frame;
    loadConfirmed(rig, D::a, rig.track(QStringLiteral("t1")), frame);
    const std::size_t d = FrameBuilder::deck(0);
    frame.mask(1ull << 10).put<std::uint8_t>(d + 152, 1).put<double>(d + 160, 10).put<double>(d + 168, 12);
    frame.put<float>(d + 156, static_cast<float>(activeBeats));
    rig.tick(frame.sequence(100));
    QVERIFY(rig.deck(D::a).loop.active);
    rig.clearLogs();
    rig.controller->toggleLoop(D::a, 4);
    QVERIFY2(rig.logged(line), rig.engineLog().c_str());
  }

  void unloadedDeckRefusesTheLoopWithANotice() {
    ControllerRig rig;
    rig.controller->toggleLoop(D::c, 4);
    QVERIFY(rig.engineLog().find("transport(") == std::string::npos);
    QCOMPARE(rig.notice(), QStringLiteral("Transport unavailable: Bad state: Load a track on Deck C before looping"));
    QCOMPARE(rig.changed->count(), 1);
    // Cue, play, seek, double, halve and jump do nothing at all on an empty deck.
    rig.clearLogs();
    rig.controller->cueDeck(D::c);
    rig.controller->togglePlayPause(D::c);
    rig.controller->seekDeck(D::c, 3);
    rig.controller->doubleLoop(D::c);
    rig.controller->beatJumpDeck(D::c, 4);
    QVERIFY(rig.engineLog().empty());
    QCOMPARE(rig.changed->count(), 0);
  }

  void keyShiftScratchAndGridEdits() {
    ControllerRig rig;
    KavrelController& c = *rig.controller;
    c.shiftKeySemitones(D::b, 7);
    c.shiftKeySemitones(D::b, 7);
    QCOMPARE(rig.deck(D::b).keyShiftSemitones, 12);
    QVERIFY(rig.logged("set_pitch_cents(1,1200)"));
    c.shiftKeySemitones(D::c, -20);
    QCOMPARE(rig.deck(D::c).keyShiftCents, -1200.0);
    c.scratchDeck(D::d, true, 10.0 / 18);
    c.scratchDeck(D::d, false, -1);
    QCOMPARE(rig.deck(D::d).platterAngleDeg, 352.0);
    QVERIFY(!rig.deck(D::d).scratchTouch);
    c.loadTrack(D::a, rig.track(QStringLiteral("t1"), 130));
    c.doubleHalfBeatGrid(D::a, true);
    QCOMPARE(rig.deck(D::a).bpm, 240.0);
    c.doubleHalfBeatGrid(D::a, false);
    QCOMPARE(rig.deck(D::a).bpm, 120.0);
    c.adjustBeatGridOffset(D::a, 600);
    QCOMPARE(rig.deck(D::a).beatGridOffsetMs, 500.0);
    QCOMPARE(rig.fakes->callsOf(QStringLiteral("deckFx.pushLiveBeatgrid(A)")).size(), 3);
  }

  void warpAnchors() {
    ControllerRig rig;
    FrameBuilder frame;
    loadConfirmed(rig, D::a, rig.track(QStringLiteral("t1"), 128), frame);
    rig.controller->toggleFluidBeatgrid();
    QCOMPARE(rig.notice(), QStringLiteral("Constant Beatgrid Mode"));
    QVERIFY(rig.logged("transport(0,30,128,0)"));
    rig.controller->seekDeck(D::a, 16.1);
    rig.clearLogs();
    rig.controller->addFluidWarpAnchor(D::a);  // within 0.25 s of 16: refused
    QCOMPARE(rig.controller->fluidWarpAnchorsForDeck(D::a), (std::vector<double>{0, 16, 32}));
    QVERIFY(rig.state().fluidBeatgridOn);
    QCOMPARE(rig.notice(), QStringLiteral("Added Fluid Warp Anchor @ 16.10s on Deck A (3 anchors)"));
    QVERIFY(rig.logged("transport(0,30,128,0)"));
    rig.controller->seekDeck(D::a, 20.456);
    rig.controller->addFluidWarpAnchor(D::a);
    QCOMPARE(rig.controller->fluidWarpAnchorsForDeck(D::a), (std::vector<double>{0, 16, 20.46, 32}));
    QCOMPARE(rig.notice(), QStringLiteral("Added Fluid Warp Anchor @ 20.46s on Deck A (4 anchors)"));
    QVERIFY(rig.controller->fluidWarpAnchorsForDeck(D::b) == (std::vector<double>{0, 16}));
  }

  void instantDoublesGuards() {
    ControllerRig rig;
    rig.controller->cloneDeckTo(D::a, D::b);  // empty source
    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("t1")));
    rig.clearLogs();
    rig.controller->cloneDeckTo(D::a, D::a);  // onto itself
    QVERIFY(!rig.controller->statusNotice());
    QCOMPARE(rig.changed->count(), 0);
    rig.controller->cloneDeckTo(D::a, D::b);  // deck A's load is still pending
    QCOMPARE(rig.notice(), QStringLiteral("Wait for track loading before instant doubles"));
    QVERIFY(rig.engineLog().find("copy_deck") == std::string::npos);
  }

  void instantDoublesAppliedOnConfirmation() {
    ControllerRig rig;
    FrameBuilder frame;
    const KavrelTrack t = rig.track(QStringLiteral("t1"));
    loadConfirmed(rig, D::a, t, frame);
    rig.controller->mixer().setFader(D::a, 0.4);
    rig.controller->setStemGain(D::a, KavrelStemRole::drums, 0.5);
    rig.controller->shiftKeySemitones(D::a, 2);
    rig.controller->toggleFxSlot(D::a, 1);
    rig.clearLogs();
    rig.controller->cloneDeckTo(D::a, D::b);
    QVERIFY(rig.logged("copy_deck(0,1)"));
    frame.loaded(1, "t1", t.durationS).mask((1ull << 4) | (1ull << 9) | (1ull << 15));
    const std::uint64_t base = rig.elapsedMicros / 1000 + 10;
    rig.tick(frame.sequence(base));
    rig.tick(frame.sequence(base + 1));
    rig.tick(frame.sequence(base + 2));
    QCOMPARE(rig.notice(), QStringLiteral("Instant doubles applied: Deck A → Deck B"));
    const KavrelDeckState& b = rig.deck(D::b);
    QCOMPARE(b.track->id, QStringLiteral("t1"));
    QCOMPARE(b.keyShiftCents, 200.0);
    QCOMPARE(b.keyShiftSemitones, 2);
    QCOMPARE(b.stemGains[1], 0.5);
    QVERIFY(b.fx[1].enabled);
    QCOMPARE(rig.controller->mixer().requested(D::b).fader, 0.4);
    QVERIFY(rig.changed->count() >= 1);
  }

  void ejectStopsAndUnloads() {
    ControllerRig rig;
    FrameBuilder frame;
    loadConfirmed(rig, D::d, rig.track(QStringLiteral("t1")), frame);
    rig.controller->ejectDeck(D::d);
    QVERIFY(!rig.deck(D::d).isLoaded && !rig.deck(D::d).track);
    QCOMPARE(rig.notice(), QStringLiteral("Ejected Deck D"));
    const std::string log = rig.engineLog();
    QVERIFY(log.find("play_pause(3,0)") != std::string::npos && log.find("unload_deck(3)") != std::string::npos);
  }

  void pausingTheAiDeckHandsOver_data() {
    QTest::addColumn<bool>("autoDj");
    QTest::addColumn<int>("aiDeck");
    QTest::addColumn<bool>("mixing");
    QTest::addColumn<bool>("handover");
    QTest::newRow("AI deck") << true << 0 << false << true;
    QTest::newRow("other deck while mixing") << true << 1 << true << true;
    QTest::newRow("other deck") << true << 1 << false << false;
    QTest::newRow("auto DJ off") << false << 0 << true << false;
  }
  void pausingTheAiDeckHandsOver() {
    QFETCH(bool, autoDj);
    QFETCH(int, aiDeck);
    QFETCH(bool, mixing);
    QFETCH(bool, handover);
    ControllerRig rig;
    FrameBuilder frame;
    loadConfirmed(rig, D::a, rig.track(QStringLiteral("t1")), frame);
    rig.controller->togglePlayPause(D::a);
    rig.controller->setAutoDjStatus(autoDj, static_cast<D>(aiDeck), mixing);
    rig.clearLogs();
    rig.controller->togglePlayPause(D::a);
    QVERIFY(rig.logged("play_pause(0,0)"));
    // Handing over gives the decks back to the DJ: the auto-DJ is off.
    QCOMPARE(rig.state().autoDjOn, autoDj && !handover);
    QCOMPARE(rig.changed->count(), 1);
    // Starting play never hands over.
    rig.clearLogs();
    rig.controller->togglePlayPause(D::a);
    QVERIFY(rig.fakes->calls.isEmpty());
  }

  // The engine keeps a deck's tempo across a track swap: a load sends the ratio 1 the deck state
  // takes once the engine shows the track (never to the old track, which may be on air), and
  // frames still carrying the old ratio while the load settles do not show it. A deck whose sync
  // the routine pack keeps is left to that sync.
  void loadSendsTheDeckRatioToTheEngine() {
    ControllerRig rig;
    FrameBuilder frame;
    loadConfirmed(rig, D::b, rig.track(QStringLiteral("t1"), 124), frame);
    rig.controller->setTempoRatio(D::b, 1.04);
    frame.put<double>(FrameBuilder::deck(1) + 104, 1.04);
    rig.tick(frame.sequence(10));
    QCOMPARE(rig.deck(D::b).tempoRatio, 1.04);
    rig.clearLogs();

    const KavrelTrack next = rig.track(QStringLiteral("t2"), 126);
    rig.controller->loadTrack(D::b, next);
    QCOMPARE(rig.deck(D::b).tempoRatio, 1.0);
    QVERIFY2(!rig.logged("set_tempo(1,1)"), rig.engineLog().c_str());
    rig.clearLogs();
    frame.loaded(1, "t2", next.durationS);
    rig.tick(frame.sequence(11));
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    QVERIFY2(rig.logged("set_tempo(1,1)"), rig.engineLog().c_str());
    QCOMPARE(rig.deck(D::b).tempoRatio, 1.0);
    rig.tick(frame.sequence(12));
    QCOMPARE(rig.deck(D::b).tempoRatio, 1.0);
    // Settled, the deck follows the engine again.
    rig.tick(frame.sequence(13));
    QCOMPARE(rig.deck(D::b).tempoRatio, 1.04);

    rig.perf->keepSync[1] = true;
    rig.clearLogs();
    rig.controller->loadTrack(D::b, rig.track(QStringLiteral("t3"), 128));
    QVERIFY2(!rig.logged("set_tempo(1,1)"), rig.engineLog().c_str());
  }

  // A load the engine refuses, whose file its loader cannot decode, or that the deck never shows:
  // the deck shows what the engine still holds (the track it had, playing on as it was, or
  // nothing), the notices band names the file and why, and PLAY plays what the deck shows. The
  // load point and the tempo meant for the broken track never reach the one on air.
  void failedLoadLeavesTheDeckToWhatTheEngineHolds_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("reason");
    const QString decode = QStringLiteral("unsupported or unrecognized format: no decoder for these bytes");
    const QString late = QStringLiteral("the engine did not load it within 8 seconds");
    const QString refused = QStringLiteral("the engine could not open or decode it");
    QTest::newRow("loader fails over a track on air") << "loader" << true << decode;
    QTest::newRow("time-out over a track on air") << "timeout" << true << late;
    QTest::newRow("refused over a track on air") << "refused" << true << refused;
    QTest::newRow("loader fails on an empty deck") << "loader" << false << decode;
    QTest::newRow("time-out on an empty deck") << "timeout" << false << late;
    QTest::newRow("refused on an empty deck") << "refused" << false << refused;
  }
  void failedLoadLeavesTheDeckToWhatTheEngineHolds() {
    QFETCH(QString, how);
    QFETCH(bool, held);
    QFETCH(QString, reason);
    std::int64_t nowMs = 5'000'000;
    ControllerRig rig("mix_full", [&](KavrelControllerOptions& o) { o.bindings.nowMs = [&] { return nowMs; }; });
    FrameBuilder frame;
    const std::size_t b = FrameBuilder::deck(1);
    rig.tick(frame.sequence(1));  // the engine runs
    KavrelTrack bravo = rig.track(QStringLiteral("bravo"), 124, 70, QStringLiteral("9A"));
    bravo.title = QStringLiteral("Bravo Drive 124");
    if (held) {
      loadConfirmed(rig, D::b, bravo, frame);
      rig.controller->setTempoRatio(D::b, 1.03);
      rig.controller->togglePlayPause(D::b);
      frame.put<std::uint8_t>(b + 2, 1).put<double>(b + 80, 6.0).put<double>(b + 104, 1.03);
      frame.put<std::uint8_t>(b + 8, 9).put<std::uint8_t>(b + 9, 1);
      rig.tick(frame.sequence(20));
      QVERIFY(rig.deck(D::b).isPlaying);
    }
    KavrelTrack delta = rig.track(QStringLiteral("delta"), 0, 0, QString());
    delta.title = QStringLiteral("Delta Broken");
    delta.assetPath = QString::fromStdString((rig.dir / "Delta Broken.flac").string());
    delta.cuePointsS = {12.0};
    QFile broken(delta.assetPath);
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(4096, '\x5a'));
    broken.close();
    rig.perf->autoCueOn = true;
    if (how == QLatin1String("refused")) rig.stub.setLoadStatus(-5);
    rig.clearLogs();

    rig.controller->loadTrack(D::b, delta);
    if (how == QLatin1String("loader")) {
      const QString message = QStringLiteral("failed to decode `%1` for `delta`: %2")
                                  .arg(KavrelBindings::resolveNativeTrackUri(delta.assetPath), reason);
      const QJsonArray failures{QJsonValue(), message, QJsonValue(), QJsonValue()};
      rig.stub.setTelemetryJson(QJsonDocument(QJsonObject{{QStringLiteral("loadFailures"), failures}}).toJson().constData());
    }
    if (how == QLatin1String("timeout")) {
      nowMs += 4000;
      rig.tick(frame.sequence(21));
      QVERIFY(rig.controller->bindings().isDeckSwapPending(1));  // still loading
      nowMs += 4001;
    }
    rig.tick(frame.sequence(22));
    rig.stub.setTelemetryJson(nullptr);

    const KavrelDeckState& d = rig.deck(D::b);
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    QCOMPARE(d.isLoaded, held);
    QCOMPARE(d.track.has_value(), held);
    if (held) {
      QCOMPARE(d.track->id, QStringLiteral("bravo"));
      QCOMPARE(d.keyText, QStringLiteral("9A"));
      QCOMPARE(d.durationS, 70.0);
      QCOMPARE(d.bpm, 124.0);
      QVERIFY(d.isPlaying);
      QCOMPARE(d.tempoRatio, 1.03);
      QCOMPARE(d.positionS, 6.0);
    }
    const QString holds = held ? QStringLiteral("Deck B keeps “Bravo Drive 124”.") : QStringLiteral("Deck B stays empty.");
    QCOMPARE(rig.controller->libraryAlerts(),
             QStringList{QStringLiteral("Could not load “Delta Broken.flac” on Deck B: %1. %2").arg(reason, holds)});
    // The engine would have started the next track at the broken one's cue; the old track's
    // ratio stayed where it was.
    const std::string log = rig.engineLog();
    QVERIFY2(rig.logged("set_deck_load_point(1,0)"), log.c_str());
    QVERIFY2(log.find("set_tempo(1,") == std::string::npos, log.c_str());
    QVERIFY2(log.find("play_pause(1,") == std::string::npos, log.c_str());

    // PLAY plays what the deck shows: a pause of the track on air, at once, then play again; on
    // an empty deck nothing.
    rig.clearLogs();
    rig.controller->togglePlayPause(D::b);
    rig.controller->togglePlayPause(D::b);
    if (held) {
      QVERIFY2(rig.logged("play_pause(1,0)") && rig.logged("play_pause(1,1)"), rig.engineLog().c_str());
      QVERIFY(d.isPlaying);
    } else {
      QVERIFY2(rig.engineLog().find("play_pause(") == std::string::npos, rig.engineLog().c_str());
      QVERIFY(!d.isPlaying);
    }
    // The next load takes the notice of this one out of the band.
    rig.stub.setLoadStatus(0);
    rig.controller->loadTrack(D::b, rig.track(QStringLiteral("charlie")));
    QVERIFY(rig.controller->libraryAlerts().isEmpty());
  }

  // B on air at 1.04 loads song1 (the engine reads it), then a load of a file that is gone is
  // refused: the band says so and that B goes on loading song1, and song1's landing is B's own
  // load (counted, its followers run, ratio 1); the band then says B has loaded it. A load the engine dropped with the refusal is not
  // waited for.
  void aRefusedLoadLeavesTheLoadUnderWayToLand() {
    ControllerRig rig;
    FrameBuilder frame;
    const std::size_t b = FrameBuilder::deck(1);
    rig.tick(frame.sequence(1));
    KavrelTrack song2 = rig.track(QStringLiteral("song2"), 124, 200);
    song2.title = QStringLiteral("Song Two");
    loadConfirmed(rig, D::b, song2, frame);
    rig.controller->setTempoRatio(D::b, 1.04);
    rig.controller->togglePlayPause(D::b);
    frame.put<std::uint8_t>(b + 2, 1).put<double>(b + 80, 30.0).put<double>(b + 104, 1.04);
    rig.tick(frame.sequence(10));
    KavrelTrack song1 = rig.track(QStringLiteral("song1"), 122, 3600);
    song1.title = QStringLiteral("Song One");
    rig.stub.setLoadProgress(1, 2, 3, 3, 4096);
    rig.controller->loadTrack(D::b, song1);
    KavrelTrack gone = rig.track(QStringLiteral("gone"));
    gone.assetPath = QString::fromStdString((rig.dir / "gone.flac").string());
    rig.stub.setLoadStatus(-5);
    rig.controller->loadTrack(D::b, gone);
    rig.stub.setLoadStatus(0);
    QCOMPARE(rig.controller->libraryAlerts(),
             QStringList{QStringLiteral("Could not load “gone.flac” on Deck B: the file is not there. Deck B keeps “Song "
                                        "Two”. It goes on loading “Song One”.")});
    QVERIFY(rig.controller->bindings().isDeckSwapPending(1));
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("song1"));
    rig.tick(frame.sequence(11));
    QVERIFY(rig.controller->bindings().isDeckSwapPending(1));
    rig.clearLogs();

    // It lands, parked, at the old track's ratio: B's own load.
    frame.loaded(1, "song1", 3600).put<std::uint8_t>(b + 2, 0).put<double>(b + 80, 0.0);
    rig.tick(frame.sequence(12));
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    QVERIFY2(rig.logged("set_tempo(1,1)"), rig.engineLog().c_str());
    QCOMPARE(rig.controller->catalog().metadata().playCountFor(song1), 1);
    QVERIFY(rig.fakes->calls.contains(QStringLiteral("routine.onTrackLoadedToDeck(B,song1)")));
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("song1"));
    QVERIFY(!rig.deck(D::b).loading);
    // The notice no longer says the load goes on: it has landed.
    QCOMPARE(rig.controller->libraryAlerts(),
             QStringList{QStringLiteral("Could not load “gone.flac” on Deck B: the file is not there. Deck B has loaded “Song "
                                        "One”.")});

    // The engine dropped the load in flight as well (it took the refused request): the deck no
    // longer waits for it.
    rig.controller->loadTrack(D::b, rig.track(QStringLiteral("song3")));
    QVERIFY(rig.controller->bindings().isDeckSwapPending(1));
    rig.stub.setLoadProgress(1, 0, 4, 4);
    rig.stub.setLoadStatus(-3);
    rig.controller->loadTrack(D::b, rig.track(QStringLiteral("busy")));
    rig.stub.setLoadStatus(0);
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    QVERIFY2(rig.controller->libraryAlerts().back().endsWith(QStringLiteral("Deck B keeps “Song One”.")),
             qPrintable(rig.controller->libraryAlerts().back()));
  }

  // Instant doubles onto a deck whose load is under way call that load off (in the engine too)
  // and say so; the copy is what the deck then holds. From a deck still loading they wait.
  void instantDoublesOntoALoadingDeckCallTheLoadOff() {
    ControllerRig rig;
    FrameBuilder frame;
    rig.tick(frame.sequence(1));
    loadConfirmed(rig, D::a, rig.track(QStringLiteral("src")), frame);
    loadConfirmed(rig, D::b, rig.track(QStringLiteral("old")), frame);
    KavrelTrack far = rig.track(QStringLiteral("far"), 124, 600);
    far.title = QStringLiteral("Far Away");
    rig.controller->loadTrack(D::b, far);
    rig.controller->loadTrack(D::c, rig.track(QStringLiteral("c-loading")));
    rig.clearLogs();
    rig.controller->cloneDeckTo(D::c, D::a);
    QCOMPARE(rig.notice(), QStringLiteral("Wait for track loading before instant doubles"));
    QVERIFY(!rig.logged("copy_deck(2,0)"));

    rig.controller->cloneDeckTo(D::a, D::b);
    QVERIFY2(rig.logged("copy_deck(0,1)"), rig.engineLog().c_str());
    const QString calledOff = QStringLiteral(" (the load of “Far Away” on Deck B was called off)");
    QCOMPARE(rig.notice(), QStringLiteral("Instant doubles: Deck A → Deck B") + calledOff);
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    QVERIFY(!rig.deck(D::b).loading);
    frame.loaded(1, "src", 240).mask((1ull << 4) | (1ull << 9) | (1ull << 15));
    const std::uint64_t seq = rig.controller->bindings().lastFrame()->sequence;
    for (std::uint64_t s = seq + 1; s < seq + 5; ++s) rig.tick(frame.sequence(s));
    QCOMPARE(rig.notice(), QStringLiteral("Instant doubles applied: Deck A → Deck B") + calledOff);
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("src"));
    QCOMPARE(rig.controller->catalog().metadata().playCountFor(far), 0);
    QVERIFY(!rig.fakes->calls.contains(QStringLiteral("routine.onTrackLoadedToDeck(B,far)")));
  }

  // A load onto the deck the room hears: until the engine commits it, the deck's view shows the
  // playing track (its time running, PAUSE) with the loading one beside it, and PAUSE and PLAY
  // act on the playing track at once; the new track then lands paused, with no PLAY held for it.
  void aLoadOverThePlayingDeckShowsWhatTheRoomHears() {
    ControllerRig rig;
    FrameBuilder frame;
    const std::size_t a = FrameBuilder::deck(0);
    rig.tick(frame.sequence(1));
    KavrelTrack onAir = rig.track(QStringLiteral("onair"), 124, 300, QStringLiteral("9A"));
    onAir.title = QStringLiteral("On Air");
    loadConfirmed(rig, D::a, onAir, frame);
    rig.controller->togglePlayPause(D::a);
    frame.put<std::uint8_t>(a + 2, 1).put<double>(a + 80, 10.0);
    rig.tick(frame.sequence(10));
    KavrelTrack next = rig.track(QStringLiteral("next"), 128, 3600, QStringLiteral("4B"));
    next.title = QStringLiteral("Next Up");

    rig.controller->loadTrack(D::a, next);
    const KavrelDeckState& shown = rig.controller->shownDeck(D::a);
    QCOMPARE(rig.deck(D::a).track->id, QStringLiteral("next"));  // the controller's deck state
    QCOMPARE(shown.track->id, QStringLiteral("onair"));
    QVERIFY(shown.loadingTrack && shown.loadingTrack->id == QStringLiteral("next"));
    QVERIFY(shown.isPlaying && shown.loading);
    QCOMPARE(shown.keyText, QStringLiteral("9A"));
    QCOMPARE(shown.durationS, 300.0);
    frame.put<double>(a + 80, 11.5);
    rig.tick(frame.sequence(11));
    QCOMPARE(rig.controller->shownDeck(D::a).positionS, 11.5);

    rig.clearLogs();
    rig.controller->togglePlayPause(D::a);
    QCOMPARE(rig.engineLog(), std::string("play_pause(0,0)\n"));
    QVERIFY(!rig.controller->shownDeck(D::a).isPlaying);
    frame.put<std::uint8_t>(a + 2, 0);
    rig.tick(frame.sequence(12));
    rig.controller->togglePlayPause(D::a);
    rig.controller->togglePlayPause(D::a);
    QVERIFY2(rig.logged("play_pause(0,1)") && rig.engineLog().ends_with("play_pause(0,0)\n"), rig.engineLog().c_str());
    rig.clearLogs();

    frame.loaded(0, "next", 3600).put<double>(a + 80, 0.0);
    rig.tick(frame.sequence(13));
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(0));
    QCOMPARE(&rig.controller->shownDeck(D::a), &rig.deck(D::a));
    QCOMPARE(rig.deck(D::a).track->id, QStringLiteral("next"));
    QVERIFY(!rig.deck(D::a).isPlaying);
    QVERIFY2(rig.engineLog().find("play_pause(0,1)") == std::string::npos, rig.engineLog().c_str());
  }

  // A load given up at the time-out that the engine still commits later: the deck shows the
  // track, the notice that said the old one was kept is taken back, and the track gets its own
  // settings (ratio 1, its load point) but not the PLAY held for it; only then is it counted.
  void loadCommittedAfterTheTimeOutIsShown() {
    std::int64_t nowMs = 5'000'000;
    ControllerRig rig("mix_full", [&](KavrelControllerOptions& o) { o.bindings.nowMs = [&] { return nowMs; }; });
    FrameBuilder frame;
    const std::size_t c = FrameBuilder::deck(2);
    rig.tick(frame.sequence(1));
    KavrelTrack old = rig.track(QStringLiteral("old"), 124, 300, QStringLiteral("9A"));
    old.title = QStringLiteral("Old Kept 124");
    loadConfirmed(rig, D::c, old, frame);
    rig.controller->setTempoRatio(D::c, 1.04);
    frame.put<double>(c + 104, 1.04);
    rig.tick(frame.sequence(10));
    KavrelTrack slow = rig.track(QStringLiteral("slow"), 122, 3600, QStringLiteral("4B"));
    slow.title = QStringLiteral("Mike Long 60");
    slow.cuePointsS = {30.0};
    rig.perf->autoCueOn = true;
    rig.clearLogs();
    // An engine that cannot give the load up (one that no longer reports it as under way).
    rig.stub.setCancelResult(0);

    rig.controller->loadTrack(D::c, slow);
    rig.controller->togglePlayPause(D::c);  // held for the new track
    nowMs += 8001;
    rig.tick(frame.sequence(11));
    QCOMPARE(rig.deck(D::c).track->id, QStringLiteral("old"));
    QCOMPARE(rig.deck(D::c).tempoRatio, 1.04);
    QCOMPARE(rig.controller->libraryAlerts(),
             QStringList{QStringLiteral("Could not load “slow.wav” on Deck C: the engine did not load it within 8 "
                                        "seconds. Deck C keeps “Old Kept 124”.")});
    QCOMPARE(rig.controller->catalog().metadata().playCountFor(slow), 0);
    QVERIFY2(rig.logged("set_deck_load_point(2,0)"), rig.engineLog().c_str());
    rig.clearLogs();

    // The engine commits it after all, parked at its start and at the old track's ratio.
    frame.loaded(2, "slow", 3600).put<double>(c + 80, 0.0);
    rig.tick(frame.sequence(12));
    const KavrelDeckState& d = rig.deck(D::c);
    QCOMPARE(d.track->id, QStringLiteral("slow"));
    QCOMPARE(d.keyText, QStringLiteral("4B"));
    QVERIFY(d.isLoaded && !d.loading && !d.isPlaying);
    QCOMPARE(rig.controller->libraryAlerts(), QStringList{});
    QCOMPARE(d.tempoRatio, 1.0);
    const std::string log = rig.engineLog();
    QVERIFY2(rig.logged("set_tempo(2,1)"), log.c_str());
    QVERIFY2(rig.logged("seek(2,30)"), log.c_str());
    QVERIFY2(log.find("play_pause(2,1)") == std::string::npos, log.c_str());
    QCOMPARE(rig.controller->catalog().metadata().playCountFor(slow), 1);
    QVERIFY(rig.fakes->calls.contains(QStringLiteral("tools.recordHistoryPlay(C,slow)")));
    QVERIFY(rig.fakes->calls.contains(QStringLiteral("routine.onTrackLoadedToDeck(C,slow)")));
    // The engine takes the ratio; the deck follows it once the replay has settled.
    frame.put<double>(c + 104, 1.0);
    for (std::uint64_t seq = 13; seq <= 16; ++seq) rig.tick(frame.sequence(seq));
    QCOMPARE(d.tempoRatio, 1.0);
    QCOMPARE(d.track->id, QStringLiteral("slow"));
    QCOMPARE(rig.controller->catalog().metadata().playCountFor(slow), 1);
  }

  // Instant doubles onto a deck whose load was given up at the time-out, from a deck that holds
  // that very track: the copy arriving is not the load landing late. The deck keeps the copy's
  // key shift, the track is neither counted nor entered again, its load's own settings (ratio 1,
  // load point, the held PLAY) are not sent, and the routine pack does not reset the deck.
  void instantDoublesOntoAGivenUpLoadAreNotItsLateLanding() {
    std::int64_t nowMs = 5'000'000;
    ControllerRig rig("mix_full", [&](KavrelControllerOptions& o) { o.bindings.nowMs = [&] { return nowMs; }; });
    FrameBuilder frame;
    rig.tick(frame.sequence(1));
    KavrelTrack slow = rig.track(QStringLiteral("slow"), 122, 3600, QStringLiteral("4B"));
    slow.cuePointsS = {30.0};
    rig.perf->autoCueOn = true;
    KavrelTrack old = rig.track(QStringLiteral("old"), 124, 300, QStringLiteral("9A"));
    old.title = QStringLiteral("Old Kept 124");
    loadConfirmed(rig, D::a, slow, frame);
    loadConfirmed(rig, D::b, old, frame);
    rig.controller->shiftKeySemitones(D::a, 2);
    rig.controller->setTempoRatio(D::b, 1.04);
    std::uint64_t seq = 20;
    rig.tick(frame.sequence(seq++));

    rig.controller->loadTrack(D::b, slow);
    rig.controller->togglePlayPause(D::b);  // held for the load
    nowMs += 8001;
    rig.tick(frame.sequence(seq++));
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("old"));
    QCOMPARE(rig.controller->libraryAlerts().size(), 1);
    const auto& metadata = rig.controller->catalog().metadata();
    const int played = metadata.playCountFor(slow);
    rig.clearLogs();

    rig.controller->cloneDeckTo(D::a, D::b);
    QVERIFY(rig.logged("copy_deck(0,1)"));
    frame.loaded(1, "slow", 3600).mask((1ull << 4) | (1ull << 9) | (1ull << 15));
    for (int i = 0; i < 4; ++i) rig.tick(frame.sequence(seq++));
    QCOMPARE(rig.notice(), QStringLiteral("Instant doubles applied: Deck A → Deck B"));
    const KavrelDeckState& b = rig.deck(D::b);
    QCOMPARE(b.track->id, QStringLiteral("slow"));
    QCOMPARE(b.keyShiftSemitones, 2);
    QCOMPARE(rig.controller->libraryAlerts(), QStringList{});
    QCOMPARE(metadata.playCountFor(slow), played);
    QVERIFY2(!rig.fakes->calls.contains(QStringLiteral("tools.recordHistoryPlay(B,slow)")), qPrintable(rig.fakes->calls.join(' ')));
    QVERIFY2(!rig.fakes->calls.contains(QStringLiteral("routine.onTrackLoadedToDeck(B,slow)")),
             qPrintable(rig.fakes->calls.join(' ')));
    const std::string log = rig.engineLog();
    for (const char* sent : {"set_tempo(1,", "seek(1,", "play_pause(1,", "set_pitch_cents(1,"})
      QVERIFY2(log.find(sent) == std::string::npos, log.c_str());
  }

  // While the engine reports the load as in progress (a slow drive, a long file) the deck shows
  // that it loads and nothing is given up; the time-out counts from when the engine stops.
  void loadTheEngineStillWorksOnIsNotGivenUp() {
    std::int64_t nowMs = 5'000'000;
    ControllerRig rig("mix_full", [&](KavrelControllerOptions& o) { o.bindings.nowMs = [&] { return nowMs; }; });
    FrameBuilder frame;
    rig.tick(frame.sequence(1));
    const auto report = [&](bool inProgress) {
      const QJsonArray failures{QJsonValue(), QJsonValue(), QJsonValue(), QJsonValue()};
      const QJsonArray loading{false, inProgress, false, false};
      rig.stub.setTelemetryJson(QJsonDocument(QJsonObject{{QStringLiteral("loadFailures"), failures},
                                                          {QStringLiteral("loadsInProgress"), loading}})
                                    .toJson()
                                    .constData());
    };
    report(true);
    const KavrelTrack slow = rig.track(QStringLiteral("slow"), 122, 3600);
    rig.controller->loadTrack(D::b, slow);
    std::uint64_t seq = 2;
    for (int i = 0; i < 20; ++i) {
      nowMs += 1000;
      rig.tick(frame.sequence(seq++));
    }
    QVERIFY(rig.controller->bindings().isDeckSwapPending(1));
    QVERIFY(rig.deck(D::b).loading);
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("slow"));
    QCOMPARE(rig.controller->libraryAlerts(), QStringList{});
    report(false);
    nowMs += 7900;
    rig.tick(frame.sequence(seq++));
    QVERIFY(rig.controller->bindings().isDeckSwapPending(1));
    nowMs += 200;
    rig.tick(frame.sequence(seq++));
    rig.stub.setTelemetryJson(nullptr);
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    QVERIFY(!rig.deck(D::b).loading);
    QCOMPARE(rig.controller->libraryAlerts().size(), 1);
  }

  // Eight loads that never reach the deck: no play is counted, nothing enters the history, and
  // the kept track's settings are not touched (the load's followers never run for it).
  void failedLoadsCountNothingAndKeepTheTracksSettings() {
    std::int64_t nowMs = 5'000'000;  // the engine's loader is asked at most every 100 ms
    ControllerRig rig("mix_full", [&](KavrelControllerOptions& o) { o.bindings.nowMs = [&] { return nowMs; }; });
    FrameBuilder frame;
    rig.tick(frame.sequence(1));
    const KavrelTrack bravo = rig.track(QStringLiteral("bravo"), 124, 70, QStringLiteral("9A"));
    loadConfirmed(rig, D::b, bravo, frame);
    const auto& metadata = rig.controller->catalog().metadata();
    QCOMPARE(metadata.playCountFor(bravo), 1);
    KavrelTrack delta = rig.track(QStringLiteral("delta"), 0, 0, QString());
    std::uint64_t seq = 10;
    for (int i = 0; i < 8; ++i) {
      nowMs += 200;
      rig.controller->loadTrack(D::b, delta);
      const QString message = QStringLiteral("failed to decode `%1` for `delta`: no decoder for these bytes")
                                  .arg(KavrelBindings::resolveNativeTrackUri(delta.assetPath));
      const QJsonArray failures{QJsonValue(), message, QJsonValue(), QJsonValue()};
      rig.stub.setTelemetryJson(QJsonDocument(QJsonObject{{QStringLiteral("loadFailures"), failures}}).toJson().constData());
      rig.tick(frame.sequence(seq++), 200);
      rig.stub.setTelemetryJson(nullptr);
      QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
      QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("bravo"));
    }
    QCOMPARE(metadata.playCountFor(delta), 0);
    QCOMPARE(metadata.playCountFor(bravo), 1);
    for (const char* follower : {"tools.recordHistoryPlay", "routine.onTrackLoadedToDeck", "deckFx.onDeckTrackLoaded"})
      QVERIFY2(rig.fakes->callsOf(QLatin1String(follower)).isEmpty(), qPrintable(rig.fakes->calls.join(u' ')));
    const std::string log = rig.engineLog();
    for (const char* reset : {"set_pitch_cents(1,", "set_key_lock(1,", "set_sync_mode(1,"})
      QVERIFY2(log.find(reset) == std::string::npos, log.c_str());
  }

  // A synced deck's sync belongs to its track: a load that fails leaves it on, a load that
  // commits switches it off, unless a sync was chosen for the new track while it loaded (as the
  // auto DJ does right after its load), which the commit does not undo.
  void theSyncOfALoadFollowsTheTrackThatEndsOnTheDeck() {
    ControllerRig rig("mix_full", [](KavrelControllerOptions& o) {
      o.neighbours.deckFx.reset();
      o.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory();
    });
    ProDjDeckFxService& fx = ProDjDeckFxService::of(*rig.controller);
    FrameBuilder frame;
    std::uint64_t seq = 1;
    rig.tick(frame.sequence(seq++));
    loadConfirmed(rig, D::a, rig.track(QStringLiteral("master"), 124, 300), frame);
    loadConfirmed(rig, D::b, rig.track(QStringLiteral("bravo"), 124, 300), frame);
    seq = 40;
    const auto synced = [&] {
      rig.controller->enableSyncDeck(D::b);
      rig.tick(frame.sequence(seq++));
      QVERIFY(fx.syncEnabled[1]);
      rig.clearLogs();
    };

    synced();
    const KavrelTrack delta = rig.track(QStringLiteral("delta"), 0, 0);
    rig.controller->loadTrack(D::b, delta);
    const QJsonArray failures{QJsonValue(), QStringLiteral("failed to decode `x` for `delta`: no decoder"), QJsonValue(),
                              QJsonValue()};
    rig.stub.setTelemetryJson(QJsonDocument(QJsonObject{{QStringLiteral("loadFailures"), failures}}).toJson().constData());
    rig.tick(frame.sequence(seq++), 200);
    rig.stub.setTelemetryJson(nullptr);
    QCOMPARE(rig.deck(D::b).track->id, QStringLiteral("bravo"));
    QVERIFY(fx.syncEnabled[1]);
    QVERIFY2(!rig.logged("set_sync_mode(1,0)"), rig.engineLog().c_str());

    synced();
    const KavrelTrack next = rig.track(QStringLiteral("next"), 126, 300);
    rig.controller->loadTrack(D::b, next);
    rig.controller->enableSyncDeck(D::b);
    frame.loaded(1, "next", 300);
    rig.tick(frame.sequence(seq++));
    QVERIFY(!rig.controller->bindings().isDeckSwapPending(1));
    QVERIFY(fx.syncEnabled[1]);
    QVERIFY2(!rig.logged("set_sync_mode(1,0)"), rig.engineLog().c_str());

    synced();
    rig.controller->loadTrack(D::b, rig.track(QStringLiteral("plain"), 126, 300));
    frame.loaded(1, "plain", 300);
    rig.tick(frame.sequence(seq++));
    QVERIFY(!fx.syncEnabled[1]);
    QVERIFY2(rig.logged("set_sync_mode(1,0)"), rig.engineLog().c_str());
  }

  void syncAndHotCueGoToTheirServices() {
    ControllerRig rig;
    rig.controller->syncDeck(D::c);
    rig.controller->triggerHotCue(D::b, 5);
    QCOMPARE(rig.fakes->calls, (QStringList{QStringLiteral("deckFx.toggleSyncDeck(C)"),
                                            QStringLiteral("routine.triggerHotCuePad(B,5,1)")}));
  }
};

KAVREL_TEST_SUITE(DeckActionsTest)

}  // namespace deck_actions_test

#include "deck_actions_test.moc"
