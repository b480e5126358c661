#pragma once
// The beat grid a track analysis reports: the estimator's grid of the analysed start of the file,
// or a constant grid from a coarse tempo, carried on to the end of the whole file.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kavrel::engine::analysis {

struct TrackGrid {
  double bpm = 0.0;
  std::vector<double> beats;
  std::vector<double> downbeats;
  double confidence = 0.0;
};

inline constexpr std::size_t kMaxTrackBeats = 2400;
inline constexpr double kFallbackTempo = 128.0;
inline constexpr double kFallbackConfidence = 0.45;

// A constant grid from a coarse (tempo, first beat) over the whole duration, 128 BPM from 0 when
// there is none: beats every 60 / max(tempo, 60) s, every fourth a downbeat, at most 2400 beats.
TrackGrid fallback_grid(const std::optional<std::pair<double, double>>& tempo_and_first_beat,
                        double duration_s);

// Adds beats after the last one, every 60 / min(tempo, 240) s up to the duration (every beat whose
// index is a multiple of 4 also a downbeat), when the file lasts more than a second past the
// analysed span and the tempo is at least 40; otherwise keeps at most the first 2400 beats.
void extend_grid_to_duration(TrackGrid& grid, double analysed_s, double duration_s);

// The grid of a track analysis: the estimator's grid of the analysed mono start of the file
// (when it lasts at most 900 s and gives at least 16 envelope frames), else the fallback grid of
// the coarse flux tempo, then carried on to the whole file's duration.
TrackGrid estimate_track_grid(const std::vector<float>& mono, double sample_rate, double duration_s);

}  // namespace kavrel::engine::analysis
