// Analysis decoding: the mono excerpt at the capped rate, the length limit, the whole file's
// duration, the decimator's interpolation, and the WAV, AIFF and library paths.

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/loudness.h"
#include "fixtures.h"
#include "io/audio_decode.h"

using namespace kavrel::engine::io;
using kavrel::test::fixture_path;
using kavrel::test::make_fixture;
using kavrel::test::wav_bytes;
using kavrel::test::write_bytes;

namespace {
// 12 s of mono at 8 kHz, a ramp so that every sample is distinct.
std::string ramp_wav() {
  const std::string path = fixture_path("ramp.wav");
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 96000; ++i) {
    const auto v = static_cast<std::int16_t>((i % 20000) - 10000);
    data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    data.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  write_bytes(path, wav_bytes(1, 1, 8000, 16, data));
  return path;
}
}  // namespace

TEST(StreamingMonoDecimator, InterpolatesAndStopsAtTheLimit) {
  // 44100 → 22050: step 2, each later output is the input at the even positions.
  StreamingMonoDecimator half(44100, 22050, 10.0, std::nullopt);
  for (int i = 0; i < 11; ++i) half.push_mono(static_cast<float>(i));
  EXPECT_EQ(half.output(), (std::vector<float>{0, 2, 4, 6, 8, 10}));

  // 3 → 2 kHz style step 1.5: linear interpolation between neighbours.
  StreamingMonoDecimator frac(12000, 8000, 10.0, std::nullopt);
  for (int i = 0; i < 7; ++i) frac.push_mono(static_cast<float>(i * 10));
  EXPECT_EQ(frac.output(), (std::vector<float>{0, 15, 30, 45, 60}));

  // Equal rates pass through; the limit follows a known frame count.
  StreamingMonoDecimator same(16000, 22050, 10.0, 5);
  EXPECT_EQ(same.output_rate(), 16000u);
  for (int i = 0; i < 9; ++i) same.push_mono(i == 1 ? std::nanf("") : static_cast<float>(i));
  EXPECT_EQ(same.output(), (std::vector<float>{0, 0, 2, 3, 4}));
  EXPECT_TRUE(same.full());
}

TEST(AnalysisDecode, WavExcerptLimitAndDuration) {
  const std::string path = ramp_wav();
  auto r = decode_audio_for_analysis(path, 0, 5.0);  // 5 s reads 10 s; 0 Hz means 22050
  ASSERT_TRUE(r.ok()) << r.error().display();
  const AnalysisAudio& a = r.value();
  EXPECT_EQ(a.sample_rate, 8000u);  // no upsampling
  EXPECT_EQ(a.source_sample_rate, 8000u);
  ASSERT_EQ(a.mono.size(), 80000u);
  EXPECT_DOUBLE_EQ(a.duration_s, 12.0);
  EXPECT_FLOAT_EQ(a.mono[0], -10000.0f / 32768.0f);
  EXPECT_FLOAT_EQ(a.mono[12345], (12345 - 10000) / 32768.0f);
  EXPECT_FLOAT_EQ(a.integrated_lufs, kavrel::engine::analysis::compute_bs1770_integrated_lufs_mono(a.mono, 8000));

  auto whole = decode_audio_for_analysis(path, 22050, 600.0);  // 600 s reads 180 s: the file ends first
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value().mono.size(), 96000u);
}

TEST(AnalysisDecode, MixesAllChannelsAndHalvesTheRate) {
  // Stereo in opposite phase mixes to silence; six channels average over all six.
  std::vector<std::uint8_t> anti;
  for (int i = 0; i < 44100; ++i)
    for (int v : {9000, -9000}) {
      anti.push_back(static_cast<std::uint8_t>(v & 0xFF));
      anti.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
  const std::string anti_path = fixture_path("anti.wav");
  write_bytes(anti_path, wav_bytes(1, 2, 44100, 16, anti));
  auto a = decode_audio_for_analysis(anti_path, 22050, 90);
  ASSERT_TRUE(a.ok()) << a.error().display();
  EXPECT_EQ(a.value().sample_rate, 22050u);
  EXPECT_EQ(a.value().mono.size(), 22050u);
  for (float x : a.value().mono) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(a.value().integrated_lufs, -70.0f);

  std::vector<std::uint8_t> six;
  for (int i = 0; i < 8000; ++i)
    for (int ch = 0; ch < 6; ++ch) {
      const int v = ch * 1024;
      six.push_back(static_cast<std::uint8_t>(v & 0xFF));
      six.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  const std::string six_path = fixture_path("six_an.wav");
  write_bytes(six_path, wav_bytes(1, 6, 8000, 16, six));
  auto s = decode_audio_for_analysis(six_path, 22050, 90);
  ASSERT_TRUE(s.ok());
  EXPECT_FLOAT_EQ(s.value().mono[100], (0 + 1 + 2 + 3 + 4 + 5) * 1024 / 6.0f / 32768.0f);
}

TEST(AnalysisDecode, TruncatedWavFrames) {
  // Declared 3 stereo frames, the data ends inside the second: refused while the decimator still
  // wants samples (the RIFF size field does not fit the file, so no library fallback).
  auto bytes = wav_bytes(1, 2, 8000, 16, {1, 0, 2, 0, 3, 0}, 12);
  bytes[4] = 0xFF;
  const std::string path = fixture_path("cut_frame.wav");
  write_bytes(path, bytes);
  auto r = decode_audio_for_analysis(path, 22050, 90);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "corrupt or malformed audio/library payload: truncated WAV frame payload");

  auto misaligned = wav_bytes(1, 2, 8000, 16, {1, 0, 2, 0, 3, 0}, 6);
  misaligned[4] = 0xFF;
  write_bytes(path, misaligned);
  auto m = decode_audio_for_analysis(path, 22050, 90);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().display(), "corrupt or malformed audio/library payload: WAV file contains 0 or misaligned samples");
}

