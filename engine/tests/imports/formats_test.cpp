// Traktor NML, VirtualDJ database and Apple Music library imports.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "imports/apple_music.h"
#include "imports/import_helpers.h"
#include "imports/traktor.h"
#include "imports/virtualdj.h"

namespace kavrel::engine::imports {
namespace {

// Runs an importer on the text and unwraps its result. A failed import is recorded with its error
// text but doesn't stop the test; the caller then gets an empty report, so tests check the track
// count with ASSERT before they index into tracks.
template <class F>
LibraryImportReport expect_ok(F&& import, const std::string& text) {
  auto r = import(text);
  EXPECT_TRUE(r) << r.error().display();
  return r ? std::move(r).value() : LibraryImportReport{};
}

// ---- Traktor ----

LibraryImportReport nml(const std::string& entries, const std::string& playlists = "") {
  // Wraps the entries in a complete document and puts a second COLLECTION after the playlists.
  // Only the first collection is to be read, so a test that counts tracks would see one too many
  // if ignored.mp3 got in.
  return expect_ok(traktor::import_traktor_nml,
                   "<?xml version=\"1.0\"?><NML VERSION=\"19\"><HEAD/><COLLECTION>" + entries + "</COLLECTION>" +
                       playlists + "<COLLECTION><ENTRY><LOCATION FILE=\"ignored.mp3\"/></ENTRY></COLLECTION></NML>");
}

// Six entries go in: three become tracks and three are skipped, each for a different reason. The
// first entry carries nearly all the field and cue cases; the later ones cover fallbacks.
TEST(TraktorImport, ReadsEntriesWithCuesLoopsAndGrid) {
  const auto report = nml(R"(
    <ENTRY TITLE=" Tune " ARTIST="Artist">
      <LOCATION DIR="/:tmp/:dj/:Music/:" FILE="a.mp3" VOLUME="Disk"/>
      <ALBUM TITLE=" LP "/>
      <INFO GENRE="Techno" COMMENT=" " PLAYTIME_FLOAT="215.5" PLAYTIME="999" RANKING="204" PLAYCOUNT="+4" KEY=" 8A "/>
      <TEMPO BPM="128"/>
      <LOUDNESS PEAK_DB="-1" PERCEIVED_DB="-7" ANALYZED_DB="-8.5"/>
      <MUSICAL_KEY VALUE="0"/>
      <CUE_V2 NAME="AutoGrid" TYPE="4" START="500" HOTCUE="0"/>
      <CUE_V2 TYPE="4" START="100"/>
      <CUE_V2 NAME=" Drop " TYPE="0" START="32000" HOTCUE="1"/>
      <CUE_V2 TYPE="5" START="1000" LEN="0" HOTCUE="2"/>
      <CUE_V2 TYPE="5" START="1500" LEN="0" HOTCUE="-1"/>
      <CUE_V2 TYPE="0" START="1700" HOTCUE="8"/>
      <CUE_V2 TYPE="5" START="4000" LEN="2000" HOTCUE="3"/>
      <CUE_V2 TYPE="0" START="-5" HOTCUE="4"/>
      <CUE_V2 TYPE="0" HOTCUE="5"/>
    </ENTRY>
    <ENTRY TITLE="No location"/>
    <ENTRY><LOCATION DIR="/:x/:" FILE="  " VOLUME="Disk"/></ENTRY>
    <ENTRY><LOCATION FILE="b.mp3"/><INFO RANKING="77" KEY=""/><MUSICAL_KEY VALUE="21"/>
      <CUE_V2 TYPE="5" START="0" LEN="2000"/><CUE_V2 TYPE="4" START="0"/></ENTRY>
    <ENTRY><LOCATION FILE="c.mp3" VOLUME="Disk"/><INFO KEY="13A"/></ENTRY>
    <ENTRY><LOCATION FILE="d.mp3"/><INFO KEY="Intro"/><MUSICAL_KEY VALUE="3"/></ENTRY>)");
  ASSERT_EQ(report.tracks.size(), 3u);
  EXPECT_EQ(report.imported_valid_count, 3u);
  EXPECT_EQ(report.skipped_invalid_count, 3u);
  // Warnings come in document order, one for each skipped entry. An impossible Camelot code such
  // as 13A costs the whole entry, not just its key, which is why c.mp3 is not among the tracks.
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"Traktor <ENTRY> missing <LOCATION>",
                                                       "Traktor <LOCATION> missing FILE",
                                                       "invalid Traktor KEY `13A`"}));
  const ImportedTrack& a = report.tracks[0];
  const auto& s = a.record.summary;
  // The id is built from the converted path, not from the raw DIR and FILE attributes. The volume
  // is no part of that path and is kept separately in source_volume.
  const std::string id = deterministic_track_id("traktor", "/tmp/dj/Music/a.mp3");
  EXPECT_EQ(s.id, id);
  EXPECT_EQ(a.source_id, id);
  EXPECT_EQ(s.uri, "/tmp/dj/Music/a.mp3");
  EXPECT_EQ(a.source_volume, "Disk");
  EXPECT_EQ(s.title, "Tune");
  EXPECT_EQ(a.album, "LP");
  // A text attribute holding only spaces counts as absent after trimming, so the optional stays
  // empty instead of holding an empty string.
  EXPECT_FALSE(a.comments);
  EXPECT_EQ(s.genre, "Techno");
  // PLAYTIME_FLOAT takes precedence over the whole-second PLAYTIME, which is set to 999 here so
  // that a wrong choice would show.
  EXPECT_EQ(s.duration_s, 215.5);
  EXPECT_EQ(s.rating, 4);
  EXPECT_EQ(s.plays, 4u);
  // The KEY attribute wins over MUSICAL_KEY. The parsed code prints padded to two digits, while
  // musical_key keeps the trimmed text as it was written, so " 8A " gives 08A in one field and 8A
  // in the other.
  EXPECT_EQ(s.camelot_key->to_string(), "08A");
  EXPECT_EQ(s.musical_key, "8A");
  // Of the three loudness attributes ANALYZED_DB is the one used; the other two have different
  // values so that a mix-up would fail.
  EXPECT_EQ(s.loudness_lufs, -8.5f);
  EXPECT_EQ(s.sample_rate, 44100u);
  ASSERT_TRUE(a.beat_grid);
  // START is in milliseconds, so 500 becomes 0.5 s. The marker's HOTCUE="0" does not turn it into
  // a hot cue as well.
  EXPECT_EQ(a.beat_grid->first_beat_s, 0.5);  // the first marker wins
  EXPECT_EQ(a.beat_grid->bpm, 128.0);
  // The second hot cue comes from a TYPE 5 point with LEN 0: a loop without length is treated as a
  // plain cue. The point at -5 and the one without START produce nothing.
  ASSERT_EQ(a.hot_cues.size(), 2u);
  EXPECT_EQ(a.hot_cues[0].slot, 1);
  EXPECT_EQ(a.hot_cues[0].position_s, 32.0);
  EXPECT_EQ(a.hot_cues[0].label, "Drop");
  EXPECT_EQ(a.hot_cues[1].slot, 2);
  // A cue whose HOTCUE lies outside the slots, here -1 and 8, becomes a memory cue. The id suffix
  // counts memory cues from zero, so the second one ends in _mc_1 whatever its place among all the
  // points.
  ASSERT_EQ(a.memory_cues.size(), 2u);
  EXPECT_EQ(a.memory_cues[1].id, id + "_mc_1");
  EXPECT_EQ(a.memory_cues[1].position_s, 1.7);
  ASSERT_EQ(a.saved_loops.size(), 1u);
  EXPECT_EQ(a.saved_loops[0].start_s, 4.0);
  EXPECT_EQ(a.saved_loops[0].end_s, 6.0);
  // The length in beats follows from the track's tempo: 2 s at 128 BPM is 2 * 128 / 60 = 4.2667.
  // The loop's HOTCUE="3" adds no hot cue.
  EXPECT_NEAR(a.saved_loops[0].beats, 4.2667f, 1e-4);

  // This entry has no DIR, volume, title, artist or tempo, so it shows the defaults. A missing DIR
  // puts the file directly under the root.
  const ImportedTrack& b = report.tracks[1];
  EXPECT_EQ(b.record.summary.uri, "/b.mp3");
  EXPECT_EQ(b.record.summary.title, "Untitled");
  EXPECT_EQ(b.record.summary.artist, "Unknown Artist");
  EXPECT_EQ(b.record.summary.rating, 2);
  // With an empty KEY the numeric MUSICAL_KEY is used instead. There is no original text to keep
  // in that case, so musical_key takes the padded code too.
  EXPECT_EQ(b.record.summary.camelot_key->to_string(), "08A");
  EXPECT_EQ(b.record.summary.musical_key, "08A");
  // 2 s at 120 BPM is 2 * 120 / 60 = 4 beats.
  EXPECT_EQ(b.saved_loops[0].beats, 4.0f);  // no tempo: 120
  EXPECT_FALSE(b.beat_grid);                // markers without a tempo
  const ImportedTrack& d = report.tracks[2];
  // KEY text that is neither a code nor a known key is no error: the text is kept, and the Camelot
  // key comes from MUSICAL_KEY. Compare 13A above, which has the shape of a code but is out of
  // range.
  EXPECT_EQ(d.record.summary.camelot_key->to_string(), "05B");
  EXPECT_EQ(d.record.summary.musical_key, "Intro");
}

