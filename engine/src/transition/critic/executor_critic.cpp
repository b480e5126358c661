/*
 * Renders a transition plan offline and measures the result. The renderer runs both decks block by
 * block through their own channel strips, driven by the plan's automation lanes, and keeps the two
 * stems beside their sum. Feature extraction reduces these signals to power traces per block and
 * spectra per half beat. The measuring code maps plan beats onto those indices, compares the decks
 * and hands the metrics to the judge. The pre-roll given to the renderer and to the measurement
 * must be equal, or beats land on the wrong blocks.
 */
#include "transition/critic/executor_critic.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "devices/device_render.h"
#include "dsp/analysis_kernels.h"
#include "dsp/biquad.h"
#include "dsp/deck_dsp.h"

namespace kavrel::engine::transition {

namespace {

constexpr std::size_t kBlock = 128;
constexpr double kTick = 0.004;
constexpr double kButterworthQ = 0.7071067811865476;

struct StripDeleter {
  void operator()(KavrelDeckDsp* s) const { kavrel_deck_dsp_destroy(s); }
};
using Strip = std::unique_ptr<KavrelDeckDsp, StripDeleter>;

struct BiquadDeleter {
  void operator()(KavrelBiquad* b) const { kavrel_biquad_destroy(b); }
};
using Biquad = std::unique_ptr<KavrelBiquad, BiquadDeleter>;

// The strip is prepared for the rate before it is handed out; a failed allocation throws, so
// callers never hold a null strip.
Strip make_strip(double rate) {
  Strip s(kavrel_deck_dsp_create(rate));
  if (!s) throw std::runtime_error("failed to allocate KavrelDeckDsp");
  kavrel_deck_dsp_prepare(s.get(), rate);
  return s;
}

Biquad make_biquad() {
  Biquad b(kavrel_biquad_create());
  if (!b) throw std::runtime_error("failed to allocate KavrelBiquad");
  return b;
}

// A sample index from a real position, halves away from zero; -1 for anything unusable.
std::int64_t sample_index(double pos) {
  if (!std::isfinite(pos)) return -1;
  const double r = std::round(pos);
  if (r < 0.0 || r > 9.0e18) return -1;
  return static_cast<std::int64_t>(r);
}

// Positions before or after the source read as silence. The sign is tested first because a
// negative index would turn into a huge unsigned one.
float read_at(std::span<const float> src, std::int64_t i) {
  return i >= 0 && static_cast<std::uint64_t>(i) < src.size() ? src[static_cast<std::size_t>(i)] : 0.0f;
}

struct FilterPair {
  float lpf_hz = 20000.0f;
  float hpf_hz = 10.0f;
};

// One knob drives both filters, with a dead zone of 0.005 on either side of the centre. At 0.5 the
// high-pass sits near 316 Hz, at -0.5 the low-pass near 1789 Hz; the unused filter stays at its
// open end.
FilterPair filter_cutoffs(double p) {
  if (!std::isfinite(p)) return {};
  if (p < -0.005) return {static_cast<float>(20000.0 * std::pow(0.008, -p)), 10.0f};
  if (p > 0.005) return {20000.0f, static_cast<float>(10.0 * std::pow(1000.0, p))};
  return {};
}

// Every gain stage at unity except the level, which ramps from its last value across the block.
KavrelDeckParams strip_params(const ControlKey& lane, FilterPair f, float level, float prev_level) {
  KavrelDeckParams p{};
  p.eq_low_db = lane.low;
  p.eq_mid_db = lane.mid;
  p.eq_high_db = lane.high;
  p.lpf_hz = f.lpf_hz;
  p.hpf_hz = f.hpf_hz;
  p.input_gain = p.prev_input_gain = 1.0f;
  p.fade_gain = p.prev_fade_gain = 1.0f;
  p.trim_gain = p.prev_trim_gain = 1.0f;
  p.auto_gain = p.prev_auto_gain = 1.0f;
  p.crossfader_gain = p.prev_crossfader_gain = 1.0f;
  p.channel_gain = p.prev_channel_gain = 1.0f;
  p.post_gain = p.prev_post_gain = 1.0f;
  p.fader_gain = level;
  p.prev_fader_gain = prev_level;
  p.ramp_gains = 1;
  p.delay_mix_pct = 0.0f;
  p.delay_time_s = 0.24f;
  p.delay_feedback_pct = 28.0f;
  p.reverb_mix_pct = std::isfinite(lane.reverb) ? lane.reverb * 75.0f : 0.0f;
  return p;
}

// A non-finite automation value leaves the previous target in force, so the fader holds its
// course.
void set_target(ParamSmoother& s, double target) {
  if (std::isfinite(target)) s.target = target;
}

}  // namespace

// The speed falls quadratically over the two beats before the handover: one beat before it is
// 0.25. The floor of 0.04 takes over 0.4 beats before the handover, so the read position keeps
// creeping forward.
float brake_speed(double t, double handover_beat) {
  if (!std::isfinite(t) || !std::isfinite(handover_beat)) return 1.0f;
  const double s = std::clamp((t - (handover_beat - 2.0)) / 2.0, 0.0, 1.0);
  return static_cast<float>(std::max(0.04, (1.0 - s) * (1.0 - s)));
}

std::optional<RenderedTransition> render_transition_audio_cancellable(
    const TransitionPlan& plan, const RenderSources& src, const std::atomic<bool>& cancel,
    RenderProgress progress, void* progress_data, double sample_rate, double pre_roll_beats,
    double post_roll_beats) {
  if (cancel.load(std::memory_order_relaxed)) return std::nullopt;

  const double tempo = std::isfinite(plan.plan_bpm()) ? std::max(plan.plan_bpm(), 60.0) : 60.0;
  const double rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0) : 8000.0;
  const double pre = std::isfinite(pre_roll_beats) ? std::max(pre_roll_beats, 0.0) : 0.0;
  const double post = std::isfinite(post_roll_beats) ? std::max(post_roll_beats, 0.0) : 0.0;
  // Frames per beat, the unit for all beat-to-sample conversions below: 120 BPM at 44100 Hz gives
  // 22050.
  const double S = 60.0 / tempo * rate;
  const double end_beat = std::isfinite(plan.end_beat) ? plan.end_beat : 0.0;
  // At least one beat is rendered, even for an empty plan without pre-roll and post-roll.
  const double T = std::max(1.0, post + end_beat + pre);
  const auto F = static_cast<std::size_t>(std::round(S * T));

