// The transition performer over the logging stand-in engine. A harness steps A→B for every mix
// move at every level with three sets of performer layers and writes one CSV trace per run (the
// mixer values the director asked for and the engine commands of each frame); the golden points
// are read back from those files. Then the signature gate, the one-shots, the scratch window, the
// DJ's override and the status lines.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <map>
#include <sstream>

#include "autodj/brain/pro_dj_brain.h"
#include "director_rig.h"

using namespace kavrel::app;
using kavrel::app::test::DirectorRig;
using D = KavrelDeckId;
using L = KavrelAiActionLevel;
using S = DjTransitionSignature;
using M = KavrelMixMove;
using X = KavrelExitFx;

namespace performer_test {

constexpr int kSteps = 128;

KavrelTrack deckTrack(const QString& id, const QString& genre, double bpm) {
  KavrelTrack t;
  t.id = id;
  t.title = QStringLiteral("Tune ") + id;
  t.genre = genre;
  t.bpm = bpm;
  t.durationS = 300;
  t.energy = 0.7;
  return t;
}

void loadDecks(KavrelController& c, const QString& genre = QStringLiteral("House")) {
  for (const auto& [deck, id] : {std::pair{D::a, QStringLiteral("out")}, std::pair{D::b, QStringLiteral("in")}}) {
    KavrelDeckState& d = c.mutableDeck(deck);
    d.track = deckTrack(id, genre, 120);
    d.isLoaded = true;
    d.durationS = 300;
    d.bpm = 120;
  }
}

ProTransitionDecision decisionFor(S signature, int bars = 8) {
  ProTransitionDecision d;
  d.signature = signature;
  d.mixMove = transitionSignatureMixMove(signature);
  d.exitFx = transitionSignatureExitFx(signature);
  d.blendBars = bars;
  d.title = transitionSignatureLabel(signature);
  return d;
}

// The signature a decision for the move carries (fade plays the bass swap's).
S signatureOf(M move) {
  for (S s : allTransitionSignatures())
    if (transitionSignatureMixMove(s) == move) return s;
  return S::bassSwap;
}

struct Row {
  double t, xf, faderA, faderB, lowA, lowB, midA, midB, highA, highB, filterA, filterB;
  int commands;
};

std::vector<Row> readTrace(const QString& path) {
  std::vector<Row> rows;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return rows;
  f.readLine();
  while (!f.atEnd()) {
    const QList<QByteArray> v = f.readLine().trimmed().split(',');
    if (v.size() != 13) continue;
    rows.push_back({v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble(), v[5].toDouble(),
                    v[6].toDouble(), v[7].toDouble(), v[8].toDouble(), v[9].toDouble(), v[10].toDouble(),
                    v[11].toDouble(), v[12].toInt()});
  }
  return rows;
}

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// One run A→B written as CSV; the rig's engine log is cleared before every frame.
void writeTrace(DirectorRig& rig, const ProTransitionDecision& decision, M move, const QString& path) {
  KavrelController& c = *rig.controller;
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("t,xf,faderA,faderB,lowA,lowB,midA,midB,highA,highB,filterA,filterB,commands\n");
  rig.director->beginTransition(D::b, D::a);
  for (int i = 0; i <= kSteps; ++i) {
    const double t = static_cast<double>(i) / kSteps;
    rig.mix.clear();
    rig.director->stepTransition(&decision, D::b, move, D::a, t, t);
    const MixerChannelState& a = c.mixer().requested(D::a);
    const MixerChannelState& b = c.mixer().requested(D::b);
    f.write(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11,%12,%13\n")
                .arg(t, 0, 'g', 10)
                .arg(c.mixer().requestedCrossfader().position, 0, 'g', 10)
                .arg(a.fader, 0, 'g', 10)
                .arg(b.fader, 0, 'g', 10)
                .arg(a.eqLowDb, 0, 'g', 10)
                .arg(b.eqLowDb, 0, 'g', 10)
                .arg(a.eqMidDb, 0, 'g', 10)
                .arg(b.eqMidDb, 0, 'g', 10)
                .arg(a.eqHighDb, 0, 'g', 10)
                .arg(b.eqHighDb, 0, 'g', 10)
                .arg(a.filter, 0, 'g', 10)
                .arg(b.filter, 0, 'g', 10)
                .arg(lineCount(rig.mix.log()))
                .toUtf8());
  }
  rig.director->completeTransition(D::b, D::a);
}

const Row& at(const std::vector<Row>& rows, double t) {
  return rows[static_cast<std::size_t>(std::lround(t * kSteps))];
}

class PerformerTest : public QObject {
  Q_OBJECT
 private slots:
  void tracesOfEveryMoveLevelAndLayerSet() {
    // KAVREL_TRANSITION_TRACES names a folder that keeps the traces for a look afterwards.
    QTemporaryDir scratch;
    const QString keep = qEnvironmentVariable("KAVREL_TRANSITION_TRACES");
    const QDir out(keep.isEmpty() ? scratch.path() : keep);
    QVERIFY(out.exists() || QDir().mkpath(out.path()));
    // The level follows the number of performer layers switched on, so each level is run with
    // the layer sets it allows: BEATS, BASS, SOUNDS, MASHUPS, FX.
    struct LayerSet {
      const char* name;
      std::array<bool, 5> layers;
      L level;
    };
    const LayerSet layerSets[] = {
        {"none", {false, false, false, false, false}, L::off},
        {"bass", {false, true, false, false, false}, L::subtle},
        {"soundsFx", {false, false, true, false, true}, L::subtle},
        {"beatsBassSounds", {true, true, true, false, false}, L::balanced},
        {"noBeats", {false, true, true, true, true}, L::balanced},
        {"all", {true, true, true, true, true}, L::wild},
    };
    std::map<QString, QString> files;
    for (const M move : {M::fade, M::phraseBlend, M::eqSwap, M::bassSwap, M::filterBlend, M::cut, M::dropMix, M::dropSwap,
                         M::doubleDrop, M::fxExit, M::stemBuild, M::tease})
      for (const LayerSet& set : layerSets) {
          const L level = set.level;
          DirectorRig rig;
          loadDecks(*rig.controller);
          for (int i = 0; i < 5; ++i)
            if (rig.controller->state().aiPerformerLayers[static_cast<std::size_t>(i)] != set.layers[static_cast<std::size_t>(i)])
              rig.controller->toggleAiPerformerLayer(i);
          QVERIFY(rig.controller->state().aiPerformerLayers == set.layers);
          QCOMPARE(rig.controller->state().aiActionLevel, level);
          const ProTransitionDecision d = decisionFor(signatureOf(move));
          const QString name = mixMoveWireName(move) + QLatin1Char('_') + aiActionLevelName(level) + QLatin1Char('_') +
                               QString::fromLatin1(set.name);
          const QString path = out.filePath(name + QStringLiteral(".csv"));
          writeTrace(rig, d, move, path);
          const std::vector<Row> rows = readTrace(path);
          QCOMPARE(rows.size(), std::size_t(kSteps + 1));
          for (const Row& r : rows) {
            QVERIFY2(r.xf >= 0 && r.xf <= 1 && r.faderA >= 0 && r.faderA <= 1 && r.faderB >= 0 && r.faderB <= 1, qPrintable(name));
            QVERIFY2(r.lowA >= -24 && r.lowA <= 0 && r.lowB >= -24 && r.lowB <= 0, qPrintable(name));
            QVERIFY2(std::abs(r.filterA) <= 0.85 && std::abs(r.filterB) <= 0.85, qPrintable(name));
          }
          // The crossfader ends on B; at off nothing but the crossfader moves.
          QVERIFY2(rows.back().xf > 0.99, qPrintable(name));
          if (level == L::off) {
            const Row& first = rows.front();
            for (const Row& r : rows)
              QVERIFY2(r.faderA == first.faderA && r.faderB == first.faderB && r.lowA == first.lowA &&
                           r.lowB == first.lowB && r.midA == first.midA && r.highB == first.highB &&
                           r.filterA == first.filterA && r.filterB == first.filterB && r.commands <= 1,
                       qPrintable(name));
          }
          files[name] = path;
        }

    // Bass swap at balanced: both faders at 0.84 on the swap point.
    const std::vector<Row> bass = readTrace(files.at(QStringLiteral("bass_swap_balanced_noBeats")));
    QVERIFY(std::abs(at(bass, 0.5).faderA - 0.84) < 1e-6 && std::abs(at(bass, 0.5).faderB - 0.84) < 1e-6);
    // At subtle the lows cross between 0.46 and 0.54 and cut at most 24 × 0.68 dB.
    const std::vector<Row> subtle = readTrace(files.at(QStringLiteral("bass_swap_subtle_bass")));
    for (const Row& r : subtle) {
      if (r.t <= 0.46) QVERIFY(std::abs(r.lowB + 16.32) < 1e-4 && r.lowA == 0);
      if (r.t >= 0.54) QVERIFY(std::abs(r.lowA + 16.32) < 1e-4 && r.lowB == 0);
      if (r.t > 0.46 && r.t < 0.54) QVERIFY(r.lowA < 0 && r.lowB < 0);
    }
    // Without the BASS layer the lows stay put.
    for (const Row& r : readTrace(files.at(QStringLiteral("bass_swap_subtle_soundsFx")))) QVERIFY(r.lowA == 0 && r.lowB == 0);
    // A cut jumps on its landing (8 bars: 0.875).
    const std::vector<Row> cut = readTrace(files.at(QStringLiteral("cut_balanced_noBeats")));
    QCOMPARE(at(cut, 0.86).xf, 0.0);
    QCOMPARE(at(cut, 0.875).xf, 1.0);
  }

