#include "instruments/pattern_player.h"

#include <algorithm>
#include <cmath>

#include "dsp/xorshift.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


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
constexpr float kWeightL[8] = {1.0f, 1.0f, 0.95f, 1.08f, 1.02f, 0.92f, 0.424f, 0.96f};
constexpr float kWeightR[8] = {1.0f, 1.0f, 1.05f, 0.92f, 0.98f, 1.08f, 0.376f, 1.04f};

// Grooves as velocity per step, rows 0..7.
using Groove = float[8][16];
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

void PatternPlayer::load_kit_groove(std::uint8_t k) {
  kit = std::min<std::uint8_t>(k, 3);
  for (std::size_t r = 0; r < kRows; ++r) {
    probability[r].fill(1.0f);
    for (std::size_t s = 0; s < kSteps; ++s) velocity[r][s] = kGrooves[kit][r][s];
  }
}

void PatternPlayer::configure(bool enabled, std::uint8_t k, float lvl, float sw) {
  on = enabled;
  if (k != kit) load_kit_groove(k);
  if (std::isfinite(lvl)) level = std::clamp(lvl, 0.0f, 1.0f);
  if (std::isfinite(sw)) swing = std::clamp(sw, 0.0f, 0.35f);
}

void PatternPlayer::set_step_velocity(std::uint8_t row, std::uint8_t step, float v) {
  if (row < kRows && step < kSteps && std::isfinite(v)) velocity[row][step] = std::clamp(v, 0.0f, 1.0f);
}

void PatternPlayer::set_step_probability(std::uint8_t row, std::uint8_t step, float p) {
  if (row < kRows && step < kSteps && std::isfinite(p)) probability[row][step] = std::clamp(p, 0.0f, 1.0f);
}

float PatternPlayer::noise() { return dsp::xorshift_noise(random_state); }

void PatternPlayer::play_step(double step_frames) {
  const std::size_t i = static_cast<std::size_t>(step_index % kSteps);
  // The swing factor is formed in single precision, like the swing value itself.
  const float factor = i % 2 == 0 ? 1.0f + swing : 1.0f - swing;
  frames_to_next_step = std::max(64.0, static_cast<double>(factor) * step_frames);
  for (std::size_t r = 0; r < kRows; ++r) {
    const float v = velocity[r][i];
    if (!(v > 0.01f)) continue;
    const float p = std::clamp(probability[r][i], 0.0f, 1.0f);
    if (p <= 0.0f) continue;
    if (p < 0.999f && !(p >= std::fabs(noise()))) continue;
    voices[r] = Voice{1.0f, 0.0f, 1.0f, std::min(v, 1.0f)};
  }
  step_index = (i + 1) % kSteps;
}

void PatternPlayer::render_add(std::span<float> left, std::span<float> right, double rate, double tempo_bpm) {
  const std::size_t n = std::min(left.size(), right.size());
  if (!(rate > 0.0) || !on || n == 0) return;
  const double tempo = std::clamp(std::isfinite(tempo_bpm) ? tempo_bpm : 120.0, 60.0, 200.0);
  const double step_frames = 60.0 / tempo * 0.25 * rate;
  const KitTuning& kt = kTuning[std::min<std::uint8_t>(kit, 3)];
  const float R = static_cast<float>(rate);
  constexpr float k2Pi = static_cast<float>(kTwoPi);
  const float g = level;

  for (std::size_t f = 0; f < n; ++f) {
    if (frames_to_next_step <= 0.0) play_step(step_frames);
    frames_to_next_step -= 1.0;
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

}  // namespace kavrel::engine
