/*
 * Turns a stereo input into a drum pattern, a captured loop, a beat roll, a gated cut or a release
 * effect, and also holds a steep low/high tone split. Each sample passes through fixed stages:
 * capture, source, ring write, roll, gate, release, advance. The roll and the releases read the
 * ring that earlier samples filled, so the write index and the rules for skipping the write bind
 * these stages together. The setters only store clamped requests, which the next sample acts on.
 * The block form repeats the sample form's arithmetic on local copies of the state, so a change to
 * one has to be made in the other. The tone split shares no state with the rest.
 */
#include "dsp/groove_circuit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/exact_ops.h"
#include "dsp/fast_paths.h"
#include "dsp/xorshift.h"
#include "core/numeric.h"

namespace kavrel::engine::dsp {

namespace {


// 16-bit step masks per pattern 0..6, then the default for 7 and 8.
constexpr std::uint16_t kKick[8] = {0x1111, 0x1111, 0x0411, 0x0481, 0x1111, 0x0841, 0x0241, 0x1111};
constexpr std::uint16_t kSnare[8] = {0x1010, 0x0404, 0x1010, 0x1010, 0x0820, 0x1010, 0x1010, 0x0808};
constexpr std::uint16_t kHat[8] = {0x4444, 0xAAAA, 0xFFFF, 0x5555, 0xEEEE, 0xFFFF, 0x4444, 0xAAAA};
constexpr std::uint16_t kPerc[8] = {0x0400, 0x2080, 0x0240, 0x0020, 0x5294, 0x4444, 0x0808, 0x6969};

// Keeps NaN, infinity and vanishingly small values out of the output and limits peaks to 8 in
// either direction.
float clean(float v) {
  if (!std::isfinite(v) || std::fabs(v) < 1e-24f) return 0.0f;
  return std::clamp(v, -8.0f, 8.0f);
}

// clean with one test for the usual case, a magnitude from 1e-24 to 8 that comes back as it is.
float clean_as(bool fast, float v) {
  // Zero, NaN and values out of range fail this test and take the full path, so both settings of
  // fast return the same value.
  if (fast) {
    const float a = std::fabs(v);
    if (a >= 1e-24f && a <= 8.0f) [[likely]]
      return v;
  }
  return clean(v);
}


// Negative input gives 0, and so does NaN, because std::max returns its first argument when the
// comparison fails.
std::uint64_t round_half_away(double v) { return static_cast<std::uint64_t>(std::llround(std::max(0.0, v))); }

// fmod(x, period) for a phase that has just moved forward by less than a period: one subtraction
// gives fmod's (always exact) result when 0 <= x < 2 period; anything else goes to fmod.
float wrap_phase(float x, float period, bool fast) {
  // With a period of 6.283, x = 6.5 gives 0.217 by one subtraction. The lower bound also sends NaN
  // and negative values to fmod.
  if (fast && x >= 0.0f && x < 2.0f * period) return x >= period ? x - period : x;
  return std::fmod(x, period);
}

}  // namespace

// Turns time constants in seconds into per-sample factors. At 48000 Hz the kick's 0.145 s is 6960
// samples, so its envelope is multiplied by 1 - 1/6960 each sample. Some factors are worked out in
// float and some in double; changing that precision changes the output bits.
GrooveCircuit::RateConstants GrooveCircuit::RateConstants::at(double rate) {
  const float r = static_cast<float>(rate);
  RateConstants k;
  k.gate_coeff = static_cast<float>(1.0 - std::exp(-1.0 / (0.0018 * rate)));
  k.snare_lp_coeff = static_cast<float>(1.0 - std::exp(-8482.3 / rate));
  k.kick_decay = 1.0f - 1.0f / (0.145f * r);
  k.snare_decay = 1.0f - 1.0f / (0.092f * r);
  k.hat_decay = 1.0f - 1.0f / (0.03f * r);
  k.perc_decay = 1.0f - 1.0f / (0.065f * r);
  k.release_decay = static_cast<float>(1.0 - 1.0 / (0.65 * rate));
  return k;
}

GrooveCircuit::GrooveCircuit(double sample_rate)
    : capture_l_(kCaptureFrames), capture_r_(kCaptureFrames), ring_l_(kRingFrames), ring_r_(kRingFrames) {
  // The floor of 8000 keeps every divisor in the rate constants well above zero; a NaN or infinite
  // rate also ends up there.
  rate_ = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0) : 8000.0;
  consts_ = RateConstants::at(rate_);
}

