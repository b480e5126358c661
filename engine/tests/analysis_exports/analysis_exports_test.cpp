// Track analysis, melody riff and vocal slice exports on generated files, and the grid rules that
// carry the analysed start of a track to its end.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/track_grid.h"
#include "export_fixtures.h"
#include "ffi/analysis_frame.h"

namespace {

using kavrel::engine::analysis::extend_grid_to_duration;
using kavrel::engine::analysis::fallback_grid;
using kavrel::engine::analysis::TrackGrid;
using kavrel::test::copy_as;
using kavrel::test::drum_wav_120;
using kavrel::test::fixture_path;
using kavrel::test::make_fixture;
using kavrel::test::take_json;
using kavrel::test::write_bytes;
using nlohmann::json;

// Every beat after the first `from` is `spacing` after the one before; downbeats are exactly the
// beats at indices divisible by 4.
void expect_regular_grid(const json& beats, const json& downbeats, size_t from, double spacing) {
  // Starts at 1 at the earliest because index 0 has no beat before it, so a `from` of 0 checks the
  // whole list. A failed ASSERT here leaves this helper but not the calling test.
  for (size_t i = std::max<size_t>(from, 1); i < beats.size(); ++i) {
    ASSERT_NEAR(beats[i].get<double>() - beats[i - 1].get<double>(), spacing, 1e-9) << i;
  }
  // Rounds up, since a last group of fewer than four beats still opens with a downbeat: 26 beats
  // give 29 / 4 = 7, at indices 0, 4, ... 24. The count must hold before the loop, or `beats[4 *
  // i]` could read past the end.
  ASSERT_EQ(downbeats.size(), (beats.size() + 3) / 4);
  for (size_t i = 0; i < downbeats.size(); ++i) EXPECT_EQ(downbeats[i], beats[4 * i]);
}

// The WAV is generated without title or artist tags, so both have to come from the file name,
// split at " - ". That is why the loop is copied under an exact name first.
TEST(AnalyzeTrackExport, DrumTrackNamedArtistTitle) {
  const std::string path = copy_as(drum_wav_120(20, 44100), "DJ Kavrel - Groove Study.wav");
  const json reply = take_json(kavrel_engine_analyze_track_json(path.c_str()));
  // The JSON object iterates its keys in sorted order, so this list must stay alphabetical.
  // Comparing the full lists catches an added key as well as a missing one.
  const std::vector<std::string> keys = {
      "album",          "artist",     "beatTimesS", "bpm",         "bpmTag",        "camelotKey",
      "confidence",     "cuePointsS", "downbeatTimesS", "durationS", "energy",      "energyRating",
      "firstBeatS",     "genre",      "initialKeyTag", "integratedLufs", "musicalKey", "ok",
      "sampleRate",     "sections",   "title"};
  std::vector<std::string> got;
  for (const auto& [key, value] : reply.items()) got.push_back(key);
  EXPECT_EQ(got, keys);

  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["artist"], "DJ Kavrel");
  EXPECT_EQ(reply["title"], "Groove Study");
  // Absent text tags answer an empty string, while an absent key or tempo tag answers null.
  EXPECT_EQ(reply["album"], "");
  EXPECT_EQ(reply["genre"], "");
  EXPECT_EQ(reply["initialKeyTag"], nullptr);
  EXPECT_EQ(reply["bpmTag"], nullptr);
  EXPECT_EQ(reply["sampleRate"], 44100);  // not the analysis rate
  EXPECT_NEAR(reply["durationS"].get<double>(), 20.0, 1e-6);

  EXPECT_NEAR(reply["bpm"].get<double>(), 120.0, 0.5);
  EXPECT_GT(reply["confidence"].get<double>(), 0.45);  // the estimator's grid, not the fallback
  const json& beats = reply["beatTimesS"];
  // Twenty seconds hold 40 kicks, from 0.25 s to 19.75 s; the bound lets the tracker miss up to
  // four.
  ASSERT_GE(beats.size(), 36u);
  for (const auto& t : beats) {
    // Every beat lies on a kick (0.25 s + k / 2) within a few milliseconds.
    const double phase = std::fmod(t.get<double>() - 0.25 + 10.0, 0.5);
    // The phase runs from 0 to 0.5, so a beat just before a kick has a phase near 0.5 and needs
    // the second operand: 0.74 s gives 0.49 and a distance of 0.01. The 10.0 added above is a
    // multiple of 0.5, which keeps the fmod argument positive for beats before 0.25 s without
    // moving the phase.
    EXPECT_LT(std::min(phase, 0.5 - phase), 0.02) << t;
  }
  EXPECT_EQ(reply["firstBeatS"], reply["downbeatTimesS"][0]);
  EXPECT_TRUE(reply["integratedLufs"].is_number());
  EXPECT_GE(reply["energyRating"].get<int>(), 1);
  EXPECT_EQ(reply["cuePointsS"].size(), 5u);
  ASSERT_EQ(reply["sections"].size(), 5u);
  for (const auto& s : reply["sections"]) {
    EXPECT_EQ(s.size(), 3u);
    // A section may have zero length, but it may not end before it starts.
    EXPECT_LE(s["startS"].get<double>(), s["endS"].get<double>());
  }
}

