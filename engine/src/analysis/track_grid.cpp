/*
 * Builds a beat grid for a whole track, preferring the envelope-based estimator and falling back
 * to evenly spaced beats from a flux tempo or a fixed default. An estimated grid covers only the
 * analysed samples, so it is then continued at its own tempo up to the track duration. Both routes
 * add beats through one helper, which enforces the beat limit.
 */
#include "analysis/track_grid.h"

#include <algorithm>
#include <variant>

#include "analysis/beat_grid.h"
#include "analysis/key_chroma.h"

namespace kavrel::engine::analysis {
namespace {

// Appends beats first + k * spacing (k = 0, 1, ...) below `end`, up to the beat limit; beats at
// list indices divisible by 4 are downbeats too.
void lay_beats(TrackGrid& grid, double first, double spacing, double end) {
  // Each time is computed from k rather than by repeated addition, so rounding errors do not build
  // up over a long track.
  for (std::size_t k = 0; grid.beats.size() < kMaxTrackBeats; ++k) {
    const double t = first + static_cast<double>(k) * spacing;
    if (!(t < end)) break;
    if (grid.beats.size() % 4 == 0) grid.downbeats.push_back(t);
    grid.beats.push_back(t);
  }
}

}  // namespace

// Without a tempo the beats start at 0; a negative first beat is also moved to 0.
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
  // Needs a last beat to continue from, and ignores a gap of one second or less. Tempos above 240
  // are spaced as 240, 0.25 s apart.
  if (duration_s > analysed_s + 1.0 && !grid.beats.empty() && grid.bpm >= 40.0) {
    const double spacing = 60.0 / std::min(grid.bpm, 240.0);
    lay_beats(grid, grid.beats.back() + spacing, spacing, duration_s);
  } else if (grid.beats.size() > kMaxTrackBeats) {
    grid.beats.resize(kMaxTrackBeats);
  }
}

TrackGrid estimate_track_grid(const std::vector<float>& mono, double sample_rate, double duration_s) {
  const std::size_t n = mono.size();
  // Tracks over 900 seconds, and rates that are not positive, go straight to the fallback, as do
  // too few envelope frames or an estimator result without a grid.
  if (sample_rate > 0.0 && static_cast<double>(n) / sample_rate <= 900.0) {
    const auto envelopes = Envelopes::from_samples(mono, sample_rate);
    if (envelopes.low.size() >= 16) {
      auto found = BeatGridEstimator{}.estimate_from_envelopes(envelopes, std::nullopt, std::nullopt);
      if (auto* e = std::get_if<BeatGridEstimate>(&found)) {
        TrackGrid grid{e->bpm, std::move(e->beats), std::move(e->downbeats), e->confidence};
        extend_grid_to_duration(grid, static_cast<double>(n) / sample_rate, duration_s);
        return grid;
      }
    }
  }
  TrackGrid grid = fallback_grid(KeyChromaAnalyzer::fallback_flux_tempo(mono, sample_rate), duration_s);
  extend_grid_to_duration(grid, static_cast<double>(n) / std::max(sample_rate, 1.0), duration_s);
  return grid;
}

}  // namespace kavrel::engine::analysis
