#include "dsp/extended_fx.h"

#include <algorithm>
#include <cstring>
#include <numbers>
#include "core/numeric.h"
#include "dsp/exact_ops.h"
#include "dsp/fast_paths.h"
#include "dsp/silent_blocks.h"

namespace kavrel::engine::dsp {

namespace {


const char* const kNames[kFxTypeCount] = {
    "Off",          "Echo",         "Echo Out",       "Delay",       "Reverb",
    "Hall Reverb",  "Flanger",      "Phaser",         "Chorus",      "Filter",
    "LFO Filter",   "Noise",        "Dub Echo",       "Space",       "Sweep",
    "Crush",        "Bitcrusher",   "Distortion",     "Tremolo",     "Trans",
    "Transform",    "Roll",         "Slip Roll",      "Spiral",      "Spiral Up",
    "Spiral Down",  "Ping Pong",    "Brake",          "Backspin",    "Loop Roll",
    "Stutter",      "Slow Slices",  "Wah",            "Helix",       "Halftime Slices",
    "Build Up",
};

// The effect types that read the beat-synced sine (Ctx::lfo01).
bool uses_lfo(uint8_t type) {
  switch (type) {
    case kFxFlanger: case kFxChorus: case kFxPhaser: case kFxLfoFilter: case kFxSweep: case kFxWah:
    case kFxNoise: case kFxTremolo: case kFxSpiral: return true;
    default: return false;
  }
}

}  // namespace

const char* extended_fx_name(uint8_t type) { return type < kFxTypeCount ? kNames[type] : ""; }

ExtendedDeckFx::ExtendedDeckFx(double rate)
    : sinc_tables(&RingSincTables::instance()),
      sample_rate(std::isfinite(rate) ? std::max(rate, 8000.0) : 8000.0) {
  ring.allocate(kMainRingLen);
  short_ring.allocate(kShortRingLen);
  capture.allocate(kMainRingLen);
  const double g = std::tan(kPi * 178.0 / sample_rate);
  in_lp_g = static_cast<float>(g);
  in_lp_h = static_cast<float>(1.0 / (1.0 + g * (g + std::numbers::sqrt2)));
}

void ExtendedDeckFx::reset() {
  ring.forget();
  short_ring.forget();
  capture.forget();
  release_offset = 0.0;
  release_head = 0;
  ring_pos = short_pos = capture_pos = 0;
  capture_zero_run = 0;
  loop_start = loop_prev = 0;
  loop_age = loop_len = 0;
  loop_phase = 0.0;
  svf_main.clear();
  svf_colour.clear();
  svf_merge.clear();
  svf_dub.clear();
  svf_spin.clear();
  std::fill(std::begin(allpass_state), std::end(allpass_state), 0.0f);
  pitch_phase = 0.0;
  in_lp[0][0] = in_lp[0][1] = in_lp[1][0] = in_lp[1][1] = 0.0f;
  loop_slot = -1;
  effect_clock = 0.0;
  spin_progress = 0.0;
  slow_fade_pos = 0.0;
  slow_fade_rate = 0.5;
  release_phase = 0.0;
  release_level = 0.0f;
  release_ref = 1.0f;
  merge_progress = 0.0f;
  boom_level = 0.0f;
  tail_env = 0.0f;
  tail_feedback = tail_gain = 0.0f;
  short_feedback = short_gain = 0.0f;
  held_level = 0.0f;
  last_level = 1.0f;
  gate_gain = 1.0f;
  gate_ramp.rest_at_one();
  spin_lp[0] = spin_lp[1] = 0.0f;
  fade_in_count = spin_fade = slow_count = slow_fade = 0;
  slow_fade_len = 1;
  echo_out_gain = 1.0f;
  loop_armed = false;
  spin_latch = false;
  release_type = 0;
}

uint32_t ExtendedDeckFx::ms4_count() const {
  return static_cast<uint32_t>(clampd(std::round(0.004 * sample_rate), 16.0, 4.0e9));
}

void ExtendedDeckFx::set_extended_fx(uint8_t type, float amount) {
  const uint8_t t = (type >= 1 && type < kFxTypeCount) ? type : 0;
  const float a = std::isfinite(amount) ? std::clamp(amount, 0.0f, 1.0f) : 0.0f;
  const bool on = a > 0.0001f;
  if (release_type == kReleaseBackspin && release_level > 1e-5f) {
    if (t == 0 || !on) return;
    release_type = 0;
    release_level = 0.0f;
  }
  if (t == kFxBackspin && on) {
    if (spin_latch) return;
  } else {
    spin_latch = false;
  }
  if (!(t == fx_type && on)) {
    if (loop_armed) {
      if (fx_type == kFxBackspin) {
        spin_fade = ms4_count();
      } else if ((fx_type == kFxSlowDownSlices || fx_type == kFxHalftimeSlices) &&
                 fx_amount > 0.0001f) {
        slow_fade = slow_fade_len = ms4_count();
        slow_fade_pos = double(loop_start) + loop_phase;
        slow_fade_rate = fx_type == kFxHalftimeSlices ? 0.5 : 0.38;
      }
    }
    loop_armed = false;
    loop_slot = -1;
    effect_clock = 0.0;
    spin_lp[0] = spin_lp[1] = 0.0f;
    svf_spin.clear();
    fade_in_count = 0;
    slow_count = 0;
    gate_gain = 1.0f;
    gate_ramp.rest_at_one();
    echo_out_gain = 1.0f;
  }
  fx_type = t;
  fx_amount = a;
  fx_active = t != 0 && on;
}

void ExtendedDeckFx::set_params(float param1, float param2) {
  if (std::isfinite(param1)) fx_param1 = std::clamp(param1, 0.0f, 1.0f);
  if (std::isfinite(param2)) fx_param2 = std::clamp(param2, 0.0f, 1.0f);
}

void ExtendedDeckFx::set_division(float division, uint8_t mask) {
  if (std::isfinite(division) && division > 0.0f) {
    fx_division = std::clamp(division, 0.0625f, 16.0f);
  }
  stem_mask = mask == 0 ? 15 : (mask & 0x0f);
}

void ExtendedDeckFx::set_colour(uint8_t kind, float value) {
  colour_kind = kind < 7 ? kind : 0;
  colour_value = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
}

void ExtendedDeckFx::set_merge(uint8_t kind, float value) {
  merge_kind = std::min<uint8_t>(kind, 5);
  if (!std::isfinite(value)) return;
  if (value <= 0.0f) {
    merge_progress = 0.0f;
    boom_level = 1.0f;
    boom_phase = 0.0f;
  } else {
    merge_progress = std::min(value, 1.0f);
  }
}

void ExtendedDeckFx::set_bpm_override(double tempo) {
  bpm_override = (std::isfinite(tempo) && tempo >= 40.0) ? std::min(tempo, 240.0) : 0.0;
}

void ExtendedDeckFx::trigger_release_fx(uint8_t type) {
  if (type < 1 || type > 3) {
    release_type = 0;
    release_level = 0.0f;
    return;
  }
  if (type == release_type && release_level > 1e-5f) return;
  release_type = type;
  release_level = 1.0f;
  release_offset = 0.0;
  release_phase = 0.0;
  effect_clock = 0.0;
  spin_lp[0] = spin_lp[1] = 0.0f;
  svf_spin.clear();
  release_head = (capture_pos - 64) & kMainMask;
  release_ref = last_level > 0.05f ? last_level : (held_level > 0.05f ? held_level : 1.0f);
  fx_active = false;
  loop_armed = false;
  fx_type = 0;
}

bool ExtendedDeckFx::needs_processing() const {
  return fx_active || (colour_kind != 0 && std::fabs(colour_value) > 0.01f) ||
         release_level > 1e-5f || merge_progress > 0.01f || boom_level > 1e-5f ||
         tail_env > 1e-5f || slow_fade != 0 || spin_fade != 0;
}

double ExtendedDeckFx::effective_tempo(double deck_tempo) const {
  if (bpm_override >= 40.0) return bpm_override;
  if (std::isfinite(deck_tempo) && deck_tempo > 20.0) return deck_tempo;
  return 120.0;
}

bool ExtendedDeckFx::capture_frozen() const {
  const bool frozen_type = fx_active && (fx_type == kFxRoll || fx_type == kFxBackspin ||
                                         fx_type == kFxLoopRoll || fx_type == kFxStutter);
  return frozen_type || (release_type == kReleaseBackspin && release_level > 1e-5f);
}

StereoFrame ExtendedDeckFx::input_lowpass(float xl, float xr) {
  const double g = in_lp_g, h = in_lp_h;
  StereoFrame out;
  const float x[2] = {xl, xr};
  float* y[2] = {&out.l, &out.r};
  for (int ch = 0; ch < 2; ++ch) {
    const double s1 = in_lp[ch][0], s2 = in_lp[ch][1];
    const double a = h * (s1 + g * (x[ch] - s2));
    const double b = s2 + g * a;
    if (std::fabs(a) + std::fabs(b) < 1e-24) {
      in_lp[ch][0] = in_lp[ch][1] = 0.0f;
    } else {
      in_lp[ch][0] = static_cast<float>(2.0 * a - s1);
      in_lp[ch][1] = static_cast<float>(2.0 * b - s2);
    }
    *y[ch] = static_cast<float>(b);
  }
  return out;
}

StereoFrame ExtendedDeckFx::input_lowpass_pair(float xl, float xr) {
  // input_lowpass with both channels in one vector: the same operations lane by lane.
  const double g = in_lp_g, h = in_lp_h;
  const DoublePair x{xl, xr}, s1{in_lp[0][0], in_lp[1][0]}, s2{in_lp[0][1], in_lp[1][1]};
  const DoublePair a = h * (s1 + g * (x - s2));
  const DoublePair b = s2 + g * a;
  const auto magnitude = [](DoublePair v) {
    return reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(v) & 0x7FFFFFFFFFFFFFFFLL);
  };
  const DoublePairMask rest = magnitude(a) + magnitude(b) < 1e-24;
  const DoublePair n1 = 2.0 * a - s1, n2 = 2.0 * b - s2;
  for (int ch = 0; ch < 2; ++ch) {
    in_lp[ch][0] = rest[ch] ? 0.0f : static_cast<float>(n1[ch]);
    in_lp[ch][1] = rest[ch] ? 0.0f : static_cast<float>(n2[ch]);
  }
  return {static_cast<float>(b[0]), static_cast<float>(b[1])};
}