// The BPM tag is set to 121 on a 120 BPM loop so that the tagged and the measured tempo can be
// told apart in the reply.
TEST(AnalyzeTrackExport, TagsWinOverTheFileName) {
  const std::string path = make_fixture(
      "analyze-tagged.flac",
      {"ffmpeg", "-v", "error", "-i", drum_wav_120(20, 44100), "-metadata", "title=Tagged Title",
       "-metadata", "artist=Tagged Artist", "-metadata", "album=Tagged Album", "-metadata", "genre=Techno",
       "-metadata", "BPM=121", "-metadata", "KEY=8A", "{out}"});
  const json reply = take_json(kavrel_engine_analyze_track_json(path.c_str()));
  EXPECT_EQ(reply["title"], "Tagged Title");
  EXPECT_EQ(reply["artist"], "Tagged Artist");
  EXPECT_EQ(reply["album"], "Tagged Album");
  EXPECT_EQ(reply["genre"], "Techno");
  EXPECT_EQ(reply["bpmTag"], 121.0);
  // The key tag is passed through as written, without the leading zero of the "08A" form that the
  // riff export reports as its Camelot key.
  EXPECT_EQ(reply["initialKeyTag"], "8A");
  EXPECT_NEAR(reply["bpm"].get<double>(), 120.0, 0.5);  // measured, not the tag
}

TEST(AnalyzeTrackExport, GridCarriedToTheEndOfALongFile) {
  // Three minutes at 120 BPM: only the first 90 seconds are analysed.
  const std::string path = drum_wav_120(180, 8000);
  const json reply = take_json(kavrel_engine_analyze_track_json(path.c_str()));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const double bpm = reply["bpm"].get<double>();
  EXPECT_NEAR(bpm, 120.0, 0.5);
  const json& beats = reply["beatTimesS"];
  // Counts the beats before 89 s, one second short of the analysed span. At 120 BPM from 0.25 s
  // that is about 178, so the bound of 100 shows that the estimator found a real grid.
  size_t analysed = 0;
  while (analysed < beats.size() && beats[analysed].get<double>() < 89.0) ++analysed;
  ASSERT_GT(analysed, 100u);
  EXPECT_LT(beats.back().get<double>(), 180.0);
  // The last beat lies within one period of the end, so the next one would fall at or past 180 s.
  // The 1e-9 absorbs rounding from the repeated steps.
  EXPECT_GT(beats.back().get<double>(), 180.0 - 60.0 / bpm - 1e-9);
  EXPECT_NEAR(static_cast<double>(beats.size()), 360.0, 3.0);
  EXPECT_LE(beats.size(), 2400u);
  // The spacing is checked from the first beat at or after 89 s, as earlier beats may sit where
  // the tracker put them. It is compared with the reported tempo rather than a flat 0.5 s: at
  // 119.9 BPM the step would be 0.5004 s, far outside the helper's 1e-9.
  expect_regular_grid(beats, reply["downbeatTimesS"], analysed + 1, 60.0 / bpm);
  EXPECT_EQ(reply["sampleRate"], 8000);
}

TEST(AnalyzeTrackExport, SilenceGetsTheDefaultGrid) {
  // The -D switch turns off sox's dither, which could otherwise put low noise into the silence.
  const std::string path = make_fixture(
      "silence-12s.wav", {"sox", "-D", "-n", "-r", "22050", "-c", "1", "-b", "16", "{out}", "trim", "0", "12"});
  const json reply = take_json(kavrel_engine_analyze_track_json(path.c_str()));
  EXPECT_EQ(reply["bpm"], 128.0);
  EXPECT_EQ(reply["confidence"], 0.45);
  EXPECT_EQ(reply["firstBeatS"], 0.0);
  EXPECT_EQ(reply["musicalKey"], nullptr);
  EXPECT_EQ(reply["camelotKey"], nullptr);
  const json& beats = reply["beatTimesS"];
  // The step is 0.46875 s: beat 25 falls at 11.71875 s and beat 26 would fall at 12.1875 s, past
  // the end.
  EXPECT_EQ(beats.size(), 26u);  // 0, 60/128, ... below 12 s
  expect_regular_grid(beats, reply["downbeatTimesS"], 0, 60.0 / 128.0);
}

