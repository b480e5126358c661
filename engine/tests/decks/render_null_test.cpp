// kavrel-render end to end with decks: generated FLAC and MP3 files at 44.1 kHz load onto a deck
// of a 48 kHz engine and play; the master output nulls against sox's very-high-quality rate
// conversion of the same decoded audio.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "deck_fixtures.h"
#include "io/audio_decode.h"
#include "io/audio_writers.h"

namespace kavrel::engine {
namespace {

using testing::run_tool;
using testing::scratch_dir;

io::DecodedAudio decode(const std::string& path) {
  auto d = io::decode_audio_file(path, 0);
  EXPECT_TRUE(d.ok()) << path;
  return d ? std::move(d).value() : io::DecodedAudio{};
}

// Energy ratio in dB of (out - ref) to ref over [from, to) of the output, with the reference
// shifted by the lag that fits best (the master path delays by its limiter's look-ahead).
double null_db(const io::DecodedAudio& out, const io::DecodedAudio& ref, std::size_t from, std::size_t to) {
  const auto err = [&](long lag, std::size_t a, std::size_t b) {
    double e = 0, r = 0;
    for (std::size_t i = a; i < b; ++i) {
      const long j = static_cast<long>(i) - lag;
      if (j < 0 || static_cast<std::size_t>(j) >= ref.left.size() || i >= out.left.size()) return 1e9;
      const double dl = out.left[i] - ref.left[j], dr = out.right[i] - ref.right[j];
      e += dl * dl + dr * dr;
      r += static_cast<double>(ref.left[j]) * ref.left[j] + static_cast<double>(ref.right[j]) * ref.right[j];
    }
    return r > 0 ? e / r : 1e9;
  };
  long best = 0;
  double best_err = 1e18;
  for (long lag = 0; lag < 2048; ++lag) {
    const double e = err(lag, from, from + 2000);
    if (e < best_err) {
      best_err = e;
      best = lag;
    }
  }
  return 10 * std::log10(err(best, from, to));
}

TEST(RenderedDecks, FlacAndMp3PlayAndNullAgainstSox) {
  struct Case {
    const char* file;
    const char* deck;
  } cases[] = {{"null.flac", "a"}, {"null.mp3", "c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string track = testing::tone_file(c.file, 44100, 3.0);
    const std::string dir = scratch_dir().string();
    // The reference: the file decoded as the engine decodes it (MP3 decoders differ in the
    // encoder delay they skip), kept in 24 bits, then sox rate -v to 48 kHz.
    const std::string decoded = dir + "/" + c.file + ".dec.wav";
    const std::string ref = dir + "/" + c.file + ".ref.wav";
    const io::DecodedAudio source = decode(track);
    ASSERT_TRUE(io::write_wav_16_or_24(decoded, source.sample_rate, source.left, source.right, 24).ok());
    run_tool("sox " + decoded + " -e float -b 32 " + ref + " rate -v 48000");

    const std::string script = dir + "/" + c.file + ".json";
    const std::string out = dir + "/" + c.file + ".out.wav";
    std::ofstream(script) << R"({"sampleRate":48000,"blockFrames":512,"durationSeconds":2.0,"commands":[)"
                          << R"({"at":0,"command":{"type":"load_track","deck":")" << c.deck
                          << R"(","track_id":"t","uri":"file://)" << track << R"("}},)"
                          << R"({"at":0,"command":{"type":"set_crossfader_assign","deck":")" << c.deck
                          << R"(","assign":"thru"}},)"
                          << R"({"at":0,"command":{"type":"play_pause","deck":")" << c.deck
                          << R"(","playing":true}}]})";
    run_tool(std::string(KAVREL_BIN_DIR) + "/kavrel-render -o " + out + " " + script);

    const io::DecodedAudio o = decode(out), r = decode(ref);
    ASSERT_EQ(o.sample_rate, 48000u);
    ASSERT_EQ(o.left.size(), 96000u);
    double energy = 0;
    for (float v : o.left) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1000.0);  // it plays: about -9 dB RMS for two seconds
    const double null = null_db(o, r, 4800, 91200);
    RecordProperty(std::string(c.file) + "_null_db", std::to_string(null));
    EXPECT_LT(null, -90.0);
  }
}

}  // namespace
}  // namespace kavrel::engine
