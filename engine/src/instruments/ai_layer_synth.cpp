#include "instruments/ai_layer_synth.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "dsp/xorshift.h"

namespace kavrel::engine {

namespace {


constexpr int kRootMinor[12] = {32, 39, 34, 29, 36, 31, 38, 33, 28, 35, 30, 37};
constexpr int kRootMajor[12] = {35, 30, 37, 32, 39, 34, 29, 36, 31, 38, 33, 28};

float wrap(float p) { return p - std::floor(p); }
float fracd(double v) { return static_cast<float>(v - std::floor(v)); }

}  // namespace

void AiLayerSynth::set_state(std::uint8_t layer_mask, float gain, std::uint8_t m) {
  mask = layer_mask & 0x1F;
  if (std::isfinite(gain)) gain_db = std::clamp(gain, -24.0f, 12.0f);
  mode = std::min<std::uint8_t>(m, 3);
}

int AiLayerSynth::root_note(std::uint8_t letter, std::uint8_t number, bool* major) {
  *major = letter == 1;
  if (letter > 1 || number < 1 || number > 12) {
    if (letter > 1) *major = false;
    return 33;
  }
  return letter == 1 ? kRootMajor[number - 1] : kRootMinor[number - 1];
}

float AiLayerSynth::note_hz(double midi_note) {
  return static_cast<float>(440.0 * std::pow(2.0, (midi_note - 69.0) / 12.0));
}

void AiLayerSynth::fire_events(std::uint64_t S, int R, bool major) {
  const unsigned q = static_cast<unsigned>(S % 4), s = static_cast<unsigned>(S % 16),
                 bar = static_cast<unsigned>((S / 16) % 4);
  // Hat.
  if (q == 2) {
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
    perc_phase = 0;
  }
  // Bass.
  int interval = -1;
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
    int B = R + 24;
    if (bar == 3) B += major ? 5 : -2;
    const int third = B + (major ? 4 : 3);
    const int top = bar % 2 == 0 ? B + 7 : B + (major ? 11 : 10);
    pad_hz = {note_hz(B), note_hz(third), note_hz(top)};
    pad_env = (s == 0 || s == 6) ? 0.85f : 0.62f;
  }
  // Stab.
  if (s == 0 && bar % 2 == 0) {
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
    lead_hz = static_cast<float>(440.0 * std::pow(2.0, (R - 33 + lead) / 12.0));
    lead_env = 0.88f;
    lead_pan = q < 2 ? -0.45f : 0.45f;
  }
}

void AiLayerSynth::render_add(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                              double sample_rate, std::uint8_t key_letter, std::uint8_t key_number) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  const bool on = mode != 0 && mask != 0;
  if (!on && master_level <= 0.0001f) return;

  const float mode_factor = mode == 1 ? 0.16f : mode == 2 ? 0.2496f : 0.32f;
  const bool clock_ok = clock.present && std::isfinite(clock.tempo_bpm) && std::isfinite(clock.beat);
  const float master_target =
      on && clock_ok ? std::min(1.4f, mode_factor * std::pow(10.0f, gain_db / 20.0f)) : 0.0f;
  const double r = std::max(std::isfinite(sample_rate) ? sample_rate : 8000.0, 8000.0);
  const float ro = static_cast<float>(std::min(r, 384000.0));
  const double tempo = std::clamp(clock_ok ? clock.tempo_bpm : 124.0, 40.0, 240.0);
  const double beats_per_frame = tempo / 60.0 / r;
  const double start_beat = clock_ok ? clock.beat : 0.0;
  const float c = 1.0f - std::exp(-1.0f / (0.025f * ro));
  bool major = false;
  const int R = root_note(key_letter, key_number, &major);
  const float stab_step = note_hz(R + 31) / ro;

  for (std::size_t i = 0; i < n; ++i) {
    master_level += (master_target - master_level) * c;
    for (std::size_t k = 0; k < 5; ++k)
      layer_levels[k] += (((mask >> k) & 1u ? 1.0f : 0.0f) - layer_levels[k]) * c;
    if (master_level <= 0.00001f) continue;

    const double b = std::max(0.0, start_beat + static_cast<double>(i) * beats_per_frame);
    const std::uint64_t S = static_cast<std::uint64_t>(std::floor(4.0 * b));
    if (clock_ok && S != last_sixteenth) {
      last_sixteenth = S;
      fire_events(S, R, major);
    }
    const float nz = dsp::xorshift_noise(random_state);
    float L = 0, Rr = 0;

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
        perc_phase = wrap(perc_phase + (360.0f * perc_env + 210.0f) / ro);
        d += std::sin(kTwoPiF * perc_phase) * perc_env * 0.48f;
        perc_env *= 0.9955f;
      }
      drum_hp += (d - drum_hp) * 0.036f;
      const float y = (d - drum_hp) * layer_levels[0];
      L += 0.96f * y;
      Rr += 1.04f * y;
    }
    if (layer_levels[1] > 0.0001f && bass_env > 0.0001f) {
      bass_phase1 = wrap(bass_phase1 + bass_hz / ro);
      bass_phase2 = wrap(bass_phase2 + 0.5f * bass_hz / ro);
      const float osc = 0.58f * (2.0f * bass_phase1 - 1.0f) + 0.52f * std::sin(kTwoPiF * bass_phase2);
      const float k = std::clamp(0.14f * bass_env + 0.045f, 0.03f, 0.25f);
      bass_s1 += (osc * bass_env - bass_s1) * k;
      bass_s2 += (bass_s1 - bass_s2) * k;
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
        V[k] = 0.4f * std::sin(kTwoPiF * pad_phase[k]) + 0.6f * (4.0f * std::fabs(pad_phase[k] - 0.5f) - 1.0f);
      }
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
      lead_s1 += (x - lead_s1) * 0.19f;
      lead_s2 += (lead_s1 - lead_s2) * 0.07f;
      lead_s3 += ((lead_s1 - lead_s2) - lead_s3) * 0.28f;
      const float gl = std::clamp(0.707f - 0.35f * lead_pan, 0.25f, 1.0f);
      const float gr = std::clamp(0.707f + 0.35f * lead_pan, 0.25f, 1.0f);
      L += lead_s3 * layer_levels[3] * gl;
      Rr += lead_s3 * layer_levels[3] * gr;
      lead_env *= 0.9989f;
    }
    if (layer_levels[4] > 0.0001f) {
      const float lv = layer_levels[4];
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
        const float e = std::sin(kTwoPiF * wrap(2.0f * stab_phase)) * stab_env * 0.18f * lv;
        L += a + e;
        Rr += a - e;
        stab_env *= 0.9995f;
      }
    }
    left[i] += std::tanh(master_level * L);
    right[i] += std::tanh(master_level * Rr);
  }
}

}  // namespace kavrel::engine
