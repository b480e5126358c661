#include "analysis/loudness.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dsp/avx2_region.h"
#include "dsp/biquad.h"

namespace kavrel::engine::analysis {

namespace {

constexpr std::size_t kChunkFrames = 2048;

double block_loudness(double p) { return 10.0 * std::log10(p) - 0.691; }

// Gating over block powers (absolute gate at -70 LUFS, relative gate 10 LU below).
float gate_blocks(const std::vector<double>& blocks) {
  double sum = 0.0;
  std::size_t kept = 0;
  for (double p : blocks) {
    if (p > 1e-12 && block_loudness(p) > -70.0) {
      sum += p;
      ++kept;
    }
  }
  if (kept == 0) return -70.0f;
  const double l_abs = block_loudness(sum / static_cast<double>(kept));
  double rel_sum = 0.0;
  std::size_t rel_kept = 0;
  for (double p : blocks) {
    if (p > 1e-12 && block_loudness(p) > -70.0 && block_loudness(p) > l_abs - 10.0) {
      rel_sum += p;
      ++rel_kept;
    }
  }
  if (rel_kept == 0) return static_cast<float>(l_abs);
  return static_cast<float>(block_loudness(rel_sum / static_cast<double>(rel_kept)));
}

std::vector<double> sliding_blocks(const std::vector<double>& sub) {
  std::vector<double> blocks;
  blocks.reserve(sub.size() - 3);
  for (std::size_t j = 0; j + 4 <= sub.size(); ++j) blocks.push_back((sub[j] + sub[j + 1] + sub[j + 2] + sub[j + 3]) / 4.0);
  return blocks;
}

std::size_t hop_frames(double rate) { return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(0.1 * rate))); }

}  // namespace

// The meter's parts (named: the piecewise meter keeps them as members).
namespace bs1770 {

// Filters the two channels through the K-weighting stages and collects 100 ms sub-block powers.
struct PowerCollector {
  std::size_t hop;
  double total = 0.0;
  double hop_sum = 0.0;
  std::size_t in_hop = 0;
  std::size_t frames = 0;
  std::vector<double> sub;

  explicit PowerCollector(double rate) : hop(hop_frames(rate)) {}

  void add(float l, float r) {
    if (std::isfinite(l) && std::isfinite(r)) {
      const double e = static_cast<double>(l) * l + static_cast<double>(r) * r;
      total += e;
      hop_sum += e;
    }
    ++frames;
    if (++in_hop == hop) {
      sub.push_back(hop_sum / static_cast<double>(hop));
      hop_sum = 0.0;
      in_hop = 0;
    }
  }
};

struct BiquadDeleter {
  void operator()(KavrelBiquad* b) const { kavrel_biquad_destroy(b); }
};
using BiquadPtr = std::unique_ptr<KavrelBiquad, BiquadDeleter>;

BiquadPtr make_biquad() {
  BiquadPtr b(kavrel_biquad_create());
  if (!b) throw std::runtime_error("failed to allocate KavrelBiquad");
  return b;
}

}  // namespace bs1770

namespace {

using bs1770::make_biquad;
using bs1770::BiquadPtr;
using bs1770::PowerCollector;

// The K-weighting pair: the shelf stage, then the high-pass stage.
template <class Feed>
PowerCollector collect_powers(std::size_t n, double rate, Feed feed) {
  const BiquadPtr shelf = make_biquad();
  const BiquadPtr hpf = make_biquad();
  kavrel_biquad_set_bs1770_shelf(shelf.get(), rate);
  kavrel_biquad_set_bs1770_hpf(hpf.get(), rate);
  PowerCollector pc(rate);
  std::vector<float> l(kChunkFrames), r(kChunkFrames);
  for (std::size_t start = 0; start < n; start += kChunkFrames) {
    const std::size_t count = std::min(kChunkFrames, n - start);
    feed(start, count, l.data(), r.data());
    kavrel_biquad_process_stereo(shelf.get(), l.data(), r.data(), static_cast<std::uint32_t>(count));
    kavrel_biquad_process_stereo(hpf.get(), l.data(), r.data(), static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) pc.add(l[i], r[i]);
  }
  return pc;
}

}  // namespace

namespace {
bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
}  // namespace

