// What the recorder's controller and the writer thread of a take share: the take's live state and
// the per-deck notes of the tracks being played.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "recording/records.h"

namespace kavrel::engine::recording {

struct SessionShared {
  mutable std::mutex result_mutex;
  std::optional<RecordingResult> result;  // stored once by the writer, before the final state
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint32_t> peak{0};  // bits of an f32
  std::atomic<std::uint8_t> state{static_cast<std::uint8_t>(RecordingState::Recording)};
  std::atomic<bool> stop_requested{false};

  float peak_value() const noexcept { return std::bit_cast<float>(peak.load(std::memory_order_relaxed)); }
  void store_peak(float v) noexcept { peak.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
  RecordingState current_state() const noexcept { return state_from_byte(state.load(std::memory_order_acquire)); }
  void set_state(RecordingState s) noexcept { state.store(static_cast<std::uint8_t>(s), std::memory_order_release); }

  // Stores the result, then makes the final state visible.
  void finish(RecordingResult r) {
    const RecordingState s = r.state;
    {
      std::lock_guard<std::mutex> lock(result_mutex);
      result = std::move(r);
    }
    set_state(s);
  }
  std::optional<RecordingResult> result_copy() const {
    std::lock_guard<std::mutex> lock(result_mutex);
    return result;
  }
};

struct DeckTrackMeta {
  std::string track_id;
  std::string title;   // trimmed; empty until given
  std::string artist;  // trimmed; empty until given
  std::optional<std::filesystem::path> path;
};

}  // namespace kavrel::engine::recording