  RenderedTransition r;
  r.sample_rate = rate;
  r.beats = T;
  for (auto* v : {&r.mix_left, &r.mix_right, &r.out_left, &r.out_right, &r.in_left, &r.in_right}) v->assign(F, 0.0f);

  Strip out_strip = make_strip(rate);
  Strip in_strip = make_strip(rate);
  std::array<float, kBlock> ol{}, orr{}, il{}, ir{};

  // Only the first cue places the incoming track: plan beat c0 plays its beat i0. A plan without
  // cues starts both at zero.
  const double c0 = plan.cues.empty() ? 0.0 : plan.cues.front().plan_beat;
  const double i0 = plan.cues.empty() ? 0.0 : plan.cues.front().in_beat;
  const double stretch = std::isfinite(plan.stretch()) ? std::max(plan.stretch(), 0.5) : 1.0;
  const bool brake = plan.move == TransitionMove::fx_exit && plan.exit_fx == ExitFX::brake;
  const double handover = plan.arrival_beat;
  const double echo_on = plan.echo ? plan.echo->on_beat : 2.0;
  // The echo length is converted from beats to seconds. Without an echo plan it is three quarters
  // of a beat, which is 0.375 s at 120 BPM.
  const auto echo_time = static_cast<float>(plan.echo ? plan.echo->beats * 60.0 / tempo : 45.0 / tempo);
  const float echo_fb = plan.echo ? plan.echo->feedback : 42.0f;
  const float echo_hp = plan.echo ? plan.echo->highpass_hz : 250.0f;

  ParamSmoother out_gain, in_gain;
  out_gain.time_constant = 0.008;
  in_gain.time_constant = 0.012;
  // The outgoing deck starts fully open and the incoming one closed, so neither fades from a wrong
  // level at the first block.
  out_gain.value = out_gain.target = out_gain.last_output = 1.0;
  in_gain.value = in_gain.target = in_gain.last_output = 0.0;
  double out_prev = 1.0, in_prev = 0.0;
  double clock = 0.0, tick_acc = 0.0;

  // The outgoing read position advances at the deck's speed, so a brake lowers pitch and tempo.
  double out_pos = (plan.out_start_beat - pre) * S;
  std::uint64_t since_check = 0;