struct Bs1770Meter::State {
  using BiquadPtr = bs1770::BiquadPtr;
  BiquadPtr shelf = make_biquad();
  BiquadPtr hpf = make_biquad();
  PowerCollector pc;
  std::vector<float> l = std::vector<float>(kChunkFrames), r = std::vector<float>(kChunkFrames);
  double rate;
  bool wide = cpu_has_avx2();
  explicit State(double sample_rate) : pc(sample_rate), rate(sample_rate) {
    kavrel_biquad_set_bs1770_shelf(shelf.get(), rate);
    kavrel_biquad_set_bs1770_hpf(hpf.get(), rate);
  }
};

Bs1770Meter::Bs1770Meter(double sample_rate)
    : state_(sample_rate >= 8000.0 ? std::make_unique<State>(sample_rate) : nullptr) {}
Bs1770Meter::~Bs1770Meter() = default;
Bs1770Meter::Bs1770Meter(Bs1770Meter&&) noexcept = default;
Bs1770Meter& Bs1770Meter::operator=(Bs1770Meter&&) noexcept = default;

namespace {

using KPair = double __attribute__((vector_size(16)));  // left, right

// One K-weighting stage on both channels of a frame, with the rules of dsp::process_frame:
// the same products and sums in the same order, so the results are those of the section.
struct KWeightStage {
  KPair b0, b1, b2, a1, a2, z1, z2;
  explicit KWeightStage(const KavrelBiquad& s)
      : b0{s.b0, s.b0}, b1{s.b1, s.b1}, b2{s.b2, s.b2}, a1{s.a1, s.a1}, a2{s.a2, s.a2},
        z1{finite_or_zero(s.z1[0]), finite_or_zero(s.z1[1])}, z2{finite_or_zero(s.z2[0]), finite_or_zero(s.z2[1])} {}
  void store(KavrelBiquad& s) const {
    s.z1[0] = finite_or_zero(z1[0]);
    s.z1[1] = finite_or_zero(z1[1]);
    s.z2[0] = finite_or_zero(z2[0]);
    s.z2[1] = finite_or_zero(z2[1]);
  }
  KPair run(KPair x) {
    const KPair y = b0 * x + z1;
    if (!std::isfinite(y[0]) || !std::isfinite(y[1])) {
      z1 = KPair{0, 0};
      z2 = KPair{0, 0};
      return KPair{std::isfinite(y[0]) ? y[0] : 0.0, std::isfinite(y[1]) ? y[1] : 0.0};
    }
    z1 = b1 * x + z2 - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// A stage's output as the float it is stored as between stages (non-finite: 0).
inline float stored_between_stages(double v) { return finite_or_zero(static_cast<float>(v)); }

}  // namespace

namespace {

// The run of one block with every value finite, both stages and the power sums in registers.
// Returns false, leaving `shelf`, `hpf` and `pc` as they were, when any value on the way was not
// finite: an input, a stage output, a stage output stored as float, or a filter state at the
// end. A non-finite value anywhere reaches the power total (each stage passes it on, and the
// squares are never negative), so one test of the total and the states at the end of the block
// tells. For finite values the operations are those of KWeightStage::run and
// PowerCollector::add, in the same order, so the results are the same bits.
bool add_block_finite(KWeightStage& shelf, KWeightStage& hpf, PowerCollector& pc, const float* left,
                      const float* right, std::size_t frames) {
  const __m128d b0s = shelf.b0, b1s = shelf.b1, b2s = shelf.b2, a1s = shelf.a1, a2s = shelf.a2;
  const __m128d b0h = hpf.b0, b1h = hpf.b1, b2h = hpf.b2, a1h = hpf.a1, a2h = hpf.a2;
  __m128d z1s = shelf.z1, z2s = shelf.z2, z1h = hpf.z1, z2h = hpf.z2;
  double total = pc.total;
  double hop_sum = pc.hop_sum;
  std::size_t in_hop = pc.in_hop;
  const std::size_t hop = pc.hop;
  const std::size_t sub_before = pc.sub.size();
  const double hop_d = static_cast<double>(hop);
  auto frame = [&](__m128d x) {
    const __m128d y1 = _mm_add_pd(_mm_mul_pd(b0s, x), z1s);
    z1s = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b1s, x), z2s), _mm_mul_pd(a1s, y1));
    z2s = _mm_sub_pd(_mm_mul_pd(b2s, x), _mm_mul_pd(a2s, y1));
    const __m128d x2 = _mm_cvtps_pd(_mm_cvtpd_ps(y1));
    const __m128d y2 = _mm_add_pd(_mm_mul_pd(b0h, x2), z1h);
    z1h = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b1h, x2), z2h), _mm_mul_pd(a1h, y2));
    z2h = _mm_sub_pd(_mm_mul_pd(b2h, x2), _mm_mul_pd(a2h, y2));
    const __m128d p = _mm_cvtps_pd(_mm_cvtpd_ps(y2));
    const __m128d sq = _mm_mul_pd(p, p);
    const double e = _mm_cvtsd_f64(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq)));
    total += e;
    hop_sum += e;
    if (++in_hop == hop) {
      pc.sub.push_back(hop_sum / hop_d);
      hop_sum = 0.0;
      in_hop = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 l4 = _mm_loadu_ps(left + i);
    const __m128 r4 = _mm_loadu_ps(right + i);
    const __m128 lo = _mm_unpacklo_ps(l4, r4);  // l0 r0 l1 r1
    const __m128 hi = _mm_unpackhi_ps(l4, r4);  // l2 r2 l3 r3
    frame(_mm_cvtps_pd(lo));
    frame(_mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
    frame(_mm_cvtps_pd(hi));
    frame(_mm_cvtps_pd(_mm_movehl_ps(hi, hi)));
  }
  for (; i < frames; ++i) frame(_mm_cvtps_pd(_mm_setr_ps(left[i], right[i], 0.0f, 0.0f)));
  const __m128d states = _mm_add_pd(_mm_add_pd(z1s, z2s), _mm_add_pd(z1h, z2h));
  const double check = total + _mm_cvtsd_f64(states) + _mm_cvtsd_f64(_mm_unpackhi_pd(states, states));
  if (!std::isfinite(check)) {
    pc.sub.resize(sub_before);
    return false;
  }
  shelf.z1 = z1s;
  shelf.z2 = z2s;
  hpf.z1 = z1h;
  hpf.z2 = z2h;
  pc.total = total;
  pc.hop_sum = hop_sum;
  pc.in_hop = in_hop;
  pc.frames += frames;
  return true;
}

