#include "decks/deck_stems.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/extended_fx.h"
#include "dsp/fast_paths.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


float flush(float v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-24f) return 0.0f;
  return std::clamp(v, -8.0f, 8.0f);
}

void pole(float& state, float x, float c) { state = flush(state + (x - state) * c); }

// Four float lanes (a stage of the splitter's filters).
using Lanes = float __attribute__((vector_size(16)));

float one_pole_coeff(double rate, double cap) {
  const double f = std::min(std::max(0.45 * rate, 100.0), cap);
  return static_cast<float>(1.0 - std::exp(-kTwoPi * f / rate));
}

}  // namespace

DeckBeatClock compute_deck_beat_clock(const DeckBeatClockInput& in) {
  DeckBeatClock c;
  const double r = in.sample_rate > 0 && std::isfinite(in.sample_rate) ? in.sample_rate : 48000.0;
  const double t = in.position_s;
  if (in.live_grid_bpm)
    c.effective_bpm = *in.live_grid_bpm * in.tempo_ratio;
  else if (in.has_track)
    c.effective_bpm = in.track_bpm * in.tempo_ratio;
  const bool tempo_ok = c.effective_bpm > 20.0 && std::isfinite(c.effective_bpm);
  c.beat_length_s = tempo_ok ? 60.0 / c.effective_bpm : 0.5;
  c.beats_per_sample = tempo_ok ? c.effective_bpm / (60.0 * r) : 2.0 / r;

  double b;
  if (in.live_grid_bpm) {
    const double a = in.live_anchor_s ? *in.live_anchor_s : (in.has_track ? in.first_beat_s : 0.0);
    b = (t - a) * std::clamp(*in.live_grid_bpm, 40.0, 260.0) / 60.0;
  } else if (in.live_anchor_s) {
    const double tempo = in.has_track ? in.track_bpm : 120.0;
    b = (t - *in.live_anchor_s) * std::clamp(tempo, 40.0, 260.0) / 60.0;
  } else if (!in.has_track) {
    b = t * 40.0 / 60.0;
  } else if (!(in.track_bpm > 0 && std::isfinite(in.track_bpm)) || !std::isfinite(in.first_beat_s)) {
    b = t * std::max(in.track_bpm * in.tempo_ratio, 40.0) / 60.0;
  } else {
    b = std::isfinite(t) ? (t - in.first_beat_s) / (60.0 / in.track_bpm) : 0.0;
  }
  if (!std::isfinite(b)) b = 0.0;
  c.beat_position = b;
  if (in.has_track) {
    const double p = std::max(b, 0.0);
    c.beat_fraction = std::clamp(static_cast<float>(p - std::floor(p)), 0.0f, 0.9999f);
  }
  return c;
}

void PseudoStemSplitter::prepare(double rate) {
  const double r = rate > 0 && std::isfinite(rate) ? rate : 48000.0;
  ca_ = one_pole_coeff(r, 210.0);
  cb_ = one_pole_coeff(r, 4600.0);
  cc_ = one_pole_coeff(r, 3800.0);
  fast_c_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.004 * r)));
  slow_c_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.065 * r)));
  clear();
}

void PseudoStemSplitter::clear() {
  a1_ = a2_ = b1_ = b2_ = c_ = {};
  fast_ = slow_ = centre_ = side_ = 0;
}

