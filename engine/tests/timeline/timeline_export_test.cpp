// The two C exports on sox-made tracks, with every output read back by an outside reader.
#include <fstream>
#include <sstream>

#include "imports/serato.h"
#include "timeline_support.h"

namespace kavrel::timeline_test {
namespace timeline_export_test {

// The set-up's node tools (scripts/fetch-node-tools.sh), or another node_modules folder named by
// KAVREL_NODE_MODULES.
fs::path node_modules() {
  // A folder named by the variable is returned unchecked. The caller tests for the package inside
  // it and skips when it is not there.
  if (const char* given = std::getenv("KAVREL_NODE_MODULES")) return given;
  return fs::path(KAVREL_TEST_SOURCE_DIR) / ".." / ".." / ".." / ".cache" / "node-tools" / "node_modules";
}

// Read in binary so that comparisons see the bytes as written. A file that cannot be opened gives
// an empty string, not an error.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two 4-second tones at 240 BPM (a 16-beat phrase is 4 s): the export aligns them back to back.
struct ExportFixture {
  // Members are initialised in the order of declaration: the tones are written into `dir` and
  // `doc` holds their paths, so `dir` has to stay first. It is also destroyed last, taking every
  // file made in it along.
  test_support::TempDir dir{"kavrel-timeline-export"};
  std::string a = make_tone(dir.path, "a440.wav", 440, 6);
  std::string b = make_tone(dir.path, "b660.wav", 660, 6);
  // b is placed at 1 s, on top of a. A 4-second block at 240 BPM is 16 beats, exactly one phrase,
  // so an export that aligns moves b to 4 s and the whole lasts 8 s.
  nlohmann::json doc = arrangement({track_block("a", a, 0.0, 4.0, "8A", 3, 240.0),
                                    track_block("b", b, 1.0, 4.0, "9A", 5, 240.0)},
                                   240.0);
  // The arrangement is copied at the time of the call, so a test that changes `doc` has to do so
  // before it asks for a request. The folder part of `file` need not exist: the export makes it.
  nlohmann::json request(const std::string& format, const std::string& file) const {
    return nlohmann::json{{"format", format}, {"outputPath", (dir.path / file).string()}, {"arrangement", doc}};
  }
};

// Compares the whole object, so a failed export may hold nothing besides "ok" and "error".
void expect_error_object(const nlohmann::json& reply, const std::string& error) {
  EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"error", error}}));
}

TEST(TimelineExport, WavIsTheArrangementAt44kAnd24Bits) {
  ExportFixture f;
  const auto reply = export_json(f.request("wav", "out/mix.wav"));
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["format"], "wav");
  EXPECT_EQ(reply["bitDepth"], 24);
  const std::string path = reply["outputPath"];
  EXPECT_EQ(probe_field(path, "a", "sample_rate"), "44100");
  EXPECT_EQ(probe_field(path, "a", "codec_name"), "pcm_s24le");
  // Realigned on the phrase grid: b follows a at 4 s, so the whole is 8 s.
  EXPECT_NEAR(probe_duration(path), 8.0, 0.01);
  EXPECT_EQ(reply["report"]["tracksMixed"], 2);
  EXPECT_NEAR(reply["report"]["durationS"].get<double>(), 8.0, 0.01);
  // The speed depends on the machine, so the test only asks that it was measured.
  EXPECT_GT(reply["report"]["realtimeSpeedFactor"].get<double>(), 0.0);
}

