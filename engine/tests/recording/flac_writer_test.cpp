// The FLAC stream writer: the fixed metadata layout, the halving seek table, and what the flac
// tools make of finished, empty, short and salvaged files.
#include <cerrno>
#include <cstring>
#include <random>

#include "recording/flac_writer.h"
#include "recording_fixture.h"

namespace kavrel::recording_test {
namespace flac_writer_test {
namespace {

using engine::recording::FlacStreamWriter;
namespace flac = engine::recording::flac;

// Puts the FLAC stream writer to work and lets the flac and metaflac tools judge the files it
// leaves. music makes the input, expected_pcm the bytes a decoder must return, and open_writer
// hands the sink of a new file over to a writer. A take is ended with finalize or salvage, and its
// writer is dropped before a tool opens the file. The last test drives the seek table on its own,
// since filling it through a file would take over ten minutes of audio.
std::vector<StereoFrame> music(std::size_t frames, std::uint32_t rate) {
  // The fixed seed keeps the noise the same from run to run. The sum stays within 0.4 * 1.3 + 0.1
  // = 0.62, so no sample clips, and the noise leaves the coder something it cannot predict away.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<StereoFrame> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const float v = 0.4f * static_cast<float>(std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 1330 * t));
    out[i] = {v + noise(rng), 0.5f * v - noise(rng)};
  }
  return out;
}

// The samples the file must hold, as little-endian signed integers of the stream's width.
std::vector<std::uint8_t> expected_pcm(const std::vector<StereoFrame>& frames, SampleFormat f) {
  const int width = f == SampleFormat::Pcm16 ? 2 : 3;
  std::vector<std::uint8_t> out;
  for (const StereoFrame& s : frames)
    for (float x : {s.left, s.right}) {
      const std::int32_t v = f == SampleFormat::Pcm16 ? pcm16_sample(x) : pcm24_sample(x);
      // Goes through uint32_t so that negative samples shift as plain bits: -2 in 24 bits comes
      // out as FE FF FF.
      for (int k = 0; k < width; ++k) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
    }
  return out;
}

std::string metaflac(const fs::path& file, const std::string& what) {
  return test_support::run({"metaflac", what, file.string()}).output;
}

std::unique_ptr<FlacStreamWriter> open_writer(const fs::path& path, std::uint32_t rate, SampleFormat f) {
  auto sink = open_new_file_sink(path);
  EXPECT_TRUE(sink);
  auto w = FlacStreamWriter::create(std::move(sink.value()), rate, f);
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  return std::move(w).value();
}

TEST(FlacWriter, FinishedTakesDecodeToTheSamplesGivenWithAFullSeekTable) {
  TempDir dir;
  for (const SampleFormat f : {SampleFormat::Pcm16, SampleFormat::Pcm24}) {
    SCOPED_TRACE(bits_per_sample(f));
    const fs::path path = dir.path / ("take" + std::to_string(bits_per_sample(f)) + ".flac");
    const auto audio = music(48000 * 3 + 1234, 48000);  // the last frame is short
    auto w = open_writer(path, 48000, f);
    // Uneven chunks, as the writer thread hands them over.
    for (std::size_t at = 0; at < audio.size();) {
      // The first chunk is 4,096 frames; from then on `at` leaves remainder 1 when divided by 3,
      // and 777 is a multiple of 3, so 777 repeats up to the last piece. Those chunks end inside a
      // 4,096-sample block, so the writer has to carry samples from one call to the next.
      const std::size_t n = std::min<std::size_t>(at % 3 == 0 ? 4096 : 777, audio.size() - at);
      ASSERT_TRUE(w->write_frames(std::span(audio).subspan(at, n)));
      at += n;
    }
    // 145,234 samples make 35 whole blocks and 1,874 left over. The checkpoint comes while those
    // are still held, and finalize must still code them.
    ASSERT_TRUE(w->checkpoint());
    ASSERT_TRUE(w->finalize());
    EXPECT_EQ(w->frames_in_file(), audio.size());
    // Measured before the writer is dropped, so finalize itself must have brought every byte to
    // the file.
    EXPECT_EQ(w->bytes_in_file(), fs::file_size(path));
    w.reset();

    EXPECT_EQ(test_support::run({"flac", "-t", "-s", path.string()}).status, 0);
    const std::string info = metaflac(path, "--list");
    EXPECT_NE(info.find("minimum blocksize: 4096 samples"), std::string::npos) << info;
    EXPECT_NE(info.find("maximum blocksize: 4096 samples"), std::string::npos);
    EXPECT_NE(info.find("total samples: " + std::to_string(audio.size())), std::string::npos);
    // The table has its full size even in a three-second take. Only three points are used, at
    // samples 0, 49,152 and 98,304, as the next would fall on 147,456, past the end.
    EXPECT_NE(info.find("seek points: 600"), std::string::npos);
    EXPECT_NE(info.find("point 0: sample_number=0, stream_offset=0, frame_samples=4096"), std::string::npos);
    EXPECT_NE(info.find("point 2: sample_number=98304,"), std::string::npos);  // every 12th frame
    EXPECT_NE(info.find("point 3: PLACEHOLDER"), std::string::npos);  // placeholders

    const fs::path raw = dir.path / "decoded.raw";
    // -f is needed because both sample formats decode to the same file name in one directory, and
    // the second pass has to overwrite the first.
    ASSERT_EQ(test_support::run({"flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little",
                                 "--sign=signed", "-o", raw.string(), path.string()})
                  .status,
              0);
    EXPECT_TRUE(file_bytes(raw) == expected_pcm(audio, f));
    EXPECT_EQ(ffprobe_stream(path, "sample_rate"), "48000");
  }
}

TEST(FlacWriter, EmptyAndShortTakes) {
  TempDir dir;
  const fs::path empty = dir.path / "empty.flac";
  // The temporary writer dies at the end of this statement, so it is gone before the size is read.
  open_writer(empty, 44100, SampleFormat::Pcm16)->finalize();
  EXPECT_EQ(fs::file_size(empty), flac::kMetadataLen);
  const std::string e = metaflac(empty, "--list");
  EXPECT_NE(e.find("total samples: 0"), std::string::npos) << e;
  EXPECT_NE(e.find("MD5 signature: 00000000000000000000000000000000"), std::string::npos);
  EXPECT_NE(e.find("minimum framesize: 0 bytes"), std::string::npos);
  EXPECT_EQ(e.find("point 0: sample_number=0,"), std::string::npos);

  const fs::path short_take = dir.path / "short.flac";
  auto w = open_writer(short_take, 44100, SampleFormat::Pcm24);
  ASSERT_TRUE(w->write_frames(sine(1000, 44100)));
  EXPECT_EQ(fs::file_size(short_take), flac::kMetadataLen);  // held until the end
  ASSERT_TRUE(w->finalize());
  w.reset();
  const std::string s = metaflac(short_take, "--list");
  EXPECT_NE(s.find("total samples: 1000"), std::string::npos) << s;
  // The only frame holds 1,000 samples, yet the stream still declares its fixed block size; the
  // short length shows in the seek point.
  EXPECT_NE(s.find("maximum blocksize: 4096 samples"), std::string::npos);
  EXPECT_NE(s.find("point 0: sample_number=0, stream_offset=0, frame_samples=1000"), std::string::npos);
  EXPECT_EQ(test_support::run({"flac", "-t", "-s", short_take.string()}).status, 0);
}

// A full disk in the middle of a frame: the frame is cut off and the metadata describes exactly
// the frames before it, so the flac tools accept the file.
TEST(FlacWriter, SalvageKeepsTheWholeFramesBeforeAFailedWrite) {
  TempDir dir;
  const fs::path path = dir.path / "full.flac";
  auto sink = open_new_file_sink(path);
  ASSERT_TRUE(sink);
  auto made = FlacStreamWriter::create(std::make_unique<FullDiskSink>(std::move(sink.value()), 60000), 48000,
                                       SampleFormat::Pcm24);
  ASSERT_TRUE(made);
  auto w = std::move(made).value();
  // One call carries 11 whole blocks and 2,944 samples more, so the disk fills inside a single
  // write_frames call.
  const auto audio = music(48000, 48000);
  const auto failed = w->write_frames(audio);
  ASSERT_FALSE(failed);
  EXPECT_EQ(io_kind(failed.error()), IoKind::StorageFull);
  // Taken before salvage: the count already leaves out the frame that failed, and the file must be
  // cut to exactly this length.
  const std::uint64_t kept_bytes = w->bytes_in_file();
  EXPECT_LT(kept_bytes, 60000u);
  ASSERT_TRUE(w->salvage());
  const std::uint64_t kept = w->frames_in_file();
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(kept % flac::kBlockSize, 0u);
  w.reset();
  EXPECT_EQ(fs::file_size(path), kept_bytes);
  EXPECT_EQ(test_support::run({"flac", "-t", "-s", path.string()}).status, 0);
  EXPECT_NE(metaflac(path, "--list").find("total samples: " + std::to_string(kept)), std::string::npos);
}

TEST(FlacWriter, RefusesFloatSamples) {
  std::vector<std::uint8_t> bytes;
  const auto w = FlacStreamWriter::create(std::make_unique<MemorySink>(bytes), 48000, SampleFormat::Float32);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, "FLAC supports 16-bit or 24-bit samples, not float");
  EXPECT_EQ(io_kind(w.error()), IoKind::InvalidInput);
  EXPECT_TRUE(bytes.empty());
}

// At 48 kHz a point falls on every 12th frame; the 601st point is due at sample 29,491,200,
// where the table halves to 300 points and the interval doubles to 96,000.
TEST(FlacWriter, SeekTableHalvesWhenFull) {
  // The rate becomes the least distance between points. Blocks start every 4,096 samples, so the
  // first one at least 48,000 on is at 12 * 4,096 = 49,152.
  flac::SeekTable t(48000);
  std::uint64_t sample = 0, offset = 0;
  auto frame = [&] {
    t.note_frame(sample, offset, 4096);
    sample += 4096;
    offset += 9000;
  };
  while (sample < 29491200) frame();
  ASSERT_EQ(t.points.size(), 600u);
  EXPECT_EQ(t.points[1].sample, 49152u);
  EXPECT_EQ(t.points.back().sample, 29491200u - 49152u);
  frame();  // the frame starting at 29,491,200
  // Keeping every second point leaves 300, the last at 29,392,896. The new frame starts 98,304
  // later, beyond the new interval of 96,000, so it is stored as well and makes 301.
  ASSERT_EQ(t.points.size(), 301u);
  EXPECT_EQ(t.interval, 96000u);
  EXPECT_EQ(t.points[1].sample, 98304u);
  EXPECT_EQ(t.points.back().sample, 29491200u);
  while (t.points.size() < 303) frame();
  EXPECT_EQ(t.points[302].sample - t.points[301].sample, 24u * 4096);
  const auto bytes = t.to_bytes();
  ASSERT_EQ(bytes.size(), 600u * 18);
  // Each entry takes 18 bytes, so 303 * 18 = 5,454 is where the first unused one starts.
  EXPECT_EQ(bytes[303 * 18], 0xFF);  // placeholders after the stored points

  flac::SeekTable zero(0);
  EXPECT_EQ(zero.interval, 1u);
}

}  // namespace
}  // namespace flac_writer_test
}  // namespace kavrel::recording_test