PseudoStems PseudoStemSplitter::split(float left, float right) {
  const std::array<float, 2> x{left, right};
  std::array<float, 2> a{}, m{};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    pole(a1_[ch], x[ch], ca_);
    pole(a2_[ch], a1_[ch], ca_);
    a[ch] = a2_[ch];
    pole(b1_[ch], x[ch] - a[ch], cb_);
    pole(b2_[ch], b1_[ch], cb_);
    m[ch] = b2_[ch];
  }
  const float mono = std::fabs(left + right) * 0.5f;
  pole(fast_, mono, fast_c_);
  pole(slow_, mono, slow_c_);
  const float tau = slow_ > 1e-5f ? std::clamp(fast_ / (slow_ + 1e-5f) - 1.05f, 0.0f, 1.0f) : 0.0f;
  pole(c_[0], m[0], cc_);
  pole(c_[1], m[1], cc_);
  const float u = (c_[0] + c_[1]) * 0.5f;
  pole(centre_, std::fabs(u), slow_c_);
  pole(side_, std::fabs((c_[0] - c_[1]) * 0.5f), slow_c_);

  const float k = std::clamp(0.65f * tau, 0.0f, 0.65f);
  const float q = 1.0f - std::clamp(0.55f * tau, 0.0f, 0.55f);
  float w = 0.0f;
  if (centre_ + side_ > 1e-5f)
    w = std::min(0.92f, std::clamp(centre_ / (1.45f * side_ + centre_ + 1e-5f), 0.0f, 1.0f) * (1.0f - 0.85f * k));
  PseudoStems s;
  s.vocals = u * w;
  for (std::size_t ch = 0; ch < 2; ++ch) {
    s.bass[ch] = q * a[ch];
    s.drums[ch] = 0.78f * (x[ch] - a[ch] - m[ch]) + (m[ch] - s.vocals) * k + a[ch] * (1.0f - q);
    s.other[ch] = x[ch] - s.bass[ch] - s.vocals - s.drums[ch];
  }
  return s;
}

