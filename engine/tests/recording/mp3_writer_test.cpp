// The MP3 stream writer: frame counts, salvage, and real outside decoders on what it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>

#include "io/audio_decode.h"
#include "mp3_fixture.h"
#include "recording/mp3/mp3_stream_writer.h"
#include "recording_fixture.h"

namespace kavrel::recording_test::mp3_writer {

using mp3_frames::parse_frames;

// Feeds the MP3 stream writer and checks the result three ways: by counting frames with
// parse_frames, by decoding and comparing the waveform, and by running outside decoders and
// checkers. The frame counts rest on one rule: the encoder lags 1,057 samples behind its input and
// finalize has to push them out, so n samples need (n + 1057) / 1152 frames, rounded up.
// encode_file covers the path from samples to finished file, while a memory sink replaces the disk
// where bytes are counted or run out. The last test drives the command-line encoder instead.
std::uint64_t expected_frames(std::uint64_t n) { return (n + 1057 + 1151) / 1152; }

std::unique_ptr<Mp3StreamWriter> make_writer(std::unique_ptr<MediaSink> sink, std::uint32_t rate, std::uint32_t kbps) {
  auto w = Mp3StreamWriter::create(std::move(sink), rate, kbps);
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  // Callers get null when creation fails and have to check for it before use.
  return w ? std::move(w).value() : nullptr;
}

// Encodes `frames` with a file sink at `path`.
void encode_file(const fs::path& path, std::span<const StereoFrame> frames, std::uint32_t rate, std::uint32_t kbps) {
  auto sink = open_new_file_sink(path);
  ASSERT_TRUE(sink) << sink.error().message;
  auto w = make_writer(std::move(sink).value(), rate, kbps);
  ASSERT_TRUE(w);
  // 1,000 is no multiple of the 1,152-sample frame, so samples are left waiting in the writer
  // between calls.
  for (std::size_t i = 0; i < frames.size(); i += 1000)
    ASSERT_TRUE(w->write_frames(frames.subspan(i, std::min<std::size_t>(1000, frames.size() - i))));
  ASSERT_TRUE(w->finalize());
  // Counts the input samples, not the padded length of the coded frames.
  EXPECT_EQ(w->frames_in_file(), frames.size());
  EXPECT_EQ(w->bytes_in_file(), fs::file_size(path));
}

std::vector<StereoFrame> from_wav(const fs::path& wav) {
  auto pcm = io::decode_wav_strict(wav.string());
  EXPECT_TRUE(pcm) << (pcm ? "" : pcm.error().message);
  std::vector<StereoFrame> out;
  // An empty result stands for failure, which the caller tests before encoding.
  if (!pcm) return out;
  for (std::size_t i = 0; i < pcm.value().left.size(); ++i) out.push_back({pcm.value().left[i], pcm.value().right[i]});
  return out;
}

TEST(Mp3StreamWriter, RefusesUnsupportedRatesAsInvalidInput) {
  std::vector<std::uint8_t> bytes;
  auto w = Mp3StreamWriter::create(std::make_unique<MemorySink>(bytes), 96000, 320);
  ASSERT_FALSE(w);
  EXPECT_EQ(io_kind(w.error()), IoKind::InvalidInput);
  EXPECT_EQ(w.error().message, "MP3 supports 32, 44.1 and 48 kHz; the audio engine is running at 96000 Hz");
  auto k = Mp3StreamWriter::create(std::make_unique<MemorySink>(bytes), 48000, 100);
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().message, "100 kbps is not an MPEG-1 Layer III bit rate");
  EXPECT_TRUE(bytes.empty());
}

TEST(Mp3StreamWriter, FinalizeFlushesTheEncoderDelay) {
  // 95 + 1057 is exactly one frame of 1,152, so 95 samples still fit in one frame and 96 need two.
  // Even 0 samples give one frame, and 10,000 give 10.
  for (std::uint64_t n : {0ull, 1ull, 95ull, 96ull, 1152ull, 10000ull}) {
    std::vector<std::uint8_t> bytes;
    auto w = make_writer(std::make_unique<MemorySink>(bytes), 48000, 192);
    ASSERT_TRUE(w);
    const auto frames = sine(n, 48000);
    ASSERT_TRUE(w->write_frames(frames));
    ASSERT_TRUE(w->finalize());
    EXPECT_EQ(w->frames_encoded(), expected_frames(n)) << n;
    EXPECT_EQ(parse_frames(bytes).size(), expected_frames(n)) << n;
    // At 48 kHz and 192 kbps a frame is always 576 bytes, with no padding.
    EXPECT_EQ(bytes.size(), 576 * expected_frames(n));
    EXPECT_EQ(w->frames_in_file(), n);
  }
}

