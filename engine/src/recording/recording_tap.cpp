/*
 * Moves rendered audio from the render thread to the recorder through two rings, one for frames
 * and one for track events, with a set of atomics shared by both ends. begin_run opens a run by
 * clearing the shared figures, raising the run counter and setting active. feed_block then hands
 * its block to push_active, which resets its private state on meeting a new run number, fixes the
 * sample rate, queues events and last queues the audio. Audio goes last because an event's
 * position is the count of frames queued before its block.
 */
#include "recording/recording_tap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "dsp/fast_paths.h"

namespace kavrel::engine {

// Expects active to be false already, since a tap call that starts after the wait is kept out by
// that flag alone.
void RecordingTapReader::begin_run() {
  while (shared->in_use.load(std::memory_order_acquire)) std::this_thread::yield();
  shared->frames_pushed.store(0);
  shared->frames_dropped.store(0);
  shared->events_dropped.store(0);
  shared->recording_rate.store(0);
  shared->changed_rate.store(0);
  shared->run_counter.fetch_add(1, std::memory_order_acq_rel);
  // Set last, with release, so a block that sees it also sees the cleared fields and the new run
  // number.
  shared->active.store(true, std::memory_order_release);
}

RecordingTap::Pair RecordingTap::with_capacity(std::size_t frames) {
  Pair p;
  auto shared = std::make_shared<TapShared>();
  auto audio = make_spsc_ring<TapFrame>(std::max<std::size_t>(frames, 16));
  auto events = make_spsc_ring<TapEvent>(kEventEntries);
  p.tap.shared_ = shared;
  p.tap.audio_ = std::move(audio.producer);
  p.tap.events_ = std::move(events.producer);
  p.reader.shared = shared;
  p.reader.audio_ = std::move(audio.consumer);
  p.reader.events_ = std::move(events.consumer);
  return p;
}

void RecordingTap::reset() {
  hashes_ = {};
  audible_ = {};
  frames_pushed_ = frames_dropped_ = events_dropped_ = 0;
  rate_ = 0;
  halted_ = false;
}

void RecordingTap::feed_block(const std::array<TapDeckView, 4>& decks, std::span<const float> left,
                              std::span<const float> right, double sample_rate) {
  if (!shared_) return;
  shared_->in_use.exchange(true, std::memory_order_acq_rel);
  if (shared_->active.load(std::memory_order_acquire)) push_active(decks, left, right, sample_rate);
  shared_->in_use.exchange(false, std::memory_order_acq_rel);
}

void RecordingTap::push_active(const std::array<TapDeckView, 4>& decks, std::span<const float> left,
                               std::span<const float> right, double sample_rate) {
  if (!shared_) return;
  TapShared& sh = *shared_;
  // 1. Run.
  const std::uint32_t run = sh.run_counter.load(std::memory_order_acquire);
  // run_seen_ starts at 0 and the first begin_run raises the counter to 1, so the first block
  // resets too. A halt lasts until the next run.
  if (run != run_seen_) {
    run_seen_ = run;
    reset();
  } else if (halted_) {
    return;
  }
  // 2. Rate.
  std::uint32_t r = 0;
  if (std::isfinite(sample_rate) && sample_rate >= 1.0)
    r = static_cast<std::uint32_t>(std::min(std::round(sample_rate), 4294967295.0));
  if (rate_ == 0) {
    rate_ = r;
    sh.recording_rate.store(r, std::memory_order_relaxed);
  } else if (r != rate_) {
    halted_ = true;
    // Stored as at least 1 so that a change to an unusable rate still differs from the 0 set by
    // begin_run.
    sh.changed_rate.store(std::max<std::uint32_t>(r, 1), std::memory_order_relaxed);
    return;
  }
  const std::size_t n = std::min(left.size(), right.size());
  // 3. Track events.
  for (std::size_t d = 0; d < 4; ++d) {
    const TapDeckView& deck = decks[d];
    bool audible = false;
    if (deck.loaded) {
      const std::size_t m = std::min({n, deck.strip_l.size(), deck.strip_r.size()});
      float peak = 0;
      for (std::size_t i = 0; i < m; ++i) {
        if (!std::isnan(deck.strip_l[i])) peak = std::max(peak, std::fabs(deck.strip_l[i]));
        if (!std::isnan(deck.strip_r[i])) peak = std::max(peak, std::fabs(deck.strip_r[i]));
      }
      audible = peak > 0.001f;
    }
    if (audible) {
      const std::size_t len = std::min<std::size_t>(deck.track_id.size(), 64);
      const std::uint64_t h = fnv1a64(deck.track_id.first(len));
      // The hash covers at most 64 bytes, so ids that differ later count as the same track. A
      // track that falls silent and returns is logged again.
      if (!audible_[d] || h != hashes_[d]) {
        TapEvent ev;
        if (len) std::memcpy(ev.track_id.data(), deck.track_id.data(), len);
        ev.frame_position = frames_pushed_;
        ev.deck = static_cast<std::uint8_t>(d);
        ev.track_id_length = static_cast<std::uint8_t>(len);
        if (!events_.try_push(ev)) {
          ++events_dropped_;
          sh.events_dropped.store(events_dropped_, std::memory_order_relaxed);
        }
      }
      hashes_[d] = h;
    }
    audible_[d] = audible;
  }
  // 4. Audio.
  std::size_t room = 0;
  if (dsp::fast_instrument_paths()) {
    // The block's frames in one or two runs of the ring, published together.
    room = audio_.push_with(n, [&](TapFrame* slots, std::size_t first, std::size_t k) {
      const float* l = left.data() + first;
      const float* r = right.data() + first;
      for (std::size_t i = 0; i < k; ++i) slots[i] = TapFrame{l[i], r[i]};
    });
  } else {
    room = std::min(audio_.free_slots(), n);
    for (std::size_t i = 0; i < room; ++i) (void)audio_.try_push(TapFrame{left[i], right[i]});
  }
  frames_pushed_ += room;
  sh.frames_pushed.store(frames_pushed_, std::memory_order_relaxed);
  // The block's tail is lost: with 512 frames and room for 500, 12 are counted as dropped.
  if (room < n) {
    frames_dropped_ += n - room;
    sh.frames_dropped.store(frames_dropped_, std::memory_order_relaxed);
  }
}

}  // namespace kavrel::engine