namespace {

// The filter outputs that each sample's stems are made from (see split_run), one column per
// value.
struct SplitFiltered {
  static constexpr std::size_t kRun = PseudoStemSplitter::kRun;
  float fast[kRun], slow[kRun], centre[kRun], side[kRun], u[kRun], a0[kRun], a1[kRun], m0[kRun], m1[kRun];
};

using Lanes8 = float __attribute__((vector_size(32)));
using LaneMask8 = int __attribute__((vector_size(32)));


// Always inlined: the steps below run inside the vector clones of skewed_filters.
#define KAVREL_INLINE inline __attribute__((always_inline))

// flush on every lane, in place.
KAVREL_INLINE void flush8(Lanes8& v) {
  const Lanes8 a = reinterpret_cast<Lanes8>(reinterpret_cast<LaneMask8>(v) & 0x7FFFFFFF);
  const LaneMask8 keep = (a >= 1e-24f) & (a <= std::numeric_limits<float>::max());  // NaN fails both
  const Lanes8 lo = Lanes8{} - 8.0f, hi = Lanes8{} + 8.0f;
  Lanes8 c = hi < v ? hi : v;  // std::clamp(v, -8, 8) for every value the mask keeps
  c = c < lo ? lo : c;
  v = reinterpret_cast<Lanes8>(reinterpret_cast<LaneMask8>(c) & keep);
}

// The pole of each lane, in place: state + (x - state) * c, flushed.
KAVREL_INLINE void pole8(Lanes8& state, const Lanes8& x, const Lanes8& c) {
  state = state + (x - state) * c;
  flush8(state);
}

KAVREL_INLINE void join_into(Lanes8& out, Lanes lo, Lanes hi) { out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7); }
KAVREL_INLINE Lanes low_half(const Lanes8& v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
KAVREL_INLINE Lanes high_half(const Lanes8& v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }

// The splitter's six filter stages over n samples, two stages to a vector and skewed: step t
// runs stage k on sample t - k, each stage from what the stage before it left in step t - 1, so
// the three vectors of a step are independent of each other. v holds the three vectors' state
// (stages 0|1, 2|3 and 4|5, four lanes each as in split_run), k their coefficients. In the first
// and last five steps, stages with no sample keep their state.
template <bool Edge>
KAVREL_INLINE void skewed_step(std::size_t t, std::size_t n, const float* left, const float* right, Lanes8 (&v)[3],
                        const Lanes8 (&k)[3], SplitFiltered& f) {
  const Lanes8 p1 = v[0], p2 = v[1], p3 = v[2];
  const auto input_at = [&](std::size_t i) {
    if (Edge && !(i < n)) return Lanes{};
    const float mono = std::fabs(left[i] + right[i]) * 0.5f;
    return Lanes{left[i], right[i], mono, mono};
  };
  const Lanes x0 = input_at(t);
  const Lanes x2 = t >= 2 || !Edge ? input_at(t - 2) : Lanes{};
  const Lanes c = low_half(p3);
  const float u = (c[0] + c[1]) * 0.5f;
  const Lanes in_follow{std::fabs(u), std::fabs((c[0] - c[1]) * 0.5f), 0.0f, 0.0f};
  Lanes8 n1 = p1, n2 = p2, n3 = p3, in;
  join_into(in, x0, low_half(p1));
  pole8(n1, in, k[0]);
  join_into(in, x2 - high_half(p1), low_half(p2));
  pole8(n2, in, k[1]);
  join_into(in, high_half(p2), in_follow);
  pole8(n3, in, k[2]);
  if (Edge) {
    // Stage j has a sample in this step when j <= t < n + j.
    const auto has = [&](std::size_t j) { return t >= j && t - j < n ? -1 : 0; };
    const LaneMask8 m1{has(0), has(0), has(0), has(0), has(1), has(1), has(1), has(1)};
    const LaneMask8 m2{has(2), has(2), has(2), has(2), has(3), has(3), has(3), has(3)};
    const LaneMask8 m3{has(4), has(4), has(4), has(4), has(5), has(5), has(5), has(5)};
    n1 = m1 ? n1 : p1;
    n2 = m2 ? n2 : p2;
    n3 = m3 ? n3 : p3;
  }
  v[0] = n1;
  v[1] = n2;
  v[2] = n3;
  if (!Edge || t < n) {
    f.fast[t] = n1[2];
    f.slow[t] = n1[3];
  }
  if (!Edge || (t >= 1 && t - 1 < n)) {
    f.a0[t - 1] = n1[4];
    f.a1[t - 1] = n1[5];
  }
  if (!Edge || (t >= 3 && t - 3 < n)) {
    f.m0[t - 3] = n2[4];
    f.m1[t - 3] = n2[5];
  }
  if (!Edge || (t >= 5 && t - 5 < n)) {
    f.centre[t - 5] = n3[4];
    f.side[t - 5] = n3[5];
    f.u[t - 5] = u;
  }
}

__attribute__((target_clones("avx2", "default"))) void skewed_filters(const float* left, const float* right,
                                                                   std::size_t n, Lanes8 (&v)[3],
                                                                   const Lanes8 (&k)[3], SplitFiltered& f) {
  std::size_t t = 0;
  for (; t < std::min<std::size_t>(5, n + 5); ++t) skewed_step<true>(t, n, left, right, v, k, f);
  for (; t < n; ++t) skewed_step<false>(t, n, left, right, v, k, f);
  for (; t < n + 5; ++t) skewed_step<true>(t, n, left, right, v, k, f);
}

// The stems of one sample from its filter outputs (with the input x).
template <class V, class M>
KAVREL_INLINE void stems_of(const V& fast, const V& slow, const V& centre, const V& side, const V& u, const V& a0,
                            const V& a1, const V& m0, const V& m1, const V& x0, const V& x1, V& vocals, V& bass0,
                            V& bass1, V& drums0, V& drums1, V& other0, V& other1) {
  // std::clamp and std::min as the selects the scalar form makes: clamp(v, lo, hi) is
  // max(min(v, hi), lo) with min(a, b) = b < a ? b : a and max(a, b) = a < b ? b : a.
  const auto clamp = [](V& v, const V& lo, const V& hi) {  // in place
    v = hi < v ? hi : v;
    v = v < lo ? lo : v;
  };
  const V zero = V{} + 0.0f, one = zero + 1.0f;
  const M has_slow = slow > 1e-5f;
  V tau = fast / (slow + 1e-5f) - 1.05f;
  clamp(tau, zero, one);
  tau = has_slow ? tau : zero;
  V k = 0.65f * tau;
  clamp(k, zero, zero + 0.65f);
  V q = 0.55f * tau;
  clamp(q, zero, zero + 0.55f);
  q = 1.0f - q;
  V y = centre / (1.45f * side + centre + 1e-5f);
  clamp(y, zero, one);
  y = y * (1.0f - 0.85f * k);
  const M has_level = centre + side > 1e-5f;
  const V w = has_level ? (y < 0.92f ? y : zero + 0.92f) : zero;
  vocals = u * w;
  bass0 = q * a0;
  bass1 = q * a1;
  drums0 = 0.78f * (x0 - a0 - m0) + (m0 - vocals) * k + a0 * (1.0f - q);
  drums1 = 0.78f * (x1 - a1 - m1) + (m1 - vocals) * k + a1 * (1.0f - q);
  other0 = x0 - bass0 - vocals - drums0;
  other1 = x1 - bass1 - vocals - drums1;
}

// The stems of n samples, eight at a time.
__attribute__((target_clones("avx2", "default"))) void stems_from_filtered(const float* left, const float* right,
                                                                        std::size_t n, const SplitFiltered& f,
                                                                        PseudoStems* out) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes8 in[11];
    const float* from[11] = {f.fast, f.slow, f.centre, f.side, f.u, f.a0, f.a1, f.m0, f.m1, left, right};
    for (std::size_t c = 0; c < 11; ++c) std::memcpy(&in[c], from[c] + i, sizeof in[c]);
    Lanes8 vocals, b0, b1, d0, d1, o0, o1;
    stems_of<Lanes8, LaneMask8>(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], in[10], vocals, b0,
                                b1, d0, d1, o0, o1);
    for (std::size_t j = 0; j < 8; ++j) {
      PseudoStems& s = out[i + j];
      s.vocals = vocals[j];
      s.bass = {b0[j], b1[j]};
      s.drums = {d0[j], d1[j]};
      s.other = {o0[j], o1[j]};
    }
  }
  // The rest one lane at a time, with the same operations.
  using One = float __attribute__((vector_size(4)));
  using OneMask = int __attribute__((vector_size(4)));
  for (; i < n; ++i) {
    const auto one = [&](const float* p) { return One{p[i]}; };
    One vocals, b0, b1, d0, d1, o0, o1;
    stems_of<One, OneMask>(one(f.fast), one(f.slow), one(f.centre), one(f.side), one(f.u), one(f.a0), one(f.a1),
                           one(f.m0), one(f.m1), one(left), one(right), vocals, b0, b1, d0, d1, o0, o1);
    PseudoStems& s = out[i];
    s.vocals = vocals[0];
    s.bass = {b0[0], b1[0]};
    s.drums = {d0[0], d1[0]};
    s.other = {o0[0], o1[0]};
  }
}

}  // namespace

