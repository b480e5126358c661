/*
 * Runs the channel strip of one deck: input gains, a three-band EQ, a low-pass and a high-pass
 * filter, the effect section, then the main, pre-fader and post-fader outputs. A block starts in
 * update_params, which turns new parameters into targets and ramps; the samples then take one of
 * three paths: a shortcut for silence, the run-based process_runs, or the frame loop in process.
 * The two sample paths share the same state and must keep the same arithmetic in the same order.
 * Creation allocates the buffers and prepares the strip, which has to happen before any block.
 */
#include "dsp/deck_dsp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "dsp/biquad.h"
#include "dsp/biquad_pair.h"
#include "dsp/deck_fx.h"
#include "dsp/fast_paths.h"
#include "dsp/silent_blocks.h"

using namespace kavrel::engine::dsp;
using kavrel::engine::finite_or_zero;

namespace {

constexpr double kDefaultRate = 48000.0;
constexpr double kMaxCapacityRate = 1536000.0;  // beyond this the delay buffers cannot be sized
// Two sections of this Q in series are 6 dB down at the split, so neighbouring bands add up to a
// flat level.
constexpr double kButterworthQ = std::numbers::sqrt2 / 2.0;
constexpr double kFilterQ = 1.1188297333537045;  // alpha = sin(w) / 2.237659466707409
constexpr double kLowSplit = 280.0;
constexpr double kHighSplit = 2800.0;
constexpr float kKillDb = -23.5f;

// A fading filter: its mix ramps in and out along a smoothstep when it is switched.
struct FilterSlot {
  KavrelBiquad section;
  // mix is the wet share, 0 to 1. At exactly 0 the section is not run and its state goes stale.
  double mix, start, target;
  // Frames left in the fade, counting down from ramp_len; 0 means no fade is running.
  uint32_t counter;
  float last_cutoff;
  bool on;
};

// Everything but the sample buffers: copied whole between strips.
struct StripState {
  // The rate the buffers were allocated for. prepare never exceeds it, and a copy needs the same
  // value on both strips.
  double capacity_rate;
  double rate;
  uint64_t copied_bytes;

  // Crossover: two low-passes and two high-passes at the low split, the all-pass that keeps the
  // low band in phase with the others, two low-passes and two high-passes at the high split.
  KavrelBiquad lp_lo[2], hp_lo[2], ap_hi, lp_hi[2], hp_hi[2];
  // Weights of the untouched signal and the three bands. A dry weight of exactly 1.0 means bypass,
  // and the crossover is then not run.
  double eq_cur[4], eq_start[4], eq_target[4];  // dry, low, mid, high
  uint32_t eq_counter;
  uint32_t ramp_len;
  // Set by reset so that the first parameters take effect at once instead of fading in from
  // bypass.
  bool first_update;

  FilterSlot lpf, hpf;
  bool first_filter_update;
  // The limited dB values behind the current EQ targets, kept to notice a change.
  float last_gains[3];

  DeckFxState fx;
};

// The nine crossover sections.
std::array<KavrelBiquad*, 9> crossover(StripState& s) {
  // Creation, reset, leaving bypass and the quiet check all walk this list, so a crossover section
  // missing here would keep stale state.
  return {&s.lp_lo[0], &s.lp_lo[1], &s.hp_lo[0], &s.hp_lo[1], &s.ap_hi,
          &s.lp_hi[0], &s.lp_hi[1], &s.hp_hi[0], &s.hp_hi[1]};
}

// Needs a counter above 0, since it is lowered first and would wrap. With length 240 the call that
// leaves 120 gives 0.5, and the last call gives exactly 1, so a fade lands exactly on its target.
// The tests for a dry weight of 1.0 and a mix above 0 depend on that.
double smoothstep_ramp(uint32_t& counter, uint32_t length) {
  --counter;
  const double x = 1.0 - static_cast<double>(counter) / length;
  return x * x * (3.0 - 2.0 * x);
}

// Negative gains become 0 and the top is 16, about 24 dB.
double read_gain(float v) { return std::clamp(static_cast<double>(finite_or_zero(v)), 0.0, 16.0); }

// Compares with exact zero, so a filter tail that is still decaying, however faint, counts as not
// quiet.
bool strip_section_quiet(const KavrelBiquad& b) {
  return b.z1[0] == 0.0 && b.z1[1] == 0.0 && b.z2[0] == 0.0 && b.z2[1] == 0.0;
}

using kavrel::engine::dsp::biquad_pair::finite_lanes;
using kavrel::engine::dsp::biquad_pair::Pair;
using kavrel::engine::dsp::biquad_pair::PairMask;
using kavrel::engine::dsp::biquad_pair::PairSection;


// Frames per run of the block form: its passes keep this many frames on the stack.
constexpr uint32_t kRun = 64;

// A gain stage: its previous and current values of the block.
struct Gain {
  // With ramp set, the value moves linearly from prev to cur. Callers pass progress as (i + 1) /
  // n, so prev 0 and cur 1 over 4 frames give 0.25, 0.5, 0.75 and 1, and the next block can start
  // from cur.
  double prev, cur;
  double at(bool ramp, double progress) const {
    return ramp ? prev + (cur - prev) * progress : cur;
  }
};

}  // namespace

