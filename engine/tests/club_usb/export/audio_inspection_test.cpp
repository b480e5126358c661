// Player audio inspection over a corpus that ffmpeg and sox make for the test: verdicts, reasons
// and refusals per format, rates and channels checked against ffprobe, and the header readers
// over hand-made bytes where a real encoder cannot make the case.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "../fixture.h"
#include "../../support/temp_dir.h"
#include "club_usb/export/audio_inspection.h"

namespace kavrel::engine::club_usb {
namespace audio_inspection_test {
namespace {

using kavrel::test_support::run;

// Asks the shell to look the tool up, so a missing tool gives a non-zero status and nothing has to
// be run to find out.
bool have(const char* tool) { return run({"sh", "-c", std::string("command -v ") + tool}).status == 0; }

// Encodes half a second of a 440 Hz tone. The arguments go between the input and the output name
// because ffmpeg applies options to the file that follows them. The function returns void because
// ASSERT_EQ needs that; a failure leaves only this helper, not its caller.
void ffmpeg(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> cmd = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  cmd.push_back(out.string());
  const auto r = run(cmd);
  ASSERT_EQ(r.status, 0) << out << ": " << r.output;
}

// Order matters to sox: format options before the output name describe that file, and the synth
// effect must come after it. The input is -n, the null file, so the tone comes from the effect
// alone.
void sox(const std::vector<std::string>& format, const fs::path& out) {
  std::vector<std::string> cmd = {"sox", "-n"};
  cmd.insert(cmd.end(), format.begin(), format.end());
  cmd.push_back(out.string());
  for (const char* s : {"synth", "0.3", "sine", "440"}) cmd.push_back(s);
  const auto r = run(cmd);
  ASSERT_EQ(r.status, 0) << out << ": " << r.output;
}

// An ID3v2.4 tag of `body` bytes of padding.
std::string id3_tag(std::uint32_t body) {
  std::string t = "ID3";
  t += '\x04';
  t += '\x00';
  t += '\x00';
  // ID3v2 sizes hold seven bits per byte, with the top bit clear. A body of 300 is 2 * 128 + 44
  // and is written as 0, 0, 2, 44.
  for (int shift : {21, 14, 7, 0}) t += static_cast<char>((body >> shift) & 0x7F);
  // The size written above leaves out the ten header bytes, so the whole tag is body + 10 bytes
  // long.
  return t + std::string(body, '\0');
}

// Makes the files once for the suite, since running the encoders for each test would be slow. The
// tests share them through dir_, so a test must not change a file that another one reads.
class Corpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ null, which SetUp takes as the sign to skip.
    if (!have("ffmpeg") || !have("sox") || !have("ffprobe")) return;
    dir_ = new kavrel::test_support::TempDir("kavrel-clubaudio");
    const fs::path d = dir_->path;
    ffmpeg({"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"}, d / "mpeg1_l3.mp3");
    // 22050 Hz exists only in MPEG-2, so the rate alone gives a Layer III stream of the wrong
    // version.
    ffmpeg({"-ar", "22050", "-c:a", "libmp3lame"}, d / "mpeg2_l3.mp3");
    // The explicit -f is needed because the .mp3 name would otherwise choose the muxer. The result
    // is Layer II data under an .mp3 name.
    ffmpeg({"-ar", "44100", "-c:a", "mp2", "-f", "mp2"}, d / "mpeg1_l2.mp3");
    ffmpeg({"-ar", "44100", "-ac", "2", "-c:a", "aac"}, d / "aac44.m4a");
    ffmpeg({"-ar", "22050", "-c:a", "aac"}, d / "aac22.m4a");
    ffmpeg({"-ar", "48000", "-c:a", "aac", "-f", "adts"}, d / "adts.aac");
    ffmpeg({"-ar", "44100", "-c:a", "ac3"}, d / "ac3.m4a");
    ffmpeg({"-c:a", "libvorbis"}, d / "vorbis.ogg");
    sox({"-r", "44100", "-b", "16", "-c", "2"}, d / "pcm16.wav");
    sox({"-r", "48000", "-e", "floating-point", "-b", "32", "-c", "2"}, d / "float.wav");
    sox({"-r", "22050", "-b", "8", "-c", "3"}, d / "three.wav");
    sox({"-r", "44100", "-b", "16", "-c", "2"}, d / "pcm16.aiff");
    // -t aifc overrides the type sox would take from the name, giving the compressed-capable AIFC
    // form under an ordinary .aiff extension.
    sox({"-r", "44100", "-b", "16", "-c", "2", "-t", "aifc"}, d / "plain_aifc.aiff");
    sox({"-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1", "-t", "aifc"}, d / "float_aifc.aif");
    sox({"-r", "192000", "-b", "24", "-c", "2"}, d / "hires.flac");
    sox({"-r", "48000", "-b", "16", "-c", "2"}, d / "good.flac");

