/*
 * Pins the bytes of the waveform format, from a single six-byte bin up to whole files. The
 * DetailWaveform tests feed raw samples to the C function that fills bins, while the Kwvf tests
 * build a file in memory, check its counts and bytes, then damage copies of it to see which
 * refusal the validator gives. The TempDir tests go through the disk: writing, mapping back,
 * failed writes, and audio made by command-line tools. Offsets throughout rest on one layout: a
 * 36-byte header, 2200 overview bins, then the 75, 150 and 300 Hz levels in that order. Changing
 * that layout or the rounding of a bin means changing offsets and digests here.
 */
#include "waveform/kwvf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "dsp/analysis_kernels.h"
#include "kavrel/engine.h"
#include "../support/run_process.h"

namespace fs = std::filesystem;
using namespace kavrel::engine::waveform;

namespace {

// A refused build is recorded as a non-fatal failure with its message, and the caller carries on
// with an empty result.
KwvfBuild build(const std::vector<float>& left, const std::vector<float>& right,
                std::uint32_t rate) {
  auto result = KwvfBuilder::build_bytes_from_stereo(left, right, rate);
  if (auto* error = std::get_if<WaveformError>(&result)) {
    ADD_FAILURE() << error->message();
    return {};
  }
  return std::get<KwvfBuild>(std::move(result));
}

// Folds both outcomes into one string, so a test can compare against "valid" or the exact error
// text without unpacking the variant.
std::string corrupt_message(std::span<const std::uint8_t> bytes) {
  auto result = validate_kwvf_slice(bytes);
  if (auto* error = std::get_if<WaveformError>(&result)) return error->message();
  return "valid";
}

// Overwrites four bytes in the host's byte order. The vector must already reach at + 4, since
// nothing here grows it.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  std::memcpy(&b[at], &v, 4);
}

}  // namespace

