/*
 * Feeds known signals to the master meter in blocks and checks the loudness, peaks, clip flag and
 * 31 spectrum bands it reports against calculated values or ffmpeg's own measurement. The meter
 * keeps state from block to block, such as its loudness window, falling peaks and held maximum, so
 * each test creates its own and the order of feeding and reading matters. Small helpers cut a
 * signal into blocks and fetch the readings. One test runs ffmpeg as a child process and exchanges
 * temporary files with it, and the last one reads the spectrum while another thread feeds the
 * meter.
 */
#include "dsp/meter.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/spectrum_analyzer.h"
#include "dsp_test_util.h"

// POSIX leaves this declaration to the program. It hands the test's own environment to ffmpeg.
extern char** environ;

namespace {

using namespace dsp_test;

struct MeterDeleter {
  void operator()(KavrelMasterMeter* m) const { kavrel_meter_destroy(m); }
};
using Meter = std::unique_ptr<KavrelMasterMeter, MeterDeleter>;

// A null r meters the signal as mono. The last block may be shorter: 4800 samples in blocks of 512
// end with one of 192. Peaks fall block by block, so the block size can affect readings.
void run(KavrelMasterMeter* m, const std::vector<float>& l, const std::vector<float>* r,
         uint32_t block = 512) {
  for (size_t at = 0; at < l.size(); at += block) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(block, l.size() - at));
    kavrel_meter_process(m, l.data() + at, r ? r->data() + at : nullptr, n);
  }
}

// The gain reduction is supplied by the caller and comes back in the snapshot unchanged.
KavrelMeterSnapshot snap(KavrelMasterMeter* m, double gr = 0.0) {
  KavrelMeterSnapshot s{};
  kavrel_meter_snapshot(m, &s, gr);
  return s;
}

std::vector<float> bands(KavrelMasterMeter* m) {
  std::vector<float> b(31);
  kavrel_meter_spectrum_bands(m, b.data());
  return b;
}

// The K-weighted high-pass numerator is scaled by 1/a0, which reads 0.043 dB below the
// published filter pair at every frequency.
constexpr double kNumeratorScaleDb = -0.0432;

TEST(MasterMeter, MomentaryLoudnessOfTheReferenceSine) {
  const auto s = sine(997, 48000, 48000, 1.0);
  const std::vector<float> zeros(s.size(), 0.0f);
  struct {
    const std::vector<float>* right;
    bool mono;
    // A full-scale 997 Hz sine in one channel reads -3.01. The same sine in both channels doubles
    // the power, which adds 3.01 dB and gives 0. Mono is expected to read like two equal channels,
    // so it also gives 0.
    double want;
  } cases[] = {{&zeros, false, -3.0103}, {&s, false, 0.0}, {nullptr, true, 0.0}};
  for (const auto& c : cases) {
    Meter m(kavrel_meter_create(48000));
    run(m.get(), s, c.right);
    EXPECT_NEAR(snap(m.get()).momentary_lufs, c.want + kNumeratorScaleDb, 0.01) << c.mono;
  }
  // With less than 400 ms metered, the loudness covers what there is.
  Meter m(kavrel_meter_create(48000));
  // 4800 samples are 100 ms. Averaging them over a full 400 ms window would read about 6 dB too
  // low.
  std::vector<float> short_l(s.begin(), s.begin() + 4800);
  run(m.get(), short_l, &short_l);
  EXPECT_NEAR(snap(m.get()).momentary_lufs, kNumeratorScaleDb, 0.02);
  // A meter that has received nothing reports the floor of -120 rather than minus infinity.
  EXPECT_EQ(snap(Meter(kavrel_meter_create(48000)).get()).momentary_lufs, -120.0);
}

