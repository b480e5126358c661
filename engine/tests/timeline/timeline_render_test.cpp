// The offline render of an arrangement through the engine's mix graph: where each block sounds,
// the equal-power crossfade over an overlap, the volume automation, and its refusals.
#include "timeline/arrangement.h"
#include "timeline_support.h"

namespace kavrel::timeline_test {
namespace timeline_render_test {

using engine::timeline::TimelineArrangement;

// Each band reaches 40 Hz to either side of its tone. The gap from 480 to 620 Hz is wide against
// the 20 Hz filter edge in rms_db, so one tone hardly leaks into the other's reading.
constexpr std::pair<int, int> kBand440{400, 480};
constexpr std::pair<int, int> kBand660{620, 700};

// The directory must stay the first member: members are built in order, and both tones are written
// into it. The sources last 8 s, longer than the 4 s blocks, so a tone stops because its block
// ends and not because its file does.
struct TwoTones {
  test_support::TempDir dir{"kavrel-timeline-render"};
  std::string a = make_tone(dir.path, "a440.wav", 440, 8);
  std::string b = make_tone(dir.path, "b660.wav", 660, 8);
  // Block A 0..4 s, block B 2..6 s: a 2 s overlap. A transition is given, so nothing realigns.
  nlohmann::json doc() const {
    auto d = arrangement({track_block("a", a, 0.0, 4.0), track_block("b", b, 2.0, 4.0)});
    d["transitions"] = nlohmann::json::array({{{"fromTrackId", "a"}, {"toTrackId", "b"}}});
    return d;
  }
  // Dumps the document to text because from_json takes a string, so each render test also goes
  // through the reader.
  TimelineArrangement parse(const nlohmann::json& d) const {
    auto parsed = TimelineArrangement::from_json(d.dump());
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text());
    return *parsed;
  }
};

TEST(TimelineRender, EachToneSoundsOnlyWithinItsBlockAndTheOverlapKeepsThePower) {
  TwoTones f;
  const std::string out = (f.dir.path / "mix.wav").string();
  auto report = f.parse(f.doc()).render_offline_wav_with_bit_depth(out, 44100, 24, std::nullopt);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(report.value().tracks_mixed, 2u);
  // Block B starts at 2 s and runs 4 s, which puts the end of the mix at 6 s.
  EXPECT_NEAR(report.value().duration_s, 6.0, 1e-3);
  EXPECT_GT(report.value().peak_amplitude, 0.1f);

  // The windows 0.5..1.5 s and 4.5..5.5 s lie outside the overlap of 2..4 s, so they give each
  // tone's level without a fade.
  const double solo_a = rms_db(out, 0.5, 1.0, kBand440);
  const double solo_b = rms_db(out, 4.5, 1.0, kBand660);
  // Both tones have the same amplitude. Equal solo levels let solo_a serve below as the reference
  // for the sum of both.
  EXPECT_NEAR(solo_a, solo_b, 0.5);
  // Each tone only within its block.
  EXPECT_LT(rms_db(out, 0.5, 1.0, kBand660), solo_a - 40);
  EXPECT_LT(rms_db(out, 4.5, 1.0, kBand440), solo_b - 40);
  // Over the overlap one fades out while the other fades in, the summed power held within 1 dB.
  double previous_a = 1e9, previous_b = -1e9;
  // Eight windows of 0.1 s, from 2.05 to 3.80 s; the last ends at 3.9 s, still inside the overlap.
  for (double t = 2.05; t < 3.9; t += 0.25) {
    const double la = rms_db(out, t, 0.1, kBand440), lb = rms_db(out, t, 0.1, kBand660);
    // Decibels are turned into powers before adding. Midway each tone should be about 3 dB down,
    // and 0.5 + 0.5 gives the solo power again; linear fades would leave each 6 dB down and the
    // sum 3 dB short.
    const double sum_db = 10 * std::log10(std::pow(10, la / 10) + std::pow(10, lb / 10));
    EXPECT_NEAR(sum_db, solo_a, 1.0) << "at " << t << " s";
    EXPECT_LT(la, previous_a) << "at " << t << " s";
    EXPECT_GT(lb, previous_b) << "at " << t << " s";
    previous_a = la;
    previous_b = lb;
  }
}

TEST(TimelineRender, ABlockInsideAnotherPlaysOverItWithoutFades) {
  TwoTones f;
  auto doc = f.doc();
  // Quieter tones, so that the two together stay clear of the master limiter.
  doc["tracks"][0]["filePath"] = make_tone(f.dir.path, "quiet440.wav", 440, 8, 0.2);
  doc["tracks"][1]["filePath"] = make_tone(f.dir.path, "quiet660.wav", 660, 8, 0.2);
  // Block B now covers 1..2 s, wholly inside block A's 0..4 s, although the document still lists a
  // transition from a to b.
  doc["tracks"][1]["startS"] = 1.0;
  doc["tracks"][1]["durationS"] = 1.0;
  const std::string out = (f.dir.path / "inside.wav").string();
  ASSERT_TRUE(f.parse(doc).render_offline_wav_with_bit_depth(out, 44100, 16, std::nullopt));
  const double before = rms_db(out, 0.3, 0.5, kBand440);
  // Block A must hold its level while B sounds and after B has ended, so it is read at 1.3 s and
  // again at 2.5 s.
  EXPECT_NEAR(rms_db(out, 1.3, 0.4, kBand440), before, 0.3);
  EXPECT_NEAR(rms_db(out, 1.3, 0.4, kBand660), before, 0.3);
  EXPECT_NEAR(rms_db(out, 2.5, 1.0, kBand440), before, 0.3);
}

TEST(TimelineRender, AVolumeCurveHeldAtHalfHalvesTheFirstBlock) {
  TwoTones f;
  auto doc = f.doc();
  const std::string plain = (f.dir.path / "plain.wav").string(), curved = (f.dir.path / "curved.wav").string();
  ASSERT_TRUE(f.parse(doc).render_offline_wav_with_bit_depth(plain, 44100, 16, std::nullopt));
  // Two equal points from 0 to 8 s keep the gain constant over the whole 6 s mix.
  doc["automation"] = nlohmann::json::array(
      {{{"param", "volume"},
        {"targetTrackId", "a"},
        {"points", {{{"timeS", 0.0}, {"value", 0.5}}, {{"timeS", 8.0}, {"value", 0.5}}}}}});
  ASSERT_TRUE(f.parse(doc).render_offline_wav_with_bit_depth(curved, 44100, 16, std::nullopt));
  // Half the amplitude is 20 * log10(0.5) = -6.02 dB. Taking the difference of two renders cancels
  // the tone's own level.
  EXPECT_NEAR(rms_db(curved, 0.5, 1.0, kBand440) - rms_db(plain, 0.5, 1.0, kBand440), -6.02, 0.3);
  // The curve aims at block A only.
  EXPECT_NEAR(rms_db(curved, 4.5, 1.0, kBand660), rms_db(plain, 4.5, 1.0, kBand660), 0.1);
}

TEST(TimelineRender, LengthLimitBitDepthsAndRefusals) {
  TwoTones f;
  const TimelineArrangement a = f.parse(f.doc());
  const std::string out = (f.dir.path / "short.wav").string();
  // The rate differs from the 44100 Hz sources, and the limit cuts a 6 s arrangement, so both
  // results must come from the arguments.
  auto r = a.render_offline_wav_with_bit_depth(out, 48000, 16, 1.5);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(probe_field(out, "a", "sample_rate"), "48000");
  EXPECT_EQ(probe_field(out, "a", "codec_name"), "pcm_s16le");
  EXPECT_NEAR(probe_duration(out), 1.5, 0.01);

  const auto bad_depth = a.render_offline_wav_with_bit_depth((f.dir.path / "x.wav").string(), 44100, 20, std::nullopt);
  ASSERT_FALSE(bad_depth);
  EXPECT_EQ(bad_depth.error().display(), "unsupported or unrecognized format: bit depth 20 (16 or 24)");

  // Missing track audio aborts the render and leaves an earlier file untouched.
  auto doc = f.doc();
  doc["tracks"][1]["filePath"] = (f.dir.path / "gone.wav").string();
  // Writes to the path that already holds the 1.5 s file. A full render would last 6 s, so an
  // unchanged duration below shows that the failure did not replace it.
  const auto missing = f.parse(doc).render_offline_wav_with_bit_depth(out, 48000, 16, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("gone.wav"), std::string::npos);
  EXPECT_NEAR(probe_duration(out), 1.5, 0.01);
  // A failed render must not leave its temporary file behind either.
  for (const auto& e : fs::directory_iterator(f.dir.path))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(TimelineRender, SampleClipsPlayOnTheSamplerForTheirSpanAndMutedOnesNot) {
  TwoTones f;
  auto doc = f.doc();
  const std::string horn = make_tone(f.dir.path, "horn880.wav", 880, 3);
  const std::string muted = make_tone(f.dir.path, "muted1200.wav", 1200, 3);
  // The horn source lasts 3 s but its clip only 1 s, so it must stop at 2 s by durationS. The
  // muted clip spans the whole mix, so a leak would show at any time.
  doc["sampleClips"] = nlohmann::json::array(
      {{{"id", "horn"}, {"label", "Horn"}, {"sourcePath", horn}, {"startS", 1.0}, {"durationS", 1.0}, {"lane", 0}},
       {{"id", "off"}, {"sourcePath", muted}, {"startS", 0.0}, {"durationS", 6.0}, {"muted", true}}});
  const std::string out = (f.dir.path / "clips.wav").string();
  auto r = f.parse(doc).render_offline_wav_with_bit_depth(out, 44100, 16, std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().sample_clips_mixed, 1u);
  const std::pair<int, int> band880{840, 920}, band1200{1160, 1240};
  const double during = rms_db(out, 1.2, 0.6, band880);
  EXPECT_GT(during, -40.0);
  // One reading after the clip's end and one before its start, to pin both edges of the 1..2 s
  // span.
  EXPECT_LT(rms_db(out, 2.5, 1.0, band880), during - 30);
  EXPECT_LT(rms_db(out, 0.2, 0.6, band880), during - 30);
  EXPECT_LT(rms_db(out, 0.5, 5.0, band1200), during - 30);
}

}  // namespace timeline_render_test
}  // namespace kavrel::timeline_test
