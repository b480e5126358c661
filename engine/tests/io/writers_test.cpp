// WAV and FLAC writers: outside readers accept the files, samples re-read bit-exactly, header
// layouts, conversion rules, errors and the atomic replacement.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "fixtures.h"
#include "io/audio_decode.h"
#include "io/audio_writers.h"

using namespace kavrel::engine::io;
using kavrel::test::fixture_path;
using kavrel::test::read_bytes;
using kavrel::test::run_program;

namespace {

// Writes generated stereo signals through the WAV and FLAC writers, then reads the files back as
// raw bytes, through the sox and flac programs and through the engine's own decoders.
// SampleConversion pins the float-to-integer rule with literal numbers; the read-back tests then
// use those same conversion functions to compute what each sample must be. The last two tests
// judge refusals and replacement by what is left on disk.
struct Signal {
  std::vector<float> left, right;
};

Signal test_signal(std::size_t frames) {
  Signal s;
  for (std::size_t i = 0; i < frames; ++i) {
    s.left.push_back(static_cast<float>(0.8 * std::sin(i * 0.01)));
    s.right.push_back(static_cast<float>(0.5 * std::sin(i * 0.037) + 0.3 * std::sin(i * 1.3)));
  }
  // The conversion's corner cases ride along at the start.
  const float corners[] = {1.0f, -1.0f, 0.5f, 1.7f, -3.0f, std::nanf(""), INFINITY, 0.0f};
  // The second bound protects signals shorter than the corner list; with 10 frames only samples 8
  // and 9 of the left channel keep the sine.
  for (std::size_t i = 0; i < std::size(corners) && i < frames; ++i) s.left[i] = corners[i];
  return s;
}

std::string sox_info(const std::string& path, const char* what) {
  std::string out;
  run_program({"sox", "--i", what, path}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

TEST(AudioWriters, SampleConversion) {
  EXPECT_EQ(float_to_pcm16(1.0f), 32767);
  EXPECT_EQ(float_to_pcm16(-1.0f), -32767);
  EXPECT_EQ(float_to_pcm16(0.5f), 16384);
  EXPECT_EQ(float_to_pcm16(1.7f), 32767);
  EXPECT_EQ(float_to_pcm16(std::nanf("")), 0);
  EXPECT_EQ(float_to_pcm24(1.0f), 8388607);
  EXPECT_EQ(float_to_pcm24(-1.0f), -8388607);
  EXPECT_EQ(float_to_pcm24(-INFINITY), 0);
}

TEST(AudioWriters, WavFilesAreReadBackExactly) {
  for (std::uint16_t bits : {std::uint16_t{16}, std::uint16_t{24}}) {
    SCOPED_TRACE(bits);
    const Signal s = test_signal(5000);
    const std::string path = fixture_path("new/folders/out" + std::to_string(bits) + ".wav");
    auto right_short = std::span<const float>(s.right).first(4990);  // the shorter channel decides
    ASSERT_TRUE(write_wav_16_or_24(path, 44100, s.left, right_short, bits).ok());

    const auto bytes = read_bytes(path);
    // The 16-bit file has the plain 16-byte format chunk: 12 + 8 + 16 + 8 = 44. The 24-bit file
    // uses the extensible format with a 40-byte chunk, 12 + 8 + 40 + 8 = 68, which is why its
    // format tag is 0xFFFE.
    const std::size_t header = bits == 16 ? 44 : 68;
    ASSERT_EQ(bytes.size(), header + 4990u * 2 * bits / 8);
    EXPECT_EQ(bytes[20] | (bytes[21] << 8), bits == 16 ? 1 : 0xFFFE);
    EXPECT_EQ(sox_info(path, "-b"), std::to_string(bits));
    EXPECT_EQ(sox_info(path, "-s"), "4990");
    EXPECT_EQ(sox_info(path, "-r"), "44100");

    auto back = decode_wav_strict(path);
    ASSERT_TRUE(back.ok()) << back.error().display();
    // The writer multiplies by 32767 but the decoder divides by 32768, so a sample of 1.0 comes
    // back as 32767/32768. The 24-bit path has the same gap of one step.
    const double scale = bits == 16 ? 32767.0 : 8388607.0;
    const double full = bits == 16 ? 32768.0 : 8388608.0;
    ASSERT_EQ(back.value().left.size(), 4990u);
    for (std::size_t i = 0; i < 4990; ++i) {
      const auto expect_l = (bits == 16 ? float_to_pcm16(s.left[i]) : float_to_pcm24(s.left[i])) / full;
      const auto expect_r = (bits == 16 ? float_to_pcm16(s.right[i]) : float_to_pcm24(s.right[i])) / full;
      // Exact equality works because a 24-bit integer divided by a power of two fits a float
      // without rounding. The NaN sample does not upset it, since the conversion has already made
      // it 0.
      ASSERT_EQ(back.value().left[i], static_cast<float>(expect_l)) << i;
      ASSERT_EQ(back.value().right[i], static_cast<float>(expect_r)) << i;
    }
    EXPECT_EQ(std::lround(back.value().left[0] * full), static_cast<long>(scale));
  }
}

TEST(AudioWriters, FlacIsValidAndLossless) {
  const Signal s = test_signal(5000);
  const std::string path = fixture_path("deep/er/out.flac");
  ASSERT_TRUE(write_flac_24bit_stereo(path, 48000, s.left, s.right).ok());
  EXPECT_EQ(run_program({"flac", "-t", "-s", path}), 0);
  EXPECT_EQ(sox_info(path, "-b"), "24");
  EXPECT_EQ(sox_info(path, "-s"), "5000");

  const auto bytes = read_bytes(path);
  ASSERT_GE(bytes.size(), 42u);
  // 5000 frames make one block of 4096 and a last one of 904. The short last block must not lower
  // the minimum, since equal minimum and maximum mark a stream of fixed block size.
  EXPECT_EQ((bytes[8] << 8) | bytes[9], 4096);   // minimum block size patched to the fixed size
  EXPECT_EQ((bytes[10] << 8) | bytes[11], 4096);

  auto back = decode_audio_file(path, 0);
  ASSERT_TRUE(back.ok()) << back.error().display();
  ASSERT_EQ(back.value().left.size(), 5000u);
  for (std::size_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(back.value().left[i], static_cast<float>(float_to_pcm24(s.left[i]) / 8388608.0)) << i;
    ASSERT_EQ(back.value().right[i], static_cast<float>(float_to_pcm24(s.right[i]) / 8388608.0)) << i;
  }
}

TEST(AudioWriters, RefusalsComeBeforeAnythingIsCreated) {
  const Signal s = test_signal(10);
  const std::string dir = fixture_path("never");
  struct Case {
    IoStatus status;
    IoErrorKind kind;
    std::string text;
  };
  // The writes run while this list is built, so all four are over before the first check. The last
  // one passes an empty right channel: the shorter channel sets the length, which leaves 0 frames
  // although the left has 10.
  const std::vector<Case> cases = {
      {write_wav_16_or_24(dir + "/a.wav", 44100, s.left, s.right, 32), IoErrorKind::UnsupportedFormat,
       "unsupported or unrecognized format: WAV export supports 16 or 24 bits per sample, got 32"},
      {write_wav_16_or_24(dir + "/a.wav", 7999, s.left, s.right, 16), IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: invalid WAV sample rate 7999"},
      {write_flac_24bit_stereo(dir + "/a.flac", 7999, s.left, s.right), IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: invalid FLAC sample rate 7999"},
      {write_flac_24bit_stereo(dir + "/a.flac", 44100, s.left, {}), IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: cannot encode 0-frame FLAC stream"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error().kind, c.kind);
    EXPECT_EQ(c.status.error().display(), c.text);
  }
  // A writer that made the folder before checking its arguments would have left it behind in one
  // of the four calls.
  EXPECT_FALSE(std::filesystem::exists(dir));

  // A WAV with no frames is a valid, header-only file.
  const std::string empty = fixture_path("empty.wav");
  ASSERT_TRUE(write_wav_16_or_24(empty, 44100, {}, {}, 16).ok());
  EXPECT_EQ(std::filesystem::file_size(empty), 44u);
  EXPECT_EQ(sox_info(empty, "-s"), "0");
}

TEST(AudioWriters, ReplaceAtomicallyAndLeaveNoTemporaryFileOnFailure) {
  const Signal s = test_signal(1000);
  const std::string dir = fixture_path("atomic");
  std::filesystem::create_directories(dir);
  const std::string target = dir + "/take.wav";
  ASSERT_TRUE(write_wav_16_or_24(target, 44100, s.left, s.right, 16).ok());
  const auto first = read_bytes(target);
  ASSERT_TRUE(write_wav_16_or_24(target, 48000, s.left, s.right, 24).ok());
  EXPECT_NE(read_bytes(target), first);

  // A target that is a folder cannot be replaced: the write fails and nothing is left behind.
  const std::string blocked = dir + "/blocked.flac";
  std::filesystem::create_directories(blocked + "/inside");
  auto r = write_flac_24bit_stereo(blocked, 44100, s.left, s.right);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoErrorKind::Io);
  auto w = write_wav_16_or_24(blocked, 44100, s.left, s.right, 16);
  ASSERT_FALSE(w.ok());
  // The same blocked target is Io from the FLAC writer but WavCodec from the WAV writer, so
  // callers cannot test for one kind alone.
  EXPECT_EQ(w.error().kind, IoErrorKind::WavCodec);
  std::size_t entries = 0;
  // The iterator does not descend, so the folder inside blocked.flac is not counted; a temporary
  // file left beside the target would be a third entry.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u);  // take.wav and the blocked folder only

  // A parent path that is a file: folder creation fails as an io error.
  auto p = write_wav_16_or_24(target + "/sub.wav", 44100, s.left, s.right, 16);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind, IoErrorKind::Io);
}
