// Small crates for the path, gate, score and director tests: every row is a plain, confident
// track unless the test changes it.
#pragma once

#include <string>
#include <vector>

#include "set_plan/beam/path_state.h"
#include "set_plan/beam/selection.h"
#include "set_plan/beam/selection_score.h"
#include "set_plan/score_context.h"

namespace kavrel::engine::set_plan::test {

inline CrateRow beam_row(std::string id, float bpm = 124.0f, float energy = 0.5f) {
  CrateRow r;
  r.id = std::move(id);
  r.song_hashes = {static_cast<std::uint32_t>(std::hash<std::string>{}(r.id) | 1u)};
  r.identity_known = true;
  r.lane = StyleLane::House;
  r.bpm = r.bpm_in = r.bpm_out = bpm;
  r.energy = energy;
  r.energy_confidence = 0.9f;
  r.key_number = 8;
  r.key_mode = 1;
  r.key_confidence = 0.9f;
  r.vocal_class = VocalClass::None;
  r.vocal_confidence = 0.9f;
  r.duration_s = 300.0f;
  return r;
}

// A neutral context: full tempo tolerance, balanced keys, club pace, nothing banned.
inline ScoreContext beam_context() {
  ScoreContext c;
  c.bpm_tolerance = 6.0;
  c.key_priority = 0.5;
  c.key_style = 1;
  c.pace = 1;
  c.preview_policy = 1;
  return c;
}

inline ArcPoint beam_point(double position_s, double energy = 0.5, std::uint8_t moment = 5) {
  ArcPoint p;
  p.position_s = position_s;
  p.target_energy = energy;
  p.play_length_s = 300.0;
  p.vocal_target = 1.0;
  p.moment = moment;
  return p;
}

// A path of the given crate indexes, one every `spacing_s` seconds from 0, played at their own tempo.
inline PathState beam_path(const CrateArrays& crate, const ScoreContext& ctx, const std::vector<int>& order,
                           double spacing_s = 300.0) {
  PathState p = PathState::start(order.front(), beam_point(0.0), crate, ctx, 255, 0.0,
                                 crate.bpm_out[static_cast<std::size_t>(order.front())], 255);
  for (std::size_t i = 1; i < order.size(); ++i) {
    const double at = spacing_s * static_cast<double>(i);
    PathState::append(p, order[i], std::nullopt, beam_point(at), crate, ctx, at,
                      crate.bpm_in[static_cast<std::size_t>(order[i])]);
  }
  return p;
}

}  // namespace kavrel::engine::set_plan::test
