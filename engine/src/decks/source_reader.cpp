/*
 * Turns a moving fractional playhead into stereo output. SourceReader::pull runs the frame loop:
 * due commands, speed and gain, the read, the crossfade, then the advance and loop wrap. Resampler
 * supplies the tap weights, from shared phase tables up to normal speed and from cut-off dependent
 * weights above it, and InMemorySource applies them to the layers. ReadState carries loops, holds,
 * slip and the fade from block to block, and its methods move the playhead. Resampler's const
 * reads fill caches inside the object, so one instance must not be read from two threads at once.
 */
#include "decks/source_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "core/numeric.h"
#include "dsp/exact_ops.h"
#include "dsp/fast_paths.h"

namespace kavrel::engine {

namespace {



float table_lerp(const std::vector<float>& t, double x) {
  // Written so that NaN also becomes 0. Past the end the last entry holds; x = 2.25 gives a
  // quarter of the way from entry 2 to entry 3. The table must not be empty.
  if (!(x >= 0)) x = 0;
  const double last = static_cast<double>(t.size() - 1);
  if (x >= last) return t.back();
  const std::size_t i = static_cast<std::size_t>(x);
  const double f = x - static_cast<double>(i);
  return static_cast<float>(t[i] + f * (t[i + 1] - t[i]));
}

// Row i holds the weights for a read i/1024 of a frame after a source frame. Readers blend row m
// with row m + 1 for m up to 1023, so the rows have to reach phase 1024.
void build_phase_table(TableFloats& out, std::size_t taps, const std::vector<float>& sinc,
                       const std::vector<float>& window) {
  out.assign(Resampler::kPhases * taps, 0.0f);
  const double half = static_cast<double>(taps) / 2.0;
  for (std::size_t i = 0; i < Resampler::kPhases; ++i) {
    float* row = &out[i * taps];
    double sum = 0;
    for (std::size_t j = 0; j < taps; ++j) {
      // Tap taps/2 - 1 sits on the frame below the read position, which is why kernels start 23 or
      // 63 frames before it. The sinc table has 1024 entries per unit, so 962.56 is a cut-off of
      // 0.94; the window index reaches 1024 at half the kernel's width.
      const double x = std::fabs((1.0 - half + static_cast<double>(j)) - static_cast<double>(i) / 1024.0);
      const double w = static_cast<double>(table_lerp(sinc, x * 962.56)) *
                       static_cast<double>(table_lerp(window, x * 1024.0 / half));
      row[j] = static_cast<float>(w);
      sum += w;
    }
    // A sum of 1 keeps a constant signal at the same level in every phase.
    if (sum != 0)
      for (std::size_t j = 0; j < taps; ++j) row[j] = static_cast<float>(row[j] / sum);
  }
}

}  // namespace

// The weights between two table rows, a + t (b - a) per tap (the same bits in either clone).
__attribute__((target_clones("avx2", "default"))) void lerp_rows(const float* a, const float* b, float t, float* out,
                                                              std::uint32_t taps) {
  // For the phase tables `b` is the row right after `a`.
  for (std::uint32_t j = 0; j < taps; ++j) out[j] = a[j] + t * (b[j] - a[j]);
}

std::uint64_t declick_frames(double rate) {
  // The clamp gives at least 32 frames, so a fade length taken from here can be divided by. 48000
  // Hz gives 192 frames, and a non-finite rate counts as 8000.
  const double r = finite(rate) ? std::clamp(rate, 8000.0, 384000.0) : 8000.0;
  return static_cast<std::uint64_t>(std::llround(r * 0.004));
}

Resampler::Tables::Tables() : sinc(kSincEntries), window(kWindowEntries) {
  // sin(x)/x is 0/0 at zero, so its limit is written in.
  sinc[0] = 1.0f;
  for (std::size_t k = 1; k < kSincEntries; ++k) {
    const double x = kPi * static_cast<double>(k) / 1024.0;
    sinc[k] = static_cast<float>(std::sin(x) / x);
  }
  // One half of a Blackman-Harris window, indexed from its centre: entry 0 is 1 and entry 1024 is
  // about 0.00006. The cosine terms all add because the angle starts at the centre.
  for (std::size_t k = 0; k < kWindowEntries; ++k) {
    const double a = kPi * static_cast<double>(k) / 1024.0;
    window[k] = static_cast<float>(0.35875 + 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) +
                                   0.01168 * std::cos(3 * a));
  }
  build_phase_table(phases128, 128, sinc, window);
  build_phase_table(phases48, 48, sinc, window);
}

const Resampler::Tables& Resampler::shared_tables() {
  // Built once, on the first call, and then shared read-only by every Resampler.
  static const Tables tables;
  return tables;
}

Resampler::Resampler() : tables_(&shared_tables()) {
  // The full size is allocated here, so filling the rows during playback allocates nothing. Index
  // 0 is the 48-tap set and index 1 the 128-tap set.
  cutoff_tables_[0].rows.assign(kPhases * 48, 0.0f);
  cutoff_tables_[1].rows.assign(kPhases * 128, 0.0f);
  for (std::size_t q = 0; q < 2; ++q) {
    TapAngles& a = angles_[q];
    const std::uint32_t taps = q == 0 ? 48 : 128;
    const double half = taps / 2.0;
    for (std::uint32_t j = 0; j < taps; ++j) {
      // Offsets run from -23 to 24 for 48 taps. The window's angles depend only on the tap and are
      // worked out once; those of the sinc depend on the cut-off and are filled in by weights_at.
      a.offset[j] = static_cast<double>(j) - (half - 1.0);
      a.sin_w[j] = std::sin(kPi * a.offset[j] / half);
      a.cos_w[j] = std::cos(kPi * a.offset[j] / half);
    }
  }
}

