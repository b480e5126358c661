// The output sink and the WAV stream writer: counted writes against scripted sinks, exclusive
// creation, exact headers, the RF64 switch, sample conversion, salvage, and outside readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "recording_fixture.h"

namespace kavrel::recording_test {
namespace {

// A sink whose write answers come from a script: a count accepted, or an errno.
class ScriptedSink final : public MediaSink {
 public:
  // Each script entry reads as a pair: {false, 10} accepts ten bytes, and {true, EINTR} fails that
  // one call with EINTR.
  struct Step {
    bool fail = false;
    std::size_t value = 0;  // bytes accepted, or the errno when failing
  };
  explicit ScriptedSink(std::deque<Step> script) : script_(std::move(script)) {}
  // Counts the call before looking at the script, so failed writes are included in the total. Each
  // call uses up one step, and once the script is empty the sink accepts whatever it is offered.
  // The bytes are not kept, so a test can check counts here but not content.
  IoResult<std::size_t> write(Bytes b) override {
    ++writes;
    if (script_.empty()) return b.size();
    const Step s = script_.front();
    script_.pop_front();
    if (s.fail) return os_error(static_cast<int>(s.value));
    // The clamp lets a step name more bytes than remain without reporting more than the caller
    // offered.
    return std::min(s.value, b.size());
  }
  IoStatus flush() override { return io::Ok{}; }
  IoResult<std::uint64_t> seek(SeekOrigin, std::int64_t) override { return std::uint64_t{0}; }
  IoStatus sync_data() override { return io::Ok{}; }
  IoStatus set_len(std::uint64_t) override { return io::Ok{}; }
  int writes = 0;