float ExtendedDeckFx::noise() {
  uint32_t x = noise_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  noise_state = x;
  return static_cast<float>(static_cast<double>(static_cast<int32_t>(x)) * (1.0 / 2147483648.0));
}

void ExtendedDeckFx::feed_capture_sample(float left, float right, float level) {
  if (std::isfinite(level) && level > 0.05f) last_level = std::min(level, 1.0f);
  if (fast_instrument_paths()) {
    const float xl = fx_guard_fast(left), xr = fx_guard_fast(right);
    capture.write_fast(capture_pos, xl, xr);
    capture_pos = (capture_pos + 1) & kMainMask;
    capture_zero_run = 0;
    input_lowpass_pair(xl, xr);
    return;
  }
  const float xl = fx_guard(left), xr = fx_guard(right);
  capture.write(capture_pos, xl, xr);
  capture_pos = (capture_pos + 1) & kMainMask;
  capture_zero_run = 0;
  input_lowpass(xl, xr);
}

bool ExtendedDeckFx::feed_capture_silence(std::size_t n, float open_level) {
  // A resting low-pass stays at rest on silence.
  if (in_lp[0][0] != 0.0f || in_lp[0][1] != 0.0f || in_lp[1][0] != 0.0f || in_lp[1][1] != 0.0f) return false;
  if (std::isfinite(open_level) && open_level > 0.05f) last_level = std::min(open_level, 1.0f);
  // n writes of silence at the capture position in at most two stretches (one where the ring
  // wraps): the same samples, write position and filled count as writing them one by one. Once
  // silence has gone all the way round the ring, every sample of it holds +0 already.
  const bool ring_zero = capture_zero_run > capture.mask;
  capture_zero_run = std::min<uint64_t>(capture_zero_run + n, capture.mask + 1);
  while (n > 0) {
    const uint64_t at = capture_pos & capture.mask;
    const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(n, capture.mask + 1 - at));
    if (!ring_zero) {
      clear_samples(capture.l.get() + at, k);
      clear_samples(capture.r.get() + at, k);
    }
    capture.filled = std::max<uint64_t>(capture.filled, at + k);
    capture_pos = (capture_pos + k) & kMainMask;
    n -= k;
  }
  return true;
}

