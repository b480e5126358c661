// Loudness against ffmpeg's ebur128 filter, block and gate edge cases, club energy and sections.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/loudness.h"
#include "fixtures.h"
#include "io/audio_decode.h"

using namespace kavrel::engine::analysis;
using kavrel::test::make_fixture;

namespace {
std::vector<float> sine(double freq, double dbfs, double rate, double seconds) {
  const double amp = std::pow(10.0, dbfs / 20.0);
  std::vector<float> s(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate));
  return s;
}
}  // namespace

TEST(Loudness, MatchesFfmpegEbur128) {
  struct Case {
    const char* name;
    std::vector<std::string> synth;  // sox synth arguments
    const char* rate;
  };
  const std::vector<Case> cases = {
      {"lu_sine.wav", {"synth", "3", "sine", "997", "gain", "-20"}, "48000"},
      {"lu_pink.wav", {"synth", "3", "pinknoise", "gain", "-12"}, "44100"},
      {"lu_steps.wav", {"synth", "1", "sine", "200", "gain", "-30", ":", "synth", "2", "sine", "3000", "gain", "-9"}, "44100"},
      {"lu_low.wav", {"synth", "3", "brownnoise", "gain", "-18"}, "22050"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"sox", "-R", "-n", "-r", c.rate, "-c", "2", "-b", "24", "{out}"};
    argv.insert(argv.end(), c.synth.begin(), c.synth.end());
    const std::string path = make_fixture(c.name, argv);
    auto d = kavrel::engine::io::decode_audio_file(path, 0);
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_NEAR(d.value().integrated_lufs, kavrel::test::ffmpeg_integrated_lufs(path), 0.1);
  }
}

TEST(Loudness, ReferenceLevelsAndEdges) {
  const auto s = sine(997, -20, 48000, 2);
  const std::vector<float> zero(s.size(), 0.0f);
  EXPECT_NEAR(compute_bs1770_integrated_lufs(s, s, 48000), -20.0, 0.1);
  EXPECT_NEAR(compute_bs1770_integrated_lufs(s, zero, 48000), -23.0, 0.1);
  EXPECT_NEAR(compute_bs1770_integrated_lufs_mono(s, 48000), -20.0, 0.1);
  EXPECT_EQ(compute_bs1770_integrated_lufs(zero, zero, 48000), -70.0f);
  EXPECT_EQ(compute_bs1770_integrated_lufs_mono(zero, 48000), -70.0f);
  EXPECT_EQ(compute_bs1770_integrated_lufs(s, s, 7999), -70.0f);
  EXPECT_EQ(compute_bs1770_integrated_lufs_mono(s, 7999), -70.0f);
  EXPECT_EQ(compute_bs1770_integrated_lufs({}, {}, 48000), -70.0f);

  // 0.3 s is one block over all frames: the same level as the long signal.
  const std::span<const float> short_s(s.data(), 14400);
  EXPECT_NEAR(compute_bs1770_integrated_lufs(short_s, short_s, 48000), -20.0, 0.2);
  // Mono with no complete 100 ms hop still measures.
  EXPECT_NEAR(compute_bs1770_integrated_lufs_mono(std::span<const float>(s.data(), 2400), 48000), -20.0, 0.5);

  // Non-finite samples neither poison the measurement nor count as energy.
  auto holes = s;
  holes[1000] = std::nanf("");
  holes[2000] = INFINITY;
  EXPECT_NEAR(compute_bs1770_integrated_lufs(holes, holes, 48000), -20.0, 0.1);

  // The relative gate drops a quiet stretch next to a loud one.
  auto loud = sine(997, -10, 48000, 2);
  const auto quiet = sine(997, -40, 48000, 2);
  const float loud_only = compute_bs1770_integrated_lufs(loud, loud, 48000);
  loud.insert(loud.end(), quiet.begin(), quiet.end());
  // (Ungated, the mean power would read 3 dB lower than the loud part alone.)
  EXPECT_GT(compute_bs1770_integrated_lufs(loud, loud, 48000), loud_only - 0.5);
}

TEST(ClubEnergy, LevelsAndRating) {
  const std::vector<float> silence(48000, 0.0f);
  const auto r = compute_club_energy_and_sections(silence, {}, 48000, -70.0f, 1.0);
  EXPECT_NEAR(r.energy, 0.0375 + 0.55 * 6.0 / 17.0, 1e-9);
  EXPECT_EQ(r.energy_rating, 2);
  // Loudness term: full at -7 LUFS, none at -24, NaN and -69 read as -18.
  const auto at7 = compute_club_energy_and_sections(silence, {}, 48000, -7.0f, 1.0);
  const auto at24 = compute_club_energy_and_sections(silence, {}, 48000, -24.0f, 1.0);
  const auto nan = compute_club_energy_and_sections(silence, {}, 48000, std::nanf(""), 1.0);
  EXPECT_NEAR(at7.energy, 0.0375 + 0.55, 1e-9);
  EXPECT_DOUBLE_EQ(at24.energy, 0.15);  // the floor
  EXPECT_DOUBLE_EQ(nan.energy, r.energy);
  // A loud, busy signal reaches the top of the scale.
  std::vector<float> busy(199999);
  for (std::size_t i = 0; i < busy.size(); ++i) busy[i] = (i % 2) ? 0.9f : -0.9f;
  const auto hot = compute_club_energy_and_sections(busy, {}, 48000, -6.0f, 8.0);
  EXPECT_NEAR(hot.energy, 0.135 + 0.55 + 0.3, 1e-6);
  EXPECT_EQ(hot.energy_rating, 10);
}