TEST(Mp3StreamWriter, SalvageCutsThePartialFrame) {
  struct Case {
    std::uint64_t budget;  // bytes the disk takes
    std::uint64_t input;
    std::uint64_t frames_written, frames_in_file;
  };
  // A frame takes 960 bytes here. 10,100 bytes hold ten whole frames, which stand for 10 * 1152 -
  // 1057 = 10,463 input samples; 1,500 hold one, for 1152 - 1057 = 95; 500 hold none, so nothing
  // is left.
  const Case cases[] = {
      {960 * 10 + 500, 20 * 1152, 10, 10463},
      {1500, 3000, 1, 95},
      {500, 5000, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    auto w = make_writer(std::make_unique<MemorySink>(bytes, c.budget), 48000, 320);
    ASSERT_TRUE(w);
    // The single write runs out of space midway, and salvage then takes the place of finalize.
    EXPECT_FALSE(w->write_frames(sine(c.input, 48000)));
    ASSERT_TRUE(w->salvage());
    EXPECT_EQ(w->frames_encoded(), c.frames_written);
    EXPECT_EQ(w->frames_in_file(), std::min(c.input, c.frames_in_file));
    EXPECT_EQ(w->bytes_in_file(), 960 * c.frames_written);
    EXPECT_EQ(bytes.size(), 960 * c.frames_written);
    EXPECT_EQ(parse_frames(bytes).size(), c.frames_written);
  }
}

// Signal-to-noise ratio of `dec` against `ref` after aligning them by cross-correlation.
double aligned_snr_db(const std::vector<float>& ref, const std::vector<float>& dec) {
  std::size_t best_lag = 0;
  double best = -1e300;
  const std::size_t window = 4096;
  // Leaves out lags that would run past the end of dec. ref is not checked and has to hold at
  // least 6,096 samples; the callers pass a second of audio.
  for (std::size_t lag = 0; lag < 3000 && lag + window + 2000 < dec.size(); ++lag) {
    double c = 0;
    // The first 2,000 samples stay out of the comparison, away from the start-up of the coder.
    for (std::size_t i = 2000; i < 2000 + window; ++i) c += static_cast<double>(ref[i]) * dec[i + lag];
    // Strictly greater, so the smallest of several equally good lags wins, as can happen with a
    // periodic sine.
    if (c > best) best = c, best_lag = lag;
  }
  double sig = 0, err = 0;
  for (std::size_t i = 2000; i + 2000 < ref.size() && i + best_lag < dec.size(); ++i) {
    const double d = static_cast<double>(dec[i + best_lag]) - ref[i];
    sig += static_cast<double>(ref[i]) * ref[i];
    err += d * d;
  }
  // The floor keeps the division defined when both signals are identical.
  return 10 * std::log10(sig / std::max(err, 1e-30));
}

TEST(Mp3StreamWriter, DecodedSineKeepsItsShape) {
  TempDir dir("mp3-snr");
  for (std::uint32_t rate : {32000u, 44100u, 48000u}) {
    const fs::path mp3 = dir / ("sine" + std::to_string(rate) + ".mp3");
    const auto frames = sine(rate, rate, 0.5f);
    encode_file(mp3, frames, rate, 192);
    auto dec = io::decode_with_container_decoder(mp3.string(), std::nullopt);
    ASSERT_TRUE(dec) << dec.error().message;
    ASSERT_EQ(dec.value().sample_rate, rate);
    std::vector<float> left, right;
    for (const auto& f : frames) left.push_back(f.left), right.push_back(f.right);
    // 30 dB means the error holds at most a thousandth of the signal's power. Each channel is
    // aligned on its own.
    EXPECT_GE(aligned_snr_db(left, dec.value().left), 30.0) << rate;
    EXPECT_GE(aligned_snr_db(right, dec.value().right), 30.0) << rate;
  }
}

// sox-made signals of one second: a sine, white noise and a plucked chord.
std::vector<std::string> sox_effects(const std::string& kind) {
  if (kind == "sine") return {"synth", "1", "sine", "997", "vol", "0.6"};
  if (kind == "noise") return {"synth", "1", "whitenoise", "vol", "0.5"};
  // Any other name gets the chord: six plucked strings, each entering 0.05 s after the last, mixed
  // to one channel, copied to two and normalised to a peak of -1 dB.
  return {"synth", "1", "pl", "G2", "pl", "B2", "pl", "D3", "pl", "G3", "pl", "D4", "pl", "G4",
          "delay", "0", ".05", ".1", ".15", ".2", ".25", "remix", "-", "channels", "2", "norm", "-1"};
}

TEST(Mp3StreamWriter, OutsideDecodersAcceptEveryRateAndBitRate) {
  TempDir dir("mp3-outside");
  for (const std::string kind : {"sine", "noise", "chord"})
    for (std::uint32_t rate : {32000u, 44100u, 48000u}) {
      const fs::path wav = dir / (kind + std::to_string(rate) + ".wav");
      std::vector<std::string> cmd = {"sox", "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", wav.string()};
      for (const auto& e : sox_effects(kind)) cmd.push_back(e);
      const auto made = test_support::run(cmd);
      ASSERT_EQ(made.status, 0) << made.output;
      const auto frames = from_wav(wav);
      ASSERT_FALSE(frames.empty());
      // Each source file serves three bit rates, so 27 encoded files in all reach the tools.
      for (std::uint32_t kbps : {192u, 256u, 320u}) {
        const std::string what = kind + " " + std::to_string(rate) + " " + std::to_string(kbps);
        const fs::path mp3 = dir / (kind + std::to_string(rate) + "-" + std::to_string(kbps) + ".mp3");
        encode_file(mp3, frames, rate, kbps);
        const auto val = test_support::run({"mp3val", mp3.string()});
        EXPECT_EQ(val.status, 0) << what << val.output;
        // A bare stream has no tags by design; any other warning or problem is a fault.
        std::istringstream lines(val.output);
        for (std::string line; std::getline(lines, line);)
          if (line.find("WARNING") != std::string::npos || line.find("PROBLEM") != std::string::npos) {
            EXPECT_NE(line.find("No supported tags"), std::string::npos) << what << ": " << line;
          }
        const auto mpg = test_support::run({"mpg123", "-q", "-t", mp3.string()});
        EXPECT_EQ(mpg.status, 0) << what << mpg.output;
        // A decoder can complain and still exit with 0, so silence is asked for as well.
        EXPECT_EQ(mpg.output, "") << what;
        const auto ff = test_support::run({"ffmpeg", "-v", "error", "-i", mp3.string(), "-f", "null", "-"});
        EXPECT_EQ(ff.status, 0) << what << ff.output;
        EXPECT_EQ(ff.output, "") << what;
        // Counts the frames ffprobe really decodes; a frame it dropped or an extra one would show
        // here.
        const auto probe = test_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_frames",
                                              "-show_entries", "stream=nb_read_frames", "-of",
                                              "default=nw=1:nk=1", mp3.string()});
        EXPECT_EQ(probe.output, std::to_string(expected_frames(frames.size())) + "\n") << what;
      }
    }
}