// One strip: s holds everything that a plain assignment can copy, while the sample memory in buf
// is copied separately by kavrel_deck_dsp_copy_state.
struct KavrelDeckDsp {
  StripState s{};
  DeckFxBuffers buf;
  // Held only across silent blocks in a row: any other block, a reset or a copy forgets it.
  SilentLineRuns silent_runs;
  // Tells whether silent_runs still describes the effect lines; process clears it on entry and
  // only the silent path sets it again.
  bool last_block_silent = false;

  void prepare(double r);
  void reset();
  DeckFxSettings update_params(const KavrelDeckParams& p);
  void update_filter(FilterSlot& slot, bool on, float cutoff, bool high);
  bool silent_input_is_quiet(const DeckFxSettings& fx);
  bool process(const KavrelDeckParams& p, const float* in_l, const float* in_r, float* main_l,
               float* main_r, float* pre_l, float* pre_r, float* post_l, float* post_r, uint32_t n,
               uint32_t known);
  void process_runs(const DeckFxSettings& fx, const Gain (&g)[8], bool ramp, const float* in_l,
                    const float* in_r, float* main_l, float* main_r, float* pre_l, float* pre_r,
                    float* post_l, float* post_r, uint32_t n);
};

// Needs capacity_rate to be set and buf to be allocated. It sets the rate and ramp length first
// because the designs and the effect section depend on the rate, and ends with reset so that no
// signal from the former rate runs through the new coefficients.
void KavrelDeckDsp::prepare(double r) {
  r = finite_or_zero(r);
  s.rate = r < 8000.0 ? 8000.0 : std::min(r, s.capacity_rate);
  // Fades last 5 ms: 240 frames at 48000, 40 at 8000. The rate floor keeps this above 0, which
  // smoothstep_ramp divides by.
  s.ramp_len = static_cast<uint32_t>(std::lround(s.rate * 0.005));
  const double lo = std::min(kLowSplit, 0.495 * s.rate);
  const double hi = std::min(kHighSplit, 0.495 * s.rate);
  for (int i = 0; i < 2; ++i) {
    set_coeffs(s.lp_lo[i], BiquadCoeffs::make_lowpass(lo, s.rate, kButterworthQ));
    set_coeffs(s.hp_lo[i], BiquadCoeffs::make_highpass(lo, s.rate, kButterworthQ));
    set_coeffs(s.lp_hi[i], BiquadCoeffs::make_lowpass(hi, s.rate, kButterworthQ));
    set_coeffs(s.hp_hi[i], BiquadCoeffs::make_highpass(hi, s.rate, kButterworthQ));
  }
  const BiquadCoeffs ref = BiquadCoeffs::make_lowpass(hi, s.rate, kButterworthQ);
  // The numerator is the denominator of the upper low-pass reversed, which gives gain 1 at all
  // frequencies and only turns the phase, just as the sum of the mid and high bands does at the
  // high split.
  set_coeffs(s.ap_hi, {ref.a2, ref.a1, 1.0, ref.a1, ref.a2});
  s.lpf.last_cutoff = 20000.0f;
  s.hpf.last_cutoff = 10.0f;
  s.lpf.on = s.hpf.on = false;
  std::fill(std::begin(s.last_gains), std::end(s.last_gains), 0.0f);
  deck_fx_prepare(s.fx, buf, s.rate);
  reset();
}