TEST(TimelineExport, FlacMp3AndMp4ThroughFfmpegReadBack) {
  ExportFixture f;
  auto flac = export_json(f.request("flac_mp3", "mix.flac"));
  ASSERT_EQ(flac["ok"], true) << flac;
  EXPECT_EQ(flac["format"], "flac_mp3");
  EXPECT_EQ(flac["fallbackUsed"], false);
  // `flac -t` decodes the whole file and checks it, which goes further than reading its header. If
  // the tool cannot be started, run() gives status 127 and the check fails.
  EXPECT_EQ(test_support::run({"flac", "-t", "-s", flac["flacPath"]}).status, 0);
  EXPECT_EQ(probe_field(flac["mp3Path"], "a", "codec_name"), "mp3");
  // The uncompressed mix stays beside the encoded files under the same stem.
  EXPECT_TRUE(fs::exists(f.dir / "mix.wav"));

  auto request = f.request("video_mp4", "clip.mp4");
  request["width"] = 320;
  request["height"] = 180;
  request["fps"] = 15;
  // Cuts the 8-second arrangement to 2 seconds, which the probed duration below confirms.
  request["maxRenderSeconds"] = 2.0;
  request["scene"] = "kinetic_laser_grid";
  const auto mp4 = export_json(request);
  ASSERT_EQ(mp4["ok"], true) << mp4;
  EXPECT_EQ(mp4["format"], "mp4");
  EXPECT_EQ(mp4["renderedMp4"], true);
  const std::string video = mp4["outputPath"];
  EXPECT_EQ(probe_field(video, "v", "codec_name"), "h264");
  EXPECT_EQ(probe_field(video, "v", "width"), "320");
  EXPECT_EQ(probe_field(video, "a", "codec_name"), "aac");
  // The tolerance leaves room for whole frames: one picture at 15 fps already lasts 67 ms.
  EXPECT_NEAR(probe_duration(video), 2.0, 0.2);
  EXPECT_EQ(mp4["manifest"]["scene"], "kinetic_laser_grid");
  // Only the video and its manifest stay; the soundtrack render is gone.
  for (const auto& e : fs::directory_iterator(f.dir.path))
    EXPECT_EQ(e.path().string().find(".audio-"), std::string::npos) << e.path();

  // KAVREL_FFMPEG_PATH is found even with nothing on PATH.
  NoFfmpegScope hidden(f.dir.path / "empty");
  ::setenv("KAVREL_FFMPEG_PATH", "/usr/bin/ffmpeg", 1);
  const auto mp3 = export_json(f.request("mp3", "named.mp3"));
  ::unsetenv("KAVREL_FFMPEG_PATH");
  // The variable is cleared before this check because a failed ASSERT returns at once and would
  // otherwise leave it set for the tests that follow.
  ASSERT_EQ(mp3["ok"], true) << mp3;
  EXPECT_EQ(mp3["format"], "mp3");
  EXPECT_TRUE(mp3["flacPath"].is_null());
}

TEST(TimelineExport, EveryVideoSceneRendersEvenAtTinySizes) {
  ExportFixture f;
  for (const char* scene : {"obsidian_prism_tunnel", "liquid_chrome_cymatics", "kinetic_laser_grid", "spectral_horizon",
                            "synced_lyrics_stage"}) {
    // Each scene writes a file of its own, so a probe cannot read the picture left by the scene
    // before.
    auto request = f.request("mp4", std::string(scene) + ".mp4");
    request["width"] = 17;  // made even: 16
    request["height"] = 16;
    request["fps"] = 10;
    request["maxRenderSeconds"] = 1.0;
    request["scene"] = scene;
    const auto reply = export_json(request);
    // A failure here ends the whole test, and the scenes after it are not tried.
    ASSERT_EQ(reply["ok"], true) << scene << ": " << reply;
    EXPECT_EQ(reply["width"], 16);
    EXPECT_EQ(probe_field(reply["outputPath"], "v", "width"), "16") << scene;
    // One picture per tenth of a second of the one-second soundtrack, give or take the last one.
    const int frames = std::atoi(probe_field(reply["outputPath"], "v", "nb_frames").c_str());
    // 1 s at 10 fps is 10 pictures. If ffprobe prints no number, atoi gives 0 and this lower bound
    // fails.
    EXPECT_GE(frames, 9) << scene;
    EXPECT_LE(frames, 12) << scene;
  }
}