ExtFxSample ExtendedDeckFx::process_extended_fx_with_tail(float left, float right, float level_in,
                                                          double beat_position,
                                                          double deck_tempo) {
  Ctx c;
  c.level = std::isfinite(level_in) ? std::clamp(level_in, 0.0f, 1.0f) : 0.0f;
  const bool open = c.level > 0.05f;
  if (open) last_level = c.level;

  c.xl = fx_guard(left);
  c.xr = fx_guard(right);
  const bool frozen = capture_frozen();
  if (!frozen) {
    capture.write(capture_pos, c.xl, c.xr);
    capture_zero_run = 0;
  }
  const bool fast = fast_instrument_paths();
  const StereoFrame lp = fast ? input_lowpass_pair(c.xl, c.xr) : input_lowpass(c.xl, c.xr);
  c.lpl = lp.l;
  c.lpr = lp.r;

  c.rate = static_cast<float>(sample_rate);
  c.spb = 60.0 / effective_tempo(deck_tempo);
  c.div = clampd(fx_division, 0.0625, 16.0);
  c.beat = std::isfinite(beat_position) ? beat_position : 0.0;
  // For x >= 0, x - floor(x) is fmod(x, 1) exactly; the sine is only taken for the types that
  // use it.
  const double cycles = c.beat / c.div;
  double ph = fast && cycles >= 0.0 ? cycles - exact_floor(cycles) : std::fmod(cycles, 1.0);
  if (ph < 0.0) ph += 1.0;
  if (!(ph >= 0.0 && ph < 1.0)) ph = 0.0;
  c.phase = ph;
  c.angle = kTwoPi * ph;
  c.lfo01 = !fast || (fx_active && uses_lfo(fx_type)) ? 0.5 * std::sin(c.angle) + 0.5 : 0.5;
  c.g_in = (held_level > 0.05f && c.level < 0.5f * held_level) ? c.level : 1.0;

  c.a = fx_amount;
  c.dry = 1.0f - c.a;
  c.p1 = fx_param1;
  c.p2 = fx_param2;
  c.fb = std::clamp(0.72f * c.p1 + 0.18f, 0.05f, 0.9f);
  c.D = c.spb * c.div * sample_rate;
  c.delay = clampd(c.D, 32.0, 262136.0);

  Wet w{c.xl, c.xr, 0.0, 0.0};
  if (fx_active) run_effect(c, w);

  run_switch_off_fades(w);
  if (colour_kind >= 1 && colour_kind <= 6 && std::fabs(colour_value) > 0.01f) run_colour(c, w);
  if (merge_progress > 0.01f) run_merge(c, w);
  run_tails(w);

  // Tail envelope and tail send.
  const float peak = static_cast<float>(std::max(std::fabs(w.wl), std::fabs(w.wr)));
  tail_env = std::max(0.9995f * tail_env, fx_guard(peak));
  if (open && peak > 1e-5f) held_level = std::max(0.9995f * held_level, c.level);
  double tl = 0.0, tr = 0.0;
  if (tail_env >= 3.1622778e-5f && held_level > 0.05f) {
    const double k = clampd(double(held_level) - c.level, 0.0, 1.0);
    tl = w.wl * k;
    tr = w.wr * k;
  } else if (tail_env < 1e-5f) {
    tail_env = 0.0f;
    tail_gain = 0.0f;
    short_gain = 0.0f;
    if (c.level <= 0.05f) held_level = 0.0f;
  }

  // Drop tone, on the tail send only.
  const float b = boom_level;
  if (b > 1e-5f) {
    boom_phase = static_cast<float>(
        std::fmod((180.0 * b * b + 42.0) * kTwoPi / sample_rate + boom_phase, kTwoPi));
    if (b >= 3.1622778e-5f) {
      const double s = 0.55 * b * std::sin(double(boom_phase));
      tl += s;
      tr += s;
    }
    boom_level = static_cast<float>(b * (1.0 - 1.0 / (0.45 * sample_rate)));
    if (boom_level <= 1e-5f) boom_level = 0.0f;
  }

  if (release_level > 1e-5f) run_release(c, w, tl, tr);

  ring_pos = (ring_pos + 1) & kMainMask;
  short_pos = (short_pos + 1) & kShortMask;
  if (!frozen) capture_pos = (capture_pos + 1) & kMainMask;
  if (fast) {
    const DoublePair m = fx_guard_pair(DoublePair{w.ml, w.mr}), t = fx_guard_pair(DoublePair{tl, tr});
    return {static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(t[0]), static_cast<float>(t[1])};
  }
  return {fx_guard(w.ml), fx_guard(w.mr), fx_guard(tl), fx_guard(tr)};
}