// Clears the signal state and returns the EQ to bypass, but keeps the rate and the coefficients.
// Both first-update flags are raised, so the next parameters apply without a fade.
void KavrelDeckDsp::reset() {
  for (KavrelBiquad* b : crossover(s)) clear_state(*b);
  clear_state(s.lpf.section);
  clear_state(s.hpf.section);
  for (double* v : {s.eq_cur, s.eq_start, s.eq_target}) {
    v[0] = 1.0;
    v[1] = v[2] = v[3] = 0.0;
  }
  s.eq_counter = 0;
  s.first_update = true;
  s.first_filter_update = true;
  for (FilterSlot* f : {&s.lpf, &s.hpf}) {
    f->mix = f->start = f->target = 0.0;
    f->counter = 0;
  }
  deck_fx_reset(s.fx);
  last_block_silent = false;
}

void KavrelDeckDsp::update_filter(FilterSlot& slot, bool on, float cutoff, bool high) {
  // A filter that is off is never redesigned, so it fades out at its last cutoff. The comparison
  // is with the last designed cutoff, not the last requested one, so small steps add up: after a
  // design at 1000 Hz, 1000.2 is ignored and 1000.3 triggers a new one.
  const bool design =
      on && (!slot.on || s.first_filter_update || std::fabs(cutoff - slot.last_cutoff) > 0.25f);
  if (design) {
    // At mix 0 the section has not been running, and its old state would be heard as a click.
    // During a fade the state is live and must stay.
    if (slot.mix == 0.0) clear_state(slot.section);
    set_coeffs(slot.section, high ? BiquadCoeffs::make_highpass(cutoff, s.rate, kFilterQ)
                                  : BiquadCoeffs::make_lowpass(cutoff, s.rate, kFilterQ));
    slot.last_cutoff = cutoff;
  }
  if (s.first_filter_update) {
    slot.mix = slot.start = slot.target = on ? 1.0 : 0.0;
    slot.counter = 0;
  } else if (on != slot.on) {
    // Starting from the current mix avoids a jump when a fade is reversed: switched off at mix
    // 0.5, it goes from 0.5 to 0 over a full ramp.
    slot.start = slot.mix;
    slot.target = on ? 1.0 : 0.0;
    slot.counter = s.ramp_len;
  }
  slot.on = on;
}

// Runs once per block before any sample is processed. It sets EQ targets, filter coefficients and
// fades; the ramps themselves advance later, frame by frame.
DeckFxSettings KavrelDeckDsp::update_params(const KavrelDeckParams& p) {
  // The values are made finite before they are compared, because a NaN never equals itself and
  // would restart the EQ ramp on each block.
  const float gains[3] = {std::clamp(finite_or_zero(p.eq_low_db), -60.0f, 12.0f),
                          std::clamp(finite_or_zero(p.eq_mid_db), -60.0f, 12.0f),
                          std::clamp(finite_or_zero(p.eq_high_db), -60.0f, 12.0f)};
  if (s.first_update || !std::equal(gains, gains + 3, s.last_gains)) {
    std::copy(gains, gains + 3, s.last_gains);
    // The ramp starts from the weights reached so far, so a change in the middle of a ramp
    // continues without a step.
    std::copy(s.eq_cur, s.eq_cur + 4, s.eq_start);
    // With all three gains flat the target is the dry signal alone, and the crossover stops once
    // the ramp has ended.
    if (std::all_of(gains, gains + 3, [](float g) { return std::fabs(g) <= 0.0001f; })) {
      s.eq_target[0] = 1.0;
      s.eq_target[1] = s.eq_target[2] = s.eq_target[3] = 0.0;
    } else {
      s.eq_target[0] = 0.0;
      for (int b = 0; b < 3; ++b) {
        // At or below the kill threshold a band is removed completely: -23.5 dB gives 0, while -6
        // dB gives about 0.501.
        s.eq_target[b + 1] = gains[b] <= kKillDb ? 0.0 : std::pow(10.0, gains[b] / 20.0);
      }
      if (s.eq_cur[0] == 1.0) {  // leaving bypass: the crossover starts from silence
        for (KavrelBiquad* b : crossover(s)) clear_state(*b);
      }
    }
    if (s.first_update) {
      std::copy(s.eq_target, s.eq_target + 4, s.eq_cur);
      s.first_update = false;
    } else {
      s.eq_counter = s.ramp_len;
    }
  }

  const float lpf = finite_or_zero(p.lpf_hz);
  // Cutoffs outside the open range 20 to 19900 Hz mean the low-pass is off.
  update_filter(s.lpf, lpf > 20.0f && lpf < 19900.0f, lpf, false);
  const float hpf = finite_or_zero(p.hpf_hz);
  // The high-pass is off at or below 10.1 Hz and from 0.45 times the rate upwards, which is 21600
  // Hz at 48000.
  update_filter(s.hpf, hpf > 10.1f && hpf < 0.45 * s.rate, hpf, true);
  const DeckFxSettings fx = deck_fx_update(s.fx, p, s.rate);
  // Cleared only here because both update_filter calls above have to see it.
  s.first_filter_update = false;
  return fx;
}