// Without an encoder the export still answers "ok": true. A caller learns what it really got from
// "format" and "fallbackUsed", while "requestedFormat" keeps what was asked for.
TEST(TimelineExport, WithoutFfmpegTheAudioAndVideoFallBack) {
  ExportFixture f;
  fs::create_directory(f.dir / "empty");
  NoFfmpegScope hidden(f.dir / "empty");
  const auto flac = export_json(f.request("flac", "mix.flac"));
  ASSERT_EQ(flac["ok"], true) << flac;
  EXPECT_EQ(flac["format"], "wav");
  EXPECT_EQ(flac["requestedFormat"], "flac");
  EXPECT_EQ(flac["fallbackUsed"], true);
  EXPECT_EQ(flac["encodedWithFfmpeg"], false);
  EXPECT_TRUE(flac["flacPath"].is_null());
  // The path changes its extension along with the format, so the caller has to use the path from
  // the reply and not the one it sent.
  EXPECT_EQ(flac["outputPath"], (f.dir / "mix.wav").string());
  EXPECT_FALSE(fs::exists(f.dir / "mix.flac"));

  const auto video = export_json(f.request("video_mp4", "clip.mp4"));
  ASSERT_EQ(video["ok"], true) << video;
  EXPECT_EQ(video["format"], "video_manifest");
  // The alias video_mp4 is reported under its plain name, mp4.
  EXPECT_EQ(video["requestedFormat"], "mp4");
  EXPECT_EQ(video["fallbackUsed"], true);
  EXPECT_EQ(video["renderedMp4"], false);
  EXPECT_FALSE(fs::exists(f.dir / "clip.mp4"));
  ASSERT_TRUE(video["report"]["manifestPath"].is_string());
  // The manifest gives the full length, two aligned blocks of 4 s.
  EXPECT_EQ(nlohmann::json::parse(file_text(video["report"]["manifestPath"].get<std::string>()))["durationS"], 8.0);
}