void PseudoStemSplitter::split_run(const float* left, const float* right, std::size_t n, PseudoStems* out) {
  // The filters with their state in vectors for the whole run: in each four-lane stage, lanes 0
  // and 1 carry the left and right chains; the first stage also carries the fast and slow
  // envelope followers and the last the centre and side followers (the other lanes are unused).
  // The stages are skewed (skewed_filters): every stage still sees its samples in order, and no
  // stage of a step waits for another, so the steps overlap.
  SplitFiltered f;
  n = std::min(n, kRun);
  Lanes8 v[3], k[3];
  join_into(v[0], Lanes{a1_[0], a1_[1], fast_, slow_}, Lanes{a2_[0], a2_[1], 0.0f, 0.0f});
  join_into(v[1], Lanes{b1_[0], b1_[1], 0.0f, 0.0f}, Lanes{b2_[0], b2_[1], 0.0f, 0.0f});
  join_into(v[2], Lanes{c_[0], c_[1], 0.0f, 0.0f}, Lanes{centre_, side_, 0.0f, 0.0f});
  const Lanes ka = Lanes{} + ca_, kb = Lanes{} + cb_, kc = Lanes{} + cc_, ks = Lanes{} + slow_c_;
  join_into(k[0], Lanes{ca_, ca_, fast_c_, slow_c_}, ka);
  join_into(k[1], kb, kb);
  join_into(k[2], kc, ks);
  skewed_filters(left, right, n, v, k, f);
  const Lanes s1 = low_half(v[0]), a = high_half(v[0]), b1 = low_half(v[1]), m = high_half(v[1]),
              c = low_half(v[2]), follow = high_half(v[2]);
  a1_ = {s1[0], s1[1]};
  fast_ = s1[2];
  slow_ = s1[3];
  a2_ = {a[0], a[1]};
  b1_ = {b1[0], b1[1]};
  b2_ = {m[0], m[1]};
  c_ = {c[0], c[1]};
  centre_ = follow[0];
  side_ = follow[1];
  stems_from_filtered(left, right, n, f, out);
}

