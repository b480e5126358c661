/*
 * Tests the path from an audio file to one WAV per stem, called directly in C++. The first test
 * fixes the order of failures and that they leave no output folder; the second separates an MP3
 * made by ffmpeg, reads the stems back and adds them up against the decoded mix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "io/audio_decode.h"
#include "stems/stem_files.h"
#include "stems_fixture.h"

namespace kavrel::engine::stems {
namespace {

namespace fs = std::filesystem;
using stems_test::must_run;
using stems_test::TempDir;

TEST(StemFiles, StemCountIsCheckedBeforeTheInputIsOpened) {
  TempDir tmp;
  for (const std::uint8_t count : {0, 5, 8}) {
    const auto r = separate_file_to_stems(tmp / "missing.mp3", tmp / "out", count);
    ASSERT_FALSE(r);
    // The input does not exist, so getting exactly this text shows that the count is checked
    // first. to_string promotes the 8-bit count to int and prints a number, not a character.
    EXPECT_EQ(r.error(), "invalid AI configuration `stemCount`: expected 2, 4, or 6 stems, got " + std::to_string(count));
  }
  EXPECT_FALSE(fs::exists(tmp.path / "out"));
  const auto missing = separate_file_to_stems(tmp / "missing.mp3", tmp / "out", 4);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.mp3"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(tmp.path / "out"));
}

TEST(StemFiles, WritesOneWavPerStemThatAddBackToTheDecodedMix) {
  TempDir tmp;
  // A tone on the left and seeded noise on the right give the split both steady and noisy
  // material. MP3 is lossy, so the later comparison uses the decoded file, not the generated
  // signal.
  must_run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=220:duration=3", "-f", "lavfi", "-i",
            "anoisesrc=duration=3:amplitude=0.2:seed=3", "-filter_complex", "[0][1]amerge=inputs=2", "-c:a",
            "libmp3lame", "-b:a", "192k", tmp / "set.mp3"});
  // Two folder levels that do not exist yet, so the call has to create the parents too.
  const std::string out = tmp / "stems/deeper";
  const auto r = separate_file_to_stems(tmp / "set.mp3", out, 6);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->track_id, "set");
  EXPECT_EQ(r->stem_count, 6);
  EXPECT_EQ(separation_backend_name(r->backend), "DspHpssFallback");
  std::vector<std::string> roles;
  for (const auto& [role, path] : r->stems) {
    roles.push_back(role);
    EXPECT_EQ(path, out + "/set_" + role + ".wav");
  }
  // This order is not alphabetical; a container sorted by role name would put bass first and fail
  // here.
  EXPECT_EQ(roles, (std::vector<std::string>{"vocals", "drums", "bass", "melody"}));
  EXPECT_LT(r->error.max, 1e-5f);

  // Read back with the strict WAV reader: 16-bit stereo at the file's rate, adding back to the
  // decoded mix within the 16-bit steps of four stems.
  auto mix = io::decode_audio_file(tmp / "set.mp3", 0);
  ASSERT_TRUE(mix);
  // Sums are kept in double so that adding four stems brings in no rounding comparable to the
  // 16-bit steps being measured.
  std::vector<double> sum_l(mix.value().left.size()), sum_r(mix.value().left.size());
  for (const auto& [role, path] : r->stems) {
    auto stem = io::decode_wav_strict(path);
    ASSERT_TRUE(stem) << path;
    EXPECT_EQ(stem.value().channels, 2);
    EXPECT_EQ(stem.value().sample_rate, mix.value().sample_rate);
    ASSERT_EQ(stem.value().left.size(), sum_l.size());
    for (std::size_t i = 0; i < sum_l.size(); ++i) {
      sum_l[i] += stem.value().left[i];
      sum_r[i] += stem.value().right[i];
    }
  }
  double worst = 0.0;
  for (std::size_t i = 0; i < sum_l.size(); ++i) {
    worst = std::max({worst, std::abs(sum_l[i] - mix.value().left[i]), std::abs(sum_r[i] - mix.value().right[i])});
  }
  // Rounding to 16 bits costs at most half a step per stem: 4 * 0.5 / 32768 is about 6.1e-5, and
  // 1e-5 is added for the separation's own error.
  EXPECT_LT(worst, 4 * 0.5 / 32768 + 1e-5);
  const auto probe = test_support::run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels",
                                        "-of", "csv=p=0", out + "/set_drums.wav"});
  EXPECT_EQ(probe.output, "pcm_s16le,2\n");
}

}  // namespace
}  // namespace kavrel::engine::stems