// An encoder that is found but dies is an error, unlike a missing one, which leads to the
// fallback. The reply must say so, and an earlier file at the target must survive.
TEST(TimelineExport, AKilledEncodeLeavesNoPartialFile) {
  ExportFixture f;
  // A stand-in for ffmpeg that writes half a file where it was told to and is then killed.
  const fs::path fake = f.dir / "fake-ffmpeg";
  {
    // The inner block closes the stream before the script is run: its text must be flushed, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream s(fake);
    // The empty loop leaves `last` holding the final argument, the place where ffmpeg is given its
    // output file. The shell then kills itself with SIGKILL, so it ends by a signal and not with
    // an exit status.
    s << "#!/bin/sh\nfor last; do :; done\nprintf 'half' > \"$last\"\nkill -9 $$\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // export starts.
  std::ofstream(f.dir / "mix.flac") << "earlier take";
  fs::create_directory(f.dir / "empty");
  NoFfmpegScope hidden(f.dir / "empty");
  ::setenv("KAVREL_FFMPEG_PATH", fake.c_str(), 1);
  const auto reply = export_json(f.request("flac", "mix.flac"));
  ::unsetenv("KAVREL_FFMPEG_PATH");
  ASSERT_EQ(reply.size(), 2u) << reply;
  EXPECT_EQ(reply["ok"], false);
  // rfind with position 0 matches only at the start, so this is a test for the prefix.
  EXPECT_EQ(reply["error"].get<std::string>().rfind("io error: ", 0), 0u) << reply;
  EXPECT_EQ(file_text(f.dir / "mix.flac"), "earlier take");
  for (const auto& e : fs::directory_iterator(f.dir.path))
    EXPECT_EQ(e.path().string().find("partial"), std::string::npos) << e.path();
}

TEST(TimelineExport, DjSetsPlaylistBackupAndLiveSetReadInOutsideReaders) {
  ExportFixture f;
  auto rb = f.request("rekordbox", "sets/set.xml");
  rb["addFileNumbers"] = true;
  const auto rekordbox = export_json(rb);
  ASSERT_EQ(rekordbox["ok"], true) << rekordbox;
  EXPECT_EQ(rekordbox["format"], "rekordbox_xml");
  EXPECT_EQ(rekordbox["cueMode"], "hot");
  EXPECT_EQ(rekordbox["cueCount"], 4);
  EXPECT_EQ(rekordbox["playlistName"], "Night Drive");
  // Checks that the XML is well formed, not that it follows a schema.
  EXPECT_EQ(test_support::run({"xmllint", "--noout", rekordbox["outputPath"]}).status, 0);
  EXPECT_NE(file_text(rekordbox["outputPath"].get<std::string>()).find("01. Title a"), std::string::npos);

  const auto als = export_json(f.request("ableton_als", "set.als"));
  ASSERT_EQ(als["ok"], true) << als;
  EXPECT_EQ(als["tracksExported"], 2);
  // A Live set is gzipped XML. The path is handed over as $0 and not pasted into the command, so
  // it needs no quoting. The status is that of xmllint, which also refuses the empty input left by
  // a failed zcat.
  const auto lint = test_support::run({"sh", "-c", "zcat \"$0\" | xmllint --noout -", als["outputPath"]});
  EXPECT_EQ(lint.status, 0) << lint.output;

  const auto serato = export_json(f.request("serato", "set.crate"));
  ASSERT_EQ(serato["ok"], true) << serato;
  EXPECT_EQ(serato["crateName"], "Night Drive");
  // The crate is read back with the engine's own importer, and the track has to come out with the
  // very path that went in.
  const auto crate = engine::imports::serato::import_serato_crate_file(serato["outputPath"]);
  ASSERT_TRUE(crate);
  ASSERT_EQ(crate.value().tracks.size(), 2u);
  EXPECT_EQ(crate.value().tracks[0].record.summary.uri, f.a);

  const auto backup = export_json(f.request("backup", "mix.kavrelproj.json"));
  ASSERT_EQ(backup["ok"], true) << backup;
  // With -e, jq exits with a non-zero status when the result is false or null, so the status
  // carries the answer. Two tracks make one transition.
  const auto jq = test_support::run({"jq", "-e",
                                     ".schema == \"kavrel-timeline-backup/1\" and (.arrangement.tracks | length) == 2 "
                                     "and (.arrangement.transitions | length) == 1 and (.tracklist | type) == \"string\"",
                                     backup["outputPath"]});
  EXPECT_EQ(jq.status, 0) << jq.output;
}

TEST(TimelineExport, PlaylistReadsInM3u8Parser) {
  const fs::path parser = node_modules() / "m3u8-parser";
  if (!fs::is_directory(parser)) GTEST_SKIP() << "m3u8-parser missing: run scripts/fetch-node-tools.sh (part of the set-up)";
  ExportFixture f;
  auto request = f.request("playlist", "mix.m3u8");
  request["addFileNumbers"] = true;
  const auto playlist = export_json(request);
  ASSERT_EQ(playlist["ok"], true) << playlist;
  EXPECT_EQ(playlist["format"], "playlist_m3u8");
  EXPECT_EQ(playlist["tracksExported"], 2);
  const std::string script =
      "const {Parser} = require(process.argv[1]); const p = new Parser();"
      "p.push(require('fs').readFileSync(process.argv[2], 'utf8')); p.end();"
      "console.log(JSON.stringify(p.manifest.segments.map(s => [s.uri, s.duration, s.title])));";
  // With `node -e` there is no script file in argv, so the first extra argument is argv[1]: the
  // parser's folder, followed by the playlist.
  const auto node = test_support::run({"node", "-e", script, parser.string(), playlist["outputPath"]});
  ASSERT_EQ(node.status, 0) << node.output;
  // run() collects standard error as well, so a warning printed by node would make this parse
  // throw.
  EXPECT_EQ(nlohmann::json::parse(node.output),
            (nlohmann::json{{f.a, 4, "01. Artist a - Title a"}, {f.b, 4, "02. Artist b - Title b"}}));
}

TEST(TimelineExport, TrackEditsAreNamedBySluggedIdsInsideTheSetFolder) {
  ExportFixture f;
  // Set before the request is built, since request() copies the document.
  f.doc["tracks"][0]["trackId"] = "../../escape";
  auto req = f.request("serato_crate", "sets/edits.crate");
  req["includeTrackEdits"] = true;
  const auto reply = export_json(req);
  ASSERT_EQ(reply["ok"], true) << reply;
  ASSERT_EQ(reply["renderedEdits"].size(), 2u);
  const fs::path edit = reply["renderedEdits"][0].get<std::string>();
  EXPECT_EQ(edit.parent_path(), f.dir / "sets");
  // Each of the six characters of "../../" becomes an underscore, which leaves a plain file name
  // that cannot point outside the folder.
  EXPECT_EQ(edit.filename(), "______escape_edit.wav");
  EXPECT_NEAR(probe_duration(edit.string()), 4.0, 0.02);
  const auto crate = engine::imports::serato::import_serato_crate_file(reply["outputPath"]);
  ASSERT_TRUE(crate);
  // The crate has to name the rendered edit and not the source tone.
  EXPECT_EQ(crate.value().tracks[0].record.summary.uri, edit.string());
}

TEST(TimelineExport, RequestEdgeCases) {
  ExportFixture f;
  expect_error_object(take_reply(kavrel_engine_timeline_export_json(nullptr)), "null export request JSON");
  // The byte 0xff never occurs in valid UTF-8. Such text gets the same answer as a null pointer,
  // not the one for a bad request.
  expect_error_object(take_reply(kavrel_engine_timeline_export_json("{\"format\":\"\xff\"}")), "null export request JSON");
  auto missing = f.request("wav", "x.wav");
  missing.erase("arrangement");
  expect_error_object(export_json(missing), "invalid export request JSON");
  auto bad_scene = f.request("video_manifest", "x.json");
  // An unknown scene refuses the whole request, whereas an unknown key, as in the tracklist
  // request below, is ignored.
  bad_scene["scene"] = "disco_ball";
  expect_error_object(export_json(bad_scene), "invalid export request JSON");

  // Case matters; the folder is made even so.
  expect_error_object(export_json(f.request("WAV", "made/x.wav")), "unsupported export format: WAV");
  // The folder is created before the format is looked at, so even a refused format leaves it
  // behind.
  EXPECT_TRUE(fs::is_directory(f.dir / "made"));

  auto tracklist = f.request("mixcloud", "list.txt");
  tracklist["somethingNew"] = {1, 2};
  const auto list = export_json(tracklist);
  ASSERT_EQ(list["ok"], true) << list;
  EXPECT_EQ(list["format"], "tracklist");
  // The second time is b's start after alignment, 4 s, not the 1 s in the document.
  EXPECT_EQ(list["tracklist"], "Night Drive\n00:00 01. Title a (240.0 BPM, 8A)\n00:04 02. Title b (240.0 BPM, 9A)\n");
  EXPECT_EQ(file_text(f.dir / "list.txt"), list["tracklist"]);

  auto manifest = f.request("video_manifest", "video.json");
  manifest["width"] = 1920;
  const auto m = export_json(manifest);
  ASSERT_EQ(m["ok"], true) << m;
  // A width without a height does not change the size: the manifest keeps 3840 by 2160.
  EXPECT_EQ(m["manifest"]["width"], 3840);
  EXPECT_EQ(m["manifest"]["height"], 2160);
  EXPECT_EQ(m["manifest"]["fps"], 60);
  EXPECT_EQ(m["manifest"]["scene"], "obsidian_prism_tunnel");
  const std::string written = file_text(f.dir / "video.json");
  // The file is written indented by two spaces, for people to read.
  EXPECT_NE(written.find("\n  \"projectName\""), std::string::npos);
  // The inner lists begin with numbers, so nlohmann builds an array of pairs here. Pairs that
  // begin with strings would become an object.
  EXPECT_EQ(nlohmann::json::parse(written)["chapterMarkers"], (nlohmann::json{{0.0, "Artist a - Title a"}, {4.0, "Artist b - Title b"}}));

  // A target that cannot be written answers the error object and nothing else.
  std::ofstream(f.dir / "blocker") << "a file";
  // "blocker" is a regular file, so no folder of that name can be made and the write has to fail.
  const auto blocked = export_json(f.request("tracklist", "blocker/list.txt"));
  EXPECT_EQ(blocked.size(), 2u);
  EXPECT_EQ(blocked["ok"], false);
}

// The reply with the folder of the written files taken out of every text and the measured
// speeds and times left out: what two equal exports into different folders must agree on.
nlohmann::json comparable(const nlohmann::json& reply, const std::string& folder) {
  // Works down through objects and arrays, so paths and timings are handled at every depth. With
  // the folder "/t/object/wav", the text "/t/object/wav/mix.wav" becomes "/mix.wav". `folder` must
  // not be empty: an empty text is found at every position and the loop would not end.
  if (reply.is_string()) {
    std::string text = reply;
    for (auto at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) text.erase(at, folder.size());
    return text;
  }
  if (reply.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : reply.items()) {
      if (key == "realtimeSpeedFactor" || key == "renderMs" || key == "elapsedMs" || key == "exportedAtUnix" ||
          key == "createdAtUnix")
        continue;
      out[key] = comparable(value, folder);
    }
    return out;
  }
  if (reply.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& value : reply) out.push_back(comparable(value, folder));
    return out;
  }
  return reply;
}

