// Cost of one render block of an empty graph (512 frames, through the device render path) and of
// one telemetry publish, beside a plain 1080-byte memcpy.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/offline_driver.h"
#include "core/telemetry.h"
#include "kavrel/engine.h"
#include "run_program.h"

using namespace kavrel::engine;

static void BM_EmptyGraphRenderBlock512(benchmark::State& state) {
  // The driver is built and started outside the loop, so only render_block is timed.
  OfflineDriver driver(48000, 512);
  if (!driver.start().ok()) {
    state.SkipWithError("stream did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(driver.render_block());
  // Items are frames, so the items per second compare directly with the sample rate: 48 million
  // would be 1000 times real time.
  state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_EmptyGraphRenderBlock512);

static void BM_TelemetryPublish(benchmark::State& state) {
  TelemetryPublisher pub;
  FfiEngineTelemetry frame = FfiEngineTelemetry::empty();
  std::uint64_t seq = 0;
  for (auto _ : state) {
    // The sequence grows on each pass, so no two published frames are identical, and the same
    // number goes in as the second argument.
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
  // The one publish comes before the loop. The polls then run with no writer beside them, which
  // gives the uncontended cost.
  pub.publish(frame, 1);
  for (auto _ : state) benchmark::DoNotOptimize(pub.poll_image());
}
BENCHMARK(BM_TelemetryPoll);

static void BM_Memcpy1080(benchmark::State& state) {
  std::array<std::uint8_t, 1080> src{}, dst{};
  for (auto _ : state) {
    // Tells the compiler that src may have changed, so the copy can't be hoisted out of the loop
    // or folded into a fill with zeros. The call on dst keeps the result from being dropped.
    benchmark::DoNotOptimize(src);
    std::memcpy(dst.data(), src.data(), dst.size());
    benchmark::DoNotOptimize(dst);
  }
}
BENCHMARK(BM_Memcpy1080);

// The UI's per-frame telemetry poll through the C interface while another thread loads a
// six-minute MP3 synchronously, over and over: the poll never waits for the decode.
static void BM_TelemetryPollDuringSynchronousLoad(benchmark::State& state) {
  // The process id keeps two runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kavrel-bench-load-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string mp3 = (dir / "six.mp3").string();
  if (kavrel::bench::run_program({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "sine=frequency=220:duration=360", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k",
                                  mp3}) != 0) {
    state.SkipWithError("ffmpeg could not make the MP3");
    return;
  }
  KavrelEngineHandle* h = kavrel_engine_create_simulated(48000, 512);
  std::atomic<bool> stop{false};
  std::atomic<int> loads{0};
  // The thread uses h, mp3, stop and loads by reference, so it must be joined before any of them
  // goes away.
  std::thread loader([&] {
    while (!stop.load()) {
      (void)kavrel_engine_load_track_with_meta(h, 0, "six", mp3.c_str(), 128.0, "8A", 0.0);
      loads.fetch_add(1);
    }
  });
  std::array<std::uint8_t, 1080> frame{};
  for (auto _ : state) benchmark::DoNotOptimize(kavrel_engine_poll_telemetry(h, frame.data()));
  stop = true;
  // The join waits for the load under way to finish. Only then may the engine be destroyed and the
  // folder with the MP3 removed, as the loader uses both.
  loader.join();
  state.counters["loads"] = loads.load();
  kavrel_engine_destroy(h);
  std::filesystem::remove_all(dir);
}
// Wall-clock time is what counts here: a poll blocked behind a load would use hardly any CPU time
// and so would not show up in it.
BENCHMARK(BM_TelemetryPollDuringSynchronousLoad)->UseRealTime()->MinTime(2.0);
