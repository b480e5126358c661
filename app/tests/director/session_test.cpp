// The transition brain's memory of a night on the controller and the live decks around a
// transition, over the logging stand-in engine: the history lists and their limits, the session
// form of the decision reading the director's signatures and steering, key lock and key shift,
// the outgoing loop, the tempo ride and the emergency loop.
#include <QtTest>

#include "autodj/brain/pro_dj_brain.h"
#include "director_rig.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using D = KavrelDeckId;
using L = KavrelAiActionLevel;
using S = DjTransitionSignature;

namespace session_test {

KavrelTrack sessionTrack(const QString& id, double bpm, double energy, const QString& key = QStringLiteral("8A")) {
  KavrelTrack t;
  t.id = id;
  t.title = QStringLiteral("Tune ") + id;
  t.genre = QStringLiteral("House");
  t.bpm = bpm;
  t.camelotKey = key;
  t.energy = energy;
  t.durationS = 300;
  return t;
}

ProTransitionDecision decisionWith(S signature, KavrelMixMove move, KavrelExitFx exit) {
  ProTransitionDecision d;
  d.signature = signature;
  d.mixMove = move;
  d.exitFx = exit;
  return d;
}

void load(KavrelController& c, D deck, const KavrelTrack& track) {
  KavrelDeckState& d = c.mutableDeck(deck);
  d.track = track;
  d.isLoaded = true;
  d.durationS = track.durationS;
  d.bpm = track.bpm;
}

class SessionTest : public QObject {
  Q_OBJECT
 private slots:
  void theNightsHistoryKeepsItsLimits() {
    ProDjSessionState s;
    QCOMPARE(s.tracksSinceDramaticFx, 6);
    const KavrelTrack peak = sessionTrack("p", 126, 0.92);
    s.recordExecutedTransition(decisionWith(S::echoOutBridge, KavrelMixMove::fxExit, KavrelExitFx::echo), peak);
    s.recordExecutedTransition(decisionWith(S::dubWashFreeze, KavrelMixMove::fxExit, KavrelExitFx::wash), peak);
    QCOMPARE(s.tracksSinceDramaticFx, 8);
    s.recordExecutedTransition(decisionWith(S::backspinSlam, KavrelMixMove::fxExit, KavrelExitFx::brake), peak);
    QCOMPARE(s.tracksSinceDramaticFx, 0);
    s.recordExecutedTransition(decisionWith(S::bassSwap, KavrelMixMove::bassSwap, KavrelExitFx::none), peak);
    QCOMPARE(s.tracksSinceDramaticFx, 1);
    s.recordExecutedTransition(decisionWith(S::bassSwap, KavrelMixMove::dropSwap, KavrelExitFx::none), peak);
    QCOMPARE(s.tracksSinceDramaticFx, 0);
    for (int i = 0; i < 6; ++i)
      s.recordExecutedTransition(decisionWith(S::stagedEqBlend, KavrelMixMove::eqSwap, KavrelExitFx::none), peak);
    QCOMPARE(s.transitionCount, 11);
    QCOMPARE(s.recentEnergyRatings.size(), std::size_t(8));
    QCOMPARE(s.recentMoves.size(), std::size_t(8));
    QCOMPARE(s.recentSignatures.size(), std::size_t(10));
    QCOMPARE(s.recentSignatures.front(), S::dubWashFreeze);
    QCOMPARE(s.recentSignatures.back(), S::stagedEqBlend);
    QCOMPARE(s.consecutivePeakTracks(), 8);
    KavrelTrack vocal = sessionTrack("v", 126, 0.8);
    vocal.title = QStringLiteral("Song (Radio Edit)");
    s.recordExecutedTransition(decisionWith(S::bassSwap, KavrelMixMove::bassSwap, KavrelExitFx::none), vocal);
    QCOMPARE(s.consecutivePeakTracks(), 0);
    QCOMPARE(s.consecutiveVocalTracks(), 1);
    QCOMPARE(s.recentVocalFlags.size(), std::size_t(8));
  }