 private:
  std::deque<Step> script_;
};

// The counter must show what the sink took even when the call fails. In the second case 10 bytes
// are accepted, EINTR is retried without being counted, and the last 90 bring the counter to 100
// after three writes.
TEST(WriteAllCounted, CountsExactlyWhatTheSinkAccepted) {
  struct Case {
    const char* name;
    std::size_t size;
    std::deque<ScriptedSink::Step> script;
    std::uint64_t counter;
    int writes;
    // Empty means the call must succeed. Otherwise the kind is compared, and the text as well
    // unless it is null.
    std::optional<IoKind> failure;
    const char* text;
  };
  // In the first case the scripted EIO must stay unread: with nothing to write the sink is not
  // called, so the call succeeds with 0 writes.
  const Case cases[] = {
      {"empty slice", 0, {{true, EIO}}, 0, 0, std::nullopt, ""},
      {"short, interrupted, rest", 100, {{false, 10}, {true, EINTR}, {false, 90}}, 100, 3, std::nullopt, ""},
      {"short then zero", 100, {{false, 10}, {false, 0}}, 10, 2, IoKind::WriteZero, "storage accepted no more bytes"},
      {"short then disk full", 100, {{false, 10}, {true, ENOSPC}}, 10, 2, IoKind::StorageFull, nullptr},
  };
  for (const Case& c : cases) {
    // The sink takes its own copy of the script, so popping steps leaves the table as it was.
    ScriptedSink sink(c.script);
    std::vector<std::uint8_t> bytes(c.size, 7);
    std::uint64_t counter = 0;
    const IoStatus s = write_all_counted(sink, bytes, counter);
    EXPECT_EQ(counter, c.counter) << c.name;
    EXPECT_EQ(sink.writes, c.writes) << c.name;
    EXPECT_EQ(s.ok(), !c.failure) << c.name;
    if (c.failure && !s.ok()) {
      EXPECT_EQ(io_kind(s.error()), *c.failure) << c.name;
      if (c.text) {
        EXPECT_EQ(s.error().message, c.text) << c.name;
      }
    }
  }
  // The inherited write_all words a write of zero bytes differently from write_all_counted in the
  // table above.
  ScriptedSink zero({{false, 0}});
  const std::uint8_t one = 1;
  const IoStatus s = zero.write_all({&one, 1});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "failed to write whole buffer");
}

TEST(FileSink, CreatesOnlyNewFilesAndKeepsThePosition) {
  TempDir dir("kavrel-rec");
  const fs::path existing = dir / "take.wav";
  put_file(existing, "keep me");
  // The link's target does not exist, so a create that followed links would succeed and make
  // nowhere.wav. The refusal and the missing target are both checked below.
  fs::create_symlink(dir / "nowhere.wav", dir / "dangling.wav");
  for (const fs::path& taken : {existing, dir / "dangling.wav", dir.path}) {
    auto s = open_new_file_sink(taken);
    ASSERT_FALSE(s) << taken;
    EXPECT_EQ(io_kind(s.error()), IoKind::AlreadyExists) << taken;
  }
  EXPECT_EQ(file_text(existing), "keep me");
  EXPECT_FALSE(fs::exists(dir / "nowhere.wav"));

  // The umask belongs to the whole process. It is fixed at 022 so the mode can be compared
  // exactly, and put back before the first assertion that could leave the test early.
  const mode_t mask = ::umask(022);
  auto sink = open_new_file_sink(dir / "new.wav");
  ::umask(mask);
  ASSERT_TRUE(sink);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  MediaSink& f = *sink.value();
  ASSERT_TRUE(f.write_fmt("0123456789"));
  ASSERT_EQ(f.seek(SeekOrigin::Start, 4).value(), 4u);
  // Asking for the length must not disturb the position: the file has 10 bytes and the next write
  // would still land at 4.
  EXPECT_EQ(f.stream_len().value(), 10u);
  EXPECT_EQ(f.stream_position().value(), 4u);
  // Growing the file from 10 to 20 bytes must not move the position either, so the relative seek
  // below goes from 4 to 2.
  ASSERT_TRUE(f.set_len(20));
  EXPECT_EQ(f.stream_position().value(), 4u);
  EXPECT_EQ(f.seek_relative(-2).value(), 2u);
  ASSERT_TRUE(f.sync_data());
  // The first buffer is empty on purpose. Taking it as the one to write would give a count of 0,
  // which callers could mistake for a sink that accepts nothing.
  const Bytes parts[] = {{}, {reinterpret_cast<const std::uint8_t*>("ab"), 2}, {reinterpret_cast<const std::uint8_t*>("cd"), 2}};
  EXPECT_EQ(f.write_vectored(parts).value(), 2u);  // the first non-empty buffer only
  // The two bytes went to offsets 2 and 3, inside the existing 20, so the length is unchanged.
  EXPECT_EQ(f.stream_len().value(), 20u);
}

TEST(FileSink, FullDeviceIsStorageFull) {
  // Linux's /dev/full answers every write with ENOSPC, which exercises the real descriptor path
  // without filling a disk.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileSink sink(fd);
  std::uint64_t counter = 0;
  const std::uint8_t b[4] = {};
  const IoStatus s = write_all_counted(sink, b, counter);
  ASSERT_FALSE(s);
  EXPECT_EQ(io_kind(s.error()), IoKind::StorageFull);
  EXPECT_EQ(counter, 0u);
}

// Two digits for each byte, high half first, in file order. Little-endian fields therefore appear
// byte-swapped: 44100 is 0xAC44 and reads as 44ac0000.
std::string hex(const std::vector<std::uint8_t>& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// The PCM header is 80 bytes: 12 for RIFF and WAVE, 36 for JUNK, 24 for fmt and 8 for the data
// header. The RIFF size leaves out its first 8 bytes, giving 72, or 0x48.
TEST(WavHeader, EmptyRecordingsAreByteExact) {
  // RIFF 72, JUNK 28 zero bytes, PCM fmt, data 0.
  EXPECT_EQ(hex(wav::build_header(44100, SampleFormat::Pcm16, 0)),
            "52494646" "48000000" "57415645" "4a554e4b" "1c000000" + std::string(56, '0') +
                "666d7420" "10000000" "0100" "0200" "44ac0000" "10b10200" "0400" "1000" "64617461" "00000000");
  // Skipping 96 hex digits drops the first 48 bytes, so the comparison starts at fmt. The byte
  // rate is 48000 * 6 = 288000, or 0x46500.
  EXPECT_EQ(hex(wav::build_header(48000, SampleFormat::Pcm24, 0)).substr(96),
            "666d7420" "10000000" "0100" "0200" "80bb0000" "00650400" "0600" "1800" "64617461" "00000000");
  // Float: fmt of 18 bytes with a zero extension, then fact.
  EXPECT_EQ(hex(wav::build_header(48000, SampleFormat::Float32, 0)),
            "52494646" "56000000" "57415645" "4a554e4b" "1c000000" + std::string(56, '0') +
                "666d7420" "12000000" "0300" "0200" "80bb0000" "00dc0500" "0800" "2000" "0000"
                "66616374" "04000000" "00000000" "64617461" "00000000");

  // A writer for 0 frames leaves exactly that header.
  std::vector<std::uint8_t> file;
  // The sink writes into the test's own vector, which can therefore be read while the writer still
  // holds the sink.
  auto w = WavStreamWriter::create(std::make_unique<MemorySink>(file), 48000, SampleFormat::Float32);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w.value()->finalize());
  EXPECT_EQ(file, wav::build_header(48000, SampleFormat::Float32, 0));
  // 94 is 12 + 36 + 26 for the longer fmt + 12 for fact + 8 for the data header.
  EXPECT_EQ(w.value()->bytes_in_file(), 94u);

  auto zero = WavStreamWriter::create(std::make_unique<MemorySink>(file), 0, SampleFormat::Pcm16);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message, "WAV sample rate cannot be 0");
  EXPECT_EQ(io_kind(zero.error()), IoKind::InvalidInput);
}

