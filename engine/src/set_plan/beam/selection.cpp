/*
 * Decides which track may follow a path and what the link to it could look like. SetBeam::pair
 * measures the two tracks against the path, the sketcher turns those measurements into a move with
 * a length and a strength, and the gates test the candidate against the path's history. The full
 * evaluation runs the cheap gates first and goes on to energy, fatigue, sound and pair checks only
 * if they admit the track. Refusals come back as a code, while relaxed rules lower a penalty that
 * is zero or negative. Without a sketch, the conditions that depend on the link's allowed lengths
 * do not refuse anything.
 */
#include "set_plan/beam/selection.h"

#include <algorithm>
#include <cmath>

#include "set_plan/score_context.h"
#include "transition/tempo.h"

namespace kavrel::engine::set_plan {
namespace {

using transition::TransitionMove;

bool gate_flag(const CrateArrays& crate, std::size_t t, std::uint16_t bit) {
  return (crate.flags[t] & bit) != 0;
}

bool gate_exempt(const ScoreContext& context, std::int32_t c) {
  return context.exempt.count(c) != 0;
}

// The lower of two confidences; a candidate value that is not a number gives the last one's.
float gate_min_confidence(float last, float candidate) {
  if (std::isnan(candidate)) return last;
  return candidate < last ? candidate : last;
}

}  // namespace

// Grades how far apart two keys are, with 0 for the same key, larger values for looser relations
// and 6 when either number is outside 1 to 12. Mode 1 is one mode and any other value counts as
// the second.
std::uint8_t SetBeam::key_relation(std::uint8_t last_number, std::uint8_t last_mode,
                                   std::uint8_t next_number, std::uint8_t next_mode) noexcept {
  if (last_number < 1 || last_number > 12 || next_number < 1 || next_number > 12) return 6;
  // The remainder of a negative number is negative in C++, so 12 is added before the second
  // modulo. Going from 12 to 1 gives -11, then 1, a single step up.
  const int d = ((static_cast<int>(next_number) - static_cast<int>(last_number)) % 12 + 12) % 12;
  const bool last_a = last_mode == 1;
  const bool next_a = next_mode == 1;
  if (last_a == next_a) {
    // Indexed by steps round the circle and symmetric, so direction does not matter: 2 and 10
    // steps both give 2. The opposite key, at 6 steps, has its own grade 4.
    static constexpr std::uint8_t same_mode[12] = {0, 1, 2, 3, 5, 5, 4, 5, 5, 3, 2, 1};
    return same_mode[d];
  }
  if (d == 0) return 1;
  // The two mode changes mirror each other, so swapping the tracks keeps the grade. From 8 in mode
  // 1 to 11 in the other mode is 3 steps and gives 2; the way back is 9 steps and also gives 2.
  if (last_a) {
    if (d == 3 || d == 11) return 2;
    if (d == 1) return 3;
    return 5;
  }
  if (d == 1 || d == 9) return 2;
  if (d == 11) return 3;
  return 5;
}

BeamPair SetBeam::pair(std::int32_t last, std::int32_t candidate, const PathState& path,
                       const ArcPoint& point, const CrateArrays& crate,
                       const ScoreContext& context) {
  const auto l = static_cast<std::size_t>(last);
  const auto c = static_cast<std::size_t>(candidate);
  BeamPair p;
  if (const auto it = context.pair_lab.find(pair_key(static_cast<std::uint32_t>(last),
                                                     static_cast<std::uint32_t>(candidate)));
      it != context.pair_lab.end())
    p.pair_lab = it->second;
  p.key_confidence = gate_min_confidence(crate.key_confidence[l], crate.key_confidence[c]);
  const double bpm_in = std::max(static_cast<double>(crate.bpm_in[c]), 1.0);
  // Measured from the tempo the path is running at, not from the last track's own BPM. A path at
  // 126 and a track at 120 give 0.05; the floor of 1 above prevents division by zero.
  p.tempo_gap = static_cast<float>(std::fabs(path.tempo_bpm / bpm_in - 1.0));
  p.peak_moment = point.moment >= 8 && point.moment <= 12;
  p.fixed_flag = context.fixed_flag;
  p.pace = context.pace;
  p.last_length = path.last_length_class;
  p.last_move = path.last_move;
  p.key_relation = key_relation(crate.key_number[l], crate.key_mode[l], crate.key_number[c],
                                crate.key_mode[c]);
  return p;
}

// Tests run from the most restrictive case down, so the first match fixes the move. Later branches
// can rely on the gap being at most 6% and, after the hard test, on there being no clash or heavy
// collision.
LinkSketch DefaultLinkSketcher::sketch(const SketchSides& out, const SketchSides& in,
                                       const BeamPair& pair) const {
  LinkSketch s;
  s.collision = std::clamp(out.out_tonal * in.in_tonal, 0.0f, 1.0f);
  if (std::isnan(s.collision)) s.collision = 0.0f;
  // A gap that is not finite counts as 100%, which leads to fx_exit.
  const double g = std::isfinite(pair.tempo_gap) ? static_cast<double>(pair.tempo_gap) : 1.0;
  const float a = pair.key_confidence;
  const std::uint8_t h = pair.key_relation;
  // A clash needs a key confidence of at least 0.3. The unknown relation 6 is not a clash.
  const bool clash = a >= 0.3f && (h == 4 || h == 5);
  const bool is_short = in.short_only || clash || !(g <= 0.045 && s.collision < 0.45f);
  // Each condition here also makes the link short, so a hard link is always short, but a short one
  // need not be hard.
  const bool hard = g > 0.06 || s.collision >= 0.65f || clash;
  const auto set_move = [&s](TransitionMove move, std::uint8_t length_class, float beats) {
    s.move = move;
    s.length_class = length_class;
    s.beats = beats;
  };
  if (g > 0.06) {
    // Stands before the hard test, so a strong tonal collision alone does not prevent a double
    // drop. A clash cannot reach it, because the relation must be below 3.
    set_move(TransitionMove::fx_exit, 0, 4);
  } else if (h < 3 && pair.peak_moment && out.drop_out && in.drop_in) {
    set_move(TransitionMove::double_drop, 0, 8);
  } else if (hard) {
    set_move(TransitionMove::cut, 0, 4);
  } else if (pair.pace == 0) {
    // Within each pace the last move is consulted so that the usual choice is not simply repeated:
    // at pace 0 drop_swap gives way to bass_swap, and the slower paces alternate in the same way.
    if (pair.last_move == TransitionMove::drop_swap)
      set_move(TransitionMove::bass_swap, 1, 16);
    else
      set_move(TransitionMove::drop_swap, 0, 8);
  } else if (pair.pace == 1) {
    if (is_short || pair.last_move != TransitionMove::bass_swap) {
      if (pair.last_move != TransitionMove::bass_swap)
        set_move(TransitionMove::bass_swap, 1, 16);
      else
        set_move(TransitionMove::eq_swap, 1, 16);
    } else {
      set_move(TransitionMove::phrase_blend, 2, 32);
    }
  } else if (is_short || pair.last_move == TransitionMove::phrase_blend) {
    set_move(TransitionMove::eq_swap, 1, 24);
  } else {
    set_move(TransitionMove::phrase_blend, 2, 32);
  }
  // Bits 0, 1 and 2 stand for length classes 0, 1 and 2. A hard link gives 1, a short one that is
  // not hard gives 3 and an unrestricted one gives 7, so the class chosen above is always
  // included.
  s.allowed = static_cast<std::uint16_t>(1 + (hard ? 0 : 2) + (is_short ? 0 : 4));
  // With a gap of 0.02 and relation 1 this is 8 - 2.4 - 1.5 = 4.1, and a pair_lab value of 80 adds
  // 2. Relation 6 is capped, so an unknown key costs as much as the worst known relation.
  double strength = 8.0 - 120.0 * g - 1.5 * static_cast<double>(std::min<std::uint8_t>(h, 5));
  if (pair.pair_lab) strength += (static_cast<double>(*pair.pair_lab) - 60.0) * 0.1;
  s.strength = static_cast<float>(strength);
  s.short_hard = is_short && hard;
  s.drop_moment = (g <= 0.045 && h < 3) ? pair.peak_moment : false;
  s.present = 1;
  return s;
}

// Outside window mode, one use blocks a song for the rest of the set. In window mode it blocks
// only while a play is younger than repeat_window_s. Songs in blocked_songs are refused in both
// modes.
bool SelectionGates::song_blocked(std::int16_t song, const PathState& path,
                                  const CrateArrays& crate, bool window_mode, double position_s,
                                  double repeat_window_s) {
  if (song < 0 || static_cast<std::size_t>(song) >= kMaxDenseSongs) return false;
  const auto s = static_cast<std::size_t>(song);
  if (path.blocked_songs.test(s)) return true;
  if (!window_mode) return path.used_songs.test(s);
  if (!path.used_songs.test(s)) return false;
  for (std::uint32_t back = 0; back < path.ring_count; ++back) {
    const std::uint32_t slot = path.ring_slot(back);
    if (!(position_s - static_cast<double>(path.ring_starts[slot]) < repeat_window_s)) continue;
    const auto t = static_cast<std::size_t>(path.ring_tracks[slot]);
    for (std::size_t k = 0; k < 3; ++k)
      if (crate.song_id(t, k) == song) return true;
  }
  // The song was used but its play was not found inside the window, and a full ring may have
  // dropped older plays. If even the oldest entry is still inside, a dropped play might be too, so
  // the song is refused. With tracks 180 s apart, the oldest is 5580 s behind the newest, which a
  // window of 7200 s would still cover.
  if (path.ring_count == kPathRingSize) {
    const std::uint32_t oldest = path.ring_slot(kPathRingSize - 1);
    if (position_s - static_cast<double>(path.ring_starts[oldest]) < repeat_window_s) return true;
  }
  return false;
}

// Returns true for a repeat. Exemption lifts only the family rule; song repeats apply to exempt
// tracks as well.
bool SelectionGates::identity(std::int32_t candidate, const PathState& path,
                              const CrateArrays& crate, const ScoreContext& context, bool exempt,
                              double position_s) {
  const auto c = static_cast<std::size_t>(candidate);
  for (std::size_t k = 0; k < 3; ++k)
    if (song_blocked(crate.song_id(c, k), path, crate, context.song_window_mode, position_s,
                     context.config.song_repeat_window_s))
      return true;
  if (!exempt && crate.family_key[c] != 0) {
    const std::uint32_t n = std::min(context.config.family_repeat_tracks, path.ring_count);
    for (std::uint32_t back = 0; back < n; ++back)
      if (crate.family_key[static_cast<std::size_t>(path.ring_tracks[path.ring_slot(back)])] ==
          crate.family_key[c])
        return true;
  }
  return false;
}

// Gates run in a fixed order and the first refusal wins. Relaxed gates subtract from soft_penalty
// as they pass, so the value may already be lowered when a later gate refuses; it is meaningful
// only together with kAdmitted.
GateCode SelectionGates::cheap(std::int32_t last, std::int32_t candidate, const PathState& path,
                               const ArcPoint& point, const CrateArrays& crate,
                               const ScoreContext& context, const std::optional<LinkSketch>& sketch,
                               bool skip_soft_gates, bool honour_requested, std::uint8_t hint,
                               float& soft_penalty) {
  using namespace gate_code;
  const auto c = static_cast<std::size_t>(candidate);
  const ScoreConfig& cfg = context.config;
  const double pos = point.position_s;
  const bool e = (honour_requested || (hint & gate_hint::kHonourRequested)) && crate.requested[c];
  // A pinned track skips every later gate, song repeats included; only exclusion still stops it.
  if (crate.pinned[c]) return crate.excluded[c] ? kRefused : kAdmitted;
  if (crate.excluded[c]) return kRefused;
  if (gate_flag(crate, c, track_flag::kRefused)) return kRefused;
  if (gate_flag(crate, c, track_flag::kRefusedUnlessAllowed) &&
      !(context.special_admitted && !context.fixed_flag))
    return kRefused;
  const bool exempt = gate_exempt(context, candidate);
  if (last < 0) {
    if (!crate.identity_known[c] || gate_flag(crate, c, track_flag::kSpecial) ||
        gate_flag(crate, c, track_flag::kRefusedUnlessAllowed) || crate.key_number[c] == 0)
      return kNotOpener;
    return identity(candidate, path, crate, context, exempt, pos) ? kSongRepeat : kAdmitted;
  }
  const auto l = static_cast<std::size_t>(last);
  if (identity(candidate, path, crate, context, exempt, pos)) return kSongRepeat;

  // Artists.
  if (!e && !gate_flag(crate, c, track_flag::kSignature)) {
    const bool relax = (hint & gate_hint::kRelaxArtist) != 0;
    if (crate.primary_artist[c] != 0) {
      for (std::uint32_t back = 0; back < path.ring_count; ++back) {
        const std::uint32_t slot = path.ring_slot(back);
        // The walk goes from newest to oldest, so the first entry beyond the window ends the
        // search.
        if (!(pos - static_cast<double>(path.ring_starts[slot]) <= cfg.artist_window_s)) break;
        if (crate.primary_artist[static_cast<std::size_t>(path.ring_tracks[slot])] != crate.primary_artist[c])
          continue;
        // Relaxing forgives a match further back but never one with the track just played, at back
        // 0. The charge is taken once here, and the lookback below can add one more.
        if (relax && back > 0) {
          soft_penalty -= cfg.relaxed_gate_penalty;
          break;
        }
        return kArtistRepeat;
      }
    }
    if (crate.group_key[c] != 0 && crate.group_key[c] == crate.group_key[l]) return kArtistRepeat;
    const std::uint32_t lookback = std::min(cfg.artist_lookback_tracks, path.ring_count);
    bool charged = false;
    for (std::uint32_t back = 0; back < lookback && !charged; ++back) {
      const auto t = static_cast<std::size_t>(path.ring_tracks[path.ring_slot(back)]);
      bool shared = false;
      for (std::size_t i = 0; i < 4 && !shared; ++i) {
        const std::int32_t a = crate.artist_slots[c * 4 + i];
        // Zero is an empty slot. Without this skip, two tracks with empty slots would seem to
        // share an artist.
        if (a == 0) continue;
        for (std::size_t j = 0; j < 4; ++j)
          if (crate.artist_slots[t * 4 + j] == a) shared = true;
      }
      if (!shared) continue;
      if (relax && back > 0) {
        soft_penalty -= cfg.relaxed_gate_penalty;
        charged = true;
      } else {
        return kArtistRepeat;
      }
    }
  }

  const bool special_c = gate_flag(crate, c, track_flag::kSpecial);
  const bool special_last = gate_flag(crate, l, track_flag::kSpecial);

  // Lanes.
  if (!exempt) {
    // A request lifts the avoided lanes whether or not requests are honoured, unlike the artist
    // and tempo gates, which need both.
    if (!crate.requested[c] && (context.avoid_mask & lane_bit(crate.lane[c]))) return kLane;
    if (StyleLanes::distance(crate.lane[l], crate.lane[c]) >= cfg.lane_jump_distance) {
      const bool recent = path.last_lane_jump_s >= 0.0 && pos - path.last_lane_jump_s < cfg.lane_jump_spacing_s;
      const bool narrow = sketch && (sketch->allowed & 1u) == 0;
      if (recent || narrow) {
        if (hint & gate_hint::kRelaxLaneJump)
          soft_penalty -= cfg.relaxed_gate_penalty;
        else
          return kLane;
      }
    }
  }

  // Tempo.
  if (!e && !exempt && !special_c && !special_last) {
    const double bpm_in = crate.bpm_in[c];
    const bool lands = transition::TempoMath::landing(path.tempo_bpm, bpm_in, point.target_bpm).has_value();
    const bool young = path.tempo_run < cfg.tempo_run_min ||
                       (path.last_reset_s >= 0.0 && pos - path.last_reset_s < cfg.tempo_reset_spacing_s);
    // A tempo that does not land is accepted once the path has settled, meaning its run is long
    // enough and its last reset far enough back. Only a young path refuses it, or charges for it
    // when relaxed.
    if (!lands && young) {
      const bool no_window = context.tempo_low == 0.0 && context.tempo_high == 0.0;
      const bool inside = bpm_in >= context.tempo_low && bpm_in <= context.tempo_high;
      if ((hint & gate_hint::kRelaxTempo) && (no_window || inside))
        soft_penalty -= cfg.relaxed_gate_penalty;
      else
        return kTempo;
    }
    // Limits off-target tracks to a share of the set, counting this candidate. With a share of 0.1
    // and 19 tracks placed, floor(20 * 0.1) = 2, so a second off-target track passes and a third
    // is refused.
    if (context.fixed_flag && point.target_bpm > 0.0 &&
        std::fabs(bpm_in / point.target_bpm - 1.0) > cfg.tempo_off_target &&
        std::floor((path.length + 1) * cfg.tempo_drift_share) < static_cast<double>(path.off_target_count + 1))
      return kTempo;
  }

  // Special tracks.
  if (!exempt) {
    const bool k = sketch ? (sketch->allowed & 1u) != 0 : true;
    // Special tracks come in runs. Starting one needs hype, a peak moment and enough distance from
    // the previous run's start; continuing stops at special_run_max, and leaving is refused until
    // special_run_min is reached.
    if (special_c) {
      if (special_last) {
        if (path.special_run >= cfg.special_run_max || !k) return kSpecialRun;
      } else {
        const bool peak = point.moment >= 8 && point.moment <= 12;
        const bool spaced = path.special_runs == 0 ||
                            (path.special_run_start_s >= 0.0 && pos - path.special_run_start_s >= cfg.special_spacing_s);
        if (!(context.hype && peak && spaced && k)) return kSpecialRun;
      }
    } else if (special_last) {
      if (path.special_run < cfg.special_run_min || !k) return kSpecialRun;
    }
  }

  // Previews.
  if (crate.is_preview[c] && !crate.preview_ok[c]) {
    // Skipping the soft gates returns from both branches here, so neither the preview policy nor
    // the discovery rule below is applied.
    if (skip_soft_gates) return kAdmitted;
    if (context.preview_policy == 0) return kPreview;
    if (context.preview_policy != 1) {
      if (context.party) {
        if (!(context.party_hook_mask & lane_bit(crate.lane[c]))) return kPreview;
      } else if (path.preview_run >= cfg.preview_run_max) {
        return kPreview;
      }
    }
  } else if (skip_soft_gates) {
    return kAdmitted;
  }

  if (gate_flag(crate, c, track_flag::kDiscovery) && path.discovery_run > 0) return kDiscovery;
  return kAdmitted;
}

// Returns the code with its penalty. Every refusal carries 0, so penalties gathered before it are
// dropped, and openers and pinned tracks are admitted without the remaining checks.
std::pair<GateCode, float> SelectionGates::evaluate(std::int32_t last, std::int32_t candidate,
                                                    const PathState& path, const ArcPoint& point,
                                                    const CrateArrays& crate,
                                                    const std::optional<LinkSketch>& sketch,
                                                    const ScoreContext& context,
                                                    bool skip_soft_gates, bool honour_requested,
                                                    std::uint8_t hint) {
  using namespace gate_code;
  float p = 0.0f;
  const GateCode code = cheap(last, candidate, path, point, crate, context, sketch,
                              skip_soft_gates, honour_requested, hint, p);
  if (code != kAdmitted) return {code, 0.0f};
  const auto c = static_cast<std::size_t>(candidate);
  if (last < 0 || crate.pinned[c]) return {kAdmitted, 0.0f};
  const auto l = static_cast<std::size_t>(last);
  const ScoreConfig& cfg = context.config;
  const double pos = point.position_s;
  const bool exempt = gate_exempt(context, candidate);
  // Turns energy and fatigue refusals into penalties. It has no effect on the sound and pair
  // checks.
  const bool x = (hint & gate_hint::kEnergyPenaltyOnly) || exempt ||
                 ((honour_requested || (hint & gate_hint::kHonourRequested)) && crate.requested[c]);

  // Energy jump.
  const double delta = static_cast<double>(crate.energy[c]) - static_cast<double>(crate.energy[l]);
  const double arc_change = point.target_energy - static_cast<double>(path.last_target_energy);
  const double direction_min = cfg.arc_direction_min;
  const bool rises = arc_change >= direction_min;
  const bool falls = -arc_change >= direction_min;
  const double drop_allow = (falls || point.moment > 13) ? cfg.energy_drop_allowance_down : cfg.energy_drop_allowance;
  const bool lift_moment = point.moment == 7 || point.moment == 9 || point.moment == 12;
  const double rise_allow = (rises || lift_moment) ? cfg.energy_rise_allowance_up : cfg.energy_rise_allowance;
  // Only the part of the jump beyond the allowance counts. A rise of 0.3 with 0.2 allowed leaves
  // 0.1, and at confidence 0.5 this costs half of energy_jump_penalty.
  const double excess = std::max({-delta - drop_allow, delta - rise_allow, 0.0});
  if (excess > 0.000001) {
    const double conf = std::min(crate.energy_confidence[c], crate.energy_confidence[l]);
    if (conf >= cfg.gate_confidence_min && !x) return {kEnergyJump, 0.0f};
    p -= static_cast<float>(conf * excess / 0.1 * cfg.energy_jump_penalty);
  }

  // Fatigue.
  const bool wide = context.pace != 0 && !context.party;
  const double high_window = wide ? cfg.high_run_s_b : cfg.high_run_s_a;
  const double peak_spacing = wide ? cfg.peak_spacing_s_b : cfg.peak_spacing_s_a;
  std::uint32_t fatigue = 0;
  // A long high run tires only while the path has placed fewer non-high tracks than the crate's
  // low_energy_count. After that, the gate stops asking for a rest.
  if (crate.energy[c] >= cfg.high_energy_min && path.high_run_start_s >= 0.0 &&
      pos - path.high_run_start_s >= high_window && path.non_high_count < crate.low_energy_count)
    fatigue = 1;
  if (crate.peak_fit[c] >= cfg.peak_fit_min) {
    if (path.last_peak_s >= 0.0 && pos - path.last_peak_s < peak_spacing) ++fatigue;
    if (context.fixed_flag) {
      if (point.moment < 2 && crate.hook_strength[c] < cfg.hook_strength_min) ++fatigue;
    } else if (point.moment < 4) {
      ++fatigue;
    }
  }
  if (fatigue > 0) {
    // Uses the candidate's confidence alone, whereas the energy jump uses the weaker of both
    // tracks.
    if (crate.energy_confidence[c] >= cfg.gate_confidence_min && !x) return {kFatigue, 0.0f};
    p -= static_cast<float>(fatigue) * cfg.fatigue_penalty;
  }

  // Sound.
  const float d = crate.sound_or_proxy(l, c, cfg).second;
  // Exemption lifts the general distance limit but not the stricter one for links whose sketch
  // rules out length class 0.
  if ((d > cfg.sound_distance_max && !exempt) ||
      (sketch && d > cfg.sound_distance_max_short && (sketch->allowed & 1u) == 0))
    return {kSound, 0.0f};

  // Pair.
  const std::uint32_t key = pair_key(static_cast<std::uint32_t>(last), static_cast<std::uint32_t>(candidate));
  // A veto holds for exempt and requested tracks too. A low pair_lab value, by contrast, refuses
  // only when the sketch leaves bit 0 unset.
  if (context.vetoed.count(key)) return {kPair, 0.0f};
  if (const auto it = context.pair_lab.find(key);
      it != context.pair_lab.end() && it->second < cfg.pair_lab_min && sketch && (sketch->allowed & 1u) == 0)
    return {kPair, 0.0f};
  return {kAdmitted, p};
}

}  // namespace kavrel::engine::set_plan
