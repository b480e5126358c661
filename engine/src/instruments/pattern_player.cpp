/*
 * Steps through a sixteen-step, eight-row drum pattern and adds the synthesized hits to a stereo
 * pair of buffers. A kit number picks both the sound constants and a starting groove, which the
 * step setters can then edit. During rendering a frame countdown fires steps; a step restarts the
 * voices of the rows it hits, and the voices decay frame by frame until they fall silent. Two
 * render forms share the voices, countdown, step index and random state, so they must change
 * together: the same arithmetic grouping, row order and order of noise draws.
 */
#include "instruments/pattern_player.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_paths.h"
#include "dsp/xorshift.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


// The decays are envelope multipliers per frame, so hit lengths are fixed in frames, not seconds.
// With 0.9994 an envelope falls from 1 to the 0.0001 cutoff in about 15350 frames, roughly 0.32 s
// at 48 kHz.
struct KitTuning {
  float kick_base, kick_decay, snare_decay, hat_decay, tone_hz;
};
constexpr KitTuning kTuning[4] = {
    {48, 0.9994f, 0.9986f, 0.994f, 620},
    {56, 0.9989f, 0.9982f, 0.9955f, 820},
    {52, 0.9987f, 0.9978f, 0.9962f, 540},
    {62, 0.9985f, 0.998f, 0.995f, 340},
};

constexpr float kRowGain[8] = {0.95f, 0.78f, 0.65f, 0.70f, 0.76f, 0.62f, 0.68f, 0.56f};
// Left and right weights place each row in the stereo field. They sum to 2 for every row but row
// 6, whose 0.424 and 0.376 sum to 0.8, so that row is also turned down here on top of its row
// gain.
constexpr float kWeightL[8] = {1.0f, 1.0f, 0.95f, 1.08f, 1.02f, 0.92f, 0.424f, 0.96f};
constexpr float kWeightR[8] = {1.0f, 1.0f, 1.05f, 0.92f, 0.98f, 1.08f, 0.376f, 1.04f};

// Grooves as velocity per step, rows 0..7.
using Groove = float[8][16];
// Indexed by kit, then row, then step. A step is a quarter of a beat, so columns 0, 4, 8 and 12
// are the beats. Zeros are rests, because play_step skips velocities up to 0.01.
constexpr Groove kGrooves[4] = {
    {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
     {0, 0, 0, 0, .85f, 0, 0, 0, 0, 0, 0, 0, .85f, 0, 0, 0},
     {0, 0, .72f, 0, 0, 0, .72f, 0, 0, 0, .72f, 0, 0, 0, .72f, 0},
     {0, 0, 0, .60f, 0, 0, 0, 0, 0, 0, 0, .60f, 0, 0, 0, .60f},
     {0, 0, 0, 0, .75f, 0, 0, 0, 0, 0, 0, 0, .75f, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, .68f, 0},
     {0, 0, 0, 0, 0, 0, .55f, 0, 0, 0, 0, 0, 0, 0, .55f, 0},
     {0, .35f, 0, .35f, 0, .35f, 0, .35f, 0, .35f, 0, .35f, 0, .35f, 0, .35f}},
    {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
     {0, 0, 0, 0, .90f, 0, 0, 0, 0, 0, 0, 0, .90f, 0, 0, 0},
     {0, 0, .85f, 0, 0, 0, .85f, 0, 0, 0, .85f, 0, 0, 0, .85f, 0},
     {0, 0, 0, 0, 0, 0, 0, .65f, 0, 0, 0, 0, 0, 0, 0, .65f},
     {0, 0, 0, 0, .84f, 0, 0, 0, 0, 0, 0, 0, .84f, 0, 0, 0},
     {0, 0, .72f, 0, 0, 0, 0, 0, 0, 0, .72f, 0, 0, 0, 0, 0},
     {0, 0, 0, .58f, 0, 0, 0, 0, 0, 0, 0, .58f, 0, 0, 0, 0},
     {0, .42f, 0, .42f, 0, .42f, 0, .42f, 0, .42f, 0, .42f, 0, .42f, 0, .42f}},
    {{.95f, 0, 0, 0, .95f, 0, 0, 0, .95f, 0, 0, 0, .95f, 0, 0, 0},
     {0, 0, 0, 0, .82f, 0, 0, 0, 0, 0, 0, 0, .82f, 0, 0, 0},
     {.32f, .32f, .90f, .32f, .32f, .32f, .90f, .32f, .32f, .32f, .90f, .32f, .32f, .32f, .90f, .32f},
     {0, 0, 0, .75f, 0, 0, .75f, 0, 0, 0, 0, .75f, 0, 0, .75f, 0},
     {0, 0, 0, 0, .88f, 0, 0, 0, 0, 0, 0, 0, .88f, 0, 0, 0},
     {0, 0, .62f, 0, 0, 0, .62f, 0, 0, 0, .62f, 0, 0, 0, .62f, 0},
     {0, 0, 0, 0, 0, .64f, 0, 0, 0, 0, 0, 0, 0, .64f, 0, 0},
     {.25f, .25f, .55f, .25f, .25f, .25f, .55f, .25f, .25f, .25f, .55f, .25f, .25f, .25f, .55f, .25f}},
    {{.88f, 0, 0, 0, .88f, 0, 0, 0, .88f, 0, 0, 0, .88f, 0, 0, 0},
     {0, 0, 0, .72f, 0, 0, .72f, 0, 0, 0, .72f, 0, 0, 0, .72f, 0},
     {0, 0, .68f, 0, 0, .68f, 0, 0, 0, .68f, 0, 0, 0, .68f, 0, 0},
     {.86f, 0, 0, .86f, 0, 0, .86f, 0, .86f, 0, 0, .86f, 0, 0, .86f, 0},
     {0, 0, 0, 0, .60f, 0, 0, 0, 0, 0, 0, 0, .60f, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, .52f, 0, 0, 0, 0, 0, 0, 0, .52f, 0},
     {0, 0, .74f, 0, 0, 0, 0, .74f, 0, 0, .74f, 0, 0, 0, 0, .74f},
     {.58f, .34f, .58f, .34f, .58f, .34f, .58f, .34f, .58f, .34f, .58f, .34f, .58f, .34f, .58f, .34f}},
};

}  // namespace

