#pragma once

// Small structures for the situation solver, anchor candidate and pair fact tests: a plain
// four-to-the-floor track with a level per bar, a major phrase line every 32 beats, firm
// downbeats on every beat and a usable body over the whole track, which each test then bends.

#include <cstdint>
#include <string>
#include <vector>

#include "transition/mix_points.h"
#include "transition/track.h"

namespace kavrel::engine::transition::test {

inline TrackStructure plain_track(double last_beat, double level_db = -8.0) {
  TrackStructure s;
  s.intel.track_id = "plain";
  s.intel.bpm = 128.0;
  s.intel.usable_start = 0.0;
  s.intel.usable_end = last_beat;
  s.intel.max_blend_bars = 16;
  s.intel.phrase_confidence = 0.9;
  for (double b = 0.0; b <= last_beat; b += 32.0)
    s.intel.phrase_lines.push_back(PhraseLine{b, 0.9, 3, 2, 1});
  BeatFeatures beats;
  beats.onset_strength.assign(static_cast<std::size_t>(last_beat) + 8, 10.0f);
  s.intel.beat_features = beats;
  s.bar_levels.assign(static_cast<std::size_t>(last_beat / 4.0) + 1, level_db);
  s.structure_bpm = 128.0;
  s.first_beat = 0.0;
  s.last_beat = last_beat;
  s.length_beats = last_beat;
  return s;
}

inline Anchor anchor(std::string label, double beat, std::uint8_t kind, bool aligned = true,
                     double strength = 1.0) {
  return Anchor{std::move(label), beat, strength, aligned, kind};
}

inline IntelSection section(double start, double end, std::uint8_t kind) {
  return IntelSection{"", start, end, 0.9, kind, 0};
}

inline MixPointScored offered(const Anchor& a, double score = 1.0, std::string reason = "") {
  return MixPointScored{a, std::move(reason), score};
}

}  // namespace kavrel::engine::transition::test
