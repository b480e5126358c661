#pragma once
// Building blocks of the extended deck effects: the sample guard, stereo rings that forget in
// O(1), the shared windowed-sinc tables with their 128-tap stereo reader, the linear ring
// readers, a raised-cosine gain ramp, a stereo Chamberlin state-variable filter and the
// spin-back speed law. Everything here is allocation-free after creation.

#include <emmintrin.h>
#include <stdint.h>

#include <algorithm>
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
  const __m128d x = v;
  const __m128d a = _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
  // Finite and not tiny; NaN fails both.
  const __m128d keep = _mm_and_pd(_mm_cmpge_pd(a, _mm_set1_pd(1e-24)), _mm_cmple_pd(a, _mm_set1_pd(1.7976931348623157e308)));
  // fx_guard's v < -6 ? -6 : (v > 6 ? 6 : v): minpd(p, q) is p < q ? p : q, maxpd(p, q) is p > q ? p : q.
  const __m128d c = _mm_max_pd(_mm_set1_pd(-6.0), _mm_min_pd(_mm_set1_pd(6.0), x));
  return _mm_cvtps_pd(_mm_cvtpd_ps(_mm_and_pd(c, keep)));
}

// fx_guard_fast on both lanes: one test that both are in the usual range, a magnitude from 1e-24
// to 6 or exactly +0 (silence), where they only become floats; anything else takes fx_guard_pair.
// The same result for every input.
inline DoublePair fx_guard_pair_fast(DoublePair v) {
  const __m128d x = v;
  const __m128d a = _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL)));
  const __m128d range = _mm_and_pd(_mm_cmpge_pd(a, _mm_set1_pd(1e-24)), _mm_cmple_pd(a, _mm_set1_pd(6.0)));
  const __m128d zero = _mm_cmpeq_pd(x, _mm_setzero_pd());
  // Bit k: lane k is in the range or either zero; the second, lane k is -0.
  const int usual = _mm_movemask_pd(_mm_or_pd(range, zero)) & ~_mm_movemask_pd(_mm_and_pd(zero, x));
  if (usual == 3) [[likely]]
    return _mm_cvtps_pd(_mm_cvtpd_ps(x));
  return fx_guard_pair(v);
}

// fx_guard of each of n floats, four at a time: for a float f, |f| >= 1e-24f exactly when the
// double |f| >= 1e-24 (1e-24f is the first float at or above 1e-24), the clamp to -6..+6 is the
// same in either type, and |f| <= FLT_MAX fails for the infinities and NaN.
inline void fx_guard_floats(const float* in, float* out, size_t n) {
  static_assert(static_cast<double>(1e-24f) >= 1e-24, "1e-24f is at or above 1e-24");
  using F4 = float __attribute__((vector_size(16)));
  using M4 = int __attribute__((vector_size(16)));
  size_t i = 0;
  const auto guard4 = [](F4 v) {
    const F4 a = reinterpret_cast<F4>(reinterpret_cast<M4>(v) & 0x7FFFFFFF);
    const M4 keep = (a >= 1e-24f) & (a <= 3.40282347e38f);
    const F4 lo = F4{} - 6.0f, hi = F4{} + 6.0f;
    F4 c = v < lo ? lo : v;  // v < -6 ? -6 : (v > 6 ? 6 : v)
    c = v > hi ? hi : c;
    return reinterpret_cast<F4>(reinterpret_cast<M4>(c) & keep);
  };
  for (; i + 4 <= n; i += 4) {
    F4 v;
    __builtin_memcpy(&v, in + i, sizeof v);
    const F4 g = guard4(v);
    __builtin_memcpy(out + i, &g, sizeof g);
  }
  for (; i < n; ++i) out[i] = fx_guard(in[i]);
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
  // n writes of samples that are already guarded (write would store them as they are) at pos,
  // pos + 1, ...: at most two stretches, one where the ring wraps, with the same samples and
  // filled count as writing them one by one.
  void write_stretches(uint64_t pos, const float* vl, const float* vr, size_t n) {
    while (n > 0) {
      const uint64_t at = pos & mask;
      const size_t k = static_cast<size_t>(n < mask + 1 - at ? n : mask + 1 - at);
      std::copy_n(vl, k, l.get() + at);
      std::copy_n(vr, k, r.get() + at);
      if (at + k > filled) filled = at + k;
      pos += k;
      vl += k;
      vr += k;
      n -= k;
    }
  }
  // n writes of silence at pos, pos + 1, ..., in stretches as above.
  void write_silence(uint64_t pos, size_t n) {
    while (n > 0) {
      const uint64_t at = pos & mask;
      const size_t k = static_cast<size_t>(n < mask + 1 - at ? n : mask + 1 - at);
      std::fill_n(l.get() + at, k, 0.0f);
      std::fill_n(r.get() + at, k, 0.0f);
      if (at + k > filled) filled = at + k;
      pos += k;
      n -= k;
    }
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