namespace {

// Weights of one read faster than real time for a tap count known at compile time, so that the
// loop has no branch and vectorises. Only a read exactly on a frame puts a tap at distance 0; its
// 0/0 is replaced by the window's value afterwards.
template <std::uint32_t T>
void angle_sum_weights(const double* offset, const double* sin_c, const double* cos_c, const double* sin_w,
                       const double* cos_w, double cutoff, double f, float* out) {
  constexpr double half = T / 2.0;
  // The angle-difference formulas turn the stored sines and cosines of each tap's offset into
  // those of its distance offset - f. One read then needs four trigonometric calls instead of
  // several per tap; the window's second and third cosines follow from the first by multiple-angle
  // formulas.
  const double sa = std::sin(kPi * cutoff * f), ca = std::cos(kPi * cutoff * f);
  const double sb = std::sin(kPi * f / half), cb = std::cos(kPi * f / half);
  const double pc = kPi * cutoff;
  double w[T];
  for (std::uint32_t j = 0; j < T; ++j) {
    const double s = sin_c[j] * ca - cos_c[j] * sa;  // sin(pi c d)
    const double c1 = cos_w[j] * cb + sin_w[j] * sb;  // cos(pi d / half)
    const double c2 = 2.0 * c1 * c1 - 1.0;
    const double c3 = c1 * (2.0 * c2 - 1.0);
    w[j] = s / (pc * (offset[j] - f)) * (0.35875 + 0.48829 * c1 + 0.14128 * c2 + 0.01168 * c3);
  }
  if (f == 0.0) w[T / 2 - 1] = 1.0;  // the window is 1 at its centre
  if (f == 1.0) w[T / 2] = 1.0;      // (a table's last phase)
  double sum = 0;
  for (std::uint32_t j = 0; j < T; ++j) sum += w[j];
  // The distance-0 tap has been replaced by now, or its NaN would reach this sum. A zero or
  // non-finite sum leaves the weights unscaled.
  const double inv = sum != 0 && std::isfinite(sum) ? 1.0 / sum : 1.0;
  for (std::uint32_t j = 0; j < T; ++j) out[j] = static_cast<float>(w[j] * inv);
}

}  // namespace

void Resampler::fast_kernel(std::uint32_t taps, double cutoff, double pos, Kernel& k) const {
  // Tap j sits at d = j' - f from the read position.
  weights_at(taps, cutoff, pos - std::floor(pos), k.weights.data());
}

void Resampler::weights_at(std::uint32_t taps, double cutoff, double f, float* out) const {
  TapAngles& a = angles_[taps == 48 ? 0 : 1];
  // The sinc angles are kept for the last cut-off used, so reads at a steady speed skip these
  // calls. The exact comparison is enough, since the same step gives the same cut-off bits.
  if (a.cutoff != cutoff) {
    for (std::uint32_t j = 0; j < taps; ++j) {
      a.sin_c[j] = std::sin(kPi * cutoff * a.offset[j]);
      a.cos_c[j] = std::cos(kPi * cutoff * a.offset[j]);
    }
    a.cutoff = cutoff;
  }
  if (taps == 48)
    angle_sum_weights<48>(a.offset.data(), a.sin_c.data(), a.cos_c.data(), a.sin_w.data(), a.cos_w.data(), cutoff, f,
                          out);
  else
    angle_sum_weights<128>(a.offset.data(), a.sin_c.data(), a.cos_c.data(), a.sin_w.data(), a.cos_w.data(), cutoff,
                           f, out);
}

bool Resampler::cutoff_table_kernel(std::uint32_t taps, double cutoff, double pos, Kernel& k) const {
  const float* a;
  float w;
  if (cutoff_table_row(taps, cutoff, pos, std::floor(pos), a, w)) {
    lerp_rows(a, a + taps, w, k.weights.data(), taps);
    return true;
  }
  return false;
}

bool Resampler::cutoff_table_row(std::uint32_t taps, double cutoff, double pos, double floor_pos, const float*& row,
                                 float& w) const {
  // A true result gives a row and blend weight `w` for the caller to combine with the row after
  // it. False means the caller must work out its own weights, though this call may have added a
  // row to the table.
  CutoffTable& t = cutoff_tables_[taps == 48 ? 0 : 1];
  if (t.cutoff == cutoff && t.built == kPhases) {
    const double f = pos - floor_pos;
    const double p = std::clamp(f * 1024.0, 0.0, 1024.0);
    // A fraction of 0.3 is 307.2, so row 307 with weight 0.2. For a tiny negative position, pos -
    // floor can round to exactly 1; the cap at 1023 then uses row 1023 with weight 1 and not a row
    // past the end.
    const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(p), 1023);
    w = static_cast<float>(p - static_cast<double>(m));
    row = &t.rows[m * taps];
    return true;
  }
  // A cut-off that holds for a while (a steady tempo) gets its table, one row per read; one
  // that keeps moving (a jog, a scratch, a pitch bend) is never tabled and costs nothing extra.
  if (t.candidate != cutoff) {
    t.candidate = cutoff;
    t.steady = 0;
    return false;
  }
  // The same cut-off has to be seen this many more times before any row is built.
  if (t.steady < kSteadyReads) {
    ++t.steady;
    return false;
  }
  // The previous finished table stays usable up to here, so a short bend away and back finds it
  // again.
  if (t.cutoff != cutoff) {
    t.cutoff = cutoff;
    t.built = 0;
  }
  // `built` is below kPhases here: a full table for this cut-off has returned above, and a new
  // cut-off has just reset it to 0.
  weights_at(taps, cutoff, static_cast<double>(t.built) / 1024.0, &t.rows[t.built * taps]);
  ++t.built;
  return false;
}

float Resampler::sinc_at(double x) const { return table_lerp(tables_->sinc, x); }
float Resampler::window_at(double x) const { return table_lerp(tables_->window, x); }