// The same block with AVX2, both stages in one four-lane vector (shelf left and right, high-pass
// left and right): the high-pass lanes work three frames behind the shelf lanes, so that a shelf
// output has passed through its float rounding before the high-pass stage takes it, without
// waiting on it. Each lane does the operations of the form above (no fused multiply-adds), so
// the values are the same bits; the first three shelf frames and the last three high-pass frames
// run on their own. (Compiled for AVX2 as a region, so that its lambdas are too.)
KAVREL_AVX2_REGION_BEGIN
bool add_block_finite_avx2(KWeightStage& shelf, KWeightStage& hpf, PowerCollector& pc, const float* left,
                           const float* right, std::size_t frames) {
  constexpr std::size_t kLag = 3;
  if (frames <= kLag) return add_block_finite(shelf, hpf, pc, left, right, frames);
  const __m128d b0s = shelf.b0, b1s = shelf.b1, b2s = shelf.b2, a1s = shelf.a1, a2s = shelf.a2;
  const __m128d b0h = hpf.b0, b1h = hpf.b1, b2h = hpf.b2, a1h = hpf.a1, a2h = hpf.a2;
  const __m256d b0 = _mm256_set_m128d(b0h, b0s), b1 = _mm256_set_m128d(b1h, b1s), b2 = _mm256_set_m128d(b2h, b2s);
  const __m256d a1 = _mm256_set_m128d(a1h, a1s), a2 = _mm256_set_m128d(a2h, a2s);
  double total = pc.total;
  double hop_sum = pc.hop_sum;
  std::size_t in_hop = pc.in_hop;
  const std::size_t hop = pc.hop;
  const std::size_t sub_before = pc.sub.size();
  const double hop_d = static_cast<double>(hop);
  const auto power = [&](__m128d p) {
    const __m128d sq = _mm_mul_pd(p, p);
    const double e = _mm_cvtsd_f64(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq)));
    total += e;
    hop_sum += e;
    if (++in_hop == hop) {
      pc.sub.push_back(hop_sum / hop_d);
      hop_sum = 0.0;
      in_hop = 0;
    }
  };
  const auto input = [&](std::size_t i) { return _mm_cvtps_pd(_mm_setr_ps(left[i], right[i], 0.0f, 0.0f)); };

  // The shelf alone on the first frames.
  __m128d z1s = shelf.z1, z2s = shelf.z2;
  __m128d q[kLag];
  for (std::size_t i = 0; i < kLag; ++i) {
    const __m128d x = input(i);
    const __m128d y1 = _mm_add_pd(_mm_mul_pd(b0s, x), z1s);
    z1s = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b1s, x), z2s), _mm_mul_pd(a1s, y1));
    z2s = _mm_sub_pd(_mm_mul_pd(b2s, x), _mm_mul_pd(a2s, y1));
    q[i] = _mm_cvtps_pd(_mm_cvtpd_ps(y1));
  }
  __m256d z1 = _mm256_set_m128d(hpf.z1, z1s), z2 = _mm256_set_m128d(hpf.z2, z2s);
  __m128d q0 = q[0], q1 = q[1], q2 = q[2];
  // Frame i through the shelf and frame i - 3 through the high-pass stage.
  const auto both = [&](__m128d x) {
    const __m256d in = _mm256_set_m128d(q0, x);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0, in), z1);
    z1 = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(b1, in), z2), _mm256_mul_pd(a1, y));
    z2 = _mm256_sub_pd(_mm256_mul_pd(b2, in), _mm256_mul_pd(a2, y));
    const __m256d rounded = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
    q0 = q1;
    q1 = q2;
    q2 = _mm256_castpd256_pd128(rounded);
    power(_mm256_extractf128_pd(rounded, 1));
  };
  std::size_t i = kLag;
  for (; i + 4 <= frames; i += 4) {
    const __m128 l4 = _mm_loadu_ps(left + i);
    const __m128 r4 = _mm_loadu_ps(right + i);
    const __m128 lo = _mm_unpacklo_ps(l4, r4);  // l0 r0 l1 r1
    const __m128 hi = _mm_unpackhi_ps(l4, r4);  // l2 r2 l3 r3
    both(_mm_cvtps_pd(lo));
    both(_mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
    both(_mm_cvtps_pd(hi));
    both(_mm_cvtps_pd(_mm_movehl_ps(hi, hi)));
  }
  for (; i < frames; ++i) both(input(i));
  // The high-pass stage alone on the last frames.
  z1s = _mm256_castpd256_pd128(z1);
  z2s = _mm256_castpd256_pd128(z2);
  __m128d z1h = _mm256_extractf128_pd(z1, 1), z2h = _mm256_extractf128_pd(z2, 1);
  for (const __m128d x2 : {q0, q1, q2}) {
    const __m128d y2 = _mm_add_pd(_mm_mul_pd(b0h, x2), z1h);
    z1h = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(b1h, x2), z2h), _mm_mul_pd(a1h, y2));
    z2h = _mm_sub_pd(_mm_mul_pd(b2h, x2), _mm_mul_pd(a2h, y2));
    power(_mm_cvtps_pd(_mm_cvtpd_ps(y2)));
  }
  const __m128d states = _mm_add_pd(_mm_add_pd(z1s, z2s), _mm_add_pd(z1h, z2h));
  const double check = total + _mm_cvtsd_f64(states) + _mm_cvtsd_f64(_mm_unpackhi_pd(states, states));
  if (!std::isfinite(check)) {
    pc.sub.resize(sub_before);
    return false;
  }
  shelf.z1 = z1s;
  shelf.z2 = z2s;
  hpf.z1 = z1h;
  hpf.z2 = z2h;
  pc.total = total;
  pc.hop_sum = hop_sum;
  pc.in_hop = in_hop;
  pc.frames += frames;
  return true;
}
KAVREL_AVX2_REGION_END

