#pragma once
// Building blocks of the extended deck effects: the sample guard, stereo rings that forget in
// O(1), the shared windowed-sinc tables with their 128-tap stereo reader, the linear ring
// readers, a raised-cosine gain ramp, a stereo Chamberlin state-variable filter and the
// spin-back speed law. Everything here is allocation-free after creation.

#include <stdint.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kavrel::engine::dsp {

// Every sample the extended effects store or return passes this: non-finite or below 1e-24 in
// magnitude becomes 0, anything else is clamped to -6..+6.
inline float fx_guard(double v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-24) return 0.0f;
  return static_cast<float>(v < -6.0 ? -6.0 : (v > 6.0 ? 6.0 : v));
}

// fx_guard with one test for the usual case, a magnitude from 1e-24 to 6, where the value only
// becomes a float; anything else takes fx_guard itself. The same result for every input.
inline float fx_guard_fast(double v) {
  const double a = std::fabs(v);
  if (a >= 1e-24 && a <= 6.0) [[likely]]
    return static_cast<float>(v);
  return fx_guard(v);
}

inline double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Two doubles in one vector (a stereo pair), for the fast forms of the per-sample steps.
using DoublePair = double __attribute__((vector_size(16)));
using DoublePairMask = long long __attribute__((vector_size(16)));

// fx_guard on both lanes without branches, each lane's result as the double of its float.
inline DoublePair fx_guard_pair(DoublePair v) {
  const DoublePair a = reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(v) & 0x7FFFFFFFFFFFFFFFLL);
  const DoublePairMask keep = (a >= 1e-24) & (a <= 1.7976931348623157e308);  // finite and not tiny; NaN fails
  const DoublePair lo = DoublePair{} - 6.0, hi = DoublePair{} + 6.0;
  // fx_guard's v < -6 ? -6 : (v > 6 ? 6 : v), for every lane the mask keeps.
  DoublePair c = hi < v ? hi : v;
  c = c < lo ? lo : c;
  c = reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(c) & keep);
  return DoublePair{static_cast<double>(static_cast<float>(c[0])), static_cast<double>(static_cast<float>(c[1]))};
}

// fx_guard_fast on both lanes: one test that both are in the usual range, where they only
// become floats; anything else takes fx_guard lane by lane. The same result for every input.
inline DoublePair fx_guard_pair_fast(DoublePair v) {
  using FloatPair = float __attribute__((vector_size(8)));
  const DoublePair a = reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(v) & 0x7FFFFFFFFFFFFFFFLL);
  const DoublePairMask usual = (a >= 1e-24) & (a <= 6.0);
  if ((usual[0] & usual[1]) != 0) [[likely]]
    return __builtin_convertvector(__builtin_convertvector(v, FloatPair), DoublePair);
  return DoublePair{static_cast<double>(fx_guard(v[0])), static_cast<double>(fx_guard(v[1]))};
}

struct StereoFrame {
  float l = 0.0f;
  float r = 0.0f;
};

// A stereo ring of power-of-two length. Writing restarts at index 0 after `forget`, and only
// indices below `filled` hold samples written since then; every other index reads as 0. A reset
// therefore costs nothing however large the ring is, and sounds exactly like a cleared ring.
struct FxRing {
  struct FreeDeleter {
    void operator()(float* p) const;
  };
  std::unique_ptr<float[], FreeDeleter> l, r;
  uint64_t mask = 0;
  uint64_t filled = 0;

  void allocate(size_t length_pow2);  // zero-filled; throws std::bad_alloc
  void forget() { filled = 0; }
  bool full() const { return filled > mask; }
  float left(uint64_t i) const {
    i &= mask;
    return i < filled ? l[i] : 0.0f;
  }
  float right(uint64_t i) const {
    i &= mask;
    return i < filled ? r[i] : 0.0f;
  }
  // Stores guarded values; writers advance one index at a time from 0 after `forget`.
  void write(uint64_t pos, double vl, double vr) {
    pos &= mask;
    l[pos] = fx_guard(vl);
    r[pos] = fx_guard(vr);
    if (pos >= filled) filled = pos + 1;
  }
  void write_fast(uint64_t pos, double vl, double vr) {  // write, with fx_guard_fast
    pos &= mask;
    l[pos] = fx_guard_fast(vl);
    r[pos] = fx_guard_fast(vr);
    if (pos >= filled) filled = pos + 1;
  }
};

constexpr uint64_t kMainRingLen = 262144;  // main delay and capture rings
constexpr uint64_t kShortRingLen = 65536;  // reverb and modulation rings
constexpr uint64_t kMainMask = kMainRingLen - 1;
constexpr uint64_t kShortMask = kShortRingLen - 1;

// The process-wide windowed-sinc tables, built on first use and read-only afterwards.
struct RingSincTables {
  static constexpr int kTaps = 128;
  static constexpr int kPhases = 1024;  // phases 0..1024 are stored
  std::vector<float> sinc;    // 65537 entries: sinc(k / 1024)
  std::vector<float> window;  // 1025 entries: Blackman-Harris over |x| = k / 16
  std::vector<float> taps;    // 1025 phases x 128 taps, each phase normalised to sum 1

  static const RingSincTables& instance();  // thread-safe once-initialisation

  // Band-limited stereo read of the 128 samples around `pos`; above real-time speed the kernel's
  // cutoff falls with the speed so that fast reads do not alias.
  StereoFrame sample_ring_stereo(const FxRing& ring, double pos, double speed) const;

 private:
  RingSincTables();
  static void fast_taps(float cutoff, double frac, float* tap);
};

// Linear read at a fractional absolute position.
StereoFrame read_ring_frac(const FxRing& ring, double pos);
// Linear read `delay` samples (clamped to 1..mask-1) behind the write position `w`.
StereoFrame read_delay_frac(const FxRing& ring, uint64_t w, double delay);
// As above with separate delays per channel.
StereoFrame read_delay_frac(const FxRing& ring, uint64_t w, double delay_l, double delay_r);

// Raised-cosine ramp toward a target over a number of samples.
struct FxCosineEdge {
  float edge_value = 1.0f;
  float edge_start = 1.0f;
  float edge_target = 1.0f;
  uint32_t edge_step = 1;
  uint32_t edge_len = 1;

  float next_sample(uint32_t length, float target);
  void rest_at_one() { *this = FxCosineEdge{}; }
};

// Chamberlin state-variable filter on a stereo pair; `damping` is 1/Q.
struct StereoSvf {
  float state[4] = {0, 0, 0, 0};  // low and band of the left, then of the right channel
  // The tuning coefficient of the last cut-off and rate: a cut-off that holds costs no sine.
  float tuned_cutoff = -1.0f, tuned_rate = -1.0f, tuned_f = 0.0f;

  struct Out {
    float low_l, band_l, high_l, low_r, band_r, high_r;
  };
  Out process_with_damping(float left, float right, float cutoff_hz, float damping,
                           float sample_rate);
  // The same with fx_guard_fast (the same samples and state).
  Out process_with_damping_fast(float left, float right, float cutoff_hz, float damping, float sample_rate);
  void clear() { state[0] = state[1] = state[2] = state[3] = 0.0f; }
};

// The spin-back law: speed rises to 4x within the first tenth of the progress, eases back to 0,
// and the gain tapers to -18 dB over the last quarter and to silence over the last 3 %.
struct SpinbackLaw {
  double speed;
  float taper;
};
SpinbackLaw player_spinback_speed_and_taper(double progress);

}  // namespace kavrel::engine::dsp