  for (std::size_t N = 0; N < F; N += kBlock) {
    // The last block may be shorter; every loop and the strip calls use n, so nothing is written
    // past F.
    const std::size_t n = std::min(kBlock, F - N);
    if (since_check >= render_cancel_stride) {
      since_check = 0;
      if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    }
    // Automation is read once per block, at its centre. Frame 0 is plan beat -pre, so the pre-roll
    // has negative times.
    const double t = static_cast<double>(N + n / 2) / S - pre;
    const ControlKey out_lane = TransitionPlan::evaluate(plan.outgoing.keys, t);
    const ControlKey in_lane = TransitionPlan::evaluate(plan.incoming.keys, t);

    const bool out_play = !(plan.outgoing.stop_beat && t >= *plan.outgoing.stop_beat);
    const float speed = brake ? brake_speed(t, handover) : 1.0f;
    for (std::size_t j = 0; j < n; ++j) {
      // A stopped deck feeds silence, but its read position still advances below.
      const std::int64_t idx = out_play ? sample_index(out_pos) : -1;
      ol[j] = read_at(src.out_left, idx);
      orr[j] = read_at(src.out_right, idx);
      out_pos += speed;
    }
    const bool in_play = t >= c0;
    for (std::size_t k = 0; k < n; ++k) {
      const double u = static_cast<double>(N + k) / S - pre;
      std::int64_t idx = -1;
      // The position is computed from the cue for each sample, so no rounding error builds up.
      // With c0 = 4, i0 = 16 and stretch 1, plan beat 6 reads track beat 18. The test on u keeps
      // samples before a cue inside the block silent.
      if (in_play && u >= c0) idx = sample_index(((u - c0) * stretch + i0) * S);
      il[k] = read_at(src.in_left, idx);
      ir[k] = read_at(src.in_right, idx);
    }

    set_target(out_gain, out_lane.gain);
    // Before the cue the incoming gain aims at zero, whatever its lane says.
    set_target(in_gain, in_play ? in_lane.gain : 0.0);
    tick_acc += static_cast<double>(n) / rate;
    // The smoothers step in fixed 4 ms ticks, independent of the block length. A 128-frame block
    // at 44100 Hz lasts 2.9 ms, so the first block makes no step and the second makes one,
    // carrying about 1.8 ms over.
    while (tick_acc >= kTick) {
      tick_acc -= kTick;
      clock += kTick;
      out_gain.step_tick(clock);
      in_gain.step_tick(clock);
    }

    KavrelDeckParams op = strip_params(out_lane, filter_cutoffs(out_lane.filter), static_cast<float>(out_gain.value),
                                       static_cast<float>(out_prev));
    // The echo send opens only from its start beat on and above a small threshold; otherwise the
    // wet level is zero while the other echo settings stay in place.
    const bool send_on = std::isfinite(out_lane.delay) && out_lane.delay > 0.01f && t >= echo_on;
    op.echo_wet = send_on ? out_lane.delay : 0.0f;
    op.echo_time_s = echo_time;
    op.echo_feedback_pct = echo_fb;
    op.echo_hpf_hz = echo_hp;
    KavrelDeckParams ip = strip_params(in_lane, filter_cutoffs(in_lane.filter), static_cast<float>(in_gain.value),
                                       static_cast<float>(in_prev));
    // The incoming deck sends nothing to the echo.
    ip.echo_wet = 0.0f;
    ip.echo_time_s = 0.24f;
    ip.echo_feedback_pct = 45.0f;
    ip.echo_hpf_hz = 320.0f;
    // The previous gains are updated only after both parameter sets are built, because each ramp
    // starts where the last block ended.
    out_prev = out_gain.value;
    in_prev = in_gain.value;

    const auto frames = static_cast<std::uint32_t>(n);
    // Each deck writes its own stem, and the mix is summed afterwards, so mix and stems stay
    // aligned frame by frame.
    kavrel_deck_dsp_process(out_strip.get(), &op, ol.data(), orr.data(), r.out_left.data() + N,
                            r.out_right.data() + N, nullptr, nullptr, nullptr, nullptr, frames);
    kavrel_deck_dsp_process(in_strip.get(), &ip, il.data(), ir.data(), r.in_left.data() + N, r.in_right.data() + N,
                            nullptr, nullptr, nullptr, nullptr, frames);
    for (std::size_t j = 0; j < n; ++j) {
      r.mix_left[N + j] = r.out_left[N + j] + r.in_left[N + j];
      r.mix_right[N + j] = r.out_right[N + j] + r.in_right[N + j];
    }
    since_check += n;
    // Progress reports the total number of frames finished, so the last call passes F.
    if (progress != nullptr) progress(progress_data, N + n);
  }
  return r;
}

RenderedTransition render_transition_audio(const TransitionPlan& plan, const RenderSources& sources,
                                           double sample_rate, double pre_roll_beats, double post_roll_beats) {
  // The render returns an empty result only when the flag reads true. This one never changes, so
  // the dereference below always finds a value.
  static const std::atomic<bool> never{false};
  return *render_transition_audio_cancellable(plan, sources, never, nullptr, nullptr, sample_rate,
                                              pre_roll_beats, post_roll_beats);
}

// ---- features ----