  void dropSwapBreathAndOneSlam() {
    DirectorRig rig;
    loadDecks(*rig.controller);
    ProTransitionDecision d = decisionFor(S::loopRollDropSwap, 8);
    d.dropBreath = 1;
    const MixerController& mixer = rig.controller->mixer();
    for (const double t : {0.9, 0.96, 0.969, 0.99}) {
      rig.director->stepTransition(&d, D::b, M::dropSwap, D::a, t, t);
      const bool breath = t >= 1 - 1.0 / 32;
      QCOMPARE(mixer.requested(D::a).fader == 0 && mixer.requested(D::b).fader == 0, breath);
    }
    rig.director->beginTransition(D::b, D::a);
    d = decisionFor(S::mergeFxSlam, 4);
    rig.director->stepTransition(&d, D::b, M::dropSwap, D::a, 0.8, 0.8);
    rig.mix.clear();
    rig.director->stepTransition(&d, D::b, M::dropSwap, D::a, 1.0, 1.0);
    rig.director->stepTransition(&d, D::b, M::dropSwap, D::a, 1.0, 1.0);
    const std::string sent = rig.transports();
    std::size_t slams = 0;
    for (std::size_t p = sent.find(",-1)\n"); p != std::string::npos; p = sent.find(",-1)\n", p + 1)) ++slams;
    QCOMPARE(slams, std::size_t(1));
    QCOMPARE(mixer.requested(D::b).fader, 1.0);
    QCOMPARE(mixer.requestedCrossfader().position, 1.0);
  }

