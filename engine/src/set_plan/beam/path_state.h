// The running summary of a set while it grows: used songs, a ring of the newest tracks with their
// start positions, the path tempo and the runs, counters and last positions that the gates and
// link scores ask about. A fixed-size value without heap storage, so a beam copies it freely.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

#include "set_plan/crate_arrays.h"
#include "set_plan/set_arc.h"
#include "set_plan/style_lane.h"

namespace kavrel::engine::set_plan {

struct LinkSketch;
struct ScoreContext;

inline constexpr std::size_t kPathRingSize = 32;

struct PathState {
  std::bitset<kMaxDenseSongs> used_songs;
  std::bitset<kMaxDenseSongs> blocked_songs;  // nothing here adds to it; the song gate honours it
  std::array<std::int32_t, kPathRingSize> ring_tracks{};
  std::array<float, kPathRingSize> ring_starts{};
  std::uint32_t ring_count = 0;
  std::uint32_t ring_head = 0;
  std::uint32_t length = 0;
  double position_s = 0.0;
  double tempo_bpm = 0.0;
  std::uint32_t tempo_resets = 0;
  double last_reset_s = -1.0;
  std::uint32_t tempo_run = 0;
  double last_lane_jump_s = -1.0;
  std::uint32_t lane_run = 0;
  std::uint32_t secondary_count = 0;
  double high_run_start_s = -1.0;
  std::uint32_t non_high_count = 0;
  double last_peak_s = -1.0;
  double last_hook_s = -1.0;
  std::int64_t hook_mark = -1;
  std::uint32_t special_run = 0;
  std::uint32_t special_runs = 0;
  double special_run_start_s = -1.0;
  std::uint32_t preview_run = 0;
  std::uint32_t preview_count = 0;
  std::uint32_t discovery_run = 0;
  std::uint32_t discovery_count = 0;
  std::uint32_t off_target_count = 0;
  std::uint32_t sketch_count = 0;
  std::uint32_t double_drop_count = 0;
  double last_tempo_change = 0.0;
  std::uint32_t key_run = 0;
  std::array<double, 2> double_drops_s{-1.0, -1.0};  // newest first
  double last_callback_s = -1.0;
  std::int32_t last_track = -1;
  float last_target_energy = 0.0f;
  std::uint32_t vocal_history = 0;   // 4 bits per track, newest lowest
  std::uint32_t key_history = 0;     // 6 bits per track, newest lowest
  std::uint32_t length_history = 0;  // 2 bits per sketch, newest lowest
  StyleLane run_lane = StyleLane::Unknown;
  std::uint8_t last_move = 255;
  std::uint8_t previous_move = 255;
  std::uint8_t last_length_class = 255;

  static PathState start(std::int32_t track, const ArcPoint& point, const CrateArrays& crate,
                         const ScoreContext& context, std::uint8_t move, double position_s,
                         double tempo_bpm, std::uint8_t length_class);

  static void append(PathState& path, std::int32_t track, const std::optional<LinkSketch>& sketch,
                     const ArcPoint& point, const CrateArrays& crate, const ScoreContext& context,
                     double position_s, double tempo_bpm);

  // The ring entry `back` places behind the newest one (0 = newest); valid for back < ring_count.
  std::uint32_t ring_slot(std::uint32_t back) const noexcept {
    return (ring_head + kPathRingSize - (back % kPathRingSize)) % kPathRingSize;
  }
};

}  // namespace kavrel::engine::set_plan