TEST(TimelineExport, EveryFormatTakesTheArrayForm) {
  ExportFixture f;
  struct Case {
    const char* format;
    const char* file;
    nlohmann::json tail;  // elements after the arrangement, in order
  };
  // A null in a tail holds its position so that a later element can be given. An empty tail is a
  // null JSON value, whose size() is 0, so nothing is added for it.
  const Case cases[] = {
      {"wav", "mix.wav", {48000, 16, 1.0}},
      {"flac", "mix.flac", {}},
      {"mp3", "mix.mp3", {44100, 24, 1.0}},
      {"flac_mp3", "mix.flac", {44100, 24, 1.0}},
      {"mp4", "clip.mp4", {44100, 24, 1.0, 64, 36, 10, "spectral_horizon"}},
      {"video_mp4", "clip.mp4", {44100, 24, 1.0, 64, 36, 10}},
      {"video_manifest", "video.json", {44100, 24, nullptr, 64, 36, 10, "kinetic_laser_grid"}},
      {"m3u8", "mix.m3u8", {}},
      {"playlist", "mix.m3u8", {44100, 24, nullptr, 1280, 720, 30, nullptr, "hot", true}},
      {"serato", "set.crate", {}},
      {"serato_crate", "set.crate", {44100, 24, nullptr, 1280, 720, 30, nullptr, "memory", true, false, "wav"}},
      {"rekordbox", "set.xml", {}},
      {"rekordbox_xml", "set.xml", {44100, 24, nullptr, 1280, 720, 30, nullptr, "hot", true}},
      {"ableton_als", "set.als", {}},
      {"backup", "mix.kavrelproj.json", {}},
      {"project_backup", "mix.kavrelproj.json", {}},
      {"tracklist", "list.txt", {}},
      {"mixcloud", "list.txt", {}},
      {"disco", "x", {}},
  };
  // The request's keys after the first three, in their array order.
  static constexpr const char* kAfterArrangement[] = {"sampleRate", "bitDepth", "maxRenderSeconds", "width",
                                                      "height",     "fps",      "scene",            "cueMode",
                                                      "addFileNumbers", "includeTrackEdits", "audioFormat"};
  for (const auto& c : cases) {
    // Every format gets a folder of its own under each form, because several cases share a file
    // name such as mix.flac.
    const std::string object_dir = (f.dir / "object").string() + "/" + c.format;
    const std::string array_dir = (f.dir / "array").string() + "/" + c.format;
    nlohmann::json object{{"format", c.format}, {"outputPath", object_dir + "/" + c.file}, {"arrangement", f.doc}};
    nlohmann::json array{c.format, array_dir + "/" + c.file, f.doc};
    for (std::size_t i = 0; i < c.tail.size(); ++i) {
      // The same value goes under its key in one request and at its position in the other. A tail
      // may have at most 11 elements, the length of kAfterArrangement, and the longest case uses
      // all of them.
      object[kAfterArrangement[i]] = c.tail[i];
      array.push_back(c.tail[i]);
    }
    const auto by_object = export_json(object);
    const auto by_array = export_json(array);
    // "disco" is not a format, so it has to fail. Its two error replies are still compared below.
    EXPECT_EQ(by_object["ok"], std::string(c.format) != "disco") << c.format << ": " << by_object;
    EXPECT_EQ(comparable(by_array, array_dir), comparable(by_object, object_dir)) << c.format;
  }
  // The first three elements are required; a wrong element type or one too many fails.
  for (const nlohmann::json& bad :
       {nlohmann::json{"wav", (f.dir / "x.wav").string()}, nlohmann::json{"wav", (f.dir / "x.wav").string(), f.doc, "48000"},
        nlohmann::json{"wav", (f.dir / "x.wav").string(), f.doc, 44100, 24, nullptr, 1280, 720, 30, nullptr, "hot",
                       false, false, "wav", "extra"},
        nlohmann::json::array()}) {
    // The bad forms are two elements only, a sample rate given as text, 15 elements where 3 + 11 =
    // 14 is the most, and an empty array.
    expect_error_object(export_json(bad), "invalid export request JSON");
  }
}

