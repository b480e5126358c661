/*
 * Generates a five-layer accompaniment (drums, bass, pad, lead, and riser with stab) locked to a
 * beat clock and adds it to a stereo buffer. The clock is turned into sixteenth numbers; when the
 * number changes, fire_events sets envelopes and pitches, and the frame loops then run
 * oscillators, filters and decays from those members. Levels glide, so switching a layer or the
 * whole synth fades it. render_add picks a plain loop or a chunked one; both advance the same
 * members in the same order, so a change to one has to be made in the other.
 */
#include "instruments/ai_layer_synth.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "dsp/fast_paths.h"
#include "dsp/silent_blocks.h"
#include "dsp/xorshift.h"

namespace kavrel::engine {

namespace {


// MIDI notes for key numbers 1..12, each a fifth from the next and folded into 28..39 so that the
// bass stays in one octave. Number 8 is 33 (A) in minor and 36 (C) in major.
constexpr int kRootMinor[12] = {32, 39, 34, 29, 36, 31, 38, 33, 28, 35, 30, 37};
constexpr int kRootMajor[12] = {35, 30, 37, 32, 39, 34, 29, 36, 31, 38, 33, 28};

// Phases are counted in cycles, not radians, and stay between 0 and 1: 1.25 becomes 0.25.
[[gnu::always_inline]] inline float wrap(float p) { return p - std::floor(p); }
// Subtracts in double and narrows afterwards, so the fraction of a large beat number keeps its
// precision.
[[gnu::always_inline]] inline float fracd(double v) { return static_cast<float>(v - std::floor(v)); }

bool ai_cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
// Asked once at static initialisation; render_add only reads the stored answer.
const bool g_ai_avx2 = ai_cpu_has_avx2();

}  // namespace

// Takes any input: mask bits above the fifth are cut off, a gain that is not finite leaves the old
// one in place, and modes above 3 become 3. Mode 0 or an empty mask switches the synth off.
void AiLayerSynth::set_state(std::uint8_t layer_mask, float gain, std::uint8_t m) {
  mask = layer_mask & 0x1F;
  if (std::isfinite(gain)) gain_db = std::clamp(gain, -24.0f, 12.0f);
  mode = std::min<std::uint8_t>(m, 3);
}

int AiLayerSynth::root_note(std::uint8_t letter, std::uint8_t number, bool* major) {
  *major = letter == 1;
  // Keeps number - 1 inside the tables. Input out of range gets note 33, while the major flag
  // still follows the letter.
  if (letter > 1 || number < 1 || number > 12) {
    if (letter > 1) *major = false;
    return 33;
  }
  return letter == 1 ? kRootMajor[number - 1] : kRootMinor[number - 1];
}

// Equal temperament around note 69 at 440 Hz: note 33 lies three octaves lower and gives 55 Hz.
float AiLayerSynth::note_hz(double midi_note) {
  return static_cast<float>(440.0 * std::pow(2.0, (midi_note - 69.0) / 12.0));
}

// Restarts whatever the pattern places on sixteenth S. S = 52 gives q = 0, s = 4 and bar = 3, the
// second beat of the fourth bar. Pitches, pan and hat decay change only here, which is what lets
// render_layers hold them constant between two calls.
void AiLayerSynth::fire_events(std::uint64_t S, int R, bool major) {
  const unsigned q = static_cast<unsigned>(S % 4), s = static_cast<unsigned>(S % 16),
                 bar = static_cast<unsigned>((S / 16) % 4);
  // Hat.
  if (q == 2) {
    // The off-beat hat is the loudest and decays slowest; the odd sixteenths get one only in mode
    // 3.
    hat_env = 0.85f;
    hat_decay = 0.9986f;
  } else if (q == 0) {
    hat_env = 0.42f;
    hat_decay = 0.9925f;
  } else if (mode == 3) {
    hat_env = 0.56f;
    hat_decay = 0.9925f;
  }
  // Snare.
  if (s == 4 || s == 12) snare_env = 0.72f;
  // Perc.
  const bool perc = mode >= 2 ? (s == 3 || s == 7 || s == 11 || s == 14) : s == 11;
  if (perc) {
    perc_env = 0.58f;
    // Restarting the phase makes each hit begin with the same waveform. Bass, pad and lead phases
    // run on instead, so a new note does not jump.
    perc_phase = 0;
  }
  // Bass.
  int interval = -1;
  // Semitones above the root; -1 means that no bass note starts here and the previous one keeps
  // decaying.
  switch (s) {
    case 2: case 10: interval = 0; break;
    case 6: interval = 7; break;
    case 11: interval = major ? 12 : 10; break;
    case 14: interval = major ? 9 : 7; break;
    case 15: interval = major ? 7 : 3; break;
    default: break;
  }
  if (interval >= 0) {
    bass_hz = note_hz(R + interval);
    bass_env = q == 2 ? 0.95f : 0.68f;
  }
  // Pad chord.
  if (s == 0 || s == 3 || s == 6 || s == 10 || (s == 14 && mode == 3)) {
    // The chord sits two octaves above the root. In minor with R = 33, bar 0 gives 57, 60, 64. The
    // odd bars put a seventh on top instead of the fifth, and bar 3 also moves the chord: 55, 58,
    // 65.
    int B = R + 24;
    if (bar == 3) B += major ? 5 : -2;
    const int third = B + (major ? 4 : 3);
    const int top = bar % 2 == 0 ? B + 7 : B + (major ? 11 : 10);
    pad_hz = {note_hz(B), note_hz(third), note_hz(top)};
    pad_env = (s == 0 || s == 6) ? 0.85f : 0.62f;
  }
  // Stab.
  if (s == 0 && bar % 2 == 0) {
    // Once every two bars, in every mode.
    stab_env = 0.7f;
    stab_phase = 0;
  }
  // Lead.
  int lead = -1;
  switch (s) {
    case 2: lead = 0; break;
    case 5: lead = major ? 4 : 5; break;
    case 7: lead = 7; break;
    case 10: lead = major ? 9 : 10; break;
    case 12: lead = mode == 3 ? 12 : -1; break;
    case 14: lead = major ? 2 : 3; break;
    default: break;
  }
  if (lead >= 0) {
    // The same as note_hz(R + 36 + lead): root 33 with lead 0 plays 440 Hz.
    lead_hz = static_cast<float>(440.0 * std::pow(2.0, (R - 33 + lead) / 12.0));
    lead_env = 0.88f;
    lead_pan = q < 2 ? -0.45f : 0.45f;
  }
}

// The choice is made anew for each block. That works because all state lives in members that every
// path leaves as the next block needs them.
void AiLayerSynth::render_add(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                              double sample_rate, std::uint8_t key_letter, std::uint8_t key_number) {
  if (dsp::fast_instrument_paths() && g_ai_avx2)
    render_add_fast_avx2(left, right, clock, sample_rate, key_letter, key_number);
  else if (dsp::fast_instrument_paths())
    render_add_fast_base(left, right, clock, sample_rate, key_letter, key_number);
  else
    render_add_plain(left, right, clock, sample_rate, key_letter, key_number);
}

AiLayerSynth::BlockSettings AiLayerSynth::block_settings(const AiLayerClock& clock, double sample_rate,
                                                         std::uint8_t key_letter, std::uint8_t key_number) const {
  BlockSettings b;
  const bool on = mode != 0 && mask != 0;
  const float mode_factor = mode == 1 ? 0.16f : mode == 2 ? 0.2496f : 0.32f;
  // One missing or non-finite clock value discards the whole clock; the defaults below then keep
  // the arithmetic finite.
  b.clock_ok = clock.present && std::isfinite(clock.tempo_bpm) && std::isfinite(clock.beat);
  // A target of zero makes the level glide down rather than cut off when the synth is switched off
  // or the clock is lost. Mode 3 gives 0.32 at 0 dB and about 1.27 at +12 dB, just under the cap.
  b.master_target = on && b.clock_ok ? std::min(1.4f, mode_factor * std::pow(10.0f, gain_db / 20.0f)) : 0.0f;
  const double r = std::max(std::isfinite(sample_rate) ? sample_rate : 8000.0, 8000.0);
  b.ro = static_cast<float>(std::min(r, 384000.0));
  const double tempo = std::clamp(b.clock_ok ? clock.tempo_bpm : 124.0, 40.0, 240.0);
  // At 120 bpm and 48000 Hz a frame is 1/24000 beat, so a sixteenth lasts 6000 frames.
  b.beats_per_frame = tempo / 60.0 / r;
  b.start_beat = b.clock_ok ? clock.beat : 0.0;
  // One-pole coefficient for a 25 ms glide: at 48000 Hz it is about 0.00083, the share of the
  // remaining distance covered in each frame.
  b.c = 1.0f - std::exp(-1.0f / (0.025f * b.ro));
  b.root = root_note(key_letter, key_number, &b.major);
  return b;
}

void AiLayerSynth::render_add_plain(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                                    double sample_rate, std::uint8_t key_letter, std::uint8_t key_number) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  // Being off is not enough to stop: the loop has to go on until the level has faded out.
  if (!(mode != 0 && mask != 0) && master_level <= 0.0001f) return;
  const BlockSettings b = block_settings(clock, sample_rate, key_letter, key_number);
  const bool clock_ok = b.clock_ok, major = b.major;
  const float master_target = b.master_target, ro = b.ro, c = b.c;
  const double beats_per_frame = b.beats_per_frame, start_beat = b.start_beat;
  const int R = b.root;
  // The stab depends only on the root, 31 semitones above it, so its step holds for the whole
  // block.
  const float stab_step = note_hz(R + 31) / ro;