    const std::string mp3 = test::read_file(d / "mpeg1_l3.mp3");
    // Two tags in a row: a reader that skips only the first would land on the second instead of on
    // a frame.
    test::write_file(d / "two_id3.mp3", id3_tag(300) + id3_tag(20) + mp3);
    const std::string m4a = test::read_file(d / "aac44.m4a");
    test::write_file(d / "aac_named.mp3", m4a);
    // Five bytes are too few for the eight-byte header of another MP4 box, so the box walk cannot
    // end cleanly.
    test::write_file(d / "stray.m4a", m4a + "12345");
    std::string drms = m4a;
    // Searching from stsd makes the replaced name the sample entry and not an earlier match. The
    // new name also has four letters, so the box sizes stay right.
    const auto stsd = drms.find("stsd");
    drms.replace(drms.find("mp4a", stsd), 4, "drms");
    test::write_file(d / "drms.m4a", drms);
    test::write_file(d / "vorbis_named.mp3", test::read_file(d / "vorbis.ogg"));
    // One byte short of the twelve that a RIFF/WAVE header takes.
    test::write_file(d / "small.wav", std::string(11, 'x'));
    // The length is given because the text contains zero bytes, which would otherwise end the
    // string early. The header is complete, but no chunks follow.
    test::write_file(d / "riff_only.wav", std::string("RIFF\x04\0\0\0WAVE", 12));
    // Filler with no MP4 structure, so that only the extension can cause the refusal. drms.m4p is
    // the opposite case, with real boxes under the same extension.
    test::write_file(d / "song.m4p", std::string(64, '\x30'));
    test::write_file(d / "drms.m4p", drms);
    test::write_file(d / "song.wma", std::string(100, '\x30'));
    // The upper-case long form checks that the extension is matched without regard to case.
    test::write_file(d / "song.WAVE", test::read_file(d / "pcm16.wav"));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works when the tools were missing and no
    // directory was made.
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test reaches file() with a null
    // dir_.
    if (!dir_) GTEST_SKIP() << "ffmpeg, sox and ffprobe are needed";
  }
  static fs::path file(const std::string& name) { return dir_->path / name; }
  // Owned by the suite: SetUpTestSuite creates it and TearDownTestSuite deletes it. It is static
  // because those functions run without a test object.
  static inline kavrel::test_support::TempDir* dir_ = nullptr;
};

// The files here are accepted for inspection even when they cannot be played as they are; the
// reason is then reported in issue. Several reasons are joined with "; ", as in three.wav with its
// channel, bit-depth and rate faults. hires.flac appears twice because the legacy flag adds a
// reason in front of the rate one.
TEST_F(Corpus, VerdictsAndReasonsPerFormat) {
  const struct {
    std::string file;
    bool legacy;
    std::string codec;
    std::uint32_t rate;
    std::uint16_t channels;
    // 0 where no bit depth is reported, as for Ogg and WMA. MP3 and AAC report 16.
    std::uint16_t bits;
    bool is_float;
    // nullopt means the file can be exported unchanged.
    std::optional<std::string> issue;
  } cases[] = {
      {"mpeg1_l3.mp3", false, "mp3", 44100, 1, 16, false, std::nullopt},
      {"two_id3.mp3", false, "mp3", 44100, 1, 16, false, std::nullopt},
      {"mpeg2_l3.mp3", false, "mp3", 22050, 1, 16, false, "MPEG stream must be MPEG-1 Layer III at 44.1/48 kHz"},
      {"mpeg1_l2.mp3", false, "mp3", 44100, 1, 16, false, "MPEG stream must be MPEG-1 Layer III at 44.1/48 kHz"},
      {"aac44.m4a", false, "aac", 44100, 2, 16, false, std::nullopt},
      {"aac22.m4a", false, "aac", 22050, 1, 16, false, "AAC sample rate 22050 Hz requires transcode to 44.1/48 kHz WAV"},
      {"adts.aac", false, "aac", 48000, 1, 16, false, std::nullopt},
      {"pcm16.wav", false, "wav", 44100, 2, 16, false, std::nullopt},
      {"song.WAVE", false, "wav", 44100, 2, 16, false, std::nullopt},
      {"float.wav", false, "wav", 48000, 2, 32, true, "32-bit float WAV is unsupported on CDJ hardware"},
      {"three.wav", false, "wav", 22050, 3, 8, false,
       "WAV has 3 channels, expected mono or stereo; 8-bit WAV is unsupported (requires 16 or 24-bit PCM); sample "
       "rate 22050 Hz is unsupported on CDJ hardware (requires 44.1/48/88.2/96 kHz)"},
      {"pcm16.aiff", false, "aiff", 44100, 2, 16, false, std::nullopt},
      {"plain_aifc.aiff", false, "aiff", 44100, 2, 16, false,
       "AIFF (44100 Hz, 16-bit, float=false) requires transcoding to 24-bit PCM WAV"},
      {"float_aifc.aif", false, "aiff", 48000, 1, 32, true,
       "AIFF (48000 Hz, 32-bit, float=true) requires transcoding to 24-bit PCM WAV"},
      {"hires.flac", false, "flac", 192000, 2, 24, false, "FLAC sample rate 192000 Hz is outside 44.1/48/88.2/96 kHz"},
      {"hires.flac", true, "flac", 192000, 2, 24, false,
       "legacy NXS FLAC-to-WAV compatibility mode enabled; FLAC sample rate 192000 Hz is outside 44.1/48/88.2/96 kHz"},
      {"good.flac", false, "flac", 48000, 2, 16, false, std::nullopt},
      {"vorbis.ogg", false, "ogg", 48000, 2, 0, false,
       "Codec `ogg` is not supported by standalone Pioneer CDJ-3000/NXS2; transcoding to 24-bit PCM WAV."},
      {"song.wma", false, "wma", 44100, 2, 0, false,
       "Codec `wma` requires transcoding to 24-bit PCM WAV for standalone club compatibility."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = inspect_club_audio_file(file(c.file), c.legacy);
    // Must stop the test on failure, since value() is read on the next line.
    ASSERT_TRUE(r) << r.error().display();
    const ClubAudioInspection& i = r.value();
    EXPECT_EQ(i.codec, c.codec);
    EXPECT_EQ(i.sample_rate, c.rate);
    EXPECT_EQ(i.channels, c.channels);
    EXPECT_EQ(i.bits_per_sample, c.bits);
    EXPECT_EQ(i.is_float, c.is_float);
    EXPECT_EQ(i.issue, c.issue);
    // The flag and the reason must agree: a file needs transcoding exactly when there is an issue.
    EXPECT_EQ(i.needs_transcoding, c.issue.has_value());
    EXPECT_EQ(i.size, fs::file_size(file(c.file)));
    // Leaves out vorbis.ogg and song.wma. The second is 100 filler bytes, so it has no stream
    // whose rate and channels ffprobe could confirm.
    if (c.bits != 0) {
      // What ffprobe reads from the same file.
      const auto probe = test::ffprobe_stream(file(c.file));
      EXPECT_EQ(probe.at("sample_rate"), std::to_string(c.rate));
      EXPECT_EQ(probe.at("channels"), std::to_string(c.channels));
    }
  }
}

// Unlike an issue, these cases return an error and no inspection. What the file holds counts as
// well as its name: AAC in an .mp3 is refused although the same bytes pass as .m4a. For .m4p, the
// DRM sample entry gives its own message, and filler bytes give the one about the extension.
TEST_F(Corpus, FilesThatCannotBeExportedAreRefused) {
  const struct {
    std::string file;
    io::IoErrorKind kind;
    // Empty where only the kind is compared, as for riff_only.wav.
    std::string text;
  } cases[] = {
      {"vorbis_named.mp3", io::IoErrorKind::UnsupportedFormat,
       "Ogg/Opus content with a misleading extension. Use a decoded PCM WAV."},
      {"aac_named.mp3", io::IoErrorKind::UnsupportedFormat,
       "MP4 audio content requires a matching .m4a or .mp4 extension."},
      {"drms.m4a", io::IoErrorKind::UnsupportedFormat,
       "DRM-protected MP4 media cannot be exported. Select an unprotected source."},
      {"drms.m4p", io::IoErrorKind::UnsupportedFormat,
       "DRM-protected MP4 media cannot be exported. Select an unprotected source."},
      {"ac3.m4a", io::IoErrorKind::UnsupportedFormat, "MP4 contains an unsupported sample format. Supply AAC-LC or PCM WAV."},
      {"stray.m4a", io::IoErrorKind::CorruptPayload, "invalid or unsupported MP4 box layout"},
      {"song.m4p", io::IoErrorKind::UnsupportedFormat,
       "Protected M4P files cannot be exported. Select an unprotected source."},
      {"small.wav", io::IoErrorKind::CorruptPayload, "audio file `" + file("small.wav").string() + "` is too small (11 bytes)"},
      {"riff_only.wav", io::IoErrorKind::WavCodec, ""},
      {"missing.mp3", io::IoErrorKind::Io, "audio file not found: " + file("missing.mp3").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = inspect_club_audio_file(file(c.file), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().display();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().message, c.text);
    }
  }
  // Io alone does not say that the file is absent; callers can tell it by this check. A directory
  // must count as not found too, as the next line shows.
  EXPECT_TRUE(inspect_club_audio_file(file("missing.mp3"), false).error().is_not_found());
  EXPECT_TRUE(inspect_club_audio_file(dir_->path, false).error().is_not_found());
}

// Inspection reports a reason and succeeds, while validation turns that same reason into an
// UnsupportedFormat error. hires.flac shows it, with the text unchanged.
TEST_F(Corpus, ValidationRefusesWhatNeedsTranscodingAndEmptyWavs) {
  EXPECT_TRUE(validate_club_audio_file(file("good.flac")));
  EXPECT_TRUE(validate_club_audio_file(file("pcm16.wav")));
  auto hires = validate_club_audio_file(file("hires.flac"));
  ASSERT_FALSE(hires);
  EXPECT_EQ(hires.error().kind, io::IoErrorKind::UnsupportedFormat);
  EXPECT_EQ(hires.error().message, "FLAC sample rate 192000 Hz is outside 44.1/48/88.2/96 kHz");
  const std::string wav = test::read_file(file("pcm16.wav"));
  const auto data = wav.find("data");
  // Without this check a missing chunk would make the substr below cut at a meaningless place.
  ASSERT_NE(data, std::string::npos);
  // Keeps the bytes up to and including the chunk name, then writes a size of zero. The format
  // part remains that of a good file, so the missing frames are the only reason to refuse it.
  std::string empty = wav.substr(0, data + 4) + std::string(4, '\0');
  const fs::path empty_path = dir_->path / "empty.wav";
  test::write_file(empty_path, empty);
  auto r = validate_club_audio_file(empty_path);
  ASSERT_FALSE(r);
  // display() puts the text for the error kind in front of the message, so this one line checks
  // both.
  EXPECT_EQ(r.error().display(), "corrupt or malformed audio/library payload: WAV contains no audio frames");
}

// --- header readers over bytes --------------------------------------------------------------------

io::IoResult<ClubAudioInspection> inspect_bytes(const std::string& bytes, std::string_view ext) {
  // Reads straight from the string's bytes, which the caller keeps alive for the whole call.
  io::MemorySource src(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // "mem" is the name that appears in the expected messages. The callback supplies fixed facts,
  // 44100 Hz and two channels, so hand-made bytes need no decoder behind them.
  return inspect_club_audio_source(src, "mem", ext, false,
                                   [] { return io::IoResult<DecodedStreamFacts>(DecodedStreamFacts{44100, 2}); });
}

// Four header bytes followed by zeros. The length must be at least 4, and should match what the
// header encodes when another frame follows, because the reader looks for the next header at that
// distance.
std::string frame(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::size_t length) {
  std::string f(length, '\0');
  f[0] = '\xFF';
  f[1] = static_cast<char>(b1);
  f[2] = static_cast<char>(b2);
  f[3] = static_cast<char>(b3);
  return f;
}

TEST(MpegFrames, HeaderTable) {
  const struct {
    std::array<std::uint8_t, 4> bytes;
    std::optional<std::array<std::uint32_t, 5>> expected;  // length, rate, channels, version, layer
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, {{417, 44100, 2, 3, 1}}},    // MPEG-1 Layer III 128k
      {{0xFF, 0xFB, 0x92, 0xC0}, {{418, 44100, 1, 3, 1}}},    // padded, mono
      {{0xFF, 0xF3, 0x80, 0x00}, {{208, 22050, 2, 2, 1}}},    // MPEG-2 Layer III 64k
      {{0xFF, 0xE3, 0x88, 0x00}, {{576, 8000, 2, 0, 1}}},     // MPEG 2.5 Layer III 64k at 8 kHz
      {{0xFF, 0xFD, 0xA4, 0x00}, {{576, 48000, 2, 3, 2}}},    // MPEG-1 Layer II 192k
      {{0xFF, 0xFF, 0x10, 0x00}, {{32, 44100, 2, 3, 3}}},     // MPEG-1 Layer I 32k
      {{0xFF, 0xEB, 0x90, 0x00}, std::nullopt},  // reserved version
      {{0xFF, 0xF9, 0x90, 0x00}, std::nullopt},  // layer 0
      {{0xFF, 0xFB, 0x00, 0x00}, std::nullopt},  // free format
      {{0xFF, 0xFB, 0xF0, 0x00}, std::nullopt},  // bit-rate index 15
      {{0xFF, 0xFB, 0x9C, 0x00}, std::nullopt},  // sample-rate index 3
      {{0xFE, 0xFB, 0x90, 0x00}, std::nullopt},  // no sync
  };
  for (const auto& c : cases) {
    const auto h = parse_mpeg_frame_header(c.bytes.data());
    ASSERT_EQ(h.has_value(), c.expected.has_value()) << int(c.bytes[1]) << " " << int(c.bytes[2]);
    // A refused header has nothing more to compare.
    if (!h) continue;
    EXPECT_EQ((std::array<std::uint32_t, 5>{static_cast<std::uint32_t>(h->frame_length), h->sample_rate, h->channels,
                                            h->version_id, h->layer_id}),
              *c.expected);
  }
}

// The first header points 417 bytes on, where a 48 kHz header disagrees with it. The frames at 417
// and 801 agree, so the stream counts as 48 kHz, and 144 * 128000 / 48000 = 384 is why they have
// that length.
TEST(MpegFrames, AcceptedAtTheFirstConsistentPair) {
  // A 44.1 kHz header followed by 48 kHz frames: the first position is skipped for the next.
  const std::string bytes = frame(0xFB, 0x90, 0x00, 417) + frame(0xFB, 0x94, 0x00, 384) + frame(0xFB, 0x94, 0x00, 384);
  auto r = inspect_bytes(bytes, "mp3");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().sample_rate, 48000u);
  EXPECT_FALSE(r.value().needs_transcoding);

  // A single well-formed header is not enough, since the same bytes can turn up by chance in other
  // data.
  auto lone = inspect_bytes(frame(0xFB, 0x90, 0x00, 417), "mp3");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message, "no valid consecutive MPEG audio sync frames found in `mem`");
  // With nothing left after the tag the message differs, which separates an empty file from one
  // full of noise.
  auto tag_only = inspect_bytes(id3_tag(40), "mp3");
  ASSERT_FALSE(tag_only);
  EXPECT_EQ(tag_only.error().message, "no MPEG audio frames found after ID3v2 tag in `mem`");
}

