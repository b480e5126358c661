// rekordbox collections: strict import, salvage of damaged files, playlists, hostile XML, and the
// exporter checked against golden texts, xmllint and our own importer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "imports/import_helpers.h"
#include "imports/rekordbox.h"

namespace kavrel::engine::imports {
namespace {

using rekordbox::export_rekordbox_xml;
using rekordbox::import_rekordbox_xml;

std::string collection(const std::string& tracks, const std::string& playlists = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
         "<PRODUCT Name=\"rekordbox\"/>\n<COLLECTION Entries=\"1\">\n" +
         tracks + "</COLLECTION>\n" + playlists + "</DJ_PLAYLISTS>\n";
}

LibraryImportReport import_ok(const std::string& text) {
  auto r = import_rekordbox_xml(text);
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(r).value() : LibraryImportReport{};
}

TEST(RekordboxImport, ReadsFieldsCuesLoopsAndGrid) {
  const auto report = import_ok(collection(
      R"(<TRACK TrackID=" 7 " Name=" Song &amp; Co " Artist="DJ" Genre="  " Album="  " Comments=" nice "
          TotalTime="215" SampleRate="+48000" AverageBpm="128" Tonality=" 8a " Rating="153" PlayCount="9"
          Location="file://localhost/tmp/My%20Set/a.mp3">
        <TEMPO Inizio="0.1" Bpm="127"/>
        <TEMPO Inizio="5.0" Bpm="130"/>
        <POSITION_MARK Name=" Drop " Type="0" Start="32.5" Num="3" Red="255" Green="128" Blue="0"/>
        <POSITION_MARK Type="0" Start="1" Num="-1" Red="300" Green="0" Blue="0"/>
        <POSITION_MARK Type="0" Start="2" Num="8"/>
        <POSITION_MARK Type="0" Start="3"/>
        <POSITION_MARK Type="4" Start="10" End="12" Num="2"/>
        <POSITION_MARK Type="4" Start="20" End="20.05"/>
        <OTHER/>
      </TRACK>)"));
  ASSERT_EQ(report.tracks.size(), 1u);
  EXPECT_EQ(report.imported_valid_count, 1u);
  EXPECT_EQ(report.skipped_invalid_count, 0u);
  EXPECT_FALSE(report.missing_drive_marked_offline);
  const ImportedTrack& t = report.tracks[0];
  const auto& s = t.record.summary;
  const std::string id = deterministic_track_id("rb", "/tmp/My Set/a.mp3");
  EXPECT_EQ(s.id, id);
  EXPECT_EQ(t.source_id, "7");
  EXPECT_EQ(s.uri, "/tmp/My Set/a.mp3");
  EXPECT_EQ(t.record.folder_name, "My Set");
  EXPECT_EQ(s.title, "Song & Co");
  EXPECT_EQ(s.artist, "DJ");
  EXPECT_FALSE(s.genre);
  EXPECT_FALSE(t.album);
  EXPECT_EQ(t.comments, "nice");
  EXPECT_EQ(s.duration_s, 215.0);
  EXPECT_EQ(s.sample_rate, 48000u);
  EXPECT_EQ(s.bpm, 128.0);
  EXPECT_EQ(s.camelot_key->to_string(), "08A");
  EXPECT_EQ(s.musical_key, "8a");
  EXPECT_EQ(s.rating, 3);
  EXPECT_EQ(s.plays, 9u);
  ASSERT_TRUE(t.beat_grid);
  EXPECT_EQ(t.beat_grid->bpm, 128.0);  // the average tempo wins over TEMPO
  EXPECT_EQ(t.beat_grid->first_beat_s, 0.1);
  EXPECT_EQ(t.beat_grid->beats_s, std::vector<double>{0.1});

  ASSERT_EQ(t.hot_cues.size(), 1u);
  EXPECT_EQ(t.hot_cues[0].slot, 3);
  EXPECT_EQ(t.hot_cues[0].position_s, 32.5);
  EXPECT_EQ(t.hot_cues[0].label, "Drop");
  EXPECT_EQ(t.hot_cues[0].color_hex, "#FF8000");
  ASSERT_EQ(t.memory_cues.size(), 3u);
  EXPECT_EQ(t.memory_cues[0].id, id + "_mc_0");
  EXPECT_FALSE(t.memory_cues[0].color_hex);  // a component above 255 gives no colour
  EXPECT_EQ(t.memory_cues[2].id, id + "_mc_2");
  EXPECT_EQ(t.memory_cues[2].position_s, 3.0);
  ASSERT_EQ(t.saved_loops.size(), 2u);
  EXPECT_EQ(t.saved_loops[0].id, id + "_lp_0");
  EXPECT_NEAR(t.saved_loops[0].beats, 4.2667f, 1e-4);
  EXPECT_EQ(t.saved_loops[1].beats, 0.25f);
}

TEST(RekordboxImport, TempoFromTempoElementsAndDefaults) {
  const auto report = import_ok(collection(
      R"(<TRACK TrackID="1" Location="/m/a.mp3"><POSITION_MARK Type="4" Start="0" End="2"/><TEMPO Inizio="0.5"/>
           <TEMPO Inizio="0.7" Bpm="100"/><TEMPO Bpm="140"/><POSITION_MARK Type="4" Start="0" End="3"/></TRACK>
         <TRACK TrackID="2" Location="/m/b.mp3"><TEMPO Inizio="0.1"/></TRACK>
         <TRACK TrackID="3" Location="/m/c.mp3" Rating="x" SampleRate="-1" TotalTime=""/>)"));
  ASSERT_EQ(report.tracks.size(), 3u);
  const ImportedTrack& a = report.tracks[0];
  EXPECT_EQ(a.saved_loops[0].beats, 4.0f);  // no tempo known yet: 120
  EXPECT_EQ(a.saved_loops[1].beats, 5.0f);  // the first TEMPO Bpm
  EXPECT_EQ(a.record.summary.bpm, 100.0);
  ASSERT_TRUE(a.beat_grid);
  EXPECT_EQ(a.beat_grid->first_beat_s, 0.5);
  EXPECT_EQ(a.record.summary.title, "Untitled");
  EXPECT_EQ(a.record.summary.artist, "Unknown Artist");
  EXPECT_FALSE(report.tracks[1].beat_grid);
  EXPECT_FALSE(report.tracks[1].record.summary.bpm);
  EXPECT_FALSE(report.tracks[1].record.summary.analyzed);
  EXPECT_EQ(report.tracks[2].record.summary.sample_rate, 44100u);
  EXPECT_EQ(report.tracks[2].record.summary.rating, 0);
  EXPECT_EQ(report.tracks[2].record.summary.duration_s, 0.0);
}

TEST(RekordboxImport, RatingsAsStars) {
  const std::vector<std::pair<std::string, int>> cases = {{"255", 5}, {"153", 3}, {"300", 5},  {"70000", 0},
                                                          {"25", 0},  {"26", 1},  {"76", 1},   {" +102 ", 2}};
  for (const auto& [rating, stars] : cases) {
    const auto report = import_ok(collection("<TRACK Location=\"/m/a.mp3\" Rating=\"" + rating + "\"/>"));
    ASSERT_EQ(report.tracks.size(), 1u);
    EXPECT_EQ(report.tracks[0].record.summary.rating, stars) << rating;
  }
}

TEST(RekordboxImport, BadTracksAreSkippedWithTheirMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<TRACK TrackID="5"/>)", "track `5` missing Location"},
      {R"(<TRACK TrackID="5" Location="  "/>)", "track `5` missing Location"},
      {R"(<TRACK Location="file://nas/a.mp3"/>)",
       "unsupported or unrecognized format: unsupported remote file URI host in `file://nas/a.mp3`"},
      {R"(<TRACK Location="/a" TotalTime="abc"/>)", "invalid float `abc` for TotalTime"},
      {R"(<TRACK Location="/a" TotalTime="-1"/>)", "non-finite or negative value `-1` for TotalTime"},
      {R"(<TRACK Location="/a" AverageBpm=" -1 "/>)", "non-finite or non-positive value ` -1 ` for AverageBpm"},
      {R"(<TRACK Location="/a" AverageBpm="inf"/>)", "non-finite or non-positive value `inf` for AverageBpm"},
      {R"(<TRACK TrackID="9" Location="/a" Tonality=" 13A"/>)", "invalid Tonality ` 13A` on track `9`"},
      {R"(<TRACK Location="/a"><TEMPO Bpm="NaN"/></TRACK>)", "non-finite or non-positive value `NaN` for TEMPO.Bpm"},
      {R"(<TRACK Location="/a"><POSITION_MARK Num="1"/></TRACK>)", "POSITION_MARK missing Start"},
      {R"(<TRACK Location="/a"><POSITION_MARK Type="4" Start="1"/></TRACK>)", "loop POSITION_MARK missing End"},
      {R"(<TRACK Location="/a"><POSITION_MARK Type="4" Start="2.5" End="2"/></TRACK>)", "loop End (2) <= Start (2.5)"},
  };
  for (const auto& [track, message] : cases) {
    const auto report = import_ok(collection(track + R"(<TRACK Location="/ok.mp3"/>)"));
    EXPECT_EQ(report.imported_valid_count, 1u) << track;
    EXPECT_EQ(report.skipped_invalid_count, 1u) << track;
    EXPECT_EQ(report.warnings, std::vector<std::string>{message}) << track;
  }
}

TEST(RekordboxImport, MissingDrivesMarkTracksOffline) {
  auto report = import_ok(collection(R"(<TRACK Location="file://localhost/Volumes/KavrelNoSuchDrive/a.mp3"/>)"));
  ASSERT_EQ(report.tracks.size(), 1u);
  EXPECT_TRUE(report.tracks[0].record.offline);
  EXPECT_TRUE(report.missing_drive_marked_offline);
  // A skipped track on a missing drive still sets the report's flag.
  report = import_ok(collection(R"(<TRACK Location="/Volumes/KavrelNoSuchDrive/a.mp3" TotalTime="x"/>)"));
  EXPECT_EQ(report.skipped_invalid_count, 1u);
  EXPECT_TRUE(report.missing_drive_marked_offline);
  report = import_ok(collection(R"(<TRACK Location="/tmp/a.mp3"/>)"));
  EXPECT_FALSE(report.missing_drive_marked_offline);
}

TEST(RekordboxImport, PlaylistsAreFlattenedAndResolvedByTrackId) {
  const auto report = import_ok(collection(
      R"(<TRACK TrackID="1" Location="/m/a.mp3"/><TRACK TrackID="2" Location="/m/b.mp3"/>
         <TRACK TrackID="3"/><TRACK TrackID="2" Location="/m/c.mp3"/>)",
      R"(<PLAYLISTS><NODE Type="0" Name="ROOT">
           <NODE Type="1" Name=" Warmup "><TRACK Key="1"/><TRACK Key=" 2 "/><TRACK Key="3"/><TRACK Key="99"/>
             <TRACK/><TRACK Key="1"/><NODE Type="1" Name="Hidden"/></NODE>
           <NODE Name="Folder"><NODE Type=" 1" Name="Sub"><NODE Type="1"><TRACK Key="1"/></NODE></NODE>
             <NODE Type="1" Name="Warmup"><TRACK Key="1"/></NODE></NODE>
         </NODE></PLAYLISTS>)"));
  const std::string a = deterministic_track_id("rb", "/m/a.mp3"), c = deterministic_track_id("rb", "/m/c.mp3");
  ASSERT_EQ(report.playlists.size(), 3u);
  EXPECT_EQ(report.playlists[0].name, "Warmup");
  EXPECT_EQ(report.playlists[0].id, deterministic_track_id("rb_pl", "Warmup"));
  EXPECT_EQ(report.playlists[0].track_ids, (std::vector<std::string>{a, c, a}));  // a later TrackID 2 wins
  EXPECT_EQ(report.playlists[1].name, "Playlist");
  EXPECT_EQ(report.playlists[2].id, report.playlists[0].id);
}

TEST(RekordboxImport, WholeImportFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \n ", "corrupt or malformed audio/library payload: rekordbox XML is empty"},
      {"<NML><COLLECTION/></NML>", "unsupported or unrecognized format: expected <DJ_PLAYLISTS>, found <NML>"},
      {"just some text", "corrupt or malformed audio/library payload: not a recognizable Rekordbox XML payload"},
      {"<DJ_PLAYLISTS><COLLECTION>",
       "corrupt or malformed audio/library payload: rekordbox XML contained no parseable <TRACK> elements"},
  };
  for (const auto& [text, message] : cases) {
    auto r = import_rekordbox_xml(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), message);
  }
  EXPECT_EQ(import_ok(collection("")).tracks.size(), 0u);
  EXPECT_EQ(import_ok("<DJ_PLAYLISTS/>").tracks.size(), 0u);
  auto missing = rekordbox::import_rekordbox_xml_file("/nonexistent/kavrel/collection.xml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display().rfind("io error: ", 0), 0u);
}

TEST(RekordboxImport, SalvagesWholeTrackElementsOfADamagedFile) {
  const std::string text =
      "garbage <DJ_PLAYLISTS <COLLECTION>\n"
      "<TRACKS Location=\"/m/not-a-track.mp3\"></TRACKS>\n"
      "<TRACK TrackID=\"1\" Name=\"One\" Location=\"file://localhost/m/one.mp3\"><TEMPO Inizio=\"0\" Bpm=\"120\"/>"
      "<POSITION_MARK Type=\"0\" Start=\"1\" Num=\"0\"/></TRACK>\n"
      "<TRACK\tTrackID=\"2\" Location=\"/Volumes/KavrelNoSuchDrive/two.mp3\" Name='Two &amp; b'></TRACK>\n"
      "<TRACK TrackID=\"3\" Location=\"/m/x.mp3\" Name=\"a\" <b></TRACK>\n"
      "<TRACK TrackID=\"4\" Location=\"/m/y.mp3\"><TEMPO></TEMPO2></TRACK>\n"
      "<TRACK TrackID=\"5\"></TRACK>\n"
      "<TRACK TrackID=\"6\" Location=\"/m/cut.mp3\"><POSITION_MARK ";
  auto r = import_rekordbox_xml(text);
  ASSERT_TRUE(r) << r.error().display();
  const auto& report = r.value();
  ASSERT_EQ(report.tracks.size(), 2u);
  EXPECT_EQ(report.tracks[0].record.summary.title, "One");
  EXPECT_EQ(report.tracks[0].hot_cues.size(), 1u);
  ASSERT_TRUE(report.tracks[0].beat_grid);
  EXPECT_EQ(report.tracks[1].record.summary.title, "Two & b");
  EXPECT_TRUE(report.missing_drive_marked_offline);
  EXPECT_EQ(report.imported_valid_count, 2u);
  EXPECT_EQ(report.skipped_invalid_count, 4u);
  ASSERT_EQ(report.warnings.size(), 4u);
  EXPECT_EQ(report.warnings[0], "skipped <TRACK> containing unclosed XML tag");
  EXPECT_EQ(report.warnings[1].rfind("malformed <TRACK> XML: ", 0), 0u);
  EXPECT_EQ(report.warnings[2], "track `5` missing Location");
  EXPECT_EQ(report.warnings[3], "truncated <TRACK> element missing closing </TRACK>");
  EXPECT_TRUE(report.playlists.empty());
}

TEST(RekordboxImport, HostileDocumentsFailAsXmlErrors) {
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE DJ_PLAYLISTS [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n]>\n"
      "<DJ_PLAYLISTS><COLLECTION><TRACK Name=\"&lol3;\" Location=\"/m/a.mp3\"></TRACK></COLLECTION></DJ_PLAYLISTS>";
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE DJ_PLAYLISTS [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>\n"
      "<DJ_PLAYLISTS><COLLECTION><TRACK Name=\"&xxe;\" Location=\"/m/a.mp3\"></TRACK></COLLECTION></DJ_PLAYLISTS>";
  const std::string broken_with_doctype = external.substr(0, external.size() - 30);
  for (const auto& text : {laughs, external, broken_with_doctype}) {
    auto r = import_rekordbox_xml(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind("xml parse error: ", 0), 0u) << r.error().display();
  }
}

// ---- Export ----

ImportedTrack export_track(const std::string& path, const std::string& title) {
  ImportedTrackFields f;
  f.id = deterministic_track_id("rb", path);
  f.path = path;
  f.title = title;
  f.artist = "Artist";
  f.sample_rate = 44100;
  ImportedTrack t;
  t.record = build_track_insert_record(f);
  return t;
}

std::vector<ImportedTrack> two_tracks() {
  std::vector<ImportedTrack> tracks;
  tracks.push_back(export_track("/Users/dj/My Music/Träck.mp3", "Rock & <Roll>"));
  auto& a = tracks.back();
  a.record.summary.bpm = 127.996;
  a.record.summary.genre = "House";
  a.record.summary.duration_s = 125.5;
  a.record.summary.rating = 7;
  a.record.summary.plays = 3;
  a.record.summary.camelot_key = CamelotKey{8, crate_db::CamelotMode::A};
  a.record.summary.musical_key = "Am";
  a.album = "LP";
  a.comments = "it's \"ok\"";
  a.beat_grid = BeatGridRecord{a.id(), 128.0, 0.1234, 1.0, false, {0.1234}, 0};
  a.hot_cues = {HotCue{0, 1.0, "Intro", std::nullopt}, HotCue{9, 2.0, std::nullopt, std::nullopt},
                HotCue{3, 3.0005, std::nullopt, std::string("#ff8000")}, HotCue{4, 4.0, std::nullopt, std::string("#abc")}};
  a.memory_cues = {MemoryCue{"m0", 5.0, std::nullopt, std::nullopt}};
  a.saved_loops = {SavedLoop{"l0", 8.0, 10.0, 4.0f, std::nullopt, std::string("+0ff00")},
                   SavedLoop{"l1", 16.0, 24.0, 16.0f, std::string("Build"), std::nullopt}};
  tracks.push_back(export_track("C:\\Music\\b.mp3", "B"));
  tracks.back().record.summary.musical_key = "Intro";
  tracks.back().record.summary.duration_s = -3;
  return tracks;
}

std::vector<ImportedPlaylist> two_playlists(const std::vector<ImportedTrack>& tracks) {
  return {ImportedPlaylist{"p1", "Warm & up", {tracks[1].id(), "not-exported", tracks[0].id(), tracks[1].id()}},
          ImportedPlaylist{"p2", "Empty", {}}};
}

const char* const kGoldenEmpty =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<DJ_PLAYLISTS Version=\"1.0.0\">\n"
    "  <PRODUCT Name=\"KavrelDJ\" Version=\"1.0.0\" Company=\"KavrelDJ\"/>\n"
    "  <COLLECTION Entries=\"0\">\n"
    "  </COLLECTION>\n"
    "  <PLAYLISTS>\n"
    "    <NODE Type=\"0\" Name=\"ROOT\" Count=\"0\">\n"
    "    </NODE>\n"
    "  </PLAYLISTS>\n"
    "</DJ_PLAYLISTS>\n";

const char* const kGoldenTwo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<DJ_PLAYLISTS Version=\"1.0.0\">\n"
    "  <PRODUCT Name=\"KavrelDJ\" Version=\"1.0.0\" Company=\"KavrelDJ\"/>\n"
    "  <COLLECTION Entries=\"2\">\n"
    "    <TRACK TrackID=\"1\" Name=\"Rock &amp; &lt;Roll&gt;\" Artist=\"Artist\" Album=\"LP\" Genre=\"House\" "
    "TotalTime=\"126\" AverageBpm=\"128.00\" SampleRate=\"44100\" Comments=\"it&apos;s &quot;ok&quot;\" "
    "PlayCount=\"3\" Rating=\"255\" Location=\"file://localhost/Users/dj/My%20Music/Tr%C3%A4ck.mp3\" "
    "Tonality=\"08A\">\n"
    "      <TEMPO Inizio=\"0.123\" Bpm=\"128.00\" Metro=\"4/4\" Battito=\"1\"/>\n"
    "      <POSITION_MARK Name=\"Intro\" Type=\"0\" Start=\"1.000\" Num=\"0\" Red=\"0\" Green=\"229\" Blue=\"255\"/>\n"
    "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"2.000\" Num=\"9\" Red=\"255\" Green=\"46\" Blue=\"99\"/>\n"
    "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"3.001\" Num=\"3\" Red=\"255\" Green=\"128\" Blue=\"0\"/>\n"
    "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"4.000\" Num=\"4\" Red=\"245\" Green=\"158\" Blue=\"11\"/>\n"
    "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"5.000\" Num=\"-1\"/>\n"
    "      <POSITION_MARK Name=\"Loop\" Type=\"4\" Start=\"8.000\" End=\"10.000\" Num=\"0\" Red=\"0\" Green=\"255\" "
    "Blue=\"0\"/>\n"
    "      <POSITION_MARK Name=\"Build\" Type=\"4\" Start=\"16.000\" End=\"24.000\" Num=\"1\" Red=\"255\" Green=\"46\" "
    "Blue=\"99\"/>\n"
    "    </TRACK>\n"
    "    <TRACK TrackID=\"2\" Name=\"B\" Artist=\"Artist\" Album=\"\" Genre=\"\" TotalTime=\"0\" AverageBpm=\"120.00\" "
    "SampleRate=\"44100\" Comments=\"\" PlayCount=\"0\" Rating=\"0\" Location=\"file://localhost/C%3A/Music/b.mp3\" "
    "Tonality=\"Intro\">\n"
    "      <TEMPO Inizio=\"0.000\" Bpm=\"120.00\" Metro=\"4/4\" Battito=\"1\"/>\n"
    "    </TRACK>\n"
    "  </COLLECTION>\n"
    "  <PLAYLISTS>\n"
    "    <NODE Type=\"0\" Name=\"ROOT\" Count=\"2\">\n"
    "      <NODE Name=\"Warm &amp; up\" Type=\"1\" KeyType=\"0\" Entries=\"3\">\n"
    "        <TRACK Key=\"2\"/>\n"
    "        <TRACK Key=\"1\"/>\n"
    "        <TRACK Key=\"2\"/>\n"
    "      </NODE>\n"
    "      <NODE Name=\"Empty\" Type=\"1\" KeyType=\"0\" Entries=\"0\">\n"
    "      </NODE>\n"
    "    </NODE>\n"
    "  </PLAYLISTS>\n"
    "</DJ_PLAYLISTS>\n";

TEST(RekordboxExport, MatchesGoldenTexts) {
  EXPECT_EQ(export_rekordbox_xml({}, {}), kGoldenEmpty);
  const auto tracks = two_tracks();
  EXPECT_EQ(export_rekordbox_xml(tracks, two_playlists(tracks)), kGoldenTwo);
}

TEST(RekordboxExport, PassesXmllint) {
  const auto tracks = two_tracks();
  const auto path = std::filesystem::temp_directory_path() / ("kavrel-rb-export-" + std::to_string(::getpid()) + ".xml");
  for (const std::string& text : {export_rekordbox_xml({}, {}), export_rekordbox_xml(tracks, two_playlists(tracks))}) {
    std::ofstream(path, std::ios::binary) << text;
    const auto lint = test_support::run({"xmllint", "--noout", path.string()});
    EXPECT_EQ(lint.status, 0) << lint.output;
    EXPECT_EQ(lint.output, "");
  }
  std::filesystem::remove(path);
}

TEST(RekordboxExport, ReimportsToTheSameTracksCuesLoopsAndPlaylists) {
  auto tracks = two_tracks();
  tracks[0].hot_cues.erase(tracks[0].hot_cues.begin() + 1);  // slot 9 is not a hot cue when read back
  tracks[1] = export_track("/tmp/b c.mp3", "B");
  const auto playlists = two_playlists(tracks);
  const auto report = import_ok(export_rekordbox_xml(tracks, playlists));
  ASSERT_EQ(report.tracks.size(), 2u);
  const ImportedTrack& a = report.tracks[0];
  EXPECT_EQ(a.id(), tracks[0].id());
  EXPECT_EQ(a.record.summary.uri, tracks[0].record.summary.uri);
  EXPECT_EQ(report.tracks[1].record.summary.uri, "/tmp/b c.mp3");
  EXPECT_EQ(a.record.summary.title, "Rock & <Roll>");
  EXPECT_EQ(a.comments, tracks[0].comments);
  EXPECT_EQ(a.record.summary.rating, 5);
  EXPECT_EQ(a.record.summary.camelot_key, tracks[0].record.summary.camelot_key);
  ASSERT_EQ(a.hot_cues.size(), 3u);
  for (size_t i = 0; i < a.hot_cues.size(); ++i) {
    EXPECT_EQ(a.hot_cues[i].slot, tracks[0].hot_cues[i].slot);
    EXPECT_NEAR(a.hot_cues[i].position_s, tracks[0].hot_cues[i].position_s, 5e-4);
  }
  EXPECT_EQ(a.hot_cues[1].color_hex, "#FF8000");
  ASSERT_EQ(a.memory_cues.size(), 1u);
  EXPECT_EQ(a.memory_cues[0].position_s, 5.0);
  ASSERT_EQ(a.saved_loops.size(), 2u);
  EXPECT_EQ(a.saved_loops[1].start_s, 16.0);
  EXPECT_EQ(a.saved_loops[1].end_s, 24.0);
  EXPECT_EQ(a.saved_loops[1].label, "Build");
  EXPECT_FLOAT_EQ(a.saved_loops[1].beats, 8.0f * 128.0f / 60.0f);  // from the written tempo
  ASSERT_EQ(report.playlists.size(), 2u);
  EXPECT_EQ(report.playlists[0].id, deterministic_track_id("rb_pl", "Warm & up"));
  EXPECT_EQ(report.playlists[0].track_ids,
            (std::vector<std::string>{tracks[1].id(), tracks[0].id(), tracks[1].id()}));
  EXPECT_TRUE(report.playlists[1].track_ids.empty());
}

}  // namespace
}  // namespace kavrel::engine::imports