// Test-local 32-bit float WAV writer.
void write_float_wav(const std::string& path, const std::vector<float>& l,
                     const std::vector<float>& r, uint32_t rate) {
  std::ofstream f(path, std::ios::binary);
  // Numbers are written in the machine's own byte order, which must be little-endian to match the
  // WAV format.
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // A frame takes 8 bytes, two channels of 4-byte floats. The same 8 gives the byte rate and the
  // frame size in the header below.
  const auto data_bytes = static_cast<uint32_t>(l.size() * 8);
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for the WAVE tag, 24 for the format chunk
  // and 8 for the data chunk's header make 36, plus the samples.
  u32(36 + data_bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(rate);
  u32(rate * 8);
  u16(8);
  u16(32);
  f.write("data", 4);
  u32(data_bytes);
  for (size_t i = 0; i < l.size(); ++i) {
    f.write(reinterpret_cast<const char*>(&l[i]), 4);
    f.write(reinterpret_cast<const char*>(&r[i]), 4);
  }
}

// Momentary loudness values ffmpeg's ebur128 filter reports for the file, one per 100 ms.
std::vector<double> ffmpeg_momentary(const std::string& wav, const std::string& out) {
  // The first filter attaches its readings to the audio frames and the second prints the momentary
  // one to a text file. Colons and commas separate options and filters here, so the output path
  // must not contain them.
  const std::string filter = "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.M:file=" + out;
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error",
                                   "-y",     "-i",           wav,        "-af",       filter,
                                   "-f",     "null",         "-"};
  // These pointers refer to the strings in args, which must stay unchanged until the process has
  // been started. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // An empty result stands for ffmpeg not starting or ending with an error; the caller's check on
  // the number of readings turns that into a test failure.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  // The text file is complete only after ffmpeg has ended, so it is read after this wait.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  std::vector<double> values;
  std::ifstream in(out);
  std::string line;
  const std::string key = "lavfi.r128.M=";
  while (std::getline(in, line)) {
    // Keeps lines that begin with the key and skips the frame and time lines printed between them.
    if (line.rfind(key, 0) == 0) values.push_back(std::stod(line.substr(key.size())));
  }
  return values;
}

TEST(MasterMeter, MomentaryLoudnessAgreesWithFfmpegEbur128) {
  // The process id keeps test runs that happen at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("kavrel_meter_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  struct {
    uint32_t rate;
    float level;
  } cases[] = {{48000, 0.25f}, {44100, 0.05f}, {96000, 0.5f}};
  for (const auto& c : cases) {
    // Stationary programme-like material: bass, mids, a bright tone and noise, different per
    // channel, so that the K-weighting's shelf and high-pass both matter.
    const size_t n = c.rate * 3;
    const auto bass = sine(60, c.rate, n, 1.0), mid = sine(700, c.rate, n, 0.6);
    const auto top = sine(9000, c.rate, n, 0.4);
    std::vector<float> l(n), r(n);
    for (size_t i = 0; i < n; ++i) {
      l[i] = c.level * (bass[i] + top[i] + 0.3f * noise(rng));
      r[i] = c.level * (mid[i] + 0.5f * noise(rng));
    }
    const std::string wav = (dir / ("sig_" + std::to_string(c.rate) + ".wav")).string();
    write_float_wav(wav, l, r, c.rate);
    const auto reference = ffmpeg_momentary(wav, (dir / "m.txt").string());
    // Three seconds at one reading per 100 ms give about 30, so more than 20 shows that ffmpeg
    // went through most of the file.
    ASSERT_GT(reference.size(), 20u) << "ffmpeg ebur128 gave no readings";

    Meter m(kavrel_meter_create(c.rate));
    run(m.get(), l, &r, 480);
    // Compares the last readings, when both 400 ms windows are full. The material is steady, so a
    // small difference in where the windows end hardly matters.
    EXPECT_NEAR(snap(m.get()).momentary_lufs, reference.back(), 0.1) << c.rate;
  }
  std::filesystem::remove_all(dir);
}

