/*
 * Drives the stem remix bounce at two levels: request parsing and file-name slugs as direct C++
 * calls, and whole bounces through the C export that takes and returns JSON text. The bounce tests
 * build a request as JSON, send it through one helper, and check both the report that comes back
 * and what is left on disk. Rendered files and library rows are read with outside tools (soxi,
 * ffprobe, ffmpeg, flac, sqlite3), so the engine's report is compared with independent readings.
 * Each test that writes files works in its own TempDir, and the sound tools, sqlite3 and a shell
 * must be installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "kavrel/engine.h"
#include "stems/remix_bounce.h"
#include "stems_fixture.h"

namespace kavrel::engine::stems {
namespace {

namespace fs = std::filesystem;
using stems_test::must_run;
using stems_test::TempDir;
using test_support::run;

// Sends a request through the C export and parses the answer. The reply is memory allocated by the
// engine, so the unique_ptr hands it back to kavrel_engine_free_string rather than to delete;
// parsing builds its own values before that happens.
nlohmann::json bounce(const nlohmann::json& request) {
  const std::string text = request.dump();
  std::unique_ptr<char, decltype(&kavrel_engine_free_string)> reply(kavrel_engine_bounce_stem_remix_json(text.c_str()),
                                                                     kavrel_engine_free_string);
  EXPECT_NE(reply, nullptr);
  return nlohmann::json::parse(reply.get());
}

// Runs one or more statements through the sqlite3 command line. Results come back as that tool
// prints them, columns joined by "|" and each row ended by a newline, which is why the expected
// strings end in \n.
std::string sql(const std::string& db, const std::string& statement) {
  const auto r = run({"sqlite3", db, statement});
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

TEST(RemixRequest, ReadsObjectsAndArraysWithDefaultsAndRefusesBadDocuments) {
  // The smallest accepted object names an output folder and nothing else. Unknown keys are skipped
  // even when their values are nested, and the folder keeps its spaces at this stage: " out " is
  // not trimmed by the parser.
  const auto minimal = parse_stem_house_remix_request(R"({"outputDir":" out ","unknown":[1,{"a":2}]})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->output_dir, " out ");
  EXPECT_EQ(minimal->title, "Deck A Groove");
  EXPECT_EQ(minimal->artist, "KavrelDJ Studio");
  EXPECT_EQ(minimal->groove_template, "Tech House");
  EXPECT_EQ(minimal->format, "wav");
  EXPECT_EQ(minimal->source_bpm, 124.0);
  EXPECT_EQ(minimal->target_bpm, 126.0);
  EXPECT_EQ(minimal->max_duration_s, 24.0);
  EXPECT_FALSE(minimal->stem_gains || minimal->camelot_key || minimal->crate_db_path);

  // The same request may come as an array, read by position: source, title, artist, groove, source
  // BPM, target BPM, key, gains, output folder, format, longest duration, library path. Moving a
  // field in that order would silently change what array callers send.
  const auto array = parse_stem_house_remix_request(
      R"(["in.wav","T","A","Deep",120,128,"8A",[1,2,3,4,5,6],"/o","flac",30,"/db"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->source_path, "in.wav");
  EXPECT_EQ(array->target_bpm, 128.0);
  EXPECT_EQ(array->camelot_key, "8A");
  EXPECT_EQ((*array->stem_gains)[3], 4.0f);
  EXPECT_EQ(array->output_dir, "/o");
  EXPECT_EQ(array->crate_db_path, "/db");
  // Nine elements are enough because the output folder is the ninth; format and what follows it
  // take their defaults. Nulls stand for an absent key and absent gains. The eight-element array
  // below stops before the folder and is refused.
  const auto nine = parse_stem_house_remix_request(R"(["","T","A","G",1,2,null,null,"/o"])");
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(nine->format, "wav");

  struct Bad {
    const char* doc;
    const char* error;
  };
  // Each error is matched as a substring, so a type error need only name its field. A blank
  // outputPath counts as no destination and is reported as a missing outputDir, and the empty text
  // in the last row accepts whatever message the cut-off document gives.
  const Bad bad[] = {
      {R"({"title":"x"})", "missing field `outputDir`"},
      {R"({"outputPath":"  "})", "missing field `outputDir`"},
      {R"({"outputPath":7})", "outputPath"},
      {R"({"outputDir":"a","title":"x","title":"y"})", "duplicate field `title`"},
      {R"(["","T","A","G",1,2,null,null])", "expected struct StemHouseRemixRequest with 12 elements"},
      {R"("text")", "expected struct StemHouseRemixRequest"},
      {R"({"outputDir":5})", "outputDir"},
      {R"({"outputDir":"a","sourceBpm":"fast"})", "sourceBpm"},
      {R"({"outputDir":"a","stemGains":[1,2,3]})", "stemGains"},
      {R"({"outputDir":"a",)", ""},
  };
  for (const auto& b : bad) {
    const auto r = parse_stem_house_remix_request(b.doc);
    ASSERT_FALSE(r) << b.doc;
    EXPECT_NE(r.error().find(b.error), std::string::npos) << b.doc << " -> " << r.error();
  }
}

TEST(RemixRequest, SlugKeepsOnlySafeCharacters) {
  // Outer spaces are trimmed first, then each character outside letters, digits, "_" and "-"
  // becomes one underscore, with no merging of runs: "../.." has five characters and gives five
  // underscores. The two UTF-8 bytes of the accented letter give a single underscore, so the count
  // goes by character, not by byte. A name with nothing left becomes "track".
  const std::pair<const char*, const char*> cases[] = {
      {"Mix/One.2_Tech House_126bpm_remix", "Mix_One_2_Tech_House_126bpm_remix"},
      {"  Deck A Groove  ", "Deck_A_Groove"},
      {"../..", "_____"},
      {"Caf\xc3\xa9-b_c", "Caf_-b_c"},
      {"   ", "track"},
      {"", "track"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_slug(in), out) << in;
}

TEST(RemixBounce, ExportAnswersItsRequestErrors) {
  TempDir tmp;
  // Copies the answer into a string before the owner frees it. The raw text is needed here because
  // these checks compare the exact JSON, key order included.
  auto take = [](char* text) {
    std::unique_ptr<char, decltype(&kavrel_engine_free_string)> owned(text, kavrel_engine_free_string);
    return std::string(text);
  };
  EXPECT_EQ(take(kavrel_engine_bounce_stem_remix_json(nullptr)), R"({"error":"null remix request JSON","ok":false})");
  // The bytes are passed directly since nlohmann's dump() throws on invalid UTF-8, so the bounce
  // helper could not send this request.
  EXPECT_EQ(take(kavrel_engine_bounce_stem_remix_json("{\"outputDir\":\"\xff\"}")),
            R"({"error":"invalid remix request UTF-8","ok":false})");
  EXPECT_EQ(bounce({{"title", "x"}})["error"], "invalid remix request JSON: missing field `outputDir`");

  // A blank title fails in the separation; the folder is made first and stays.
  const auto blank = bounce({{"outputDir", tmp / "blank"}, {"title", "   "}, {"maxDurationS", 4}});
  EXPECT_EQ(blank["ok"], false);
  // The message carries two layers, the engine's payload error around the separation's own text;
  // the check stops at the second prefix and leaves the rest open.
  EXPECT_NE(blank["error"].get<std::string>().find(
                "corrupt or malformed audio/library payload: stem separation error: "),
            std::string::npos)
      << blank;
  EXPECT_TRUE(fs::is_directory(tmp.path / "blank"));

  // A folder that cannot be made, and a source that does not decode.
  must_run({"touch", tmp / "file"});
  // "file" is a regular file, so no folder can be created beneath it. rfind with position 0 tests
  // for a prefix without searching the rest of the text.
  const auto folder = bounce({{"outputDir", tmp / "file/sub"}});
  EXPECT_EQ(folder["error"].get<std::string>().rfind("io error: ", 0), 0u) << folder;
  must_run({"sh", "-c", "echo not audio > " + tmp / "junk.wav"});
  const auto junk = bounce({{"outputDir", tmp / "j"}, {"sourcePath", " " + tmp / "junk.wav" + " "}});
  EXPECT_EQ(junk["ok"], false) << junk;
}

TEST(RemixBounce, DemoLoopRendersTheDefaultRemixAndRegistersItInPlace) {
  TempDir tmp;
  const std::string out = tmp / "out";
  const std::string db = tmp / "library.sqlite";
  // The spaces around the library path are deliberate: the database is later read at the unpadded
  // path, so the bounce must trim it.
  const nlohmann::json request = {{"outputDir", out}, {"crateDbPath", " " + db + " "}, {"camelotKey", "8A"}};
  const auto first = bounce(request);
  ASSERT_EQ(first["ok"], true) << first;
  const auto& report = first["report"];
  const std::string path = out + "/Deck_A_Groove_Tech_House_126bpm_remix.wav";
  EXPECT_EQ(report["outputPath"], path);
  EXPECT_EQ(report["trackId"], "remix_Deck_A_Groove_Tech_House_126bpm_remix");
  EXPECT_EQ(report["title"], "Deck A Groove (Tech House 126 BPM Remix)");
  EXPECT_EQ(report["targetBpm"], 126.0);
  // 672000 frames are 32 beats at the default 126 BPM: 32 * 60 / 126 * 44100. At about 15.24 s the
  // result stays below the default limit of 24 s.
  EXPECT_DOUBLE_EQ(report["durationS"].get<double>(), 672000.0 / 44100.0);
  EXPECT_LT(report["stemReconstructionErrDb"].get<double>(), -100.0);
  // The ceiling is a sample value of 0.96, about -0.35 dB. The small allowance covers rounding in
  // the conversion to decibels.
  EXPECT_LE(report["peakDb"].get<double>(), 20 * std::log10(0.96) + 1e-4);

  EXPECT_EQ(run({"soxi", "-s", path}).output, "672000\n");
  EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels,bits_per_sample", "-of",
                 "csv=p=0", path})
                .output,
            "44100,2,24\n");
  // Loudness and peak as ffmpeg's own meter sees them.
  const auto meter = run({"ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128=peak=sample", "-f", "null", "-"});
  // ebur128 prints running values while it reads and a summary at the end, so the last "I:" is the
  // figure for the whole file. Searching from the front would pick up an early running value.
  const auto at = meter.output.rfind("I:");
  ASSERT_NE(at, std::string::npos) << meter.output;
  EXPECT_NEAR(std::stod(meter.output.substr(at + 2)), report["integratedLufs"].get<double>(), 0.5);
  const auto peak_at = meter.output.rfind("Peak:");
  ASSERT_NE(peak_at, std::string::npos);
  EXPECT_LE(std::stod(meter.output.substr(peak_at + 5)), 20 * std::log10(0.96) + 0.01);
  EXPECT_NEAR(report["integratedLufs"].get<double>(), -14.0, 1.5);

  const std::string id = report["trackId"];
  // The key was requested as "8A" and is stored as "08A", so a query by key has to use the padded
  // form.
  EXPECT_EQ(sql(db, "SELECT title, artist, genre, bpm, camelot, rating, energy, has_stems, origin FROM tracks WHERE id='" +
                        id + "'"),
            "Deck A Groove (Tech House 126 BPM Remix)|KavrelDJ Studio|Tech House|126.0|08A|5|8|1|watched_vault\n");

  // What the DJ adds to the remix survives a second bounce of the same request.
  sql(db, "INSERT INTO hot_cues(track_id, slot, position_s) VALUES('" + id + "', 2, 3.5);"
          "INSERT INTO track_ratings(track_id, rating, loved) VALUES('" + id + "', 4, 1);");
  // The cue and the rating refer to the track by id. They last only if the second bounce arrives
  // at the same id and updates the row without losing what hangs on it. Comparing the whole report
  // also requires the render to be repeatable, down to the measured loudness and peak.
  const auto second = bounce(request);
  ASSERT_EQ(second["ok"], true) << second;
  EXPECT_EQ(second["report"], report);
  EXPECT_EQ(sql(db, "SELECT slot, position_s FROM hot_cues WHERE track_id='" + id + "'"), "2|3.5\n");
  EXPECT_EQ(sql(db, "SELECT rating, loved FROM track_ratings WHERE track_id='" + id + "'"), "4|1\n");
  EXPECT_EQ(sql(db, "SELECT count(*) FROM tracks"), "1\n");

  // A library that cannot be opened changes nothing in the answer.
  nlohmann::json unopenable = request;
  must_run({"touch", tmp / "plain"});
  // A path below a regular file can be neither opened nor created, so registration has to fail
  // while the render still succeeds with the same report.
  unopenable["crateDbPath"] = tmp / "plain/library.sqlite";
  const auto third = bounce(unopenable);
  ASSERT_EQ(third["ok"], true) << third;
  EXPECT_EQ(third["report"], report);
  EXPECT_TRUE(fs::is_regular_file(tmp.path / "plain"));
  EXPECT_EQ(sql(db, "SELECT count(*) FROM tracks"), "1\n");
}

TEST(RemixBounce, HostileNamesStayInTheFolderAndFlacAndSourceFilesWork) {
  TempDir tmp;
  const std::string out = tmp / "out";
  must_run({"sox", "-n", "-r", "48000", "-c", "2", tmp / "src.wav", "synth", "5", "sine", "330", "vol", "0.3"});
  // One request covers several rules at once: separators in title and groove, a tempo difference
  // of 0.04 BPM, a format in capitals with spaces around it, and a source at 48000 Hz.
  const auto r = bounce({{"outputDir", out},
                         {"sourcePath", tmp / "src.wav"},
                         {"title", "../../escape"},
                         {"grooveTemplate", "/../UKG Afro Deep"},
                         {"sourceBpm", 126},
                         {"targetBpm", 126.04},
                         {"format", " FLAC "},
                         {"maxDurationS", 1},
                         {"stemGains", {0, 0, 0, 0, 5, 5}}});
  ASSERT_EQ(r["ok"], true) << r;
  const std::string path = r["report"]["outputPath"];
  // "../../" gives six underscores before "escape"; the joining underscore and the four from
  // "/../" give five after it. The tempo 126.04 is rounded to 126 in the name. The title and
  // groove in the report keep their original characters, since only the file name is reduced.
  EXPECT_EQ(path, out + "/______escape_____UKG_Afro_Deep_126bpm_remix.flac");
  EXPECT_EQ(r["report"]["title"], "../../escape (/../UKG Afro Deep 126 BPM Remix)");
  EXPECT_EQ(r["report"]["grooveTemplate"], "/../UKG Afro Deep");
  // No stretch within 0.05 BPM; one second of source is raised to the four-second floor.
  EXPECT_DOUBLE_EQ(r["report"]["durationS"].get<double>(), 4.0);
  must_run({"flac", "-t", "-s", path});
  // Counting regular files through the whole temporary tree also catches work files left behind by
  // the separation or the encoder.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);  // the source and the remix

  // Clamped tempi and a WAV for any other format.
  const auto clamped = bounce({{"outputDir", out}, {"sourceBpm", 20}, {"targetBpm", 300}, {"format", "mp3"},
                               {"maxDurationS", 4}});
  ASSERT_EQ(clamped["ok"], true) << clamped;
  // The target of 300 is held at 190. The report doesn't show the source tempo, but the duration
  // below proves that 20 was raised to 60. The limit of 4 s applies to the source before
  // stretching, so the result is shorter: 176400 * 60 / 190 rounds to 55705 frames, about 1.26 s.
  EXPECT_EQ(clamped["report"]["targetBpm"], 190.0);
  EXPECT_EQ(clamped["report"]["outputPath"], out + "/Deck_A_Groove_Tech_House_190bpm_remix.wav");
  // 4 s of the 60 BPM demo loop at 190 BPM.
  EXPECT_DOUBLE_EQ(clamped["report"]["durationS"].get<double>(), std::round(176400.0 * 60 / 190) / 44100);
}

// A named file is written as named, its folder made; a title that already names the remix is kept
// as it is given.
TEST(RemixBounce, WritesTheNamedFileAndKeepsAFinishedTitle) {
  TempDir tmp;
  const std::string file = tmp / "vault/final/night_122bpm_remix.wav";
  // outputPath alone satisfies the need for a destination; no outputDir is given here.
  const auto r = bounce({{"outputPath", file},
                         {"title", "Night (Afro 122 BPM Remix)"},
                         {"grooveTemplate", "Afro"},
                         {"targetBpm", 122},
                         {"maxDurationS", 4}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["report"]["outputPath"], file);
  EXPECT_EQ(r["report"]["title"], "Night (Afro 122 BPM Remix)");
  must_run({"soxi", file});
  // A count of one shows that no second copy under a generated name was written beside the named
  // file.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace kavrel::engine::stems