PatternPlayer::PatternPlayer() { load_kit_groove(1); }

// Overwrites the whole pattern, so edits made through the step setters are lost and every
// probability returns to 1. Kit numbers above 3 become 3, which keeps the table lookups in range.
// Sounding voices and the step position are left alone.
void PatternPlayer::load_kit_groove(std::uint8_t k) {
  kit = std::min<std::uint8_t>(k, 3);
  for (std::size_t r = 0; r < kRows; ++r) {
    probability[r].fill(1.0f);
    for (std::size_t s = 0; s < kSteps; ++s) velocity[r][s] = kGrooves[kit][r][s];
  }
}

void PatternPlayer::configure(bool enabled, std::uint8_t k, float lvl, float sw) {
  on = enabled;
  // Passing the kit already loaded skips the reload, so level, swing or the on switch can change
  // without wiping step edits.
  if (k != kit) load_kit_groove(k);
  if (std::isfinite(lvl)) level = std::clamp(lvl, 0.0f, 1.0f);
  // The 0.35 ceiling keeps the swing factors within 0.65 to 1.35, so no step length can reach
  // zero. A non-finite level or swing leaves the old value in place.
  if (std::isfinite(sw)) swing = std::clamp(sw, 0.0f, 0.35f);
}

// Bad indices and non-finite values are ignored. A hit copies its velocity when it starts, so an
// edit is heard the next time the step plays, not on a voice already sounding.
void PatternPlayer::set_step_velocity(std::uint8_t row, std::uint8_t step, float v) {
  if (row < kRows && step < kSteps && std::isfinite(v)) velocity[row][step] = std::clamp(v, 0.0f, 1.0f);
}

void PatternPlayer::set_step_probability(std::uint8_t row, std::uint8_t step, float p) {
  if (row < kRows && step < kSteps && std::isfinite(p)) probability[row][step] = std::clamp(p, 0.0f, 1.0f);
}

// Each call advances the one random state used for both the audio noise and the probability draws,
// so an added, dropped or reordered call changes everything drawn after it.
float PatternPlayer::noise() { return dsp::xorshift_noise(random_state); }