// Sets up the rate without sizing the buffers, for prepare, which supplies its own.
GrooveCircuit::GrooveCircuit(double sample_rate, NoBuffers) {
  rate_ = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0) : 8000.0;
  consts_ = RateConstants::at(rate_);
}

void GrooveCircuit::prepare(double sample_rate) {
  // Runs on the render thread when the rate changes: the buffers move over, nothing allocates.
  GrooveCircuit fresh(sample_rate, NoBuffers{});
  // The swaps must come before the move: fresh was built without storage, and moving it in first
  // would lose the full-size buffers. Everything that is not swapped returns to its starting
  // value, including commands, envelopes and the cached roll length, which depends on the rate.
  fresh.capture_l_.swap(capture_l_);
  fresh.capture_r_.swap(capture_r_);
  fresh.ring_l_.swap(ring_l_);
  fresh.ring_r_.swap(ring_r_);
  *this = std::move(fresh);
  // The indices start over, so audio left from the old rate would otherwise be heard by a roll or
  // an echo.
  for (auto* b : {&capture_l_, &capture_r_, &ring_l_, &ring_r_}) std::fill(b->begin(), b->end(), 0.0f);
}

// Mode 1 replaces the input with the machine or the captured loop, mode 2 adds it to the input,
// and other values mean off. Patterns above 8 become 8, the captured loop.
void GrooveCircuit::set_mode(std::uint8_t m, std::uint8_t p) {
  mode = (m == 1 || m == 2) ? m : 0;
  pattern = std::min<std::uint8_t>(p, 8);
}

// Invalid values leave the setting as it was: NaN, infinite or negative for the gain, NaN or
// negative for the roll. A roll of 0 or plus infinity stops it.
void GrooveCircuit::set_gain_roll(float g, float roll) {
  if (std::isfinite(g) && g >= 0.0f) gain = std::min(g, 2.0f);
  if (std::isnan(roll) || roll < 0.0f) return;
  if (roll == 0.0f || std::isinf(roll)) {
    roll_running = false;
    roll_position = 0;
    roll_beats = 0;
  } else {
    // roll_running is left alone here, so a new length during a roll keeps the same start in the
    // ring; only the next sample adapts the position.
    roll_beats = std::clamp(roll, 1.0f / 16.0f, 4.0f);
  }
}

void GrooveCircuit::set_trans_release(float trans, std::uint8_t rk) {
  // NaN or a negative value keeps the current gate length, while 0 or plus infinity switches the
  // gate off.
  if (!(std::isnan(trans) || trans < 0.0f)) trans_beats = (trans == 0.0f || std::isinf(trans)) ? 0.0f : std::clamp(trans, 1.0f / 16.0f, 2.0f);
  // Kinds 1 to 3 start a release, 0 changes nothing and higher values cancel one. Starting it also
  // clears the roll and the gate, including a gate length set by this same call.
  if (rk >= 1 && rk <= 3) {
    // The unsigned subtraction may go below zero; the mask brings it back into the ring, so a
    // write index of 2 gives the second frame from the end.
    release_base = static_cast<std::uint32_t>((ring_write_index - 4u) & kRingMask);
    tape_acc = rewind_acc = 0;
    roll_running = false;
    roll_beats = trans_beats = 0;
    release_kind = rk;
    release_amount = 1.0f;
  } else if (rk > 3) {
    release_kind = 0;
    release_amount = 0;
  }
}

// Four beats at 120 BPM and 48000 Hz make 60 * 4 / 120 * 48000 = 96000 frames. A beat count that
// is not finite becomes 4, and a tempo of 20 or less, or not finite, becomes 120. The target never
// exceeds the buffer, which the writes in process rely on.
void GrooveCircuit::start_capture(double beats, double bpm) {
  capture_count = 0;
  const double b = std::clamp(std::isfinite(beats) ? beats : 4.0, 1.0, 16.0);
  const double tempo = bpm > 20.0 && std::isfinite(bpm) ? bpm : 120.0;
  capture_target = std::clamp<std::uint64_t>(round_half_away(60.0 * b / tempo * rate_), 512, kCaptureFrames);
  capture_beats = b;
  capturing = true;
}

