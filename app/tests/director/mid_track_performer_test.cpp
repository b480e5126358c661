// The mid-track performer over the logging stand-in engine: the deck snapshot's statuses, texts
// and level budgets, the envelopes it drives through the director's primitives, the action clock
// that keeps counting while a loop holds the playhead, and the hand-back when a deck stops, the
// auto-DJ mixes or the DJ takes over.
#include <QtTest>

#include <cmath>

#include "director_rig.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using D = KavrelDeckId;
using K = AiActionKind;
using L = KavrelAiActionLevel;
using St = AiActionStatus;

namespace mid_track_performer_test {

constexpr double kBar = 1.875;  // 128 BPM
constexpr double kFrame = 1.0 / 60;

// 360 s at 128 BPM with plain sections; the id is chosen so that the plan builds with a loop
// (not a slip roll) before the drop.
KavrelTrack loopTrack() {
  for (int i = 0;; ++i) {
    KavrelTrack t;
    t.id = QStringLiteral("m%1").arg(i);
    t.title = QStringLiteral("Plain");
    t.genre = QStringLiteral("House");
    t.bpm = 128;
    t.durationS = 360;
    t.isAnalyzed = true;
    t.sections = {{QStringLiteral("INTRO"), 0, 30}, {QStringLiteral("MAIN"), 30, 330}, {QStringLiteral("END"), 330, 360}};
    t.assetPath = QStringLiteral("/music/") + t.id + QStringLiteral(".wav");
    if (midTrackPlanHash(t) % 2 == 0) return t;
  }
}

// The rig with the track on deck A (stopped at 0) and a hand-moved clock for the frames.
struct PerformerRig : DirectorRig {
  PerformerRig() {
    track = loopTrack();
    for (D id : {D::a, D::b, D::c, D::d}) load(id, QStringLiteral("%1").arg(deckLetter(id)));
    mix.clear();
  }
  void load(D id, const QString& suffix) {
    KavrelTrack t = track;
    if (id != D::a) t.id += suffix;
    controller->loadTrack(id, t);
    KavrelDeckState& d = deck(id);
    d.track = t;
    d.isLoaded = true;
    d.isPlaying = false;
    d.durationS = 360;
    d.bpm = 128;
    d.tempoRatio = 1;
    d.positionS = 0;
  }
  KavrelDeckState& deck(D id = D::a) { return controller->mutableDeck(id); }
  AiScheduledAction entry(K kind, D id = D::a) {
    for (const AiScheduledAction& a : director->basePlanFor(id, *deck(id).track, 360, 128))
      if (a.kind == kind) return a;
    qFatal("no entry of that kind in the plan");
  }
  AiDeckTimelineSnapshot snapshot(D id = D::a) const { return director->snapshotForDeck(id); }
  const AiScheduledAction& shown(const AiDeckTimelineSnapshot& s, const QString& id) const {
    for (const AiScheduledAction& a : s.actions)
      if (a.id == id) return a;
    qFatal("entry not in the snapshot");
  }
  void play(D id, double at) {
    deck(id).positionS = at;
    deck(id).isPlaying = true;
  }
  // One displayed frame: playback-elapsed and the frame clock move on, the playheads of the
  // playing decks too unless `headHeld`.
  void frame(double dt = kFrame, bool headHeld = false) {
    for (D id : {D::a, D::b, D::c, D::d}) {
      KavrelDeckState& d = deck(id);
      if (!d.isPlaying) continue;
      d.shadow.playbackElapsedS = d.shadow.playbackElapsedS.value_or(0) + dt * d.tempoRatio;
      if (!headHeld) d.positionS += dt * d.tempoRatio;
    }
    controller->stepFrame(std::chrono::microseconds(static_cast<std::int64_t>(dt * 1e6)));
    director->stepMidTrackActions(controller->runningSeconds());
  }
  void runFor(double seconds, bool headHeld = false) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kFrame)); i < n; ++i) frame(kFrame, headHeld);
  }
  const MixerChannelState& channel(D id = D::a) const { return controller->mixer().requested(id); }

  KavrelTrack track;
};

bool near(double a, double b, double tolerance = 1e-6) { return std::abs(a - b) <= tolerance; }

