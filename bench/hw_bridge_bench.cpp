// Latency of a controller record through the hardware bridge: from the moment a fake hardware
// session holds it to the moment the render thread has applied its command (seen in the control
// mirror), with the engine on a private JACK server (dummy driver, 512-frame periods) while a busy
// UI thread drives the same engine. Reported beside the budget of one 1 ms poll, one 512-frame
// block and the 960 us a three-byte MIDI message takes on the wire.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devices/jack_harness.h"
#include "ffi/engine_handle.h"
#include "hw_bridge/record_builder.h"
#include "kavrel/engine.h"
#include "support/fake_hw_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kJackDevice = "JACK Audio Connection Kit:system";
constexpr int kBlockFrames = 512;
constexpr double kRate = 48000;
constexpr double kMidiWireUs = 960;  // 3 bytes of 10 bits at 31250 baud
constexpr int kSamples = 600;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::uint64_t bridge_stat(KavrelEngineHandle* h, const char* key) {
  char* text = kavrel_engine_hw_bridge_stats_json(h);
  if (text == nullptr) return 0;
  const auto stats = nlohmann::json::parse(text);
  kavrel_engine_free_string(text);
  return stats.at(key).get<std::uint64_t>();
}

void BM_ControllerRecordToRenderApplied(benchmark::State& state) {
  kavrel::test::JackServer server(2, kBlockFrames);
  if (!server.start()) {
    state.SkipWithError("jackd could not start a dummy-driver server here");
    return;
  }
  KavrelEngineHandle* h = kavrel_engine_create(static_cast<std::uint32_t>(kRate), kBlockFrames);
  auto& engine = *h->engine;
  if (!engine.select_output_device(kJackDevice, engine.now()).ok() || kavrel_engine_start(h) != 0) {
    kavrel_engine_destroy(h);
    state.SkipWithError("the engine did not start on the JACK server");
    return;
  }
  kavrel::test::FakeHwSession session;
  if (kavrel_engine_hw_bridge_attach(h, &session, kavrel::test::FakeHwSession::poll,
                                     kavrel::test::FakeHwSession::send_feedback,
                                     kavrel::test::FakeHwSession::record_layout) != 0) {
    kavrel_engine_destroy(h);
    state.SkipWithError("attach failed");
    return;
  }

  // The UI thread, never idle: telemetry polls, maintenance, a setter and a drain about once a
  // millisecond, with the time between spent computing.
  std::atomic<bool> stop{false};
  std::thread ui([&] {
    std::vector<std::uint8_t> frame(1080);
    std::vector<KavrelHwCommand> drained(1024);
    float trim = 1.0f;
    while (!stop.load(std::memory_order_relaxed)) {
      kavrel_engine_poll_telemetry(h, frame.data());
      kavrel_engine_maintain(h);
      kavrel_engine_set_trim(h, 3, trim = trim > 1.5f ? 0.5f : trim + 0.01f);
      kavrel_engine_hw_bridge_drain_app(h, drained.data(), 1024);
      const auto busy_until = Clock::now() + std::chrono::milliseconds(1);
      double x = 1.0;
      while (Clock::now() < busy_until) x = x * 1.0000001 + 1e-9;
      benchmark::DoNotOptimize(x);
    }
  });

  // Warm up: the first records meet a stream and a worker that have only just started.
  for (int i = 0; i < 20; ++i) {
    const float expected = 0.1f + 0.01f * static_cast<float>(i);
    session.queue(kavrel::test::HwRecord(10).deck(0).value(expected));
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (engine.control_mirror()->cell(1).value() != expected && Clock::now() < until) {
    }
  }

  std::vector<double> latencies_us;
  latencies_us.reserve(kSamples);
  const auto* mirror = engine.control_mirror().get();
  for (auto _ : state) {
    latencies_us.clear();
    for (int i = 0; i < kSamples; ++i) {
      const double level = 0.25 + 0.5 * static_cast<double>(i % 100) / 100.0;
      const float expected = static_cast<float>(level);
      const auto queued = Clock::now();
      session.queue(kavrel::test::HwRecord(10).deck(0).value(level));
      while (mirror->cell(1).value() != expected) {
        if (Clock::now() - queued > std::chrono::seconds(2)) break;
      }
      latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - queued).count());
      std::this_thread::sleep_for(std::chrono::microseconds(300 + (i * 37) % 700));  // spread over the poll phase
    }
  }
  stop.store(true);
  ui.join();

  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["max_us"] = *std::max_element(latencies_us.begin(), latencies_us.end());
  state.counters["max_poll_gap_us"] = static_cast<double>(bridge_stat(h, "max_poll_gap_us"));
  // Non-zero when the render side stalled and the bridge applied its commands itself.
  state.counters["offline_drains"] = static_cast<double>(bridge_stat(h, "offline_drains"));
  state.counters["blocks_rendered"] = static_cast<double>(engine.telemetry().published());
  state.counters["budget_poll_block_us"] = 1000.0 + kBlockFrames / kRate * 1e6;
  state.counters["midi_wire_us"] = kMidiWireUs;
  kavrel_engine_destroy(h);
}
BENCHMARK(BM_ControllerRecordToRenderApplied)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
