// The channel end of the deck's render block: fader, trim, auto-gain, crossfader and silent-cue
// smoothing, the beat-FX, filter and EQ mapping into the native strip, the strip itself, and the
// per-sample stage after it (silent-cue release, low band, crossfader-flip gate, effect tails,
// activity hold, main and cue buses, meters).
#include <algorithm>
#include <bit>
#include <cmath>

#include "decks/deck_transport.h"
#include "dsp/deck_dsp.h"
#include "dsp/silent_blocks.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {



float clamp_flush(float v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-24f) return 0.0f;
  return std::clamp(v, -6.0f, 6.0f);
}

// Lane value to an EQ offset in dB: -24 at or below 0.02, else 20 log10 (at most 0 dB).
float lane_db(float v) {
  if (std::isnan(v)) return 0.0f;
  if (v <= 0.02f) return -24.0f;
  return std::clamp(static_cast<float>(20.0 * std::log10(std::min(v, 1.0f))), -24.0f, 0.0f);
}

// The larger of two values, a not-a-number side ignored.
float max_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

void DeckTransport::smooth_channel_gains(std::size_t n) {
  DeckRenderState& rs = render_state;
  const double k = block_law_k(n, sample_rate);
  const auto fader_bits = std::bit_cast<std::uint32_t>(channel_fader);
  const auto auto_bits = std::bit_cast<std::uint32_t>(auto_gain_db);
  if (!rs.channel_targets_known || fader_bits != rs.fader_level_bits || fader_curve != rs.fader_curve_seen) {
    rs.fader_target = fader_curve_gain(channel_fader, fader_curve);
    rs.fader_level_bits = fader_bits;
    rs.fader_curve_seen = fader_curve;
  }
  if (!rs.channel_targets_known || auto_bits != rs.auto_gain_db_bits) {
    rs.auto_gain_target = static_cast<float>(std::pow(10.0, static_cast<double>(auto_gain_db) / 20.0));
    rs.auto_gain_db_bits = auto_bits;
  }
  rs.channel_targets_known = true;
  rs.fader.step(rs.fader_target, k);
  rs.trim.step(trim, k);
  rs.auto_gain.step(rs.auto_gain_target, k);
  rs.crossfader.step(crossfader_gain, k);
  if (rs.cue_released_in_block) {
    // Towards silence up to the release frame, then open from there.
    const std::size_t h = rs.cue_release_frame;
    rs.silent_cue.start = rs.silent_cue.current;
    float mid = block_law_step(rs.silent_cue.current, 0.0f, block_law_k(h, sample_rate));
    if (std::fabs(mid) <= 1e-7f) mid = 0.0f;
    rs.silent_cue_mid = mid;
    rs.silent_cue.current = block_law_step(mid, 1.0f, block_law_k(n - h, sample_rate));
  } else {
    rs.silent_cue.step(dvs_silent_cue ? 0.0f : 1.0f, k);
    rs.silent_cue_mid = rs.silent_cue.current;
  }
  DeckBlockGains& g = block_gains;
  g.fader_start = rs.fader.start;
  g.fader_end = rs.fader.current;
  g.crossfader_start = rs.crossfader.start;
  g.crossfader_end = rs.crossfader.current;
  g.silent_cue_start = rs.silent_cue.start;
  g.silent_cue_end = rs.silent_cue.current;
  g.silent_cue_mid = rs.silent_cue_mid;
  g.silent_cue_release_frame = rs.cue_released_in_block ? rs.cue_release_frame : n;
  g.extended_fx_active = false;
}