void Resampler::kernel(std::uint8_t quality, double pos, double step, Kernel& k) const {
  const double fl = std::floor(pos);
  const auto i = static_cast<std::int64_t>(fl);
  const double f = pos - fl;
  const double speed = std::fabs(step);
  // Exactly on a frame at normal speed or slower, the source sample passes through unchanged with
  // a single tap of weight 1.
  if (f == 0.0 && speed <= 1.0) {
    k.first = i;
    k.taps = 1;
    k.weights[0] = 1.0f;
    return;
  }
  const std::uint32_t taps = quality == 1 ? 48 : 128;
  k.taps = taps;
  // The taps surround the read: at position 100.25, 48 taps cover frames 77 to 124 and 128 taps
  // cover 37 to 164.
  k.first = i - (quality == 1 ? 23 : 63);
  if (speed <= 1.0) {
    const double p = std::clamp(f * 1024.0, 0.0, 1024.0);
    const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(p), 1023);
    const float t = static_cast<float>(p - static_cast<double>(m));
    const TableFloats& table = taps == 48 ? tables_->phases48 : tables_->phases128;
    const float* a = &table[m * taps];
    lerp_rows(a, a + taps, t, k.weights.data(), taps);
    return;
  }
  const double s = std::max(speed, 1.0);
  // Faster reads lower the cut-off to hold back aliasing. At double speed it is 0.47 for 48 taps
  // and 0.4425 for 128. For the long kernel the 0.5 / s floor takes over above speed 9, where the
  // other term would go on falling to below zero.
  const double cutoff = taps == 48 ? 0.94 / speed : std::max(0.5 / s, 0.995 / s - 0.055);
  if (cutoff_table_kernel(taps, cutoff, pos, k)) return;
  fast_kernel(taps, cutoff, pos, k);
}

// The same choice of kernel as kernel(), but the blend of two rows is left to the caller. On true,
// `k` has its first frame and tap count but no weights yet: use lerp_dot_groups on the rows or
// call kernel_from_rows. On false, `k` is complete.
bool Resampler::kernel_rows(std::uint8_t quality, double pos, double step, Kernel& k, const float*& row,
                            float& t) const {
  const double fl = dsp::exact_floor(pos);
  const auto i = static_cast<std::int64_t>(fl);
  const double f = pos - fl;
  const double speed = std::fabs(step);
  if (f == 0.0 && speed <= 1.0) {
    k.first = i;
    k.taps = 1;
    k.weights[0] = 1.0f;
    return false;
  }
  const std::uint32_t taps = quality == 1 ? 48 : 128;
  k.taps = taps;
  k.first = i - (quality == 1 ? 23 : 63);
  if (speed <= 1.0) {
    const double p = std::clamp(f * 1024.0, 0.0, 1024.0);
    const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(p), 1023);
    t = static_cast<float>(p - static_cast<double>(m));
    const TableFloats& table = taps == 48 ? tables_->phases48 : tables_->phases128;
    row = &table[m * taps];
    return true;
  }
  const double s = std::max(speed, 1.0);
  const double cutoff = taps == 48 ? 0.94 / speed : std::max(0.5 / s, 0.995 / s - 0.055);
  if (cutoff_table_row(taps, cutoff, pos, fl, row, t)) return true;
  fast_kernel(taps, cutoff, pos, k);
  return false;
}

void Resampler::kernel_from_rows(const float* row, float t, Kernel& k) {
  lerp_rows(row, row + k.taps, t, k.weights.data(), k.taps);
}

// The direct way: each tap looks up its own distance in the sinc and window tables. No phase rows
// or cut-off caches are read or filled, and there is no one-tap shortcut.
void Resampler::reference_kernel(std::uint8_t quality, double pos, double step, Kernel& k) const {
  const std::uint32_t taps = quality == 1 ? 48 : 128;
  const double speed = std::fabs(step);
  const double s = std::max(speed, 1.0);
  const double cutoff = taps == 48 ? 0.94 / speed : std::max(0.5 / s, 0.995 / s - 0.055);
  const double half = static_cast<double>(taps) / 2.0;
  k.taps = taps;
  k.first = static_cast<std::int64_t>(std::floor(pos)) - (quality == 1 ? 23 : 63);
  double sum = 0;
  for (std::uint32_t j = 0; j < taps; ++j) {
    const double d = std::fabs(static_cast<double>(k.first + j) - pos);
    const double w = static_cast<double>(sinc_at(cutoff * 1024.0 * d)) *
                     static_cast<double>(window_at(d * 1024.0 / half));
    k.weights[j] = static_cast<float>(w);
    sum += w;
  }
  if (sum != 0 && finite(sum)) {
    const float inv = static_cast<float>(1.0 / sum);
    for (std::uint32_t j = 0; j < taps; ++j) k.weights[j] *= inv;
  }
}

namespace {

using Vec8 = float __attribute__((vector_size(32)));
// How the clones' helper lambdas take a vector: clang compiles a lambda without the clone's
// target and refuses a 32-byte vector passed by value there, so it gets a reference.
#if defined(__clang__)
using Vec8In = const Vec8&;
#else
using Vec8In = Vec8;
#endif

}  // namespace

// Both channels' dot products with a kernel of whole eight-tap groups, in eight running sums per
// channel added up in a fixed order, so the AVX2 clone and the baseline one give the same bits.
__attribute__((target_clones("avx2", "default"))) StereoSample kernel_dot_groups(const float* w, const float* l,
                                                                              const float* r, std::uint32_t taps) {
  // `taps` must be a multiple of eight, because each turn loads eight floats from all three
  // arrays. memcpy makes those loads without asking for alignment.
  Vec8 al{}, ar{};
  for (std::uint32_t j = 0; j < taps; j += 8) {
    Vec8 vw, vl, vr;
    std::memcpy(&vw, w + j, sizeof vw);
    std::memcpy(&vl, l + j, sizeof vl);
    std::memcpy(&vr, r + j, sizeof vr);
    al += vw * vl;
    ar += vw * vr;
  }
  // Float addition depends on its order, so changing this grouping would change the output bits.
  const auto sum = [](Vec8In v) { return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7])); };
  return {sum(al), sum(ar)};
}