TEST(TraktorImport, RankingsAsStars) {
  // The cases sit on both sides of the rounding points. They agree with dividing by 51 and
  // rounding to the nearest star: 127 / 51 is 2.49 and gives 2, 128 / 51 is 2.51 and gives 3.
  // Values above 255 are held at five stars and negative ones at zero.
  const std::vector<std::pair<std::string, int>> cases = {{"300", 5}, {"255", 5}, {"204", 4}, {"128", 3}, {"127", 2},
                                                          {"77", 2},  {"76", 1},  {"26", 1},  {"25", 0},  {"-1", 0}};
  for (const auto& [ranking, stars] : cases) {
    const auto report = nml(R"(<ENTRY><LOCATION FILE="a.mp3"/><INFO RANKING=")" + ranking + R"("/></ENTRY>)");
    ASSERT_EQ(report.tracks.size(), 1u);
    EXPECT_EQ(report.tracks[0].record.summary.rating, stars) << ranking;
  }
}

TEST(TraktorImport, PlaylistsByPrimaryKeyFlattened) {
  // The first and third entries are the same file on purpose, and b.mp3 has no VOLUME. The
  // playlist keys below are volume, directory and file name joined together, so both facts matter
  // when keys are looked up.
  const auto report = nml(
      R"(<ENTRY><LOCATION DIR="/:Music/:" FILE="a.mp3" VOLUME="Disk"/></ENTRY>
         <ENTRY><LOCATION DIR="/:Music/:" FILE="b.mp3"/></ENTRY>
         <ENTRY><LOCATION DIR="/:Music/:" FILE="a.mp3" VOLUME="Disk"/></ENTRY>)",
      R"(<PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT"><SUBNODES>
           <NODE TYPE="FOLDER" NAME="F1"><SUBNODES><NODE TYPE="FOLDER" NAME="F2"><SUBNODES>
             <NODE TYPE="PLAYLIST" NAME=" Deep "><PLAYLIST ENTRIES="3" TYPE="LIST">
               <ENTRY><PRIMARYKEY TYPE="TRACK" KEY="Disk/:Music/:a.mp3"/></ENTRY>
               <ENTRY><PRIMARYKEY TYPE="TRACK" KEY="/:Music/:b.mp3"/></ENTRY>
               <ENTRY><PRIMARYKEY TYPE="TRACK" KEY=" Disk/:Music/:a.mp3 "/></ENTRY>
               <ENTRY><PRIMARYKEY TYPE="TRACK"/></ENTRY>
             </PLAYLIST></NODE></SUBNODES></NODE></SUBNODES></NODE>
           <NODE TYPE="SMARTLIST" NAME="Smart"/>
           <NODE TYPE="playlist" NAME="wrong case"/>
           <NODE TYPE="PLAYLIST"><PLAYLIST/></NODE>
         </SUBNODES></NODE></PLAYLISTS><PLAYLISTS><NODE TYPE="PLAYLIST" NAME="second"/></PLAYLISTS>)");
  // Repeated entries are not merged by the importer: three tracks come back, although they share
  // two ids between them.
  ASSERT_EQ(report.tracks.size(), 3u);
  EXPECT_EQ(report.tracks[0].id(), report.tracks[2].id());  // the same path, the same id
  const std::string a = deterministic_track_id("traktor", "/Music/a.mp3");
  // Folders are walked to any depth used here but leave no trace in the result. The smart list,
  // the node whose type is in lower case and everything in the second PLAYLISTS element are left
  // out.
  ASSERT_EQ(report.playlists.size(), 2u);
  EXPECT_EQ(report.playlists[0].name, "Deep");
  EXPECT_EQ(report.playlists[0].id, deterministic_track_id("traktor_pl", "Deep"));
  // The repeated track stays twice, since a playlist may play it again, and the key with outer
  // spaces still matches. The key for b.mp3, which has an empty volume part, adds nothing, and
  // neither does the item without a KEY.
  EXPECT_EQ(report.playlists[0].track_ids, (std::vector<std::string>{a, a}));
  // A playlist without a name gets a default one and is kept even though it has no items.
  EXPECT_EQ(report.playlists[1].name, "Playlist");
  EXPECT_TRUE(report.playlists[1].track_ids.empty());
}

