/*
 * Folds a growing set into one PathState value, so that gates and link scores can ask about the
 * past without walking the whole track list. One function builds the state for the first track,
 * and the other advances it by one track at a time, in playing order. Each advance reads facts
 * about the previous track and tempo before overwriting them, so the sequence of its steps
 * matters. Positions are seconds from the set's own time line, and -1 marks an event that has not
 * happened yet.
 */
#include "set_plan/beam/path_state.h"

#include <algorithm>
#include <cmath>

#include "set_plan/beam/selection.h"
#include "set_plan/score_context.h"

namespace kavrel::engine::set_plan {
namespace {

// Negative slots are empty. Ids at or above kMaxDenseSongs have no bit and are not recorded; the
// song gate likewise never blocks them.
void path_add_songs(PathState& path, const CrateArrays& crate, std::size_t track) {
  for (std::size_t slot = 0; slot < 3; ++slot) {
    const std::int16_t song = crate.song_id(track, slot);
    if (song >= 0 && static_cast<std::size_t>(song) < kMaxDenseSongs) path.used_songs.set(static_cast<std::size_t>(song));
  }
}

// Packs mode and number into one small code: mode 1 with number 8 gives 1 * 32 + 8 = 40. An
// unknown number leaves only the mode part.
std::uint32_t path_key_code(const CrateArrays& crate, std::size_t track) {
  const std::uint32_t number = crate.key_number[track] > 0 ? crate.key_number[track] : 0u;
  return static_cast<std::uint32_t>(crate.key_mode[track]) * 32u + number;
}

// A target of zero or less means there is no target, so nothing counts as off it, and the division
// is never reached.
bool path_off_target(const CrateArrays& crate, std::size_t track, const ArcPoint& point,
                     const ScoreConfig& config) {
  return point.target_bpm > 0.0 &&
         std::fabs(static_cast<double>(crate.bpm_in[track]) / point.target_bpm - 1.0) > config.tempo_off_target;
}

}  // namespace

PathState PathState::start(std::int32_t track, const ArcPoint& point, const CrateArrays& crate,
                           const ScoreContext& context, std::uint8_t move, double position_s,
                           double tempo_bpm, std::uint8_t length_class) {
  const auto t = static_cast<std::size_t>(track);
  const ScoreConfig& cfg = context.config;
  PathState p;
  path_add_songs(p, crate, t);
  // The head starts at 1 because append advances it before writing. Slot 0 stays unused until the
  // 32nd track wraps round to it.
  p.ring_head = 1;
  p.ring_tracks[1] = track;
  p.ring_starts[1] = static_cast<float>(position_s);
  p.ring_count = 1;
  p.length = 1;
  p.position_s = position_s;
  p.tempo_bpm = tempo_bpm;
  p.tempo_run = 1;
  p.run_lane = crate.lane[t];
  p.lane_run = 1;
  if (context.secondary_mask & lane_bit(crate.lane[t])) p.secondary_count = 1;
  if (crate.energy[t] >= cfg.high_energy_min)
    p.high_run_start_s = position_s;
  else
    p.non_high_count = 1;
  if (crate.peak_fit[t] >= cfg.peak_fit_min) p.last_peak_s = position_s;
  if (crate.hook_strength[t] >= cfg.hook_strength_min) {
    p.last_hook_s = position_s;
    // The mark is the zero-based place of the track in the set, hence 0 for the first one.
    p.hook_mark = 0;
  }
  const std::uint16_t flags = crate.flags[t];
  if (flags & track_flag::kSpecial) {
    p.special_run = p.special_runs = 1;
    p.special_run_start_s = position_s;
  }
  if (crate.is_preview[t]) p.preview_run = p.preview_count = 1;
  if (flags & track_flag::kDiscovery) p.discovery_run = p.discovery_count = 1;
  if (path_off_target(crate, t, point, cfg)) p.off_target_count = 1;
  p.vocal_history = static_cast<std::uint32_t>(crate.vocal_class[t]);
  p.key_history = path_key_code(crate, t);
  p.key_run = crate.key_number[t] > 0 ? 1 : 0;
  p.last_track = track;
  p.last_target_energy = static_cast<float>(point.target_energy);
  p.last_move = move;
  p.last_length_class = length_class;
  return p;
}

// Changes the path in place, so a caller that extends one parent in several ways must copy it
// first. Here x is the start position of the new track and b the path tempo after it.
void PathState::append(PathState& p, std::int32_t track, const std::optional<LinkSketch>& sketch,
                       const ArcPoint& point, const CrateArrays& crate, const ScoreContext& context,
                       double x, double b) {
  const auto c = static_cast<std::size_t>(track);
  const ScoreConfig& cfg = context.config;
  const bool has_last = p.last_track >= 0;
  // Index 0 is only a stand-by that keeps the conversion valid; every read through it is guarded
  // by has_last.
  const auto last = static_cast<std::size_t>(has_last ? p.last_track : 0);
  const double d = p.tempo_bpm;

  // 1. Family callback.
  if (crate.family_key[c] != 0) {
    // Runs before the ring takes the new track, which would otherwise find itself. A relative that
    // is too recent is passed over, because an older one further back can still make this a
    // callback.
    for (std::uint32_t back = 0; back < p.ring_count; ++back) {
      const std::uint32_t slot = p.ring_slot(back);
      if (crate.family_key[static_cast<std::size_t>(p.ring_tracks[slot])] != crate.family_key[c]) continue;
      if (x - static_cast<double>(p.ring_starts[slot]) > cfg.family_callback_age_s) {
        p.last_callback_s = x;
        break;
      }
    }
  }
  // 2. Key run.
  if (crate.key_number[c] > 0 && has_last && crate.key_number[c] == crate.key_number[last] &&
      crate.key_mode[c] == crate.key_mode[last])
    ++p.key_run;
  else
    p.key_run = crate.key_number[c] > 0 ? 1 : 0;
  // 3. Songs.
  path_add_songs(p, crate, c);
  // 4. Ring.
  p.ring_head = (p.ring_head + 1) % kPathRingSize;
  p.ring_tracks[p.ring_head] = track;
  p.ring_starts[p.ring_head] = static_cast<float>(x);
  // The count stops at the ring size; from then on each write replaces the oldest entry.
  p.ring_count = std::min<std::uint32_t>(p.ring_count + 1, kPathRingSize);
  // 5. Tempo run.
  const bool special_c = (crate.flags[c] & track_flag::kSpecial) != 0;
  const bool special_last = has_last && (crate.flags[last] & track_flag::kSpecial) != 0;
  // A special track on either side of the link never resets the tempo run, however far apart the
  // tempos are.
  if (special_c || special_last) {
    ++p.tempo_run;
  } else {
    const double a = std::max(static_cast<double>(crate.bpm_in[c]), 1.0);
    // Besides the 6% limit, the range of 3% around the track must overlap the range of 1.5 BPM
    // around the path. From 126 to a track at 120, the gap is 5%, but 124.5 > 123.6, so the run
    // resets; from 125, 123.5 fits below 123.6 and it continues.
    const bool reset = std::fabs(d / a - 1.0) > 0.06 || std::max(0.97 * a, d - 1.5) > std::min(1.03 * a, d + 1.5);
    if (reset) {
      ++p.tempo_resets;
      p.last_reset_s = x;
      p.tempo_run = 1;
    } else {
      ++p.tempo_run;
    }
  }
  // 6. Tempo.
  p.tempo_bpm = b;
  p.last_tempo_change = d > 0.0 ? b - d : 0.0;
  // 7. Lane jump.
  if (has_last && StyleLanes::distance(crate.lane[last], crate.lane[c]) >= cfg.lane_jump_distance)
    p.last_lane_jump_s = x;
  // 8. Lane run.
  if (crate.lane[c] == p.run_lane && p.lane_run != 0) {
    ++p.lane_run;
  } else {
    p.run_lane = crate.lane[c];
    p.lane_run = 1;
  }
  if (context.secondary_mask & lane_bit(crate.lane[c])) ++p.secondary_count;
  // 9. High energy (a NaN energy is not high).
  if (!(crate.energy[c] >= cfg.high_energy_min)) {
    p.high_run_start_s = -1.0;
    ++p.non_high_count;
  } else if (p.high_run_start_s < 0.0) {
    // Set only when no high run is open, so a continuing run keeps its original start and its age
    // can be measured.
    p.high_run_start_s = x;
  }
  // 10. Peaks and hooks.
  if (crate.peak_fit[c] >= cfg.peak_fit_min) p.last_peak_s = x;
  if (crate.hook_strength[c] >= cfg.hook_strength_min) {
    p.last_hook_s = x;
    // The length is still the old one here, which makes it the zero-based place of this track.
    p.hook_mark = static_cast<std::int64_t>(p.length);
  }
  // 11. Special run.
  if (special_c) {
    // Only the first track of a run moves the start and the run counter. Both outlive the run, so
    // the special gate can measure spacing from one run's start to the next.
    if (p.special_run == 0) {
      ++p.special_runs;
      p.special_run_start_s = x;
    }
    ++p.special_run;
  } else {
    p.special_run = 0;
  }
  // 12. Previews and discoveries.
  if (crate.is_preview[c]) {
    ++p.preview_count;
    ++p.preview_run;
  } else {
    p.preview_run = 0;
  }
  if (crate.flags[c] & track_flag::kDiscovery) {
    ++p.discovery_count;
    ++p.discovery_run;
  } else {
    p.discovery_run = 0;
  }
  // 13. Off target.
  if (path_off_target(crate, c, point, cfg)) ++p.off_target_count;
  // 14. Histories.
  p.vocal_history = (p.vocal_history * 16u) % (1u << 24) + static_cast<std::uint32_t>(crate.vocal_class[c]);
  // The modulus keeps the newest four tracks at 6 bits each, as the line above keeps six at 4
  // bits. Code 40 followed by 41 gives 40 * 64 + 41 = 2601.
  p.key_history = (p.key_history * 64u) % (1u << 24) + path_key_code(crate, c);
  // 15. Sketch.
  if (sketch) {
    // Trimming to 22 bits before the shift leaves room for twelve classes of 2 bits, which is why
    // sketch_count stops at 12.
    p.length_history = (p.length_history % (1u << 22)) * 4u + (sketch->length_class & 3u);
    p.sketch_count = std::min<std::uint32_t>(p.sketch_count + 1, 12);
    p.previous_move = p.last_move;
    p.last_move = sketch->move.code();
    p.last_length_class = sketch->length_class;
    if (sketch->move == transition::TransitionMove::double_drop) {
      // The older position must be saved before the newest overwrites it.
      p.double_drops_s[1] = p.double_drops_s[0];
      p.double_drops_s[0] = x;
      ++p.double_drop_count;
    }
  }
  // 16. Length and newest track.
  ++p.length;
  // Replaced only now, since the key, tempo and lane steps compare against the previous track.
  p.last_track = track;
  p.position_s = x;
  p.last_target_energy = static_cast<float>(point.target_energy);
}

}  // namespace kavrel::engine::set_plan
