#include "decks/deck_stems.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dsp/exact_ops.h"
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

// Four lanes of flush and pole: the same single-precision operations lane by lane, without
// branches.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = int __attribute__((vector_size(16)));

Lanes lanes_flush(Lanes v) {
  const Lanes a = reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(v) & 0x7FFFFFFF);
  const LaneMask keep = (a >= 1e-24f) & (a <= std::numeric_limits<float>::max());  // NaN fails both
  const Lanes lo = Lanes{} - 8.0f, hi = Lanes{} + 8.0f;
#if defined(__SSE__)
  // std::clamp(v, -8, 8) = max(min(v, 8), -8) for every value the mask keeps (see exact_clamp).
  const Lanes c = _mm_max_ps(_mm_min_ps(hi, v), lo);
#else
  const Lanes c = v < lo ? lo : (hi < v ? hi : v);
#endif
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(c) & keep);
}

Lanes lanes_pole(Lanes state, Lanes x, Lanes c) { return lanes_flush(state + (x - state) * c); }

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

void PseudoStemSplitter::split_run(const float* left, const float* right, std::size_t n, PseudoStems* out) {
  // The filters with their state in four-lane vectors for the whole run: lanes 0 and 1 carry the
  // left and right chains, the first stage also carries the fast and slow envelope followers and
  // the last the centre and side followers (the other lanes are unused). The stages are skewed:
  // step t runs the first stage on sample t, the second on sample t - 1 and so on, each stage
  // from the output the stage before it left in step t - 1. Every stage still sees its samples
  // in order, and no stage of a step waits for another, so the steps overlap.
  struct Filtered {
    Lanes s1, a, m, follow;
    float u;
  };
  Filtered f[kRun];
  n = std::min(n, kRun);
  Lanes s1{a1_[0], a1_[1], fast_, slow_};
  Lanes a{a2_[0], a2_[1], 0.0f, 0.0f}, b1{b1_[0], b1_[1], 0.0f, 0.0f}, m{b2_[0], b2_[1], 0.0f, 0.0f};
  Lanes c{c_[0], c_[1], 0.0f, 0.0f}, follow{centre_, side_, 0.0f, 0.0f};
  const Lanes k1{ca_, ca_, fast_c_, slow_c_};
  const Lanes ka = Lanes{} + ca_, kb = Lanes{} + cb_, kc = Lanes{} + cc_, ks = Lanes{} + slow_c_;
  // Last stage first, so that each stage reads its input before the stage before it moves on.
  for (std::size_t t = 0; t < n + 5; ++t) {
    if (t >= 5) {
      const std::size_t i = t - 5;
      const float u = (c[0] + c[1]) * 0.5f;
      follow = lanes_pole(follow, Lanes{std::fabs(u), std::fabs((c[0] - c[1]) * 0.5f), 0.0f, 0.0f}, ks);
      f[i].follow = follow;
      f[i].u = u;
    }
    if (t >= 4 && t - 4 < n) c = lanes_pole(c, m, kc);
    if (t >= 3 && t - 3 < n) {
      m = lanes_pole(m, b1, kb);
      f[t - 3].m = m;
    }
    if (t >= 2 && t - 2 < n) b1 = lanes_pole(b1, Lanes{left[t - 2], right[t - 2], 0.0f, 0.0f} - a, kb);
    if (t >= 1 && t - 1 < n) {
      a = lanes_pole(a, s1, ka);
      f[t - 1].a = a;
    }
    if (t < n) {
      const float mono = std::fabs(left[t] + right[t]) * 0.5f;
      s1 = lanes_pole(s1, Lanes{left[t], right[t], mono, mono}, k1);
      f[t].s1 = s1;
    }
  }
  a1_ = {s1[0], s1[1]};
  fast_ = s1[2];
  slow_ = s1[3];
  a2_ = {a[0], a[1]};
  b1_ = {b1[0], b1[1]};
  b2_ = {m[0], m[1]};
  c_ = {c[0], c[1]};
  centre_ = follow[0];
  side_ = follow[1];
  for (std::size_t i = 0; i < n; ++i) {
    const Filtered& v = f[i];
    const std::array<float, 2> x{left[i], right[i]};
    const float fast = v.s1[2], slow = v.s1[3], centre = v.follow[0], side = v.follow[1];
    // The clamps of the envelope ratios without branches (their values wander every sample).
    const float tau = slow > 1e-5f ? dsp::exact_clamp(fast / (slow + 1e-5f) - 1.05f, 0.0f, 1.0f) : 0.0f;
    const float k = dsp::exact_clamp(0.65f * tau, 0.0f, 0.65f);
    const float q = 1.0f - dsp::exact_clamp(0.55f * tau, 0.0f, 0.55f);
    float w = 0.0f;
    if (centre + side > 1e-5f)
      w = dsp::exact_min(0.92f, dsp::exact_clamp(centre / (1.45f * side + centre + 1e-5f), 0.0f, 1.0f) *
                                    (1.0f - 0.85f * k));
    PseudoStems& s = out[i];
    s.vocals = v.u * w;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      s.bass[ch] = q * v.a[ch];
      s.drums[ch] = 0.78f * (x[ch] - v.a[ch] - v.m[ch]) + (v.m[ch] - s.vocals) * k + v.a[ch] * (1.0f - q);
      s.other[ch] = x[ch] - s.bass[ch] - s.vocals - s.drums[ch];
    }
  }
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
    if (groove.fn)
      for (std::size_t i = 0; i < m; ++i) groove.fn(groove.ctx, s[i].drums, beat[i0 + i]);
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