// Copies the bytes because a header field need not be aligned for its type. The value comes out in
// host byte order, so the expected numbers hold on a little-endian machine. The caller must keep
// at + 4 within the buffer.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// With the 80-byte PCM header, 0xFFFFFFFF - 72 data bytes give a RIFF size of exactly 0xFFFFFFFF,
// which still fits. One byte more needs RF64. The float header is 14 bytes longer, so its switch
// comes 14 bytes of audio earlier.
TEST(WavHeader, SwitchesToRf64WhenTheRiffSizeOutgrows32Bits) {
  struct Case {
    SampleFormat format;
    std::uint64_t data;
    bool rf64;
  };
  // R = data + H - 8; the switch is at R > 0xFFFFFFFF, not at 4 GiB of audio.
  const Case cases[] = {
      {SampleFormat::Pcm16, 0xFFFFFFFFull - 72, false},
      {SampleFormat::Pcm16, 0xFFFFFFFFull - 71, true},
      {SampleFormat::Float32, 0xFFFFFFFFull - 86, false},
      {SampleFormat::Float32, 0xFFFFFFFFull - 85, true},
      {SampleFormat::Pcm24, 6ull << 32, true},
  };
  for (const Case& c : cases) {
    const auto h = wav::build_header(48000, c.format, c.data);
    const std::size_t hl = wav::header_len(c.format);
    ASSERT_EQ(h.size(), hl);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), c.rf64 ? "RF64" : "RIFF") << c.data;
    // JUNK and ds64 occupy the same 36 bytes, so the switch changes neither the header length nor
    // the place where audio starts.
    EXPECT_EQ(std::string(h.begin() + 12, h.begin() + 16), c.rf64 ? "ds64" : "JUNK");
    const std::uint64_t riff = c.data + hl - 8;
    if (c.rf64) {
      EXPECT_EQ(u32_at(h, 4), 0xFFFFFFFFu);
      EXPECT_EQ(u64_at(h, 20), riff);
      EXPECT_EQ(u64_at(h, 28), c.data);
      // The division rounds down, since some boundary sizes are not whole frames. The pcm24 case
      // is exactly 2^32 frames, so it also needs the upper half of this field.
      EXPECT_EQ(u64_at(h, 36), c.data / bytes_per_frame(c.format));
      EXPECT_EQ(u32_at(h, 44), 0u);
      // The data chunk's size is the last field of the header. In RF64 it holds the all-ones
      // marker and the real length is in ds64.
      EXPECT_EQ(u32_at(h, hl - 4), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(u32_at(h, 4), riff);
      EXPECT_EQ(std::vector<std::uint8_t>(h.begin() + 20, h.begin() + 48), std::vector<std::uint8_t>(28, 0));
      EXPECT_EQ(u32_at(h, hl - 4), c.data);
    }
    if (c.format == SampleFormat::Float32) {
      // The fact chunk starts at 74, after the 26-byte float fmt, so its frame count is at 82. A
      // float stereo frame is 8 bytes.
      EXPECT_EQ(u32_at(h, 82), c.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c.data / 8));
    }
    // Our own reader finds the true length in both forms.
    const auto layout = wav::parse_layout(h);
    // The parser is given the header alone, so it must accept a data length that reaches beyond
    // its input.
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->data_len, c.data);
    EXPECT_EQ(layout->data_offset, hl);
  }
  // A byte rate that does not fit 32 bits is saturated.
  EXPECT_EQ(u32_at(wav::build_header(0xFFFFFFFFu, SampleFormat::Pcm16, 0), 64), 0xFFFFFFFFu);
}