void PatternPlayer::play_step(double step_frames) {
  // Even steps are lengthened and odd ones shortened by the same amount, so a pair keeps its
  // length. With 6000 frames per step and swing 0.2 the pair lasts 7200 + 4800 = 12000 frames.
  const std::size_t i = static_cast<std::size_t>(step_index % kSteps);
  // The swing factor is formed in single precision, like the swing value itself.
  const float factor = i % 2 == 0 ? 1.0f + swing : 1.0f - swing;
  // The 64-frame floor matters only at very low rates: at 200 BPM and swing 0.35 the short step is
  // 0.04875 s, which is 64 frames at about 1313 Hz.
  frames_to_next_step = std::max(64.0, static_cast<double>(factor) * step_frames);
  for (std::size_t r = 0; r < kRows; ++r) {
    const float v = velocity[r][i];
    // Written as a negated comparison so that a NaN velocity is skipped too.
    if (!(v > 0.01f)) continue;
    const float p = std::clamp(probability[r][i], 0.0f, 1.0f);
    if (p <= 0.0f) continue;
    // Noise is drawn only for probabilities strictly between 0 and 0.999, so certain and
    // impossible hits leave the random sequence untouched.
    if (p < 0.999f && !(p >= std::fabs(noise()))) continue;
    // There is one voice per row, so a new hit cuts off whatever is left of the previous one.
    voices[r] = Voice{1.0f, 0.0f, 1.0f, std::min(v, 1.0f)};
  }
  step_index = (i + 1) % kSteps;
}

void PatternPlayer::render_add(std::span<float> left, std::span<float> right, double rate, double tempo_bpm) {
  if (dsp::fast_instrument_paths())
    render_add_fast(left, right, rate, tempo_bpm);
  else
    render_add_plain(left, right, rate, tempo_bpm);
}

void PatternPlayer::render_add_plain(std::span<float> left, std::span<float> right, double rate,
                                     double tempo_bpm) {
  const std::size_t n = std::min(left.size(), right.size());
  // While switched off, nothing advances: voices, countdown and noise stay frozen and carry on
  // from the same point when switched on again. The negated test also rejects a NaN rate.
  if (!(rate > 0.0) || !on || n == 0) return;
  const double tempo = std::clamp(std::isfinite(tempo_bpm) ? tempo_bpm : 120.0, 60.0, 200.0);
  const double step_frames = 60.0 / tempo * 0.25 * rate;
  const KitTuning& kt = kTuning[std::min<std::uint8_t>(kit, 3)];
  const float R = static_cast<float>(rate);
  constexpr float k2Pi = static_cast<float>(kTwoPi);
  const float g = level;

  for (std::size_t f = 0; f < n; ++f) {
    // The step fires before the frame is rendered, so a hit's first sample lands on the step's own
    // frame.
    if (frames_to_next_step <= 0.0) play_step(step_frames);
    frames_to_next_step -= 1.0;
    // Drawn once per frame even when no row sounds, and shared by all rows in that frame.
    const float nz = noise();
    float out_l = 0, out_r = 0;
    for (std::size_t r = 0; r < kRows; ++r) {
      Voice& v = voices[r];
      const float e = v.envelope;
      if (!(e > 0.0001f)) continue;
      const float a = v.aux;
      const float base = e * v.velocity * kRowGain[r];
      float y = 0;
      switch (r) {
        // The aux value glides the pitch down: kit 0 starts near 145 + 48 = 193 Hz and settles
        // towards 48 Hz, with the excess halving about every 154 frames.
        case 0:
          v.phase += k2Pi * (145.0f * a + kt.kick_base) / R;
          y = std::sin(v.phase) * base;
          v.envelope = e * kt.kick_decay;
          v.aux = a * 0.9955f;
          break;
        case 1:
          v.phase += k2Pi * 195.0f / R;
          y = (0.65f * nz + 0.35f * std::sin(v.phase)) * base * 0.55f;
          v.envelope = e * kt.snare_decay;
          break;
        case 2:
          y = nz * base * 0.32f;
          v.envelope = e * kt.hat_decay;
          break;
        case 3:
          v.phase += k2Pi * (1.0f + 0.4f * a) * kt.tone_hz / R;
          y = std::sin(v.phase) * base * 0.42f;
          v.envelope = e * 0.9975f;
          v.aux = a * 0.994f;
          break;
        case 4:
          v.phase += k2Pi * 95.0f / R;
          // The sine shapes the noise only while the envelope is above 0.55, about the first 373
          // frames; the tail is plain noise.
          y = (e > 0.55f ? (0.55f + 0.45f * std::fabs(std::sin(v.phase))) * nz : nz) * base * 0.48f;
          v.envelope = e * 0.9984f;
          break;
        case 5:
          v.phase += k2Pi * 5800.0f / R;
          y = (0.75f * nz + 0.25f * std::sin(v.phase)) * base * 0.28f;
          v.envelope = e * 0.99925f;
          break;
        case 6:
          v.phase += k2Pi * (920.0f + 360.0f * a) / R;
          y = (0.25f * nz + 0.75f * std::sin(v.phase)) * base;
          v.envelope = e * 0.9955f;
          v.aux = a * 0.988f;
          break;
        default:
          v.phase += k2Pi * 8200.0f / R;
          y = (0.65f + 0.35f * std::sin(v.phase)) * nz * base * 0.24f;
          v.envelope = e * 0.9968f;
          break;
      }
      // Keep the phase small so single-precision sines stay accurate over long runs.
      if (v.phase > k2Pi) v.phase -= k2Pi * std::floor(v.phase / k2Pi);
      out_l += y * kWeightL[r];
      out_r += y * kWeightR[r];
    }
    left[f] += out_l * g;
    right[f] += out_r * g;
  }
}

