// The deck's beat clock of one block: effective tempo, beat length, grid beat position at the
// block start, its fraction and the beats per output sample.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

namespace kavrel::engine {

// The fractional part of v in 0..1 (negative values count up from the beat below).
inline double positive_fraction(double v) {
  if (!std::isfinite(v)) return 0;
  double f = v - std::trunc(v);
  if (f < 0) f += 1.0;
  return f >= 1.0 ? 0.0 : f;
}

struct DeckBeatClockInput {
  double position_s = 0;  // position_frames / track rate (or / engine rate without a track)
  bool has_track = false;
  double track_bpm = 0;
  double first_beat_s = 0;
  double tempo_ratio = 1.0;
  std::optional<double> live_grid_bpm;
  std::optional<double> live_anchor_s;
  double sample_rate = 48000;
};

struct DeckBeatClock {
  double effective_bpm = 0;
  double beat_length_s = 0.5;
  double beat_position = 0;
  float beat_fraction = 0;
  double beats_per_sample = 0;
  double beat_at(std::size_t i) const { return beat_position + static_cast<double>(i) * beats_per_sample; }
};

DeckBeatClock compute_deck_beat_clock(const DeckBeatClockInput& in);

}  // namespace kavrel::engine