// Outside the file-local namespace: the tests derived from it have external linkage.
namespace kwvf_test {
// Gives each test its own folder path and removes whatever is there before and after. It never
// creates the folder: a test that writes directly into it must call create_directories first, and
// the folder-creation test depends on its absence.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs, and tests within one run, out of each
    // other's folders.
    dir_ = fs::temp_directory_path() /
           ("kavrel-kwvf-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};
}  // namespace kwvf_test
using kwvf_test::TempDir;

TEST(DetailWaveform, BinBytesFollowTheRecordRules) {
  std::uint8_t out[6 * 8];
  // Starts at a value no call here can produce, so the check for 8 shows that the count was really
  // stored.
  std::uint32_t written = 99;
  // Silence: every byte 0.
  std::vector<float> silence(8000, 0.0f);
  // 48000 / 150 gives 320 frames per bin, so 8000 frames would fill 25 bins; the capacity of 8
  // ends the output early.
  kavrel_detail_waveform(silence.data(), silence.data(), 8000, 150, out, 8, 48000.0, &written);
  EXPECT_EQ(written, 8u);
  for (auto b : out) EXPECT_EQ(b, 0);

  // Constant full scale: peaks and RMS at 128 (amplitude 1 of a 2.0 reference), low band leads.
  std::vector<float> ones(48000, 1.0f);
  kavrel_detail_waveform(ones.data(), ones.data(), 48000, 150, out, 8, 48000.0, &written);
  // Bin 7 covers frames 2240 to 2559, well after the jump to 1.0 at frame 0, so the band bytes are
  // read once the filters have had time to settle. Byte 1 stays 0 for input that never goes below
  // zero.
  EXPECT_EQ(out[6 * 7 + 0], 128);
  EXPECT_EQ(out[6 * 7 + 1], 0);
  EXPECT_EQ(out[6 * 7 + 2], 128);
  EXPECT_EQ(out[6 * 7 + 3], 255);
  EXPECT_LT(out[6 * 7 + 4], 40);
  EXPECT_LT(out[6 * 7 + 5], 40);

  // Mono equals stereo with identical channels; a NaN in the right channel halves the left.
  std::vector<float> wave(4000), nan_right(4000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = 0.8f * std::sin(0.05f * i);
  std::uint8_t mono[6 * 8], stereo[6 * 8];
  // A null right channel means mono, and a null count pointer is accepted when the caller does not
  // need the number of bins.
  kavrel_detail_waveform(wave.data(), nullptr, 4000, 150, mono, 8, 44100.0, nullptr);
  kavrel_detail_waveform(wave.data(), wave.data(), 4000, 150, stereo, 8, 44100.0, nullptr);
  EXPECT_EQ(std::memcmp(mono, stereo, sizeof mono), 0);
  std::vector<float> doubled(4000);
  for (std::size_t i = 0; i < wave.size(); ++i) {
    // The NaN counts as 0 in the mix, so (2x + 0) / 2 gives x again. Doubling a float is exact
    // here, which is why the result can be compared byte for byte.
    doubled[i] = 2.0f * wave[i];
    nan_right[i] = std::numeric_limits<float>::quiet_NaN();
  }
  std::uint8_t with_nan[6 * 8];
  kavrel_detail_waveform(doubled.data(), nan_right.data(), 4000, 150, with_nan, 8, 44100.0, nullptr);
  EXPECT_EQ(std::memcmp(with_nan, stereo, sizeof stereo), 0);
}

TEST(DetailWaveform, CapacityAndRateFloor) {
  std::vector<float> wave(1000, 0.25f);
  std::uint8_t out[6 * 4];
  std::uint32_t written = 0;
  // At 320 frames per bin, 1000 frames hold three full bins and a partial one, but only one may be
  // written.
  kavrel_detail_waveform(wave.data(), nullptr, 1000, 150, out, 1, 48000.0, &written);
  EXPECT_EQ(written, 1u);
  // Shorter than one bin: one partial bin.
  kavrel_detail_waveform(wave.data(), nullptr, 100, 150, out, 4, 48000.0, &written);
  EXPECT_EQ(written, 1u);
  // 4000 Hz counts as 8000 Hz: 53.3 frames per bin at 150 bins per second.
  kavrel_detail_waveform(wave.data(), nullptr, 170, 150, out, 4, 4000.0, &written);
  EXPECT_EQ(written, 4u);  // three full bins and a partial one
  // No frames means no partial bin either, and the count is still stored, replacing the one from
  // the call before.
  kavrel_detail_waveform(wave.data(), nullptr, 0, 150, out, 4, 48000.0, &written);
  EXPECT_EQ(written, 0u);
}

// Bins fed a run of frames at a time equal bins fed frame by frame, for spacings that are whole,
// fractional and below one frame, with and without the capacity cutting the track short.
TEST(DetailWaveform, RunsOfFramesGiveTheBinsOfOneFrameAtATime) {
  using kavrel::engine::dsp::WaveformBinAccumulator;
  std::vector<float> left(5000), right(5000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.9f * std::sin(0.031f * i) + 0.05f * std::sin(2.7f * i);
    right[i] = 0.4f * std::sin(0.0007f * i * i);
  }
  // Puts a non-finite sample inside a run, so both routes must treat it alike. Rows that stop
  // before frame 777 do not reach it.
  left[777] = std::numeric_limits<float>::infinity();
  // The spacings are 294, about 1142.9, 160, 588, about 0.67 and 1 frame per bin. The third and
  // the last row run into max_bins; the fourth has a single frame and so yields just a partial
  // bin.
  const struct {
    std::uint32_t frames, bins_per_second;
    std::int32_t max_bins;
    double rate;
  } table[] = {{5000, 150, 64, 44100.0}, {5000, 7, 8, 8000.0},    {4999, 300, 3, 48000.0},
               {1, 75, 4, 44100.0},      {200, 12000, 260, 8000.0}, {200, 8000, 50, 8000.0}};
  for (const auto& row : table) {
    // One frame at a time, by the documented rule.
    std::vector<std::uint8_t> want(6 * static_cast<std::size_t>(row.max_bins), 0xAA);
    WaveformBinAccumulator bin(row.rate);
    const double per_bin = row.rate / row.bins_per_second;
    double boundary = per_bin;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < row.frames && count < static_cast<std::uint32_t>(row.max_bins); ++i) {
      bin.add(kavrel::engine::dsp::waveform_mono(left[i], right[i]));
      // A frame closes at most one bin. With a spacing of 0.67 the boundary falls behind the frame
      // index, so 200 frames give 200 bins, not 300.
      if (i + 1.0 >= boundary) {
        bin.emit(&want[6 * count++]);
        boundary += per_bin;
      }
    }
    // Frames left after the last boundary form a final, shorter bin if there is room. In the first
    // row 17 bins use 4998 of the 5000 frames, and the last two make bin 18.
    if (bin.count() > 0 && count < static_cast<std::uint32_t>(row.max_bins)) bin.emit(&want[6 * count++]);

    // Both buffers start with the same filler, so comparing them whole also shows that nothing
    // past the last bin was touched.
    std::vector<std::uint8_t> got(want.size(), 0xAA);
    std::uint32_t written = 0;
    kavrel_detail_waveform(left.data(), right.data(), row.frames, row.bins_per_second, got.data(), row.max_bins,
                           row.rate, &written);
    EXPECT_EQ(written, count) << row.frames << " frames at " << row.bins_per_second;
    EXPECT_EQ(got, want) << row.frames << " frames at " << row.bins_per_second;
  }
}

TEST(Kwvf, BuiltFilesValidateAndHaveTheExactLength) {
  for (std::size_t frames : {std::size_t{1}, std::size_t{1000}, std::size_t{44100 * 3 + 17}}) {
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = 0.5f * std::sin(0.01f * i);
      right[i] = 0.3f * std::sin(0.02f * i);
    }
    const KwvfBuild b = build(left, right, 44100);
    const KwvfHeader& h = b.header;
    // 13236 is the 36-byte header plus 2200 overview bins of 6 bytes; the zoom levels follow at
    // the same 6 bytes per bin.
    EXPECT_EQ(b.bytes.size(),
              13236u + 6u * (std::size_t{h.bins_75hz} + h.bins_150hz + h.bins_300hz));
    EXPECT_EQ(corrupt_message(b.bytes), "valid") << frames;
    if (frames == 1) {
      // One frame lasts about 0.02 ms, yet the duration is held at 1 ms or more and each zoom
      // level keeps at least one bin.
      EXPECT_EQ(h.duration_ms, 1u);
      EXPECT_EQ(h.bins_75hz, 1u);
      EXPECT_EQ(h.bins_150hz, 1u);
      EXPECT_EQ(h.bins_300hz, 1u);
      // With a single frame there is only one record to copy, so all overview bins must equal bin
      // 0.
      for (std::size_t j = 1; j < 2200; ++j) {
        EXPECT_EQ(std::memcmp(&b.bytes[36], &b.bytes[36 + 6 * j], 6), 0);
      }
    }
    if (frames == 1000) {
      // Overview bin j copies frame floor(j * 1000 / 2200): bins 0, 1 and 2 all show frame 0.
      EXPECT_EQ(std::memcmp(&b.bytes[36], &b.bytes[36 + 6], 6), 0);
      EXPECT_EQ(std::memcmp(&b.bytes[36], &b.bytes[36 + 12], 6), 0);
    }
  }
}