  void backspinStartsOneBeatBeforeTheLanding() {
    for (const L level : {L::balanced, L::wild}) {
      DirectorRig rig;
      loadDecks(*rig.controller);
      rig.controller->setAiActionLevel(level);
      rig.director->setSignatureEnabledForLevel(L::balanced, S::backspinSlam, true);
      // 4 bars at 120 BPM: 16 beats, landing 0.75.
      const ProTransitionDecision d = decisionFor(S::backspinSlam, 4);
      QCOMPARE(d.cutLanding(), 0.75);
      const double start = 0.75 - (level == L::wild ? 2.0 : 1.0) / 16;
      rig.director->stepTransition(&d, D::b, M::fxExit, D::a, start - 0.001, start);
      QVERIFY(!rig.holds(D::a).extendedFxKind);
      rig.director->stepTransition(&d, D::b, M::fxExit, D::a, start + 0.001, start);
      QCOMPARE(rig.holds(D::a).extendedFxKind, std::optional<int>(28));
      rig.director->stepTransition(&d, D::b, M::fxExit, D::a, 0.75, 0.75);
      QVERIFY(!rig.holds(D::a).extendedFxKind);
      QCOMPARE(rig.controller->mixer().requestedCrossfader().position, 1.0);
    }
  }

  void aRefusedSignatureReleasesBothDecksOnce() {
    DirectorRig rig;
    loadDecks(*rig.controller);
    rig.controller->setAiActionLevel(L::wild);
    const ProTransitionDecision d = decisionFor(S::bassSwap);
    rig.director->stepTransition(&d, D::b, M::bassSwap, D::a, 0.8, 0.8);
    QVERIFY(rig.holds(D::a).echoSlot);
    QCOMPARE(rig.director->activeTransitionSignatureLabel(), std::optional<QString>(QStringLiteral("BASS SWAP")));
    DjInstructionDirective avoid;
    avoid.avoidedSignatures.insert(S::bassSwap);
    rig.director->steerActions(avoid);
    rig.mix.clear();
    rig.director->stepTransition(&d, D::b, M::bassSwap, D::a, 0.5, 0.5);
    QVERIFY(rig.logged("release_fx_owner(0,0,2)"));
    QVERIFY(!rig.holds(D::a).echoSlot);
    QVERIFY(!rig.director->activeTransitionSignatureLabel());
    // Played as a phrase blend on the smoothstep: 0.5 stays 0.5.
    QCOMPARE(rig.controller->mixer().requestedCrossfader().position, 0.5);
    const double faderA = rig.controller->mixer().requested(D::a).fader;
    rig.mix.clear();
    rig.director->stepTransition(&d, D::b, M::bassSwap, D::a, 0.5, 0.5);
    QVERIFY(!rig.logged("release_fx_owner(0,0,2)"));
    QCOMPARE(rig.controller->mixer().requested(D::a).fader, faderA);
  }

