// Reading the catalog document: which track entries stay (missing files only in small catalogs,
// files that cannot be tested, drives that are not plugged in, repeated paths), what asks for a
// migration, and the ratings, smart crates and playlists with their defaults.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../test_music_root.h"
#include "library/catalog/catalog_reading.h"
#include "library/catalog/volume_paths.h"
#include "state/stores/durable_file.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace reading_fixtures {

// The defaults are a plain track that asks for no migration, so a test changes just the field it
// is about. An empty path is written as an empty assetPath string, not left out.
ojson entry(const QString& path, const char* id) {
  return ojson{{"id", id}, {"title", "Song"}, {"artist", "Artist"}, {"assetPath", path.toStdString()},
               {"durationS", 200}, {"bpm", 128}, {"libraryUse", "play"}};
}

// Ids keep the order of the read, so a comparison with this list checks the order as well as which
// tracks stayed.
QStringList idsOf(const PersistedTracks& read) {
  QStringList out;
  for (const KavrelTrack& t : read.tracks) out << t.id;
  return out;
}

}  // namespace reading_fixtures
using namespace reading_fixtures;

// The tests count on /srv/kavrel-none, /media/kavrel-test-user and /media/ana/USB being absent on
// the machine that runs them.
class CatalogReadingTest : public QObject {
  Q_OBJECT
 private slots:
  void keepsPresentUniqueTracks() {
    auto music = test::testMusicDir();
    const QString present = music->filePath(QStringLiteral("Artist - Song.mp3"));
    writeFileFlushed(present, "x");
    // The same path with just the letter case of the file name changed; it must not stay as a
    // second track beside "a".
    QString shouted = present;
    shouted.replace(QStringLiteral("Song.mp3"), QStringLiteral("SONG.MP3"));
    ojson demo = entry(music->filePath(QStringLiteral("Demo.mp3")), "demo");
    demo["isDemo"] = true;
    // The demo's file exists, so its entry cannot be dropped as a missing file; the isDemo flag is
    // what differs.
    writeFileFlushed(music->filePath(QStringLiteral("Demo.mp3")), "x");
    const ojson tracks = ojson::array({entry(present, "a"), 7, entry(music->filePath(QStringLiteral("Gone.mp3")), "missing"),
                                       entry(shouted, "repeat"), demo,
                                       entry(QStringLiteral("/media/kavrel-test-user/USB/Artist - Far.mp3"), "unplugged"),
                                       entry(QString(), "blank")});
    VolumeCache volumes;
    int ensured = 0;
    // The callback gets each track by value and hands back the one to keep. Of the seven elements
    // two stay, and the count of 2 checked below shows that dropped entries do not reach it.
    const PersistedTracks read = loadPersistedTracks(tracks, volumes, [&](KavrelTrack t) {
      ++ensured;
      return t;
    });
    QCOMPARE(idsOf(read), (QStringList{QStringLiteral("a"), QStringLiteral("unplugged")}));
    QVERIFY(read.scrubbed);
    QVERIFY(!read.needsMigration);
    QCOMPARE(ensured, 2);
    // The first spelling of a repeated path wins, unchanged in letter case.
    QCOMPARE(read.tracks.front().assetPath, present);

    // Nothing dropped: nothing to write back.
    const PersistedTracks clean = loadPersistedTracks(ojson::array({entry(present, "a"), "x"}), volumes);
    // The "x" beside the track is no object. It is passed over without counting as a drop, so
    // scrubbed stays false and the catalog is not rewritten for it.
    QVERIFY(!clean.scrubbed);
    QVERIFY(loadPersistedTracks(ojson::object(), volumes).tracks.empty());
  }

  // A file test that fails for another reason than a missing file (here a link loop) keeps the
  // track and names it; a path through a plain file is missing like an absent one.
  void aFileTestThatFailsKeepsTheTrack() {
    auto music = test::testMusicDir();
    const QString loop = music->filePath(QStringLiteral("Artist - Loop.mp3"));
    // The link's target is its own name, relative to its folder, so following it never ends and
    // the system reports a loop instead of a missing file.
    QVERIFY(QFile::link(QStringLiteral("Artist - Loop.mp3"), loop));
    const QString plain = music->filePath(QStringLiteral("Artist - Plain.mp3"));
    writeFileFlushed(plain, "x");
    VolumeCache volumes;
    const PersistedTracks read =
        loadPersistedTracks(ojson::array({entry(loop, "loop"), entry(plain + QStringLiteral("/Artist - Below.mp3"), "below"),
                                          entry(plain, "plain")}),
                            volumes);
    QCOMPARE(idsOf(read), (QStringList{QStringLiteral("loop"), QStringLiteral("plain")}));
    QVERIFY(read.scrubbed);
    // Only the loop is listed, with the system's own error text. The path below the plain file
    // counts as missing, so it is dropped, which sets scrubbed, and is not named here.
    QCOMPARE(read.uncheckedFiles, (std::vector<UncheckedTrackFile>{{loop, QStringLiteral("Too many levels of symbolic links")}}));
  }

