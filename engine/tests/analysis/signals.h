#pragma once
// Synthetic test material for the analysers: drum patterns and chords.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kavrel::test {

struct DrumPattern {
  double bpm = 120.0;
  double end_bpm = 0.0;  // > 0: the tempo glides linearly to this by the end
  double seconds = 60.0;
  double rate = 22050.0;
  double first_beat = 0.25;
  bool offbeat_hats = false;
  bool accent_downbeats = true;
};

// Kicks on every beat (louder on every fourth), a hi-hat on every beat (and every off-beat when
// asked). Returns the samples; `beat_times` receives the true beat times.
inline std::vector<float> drum_track(const DrumPattern& p, std::vector<double>* beat_times = nullptr) {
  const auto total = static_cast<std::size_t>(p.seconds * p.rate);
  std::vector<float> out(total, 0.0f);
  std::uint32_t noise = 12345;
  const auto next_noise = [&] {
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  const auto add_kick = [&](double t, double gain) {
    const auto start = static_cast<std::size_t>(t * p.rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.15 * p.rate) && start + i < total; ++i) {
      const double s = static_cast<double>(i) / p.rate;
      const double freq = 55.0 + 60.0 * std::exp(-s / 0.02);
      out[start + i] += static_cast<float>(gain * std::exp(-s / 0.05) *
                                           std::sin(2.0 * std::numbers::pi * freq * s));
    }
  };
  const auto add_hat = [&](double t, double gain) {
    const auto start = static_cast<std::size_t>(t * p.rate);
    double prev = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.03 * p.rate) && start + i < total; ++i) {
      const double s = static_cast<double>(i) / p.rate;
      const double n = next_noise();
      out[start + i] += static_cast<float>(gain * std::exp(-s / 0.008) * (n - prev));
      prev = n;
    }
  };
  double t = p.first_beat;
  int index = 0;
  while (t < p.seconds) {
    if (beat_times != nullptr) beat_times->push_back(t);
    add_kick(t, p.accent_downbeats && index % 4 == 0 ? 0.9 : 0.6);
    add_hat(t, 0.15);
    const double bpm =
        p.end_bpm > 0.0 ? p.bpm + (p.end_bpm - p.bpm) * (t / p.seconds) : p.bpm;
    const double period = 60.0 / bpm;
    if (p.offbeat_hats) add_hat(t + period / 2.0, 0.15);
    t += period;
    ++index;
  }
  return out;
}

// Sustained chords of harmonic-rich tones, each chord a list of MIDI notes, `chord_seconds` each.
inline std::vector<float> chord_track(const std::vector<std::vector<int>>& chords,
                                      double chord_seconds, double rate, int repeats = 1) {
  std::vector<float> out;
  for (int r = 0; r < repeats; ++r) {
    for (const auto& chord : chords) {
      const auto n = static_cast<std::size_t>(chord_seconds * rate);
      const std::size_t base = out.size();
      out.resize(base + n, 0.0f);
      for (int note : chord) {
        const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (int h = 1; h <= 4; ++h) {
          const double amp = 0.12 / h;
          for (std::size_t i = 0; i < n; ++i) {
            out[base + i] += static_cast<float>(
                amp * std::sin(2.0 * std::numbers::pi * f * h * static_cast<double>(i) / rate));
          }
        }
      }
    }
  }
  return out;
}

}  // namespace kavrel::test
