// Windowed-sinc resampler: output lengths, edges, constant and impulse behaviour, NaN containment
// and accuracy on a band-limited sine.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "io/resample.h"

using kavrel::engine::io::resample_windowed_sinc;

// The cases pin how the length is rounded. 9 frames from 48000 to 8000 scale to 1.5 and give 2,
// while 2 frames scale to 0.33 and still give 1, so a non-empty input never vanishes. Equal rates,
// or a source rate of 0, keep the input length, and empty input stays empty.
TEST(Resampler, OutputLengths) {
  struct Case {
    std::size_t in;
    std::uint32_t from, to;
    std::size_t out;
  };
  for (const Case& c : {Case{44100, 44100, 48000, 48000}, Case{48000, 48000, 44100, 44100}, Case{9, 48000, 8000, 2},
                        Case{2, 48000, 8000, 1}, Case{5, 44100, 44100, 5}, Case{5, 0, 48000, 5}, Case{0, 44100, 48000, 0}}) {
    SCOPED_TRACE(testing::Message() << c.in << " " << c.from << "->" << c.to);
    EXPECT_EQ(resample_windowed_sinc(std::vector<float>(c.in, 0.25f), c.from, c.to).size(), c.out);
  }
}

// Near the ends part of the kernel has no input under it, so a bare weighted sum would sag there.
// Every output is checked, the first and last included, to show that the gain is held right up to
// the edges.
TEST(Resampler, ConstantStaysConstantIncludingEdges) {
  for (auto [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{48000u, 8000u}}) {
    const auto out = resample_windowed_sinc(std::vector<float>(1000, 0.5f), from, to);
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.5f, 1e-6f) << i;
  }
  // One frame scales to 1.09 and rounds to a single output, which has nothing but edge around it
  // and must still carry the input value.
  const auto one = resample_windowed_sinc(std::vector<float>{0.7f}, 44100, 48000);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0], 0.7f, 1e-6f);
}

TEST(Resampler, UpsamplingPassesTheFirstSampleAndTracksASine) {
  std::vector<float> in(4410);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 44100.0));
  // The sine starts at 0, which an output wrongly left at zero would match too. A distinct first
  // value proves that output 0, which sits exactly on source frame 0, really passes that sample
  // through.
  in[0] = 0.3f;
  const auto out = resample_windowed_sinc(in, 44100, 48000);
  EXPECT_NEAR(out[0], 0.3f, 1e-6f);
  double worst = 0.0;
  // The first and last 100 outputs are skipped because the altered first sample and the cut-off
  // kernel disturb them. Writing the bound as j + 100 < size avoids an unsigned subtraction that
  // would wrap on a short output.
  for (std::size_t j = 100; j + 100 < out.size(); ++j)
    worst = std::max(worst, std::fabs(out[j] - std::sin(2 * std::numbers::pi * 1000.0 * j / 48000.0)));
  EXPECT_LT(worst, 5e-3);
}

TEST(Resampler, DownsamplingRemovesContentAboveTheNewNyquist) {
  // 15 kHz at 48 kHz down to 16 kHz (Nyquist 8 kHz): mostly removed.
  std::vector<float> in(48000);
  // Without the low-pass, 15 kHz sampled at 16 kHz would fold down to a 1 kHz tone at full
  // strength, so the output power measures how much aliasing gets through.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 15000.0 * i / 48000.0));
  const auto out = resample_windowed_sinc(in, 48000, 16000);
  double power = 0.0;
  for (std::size_t j = 100; j + 100 < out.size(); ++j) power += out[j] * out[j];
  EXPECT_LT(power / static_cast<double>(out.size() - 200), 0.01);  // a full sine would give 0.5
}

