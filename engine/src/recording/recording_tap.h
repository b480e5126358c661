// The render thread's side of mix recording: copies the record bus into a lock-free ring for the
// recorder's writer thread and notes, per deck, when a track starts being heard. Never blocks,
// never allocates, and counts what it cannot deliver.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "contracts/hw_records.h"
#include "core/rt_command.h"

namespace kavrel::engine {

struct TapShared {
  std::atomic<std::uint64_t> frames_pushed{0};
  std::atomic<std::uint64_t> frames_dropped{0};
  std::atomic<std::uint64_t> events_dropped{0};
  std::atomic<std::uint32_t> run_counter{0};
  std::atomic<std::uint32_t> recording_rate{0};
  std::atomic<std::uint32_t> changed_rate{0};
  std::atomic<bool> active{false};
  std::atomic<bool> in_use{false};
};

struct TapEvent {
  std::array<std::uint8_t, 64> track_id{};
  std::uint64_t frame_position = 0;
  std::uint8_t deck = 0;
  std::uint8_t track_id_length = 0;
};

struct TapFrame {
  float left = 0, right = 0;
};

// What the tap needs of one deck for a block: the snapshot's loaded flag and track id, and the
// deck's strip-out pair as its render block left them.
struct TapDeckView {
  bool loaded = false;
  std::span<const std::uint8_t> track_id;
  std::span<const float> strip_l, strip_r;
};

class RecordingTapReader {
 public:
  std::shared_ptr<TapShared> shared;
  bool pop_frame(TapFrame& out) { return audio_.try_pop(out); }
  bool pop_event(TapEvent& out) { return events_.try_pop(out); }
  // Recorder start: waits for a tap call in progress, clears the counters and rate fields, bumps
  // the run counter and sets active.
  void begin_run();
  void end_run() { shared->active.store(false, std::memory_order_release); }

 private:
  friend class RecordingTap;
  SpscConsumer<TapFrame> audio_;
  SpscConsumer<TapEvent> events_;
};

class RecordingTap {
 public:
  static constexpr std::size_t kEventEntries = 64;
  static constexpr std::size_t kGraphCapacity = 262144;
  struct Pair;
  static Pair with_capacity(std::size_t frames);

  RecordingTap() = default;

  // One render block of a running recording.
  void push_active(const std::array<TapDeckView, 4>& decks, std::span<const float> left,
                   std::span<const float> right, double sample_rate);
  // The render cycle's contract: in use is set around the active check and the call.
  void feed_block(const std::array<TapDeckView, 4>& decks, std::span<const float> left,
                  std::span<const float> right, double sample_rate);

  bool halted() const { return halted_; }
  bool attached() const { return shared_ != nullptr; }

 private:
  void reset();

  std::shared_ptr<TapShared> shared_;
  SpscProducer<TapFrame> audio_;
  SpscProducer<TapEvent> events_;
  std::array<std::uint64_t, 4> hashes_{};
  std::array<bool, 4> audible_{};
  std::uint64_t frames_pushed_ = 0, frames_dropped_ = 0, events_dropped_ = 0;
  std::uint32_t run_seen_ = 0;
  std::uint32_t rate_ = 0;
  bool halted_ = false;
};

struct RecordingTap::Pair {
  RecordingTap tap;
  RecordingTapReader reader;
};

// FNV-1a 64-bit over the bytes (the contracts' one).
using contracts::fnv1a64;

}  // namespace kavrel::engine
