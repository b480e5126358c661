/*
 * Turns mono audio into a beat grid: tempo, beat and downbeat times, and scores for how well they
 * fit. Samples become low- and high-band envelopes, these become novelty curves, and novelty peaks
 * become onset tracks whose times, strengths and weights run in parallel. Autocorrelation of the
 * low novelty proposes tempos. Phase coherence, which measures how tightly onsets gather at one
 * point of the beat cycle, ranks them, and a least-squares fit sharpens tempo and phase. The
 * result is then checked for octave errors and for drift between quarters of the track before
 * beats are laid out and scored. Times are in seconds, and frame positions convert through the
 * envelope frame rate.
 */
#include "analysis/beat_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <numeric>

#include "dsp/analysis_dsp.h"
#include "core/numeric.h"

namespace kavrel::engine::analysis {
namespace {



// x brought into [0, m).
double wrap(double x, double m) {
  // Written as a negated comparison so that a NaN period also gives 0.
  if (!(m > 0.0)) return 0.0;
  double r = std::fmod(x, m);
  if (r < 0.0) r += m;
  // Adding m to a tiny negative remainder can round to m itself, which would break the half-open
  // range.
  if (r >= m) r = 0.0;
  return r;
}

// Octave-shifts a tempo into 78..184 BPM: 70 becomes 140 and 200 becomes 100. The range is wider
// than an octave, so halving cannot fall below 78. The input must be positive and finite, because
// zero or infinity would never leave the loops; callers test this first.
double fold_tempo(double bpm) {
  while (bpm < 78.0) bpm *= 2.0;
  while (bpm > 184.0) bpm /= 2.0;
  return bpm;
}

double round_to(double value, double step) { return std::round(value / step) * step; }

// Bell curve over log2 of the tempo ratio, so half and double tempo are penalised equally. It is 1
// at the centre; with sharpness 2, one octave away gives exp(-2), about 0.135.
double tempo_prior(double bpm, double centre, double sharpness) {
  if (!(bpm > 0.0) || !std::isfinite(bpm)) return 0.0;
  const double l = std::log2(bpm / centre);
  return std::exp(-sharpness * l * l);
}

// Phase (seconds) belonging to a coherence angle at `cycles` cycles per beat.
double phase_of(const Coherence& c, double bpm, int cycles) {
  // The result lies in [0, period / cycles). At 120 BPM with 2 cycles, an angle of pi gives 0.125
  // s, a quarter of the 0.5 s beat. A missing angle counts as phase 0.
  if (!(bpm > 0.0) || !c.angle) return 0.0;
  const double omega = kTwoPi * cycles / (60.0 / bpm);
  return wrap(*c.angle, kTwoPi) / omega;
}

// Takes the shorter way round the cycle, so the result is at most half a period. With period 0.5,
// the points 0.01 and 0.49 are 0.02 apart, not 0.48.
double circular_distance(double a, double b, double period) {
  const double x = wrap(a - b, period);
  return std::min(x, period - x);
}

// Of the two beat positions a half-beat phase allows, the one circularly nearer the reference.
double choose_beat_phase(double half_phase, double reference, double period) {
  // A two-cycle phase is known only modulo half a beat, so both m and the point half a beat later
  // fit it equally well. A tie keeps m.
  const double m = wrap(half_phase, period);
  const double l = wrap(half_phase + period / 2.0, period);
  return circular_distance(l, reference, period) < circular_distance(m, reference, period) ? l : m;
}

// Two cycles per beat make onsets on the beat and half-way between beats reinforce each other. The
// score therefore rates a tempo well in off-beat music, but cannot tell which of the two positions
// is the beat.
double half_beat(const OnsetTrack& t, double bpm) {
  return phase_coherence(t.times, t.strengths, bpm, 2).strength;
}

// The interval is half-open, so an onset on the border of two neighbouring ranges is counted once.
// Order is kept and the three arrays stay in step.
OnsetTrack onsets_between(const OnsetTrack& track, double from, double to) {
  OnsetTrack out;
  for (std::size_t i = 0; i < track.size(); ++i) {
    const double t = track.times[i];
    if (t >= from && t < to) {
      out.times.push_back(t);
      out.strengths.push_back(track.strengths[i]);
      out.weights.push_back(track.weights[i]);
    }
  }
  return out;
}

}  // namespace

// The meaning of value depends on kind: seconds, a frame or onset count, or a sample rate. Counts
// are held as double, hence the %.0f.
std::string BeatGridError::message() const {
  char buf[128];
  switch (kind) {
    case Kind::TooLong:
      std::snprintf(buf, sizeof buf, "audio too long for beat grid analysis: %.3f s", value);
      break;
    case Kind::TooFewFrames:
      std::snprintf(buf, sizeof buf, "too few envelope frames for beat grid analysis: %.0f",
                    value);
      break;
    case Kind::TooFewOnsets:
      std::snprintf(buf, sizeof buf, "too few onsets for beat grid analysis: %.0f", value);
      break;
    case Kind::InvalidSampleRate:
      std::snprintf(buf, sizeof buf, "invalid sample rate for beat grid analysis: %g", value);
      break;
  }
  return buf;
}

// Frames are a whole number of samples apart, chosen to land near 1000 frames per second. 48000 Hz
// gives a hop of 48 and exactly 1000; 44100 Hz gives a hop of 44 and about 1002.27. Every
// conversion between frames and seconds depends on this matching the real spacing of the envelope
// frames.
double Envelopes::frame_rate_for(double sample_rate) {
  const double r = std::max(sample_rate, 8000.0);
  return r / std::max(std::round(r / 1000.0), 1.0);
}

Envelopes Envelopes::from_samples(const std::vector<float>& samples, double sample_rate) {
  Envelopes env;
  auto [low, high] = dsp::AnalysisDsp::dual_band_envelope(samples, sample_rate);
  env.low = std::move(low);
  env.high = std::move(high);
  env.frame_rate = frame_rate_for(sample_rate);
  // Duration comes from the sample count rather than the frame count, so it is not rounded to
  // whole frames.
  env.duration = sample_rate > 0.0 ? static_cast<double>(samples.size()) / sample_rate : 0.0;
  return env;
}

// Places each onset on a circle at angle omega * t and averages the weighted unit vectors.
// Strength is the length of that mean, from 0 to 1, and angle is its direction. At 120 BPM and one
// cycle, equal onsets at 0 and 0.25 s point opposite ways and give 0; with two cycles they
// coincide and give 1.
Coherence phase_coherence(const std::vector<double>& times, const std::vector<double>& weights,
                          double bpm, int cycles_per_beat) {
  Coherence out;
  if (!(bpm > 0.0) || times.empty()) return out;
  const double omega = kTwoPi * cycles_per_beat / (60.0 / bpm);
  double s = 0.0, c = 0.0, w_sum = 0.0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    // Onsets beyond the end of the weight list count with weight 1.
    const double w = i < weights.size() ? weights[i] : 1.0;
    // The negated test also drops NaN weights, which would otherwise spoil the sums.
    if (!std::isfinite(t) || !(w > 0.0)) continue;
    s += w * std::sin(omega * t);
    c += w * std::cos(omega * t);
    w_sum += w;
  }
  // With no usable onset the angle stays empty, which phase_of and its callers tell apart from a
  // true angle of 0.
  if (w_sum <= 1e-15) return out;
  out.strength = std::sqrt(s * s + c * c) / w_sum;
  out.angle = std::atan2(s, c);
  return out;
}

