// The UI's 4 ms hardware tick over the engine's real bridge: the engine runs on a private JACK
// server (dummy driver), its bridge is attached to the fake hardware session of the engine tests,
// which hands out 100 controller records a second, and the hardware controller drains, dispatches
// and reads the bridge statistics on every tick for 10,000 ticks. Reported: the UI thread's CPU
// time per tick and the p99 of the deviation of each tick from the 4 ms period.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "devices/jack_harness.h"
#include "ffi/engine_handle.h"
#include "hardware/hardware_controller.h"
#include "hardware/hardware_future.h"
#include "kavrel/engine.h"
#include "support/fake_hw_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kJackDevice = "JACK Audio Connection Kit:system";
// At 4 ms a tick this is about 40 s of running, in which the feeder queues at most about 4000
// records.
constexpr int kTicks = 10000;

// Counts the calling thread only, so the feeder and the engine's own threads stay out of the
// figure, as does time spent asleep. 2 s and 500,000 ns give 2,000,500.
double threadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

kavrel::app::HardwareBridgeStats readBridgeStats(KavrelEngineHandle* engine, kavrel::app::HardwareBridgeStatsReader& reader) {
  char* text = kavrel_engine_hw_bridge_stats_json(engine);
  // QByteArray copies the text, so the engine's string can be freed before the reader parses the
  // copy.
  QByteArray bytes(text);
  kavrel_engine_free_string(text);
  return reader.read(std::move(bytes), "The controller bridge");
}

// The port's bridge half over the engine in this process; the session half is the fake.
class BridgePort final : public kavrel::app::HardwarePort {
 public:
  // Neither pointer is owned. The engine and the session must both outlive any use of the port.
  BridgePort(KavrelEngineHandle* engine, kavrel::test::FakeHwSession* session) : engine_(engine), session_(session) {}

  std::optional<kavrel::app::HardwareUnavailableReason> checkLayout() override { return std::nullopt; }
  // The future is already finished: the benchmark checks isReady() straight after start(), before
  // any event loop has run.
  QFuture<void> start(const kavrel::app::HardwareStartConfig&) override { return kavrel::app::hwReadyFuture(); }
  QFuture<void> stop() override { return kavrel::app::hwReadyFuture(); }
  bool hasSession() const override { return true; }
  std::uintptr_t engineAddress() const override { return reinterpret_cast<std::uintptr_t>(engine_); }
  // The address passed in is ignored; the bridge always gets the fake session and its three
  // callbacks.
  int attach(std::uintptr_t) override {
    return kavrel_engine_hw_bridge_attach(engine_, session_, kavrel::test::FakeHwSession::poll,
                                          kavrel::test::FakeHwSession::send_feedback,
                                          kavrel::test::FakeHwSession::record_layout);
  }
  int detach() override { return kavrel_engine_hw_bridge_detach(engine_); }
  void discardCommands() override {}
  // The returned reference is to a member that the next call clears, so a caller must be done with
  // the records before draining again.
  const std::vector<kavrel::app::HardwareRecord>& drainApp() override {
    records_.clear();
    // The limit of 1024 must not exceed the length of buffer_, which is allocated once so that a
    // tick needs no new buffer.
    const std::int32_t n = kavrel_engine_hw_bridge_drain_app(engine_, buffer_.data(), 1024);
    for (std::int32_t i = 0; i < n; ++i)
      records_.push_back(kavrel::app::HardwareRecord::fromBytes(reinterpret_cast<const unsigned char*>(&buffer_[i])));
    // A negative result runs the loop zero times, and max turns it into 0. Cast directly, -1 would
    // become a huge unsigned count.
    drained += static_cast<std::size_t>(std::max(n, 0));
    return records_;
  }
  int sendFeedback(int, int, int, bool, double) override { return 1; }
  int selectPreset(int, const std::optional<QString>&) override { return 0; }
  int showmanLock() override { return 0; }
  int setShowmanLock(int) override { return 0; }
  QVariantMap devices() override { return {{"running", true}, {"devices", QVariantList{}}}; }
  QVariantMap capabilities() override { return {}; }
  QVariantMap loadReport() override { return {}; }
  // Read as the application's port reads them.
  kavrel::app::HardwareBridgeStats bridgeStats() override { return readBridgeStats(engine_, statsReader_); }
  int bleConnect(const QString&, const QString&) override { return -1; }
  int bleDisconnect(const QString&) override { return -1; }
  int bleFeedPacket(const QString&, const QByteArray&, std::uint64_t) override { return -1; }
  QList<QByteArray> bleDrainOutboundPackets(const QString&) override { return {}; }

  std::size_t drained = 0;

 private:
  KavrelEngineHandle* engine_;
  kavrel::app::HardwareBridgeStatsReader statsReader_;
  kavrel::test::FakeHwSession* session_;
  std::vector<KavrelHwCommand> buffer_ = std::vector<KavrelHwCommand>(1024);
  std::vector<kavrel::app::HardwareRecord> records_;
};