TEST(Resampler, NanOnlyZeroesTheOutputsWhoseKernelReachesIt) {
  std::vector<float> in(200, 0.25f);
  in[100] = std::nanf("");
  const auto out = resample_windowed_sinc(in, 44100, 48000);
  for (std::size_t j = 0; j < out.size(); ++j) {
    const double pos = j * 44100.0 / 48000.0;
    // The kernel spans 8 source frames around the whole part of the position. Output 100 sits at
    // 91.875, 9 frames from the NaN, and keeps 0.25; output 101 sits at 92.79, 8 frames away, and
    // must be exactly 0. On the far side output 118 (108.41) is the last one reached.
    const bool reaches = std::fabs(std::floor(pos) - 100.0) <= 8.0;
    ASSERT_TRUE(std::isfinite(out[j]));
    if (reaches) EXPECT_EQ(out[j], 0.0f) << j;
    else EXPECT_NEAR(out[j], 0.25f, 1e-6f) << j;
  }
}

TEST(Resampler, StereoPassEqualsTwoSingleChannelCalls) {
  // The channels carry different signals so that a swap or a leak between them would show. The
  // comparison is exact, so the stereo pass must do the same arithmetic in the same order as the
  // single-channel one.
  std::vector<float> l(3000), r(3000);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = static_cast<float>(std::sin(i * 0.05));
    r[i] = static_cast<float>(std::cos(i * 0.31));
  }
  std::vector<float> ol, orr;
  kavrel::engine::io::resample_windowed_sinc_stereo(l, r, 44100, 48000, ol, orr);
  EXPECT_EQ(ol, resample_windowed_sinc(l, 44100, 48000));
  EXPECT_EQ(orr, resample_windowed_sinc(r, 44100, 48000));
}

// The tabled, vectorised conversion against the per-frame one it replaces: the same kernel, so
// the outputs differ only by float rounding (summation order). Covers the usual rate pairs,
// down-sampling, a pair whose fraction cycle is too long to table, and signals short enough to
// be all edge.
TEST(Resampler, FastFormEqualsThePlainFormWithinRounding) {
  struct Case {
    std::uint32_t from, to;
    std::size_t frames;
  };
  // A fixed seed gives the same noise on every run. The 32-bit product wraps by definition, and
  // the shift leaves 24 bits, which a float holds exactly, so the result lies in [-0.5, 0.5).
  std::uint32_t seed = 7;
  const auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  // 44100 and 48000 share the factor 300, so source positions repeat their fractions every 160
  // outputs. 44100 and 47999 share only 7, which makes the cycle 6857 outputs long.
  for (const Case& c : {Case{44100, 48000, 300000}, Case{48000, 44100, 100000}, Case{22050, 48000, 50000},
                        Case{96000, 44100, 100000}, Case{44100, 47999, 60000}, Case{8000, 48000, 9000},
                        Case{44100, 48000, 12}, Case{48000, 8000, 20}}) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " " << c.frames << " frames");
    std::vector<float> in(c.frames);
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = 0.6f * static_cast<float>(std::sin(2 * std::numbers::pi * 3000.0 * i / c.from)) + 0.4f * noise();
    const auto fast = resample_windowed_sinc(in, c.from, c.to);
    const auto plain = kavrel::engine::io::resample_windowed_sinc_plain(in, c.from, c.to);
    // This has to stop the test on a mismatch, because the loop below indexes both results with
    // the length of the first.
    ASSERT_EQ(fast.size(), plain.size());
    float worst = 0.0f;
    for (std::size_t j = 0; j < fast.size(); ++j) worst = std::max(worst, std::fabs(fast[j] - plain[j]));
    EXPECT_LT(worst, 2e-6f);
  }
}

TEST(Resampler, StereoSinkSeesEveryOutputFrameOnceInOrder) {
  // Appends each chunk as it arrives, copying the samples during the call. Comparing the collected
  // channels with the returned ones then exposes a chunk that is skipped, repeated or out of
  // order.
  struct Collect final : kavrel::engine::io::ResampleChunkSink {
    std::vector<float> l, r;
    void frames(const float* left, const float* right, std::size_t count) override {
      l.insert(l.end(), left, left + count);
      r.insert(r.end(), right, right + count);
    }
  };
  std::vector<float> l(10000), r(10000);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = static_cast<float>(std::sin(i * 0.01));
    r[i] = static_cast<float>(std::cos(i * 0.2));
  }
  // The second rate equals the source rate: even when there is nothing to convert, the sink must
  // receive the frames.
  for (std::uint32_t to : {48000u, 44100u}) {
    Collect sink;
    std::vector<float> ol, orr;
    kavrel::engine::io::resample_windowed_sinc_stereo(l, r, 44100, to, ol, orr, &sink);
    EXPECT_EQ(sink.l, ol);
    EXPECT_EQ(sink.r, orr);
  }
}

