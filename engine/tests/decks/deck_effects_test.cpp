// Every deck effect of the FX row sounds at the amount its key lights it with (echo 0.28, reverb
// 0.22, phaser 0.3), and the channel filter cuts: a beat-aligned track rendered offline through
// the real mix graph, once dry and once with the effect on, differs the way the effect should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "core/audio_engine.h"
#include "core/offline_driver.h"
#include "core/rt_records.h"
#include "../support/fft.h"
#include "deck_fixtures.h"

namespace kavrel::engine {
namespace {

constexpr double kRate = 48000;
constexpr double kBeatS = 0.5;  // 120 BPM, first beat at 0

// A 2 kHz blip of 10 ms on every beat, over silence.
std::string clicks_file() {
  const auto path = testing::scratch_dir() / "fx-clicks.wav";
  if (!std::filesystem::exists(path))
    testing::run_tool("sox -n -r 48000 -c 2 -b 24 " + path.string() +
                      " synth 0.01 sine 2000 fade t 0.001 0.01 0.004 gain -8 pad 0 0.49 repeat 15");
  return path.string();
}

// Steady pink noise, the same in every run (sox's repeatable mode).
std::string noise_file() {
  const auto path = testing::scratch_dir() / "fx-noise.wav";
  if (!std::filesystem::exists(path))
    testing::run_tool("sox -R -n -r 48000 -c 2 -b 24 " + path.string() + " synth 8 pinknoise gain -14");
  return path.string();
}

// The master's left channel of deck A playing `file` from its start for `play_s` seconds, then
// stopped for `after_s` more; `setup` runs before play.
std::vector<float> render(const std::string& file, const std::function<void(AudioEngine&)>& setup, double play_s,
                          double after_s = 0) {
  OfflineDriver driver(kRate, 512);
  EXPECT_TRUE(driver.start().ok());
  AudioEngine& e = driver.engine();
  const LoadHints hints{120.0, 0.0, contracts::CamelotKey{8, contracts::CamelotMode::A}};
  EXPECT_EQ(e.load_track_with_meta(0, "fx", file, hints), "");
  setup(e);
  e.push_rt_command(rt::play_pause(0, true));
  std::vector<float> out;
  auto run = [&](double seconds) {
    const auto blocks = static_cast<int>(std::ceil(seconds * kRate / driver.block_frames()));
    for (int b = 0; b < blocks; ++b) {
      EXPECT_TRUE(driver.render_block());
      const auto left = driver.channel(0);
      out.insert(out.end(), left.begin(), left.end());
    }
  };
  run(play_s);
  if (after_s > 0) {
    e.push_rt_command(rt::play_pause(0, false));
    run(after_s);
  }
  return out;
}

auto light(std::uint8_t slot, std::uint8_t type, float amount) {
  return [=](AudioEngine& e) { e.push_rt_command(rt::set_fx(0, slot, type, amount, true)); };
}

double rms(const std::vector<float>& x, double from_s, double to_s) {
  const auto a = static_cast<std::size_t>(from_s * kRate), b = std::min(x.size(), static_cast<std::size_t>(to_s * kRate));
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(x[i]) * x[i];
  return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0;
}

double db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// The first frame at or after `from_s` where the signal onsets (crosses `level`).
double onset(const std::vector<float>& x, double from_s, double level) {
  for (auto i = static_cast<std::size_t>(from_s * kRate); i < x.size(); ++i)
    if (std::fabs(x[i]) > level) return static_cast<double>(i) / kRate;
  return -1;
}

// Magnitude spectrum (Hann, 4096 points) of the stretch starting at `from_s`.
std::vector<double> spectrum(const std::vector<float>& x, double from_s) {
  constexpr std::size_t n = 4096;
  const auto at = static_cast<std::size_t>(from_s * kRate);
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = x[at + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
  kavrel::test_support::fft(a);
  std::vector<double> m(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) m[k] = std::abs(a[k]);
  return m;
}

// The effect's gain in dB per 1/6-octave band from 200 Hz up to 8 kHz between two renders of the
// same material, over the same 85 ms stretch from `from_s`.
std::vector<double> band_gains(const std::vector<float>& dry, const std::vector<float>& wet, double from_s) {
  std::vector<double> gains;
  const double bin = kRate / 4096;
  const auto d = spectrum(dry, from_s), w = spectrum(wet, from_s);
  for (double lo = 200; lo < 8000; lo *= std::pow(2.0, 1.0 / 6)) {
    const double hi = lo * std::pow(2.0, 1.0 / 6);
    double ed = 0, ew = 0;
    for (auto k = static_cast<std::size_t>(lo / bin); k < static_cast<std::size_t>(hi / bin); ++k) {
      ed += d[k] * d[k];
      ew += w[k] * w[k];
    }
    gains.push_back(10 * std::log10((ew + 1e-20) / (ed + 1e-20)));
  }
  return gains;
}

TEST(DeckEffects, EchoRepeatsEachBeatAtItsDivision) {
  const auto dry = render(clicks_file(), [](AudioEngine&) {}, 2.0);
  const auto wet = render(clicks_file(), light(0, 0, 0.28f), 2.0);
  // The slot's division is three quarters of a beat: the first beat's blip comes back that much
  // later, some 15 dB down, where the dry render is silent.
  const double echo = 0.75 * kBeatS;
  const double click = rms(wet, 0.0, 0.012);
  const double repeat = rms(wet, echo, echo + 0.012);
  EXPECT_GT(db(repeat / click), -20.0);
  EXPECT_LT(db(rms(dry, echo, echo + 0.012) / click), -60.0);
  EXPECT_NEAR(onset(wet, 0.02, 0.5 * repeat) - onset(wet, 0.0, 0.5 * click), echo, 0.002);
  // And again a division later, lower.
  const double second = rms(wet, 2 * echo, 2 * echo + 0.012) - rms(dry, 2 * echo, 2 * echo + 0.012);
  EXPECT_LT(second, repeat);
  std::printf("echo: first repeat %.1f dB after %.1f ms, second %.1f dB\n", db(repeat / click),
              1000 * (onset(wet, 0.02, 0.5 * repeat) - onset(wet, 0.0, 0.5 * click)), db(second / click));
}

TEST(DeckEffects, ReverbRingsOnAfterTheDeckStops) {
  const auto dry = render(noise_file(), [](AudioEngine&) {}, 2.0, 1.5);
  const auto wet = render(noise_file(), light(1, 1, 0.22f), 2.0, 1.5);
  const double playing = rms(dry, 1.0, 2.0);
  const double early = rms(wet, 2.15, 2.65) / playing, late = rms(wet, 2.65, 3.15) / playing;
  EXPECT_LT(db(rms(dry, 2.15, 2.65) / playing), -60.0);
  EXPECT_GT(db(early), -27.0) << "the tail after the stop";
  EXPECT_LT(late, early) << "a tail decays";
  EXPECT_GT(db(late), -50.0);
  std::printf("reverb: tail %.1f dB in the first half second after the stop, %.1f dB in the next\n", db(early),
              db(late));
}

TEST(DeckEffects, PhaserSweepsNotchesThroughTheSpectrum) {
  const auto dry = render(noise_file(), [](AudioEngine&) {}, 3.0);
  const auto wet = render(noise_file(), light(2, 2, 0.3f), 3.0);
  // The same noise through both renders: the bands' gains are the phaser's response, sampled an
  // eighth of a beat apart while its sweep moves.
  std::vector<long> deepest;
  for (double at : {2.0, 2.0625, 2.125, 2.1875}) {
    const auto g = band_gains(dry, wet, at);
    const auto lowest = std::min_element(g.begin(), g.end());
    EXPECT_LT(*lowest, -1.5) << at;
    deepest.push_back(lowest - g.begin());
    std::printf("phaser at %.4f s: deepest notch %.1f dB near %.0f Hz\n", at, *lowest,
                200 * std::pow(2.0, (static_cast<double>(lowest - g.begin()) + 0.5) / 6));
  }
  std::sort(deepest.begin(), deepest.end());
  EXPECT_GE(std::unique(deepest.begin(), deepest.end()) - deepest.begin(), 3) << "the notches move";
}

TEST(DeckEffects, FilterCutsAboveItsCutoff) {
  const auto dry = render(noise_file(), [](AudioEngine&) {}, 1.5);
  // Half-way to the low-pass end: the cutoff is near 1.8 kHz.
  const auto cut = render(noise_file(), [](AudioEngine& e) { e.push_rt_command(rt::set_filter(0, -0.5f)); }, 1.5);
  const auto g = band_gains(dry, cut, 1.0);
  const double at200 = g[0], at4k = g[26], at7k = g[30];
  EXPECT_LT(std::fabs(at200), 1.0);
  EXPECT_LT(at4k, -10.0);
  EXPECT_LT(at7k, -18.0);
  std::printf("filter: %.1f dB near 200 Hz, %.1f dB near 4 kHz, %.1f dB near 7 kHz\n", at200, at4k, at7k);
}

}  // namespace
}  // namespace kavrel::engine