SourceFeatureTrace LinkFeatures::compute_trace(std::span<const float> left, std::span<const float> right,
                                               double sample_rate) {
  SourceFeatureTrace tr;
  const std::size_t len = std::min(left.size(), right.size());
  // Samples after the last full block are dropped, so every entry averages the same number of
  // samples.
  const std::size_t blocks = len / critic_block;
  // Filters 0 and 1 run in series on the stereo signal, 2 and 3 on the mono sum, which gives
  // fourth-order low-passes at 120 Hz. Filters 4 and 5 cut a voice band of 300 to 3400 Hz from the
  // mono sum. They live outside the block loop because their state must carry over from block to
  // block.
  std::array<Biquad, 6> bq{make_biquad(), make_biquad(), make_biquad(), make_biquad(), make_biquad(), make_biquad()};
  for (int i = 0; i < 4; ++i) kavrel_biquad_set_lowpass(bq[i].get(), 120.0, sample_rate, kButterworthQ);
  kavrel_biquad_set_highpass(bq[4].get(), 300.0, sample_rate, kButterworthQ);
  kavrel_biquad_set_lowpass(bq[5].get(), 3400.0, sample_rate, kButterworthQ);

  for (auto* v : {&tr.power, &tr.low_power, &tr.mono_low_power, &tr.voice_power, &tr.low_onset_db}) v->resize(blocks);
  std::array<float, critic_block> l{}, r{}, m{}, mono_low{}, voice{}, spare{};
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t o = b * critic_block;
    double power = 0.0;
    for (std::size_t i = 0; i < critic_block; ++i) {
      l[i] = left[o + i];
      r[i] = right[o + i];
      m[i] = (left[o + i] + right[o + i]) * 0.5f;
      power += static_cast<double>(m[i]) * m[i];
    }
    // Both chains need their own copy of the unfiltered mono sum, because the filters work in
    // place.
    mono_low = m;
    voice = m;
    kavrel_biquad_process_stereo(bq[0].get(), l.data(), r.data(), critic_block);
    kavrel_biquad_process_stereo(bq[1].get(), l.data(), r.data(), critic_block);
    // The mono chains run the mono sum through one channel of a stereo section pair each.
    kavrel_biquad_process_stereo(bq[2].get(), mono_low.data(), spare.data(), critic_block);
    kavrel_biquad_process_stereo(bq[3].get(), mono_low.data(), spare.data(), critic_block);
    kavrel_biquad_process_stereo(bq[4].get(), voice.data(), spare.data(), critic_block);
    kavrel_biquad_process_stereo(bq[5].get(), voice.data(), spare.data(), critic_block);
    double low = 0.0, ml = 0.0, vo = 0.0;
    for (std::size_t i = 0; i < critic_block; ++i) {
      // This averages the power of the two channels, so bass in opposite phase still counts here,
      // while it cancels in the mono value below.
      low += (static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i]) / 2.0;
      ml += static_cast<double>(mono_low[i]) * mono_low[i];
      vo += static_cast<double>(voice[i]) * voice[i];
    }
    const double k = static_cast<double>(critic_block);
    tr.power[b] = power / k;
    tr.low_power[b] = low / k;
    tr.mono_low_power[b] = ml / k;
    tr.voice_power[b] = vo / k;
  }
  // Shorter inputs keep their onsets at zero.
  if (len >= 1100) {
    for (std::size_t b = 4; b < blocks; ++b) {
      const double before = (tr.mono_low_power[b - 4] + tr.mono_low_power[b - 3] + tr.mono_low_power[b - 2] +
                             tr.mono_low_power[b - 1]) / 4.0;
      // The onset is the rise in dB over the mean of the four blocks before. Both sides are
      // floored at -100 dB, so a block at -40 dB after silence gives 60 dB instead of infinity.
      const double rise = 10.0 * std::log10(std::max(tr.mono_low_power[b], 1e-10)) -
                          10.0 * std::log10(std::max(before, 1e-10));
      tr.low_onset_db[b] = std::max(0.0, rise);
    }
  }
  return tr;
}

