// Automatic transitions over the real engine on a private JACK server (dummy driver): two
// sox-made tracks play on A and B, and the performer is driven once per displayed frame through an
// EQ swap A→B and a vinyl brake exit B→A. The engine's telemetry shows the faders, the crossfader,
// the incoming key lock and the braked playhead; the master ring, read back by ffmpeg, holds no
// silence over a second outside the brake and never clips.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>

#include "autodj/brain/pro_dj_brain.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using D = KavrelDeckId;
using S = DjTransitionSignature;

namespace transition_jack_test {

struct Sample {
  double seconds;
  double faderA, faderB, crossfader;
  std::optional<bool> keyLockB;
  double playheadA, playheadB;
};

// What ffmpeg's filter prints on stderr for the file.
QString ffmpegReport(const QString& wav, const QString& filter) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), wav,
                                     QStringLiteral("-af"), filter, QStringLiteral("-f"), QStringLiteral("null"),
                                     QStringLiteral("-")});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardError());
}

class TransitionJackTest : public QObject {
  Q_OBJECT
 private slots:
  void eqSwapAndBrakeExitOnTheRealEngine() {
    kavrel::test::JackServer server(7);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::test_support::TempDir dir("kavrel-transition-jack");
    const QString folder = QString::fromStdString(dir.path.string());
    const std::pair<D, const char*> tones[] = {{D::a, "220"}, {D::b, "330"}};
    for (const auto& [deck, hz] : tones) {
      const std::string wav = (dir.path / (std::string("deck") + deckLetter(deck).toStdString() + ".wav")).string();
      const auto made = kavrel::test_support::run(
          {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "60", "sine", hz, "tremolo", "8.533", "40",
           "gain", "-12"});
      QVERIFY2(made.status == 0, made.output.c_str());
    }

    kavrel::app::test::RealEngineController rig;
    rig.start(folder, std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDirector = AiActionDirector::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.controller;
    auto frame = [&controller]() -> const TelemetryFrame& { return *controller.bindings().lastFrame(); };
    auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
    QVERIFY(director);

    for (const auto& [deck, hz] : tones) {
      KavrelTrack t;
      t.id = QStringLiteral("tone-") + deckLetter(deck);
      t.title = QStringLiteral("Tone ") + QString::fromLatin1(hz);
      t.genre = QStringLiteral("House");
      t.bpm = 128;
      t.camelotKey = QStringLiteral("8A");
      t.durationS = 60;
      t.energy = 0.7;
      t.assetPath = folder + QStringLiteral("/deck") + deckLetter(deck) + QStringLiteral(".wav");
      controller.loadTrack(deck, t);
    }
    const int a = deckIndex(D::a), b = deckIndex(D::b);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[a].loaded && frame().decks[b].loaded, 10000);
    controller.bindings().playPause(a, true);
    controller.bindings().playPause(b, true);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[a].playing && frame().decks[b].playing, 5000);
    director->clearHumanOverrides();