TEST(WavWriter, ConvertsSamplesAtTheLimits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    std::int32_t p16, p24;
  };
  // The scale is 32768 or 8388608. Full-scale 1.0 would become 32768 and is clamped to 32767,
  // while -1.0 fits. Halves round away from zero: 0.5 / 32768 scales to 0.5 and gives 1.
  // Infinities become silence like NaN and are not clamped.
  const Case cases[] = {
      {1.0f, 32767, 8388607},          {-1.0f, -32768, -8388608}, {0.5f / 32768, 1, 1 << 7},
      {-0.5f / 32768, -1, -(1 << 7)},  {1.5f, 32767, 8388607},    {-3.0f, -32768, -8388608},
      {nan, 0, 0},                     {inf, 0, 0},               {-inf, 0, 0},
      {0.5f / 8388608, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pcm16_sample(c.x), c.p16) << c.x;
    EXPECT_EQ(pcm24_sample(c.x), c.p24) << c.x;
  }
  // Bytes on disk: little-endian, 24-bit as three bytes, float unchanged apart from non-finite.
  const StereoFrame frames[] = {{1.0f, -1.0f}, {nan, 1.5f}};
  std::vector<std::uint8_t> f16, f24, f32;
  for (auto [format, file] : {std::pair{SampleFormat::Pcm16, &f16}, {SampleFormat::Pcm24, &f24}, {SampleFormat::Float32, &f32}}) {
    auto w = WavStreamWriter::create(std::make_unique<MemorySink>(*file), 44100, format);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w.value()->write_frames(frames));
    // An empty write must succeed and add no frame; the count below stays at 2.
    ASSERT_TRUE(w.value()->write_frames({}));
    // The writer is not finalized here, so the fact count read at the end of this test depends on
    // checkpoint having updated the header.
    ASSERT_TRUE(w.value()->checkpoint());
    EXPECT_EQ(w.value()->frames_in_file(), 2u);
  }
  EXPECT_EQ(hex({f16.begin() + 80, f16.end()}), "ff7f0080" "0000ff7f");
  EXPECT_EQ(hex({f24.begin() + 80, f24.end()}), "ffff7f000080" "000000ffff7f");
  float back[4];
  ASSERT_EQ(f32.size(), 94u + 16u);
  std::memcpy(back, f32.data() + 94, 16);
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[1], -1.0f);
  EXPECT_EQ(back[2], 0.0f);
  // Float output is not clamped: 1.5 survives here, while both PCM formats limit it to full scale.
  EXPECT_EQ(back[3], 1.5f);
  EXPECT_EQ(u32_at(f32, 82), 2u);  // fact frames
}

TEST(WavWriter, SalvageDropsAPartialFrameAndRewritesTheHeader) {
  std::vector<std::uint8_t> file;
  // The capacity is 91 bytes: the 80-byte header, two frames of 4 bytes and 3 stray bytes.
  auto sink = std::make_unique<MemorySink>(file, 80 + 2 * 4 + 3);  // full 3 bytes into the third frame
  // The writer takes ownership of the sink below, so this pointer is usable only while the writer
  // lives.
  MemorySink* raw = sink.get();
  auto w = WavStreamWriter::create(std::move(sink), 44100, SampleFormat::Pcm16);
  ASSERT_TRUE(w);
  const auto audio = sine(4, 44100);
  const IoStatus s = w.value()->write_frames(audio);
  ASSERT_FALSE(s);
  EXPECT_EQ(io_kind(s.error()), IoKind::StorageFull);
  EXPECT_EQ(file.size(), 91u);
  ASSERT_TRUE(w.value()->salvage());
  // Of the 11 audio bytes, 8 form whole frames. Salvage cuts the file to 88, and the header then
  // has to say 8 data bytes and a RIFF size of 80.
  EXPECT_EQ(file.size(), 88u);
  EXPECT_EQ(u32_at(file, 76), 8u);
  EXPECT_EQ(u32_at(file, 4), 80u);
  EXPECT_EQ(w.value()->frames_in_file(), 2u);
  EXPECT_EQ(w.value()->bytes_in_file(), 88u);
  EXPECT_GE(raw->syncs, 1);
}