// The conversion fed packet by packet while a file decodes: whatever the packet sizes (single
// frames, MP3-sized packets, uneven ones, the whole source at once) the outputs and the frames
// the sink saw are those of the one-pass call, bit for bit; also for a rate pair too long to
// table, down-sampling, interleaved mono input and sources short enough to be all edge.
TEST(Resampler, StreamedConversionEqualsTheOnePassCall) {
  struct Collect final : kavrel::engine::io::ResampleChunkSink {
    std::vector<float> l, r;
    void frames(const float* left, const float* right, std::size_t count) override {
      l.insert(l.end(), left, left + count);
      r.insert(r.end(), right, right + count);
    }
  };
  struct Case {
    std::uint32_t from, to;
    std::size_t frames;
    std::uint16_t channels;
  };
  for (const Case& c : {Case{44100, 48000, 200000, 2}, Case{48000, 44100, 50000, 2}, Case{44100, 47999, 30000, 2},
                        Case{22050, 48000, 20000, 1}, Case{44100, 48000, 12, 2}, Case{48000, 8000, 1, 2}}) {
    std::vector<float> interleaved(c.frames * c.channels);
    for (std::size_t i = 0; i < interleaved.size(); ++i)
      interleaved[i] = static_cast<float>(std::sin(i * 0.013) * 0.5 + std::cos(i * 0.71) * 0.25);
    std::vector<float> l(c.frames), r(c.frames);
    for (std::size_t i = 0; i < c.frames; ++i) {
      l[i] = interleaved[i * c.channels];
      // For mono the offset is 0, so both reference channels read the same sample; for stereo it
      // is 1, the right one.
      r[i] = interleaved[i * c.channels + (c.channels - 1)];
    }
    Collect whole_sink;
    std::vector<float> wl, wr;
    kavrel::engine::io::resample_windowed_sinc_stereo(l, r, c.from, c.to, wl, wr, &whole_sink);
    // A packet size of 0 selects the uneven sizes computed in the loop below; it is never pushed
    // as a length.
    for (std::size_t packet : {std::size_t{1}, std::size_t{1152}, std::size_t{0}, c.frames}) {
      SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " " << c.frames << " frames, packets of "
                                      << packet);
      Collect sink;
      std::vector<float> ol, orr;
      // The stream gets half the real frame count here, yet the checks expect the complete output,
      // so this number must not act as a limit.
      kavrel::engine::io::StereoResampleStream stream(c.from, c.to, ol, orr, c.frames / 2, &sink);
      std::size_t at = 0, uneven = 1;
      while (at < c.frames) {
        // Uneven sizes run 8, 57, 400, 2801, 4599 and so on. The added 1 keeps them between 1 and
        // 5003, so the loop always advances, and the minimum cuts the last packet to what is left.
        const std::size_t n = std::min(c.frames - at, packet != 0 ? packet : (uneven = uneven * 7 % 5003 + 1));
        stream.push_interleaved(interleaved.data() + at * c.channels, n, c.channels);
        at += n;
      }
      // The kernel looks ahead of the current position, so the last outputs can't be settled until
      // the stream knows that no more input follows. The results are complete only after this
      // call.
      stream.finish();
      EXPECT_EQ(stream.source_frames(), c.frames);
      EXPECT_EQ(ol, wl);
      EXPECT_EQ(orr, wr);
      EXPECT_EQ(sink.l, wl);
      EXPECT_EQ(sink.r, wr);
    }
  }
}
