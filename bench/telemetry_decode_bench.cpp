// Decoding one packed telemetry frame per displayed frame, beside the copy of its 1080 bytes that
// every poll makes anyway. The counter "allocs_per_frame" reports the heap allocations of one
// decode (the frame itself is the only one).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "state/telemetry/telemetry_frame.h"

namespace {
std::atomic<long> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A frame with four loaded decks, every mask bit set and meter values in range.
std::array<std::uint8_t, 1080> sampleFrame() {
  std::array<std::uint8_t, 1080> bytes{};
  auto put = [&bytes](std::size_t at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof v); };
  put(0, std::uint64_t{42});
  put(1072, ~std::uint64_t{0});
  for (std::size_t d = 0; d < 4; ++d) {
    const std::size_t b = 8 + 248 * d;
    bytes[b + 1] = 1;
    const char id[] = "a-track-id-of-some-length-with-\xc3\xa9-inside-0123456789";
    bytes[b + 10] = static_cast<std::uint8_t>(sizeof id - 1);
    std::memcpy(bytes.data() + b + 11, id, sizeof id - 1);
    put(b + 80, 12.5 + static_cast<double>(d));
    put(b + 88, 240.0);
    put(b + 116, 0.5f);
    put(b + 120, 0.25f);
    for (std::size_t m = 0; m < 8; ++m) put(b + 192 + 4 * m, -6.0f);
    put(b + 228, 1.0f);
  }
  for (std::size_t m = 0; m < 6; ++m) put(1036 + 4 * m, 0.5f);
  return bytes;
}

void BM_DecodeFrame(benchmark::State& state) {
  const auto source = sampleFrame();
  std::array<std::uint8_t, 1080> buffer{};
  long allocations = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data(), source.data(), buffer.size());
    const long before = g_allocations.load(std::memory_order_relaxed);
    auto frame = kavrel::app::decodeTelemetryFrame(buffer.data());
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(frame.get());
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DecodeFrame);

void BM_CopyFrameBytes(benchmark::State& state) {
  const auto source = sampleFrame();
  std::array<std::uint8_t, 1080> buffer{};
  for (auto _ : state) {
    std::memcpy(buffer.data(), source.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyFrameBytes);

}  // namespace