HalfBeatSpectra LinkFeatures::spectral_half_beat(std::span<const float> left, std::span<const float> right,
                                                 double sample_rate, double tempo_bpm) {
  constexpr std::size_t kN = 4096;
  constexpr std::size_t kHop = 2048;
  HalfBeatSpectra out;
  const double tempo = std::isfinite(tempo_bpm) ? std::max(tempo_bpm, 60.0) : 60.0;
  const double half = std::round(60.0 / tempo * sample_rate * 0.5);
  // Samples per half beat: 11025 at 120 BPM and 44100 Hz. The minimum of 1 protects the division
  // below.
  const std::size_t L = half >= 1.0 && std::isfinite(half) ? static_cast<std::size_t>(half) : 1;
  const std::size_t len = std::min(left.size(), right.size());
  const std::size_t count = len / L;
  out.chroma.resize(count);
  out.flatness.resize(count);

  // A Hann window, built once on first use and shared by later calls.
  static const std::array<float, kN> window = [] {
    std::array<float, kN> w{};
    for (std::size_t i = 0; i < kN; ++i)
      w[i] = static_cast<float>((1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / kN)) / 2.0);
    return w;
  }();
  // Per-bin pitch class (-1 outside 55..4200 Hz) and whether the bin counts for flatness.
  std::array<int, kN / 2> pitch{};
  std::array<bool, kN / 2> flat_bin{};
  for (std::size_t i = 1; i < kN / 2; ++i) {
    const double f = sample_rate * static_cast<double>(i) / kN;
    // Note 69 is 440 Hz, so that bin falls in class 9, with C as 0. The lower limit of 55 Hz is
    // note 33, which keeps the remainder from going negative.
    pitch[i] = f >= 55.0 && f <= 4200.0
                   ? static_cast<int>(static_cast<long long>(std::round(12.0 * std::log2(f / 440.0) + 69.0)) % 12)
                   : -1;
    flat_bin[i] = f >= 300.0 && f <= 3400.0;
  }

  std::vector<float> re(kN), im(kN);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t begin = k * L, end = begin + L;
    std::array<double, 12> chroma{};
    double flat_sum = 0.0;
    std::size_t frames = 0;
    // At least one frame is analysed, padded with zeros if the half beat is shorter than 4096
    // samples. With 11025 samples, frames start at 0, 2048, 4096 and 6144; the next would run past
    // the end.
    for (std::size_t start = begin; frames == 0 || start + kN <= end; start += kHop) {
      for (std::size_t i = 0; i < kN; ++i) {
        const std::size_t s = start + i;
        const float x = s < end ? (left[s] + right[s]) / 2.0f : 0.0f;
        re[i] = x * window[i];
        im[i] = 0.0f;
      }
      dsp::radix2_fft_4096(re.data(), im.data());
      double log_sum = 0.0, p_sum = 0.0;
      std::size_t n_flat = 0;
      // The input is real, so the upper half of the spectrum only mirrors the lower one. Bin 0 is
      // skipped as the constant part.
      for (std::size_t i = 1; i < kN / 2; ++i) {
        const double P = static_cast<double>(re[i]) * re[i] + static_cast<double>(im[i]) * im[i];
        // The small exponent compresses loud bins: 100 times the power adds only about 3.5 times
        // as much, so one strong partial doesn't hide the others.
        if (pitch[i] >= 0) chroma[static_cast<std::size_t>(pitch[i])] += std::pow(P, 0.275);
        if (flat_bin[i]) {
          log_sum += std::log(std::max(P, 1e-24));
          p_sum += P;
          ++n_flat;
        }
      }
      double fl = 1.0;
      if (n_flat > 0) {
        const double mean = p_sum / static_cast<double>(n_flat);
        // Flatness is the geometric mean over the arithmetic mean: near 1 for noise, near 0 for
        // clear tones. Near silence it stays at 1, so a silent half beat isn't taken for a lead.
        if (mean > 1e-18) fl = std::min(1.0, std::exp(log_sum / static_cast<double>(n_flat)) / mean);
      }
      flat_sum += fl;
      ++frames;
      if (start + kHop + kN > end) break;
    }
    const double top = *std::max_element(chroma.begin(), chroma.end());
    // The strongest class is scaled to 1; a silent chroma is left alone to avoid dividing by zero.
    if (top > 1e-12)
      for (double& c : chroma) c /= top;
    out.chroma[k] = chroma;
    out.flatness[k] = flat_sum / static_cast<double>(frames);
  }
  return out;
}

// The spectra are taken from the stems only, since leads and keys are compared between the decks
// and not in the mix.
LinkFeatures LinkFeatures::compute(const RenderedTransition& r, double tempo_bpm) {
  LinkFeatures f;
  f.mix = compute_trace(r.mix_left, r.mix_right, r.sample_rate);
  f.out = compute_trace(r.out_left, r.out_right, r.sample_rate);
  f.in = compute_trace(r.in_left, r.in_right, r.sample_rate);
  f.out_spectra = spectral_half_beat(r.out_left, r.out_right, r.sample_rate, tempo_bpm);
  f.in_spectra = spectral_half_beat(r.in_left, r.in_right, r.sample_rate, tempo_bpm);
  f.block_ms = static_cast<double>(critic_block) / r.sample_rate * 1000.0;
  f.sample_rate = r.sample_rate;
  return f;
}

// ---- evaluation ----