TEST(MasterMeter, SpectrumBandsOfAFullScaleSine) {
  Meter m(kavrel_meter_create(48000));
  EXPECT_EQ(bands(m.get()), std::vector<float>(31, -90.0f));
  const auto s = sine(997, 48000, 48000, 1.0);
  run(m.get(), s, &s);
  const auto b = bands(m.get());
  EXPECT_NEAR(b[17], 1.76, 0.05);  // 1000 Hz band: Hann main lobe power sums to 1.5
  // Bands are a third of an octave apart, so 13 lies near 400 Hz and 24 near 5000 Hz, far enough
  // from the tone to show that it does not leak.
  EXPECT_LT(b[13], -60.0f);
  EXPECT_LT(b[24], -60.0f);
  EXPECT_GE(*std::min_element(b.begin(), b.end()), -90.0f);

  kavrel::engine::dsp::SpectrumAnalyzer a;
  a.prepare(48000);
  // Bins are 48000 / 4096, about 11.72 Hz wide. The 1000 Hz band runs from about 891 to 1122 Hz,
  // which is bins 76.0 to 95.8; the lower edge is rounded down and the upper one up.
  EXPECT_EQ(a.first_bin(17), 76u);
  EXPECT_EQ(a.last_bin(17), 96u);
  EXPECT_EQ(a.first_bin(0), 1u);  // 20 Hz: floor(17.8 / 11.7) = 1
  EXPECT_EQ(a.last_bin(30), 1916u);
  a.prepare(44100);
  // At 44.1 kHz the top edge of about 22449 Hz would fall at bin 2086, so it is held at the last
  // bin before Nyquist, 2048.
  EXPECT_EQ(a.last_bin(30), 2047u);  // limited below Nyquist
}

TEST(MasterMeter, SilenceAfterMusicDecaysThenFreezesTheSpectrum) {
  Meter m(kavrel_meter_create(48000));
  const auto s = sine(997, 48000, 24000, 0.5);
  run(m.get(), s, &s);
  const auto before = snap(m.get());
  const std::vector<float> zeros(512, 0.0f);
  // Exactly one silent block goes in between the two snapshots, because the falling readings drop
  // once for it: the true peak to 0.9 and the sample peak to 0.85 of their values. The held
  // maximum must not move.
  kavrel_meter_process(m.get(), zeros.data(), zeros.data(), 512);
  const auto after = snap(m.get());
  EXPECT_NEAR(after.true_peak_db, before.true_peak_db + to_db(0.9), 1e-4);
  EXPECT_FLOAT_EQ(after.peak_left, before.peak_left * 0.85f);
  EXPECT_EQ(after.max_true_peak_db, before.max_true_peak_db);

  // The spectrum keeps falling for 2 s of silence, then holds still.
  std::vector<float> long_zeros(48000 * 2 - 512 - 4096, 0.0f);
  run(m.get(), long_zeros, &long_zeros);
  const auto falling1 = bands(m.get());
  run(m.get(), std::vector<float>(4096, 0.0f), nullptr);
  const auto falling2 = bands(m.get());
  EXPECT_LT(falling2[17], falling1[17]);
  run(m.get(), std::vector<float>(48000, 0.0f), nullptr);
  EXPECT_EQ(bands(m.get()), falling2);
}

TEST(MasterMeter, ClipFlagHoldsUntilPrepared) {
  Meter m(kavrel_meter_create(48000));
  std::vector<float> l(256, 0.0f);
  l[100] = 1.2f;
  run(m.get(), l, nullptr);
  // A second of silence lets the moving readings fall, so a clip flag and maximum that are still
  // there were held.
  run(m.get(), std::vector<float>(48000, 0.0f), nullptr);
  EXPECT_EQ(snap(m.get()).clipped, 1);
  // The true peak cannot lie below the highest sample, 1.2; the small slack covers rounding.
  EXPECT_GE(snap(m.get()).max_true_peak_db, to_db(1.2) - 1e-6);
  kavrel_meter_prepare(m.get(), 48000);
  const auto s = snap(m.get(), -3.5);
  EXPECT_EQ(s.clipped, 0);
  EXPECT_EQ(s.true_peak_db, -120.0);
  EXPECT_EQ(s.max_true_peak_db, -120.0);
  EXPECT_EQ(s.gain_reduction_db, -3.5);
}

