// A lit effect key sounds after the AI used its slot. On the real engine (a private JACK server,
// dummy driver), deck A plays short tone bursts with silence between them. The DJ's ECHO and
// REVERB keys (FX slots 0 and 1) each fill that silence, with echo repeats or a reverb tail, in
// the recorded master output. Then the director takes both slots at Club level (the echo of a
// loop build, the reverb of a loop hold) and hands them back when the moves end; lit again, each
// key fills the silence as it did before. So does the echo after AUTO goes off at the moment the
// loop build holds the echo slot off at wet 0.
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <optional>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "jack_recorder.h"
#include "loop_build_track.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::dbfs;
using kavrel::app::test::JackRecorder;
using D = KavrelDeckId;
using L = KavrelAiActionLevel;
using T = AiControlTarget;

namespace fx_slot_release_jack_test {

// A 30 ms burst of 1 kHz every 1.3 s of track time.
constexpr double kPeriodS = 1.3;
constexpr double kRate = 48000;

// How much sound the silence after each burst holds: the level (RMS) from 60 ms after a burst
// begins to 1 s after, the median over the bursts of the take that were recorded with the
// engine's ports (see `levelOf`). A burst is where the signal first reaches half the take's peak
// after a second below it (echo repeats and tails stay below half the burst).
double afterBurstLevel(const JackRecorder& recorder) {
  const float* x = recorder.take(JackRecorder::master);
  const std::size_t n = recorder.frames();
  const double peak = kavrel::app::test::peakOf(x, n);
  if (!(peak > 0)) return 0;
  std::vector<double> levels;
  const auto from = static_cast<std::size_t>(0.06 * kRate), to = static_cast<std::size_t>(1.0 * kRate);
  std::size_t i = 0;
  while (i < n) {
    if (std::fabs(x[i]) < 0.5 * peak) {
      ++i;
      continue;
    }
    std::size_t counted = 0;
    const double level = i + to <= n ? kavrel::app::test::levelOf(recorder, JackRecorder::master, i + from, i + to, &counted) : 0;
    if (10 * counted >= 9 * (to - from)) levels.push_back(level);
    i += to;
  }
  if (levels.empty()) return -1;
  std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
  return levels[levels.size() / 2];
}

// Deck A playing the bursts on the real engine, a recorder on its outputs and the director.
struct BurstsRig {
  // A period of 1024 frames: the sanitizer build's engine misses fewer cycles on a busy machine.
  kavrel::test::JackServer server{7, 1024};
  kavrel::test_support::TempDir dir{"kavrel-fx-release-jack"};
  kavrel::app::test::RealEngineController engine;
  JackRecorder recorder{static_cast<std::size_t>(kRate * 8)};
  KavrelController* c = nullptr;
  AiActionDirector* director = nullptr;

  // Fails the test when something does not start.
  void start() {
    QVERIFY2(server.start(), server.failure().c_str());
    const std::string wav = (dir.path / "bursts.wav").string();
    const auto made = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "0.03",
                                                 "sine", "1000", "gain", "-6", "pad", "0", std::to_string(kPeriodS - 0.03),
                                                 "repeat", "138"});
    QVERIFY2(made.status == 0, made.output.c_str());
    engine.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
                 [](KavrelControllerOptions& o) { o.neighbours.makeDirector = AiActionDirector::factory(); });
    if (QTest::currentTestFailed()) return;
    c = engine.controller.get();
    director = dynamic_cast<AiActionDirector*>(c->aiActionDirector());
    QVERIFY(director);
    QVERIFY(recorder.open(server.name()));

    // A plan whose build before the drop is the loop build (its echo), with a loop hold (its
    // reverb).
    const KavrelTrack t =
        kavrel::app::test::loopBuildTrack(QStringLiteral("bursts"), QStringLiteral("Bursts"), QString::fromStdString(wav), 179);
    c->setAiActionLevel(L::off);
    c->loadTrack(D::a, t);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[0].loaded && c->deck(D::a).durationS > 170, 10000);
    c->togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[0].playing && c->deck(D::a).isPlaying, 5000);
  }

  const TelemetryFrame& frame() const { return *c->bindings().lastFrame(); }

  // The level after the bursts with the slot's key lit (none: every key dark), in a take of four
  // bursts or so; the key goes dark again after, and what it left rings out. -1 without a take to
  // read, -2 when the key did not light.
  double heard(std::optional<int> slot) {
    if (slot) c->toggleFxSlot(D::a, *slot);
    if (slot && !c->deck(D::a).fx[std::size_t(*slot)].enabled) return -2;
    QTest::qWait(400);
    if (!QTest::qWaitFor([&] { return recorder.connected(); }, 10000)) return -1;
    recorder.start();
    const bool full = QTest::qWaitFor([&] { return recorder.frames() >= std::size_t(kRate * 5.5); }, 15000);
    recorder.stop();
    if (slot) c->toggleFxSlot(D::a, *slot);
    QTest::qWait(3000);
    return full ? afterBurstLevel(recorder) : -1;
  }

  // The first entry of the kind in deck A's plan that is not dimmed.
  std::optional<AiScheduledAction> entry(AiActionKind kind) const {
    const AiDeckTimelineSnapshot plan = director->snapshotForDeck(D::a);
    for (const AiScheduledAction& e : plan.actions)
      if (e.kind == kind && e.status != AiActionStatus::dimmed) return e;
    return std::nullopt;
  }
};