// The same block frame by frame with the non-finite rules of the stages and the collector.
void add_block_checked(KWeightStage& shelf, KWeightStage& hpf, PowerCollector& pc, const float* left,
                       const float* right, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    const KPair x{static_cast<double>(finite_or_zero(left[i])), static_cast<double>(finite_or_zero(right[i]))};
    const KPair y1 = shelf.run(x);
    const KPair x2{static_cast<double>(stored_between_stages(y1[0])), static_cast<double>(stored_between_stages(y1[1]))};
    const KPair y2 = hpf.run(x2);
    pc.add(stored_between_stages(y2[0]), stored_between_stages(y2[1]));
  }
}

constexpr std::size_t kMeterBlockFrames = 1024;

}  // namespace

void Bs1770Meter::add(const float* left, const float* right, std::size_t frames) {
  if (!state_) return;
  State& s = *state_;
  // Both stages and the power sum in one pass over the frames. The values are those of running
  // each stage over a copied block in turn (the plain form below): a silent block that the
  // stages would skip leaves zero powers either way. Blocks whose values all stay finite (all of
  // them, in music) take the register form; a block with a non-finite value anywhere is run
  // again from its start frame by frame.
  KWeightStage shelf(*s.shelf);
  KWeightStage hpf(*s.hpf);
  PowerCollector& pc = s.pc;
  for (std::size_t at = 0; at < frames; at += kMeterBlockFrames) {
    const std::size_t n = std::min(kMeterBlockFrames, frames - at);
    const bool done = s.wide ? add_block_finite_avx2(shelf, hpf, pc, left + at, right + at, n)
                             : add_block_finite(shelf, hpf, pc, left + at, right + at, n);
    if (!done) add_block_checked(shelf, hpf, pc, left + at, right + at, n);
  }
  shelf.store(*s.shelf);
  hpf.store(*s.hpf);
}

