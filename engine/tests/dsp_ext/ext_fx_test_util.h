#pragma once
// Rendering helpers shared by the extended effect tests: a deck stand-in that calls the
// processing the way the deck renderer does, generated signals and simple measures.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/extended_fx.h"

namespace ext_test {

using kavrel::engine::dsp::ExtendedDeckFx;
using kavrel::engine::dsp::ExtFxSample;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

struct Rendered {
  std::vector<float> ml, mr, tl, tr;
  size_t size() const { return ml.size(); }
};

// Plays a deck: a running beat clock at `bpm`, level per sample, and the deck renderer's choice
// between processing and feeding the capture.
struct Deck {
  std::unique_ptr<ExtendedDeckFx> fx;
  double bpm = 120.0;
  double rate = kRate;
  uint64_t n = 0;  // samples played

  explicit Deck(double sample_rate = kRate)
      : fx(std::make_unique<ExtendedDeckFx>(sample_rate)), rate(sample_rate) {}

  double beat() const { return double(n) * bpm / (60.0 * rate); }

  ExtFxSample step(float l, float r, float level = 1.0f) {
    ExtFxSample s;
    if (fx->needs_processing()) {
      s = fx->process_extended_fx_with_tail(l, r, level, beat(), bpm);
    } else {
      fx->feed_capture_sample(l, r, level);
      s = {l, r, 0.0f, 0.0f};
    }
    ++n;
    return s;
  }

  template <class Gen>
  Rendered render(size_t frames, Gen gen, float level = 1.0f) {
    Rendered out;
    out.ml.reserve(frames);
    out.mr.reserve(frames);
    out.tl.reserve(frames);
    out.tr.reserve(frames);
    for (size_t i = 0; i < frames; ++i) {
      const auto [l, r] = gen(n);
      const ExtFxSample s = step(l, r, level);
      out.ml.push_back(s.main_l);
      out.mr.push_back(s.main_r);
      out.tl.push_back(s.tail_l);
      out.tr.push_back(s.tail_r);
    }
    return out;
  }
};

struct Pair {
  float l, r;
};

inline auto silence() {
  return [](uint64_t) { return Pair{0.0f, 0.0f}; };
}
inline auto impulse_at(uint64_t at, float amp = 1.0f) {
  return [=](uint64_t i) { return Pair{i == at ? amp : 0.0f, i == at ? amp : 0.0f}; };
}
inline auto sine_gen(double freq, double amp = 0.5, double rate = kRate) {
  return [=](uint64_t i) {
    const float v = static_cast<float>(amp * std::sin(2.0 * kPi * freq * double(i) / rate));
    return Pair{v, v};
  };
}
// A signal whose every sample differs from its neighbours: a slow chirp.
inline auto chirp_gen(double rate = kRate) {
  return [=](uint64_t i) {
    const double t = double(i) / rate;
    const float v = static_cast<float>(0.5 * std::sin(2.0 * kPi * (110.0 * t + 40.0 * t * t)));
    return Pair{v, static_cast<float>(0.8 * v)};
  };
}

// Index of the first sample from `from` whose magnitude exceeds `eps`, or -1.
inline long first_above(const std::vector<float>& v, size_t from, float eps = 1e-6f) {
  for (size_t i = from; i < v.size(); ++i)
    if (std::fabs(v[i]) > eps) return long(i);
  return -1;
}

inline double rms(const std::vector<float>& v, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
  return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

// Goertzel magnitude of `freq` over v[from, to), normalised to the amplitude of a pure sine.
inline double tone_level(const std::vector<float>& v, size_t from, size_t to, double freq,
                         double rate = kRate) {
  const double w = 2.0 * kPi * freq / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = v[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::max(p, 0.0)) / double(to - from);
}

}  // namespace ext_test
