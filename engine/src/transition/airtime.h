#pragma once

// Airtime: how long a track stays on air before the next transition. A style row gives the
// minimum, target and maximum bar counts; a fixed slot, a set clock, a tempo factor and a seeded
// jitter move them; the track's last usable beat gives the deadline. Excerpts get a window that
// ends at the last usable phrase. Pure and deterministic for equal requests.

#include <cstdint>
#include <optional>
#include <string>

namespace kavrel::engine::transition {

// SplitMix64: a 64-bit state advanced by the golden-ratio constant and mixed by the finaliser.
struct SplitMix64 {
  static constexpr std::uint64_t gamma = 0x9E3779B97F4A7C15ull;
  std::uint64_t state = 0;

  static constexpr std::uint64_t mix(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
  }
  constexpr std::uint64_t next() {
    state += gamma;
    return mix(state);
  }
};

struct AirtimeRequest {
  std::optional<double> slot_s;
  std::optional<double> clock_minutes;
  std::optional<double> excerpt_end;  // present exactly for an excerpt
  std::optional<std::uint32_t> tracks_left;
  std::optional<std::uint32_t> queue_left;
  double bpm = 0.0;
  double tempo_factor = 1.0;
  double offset = 0.0;
  std::uint64_t seed = 0;
  std::uint64_t stream = 0;
  double first_beat = 0.0;
  double last_beat = 0.0;
  double tail_beats = 0.0;
  double grid_origin = 0.0;
  std::uint8_t style = 0;  // 0 Long blends, 1 Club, 2 Fast
};

struct AirtimeWindow {
  std::string text;
  double start_beat = 0.0;
  double target_bars = 0.0;
  double min_bars = 0.0;
  double max_bars = 0.0;
  double phrase_bars = 0.0;
  double deadline_beat = 0.0;
  double offset = 0.0;
  bool excerpt = false;
};

struct TrackStructure;

namespace airtime {

AirtimeWindow make(const AirtimeRequest& request);

// The request of the engine's link preview for an outgoing track: its excerpt end (for excerpts),
// the analysed tempo times the playing tempo ratio, its first and last beats and grid origin, a
// tail of 8 beats, no slot, clock or queue, seed and stream 0.
AirtimeRequest request_for(const TrackStructure& s, std::uint8_t style, double tempo_ratio = 1.0);

// x rounded half away from zero as decimal digits ("-" for negatives); "0" for NaN or a magnitude
// of 2^63 or more.
std::string whole(double x);

}  // namespace airtime

}  // namespace kavrel::engine::transition