  for (std::size_t i = 0; i < n; ++i) {
    master_level += (master_target - master_level) * c;
    for (std::size_t k = 0; k < 5; ++k)
      layer_levels[k] += (((mask >> k) & 1u ? 1.0f : 0.0f) - layer_levels[k]) * c;
    // Comes after the glides, or the level could never rise from zero. A skipped frame fires no
    // event and draws no noise, and the fast form has to skip the same way.
    if (master_level <= 0.00001f) continue;

    // Beats before zero are held at zero, since a negative value must not reach the unsigned
    // conversion below. Beat 2.6 gives sixteenth 10.
    const double b = std::max(0.0, start_beat + static_cast<double>(i) * beats_per_frame);
    const std::uint64_t S = static_cast<std::uint64_t>(std::floor(4.0 * b));
    // Tests for a different number, not a larger one, so a jump backwards fires too. Sixteenths
    // that were jumped over are not made up for.
    if (clock_ok && S != last_sixteenth) {
      last_sixteenth = S;
      fire_events(S, R, major);
    }
    // Drawn once per audible frame whatever layers are on, so the sequence does not depend on the
    // mask. Hat, snare and riser share the value.
    const float nz = dsp::xorshift_noise(random_state);
    float L = 0, Rr = 0;

    // While a layer is down its envelopes stand still, although events keep setting them; once it
    // returns, it goes on from the last values set.
    if (layer_levels[0] > 0.0001f) {
      float d = 0;
      if (hat_env > 0.0001f) {
        d += nz * hat_env * 0.42f;
        hat_env *= hat_decay;
      }
      if (snare_env > 0.0001f) {
        d += nz * snare_env * 0.58f;
        snare_env *= 0.9962f;
      }
      if (perc_env > 0.0001f) {
        // The pitch falls with the envelope, from about 419 Hz at 0.58 towards 210 Hz.
        perc_phase = wrap(perc_phase + (360.0f * perc_env + 210.0f) / ro);
        d += std::sin(kTwoPiF * perc_phase) * perc_env * 0.48f;
        perc_env *= 0.9955f;
      }
      // Follows the slow part of the drum sum; subtracting it below leaves a high-pass.
      drum_hp += (d - drum_hp) * 0.036f;
      const float y = (d - drum_hp) * layer_levels[0];
      L += 0.96f * y;
      Rr += 1.04f * y;
    }
    if (layer_levels[1] > 0.0001f && bass_env > 0.0001f) {
      bass_phase1 = wrap(bass_phase1 + bass_hz / ro);
      bass_phase2 = wrap(bass_phase2 + 0.5f * bass_hz / ro);
      // A saw at the note's pitch plus a sine one octave lower.
      const float osc = 0.58f * (2.0f * bass_phase1 - 1.0f) + 0.52f * std::sin(kTwoPiF * bass_phase2);
      // The low-pass opens with the envelope, so a louder note is also brighter: 0.95 gives 0.178.
      const float k = std::clamp(0.14f * bass_env + 0.045f, 0.03f, 0.25f);
      bass_s1 += (osc * bass_env - bass_s1) * k;
      bass_s2 += (bass_s1 - bass_s2) * k;
      // Ducks the bass at the start of each beat along a smooth curve: silent on the beat, half at
      // 0.14 of it, full from 0.28 on.
      const float u = std::min(1.0f, fracd(b) / 0.28f);
      const float duck = u * u * (3.0f - 2.0f * u);
      const float y = bass_s2 * duck * layer_levels[1] * 0.85f;
      L += y;
      Rr += y;
      bass_env *= 0.9991f;
    }
    if (layer_levels[2] > 0.0001f && pad_env > 0.0001f) {
      static constexpr float kDetune[3] = {0.997f, 1.0f, 1.003f};
      float V[3];
      for (std::size_t k = 0; k < 3; ++k) {
        pad_phase[k] = wrap(pad_phase[k] + kDetune[k] * pad_hz[k] / ro);
        // Sine mixed with a triangle that runs from 1 at phase 0 to -1 at phase 0.5.
        V[k] = 0.4f * std::sin(kTwoPiF * pad_phase[k]) + 0.6f * (4.0f * std::fabs(pad_phase[k] - 0.5f) - 1.0f);
      }
      // The left side turns down the middle voice and the right side the top one, which gives the
      // chord its width.
      const float in_l = (V[0] + 0.85f * V[1] + V[2]) * 0.3f * pad_env;
      const float in_r = (V[0] + V[1] + 0.85f * V[2]) * 0.3f * pad_env;
      const float k = std::clamp(0.22f * pad_env + 0.06f, 0.04f, 0.32f);
      pad_sl += (in_l - pad_sl) * k;
      pad_sr += (in_r - pad_sr) * k;
      L += pad_sl * layer_levels[2];
      Rr += pad_sr * layer_levels[2];
      pad_env *= 0.99935f;
    }
    if (layer_levels[3] > 0.0001f && lead_env > 0.0001f) {
      lead_phase = wrap(lead_phase + lead_hz / ro);
      const float x = (0.45f * std::sin(2.0f * kTwoPiF * lead_phase) + (lead_phase < 0.34f ? 0.8f : -0.8f)) *
                      lead_env * 0.45f;
      // Two low-passes in series; their difference is the band that the third stage smooths and
      // the output uses.
      lead_s1 += (x - lead_s1) * 0.19f;
      lead_s2 += (lead_s1 - lead_s2) * 0.07f;
      lead_s3 += ((lead_s1 - lead_s2) - lead_s3) * 0.28f;
      // A pan of -0.45 gives about 0.86 on the left and 0.55 on the right.
      const float gl = std::clamp(0.707f - 0.35f * lead_pan, 0.25f, 1.0f);
      const float gr = std::clamp(0.707f + 0.35f * lead_pan, 0.25f, 1.0f);
      L += lead_s3 * layer_levels[3] * gl;
      Rr += lead_s3 * layer_levels[3] * gr;
      lead_env *= 0.9989f;
    }
    if (layer_levels[4] > 0.0001f) {
      const float lv = layer_levels[4];
      // Position within a 16-beat cycle. The riser sounds only in the last four beats: at beat 14,
      // x is 0.875, t is 0.5 and the filter coefficient is 0.14.
      const float x = fracd(b / 16.0);
      if (x >= 0.75f) {
        const float t = std::clamp(4.0f * (x - 0.75f), 0.0f, 1.0f);
        const float k = std::clamp(0.04f + 0.4f * t * t, 0.04f, 0.46f);
        riser_r1 += (nz - riser_r1) * k;
        riser_r2 += (riser_r1 - riser_r2) * 0.45f * k;
        const float y = (riser_r1 - riser_r2) * t * t * 0.72f * lv;
        L += 0.92f * y;
        Rr += 1.08f * y;
      }
      if (stab_env > 0.0001f) {
        stab_phase = wrap(stab_phase + stab_step);
        const float a = std::sin(kTwoPiF * stab_phase) * stab_env * 0.34f * lv;
        // The octave overtone is added on the left and subtracted on the right, which spreads the
        // stab.
        const float e = std::sin(kTwoPiF * wrap(2.0f * stab_phase)) * stab_env * 0.18f * lv;
        L += a + e;
        Rr += a - e;
        stab_env *= 0.9995f;
      }
    }
    // The soft clip works on this synth's share alone, which stays within ±1; what is already in
    // the buffer is not shaped.
    left[i] += std::tanh(master_level * L);
    right[i] += std::tanh(master_level * Rr);
  }
}