  // The hand-back of the echo slot puts it off with the wet/dry the DJ had set before the
  // director took it, so that the DJ's key sounds again; a release without restore gives that
  // wet/dry back too, and leaves the slot on or off as the director left it.
  void theReleaseGivesTheEchoSlotItsWetBack() {
    DirectorRig rig;
    loadDecks(*rig.controller);
    KavrelController& c = *rig.controller;
    c.setAiActionLevel(L::wild);
    c.toggleFxSlot(D::a, 0, KavrelFxType::echo, 0.4);  // a type keeps the slot off
    QCOMPARE(c.deck(D::a).fx[0], (KavrelFxSlot{KavrelFxType::echo, 0.4, false}));
    const ProTransitionDecision d = decisionFor(S::bassSwap);
    rig.director->stepTransition(&d, D::b, M::bassSwap, D::a, 0.8, 0.8);
    QVERIFY(rig.holds(D::a).echoSlot && c.deck(D::a).fx[0].enabled);
    QVERIFY(c.deck(D::a).fx[0].wetDry != 0.4);
    rig.mix.clear();
    rig.director->releaseAllControls(true);
    QCOMPARE(c.deck(D::a).fx[0], (KavrelFxSlot{KavrelFxType::echo, 0.4, false}));
    QVERIFY2(rig.logged("set_fx_owned(0,0,0,0.4,0,2)") && rig.logged("release_fx_owner(0,0,2)"), rig.mix.log().c_str());

    // Let go without restore (the DJ took over): the slot stays on, with the DJ's wet/dry, and is
    // the DJ's again in the engine; the next take gives that wet/dry back as well.
    rig.director->stepTransition(&d, D::b, M::bassSwap, D::a, 0.8, 0.8);
    QVERIFY(c.deck(D::a).fx[0].wetDry != 0.4);
    rig.mix.clear();
    rig.director->releaseAllControls(false);
    QCOMPARE(c.deck(D::a).fx[0], (KavrelFxSlot{KavrelFxType::echo, 0.4, true}));
    QVERIFY2(rig.logged("set_fx_owned(0,0,0,0.4,1,2)") && rig.logged("release_fx_owner(0,0,2)"), rig.mix.log().c_str());
    c.toggleFxSlot(D::a, 0);
    QVERIFY(!c.deck(D::a).fx[0].enabled);
    rig.director->stepTransition(&d, D::b, M::bassSwap, D::a, 0.9, 0.9);
    rig.director->releaseAllControls(true);
    QCOMPARE(c.deck(D::a).fx[0], (KavrelFxSlot{KavrelFxType::echo, 0.4, false}));
  }