// The separator is the pair "/:", not the colon alone, so a colon inside a folder name survives:
// "/:a:b/:" becomes "/a:b/". An empty directory and a bare separator both give the root.
TEST(TraktorImport, LocationPaths) {
  EXPECT_EQ(traktor::traktor_location_to_path("/:Users/:dj/:Music/:", "a.mp3"), "/Users/dj/Music/a.mp3");
  EXPECT_EQ(traktor::traktor_location_to_path("/:", "a.mp3"), "/a.mp3");
  EXPECT_EQ(traktor::traktor_location_to_path("", "a.mp3"), "/a.mp3");
  EXPECT_EQ(traktor::traktor_location_to_path("/:a:b/:", "c.mp3"), "/a:b/c.mp3");
}

// ---- VirtualDJ ----

LibraryImportReport vdj(const std::string& songs) {
  return expect_ok(virtualdj::import_virtualdj_xml, "<VirtualDJ_Database Version=\"8\">" + songs + "</VirtualDJ_Database>");
}

// Eight songs go in. The one with a blank path and the one with key 13A are skipped, which leaves
// six tracks in document order; the index used below therefore runs one behind the song's place in
// the text from the second track on.
TEST(VirtualDjImport, ReadsSongsWithPointsAndGrid) {
  const auto report = vdj(R"(
    <Song FilePath=" /tmp/vdj/Track One.final.mp3 ">
      <Tags Author="A" Title=" " Genre="House" Album=" Album " Bpm="0.5" Key="Gm"/>
      <Infos SongLength="301.25" FirstBeat="0.25"/>
      <Scan Bpm="0.46875" Key="8A"/>
      <Poi Pos="1.0" Type="beatgrid"/>
      <Poi Pos="2" Type="cue" Num="1" Name=" Intro " Color=" #FF0000 "/>
      <Poi Pos="3" Type="cue" Num="0"/>
      <Poi Pos="4" Type="cue" Num="8"/>
      <Poi Pos="5" Type="cue" Num="20"/>
      <Poi Pos="6" Type="cue" Num="300"/>
      <Poi Pos="7" Type="cue"/>
      <Poi Pos="8" Type="loop" Size="2"/>
      <Poi Pos="9" Type="loop" Size="0"/>
      <Poi Pos="10" Type="Cue" Num="2"/>
      <Poi Pos="-1" Type="cue" Num="3"/>
    </Song>
    <Song FilePath="  "/>
    <Song FilePath="/tmp/vdj/scan.mp3"><Scan Bpm="0.46875"/><Poi Pos="1.5" Type="beatgrid"/></Song>
    <Song FilePath="/tmp/vdj/bad-tags.mp3"><Tags Bpm="abc"/><Scan Bpm="0.5"/><Infos FirstBeat="0.1"/></Song>
    <Song FilePath="/tmp/vdj/fast.mp3"><Tags Bpm="0.1"/></Song>
    <Song FilePath="/tmp/vdj/slow.mp3"><Tags Bpm="4"/></Song>
    <Song FilePath="/tmp/vdj/key.mp3"><Tags Key="13A"/></Song>
    <Song FilePath="/tmp/vdj/"/>)");
  EXPECT_EQ(report.skipped_invalid_count, 2u);
  EXPECT_EQ(report.warnings, (std::vector<std::string>{"VirtualDJ <Song> missing FilePath",
                                                       "invalid Key `13A` in VirtualDJ song `/tmp/vdj/key.mp3`"}));
  ASSERT_EQ(report.tracks.size(), 6u);
  EXPECT_TRUE(report.playlists.empty());
  const ImportedTrack& a = report.tracks[0];
  const auto& s = a.record.summary;
  const std::string id = deterministic_track_id("vdj", "/tmp/vdj/Track One.final.mp3");
  EXPECT_EQ(s.id, id);
  // A blank title falls back to the file name, from which only the last extension is cut, so the
  // inner ".final" remains.
  EXPECT_EQ(s.title, "Track One.final");
  EXPECT_EQ(s.artist, "A");
  EXPECT_EQ(a.album, "Album");
  // The Bpm attribute holds seconds per beat, so 0.5 becomes 60 / 0.5 = 120. The Tags value is
  // preferred to the one in Scan, which would have given 128; the key is chosen the same way.
  EXPECT_EQ(s.bpm, 120.0);
  EXPECT_EQ(s.musical_key, "Gm");
  EXPECT_EQ(s.camelot_key, CamelotKey::from_musical_key("Gm"));
  EXPECT_EQ(s.duration_s, 301.25);
  ASSERT_TRUE(a.beat_grid);
  // FirstBeat takes precedence over the beatgrid point at 1.0 s.
  EXPECT_EQ(a.beat_grid->first_beat_s, 0.25);
  // Num counts from one and slots from zero. Num 1 gives slot 0 and 8 gives slot 7; 0 is raised to
  // slot 0 and too large a number is held at 7, so two cues can share a slot.
  ASSERT_EQ(a.hot_cues.size(), 4u);
  EXPECT_EQ(a.hot_cues[0].slot, 0);
  EXPECT_EQ(a.hot_cues[0].label, "Intro");
  EXPECT_EQ(a.hot_cues[0].color_hex, "#FF0000");
  EXPECT_EQ(a.hot_cues[1].slot, 0);
  EXPECT_EQ(a.hot_cues[2].slot, 7);
  EXPECT_EQ(a.hot_cues[3].slot, 7);
  // Six points have the exact type "cue" and a position that is not negative: four are hot cues,
  // and these are the other two. Type names are case-sensitive, so "Cue" is ignored.
  ASSERT_EQ(a.memory_cues.size(), 2u);
  EXPECT_EQ(a.memory_cues[1].id, id + "_mc_1");
  ASSERT_EQ(a.saved_loops.size(), 1u);
  // Size is in seconds: 8 + 2 = 10, and 2 s at 120 BPM makes 4 beats. The loop of size zero is
  // dropped.
  EXPECT_EQ(a.saved_loops[0].end_s, 10.0);
  EXPECT_EQ(a.saved_loops[0].beats, 4.0f);

  const ImportedTrack& scan = report.tracks[1];
  EXPECT_EQ(scan.record.summary.bpm, 128.0);
  EXPECT_EQ(scan.record.summary.title, "scan");
  EXPECT_EQ(scan.record.summary.artist, "Unknown Artist");
  ASSERT_TRUE(scan.beat_grid);
  // Without FirstBeat the beatgrid point supplies the first beat, and the tempo comes from Scan:
  // 60 / 0.46875 = 128.
  EXPECT_EQ(scan.beat_grid->first_beat_s, 1.5);
  EXPECT_FALSE(report.tracks[2].record.summary.bpm);  // an unusable Tags Bpm does not fall back
  // FirstBeat is present here, but a grid needs a tempo as well.
  EXPECT_FALSE(report.tracks[2].beat_grid);
  // 0.1 s per beat would be 600 BPM and 4 s would be 15 BPM. Both fall outside the accepted range
  // and leave the tempo unset, while the song itself is still imported.
  EXPECT_FALSE(report.tracks[3].record.summary.bpm);
  EXPECT_FALSE(report.tracks[4].record.summary.bpm);
  EXPECT_EQ(report.tracks[5].record.summary.title, "vdj");
}