// ---- fast form ----
//
// The same operations split into passes: a first pass walks the block for what is shared (the
// level glides, the beat, the sixteenth events, the noise); between two events the layers then
// run with their state held in locals and the pitch steps and pans, which only an event changes,
// worked out once; a last pass soft-clips. Level glides that have settled are not recomputed.

struct AiLayerSynth::Block {
  float ro, stab_step;
};

// Per-frame results of the first pass. Levels and act are written for each frame, but beat, noise
// and output only where act is true, so later passes have to test act before reading those.
struct AiLayerSynth::Chunk {
  static constexpr std::size_t kFrames = 128;
  float ml[kFrames];
  float lv[5][kFrames];
  float nz[kFrames];
  double b[kFrames];
  float L[kFrames], R[kFrames];
  bool act[kFrames];
};

// Renders frames [from, to) of a chunk. The first pass must have filled them, and no event may
// fall inside the range, because the steps and pans are worked out once at the top. Forced
// inlining lets each caller compile the loop for its own instruction set.
[[gnu::always_inline]] inline void AiLayerSynth::render_layers(const Block& k, Chunk& c, std::size_t from, std::size_t to) {
  // An event on a chunk's first frame asks for an empty range.
  if (from >= to) return;
  const float ro = k.ro;
  static constexpr float kDetune[3] = {0.997f, 1.0f, 1.003f};
  // Steps and pans set by the last event.
  const float bass_step1 = bass_hz / ro, bass_step2 = 0.5f * bass_hz / ro;
  const float pad_st0 = kDetune[0] * pad_hz[0] / ro, pad_st1 = kDetune[1] * pad_hz[1] / ro,
              pad_st2 = kDetune[2] * pad_hz[2] / ro;
  const float lead_step = lead_hz / ro;
  const float lead_gl = std::clamp(0.707f - 0.35f * lead_pan, 0.25f, 1.0f);
  const float lead_gr = std::clamp(0.707f + 0.35f * lead_pan, 0.25f, 1.0f);
  const float stab_step = k.stab_step;
  // Everything here is written back after the loop except hat_decay, which only events change.
  float he = hat_env, hd = hat_decay, se = snare_env, pe = perc_env, pp = perc_phase, hp = drum_hp;
  float be = bass_env, bp1 = bass_phase1, bp2 = bass_phase2, bs1 = bass_s1, bs2 = bass_s2;
  float pe2 = pad_env, pp0 = pad_phase[0], pp1 = pad_phase[1], pp2 = pad_phase[2], psl = pad_sl, psr = pad_sr;
  float le = lead_env, lp = lead_phase, ls1 = lead_s1, ls2 = lead_s2, ls3 = lead_s3;
  float r1 = riser_r1, r2 = riser_r2, ste = stab_env, stp = stab_phase;
  for (std::size_t i = from; i < to; ++i) {
    if (!c.act[i]) continue;
    const float nz = c.nz[i];
    const double b = c.b[i];
    float L = 0, Rr = 0;
    const float lv0 = c.lv[0][i], lv1 = c.lv[1][i], lv2 = c.lv[2][i], lv3 = c.lv[3][i], lv4 = c.lv[4][i];
    if (lv0 > 0.0001f) {
      float d = 0;
      if (he > 0.0001f) {
        d += nz * he * 0.42f;
        he *= hd;
      }
      if (se > 0.0001f) {
        d += nz * se * 0.58f;
        se *= 0.9962f;
      }
      if (pe > 0.0001f) {
        pp = wrap(pp + (360.0f * pe + 210.0f) / ro);
        d += std::sin(kTwoPiF * pp) * pe * 0.48f;
        pe *= 0.9955f;
      }
      hp += (d - hp) * 0.036f;
      const float y = (d - hp) * lv0;
      L += 0.96f * y;
      Rr += 1.04f * y;
    }
    if (lv1 > 0.0001f && be > 0.0001f) {
      bp1 = wrap(bp1 + bass_step1);
      bp2 = wrap(bp2 + bass_step2);
      const float osc = 0.58f * (2.0f * bp1 - 1.0f) + 0.52f * std::sin(kTwoPiF * bp2);
      const float kk = std::clamp(0.14f * be + 0.045f, 0.03f, 0.25f);
      bs1 += (osc * be - bs1) * kk;
      bs2 += (bs1 - bs2) * kk;
      const float u = std::min(1.0f, fracd(b) / 0.28f);
      const float duck = u * u * (3.0f - 2.0f * u);
      const float y = bs2 * duck * lv1 * 0.85f;
      L += y;
      Rr += y;
      be *= 0.9991f;
    }
    if (lv2 > 0.0001f && pe2 > 0.0001f) {
      pp0 = wrap(pp0 + pad_st0);
      pp1 = wrap(pp1 + pad_st1);
      pp2 = wrap(pp2 + pad_st2);
      const float v0 = 0.4f * std::sin(kTwoPiF * pp0) + 0.6f * (4.0f * std::fabs(pp0 - 0.5f) - 1.0f);
      const float v1 = 0.4f * std::sin(kTwoPiF * pp1) + 0.6f * (4.0f * std::fabs(pp1 - 0.5f) - 1.0f);
      const float v2 = 0.4f * std::sin(kTwoPiF * pp2) + 0.6f * (4.0f * std::fabs(pp2 - 0.5f) - 1.0f);
      const float in_l = (v0 + 0.85f * v1 + v2) * 0.3f * pe2;
      const float in_r = (v0 + v1 + 0.85f * v2) * 0.3f * pe2;
      const float kk = std::clamp(0.22f * pe2 + 0.06f, 0.04f, 0.32f);
      psl += (in_l - psl) * kk;
      psr += (in_r - psr) * kk;
      L += psl * lv2;
      Rr += psr * lv2;
      pe2 *= 0.99935f;
    }
    if (lv3 > 0.0001f && le > 0.0001f) {
      lp = wrap(lp + lead_step);
      const float x = (0.45f * std::sin(2.0f * kTwoPiF * lp) + (lp < 0.34f ? 0.8f : -0.8f)) * le * 0.45f;
      ls1 += (x - ls1) * 0.19f;
      ls2 += (ls1 - ls2) * 0.07f;
      ls3 += ((ls1 - ls2) - ls3) * 0.28f;
      L += ls3 * lv3 * lead_gl;
      Rr += ls3 * lv3 * lead_gr;
      le *= 0.9989f;
    }
    if (lv4 > 0.0001f) {
      const float x = fracd(b / 16.0);
      if (x >= 0.75f) {
        const float t = std::clamp(4.0f * (x - 0.75f), 0.0f, 1.0f);
        const float kk = std::clamp(0.04f + 0.4f * t * t, 0.04f, 0.46f);
        r1 += (nz - r1) * kk;
        r2 += (r1 - r2) * 0.45f * kk;
        const float y = (r1 - r2) * t * t * 0.72f * lv4;
        L += 0.92f * y;
        Rr += 1.08f * y;
      }
      if (ste > 0.0001f) {
        stp = wrap(stp + stab_step);
        const float a = std::sin(kTwoPiF * stp) * ste * 0.34f * lv4;
        const float e = std::sin(kTwoPiF * wrap(2.0f * stp)) * ste * 0.18f * lv4;
        L += a + e;
        Rr += a - e;
        ste *= 0.9995f;
      }
    }
    c.L[i] = L;
    c.R[i] = Rr;
  }
  // The write-back has to be done before the caller fires the next event, which overwrites some of
  // these members.
  hat_env = he;
  snare_env = se;
  perc_env = pe;
  perc_phase = pp;
  drum_hp = hp;
  bass_env = be;
  bass_phase1 = bp1;
  bass_phase2 = bp2;
  bass_s1 = bs1;
  bass_s2 = bs2;
  pad_env = pe2;
  pad_phase = {pp0, pp1, pp2};
  pad_sl = psl;
  pad_sr = psr;
  lead_env = le;
  lead_phase = lp;
  lead_s1 = ls1;
  lead_s2 = ls2;
  lead_s3 = ls3;
  riser_r1 = r1;
  riser_r2 = r2;
  stab_env = ste;
  stab_phase = stp;
}