// Capturing counts although it leaves the sound alone, since the frames are taken inside process.
// The release threshold is the one process uses to end a release.
bool GrooveCircuit::active() const {
  return roll_beats > 0 || trans_beats > 0 || mode != 0 || capturing || release_amount > 1e-4f;
}

float GrooveCircuit::noise() { return xorshift_noise(noise_state_); }

// Advances four decaying voices and mixes them. With heard false the envelopes, phases, noise and
// filter still move exactly as they would otherwise, so the sound picks up in the right place when
// a roll ends.
std::array<float, 2> GrooveCircuit::drum_machine(double beat, const RateConstants& k, bool fast, bool heard) {
  const float r = static_cast<float>(rate_);
  const auto step = static_cast<std::int64_t>(fast ? exact_floor(4.0 * beat) : std::floor(4.0 * beat));
  const std::size_t p = std::min<std::size_t>(pattern, 7);
  // Voices start only when the step changes. A jump in the beat, forwards or backwards, fires the
  // step it lands on and none of those between.
  if (step != last_step) {
    last_step = step;
    // Adding 16 before the second remainder handles beats before zero: step -1 gives 15. Beat 2.6
    // gives floor(10.4) = 10 and tests bit 10 of each mask.
    const unsigned s = static_cast<unsigned>(((step % 16) + 16) % 16);
    if ((kKick[p] >> s) & 1u) kick_env_ = 1.0f, kick_phase_ = 0;
    if ((kSnare[p] >> s) & 1u) snare_env_ = 1.0f, snare_phase_ = 0;
    if ((kHat[p] >> s) & 1u) hat_env_ = 1.0f;
    if ((kPerc[p] >> s) & 1u) perc_env_ = 1.0f, perc_phase_ = 0;
  }
  float l = 0, rr = 0;
  if (kick_env_ > 1e-4f) {
    const float e = kick_env_;
    // The fourth power makes the pitch fall much faster than the level: 179 Hz at the hit, about
    // 57 Hz when the envelope is at one half, then towards 49 Hz.
    kick_phase_ = wrap_phase(kick_phase_ + (e * e * e * e * 130.0f + 49.0f) * kTwoPiF / r, kTwoPiF, fast);
    if (heard) {
      const float v = std::tanh(1.28f * std::sin(kick_phase_)) * e * 0.74f;
      l += v;
      rr += v;
    }
    kick_env_ = e * k.kick_decay;
  }
  if (snare_env_ > 1e-4f) {
    const float e = snare_env_;
    snare_phase_ = wrap_phase(snare_phase_ + 1162.3893f / r, kTwoPiF, fast);
    // Snare and hat draw from one noise sequence, snare first, and only while their envelopes are
    // above the threshold. Changing that order or skipping a draw changes every later noise value.
    const float w = noise();
    snare_lp_ += k.snare_lp_coeff * (w - snare_lp_);
    if (heard) {
      const float tone = std::sin(snare_phase_) * e * e * 0.34f;
      // Subtracting the low-passed noise leaves its upper part. The slightly different weights
      // left and right widen the burst, while the tone stays in the middle.
      const float burst = (w - snare_lp_) * e * 0.46f;
      l += 1.05f * burst + tone;
      rr += 0.95f * burst + tone;
    }
    snare_env_ = e * k.snare_decay;
  }
  if (hat_env_ > 1e-4f) {
    const float e = hat_env_;
    // The difference of successive noise values brings out the high end. This voice has no test of
    // heard, because hat_prev_ needs the draw anyway and the rest is a few multiplications.
    const float w = noise();
    const float burst = (w - hat_prev_) * 0.65f * e * 0.34f;
    hat_prev_ = w;
    l += 0.94f * burst;
    rr += 1.06f * burst;
    hat_env_ = e * k.hat_decay;
  }
  if (perc_env_ > 1e-4f) {
    const float e = perc_env_;
    const float omega = (pattern == 4 || pattern == 7) ? 2010.6194f : 1319.469f;
    perc_phase_ = wrap_phase(perc_phase_ + omega / r, kTwoPiF, fast);
    if (heard) {
      const float v = std::sin(perc_phase_) * e * 0.3f;
      l += 1.15f * v;
      rr += 0.85f * v;
    }
    perc_env_ = e * k.perc_decay;
  }
  if (!heard) return {0.0f, 0.0f};
  return {clean_as(fast, l) * gain, clean_as(fast, rr) * gain};
}