// Takes its argument by value because nth_element reorders it. An empty input gives 0.
double quickselect_median(std::vector<double> values) {
  const std::size_t n = values.size();
  if (n == 0) return 0.0;
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), mid, values.end());
  const double upper = *mid;
  if (n % 2 == 1) return upper;
  // After nth_element, everything before mid is no larger than *mid, so the largest of those is
  // the lower middle value. For 1, 9, 3, 5 the upper is 5, the lower is 3 and the median is 4.
  const double lower = *std::max_element(values.begin(), mid);
  return (upper + lower) / 2.0;
}

// Nearest-rank percentile without interpolation: for five values and p = 0.75 the index is round(4
// * 0.75) = 3, the fourth smallest. Values must not contain NaN, which would break the ordering
// the sort needs.
double BeatGridEstimator::percentile(const std::vector<double>& values, double p) {
  if (values.empty()) return 0.0;
  std::vector<double> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  const double index = std::round(static_cast<double>(sorted.size() - 1) * std::min(p, 1.0));
  const auto i = static_cast<std::size_t>(std::max(index, 0.0));
  return sorted[std::min(i, sorted.size() - 1)];
}

// Maps a free-text genre to a tempo range in BPM. No match gives nullopt, and the octave decision
// then uses the general 78..184 range with a prior centred on 125.
std::optional<std::pair<double, double>> BeatGridEstimator::genre_band(
    const std::optional<std::string>& genre) {
  if (!genre) return std::nullopt;
  std::string text = *genre;
  const auto is_space = [](unsigned char ch) { return std::isspace(ch) != 0; };
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.pop_back();
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (text.empty()) return std::nullopt;
  const auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
  // The first match wins, so the order of these tests matters: a text holding both techno and
  // house gets the techno range. The rfind call with position 0 tests for a prefix, so 140 counts
  // only at the start of the text.
  if (has("dubstep") || has("grime") || text.rfind("140", 0) == 0) return {{135.0, 150.0}};
  if (has("drum & bass") || has("drum and bass") || has("dnb") || has("jungle")) {
    return {{160.0, 180.0}};
  }
  if (has("trance")) return {{125.0, 145.0}};
  if (has("techno")) return {{120.0, 150.0}};
  if (has("house") || has("garage") || has("disco")) return {{115.0, 135.0}};
  return std::nullopt;
}