// Whether a block of silent input leaves every output at 0 and changes no state but the effect
// lines' positions: no EQ or filter fade running, the filters that run and the effects silent.
bool KavrelDeckDsp::silent_input_is_quiet(const DeckFxSettings& fx) {
  // A running fade has to be advanced frame by frame, and the silent path would leave its counter
  // standing still.
  if (s.eq_counter != 0 || s.lpf.counter != 0 || s.hpf.counter != 0) return false;
  // In bypass the crossover does not run, so leftovers in its state cannot reach the output and
  // are not checked. The filters below are treated alike at mix 0.
  if (s.eq_cur[0] != 1.0)
    for (KavrelBiquad* b : crossover(s))
      if (!strip_section_quiet(*b)) return false;
  for (const FilterSlot* f : {&s.lpf, &s.hpf})
    if (f->mix > 0.0 && !strip_section_quiet(f->section)) return false;
  return deck_fx_silent_input_is_quiet(s.fx, fx);
}

bool KavrelDeckDsp::process(const KavrelDeckParams& p, const float* in_l, const float* in_r,
                            float* main_l, float* main_r, float* pre_l, float* pre_r, float* post_l,
                            float* post_r, uint32_t n, uint32_t known) {
  // Comes before the silence test, as new parameters can start a fade that rules the shortcut out.
  const DeckFxSettings fx = update_params(p);
  const bool ramp = p.ramp_gains != 0;
  const Gain input{read_gain(p.prev_input_gain), read_gain(p.input_gain)};
  const Gain fade{read_gain(p.prev_fade_gain), read_gain(p.fade_gain)};
  const Gain trim{read_gain(p.prev_trim_gain), read_gain(p.trim_gain)};
  const Gain autog{read_gain(p.prev_auto_gain), read_gain(p.auto_gain)};
  const Gain fader{read_gain(p.prev_fader_gain), read_gain(p.fader_gain)};
  const Gain channel{read_gain(p.prev_channel_gain), read_gain(p.channel_gain)};
  const Gain xfader{read_gain(p.prev_crossfader_gain), read_gain(p.crossfader_gain)};
  const Gain post{read_gain(p.prev_post_gain), read_gain(p.post_gain)};
  // A pre or post output is written only when both of its channels are given.
  const bool write_pre = pre_l != nullptr && pre_r != nullptr;
  const bool write_post = post_l != nullptr && post_r != nullptr;
  // Reads and clears the flag in one step: if the previous block was not silent, what silent_runs
  // recorded no longer holds.
  if (!std::exchange(last_block_silent, false)) silent_runs = SilentLineRuns{};

  // Silence into a quiet strip gives silence out; only the effect lines move on.
  if (silent_block_shortcuts() &&
      ((known & KAVREL_DECK_DSP_INPUT_SILENT) != 0 || (samples_silent(in_l, n) && samples_silent(in_r, n))) &&
      silent_input_is_quiet(fx)) {
    // The caller can declare that the outputs already hold zeros, which saves the fills.
    if ((known & KAVREL_DECK_DSP_OUTPUTS_ZERO) == 0) {
      std::fill_n(main_l, n, 0.0f);
      std::fill_n(main_r, n, 0.0f);
      if (write_pre) {
        std::fill_n(pre_l, n, 0.0f);
        std::fill_n(pre_r, n, 0.0f);
      }
      if (write_post) {
        std::fill_n(post_l, n, 0.0f);
        std::fill_n(post_r, n, 0.0f);
      }
    }
    deck_fx_skip_silence(s.fx, buf, fx, n, silent_runs);
    last_block_silent = true;
    // Relaxed order is enough for a plain tally, since no other data is published through it.
    g_silent_strip_blocks.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  if (fast_instrument_paths()) {
    const Gain g[8] = {input, fade, trim, autog, fader, channel, xfader, post};
    // Passes null for both channels of an incomplete pair, so process_runs needs to test only the
    // left pointer.
    process_runs(fx, g, ramp, in_l, in_r, main_l, main_r, write_pre ? pre_l : nullptr,
                 write_pre ? pre_r : nullptr, write_post ? post_l : nullptr, write_post ? post_r : nullptr, n);
    return false;
  }

  for (uint32_t i = 0; i < n; ++i) {
    // Counts from 1, so the last frame of the block reaches progress 1 and the current gains.
    const double progress = static_cast<double>(i + 1) / n;
    if (s.eq_counter > 0) {
      const double k = smoothstep_ramp(s.eq_counter, s.ramp_len);
      for (int b = 0; b < 4; ++b) s.eq_cur[b] = s.eq_start[b] * (1.0 - k) + s.eq_target[b] * k;
    }

    // The product is formed in double and narrowed to float before it meets the sample.
    // process_runs rounds at the same point; moving it in one of them would make their outputs
    // differ.
    const auto factor = static_cast<float>(input.at(ramp, progress) * fade.at(ramp, progress) *
                                           trim.at(ramp, progress) * autog.at(ramp, progress));
    // The inner check drops bad input samples, the outer one a product that overflowed.
    double x[2] = {finite_or_zero(finite_or_zero(in_l[i]) * factor),
                   finite_or_zero(finite_or_zero(in_r[i]) * factor)};

    // While the EQ fades to or from bypass, the dry signal and the bands are both weighted in, so
    // the crossover runs until the dry weight is exactly 1.
    if (s.eq_cur[0] != 1.0) {
      double low[2] = {x[0], x[1]};
      process_frame(s.lp_lo[0], low[0], low[1]);
      process_frame(s.lp_lo[1], low[0], low[1]);
      process_frame(s.ap_hi, low[0], low[1]);
      double upper[2] = {x[0], x[1]};
      // Mid and high are both cut from this signal above the low split, not from the input.
      process_frame(s.hp_lo[0], upper[0], upper[1]);
      process_frame(s.hp_lo[1], upper[0], upper[1]);
      double mid[2] = {upper[0], upper[1]};
      process_frame(s.lp_hi[0], mid[0], mid[1]);
      process_frame(s.lp_hi[1], mid[0], mid[1]);
      double high[2] = {upper[0], upper[1]};
      process_frame(s.hp_hi[0], high[0], high[1]);
      process_frame(s.hp_hi[1], high[0], high[1]);
      for (int ch = 0; ch < 2; ++ch) {
        x[ch] = s.eq_cur[0] * x[ch] + s.eq_cur[1] * low[ch] + s.eq_cur[2] * mid[ch] +
                s.eq_cur[3] * high[ch];
      }
    }

    // The low-pass comes first and the high-pass filters its result.
    for (FilterSlot* f : {&s.lpf, &s.hpf}) {
      if (f->counter > 0) {
        const double k = smoothstep_ramp(f->counter, s.ramp_len);
        f->mix = f->start * (1.0 - k) + f->target * k;
      }
      // A fade-out ends at exactly 0, and from the next frame the section is skipped;
      // update_filter clears its state when the filter returns.
      if (f->mix > 0.0) {
        double y[2] = {x[0], x[1]};
        process_frame(f->section, y[0], y[1]);
        for (int ch = 0; ch < 2; ++ch) x[ch] = (1.0 - f->mix) * x[ch] + f->mix * y[ch];
      }
    }

    // The post-fader level leaves out the crossfader, which affects only the main output.
    const double level_post = fader.at(ramp, progress) * channel.at(ramp, progress);
    const double level_main = level_post * xfader.at(ramp, progress);
    DeckFxFrame out;
    deck_fx_frame(s.fx, buf, fx, x, level_main, level_post, out);

    const double pg = post.at(ramp, progress);
    for (int ch = 0; ch < 2; ++ch) {
      const double strip = finite_or_zero(out.y[ch] * pg);
      const double tail = out.tail[ch] * pg;
      // The faders scale the strip signal but not the tail, and the echo carries its own level.
      // With level_main at 0 the main output is still echo times echo_main_level plus tail.
      const double m = level_main * strip + out.echo[ch] * out.echo_main_level + tail;
      (ch == 0 ? main_l : main_r)[i] = finite_or_zero(static_cast<float>(m));
      if (write_pre) (ch == 0 ? pre_l : pre_r)[i] = finite_or_zero(static_cast<float>(strip));
      if (write_post) {
        const double pf = level_post * strip + out.echo[ch] * out.echo_post_level + tail;
        (ch == 0 ? post_l : post_r)[i] = finite_or_zero(static_cast<float>(pf));
      }
    }
  }
  return false;
}

// The block form of process: the same operations per frame in runs of kRun frames, in three
// passes whose state does not meet (gains, EQ and filters; the effect section; the outputs),
// with both channels side by side and the sections held in registers across a run.
void KavrelDeckDsp::process_runs(const DeckFxSettings& fx, const Gain (&g)[8], bool ramp,
                                 const float* in_l, const float* in_r, float* main_l, float* main_r,
                                 float* pre_l, float* pre_r, float* post_l, float* post_r, uint32_t n) {
  // The order must match the array that process builds.
  const Gain &input = g[0], &fade = g[1], &trim = g[2], &autog = g[3], &fader = g[4], &channel = g[5],
             &xfader = g[6], &post = g[7];
  double x[kRun][2];
  double level_main[kRun], level_post[kRun], pgain[kRun];
  DeckFxFrame out[kRun];
  for (uint32_t start = 0; start < n; start += kRun) {
    // The last run can be shorter: 150 frames are split into 64, 64 and 22.
    const uint32_t len = std::min(kRun, n - start);
    {
      // Loads the section states into local vectors for this run. The effect pass does not use
      // them, so they are written back before it.
      PairSection lp_lo0(s.lp_lo[0]), lp_lo1(s.lp_lo[1]), ap_hi(s.ap_hi), hp_lo0(s.hp_lo[0]),
          hp_lo1(s.hp_lo[1]), lp_hi0(s.lp_hi[0]), lp_hi1(s.lp_hi[1]), hp_hi0(s.hp_hi[0]),
          hp_hi1(s.hp_hi[1]);
      PairSection lpf(s.lpf.section), hpf(s.hpf.section);
      for (uint32_t j = 0; j < len; ++j) {
        const uint32_t i = start + j;
        // Uses the position in the whole block, not in the run, so the gain ramps stretch over all
        // n frames.
        const double progress = static_cast<double>(i + 1) / n;
        if (s.eq_counter > 0) {
          const double k = smoothstep_ramp(s.eq_counter, s.ramp_len);
          for (int b = 0; b < 4; ++b) s.eq_cur[b] = s.eq_start[b] * (1.0 - k) + s.eq_target[b] * k;
        }
        const auto factor = static_cast<float>(input.at(ramp, progress) * fade.at(ramp, progress) *
                                               trim.at(ramp, progress) * autog.at(ramp, progress));
        Pair v = {finite_or_zero(finite_or_zero(in_l[i]) * factor),
                  finite_or_zero(finite_or_zero(in_r[i]) * factor)};
        if (s.eq_cur[0] != 1.0) {
          // The innermost call runs first, giving the same section order as the frame loop.
          const Pair low = ap_hi.run(lp_lo1.run(lp_lo0.run(v)));
          const Pair upper = hp_lo1.run(hp_lo0.run(v));
          const Pair mid = lp_hi1.run(lp_hi0.run(upper));
          const Pair high = hp_hi1.run(hp_hi0.run(upper));
          v = s.eq_cur[0] * v + s.eq_cur[1] * low + s.eq_cur[2] * mid + s.eq_cur[3] * high;
        }
        for (int which = 0; which < 2; ++which) {
          FilterSlot& f = which == 0 ? s.lpf : s.hpf;
          if (f.counter > 0) {
            const double k = smoothstep_ramp(f.counter, s.ramp_len);
            f.mix = f.start * (1.0 - k) + f.target * k;
          }
          if (f.mix > 0.0) {
            const Pair y = (which == 0 ? lpf : hpf).run(v);
            v = (1.0 - f.mix) * v + f.mix * y;
          }
        }
        x[j][0] = v[0];
        x[j][1] = v[1];
        level_post[j] = fader.at(ramp, progress) * channel.at(ramp, progress);
        level_main[j] = level_post[j] * xfader.at(ramp, progress);
        pgain[j] = post.at(ramp, progress);
      }
      // Each section loaded above needs its store; without one, its filter would start the next
      // run from old state.
      lp_lo0.store(s.lp_lo[0]);
      lp_lo1.store(s.lp_lo[1]);
      ap_hi.store(s.ap_hi);
      hp_lo0.store(s.hp_lo[0]);
      hp_lo1.store(s.hp_lo[1]);
      lp_hi0.store(s.lp_hi[0]);
      lp_hi1.store(s.lp_hi[1]);
      hp_hi0.store(s.hp_hi[0]);
      hp_hi1.store(s.hp_hi[1]);
      lpf.store(s.lpf.section);
      hpf.store(s.hpf.section);
    }

    deck_fx_frames(s.fx, buf, fx, x, level_main, level_post, out, len);

    for (uint32_t j = 0; j < len; ++j) {
      const uint32_t i = start + j;
      const double pg = pgain[j];
      const DeckFxFrame& o = out[j];
      const Pair y = {o.y[0], o.y[1]}, echo = {o.echo[0], o.echo[1]}, tail_in = {o.tail[0], o.tail[1]};
      const Pair yp = y * pg;
      // The mask turns a non-finite lane into 0, as finite_or_zero does for strip in the frame
      // loop.
      const Pair strip = reinterpret_cast<Pair>(reinterpret_cast<PairMask>(yp) & finite_lanes(yp));
      const Pair tail = tail_in * pg;
      const Pair m = level_main[j] * strip + echo * o.echo_main_level + tail;
      main_l[i] = finite_or_zero(static_cast<float>(m[0]));
      main_r[i] = finite_or_zero(static_cast<float>(m[1]));
      if (pre_l != nullptr) {
        pre_l[i] = finite_or_zero(static_cast<float>(strip[0]));
        pre_r[i] = finite_or_zero(static_cast<float>(strip[1]));
      }
      if (post_l != nullptr) {
        const Pair pf = level_post[j] * strip + echo * o.echo_post_level + tail;
        post_l[i] = finite_or_zero(static_cast<float>(pf[0]));
        post_r[i] = finite_or_zero(static_cast<float>(pf[1]));
      }
    }
  }
}

extern "C" {

// Answers null when the capacity rate is too high or an allocation throws, since no exception may
// leave a noexcept function. Lower rates are raised to 48000, so the default prepare below always
// fits the buffers.
KavrelDeckDsp* kavrel_deck_dsp_create(double capacity_rate) noexcept {
  try {
    const double capacity = std::max(finite_or_zero(capacity_rate), kDefaultRate);
    if (capacity > kMaxCapacityRate) return nullptr;
    auto strip = std::make_unique<KavrelDeckDsp>();
    strip->s.capacity_rate = capacity;
    strip->s.rate = kDefaultRate;
    // The value-initialised sections have b0 = 0 and would mute the signal, so they are turned
    // into identities first.
    for (KavrelBiquad* b : crossover(strip->s)) identity_section(*b);
    identity_section(strip->s.lpf.section);
    identity_section(strip->s.hpf.section);
    for (auto& st : strip->s.fx.echo_hpf.stage) identity_section(st);
    for (DelayLineState* l : {&strip->s.fx.echo, &strip->s.fx.insert, &strip->s.fx.flanger}) {
      identity_section(l->feedback_lp);
    }
    strip->buf.allocate(capacity);
    strip->prepare(kDefaultRate);
    // Ownership passes to the caller here; until then the unique_ptr frees the strip if a step
    // throws.
    return strip.release();
  } catch (...) {
    return nullptr;
  }
}

void kavrel_deck_dsp_destroy(KavrelDeckDsp* strip) noexcept { delete strip; }

void kavrel_deck_dsp_prepare(KavrelDeckDsp* strip, double sample_rate) noexcept {
  if (strip != nullptr) strip->prepare(sample_rate);
}

void kavrel_deck_dsp_reset(KavrelDeckDsp* strip) noexcept {
  if (strip != nullptr) strip->reset();
}

void kavrel_deck_dsp_process(KavrelDeckDsp* strip, const KavrelDeckParams* params,
                             const float* in_left, const float* in_right, float* main_left,
                             float* main_right, float* pre_left, float* pre_right, float* post_left,
                             float* post_right, uint32_t frames) noexcept {
  if (strip == nullptr || params == nullptr || in_left == nullptr || in_right == nullptr ||
      main_left == nullptr || main_right == nullptr || frames == 0) {
    return;
  }
  (void)strip->process(*params, in_left, in_right, main_left, main_right, pre_left, pre_right, post_left,
                       post_right, frames, 0);
}

// Answers 1 only when the block took the silent path, in which case the outputs are zero; rejected
// arguments give 0 with nothing written. The flags in known are taken at their word: a declared
// silent input is not scanned.
int kavrel_deck_dsp_process_known(KavrelDeckDsp* strip, const KavrelDeckParams* params,
                                  const float* in_left, const float* in_right, float* main_left,
                                  float* main_right, float* pre_left, float* pre_right, float* post_left,
                                  float* post_right, uint32_t frames, uint32_t known) noexcept {
  if (strip == nullptr || params == nullptr || in_left == nullptr || in_right == nullptr ||
      main_left == nullptr || main_right == nullptr || frames == 0) {
    return 0;
  }
  return strip->process(*params, in_left, in_right, main_left, main_right, pre_left, pre_right, post_left,
                        post_right, frames, known)
             ? 1
             : 0;
}

// Makes dst continue from the signal state of src and answers 1, or 0 on a null pointer or unequal
// capacity rates. Rate, coefficients and running fades come along with the state.
int kavrel_deck_dsp_copy_state(KavrelDeckDsp* dst, const KavrelDeckDsp* src) noexcept {
  if (dst == nullptr || src == nullptr) return 0;
  if (dst->s.capacity_rate != src->s.capacity_rate) return 0;
  if (dst == src) {
    dst->s.copied_bytes = 0;
    return 1;
  }
  dst->s = src->s;
  // silent_runs of dst described its former buffer contents, so the next block has to drop it.
  dst->last_block_silent = false;
  // The fader memories belong to the source's own fader: the copy starts without them.
  dst->s.fx.echo_env = 0.0f;
  dst->s.fx.echo_active = false;
  dst->s.fx.reverb_env = 0.0f;
  dst->s.fx.reverb_active = false;
  const uint64_t samples = deck_fx_copy_samples(src->s.fx, src->buf, dst->buf);
  // Set after the assignment of s, which brought over the count of src. A copy onto itself moves
  // nothing and records 0.
  dst->s.copied_bytes = sizeof(StripState) + 4 * samples;
  return 1;
}

uint64_t kavrel_deck_dsp_copied_bytes(const KavrelDeckDsp* strip) noexcept {
  return strip != nullptr ? strip->s.copied_bytes : 0;
}

}  // extern "C"