// ---- Apple Music ----

const char* const kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Major Version</key><integer>1</integer>
  <key>Tracks</key>
  <dict>
    <key>101</key>
    <dict>
      <key>Track ID</key><integer>101</integer>
      <key>Name</key><string>Song &amp; Dance</string>
      <key>Artist</key><string>Band</string>
      <key>Album</key><string></string>
      <key>Genre</key><string>Disco</string>
      <key>Comments</key><string> Great </string>
      <key>Total Time</key><integer>215000</integer>
      <key>Sample Rate</key><integer>4000</integer>
      <key>BPM</key><real>128.5</real>
      <key>Rating</key><integer>70</integer>
      <key>Play Count</key><integer>12</integer>
      <key>Compilation</key><true/>
      <key>Location</key><string>file:///tmp/itunes/Song%20One.m4a</string>
    </dict>
    <key>102</key>
    <dict>
      <key>Name</key><string>No id</string>
      <key>Total Time</key><integer>-5</integer>
      <key>BPM</key><string>abc</string>
      <key>Rating</key><integer>250</integer>
      <key>Location</key><string>file://localhost/Volumes/KavrelNoSuchDrive/b.mp3</string>
    </dict>
    <key>103</key>
    <dict><key>Track ID</key><integer>103</integer><key>Name</key><string>Stream</string></dict>
    <key>104</key>
    <dict><key>Track ID</key><integer>104</integer><key>Location</key><string></string></dict>
    <key>105</key>
    <dict><key>Track ID</key><integer>105</integer><key>Location</key><string>http://x/y.mp3</string></dict>
    <key>106</key>
    <array><string>not a track</string></array>
  </dict>
  <key>Playlists</key>
  <array>
    <dict><key>Name</key><string>Library</string><key>Master</key><true/>
      <key>Playlist Items</key><array>
        <dict><key>Track ID</key><integer>101</integer></dict>
        <dict><key>Track ID</key><integer> 102 </integer></dict>
        <dict><key>Track ID</key><integer>101</integer></dict>
        <dict><key>Track ID</key><integer>103</integer></dict>
        <dict><key>Other</key><integer>1</integer></dict>
      </array></dict>
    <dict><key>Name</key><string>Folder</string><key>Folder</key><true/></dict>
    <dict><key>Name</key><string>Dead</string><key>Playlist Items</key><array>
        <dict><key>Track ID</key><integer>103</integer></dict></array></dict>
    <dict><key>Playlist Items</key><array><dict><key>Track ID</key><integer>102</integer></dict></array></dict>
  </array>