// Computes one stereo frame. The stage order matters: later stages replace or scale g, and the
// ring receives the source before roll, gate and release touch it.
std::array<float, 2> GrooveCircuit::process(float L, float R, double beat, double beat_length_s, bool playing) {
  const double r = rate_;
  const bool fast = fast_instrument_paths();
  const RateConstants k = fast ? consts_ : RateConstants::at(r);
  // 1. Capture.
  if (capturing) {
    // Takes the untouched input. The capture closes on the same sample that fills it, so the loop
    // can already play in this call.
    if (capture_count < kCaptureFrames && capture_count < capture_target) {
      capture_l_[capture_count] = L;
      capture_r_[capture_count] = R;
      ++capture_count;
    }
    if (capture_count >= capture_target) {
      captured_length = capture_count;
      capturing = false;
    }
  }
  // 2. Source.
  std::array<float, 2> g{L, R};
  if (mode != 0) {
    // While stopped, mode 1 therefore gives silence and mode 2 the input alone.
    g = {0.0f, 0.0f};
    if (playing) {
      if (pattern == 8 && captured_length > 64) {
        const std::uint64_t c = captured_length;
        // The position follows the beat, not a running counter, so the loop stays in time when the
        // tempo changes. With 4 beats in 96000 frames, beat 5 gives frac(1.25) * 96000 = frame
        // 24000.
        const double x = frac(beat / std::max(capture_beats, 0.25)) * static_cast<double>(c);
        const std::uint64_t i = static_cast<std::uint64_t>(std::floor(x)) % c;
        // The last frame interpolates towards the first, which closes the loop.
        const std::uint64_t j = i + 1 == c ? 0 : i + 1;
        const float f = static_cast<float>(x - std::floor(x));
        g = {(capture_l_[i] * (1 - f) + capture_l_[j] * f) * gain, (capture_r_[i] * (1 - f) + capture_r_[j] * f) * gain};
      } else {
        // A running roll replaces the source with the ring (and leaves the ring as it is), so the
        // fast form only moves the machine's voices on, without making their sound.
        g = drum_machine(beat, k, fast, !(fast && roll_beats > 0));
      }
    }
    if (mode == 2) {
      g[0] += L;
      g[1] += R;
    }
  }
  // 3. Ring.
  const bool skip_ring = roll_beats > 0 || (release_kind == 3 && release_amount > 1e-4f);
  const std::uint64_t w = ring_write_index & kRingMask;
  if (!skip_ring) {
    ring_l_[w] = g[0];
    ring_r_[w] = g[1];
  }
  // 4. Roll.
  if (roll_beats > 0) {
    std::uint64_t n;
    // The cached length holds only for the same roll and beat length; process_run shares this
    // cache.
    if (fast && roll_beats == roll_for_ && beat_length_s == roll_beat_for_) {
      n = roll_frames_;
    } else {
      n = round_half_away(static_cast<double>(roll_beats) * beat_length_s * r);
      roll_for_ = roll_beats;
      roll_beat_for_ = beat_length_s;
      roll_frames_ = n;
    }
    // The limits are 128 and 65536 frames. The lower one also keeps the crossfade length at 32 or
    // more, so its division never meets zero.
    if (n < 129) n = 128;
    n = std::min<std::uint64_t>(n, 65536);
    if (!roll_running) {
      roll_running = true;
      roll_length = n;
      // The loop is the n frames just before the write position. Adding the ring size first keeps
      // the unsigned subtraction from going below zero.
      roll_start = (w + kRingFrames - n) & kRingMask;
      roll_position = 0;
    } else if (n != roll_length) {
      roll_length = n;
      // The start stays and the position folds into the new length: at frame 5000, a change from
      // 6000 to 3000 frames continues at 2000.
      roll_position %= n;
    }
    const std::uint64_t idx = (roll_start + roll_position) & kRingMask;
    g = {ring_l_[idx], ring_r_[idx]};
    const std::uint64_t xf = std::min<std::uint64_t>(n / 4, 48);
    if (roll_position < xf) {
      const float t = static_cast<float>(roll_position) / static_cast<float>(xf);
      // At the top of each pass the output fades from the frames that follow the loop's end in the
      // ring to the loop's start. Position 0 is wholly the frame after the last one played, so the
      // repeat does not click.
      const std::uint64_t prev = (roll_start + roll_position + n) & kRingMask;
      g = {g[0] * t + ring_l_[prev] * (1 - t), g[1] * t + ring_r_[prev] * (1 - t)};
    }
    if (++roll_position >= n) roll_position = 0;
  }
  // 5. Trans gate.
  const float target = trans_beats > 0 && frac(beat / trans_beats) >= 0.5 ? 0.06f : 1.0f;
  gate_level += (target - gate_level) * k.gate_coeff;
  g[0] *= gate_level;
  g[1] *= gate_level;
  // 6. Release.
  if (release_amount > 1e-4f) {
    const float a = release_amount;
    if (release_kind == 1) {
      // Tape stop: the read starts exactly at release_base and its step shrinks with the release
      // amount, from 1 frame to about 0.28 at one half, so the pitch sinks.
      const double before = tape_acc;
      tape_acc += std::pow(static_cast<double>(a), 1.85);
      const std::uint64_t idx = (release_base + static_cast<std::uint64_t>(std::floor(before))) & kRingMask;
      // This k hides the rate constants inside the block. The level stays full until the release
      // amount falls below one sixth.
      const float k = std::min(6.0f * a, 1.0f);
      g = {ring_l_[idx] * k, ring_r_[idx] * k};
    } else if (release_kind == 2) {
      // Echo of half a beat: 0.5 s per beat at 48000 Hz gives 12000 frames. The output is the echo
      // alone.
      const std::uint64_t d = std::clamp<std::uint64_t>(round_half_away(r * beat_length_s / 2.0), 128, 131070);
      const std::uint64_t idx = (w + kRingFrames - d) & kRingMask;
      g = {ring_l_[idx] * a * 0.85f, ring_r_[idx] * a * 0.85f};
      // Overwrites the source written in stage 3, so the ring feeds on its own echo and each
      // repeat comes back weaker.
      ring_l_[w] = g[0] * 0.55f;
      ring_r_[w] = g[1] * 0.55f;
    } else if (release_kind == 3) {
      // Rewind: the read moves back 4.55 frames per sample at first and slows as the release
      // fades. Once the distance reaches its limit, the read stays on one frame.
      rewind_acc += 4.4 * a + 0.15;
      const std::uint64_t back = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(rewind_acc)), 131008);
      const std::uint64_t idx = (release_base + kRingFrames - back) & kRingMask;
      g = {ring_l_[idx] * a, ring_r_[idx] * a};
    }
    release_amount = a * k.release_decay;
    // The end of a release also switches the mode off, so the plain input returns from the next
    // sample on.
    if (release_amount <= 1e-4f) {
      release_amount = 0;
      release_kind = 0;
      mode = 0;
    }
  }
  // 7. Advance.
  if (!skip_ring) ring_write_index = (w + 1) & kRingMask;
  return {clean_as(fast, g[0]), clean_as(fast, g[1])};
}