TEST(AnalysisExports, NullPathsInvalidTextAndUndecodableFiles) {
  const std::string not_audio = fixture_path("notes.wav");
  // The name ends in .wav but the content is plain text, so the failure has to come from decoding,
  // not from opening the file.
  write_bytes(not_audio, std::vector<std::uint8_t>(300, 'n'));
  const std::string missing = fixture_path("missing.flac");
  using Export = char* (*)(const char*);
  for (Export fn : {Export{kavrel_engine_analyze_track_json}, Export{kavrel_engine_extract_melody_riff_json},
                    Export{kavrel_engine_extract_vocal_slices_json}}) {
    EXPECT_EQ(fn(nullptr), nullptr);
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue one, so the path is not valid
    // text. Like a null path it answers null, not an error object.
    EXPECT_EQ(fn("/tmp/\xC3\x28.wav"), nullptr);
    for (const std::string& path : {not_audio, missing}) {
      const json reply = take_json(fn(path.c_str()));
      ASSERT_EQ(reply.size(), 2u) << reply.dump();
      EXPECT_EQ(reply["ok"], false);
      EXPECT_FALSE(reply["error"].get<std::string>().empty());
    }
    // The "io error: " prefix is required just for the missing file; for the undecodable one any
    // non-empty message will do.
    const json reply = take_json(fn(missing.c_str()));
    EXPECT_EQ(reply["error"].get<std::string>().rfind("io error: ", 0), 0u) << reply.dump();
  }
}

TEST(AnalysisExports, FaultsAnswerTheInternalPanicObject) {
  const std::string path = drum_wav_120(20, 44100);
  // The path names a decodable file so that the callback is reached. Its exception must not cross
  // the C interface: the reply names the export passed in here, and the text "boom" does not
  // appear in it.
  char* text = kavrel::engine::ffi::run_analysis_export(
      path.c_str(), 60.0, "kavrel_engine_analyze_track_json",
      [](const kavrel::engine::io::AnalysisAudio&, const std::string&) -> json {
        throw std::runtime_error("boom");
      });
  EXPECT_EQ(take_json(text),
            (json{{"error", "internal panic in kavrel_engine_analyze_track_json"}, {"ok", false}}));
}

TEST(PadExports, MelodyRiffAndVocalSlices) {
  // A sustained A minor chord over the drums.
  const std::string path = make_fixture(
      "pads-am.wav", {"sox", "-R", "-n", "-r", "22050", "-c", "1", "-b", "16", "{out}", "synth", "12",
                      "sine", "220", "sine", "261.63", "sine", "329.63", "gain", "-10"});
  json reply = take_json(kavrel_engine_extract_melody_riff_json(path.c_str()));
  EXPECT_EQ(reply["ok"], true);
  // This reference points into `reply`, which is assigned again for the slices below, so the riff
  // checks must all come before that.
  const json& riff = reply["riff"];
  for (const char* key : {"rootPitchClass", "isMinor", "musicalKey", "camelotKey", "scaleSemitones",
                          "pentatonicSemitones", "riffSemitones", "riffNoteNames"}) {
    EXPECT_TRUE(riff.contains(key)) << key;
  }
  // The tones at 220, 261.63 and 329.63 Hz are A, C and E, an A minor triad. Counting semitones
  // from C as 0, the root A is pitch class 9.
  EXPECT_EQ(riff["musicalKey"], "Am");
  EXPECT_EQ(riff["camelotKey"], "08A");
  EXPECT_EQ(riff["rootPitchClass"], 9);
  EXPECT_EQ(riff["riffNoteNames"].size(), 8u);

  const std::string drums = drum_wav_120(20, 44100);
  reply = take_json(kavrel_engine_extract_vocal_slices_json(drums.c_str()));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_NEAR(reply["durationS"].get<double>(), 20.0, 1e-6);
  const json& slices = reply["slices"];
  // Stops on an empty list, which would let the loop below pass without checking anything.
  ASSERT_FALSE(slices.empty());
  EXPECT_LE(slices.size(), 64u);
  for (size_t i = 0; i < slices.size(); ++i) {
    EXPECT_EQ(slices[i]["index"], i);
    EXPECT_LT(slices[i]["startS"].get<double>(), slices[i]["endS"].get<double>());
    EXPECT_TRUE(slices[i]["peakEnergy"].is_number());
  }
}