// Computes, for each frame, the rise in dB between a 15-frame mean centred three frames later and
// one centred three frames earlier. Falls and steady levels give 0, and so do the frames near both
// ends.
std::vector<float> BeatGridEstimator::onset_signal(const std::vector<float>& envelope) {
  const std::size_t n = envelope.size();
  std::vector<float> out(n, 0.0f);
  if (n < 10) return out;
  // Prefix sums make each window mean two lookups. Non-finite samples are added as 0, since a
  // single NaN would poison every later sum.
  std::vector<double> sums(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + finite_or_zero(double{envelope[i]});
  const auto level = [&](std::size_t j) {
    const std::size_t lo = j >= 7 ? j - 7 : 0;
    const std::size_t hi = std::min(j + 7, n - 1);
    const double mean = (sums[hi + 1] - sums[lo]) / static_cast<double>(hi - lo + 1);
    // The 1e-6 term puts silence at -120 dB instead of minus infinity.
    return 20.0 * std::log10(std::max(mean, 0.0) + 1e-6);
  };
  // The bounds keep k - 3 and k + 3 inside the envelope; level itself shortens windows that run
  // over an edge.
  for (std::size_t k = 6; k + 4 <= n; ++k) {
    const double rise = level(k + 3) - level(k - 3);
    if (rise > 0.0) out[k] = static_cast<float>(rise);
  }
  return out;
}

// Moves a novelty peak back to where the sound starts, with sub-frame precision. It finds the
// first frame near the peak that reaches 60 % of the local maximum, then walks back to the point
// 10 % above the preceding minimum. Times refer to frame centres, hence the 0.5.
double BeatGridEstimator::attack_time(const std::vector<float>& envelope, std::size_t k,
                                      double fr) {
  const std::size_t n = envelope.size();
  const double centre = (static_cast<double>(k) + 0.5) / fr;
  if (k >= n) return centre;
  const auto value = [&](std::size_t i) { return finite_or_zero(double{envelope[i]}); };
  const std::size_t w0 = k >= 10 ? k - 10 : 0;
  const std::size_t w1 = std::min(k + 30, n - 1);
  double peak = 0.0;
  for (std::size_t i = w0; i <= w1; ++i) peak = std::max(peak, value(i));
  if (peak <= 0.0) return centre;
  std::size_t j = w0;
  for (std::size_t i = w0; i <= w1; ++i) {
    if (value(i) >= 0.6 * peak) {
      j = i;
      break;
    }
  }
  // Looks for the quiet floor at most 30 frames before j, so that an earlier, unrelated sound does
  // not set the base.
  const std::size_t b0 = j >= 30 ? j - 30 : 0;
  double base = value(j);
  for (std::size_t i = b0; i <= j; ++i) base = std::min(base, value(i));
  const double threshold = base + 0.1 * (value(j) - base);
  std::size_t o = j;
  while (o > b0 && value(o) >= threshold) --o;
  // Interpolates the crossing between frames o and o + 1. With threshold 0.1 and values 0.05 and
  // 0.25, frac is 0.25. If the walk met no frame below the threshold, as with a flat envelope, the
  // time of frame j is used.
  if (o < j && value(o) < threshold) {
    const double diff = value(o + 1) - value(o);
    const double frac = diff > 1e-12 ? std::clamp((threshold - value(o)) / diff, 0.0, 1.0) : 0.0;
    return (static_cast<double>(o) + 0.5 + frac) / fr;
  }
  return (static_cast<double>(j) + 0.5) / fr;
}

// Picks onsets from a novelty curve in three stages: local maxima above a block threshold, then
// strongest-first thinning, then a return to time order. The envelope is read only when attacks
// are refined.
OnsetTrack BeatGridEstimator::band_onsets(const std::vector<float>& envelope,
                                          const std::vector<float>& novelty, bool refine_attacks,
                                          double fr) {
  OnsetTrack track;
  const std::size_t n = novelty.size();
  if (n < 3) return track;
  const auto value = [&](std::size_t i) { return finite_or_zero(double{novelty[i]}); };

  // Adaptive threshold per 4-second block: median plus twice the median absolute deviation.
  const auto block = static_cast<std::size_t>(std::max(std::round(4.0 * fr), 1.0));
  std::vector<double> thresholds;
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t end = std::min(start + block, n);
    std::vector<double> values;
    values.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) values.push_back(value(i));
    const double m = quickselect_median(values);
    for (double& v : values) v = std::fabs(v - m);
    // For the values 0, 0, 2, 4, 10 the median is 2, the deviations are 2, 2, 0, 2, 8 with median
    // 2, and the threshold is 6. The values are overwritten by their deviations, so m must be
    // taken first.
    thresholds.push_back(m + 2.0 * quickselect_median(std::move(values)));
  }

  struct Candidate {
    std::size_t frame;
    double value;
  };
  std::vector<Candidate> candidates;
  const auto w = static_cast<std::size_t>(std::max(std::round(0.04 * fr), 1.0));
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const double kv = novelty[k];
    if (!(kv > 0.0) || !std::isfinite(kv)) continue;
    if (kv < thresholds[k / block]) continue;
    // Strictly above the previous frame but only not below the next one, so a flat top is reported
    // once, at its first frame.
    if (!(kv > value(k - 1)) || kv < value(k + 1)) continue;
    const std::size_t lo = k >= w ? k - w : 0;
    const std::size_t hi = std::min(k + w, n - 1);
    bool is_max = true;
    // Equal maxima within the 40 ms window both pass here; the separation step below keeps just
    // one of them.
    for (std::size_t i = lo; i <= hi && is_max; ++i) is_max = kv >= value(i);
    if (is_max) candidates.push_back({k, kv});
  }

  // Minimum separation of 120 ms, strongest first.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Breaking ties by frame makes the order, and so the choice of onsets, deterministic.
    return a.value != b.value ? a.value > b.value : a.frame < b.frame;
  });
  const double separation = 0.12 * fr;
  std::vector<Candidate> kept;
  // At 1000 frames per second the separation is 120 frames. Given peaks of 5 at frame 100, 9 at
  // 180 and 4 at 290, frame 180 is taken first and the others, 80 and 110 frames away, are
  // dropped.
  for (const auto& c : candidates) {
    bool clear = true;
    for (const auto& k : kept) {
      const double gap = std::fabs(static_cast<double>(c.frame) - static_cast<double>(k.frame));
      if (gap < separation) {
        clear = false;
        break;
      }
    }
    if (clear) kept.push_back(c);
  }
  // Restores frame order, because refine_around_tempo reads the first and last entries as the span
  // of the track.
  std::sort(kept.begin(), kept.end(),
            [](const Candidate& a, const Candidate& b) { return a.frame < b.frame; });
  for (const auto& c : kept) {
    track.times.push_back(refine_attacks ? attack_time(envelope, c.frame, fr)
                                         : (static_cast<double>(c.frame) + 0.5) / fr);
    track.strengths.push_back(c.value);
    // Squaring lets strong onsets dominate the beat-rate phase and the line fit, while the
    // half-beat scores use the plain strengths.
    track.weights.push_back(c.value * c.value);
  }
  return track;
}

// Weighted least-squares line t = slope * k + phase through the onsets near a grid of tempo a and
// phase b, where k is the beat number. Returns the refined tempo and phase, or nullopt if the
// evidence is too thin or the slope strays.
std::optional<std::pair<double, double>> BeatGridEstimator::gated_fit(const OnsetTrack& onsets,
                                                                       double a, double b) {
  if (!(a > 0.0)) return std::nullopt;
  const double period = 60.0 / a;
  double count = 0, s = 0, swk = 0, swt = 0, swkt = 0, swkk = 0;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    const double t = onsets.times[i];
    const double w = i < onsets.weights.size() ? onsets.weights[i] : 0.0;
    if (!std::isfinite(t)) continue;
    const double k = std::round((t - b) / period);
    // Only onsets within 30 ms of a grid beat take part. At 120 BPM with phase 0.1, an onset at
    // 2.62 s gets k = 5; that beat lies at 2.6 s, so the onset is used.
    if (std::fabs(t - (k * period + b)) > 0.03 || !(w > 0.0)) continue;
    count += 1;
    s += w;
    swk += w * k;
    swt += w * t;
    swkt += w * k * t;
    swkk += w * k * k;
  }
  if (count < 16 || s <= 1e-12) return std::nullopt;
  const double k_mean = swk / s;
  const double variance = swkk - s * k_mean * k_mean;
  // With all onsets on one beat number there is no spread in k and the slope is undefined.
  if (variance <= 1e-12) return std::nullopt;
  const double t_mean = swt / s;
  const double slope = (swkt - s * k_mean * t_mean) / variance;
  // A period more than 2 % from the starting one is refused, since the beat numbers were assigned
  // using the old period.
  if (!(slope > 0.0) || std::fabs(slope / period - 1.0) > 0.02) return std::nullopt;
  return std::make_pair(60.0 / slope, wrap(t_mean - k_mean * slope, slope));
}