TEST(MasterMeter, TruePeakFindsInterSampleOvers) {
  // A quarter-rate sine sampled 45 degrees off its crest: samples at 0.707, true peak 1.0.
  Meter m(kavrel_meter_create(48000));
  const auto s = sine(12000, 48000, 4800, 1.0, kPi / 4);
  run(m.get(), s, &s);
  const auto r = snap(m.get());
  // Samples at 0.707 would read -3 dB, so a result near 0 shows that the meter finds the crest
  // between them.
  EXPECT_NEAR(r.max_true_peak_db, 0.0, 0.2);
  EXPECT_NEAR(r.peak_left, 0.7071f, 1e-3);
}

TEST(MasterMeter, NonFiniteSamplesCountAsZero) {
  const auto s = sine(997, 48000, 24000, 0.5);
  auto dirty = s;
  for (size_t i = 0; i < dirty.size(); i += 1000) {
    // Even multiples of 1000, including index 0, become NaN and odd ones infinity. The clean copy
    // has zeros in the same places, so the two meters must agree exactly.
    dirty[i] = (i / 1000) % 2 ? std::numeric_limits<float>::infinity() : std::nanf("");
  }
  auto clean = s;
  for (size_t i = 0; i < clean.size(); i += 1000) clean[i] = 0.0f;
  Meter a(kavrel_meter_create(48000)), b(kavrel_meter_create(48000));
  run(a.get(), dirty, &dirty);
  run(b.get(), clean, &clean);
  const auto sa = snap(a.get()), sb = snap(b.get());
  EXPECT_EQ(sa.momentary_lufs, sb.momentary_lufs);
  EXPECT_EQ(sa.max_true_peak_db, sb.max_true_peak_db);
  EXPECT_EQ(sa.peak_left, sb.peak_left);
  EXPECT_EQ(bands(a.get()), bands(b.get()));

  KavrelMeterSnapshot out{};
  float buf[31] = {};
  kavrel_meter_destroy(nullptr);
  kavrel_meter_prepare(nullptr, 48000);
  kavrel_meter_process(nullptr, s.data(), s.data(), 10);
  kavrel_meter_process(a.get(), nullptr, s.data(), 10);
  kavrel_meter_snapshot(nullptr, &out, 0);
  kavrel_meter_snapshot(a.get(), nullptr, 0);
  kavrel_meter_spectrum_bands(nullptr, buf);
  kavrel_meter_spectrum_bands(a.get(), nullptr);
  // Still zero, so the call without a meter wrote nothing into the array, not even the -90 floor.
  EXPECT_EQ(buf[0], 0.0f);
}

TEST(MasterMeter, SpectrumReadsNeverSeeAnEmptyRowWhilePublishing) {
  // A reader racing the render thread must get real bands every time, never a row of floors.
  Meter m(kavrel_meter_create(48000));
  const auto s = sine(997, 48000, 4096, 0.5);
  // Fills one whole 4096-sample analysis before the reader starts; otherwise the first reads could
  // rightly return the floor.
  run(m.get(), s, &s, 64);
  std::atomic<bool> done{false};
  std::thread render([&] {
    // Blocks of 64 samples make many short calls, giving the reader many chances to land in the
    // middle of an update.
    for (int rep = 0; rep < 400; ++rep) run(m.get(), s, &s, 64);
    done = true;
  });
  size_t reads = 0, floors = 0;
  float b[31];
  while (!done) {
    kavrel_meter_spectrum_bands(m.get(), b);
    ++reads;
    // The half-scale tone keeps this band near -4 dB (-6.02 + 1.76), so a value close to -90 would
    // mean that an empty row was read.
    if (b[17] <= -89.0f) ++floors;
  }
  // The thread uses the meter, the signal and the flag by reference, so it has to end before they
  // go out of scope.
  render.join();
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(floors, 0u);
}

}  // namespace