namespace TransitionCritic {

namespace {

// Indexed by the interval in semitones: a semitone weighs 1.0, a tritone 0.8, a fifth 0.1. The
// table is symmetric, so it doesn't matter which deck has the higher note.
constexpr std::array<double, 12> kIntervalDissonance{0.0, 1.0, 0.6, 0.2, 0.2, 0.1, 0.8, 0.1, 0.2, 0.2, 0.6, 1.0};

// Level in dB of a series over [a, b): -100 when the series or the range is empty.
double level_db(const std::vector<double>& series, std::size_t a, std::size_t b) {
  b = std::min(b, series.size());
  if (series.empty() || a >= b) return -100.0;
  double sum = 0.0;
  for (std::size_t i = a; i < b; ++i) sum += series[i];
  // The powers are averaged before the logarithm. A silent range that isn't empty ends at -120 dB.
  return 10.0 * std::log10(std::max(sum / static_cast<double>(b - a), 1e-12));
}

// Converts plan beats to block indices. The result is clamped to 0 and the block count, and NaN
// gives 0, so it can be used directly as a range bound.
struct TimeBase {
  double blocks_per_beat = 0.0;
  double pre = 0.0;
  std::size_t blocks = 0;
  std::size_t at(double t) const {
    const double x = std::round((t + pre) * blocks_per_beat);
    if (!(x > 0.0)) return 0;
    return x >= static_cast<double>(blocks) ? blocks : static_cast<std::size_t>(x);
  }
};

// Lead level of a map's slot at a track beat; 0 for anything unusable.
double lead_at(const VocalMap& map, double beat) {
  if (!std::isfinite(beat)) return 0.0;
  // Four slots make a beat, so beat 10.3 reads slot 41. Beats before zero use slot 0.
  const double slot_f = std::floor(4.0 * beat);
  const std::size_t slot = slot_f < 0.0 ? 0 : to_index(slot_f);
  if (slot >= map.slots || slot >= map.lead.size() || slot >= map.secondary.size()) return 0.0;
  if (!std::isfinite(map.lead[slot]) || !std::isfinite(map.secondary[slot])) return 0.0;
  return map.lead[slot];
}

std::vector<std::size_t> onset_peaks(const std::vector<double>& onset) {
  std::vector<std::size_t> peaks;
  if (onset.size() < 3) return peaks;
  for (std::size_t i = 1; i + 1 < onset.size(); ++i) {
    // A peak needs a rise of 6 dB. The strict test on the right picks the last block of a plateau.
    // Within 20 blocks of an accepted peak others are ignored, even louder ones.
    if (onset[i] >= 6.0 && onset[i] >= onset[i - 1] && onset[i] > onset[i + 1] &&
        (peaks.empty() || i - peaks.back() >= 20))
      peaks.push_back(i);
  }
  return peaks;
}

double flam_ms(const SourceFeatureTrace& out, const SourceFeatureTrace& in, double block_ms) {
  const auto op = onset_peaks(out.low_onset_db);
  const auto ip = onset_peaks(in.low_onset_db);
  if (ip.empty()) return 0.0;
  std::vector<double> kept;
  for (std::size_t o : op) {
    // The nearest incoming peak is either the first one at or after o or the one just before it;
    // the peaks are already sorted.
    const auto it = std::lower_bound(ip.begin(), ip.end(), o);
    std::size_t best = SIZE_MAX;
    if (it != ip.end()) best = *it - o;
    if (it != ip.begin()) best = std::min(best, o - *(it - 1));
    // Peaks 9 or more blocks apart count as separate hits, not as a flam.
    if (best < 9) kept.push_back(static_cast<double>(best) * block_ms);
  }
  // Fewer than 8 pairs are too few for a judgement. The median keeps a few stray pairs from
  // setting the result; for 8 pairs it is the fifth smallest.
  if (kept.size() < 8) return 0.0;
  std::sort(kept.begin(), kept.end());
  return kept[kept.size() / 2];
}

double chroma_dissonance(const std::array<double, 12>& a, const std::array<double, 12>& b) {
  double sa = 0.0, sb = 0.0;
  for (int i = 0; i < 12; ++i) {
    sa += a[i];
    sb += b[i];
  }
  // A silent side gives -1, which can't pass the dissonance threshold of the caller.
  if (!(sa > 1e-6) || !(sb > 1e-6)) return -1.0;
  double d = 0.0;
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 12; ++y) d += a[x] / sa * (b[y] / sb) * kIntervalDissonance[(y - x + 12) % 12];
  return d;
}

}  // namespace