  void theSessionFormReadsTheDirector() {
    DirectorRig rig;
    KavrelController& c = *rig.controller;
    ProDjSessionState& s = ProDjBrain::sessionFor(c);
    QCOMPARE(&ProDjBrain::sessionFor(c), &s);
    const KavrelTrack out = sessionTrack("o", 124, 0.6);
    const KavrelTrack in = sessionTrack("i", 124, 0.6);
    // The steering's preferred signature is taken.
    DjInstructionDirective steer;
    steer.preferredSignatures.insert(S::echoOutBridge);
    rig.director->steerActions(steer);
    ProTransitionDecision d = ProDjBrain::planSessionTransition(L::balanced, c, in, &out, true, KavrelTransitionStyle::club, std::nullopt);
    QCOMPARE(d.title, QStringLiteral("3/4 ECHO OUT"));
    QVERIFY(d.reason.startsWith(QStringLiteral("DJ instruction · 3/4 ECHO OUT · ")));
    // Every signature switched off at the level: a dry blend.
    rig.director->steerActions(std::nullopt);
    for (S sig : allTransitionSignatures()) rig.director->setSignatureEnabledForLevel(L::balanced, sig, false);
    d = ProDjBrain::planSessionTransition(L::balanced, c, in, &out, true, KavrelTransitionStyle::club, std::nullopt);
    QCOMPARE(d.title, QStringLiteral("DRY BLEND"));
    // Other controllers keep their own memory.
    DirectorRig other;
    QVERIFY(&ProDjBrain::sessionFor(*other.controller) != &s);
  }

  // Where the emergency loop goes: the last whole bar that ends inside the track, from the bar
  // the playhead is in; without a usable tempo the 2 s that end 0.5 s before the end.
  void theEmergencyLoopIsPlacedOnTheLastWholeBar_data() {
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<int>("beatInBar");
    QTest::addColumn<double>("phase");
    QTest::addColumn<double>("start");  // -1: none
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("beats");
    const double bar = 4 * 60.0 / 124;  // 1.935 s
    // At 124 BPM, beat 3 of its bar half gone: the bar began 2.5 beats back.
    const double began = 140.3 - 2.5 * 60.0 / 124;
    QTest::newRow("124 BPM, ten seconds left") << 140.3 << 150.0 << 124.0 << 2 << 0.5 << began + 4 * bar << began + 5 * bar << 4;
    QTest::newRow("playhead inside the last bar") << began + 4.5 * bar << 150.0 << 124.0 << 2 << 0.0 << began + 4 * bar
                                                  << began + 5 * bar << 4;
    // Under a bar left past the last whole one: the loop is behind the playhead.
    QTest::newRow("past the last whole bar") << 149.5 << 150.0 << 124.0 << 0 << 0.0 << 149.5 - bar << 149.5 << 4;
    QTest::newRow("a bar that would end on the end itself") << 146.0 << 150.0 << 120.0 << 0 << 0.0 << 146.0 << 148.0 << 4;
    QTest::newRow("no tempo") << 140.0 << 150.0 << 0.0 << 0 << 0.0 << 147.5 << 149.5 << 0;
    QTest::newRow("a tempo past 240 is no tempo") << 140.0 << 150.0 << 300.0 << 0 << 0.0 << 147.5 << 149.5 << 0;
    QTest::newRow("a track shorter than a bar") << 0.5 << 1.5 << 124.0 << 0 << 0.5 << -1.0 << 0.0 << 0;
    QTest::newRow("no track length") << 0.0 << 0.0 << 124.0 << 0 << 0.0 << -1.0 << 0.0 << 0;
  }
  void theEmergencyLoopIsPlacedOnTheLastWholeBar() {
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(double, bpm);
    QFETCH(int, beatInBar);
    QFETCH(double, phase);
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, beats);
    const std::optional<EmergencyLoopPlacement> at = ProDjBrain::placeEmergencyLoop(position, duration, bpm, beatInBar, phase);
    if (start < 0) {
      QVERIFY(!at);
      return;
    }
    QVERIFY(at);
    QVERIFY2(std::abs(at->startS - start) < 1e-6 && std::abs(at->endS - end) < 1e-6,
             qPrintable(QStringLiteral("%1-%2").arg(at->startS, 0, 'f', 4).arg(at->endS, 0, 'f', 4)));
    QCOMPARE(at->beats, beats);
    // Set at least its own length before the end, and over inside the track.
    QVERIFY(at->endS < duration && at->startS <= duration - at->lengthS());
  }

