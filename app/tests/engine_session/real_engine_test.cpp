// The session, hub and bus over the real engine library: the simulated back end goes from
// starting to running; on a private JACK server (dummy driver) a crossfader action is confirmed by
// telemetry, and killing the server turns the hub's readings stale 250 ms later.
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

#include "devices/jack_harness.h"
#include "state/kavrel_controller.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::realEngineLoader;

namespace {

// An engine whose JACK server went away cannot be stopped: PortAudio waits for a process callback
// that never comes. Such controllers are kept, reachable, until the process ends.
std::vector<KavrelController*>& keptUntilExit() {
  static auto* kept = new std::vector<KavrelController*>();
  return *kept;
}

}  // namespace

class RealEngineSessionJackTest : public QObject {
  Q_OBJECT
 private slots:
  void simulatedEngineGoesFromStartingToRunning() {
    KavrelController controller({.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true},
                                 .autoStartTicker = false});
    QVERIFY2(controller.engineSession().status().is<EngineStarting>(),
             qPrintable(controller.engineSession().status().technicalLine()));
    QStringList kinds;
    connect(&controller.engineSession(), &EngineSessionController::changed,
            [&] { kinds << controller.engineSession().status().kind(); });
    auto pump = controller.telemetryHub().createPump();
    FrameTicker ticker(pump.get());
    ticker.start();
    QTRY_VERIFY_WITH_TIMEOUT(controller.frameTicks().value() >= 5, 3000);
    QCOMPARE(kinds.value(0), QStringLiteral("running"));
    QVERIFY(controller.engineSession().status().is<EngineRunning>());
    QVERIFY(controller.runningTime() > std::chrono::microseconds(0));
    ticker.stop();
    controller.dispose();
    QVERIFY(controller.engineSession().status().is<EngineStopped>());
  }

  void crossfaderIsConfirmedAndReadingsGoStaleWhenTheServerDies() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    auto* owned = new KavrelController({.bindings = {.nativeLoader = realEngineLoader()}, .autoStartTicker = false});
    keptUntilExit().push_back(owned);
    KavrelController& controller = *owned;
    QVERIFY2(controller.engineSession().isRunning(), qPrintable(controller.engineSession().status().technicalLine()));
    auto pump = controller.telemetryHub().createPump();
    FrameTicker ticker(pump.get());
    QCOMPARE(FrameTicker::displayIntervalMs(), 16);
    ticker.start();
    TelemetryHub& hub = controller.telemetryHub();
    QTRY_VERIFY_WITH_TIMEOUT(controller.engineSession().status().is<EngineRunning>() && hub.sequence().value() > 0, 5000);

    std::vector<DeckActionEvent> events;
    controller.deckActionBus().subscribe([&](const DeckActionEvent& e) { events.push_back(e); });
    const NativeEngineTable* table = controller.bindings().engineTable();
    void* engine = controller.bindings().engineHandle();
    QVERIFY(table && engine);
    const int status = controller.deckActionBus().run(
        DeckActionKind::crossfader, [&] { return table->set_crossfader(engine, 0.8f); }, std::nullopt, ActionSource::ui,
        0.8);
    QCOMPARE(status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 3, 2000);
    QCOMPARE(events[0].phase, ActionPhase::requested);
    QCOMPARE(events[1].phase, ActionPhase::accepted);
    QCOMPARE(events[2].phase, ActionPhase::confirmed);
    QVERIFY(events[2].atMicros - events[1].atMicros <= 250000);
    QCOMPARE(events[2].requestId, events[0].requestId);
    QVERIFY(std::abs(hub.master().value().crossfader - 0.8) <= 0.01);
    QVERIFY(!hub.isStale());

    // From the kill, fresh frames stop; the hub turns stale a quarter second after the last one it
    // saw (which, on a loaded machine, can come a few ticks before the kill).
    QElapsedTimer clock;
    clock.start();
    qint64 lastFreshMs = 0;
    qint64 staleAtMs = -1;
    connect(&hub.sequence(), &ValueNotifierBase::changed, [&] {
      if (staleAtMs < 0) lastFreshMs = clock.elapsed();
    });
    connect(&hub.master(), &ValueNotifierBase::changed, [&] {
      if (hub.isStale() && staleAtMs < 0) staleAtMs = clock.elapsed();
    });
    server.stop(SIGKILL);
    const qint64 killedAtMs = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(staleAtMs >= 0, 3000);
    const qint64 quietMs = staleAtMs - lastFreshMs;
    qInfo("readings went stale %lld ms after the last fresh frame, %lld ms after the server was killed",
          static_cast<long long>(quietMs), static_cast<long long>(staleAtMs - killedAtMs));
    const int tick = FrameTicker::displayIntervalMs();
    QVERIFY2(quietMs >= 250 - 2 && quietMs <= 250 + 3 * tick, qPrintable(QString::number(quietMs)));
    QVERIFY(hub.master().value().crossfaderReading.isStale());
    ticker.stop();
  }
};

KAVREL_TEST_SUITE(RealEngineSessionJackTest)
#include "real_engine_test.moc"