void Bs1770Meter::add_plain(const float* left, const float* right, std::size_t frames) {
  if (!state_) return;
  State& s = *state_;
  for (std::size_t start = 0; start < frames; start += kChunkFrames) {
    const std::size_t count = std::min(kChunkFrames, frames - start);
    std::copy_n(left + start, count, s.l.data());
    std::copy_n(right + start, count, s.r.data());
    kavrel_biquad_process_stereo(s.shelf.get(), s.l.data(), s.r.data(), static_cast<std::uint32_t>(count));
    kavrel_biquad_process_stereo(s.hpf.get(), s.l.data(), s.r.data(), static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) s.pc.add(s.l[i], s.r[i]);
  }
}

void Bs1770Meter::use_baseline_form() {
  if (state_) state_->wide = false;
}

std::span<const double> Bs1770Meter::hop_powers() const {
  if (!state_) return {};
  return state_->pc.sub;
}

double Bs1770Meter::total_power() const { return state_ ? state_->pc.total : 0.0; }

float Bs1770Meter::integrated() const {
  if (!state_ || state_->pc.frames == 0) return -70.0f;
  const PowerCollector& pc = state_->pc;
  const std::size_t n = pc.frames;
  const std::size_t min_block = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(0.4 * state_->rate)));
  if (n < min_block || pc.sub.size() <= 3) return gate_blocks({pc.total / static_cast<double>(n)});
  return gate_blocks(sliding_blocks(pc.sub));
}

float compute_bs1770_integrated_lufs(std::span<const float> left, std::span<const float> right, double rate) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0 || !(rate >= 8000.0)) return -70.0f;
  Bs1770Meter meter(rate);
  meter.add(left.data(), right.data(), n);
  return meter.integrated();
}

float compute_bs1770_integrated_lufs_mono(std::span<const float> samples, double rate) {
  const std::size_t n = samples.size();
  if (n == 0 || !(rate >= 8000.0)) return -70.0f;
  PowerCollector pc = collect_powers(n, rate, [&](std::size_t start, std::size_t count, float* l, float* r) {
    std::copy_n(samples.data() + start, count, l);
    std::copy_n(samples.data() + start, count, r);
  });
  if (pc.sub.empty()) return gate_blocks({pc.hop_sum / static_cast<double>(pc.in_hop)});
  if (pc.sub.size() <= 3) {
    double sum = 0.0;
    for (double p : pc.sub) sum += p;
    return gate_blocks({sum / static_cast<double>(pc.sub.size())});
  }
  return gate_blocks(sliding_blocks(pc.sub));
}

namespace {

double clamp_lohi(double x, double lo, double hi) {
  if (std::isnan(x)) return lo;
  return std::min(hi, std::max(lo, x));
}

}  // namespace