  void liveDecksAroundATransition() {
    DirectorRig rig;
    KavrelController& c = *rig.controller;
    KavrelBindings& b = c.bindings();
    load(c, D::a, sessionTrack("o", 120, 0.6));
    load(c, D::b, sessionTrack("i", 126, 0.6));
    ProTransitionDecision d = decisionWith(S::bassSwap, KavrelMixMove::bassSwap, KavrelExitFx::none);
    d.keyShiftSemitones = -1;
    d.keyLock = true;
    d.tempoRamp = true;
    d.loopOutgoing = true;
    rig.mix.clear();
    ProDjBrain::prepareLiveTransitionDecks(b, c, d, c.mutableDeck(D::b), c.mutableDeck(D::a), 124);
    QVERIFY(rig.logged("set_key_lock(1,1)"));
    QVERIFY(rig.logged("set_pitch_cents(1,-100)"));
    QVERIFY(rig.logged("transport(0,2,16,0)"));
    QCOMPARE(c.deck(D::b).keyShiftCents, -100.0);
    const ProDjSessionState& s = ProDjBrain::sessionFor(c);
    QCOMPARE(s.rampFromBpm, 120.0);
    QCOMPARE(s.rampToBpm, 126.0);

    // The ride: halfway is 123 BPM, each deck at its own ratio.
    const std::optional<double> bpm = ProDjBrain::stepCoupledTempoRamp(b, c, c.mutableDeck(D::b), c.mutableDeck(D::a), 0.5);
    QCOMPARE(bpm, std::optional<double>(123.0));
    QCOMPARE(c.deck(D::a).tempoRatio, 123.0 / 120);
    QCOMPARE(c.deck(D::b).tempoRatio, 123.0 / 126);

    // The emergency loop on the deck's last whole bar (2 s at 120 BPM; the playhead on a bar's
    // first beat): not with 4.1 s left, set once with 3.9 s left, ahead of the playhead, and
    // taken back when the transition finishes.
    KavrelDeckState& outDeck = c.mutableDeck(D::a);
    outDeck.isPlaying = true;
    outDeck.beatPhase = 0;
    outDeck.positionS = 300 - 4.1;
    QVERIFY(!ProDjBrain::engageEmergencyLoopIfNeeded(b, c, outDeck));
    rig.mix.clear();
    outDeck.positionS = 300 - 3.9;
    QVERIFY(ProDjBrain::engageEmergencyLoopIfNeeded(b, c, outDeck));
    QCOMPARE(rig.transports(), std::string("transport(0,21,296.1,298.1)\n"));
    QCOMPARE(ProDjBrain::emergencyLoopHold(c), EmergencyLoopHold::set);
    outDeck.positionS = 300 - 1.2;
    QVERIFY(!ProDjBrain::engageEmergencyLoopIfNeeded(b, c, outDeck));
    QCOMPARE(ProDjBrain::emergencyLoopHold(c), EmergencyLoopHold::lost);
    outDeck.positionS = 297;
    outDeck.loop = KavrelLoopRegion{296.1, 298.1, 4, true};
    QCOMPARE(ProDjBrain::emergencyLoopHold(c), EmergencyLoopHold::holding);

    rig.mix.clear();
    ProDjBrain::finishLiveTransitionDecks(b, c, c.mutableDeck(D::b), c.mutableDeck(D::a));
    QVERIFY(rig.logged("transport(0,21,0,0)"));
    QCOMPARE(ProDjBrain::emergencyLoopHold(c), EmergencyLoopHold::none);
    QVERIFY(rig.logged("transport(0,5,0,0)"));
    QVERIFY(rig.logged("set_pitch_cents(1,0)"));
    QVERIFY(rig.logged("set_key_lock(0,1)"));
    QCOMPARE(c.deck(D::b).keyShiftCents, 0.0);
    QVERIFY(!s.activeDecision && !s.transitionLoopEngaged && s.loopedDeckIndex == -1);
    QCOMPARE(s.transitionCount, 1);
    QCOMPARE(s.recentMoves, std::vector<KavrelMixMove>{KavrelMixMove::bassSwap});

    // A ride of a fifth of a BPM does nothing.
    load(c, D::a, sessionTrack("o", 124, 0.6));
    load(c, D::b, sessionTrack("i", 124.2, 0.6));
    c.mutableDeck(D::a).tempoRatio = 1;
    ProDjBrain::prepareLiveTransitionDecks(b, c, d, c.mutableDeck(D::b), c.mutableDeck(D::a), 124);
    QVERIFY(!ProDjBrain::stepCoupledTempoRamp(b, c, c.mutableDeck(D::b), c.mutableDeck(D::a), 0.5));
  }
};

KAVREL_TEST_SUITE(SessionTest)

}  // namespace session_test

#include "session_test.moc"