// ---- fast form ----
//
// Between two steps every row sounds on its own: each runs over the stretch in a loop of its own,
// with its voice in locals and its pitch step worked out once where it does not glide, adding
// into per-frame sums in the row order of the plain form. The noise, shared by the rows, is drawn
// beforehand in frame order, with the steps' own draws in their places.

namespace {

// A row's voice over `count` frames; `y` gives the row's sample from its voice (and may move
// the phase and aux), the envelope decays by `decay` per frame.
template <typename Sample>
[[gnu::always_inline]] inline void run_row(PatternPlayer::Voice& voice, const float* nz, float* out_l, float* out_r,
                                           std::size_t count, float decay, float weight_l, float weight_r,
                                           Sample y_of) {
  constexpr float k2Pi = static_cast<float>(kTwoPi);
  // The voice is worked on in locals and written back after the loop, also when it ends early, so
  // the next stretch continues from the exact state.
  float e = voice.envelope, phase = voice.phase, a = voice.aux;
  const float vel = voice.velocity;
  for (std::size_t f = 0; f < count; ++f) {
    // Leaving the loop is enough because no hit can start inside a stretch and the envelope only
    // falls, so a voice under the cutoff stays silent to the end.
    if (!(e > 0.0001f)) break;
    const float y = y_of(e, phase, a, e * vel, nz[f]);
    e = e * decay;
    if (phase > k2Pi) phase -= k2Pi * std::floor(phase / k2Pi);
    out_l[f] += y * weight_l;
    out_r[f] += y * weight_r;
  }
  voice.envelope = e;
  voice.phase = phase;
  voice.aux = a;
}

}  // namespace