    QElapsedTimer clock;
    clock.start();
    std::vector<Sample> samples;
    auto sample = [&] {
      const TelemetryFrame& f = frame();
      samples.push_back({clock.nsecsElapsed() / 1e9, f.decks[a].faderGain.hasValue() ? f.decks[a].faderGain.value() : -1,
                         f.decks[b].faderGain.hasValue() ? f.decks[b].faderGain.value() : -1,
                         f.master.crossfaderReading.hasValue() ? f.master.crossfaderReading.value() : -1,
                         f.decks[b].keyLock.hasValue() ? std::optional<bool>(f.decks[b].keyLock.value()) : std::nullopt,
                         f.decks[a].playheadS, f.decks[b].playheadS});
    };
    // One transition, one step per displayed frame, the progress from the elapsed time.
    auto perform = [&](const ProTransitionDecision& d, D in, D out) {
      KavrelDeckState& inDeck = controller.mutableDeck(in);
      KavrelDeckState& outDeck = controller.mutableDeck(out);
      // Flagged as the auto-DJ flags its mixes: the mid-track performer leaves A and B alone.
      controller.setAutoDjStatus(false, out, true);
      director->beginTransition(in, out);
      ProDjBrain::prepareLiveTransitionDecks(controller.bindings(), controller, d, inDeck, outDeck, 128);
      const double length = d.blendDurationSeconds(128, 60);
      const double start = clock.nsecsElapsed() / 1e9;
      double t = 0;
      while (t < 1) {
        t = std::min((clock.nsecsElapsed() / 1e9 - start) / length, 1.0);
        (void)ProDjBrain::stepCoupledTempoRamp(controller.bindings(), controller, inDeck, outDeck, t);
        director->stepTransition(&d, in, d.mixMove, out, t, t);
        QTest::qWait(16);
        sample();
      }
      ProDjBrain::finishLiveTransitionDecks(controller.bindings(), controller, inDeck, outDeck);
      director->completeTransition(in, out);
      controller.setAutoDjStatus(false, in, false);
      QCOMPARE(director->statusText(), QStringLiteral("MIX COMPLETE · Deck ") + deckLetter(in) + QStringLiteral(" ON AIR"));
    };

    (void)controller.mixer().setCrossfader(0.0, ActionSource::ai);
    QTest::qWait(300);
    const std::size_t firstSwap = samples.size();
    ProTransitionDecision eq;
    eq.signature = S::stagedEqBlend;
    eq.mixMove = KavrelMixMove::eqSwap;
    eq.exitFx = KavrelExitFx::none;
    eq.blendBars = 4;
    eq.keyLock = false;
    eq.title = QStringLiteral("3-BAND EQ 4B");
    perform(eq, D::b, D::a);
    const std::size_t afterSwap = samples.size();
    QVERIFY(afterSwap - firstSwap > 100);
    // Early in the swap A is up and B down; the engine shows them falling and rising.
    const Sample& s0 = samples[firstSwap + 2];
    QVERIFY2(s0.faderA > 0.9 && s0.faderB < 0.4 && s0.crossfader < 0.1,
             qPrintable(QStringLiteral("%1 %2 %3").arg(s0.faderA).arg(s0.faderB).arg(s0.crossfader)));
    const Sample& late = samples[firstSwap + (afterSwap - firstSwap) * 9 / 10];
    QVERIFY2(late.faderA < 0.4 && late.faderB > 0.9 && late.crossfader > 0.8,
             qPrintable(QStringLiteral("%1 %2 %3").arg(late.faderA).arg(late.faderB).arg(late.crossfader)));
    // The engine's readings trail the moves, by seconds on a machine that starves its cycles.
    QTRY_VERIFY2_WITH_TIMEOUT(frame().master.crossfaderReading.hasValue() && frame().master.crossfaderReading.value() > 0.99,
                              qPrintable(QStringLiteral("crossfader reading %1")
                                             .arg(frame().master.crossfaderReading.hasValue() ? frame().master.crossfaderReading.value() : -1)),
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[b].keyLock.hasValue() && !frame().decks[b].keyLock.value(), 3000);
    QTest::qWait(300);