void BM_HardwareTick(benchmark::State& state) {
  int argc = 1;
  // QCoreApplication keeps references to argc and argv, so they are locals declared before app and
  // outlive it.
  char name[] = "hardware_controller_tick_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  kavrel::test::JackServer server(2, 512);
  if (!server.start()) {
    state.SkipWithError("jackd could not start a dummy-driver server here");
    return;
  }
  KavrelEngineHandle* h = kavrel_engine_create(48000, 512);
  if (!h->engine->select_output_device(kJackDevice, h->engine->now()).ok() || kavrel_engine_start(h) != 0) {
    kavrel_engine_destroy(h);
    state.SkipWithError("the engine did not start on the JACK server");
    return;
  }
  kavrel::test::FakeHwSession session;
  auto owned = std::make_unique<BridgePort>(h, &session);
  // Ownership moves into the options below. This plain pointer is kept to read the drained count
  // at the end, and is valid only while the new owner keeps the port.
  BridgePort* port = owned.get();
  std::size_t dispatched = 0;
  kavrel::app::HardwareControllerOptions options;
  options.port = std::move(owned);
  options.engineRunning = [] { return true; };
  options.actions.filterChanged = [&](int, double) { ++dispatched; };
  kavrel::app::HardwareController controller(std::move(options));
  (void)controller.start();
  if (!controller.isReady() || controller.attachedEngine() == 0) {
    kavrel_engine_destroy(h);
    state.SkipWithError("the bridge did not attach");
    return;
  }

  // 100 controller events a second from the session's side.
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (int i = 0; !stop.load(); ++i) {
      KavrelHwCommand r;
      // Clears the padding as well as the fields that are not set below.
      std::memset(&r, 0, sizeof r);
      r.kind = 100;
      r.code = 11;
      r.deck = 0;
      r.index = 0xFFFF;
      r.device = 0;
      // Sweeps from 0.00 to 0.99 and starts again, so neighbouring records differ: i = 137 gives
      // 0.37.
      r.value = (i % 100) / 100.0;
      session.queue(r);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  // Finds the tick timer through the QObject tree, so it relies on the controller having that
  // timer as a child.
  auto* timer = controller.findChild<QTimer*>();
  std::vector<double> intervalsUs;
  intervalsUs.reserve(kTicks);
  double cpuStart = 0;
  double cpuEnd = 0;
  for (auto _ : state) {
    int ticks = 0;
    Clock::time_point last{};
    // Connected after the controller's own slot: runs just after each tick.
    QObject::connect(timer, &QTimer::timeout, &app, [&] {
      const Clock::time_point now = Clock::now();
      // The first timeout only opens the measurement. The loop quits on timeout 10,001, so the CPU
      // span and the intervals both cover exactly kTicks periods.
      if (ticks == 0) cpuStart = threadCpuUs();
      if (ticks > 0) intervalsUs.push_back(std::chrono::duration<double, std::micro>(now - last).count());
      last = now;
      if (++ticks > kTicks) {
        cpuEnd = threadCpuUs();
        app.quit();
      }
    });
    app.exec();
  }
  // The order matters: the feeder stops first because it writes to the session, then the
  // controller lets go, and the engine that its port calls into is destroyed last.
  stop.store(true);
  feeder.join();
  controller.dispose();
  kavrel_engine_destroy(h);

  std::vector<double> deviation;
  deviation.reserve(intervalsUs.size());
  // Early and late ticks count alike: intervals of 3900 and 4100 both give 100.
  for (double us : intervalsUs) deviation.push_back(std::abs(us - 4000.0));
  std::sort(deviation.begin(), deviation.end());
  const auto at = [&](double p) {
    // With 10,000 sorted values, p = 0.99 picks index 9900. The min keeps the index inside the
    // list for p = 1, and an empty list gives 0.
    return deviation.empty() ? 0.0 : deviation[std::min(deviation.size() - 1, static_cast<std::size_t>(p * deviation.size()))];
  };
  state.counters["cpu_us_per_tick"] = (cpuEnd - cpuStart) / kTicks;
  state.counters["jitter_p50_us"] = at(0.50);
  state.counters["jitter_p99_us"] = at(0.99);
  state.counters["period_us"] = 4000.0;
  state.counters["records_dispatched"] = static_cast<double>(dispatched);
  state.counters["records_drained"] = static_cast<double>(port->drained);
}
// Must stay at one iteration: each pass connects another slot, and that slot refers to ticks and
// last, which end with the pass.
BENCHMARK(BM_HardwareTick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read of the bridge statistics as the tick makes it (the engine writes the text, the port
// reads its counters), on an attached bridge whose counters have been running for a while.
void BM_BridgeStatsRead(benchmark::State& state) {
  // The simulated engine needs no JACK server, so this case also runs where the tick benchmark is
  // skipped.
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  kavrel::test::FakeHwSession session;
  if (kavrel_engine_hw_bridge_attach(h, &session, kavrel::test::FakeHwSession::poll,
                                     kavrel::test::FakeHwSession::send_feedback,
                                     kavrel::test::FakeHwSession::record_layout) != 0) {
    kavrel_engine_destroy(h);
    state.SkipWithError("the bridge did not attach");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::int64_t polls = 0;
  // One reader serves all the passes, just as the port keeps one across its ticks.
  kavrel::app::HardwareBridgeStatsReader reader;
  for (auto _ : state) {
    const kavrel::app::HardwareBridgeStats stats = readBridgeStats(h, reader);
    polls = stats.polls;
    benchmark::DoNotOptimize(stats.appRingDropped);
  }
  state.counters["polls"] = static_cast<double>(polls);
  // Detached while the session still exists, since the bridge holds its address.
  kavrel_engine_hw_bridge_detach(h);
  kavrel_engine_destroy(h);
}
BENCHMARK(BM_BridgeStatsRead)->Unit(benchmark::kMicrosecond);

}  // namespace
