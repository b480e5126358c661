// The session's record queues as the engine's bridge thread uses them every millisecond:
// poll_commands and send_feedback with 256 records, and the delay from a worker-side push to a
// poller that wakes every 1 ms (p50/p99 beside the 1 ms bridge period). The "allocs" counter
// counts heap allocations inside the timed calls and must stay at 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "ffi/session_handle.h"
#include "kavrel/hardware.h"

namespace {

// Allocations made by the benchmark's own thread (the session worker's are not counted).
thread_local std::uint64_t t_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kavrel::hw::session::session_of;

KavrelHardwareSession* start() {
  KavrelHardwareSession* s = kavrel_hardware_session_start(nullptr, 0, nullptr, nullptr);
  if (s == nullptr) std::abort();
  return s;
}

void BM_PollCommands256(benchmark::State& state) {
  KavrelHardwareSession* s = start();
  auto& ring = session_of(s).shared()->commands;
  std::vector<KavrelHwCommand> out(256);
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint32_t i = 0; i < 256; ++i) ring.push(KavrelHwCommand{});
    state.ResumeTiming();
    const auto before = t_allocations;
    benchmark::DoNotOptimize(kavrel_hardware_session_poll_commands(s, out.data(), 256));
    allocs += t_allocations - before;
  }
  state.counters["allocs"] = static_cast<double>(allocs);
  kavrel_hardware_session_stop(s);
}
BENCHMARK(BM_PollCommands256);

void BM_SendFeedback256(benchmark::State& state) {
  KavrelHardwareSession* s = start();
  std::vector<KavrelHwFeedback> batch(256);
  for (auto& f : batch) f = KavrelHwFeedback{3, 0, 0, 0, 0xFFFF, 1.0};
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const auto before = t_allocations;
    benchmark::DoNotOptimize(kavrel_hardware_session_send_feedback(s, batch.data(), 256));
    allocs += t_allocations - before;
    state.PauseTiming();
    // Let the worker drain the feedback ring before the next batch.
    while (!session_of(s).shared()->feedback.empty()) std::this_thread::yield();
    state.ResumeTiming();
  }
  state.counters["allocs"] = static_cast<double>(allocs);
  kavrel_hardware_session_stop(s);
}
BENCHMARK(BM_SendFeedback256);

// One record pushed at a random point of the poller's 1 ms period; the delay until the poller
// holds it.
void BM_PushToPollerDelay(benchmark::State& state) {
  KavrelHardwareSession* s = start();
  auto shared = session_of(s).shared();
  const auto t0 = std::chrono::steady_clock::now();
  const auto now_ns = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  };
  std::atomic<bool> stop{false};
  std::vector<double> delays_us;
  delays_us.reserve(4096);
  std::atomic<std::uint64_t> seen{0};
  std::thread poller([&] {
    KavrelHwCommand out[256];
    while (!stop.load()) {
      const int n = kavrel_hardware_session_poll_commands(s, out, 256);
      for (int i = 0; i < n; ++i) {
        std::uint64_t pushed = 0;
        static_assert(sizeof(pushed) <= sizeof(out[i]));
        std::memcpy(&pushed, &out[i], sizeof pushed);
        delays_us.push_back(static_cast<double>(now_ns() - pushed) / 1000.0);
        seen.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(700 + (sent * 389) % 1000));
    KavrelHwCommand c{};
    const std::uint64_t pushed = now_ns();
    std::memcpy(&c, &pushed, sizeof pushed);
    shared->commands.push(c);
    ++sent;
    while (seen.load() < sent) std::this_thread::yield();
  }
  stop.store(true);
  poller.join();
  std::sort(delays_us.begin(), delays_us.end());
  if (!delays_us.empty()) {
    state.counters["p50_us"] = delays_us[delays_us.size() / 2];
    state.counters["p99_us"] = delays_us[std::min(delays_us.size() - 1, delays_us.size() * 99 / 100)];
    state.counters["bridge_period_us"] = 1000.0;
  }
  kavrel_hardware_session_stop(s);
}
BENCHMARK(BM_PushToPollerDelay)->Iterations(300)->UseRealTime();

}  // namespace
