/*
 * Publishes a deck's block times and playheads to other threads without a lock. publish() updates
 * the smoothed length and start times, then writes the ring entry, index and fill while the
 * sequence is odd. read() copies everything and accepts the copy only if the sequence was even and
 * unchanged. There is no guard between writers, so publish() must run on one thread at a time.
 */
#include "decks/render_clock.h"

#include <algorithm>

namespace kavrel::engine {

void RenderClock::publish(double now, double position_frames, std::span<const float> out_l,
                          std::span<const float> out_r, double sample_rate) {
  constexpr auto relaxed = std::memory_order_relaxed;
  const std::size_t n = std::min(out_l.size(), out_r.size());
  // A change from 512 to 256 frames moves the average to 460.8 after one block.
  smoothed_block_.store(0.8 * smoothed_block_.load(relaxed) + 0.2 * static_cast<double>(n), relaxed);
  const double first = first_block_time_.load(relaxed);
  // A clock that went backwards restarts the first block time.
  if (first == 0.0 || first > now) first_block_time_.store(now, relaxed);

  const double start = play_start_.load(relaxed);
  // Only the first audible frame after a play start is kept; NaN marks it as still open.
  if (std::isfinite(start) && std::isnan(first_audible_.load(relaxed)) && now >= start - 0.05) {
    for (std::size_t i = 0; i < n; ++i) {
      if (std::fabs(out_l[i]) > 1e-4f || std::fabs(out_r[i]) > 1e-4f) {
        first_audible_.store(now + static_cast<double>(i) / std::max(sample_rate, 8000.0), relaxed);
        break;
      }
    }
  }

  const std::uint64_t seq = sequence_.load(relaxed);
  sequence_.store(seq + 1, relaxed);
  // The fence keeps the entry's writes from being seen ahead of the odd sequence.
  std::atomic_thread_fence(std::memory_order_release);
  const std::uint32_t w = write_index_.load(relaxed);
  ring_[w][0].store(now, relaxed);
  ring_[w][1].store(position_frames, relaxed);
  write_index_.store((w + 1) % kRing, relaxed);
  const std::uint32_t fill = fill_.load(relaxed);
  if (fill < kRing) fill_.store(fill + 1, relaxed);
  published_.fetch_add(1, std::memory_order_release);
  sequence_.store(seq + 2, std::memory_order_release);
}

bool RenderClock::read(View& out) const {
  constexpr auto relaxed = std::memory_order_relaxed;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) continue;
    for (std::size_t i = 0; i < kRing; ++i) {
      out.ring[i].time_s = ring_[i][0].load(relaxed);
      out.ring[i].position_frames = ring_[i][1].load(relaxed);
    }
    out.published = published_.load(relaxed);
    out.smoothed_block = smoothed_block_.load(relaxed);
    out.first_block_time = first_block_time_.load(relaxed);
    out.play_start = play_start_.load(relaxed);
    out.first_audible = first_audible_.load(relaxed);
    out.write_index = write_index_.load(relaxed);
    out.fill = fill_.load(relaxed);
    // The copy's loads must finish before the sequence is checked again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(relaxed) == before) return true;
  }
  return false;
}

}  // namespace kavrel::engine