DeckFxPathChoice choose_deck_fx_path(const DeckFxPathInput& in) {
  DeckFxPathChoice c;
  bool gains_moved = false;
  for (float g : in.stem_gains) gains_moved = gains_moved || std::fabs(g - 1.0f) > 1e-4f;
  const bool pseudo = !in.stem_mode && gains_moved;
  const std::uint8_t mask = in.fx_stem_mask & 0x0F;
  c.route_by_stems = in.fx_on && mask != 0 && mask != 15;
  c.fx_runs = in.fx_on || in.fx_sounding;
  if (pseudo || in.groove_active || c.route_by_stems)
    c.path = DeckFxPath::Split;
  else if (c.fx_runs)
    c.path = DeckFxPath::WholeSignal;
  return c;
}

namespace {

// The part of a split-loop sample after the split and the groove step: stem gains, then routing
// into the FX or the dry pair.
void route_split_sample(const PseudoStems& s, float in_l, float in_r, bool grooved, const DeckFxPathChoice& choice,
                        std::uint8_t fx_stem_mask, const std::array<float, 6>& g, dsp::ExtendedDeckFx* fx,
                        float send_level, double beat, double deck_tempo, float& l, float& r, float& send_l,
                        float& send_r) {
  send_l = send_r = 0.0f;
  const bool unity = !grooved && g[0] == 1.0f && g[1] == 1.0f && g[2] == 1.0f && g[3] == 1.0f;
  std::array<float, 2> parts[4];
  for (std::size_t ch = 0; ch < 2; ++ch) {
    parts[0][ch] = s.vocals * g[0];
    parts[1][ch] = s.drums[ch] * g[1];
    parts[2][ch] = s.bass[ch] * g[2];
    parts[3][ch] = s.other[ch] * g[3];
  }
  if (choice.route_by_stems && fx) {
    std::array<float, 2> wet{}, dry{};
    for (std::size_t p = 0; p < 4; ++p)
      for (std::size_t ch = 0; ch < 2; ++ch) ((fx_stem_mask >> p) & 1u ? wet : dry)[ch] += parts[p][ch];
    const dsp::ExtFxSample o = fx->process_extended_fx_with_tail(wet[0], wet[1], send_level, beat, deck_tempo);
    l = dry[0] + o.main_l;
    r = dry[1] + o.main_r;
    send_l = o.tail_l;
    send_r = o.tail_r;
    return;
  }
  // The four parts add back to the input; at unity the input itself is kept bit for bit.
  float sum_l = unity ? in_l : parts[0][0] + parts[1][0] + parts[2][0] + parts[3][0];
  float sum_r = unity ? in_r : parts[0][1] + parts[1][1] + parts[2][1] + parts[3][1];
  if (choice.fx_runs && fx) {
    const dsp::ExtFxSample o = fx->process_extended_fx_with_tail(sum_l, sum_r, send_level, beat, deck_tempo);
    l = o.main_l;
    r = o.main_r;
    send_l = o.tail_l;
    send_r = o.tail_r;
    return;
  }
  l = sum_l;
  r = sum_r;
  if (fx) fx->feed_capture_sample(sum_l, sum_r, send_level);
}

}  // namespace

void split_sample(PseudoStemSplitter& splitter, const DeckFxPathChoice& choice, std::uint8_t fx_stem_mask,
                  const std::array<float, 6>& g, const DrumStep& groove, dsp::ExtendedDeckFx* fx, float send_level,
                  double beat, double deck_tempo, float& l, float& r, float& send_l, float& send_r) {
  const float in_l = l, in_r = r;
  PseudoStems s = splitter.split(l, r);
  if (groove.fn) groove.fn(groove.ctx, s.drums, beat);
  route_split_sample(s, in_l, in_r, groove.fn != nullptr, choice, fx_stem_mask, g, fx, send_level, beat, deck_tempo, l,
                     r, send_l, send_r);
}