TEST(Kwvf, FullScaleAndSilence) {
  std::vector<float> ones(48000, 1.0f);
  const KwvfBuild full = build(ones, ones, 48000);
  // The overview is checked from bin 0 on, so peak and level bytes must be right at once, without
  // a ramp at the start of the track.
  for (std::size_t j = 0; j < 2200; ++j) {
    ASSERT_EQ(full.bytes[36 + 6 * j + 0], 128) << j;
    ASSERT_EQ(full.bytes[36 + 6 * j + 1], 0) << j;
    ASSERT_EQ(full.bytes[36 + 6 * j + 2], 128) << j;
  }
  std::vector<float> quiet(48000, 0.0f);
  const KwvfBuild silent = build(quiet, quiet, 48000);
  // Starts after the header and runs to the end, which covers the overview and all three zoom
  // levels.
  for (std::size_t i = 36; i < silent.bytes.size(); ++i) ASSERT_EQ(silent.bytes[i], 0) << i;
}

// The header counts follow the real 1.5 s, which calls for 450 bins at 300 Hz. Binning at 8000 Hz
// uses 26.7 frames per bin, so 6000 frames yield only bins 0 to 224, and the rest of the level
// repeats bin 224.
TEST(Kwvf, LowRateLevelsAreCompletedWithTheirLastBin) {
  std::vector<float> wave(6000);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = std::sin(0.1f * i);
  const KwvfBuild b = build(wave, wave, 4000);  // 1.5 s, filters and bins at 8000 Hz
  EXPECT_EQ(corrupt_message(b.bytes), "valid");
  const std::size_t start300 = 13236 + 6 * (b.header.bins_75hz + b.header.bins_150hz);
  const std::size_t last = b.bytes.size() - 6;
  EXPECT_EQ(std::memcmp(&b.bytes[last], &b.bytes[start300 + 6 * 224], 6), 0);
}

