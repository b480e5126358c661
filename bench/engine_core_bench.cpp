// Cost of one render block of an empty graph (512 frames, through the device render path) and of
// one telemetry publish, beside a plain 1080-byte memcpy.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "core/offline_driver.h"
#include "core/telemetry.h"

using namespace kavrel::engine;

static void BM_EmptyGraphRenderBlock512(benchmark::State& state) {
  OfflineDriver driver(48000, 512);
  if (!driver.start().ok()) {
    state.SkipWithError("stream did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(driver.render_block());
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_EmptyGraphRenderBlock512);

static void BM_TelemetryPublish(benchmark::State& state) {
  TelemetryPublisher pub;
  FfiEngineTelemetry frame = FfiEngineTelemetry::empty();
  std::uint64_t seq = 0;
  for (auto _ : state) {
    frame.sequence = ++seq;
    pub.publish(frame, seq);
  }
  benchmark::DoNotOptimize(pub.published());
}
BENCHMARK(BM_TelemetryPublish);

static void BM_TelemetryPoll(benchmark::State& state) {
  TelemetryPublisher pub;
  FfiEngineTelemetry frame = FfiEngineTelemetry::empty();
  frame.sequence = 1;
  pub.publish(frame, 1);
  for (auto _ : state) benchmark::DoNotOptimize(pub.poll_image());
}
BENCHMARK(BM_TelemetryPoll);

static void BM_Memcpy1080(benchmark::State& state) {
  std::array<std::uint8_t, 1080> src{}, dst{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(src);
    std::memcpy(dst.data(), src.data(), dst.size());
    benchmark::DoNotOptimize(dst);
  }
}
BENCHMARK(BM_Memcpy1080);
