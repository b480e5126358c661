#pragma once
// Tempo, beat grid, downbeats and grid confidence of mono PCM.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavrel::engine::analysis {

// Low (< 150 Hz) and high (> 2500 Hz) band envelopes of mono PCM on a common frame grid.
struct Envelopes {
  std::vector<float> low;
  std::vector<float> high;
  double frame_rate = 0.0;  // r / max(round(r / 1000), 1) with r = max(sample rate, 8000)
  double duration = 0.0;    // seconds of analysed PCM

  // Builds both envelopes of `samples` with the frame rate and duration rules above.
  static Envelopes from_samples(const std::vector<float>& samples, double sample_rate);
  static double frame_rate_for(double sample_rate);
};

// Onsets picked from one band, ordered by time; weight = strength squared.
struct OnsetTrack {
  std::vector<double> times;
  std::vector<double> strengths;
  std::vector<double> weights;
  std::size_t size() const { return times.size(); }
  bool empty() const { return times.empty(); }
};

struct CoreTempo {
  double bpm = 0.0;
  double phase = 0.0;  // seconds, in [0, 60 / bpm)
  bool integer_snapped = false;
};

struct QuarterFit {
  double centre = 0.0;
  double period = 0.0;
  double phase = 0.0;
};

struct GridQuality {
  std::optional<double> median_offset_ms;
  std::optional<double> corrected_offset_ms;
  std::optional<double> hit_ratio;
  double coherence = 0.0;
  double alignment = 0.0;
  double downbeat_confidence = 0.0;
  double confidence = 0.0;
};

struct BeatGridEstimate {
  double bpm = 0.0;
  std::optional<double> end_bpm;
  std::vector<double> beats;
  std::vector<double> downbeats;
  std::optional<double> median_offset_ms;
  std::optional<double> corrected_offset_ms;
  std::optional<double> hit_ratio;
  double coherence = 0.0;
  double alignment = 0.0;
  double downbeat_confidence = 0.0;
  double confidence = 0.0;
  unsigned onset_count = 0;
  bool constant_tempo = true;
  bool variable_tempo = false;
  bool integer_snapped = false;
  bool no_octave_candidate = false;
};

struct BeatGridError {
  enum class Kind { TooLong, TooFewFrames, TooFewOnsets, InvalidSampleRate };
  Kind kind;
  double value;  // duration, frame count, onset count or rate
  std::string message() const;
};

using BeatGridResult = std::variant<BeatGridEstimate, BeatGridError>;

// Strength of the alignment of onsets with a tempo (0..1) and the angle of their mean phase.
struct Coherence {
  double strength = 0.0;
  std::optional<double> angle;
};
Coherence phase_coherence(const std::vector<double>& times, const std::vector<double>& weights,
                          double bpm, int cycles_per_beat);

// Median by selection: rank n / 2, and for an even count the mean with the largest value below.
double quickselect_median(std::vector<double> values);

struct BeatGridEstimator {
  static constexpr std::size_t kMaxBeats = 200000;
  double timing_noise_ms = 7.3;

  BeatGridResult estimate_mono(const std::vector<float>& samples, double sample_rate,
                               std::optional<double> bpm_hint,
                               std::optional<std::string> genre) const;
  BeatGridResult estimate_from_envelopes(const Envelopes& envelopes,
                                         std::optional<double> bpm_hint,
                                         std::optional<std::string> genre) const;

  static std::optional<std::pair<double, double>> genre_band(const std::optional<std::string>& genre);

  static std::vector<float> onset_signal(const std::vector<float>& envelope);
  static OnsetTrack band_onsets(const std::vector<float>& envelope, const std::vector<float>& novelty,
                                bool refine_attacks, double frame_rate);
  static double attack_time(const std::vector<float>& envelope, std::size_t frame,
                            double frame_rate);

  static CoreTempo estimate_core_tempo(const std::vector<float>& novelty, const OnsetTrack& onsets,
                                       std::optional<double> bpm_hint, double frame_rate);
  static CoreTempo refine_around_tempo(const OnsetTrack& onsets, double bpm);
  static std::optional<std::pair<double, double>> gated_fit(const OnsetTrack& onsets, double bpm,
                                                            double phase);

  static GridQuality phase_quality(const std::vector<double>& beats, const OnsetTrack& onsets,
                                   const Envelopes& envelopes, double timing_noise_ms, double bpm);
  static double percentile(const std::vector<double>& values, double p);
};

}  // namespace kavrel::engine::analysis