TEST(AiffHeaders, ExtendedRatesAndChunkWalk) {
  // An 80-bit float has a sign and 15-bit exponent, then a mantissa with its leading 1 written
  // out. Here the exponent is 0x400E - 0x3FFF = 15, so the top 16 mantissa bits, 0xAC44, are the
  // value itself: 44100.
  const std::array<std::uint8_t, 10> r44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  // The exponent is 12, three less than 15, so 0xFA00 = 64000 is divided by 8 and gives 8000.
  const std::array<std::uint8_t, 10> r8000 = {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
  const std::array<std::uint8_t, 10> zero = {};
  // The top bit is the sign. An exponent of 1 with mantissa 1.0 gives -2, which shows that the
  // decoder passes negative values on to its caller.
  const std::array<std::uint8_t, 10> negative = {0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(decode_ieee80_sample_rate(r44100.data()), 44100.0);
  EXPECT_EQ(decode_ieee80_sample_rate(r8000.data()), 8000.0);
  EXPECT_EQ(decode_ieee80_sample_rate(zero.data()), 0.0);
  EXPECT_EQ(decode_ieee80_sample_rate(negative.data()), -2.0);

  // AIFF numbers are big-endian, so the highest byte goes first.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The 18 bytes are two channels, 4096 frames, 24 bits and the ten-byte rate. The explicit 8
  // keeps the zero bytes inside the literal.
  const std::string comm = "COMM" + be32(18) + std::string("\0\x02\0\0\0\x10\0\x18", 8) +
                           std::string(reinterpret_cast<const char*>(r44100.data()), 10);
  // Chunks start at even offsets. The size says 3, but the pad byte makes the walk step over 4,
  // and a reader that ignored it would miss the COMM chunk behind.
  const std::string odd = "NAME" + be32(3) + "abc" + std::string(1, '\0');
  // The 4 counts the "AIFF" form type, which lies inside the FORM size.
  const std::string aiff = "FORM" + be32(4 + static_cast<std::uint32_t>(odd.size() + comm.size())) + "AIFF" + odd + comm;
  auto r = inspect_bytes(aiff, "aiff");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().sample_rate, 44100u);
  EXPECT_EQ(r.value().channels, 2);
  EXPECT_EQ(r.value().bits_per_sample, 24);
  EXPECT_FALSE(r.value().needs_transcoding);

  // The SSND size would wrap a 32-bit offset if it were simply added, so the walk has to end there
  // and report the missing COMM. In the last row 30 bytes follow, but the declared 10 are fewer
  // than the 18 that COMM needs.
  const std::pair<std::string, std::string> refusals[] = {
      {"FORM" + be32(4) + "WAVE" + std::string(20, '\0'), "invalid AIFF FORM header in `mem`"},
      {"FORM" + be32(4) + "AIFF" + odd + "SSND" + be32(0xFFFFFFF0) + std::string(30, '\0'), "AIFF `mem` missing COMM chunk"},
      {"FORM" + be32(4) + "AIFF" + "COMM" + be32(10) + std::string(30, '\0'), "truncated AIFF COMM chunk in `mem`"},
  };
  for (const auto& [bytes, text] : refusals) {
    auto f = inspect_bytes(bytes, "aif");
    ASSERT_FALSE(f) << text;
    EXPECT_EQ(f.error().message, text);
  }
}

// In the header below, 0x80 marks the last block with type 0, and 0x22 is its length of 34. The
// first 20 bits of 0A C4 42 F0 are 0x0AC44 = 44100, the next three hold channels less one and the
// next five hold bits less one, giving 2 and 16.
TEST(FlacHeaders, TheFirstBlockMustBeTheStreamInfo) {
  // STREAMINFO (last block, 34 bytes): block sizes 4096, 44100 Hz, stereo, 16-bit.
  std::string info = std::string("fLaC") + std::string("\x80\x00\x00\x22", 4) + std::string("\x10\x00\x10\x00", 4) +
                     std::string(6, '\0') + std::string("\x0A\xC4\x42\xF0", 4) + std::string(20, '\0');
  auto r = inspect_bytes(info, "flac");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().sample_rate, 44100u);
  EXPECT_EQ(r.value().channels, 2);
  EXPECT_EQ(r.value().bits_per_sample, 16);
  EXPECT_FALSE(r.value().needs_transcoding);

  // "fLaC" and then noise: a rate and length read from it made the export ask for hundreds of GB.
  std::string noise = "fLaC";
  // A fixed formula keeps the noise the same on every run. Its first byte is 41, so the block type
  // is already not the 0 of a STREAMINFO.
  for (int i = 0; i < 96; ++i) noise += static_cast<char>((i * 73 + 41) & 0xFF);
  std::string other_block = info;
  other_block[4] = '\x04';  // a Vorbis comment first
  std::string short_block = info;
  // Byte 7 is the low byte of the block length, which becomes 32 instead of 34.
  short_block[7] = '\x20';
  // Each input goes wrong at the first block header, and the same error must come back before any
  // rate or length is used.
  for (const std::string& bytes : {noise, other_block, short_block}) {
    auto f = inspect_bytes(bytes, "flac");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, io::IoErrorKind::CorruptPayload);
    EXPECT_EQ(f.error().message, "invalid FLAC header in `mem`");
  }
}