TEST(ClubEnergy, SectionsWithoutBars) {
  const auto r = compute_club_energy_and_sections({}, {}, 22050, -10.0f, 200.0);
  const double starts[] = {0, 28, 72, 118, 164};
  const char* labels[] = {"INTRO", "VERSE", "BUILD", "DROP", "OUTRO"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.sections[i].label, labels[i]);
    EXPECT_NEAR(r.sections[i].start_s, starts[i], 1e-9);
    EXPECT_NEAR(r.sections[i].end_s, i < 4 ? starts[i + 1] : 200.0, 1e-9);
    EXPECT_NEAR(r.cue_points[i], starts[i], 1e-9);
  }
  const auto zero = compute_club_energy_and_sections({}, {}, 22050, -10.0f, 0.0);
  for (const auto& s : zero.sections) EXPECT_EQ(s.end_s, 0.0);
}

TEST(ClubEnergy, SectionsFollowBarsAndTheLoudestBar) {
  // 40 bars of 4 s over 160 s; the bar at 100 s starts the loudest two seconds.
  const double rate = 8000;
  std::vector<double> bars;
  for (int i = 0; i < 40; ++i) bars.push_back(i * 4.0);
  std::vector<float> pcm(static_cast<std::size_t>(160 * rate), 0.1f);
  for (std::size_t i = static_cast<std::size_t>(100 * rate); i < static_cast<std::size_t>(102 * rate); ++i) pcm[i] = 0.8f;
  const auto r = compute_club_energy_and_sections(pcm, bars, rate, -9.0f, 160.0);
  EXPECT_DOUBLE_EQ(r.cue_points[1], bars[8]);   // intro end
  EXPECT_DOUBLE_EQ(r.cue_points[2], bars[16]);  // verse end: the first estimate is earlier than drop - 1
  EXPECT_DOUBLE_EQ(r.cue_points[3], 100.0);     // drop
  EXPECT_DOUBLE_EQ(r.cue_points[4], bars[32]);  // outro
}

// The piecewise meter the decoder feeds while it resamples gives the value of the plain form
// (each K-weighting stage over a copied block in turn) exactly, however the frames are split and
// in both its vector forms:
// on music with a quiet half below the relative gate, and on a track with silent stretches (which
// the plain form's stages skip), non-finite and out-of-range samples.
TEST(Loudness, PiecewiseMeterEqualsThePlainForm) {
  const double rate = 48000;
  const std::size_t n = static_cast<std::size_t>(rate * 5);
  std::vector<float> l(n), r(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double env = i < n / 2 ? 0.05 : 0.5;
    l[i] = static_cast<float>(env * std::sin(2 * std::numbers::pi * 997.0 * i / rate));
    r[i] = static_cast<float>(env * std::sin(2 * std::numbers::pi * 61.0 * i / rate));
  }
  std::vector<float> gl = l, gr = r;
  std::fill(gl.begin(), gl.begin() + 30000, 0.0f);
  std::fill(gr.begin(), gr.begin() + 30000, -0.0f);
  std::fill(gl.begin() + 100000, gl.begin() + 140000, 0.0f);
  std::fill(gr.begin() + 100000, gr.begin() + 140000, 0.0f);
  gl[150000] = std::numeric_limits<float>::quiet_NaN();
  gr[150001] = std::numeric_limits<float>::infinity();
  gl[200000] = 3e38f;
  gr[200000] = -3e38f;
  // Bad samples on both sides of a power-of-two boundary and on the last frame.
  gl[65535] = std::numeric_limits<float>::infinity();
  gr[65536] = std::numeric_limits<float>::quiet_NaN();
  gl[n - 1] = std::numeric_limits<float>::quiet_NaN();
  struct Signal {
    const char* name;
    const std::vector<float>& left;
    const std::vector<float>& right;
  } signals[] = {{"music", l, r}, {"gaps and bad samples", gl, gr}};
  for (const Signal& sig : signals) {
    Bs1770Meter plain(rate);
    plain.add_plain(sig.left.data(), sig.right.data(), n);
    EXPECT_EQ(compute_bs1770_integrated_lufs(sig.left, sig.right, rate), plain.integrated()) << sig.name;
    for (bool baseline : {false, true}) {
      for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{511}, std::size_t{2048}, std::size_t{100000}}) {
        Bs1770Meter meter(rate);
        if (baseline) meter.use_baseline_form();
        for (std::size_t at = 0; at < n; at += piece) meter.add(sig.left.data() + at, sig.right.data() + at, std::min(piece, n - at));
        SCOPED_TRACE(testing::Message() << sig.name << ", pieces of " << piece << (baseline ? ", baseline form" : ""));
        EXPECT_EQ(meter.integrated(), plain.integrated());
        EXPECT_EQ(meter.total_power(), plain.total_power());
        EXPECT_TRUE(std::ranges::equal(meter.hop_powers(), plain.hop_powers()));
      }
    }
  }
  EXPECT_GT(compute_bs1770_integrated_lufs(l, r, rate), -70.0f);
  EXPECT_EQ(Bs1770Meter(rate).integrated(), -70.0f);
  EXPECT_EQ(Bs1770Meter(4000).integrated(), -70.0f);
}
