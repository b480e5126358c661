// One displayed frame of the telemetry path: decode the 1080-byte frame and publish it through
// the hub, with 0 and 20 listeners on every deck, channel and master holder, beside the copy of
// the 1080 bytes that every poll makes anyway. The budget is far under 50 µs of a 16.7 ms frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "state/deck_action_bus.h"
#include "state/engine_status.h"
#include "state/telemetry/telemetry_hub.h"

namespace {

using namespace kavrel::app;

std::array<std::uint8_t, 1080> sampleFrame() {
  std::array<std::uint8_t, 1080> bytes{};
  auto put = [&bytes](std::size_t at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof v); };
  put(1072, ~std::uint64_t{0});
  for (std::size_t d = 0; d < 4; ++d) {
    const std::size_t b = 8 + 248 * d;
    bytes[b + 1] = 1;
    bytes[b + 2] = 1;
    const char id[] = "a-track-id-of-some-length-0123456789";
    bytes[b + 10] = static_cast<std::uint8_t>(sizeof id - 1);
    std::memcpy(bytes.data() + b + 11, id, sizeof id - 1);
    put(b + 88, 240.0);
    put(b + 104, 1.0);
    for (std::size_t m = 0; m < 8; ++m) put(b + 192 + 4 * m, -6.0f);
    put(b + 228, 1.0f);
    put(b + 232, 0.8f);
  }
  return bytes;
}

void BM_MemcpyFrame(benchmark::State& state) {
  const auto source = sampleFrame();
  std::array<std::uint8_t, 1080> buffer{};
  for (auto _ : state) {
    std::memcpy(buffer.data(), source.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyFrame);

// Every frame moves the playheads and meters, so every deck, channel, transport and the master
// holder publish and wake their listeners.
void BM_DecodeAndPublish(benchmark::State& state) {
  const int listeners = static_cast<int>(state.range(0));
  std::chrono::microseconds now{0};
  DeckActionBus bus([&now] { return now; });
  TelemetryHub hub(bus, [&now] { return now; }, {});
  long woken = 0;
  for (int i = 0; i < listeners; ++i) {
    for (int d = 0; d < 4; ++d) {
      QObject::connect(&hub.deck(d), &ValueNotifierBase::changed, [&woken] { ++woken; });
      QObject::connect(&hub.channel(d), &ValueNotifierBase::changed, [&woken] { ++woken; });
      QObject::connect(&hub.transport(d), &ValueNotifierBase::changed, [&woken] { ++woken; });
    }
    QObject::connect(&hub.master(), &ValueNotifierBase::changed, [&woken] { ++woken; });
  }
  const EngineStatus running = EngineRunning{QStringLiteral("bench")};
  auto source = sampleFrame();
  std::array<std::uint8_t, 1080> buffer{};
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    std::memcpy(source.data(), &sequence, sizeof sequence);
    const double playhead = static_cast<double>(sequence) * 0.0167;
    const float level = -6.0f - static_cast<float>(sequence % 7);
    for (std::size_t d = 0; d < 4; ++d) {
      std::memcpy(source.data() + 8 + 248 * d + 80, &playhead, sizeof playhead);
      std::memcpy(source.data() + 8 + 248 * d + 192, &level, sizeof level);
    }
    std::memcpy(source.data() + 1000, &level, sizeof level);
    std::memcpy(buffer.data(), source.data(), buffer.size());
    now += std::chrono::microseconds(16667);
    const auto frame = decodeTelemetryFrame(buffer.data());
    hub.update(frame.get(), now, running);
  }
  state.counters["listener_calls_per_frame"] =
      benchmark::Counter(static_cast<double>(woken) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DecodeAndPublish)->Arg(0)->Arg(20);

}  // namespace