// An MP4 without a sample entry still passes here, so these cases test only the walk over the
// boxes: how deep it goes, how many it visits and which sizes it accepts.
TEST(Mp4Boxes, DepthBudgetAndSizes) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // A box size counts its own eight header bytes, so an empty box has size 8.
  auto box = [&](std::string type, std::string body) { return be32(static_cast<std::uint32_t>(8 + body.size())) + type + body; };
  const std::string ftyp = box("ftyp", "M4A " + std::string(8, '\0'));
  // Wraps one empty box in the given number of moov boxes, since a walk only goes deeper inside a
  // container type.
  auto nested = [&](int levels) {
    std::string inner = box("free", "");
    for (int i = 0; i < levels; ++i) inner = box("moov", inner);
    return ftyp + inner;
  };
  // Twelve containers are the deepest that pass; the next line adds one more and is refused.
  EXPECT_TRUE(inspect_bytes(nested(12), "m4a"));
  EXPECT_EQ(inspect_bytes(nested(13), "m4a").error().message, "invalid or unsupported MP4 box layout");
  // A 64-bit size and a box running to the end (size 0) both walk.
  const std::string large = be32(1) + "free" + std::string("\0\0\0\0\0\0\0\x14", 8) + "abcd";
  // Size 1 moves the real size to the eight bytes after the type: 0x14 = 20, made of 16 header
  // bytes and 4 of data. The box of size 0 has to come last, as it takes everything that is left.
  EXPECT_TRUE(inspect_bytes(ftyp + large + be32(0) + "mdat" + "xyz", "mp4"));
  // A box claiming more than the file, or less than its header.
  EXPECT_FALSE(inspect_bytes(ftyp + be32(100) + "free", "m4a"));
  // A size below 8 would leave the walk inside the same header, and a size of this kind must be
  // refused and not stepped over.
  EXPECT_FALSE(inspect_bytes(ftyp + be32(4) + "free", "m4a"));
  // More boxes than the budget.
  std::string many = ftyp;
  // With ftyp this makes 16385 small boxes side by side. They are valid one by one, so only the
  // count can refuse them.
  for (int i = 0; i < 16384; ++i) many += box("free", "");
  EXPECT_EQ(inspect_bytes(many, "m4a").error().message, "invalid or unsupported MP4 box layout");
  // A sample entry version beyond 2.
  const std::string entry = box("mp4a", std::string(8, '\0') + std::string("\0\x03", 2) + std::string(26, '\0'));
  const std::string stsd = box("stsd", std::string(8, '\0') + entry);
  // The entry is put at its usual place in the moov tree, so that the walk reaches it through stbl
  // and reads its version.
  EXPECT_FALSE(inspect_bytes(ftyp + box("moov", box("trak", box("mdia", box("minf", box("stbl", stsd))))), "m4a"));
}

}  // namespace
}  // namespace audio_inspection_test
}  // namespace kavrel::engine::club_usb