class MidTrackPerformerTest : public QObject {
  Q_OBJECT
 private slots:
  void aDeckWithoutATrack_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");
    QTest::newRow("club") << int(L::balanced) << "Load a track to map AI actions";
    QTest::newRow("off") << int(L::off) << "Manual mixing · AI Actions off";
  }
  void aDeckWithoutATrack() {
    QFETCH(int, level);
    QFETCH(QString, line);
    PerformerRig rig;
    rig.controller->setAiActionLevel(static_cast<L>(level));
    rig.deck(D::b).track.reset();
    const AiDeckTimelineSnapshot s = rig.snapshot(D::b);
    QVERIFY(s.actions.empty() && !s.activeAction);
    QCOMPARE(s.statusLine, line);
    // Read through the controller's port, as the screens read it.
    QCOMPARE(rig.controller->aiActionDirector()->snapshotForDeck(D::b).statusLine, line);
  }

  // One entry through its statuses as the playhead moves, with the texts and the status line.
  void statusesAndTextsFollowThePlayhead() {
    PerformerRig rig;
    const AiScheduledAction bass = rig.entry(K::bassSwap);
    QCOMPARE(bass.timeWindowLabel(), QStringLiteral("00:28–00:30"));

    AiDeckTimelineSnapshot s = rig.snapshot();
    QCOMPARE(s.actions.size(), rig.director->basePlanFor(D::a, rig.track, 360, 128).size());
    int upcoming = 0;
    for (const AiScheduledAction& a : s.actions) {
      if (a.kind == K::mixIn || a.kind == K::mixOut) {
        QCOMPARE(a.status, St::dimmed);
        QCOMPARE(*a.statusDetail, QStringLiteral("Manual mixing · enable Auto DJ for automated transitions"));
      } else if (a.status == St::upcoming) {
        ++upcoming;
        QCOMPARE(*a.statusDetail, QStringLiteral("Armed at ") + a.timeWindowLabel() + QStringLiteral(" · press Play to perform"));
      } else {
        QCOMPARE(a.status, St::dimmed);
      }
    }
    QVERIFY(upcoming > 3);
    QCOMPARE(s.statusLine, QStringLiteral("Ready · %1 club moves armed").arg(upcoming));

    struct Row {
      double at;
      St status;
      std::optional<int> bars;
      QString detail, line;
    };
    const Row rows[] = {
        {bass.startS - 2.5 * kBar, St::upcoming, 3, "Armed · fires in 3 bars (00:28–00:30)", "NEXT · BAS in 3B (BASS SWAP)"},
        {bass.startS - 0.5, St::upcoming, 1, "Armed · fires in 1 bar (00:28–00:30)", "NEXT · BAS in 1B (BASS SWAP)"},
        {bass.startS + 0.5, St::active, std::nullopt, "Active now · animating Low EQ", "LIVE · BASS SWAP (00:28–00:30)"},
        {bass.endS + 0.1, St::done, std::nullopt, "Completed at 00:28–00:30", ""},
    };
    for (const Row& row : rows) {
      rig.play(D::a, row.at);
      s = rig.snapshot();
      const AiScheduledAction& shown = rig.shown(s, bass.id);
      QCOMPARE(shown.status, row.status);
      QCOMPARE(shown.barsUntilStart, row.bars);
      QCOMPARE(*shown.statusDetail, row.detail);
      if (!row.line.isEmpty()) QCOMPARE(s.statusLine, row.line);
      QCOMPARE(s.activeAction.has_value(), row.status == St::active);
    }

    const AiScheduledAction drop = rig.entry(K::dropImpact);
    rig.play(D::a, drop.startS + 0.2);
    QCOMPARE(*rig.shown(rig.snapshot(), drop.id).statusDetail,
             QStringLiteral("Active now · animating Filter + Low EQ + Channel Fader + Reverb FX"));
    rig.play(D::a, 343);
    QCOMPARE(rig.snapshot().statusLine, QStringLiteral("Club · all track moves complete"));
    rig.controller->setAiActionLevel(L::off);
    QCOMPARE(rig.snapshot().statusLine, QStringLiteral("Manual mixing · AI Actions off"));
  }

  // Undimmed mid-track entries (the high-pass sweep aside) stay within the level's density
  // budget and keep its rest between them; the others read the budget's text.
  void levelBudgets_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("everyKind");
    QTest::addColumn<int>("density");
    QTest::addColumn<int>("rest");
    QTest::addColumn<QString>("bites");
    QTest::newRow("subtle") << int(L::subtle) << false << 3 << 12 << "";
    QTest::newRow("subtle, every kind") << int(L::subtle) << true << 27 << 6 << "rest";
    QTest::newRow("club") << int(L::balanced) << false << 10 << 4 << "density";
    QTest::newRow("club, every kind") << int(L::balanced) << true << 22 << 4 << "";
    QTest::newRow("wild, every kind") << int(L::wild) << true << 18 << 1 << "density";
  }
  void levelBudgets() {
    QFETCH(int, level);
    QFETCH(bool, everyKind);
    QFETCH(int, density);
    QFETCH(int, rest);
    QFETCH(QString, bites);
    PerformerRig rig;
    const L l = static_cast<L>(level);
    rig.controller->setAiActionLevel(l);
    // Enabling promotes: every kind counts towards the budgets.
    if (everyKind) rig.director->setAllActionsForLevel(l, true);
    QCOMPARE(rig.director->matrix().promotedActionsForLevel(l).size(), everyKind ? 24u : 0u);
    const QString densityText = QStringLiteral("Skipped · ") + aiActionLevelLabel(l) +
                                QStringLiteral(" musical density budget (%1 moves max)").arg(density);
    const QString restText = QStringLiteral("Skipped · %1-bar musical rest budget keeps the groove uncluttered").arg(rest);
    int kept = 0, byDensity = 0, byRest = 0;
    std::optional<double> lastEnd;
    for (const AiScheduledAction& a : rig.snapshot().actions) {
      if (a.kind == K::mixIn || a.kind == K::mixOut) continue;
      if (a.status == St::dimmed) {
        byDensity += *a.statusDetail == densityText;
        byRest += *a.statusDetail == restText;
        // No other budget text, and never one on the high-pass sweep.
        const bool budget = a.statusDetail->contains(QStringLiteral("budget"));
        QVERIFY2(!budget || *a.statusDetail == densityText || *a.statusDetail == restText, qPrintable(*a.statusDetail));
        QVERIFY2(!budget || a.kind != K::hpfSweep, qPrintable(*a.statusDetail));
        continue;
      }
      if (a.kind != K::hpfSweep) {
        QVERIFY2(kept < density, qPrintable(a.id));
        if (lastEnd) QVERIFY2(a.startS - *lastEnd >= rest * kBar - 1e-6, qPrintable(a.id));
      }
      ++kept;
      lastEnd = a.endS;
    }
    QVERIFY(kept > 0);
    QCOMPARE(byDensity > 0, bites == QLatin1String("density"));
    QCOMPARE(byRest > 0, bites == QLatin1String("rest"));
  }

  // The drop impact's silence breath: from 75 % of its window at wild, 87.5 % at club, never at
  // subtle. The dip keeps an open fader above its floor but never lifts one the DJ keeps lower;
  // the end call and the release put the fader back.
  void dropImpactBreath_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("base");
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("fader");
    QTest::addColumn<bool>("reverbOn");
    QTest::newRow("wild, before the cut") << int(L::wild) << 1.0 << 0.5 << 1 - 0.18 * 0.5 / 0.75 << true;
    QTest::newRow("wild, before the cut, near the floor") << int(L::wild) << 0.7 << 0.7 << 0.65 << true;
    QTest::newRow("wild, at the cut") << int(L::wild) << 1.0 << 0.76 << 0.0 << false;
    QTest::newRow("club, before its cut, fader kept low") << int(L::balanced) << 0.3 << 0.8 << 0.3 << true;
    QTest::newRow("club, at its cut") << int(L::balanced) << 0.3 << 0.88 << 0.0 << false;
    QTest::newRow("subtle, late, fader closed") << int(L::subtle) << 0.0 << 0.95 << 0.0 << false;
  }
  void dropImpactBreath() {
    QFETCH(int, level);
    QFETCH(double, base);
    QFETCH(double, progress);
    QFETCH(double, fader);
    QFETCH(bool, reverbOn);
    PerformerRig rig;
    rig.controller->setAiActionLevel(static_cast<L>(level));
    const double g = AiActionDirector::midTrackLevelGain(static_cast<L>(level));
    QCOMPARE(rig.controller->mixer().setFader(D::a, base, ActionSource::ai), 0);
    const AiScheduledAction drop = rig.entry(K::dropImpact);
    rig.director->setActiveMidTrackEntry(D::a, drop);
    rig.director->applyMidTrackEnvelope(D::a, K::dropImpact, drop.id, 0.2, g);
    rig.director->applyMidTrackEnvelope(D::a, K::dropImpact, drop.id, progress, g);
    QVERIFY2(near(rig.channel().fader, fader), qPrintable(QString::number(rig.channel().fader)));
    QCOMPARE(rig.deck().fx[1].enabled, reverbOn);
    QCOMPARE(rig.holds(D::a).colorFx, reverbOn);
    QVERIFY(rig.channel().eqLowDb < -2 && rig.channel().filter > 0.05);
    rig.director->applyMidTrackEnvelope(D::a, K::dropImpact, drop.id, 1.0, g);
    QVERIFY(near(rig.channel().fader, base) && near(rig.channel().eqLowDb, 0) && near(rig.channel().filter, 0));
    QVERIFY(!rig.deck().fx[1].enabled && !rig.holds(D::a).colorFx);
    rig.director->releaseDeckManagedControls(D::a, true);
    QVERIFY(near(rig.channel().fader, base));
    QVERIFY(!rig.director->isDeckAiActive(D::a));
  }

  // The crossfader chop at wild, deck B performing with deck A playing: it flips between two decks
  // on air, but never brings in a deck the DJ keeps out, its own or its partner.
  void xfaderChopKeepsOutWhatTheDjKeepsOut_data() {
    QTest::addColumn<double>("crossfader");
    QTest::addColumn<double>("faderB");
    QTest::addColumn<int>("pattern");  // flip pattern sent, -1 none
    QTest::addColumn<bool>("flips");   // the crossfader goes over to deck A's side and back
    QTest::newRow("both on air") << 0.5 << 1.0 << 2 << true;
    QTest::newRow("own channel closed") << 0.5 << 0.0 << -1 << false;
    QTest::newRow("cut by the crossfader") << 0.0 << 1.0 << -1 << false;
    QTest::newRow("partner cut by the crossfader") << 1.0 << 1.0 << 3 << false;
  }
  void xfaderChopKeepsOutWhatTheDjKeepsOut() {
    QFETCH(double, crossfader);
    QFETCH(double, faderB);
    QFETCH(int, pattern);
    QFETCH(bool, flips);
    PerformerRig rig;
    rig.controller->setAiActionLevel(L::wild);
    QCOMPARE(rig.controller->mixer().setCrossfader(crossfader, ActionSource::system), 0);
    QCOMPARE(rig.controller->mixer().setFader(D::a, 1.0, ActionSource::system), 0);
    QCOMPARE(rig.controller->mixer().setFader(D::b, faderB, ActionSource::system), 0);
    rig.play(D::a, 60);
    rig.play(D::b, 60);
    const AiScheduledAction chop = rig.entry(K::xfaderChop, D::b);
    rig.director->setActiveMidTrackEntry(D::b, chop);
    bool onA = false, onB = false;
    for (double p = 0; p < 1; p += 0.01) {
      rig.director->applyMidTrackEnvelope(D::b, K::xfaderChop, chop.id, p, 1.0);
      const double x = rig.controller->mixer().requestedCrossfader().position;
      onA = onA || x < 0.01;
      onB = onB || x > 0.99;
      if (pattern < 0) QVERIFY2(near(x, crossfader), qPrintable(QString::number(p)));
    }
    QCOMPARE(onA && onB, flips);
    if (pattern == 3) QVERIFY(!onA);
    QCOMPARE(rig.holds(D::b).flipPattern, pattern < 0 ? std::optional<int>() : std::optional<int>(pattern));
    rig.director->applyMidTrackEnvelope(D::b, K::xfaderChop, chop.id, 1.0, 1.0);
    if (pattern < 0) QVERIFY(near(rig.controller->mixer().requestedCrossfader().position, crossfader));
  }

  // The loop build at 128 BPM on a held playhead: the loop halves on schedule and the action ends
  // on time, because its clock is playback-elapsed and the frame clock, not the playhead.
  void aLoopBuildHalvesAndEndsOnTimeWhileItsLoopHoldsThePlayhead() {
    PerformerRig rig;
    rig.controller->setAiActionLevel(L::wild);
    const AiScheduledAction build = rig.entry(K::loopBuild);
    QVERIFY(near(build.endS - build.startS, 3.75));
    rig.play(D::a, build.startS);
    struct Check {
      double until;
      std::optional<double> beats;
    };
    const Check checks[] = {{1.85, 1.0}, {2.32, 0.5}, {3.26, 0.25}, {3.50, 0.125}, {3.70, std::nullopt}};
    double t = 0;
    for (const Check& c : checks) {
      while (t < c.until - 1e-9) {
        rig.frame(kFrame, true);
        t += kFrame;
      }
      QVERIFY2(rig.holds(D::a).loopBeats == c.beats, qPrintable(QString::number(t)));
      QVERIFY(!rig.director->doneActionIds(D::a).count(build.id));
    }
    // The last sixteenth: loop off, the fader down to 22 % for the landing.
    QVERIFY2(near(rig.channel().fader, 0.22), qPrintable(QString::number(rig.channel().fader)));
    rig.runFor(0.1, true);
    QVERIFY(rig.director->doneActionIds(D::a).count(build.id));
    QVERIFY(!rig.holds(D::a).loop && !rig.director->isDeckAiActive(D::a));
    QVERIFY(near(rig.channel().eqLowDb, 0) && near(rig.channel().filter, 0) && near(rig.channel().fader, 1));
    QCOMPARE(rig.shown(rig.snapshot(), build.id).status, St::done);
  }

  // Paused inside the action: fader, EQ and filter come back in the same frame and the entry is
  // armed again; play picks it up with a fresh anchor at the position inside the window.
  void aPausedDeckGetsItsControlsBackAtOnce() {
    PerformerRig rig;
    const AiScheduledAction drop = rig.entry(K::dropImpact);
    rig.play(D::a, drop.startS);
    rig.runFor(1.0);
    QVERIFY(rig.channel().eqLowDb < -5 && rig.channel().filter > 0.1 && rig.channel().fader < 1);
    QVERIFY(rig.director->statusText().startsWith(QStringLiteral("LIVE · Deck A DROP")));
    rig.deck().isPlaying = false;
    rig.frame();
    QVERIFY(near(rig.channel().eqLowDb, 0) && near(rig.channel().filter, 0) && near(rig.channel().fader, 1));
    QVERIFY(!rig.director->isDeckAiActive(D::a) && !rig.director->actionAnchor(D::a));
    QCOMPARE(rig.director->statusText(), QStringLiteral("AI ACTIONS · CLUB READY"));
    const AiDeckTimelineSnapshot paused = rig.snapshot();
    const AiScheduledAction& shown = rig.shown(paused, drop.id);
    QCOMPARE(shown.status, St::upcoming);
    QCOMPARE(*shown.statusDetail, QStringLiteral("Armed at ") + drop.timeWindowLabel() + QStringLiteral(" · press Play to perform"));
    rig.deck().isPlaying = true;
    rig.frame();
    QVERIFY(rig.director->actionAnchor(D::a));
    const double offset = rig.deck().positionS - drop.startS;
    QVERIFY(near(rig.director->actionAnchor(D::a)->frameClockS, rig.controller->runningSeconds() - offset, 1e-3));
    QVERIFY(rig.director->isControlAiActive(D::a, AiControlTarget::eqLow));
  }

  // While the auto-DJ mixes, A and B belong to the transition performer; C still performs. The
  // status names the first performing deck in the visible order (C, A, B, D).
  void decksAAndBAreLeftAloneDuringAMix() {
    PerformerRig rig;
    rig.controller->setFourDeckMode(true);
    for (D id : {D::a, D::c}) rig.play(id, rig.entry(K::bassSwap, id).startS + 0.2);
    rig.controller->setAutoDjStatus(true, D::a, true);
    rig.runFor(0.2);
    QVERIFY(!rig.director->isDeckAiActive(D::a) && near(rig.channel(D::a).eqLowDb, 0));
    QVERIFY(rig.channel(D::c).eqLowDb < -1);
    QCOMPARE(rig.director->statusText(), QStringLiteral("LIVE · Deck C BASS SWAP"));
    rig.controller->setAutoDjStatus(true, D::a, false);
    rig.frame();
    QVERIFY(rig.channel(D::a).eqLowDb < -1 && rig.channel(D::c).eqLowDb < -1);
    QCOMPARE(rig.director->statusText(), QStringLiteral("LIVE · Deck C BASS SWAP"));
    // Off stage: nothing live, the auto-DJ's armed line.
    for (D id : {D::a, D::c}) rig.deck(id).isPlaying = false;
    rig.frame();
    QCOMPARE(rig.director->statusText(), QStringLiteral("AUTO DIRECTOR · CLUB ARMED"));
  }

  // With the AI actions off (or manual assistance) the performer hands back what it holds on every
  // frame, but not the crossfader of an automatic mix: that blend is the transition performer's
  // at every level. Once the mix is over, what is still held goes back.
  void anAutomaticMixKeepsItsCrossfaderWithTheActionsOff_data() {
    QTest::addColumn<bool>("manual");
    QTest::newRow("actions off") << false;
    QTest::newRow("manual assistance") << true;
  }
  void anAutomaticMixKeepsItsCrossfaderWithTheActionsOff() {
    QFETCH(bool, manual);
    PerformerRig rig;
    QCOMPARE(rig.controller->mixer().setCrossfader(0.0, ActionSource::ai), 0);
    if (manual)
      rig.controller->setAssistanceMode(AssistanceMode::manual);
    else
      rig.controller->setAiActionLevel(L::off);
    for (D id : {D::a, D::b}) rig.play(id, 40);
    rig.controller->setAutoDjStatus(true, D::a, true);
    rig.director->beginTransition(D::b, D::a);
    for (double p : {0.25, 0.5}) {
      rig.director->stepTransition(nullptr, D::b, KavrelMixMove::phraseBlend, D::a, p, p);
      rig.frame();
      QVERIFY2(near(rig.controller->mixer().requestedCrossfader().position, p),
               qPrintable(QString::number(rig.controller->mixer().requestedCrossfader().position)));
    }
    rig.controller->setAutoDjStatus(true, D::a, false);
    rig.frame();
    QVERIFY(near(rig.controller->mixer().requestedCrossfader().position, 0.0));
  }

  // A control the DJ takes dims the running entry ("Paused · DJ manual override active"): the
  // deck's other controls come back and the DJ's is left where the DJ put it. Once the override
  // has run out the entry runs again; manual assistance then hands everything back at once.
  void theDjsHandAndManualModeStopThePerformer() {
    PerformerRig rig;
    const AiScheduledAction drop = rig.entry(K::dropImpact);
    rig.play(D::a, drop.startS);
    rig.runFor(0.3);
    QVERIFY(rig.channel().fader < 1 && rig.channel().filter > 0.05);
    QCOMPARE(rig.controller->mixer().setEq(D::a, std::nullopt, std::nullopt, -3.0), 0);  // the DJ's hand
    rig.frame();
    QVERIFY(near(rig.channel().eqLowDb, -3) && near(rig.channel().fader, 1) && near(rig.channel().filter, 0));
    QVERIFY(rig.director->managedControls().empty());
    QCOMPARE(*rig.shown(rig.snapshot(), drop.id).statusDetail, QStringLiteral("Paused · DJ manual override active"));
    rig.advance(std::chrono::seconds(17));
    rig.frame();
    QVERIFY(rig.director->isControlAiActive(D::a, AiControlTarget::eqLow) && rig.channel().eqLowDb < -3);
    rig.controller->setAssistanceMode(AssistanceMode::manual);
    rig.frame();
    QVERIFY(rig.director->managedControls().empty() && !rig.director->activeMidTrackEntry(D::a));
    QVERIFY2(near(rig.channel().eqLowDb, -3) && near(rig.channel().fader, 1),
             qPrintable(QStringLiteral("%1 %2").arg(rig.channel().eqLowDb).arg(rig.channel().fader)));
  }

  // The envelope holds an effect slot off at wet 0 (the end of a loop build's echo, a drop
  // impact's reverb after its cut) when AUTO goes off or the DJ takes over with a fader: the slot
  // gets back the wet/dry the DJ had given it, stays off, and the engine no longer counts it as
  // the director's. The AI's next take of the slot hands that wet/dry back again.
  void autoOffOrATakeoverGivesTheSlotItsWetBack_data() {
    QTest::addColumn<bool>("takeover");
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("kind");
    for (const bool takeover : {false, true}) {
      const char* how = takeover ? "takeover" : "AUTO off";
      QTest::newRow(qPrintable(QStringLiteral("%1, echo").arg(QLatin1String(how)))) << takeover << 0 << int(K::loopBuild);
      QTest::newRow(qPrintable(QStringLiteral("%1, reverb").arg(QLatin1String(how)))) << takeover << 1 << int(K::dropImpact);
    }
  }
  void autoOffOrATakeoverGivesTheSlotItsWetBack() {
    QFETCH(bool, takeover);
    QFETCH(int, slot);
    QFETCH(int, kind);
    PerformerRig rig;
    KavrelController& c = *rig.controller;
    c.setAiActionLevel(L::wild);
    const auto s = static_cast<std::size_t>(slot);
    const KavrelFxType type = slot == 0 ? KavrelFxType::echo : KavrelFxType::reverb;
    const double wet = slot == 0 ? 0.4 : 0.35;
    const KavrelFxSlot djs{type, wet, false};
    c.toggleFxSlot(D::a, slot, type, wet);  // a type keeps the slot off
    QCOMPARE(rig.deck().fx[s], djs);
    c.toggleAutoDj();
    QVERIFY(c.state().autoDjOn);

    const AiScheduledAction entry = rig.entry(static_cast<K>(kind));
    auto held = [&] { return slot == 0 ? rig.holds(D::a).echoSlot : rig.holds(D::a).reverbSlot; };
    rig.play(D::a, entry.startS);
    bool tookOn = false;
    for (int i = 0; i < 600 && !(tookOn && held() && !rig.deck().fx[s].enabled); ++i) {
      rig.frame();
      tookOn = tookOn || rig.deck().fx[s].enabled;
    }
    QVERIFY2(tookOn && held() && !rig.deck().fx[s].enabled, "the envelope never held the slot off");
    QCOMPARE(rig.deck().fx[s].wetDry, 0.0);

    rig.mix.clear();
    if (takeover)
      QCOMPARE(c.mixer().setFader(D::a, 0.9), 0);
    else
      c.toggleAutoDj();
    QVERIFY(!c.state().autoDjOn && !held());
    QCOMPARE(rig.deck().fx[s], djs);
    const std::string engine = rig.mix.log();
    QVERIFY2(rig.logged(QStringLiteral("set_fx_owned(0,%1,%2,%3,0,2)").arg(slot).arg(int(type)).arg(wet).toStdString()) &&
                 rig.logged(QStringLiteral("release_fx_owner(0,%1,2)").arg(slot).toStdString()),
             engine.c_str());

    // The AI plays the move again from its start (once the DJ's fader is the AI's again): it
    // takes the slot and hands it back.
    rig.advance(std::chrono::seconds(17));
    rig.runFor(0.5);
    c.seekDeck(D::a, entry.startS);
    tookOn = false;
    for (int i = 0; i < 600 && !rig.director->doneActionIds(D::a).count(entry.id); ++i) {
      rig.frame();
      tookOn = tookOn || rig.deck().fx[s].enabled;
    }
    QVERIFY(tookOn && rig.director->doneActionIds(D::a).count(entry.id) && !held());
    QCOMPARE(rig.deck().fx[s], djs);
  }
};

}  // namespace mid_track_performer_test

using mid_track_performer_test::MidTrackPerformerTest;
KAVREL_TEST_SUITE(MidTrackPerformerTest)
#include "mid_track_performer_test.moc"