void ExtendedDeckFx::process_run(const float* left, const float* right, const float* level, const double* beat,
                                 double deck_tempo, ExtFxSample* out, std::size_t n) {
  if (fast_instrument_paths() && echo_runs_alone()) {
    echo_run(left, right, level, deck_tempo, out, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i)
    out[i] = process_extended_fx_with_tail(left[i], right[i], level[i], beat[i], deck_tempo);
}

// An echo or delay whose samples take none of the chain's other steps. None of these
// conditions changes while such an echo runs: the fades only count down from a start, the
// colour, merge, drop tone and releases change only by their commands (a release would freeze
// nothing here either), and the short-ring tail gain only ever falls to 0 on its own.
bool ExtendedDeckFx::echo_runs_alone() const {
  return fx_active && (fx_type == kFxEcho || fx_type == kFxDelay) && spin_fade == 0 && slow_fade == 0 &&
         !(colour_kind >= 1 && colour_kind <= 6 && std::fabs(colour_value) > 0.01f) && !(merge_progress > 0.01f) &&
         !(boom_level > 1e-5f) && !(release_level > 1e-5f) && !(short_gain > 1e-4f) && !capture_frozen();
}

// process_extended_fx_with_tail for such an echo, with what stays the same over the samples
// worked out once: the tempo, division, delay and feedback, and the steps that do nothing (the
// beat phase, the fades, colour, merge, drop tone and release).
//
// The samples go through in pieces no longer than the delay, so that no sample of a piece reads
// what another sample of the same piece writes into the ring. Within a piece the steps run as
// passes, each over the piece's samples in order, in an order that respects what each step
// needs: the guarded input and its capture; the two ring reads behind every sample (with the
// read-back test counting the piece's earlier write positions as written, as they would be);
// the levels, the tail envelope and the tail send, which need only the repeats and the levels;
// the two recurrences, the echo's state-variable filter and the input low-pass; the ring and
// short-ring writes; the main outputs. Every value comes from the same operations as sample by
// sample, so the samples and the state are the same; only the two recurrences still carry from
// one sample to the next, side by side in one loop. A recurrence resting at 0 whose input in a
// piece is all +0 stays at rest over it and is left out (with the silent-block shortcuts on).
void ExtendedDeckFx::echo_run(const float* left, const float* right, const float* level_in, double deck_tempo,
                              ExtFxSample* out, std::size_t n) {
  const float rate = static_cast<float>(sample_rate);
  const double spb = 60.0 / effective_tempo(deck_tempo);
  const double div = clampd(fx_division, 0.0625, 16.0);
  const double delay = clampd(spb * div * sample_rate, 32.0, 262136.0);
  const double a = fx_amount;
  const double dry = 1.0f - fx_amount;
  const float p2 = fx_param2;
  const float fb = std::clamp(0.72f * fx_param1 + 0.18f, 0.05f, 0.9f);
  const float cutoff = 320.0f + 4000.0f * p2;
  const bool echo = fx_type == kFxEcho;
  tail_delay = delay;
  tail_feedback = fb;
  // read_delay_frac's split of the delay into whole samples and a fraction, once for the run.
  const double d = std::isfinite(delay) ? std::clamp(delay, 1.0, static_cast<double>(ring.mask - 1)) : 1.0;
  const double whole = std::floor(d);
  const double frac = d - whole, keep = 1.0 - frac;
  const auto back = static_cast<uint64_t>(whole);
  // The filter's tuning as its first step of the run leaves it (the cut-off holds for the run).
  const float fc = std::isfinite(cutoff) ? std::clamp(cutoff, 30.0f, 0.38f * rate) : 30.0f;
  if (fc != svf_main.tuned_cutoff || rate != svf_main.tuned_rate) {
    svf_main.tuned_f = std::clamp(static_cast<float>(2.0 * std::sin(kPi * fc / rate)), 0.002f, 1.35f);
    svf_main.tuned_cutoff = fc;
    svf_main.tuned_rate = rate;
  }
  const double tuned = svf_main.tuned_f, damping = 0.8f;
  const double lp_g = in_lp_g, lp_h = in_lp_h;
  const bool rest_shortcut = silent_block_shortcuts();
  // The state the samples carry from one to the next, in locals for the run (the rings' memory
  // could alias it otherwise) and stored back after it; the left and right channels go side by
  // side in two-lane vectors, each lane with the operations of its channel.
  DoublePair low{svf_main.state[0], svf_main.state[2]}, band{svf_main.state[1], svf_main.state[3]};
  DoublePair lp1{in_lp[0][0], in_lp[1][0]}, lp2{in_lp[0][1], in_lp[1][1]};
  float last = last_level, held = held_level, env = tail_env, gain = tail_gain, short_g = short_gain;
  uint64_t pos = ring_pos, spos = short_pos, cpos = capture_pos;
  uint64_t filled = ring.filled;
  const uint64_t mask = ring.mask;
  const float *rl = ring.l.get(), *rr = ring.r.get();
  using FloatPair = float __attribute__((vector_size(8)));
  const auto magnitude = [](DoublePair v) {
    return reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(v) & 0x7FFFFFFFFFFFFFFFLL);
  };
  const auto as_float = [](DoublePair v) {  // each lane as the double of its float
    return __builtin_convertvector(__builtin_convertvector(v, FloatPair), DoublePair);
  };
  const auto at_rest = [](DoublePair p, DoublePair q) {  // both pairs +0
    const DoublePairMask m = reinterpret_cast<DoublePairMask>(p) | reinterpret_cast<DoublePairMask>(q);
    return (m[0] | m[1]) == 0;
  };
  const auto all_plus_zero = [](const float* p, const float* q, std::size_t m) {
    uint32_t any = 0;
    for (std::size_t i = 0; i < m; ++i) {
      uint32_t bl, br;
      std::memcpy(&bl, p + i, sizeof bl);
      std::memcpy(&br, q + i, sizeof br);
      any |= bl | br;
    }
    return any == 0;
  };
  constexpr std::size_t kPiece = 64;
  const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(kPiece, back));
  float xl[kPiece], xr[kPiece], tl[kPiece], tr[kPiece], sl[kPiece], sr[kPiece];
  double gin[kPiece];
  for (std::size_t i0 = 0; i0 < n; i0 += piece) {
    const std::size_t m = std::min(piece, n - i0);
    const float* const in_l = left + i0;
    const float* const in_r = right + i0;
    const float* const lev = level_in + i0;
    ExtFxSample* const o = out + i0;

    // The guarded input, and capture.write of it (guarding a guarded value changes nothing).
    fx_guard_floats(in_l, xl, m);
    fx_guard_floats(in_r, xr, m);
    capture.write_stretches(cpos, xl, xr, m);
    capture_zero_run = 0;

    // The ring reads, from the ring as it stood before the piece.
    const uint64_t ia0 = (pos - back) & mask;
    if (ia0 >= 1 && ia0 + m <= mask + 1 && (filled > mask || ia0 + m <= filled)) {
      // Both reads of every sample in one stretch of written indices: each channel two samples
      // to a vector.
      const auto stretch = [&](const float* ring_ch, float* t) {
        const float* const pa = ring_ch + ia0;
        const float* const pb = pa - 1;
        std::size_t i = 0;
        for (; i + 2 <= m; i += 2) {
          FloatPair fa, fb2;
          std::memcpy(&fa, pa + i, sizeof fa);
          std::memcpy(&fb2, pb + i, sizeof fb2);
          const DoublePair mixed =
              keep * __builtin_convertvector(fa, DoublePair) + frac * __builtin_convertvector(fb2, DoublePair);
          const FloatPair ft = __builtin_convertvector(mixed, FloatPair);
          std::memcpy(t + i, &ft, sizeof ft);
        }
        for (; i < m; ++i) t[i] = static_cast<float>(keep * double(pa[i]) + frac * double(pb[i]));
      };
      stretch(rl, tl);
      stretch(rr, tr);
      if (filled <= mask) {
        for (std::size_t i = 0; i < m; ++i) {
          const uint64_t at = (pos + i) & mask;
          if (at >= filled) filled = at + 1;
        }
      }
    } else if (filled > mask) {  // every index has been written
      for (std::size_t i = 0; i < m; ++i) {
        const uint64_t ia = (pos + i - back) & mask, ib = (pos + i - back - 1) & mask;
        const DoublePair mixed = keep * DoublePair{rl[ia], rr[ia]} + frac * DoublePair{rl[ib], rr[ib]};
        tl[i] = static_cast<float>(mixed[0]);
        tr[i] = static_cast<float>(mixed[1]);
      }
    } else {
      uint64_t f = filled;  // the count as each sample finds it
      for (std::size_t i = 0; i < m; ++i) {
        const uint64_t ia = (pos + i - back) & mask, ib = (pos + i - back - 1) & mask;
        const DoublePair A{ia < f ? rl[ia] : 0.0f, ia < f ? rr[ia] : 0.0f};
        const DoublePair B{ib < f ? rl[ib] : 0.0f, ib < f ? rr[ib] : 0.0f};
        const DoublePair mixed = keep * A + frac * B;
        tl[i] = static_cast<float>(mixed[0]);
        tr[i] = static_cast<float>(mixed[1]);
        const uint64_t at = (pos + i) & mask;
        if (at >= f) f = at + 1;
      }
      filled = f;
    }

    const bool x_silent = all_plus_zero(xl, xr, m), t_silent = all_plus_zero(tl, tr, m);
    if (rest_shortcut && x_silent && t_silent && env == 0.0f && at_rest(low, band) && at_rest(lp1, lp2)) {
      // Silence in, silence in the ring behind, the filters and the tail envelope at rest: every
      // repeat, write and output of the piece is +0, the envelope stays at 0 (and the tail and
      // short-ring gains with it), and only the levels move.
      for (std::size_t i = 0; i < m; ++i) {
        const float level = std::isfinite(lev[i]) ? std::clamp(lev[i], 0.0f, 1.0f) : 0.0f;
        if (level > 0.05f) last = level;
        if (level <= 0.05f) held = 0.0f;
        o[i] = {0.0f, 0.0f, 0.0f, 0.0f};
      }
      env = 0.0f;
      gain = 0.0f;
      short_g = 0.0f;
      for (uint64_t k = 0; k < m; ++k) {
        const uint64_t at = (pos + k) & mask;
        ring.l[at] = 0.0f;
        ring.r[at] = 0.0f;
      }
      short_ring.write_silence(spos, m);
      pos = (pos + m) & kMainMask;
      spos = (spos + m) & kShortMask;
      cpos = (cpos + m) & kMainMask;
      continue;
    }

    // The levels, the input gain of each sample's ring write, the tail envelope and the tail send.
    for (std::size_t i = 0; i < m; ++i) {
      const float level = std::isfinite(lev[i]) ? std::clamp(lev[i], 0.0f, 1.0f) : 0.0f;
      const bool open = level > 0.05f;
      if (open) last = level;
      gin[i] = (held > 0.05f && level < 0.5f * held) ? level : 1.0;
      gain = fx_amount;
      const double wl = tl[i] * a, wr = tr[i] * a;
      const float peak = static_cast<float>(std::max(std::fabs(wl), std::fabs(wr)));
      env = std::max(0.9995f * env, fx_guard_fast(peak));
      if (open && peak > 1e-5f) held = std::max(0.9995f * held, level);
      float send_l = 0.0f, send_r = 0.0f;
      if (env >= 3.1622778e-5f && held > 0.05f) {
        const double k = clampd(double(held) - level, 0.0, 1.0);
        send_l = fx_guard(wl * k);
        send_r = fx_guard(wr * k);
      } else if (env < 1e-5f) {
        env = 0.0f;
        gain = 0.0f;
        short_g = 0.0f;
        if (level <= 0.05f) held = 0.0f;
      }
      o[i].tail_l = send_l;
      o[i].tail_r = send_r;
    }

    // The recurrences: svf_main.process_with_damping on the repeats, input_lowpass on the input.
    const auto svf_step = [&](std::size_t i) {
      const DoublePair t{tl[i], tr[i]};
      const DoublePair high = fx_guard_pair_fast(t - low - damping * band);
      band = fx_guard_pair_fast(band + tuned * high);
      low = fx_guard_pair_fast(low + tuned * band);
      const DoublePair s = echo ? high : t;
      sl[i] = static_cast<float>(s[0]);
      sr[i] = static_cast<float>(s[1]);
    };
    const auto lp_step = [&](std::size_t i) {
      const DoublePair x{xl[i], xr[i]};
      const DoublePair la = lp_h * (lp1 + lp_g * (x - lp2));
      const DoublePair lb = lp2 + lp_g * la;
      const DoublePairMask rest = magnitude(la) + magnitude(lb) < 1e-24;
      lp1 = reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(as_float(2.0 * la - lp1)) & ~rest);
      lp2 = reinterpret_cast<DoublePair>(reinterpret_cast<DoublePairMask>(as_float(2.0 * lb - lp2)) & ~rest);
    };
    const bool svf_rests = rest_shortcut && at_rest(low, band) && t_silent;
    const bool lp_rests = rest_shortcut && at_rest(lp1, lp2) && x_silent;
    if (!svf_rests && !lp_rests) {
      for (std::size_t i = 0; i < m; ++i) {
        svf_step(i);
        lp_step(i);
      }
    } else if (!svf_rests) {
      for (std::size_t i = 0; i < m; ++i) svf_step(i);
    } else if (!lp_rests) {
      for (std::size_t i = 0; i < m; ++i) lp_step(i);
    }
    if (svf_rests) {  // the high-pass output and the repeats are all +0
      std::fill_n(sl, m, 0.0f);
      std::fill_n(sr, m, 0.0f);
    }

    // ring.write of each sample's repeats and input; short_ring.write of silence (the short-ring
    // tail is not live).
    float* const wl_ = ring.l.get();
    float* const wr_ = ring.r.get();
    for (std::size_t i = 0; i < m; ++i) {
      const DoublePair g = fx_guard_pair_fast(DoublePair{sl[i], sr[i]} * static_cast<double>(fb) +
                                              DoublePair{xl[i], xr[i]} * gin[i]);
      const uint64_t at = (pos + i) & mask;
      wl_[at] = static_cast<float>(g[0]);
      wr_[at] = static_cast<float>(g[1]);
    }
    short_ring.write_silence(spos, m);

    // The main pair.
    for (std::size_t i = 0; i < m; ++i) {
      const DoublePair x{xl[i], xr[i]};
      const DoublePair mm = fx_guard_pair(x * dry + DoublePair{tl[i], tr[i]} * a);
      o[i].main_l = static_cast<float>(mm[0]);
      o[i].main_r = static_cast<float>(mm[1]);
    }
    pos = (pos + m) & kMainMask;
    spos = (spos + m) & kShortMask;
    cpos = (cpos + m) & kMainMask;
  }
  svf_main.state[0] = static_cast<float>(low[0]);
  svf_main.state[1] = static_cast<float>(band[0]);
  svf_main.state[2] = static_cast<float>(low[1]);
  svf_main.state[3] = static_cast<float>(band[1]);
  for (int ch = 0; ch < 2; ++ch) {
    in_lp[ch][0] = static_cast<float>(lp1[ch]);
    in_lp[ch][1] = static_cast<float>(lp2[ch]);
  }
  last_level = last;
  held_level = held;
  tail_env = env;
  tail_gain = gain;
  short_gain = short_g;
  ring_pos = pos;
  short_pos = spos;
  capture_pos = cpos;
  ring.filled = filled;
}