TEST(TimelineHarmonize, RepliesAndTheReplyExportsAgain) {
  ExportFixture f;
  expect_error_object(take_reply(kavrel_engine_timeline_harmonize_json(nullptr)), "null timeline JSON");
  // A bare string and a bare number are valid JSON but not an arrangement, and get a different
  // message from the null pointer.
  expect_error_object(take_reply(kavrel_engine_timeline_harmonize_json("\"tracks\"")), "invalid TimelineArrangement JSON");
  expect_error_object(take_reply(kavrel_engine_timeline_harmonize_json("12")), "invalid TimelineArrangement JSON");

  // Energy 1 is below a's 3 and b's 5, so c must move from last to first.
  f.doc["tracks"].push_back(track_block("c", f.a, 9.0, 4.0, "8A", 1, 240.0));
  // The text made by dump() lives until the end of the full expression, so the pointer stays valid
  // for the whole call.
  const auto reply = take_reply(kavrel_engine_timeline_harmonize_json(f.doc.dump().c_str()));
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["arrangement"]["tracks"][0]["trackId"], "c");  // the lowest energy opens
  EXPECT_EQ(reply["arrangement"]["transitions"].size(), 2u);
  EXPECT_EQ(reply["handoff"]["deckATrackId"], "c");
  // Three tracks fill decks A and B and leave one in the queue.
  EXPECT_EQ(reply["handoff"]["queuedTrackIds"].size(), 1u);
  EXPECT_GT(reply["harmonicScore"].get<double>(), 0.0);

  auto again = f.request("wav", "again.wav");
  // The harmonized arrangement goes back in unchanged: what one export returns, the other has to
  // accept.
  again["arrangement"] = reply["arrangement"];
  const auto rendered = export_json(again);
  ASSERT_EQ(rendered["ok"], true) << rendered;
  EXPECT_EQ(rendered["report"]["tracksMixed"], 3);

  auto one = arrangement({track_block("x", f.a, 0.0, 4.0)});
  EXPECT_EQ(take_reply(kavrel_engine_timeline_harmonize_json(one.dump().c_str()))["harmonicScore"], 1.0);
}

}  // namespace timeline_export_test
}  // namespace kavrel::timeline_test