class FxSlotReleaseJackTest : public QObject {
  Q_OBJECT
 private slots:
  void litKeysSoundAfterTheDirectorUsedTheirSlots() {
    BurstsRig rig;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    const double dry = rig.heard(std::nullopt);
    const double echoBefore = rig.heard(0), reverbBefore = rig.heard(1);
    qInfo().noquote() << QStringLiteral("before the AI: dry %1 dBFS, echo %2 dBFS, reverb %3 dBFS")
                             .arg(dbfs(dry), 0, 'f', 1).arg(dbfs(echoBefore), 0, 'f', 1).arg(dbfs(reverbBefore), 0, 'f', 1);
    QVERIFY(dry >= 0);
    for (const double lit : {echoBefore, reverbBefore}) QVERIFY2(dbfs(lit) > dbfs(dry) + 20, qPrintable(QString::number(dbfs(lit))));

    // The director takes slot 0 in a loop build and slot 1 in a loop hold, and hands each back
    // when its move ends.
    c.setAiActionLevel(L::balanced);
    for (const auto& [kind, target] : {std::pair{AiActionKind::loopBuild, T::fx0}, std::pair{AiActionKind::loopHold, T::fx1}}) {
      const std::optional<AiScheduledAction> entry = rig.entry(kind);
      QVERIFY2(entry, qPrintable(aiActionKindName(kind)));
      c.seekDeck(D::a, entry->startS - 0.4);
      bool held = false;
      QElapsedTimer running;
      running.start();
      while (!rig.director->doneActionIds(D::a).count(entry->id) && running.elapsed() < 30000) {
        QTest::qWait(5);
        held = held || rig.director->isControlAiActive(D::a, target);
      }
      QVERIFY2(held && rig.director->doneActionIds(D::a).count(entry->id), qPrintable(aiActionKindName(kind)));
      QVERIFY(!rig.director->isControlAiActive(D::a, target));
    }
    c.setAiActionLevel(L::off);
    const std::array<KavrelFxSlot, 3>& fx = c.deck(D::a).fx;
    QCOMPARE(fx[0], (KavrelFxSlot{KavrelFxType::echo, kFxSlotStartWet[0], false}));
    QCOMPARE(fx[1], (KavrelFxSlot{KavrelFxType::reverb, kFxSlotStartWet[1], false}));

    c.seekDeck(D::a, 12);
    QTest::qWait(500);
    const double echoAfter = rig.heard(0), reverbAfter = rig.heard(1);
    qInfo().noquote() << QStringLiteral("after the AI: echo %1 dBFS, reverb %2 dBFS")
                             .arg(dbfs(echoAfter), 0, 'f', 1).arg(dbfs(reverbAfter), 0, 'f', 1);
    QVERIFY2(std::abs(dbfs(echoAfter) - dbfs(echoBefore)) < 3, qPrintable(QString::number(dbfs(echoAfter))));
    QVERIFY2(std::abs(dbfs(reverbAfter) - dbfs(reverbBefore)) < 3, qPrintable(QString::number(dbfs(reverbAfter))));
  }

  // AUTO goes off in the last sixteenth of the loop build, where the move holds the echo slot off
  // at wet 0 (and the channel fader at 22 %, which the DJ then opens again). The DJ's ECHO key
  // then repeats the bursts as loud as on a fresh start.
  void theEchoSoundsAfterAutoOffWhileTheBuildHeldItsSlotAtZero() {
    BurstsRig rig;
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    const double dry = rig.heard(std::nullopt), fresh = rig.heard(0);
    QVERIFY(dry >= 0);
    QVERIFY2(dbfs(fresh) > dbfs(dry) + 20, qPrintable(QString::number(dbfs(fresh))));

    c.setAiActionLevel(L::balanced);
    c.toggleAutoDj();
    QVERIFY(c.state().autoDjOn);
    const std::optional<AiScheduledAction> build = rig.entry(AiActionKind::loopBuild);
    QVERIFY(build);
    c.seekDeck(D::a, build->startS - 0.4);
    const KavrelFxSlot& echo = c.deck(D::a).fx[0];
    bool tookOn = false, heldAtZero = false;
    QElapsedTimer running;
    running.start();
    while (!heldAtZero && !rig.director->doneActionIds(D::a).count(build->id) && running.elapsed() < 30000) {
      QTest::qWait(1);
      tookOn = tookOn || echo.enabled;
      heldAtZero = tookOn && rig.director->holds(D::a).echoSlot && !echo.enabled && echo.wetDry == 0;
    }
    QVERIFY2(heldAtZero, "the loop build never held the echo slot off at wet 0");
    c.toggleAutoDj();
    QVERIFY(!c.state().autoDjOn);
    const KavrelFxSlot left = echo;
    // The DJ mixes by hand from here: no more moves, the channel open again.
    c.setAiActionLevel(L::off);
    QCOMPARE(c.mixer().setFader(D::a, 1.0), 0);

    c.seekDeck(D::a, 12);
    QTest::qWait(500);
    const double after = rig.heard(0);
    qInfo().noquote() << QStringLiteral("echo: dry %1 dBFS, fresh %2 dBFS, after AUTO off %3 dBFS")
                             .arg(dbfs(dry), 0, 'f', 1).arg(dbfs(fresh), 0, 'f', 1).arg(dbfs(after), 0, 'f', 1);
    QVERIFY2(std::abs(dbfs(after) - dbfs(fresh)) < 3, qPrintable(QString::number(dbfs(after))));
    QCOMPARE(left, (KavrelFxSlot{KavrelFxType::echo, kFxSlotStartWet[0], false}));
  }
};

KAVREL_TEST_SUITE(FxSlotReleaseJackTest)

}  // namespace fx_slot_release_jack_test

#include "fx_slot_release_jack_test.moc"
