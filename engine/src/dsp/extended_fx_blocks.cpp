#include "dsp/extended_fx_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <numbers>
#include "core/numeric.h"

namespace kavrel::engine::dsp {

namespace {


// Linear table lookup at a non-negative real index; past the end gives the last entry.
inline float table_lookup(const float* t, size_t len, float d) {
  if (!(d > 0.0f)) return t[0];
  const float fi = std::floor(d);
  if (fi + 1.0f >= static_cast<float>(len)) return t[len - 1];
  const size_t i = static_cast<size_t>(fi);
  return t[i] + (d - fi) * (t[i + 1] - t[i]);
}

inline int64_t floor_to_int(double v) {
  if (!std::isfinite(v)) return 0;
  const double f = std::floor(v);
  if (f >= 9.2e18) return INT64_MAX;
  if (f <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(f);
}

// Sums in eight running partial sums, so that the loops vectorise (a single running sum is one
// long chain of dependent additions).
inline float dot128(const float* a, const float* b) {
  float part[8] = {};
  for (int j = 0; j < 128; j += 8)
    for (int k = 0; k < 8; ++k) part[k] += a[j + k] * b[j + k];
  return ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
}

inline float sum128(const float* a) {
  float part[8] = {};
  for (int j = 0; j < 128; j += 8)
    for (int k = 0; k < 8; ++k) part[k] += a[j + k];
  return ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
}

}  // namespace

void FxRing::FreeDeleter::operator()(float* p) const { std::free(p); }

void FxRing::allocate(size_t length_pow2) {
  // calloc: large blocks come straight from fresh, already zeroed pages. Each page is touched
  // here, where the ring is made: left to its first write, every page of a ring was a page fault
  // on the render thread through a deck's first seconds.
  constexpr size_t kFloatsPerPage = 4096 / sizeof(float);
  for (auto* ch : {&l, &r}) {
    ch->reset(static_cast<float*>(std::calloc(length_pow2, sizeof(float))));
    if (!*ch) throw std::bad_alloc();
    volatile float* floats = ch->get();
    for (size_t i = 0; i < length_pow2; i += kFloatsPerPage) floats[i] = 0.0f;
  }
  mask = length_pow2 - 1;
  filled = 0;
}

namespace {

// The whole-sample window angles of fast_taps. Built when the library loads, never on first use:
// the first use is on the render thread.
struct WindowAngles {
  float c[RingSincTables::kTaps], s[RingSincTables::kTaps];
  WindowAngles() {
    for (int j = 0; j < RingSincTables::kTaps; ++j) {
      c[j] = static_cast<float>(std::cos(kPi * (j - 63) / 64.0));
      s[j] = static_cast<float>(std::sin(kPi * (j - 63) / 64.0));
    }
  }
};
const WindowAngles kWindowAngles;

}  // namespace

const RingSincTables& RingSincTables::instance() {
  static const RingSincTables tables;
  return tables;
}

RingSincTables::RingSincTables() : sinc(65537), window(1025), taps(size_t(kPhases + 1) * kTaps) {
  sinc[0] = 1.0f;
  for (size_t k = 1; k < sinc.size(); ++k) {
    const double x = kPi * double(k) / 1024.0;
    sinc[k] = static_cast<float>(std::sin(x) / x);
  }
  for (size_t k = 0; k < window.size(); ++k) {
    const double th = kPi * double(k) / 1024.0;
    window[k] = static_cast<float>(0.35875 + 0.48829 * std::cos(th) + 0.14128 * std::cos(2 * th) +
                                   0.01168 * std::cos(3 * th));
  }
  for (int p = 0; p <= kPhases; ++p) {
    float* row = &taps[size_t(p) * kTaps];
    double sum = 0.0;
    for (int j = 0; j < kTaps; ++j) {
      const double x = std::fabs(double(j) - 63.0 - double(p) / 1024.0);
      const float v = table_lookup(sinc.data(), sinc.size(), static_cast<float>(0.94 * 1024.0 * x)) *
                      table_lookup(window.data(), window.size(), static_cast<float>(16.0 * x));
      row[j] = v;
      sum += v;
    }
    for (int j = 0; j < kTaps; ++j) row[j] = static_cast<float>(row[j] / sum);
  }
}

// Taps of a read faster than real time: the windowed sinc at cutoff c, sinc(c·x)·window(x) for
// x = j - 63 - frac. Looking both up in the tables would cost two gathers per tap; here the
// sines and cosines come from rotations in eight interleaved lanes and the loops vectorise. The
// taps agree with the tabled ones to within a few parts in a million.
void RingSincTables::fast_taps(float c, double frac, float* tap) {
  constexpr int kLanes = 8;
  constexpr float a0 = 0.35875f, a1 = 0.48829f, a2 = 0.14128f, a3 = 0.01168f;
  const double ds = kPi * double(c);  // sinc argument step per tap
  const double x0 = -63.0 - frac;
  // Sines of the sinc argument per tap, by rotation in eight interleaved lanes: the first
  // eight from the exact start in double precision, then each tap its lane's previous one
  // turned by eight steps, in single precision (16 turns keep the error near 1e-6).
  alignas(16) float sn[kTaps], cs[kTaps], wc[kTaps];
  {
    double s0 = std::sin(ds * x0), c0 = std::cos(ds * x0);
    const double sd = std::sin(ds), cd = std::cos(ds);
    for (int r = 0; r < kLanes; ++r) {
      sn[r] = static_cast<float>(s0);
      cs[r] = static_cast<float>(c0);
      const double s1 = s0 * cd + c0 * sd;
      c0 = c0 * cd - s0 * sd;
      s0 = s1;
    }
    const double st = std::sin(8.0 * ds), ct = std::cos(8.0 * ds);
    const float s8 = static_cast<float>(st), c8 = static_cast<float>(ct);
    for (int j = kLanes; j < kTaps; ++j) {
      sn[j] = sn[j - kLanes] * c8 + cs[j - kLanes] * s8;
      cs[j] = cs[j - kLanes] * c8 - sn[j - kLanes] * s8;
    }
  }
  // Cosine of the window argument pi·(j - 63 - frac)/64: the whole-sample angles are fixed
  // (kWindowAngles), turned back by the small angle pi·frac/64 (at most 0.05 rad, a short
  // series is exact).
  const WindowAngles& angles = kWindowAngles;
  const double e = kPi * frac / 64.0, e2 = e * e;
  const float ce = static_cast<float>(1.0 - e2 / 2.0 + e2 * e2 / 24.0 - e2 * e2 * e2 / 720.0);
  const float se = static_cast<float>(e * (1.0 - e2 / 6.0 + e2 * e2 / 120.0));
  for (int j = 0; j < kTaps; ++j) wc[j] = angles.c[j] * ce + angles.s[j] * se;
  const float dsf = static_cast<float>(ds), x0f = static_cast<float>(x0);
  for (int j = 0; j < kTaps; ++j) {
    const float w = wc[j];
    const float win = a0 + a1 * w + a2 * (2.0f * w * w - 1.0f) + a3 * w * (4.0f * w * w - 3.0f);
    tap[j] = sn[j] * win / (dsf * (x0f + float(j)));
  }
  // The two taps around the centre have |x| < 1, where a rotated sine over a small argument
  // would lose precision (or divide by zero): a series instead.
  for (int j = 63; j <= 64; ++j) {
    const double th = ds * (x0 + double(j));
    if (std::fabs(th) < 1.0) {
      const double t2 = th * th;
      const double sinc = 1.0 - t2 / 6.0 + t2 * t2 / 120.0 - t2 * t2 * t2 / 5040.0 +
                          t2 * t2 * t2 * t2 / 362880.0;
      const double w = wc[j];
      tap[j] = static_cast<float>(
          sinc * (a0 + a1 * w + a2 * (2.0 * w * w - 1.0) + a3 * w * (4.0 * w * w - 3.0)));
    }
  }
}

StereoFrame RingSincTables::sample_ring_stereo(const FxRing& ring, double pos, double speed) const {
  const double s = std::isfinite(speed) ? std::fabs(speed) : 1.0;
  if (!std::isfinite(pos)) pos = 0.0;
  const double f = std::floor(pos);
  const double frac = pos - f;
  const int64_t n = floor_to_int(pos);
  if (frac == 0.0 && s <= 1.0) {
    const uint64_t i = static_cast<uint64_t>(n);
    return {ring.left(i), ring.right(i)};
  }

  alignas(32) float tap[kTaps];
  if (s <= 1.0) {
    const double q = std::clamp(frac * 1024.0, 0.0, 1024.0);
    const int p = std::min(static_cast<int>(q), kPhases - 1);
    const float w = static_cast<float>(q - p);
    const float* a = &taps[size_t(p) * kTaps];
    const float* b = a + kTaps;
    for (int j = 0; j < kTaps; ++j) tap[j] = a[j] + w * (b[j] - a[j]);
  } else {
    fast_taps(static_cast<float>(std::max(0.5 / s, 0.995 / s - 0.055)), frac, tap);
    const float sum = sum128(tap);
    if (std::fabs(sum) > 1e-12f) {
      const float inv = 1.0f / sum;
      for (int j = 0; j < kTaps; ++j) tap[j] *= inv;
    }
  }

  const uint64_t start = static_cast<uint64_t>(n - 63) & ring.mask;
  if (start + kTaps <= ring.filled) {  // all written, no wrap: read in place
    return {dot128(tap, ring.l.get() + start), dot128(tap, ring.r.get() + start)};
  }
  // Near the ring's end or over samples not yet written: gather through the checked reads.
  alignas(32) float l[kTaps], r[kTaps];
  for (int j = 0; j < kTaps; ++j) {
    const uint64_t i = start + uint64_t(j);
    l[j] = ring.left(i);
    r[j] = ring.right(i);
  }
  return {dot128(tap, l), dot128(tap, r)};
}

StereoFrame read_ring_frac(const FxRing& ring, double pos) {
  if (!std::isfinite(pos)) pos = 0.0;
  const uint64_t n = static_cast<uint64_t>(floor_to_int(pos));
  const double f = pos - std::floor(pos);
  return {static_cast<float>((1.0 - f) * ring.left(n) + f * ring.left(n + 1)),
          static_cast<float>((1.0 - f) * ring.right(n) + f * ring.right(n + 1))};
}

namespace {
float delay_read(const FxRing& ring, bool right, uint64_t w, double delay) {
  const double maxd = static_cast<double>(ring.mask - 1);
  const double d = std::isfinite(delay) ? std::clamp(delay, 1.0, maxd) : 1.0;
  const double fi = std::floor(d);
  const double f = d - fi;
  const uint64_t i = static_cast<uint64_t>(fi);
  const float a = right ? ring.right(w - i) : ring.left(w - i);
  const float b = right ? ring.right(w - i - 1) : ring.left(w - i - 1);
  return static_cast<float>((1.0 - f) * a + f * b);
}
}  // namespace

StereoFrame read_delay_frac(const FxRing& ring, uint64_t w, double delay) {
  // delay_read for both channels with the position worked out once.
  const double maxd = static_cast<double>(ring.mask - 1);
  const double d = std::isfinite(delay) ? std::clamp(delay, 1.0, maxd) : 1.0;
  const double fi = std::floor(d);
  const double f = d - fi;
  const uint64_t i = static_cast<uint64_t>(fi);
  const uint64_t a = (w - i) & ring.mask, b = (w - i - 1) & ring.mask;
  const float al = a < ring.filled ? ring.l[a] : 0.0f, ar = a < ring.filled ? ring.r[a] : 0.0f;
  const float bl = b < ring.filled ? ring.l[b] : 0.0f, br = b < ring.filled ? ring.r[b] : 0.0f;
  return {static_cast<float>((1.0 - f) * al + f * bl), static_cast<float>((1.0 - f) * ar + f * br)};
}

StereoFrame read_delay_frac(const FxRing& ring, uint64_t w, double delay_l, double delay_r) {
  return {delay_read(ring, false, w, delay_l), delay_read(ring, true, w, delay_r)};
}

float FxCosineEdge::next_sample(uint32_t length, float target) {
  if (std::fabs(target - edge_target) > 1e-6f) {
    edge_start = edge_value;
    edge_target = target;
    edge_len = std::max<uint32_t>(length, 1);
    edge_step = 0;
  } else if (edge_step >= edge_len) {
    edge_value = edge_target;
    return edge_value;
  }
  edge_step += 1;
  if (edge_step < edge_len) {
    const double t = (1.0 - std::cos(kPi * double(edge_step) / double(edge_len))) / 2.0;
    edge_value = static_cast<float>(edge_start + (double(edge_target) - edge_start) * t);
  } else {
    edge_value = edge_target;
  }
  return edge_value;
}

namespace {

// One step of both channels; `Guard` is fx_guard or fx_guard_fast, which give the same values.
template <float (*Guard)(double)>
StereoSvf::Out svf_step(StereoSvf& svf, float left, float right, float cutoff_hz, float damping, float sample_rate) {
  const float fc = std::isfinite(cutoff_hz) ? std::clamp(cutoff_hz, 30.0f, 0.38f * sample_rate)
                                            : 30.0f;
  if (fc != svf.tuned_cutoff || sample_rate != svf.tuned_rate) {
    svf.tuned_f = std::clamp(static_cast<float>(2.0 * std::sin(kPi * fc / sample_rate)), 0.002f, 1.35f);
    svf.tuned_cutoff = fc;
    svf.tuned_rate = sample_rate;
  }
  const float f = svf.tuned_f;
  StereoSvf::Out o;
  auto run = [&](float in, float& low, float& band, float& lo, float& bo, float& ho) {
    const float high = Guard(double(in) - low - double(damping) * band);
    band = Guard(double(band) + double(f) * high);
    low = Guard(double(low) + double(f) * band);
    lo = low;
    bo = band;
    ho = high;
  };
  run(left, svf.state[0], svf.state[1], o.low_l, o.band_l, o.high_l);
  run(right, svf.state[2], svf.state[3], o.low_r, o.band_r, o.high_r);
  return o;
}

}  // namespace

StereoSvf::Out StereoSvf::process_with_damping(float left, float right, float cutoff_hz,
                                               float damping, float sample_rate) {
  return svf_step<fx_guard>(*this, left, right, cutoff_hz, damping, sample_rate);
}

StereoSvf::Out StereoSvf::process_with_damping_fast(float left, float right, float cutoff_hz, float damping,
                                                    float sample_rate) {
  return svf_step<fx_guard_fast>(*this, left, right, cutoff_hz, damping, sample_rate);
}

SpinbackLaw player_spinback_speed_and_taper(double t) {
  t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
  double speed;
  if (t < 0.1) {
    speed = 4.0 * (1.0 - std::cos(kPi * t / 0.1)) / 2.0;
  } else {
    speed = 4.0 * (1.0 - (1.0 - std::cos(kPi * (t - 0.1) / 0.9)) / 2.0);
  }
  double taper = 1.0;
  if (t > 0.75) {
    const double u = (1.0 - std::cos(kPi * std::min(1.0, 4.0 * (t - 0.75)))) / 2.0;
    taper = std::pow(10.0, -18.0 / 20.0 * u);
    if (t >= 0.97) taper *= 1.0 - (1.0 - std::cos(kPi * (t - 0.97) / 0.03)) / 2.0;
  }
  return {std::max(speed, 0.0), static_cast<float>(std::max(taper, 0.0))};
}

}  // namespace kavrel::engine::dsp
