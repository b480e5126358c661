// A deck's clock publication: (block time, playhead) of its last 256 blocks, the smoothed block
// length and the play-start and first-audible times. The deck writes it once per block on the
// render thread; readers on other threads copy it under the sequence counter (odd while a block
// is being written; retry when odd or changed across the copy).
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace kavrel::engine {

class RenderClock {
 public:
  static constexpr std::size_t kRing = 256;
  struct Entry {
    double time_s = 0;
    double position_frames = 0;
  };
  struct View {
    std::array<Entry, kRing> ring{};
    std::uint64_t published = 0;
    double smoothed_block = 512;
    double first_block_time = 0;
    double play_start = std::numeric_limits<double>::quiet_NaN();
    double first_audible = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t write_index = 0;
    std::uint32_t fill = 0;
  };

  // Writer side (render thread, or the deck's start of play).
  void mark_play_start(double now) {
    play_start_.store(now, std::memory_order_relaxed);
    first_audible_.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_relaxed);
  }
  // Publishes one block: n frames at `now` with the playhead after the block; `out_l/out_r` is
  // the block's channel output, scanned for the first audible sample after a play start.
  void publish(double now, double position_frames, std::span<const float> out_l, std::span<const float> out_r,
               double sample_rate);

  // Reader side: a consistent copy; false when the writer kept it busy for every retry.
  bool read(View& out) const;

  double play_start() const { return play_start_.load(std::memory_order_relaxed); }
  double first_audible() const { return first_audible_.load(std::memory_order_relaxed); }
  std::uint64_t published_blocks() const { return published_.load(std::memory_order_acquire); }
  std::uint32_t fill_count() const { return fill_.load(std::memory_order_relaxed); }
  std::uint32_t write_index() const { return write_index_.load(std::memory_order_relaxed); }
  double smoothed_block_length() const { return smoothed_block_.load(std::memory_order_relaxed); }
  double first_block_time() const { return first_block_time_.load(std::memory_order_relaxed); }
  std::uint64_t sequence() const { return sequence_.load(std::memory_order_acquire); }

 private:
  std::array<std::array<std::atomic<double>, 2>, kRing> ring_{};
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> published_{0};
  std::atomic<double> smoothed_block_{512.0};
  std::atomic<double> first_block_time_{0.0};
  std::atomic<double> play_start_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> first_audible_{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<std::uint32_t> write_index_{0};
  std::atomic<std::uint32_t> fill_{0};
};

}  // namespace kavrel::engine