// A table kernel's weights, a + t (b - a) per tap, multiplied straight into both channels'
// sums: the same operations in the same order as lerp_rows followed by kernel_dot_groups.
__attribute__((target_clones("avx2", "default"))) StereoSample lerp_dot_groups(const float* a, const float* b, float t,
                                                                            const float* l, const float* r,
                                                                            std::uint32_t taps) {
  Vec8 al{}, ar{};
  const Vec8 vt = {t, t, t, t, t, t, t, t};
  for (std::uint32_t j = 0; j < taps; j += 8) {
    Vec8 va, vb, vl, vr;
    std::memcpy(&va, a + j, sizeof va);
    std::memcpy(&vb, b + j, sizeof vb);
    std::memcpy(&vl, l + j, sizeof vl);
    std::memcpy(&vr, r + j, sizeof vr);
    // The blended weights go straight into the sums and are not stored, which saves a pass over
    // memory. `taps` must again be a multiple of eight.
    const Vec8 vw = va + vt * (vb - va);
    al += vw * vl;
    ar += vw * vr;
  }
  const auto sum = [](Vec8In v) { return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7])); };
  return {sum(al), sum(ar)};
}

// Two table reads at once: for each, the same operations in the same order as lerp_dot_groups,
// with the two reads' running sums independent of each other.
__attribute__((target_clones("avx2", "default"))) void lerp_dot_groups2(const float* a0, float t0, const float* l0,
                                                                     const float* r0, const float* a1, float t1,
                                                                     const float* l1, const float* r1,
                                                                     std::uint32_t taps, StereoSample* out) {
  Vec8 al0{}, ar0{}, al1{}, ar1{};
  const Vec8 vt0 = {t0, t0, t0, t0, t0, t0, t0, t0};
  const Vec8 vt1 = {t1, t1, t1, t1, t1, t1, t1, t1};
  // The row of the next phase lies directly behind the chosen one.
  const float* b0 = a0 + taps;
  const float* b1 = a1 + taps;
  for (std::uint32_t j = 0; j < taps; j += 8) {
    Vec8 va, vb, vl, vr;
    std::memcpy(&va, a0 + j, sizeof va);
    std::memcpy(&vb, b0 + j, sizeof vb);
    std::memcpy(&vl, l0 + j, sizeof vl);
    std::memcpy(&vr, r0 + j, sizeof vr);
    const Vec8 vw0 = va + vt0 * (vb - va);
    al0 += vw0 * vl;
    ar0 += vw0 * vr;
    std::memcpy(&va, a1 + j, sizeof va);
    std::memcpy(&vb, b1 + j, sizeof vb);
    std::memcpy(&vl, l1 + j, sizeof vl);
    std::memcpy(&vr, r1 + j, sizeof vr);
    const Vec8 vw1 = va + vt1 * (vb - va);
    al1 += vw1 * vl;
    ar1 += vw1 * vr;
  }
  const auto sum = [](Vec8In v) { return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7])); };
  out[0] = {sum(al0), sum(ar0)};
  out[1] = {sum(al1), sum(ar1)};
}

namespace {

// Taps that reach outside the layer are clamped to its ends; non-finite samples add nothing.
StereoSample read_layer_clamped(const StereoPcmLayer& layer, const Kernel& k) {
  // The layer must have at least one frame, or n - 1 would wrap; callers return early on an empty
  // layer.
  const std::size_t n = layer.frames();
  const float* l = layer.left.data();
  const float* r = layer.right.data();
  double sl = 0, sr = 0;
  const auto last = static_cast<std::int64_t>(n - 1);
  for (std::uint32_t j = 0; j < k.taps; ++j) {
    // A kernel starting at frame -3 reads frame 0 for its first four taps, so the edge sample is
    // held and not replaced by silence.
    const auto idx = static_cast<std::size_t>(std::clamp<std::int64_t>(k.first + j, 0, last));
    const double w = k.weights[j];
    if (std::isfinite(l[idx])) sl += w * l[idx];
    if (std::isfinite(r[idx])) sr += w * r[idx];
  }
  return {static_cast<float>(sl), static_cast<float>(sr)};
}

bool kernel_inside_layer(const StereoPcmLayer& layer, const Kernel& k) {
  // The sign is tested first, because a negative start cast to unsigned would become a huge value.
  return k.first >= 0 && static_cast<std::uint64_t>(k.first) + k.taps <= layer.frames();
}

}  // namespace

StereoSample InMemorySource::read_layer(const StereoPcmLayer& layer, const Kernel& k) {
  if (layer.frames() == 0) return {};
  if (kernel_inside_layer(layer, k)) {
    const float* pl = layer.left.data() + k.first;
    const float* pr = layer.right.data() + k.first;
    StereoSample s;
    // A one-tap kernel takes the scalar loop, as the grouped version would load seven floats too
    // many.
    if (k.taps % 8 == 0) {
      s = kernel_dot_groups(k.weights.data(), pl, pr, k.taps);
    } else {
      for (std::uint32_t j = 0; j < k.taps; ++j) {
        s.left += k.weights[j] * pl[j];
        s.right += k.weights[j] * pr[j];
      }
    }
    // One NaN or infinite sample spoils the whole sum. The slower clamped loop then repeats the
    // read without the bad samples, so ordinary reads do not pay for a test per tap.
    if (std::isfinite(s.left) && std::isfinite(s.right)) return s;
  }
  return read_layer_clamped(layer, k);
}

// One running sum per channel in tap order. The rounding can differ from read_layer's eight sums,
// so the two need not match bit for bit.
StereoSample InMemorySource::read_layer_plain(const StereoPcmLayer& layer, const Kernel& k) {
  if (layer.frames() == 0) return {};
  if (kernel_inside_layer(layer, k)) {
    float sl = 0, sr = 0;
    const float* pl = layer.left.data() + k.first;
    const float* pr = layer.right.data() + k.first;
    for (std::uint32_t j = 0; j < k.taps; ++j) {
      sl += k.weights[j] * pl[j];
      sr += k.weights[j] * pr[j];
    }
    if (std::isfinite(sl) && std::isfinite(sr)) return {sl, sr};
  }
  return read_layer_clamped(layer, k);
}