ClubEnergyAndSections compute_club_energy_and_sections(std::span<const float> samples,
                                                       std::span<const double> bar_times, double rate,
                                                       float lufs, double duration_s) {
  ClubEnergyAndSections out;

  // Energy.
  const std::size_t len = samples.size();
  const std::size_t stride = std::max<std::size_t>(1, len / 200000);
  double power = 0.0, diff = 0.0, prev = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < len; i += stride) {
    const double x = samples[i];
    if (!std::isfinite(x)) continue;
    ++count;
    power += x * x;
    diff += (x - prev) * (x - prev);
    prev = x;
  }
  const double texture = power > 1e-9 ? 0.15 * std::clamp(0.45 * std::sqrt(diff / power), 0.0, 1.0) : 0.0375;
  const double loud_term = (std::isfinite(lufs) && lufs > -69.0f)
                               ? std::clamp((static_cast<double>(lufs) + 24.0) / 17.0, 0.0, 1.0) * 0.55
                               : 6.0 / 17.0 * 0.55;
  const double level_term =
      count > 0 ? std::clamp(std::sqrt(power / static_cast<double>(count)) / 0.32, 0.0, 1.0) * 0.3 : 0.3125 * 0.3;
  out.energy = std::clamp(texture + loud_term + level_term, 0.15, 0.99);
  out.energy_rating = static_cast<std::uint8_t>(std::round(10.0 * out.energy));

  // Sections.
  const double d = std::isfinite(duration_s) && duration_s > 0.0 ? duration_s : 0.0;
  const std::size_t nb = bar_times.size();
  double intro;
  if (nb <= 15) {
    const double hi = 0.25 * d;
    intro = clamp_lohi(0.14 * d, std::min(hi, 2.0), hi);
  } else {
    const double hi = 0.28 * d;
    intro = clamp_lohi(bar_times[8], std::min(hi, 4.0), hi);
  }
  double verse;
  if (nb <= 23) {
    const double hi = 0.48 * d;
    verse = clamp_lohi(0.36 * d, std::min(hi, std::max(0.0, intro + 2.0)), hi);
  } else {
    const double hi = 0.5 * d;
    verse = clamp_lohi(bar_times[16], std::min(hi, std::max(0.0, intro + 4.0)), hi);
  }
  double outro;
  if (nb <= 23) {
    const double hi = std::min(d, std::max(0.0, std::max(d - 1.0, verse + 1.0)));
    outro = clamp_lohi(0.82 * d, std::min(hi, std::max(0.0, verse + 2.0)), hi);
  } else {
    const double hi = std::min(d, std::max(0.0, std::max(d - 2.0, verse + 1.0)));
    outro = clamp_lohi(bar_times[nb - 8], std::min(hi, std::max(0.0, verse + 4.0)), hi);
  }
  double drop = std::min((verse + outro) / 2.0, outro - 1.0);
  if (rate >= 8000.0 && static_cast<double>(len) > std::floor(rate) && nb > 0) {
    double best = -1.0;
    for (double t : bar_times) {
      if (!(t >= verse && t + 2.0 < outro)) continue;
      const double a = std::floor(t * rate);
      if (a < 0.0 || a >= static_cast<double>(len)) continue;
      const std::size_t from = static_cast<std::size_t>(a);
      const std::size_t to = static_cast<std::size_t>(std::min(std::floor((t + 2.0) * rate), static_cast<double>(len)));
      if (to <= from) continue;
      double sum = 0.0;
      for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
      const double rms = std::sqrt(sum / static_cast<double>(to - from));
      if (rms > best) {
        best = rms;
        drop = t;
      }
    }
  }
  double build;
  {
    const double hi = std::min(d, std::max(0.0, outro));
    const double lo = std::min(hi, std::max(0.0, intro + 1.0));
    build = clamp_lohi(std::min(verse, drop - 1.0), lo, hi);
  }
  double drop_start;
  {
    const double hi = std::min(d, std::max(0.0, std::min(outro, std::max(outro - 1.0, build + 1.0))));
    const double lo = std::min(hi, std::max(0.0, build + 1.0));
    drop_start = clamp_lohi(drop, lo, hi);
  }
  out.sections = {Section{"INTRO", 0.0, intro}, Section{"VERSE", intro, build}, Section{"BUILD", build, drop_start},
                  Section{"DROP", drop_start, outro}, Section{"OUTRO", outro, d}};
  out.cue_points = {0.0, intro, build, drop_start, outro};
  return out;
}

}  // namespace kavrel::engine::analysis