// Processes a block in place, with one beat position for each frame. It must match n calls of
// process in both samples and state.
void GrooveCircuit::process_run(float* L, float* R, const double* beat, std::size_t n, double beat_length_s,
                                bool playing) {
  if (n == 0) return;
  const bool from_capture = mode != 0 && playing && pattern == 8 && captured_length > 64;
  // A capture that ends within the block still takes this path to the block's end, as the choice
  // is made once.
  if (!fast_instrument_paths() || capturing || release_amount > 1e-4f || from_capture) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::array<float, 2> g = process(L[i], R[i], beat[i], beat_length_s, playing);
      L[i] = g[0];
      R[i] = g[1];
    }
    return;
  }
  // process without the capture, the capture source and the release, none of which runs here:
  // the capture and the release only start by their commands, and the release being off, the
  // ring is skipped exactly while a roll is set.
  const RateConstants k = consts_;
  const double r = rate_;
  const float rf = static_cast<float>(r);
  const bool machine = mode != 0 && playing;
  const bool add = mode == 2;
  const bool roll = roll_beats > 0;
  const bool heard = !roll;  // a running roll replaces the machine's sound with the ring
  std::uint64_t roll_n = 0;
  if (roll) {
    if (roll_beats == roll_for_ && beat_length_s == roll_beat_for_) {
      roll_n = roll_frames_;
    } else {
      roll_n = round_half_away(static_cast<double>(roll_beats) * beat_length_s * r);
      roll_for_ = roll_beats;
      roll_beat_for_ = beat_length_s;
      roll_frames_ = roll_n;
    }
    if (roll_n < 129) roll_n = 128;
    roll_n = std::min<std::uint64_t>(roll_n, 65536);
  }
  // Without a roll this is 0 and goes unused.
  const std::uint64_t xf = std::min<std::uint64_t>(roll_n / 4, 48);
  const double tb = trans_beats;
  const bool trans = trans_beats > 0;
  const float g_amp = gain;
  // The machine: pattern masks, the phase steps that stay the same, and the voices in locals.
  const std::size_t p = std::min<std::size_t>(pattern, 7);
  const std::uint16_t kick_mask = kKick[p], snare_mask = kSnare[p], hat_mask = kHat[p], perc_mask = kPerc[p];
  // The snare and percussion steps are constant, so one division serves the block. The kick's step
  // depends on its envelope and stays in the loop.
  const float snare_step = 1162.3893f / rf;
  const float perc_step = ((pattern == 4 || pattern == 7) ? 2010.6194f : 1319.469f) / rf;
  float kick_env = kick_env_, kick_phase = kick_phase_, snare_env = snare_env_, snare_phase = snare_phase_,
        snare_lp = snare_lp_, hat_env = hat_env_, hat_prev = hat_prev_, perc_env = perc_env_, perc_phase = perc_phase_;
  std::uint32_t noise_state = noise_state_;
  std::int64_t step_now = last_step;
  constexpr std::int64_t kWhole = std::int64_t{1} << 52;
  double step_lo = static_cast<double>(step_now);
  // Beyond these bounds adding 1 to a double is no longer sure to be exact, so the shortcut is off
  // and the floor is taken for each beat.
  bool step_exact = step_now > -kWhole && step_now < kWhole;
  // NaN makes the first range test fail, so the first gated frame computes its floor.
  double trans_floor = std::numeric_limits<double>::quiet_NaN();  // floor of the last trans phase
  float gate = gate_level;
  std::uint64_t w = ring_write_index & kRingMask;
  bool running = roll_running;
  std::uint64_t length = roll_length, start = roll_start, position = roll_position;
  float* const ring_l = ring_l_.data();
  float* const ring_r = ring_r_.data();

  for (std::size_t i = 0; i < n; ++i) {
    std::array<float, 2> g{L[i], R[i]};
    if (mode != 0) {
      g = {0.0f, 0.0f};
      if (machine) {
        // drum_machine
        // A beat within the last step's quarter keeps its step: floor(x) is s exactly when
        // s <= x < s + 1, for a whole s that a double holds with s + 1.
        const double x4 = 4.0 * beat[i];
        // With step 10 stored, any 4 * beat from 10 up to but not including 11 keeps it. The
        // comparisons are false for NaN.
        const bool same_step = step_exact && x4 >= step_lo && x4 < step_lo + 1.0;
        const std::int64_t step = same_step ? step_now : static_cast<std::int64_t>(exact_floor(x4));
        if (step != step_now) {
          step_lo = static_cast<double>(step);
          step_exact = step > -kWhole && step < kWhole;
          step_now = step;
          const unsigned s = static_cast<unsigned>(((step % 16) + 16) % 16);
          if ((kick_mask >> s) & 1u) kick_env = 1.0f, kick_phase = 0;
          if ((snare_mask >> s) & 1u) snare_env = 1.0f, snare_phase = 0;
          if ((hat_mask >> s) & 1u) hat_env = 1.0f;
          if ((perc_mask >> s) & 1u) perc_env = 1.0f, perc_phase = 0;
        }
        float l = 0, rr = 0;
        if (kick_env > 1e-4f) {
          const float e = kick_env;
          kick_phase = wrap_phase(kick_phase + (e * e * e * e * 130.0f + 49.0f) * kTwoPiF / rf, kTwoPiF, true);
          if (heard) {
            const float v = std::tanh(1.28f * std::sin(kick_phase)) * e * 0.74f;
            l += v;
            rr += v;
          }
          kick_env = e * k.kick_decay;
        }
        if (snare_env > 1e-4f) {
          const float e = snare_env;
          snare_phase = wrap_phase(snare_phase + snare_step, kTwoPiF, true);
          // The draws keep the order of drum_machine, snare before hat, on a local copy of the
          // shared noise state.
          const float wn = xorshift_noise(noise_state);
          snare_lp += k.snare_lp_coeff * (wn - snare_lp);
          if (heard) {
            const float tone = std::sin(snare_phase) * e * e * 0.34f;
            const float burst = (wn - snare_lp) * e * 0.46f;
            l += 1.05f * burst + tone;
            rr += 0.95f * burst + tone;
          }
          snare_env = e * k.snare_decay;
        }
        if (hat_env > 1e-4f) {
          const float e = hat_env;
          const float wn = xorshift_noise(noise_state);
          const float burst = (wn - hat_prev) * 0.65f * e * 0.34f;
          hat_prev = wn;
          l += 0.94f * burst;
          rr += 1.06f * burst;
          hat_env = e * k.hat_decay;
        }
        if (perc_env > 1e-4f) {
          const float e = perc_env;
          perc_phase = wrap_phase(perc_phase + perc_step, kTwoPiF, true);
          if (heard) {
            const float v = std::sin(perc_phase) * e * 0.3f;
            l += 1.15f * v;
            rr += 0.85f * v;
          }
          perc_env = e * k.perc_decay;
        }
        if (heard) g = {clean_as(true, l) * g_amp, clean_as(true, rr) * g_amp};
      }
      if (add) {
        // L[i] and R[i] still hold the input here; the output overwrites them only at the end of
        // the pass.
        g[0] += L[i];
        g[1] += R[i];
      }
    }
    if (!roll) {
      ring_l[w] = g[0];
      ring_r[w] = g[1];
    } else {
      // The roll starts on the first frame of the block that finds it not running, so w is still
      // the position where writing stopped.
      if (!running) {
        running = true;
        length = roll_n;
        start = (w + kRingFrames - roll_n) & kRingMask;
        position = 0;
      } else if (roll_n != length) {
        length = roll_n;
        position %= roll_n;
      }
      const std::uint64_t idx = (start + position) & kRingMask;
      g = {ring_l[idx], ring_r[idx]};
      if (position < xf) {
        const float t = static_cast<float>(position) / static_cast<float>(xf);
        const std::uint64_t prev = (start + position + roll_n) & kRingMask;
        g = {g[0] * t + ring_l[prev] * (1 - t), g[1] * t + ring_r[prev] * (1 - t)};
      }
      if (++position >= roll_n) position = 0;
    }
    double phase = 0.0;
    if (trans) {
      // The floor of the last beat in trans lengths serves while the beat stays within it (a NaN
      // serves for nothing).
      const double x = beat[i] / tb;
      if (!(x >= trans_floor && x < trans_floor + 1.0)) trans_floor = exact_floor(x);
      phase = x - trans_floor;
    }
    // With a gate length of 0.5, beat 1.3 gives x = 2.6, floor 2 and phase 0.6, so the gate heads
    // for 0.06.
    const float target = trans && phase >= 0.5 ? 0.06f : 1.0f;
    gate += (target - gate) * k.gate_coeff;
    g[0] *= gate;
    g[1] *= gate;
    if (!roll) w = (w + 1) & kRingMask;
    L[i] = clean_as(true, g[0]);
    R[i] = clean_as(true, g[1]);
  }
  // All the locals go back, or the next call, in either form, would start from old envelopes,
  // noise and positions.
  kick_env_ = kick_env;
  kick_phase_ = kick_phase;
  snare_env_ = snare_env;
  snare_phase_ = snare_phase;
  snare_lp_ = snare_lp;
  hat_env_ = hat_env;
  hat_prev_ = hat_prev;
  perc_env_ = perc_env;
  perc_phase_ = perc_phase;
  noise_state_ = noise_state;
  last_step = step_now;
  gate_level = gate;
  roll_running = running;
  roll_length = length;
  roll_start = start;
  roll_position = position;
  // During a roll w does not move, and process leaves the stored index alone then too.
  if (!roll) ring_write_index = w;
}

