// Whole-file decoding: every supported container against ffmpeg's own decoding of the same
// file, rate conversion, channel handling, the WAV and AIFF paths and their fallbacks, errors.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "analysis/loudness.h"
#include "io/audio_decode.h"
#include "io/resample.h"

using namespace kavrel::engine::io;
using kavrel::test::ffmpeg_decode_f32;
using kavrel::test::fixture_path;
using kavrel::test::make_fixture;
using kavrel::test::source_wav;
using kavrel::test::wav_bytes;
using kavrel::test::write_bytes;
using kavrel::test::flac_claiming;

namespace {

struct FormatCase {
  const char* name;                 // fixture file name
  std::vector<std::string> encode;  // program arguments; {in} and {out} are replaced
  std::uint32_t rate;
  std::uint16_t channels;
  float tolerance;
};

std::string make_encoded(const FormatCase& c) {
  std::vector<std::string> argv;
  for (const auto& a : c.encode) argv.push_back(a == "{in}" ? source_wav() : a);
  return make_fixture(c.name, argv);
}

const std::vector<FormatCase>& format_cases() {
  static const std::vector<FormatCase> cases = {
      {"s16.wav", {"sox", "-R", "{in}", "-b", "16", "{out}"}, 44100, 2, 0.0f},
      {"s24.wav", {"sox", "-R", "{in}", "-b", "24", "{out}"}, 44100, 2, 0.0f},
      {"s32.wav", {"sox", "-R", "{in}", "-b", "32", "{out}"}, 44100, 2, 0.0f},
      {"f32.wav", {"sox", "-R", "{in}", "-e", "floating-point", "-b", "32", "{out}"}, 44100, 2, 0.0f},
      {"u8.wav", {"sox", "-R", "{in}", "-b", "8", "-e", "unsigned", "{out}"}, 44100, 2, 0.0f},
      {"mono.wav", {"sox", "-R", "{in}", "-c", "1", "{out}"}, 44100, 1, 0.0f},
      {"f64.wav", {"sox", "-R", "{in}", "-e", "floating-point", "-b", "64", "{out}"}, 44100, 2, 1e-7f},
      {"a.flac", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "flac", "-sample_fmt", "s32", "{out}"}, 44100, 2, 0.0f},
      {"a.mp3", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "libmp3lame", "-b:a", "128k", "{out}"}, 44100, 2, 1e-6f},
      {"a.m4a", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "aac", "-b:a", "128k", "{out}"}, 44100, 2, 1e-6f},
      {"alac.m4a", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "alac", "{out}"}, 44100, 2, 0.0f},
      {"a.ogg", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "libvorbis", "{out}"}, 44100, 2, 1e-6f},
      {"s16.aiff", {"sox", "-R", "{in}", "-b", "16", "{out}"}, 44100, 2, 0.0f},
      {"s24.aiff", {"sox", "-R", "{in}", "-b", "24", "{out}"}, 44100, 2, 0.0f},
      {"s8.aiff", {"sox", "-R", "{in}", "-b", "8", "{out}"}, 44100, 2, 0.0f},
      {"sowt.aifc", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "pcm_s16le", "{out}"}, 44100, 2, 0.0f},
      {"fl32.aifc", {"sox", "-R", "{in}", "-e", "floating-point", "-b", "32", "{out}"}, 44100, 2, 0.0f},
      {"fl64.aifc", {"sox", "-R", "{in}", "-e", "floating-point", "-b", "64", "{out}"}, 44100, 2, 1e-7f},
      {"ulaw.aifc", {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "pcm_mulaw", "{out}"}, 44100, 2, 0.0f},
      {"s32_48k.aiff", {"sox", "-R", "{in}", "-b", "32", "-r", "48000", "{out}"}, 48000, 2, 0.0f},
  };
  return cases;
}

}  // namespace

// One case per container and encoding (each its own test, so they run in parallel).
class DecodeFormat : public testing::TestWithParam<std::size_t> {};