[[gnu::always_inline]] inline void AiLayerSynth::render_add_fast(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                                   double sample_rate, std::uint8_t key_letter, std::uint8_t key_number) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  if (!(mode != 0 && mask != 0) && master_level <= 0.0001f) return;
  const BlockSettings b = block_settings(clock, sample_rate, key_letter, key_number);
  const bool clock_ok = b.clock_ok, major = b.major;
  const float master_target = b.master_target, ro = b.ro, c = b.c;
  const double beats_per_frame = b.beats_per_frame, start_beat = b.start_beat;
  const int R = b.root;
  const Block k{ro, note_hz(R + 31) / ro};
  float targets[5];
  for (std::size_t j = 0; j < 5; ++j) targets[j] = (mask >> j) & 1u ? 1.0f : 0.0f;

  // Every glide at its fixed point and the level at or below the floor: each frame holds the
  // levels where they are and is skipped, so the block changes nothing.
  if (dsp::silent_block_shortcuts() && master_level <= 0.00001f) {
    // Tests exact equality after one trial step: if rounding swallows the step now, it will do so
    // on the following frames too.
    bool idle = master_level + (master_target - master_level) * c == master_level;
    for (std::size_t j = 0; j < 5 && idle; ++j)
      idle = layer_levels[j] + (targets[j] - layer_levels[j]) * c == layer_levels[j];
    if (idle) return;
  }

  Chunk ch;
  for (std::size_t base = 0; base < n; base += Chunk::kFrames) {
    // The last chunk may be shorter: 300 frames run as 128, 128 and 44.
    const std::size_t m = std::min(Chunk::kFrames, n - base);
    // A glide that has reached its fixed point stays there: each step gives back the same value.
    bool settled = master_level + (master_target - master_level) * c == master_level;
    for (std::size_t j = 0; j < 5; ++j)
      settled = settled && layer_levels[j] + (targets[j] - layer_levels[j]) * c == layer_levels[j];
    // First frame of the chunk that the layers have not rendered yet.
    std::size_t seg = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (!settled) {
        master_level += (master_target - master_level) * c;
        for (std::size_t j = 0; j < 5; ++j) layer_levels[j] += (targets[j] - layer_levels[j]) * c;
      }
      ch.ml[i] = master_level;
      for (std::size_t j = 0; j < 5; ++j) ch.lv[j][i] = layer_levels[j];
      if (master_level <= 0.00001f) {
        ch.act[i] = false;
        continue;
      }
      ch.act[i] = true;
      // Computed from the frame's index in the whole block, not by adding up steps, so rounding
      // errors do not pile up.
      const double b = std::max(0.0, start_beat + static_cast<double>(base + i) * beats_per_frame);
      const std::uint64_t S = static_cast<std::uint64_t>(std::floor(4.0 * b));
      if (clock_ok && S != last_sixteenth) {
        // The frames before the event have to be rendered with the old envelopes and pitches
        // first. With an event at frame 40, this renders 0..39 and the new segment starts at 40.
        render_layers(k, ch, seg, i);
        seg = i;
        last_sixteenth = S;
        fire_events(S, R, major);
      }
      ch.b[i] = b;
      ch.nz[i] = dsp::xorshift_noise(random_state);
    }
    // Renders what follows the last event, or the whole chunk when there was none.
    render_layers(k, ch, seg, m);
    float* out_l = left.data() + base;
    float* out_r = right.data() + base;
    for (std::size_t i = 0; i < m; ++i) {
      // L and R hold nothing valid for a skipped frame, so its output stays untouched.
      if (!ch.act[i]) continue;
      out_l[i] += std::tanh(ch.ml[i] * ch.L[i]);
      out_r[i] += std::tanh(ch.ml[i] * ch.R[i]);
    }
  }
}

// Holds a copy of the inlined loop built for the baseline instruction set, for processors without
// AVX2.
void AiLayerSynth::render_add_fast_base(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                                        double sample_rate, std::uint8_t key_letter, std::uint8_t key_number) {
  render_add_fast(left, right, clock, sample_rate, key_letter, key_number);
}

// The same operations with AVX2 encodings (no fused multiply-adds), so the same bits.
__attribute__((target("avx2"))) void AiLayerSynth::render_add_fast_avx2(std::span<float> left,
                                                                        std::span<float> right,
                                                                        const AiLayerClock& clock, double sample_rate,
                                                                        std::uint8_t key_letter,
                                                                        std::uint8_t key_number) {
  // May run only when g_ai_avx2 is true; on another processor these instructions would fault.
  render_add_fast(left, right, clock, sample_rate, key_letter, key_number);
}

}  // namespace kavrel::engine