// Sharpens a tempo that is already close: fine search, phase, two line fits, then an optional snap
// to a whole BPM. Input that is more than about 0.3 % off lies outside the search.
CoreTempo BeatGridEstimator::refine_around_tempo(const OnsetTrack& onsets, double c) {
  // Fine search every 0.002 BPM over +-0.3 %.
  const double lo = std::max(0.997 * c, 39.0);
  const double hi = std::min(1.003 * c, 368.0);
  // For c = 125 the range is 124.625 to 125.375, which gives 375 steps.
  const long n = std::max(std::lround((hi - lo) / 0.002), 1L);
  double best = lo;
  double best_score = -1.0;
  for (long i = 0; i <= n; ++i) {
    const double candidate = lo + 0.002 * static_cast<double>(i);
    const double score = half_beat(onsets, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  double tempo = best;

  // Phase: the half-beat phase decides the position, the beat-rate phase which of its two beats.
  double period = 60.0 / tempo;
  const double h = phase_of(phase_coherence(onsets.times, onsets.strengths, tempo, 2), tempo, 2);
  const double g = phase_of(phase_coherence(onsets.times, onsets.weights, tempo, 1), tempo, 1);
  double v = choose_beat_phase(h, g, period);

  // The second pass assigns onsets to beats again using the improved tempo and phase. A failed fit
  // leaves the last good values in place.
  for (int pass = 0; pass < 2; ++pass) {
    if (auto fit = gated_fit(onsets, tempo, v)) {
      tempo = fit->first;
      v = fit->second;
    }
  }

  CoreTempo out;
  const double r = std::round(tempo);
  bool snapped = false;
  if (r > 0.0 && std::fabs(tempo - r) <= 0.03) {
    const double w = 60.0 / r;
    const double delta = std::fabs(w - 60.0 / tempo);
    if (!onsets.empty()) {
      const double first = onsets.times.front();
      const double last = onsets.times.back();
      const double beats_spanned = (last - first) / (60.0 / tempo);
      // Scales the error of one beat by the number of beats spanned, giving the drift over the
      // whole track. Moving 125.01 to 125 changes a beat by about 0.038 ms: 3.8 ms over 100 beats
      // passes the 4 ms limit, 11.5 ms over 300 does not.
      const double factor = (first < last && beats_spanned > 1.0) ? beats_spanned : 1.0;
      // The drift limit alone is not enough; the whole-number tempo must also keep 98 % of the
      // coherence.
      if (delta * factor <= 0.004 && half_beat(onsets, r) >= 0.98 * half_beat(onsets, tempo)) {
        OnsetTrack near;
        for (std::size_t i = 0; i < onsets.size(); ++i) {
          const double t = onsets.times[i];
          if (std::fabs(t - (std::round((t - v) / w) * w + v)) <= 0.03) {
            near.times.push_back(t);
            near.weights.push_back(i < onsets.weights.size() ? onsets.weights[i] : 1.0);
          }
        }
        // The phase belongs to the old period, so it is measured again at the snapped tempo from
        // the onsets close to that grid. With fewer than 16 of them the fitted phase stays, but
        // the tempo is still snapped.
        if (near.size() >= 16) {
          const Coherence coh = phase_coherence(near.times, near.weights, r, 1);
          if (coh.angle) v = phase_of(coh, r, 1);
        }
        snapped = true;
      }
    } else if (delta <= 0.004) {
      snapped = true;
    }
  }
  out.bpm = snapped ? r : std::round(tempo * 1000.0) / 1000.0;
  out.integer_snapped = snapped;
  period = 60.0 / out.bpm;
  // Wrapped with the period of the published, rounded tempo, so the phase is in [0, period) for
  // the values callers see.
  out.phase = wrap(v, period);
  return out;
}

// Proposes tempos from the autocorrelation of the novelty, chooses among the three strongest peaks
// by half-beat coherence, lets a hint compete, and refines the winner. A curve too short for the
// search starts from 125 BPM.
CoreTempo BeatGridEstimator::estimate_core_tempo(const std::vector<float>& novelty,
                                                 const OnsetTrack& onsets,
                                                 std::optional<double> bpm_hint, double fr) {
  double tempo = 125.0;
  const std::size_t n = novelty.size();
  if (n > 15) {
    double mean = 0.0;
    for (float v : novelty) mean += finite_or_zero(double{v});
    mean /= static_cast<double>(n);
    std::vector<double> p(n);
    // Subtracting the mean and clipping leaves only the peaks, so the steady background does not
    // correlate with itself at every lag.
    for (std::size_t i = 0; i < n; ++i) p[i] = std::max(finite_or_zero(double{novelty[i]}) - mean, 0.0);

    const double frames_per_minute = 60.0 * fr;
    // Lags are beat lengths in frames, so the fastest tempo gives the shortest lag. At 1000 frames
    // per second they run from 326 (184 BPM) to 770 (78 BPM).
    const long lo = std::max(static_cast<long>(std::floor(frames_per_minute / 184.0)), 1L);
    const long hi = std::min(static_cast<long>(std::ceil(frames_per_minute / 78.0)),
                             static_cast<long>(n) - 1);
    if (lo + 2 < hi) {
      std::vector<double> score(static_cast<std::size_t>(hi + 2), 0.0);
      const auto at = [&](long l) {
        return (l >= lo && l <= hi) ? score[static_cast<std::size_t>(l)] : 0.0;
      };
      for (long l = lo; l <= hi; ++l) {
        double sum = 0.0;
        const std::size_t count = n - static_cast<std::size_t>(l);
        for (std::size_t k = 0; k < count; ++k) sum += p[k] * p[k + static_cast<std::size_t>(l)];
        // Dividing by the number of overlapping pairs keeps long lags from scoring lower merely
        // because they have fewer products.
        const double a = sum / static_cast<double>(count);
        score[static_cast<std::size_t>(l)] =
            a * tempo_prior(frames_per_minute / static_cast<double>(l), 125.0, 2.0);
      }
      std::vector<long> peaks;
      for (long l = lo + 1; l <= hi - 1; ++l) {
        const double a = at(l);
        if (a > 0.0 && a >= at(l - 1) && a > at(l + 1)) peaks.push_back(l);
      }
      // The stable sort leaves peaks of equal score in order of lag, shortest first.
      std::stable_sort(peaks.begin(), peaks.end(), [&](long x, long y) { return at(x) > at(y); });
      double best_coherence = -1.0;
      for (std::size_t i = 0; i < peaks.size() && i < 3; ++i) {
        const long l = peaks[i];
        double lag = static_cast<double>(l);
        const double d = at(l - 1) - 2.0 * at(l) + at(l + 1);
        // Parabola through the peak and its neighbours gives a fractional lag. Scores 2, 4, 3 give
        // d = -3 and a shift of +0.17 frames towards the larger neighbour. The test on d avoids
        // dividing by almost zero on a flat top.
        if (d < -1e-18) lag += std::clamp((at(l - 1) - at(l + 1)) * 0.5 / d, -0.5, 0.5);
        const double candidate = std::clamp(frames_per_minute / lag, 78.0, 184.0);
        const double coh = half_beat(onsets, candidate);
        if (coh >= best_coherence) {
          best_coherence = coh;
          tempo = candidate;
        }
      }
    }
  }
  if (bpm_hint && std::isfinite(*bpm_hint) && *bpm_hint > 0.0) {
    const double t = std::round(fold_tempo(*bpm_hint) * 1000.0) / 1000.0;
    // The hint replaces the measured tempo only if it differs by more than 1.5 % and has strictly
    // better coherence. It is folded first, so 62.5 competes as 125.
    if (std::fabs(tempo / t - 1.0) > 0.015 && half_beat(onsets, tempo) < half_beat(onsets, t)) {
      tempo = t;
    }
  }
  return refine_around_tempo(onsets, tempo);
}

// Scores a finished grid against the onsets and the low envelope. Only beats in loud passages
// count towards the hit ratio and timing offset. Alignment, hits and offset form the confidence,
// and the accent on every fourth beat then adjusts the downbeat confidence. Beats must be in
// ascending order.
GridQuality BeatGridEstimator::phase_quality(const std::vector<double>& beats,
                                             const OnsetTrack& onsets, const Envelopes& envelopes,
                                             double timing_noise_ms, double bpm) {
  GridQuality q;
  q.coherence = half_beat(onsets, bpm);
  const std::size_t a = beats.size();
  const std::vector<float>& low = envelopes.low;
  const std::size_t n = low.size();
  const double fr = envelopes.frame_rate;
  // With fewer than four beats or no envelope the offset and hit ratio stay unset and confidence
  // is 0.
  if (a < 4 || n == 0) {
    q.alignment = q.coherence;
    q.downbeat_confidence = std::min(q.coherence, 1.0);
    q.confidence = 0.0;
    return q;
  }
  const double beat_len = 60.0 / std::max(bpm, 60.0);
  const auto frame_floor = [&](double t) {
    const double f = std::floor(t * fr);
    return std::min(static_cast<std::size_t>(std::max(f, 0.0)), n - 1);
  };
  const auto frame_ceil = [&](double t) {
    const double f = std::ceil(t * fr);
    return std::min(static_cast<std::size_t>(std::max(f, 0.0)), n);
  };
  const auto next_beat = [&](std::size_t i) {
    return i + 1 < a ? beats[i + 1] : beats[i] + beat_len;
  };

  // Loudness of each beat from running dB totals of the low envelope.
  std::vector<double> db_sums(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Sums dB values rather than amplitudes, so the level of a beat is the mean of its dB readings
    // and a short loud hit does not dominate it.
    db_sums[i + 1] =
        db_sums[i] + 20.0 * std::log10(std::max(finite_or_zero(double{low[i]}), 0.0) + 1e-6);
  }
  std::vector<double> level(a);
  for (std::size_t i = 0; i < a; ++i) {
    const std::size_t i0 = frame_floor(beats[i]);
    std::size_t i1 = frame_ceil(next_beat(i));
    // Guarantees at least one frame and so no division by zero. Since i0 is at most n - 1, i1
    // stays within db_sums.
    if (i1 <= i0) i1 = i0 + 1;
    level[i] = (db_sums[i1] - db_sums[i0]) / static_cast<double>(i1 - i0);
  }
  std::vector<double> smoothed(a);
  for (std::size_t i = 0; i < a; ++i) {
    const std::size_t lo = i >= 1 ? i - 1 : 0;
    const std::size_t hi = std::min(i + 2, a - 1);
    double sum = 0.0;
    for (std::size_t j = lo; j <= hi; ++j) sum += level[j];
    smoothed[i] = sum / static_cast<double>(hi - lo + 1);
  }
  // Beats more than 6 dB below the upper quartile are left out, so quiet passages do not lower the
  // hit ratio. With a quartile of -12 dB the limit is -18 dB.
  const double loud_threshold = percentile(smoothed, 0.75) - 6.0;

  struct PhaseCandidate {
    double offset_ms, strength, rival_strength;
  };
  std::vector<PhaseCandidate> candidates;
  std::vector<double> hits;
  std::size_t loud = 0;
  for (std::size_t i = 0; i < a; ++i) {
    if (smoothed[i] < loud_threshold) continue;
    ++loud;
    const double t = beats[i];
    const double period = i + 1 < a ? std::max(beats[i + 1] - t, 0.2) : beat_len;
    const double window = period * 0.25;
    std::optional<double> nearest;
    std::optional<std::size_t> strongest;
    for (std::size_t k = 0; k < onsets.size(); ++k) {
      const double d = std::fabs(onsets.times[k] - t);
      // Two separate searches: the nearest onset within 30 ms decides whether the beat is hit,
      // while the strongest within a quarter period is the one whose offset is measured.
      if (d <= 0.03 && (!nearest || d < *nearest)) nearest = d;
      if (d <= window && (!strongest || onsets.strengths[k] > onsets.strengths[*strongest])) {
        strongest = k;
      }
    }
    if (nearest) hits.push_back(*nearest * 1000.0);
    if (strongest) {
      const double st = onsets.times[*strongest];
      double rival = 0.0;
      for (std::size_t k = 0; k < onsets.size(); ++k) {
        // The rival is the strongest other onset in the window, at least 20 ms from the chosen
        // one. A strong rival makes the offset ambiguous.
        if (std::fabs(onsets.times[k] - t) <= window && std::fabs(onsets.times[k] - st) > 0.02) {
          rival = std::max(rival, onsets.strengths[k]);
        }
      }
      const double frame = std::min(std::round(fr * st), static_cast<double>(n - 1));
      const double attack =
          attack_time(low, static_cast<std::size_t>(std::max(frame, 0.0)), fr);
      candidates.push_back({std::fabs(attack - t) * 1000.0, onsets.strengths[*strongest], rival});
    }
  }

  const auto corrected = [&](double median) {
    // Removes the known timing noise in quadrature: a median of 10 ms with 6 ms of noise leaves 8
    // ms. Noise larger than the median gives 0.
    return std::sqrt(std::max(median * median - timing_noise_ms * timing_noise_ms, 0.0));
  };
  if (!candidates.empty()) {
    std::vector<double> all;
    for (const auto& c : candidates) all.push_back(c.offset_ms);
    double median = quickselect_median(all);
    if (candidates.size() >= 16) {
      std::vector<double> strengths;
      for (const auto& c : candidates) strengths.push_back(c.strength);
      const double p90 = percentile(strengths, 0.9);
      std::vector<double> clean;
      for (const auto& c : candidates) {
        // Prefers clear cases: at least half the 90th-percentile strength and 1.5 times the rival.
        // They replace the full median only when there are 16 or more.
        if (c.strength >= 0.5 * p90 && c.strength >= 1.5 * c.rival_strength) {
          clean.push_back(c.offset_ms);
        }
      }
      if (clean.size() >= 16) median = quickselect_median(std::move(clean));
    }
    q.median_offset_ms = median;
    q.corrected_offset_ms = corrected(median);
  }

  if (loud > 0) {
    const double ratio = static_cast<double>(hits.size()) / static_cast<double>(loud);
    q.hit_ratio = ratio;
    // Many beats are hit, yet the strongest onsets lie far off or gave no offset. The nearest
    // onsets are then tried instead, first on loud beats and then on all beats, and accepted only
    // if their median is at most 14 ms.
    if (ratio >= 0.55 && (!q.corrected_offset_ms || *q.corrected_offset_ms > 14.0)) {
      std::optional<double> better;
      if (hits.size() > 15 && quickselect_median(hits) <= 14.0) {
        better = quickselect_median(hits);
      } else {
        std::vector<double> every;
        for (double t : beats) {
          std::optional<double> nearest;
          for (double o : onsets.times) {
            const double d = std::fabs(o - t);
            if (d <= 0.03 && (!nearest || d < *nearest)) nearest = d;
          }
          if (nearest) every.push_back(*nearest * 1000.0);
        }
        if (every.size() > 31 &&
            static_cast<double>(every.size()) / static_cast<double>(a) >= 0.55) {
          const double u = quickselect_median(every);
          if (u <= 14.0) better = u;
        }
      }
      if (better) {
        q.median_offset_ms = *better;
        q.corrected_offset_ms = corrected(*better);
      }
    }
  }

  // Alignment: rewards onsets on the beat and half-way between beats alike.
  q.alignment = q.coherence;
  if (q.corrected_offset_ms && *q.corrected_offset_ms <= 14.0 && loud > 0 &&
      q.hit_ratio.value_or(0.0) >= 0.55) {
    double num = 0.0, den = 0.0;
    for (std::size_t k = 0; k < onsets.size(); ++k) {
      const double o = onsets.times[k];
      if (!std::isfinite(o)) continue;
      auto it = std::upper_bound(beats.begin(), beats.end(), o);
      // Index of the last beat not after the onset. An onset before the first beat uses beat 0,
      // and its negative fraction is folded into [0, 1) below.
      const std::size_t idx = it == beats.begin() ? 0 : static_cast<std::size_t>(it - beats.begin()) - 1;
      const double length = idx + 1 < a ? std::max(beats[idx + 1] - beats[idx], 0.2) : beat_len;
      double frac = (o - beats[idx]) / length;
      frac -= std::floor(frac);
      // The factor 2 * kTwoPi makes two cycles per beat: fractions 0 and 0.5 score +1, 0.25 and
      // 0.75 score -1.
      num += onsets.strengths[k] * std::cos(2.0 * kTwoPi * frac);
      den += onsets.strengths[k];
    }
    const double score = den <= 1e-12 ? 0.0 : std::clamp(num / den, 0.0, 1.0);
    q.alignment = std::max(q.coherence, score);
  }

  const double align_term = std::clamp(2.0 * (q.alignment - 0.3), 0.0, 1.0);
  const double hit_term =
      loud > 0 ? 0.3 * std::clamp(2.0 * (q.hit_ratio.value_or(0.0) - 0.3), 0.0, 1.0) : 0.0;
  const double offset_term =
      q.corrected_offset_ms ? 0.3 * std::clamp((25.0 - *q.corrected_offset_ms) / 17.0, 0.0, 1.0)
                            : 0.0;
  // The three parts can reach 0.4, 0.3 and 0.3. Alignment 0.6 gives 0.24, a hit ratio of 0.65
  // gives 0.21 and an offset of 16.5 ms gives 0.15, so the confidence is 0.60.
  q.confidence = std::clamp(0.4 * align_term + hit_term + offset_term, 0.0, 1.0);

  if (a < 8) {
    q.downbeat_confidence = q.confidence;
    return q;
  }
  double bin_sum[4] = {}, bin_count[4] = {};
  const double accent_window = std::min(beat_len * 0.25, 0.12);
  for (std::size_t i = 0; i < a; ++i) {
    const std::size_t f0 = frame_floor(beats[i]);
    std::size_t f1 = frame_ceil(beats[i] + accent_window);
    if (f1 <= f0) f1 = f0 + 1;
    double sum = 0.0;
    for (std::size_t f = f0; f < f1; ++f) sum += finite_or_zero(double{low[f]});
    // Bin 0 holds beats 0, 4, 8 and so on, the same beats that estimate_from_envelopes lists as
    // downbeats.
    bin_sum[i % 4] += sum / static_cast<double>(f1 - f0);
    bin_count[i % 4] += 1;
  }
  double m[4];
  double mx = 0.0;
  for (int b = 0; b < 4; ++b) {
    m[b] = bin_count[b] > 0 ? bin_sum[b] / bin_count[b] : 0.0;
    mx = std::max(mx, m[b]);
  }
  const double avg = (m[0] + m[1] + m[2] + m[3]) / 4.0;
  // The accent grows from 0 at 0.85 times the average low energy to 0.25 at 1.2 times. Four
  // equally loud beats give a ratio of 1 and about 0.107.
  double accent = avg > 1e-9 ? 0.25 * std::min(std::max(m[0] / avg - 0.85, 0.0), 0.35) / 0.35
                             : 0.125;
  if (!(mx > 1e-6)) accent = 0.0;
  q.downbeat_confidence = std::clamp(0.75 * q.confidence + accent, 0.0, 1.0);
  return q;
}

// Checks the cheap limits before computing envelopes. The sample rate comes first because the
// duration is divided by it; audio over 900 s is refused.
BeatGridResult BeatGridEstimator::estimate_mono(const std::vector<float>& samples,
                                                double sample_rate, std::optional<double> bpm_hint,
                                                std::optional<std::string> genre) const {
  if (!std::isfinite(sample_rate) || !(sample_rate > 0.0)) {
    return BeatGridError{BeatGridError::Kind::InvalidSampleRate, sample_rate};
  }
  const double duration = static_cast<double>(samples.size()) / sample_rate;
  if (duration > 900.0) return BeatGridError{BeatGridError::Kind::TooLong, duration};
  Envelopes env = Envelopes::from_samples(samples, sample_rate);
  if (env.low.size() < 16) {
    return BeatGridError{BeatGridError::Kind::TooFewFrames, static_cast<double>(env.low.size())};
  }
  return estimate_from_envelopes(env, bpm_hint, std::move(genre));
}

// Runs the whole chain from envelopes to finished estimate: onsets, core tempo, octave choice,
// fits per quarter, beat layout and scoring. Only the low band must supply 16 onsets; the high
// band serves solely to judge double tempo.
BeatGridResult BeatGridEstimator::estimate_from_envelopes(const Envelopes& env,
                                                          std::optional<double> bpm_hint,
                                                          std::optional<std::string> genre) const {
  const double fr = env.frame_rate;
  const std::vector<float> low_novelty = onset_signal(env.low);
  const std::vector<float> high_novelty = onset_signal(env.high);
  const OnsetTrack low = band_onsets(env.low, low_novelty, true, fr);
  const OnsetTrack high = band_onsets(env.high, high_novelty, false, fr);
  if (low.size() < 16) {
    return BeatGridError{BeatGridError::Kind::TooFewOnsets, static_cast<double>(low.size())};
  }

  BeatGridEstimate est;
  CoreTempo core = estimate_core_tempo(low_novelty, low, bpm_hint, fr);
  const double j = core.bpm;

  // Octave decision between half, single and double tempo.
  const auto beat_rate = [](const OnsetTrack& t, const std::vector<double>& w, double bpm) {
    // One cycle per beat is used here because the half-beat score rewards off-beat onsets as much
    // as beats and so says little about the octave.
    return bpm > 0.0 ? phase_coherence(t.times, w, bpm, 1).strength : 0.0;
  };
  const double single_score = beat_rate(low, low.weights, j);
  const double cand_bpm[3] = {j / 2.0, j, 2.0 * j};
  const double cand_score[3] = {beat_rate(low, low.weights, j / 2.0), single_score,
                                std::min(beat_rate(high, high.strengths, 2.0 * j), single_score)};
  const double best_score = std::max({cand_score[0], cand_score[1], cand_score[2], 0.0});
  const auto band = genre_band(genre);
  const double band_lo = band ? band->first : 78.0;
  const double band_hi = band ? band->second : 184.0;
  int chosen = -1;
  double chosen_key = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double bpm = cand_bpm[i];
    // Candidates need 80 % of the best score; among those, genre or prior decides. Without a
    // genre, 87 BPM has a prior of about 0.58 and 174 about 0.63, so 174 wins if its score is high
    // enough.
    if (!(bpm >= band_lo && bpm <= band_hi && cand_score[i] >= 0.8 * best_score)) continue;
    if (band) {
      // Distance in octaves from the geometric centre of the band, about 124.6 BPM for 115..135.
      const double distance = std::fabs(std::log2(bpm / std::sqrt(band_lo * band_hi)));
      if (chosen < 0 || distance < chosen_key) {
        chosen = i;
        chosen_key = distance;
      }
    } else {
      const double prior = tempo_prior(bpm, 125.0, 2.0);
      if (chosen < 0 || prior >= chosen_key) {
        chosen = i;
        chosen_key = prior;
      }
    }
  }
  double chosen_bpm;
  if (chosen >= 0) {
    chosen_bpm = cand_bpm[chosen];
  } else {
    chosen_bpm = (std::isfinite(j) && j > 0.0) ? fold_tempo(j) : 120.0;
    est.no_octave_candidate = true;
  }
  chosen_bpm = round_to(chosen_bpm, 0.001);
  // Core tempos already have at most three decimals, so keeping the single tempo leaves the
  // difference near zero and the earlier phase and snap stand. A new octave needs its own
  // refinement.
  if (std::fabs(chosen_bpm - j) > 1e-6) core = refine_around_tempo(low, chosen_bpm);
  const double g = core.bpm;
  const double period = 60.0 / g;
  const double phi = core.phase;

  // Quarters: local tempo and phase, tempo drift.
  const double last_onset = low.empty() ? 0.0 : low.times.back();
  const double end = std::max(env.duration, last_onset + period);
  // The microsecond of slack keeps a beat that falls on the end from being lost to rounding.
  const double end_inclusive = end + 1e-6;
  const double quarter = std::max(end * 0.25, 1.0);
  bool variable = false;
  std::vector<QuarterFit> fits;
  std::vector<double> offsets;
  for (int qi = 0; qi < 4; ++qi) {
    const double from = qi * quarter;
    const double to = qi == 3 ? end_inclusive : (qi + 1) * quarter;
    const double centre = (from + to) / 2.0;
    const OnsetTrack local = onsets_between(low, from, to);
    if (local.size() < 16) continue;

    // Coarse search over 3 % either side in steps of 0.02 BPM, for 120 BPM from 116.4 to 123.6 in
    // 360 steps. The loop after it refines within 0.02 of the winner in steps of 0.002.
    const long steps = std::max(std::lround((1.03 * g - 0.97 * g) / 0.02), 1L);
    double s = 0.97 * g;
    double s_score = -1.0;
    for (long i = 0; i <= steps; ++i) {
      const double candidate = 0.97 * g + static_cast<double>(i) * 0.02;
      const double score = half_beat(local, candidate);
      if (score > s_score) {
        s_score = score;
        s = candidate;
      }
    }
    const double coarse = s;
    for (int i = 0; i <= 20; ++i) {
      const double candidate = coarse - 0.02 + i * 0.002;
      const double score = half_beat(local, candidate);
      if (score > s_score) {
        s_score = score;
        s = candidate;
      }
    }
    // A quarter without a clear pulse gives no fit, so it cannot make the tempo look variable.
    if (s_score < 0.3) continue;

    const double w = 60.0 / s;
    const double h = phase_of(phase_coherence(local.times, local.strengths, s, 2), s, 2);
    const Coherence beat_coh = phase_coherence(local.times, local.weights, s, 1);
    double reference;
    if (s > 0.0 && beat_coh.strength >= 0.35) {
      reference = phase_of(beat_coh, s, 1);
    } else {
      // When the quarter's own beat phase is too weak, the global beat nearest its centre decides
      // which half-beat position is the beat.
      reference = wrap(std::round((centre - phi) / period) * period + phi, w);
    }
    const double chosen_phase = choose_beat_phase(h, reference, w);

    double local_bpm = s, local_phase = chosen_phase;
    auto fit = gated_fit(local, s, chosen_phase);
    auto refit = fit ? gated_fit(local, fit->first, fit->second) : gated_fit(local, s, chosen_phase);
    if (refit) {
      local_bpm = refit->first;
      local_phase = refit->second;
    } else if (fit) {
      local_bpm = fit->first;
      local_phase = fit->second;
    }
    const double z = 60.0 / local_bpm;
    if (std::fabs(z - period) / period > 0.0015) {
      const double r_global = half_beat(local, g);
      const double r_local = half_beat(local, 60.0 / z);
      // A different period alone is not enough: even after losing 15 %, the local coherence must
      // still exceed that of the global tempo.
      if (0.85 * r_local > r_global) variable = true;
    }
    // Compares the local beat nearest the centre with the global beat closest to it, so the offset
    // is at most half a period either way.
    const double b_local = std::round((centre - local_phase) / z) * z + local_phase;
    const double b_global = std::round((b_local - phi) / period) * period + phi;
    offsets.push_back(b_local - b_global);
    fits.push_back({centre, z, local_phase});
  }
  if (offsets.size() >= 2) {
    const auto [mn, mx] = std::minmax_element(offsets.begin(), offsets.end());
    // The spread is tested, not the size, so a constant shift does not count as drift. Offsets of
    // 5, 8 and 34 ms spread by 29 ms and mark the track variable.
    if (*mx - *mn > 0.025) variable = true;
  }

  // Interpolation needs two fitted quarters; with fewer, the constant grid is used even if
  // variable is set.
  if (variable && fits.size() >= 2) {
    const QuarterFit& first = fits.front();
    const QuarterFit& last = fits.back();
    double t = first.phase;
    while (t <= end_inclusive && est.beats.size() < kMaxBeats) {
      // Pull the beat a little towards the heaviest onset within 40 ms.
      std::optional<std::size_t> pick;
      for (std::size_t k = 0; k < low.size(); ++k) {
        const double o = low.times[k];
        if (o >= t - 0.04 && o <= t + 0.04 && (!pick || low.weights[k] > low.weights[*pick])) {
          pick = k;
        }
      }
      // Moves the beat 30 % of the way, so an onset 20 ms late shifts it by 6 ms. Later beats
      // build on t, so the correction carries forward and the grid follows the music.
      if (pick) t += 0.3 * (low.times[*pick] - t);
      est.beats.push_back(t);
      double local_period = last.period;
      if (t <= first.centre) {
        local_period = first.period;
      } else if (t < last.centre) {
        for (std::size_t i = 0; i + 1 < fits.size(); ++i) {
          const QuarterFit& a = fits[i];
          const QuarterFit& c = fits[i + 1];
          if (a.centre <= t && t <= c.centre) {
            const double span = std::max(c.centre - a.centre, 1e-6);
            // The period changes linearly between quarter centres and is held constant outside
            // them. From 0.50 s at 10 s to 0.48 s at 50 s, a beat at 30 s is followed 0.49 s
            // later.
            local_period = a.period + (c.period - a.period) * std::clamp((t - a.centre) / span, 0.0, 1.0);
            break;
          }
        }
      }
      t += local_period;
    }
    est.bpm = std::round(60.0 / first.period * 1000.0) / 1000.0;
    est.end_bpm = std::round(60.0 / last.period * 1000.0) / 1000.0;
    est.constant_tempo = false;
    est.variable_tempo = true;
  } else {
    for (double t = phi; t <= end_inclusive && est.beats.size() < kMaxBeats; t += period) {
      est.beats.push_back(t);
    }
    est.bpm = g;
    est.constant_tempo = true;
    est.variable_tempo = false;
  }
  // Every fourth beat from the first one is a downbeat; this assumes four beats to a bar and a
  // grid starting on beat one.
  for (std::size_t i = 0; i < est.beats.size(); i += 4) est.downbeats.push_back(est.beats[i]);

  // For a variable grid est.bpm is the tempo of the first fitted quarter, so the coherence score
  // measures the whole track against that tempo.
  const GridQuality q = phase_quality(est.beats, low, env, timing_noise_ms, est.bpm);
  est.median_offset_ms = q.median_offset_ms;
  est.corrected_offset_ms = q.corrected_offset_ms;
  est.hit_ratio = q.hit_ratio;
  est.coherence = q.coherence;
  est.alignment = q.alignment;
  est.downbeat_confidence = q.downbeat_confidence;
  est.confidence = q.confidence;
  est.onset_count = static_cast<unsigned>(low.size());
  est.integer_snapped = core.integer_snapped;
  return est;
}

}  // namespace kavrel::engine::analysis