// ---- tone split ----

ToneSplitCoefficients ToneSplitCoefficients::at(double sample_rate, double hz) {
  ToneSplitCoefficients c;
  const double rate = sample_rate > 0 && std::isfinite(sample_rate) ? sample_rate : 48000.0;
  // The cap at 0.45 of the rate keeps the argument below a quarter turn, where the tangent runs
  // off to infinity.
  const double k = std::tan(3.141592653589793 * std::min(hz, 0.45 * rate) / rate);
  for (std::size_t j = 0; j < 3; ++j) {
    // Sixth-order Butterworth: pole angles 15, 45 and 75 degrees.
    const double q = 1.0 / (2.0 * std::cos(3.141592653589793 * (2.0 * j + 1.0) / 12.0));
    const double norm = 1.0 / (1.0 + k / q + k * k);
    c.sections[j].b_low = k * k * norm;
    c.sections[j].b_high = norm;
    c.sections[j].a1 = 2.0 * (k * k - 1.0) * norm;
    c.sections[j].a2 = (1.0 - k / q + k * k) * norm;
  }
  return c;
}

// Only the filter memory is reset; the coefficients and the mix stay.
void ToneSplit::clear() {
  low_ = {};
  high_ = {};
}

// Runs both filter chains for one channel and returns the low side, blended by the mix, with the
// full high side. All sections run whatever the mix is, so their memory is current when the mix
// moves.
ToneSplit::Out ToneSplit::sample(std::size_t channel, float xf) {
  const std::size_t ch = channel & 1u;
  const double x = xf;
  std::array<double, 7> y{};
  y[0] = x;
  double z = x;
  for (std::size_t s = 0; s < 6; ++s) {
    // The three sections run twice, so each side is the sixth-order filter applied two times, and
    // is 6 dB down at the crossover frequency.
    const auto& sec = coeffs_.sections[s % 3];
    // Low-pass section, transposed direct form II.
    {
      State& st = low_[ch][s];
      const double in = y[s];
      const double out = sec.b_low * in + st.z1;
      // z1 takes the old z2, so it must be updated first.
      st.z1 = 2.0 * sec.b_low * in - sec.a1 * out + st.z2;
      st.z2 = sec.b_low * in - sec.a2 * out;
      y[s + 1] = out;
    }
    {
      State& st = high_[ch][s];
      const double in = z;
      const double out = sec.b_high * in + st.z1;
      st.z1 = -2.0 * sec.b_high * in - sec.a1 * out + st.z2;
      st.z2 = sec.b_high * in - sec.a2 * out;
      z = out;
    }
  }
  // The mix moves along the outputs of the six low-pass stages, so the slope grows step by step. A
  // mix of 0 returns the input itself, and 1 the last stage.
  const double a = 6.0 * mix_;
  double g = x;
  for (int k = 1; k <= 6; ++k) {
    if (a >= k) {
      g = y[static_cast<std::size_t>(k)];
    } else if (a > k - 1) {
      const double t = a - k + 1;
      // Eases between neighbouring stages. A mix of 0.4 gives a = 2.4 and t = 0.4, hence a weight
      // of 2.2 * 0.16 = 0.352 from stage 2 towards stage 3.
      g = y[static_cast<std::size_t>(k - 1)] + (y[static_cast<std::size_t>(k)] - y[static_cast<std::size_t>(k - 1)]) * (3 - 2 * t) * t * t;
      break;
    } else {
      break;
    }
  }
  return {static_cast<float>(g), static_cast<float>(z)};
}

}  // namespace kavrel::engine::dsp