</dict>
</plist>
)";

TEST(AppleMusicImport, ReadsTracksAndPlaylists) {
  const auto report = expect_ok(apple_music::import_apple_music_xml, kPlist);
  // Tracks has six members. Two are imported and three are skipped with a warning; 106 is not a
  // dictionary and is passed over without being counted at all.
  ASSERT_EQ(report.tracks.size(), 2u);
  EXPECT_EQ(report.imported_valid_count, 2u);
  EXPECT_EQ(report.skipped_invalid_count, 3u);
  // A missing and an empty Location give the same warning. For a location that can't be resolved,
  // the resolver's own error text is the warning.
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{
                "Apple Music track `103` missing Location", "Apple Music track `104` missing Location",
                "unsupported or unrecognized format: unsupported URI scheme `http` in `http://x/y.mp3`"}));
  const ImportedTrack& a = report.tracks[0];
  const auto& s = a.record.summary;
  EXPECT_EQ(s.id, deterministic_track_id("apple", "/tmp/itunes/Song One.m4a"));
  EXPECT_EQ(a.source_id, "101");
  EXPECT_EQ(s.title, "Song & Dance");
  EXPECT_EQ(s.artist, "Band");
  EXPECT_FALSE(a.album);
  EXPECT_EQ(a.comments, "Great");
  EXPECT_EQ(s.genre, "Disco");
  // Total Time is in milliseconds.
  EXPECT_EQ(s.duration_s, 215.0);
  // A sample rate below 8000 is raised to that floor. A missing one is another case and becomes
  // 44100, as track 102 shows.
  EXPECT_EQ(s.sample_rate, 8000u);
  EXPECT_EQ(s.bpm, 128.5);
  // Ratings run to 100, twenty per star: 70 / 20 = 3.5, which rounds up to 4.
  EXPECT_EQ(s.rating, 4);
  EXPECT_EQ(s.plays, 12u);
  EXPECT_FALSE(a.record.offline);

  const ImportedTrack& b = report.tracks[1];
  // This track has no Track ID, so its id is taken from the key of the enclosing dictionary.
  // Playlist items can still refer to it.
  EXPECT_EQ(b.source_id, "102");
  EXPECT_EQ(b.record.summary.artist, "Unknown Artist");
  EXPECT_EQ(b.record.summary.duration_s, 0.0);
  EXPECT_EQ(b.record.summary.sample_rate, 44100u);
  EXPECT_FALSE(b.record.summary.bpm);
  EXPECT_EQ(b.record.summary.rating, 5);
  // The file counts as offline because its drive is not mounted; the path must name a volume that
  // does not exist on the test machine. One such track is enough to set the flag on the whole
  // report.
  EXPECT_TRUE(b.record.offline);
  EXPECT_TRUE(report.missing_drive_marked_offline);

  // Of four playlists two remain. The folder is left out, and so is "Dead", whose only item refers
  // to a track that was skipped.
  ASSERT_EQ(report.playlists.size(), 2u);
  EXPECT_EQ(report.playlists[0].name, "Library");
  EXPECT_EQ(report.playlists[0].id, deterministic_track_id("apple_pl", "Library"));
  // Order and repeats are kept, and the spaces around 102 do no harm. Items that name a skipped
  // track or have no Track ID are dropped one by one without affecting the rest.
  EXPECT_EQ(report.playlists[0].track_ids, (std::vector<std::string>{a.id(), b.id(), a.id()}));
  EXPECT_EQ(report.playlists[1].name, "Playlist");
}