    // The brake exit back to A: B's playhead slows once under the brake.
    ProTransitionDecision brake;
    brake.signature = S::vinylBrakeDrop;
    brake.mixMove = KavrelMixMove::fxExit;
    brake.exitFx = KavrelExitFx::brake;
    brake.blendBars = 2;
    brake.keyLock = true;
    brake.title = QStringLiteral("VINYL BRAKE");
    const double brakeBegin = clock.nsecsElapsed() / 1e9;
    const std::size_t firstBrake = samples.size();
    int brakeStarts = 0;
    bool braking = false;
    QObject::connect(director, &AiActionDirector::changed, director, [&] {
      const bool now = director->holds(D::b).brakeStarted;
      if (now && !braking) ++brakeStarts;
      braking = now;
    });
    perform(brake, D::a, D::b);
    QCOMPARE(brakeStarts, 1);
    // Playhead speed of B over each 0.2 s before the landing: near 1 at first, well below later.
    const double landing = brake.cutLanding() * brake.blendDurationSeconds(128, 60) + samples[firstBrake].seconds;
    double fastest = 0, slowest = 2;
    for (std::size_t i = firstBrake; i + 12 < samples.size() && samples[i + 12].seconds < landing; ++i) {
      const double speed = (samples[i + 12].playheadB - samples[i].playheadB) / (samples[i + 12].seconds - samples[i].seconds);
      fastest = std::max(fastest, speed);
      slowest = std::min(slowest, speed);
    }
    QVERIFY2(fastest > 0.8 && slowest < 0.5, qPrintable(QStringLiteral("%1 %2").arg(fastest).arg(slowest)));
    QTRY_VERIFY_WITH_TIMEOUT(frame().master.crossfaderReading.hasValue() && frame().master.crossfaderReading.value() < 0.01,
                             3000);
    QTest::qWait(300);

    // The master ring: the last 15 s of output.
    const QString wav = folder + QStringLiteral("/master.wav");
    const double exportedAt = clock.nsecsElapsed() / 1e9;
    const std::optional<QVariantMap> written = controller.bindings().exportMasterRingWav(wav);
    QVERIFY(written);
    QVERIFY2(QFileInfo::exists(wav), qPrintable(QVariant(*written).toString()));
    const QString astats = ffmpegReport(wav, QStringLiteral("astats=metadata=0"));
    const QRegularExpressionMatch peak = QRegularExpression(QStringLiteral("Overall[\\s\\S]*?Peak level dB: (-?[0-9.]+|-inf)")).match(astats);
    QVERIFY2(peak.hasMatch(), qPrintable(astats.right(400)));
    QVERIFY(peak.captured(1) == QLatin1String("-inf") || peak.captured(1).toDouble() <= 0.0);
    QVERIFY2(peak.captured(1) != QLatin1String("-inf"), "the master ring is silent");
    const QString silence = ffmpegReport(wav, QStringLiteral("silencedetect=noise=-50dB:d=1"));
    QVERIFY(!silence.isEmpty());
    const QRegularExpressionMatch duration = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([0-9.]+)")).match(silence);
    QVERIFY(duration.hasMatch());
    const double fileSeconds = duration.captured(1).toDouble() * 3600 + duration.captured(2).toDouble() * 60 +
                               duration.captured(3).toDouble();
    // Silence may only begin once the brake has begun.
    const double brakeInFile = fileSeconds - (exportedAt - brakeBegin) - 0.25;
    auto starts = QRegularExpression(QStringLiteral("silence_start: (-?[0-9.]+)")).globalMatch(silence);
    // A ring that has not filled yet holds the output from the engine's start, so it opens with
    // the quiet before the decks were started (JACK's dummy driver can run slower than the wall
    // clock under load, and then less than 15 s of audio has gone by).
    const bool ringFromEngineStart = fileSeconds < 14.5;
    while (starts.hasNext()) {
      const double at = starts.next().captured(1).toDouble();
      if (ringFromEngineStart && at < 0.05) {
        // It must be over before the mixes: the first silence's end.
        const QRegularExpressionMatch end = QRegularExpression(QStringLiteral("silence_end: ([0-9.]+)")).match(silence);
        QVERIFY2(end.hasMatch() && end.captured(1).toDouble() < brakeInFile,
                 qPrintable(QStringLiteral("opening quiet to %1 s, brake from %2 s").arg(end.captured(1)).arg(brakeInFile)));
        continue;
      }
      QVERIFY2(at >= brakeInFile, qPrintable(QStringLiteral("silence at %1 s of %2 s, brake from %3 s")
                                                 .arg(at).arg(fileSeconds).arg(brakeInFile)));
    }
  }
};

KAVREL_TEST_SUITE(TransitionJackTest)

}  // namespace transition_jack_test

#include "transition_jack_test.moc"