StereoSample Resampler::read(std::uint8_t quality, double pos, double step, const StereoPcmLayer& layer,
                             Kernel& k) const {
  const double fl = std::floor(pos);
  const double f = pos - fl;
  // The common case, between frames at up to normal speed and fully inside the layer, blends and
  // sums in one pass and leaves `k` untouched. Callers cannot count on `k` after the call.
  // Everything else, non-finite sums included, goes through kernel() and read_layer.
  if (f != 0.0 && std::fabs(step) <= 1.0) {
    const std::uint32_t taps = quality == 1 ? 48 : 128;
    const std::int64_t first = static_cast<std::int64_t>(fl) - (quality == 1 ? 23 : 63);
    if (first >= 0 && static_cast<std::uint64_t>(first) + taps <= layer.frames()) {
      const double p = std::clamp(f * 1024.0, 0.0, 1024.0);
      const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(p), 1023);
      const float t = static_cast<float>(p - static_cast<double>(m));
      const float* a = &(taps == 48 ? tables_->phases48 : tables_->phases128)[m * taps];
      const StereoSample s = lerp_dot_groups(a, a + taps, t, layer.left.data() + first, layer.right.data() + first, taps);
      if (std::isfinite(s.left) && std::isfinite(s.right)) return s;
    }
  }
  kernel(quality, pos, step, k);
  return InMemorySource::read_layer(layer, k);
}

void Resampler::read_many(std::uint8_t quality, const double* pos, const double* step, std::size_t n,
                          const StereoPcmLayer& layer, StereoSample* out, Kernel& k) const {
  const std::uint32_t taps = quality == 1 ? 48 : 128;
  const TableFloats& table = taps == 48 ? tables_->phases48 : tables_->phases128;
  // The table read of read(), when it applies: its row and weight and the layer's first frame.
  struct TableRead {
    const float* row;
    float t;
    std::int64_t first;
  };
  const auto table_read = [&](double p, double s, TableRead& tr) {
    const double fl = dsp::exact_floor(p);
    const double f = p - fl;
    if (!(f != 0.0 && std::fabs(s) <= 1.0)) return false;
    tr.first = static_cast<std::int64_t>(fl) - (quality == 1 ? 23 : 63);
    if (!(tr.first >= 0 && static_cast<std::uint64_t>(tr.first) + taps <= layer.frames())) return false;
    const double q = std::clamp(f * 1024.0, 0.0, 1024.0);
    const std::size_t m = std::min<std::size_t>(static_cast<std::size_t>(q), 1023);
    tr.t = static_cast<float>(q - static_cast<double>(m));
    tr.row = &table[m * taps];
    return true;
  };
  const float* l = layer.left.data();
  const float* r = layer.right.data();
  std::size_t i = 0;
  while (i < n) {
    TableRead x, y;
    // Both reads of a pair must qualify. If either does not, only the first goes through read()
    // and the loop moves on by one, so the second can still pair with its successor.
    if (i + 1 < n && table_read(pos[i], step[i], x) && table_read(pos[i + 1], step[i + 1], y)) {
      StereoSample two[2];
      lerp_dot_groups2(x.row, x.t, l + x.first, r + x.first, y.row, y.t, l + y.first, r + y.first, taps, two);
      for (std::size_t j = 0; j < 2; ++j) {
        // The pair is checked read by read, so a bad sample near one position sends only that read
        // down the slow path.
        if (std::isfinite(two[j].left) && std::isfinite(two[j].right)) {
          out[i + j] = two[j];
        } else {
          kernel(quality, pos[i + j], step[i + j], k);
          out[i + j] = InMemorySource::read_layer(layer, k);
        }
      }
      i += 2;
      continue;
    }
    out[i] = read(quality, pos[i], step[i], layer, k);
    ++i;
  }
}

StereoSample InMemorySource::mixed_sample(const Kernel& k, const std::array<float, 12>& gains, double pos,
                                          bool& stem_heard) const {
  stem_heard = false;
  if (track == nullptr) return {};
  float sl = 0, sr = 0;
  // Gain index 0 is the full mix, 1 to 6 are the stems and 7 to 11 the extra layers.
  for (std::size_t i = 0; i < 12; ++i) {
    const float g = gains[i];
    if (g == 0.0f) continue;
    const StereoPcmLayer* layer = nullptr;
    if (i == 0) {
      layer = &track->mix;
    } else if (i <= 6) {
      if (track->stems[i - 1]) layer = &*track->stems[i - 1];
    } else if (track->extra_layers[i - 7]) {
      layer = &*track->extra_layers[i - 7];
    }
    // A layer shorter than the track goes silent at its end. Without this test the clamped read
    // would hold its last sample for the rest of the track.
    if (layer == nullptr || !(static_cast<double>(layer->frames()) > pos)) continue;
    const StereoSample s = read_layer(*layer, k);
    sl += g * s.left;
    sr += g * s.right;
    if (i >= 1 && i <= 6) stem_heard = true;
  }
  // Large samples or gains can still overflow the mix, which then counts as silence.
  if (!std::isfinite(sl)) sl = 0;
  if (!std::isfinite(sr)) sr = 0;
  return {sl, sr};
}

// `track` must be set; a stem or extra layer that the track lacks gives null.
const StereoPcmLayer* InMemorySource::layer(std::size_t i) const {
  if (i == 0) return &track->mix;
  if (i <= 6) return track->stems[i - 1] ? &*track->stems[i - 1] : nullptr;
  return track->extra_layers[i - 7] ? &*track->extra_layers[i - 7] : nullptr;
}