  // The completion leaves the deck it brought in heard at the level it is played at, whatever
  // the DJ had set its fader to: a mix that landed keeps its value; one that ended before its
  // landing left the channel shut or part way up, and it comes up to the DJ's value, or all the
  // way when the DJ had closed it; it is never lowered to the DJ's value.
  void theCompletionLeavesTheIncomingChannelOpen_data() {
    QTest::addColumn<int>("move");
    QTest::addColumn<double>("progress");
    QTest::addColumn<double>("djFader");
    QTest::addColumn<double>("after");  // -1: the value the last step left
    QTest::newRow("fade landed, DJ's fader closed") << static_cast<int>(M::fade) << 1.0 << 0.0 << -1.0;
    QTest::newRow("fade half way, DJ's fader closed") << static_cast<int>(M::fade) << 0.5 << 0.0 << 1.0;
    QTest::newRow("fade half way, DJ's fader at 0.9") << static_cast<int>(M::fade) << 0.5 << 0.9 << 0.9;
    QTest::newRow("fade landed, DJ's fader at 0.6") << static_cast<int>(M::fade) << 1.0 << 0.6 << -1.0;
    QTest::newRow("drop swap before its landing, DJ's fader closed") << static_cast<int>(M::dropSwap) << 0.3 << 0.0 << 1.0;
    QTest::newRow("drop swap before its landing, DJ's fader at 0.6") << static_cast<int>(M::dropSwap) << 0.3 << 0.6 << 0.6;
  }
  void theCompletionLeavesTheIncomingChannelOpen() {
    QFETCH(int, move);
    QFETCH(double, progress);
    QFETCH(double, djFader);
    QFETCH(double, after);
    DirectorRig rig;
    loadDecks(*rig.controller);
    KavrelController& c = *rig.controller;
    c.setAiActionLevel(L::balanced);
    QCOMPARE(c.mixer().setFader(D::b, djFader), 0);
    rig.director->clearHumanOverrides();
    const ProTransitionDecision d = decisionFor(signatureOf(static_cast<M>(move)));
    rig.director->beginTransition(D::b, D::a);
    rig.director->stepTransition(&d, D::b, static_cast<M>(move), D::a, progress, progress);
    const double left = c.mixer().requested(D::b).fader;
    rig.director->completeTransition(D::b, D::a);
    const double expected = after < 0 ? left : after;
    QVERIFY2(std::abs(c.mixer().requested(D::b).fader - expected) < 1e-9,
             qPrintable(QStringLiteral("%1, not %2").arg(c.mixer().requested(D::b).fader).arg(expected)));
    QVERIFY(c.mixer().requested(D::b).fader > 0.5);
    QVERIFY(!rig.holds(D::b).fader && !rig.holds(D::b).faderRestore);
  }

  void statusLinesOverridesAndTheScratchWindow() {
    DirectorRig rig;
    loadDecks(*rig.controller, QStringLiteral("Hip Hop"));
    KavrelController& c = *rig.controller;
    ProTransitionDecision d = decisionFor(S::scratchInDrop, 4);
    d.title = QStringLiteral("SCRATCH-IN DROP");
    // The DJ holds B's fader: the ramps leave it alone.
    QCOMPARE(c.mixer().setFader(D::b, 0.4), 0);
    rig.director->stepTransition(&d, D::b, M::dropMix, D::a, 0.42, 0.42);
    QCOMPARE(rig.director->statusText(), QStringLiteral("MIXING A→B 42% · SCRATCH-IN DROP"));
    QCOMPARE(c.mixer().requested(D::b).fader, 0.4);
    QVERIFY(c.mixer().requested(D::a).fader < 1);
    // Inside the dropMix window the incoming deck is scratched with a routine of the level and
    // its transport is taken once; after the window it is let go.
    rig.mix.clear();
    rig.director->stepTransition(&d, D::b, M::dropMix, D::a, 0.1, 0.1);
    rig.director->stepTransition(&d, D::b, M::dropMix, D::a, 0.2, 0.2);
    QVERIFY(rig.holds(D::b).liveScratch && rig.holds(D::b).liveScratchRoutine && rig.holds(D::b).liveScratchTechnique);
    QVERIFY(c.deck(D::b).slipOn);
    QCOMPARE(lineCount(rig.transports()) > 0, true);
    QVERIFY(rig.director->isControlAiActive(D::b, AiControlTarget::transport));
    rig.director->stepTransition(&d, D::b, M::dropMix, D::a, 0.5, 0.5);
    QVERIFY(!rig.holds(D::b).liveScratch && !c.deck(D::b).slipOn);
    QVERIFY(!rig.director->isControlAiActive(D::b, AiControlTarget::transport));
    rig.director->completeTransition(D::b, D::a);
    QCOMPARE(rig.director->statusText(), QStringLiteral("MIX COMPLETE · Deck B ON AIR"));
    QVERIFY(!rig.director->isControlAiActive(std::nullopt, AiControlTarget::crossfader));
    // The controller shows the last signature.
    QCOMPARE(c.activeTransitionSignatureLabel(), std::optional<QString>(QStringLiteral("SCRATCH-IN DROP")));
  }
};

KAVREL_TEST_SUITE(PerformerTest)

}  // namespace performer_test

#include "performer_test.moc"