CriticMetrics measure(const TransitionPlan& plan, const LinkFeatures& f, const VocalMap* out_map,
                      const VocalMap* in_map, bool vocal_switch_a, double pre_roll_beats, bool vocal_switch_b) {
  CriticMetrics m;
  const double tempo = std::isfinite(plan.plan_bpm()) ? std::max(plan.plan_bpm(), 60.0) : 60.0;
  TimeBase tb;
  tb.blocks_per_beat = 60.0 / tempo * f.sample_rate / static_cast<double>(critic_block);
  tb.pre = std::isfinite(pre_roll_beats) ? pre_roll_beats : 0.0;
  tb.blocks = f.mix.power.size();
  const double h = plan.arrival_beat;
  const double t0 = plan.cues.empty() ? 0.0 : plan.cues.front().plan_beat;
  const double end = plan.end_beat;

  // The reference for the outgoing track is its pre-roll before beat 0; without a pre-roll the
  // first block is used.
  const double pre_level = level_db(f.out.power, 0, std::max<std::size_t>(1, tb.at(0.0)));
  // The incoming reference starts four beats after the handover, so the render has to reach beyond
  // that point; an empty range reads -100 dB.
  const double post_level = level_db(f.in.power, tb.at(h + 4.0), f.in.power.size());
  const double room = std::isnan(post_level) ? pre_level : std::max(pre_level, post_level);
  // The floor of -40 dB keeps the relative thresholds below from sinking into near silence in
  // quiet material.
  const double r = std::max(room, -40.0);

  // Quarter-beat walk: double bass and known vocal overlaps.
  const bool vocals = vocal_switch_a && vocal_switch_b && out_map != nullptr && in_map != nullptr;
  if (std::isfinite(t0) && std::isfinite(end)) {
    for (std::int64_t i = 0; i < max_scan_steps; ++i) {
      const double t = t0 + 0.25 * static_cast<double>(i);
      if (!(t < end)) break;
      // Each step covers at least one block, so rounding can't produce an empty range.
      const std::size_t a = tb.at(t), b = std::max(a + 1, tb.at(t + 0.25));
      // Shared bass inside the planned exchange is intended and isn't counted.
      const bool in_swap = plan.low_exchange && t >= plan.low_exchange->first && t < plan.low_exchange->second;
      if (!in_swap) {
        const double lo = level_db(f.out.low_power, a, b), li = level_db(f.in.low_power, a, b);
        // Both basses must reach -60 dB and lie within 18 dB of the reference: with r = -12, at
        // least -30 dB. Three such steps add 0.75 beats, which is over the judge's limit of 0.5.
        if (lo >= -60.0 && li >= -60.0 && lo >= r - 18.0 && li >= r - 18.0) m.double_bass_beats += 0.25;
      }
      if (vocals) {
        // The middle of the step is looked up, away from the slot edges.
        const double tm = t + 0.125;
        const double ov = lead_at(*out_map, plan.out_start_beat + tm);
        const double iv = lead_at(*in_map, plan.in_beat_at(tm).value_or(tm));
        // The product needs a lead on both sides: 0.5 and 0.5 give 0.25 and pass, 0.9 and 0.1
        // don't. The rendered voice bands are then checked too, because the automation may have
        // silenced a mapped vocal.
        if (ov * iv >= 0.2) {
          const double vo = level_db(f.out.voice_power, a, b), vi = level_db(f.in.voice_power, a, b);
          if (vo >= -60.0 && vi >= -60.0 && vo >= r - 12.0 && vi >= r - 12.0) m.known_vocal_beats += 0.25;
        }
      }
    }
  }

  // Half-beat walk: lead overlaps and dissonance.
  if (std::isfinite(t0) && std::isfinite(end)) {
    // Half-beat indices count from the start of the render, like the spectra. With a pre-roll of 4
    // beats, plan beat 0 is index 8.
    const double first = std::max(0.0, std::floor((t0 + tb.pre) * 2.0));
    const double last_f = std::ceil((end + tb.pre) * 2.0);
    std::size_t last = last_f > 0.0 ? to_index(last_f) : 0;
    last = std::min({last, f.out_spectra.flatness.size(), f.in_spectra.flatness.size()});
    for (std::size_t i = to_index(first); i < last; ++i) {
      const double t = static_cast<double>(i) / 2.0 - tb.pre;
      const std::size_t a = tb.at(t), b = std::max(a + 1, tb.at(t + 0.5));
      const double vo = level_db(f.out.voice_power, a, b), vi = level_db(f.in.voice_power, a, b);
      // This test needs no vocal map: a strong voice band with low flatness on both decks counts
      // as two leads.
      if (vo >= r - 12.0 && vi >= r - 12.0 && f.out_spectra.flatness[i] < 0.3 && f.in_spectra.flatness[i] < 0.3)
        m.lead_overlap_beats += 0.5;
      if (vo >= r - 18.0 && vi >= r - 18.0 && chroma_dissonance(f.out_spectra.chroma[i], f.in_spectra.chroma[i]) > 0.6)
        m.dissonant_beats += 0.5;
    }
  }

  // The four beats up to h - 2 are compared with the last two before the handover. A fall from -10
  // to -14 dB gives 4; a rise gives 0.
  m.pre_h_step_db = std::max(0.0, level_db(f.mix.power, tb.at(h - 6.0), tb.at(h - 2.0)) -
                                      level_db(f.mix.power, tb.at(h - 2.0), tb.at(h)));
  // Negative when the incoming track is quieter than the outgoing one was.
  m.level_step_lu = post_level - pre_level;
  if (plan.low_exchange) {
    const auto [s, e] = *plan.low_exchange;
    // The bass of the mono mix during the exchange is compared with the eight beats before; a
    // negative value means bass was lost. Without an exchange the metric stays 0.
    m.mono_low_db = level_db(f.mix.mono_low_power, tb.at(s), tb.at(e)) -
                    level_db(f.mix.mono_low_power, tb.at(s - 8.0), tb.at(s));
  }
  m.flam_ms = flam_ms(f.out, f.in, f.block_ms);

  // Gaps: absolute silence and sudden falls against the 600 blocks before.
  {
    std::size_t abs_count = 0, rel_count = 0;
    const std::size_t from = tb.at(0.0), to = tb.at(end);
    const auto& p = f.mix.power;
    double running = 0.0;  // sum of the 600 blocks before the current one
    for (std::size_t i = 0; i < std::min<std::size_t>(600, p.size()); ++i) running += p[i];
    std::size_t window_end = std::min<std::size_t>(600, p.size());
    for (std::size_t i = from; i < to && i < p.size(); ++i) {
      const double level = 10.0 * std::log10(std::max(p[i], 1e-12));
      if (level < -50.0) ++abs_count;
      if (i >= 600) {
        // Slides the window until it covers exactly the 600 blocks before i. The loop also catches
        // up when the scan starts later than block 600.
        while (window_end < i) {
          running += p[window_end] - p[window_end - 600];
          ++window_end;
        }
        const double before = 10.0 * std::log10(std::max(running / 600.0, 1e-12));
        // A block counts when it is at least 12 dB below the mean level of that window.
        if (level <= before - 12.0) ++rel_count;
      }
    }
    // Both values are totals over the scan, so scattered short gaps add up.
    m.gap_abs_ms = static_cast<double>(abs_count) * f.block_ms;
    m.gap_rel_ms = static_cast<double>(rel_count) * f.block_ms;
  }

  // Dip and bulge over 600-block windows.
  if (f.mix.power.size() >= 600) {
    double lowest = INFINITY, highest = -INFINITY;
    // The windows overlap, moving on by 20 blocks, and cover the pre-roll and post-roll as well.
    for (std::size_t w = 0; w + 600 <= f.mix.power.size(); w += 20) {
      const double l = level_db(f.mix.power, w, w + 600);
      lowest = std::min(lowest, l);
      highest = std::max(highest, l);
    }
    // A dip is measured from the quieter reference, a bulge from the louder. With -12 and -14 dB,
    // a lowest window of -18 is a dip of 4 and a highest of -10 a bulge of 2, so a plain change
    // between the two levels counts as neither.
    m.dip_db = std::max(0.0, std::min(pre_level, post_level) - lowest);
    m.bulge_db = std::max(0.0, highest - room);
  }
  return m;
}

