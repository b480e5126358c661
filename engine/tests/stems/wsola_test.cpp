/*
 * Pins down a time stretcher that changes the length of audio without changing its pitch, from
 * exact sample checks up to judgement by outside tools. The first three tests work on buffers in
 * memory: window sizes per sample rate, rejected calls, the copy and interpolation paths, then the
 * overlap-add path with constant and sine input. The last test makes WAV files with sox, passes
 * them through a decode, stretch and write helper, and lets aubio measure pitch and tempo. Files
 * live in a temporary folder owned by the test, so sox, soxi and the aubio tools must be
 * installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/wsola_stretch.h"
#include "io/audio_decode.h"
#include "io/audio_writers.h"
#include "kavrel/engine.h"
#include "stems_fixture.h"

namespace {

using kavrel::stems_test::must_run;
using kavrel::stems_test::TempDir;
namespace dsp = kavrel::engine::dsp;
namespace io = kavrel::engine::io;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// In every row the hop is a quarter of the frame, the correlation length is half of it, and the
// radius is the hop capped at 256. The frame stays within 512 to 2048, so 192000 Hz gets the same
// sizes as 48000 Hz, and a rate of 0 or NaN falls to the lower bound.
TEST(Wsola, FrameSizesFollowTheSampleRate) {
  struct Case {
    double rate;
    std::uint32_t frame, hop, corr, radius;
  };
  const Case cases[] = {
      {44100, 1984, 496, 992, 256}, {48000, 2048, 512, 1024, 256}, {8000, 512, 128, 256, 128},
      {4000, 512, 128, 256, 128},   {0, 512, 128, 256, 128},       {std::nan(""), 512, 128, 256, 128},
      {22050, 992, 248, 496, 248},  {192000, 2048, 512, 1024, 256},
  };
  for (const auto& c : cases) {
    const auto s = dsp::wsola_sizes(c.rate);
    EXPECT_EQ(s.frame, c.frame) << c.rate;
    EXPECT_EQ(s.hop, c.hop) << c.rate;
    EXPECT_EQ(s.correlation, c.corr) << c.rate;
    EXPECT_EQ(s.radius, c.radius) << c.rate;
  }
}

TEST(Wsola, RejectionsCopiesAndInterpolation) {
  // 1000 frames lie below the 1984-frame window of 44100 Hz, which sends the accepted calls with
  // this input down the interpolation path.
  std::vector<float> in(1000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.01f * static_cast<float>(i));
  // The value 7 lies outside the sine's range, so a sample still equal to 7 was not written.
  std::vector<float> out(3000, 7.0f);
  std::vector<float> right(3000, 7.0f);

  // Rejected calls answer 0 and write nothing.
  EXPECT_EQ(kavrel_wsola_stretch_stereo(in.data(), nullptr, 0, out.data(), nullptr, 3000, 44100), 0u);
  EXPECT_EQ(kavrel_wsola_stretch_stereo(in.data(), nullptr, 1000, out.data(), nullptr, 0, 44100), 0u);
  EXPECT_EQ(kavrel_wsola_stretch_stereo(nullptr, nullptr, 1000, out.data(), nullptr, 3000, 44100), 0u);
  EXPECT_EQ(kavrel_wsola_stretch_stereo(in.data(), nullptr, 1000, nullptr, right.data(), 3000, 44100), 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 7.0f; }));

  // Shorter than one frame: linear interpolation end to end; a missing input right channel
  // leaves the output right channel alone.
  ASSERT_EQ(kavrel_wsola_stretch_stereo(in.data(), nullptr, 1000, out.data(), right.data(), 3000, 44100), 3000u);
  EXPECT_EQ(out[0], in[0]);
  EXPECT_FLOAT_EQ(out[2999], in[999]);
  // Output frame i reads input position i * 999 / 2999, so both ends land exactly on samples.
  // Frame 1500 reads position 499.667: two thirds of the way from sample 499 to sample 500.
  const double x = 1500.0 * 999.0 / 2999.0;
  const auto i0 = static_cast<std::size_t>(x);
  EXPECT_NEAR(out[1500], in[i0] + (x - i0) * (in[i0 + 1] - in[i0]), 1e-6);
  EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 7.0f; }));
  // With a single output frame the end-to-end mapping would divide by zero (out - 1); the first
  // input sample is the expected answer.
  float single = 0.0f;
  ASSERT_EQ(kavrel_wsola_stretch_stereo(in.data(), nullptr, 1000, &single, nullptr, 1, 44100), 1u);
  EXPECT_EQ(single, in[0]);

  // Equal lengths copy, whatever the rate, with non-finite samples as 0 on both channels.
  std::vector<float> l = {0.5f, kNan, -kInf, 0.25f};
  std::vector<float> r = {kInf, 0.1f, 0.2f, kNan};
  std::vector<float> ol(4), orr(4);
  ASSERT_EQ(kavrel_wsola_stretch_stereo(l.data(), r.data(), 4, ol.data(), orr.data(), 4, 96000), 4u);
  EXPECT_EQ(ol, (std::vector<float>{0.5f, 0.0f, 0.0f, 0.25f}));
  EXPECT_EQ(orr, (std::vector<float>{0.0f, 0.1f, 0.2f, 0.0f}));
}

TEST(Wsola, OverlapAddKeepsLevelsAndLengthsAndDropsNonFiniteSamples) {
  // A constant keeps its level wherever the window weights add up; the first sample has weight 0.
  std::vector<float> in(20000, 0.5f), in_r(20000, -0.25f);
  std::vector<float> out(26000, 9.0f), out_r(26000, 9.0f);
  ASSERT_EQ(kavrel_wsola_stretch_stereo(in.data(), in_r.data(), 20000, out.data(), out_r.data(), 26000, 44100),
            26000u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out_r[0], 0.0f);
  // The 64 frames at either end are left out because the window weights do not yet add up there.
  for (std::size_t i = 64; i < 26000 - 64; ++i) {
    ASSERT_NEAR(out[i], 0.5f, 0.03f) << i;
    ASSERT_NEAR(out_r[i], -0.25f, 0.02f) << i;
  }
  // Samples that are not finite are read as silence and never reach the result.
  in[7000] = kNan;
  in[7001] = kInf;
  in_r[9000] = -kInf;
  ASSERT_EQ(kavrel_wsola_stretch_stereo(in.data(), in_r.data(), 20000, out.data(), out_r.data(), 15000, 44100),
            15000u);
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 15000, [](float v) { return std::isfinite(v); }));
  EXPECT_TRUE(std::all_of(out_r.begin(), out_r.begin() + 15000, [](float v) { return std::isfinite(v); }));
  // At this ratio output frame 14000 reads from around input frame 18667, far behind the bad
  // samples, so the level must be back to normal there.
  EXPECT_NEAR(out[14000], 0.5f, 0.03f);

  // The demo loop's length change: every frame written, all finite.
  const std::uint32_t in_frames = 682839, out_frames = 672000;
  std::vector<float> long_in(in_frames);
  for (std::uint32_t i = 0; i < in_frames; ++i) long_in[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  // Prefilled with NaN, so that a frame the stretch skips fails the finite check below.
  std::vector<float> long_out(out_frames, kNan);
  ASSERT_EQ(kavrel_wsola_stretch_stereo(long_in.data(), nullptr, in_frames, long_out.data(), nullptr, out_frames,
                                        44100),
            out_frames);
  EXPECT_TRUE(std::all_of(long_out.begin(), long_out.end(), [](float v) { return std::isfinite(v); }));
  // Overlapped frames that are out of phase would partly cancel and lower the peak, so a peak near
  // 0.3 shows that they line up.
  EXPECT_NEAR(*std::max_element(long_out.begin() + 100, long_out.end() - 100), 0.3f, 0.03f);
}

// Decodes, stretches to `out_frames` and writes a 16-bit WAV for the outside analysers.
void stretch_file(const std::string& in_path, const std::string& out_path, double factor) {
  auto pcm = io::decode_audio_file(in_path, 44100);
  ASSERT_TRUE(pcm);
  const auto in_frames = static_cast<std::uint32_t>(pcm.value().left.size());
  // The factor is output length over input length: below 1 shortens and speeds up. Four seconds at
  // 124/126 turn 176400 frames into 173600; rounding keeps a product just under a whole number
  // from losing a frame.
  const auto out_frames = static_cast<std::uint32_t>(std::lround(in_frames * factor));
  std::vector<float> l(out_frames), r(out_frames);
  ASSERT_EQ(dsp::wsola_stretch_stereo(pcm.value().left.data(), pcm.value().right.data(), in_frames, l.data(),
                                      r.data(), out_frames, 44100),
            out_frames);
  ASSERT_TRUE(io::write_wav_16_or_24(out_path, 44100, l, r, 16));
  const auto soxi = kavrel::test_support::run({"soxi", "-s", out_path});
  EXPECT_EQ(soxi.output, std::to_string(out_frames) + "\n");
}

// Takes the median of the pitch readings, so a few stray ones do not move the result. Readings of
// 20 Hz or less count as unpitched and are dropped; with none left it answers 0, which fails the
// caller's ratio check.
double median_pitch(const std::string& path) {
  const auto r = kavrel::test_support::run({"aubiopitch", "-i", path});
  std::istringstream lines(r.output);
  std::vector<double> hz;
  double t = 0.0, f = 0.0;
  while (lines >> t >> f) {
    if (f > 20.0) hz.push_back(f);
  }
  if (hz.empty()) return 0.0;
  std::nth_element(hz.begin(), hz.begin() + static_cast<std::ptrdiff_t>(hz.size() / 2), hz.end());
  return hz[hz.size() / 2];
}

TEST(Wsola, TempoChangeKeepsPitchAndReachesTheTargetTempo) {
  TempDir tmp;
  for (const double tone : {220.0, 440.0, 1000.0}) {
    const std::string in = tmp / "tone.wav", out = tmp / "tone_stretched.wav";
    must_run({"sox", "-n", "-r", "44100", "-c", "2", in, "synth", "4", "sine", std::to_string(tone), "vol", "0.5"});
    // Plain resampling by 1.25 would drop the pitch to 0.8 of the tone, far outside the 1% allowed
    // here.
    for (const double factor : {124.0 / 126.0, 1.25, 0.8}) {
      stretch_file(in, out, factor);
      const double pitch = median_pitch(out);
      EXPECT_NEAR(pitch / tone, 1.0, 0.01) << tone << " Hz x" << factor << ": " << pitch;
    }
  }

  // A noise-burst loop at 124 BPM, stretched to 126.
  const std::string beat = tmp / "beat.wav", loop = tmp / "loop.wav", out = tmp / "loop126.wav";
  // One beat at 124 BPM lasts 60 / 124 = 0.48387 s. The burst starts at full level and fades out,
  // which gives the tempo tracker a clear onset per beat.
  must_run({"sox", "-n", "-r", "44100", "-c", "2", beat, "synth", "0.4838709677", "noise", "vol", "0.7", "fade", "h",
            "0", "0.4838709677", "0.44"});
  // Repeating 31 times after the first play gives 32 beats, about 15.5 s.
  must_run({"sox", beat, loop, "repeat", "31"});
  stretch_file(loop, out, 124.0 / 126.0);
  const auto tempo = kavrel::test_support::run({"aubio", "tempo", out});
  ASSERT_EQ(tempo.status, 0) << tempo.output;
  // Reads the number at the start of the last line. The search begins at size - 2 to step over the
  // final newline; when there is no earlier newline, npos + 1 wraps to 0 and the whole text is
  // used.
  const double bpm = std::stod(tempo.output.substr(tempo.output.rfind('\n', tempo.output.size() - 2) + 1));
  EXPECT_NEAR(bpm, 126.0, 0.5) << tempo.output;
}

}  // namespace