void DeckTransport::run_channel_strip(std::size_t n, double now, std::span<float> main_l, std::span<float> main_r,
                                      std::span<float> cue_l, std::span<float> cue_r) {
  DeckRenderState& rs = render_state;
  DeckWorkBuffers& w = *work;
  const double rate = sample_rate;
  const DeckBeatClock& bc = block_clock;

  // Beat FX slots; a later slot of the same type overrides an earlier one.
  float echo_time = 0.24f, echo_feedback = 0.0f;
  float reverb = 0, phaser = 0, phaser_phase = 0, flanger = 0, flanger_delay = 0.003f;
  float gate_value = 1.0f;
  for (const FxSlot& slot : fx_slots) {
    if (!slot.enabled) continue;
    const double b = std::clamp(std::isfinite(slot.beats) ? static_cast<double>(slot.beats) : 0.75, 1.0 / 16.0, 16.0);
    const float a = std::isfinite(slot.amount) ? slot.amount : 0.0f;
    const double phase = frac((b > 1.0 ? bc.beat_position : static_cast<double>(bc.beat_fraction)) / b);
    switch (slot.type) {
      case 0:
        echo_time = static_cast<float>(std::clamp(b * bc.beat_length_s, 0.03, 2.0));
        echo_feedback = std::clamp(0.65f * a, 0.0f, 1.0f);
        break;
      case 1: reverb = 75.0f * a; break;
      case 2:
        phaser = 80.0f * a;
        phaser_phase = static_cast<float>(phase);
        break;
      case 3:
        flanger_delay = static_cast<float>(0.0012 + 0.0055 * (0.5 + 0.5 * std::sin(2.0 * kPi * phase)));
        flanger = 55.0f * a;
        break;
      case 4: gate_value = phase < 0.5 ? 1.0f : 1.0f - a; break;
      default: break;  // roll and brake run as transport commands
    }
  }
  if (std::isfinite(gate_value)) {
    rs.gate_smoother.target = gate_value;
    rs.gate_smoother.mode = 2;
    rs.gate_smoother.glide_ticks = 0;
  }
  rs.gate_tick_accumulator += static_cast<double>(n) / rate;
  double tick_time = now;
  while (rs.gate_tick_accumulator >= 0.004) {
    rs.gate_tick_accumulator -= 0.004;
    rs.gate_smoother.step_tick(tick_time);
    tick_time += 0.004;
  }
  rs.gate.step(static_cast<float>(rs.gate_smoother.value), block_law_k(n, rate));

  // Echo asked for by a transition.
  const float e = max_ignoring_nan(mix_in.fusion_echo, mix_in.pad_echo);
  if (e > echo_feedback) {
    echo_feedback = std::clamp(e, 0.0f, 0.92f);
    echo_time = static_cast<float>(std::clamp(0.75 * bc.beat_length_s, 0.06, 1.2));
  }

  const float knob = filter + mix_in.fusion_filter + mix_in.pad_filter;
  const FilterCutoffs cut = filter_cutoffs(std::isnan(knob) ? filter : knob);

  float eq[3] = {0, 0, 0};
  if (!(stem_mode && eq_mode != 0)) {
    eq[0] = eq_low_db;
    eq[1] = eq_mid_db;
    eq[2] = eq_high_db;
    if (classic_eq_shelving)
      for (float& v : eq) v = std::clamp(v, -23.0f, 12.0f);
    if (!stem_mode && mix_in.fusion_active) {
      const auto& lane = mix_in.fusion_lanes;
      eq[0] = std::clamp(eq[0] + lane_db(lane[2]), -24.0f, 12.0f);
      eq[1] = std::clamp(eq[1] + lane_db(std::fmin(lane[0], lane[3])), -24.0f, 12.0f);
      eq[2] = std::clamp(eq[2] + lane_db(lane[1]), -24.0f, 12.0f);
    }
  }

  const bool cue_ramp = rs.cue_released_in_block;
  KavrelDeckParams prm{};
  prm.eq_low_db = eq[0];
  prm.eq_mid_db = eq[1];
  prm.eq_high_db = eq[2];
  prm.lpf_hz = cut.low_pass_hz;
  prm.hpf_hz = cut.high_pass_hz;
  prm.input_gain = rs.deck_gain.current;
  prm.fade_gain = 1.0f;
  prm.fader_gain = rs.fader.current;
  prm.trim_gain = rs.trim.current;
  prm.echo_wet = echo_feedback;
  prm.echo_time_s = echo_time;
  prm.echo_feedback_pct = 45.0f;
  prm.echo_hpf_hz = 320.0f;
  prm.delay_mix_pct = 0.0f;
  prm.delay_time_s = 0.24f;
  prm.delay_feedback_pct = 28.0f;
  prm.reverb_mix_pct = reverb;
  prm.phaser_mix_pct = phaser;
  prm.phaser_phase = phaser_phase;
  prm.flanger_mix_pct = flanger;
  prm.flanger_delay_s = flanger_delay;
  prm.ramp_gains = 1;
  prm.prev_input_gain = rs.deck_gain.start;
  prm.prev_fade_gain = 1.0f;
  prm.prev_fader_gain = rs.fader.start;
  prm.prev_trim_gain = rs.trim.start;
  prm.auto_gain = rs.auto_gain.current;
  prm.prev_auto_gain = rs.auto_gain.start;
  prm.crossfader_gain = rs.crossfader.current;
  prm.prev_crossfader_gain = rs.crossfader.start;
  prm.channel_gain = cue_ramp ? 1.0f : rs.silent_cue.current;
  prm.prev_channel_gain = cue_ramp ? 1.0f : rs.silent_cue.start;
  prm.post_gain = rs.gate.current;
  prm.prev_post_gain = rs.gate.start;
  const std::uint32_t known = (w.source_zero_frames >= n ? KAVREL_DECK_DSP_INPUT_SILENT : 0u) |
                              (w.strip_zero_frames >= n ? KAVREL_DECK_DSP_OUTPUTS_ZERO : 0u);
  const bool strip_silent =
      kavrel_deck_dsp_process_known(rs.strip, &prm, w.source_l.data(), w.source_r.data(), w.strip_out_l.data(),
                                    w.strip_out_r.data(), w.strip_cue_l.data(), w.strip_cue_r.data(),
                                    w.strip_aux_l.data(), w.strip_aux_r.data(), static_cast<std::uint32_t>(n),
                                    known) != 0;
  // A silent strip block leaves its six outputs at +0 over the block (cleared, or held there).
  w.strip_zero_frames = strip_silent ? std::max(w.strip_zero_frames, n) : 0;

  // Per-sample stage after the strip.
  const std::size_t h = rs.cue_release_frame;
  const float sc_start = rs.silent_cue.start, sc_mid = rs.silent_cue_mid, sc_end = rs.silent_cue.current;
  const bool gate_on = mix_in.flip_state != 0 || std::fabs(mix_in.flip_gates[0] - 1.0f) > 1e-6f;
  const double bar_step = mix_in.flip_tempo / (60.0 * rate);
  const auto ramp_len =
      static_cast<std::uint32_t>(std::max(1.0, std::round(0.00075 * rate)));
  const bool tails = block_gains.extended_fx_active;
  const auto hold_frames = static_cast<std::uint64_t>(std::ceil(0.5 * rate));
  const float lg = rs.low_band_g, lh = rs.low_band_h;
  auto& gates = mix_in.flip_gates;      // current, start, target
  auto& counters = mix_in.flip_counters;  // position, length

  // A silent strip with nothing to ramp, gate or add: the buses and the resting low band stay as
  // they are, the activity hold runs down and the meters fall back.
  const auto& lb = rs.low_band_state;
  if (dsp::silent_block_shortcuts() && !cue_ramp && !gate_on && !tails && lb[0][0] == 0.0f && lb[0][1] == 0.0f &&
      lb[1][0] == 0.0f && lb[1][1] == 0.0f &&
      (strip_silent ||
       (dsp::samples_silent(w.strip_out_l.data(), n) && dsp::samples_silent(w.strip_out_r.data(), n) &&
        dsp::samples_silent(w.strip_aux_l.data(), n) && dsp::samples_silent(w.strip_aux_r.data(), n) &&
        dsp::samples_silent(w.strip_cue_l.data(), n) && dsp::samples_silent(w.strip_cue_r.data(), n)))) {
    activity_hold_frames = activity_hold_frames > n ? activity_hold_frames - n : 0;
    rs.meters.push_silence(n);
    clip = rs.meters.clip;
    return;
  }

  w.strip_zero_frames = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float out[2] = {w.strip_out_l[i], w.strip_out_r[i]};
    float aux[2] = {w.strip_aux_l[i], w.strip_aux_r[i]};
    if (cue_ramp) {
      const float g = i < h ? sc_start + static_cast<float>(i + 1) / static_cast<float>(h) * (sc_mid - sc_start)
                            : sc_mid + static_cast<float>(i - h + 1) / static_cast<float>(n - h) * (sc_end - sc_mid);
      for (int c = 0; c < 2; ++c) {
        out[c] *= g;
        aux[c] *= g;
      }
    }
    // Low band at 178 Hz (trapezoidal state-variable low-pass).
    float clamped[2], low[2];
    for (int c = 0; c < 2; ++c) {
      clamped[c] = clamp_flush(out[c]);
      float& s1 = rs.low_band_state[c][0];
      float& s2 = rs.low_band_state[c][1];
      const float y1 = lh * (s1 + lg * (clamped[c] - s2));
      const float y2 = s2 + lg * y1;
      s1 = 2.0f * y1 - s1;
      s2 = 2.0f * y2 - s2;
      if (std::fabs(y1) + std::fabs(y2) < 1e-24f) s1 = s2 = 0.0f;
      low[c] = y2;
    }
    if (gate_on) {
      double x = static_cast<double>(i) * bar_step + mix_in.flip_beat;
      x -= 4.0 * std::floor(x / 4.0);
      const float v = flip_gate_rule(mix_in.flip_state, mix_in.flip_mode, x);
      if (std::fabs(v - gates[2]) > 1e-6f) {
        gates[1] = gates[0];
        gates[2] = v;
        counters[1] = ramp_len;
        counters[0] = 0;
      }
      if (counters[0] < 0xFFFFFFFFu) ++counters[0];
      if (counters[0] < counters[1]) {
        const double p = static_cast<double>(counters[0]) / counters[1];
        gates[0] = static_cast<float>(gates[1] + (gates[2] - gates[1]) * (1.0 - std::cos(kPi * p)) / 2.0);
      } else {
        gates[0] = gates[2];
      }
      const float g = gates[0];
      for (int c = 0; c < 2; ++c) {
        if (g < 1.0f && mix_in.flip_hold) {
          out[c] = low[c] + (clamped[c] - low[c]) * g;  // the bass passes
          aux[c] *= 0.35f + 0.65f * g;
        } else {
          out[c] = clamped[c] * g;
          aux[c] *= g;
        }
      }
    }
    if (tails) {
      out[0] += w.send_l[i];
      out[1] += w.send_r[i];
      aux[0] += w.send_l[i];
      aux[1] += w.send_r[i];
    }
    if (std::max(std::fabs(out[0]), std::fabs(out[1])) >= 0.001f)
      activity_hold_frames = hold_frames;
    else if (activity_hold_frames > 0)
      --activity_hold_frames;
    w.strip_out_l[i] = out[0];
    w.strip_out_r[i] = out[1];
    w.strip_aux_l[i] = aux[0];
    w.strip_aux_r[i] = aux[1];
    main_l[i] += out[0];
    main_r[i] += out[1];
    rs.meters.push({w.strip_cue_l[i], w.strip_cue_r[i], aux[0], aux[1]});
    if (headphone_cue) {
      cue_l[i] += w.strip_cue_l[i];
      cue_r[i] += w.strip_cue_r[i];
    }
  }
  clip = rs.meters.clip;
}

}  // namespace kavrel::engine