StereoSample InMemorySource::mixed_read(const Resampler& resampler, std::uint8_t quality, double pos, double step,
                                        Kernel& k, const std::array<float, 12>& gains, const std::uint8_t* heard,
                                        std::size_t heard_count, bool& stem_heard) const {
  const float* row = nullptr;
  float t = 0;
  // Any layer with a non-zero gain has to be in `heard`, since only those are looked at when
  // deciding that a single layer sounds.
  const bool rows = resampler.kernel_rows(quality, pos, step, k, row, t);
  if (rows && track != nullptr) {
    // The one layer heard, if only one is: its sum straight from the rows.
    int only = -1;
    for (std::size_t h = 0; h < heard_count; ++h) {
      const std::size_t i = heard[h];
      if (gains[i] == 0.0f) continue;
      const StereoPcmLayer* l = layer(i);
      if (l == nullptr || !(static_cast<double>(l->frames()) > pos)) continue;
      // `only` is -1 for none found, the index for one, and -2 once there are several. With
      // several, it pays to blend the weights once and reuse them for each layer.
      if (only >= 0) {
        only = -2;
        break;
      }
      only = static_cast<int>(i);
    }
    if (only >= 0) {
      const StereoPcmLayer& l = *layer(static_cast<std::size_t>(only));
      if (kernel_inside_layer(l, k)) {
        const StereoSample s =
            lerp_dot_groups(row, row + k.taps, t, l.left.data() + k.first, l.right.data() + k.first, k.taps);
        if (std::isfinite(s.left) && std::isfinite(s.right)) {
          const float g = gains[static_cast<std::size_t>(only)];
          // Starting from 0 and adding repeats mixed_sample's arithmetic, down to the sign of a
          // zero result.
          float sl = 0, sr = 0;
          sl += g * s.left;
          sr += g * s.right;
          stem_heard = only >= 1 && only <= 6;
          if (!std::isfinite(sl)) sl = 0;
          if (!std::isfinite(sr)) sr = 0;
          return {sl, sr};
        }
      }
    }
  }
  // The fallback needs real weights, which kernel_rows left out when it returned rows.
  if (rows) Resampler::kernel_from_rows(row, t, k);
  return mixed_sample(k, gains, pos, stem_heard);
}

// Clears what belongs to the old track: loops, holds, the armed region, the pending command and
// the running fade. The user's settings, such as slip, quantise, brake times and the end guard
// switch, stay as they are.
void ReadState::reset_for_track(double position) {
  loop = {};
  saved_loop = {};
  roll_stash = {};
  cue_stash = {};
  loop_in.reset();
  armed = {};
  pending = {};
  cue_press_position = cue_press_slip = 0;
  end_guard_installed = false;
  end_guard_disarmed = false;
  slip_running = false;
  slip_position = position;
  reverse = false;
  brake = false;
  brake_elapsed = 0;
  spin_up = false;
  spin_up_elapsed = 0;
  holds = 0;
  scratch_fade = 0;
  fade = CrossFade{};
  history_write = 0;
  history_fill = 0;
  last_output = {};
  last_gain = 1;
  // With no valid last read, the first jump on the new track does not fade from the old one's
  // audio.
  last_read_valid = false;
  fade_in_next = false;
}

bool ReadState::install_loop(const LoopRegion& l, double pos, double duration) {
  if (!finite(duration) || !finite(l.start_s) || !finite(l.end_s)) return false;
  // All checks come before the first write, so a refused loop leaves the state as it was.
  if (!(l.start_s >= 0 && l.start_s < l.end_s && l.end_s <= duration)) return false;
  holds |= kHoldLoop;
  if (slip_enabled && !slip_running) {
    slip_running = true;
    // Slip goes on from the playhead as it was before the loop, so callers that also move the
    // playhead install first.
    slip_position = pos;
  }
  loop = l;
  loop.active = true;
  saved_loop = loop;
  // A loop set during a held cue replaces the one the cue's release would have brought back.
  cue_stash = {};
  end_guard_installed = false;
  return true;
}

void ReadState::jump(double from, double rate) {
  // Without a previous read there is nothing to fade from, so the new position starts directly.
  if (!last_read_valid || !finite(from) || !finite(rate)) return;
  // Mode 2 means no fade is running. A jump during a fade cannot continue that mix from one old
  // head, so pull adds the difference to the last output as an offset and fades it out as well.
  const bool interrupting = fade.mode != 2;
  fade.mode = 0;
  fade.old_position = from;
  fade.progress = 0;
  fade.length = declick_frames(rate);
  fade.old_gain = last_gain;
  fade.old_quality = quality;
  fade.capture_offset = interrupting || fade_in_next;
  fade.dc_left = fade.dc_right = 0;
}

// While playing, the old position is handed to a crossfade before `pos` changes. While stopped
// there is no sound to blend, so fade and history are dropped. The slip position follows the
// playhead unless slip is running on its own.
void ReadState::move_to(double& pos, bool playing, double new_pos, double rate) {
  if (playing) {
    jump(pos, rate);
  } else {
    fade.mode = 2;
    last_read_valid = false;
    history_fill = 0;
    history_write = 0;
  }
  pos = new_pos;
  if (!slip_running) slip_position = pos;
}

void ReadState::hold(std::uint8_t bit, bool on, double& pos, bool playing, double rate) {
  const bool was = (holds & bit) != 0;
  // Only a change of the bit acts, so a repeated press or release has no effect.
  if (was == on) return;
  const auto raised_cosine_from = [&](double from) {
    if (!playing || !last_read_valid || !finite(from)) return;
    jump(from, rate);
    fade.mode = 1;
    // `reverse` must already hold the new direction when this runs: on a press it is true, so the
    // old head goes on forwards; on a release it is false, so the old head goes on backwards.
    fade.old_direction = reverse ? 1.0 : -1.0;  // the old head keeps the direction it had
  };
  // Both taking and letting go of the scratch hold change the gain and speed at once, so each
  // starts a fade.
  if (bit == kHoldScratch) {
    if (playing) {
      jump(pos, rate);
    } else {
      fade.mode = 2;
      last_read_valid = false;
    }
  }
  if (on) {
    holds |= bit;
    if (bit == kHoldReverse) {
      reverse = true;
      raised_cosine_from(pos);
    }
    if (bit == kHoldBrake) start_brake();
    // A roll runs slip whatever the setting says, because its release needs a place to return to.
    // Slip already running keeps its position, so nested holds share the first one's start.
    if (!slip_running && (slip_enabled || bit == kHoldRoll)) {
      slip_position = pos;
      slip_running = true;
    }
    return;
  }
  holds = static_cast<std::uint8_t>(holds & ~bit);
  if (bit == kHoldReverse) reverse = false;
  if (bit == kHoldBrake) brake = false;
  // The playhead returns to the slip position only when the last hold goes. Until then, or without
  // slip, it stays where it is.
  if (holds != 0 || !slip_running) {
    if (bit == kHoldReverse) raised_cosine_from(pos);
    return;
  }
  slip_running = false;
  // The jump records the old position, so it has to come before the assignment below.
  if (playing) jump(pos, rate);
  pos = slip_position;
}