TEST(Kwvf, BuildRefusals) {
  std::vector<float> one(10, 0.1f), two(11, 0.1f), none;
  // If a build wrongly succeeds, std::get throws and the test fails through the exception.
  const auto message = [](WaveformResult<KwvfBuild> r) {
    return std::get<WaveformError>(r).message();
  };
  EXPECT_EQ(message(KwvfBuilder::build_bytes_from_stereo(one, one, 0)),
            "invalid audio input: sample_rate must be > 0");
  // These buffers are empty on one side and also differ in length, so the expected text fixes the
  // order: emptiness is reported before a mismatch.
  EXPECT_EQ(message(KwvfBuilder::build_bytes_from_stereo(none, one, 44100)),
            "invalid audio input: stereo audio buffers must be non-empty");
  EXPECT_EQ(message(KwvfBuilder::build_bytes_from_stereo(one, two, 44100)),
            "invalid audio input: left/right channel length mismatch (10 vs 11)");
}

// One second of audio gives 75, 150 and 300 bins, the numbers that the messages below refer to.
// Each case damages a fresh copy, so only its own change can cause the refusal. Where a changed
// count also alters the expected file length, the text shows that the count is reported first.
TEST(Kwvf, ValidationMessages) {
  std::vector<float> wave(44100, 0.2f);
  const std::vector<std::uint8_t> good = build(wave, wave, 44100).bytes;
  const std::string prefix = "corrupt or unsupported `.kwvf` payload: ";

  EXPECT_EQ(corrupt_message({}),
            prefix + "invalid KWVF binary header: expected at least 36 bytes, got 0");

  auto amp = good;
  const float other = 1.5f;
  // The reference amplitude is a four-byte float at offset 16.
  std::memcpy(&amp[16], &other, 4);
  EXPECT_EQ(corrupt_message(amp), prefix + "reference_amplitude must equal 2, got 1.5");

  auto overview = good;
  put_u32(overview, 20, 2000);
  EXPECT_EQ(corrupt_message(overview), prefix + "overview_bins must equal 2200, got 2000");

  auto flags = good;
  // Sets bits 1 and 2 and leaves bit 0 clear, because bit 0 is a supported flag, used at the end
  // of this test.
  flags[6] = 6;
  EXPECT_EQ(corrupt_message(flags), prefix + "unsupported header flag bits: 0x6");

  auto zero = good;
  put_u32(zero, 24, 0);
  EXPECT_EQ(corrupt_message(zero), prefix + "zoom bin counts (75/150/300 Hz) must all be > 0");

  auto order = good;
  // Raises the 150 Hz count above the 300 Hz count while the 75 Hz count stays valid.
  put_u32(order, 28, 400);
  EXPECT_EQ(corrupt_message(order),
            prefix + "zoom bin counts must be monotonic (75hz=75 <= 150hz=400 <= 300hz=300)");

  auto count = good;
  // 80 still fits below 150, so the order rule holds and only the comparison with the duration can
  // refuse it: 1000 ms at 75 Hz allows 74 to 76.
  put_u32(count, 24, 80);
  EXPECT_EQ(corrupt_message(count),
            prefix + "bins_75hz (80) inconsistent with duration_ms=1000 (expected 75 \u00b11)");

  auto truncated = good;
  truncated.pop_back();
  EXPECT_EQ(corrupt_message(truncated),
            prefix + "payload truncated: expected at least " + std::to_string(good.size()) +
                " bytes, got " + std::to_string(good.size() - 1));

  auto trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(corrupt_message(trailing), prefix + "unexpected trailing bytes: expected exact " +
                                           std::to_string(good.size()) + ", got " +
                                           std::to_string(good.size() + 1));
  trailing[6] = 1;  // the flag that tolerates trailing bytes
  EXPECT_EQ(corrupt_message(trailing), "valid");
}