TEST(TrackGridRules, FallbackGrid) {
  // Spacing uses at least 60 BPM while the tempo is reported as found; a negative start is 0.
  TrackGrid grid = fallback_grid(std::make_pair(50.0, -0.3), 3.5);
  // At 50 BPM the true period is 1.2 s, but the floor of 60 BPM makes it 1.0 s, which gives beats
  // at 0, 1, 2 and 3 below 3.5 s. The start of -0.3 is raised to 0 before the beats are laid out.
  EXPECT_EQ(grid.bpm, 50.0);
  EXPECT_EQ(grid.confidence, 0.45);
  EXPECT_EQ(grid.beats, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
  EXPECT_EQ(grid.downbeats, (std::vector<double>{0.0}));
  grid = fallback_grid(std::nullopt, 1.0);
  EXPECT_EQ(grid.bpm, 128.0);
  EXPECT_EQ(grid.beats.size(), 3u);  // 0, 0.469, 0.938
  // Never more than 2400 beats.
  grid = fallback_grid(std::make_pair(120.0, 0.1), 3600.0);
  // An hour at 120 BPM would hold 7200 beats; the cap leaves 2400, and a quarter of those are
  // downbeats.
  EXPECT_EQ(grid.beats.size(), 2400u);
  EXPECT_EQ(grid.downbeats.size(), 600u);
}

TEST(TrackGridRules, Extension) {
  // Builds a grid with its first beat at 1.0 s, a constant spacing and a downbeat on every fourth
  // index, so the expected counts below can be worked out by hand.
  const auto grid_of = [](double bpm, int count) {
    TrackGrid g;
    g.bpm = bpm;
    for (int i = 0; i < count; ++i) g.beats.push_back(1.0 + i * 60.0 / bpm);
    for (int i = 0; i < count; i += 4) g.downbeats.push_back(g.beats[static_cast<size_t>(i)]);
    return g;
  };
  // Ten minutes at 120 BPM from a 90 s analysis: beats every 0.5 s to the end.
  TrackGrid g = grid_of(120.0, 178);
  extend_grid_to_duration(g, 90.0, 600.0);
  // The input ends at 1 + 177 * 0.5 = 89.5 s. Beats stay below 600 s, so the last index is 1197 at
  // 599.5 s, and the last downbeat is at index 1196, which keeps the count of four running across
  // the join.
  EXPECT_EQ(g.beats.size(), 1198u);
  EXPECT_DOUBLE_EQ(g.beats.back(), 599.5);
  EXPECT_EQ(g.downbeats.size(), 300u);
  EXPECT_DOUBLE_EQ(g.downbeats.back(), g.beats[1196]);

  // Spacing at most 240 BPM; the list stops at 2400 beats.
  g = grid_of(300.0, 400);
  extend_grid_to_duration(g, 90.0, 3600.0);
  EXPECT_EQ(g.beats.size(), 2400u);
  // Indices 400 and 401 are the first two added beats. The input beats are 0.2 s apart, but the
  // added ones use 60 / 240 = 0.25 s.
  EXPECT_NEAR(g.beats[401] - g.beats[400], 0.25, 1e-12);
  EXPECT_EQ(g.downbeats.size(), 600u);

  // Below 40 BPM, or a file hardly longer than the analysed span: no extension.
  g = grid_of(35.0, 20);
  extend_grid_to_duration(g, 90.0, 600.0);
  EXPECT_EQ(g.beats.size(), 20u);
  g = grid_of(120.0, 100);
  extend_grid_to_duration(g, 90.0, 90.9);
  // The input stops at 50.5 s, well before the end of the file, and still nothing is added: the
  // decision rests on the file's length against the analysed span, not on the last beat.
  EXPECT_EQ(g.beats.size(), 100u);
  // Without an extension a list above 2400 keeps its first 2400.
  g = grid_of(120.0, 2500);
  extend_grid_to_duration(g, 2000.0, 2000.5);
  // The cap applies on the path without an extension too, so callers can rely on at most 2400
  // beats either way.
  EXPECT_EQ(g.beats.size(), 2400u);
}

}  // namespace