TEST_P(DecodeFormat, MatchesFfmpeg) {
  {
    const FormatCase& c = format_cases()[GetParam()];
    SCOPED_TRACE(c.name);
    const std::string path = make_encoded(c);
    auto decoded = decode_audio_file(path, 0);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    const DecodedAudio& d = decoded.value();
    const auto ref = ffmpeg_decode_f32(path, c.channels);
    ASSERT_EQ(d.left.size(), ref.size() / c.channels);
    EXPECT_EQ(d.sample_rate, c.rate);
    EXPECT_EQ(d.source_sample_rate, c.rate);
    EXPECT_EQ(d.source_channels, c.channels);
    EXPECT_DOUBLE_EQ(d.duration_s, static_cast<double>(d.left.size()) / c.rate);
    EXPECT_EQ(d.skipped_packets, 0u);
    float worst = 0.0f;
    for (std::size_t i = 0; i < d.left.size(); ++i) {
      const float rl = ref[i * c.channels];
      const float rr = c.channels == 1 ? rl : ref[i * c.channels + 1];
      worst = std::max({worst, std::fabs(d.left[i] - rl), std::fabs(d.right[i] - rr)});
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DecodeFormat, testing::Range<std::size_t>(0, format_cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           std::string name = format_cases()[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(DecodeAudioFile, ResamplesToTheRequestedRateAndKeepsTheSourceFacts) {
  const std::string path = make_encoded(format_cases()[0]);
  auto native = decode_audio_file(path, 0);
  auto below = decode_audio_file(path, 7999);
  auto at48 = decode_audio_file(path, 48000);
  ASSERT_TRUE(native.ok() && below.ok() && at48.ok());
  EXPECT_EQ(below.value().left, native.value().left);  // a target below 8000 keeps the file's rate
  const DecodedAudio& d = at48.value();
  EXPECT_EQ(d.sample_rate, 48000u);
  EXPECT_EQ(d.source_sample_rate, 44100u);
  EXPECT_EQ(d.left.size(), static_cast<std::size_t>(std::llround(native.value().left.size() * 48000.0 / 44100.0)));
  EXPECT_EQ(d.left.size(), d.right.size());
  EXPECT_NEAR(d.duration_s, 1.5, 1e-4);
  // Same content: the resampled signal's loudness stays within a hair of the original's.
  EXPECT_NEAR(d.integrated_lufs, native.value().integrated_lufs, 0.2);
}

// The load path converts and measures in one pass; its samples equal the per-frame reference
// conversion of the native decode within float rounding, and its loudness is exactly the
// whole-signal measure of what it returns. Its native decode of library formats (channels
// taken apart as each packet is decoded) equals the whole-source library path bit for bit.
// A load resampled from 44.1 to 48 kHz nulls against sox's very-high-quality rate converter on
// programme inside the audible band (a tone on each side, 440 Hz and 3 kHz, and a 9 kHz one in both).
TEST(DecodeAudioFile, ResampledLoadNullsAgainstSoxRate) {
  const std::string src = make_fixture("null_44k.wav", {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "24", "{out}",
                                                         "synth", "3", "sine", "440", "sine", "3000", "synth", "3",
                                                         "sine", "mix", "9000", "gain", "-9"});
  const std::string ref = make_fixture("null_48k_sox.wav", {"sox", "-R", src, "-e", "floating-point", "-b", "32", "{out}",
                                                            "rate", "-v", "48000"});
  auto ours = decode_audio_file(src, 48000);
  auto theirs = decode_audio_file(ref, 48000);
  ASSERT_TRUE(ours.ok() && theirs.ok());
  const DecodedAudio& a = ours.value();
  const DecodedAudio& b = theirs.value();
  ASSERT_EQ(b.sample_rate, 48000u);
  ASSERT_EQ(a.left.size(), b.left.size());
  // The edges, where each converter pads differently, are left out.
  double signal = 0, residual = 0;
  for (std::size_t i = 4800; i + 4800 < a.left.size(); ++i)
    for (const auto* ch : {&a.left, &a.right}) {
      const double x = (*ch)[i], y = (ch == &a.left ? b.left : b.right)[i];
      signal += y * y;
      residual += (x - y) * (x - y);
    }
  const double null_db = 10.0 * std::log10(residual / signal);
  EXPECT_LT(null_db, -60.0) << "residual " << null_db << " dB under the signal";
}

TEST(DecodeAudioFile, OnePassConversionEqualsTheReferenceConversionAndLoudness) {
  for (std::size_t which : {std::size_t{0}, std::size_t{7}, std::size_t{8}}) {  // WAV, FLAC, MP3
    const FormatCase& c = format_cases()[which];
    SCOPED_TRACE(c.name);
    const std::string path = make_encoded(c);
    auto native = decode_audio_file(path, 0);
    auto at48 = decode_audio_file(path, 48000);
    ASSERT_TRUE(native.ok() && at48.ok());
    if (which != 0) {
      auto whole = decode_with_container_decoder(path, std::nullopt);
      ASSERT_TRUE(whole.ok());
      EXPECT_EQ(native.value().left, whole.value().left);
      EXPECT_EQ(native.value().right, whole.value().right);
    }
    const DecodedAudio& d = at48.value();
    const auto plain_l = resample_windowed_sinc_plain(native.value().left, 44100, 48000);
    const auto plain_r = resample_windowed_sinc_plain(native.value().right, 44100, 48000);
    ASSERT_EQ(d.left.size(), plain_l.size());
    ASSERT_EQ(d.right.size(), plain_r.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < plain_l.size(); ++i)
      worst = std::max({worst, std::fabs(d.left[i] - plain_l[i]), std::fabs(d.right[i] - plain_r[i])});
    EXPECT_LT(worst, 2e-6f);
    EXPECT_EQ(d.integrated_lufs, kavrel::engine::analysis::compute_bs1770_integrated_lufs(d.left, d.right, 48000));
    EXPECT_NEAR(d.integrated_lufs, kavrel::engine::analysis::compute_bs1770_integrated_lufs(plain_l, plain_r, 48000),
                1e-4);
  }
}

TEST(DecodeAudioFile, MonoCopiesAndMultichannelKeepsTheFirstTwo) {
  const std::string mono = make_encoded(format_cases()[5]);
  auto m = decode_audio_file(mono, 0);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m.value().left, m.value().right);
  EXPECT_EQ(m.value().source_channels, 1);

  // Six channels: channel k holds a constant (k+1)/8.
  std::vector<std::uint8_t> data;
  for (int f = 0; f < 100; ++f)
    for (int ch = 0; ch < 6; ++ch) {
      const auto v = static_cast<std::int16_t>((ch + 1) * 4096);
      data.push_back(static_cast<std::uint8_t>(v & 0xFF));
      data.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  const std::string six = fixture_path("six.wav");
  write_bytes(six, wav_bytes(1, 6, 8000, 16, data));
  auto s = decode_audio_file(six, 0);
  ASSERT_TRUE(s.ok()) << s.error().display();
  EXPECT_EQ(s.value().source_channels, 6);
  ASSERT_EQ(s.value().left.size(), 100u);
  EXPECT_FLOAT_EQ(s.value().left[50], 0.125f);
  EXPECT_FLOAT_EQ(s.value().right[50], 0.25f);
}

TEST(DecodeAudioFile, WavSampleScaling) {
  const std::string u8 = fixture_path("u8_centre.wav");
  write_bytes(u8, wav_bytes(1, 1, 8000, 8, {128, 128, 0, 255}));
  auto a = decode_audio_file(u8, 0);
  ASSERT_TRUE(a.ok()) << a.error().display();
  EXPECT_EQ(a.value().left, (std::vector<float>{0.0f, 0.0f, -1.0f, 127.0f / 128.0f}));

  const std::string s16 = fixture_path("s16_min.wav");
  write_bytes(s16, wav_bytes(1, 1, 8000, 16, {0x00, 0x80, 0xFF, 0x7F}));
  auto b = decode_audio_file(s16, 0);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.value().left, (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));
}

TEST(DecodeAudioFile, LoudnessAndGainFollowTheMeasuredLevel) {
  const std::string loud = make_fixture("loud.wav", {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "{out}",
                                                     "synth", "2", "sine", "997", "gain", "-5"});
  const std::string quiet = make_fixture("quiet.wav", {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "{out}",
                                                       "synth", "2", "sine", "997", "gain", "-30"});
  const std::string silent = make_fixture("silent.wav", {"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "{out}",
                                                         "trim", "0", "1"});
  auto l = decode_audio_file(loud, 0);
  auto q = decode_audio_file(quiet, 0);
  auto s = decode_audio_file(silent, 0);
  ASSERT_TRUE(l.ok() && q.ok() && s.ok());
  const float ll = l.value().integrated_lufs;
  EXPECT_NEAR(ll, kavrel::test::ffmpeg_integrated_lufs(loud), 0.1);
  EXPECT_NEAR(l.value().loudness_gain, std::pow(10.0, (-14.0 - ll) / 20.0), 1e-4);
  EXPECT_LT(l.value().loudness_gain, 1.0f);
  EXPECT_FLOAT_EQ(q.value().loudness_gain, 2.0f);
  EXPECT_FLOAT_EQ(s.value().integrated_lufs, -70.0f);
  EXPECT_FLOAT_EQ(s.value().loudness_gain, 1.0f);
}

TEST(DecodeAudioFile, FormatChoiceByExtensionAndMagic) {
  // A WAV file under an unknown extension goes to the library, which still reads it.
  const std::string xyz = fixture_path("song.xyz");
  std::filesystem::copy_file(make_encoded(format_cases()[0]), xyz, std::filesystem::copy_options::overwrite_existing);
  auto a = decode_audio_file(xyz, 0);
  ASSERT_TRUE(a.ok()) << a.error().display();
  EXPECT_EQ(a.value().left.size(), 66150u);

  // No extension: an AIFC magic takes the own AIFF reader, a RIFF file the library.
  const std::string aifc = fixture_path("noext_aifc");
  std::filesystem::copy_file(make_encoded(format_cases()[16]), aifc, std::filesystem::copy_options::overwrite_existing);
  auto b = decode_audio_file(aifc, 0);
  ASSERT_TRUE(b.ok()) << b.error().display();
  EXPECT_EQ(b.value().left.size(), 66150u);
  const std::string riff = fixture_path("noext_riff");
  std::filesystem::copy_file(make_encoded(format_cases()[0]), riff, std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(decode_audio_file(riff, 0).ok());

  // Upper-case extension with a trailing blank is still MP3.
  const std::string mp3 = fixture_path("Track.MP3 ");
  std::filesystem::copy_file(make_encoded(format_cases()[8]), mp3, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(choose_audio_format(mp3), AudioFileFormat::Mp3);
  EXPECT_TRUE(decode_audio_file(mp3, 0).ok());
}

TEST(DecodeAudioFile, ErrorsOfBrokenAndMisnamedFiles) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    IoErrorKind kind;
    std::string text;  // expected display text ("{path}" replaced)
  };
  std::vector<std::uint8_t> junk(4000);
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
  auto truncated = wav_bytes(1, 2, 8000, 16, std::vector<std::uint8_t>(400, 1), 4000);  // RIFF size fits, data not
  auto lying_riff = truncated;
  lying_riff[4] = 0xF0;  // RIFF size beyond the file: no library fallback
  auto no_samples = wav_bytes(1, 1, 8000, 16, {});
  auto low_rate = wav_bytes(1, 1, 7000, 16, {0, 0});
  auto no_channels = wav_bytes(1, 0, 8000, 16, {0, 0});
  auto odd_bits = wav_bytes(1, 1, 8000, 12, {0, 0, 0, 0});
  odd_bits[4] = 0xF0;  // rule out the library fallback
  const std::vector<Case> cases = {
      {"eleven.wav", std::vector<std::uint8_t>(11, 0), IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: audio file `{path}` is too short (11 bytes)"},
      {"empty.mp3", {}, IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: audio file `{path}` is too short (0 bytes)"},
      {"junk.wav", junk, IoErrorKind::WavCodec, "wav codec error: Ill-formed WAVE file: no RIFF tag found"},
      {"junk.flac", junk, IoErrorKind::CorruptPayload, ""},
      {"lying.wav", lying_riff, IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: truncated WAV payload: expected 2000 samples, decoded 200"},
      {"nosamples.wav", no_samples, IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: WAV file contains 0 samples"},
      {"lowrate.wav", low_rate, IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: invalid WAV parameters: ch=1 sr=7000"},
      {"nochannels.wav", no_channels, IoErrorKind::CorruptPayload,
       "corrupt or malformed audio/library payload: invalid WAV parameters: ch=0 sr=8000"},
      {"twelvebit.wav", odd_bits, IoErrorKind::UnsupportedFormat,
       "unsupported or unrecognized format: unsupported WAV format Int 12 bps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fixture_path(c.name);
    write_bytes(path, c.bytes);
    auto r = decode_audio_file(path, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().display();
    if (!c.text.empty()) {
      std::string expected = c.text;
      if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
      EXPECT_EQ(r.error().display(), expected);
    }
  }

  auto missing = decode_audio_file(fixture_path("nope.wav"), 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().display(), "io error: audio file not found: " + fixture_path("nope.wav"));

  // An MP3 named .wav is refused by the WAV reader and never reaches the library.
  const std::string misnamed = fixture_path("really_mp3.wav");
  std::filesystem::copy_file(make_encoded(format_cases()[8]), misnamed, std::filesystem::copy_options::overwrite_existing);
  auto m = decode_audio_file(misnamed, 0);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().kind, IoErrorKind::WavCodec);
}

TEST(DecodeAudioFile, TruncatedWavWithFittingRiffSizeFallsBackToTheLibrary) {
  // The data chunk declares 4000 bytes but the file holds 400: the strict reader refuses, the
  // RIFF size still fits the file, so the library decides (and reads what is there).
  const std::string path = fixture_path("short_data.wav");
  auto bytes = wav_bytes(1, 2, 8000, 16, std::vector<std::uint8_t>(400, 0), 4000);
  write_bytes(path, bytes);
  ASSERT_FALSE(decode_wav_strict(path).ok());  // the strict reader alone refuses it
  auto r = decode_audio_file(path, 0);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().left.size(), 100u);
  EXPECT_EQ(r.value().source_channels, 2u);
}

TEST(DecodeAudioFile, HugeDeclaredWavCountReservesOnlyWhatTheFileHolds) {
  // A 60-byte file whose header declares four gigabytes of samples: refused as truncated without
  // the decoder trying to reserve memory for the declared count.
  const std::string path = fixture_path("huge_decl.wav");
  auto bytes = wav_bytes(3, 2, 48000, 32, std::vector<std::uint8_t>(16, 0), 0xFFFFFFF0u);
  bytes[4] = 0xFF;
  bytes[5] = 0xFF;
  bytes[6] = 0xFF;
  bytes[7] = 0x7F;  // RIFF size beyond the file too: no fallback
  write_bytes(path, bytes);
  auto r = decode_audio_file(path, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("truncated WAV payload"), std::string::npos) << r.error().display();

  // The same header over a sparse file of 2 GiB (16-bit stereo at 44.1 kHz): refused with the
  // count the file holds, before a sample is reserved or read (the waveform build of such a
  // file used to take gigabytes and seconds).
  const std::string sparse = fixture_path("huge_sparse.wav");
  auto head = wav_bytes(1, 2, 44100, 16, {}, 0xFFFFFFF0u);
  head[4] = head[5] = head[6] = head[7] = 0xFF;
  write_bytes(sparse, head);
  ASSERT_EQ(::truncate(sparse.c_str(), off_t(2) << 30), 0);
  const std::uint64_t held = ((std::uint64_t(2) << 30) - head.size()) / 2;
  // The bytes this process has read so far (/proc/self/io "rchar").
  auto bytesRead = [] {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
      if (key == "rchar:") return value;
    return std::uint64_t(0);
  };
  const std::uint64_t before = bytesRead();
  for (const auto& failed : {decode_wav_strict(sparse).error(), decode_audio_file_unmeasured(sparse).error()}) {
    EXPECT_EQ(failed.kind, IoErrorKind::CorruptPayload);
    EXPECT_EQ(failed.message, "truncated WAV payload: expected " + std::to_string(0xFFFFFFF0u / 2) + " samples, decoded " +
                                  std::to_string(held));
  }
  EXPECT_LT(bytesRead() - before, std::uint64_t(4) << 20) << "the samples were read before the header was refused";
  std::filesystem::remove(sparse);
}

TEST(DecodeAudioFile, DamagedMp3PacketsAreSkippedNotFatal) {
  // A ten-second MP3 with a stretch of garbage in the middle still decodes, reports the skipped
  // packets and keeps close to its full length; an MP3 that is garbage after its first frame fails.
  const std::string clean = make_fixture("long.mp3", {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                                      "sine=frequency=440:duration=10", "-ac", "2", "-c:a",
                                                      "libmp3lame", "-b:a", "128k", "{out}"});
  auto bytes = kavrel::test::read_bytes(clean);
  ASSERT_GT(bytes.size(), 100000u);
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 600; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31u);
  // Keep frame sync words so the demuxer hands over damaged packets rather than skipping them.
  const std::string damaged = fixture_path("damaged.mp3");
  write_bytes(damaged, bytes);
  auto r = decode_audio_file(damaged, 0);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto full = decode_audio_file(clean, 0);
  ASSERT_TRUE(full.ok());
  EXPECT_GT(r.value().left.size(), full.value().left.size() * 9 / 10);
  EXPECT_GT(r.value().skipped_packets, 0u);
}

TEST(DecodeAudioFile, DamagedAacFramesAreCountedAndOnlyAllDamagedFails) {
  const std::string clean = make_fixture("adts.aac", {"ffmpeg", "-v", "error", "-i", source_wav(), "-c:a", "aac",
                                                      "-f", "adts", "{out}"});
  // Overwrite the payload of every ADTS frame (or every other one), keeping the frame headers.
  auto damage = [&clean](int every) {
    auto b = kavrel::test::read_bytes(clean);
    std::size_t frames = 0;
    for (std::size_t i = 0; i + 7 <= b.size(); ++frames) {
      const std::size_t len = ((b[i + 3] & 3u) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5);
      if (len < 7) break;
      if (frames % every == 0)
        for (std::size_t k = i + 7; k < i + len && k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(k * 37 + 11);
      i += len;
    }
    return b;
  };
  const std::string some = fixture_path("some_bad.aac");
  write_bytes(some, damage(2));
  auto r = decode_audio_file(some, 0);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_GT(r.value().skipped_packets, 10u);
  EXPECT_GT(r.value().left.size(), 20000u);

  const std::string all = fixture_path("all_bad.aac");
  write_bytes(all, damage(1));
  auto a = decode_audio_file(all, 0);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().kind, IoErrorKind::CorruptPayload) << a.error().display();
  auto an = decode_audio_for_analysis(all, 22050, 90);
  ASSERT_FALSE(an.ok());
  EXPECT_EQ(an.error().kind, IoErrorKind::CorruptPayload);
}

// Six seconds of a sine as FLAC, for the length budget.
std::string six_second_flac() {
  return make_fixture("six.flac", {"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "sine=frequency=330:duration=6:sample_rate=44100", "-ac", "2", "{out}"});
}

TEST(DecodeBudget, TrackBudgetRefusesAHeaderPastFourHoursBeforeDecoding) {
  const DecodeBudget tracks = DecodeBudget::for_tracks();
  EXPECT_EQ(tracks.max_seconds, 4.0 * 3600.0);
  EXPECT_GT(tracks.max_bytes, 0u);
  // 24 hours claimed by a few kilobytes of FLAC: refused with a clear text, nothing decoded.
  const std::string day = flac_claiming(six_second_flac(), "day.flac", 24ull * 3600 * 44100);
  auto r = decode_audio_file(day, 0, tracks);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoErrorKind::TooLarge);
  EXPECT_EQ(r.error().display().rfind("track too long to load", 0), 0u) << r.error().display();
  // Without a budget (other callers) the same file decodes what it holds.
  auto whole = decode_audio_file(day, 0);
  ASSERT_TRUE(whole.ok()) << whole.error().display();
  EXPECT_NEAR(whole.value().duration_s, 6.0, 0.05);
  // The memory half of the budget counts two f32 channels per frame.
  DecodeBudget small;
  small.max_bytes = 8 * 44100;  // one second of stereo f32
  EXPECT_FALSE(small.refuse(44100, 44100).has_value());
  ASSERT_TRUE(small.refuse(44101, 44100).has_value());
  EXPECT_EQ(small.refuse(44101, 44100)->kind, IoErrorKind::TooLarge);
}

TEST(DecodeBudget, DecodeStopsAtTheBudgetWhenTheHeaderUnderstates) {
  // A header claiming one second over six seconds of audio passes the first check; the decode
  // stops once it holds more than the budget.
  const std::string understated = flac_claiming(six_second_flac(), "understated.flac", 44100);
  DecodeBudget three_seconds;
  three_seconds.max_seconds = 3.0;
  auto r = decode_audio_file(understated, 0, three_seconds);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, IoErrorKind::TooLarge);
  // A WAV declares its length exactly: refused before reading.
  const std::string wav = make_fixture("six.wav", {"ffmpeg", "-y", "-loglevel", "error", "-i", six_second_flac(), "{out}"});
  auto w = decode_audio_file(wav, 0, three_seconds);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind, IoErrorKind::TooLarge);
  three_seconds.max_seconds = 7.0;
  EXPECT_TRUE(decode_audio_file(understated, 0, three_seconds).ok());
  EXPECT_TRUE(decode_audio_file(wav, 0, three_seconds).ok());
}