TEST(AnalysisDecode, CompressedAndAiffFilesAgreeWithTheFullDecoder) {
  // 12 s files: the excerpt stops at 10 s, the duration covers the whole file.
  const std::string mp3 = make_fixture("an12.mp3", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                    "sine=frequency=330:duration=12", "-ac", "2", "-c:a", "libmp3lame",
                                                    "{out}"});
  const std::string aiff = make_fixture("an12.aiff", {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "{out}",
                                                      "synth", "12", "sine", "330"});
  const std::string ogg = make_fixture("an12.ogg", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                    "sine=frequency=330:duration=12", "-c:a", "libvorbis", "{out}"});
  for (const std::string& path : {mp3, aiff, ogg}) {
    SCOPED_TRACE(path);
    auto a = decode_audio_for_analysis(path, 22050, 10);
    ASSERT_TRUE(a.ok()) << a.error().display();
    auto full = decode_audio_file(path, 0);
    ASSERT_TRUE(full.ok());
    const DecodedAudio& f = full.value();
    EXPECT_EQ(a.value().sample_rate, 22050u);
    EXPECT_EQ(a.value().source_sample_rate, f.source_sample_rate);
    EXPECT_EQ(a.value().mono.size(), 220500u);
    EXPECT_NEAR(a.value().duration_s, f.duration_s, 0.05);
    // Every output sample is the mix of the full decode at twice its index.
    for (std::size_t k = 0; k < a.value().mono.size(); k += 997)
      ASSERT_NEAR(a.value().mono[k], (f.left[2 * k] + f.right[2 * k]) * 0.5f, 1e-6f) << k;
  }
}

TEST(AnalysisDecode, ErrorsMatchTheFullDecoder) {
  auto missing = decode_audio_for_analysis(fixture_path("none.mp3"), 22050, 90);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  const std::string tiny = fixture_path("tiny.flac");
  write_bytes(tiny, {'f', 'L', 'a', 'C'});
  auto t = decode_audio_for_analysis(tiny, 22050, 90);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().display(),
            "corrupt or malformed audio/library payload: audio file `" + tiny + "` is too short (4 bytes)");
  const std::string junk = fixture_path("junk.m4a");
  write_bytes(junk, std::vector<std::uint8_t>(5000, 0x5A));
  auto j = decode_audio_for_analysis(junk, 22050, 90);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().kind, IoErrorKind::CorruptPayload);
}

// The duration is what the audio holds, whatever the header claims: a FLAC claiming 433 hours
// (the excerpt fills, the rest is only demuxed) and an MP3 cut short after its length header.
TEST(AnalysisDecode, DurationFollowsTheAudioNotTheHeader) {
  const std::string twenty = make_fixture("twenty.flac", {"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                                          "sine=frequency=330:duration=20:sample_rate=44100", "{out}"});
  const std::string claims = kavrel::test::flac_claiming(twenty, "claims433h.flac", 433ull * 3600 * 44100);
  auto f = decode_audio_for_analysis(claims, 22050, 10.0);
  ASSERT_TRUE(f.ok()) << f.error().display();
  EXPECT_NEAR(f.value().duration_s, 20.0, 0.1);
  EXPECT_NEAR(static_cast<double>(f.value().mono.size()), 10.0 * 22050, 1.0);

  const std::string mp3 = make_fixture("sixty.mp3", {"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                                     "sine=frequency=330:duration=60:sample_rate=44100", "-c:a",
                                                     "libmp3lame", "-b:a", "128k", "{out}"});
  std::vector<std::uint8_t> bytes = kavrel::test::read_bytes(mp3);
  bytes.resize(4000);  // the length header and about a quarter second of frames
  const std::string cut = fixture_path("cut.mp3");
  write_bytes(cut, bytes);
  auto c = decode_audio_for_analysis(cut, 22050, 10.0);
  ASSERT_TRUE(c.ok()) << c.error().display();
  EXPECT_LT(c.value().duration_s, 0.5);
  EXPECT_NEAR(c.value().duration_s, static_cast<double>(c.value().mono.size()) / c.value().sample_rate, 0.03);
}