// Effects that do not replay the capture or shift pitch.
void ExtendedDeckFx::run_effect(Ctx& c, Wet& w) {
  const double xl = c.xl, xr = c.xr, a = c.a, dry = c.dry, gi = c.g_in;
  const float p1 = c.p1, p2 = c.p2, rate = c.rate;
  auto mix_filtered = [&](double yl, double yr) {
    w.ml = yl * a + xl * dry;
    w.mr = yr * a + xr * dry;
  };
  // An echo that wrote the main rings: its delay and feedback carry on as the tail, and its
  // repeats `t` are the wet pair, mixed over the given dry share.
  auto echo_repeats = [&](StereoFrame t, float feedback, double dry_gain) {
    tail_delay = c.delay;
    tail_feedback = feedback;
    tail_gain = c.a;
    w.wl = t.l * a;
    w.wr = t.r * a;
    w.ml = xl * dry_gain + w.wl;
    w.mr = xr * dry_gain + w.wr;
    w.wrote_main = true;
  };
  switch (fx_type) {
    case kFxEcho:
    case kFxDelay: {
      const StereoFrame t = read_delay_frac(ring, ring_pos, c.delay);
      const auto f = svf_main.process_with_damping(t.l, t.r, 320.0f + 4000.0f * p2, 0.8f, rate);
      const double sl = fx_type == kFxEcho ? f.high_l : t.l;
      const double sr = fx_type == kFxEcho ? f.high_r : t.r;
      ring.write(ring_pos, sl * c.fb + xl * gi, sr * c.fb + xr * gi);
      echo_repeats(t, c.fb, dry);
      break;
    }
    case kFxEchoOut: {
      echo_out_gain = static_cast<float>(echo_out_gain * (1.0 - 1.0 / (0.35 * sample_rate)));
      const StereoFrame t = read_delay_frac(ring, ring_pos, c.delay);
      const float f = std::max(c.fb, 0.68f);
      ring.write(ring_pos, f * t.l + echo_out_gain * xl * gi, f * t.r + echo_out_gain * xr * gi);
      echo_repeats(t, f, echo_out_gain);
      break;
    }
    case kFxReverb:
    case kFxHallReverb:
    case kFxSpace: {
      const double s = fx_type == kFxReverb ? 1.0 : (fx_type == kFxHallReverb ? 1.65 : 1.25);
      static constexpr double kTaps[4] = {1553, 2311, 3499, 4787};
      double L[4], R[4];
      for (int i = 0; i < 4; ++i) {
        const StereoFrame t =
            read_delay_frac(short_ring, short_pos, kTaps[i] * s, kTaps[i] * s + 113.0);
        L[i] = t.l;
        R[i] = t.r;
      }
      const double il = 0.28 * (L[0] + L[1] + L[2] + L[3]) + 0.1 * (R[0] - R[1] + R[2] - R[3]);
      const double ir = 0.28 * (R[0] + R[1] + R[2] + R[3]) + 0.1 * (L[1] - L[0] + L[3] - L[2]);
      const auto f = svf_main.process_with_damping(static_cast<float>(il), static_cast<float>(ir),
                                                   1400.0f + 6500.0f * p2, 0.85f, rate);
      const double wl = fx_type == kFxSpace ? f.high_l : f.low_l;
      const double wr = fx_type == kFxSpace ? f.high_r : f.low_r;
      const float fb = std::clamp(0.55f + 0.36f * p1, 0.4f, 0.91f);
      short_ring.write(short_pos, wl * fb + xl * gi, wr * fb + xr * gi);
      tail_size = s;
      short_feedback = fb;
      short_gain = c.a;
      w.wl = wl * a;
      w.wr = wr * a;
      w.ml = xl * dry + w.wl;
      w.mr = xr * dry + w.wr;
      w.wrote_short = true;
      break;
    }
    case kFxFlanger:
    case kFxChorus: {
      const bool fl = fx_type == kFxFlanger;
      const double base = fl ? 2.2 : 12.0, depth = fl ? 2.0 : 7.5;
      const double dl = (c.lfo01 * depth + base) * 0.001 * sample_rate;
      const double dr =
          ((0.5 * std::sin(c.angle + kPi / 2) + 0.5) * depth + base) * 0.001 * sample_rate;
      const StereoFrame t = read_delay_frac(short_ring, short_pos, dl, dr);
      const float f = fl ? 0.15f + 0.58f * p1 : 0.15f;
      short_ring.write(short_pos, t.l * f + xl * gi, t.r * f + xr * gi);
      tail_size = 0.25;
      short_feedback = std::min(f, 0.75f);
      short_gain = 0.65f * c.a;
      w.ml = t.l * 0.65 * a + xl * (1.0 - 0.5 * a);
      w.mr = t.r * 0.65 * a + xr * (1.0 - 0.5 * a);
      w.wrote_short = true;
      break;
    }
    case kFxPhaser: {
      const double cf = clampd(0.68 * c.lfo01 + 0.25, 0.1, 0.92);
      const double f = 0.45 * p1 + 0.15;
      double y4[2];
      const double x[2] = {xl, xr};
      for (int ch = 0; ch < 2; ++ch) {
        float* s = &allpass_state[ch * 4];
        double in = x[ch] + f * s[3];
        for (int k = 0; k < 4; ++k) {
          const double y = s[k] - cf * in;
          s[k] = fx_guard(in + cf * y);
          in = y;
        }
        y4[ch] = in;
      }
      w.ml = (y4[0] + xl) * 0.5 * a + xl * dry;
      w.mr = (y4[1] + xr) * 0.5 * a + xr * dry;
      break;
    }
    case kFxFilter: {
      const float cut = 120.0f * std::pow(120.0f, p2);
      const float damp = std::max(1.0f - std::clamp(0.45f * p1 + 0.35f, 0.0f, 0.92f), 0.08f);
      const auto f = svf_main.process_with_damping(c.xl, c.xr, cut, damp, rate);
      if (p2 < 0.5f) {
        mix_filtered(f.low_l, f.low_r);
      } else {
        mix_filtered(f.high_l, f.high_r);
      }
      break;
    }
    case kFxLfoFilter:
    case kFxSweep:
    case kFxWah: {
      double lo = 180, hi = 7200, q0 = 0.55;
      if (fx_type == kFxSweep) lo = 240, hi = 5600, q0 = 0.62;
      if (fx_type == kFxWah) lo = 350, hi = 2800, q0 = 0.72;
      const float cut = static_cast<float>(lo * std::pow(hi / lo, c.lfo01));
      const auto f = svf_main.process_with_damping(c.xl, c.xr, cut,
                                                   static_cast<float>(std::max(1.0 - q0, 0.08)),
                                                   rate);
      if (fx_type == kFxLfoFilter) {
        mix_filtered(f.low_l, f.low_r);
      } else {
        mix_filtered(1.4 * f.band_l, 1.4 * f.band_r);
      }
      break;
    }
    case kFxNoise: {
      const float nl = noise(), nr = noise();
      const auto f = svf_main.process_with_damping(
          0.35f * nl, 0.35f * nr, static_cast<float>(300.0 + 6500.0 * p2 + 1200.0 * c.lfo01),
          0.35f, rate);
      w.ml = xl + 0.85 * a * f.band_l;
      w.mr = xr + 0.85 * a * f.band_r;
      break;
    }
    case kFxDubEcho: {
      const double d = c.delay * (1.0 + 0.0025 * std::sin(2.0 * c.angle));
      const StereoFrame t = read_delay_frac(ring, ring_pos, d);
      const auto h = svf_main.process_with_damping(t.l, t.r, 300.0f, 0.71f, rate);
      const auto g = svf_dub.process_with_damping(h.high_l, h.high_r,
                                                  std::min(0.42f * rate, 2800.0f + 2500.0f * p2),
                                                  0.75f, rate);
      const double el = std::tanh(1.35 * g.low_l), er = std::tanh(1.35 * g.low_r);
      const float f = std::clamp(0.55f * p1 + 0.2f, 0.18f, 0.78f);
      const double g2 = p2 < 0.05f ? 0.0 : gi;
      ring.write(ring_pos, el * f + xl * g2, er * f + xr * g2);
      tail_delay = c.delay;
      tail_feedback = f;
      tail_gain = c.a;
      w.wl = el * a;
      w.wr = er * a;
      w.ml = xl + w.wl;
      w.mr = xr + w.wr;
      w.wrote_main = true;
      break;
    }
    case kFxCrush:
    case kFxBitcrusher: {
      const bool crush = fx_type == kFxCrush;
      const float P = crush ? 12.0f * p1 + 1.0f : 18.0f * p1 + 1.0f;
      crush_count += 1.0f;
      if (crush_count >= P) {
        crush_count -= P;
        const double bits = crush ? clampd(10.0 - 6.0 * p1, 4.0, 10.0)
                                  : clampd(12.0 - 9.0 * p1, 2.5, 12.0);
        const double q = std::exp2(bits);
        crush_hold[0] = static_cast<float>(std::round(xl * q) / q);
        crush_hold[1] = static_cast<float>(std::round(xr * q) / q);
      }
      mix_filtered(crush_hold[0], crush_hold[1]);
      break;
    }
    case kFxDistortion: {
      const double k = 14.0 * p1 + 1.5;
      const double cc = 1.0 / (0.22 * k + 1.0);
      const double yl = std::tanh(k * xl) * cc * 1.45, yr = std::tanh(k * xr) * cc * 1.45;
      const auto f = svf_main.process_with_damping(static_cast<float>(yl), static_cast<float>(yr),
                                                   900.0f + 7000.0f * p2, 0.75f, rate);
      mix_filtered(f.low_l, f.low_r);
      break;
    }
    case kFxTremolo: {
      const double g = 1.0 - (1.0 - c.lfo01) * a;
      w.ml = xl * g;
      w.mr = xr * g;
      break;
    }
    case kFxTrans:
    case kFxTransform: {
      const float closed = c.a >= 0.999f ? 0.0f : c.dry;
      bool gate_open;
      if (fx_type == kFxTrans) {
        gate_open = c.phase < clampd(0.6 * p1 + 0.2, 0.2, 0.8);
      } else {
        const int step = static_cast<int>(std::floor(24.0 * c.phase)) % 24;
        gate_open = (step < 15 && ((29647 >> step) & 1)) || step == 18 || step == 19;
      }
      const uint32_t len = static_cast<uint32_t>(clampd(std::round(0.00075 * sample_rate), 1.0, 4.0e9));
      const float gate = gate_ramp.next_sample(len, gate_open ? 1.0f : closed);
      gate_gain = gate;
      if (gate < 1.0f && stem_mask == 15 && p2 < 0.95f) {
        w.ml = (xl - c.lpl) * gate + c.lpl;
        w.mr = (xr - c.lpr) * gate + c.lpr;
      } else {
        w.ml = xl * gate;
        w.mr = xr * gate;
      }
      break;
    }
    case kFxPingPong: {
      const StereoFrame t = read_delay_frac(ring, ring_pos, c.delay);
      ring.write(ring_pos, c.fb * t.r + 0.5 * (xl + xr) * gi, c.fb * t.l);
      echo_repeats(t, c.fb, dry);
      break;
    }
    case kFxBuildUp: {
      const StereoFrame t = read_delay_frac(ring, ring_pos, c.delay);
      const auto h = svf_main.process_with_damping(c.xl, c.xr, 260.0f + 2400.0f * c.a, 0.55f, rate);
      const double n = noise();
      ring.write(ring_pos, 0.55 * t.l + gi * h.high_l, 0.55 * t.r + gi * h.high_r);
      tail_delay = c.delay;
      tail_feedback = 0.55f;
      tail_gain = 0.65f * c.a;
      w.wl = t.l * 0.65 * a;
      w.wr = t.r * 0.65 * a;
      w.ml = h.high_l * (1.0 - 0.3 * a) + w.wl + 0.08 * a * n;
      w.mr = h.high_r * (1.0 - 0.3 * a) + w.wr + 0.08 * a * n;
      w.wrote_main = true;
      break;
    }
    case kFxSpiral:
    case kFxSpiralUp:
    case kFxSpiralDown:
    case kFxHelix:
      run_pitch_effect(c, w);
      break;
    case kFxRoll:
    case kFxSlipRoll:
    case kFxBrake:
    case kFxBackspin:
    case kFxLoopRoll:
    case kFxStutter:
    case kFxSlowDownSlices:
    case kFxHalftimeSlices:
      run_loop_effect(c, w);
      break;
    default:
      break;
  }
}

}  // namespace kavrel::engine::dsp