void split_block(PseudoStemSplitter& splitter, const DeckFxPathChoice& choice, std::uint8_t fx_stem_mask,
                 const std::array<float, 6>& g, const DrumStep& groove, dsp::ExtendedDeckFx* fx, const float* send_level,
                 const double* beat, double deck_tempo, float* l, float* r, float* send_l, float* send_r,
                 std::size_t n) {
  // The split, the groove step and the routing each keep their own order of samples, and none
  // feeds an earlier one, so running each over a run of samples before the next gives the same
  // samples as split_sample one sample at a time; the shorter loops let the samples' filter
  // chains overlap.
  constexpr std::size_t kRun = PseudoStemSplitter::kRun;
  PseudoStems s[kRun];
  for (std::size_t i0 = 0; i0 < n; i0 += kRun) {
    const std::size_t m = std::min(kRun, n - i0);
    splitter.split_run(l + i0, r + i0, m, s);
    if (groove.fn && groove.run) {
      float drums_l[kRun], drums_r[kRun];
      for (std::size_t i = 0; i < m; ++i) {
        drums_l[i] = s[i].drums[0];
        drums_r[i] = s[i].drums[1];
      }
      groove.run(groove.ctx, drums_l, drums_r, beat + i0, m);
      for (std::size_t i = 0; i < m; ++i) s[i].drums = {drums_l[i], drums_r[i]};
    } else if (groove.fn) {
      for (std::size_t i = 0; i < m; ++i) groove.fn(groove.ctx, s[i].drums, beat[i0 + i]);
    }
    const bool by_stems = choice.route_by_stems && fx;
    if (!by_stems && !(choice.fx_runs && fx)) {
      for (std::size_t i = 0; i < m; ++i) {
        const std::size_t k = i0 + i;
        route_split_sample(s[i], l[k], r[k], groove.fn != nullptr, choice, fx_stem_mask, g, fx, send_level[k],
                           beat[k], deck_tempo, l[k], r[k], send_l[k], send_r[k]);
      }
      continue;
    }
    // Through the FX: the pair each sample sends in (and keeps dry), the FX over the run, then
    // each sample's output, as route_split_sample does sample by sample.
    float wet_l[kRun], wet_r[kRun], dry_l[kRun], dry_r[kRun];
    const bool unity = !groove.fn && g[0] == 1.0f && g[1] == 1.0f && g[2] == 1.0f && g[3] == 1.0f;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = i0 + i;
      std::array<float, 2> parts[4];
      for (std::size_t ch = 0; ch < 2; ++ch) {
        parts[0][ch] = s[i].vocals * g[0];
        parts[1][ch] = s[i].drums[ch] * g[1];
        parts[2][ch] = s[i].bass[ch] * g[2];
        parts[3][ch] = s[i].other[ch] * g[3];
      }
      if (by_stems) {
        std::array<float, 2> wet{}, dry{};
        for (std::size_t p = 0; p < 4; ++p)
          for (std::size_t ch = 0; ch < 2; ++ch) ((fx_stem_mask >> p) & 1u ? wet : dry)[ch] += parts[p][ch];
        wet_l[i] = wet[0];
        wet_r[i] = wet[1];
        dry_l[i] = dry[0];
        dry_r[i] = dry[1];
      } else {
        wet_l[i] = unity ? l[k] : parts[0][0] + parts[1][0] + parts[2][0] + parts[3][0];
        wet_r[i] = unity ? r[k] : parts[0][1] + parts[1][1] + parts[2][1] + parts[3][1];
      }
    }
    dsp::ExtFxSample o[kRun];
    fx->process_run(wet_l, wet_r, send_level + i0, beat + i0, deck_tempo, o, m);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t k = i0 + i;
      l[k] = by_stems ? dry_l[i] + o[i].main_l : o[i].main_l;
      r[k] = by_stems ? dry_r[i] + o[i].main_r : o[i].main_r;
      send_l[k] = o[i].tail_l;
      send_r[k] = o[i].tail_r;
    }
  }
}

bool run_scheduled_fx_starts(std::array<QuantizedFxStart, 3>& starts, std::span<FxSlot> slots,
                             std::span<std::uint8_t> owners, bool playing, double quantize_grid, double block_beat) {
  if (!playing) return false;
  bool brake = false;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    QuantizedFxStart& s = starts[i];
    if (s.state == 255) continue;
    if (!(quantize_grid <= 0.0 || block_beat >= s.start_beat - 1e-4)) continue;
    const std::uint8_t owner = s.state;
    s.state = 255;
    if (i < owners.size()) owners[i] = owner;
    if (i < slots.size()) {
      slots[i].amount = s.amount;
      slots[i].type = s.type;
      slots[i].enabled = true;
    }
    brake = brake || s.type == kFxTypeBrake;
  }
  return brake;
}

}  // namespace kavrel::engine