TEST(Mp3EncodeTool, EncodesAnyDecodableFile) {
  TempDir dir("mp3-tool");
  const std::string tool = std::string(KAVREL_BIN_DIR) + "/kavrel-mp3enc";
  const fs::path flac = dir / "in.flac";
  ASSERT_EQ(test_support::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", flac.string(), "synth", "2", "sine",
                               "300", "vol", "0.5"})
                .status,
            0);
  const fs::path mp3 = dir / "out.mp3";
  const auto r = test_support::run({tool, flac.string(), mp3.string(), "256"});
  ASSERT_EQ(r.status, 0) << r.output;
  const auto frames = parse_frames(file_bytes(mp3));
  // Two seconds at 44.1 kHz: (88,200 + 1,057) / 1,152 is about 77.5, so 78 frames.
  ASSERT_EQ(frames.size(), expected_frames(88200));
  // Index 13 is 256 kbps in the Layer III table.
  EXPECT_EQ(frames[0].bitrate_index, 13u);
  EXPECT_EQ(test_support::run({"ffmpeg", "-v", "error", "-i", mp3.string(), "-f", "null", "-"}).output, "");

  const auto bad = test_support::run({tool, flac.string(), (dir / "bad.mp3").string(), "100"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.output.find("100 kbps is not an MPEG-1 Layer III bit rate"), std::string::npos) << bad.output;
  // A refused bit rate must not leave an output file behind.
  EXPECT_FALSE(fs::exists(dir / "bad.mp3"));
  // Without the bit rate argument the tool exits with 2, apart from the 1 of a refused value.
  EXPECT_EQ(test_support::run({tool, flac.string()}).status, 2);
}

}  // namespace kavrel::recording_test::mp3_writer