// Has an independent parser read the fixture, so that the import test above rests on a genuine
// property list and not on something only our reader accepts. Needs Python at the given path.
TEST(AppleMusicImport, FixtureLoadsInPlistlib) {
  const auto path = std::filesystem::temp_directory_path() / ("kavrel-apple-" + std::to_string(::getpid()) + ".xml");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file. The process id in the name keeps parallel runs apart.
  std::ofstream(path, std::ios::binary) << kPlist;
  const auto result = test_support::run(
      {"/usr/bin/python3", "-c",
       "import plistlib, sys\n"
       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
       "print(len(d['Tracks']), len(d['Playlists']), d['Tracks']['101']['Name'])\n",
       path.string()});
  EXPECT_EQ(result.status, 0) << result.output;
  // These are the raw counts before our filtering: all six members of Tracks and all four
  // playlists.
  EXPECT_EQ(result.output, "6 4 Song & Dance\n");
  auto from_file = apple_music::import_apple_music_xml_file(path.string());
  ASSERT_TRUE(from_file) << from_file.error().display();
  EXPECT_EQ(from_file.value().tracks.size(), 2u);
  std::filesystem::remove(path);
}

TEST(AppleMusicImport, RatingsAndNumbers) {
  // Halves round up: 10 / 20 = 0.5 gives 1, 30 / 20 = 1.5 gives 2 and 50 / 20 = 2.5 gives 3, while
  // 9 gives 0. Results are held between 0 and 5, and a leading plus sign is accepted.
  const std::vector<std::pair<std::string, int>> ratings = {{"100", 5}, {"20", 1}, {"10", 1}, {"9", 0},
                                                            {"250", 5}, {"30", 2}, {"-1", 0}, {"+50", 3}};
  for (const auto& [rating, stars] : ratings) {
    const std::string text = "<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Rating</key><integer>" +
                             rating + "</integer><key>Location</key><string>/tmp/a.mp3</string></dict></dict></dict></plist>";
    const auto report = expect_ok(apple_music::import_apple_music_xml, text);
    ASSERT_EQ(report.tracks.size(), 1u);
    EXPECT_EQ(report.tracks[0].record.summary.rating, stars) << rating;
  }
}