void ReadState::push_history(double pos) {
  history[history_write] = pos;
  history_write = (history_write + 1) % kHistory;
  history_fill = std::min(history_fill + 1, kHistory);
}

PullResult SourceReader::pull(const InMemorySource& src, ReadState& rs, const Resampler& resampler,
                              const PullParams& p, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  // The output is silent from the start, so an early return or the end of the track leaves zeros
  // in the frames not reached.
  std::fill(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
  std::fill(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
  PullResult res;
  if (!finite(p.position) || !finite(p.step) || !finite(p.slip_step) || !(p.output_rate > 0) ||
      !finite(p.output_rate) || src.track == nullptr) {
    res.ended = true;
    return res;
  }
  const TrackAudioBuffer& track = *src.track;
  const double length = static_cast<double>(track.mix.frames());
  const double track_rate = std::max(track.sample_rate, 8000.0);
  const double rate = p.output_rate;
  // Per-frame factor of a smoother with a time constant of 3.5 ms: at 48000 Hz it closes about 0.6
  // percent of the gap in each frame.
  const double scratch_coeff = 1.0 - std::exp(-1.0 / (std::max(rate, 8000.0) * 0.0035));
  rs.quality = p.quality;
  double pos = p.position;
  Kernel k;
  Kernel old_k;
  std::array<float, 12> gains{};
  const bool scratching = p.scratching || (rs.holds & kHoldScratch) != 0;
  const bool fast = dsp::fast_instrument_paths();
  // A layer whose gain is 0 at both ends of the block is 0 (of either sign) at every frame: only
  // the others are worked out frame by frame (the rest stay 0) and looked at by the read.
  std::array<std::uint8_t, 12> heard{};
  std::size_t heard_count = 0;
  for (std::size_t l = 0; l < 12; ++l)
    if (!(p.layer_gains[l][0] == 0.0f && p.layer_gains[l][1] == 0.0f)) heard[heard_count++] = static_cast<std::uint8_t>(l);
  // The distance a pending command still has to go after the frame moved the playhead.
  const auto track_pending = [&](double step) {
    PendingCommand& pc = rs.pending;
    if (!p.playing || !pc.active() || step == 0) return;
    // With playhead or target inside the track, the distance is measured: target 1000 and playhead
    // 990 going forward leave 10. With both outside, it is counted down by the slip step instead.
    const bool inside = (pos >= 0 && pos < length) || (pc.target >= 0 && pc.target < length);
    pc.distance = inside ? (pc.target - pos) * pc.direction : pc.distance - std::fabs(p.slip_step);
  };

  for (std::size_t i = 0; i < n; ++i) {
    // A due quantised command, the armed region and the end guard act before the frame is read.
    if (p.playing && rs.before_frame(pos, track, length, rate) && !res.cue_jump_frame) res.cue_jump_frame = i;

    // Speed factor of brake and spin-up.
    double g = 1.0;
    // The speed falls as a square: halfway through the brake it is a quarter. A brake time of zero
    // stops at once.
    if (rs.brake) {
      rs.brake_elapsed += 1.0 / rate;
      g = rs.brake_seconds > 0 ? std::pow(1.0 - std::min(rs.brake_elapsed / rs.brake_seconds, 1.0), 2.0) : 0.0;
    } else if (rs.spin_up) {
      rs.spin_up_elapsed += 1.0 / rate;
      // Spin-up is linear. A zero time divides to infinity, which the minimum turns into full
      // speed.
      g = std::min(rs.spin_up_elapsed / rs.spin_up_seconds, 1.0);
      if (rs.spin_up_elapsed >= rs.spin_up_seconds) rs.spin_up = false;
    }

    double step;
    float gain;
    bool silent = false;
    if (scratching) {
      // Scratch level follows hand speed along a smooth curve: a step of 0.014 gives e = 0.5 and a
      // target of 0.5, and 0.028 or more gives full level. A still record is therefore silent, and
      // the smoother hides sudden changes.
      const double e = std::min(std::fabs(p.step) / 0.028, 1.0);
      const float target = static_cast<float>((3.0 - 2.0 * e) * e * e);
      rs.scratch_fade += static_cast<float>(scratch_coeff) * (target - rs.scratch_fade);
      // The smoother alone would creep towards its target without quite settling, so the last bit
      // is snapped.
      if (std::fabs(target - rs.scratch_fade) < 1e-4f) rs.scratch_fade = target;
      gain = rs.scratch_fade;
      step = p.step;
      if (!rs.slip_running) {
        // Without slip the head is held at the track's edge and mutes while pushed outwards. With
        // slip it may leave the track, since the release brings it back.
        if (pos <= 0 && step < 0) {
          pos = 0;
          silent = true;
        } else if (pos >= length - 1 && step > 0) {
          pos = std::max(length - 1, 0.0);
          silent = true;
        }
      } else if (pos < 0 || pos >= length) {
        silent = true;
      }
    } else {
      step = p.step * g * (rs.reverse ? -1.0 : 1.0);
      // Braking keeps full level until the speed drops under 1/16, three quarters of the way
      // through, and then fades with it. A spin-up's level simply follows its speed.
      gain = static_cast<float>(rs.brake ? std::min(16.0 * g, 1.0) : std::min(g, 1.0));
      if (pos < 0 || pos >= length) {
        // Leaving the track ends playback, unless slip is running: then frames go by in silence so
        // that the slip position keeps advancing.
        if (!rs.slip_running) {
          res.ended = true;
          break;
        }
        silent = true;
      }
    }

    // A silent frame still moves the playhead, slip and the pending distance. The read is marked
    // invalid and a fade-in is requested, so sound returns without a click.
    if (silent) {
      rs.fade_in_next = true;
      rs.last_read_valid = false;
      rs.last_output = {};
      rs.push_history(pos);
      pos += step;
      if (rs.slip_running && p.playing) rs.slip_position += p.slip_step;
      track_pending(step);
      res.frames += 1;
      continue;
    }
    if (rs.fade_in_next) {
      // Fade in from the last output over 4 ms.
      rs.fade_in_next = false;
      rs.fade.mode = 0;
      rs.fade.old_position = pos;
      rs.fade.progress = 0;
      rs.fade.length = declick_frames(rate);
      // The old head has gain 0, so it adds no sound of its own; the captured offset alone carries
      // the last output into the new read.
      rs.fade.old_gain = 0;
      rs.fade.old_quality = rs.quality;
      rs.fade.capture_offset = true;
    }

    // Counting from i + 1 puts the last frame exactly on the block's end gain.
    const float t = static_cast<float>(i + 1) / static_cast<float>(n);
    bool stem = false;
    StereoSample s;
    if (fast) {
      // Gains outside the `heard` list keep the 0 they were created with.
      for (std::size_t h = 0; h < heard_count; ++h) {
        const std::size_t l = heard[h];
        const float v = p.layer_gains[l][0] + t * (p.layer_gains[l][1] - p.layer_gains[l][0]);
        gains[l] = std::isfinite(v) ? v : 0.0f;
      }
      s = src.mixed_read(resampler, p.quality, pos, step, k, gains, heard.data(), heard_count, stem);
    } else {
      for (std::size_t l = 0; l < 12; ++l) {
        const float v = p.layer_gains[l][0] + t * (p.layer_gains[l][1] - p.layer_gains[l][0]);
        gains[l] = std::isfinite(v) ? v : 0.0f;
      }
      resampler.kernel(p.quality, pos, step, k);
      s = src.mixed_sample(k, gains, pos, stem);
    }
    if (stem) res.stem_frames += 1;
    float out_l = s.left * gain, out_r = s.right * gain;

    // While a fade runs, a second head reads on from the old position under the current layer
    // gains and is mixed out as the new one comes in.
    if (rs.fade.mode != 2 && rs.fade.length > 0) {
      CrossFade& f = rs.fade;
      // After a change of direction the old head must not turn round with the new one, so it uses
      // the stored direction; otherwise both heads share the step.
      const double old_step = f.mode == 1 ? std::fabs(step) * f.old_direction : step;
      // The old head may have run off the track during the fade, so it is read at the nearest
      // edge.
      const double old_pos = std::clamp(f.old_position, 0.0, std::max(length - 1, 0.0));
      resampler.kernel(f.old_quality == 255 ? p.quality : f.old_quality, old_pos, old_step, old_k);
      bool unused = false;
      const StereoSample o = f.old_gain != 0 ? src.mixed_sample(old_k, gains, old_pos, unused) : StereoSample{};
      if (f.progress == 0) {
        if (f.capture_offset) {
          // At progress 0 the mix is all old side, and old read plus offset equals the last output
          // exactly. The offset then fades out with the old head.
          f.dc_left = rs.last_output.left - o.left * f.old_gain;
          f.dc_right = rs.last_output.right - o.right * f.old_gain;
        } else {
          f.dc_left = f.dc_right = 0;
        }
      }
      double a = static_cast<double>(f.progress) / static_cast<double>(f.length);
      // The raised cosine starts and ends flat. Halfway, at frame 96 of 192, both shapes give 0.5.
      if (f.mode == 1) a = 0.5 - 0.5 * std::cos(kPi * a);
      out_l = static_cast<float>(out_l * a + (o.left * f.old_gain + f.dc_left) * (1.0 - a));
      out_r = static_cast<float>(out_r * a + (o.right * f.old_gain + f.dc_right) * (1.0 - a));
      f.old_position += old_step;
      f.progress += 1;
      if (f.progress >= f.length) f.mode = 2;
    }
    if (!std::isfinite(out_l)) out_l = 0;
    if (!std::isfinite(out_r)) out_r = 0;
    left[i] = out_l;
    right[i] = out_r;
    rs.last_output = {out_l, out_r};
    // Kept for a jump before the next frame, whose old head has to go on at this level.
    rs.last_gain = gain;
    rs.last_read_valid = true;
    rs.push_history(pos);
    pos += step;
    res.frames += 1;

    // Loop wrap: the read state's loop, else the caller's.
    double ls = 0, le = 0;
    bool looping = false;
    if (rs.loop.active) {
      ls = rs.loop.start_s * track_rate;
      le = rs.loop.end_s * track_rate;
      looping = true;
    } else if (p.has_loop) {
      ls = p.loop_start;
      le = p.loop_end;
      looping = true;
    }
    if (looping && le > ls) {
      const double len = le - ls;
      // Only a step that crosses the end wraps. A head that is already past the end plays on,
      // which is why commands that change a loop move the playhead back themselves.
      const bool past_end = step > 0 && pos >= le && pos - step < le;
      const bool before_start = step < 0 && pos < ls && pos - step >= ls;
      if (past_end || before_start) {
        // Called while `pos` is still past the boundary, so the old head goes on there as the new
        // one starts. With a loop of 1000 to 2000, position 2000.5 wraps to 1000.5.
        rs.jump(pos, rate);
        double r = std::fmod(pos - ls, len);
        if (r < 0) r += len;
        // A pending command's target moves with the wrap, so its distance stays the distance
        // still to play.
        rs.pending.target += ls + r - pos;
        pos = ls + r;
      }
    }
    // Measured after the wrap, when playhead and target have both moved by the same amount.
    track_pending(step);
    // Without slip the position mirrors the playhead. With it, it advances by its own step,
    // untouched by loops, brake or reverse.
    if (!rs.slip_running) {
      rs.slip_position = pos;
    } else if (p.playing) {
      rs.slip_position += p.slip_step;
    }
  }
  // The step that left the track can overshoot, so the reported position is brought back into it.
  if (res.ended) pos = std::clamp(pos, 0.0, length);
  res.position = pos;
  return res;
}

}  // namespace kavrel::engine