TEST_F(TempDir, WriteCreatesFoldersAndMapsBack) {
  std::vector<float> wave(22050 * 2);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = 0.7f * std::sin(0.03f * i);
  // Neither the fixture folder nor the two below it exist yet, so the write has to create the
  // whole chain.
  const fs::path target = dir_ / "a" / "b" / "track.kwvf";
  auto written = KwvfBuilder::write_from_stereo(target, wave, wave, 22050);
  ASSERT_TRUE(std::holds_alternative<KwvfHeader>(written));

  auto opened = KwvfMappedFile::open(target);
  ASSERT_TRUE(std::holds_alternative<KwvfMappedFile>(opened));
  const auto& file = std::get<KwvfMappedFile>(opened);
  EXPECT_EQ(file.header(), std::get<KwvfHeader>(written));
  EXPECT_EQ(file.level_bytes(KwvfLevel::Overview).size(), 13200u);
  EXPECT_EQ(file.level_bytes(KwvfLevel::Bins75).size(), 6u * file.header().bins_75hz);
  EXPECT_EQ(file.level_bytes(KwvfLevel::Bins300).size(), 6u * file.header().bins_300hz);
  // A level value outside the enum falls back to the overview instead of failing.
  EXPECT_EQ(file.level_bytes(static_cast<KwvfLevel>(9)).size(), 13200u);
  // Nothing but the target remains in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(TempDir, CorruptAndMissingFilesAreRefused) {
  fs::create_directories(dir_);
  const fs::path empty = dir_ / "empty.kwvf";
  // Leaves a file of zero bytes. An empty file cannot be mapped with mmap, yet it must be reported
  // as a corrupt header and not as an I/O error.
  std::ofstream(empty).close();
  auto opened = KwvfMappedFile::open(empty);
  ASSERT_TRUE(std::holds_alternative<WaveformError>(opened));
  EXPECT_EQ(std::get<WaveformError>(opened).message(),
            "corrupt or unsupported `.kwvf` payload: invalid KWVF binary header: expected at "
            "least 36 bytes, got 0");
  auto missing = KwvfMappedFile::open(dir_ / "missing.kwvf");
  ASSERT_TRUE(std::holds_alternative<WaveformError>(missing));
  EXPECT_EQ(std::get<WaveformError>(missing).kind, WaveformError::Kind::Io);
}

TEST_F(TempDir, FailedWriteKeepsTheTargetAndLeavesNoTemporary) {
  fs::create_directories(dir_);
  const fs::path target = dir_ / "keep.kwvf";
  const std::vector<std::uint8_t> original = {1, 2, 3};
  // The result converts to true when it holds an error, so false means that the write succeeded.
  ASSERT_FALSE(write_atomic(target, original));
  // A folder where the target should be cannot be replaced by a file.
  const fs::path blocked = dir_ / "blocked.kwvf";
  // The entry inside makes the folder non-empty, so the final replacement of the target must fail
  // after the data has been prepared.
  fs::create_directories(blocked / "inside");
  EXPECT_TRUE(write_atomic(blocked, original));
  std::size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().find(".tmp.") != std::string::npos) ++temporaries;
  }
  EXPECT_EQ(temporaries, 0u);
  std::ifstream in(target, std::ios::binary);
  std::vector<char> back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back.size(), 3u);
}

namespace {

// The digest as the coreutils tool prints it.
std::string sha256_of(const fs::path& p) {
  // The tool prints 64 hex digits followed by the file name, and only the digits are kept.
  return kavrel::test_support::run({"sha256sum", p.string()}).output.substr(0, 64);
}

}  // namespace