TEST(WavLayout, WalksChunksAndRefusesWhatItCannotPlace) {
  auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  };
  // The explicit length 4 is needed because the literals contain zero bytes; without it the string
  // would end at the first one.
  const std::string fmt = "fmt " + le32(16) + std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(176400) +
                          std::string("\x04\x00\x10\x00", 4);
  const std::string odd = "LIST" + le32(3) + "abc" + std::string(1, '\0');  // pad byte after the odd size
  auto file = [&](const std::string& magic, const std::string& chunks) {
    // The RIFF size of 1000 matches none of these files, so the accepted case also shows that the
    // parser does not insist on it.
    const std::string s = magic + le32(1000) + "WAVE" + chunks;
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const auto padded = wav::parse_layout(file("RIFF", odd + fmt + "data" + le32(400)));
  ASSERT_TRUE(padded);
  // 12 for the RIFF header, 12 for LIST with its pad byte, 24 for fmt and 8 for the data header.
  // Without the pad the walk would look for fmt one byte early.
  EXPECT_EQ(padded->data_offset, 12u + 12u + 24u + 8u);
  EXPECT_EQ(padded->data_len, 400u);
  EXPECT_EQ(padded->channels, 2);
  EXPECT_EQ(padded->bits_per_sample, 16);
  EXPECT_FALSE(padded->is_float);

  EXPECT_FALSE(wav::parse_layout(file("RIFF", "data" + le32(4) + "abcd" + fmt)));     // data before fmt
  EXPECT_FALSE(wav::parse_layout(file("RF64", fmt + "data" + le32(0xFFFFFFFFu))));     // RF64 without ds64
  EXPECT_FALSE(wav::parse_layout(file("RIFF", fmt)));                                  // no data chunk
  EXPECT_FALSE(wav::parse_layout(file("RIFX", fmt + "data" + le32(4))));
  EXPECT_FALSE(wav::parse_layout(file("RIFF", fmt.substr(0, 20))));                   // fmt body cut short
  EXPECT_FALSE(wav::parse_layout(std::vector<std::uint8_t>(11, 0)));
}

TEST(WavWriter, OutsideReadersReadAllThreeFormats) {
  TempDir dir("kavrel-rec");
  struct Case {
    SampleFormat format;
    const char* codec;
    const char* sndfile_format;
  };
  const Case cases[] = {{SampleFormat::Pcm16, "pcm_s16le", "0x00010002"},
                        {SampleFormat::Pcm24, "pcm_s24le", "0x00010003"},
                        {SampleFormat::Float32, "pcm_f32le", "0x00010006"}};
  for (const Case& c : cases) {
    const fs::path path = dir / (std::string(c.codec) + ".wav");
    write_wav_file(path, 44100, c.format, 22050);
    EXPECT_EQ(ffprobe_stream(path, "codec_name"), c.codec);
    EXPECT_EQ(ffprobe_stream(path, "channels"), "2");
    // At 44100 Hz this is half a second. The duration is compared in stream ticks, here one for
    // each frame, so no rounding of seconds can hide a lost frame.
    EXPECT_EQ(ffprobe_stream(path, "duration_ts"), "22050");
    const auto info = test_support::run({"sndfile-info", path.string()});
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("Frames      : 22050"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find(std::string("Format      : ") + c.sndfile_format), std::string::npos) << info.output;
  }
}

TEST(WavWriter, FfprobeReadsTheDs64LengthOfAHugeSparseFile) {
  TempDir dir("kavrel-rec");
  const fs::path path = dir / "huge.wav";
  // 5 << 30 is above 2^32, so the header takes the RF64 form and the readers must get the length
  // from ds64. At 4 bytes a frame they should report 1342177280 frames.
  const std::uint64_t data = 5ull << 30;  // 5 GiB of pcm16 audio at 48 kHz
  const auto header = wav::build_header(48000, SampleFormat::Pcm16, data);
  put_file(path, std::string(header.begin(), header.end()));
  fs::resize_file(path, header.size() + data);  // sparse: no 5 GiB written
  const std::string frames = std::to_string(data / 4);
  EXPECT_EQ(ffprobe_stream(path, "duration_ts"), frames);
  const auto info = test_support::run({"sndfile-info", path.string()});
  EXPECT_NE(info.output.find("Frames      : " + frames), std::string::npos) << info.output;
}

}  // namespace
}  // namespace kavrel::recording_test
