#include "analysis/track_grid.h"

#include <algorithm>

namespace kavrel::engine::analysis {
namespace {

// Appends beats first + k * spacing (k = 0, 1, ...) below `end`, up to the beat limit; beats at
// list indices divisible by 4 are downbeats too.
void lay_beats(TrackGrid& grid, double first, double spacing, double end) {
  for (std::size_t k = 0; grid.beats.size() < kMaxTrackBeats; ++k) {
    const double t = first + static_cast<double>(k) * spacing;
    if (!(t < end)) break;
    if (grid.beats.size() % 4 == 0) grid.downbeats.push_back(t);
    grid.beats.push_back(t);
  }
}

}  // namespace

TrackGrid fallback_grid(const std::optional<std::pair<double, double>>& tempo_and_first_beat,
                        double duration_s) {
  TrackGrid grid;
  grid.confidence = kFallbackConfidence;
  grid.bpm = tempo_and_first_beat ? tempo_and_first_beat->first : kFallbackTempo;
  const double start = tempo_and_first_beat ? std::max(tempo_and_first_beat->second, 0.0) : 0.0;
  // A tempo that is not a number would lay no beats at all; it spaces like the slowest tempo.
  const double spacing = 60.0 / (grid.bpm >= 60.0 ? grid.bpm : 60.0);
  lay_beats(grid, start, spacing, duration_s);
  return grid;
}

void extend_grid_to_duration(TrackGrid& grid, double analysed_s, double duration_s) {
  if (duration_s > analysed_s + 1.0 && !grid.beats.empty() && grid.bpm >= 40.0) {
    const double spacing = 60.0 / std::min(grid.bpm, 240.0);
    lay_beats(grid, grid.beats.back() + spacing, spacing, duration_s);
  } else if (grid.beats.size() > kMaxTrackBeats) {
    grid.beats.resize(kMaxTrackBeats);
  }
}

}  // namespace kavrel::engine::analysis
