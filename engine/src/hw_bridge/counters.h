// What the hardware bridge counts, per attachment: plain atomic increments and maxima that the
// stats read without a lock (each value on its own, not a consistent cut).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kavrel::engine {

inline void atomic_max(std::atomic<std::uint64_t>& a, std::uint64_t v) {
  std::uint64_t cur = a.load(std::memory_order_relaxed);
  while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

// One entry per valid command kind.
struct KindCount {
  std::uint16_t kind = 0;
  std::atomic<std::uint64_t> engine{0};           // routed, every command queued
  std::atomic<std::uint64_t> app{0};              // application-bound (but 22-25)
  std::atomic<std::uint64_t> pending{0};          // application-bound 22-25
  std::atomic<std::uint64_t> hw_ring_dropped{0};  // routed, a command found the ring full
};

// The 44 valid command kinds in ascending order, found by binary search.
class KindCounters {
 public:
  static constexpr std::size_t kKinds = 44;
  KindCounters();
  KindCount* find(std::uint16_t kind);
  const std::array<KindCount, kKinds>& entries() const { return entries_; }

 private:
  std::array<KindCount, kKinds> entries_;
};

struct Counters {
  static constexpr std::size_t kFeedbackKinds = 64;
  std::atomic<std::uint64_t> polls{0};
  std::atomic<std::uint64_t> poll_errors{0};
  std::atomic<std::uint64_t> wait_errors{0};  // never counted: the wait cannot fail
  std::atomic<std::uint64_t> max_poll_gap_us{0};
  std::atomic<std::uint64_t> app_ring_dropped{0};
  std::atomic<std::uint64_t> offline_drains{0};
  std::atomic<std::uint64_t> invalid_records{0};
  std::atomic<std::uint64_t> feedback_ticks{0};
  std::atomic<std::uint64_t> feedback_max_tick_gap_us{0};
  std::array<std::atomic<std::uint64_t>, kFeedbackKinds> feedback_by_kind{};
  std::atomic<std::uint64_t> feedback_records_sent{0};
  std::atomic<std::uint64_t> feedback_short{0};
  std::atomic<std::uint64_t> echo_suppressed{0};
  std::atomic<std::uint64_t> mirror_resyncs{0};
  KindCounters kinds;
};

}  // namespace kavrel::engine