// ---- Whole-document failures of the three formats ----

TEST(ImportFailures, WrongRootsHostileXmlAndMissingFiles) {
  using Importer = IoResult<LibraryImportReport> (*)(std::string_view);
  // Two internal entities, one built from the other. Even fully expanded, b is only 8 * 10 = 80
  // characters, so it is small enough to rule out sheer size as the reason for an error.
  const std::string laughs = "<!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
  const std::string xxe = "<!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>";
  struct Case {
    Importer import;
    std::string text;
    std::string message;  // the whole display text, or its prefix ending in ": "
  };
  // Root names are compared exactly, so "Plist" fails. One Apple case declares entities without
  // using any, which shows that the declaration alone is refused. VirtualDJ also refuses a plain
  // external DOCTYPE, while Apple Music has to accept one, as the fixture above carries it.
  const std::vector<Case> cases = {
      {traktor::import_traktor_nml, "<DJ_PLAYLISTS/>", "unsupported or unrecognized format: expected <NML>, found <DJ_PLAYLISTS>"},
      {traktor::import_traktor_nml, "<NML><COLLECTION>", "xml parse error: "},
      {traktor::import_traktor_nml, laughs + "<NML><COLLECTION><ENTRY TITLE=\"&b;\"/></COLLECTION></NML>", "xml parse error: "},
      {traktor::import_traktor_nml, xxe + "<NML><COLLECTION><ENTRY TITLE=\"&x;\"/></COLLECTION></NML>", "xml parse error: "},
      {virtualdj::import_virtualdj_xml, "<NML/>", "unsupported or unrecognized format: expected <VirtualDJ_Database>, found <NML>"},
      {virtualdj::import_virtualdj_xml, laughs + "<VirtualDJ_Database><Song FilePath=\"&b;\"/></VirtualDJ_Database>", "xml parse error: "},
      {virtualdj::import_virtualdj_xml, "<!DOCTYPE VirtualDJ_Database SYSTEM \"x.dtd\"><VirtualDJ_Database/>", "xml parse error: "},
      {apple_music::import_apple_music_xml, "<Plist><dict/></Plist>", "unsupported or unrecognized format: expected Apple Music <plist>, found <Plist>"},
      {apple_music::import_apple_music_xml, "<plist><array/></plist>", "corrupt or malformed audio/library payload: Apple Music plist missing root <dict>"},
      {apple_music::import_apple_music_xml, laughs + "<plist><dict/></plist>", "xml parse error: "},
      {apple_music::import_apple_music_xml, xxe + "<plist><dict><key>Tracks</key><string>&x;</string></dict></plist>", "xml parse error: "},
  };
  for (const auto& c : cases) {
    auto r = c.import(c.text);
    ASSERT_FALSE(r) << c.text;
    const std::string shown = r.error().display();
    // After the fixed prefix comes the detail of the parse error, which is not pinned here.
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    if (c.message.ends_with(": ")) {
      EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
    } else {
      EXPECT_EQ(shown, c.message);
    }
  }
  // The file variants share one signature, which lets a single loop run all three. A missing file
  // must be reported as not found, distinct from a parse error.
  for (auto* import : {traktor::import_traktor_nml_file, virtualdj::import_virtualdj_xml_file,
                       apple_music::import_apple_music_xml_file}) {
    auto r = import("/nonexistent/kavrel/library.xml");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_not_found()) << r.error().display();
  }
  // The right root with nothing inside is an empty library, not a failure.
  EXPECT_TRUE(expect_ok(traktor::import_traktor_nml, "<NML/>").tracks.empty());
  EXPECT_TRUE(expect_ok(apple_music::import_apple_music_xml, "<plist><dict/></plist>").tracks.empty());
}

}  // namespace
}  // namespace kavrel::engine::imports