CriticReport evaluate(const TransitionPlan& plan, const LinkFeatures& f, const VocalMap* out_map,
                      const VocalMap* in_map, bool vocal_switch_a, double pre_roll_beats, double step_allowance,
                      bool vocal_switch_b) {
  CriticReport rep;
  rep.metrics = measure(plan, f, out_map, in_map, vocal_switch_a, pre_roll_beats, vocal_switch_b);
  JudgeContext ctx;
  ctx.step_allowance = step_allowance;
  // Cut-style moves get the wider dip limit of 6 dB, the others 3.5 dB.
  ctx.strict_dip = !plan.move.is_cut_style();
  ctx.no_pre_h = plan.exit_fx == ExitFX::brake;
  ctx.hard_lead = plan.vocal_safe;
  const CriticJudgement j = judge(rep.metrics, ctx);
  rep.hard = j.hard;
  for (CriticFinding x : j.hard) rep.hard_texts.emplace_back(finding_text(x));
  for (CriticFinding x : j.soft) rep.soft_texts.emplace_back(finding_text(x));
  rep.score = j.score;
  // Soft findings alone don't fail a plan, but their penalties can still pull the score below 60.
  rep.passed = j.hard.empty() && j.score >= 60.0;
  return rep;
}

}  // namespace TransitionCritic

}  // namespace kavrel::engine::transition