// Files built from audio in the layouts the decoders read (sox and ffmpeg make them, repeatably)
// keep their exact bytes: the digests were taken from the builder as it first shipped.
TEST_F(TempDir, BuiltFilesOfEncodedAudioKeepTheirBytes) {
  fs::create_directories(dir_);
  const fs::path source = dir_ / "source.wav";
  // Lossless copies of the same samples share a digest. Four seconds of a sweep on the left, a square with a tremolo on the right, a silent start.
  const auto made = kavrel::test_support::run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", source.string(),
                                               "synth", "4", "sine", "60:6000", "square", "220", "tremolo", "5", "70",
                                               "pad", "0.25", "gain", "-2"});
  ASSERT_EQ(made.status, 0) << made.output;
  // Equal digests are part of the check. The FLAC copy matches the source, and so does three.wav,
  // which holds left, right, right: its third channel must not change the result. The 24-bit and
  // float copies share the same 0.5 dB cut and so share a digest too.
  const struct {
    const char* name;
    std::vector<std::string> make;  // after the input; empty: the source itself
    const char* digest;
  } table[] = {
      {"source.wav", {}, "70ec92a43c1c5adbc2c2d30fc98a369c58d6c087b41f499504a181085cb515ca"},
      {"s24.wav", {"sox", "-R", "SRC", "-b", "24", "OUT", "gain", "-0.5"},
        "cac8b942ef439b3c4ab7425b5d8e4045dca596eadd771838ad6049a3a9b80540"},
      {"mono8.wav", {"sox", "-R", "SRC", "-b", "8", "-c", "1", "OUT"},
        "fd28172ae894feb18b4641c637390eafc8185fccea12bfd6faf0cd8f7d346f32"},
      {"f32.wav", {"sox", "-R", "SRC", "-e", "floating-point", "-b", "32", "OUT", "gain", "-0.5"},
        "cac8b942ef439b3c4ab7425b5d8e4045dca596eadd771838ad6049a3a9b80540"},
      {"three.wav", {"sox", "-R", "-M", "SRC", "SRC", "-b", "32", "OUT", "remix", "1", "4", "2"},
        "70ec92a43c1c5adbc2c2d30fc98a369c58d6c087b41f499504a181085cb515ca"},
      {"a.flac", {"sox", "-R", "SRC", "OUT"}, "70ec92a43c1c5adbc2c2d30fc98a369c58d6c087b41f499504a181085cb515ca"},
      {"a.mp3", {"ffmpeg", "-v", "error", "-i", "SRC", "-c:a", "libmp3lame", "-b:a", "192k", "-bitexact", "OUT"},
        "0525f49d625bc0b5787fb647523a0c344409c0857ae441d18189ec607d5f8337"},
  };
  for (const auto& row : table) {
    const fs::path input = dir_ / row.name;
    if (!row.make.empty()) {
      std::vector<std::string> args;
      // Only arguments that are exactly SRC or OUT are replaced; all others pass through
      // unchanged.
      for (const auto& a : row.make) args.push_back(a == "SRC" ? source.string() : a == "OUT" ? input.string() : a);
      const auto r = kavrel::test_support::run(args);
      ASSERT_EQ(r.status, 0) << row.name << ": " << r.output;
    }
    // The suffix is added to the full name, since replacing the extension would give a.flac and
    // a.mp3 the same output path.
    const fs::path out = dir_ / (std::string(row.name) + ".kwvf");
    ASSERT_EQ(kavrel_engine_kwvf_build(input.c_str(), out.c_str()), 0) << row.name;
    EXPECT_EQ(sha256_of(out), row.digest) << row.name;
    // The bytes export gives the same file.
    std::uint8_t* bytes = nullptr;
    std::size_t len = 0;
    ASSERT_EQ(kavrel_engine_kwvf_build_bytes(input.c_str(), &bytes, &len), 0) << row.name;
    std::ifstream in(out, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The sizes are compared first, so memcmp never reads past the shorter buffer.
    EXPECT_TRUE(file.size() == len && std::memcmp(file.data(), bytes, len) == 0) << row.name;
    // The buffer belongs to the engine's allocator and goes back through its own function,
    // together with the length it was returned with.
    kavrel_engine_free_bytes(bytes, len);
  }
}