  void filesAreTestedOnlyInSmallCatalogs() {
    // The two sides of the limit: with 250 entries the absent files are tested and all dropped,
    // with 251 none is tested and all stay. The entries share one id but differ in path, so a
    // repeated id does not drop a track.
    for (const int count : {250, 251}) {
      ojson tracks = ojson::array();
      for (int i = 0; i < count; ++i)
        tracks.push_back(entry(QStringLiteral("/srv/kavrel-none/Artist - Song %1.mp3").arg(i), "t"));
      VolumeCache volumes;
      const PersistedTracks read = loadPersistedTracks(tracks, volumes);
      QCOMPARE(int(read.tracks.size()), count == 250 ? 0 : 251);
      QCOMPARE(read.scrubbed, count == 250);
    }
  }

  void volumeRoots() {
    QTemporaryDir dir;
    const QString mountInfo = dir.filePath(QStringLiteral("mountinfo"));
    // The mount table writes a space as the octal escape \040, which has to be decoded before it
    // can match "/media/My Drive". That drive is mounted directly below /media, while the
    // /media/ana/USB row has a user's folder in between.
    writeFileFlushed(mountInfo,
                     "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                     "90 22 8:17 / /media/My\\040Drive rw,nosuid - vfat /dev/sdb1 rw\n");
    VolumeCache volumes;
    // Reading the mounts from this file keeps the expected roots independent of the machine's own
    // drives.
    volumes.mountInfoPath = mountInfo;
    // An empty root means the path is on no separate volume. That covers a volume's own folder
    // without a file below it, a file directly in the user's folder under /run/media, and a
    // relative path that merely contains "media".
    const struct {
      const char* path;
      const char* root;
    } cases[] = {
        {"/Volumes/DJ/Music/a.mp3", "/Volumes/DJ"},
        {"/Volumes/DJ", ""},
        {"/media/ana/USB/a.mp3", "/media/ana/USB"},
        {"/media/My Drive/Music/a.mp3", "/media/My Drive"},
        {"/run/media/ana/USB/a.mp3", "/run/media/ana/USB"},
        {"/run/media/ana/a.mp3", ""},
        {"/mnt/usb/a.mp3", "/mnt/usb"},
        {"/home/ana/Music/a.mp3", ""},
        {"relative/media/x/y.mp3", ""},
    };
    for (const auto& c : cases) QCOMPARE(volumeRootOf(QString::fromUtf8(c.path), volumes), QString::fromUtf8(c.root));

    QVERIFY(isVolumeOfflineOrDenied(QStringLiteral("/media/ana/USB/a.mp3"), volumes));
    // The cache remembers the volume's root, not the single file.
    QVERIFY(volumes.offline.contains(QStringLiteral("/media/ana/USB")));
    QVERIFY(!isVolumeOfflineOrDenied(QStringLiteral("/home/ana/a.mp3"), volumes));
  }

  void migrationSigns() {
    // Each row's changes are laid over the plain entry. Durations and energies match within a
    // tolerance: 210.005 and 0.741 still count as the stub analysis, 0.75 no longer does.
    const struct {
      const char* name;
      ojson changes;
      bool migrate;
    } cases[] = {
        {"plain", ojson::object(), false},
        {"no library use", ojson{{"libraryUse", nullptr}}, true},
        {"stub analysis", ojson{{"durationS", 210.005}, {"bpm", 126}, {"camelotKey", "08A"}, {"energy", 0.741}}, true},
        {"stub energy off", ojson{{"durationS", 210}, {"bpm", 126}, {"camelotKey", "08A"}, {"energy", 0.75}}, false},
        {"stub aiff", ojson{{"durationS", 210}, {"assetPath", "/srv/kavrel-none/A - B.AIF"}}, true},
        {"not analysed, 210 s", ojson{{"durationS", 210}, {"isAnalyzed", false}}, true},
        {"not analysed, stub genre", ojson{{"bpm", 126}, {"camelotKey", "08A"}, {"genre", "Tech House"}, {"isAnalyzed", false}}, true},
        {"analysed, stub genre", ojson{{"bpm", 126}, {"camelotKey", "08A"}, {"genre", "Tech House"}}, false},
    };
    for (const auto& c : cases) {
      ojson e = entry(QStringLiteral("/srv/kavrel-none/A - B.mp3"), "x");
      // A null replaces the value but leaves the key in place, so the "no library use" row tests a
      // null, not an absent key.
      for (const auto& [key, value] : c.changes.items()) e[key] = value;
      ojson tracks = ojson::array();
      // The 251 elements put the array just above the limit of 250; in a smaller one the entry
      // would be dropped for its absent file. The null fillers count toward the size but give no
      // track and no sign of migration.
      for (int i = 0; i < 251; ++i) tracks.push_back(i == 0 ? e : ojson(nullptr));  // large: no file tests
      VolumeCache volumes;
      QVERIFY2(loadPersistedTracks(tracks, volumes).needsMigration == c.migrate, c.name);
    }
    // A document without a schema version counts as old, like version 1.
    QVERIFY(catalogSchemaIsOld(ojson::object()));
    QVERIFY(catalogSchemaIsOld(ojson{{"catalogSchemaVersion", 1}}));
    QVERIFY(!catalogSchemaIsOld(ojson{{"catalogSchemaVersion", 2}}));
  }

  void wrongTypesFailTheRead() {
    VolumeCache volumes;
    ojson bad = entry(QStringLiteral("/srv/kavrel-none/A - B.mp3"), "x");
    bad["durationS"] = "x";
    // The file is absent and the catalog small, yet the read throws instead of dropping the entry,
    // so a wrong type is found before the file test.
    QVERIFY_THROWS_EXCEPTION(TrackFormatError, loadPersistedTracks(ojson::array({bad}), volumes));
    QVERIFY_THROWS_EXCEPTION(CatalogFormatError, parseCatalogSidecars(ojson{{"ratings", {{"a", "5"}}}}));
  }

  void sidecars() {
    const ojson catalog = ojson::parse(R"({
      "ratings": {"a": 0, "b": 9, "c": 3.7, "d": null, "": 4},
      "watchedFolders": [" /m ", 5],
      "smartCrates": [{"id": "s1"}, "x", {"name": "Deep", "query": "genre:deep"}],
      "playlists": [
        {"name": " ", "trackIds": []},
        {"trackIds": ["a", " a ", "", "b"]},
        {"name": "Empty"},
        {"id": 9, "trackIds": ["c"]},
        {"trackIds": null},
        {"trackIds": ["d"]}
      ]})");
    const CatalogSidecars read = parseCatalogSidecars(catalog);
    // Ratings are cut to whole numbers and held within 1 to 5: 0 becomes 1, 9 becomes 5, 3.7
    // becomes 3. A null rating and an empty track id are left out.
    QCOMPARE(read.ratings, (std::vector<std::pair<QString, int>>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 5}, {QStringLiteral("c"), 3}}));
    QCOMPARE(read.watchedFolders, (QStringList{QStringLiteral(" /m "), QStringLiteral("5")}));
    // A crate without an id keeps an empty one; only playlists get a made-up id.
    QCOMPARE(read.smartCrates, (std::vector<KavrelSmartCrateRule>{{QStringLiteral("s1"), QStringLiteral("Smart Crate"), QString()},
                                                                   {QString(), QStringLiteral("Deep"), QStringLiteral("genre:deep")}}));
    // A playlist with neither a name nor tracks is dropped, which removes the first and fifth.
    // Made-up ids count the playlists kept so far: the one with id 9 takes place 2, so the last
    // becomes pl_3. Track ids are trimmed, and blanks and repeats removed.
    QCOMPARE(read.playlists,
             (std::vector<KavrelSavedPlaylist>{{QStringLiteral("pl_0"), QStringLiteral("Playlist"), {QStringLiteral("a"), QStringLiteral("b")}},
                                               {QStringLiteral("pl_1"), QStringLiteral("Empty"), {}},
                                               {QStringLiteral("9"), QStringLiteral("Playlist"), {QStringLiteral("c")}},
                                               {QStringLiteral("pl_3"), QStringLiteral("Playlist"), {QStringLiteral("d")}}}));
    QCOMPARE(read.playlists.front().toJson().dump(), std::string(R"({"id":"pl_0","name":"Playlist","trackIds":["a","b"]})"));
    // A section of the wrong type is read as empty, unlike a wrong-typed rating inside a proper
    // section, which throws.
    QVERIFY(parseCatalogSidecars(ojson{{"ratings", ojson::array()}, {"playlists", "x"}}).ratings.empty());
  }
};

// The moc file is included after the class because a Q_OBJECT class defined in a source file needs
// its generated code in the same unit.
KAVREL_TEST_SUITE(CatalogReadingTest)
#include "catalog_reading_test.moc"