// Expects a stretch with no step inside it and noise already filled in for all its frames. An
// empty stretch occurs when a step falls on a chunk's first frame.
void PatternPlayer::render_rows(const float* nz, float* out_l, float* out_r, std::size_t count, float R) {
  if (count == 0) return;
  const KitTuning& kt = kTuning[std::min<std::uint8_t>(kit, 3)];
  constexpr float k2Pi = static_cast<float>(kTwoPi);
  // The rows add into these sums, so they must start from zero.
  for (std::size_t f = 0; f < count; ++f) out_l[f] = out_r[f] = 0.0f;
  const float kick_base = kt.kick_base, tone_hz = kt.tone_hz;
  run_row(voices[0], nz, out_l, out_r, count, kt.kick_decay, kWeightL[0], kWeightR[0],
          [&](float, float& ph, float& a, float ev, float) {
            ph += k2Pi * (145.0f * a + kick_base) / R;
            const float y = std::sin(ph) * (ev * kRowGain[0]);
            a = a * 0.9955f;
            return y;
          });
  // Constant pitch steps keep the grouping of the plain form's expression, so that they round
  // alike.
  const float step1 = k2Pi * 195.0f / R;
  run_row(voices[1], nz, out_l, out_r, count, kt.snare_decay, kWeightL[1], kWeightR[1],
          [&](float, float& ph, float&, float ev, float n) {
            ph += step1;
            return (0.65f * n + 0.35f * std::sin(ph)) * (ev * kRowGain[1]) * 0.55f;
          });
  run_row(voices[2], nz, out_l, out_r, count, kt.hat_decay, kWeightL[2], kWeightR[2],
          [&](float, float&, float&, float ev, float n) { return n * (ev * kRowGain[2]) * 0.32f; });
  run_row(voices[3], nz, out_l, out_r, count, 0.9975f, kWeightL[3], kWeightR[3],
          [&](float, float& ph, float& a, float ev, float) {
            ph += k2Pi * (1.0f + 0.4f * a) * tone_hz / R;
            const float y = std::sin(ph) * (ev * kRowGain[3]) * 0.42f;
            a = a * 0.994f;
            return y;
          });
  const float step4 = k2Pi * 95.0f / R;
  run_row(voices[4], nz, out_l, out_r, count, 0.9984f, kWeightL[4], kWeightR[4],
          [&](float e, float& ph, float&, float ev, float n) {
            ph += step4;
            return (e > 0.55f ? (0.55f + 0.45f * std::fabs(std::sin(ph))) * n : n) * (ev * kRowGain[4]) * 0.48f;
          });
  const float step5 = k2Pi * 5800.0f / R;
  run_row(voices[5], nz, out_l, out_r, count, 0.99925f, kWeightL[5], kWeightR[5],
          [&](float, float& ph, float&, float ev, float n) {
            ph += step5;
            return (0.75f * n + 0.25f * std::sin(ph)) * (ev * kRowGain[5]) * 0.28f;
          });
  run_row(voices[6], nz, out_l, out_r, count, 0.9955f, kWeightL[6], kWeightR[6],
          [&](float, float& ph, float& a, float ev, float n) {
            ph += k2Pi * (920.0f + 360.0f * a) / R;
            const float y = (0.25f * n + 0.75f * std::sin(ph)) * (ev * kRowGain[6]);
            a = a * 0.988f;
            return y;
          });
  const float step7 = k2Pi * 8200.0f / R;
  run_row(voices[7], nz, out_l, out_r, count, 0.9968f, kWeightL[7], kWeightR[7],
          [&](float, float& ph, float&, float ev, float n) {
            ph += step7;
            return (0.65f + 0.35f * std::sin(ph)) * n * (ev * kRowGain[7]) * 0.24f;
          });
}

void PatternPlayer::render_add_fast(std::span<float> left, std::span<float> right, double rate, double tempo_bpm) {
  const std::size_t n = std::min(left.size(), right.size());
  if (!(rate > 0.0) || !on || n == 0) return;
  const double tempo = std::clamp(std::isfinite(tempo_bpm) ? tempo_bpm : 120.0, 60.0, 200.0);
  const double step_frames = 60.0 / tempo * 0.25 * rate;
  const float R = static_cast<float>(rate);
  const float g = level;
  // Work goes through fixed stack buffers: 600 frames are handled as 256, 256 and 88. Voices and
  // countdown carry over between chunks.
  constexpr std::size_t kChunk = 256;
  float nz[kChunk], out_l[kChunk], out_r[kChunk];
  for (std::size_t base = 0; base < n; base += kChunk) {
    const std::size_t m = std::min(kChunk, n - base);
    std::size_t seg = 0;
    for (std::size_t f = 0; f < m; ++f) {
      if (frames_to_next_step <= 0.0) {
        // Frames before the step must be rendered first, because play_step overwrites voices still
        // sounding in them. With a step due at frame 100 of a full chunk, frames 0 to 99 use the
        // old voices and 100 to 255 the new ones.
        render_rows(nz + seg, out_l + seg, out_r + seg, f - seg, R);
        seg = f;
        play_step(step_frames);
      }
      frames_to_next_step -= 1.0;
      nz[f] = noise();
    }
    // Renders the frames from the last step, or from the chunk's start if none fired, up to its
    // end.
    render_rows(nz + seg, out_l + seg, out_r + seg, m - seg, R);
    float* l = left.data() + base;
    float* r = right.data() + base;
    for (std::size_t f = 0; f < m; ++f) {
      l[f] += out_l[f] * g;
      r[f] += out_r[f] * g;
    }
  }
}

}  // namespace kavrel::engine
