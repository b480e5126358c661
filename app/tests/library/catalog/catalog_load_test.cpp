// Loading the catalog file and building the saved document: an unreadable catalog is set aside
// whole before anything can replace it, the catalog state merges what it reads, and the document
// keeps its key order, leaves non-music out of "tracks" and lays the store's ratings over its own.
#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../test_music_root.h"
#include "library/cached_track_meta.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/catalog_files.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/track_metadata_store.h"
#include "state/durable_file.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

class CatalogLoadTest : public QObject {
  Q_OBJECT
 private slots:
  void anUnreadableCatalogIsSetAsideWhole() {
    const struct {
      const char* name;
      QByteArray text;
    } cases[] = {
        {"wrong type in an entry", R"({"version":1,"tracks":[{"assetPath":"/srv/kavrel-none/A - B.mp3","durationS":"x"}]})"},
        {"wrong type in the ratings", R"({"tracks":[],"ratings":{"a":"5"}})"},
        {"not an object", "[1,2]"},
        {"not JSON", "{\"tracks\":[{\"id\""},
    };
    for (const auto& c : cases) {
      auto dir = test::testMusicDir();
      const QString path = dir->filePath(QStringLiteral("library_catalog.json"));
      writeFileFlushed(path, c.text);
      VolumeCache volumes;
      const CatalogFileLoad load = loadCatalogFile(path, volumes);
      QVERIFY2(load.found && load.read.tracks.tracks.empty(), c.name);
      QVERIFY2(QFileInfo(load.setAsidePath).fileName().startsWith(QStringLiteral("library_catalog.corrupt-")), c.name);
      QCOMPARE(readWholeFile(load.setAsidePath), c.text);

      // The next save writes a fresh catalog; the copy stays.
      AsyncCatalogPersister persister;
      QSignalSpy idle(&persister, &AsyncCatalogPersister::idle);
      persister.save([] { return buildCatalogMap(CatalogState{}, {}, nullptr); }, path);
      QVERIFY(idle.wait(5000));
      QCOMPARE(readWholeFile(load.setAsidePath), c.text);
      QCOMPARE(QDir(dir->path()).entryList(QDir::Files).size(), 2);
    }
  }

  void aReadableCatalogIsLeftInPlace() {
    auto dir = test::testMusicDir();
    const QString path = dir->filePath(QStringLiteral("library_catalog.json"));
    const QString song = dir->filePath(QStringLiteral("Artist - Song.mp3"));
    writeFileFlushed(song, "x");
    const ojson catalog{{"catalogSchemaVersion", 2},
                        {"tracks", ojson::array({ojson{{"id", "a"}, {"assetPath", song.toStdString()}, {"libraryUse", "play"}}})},
                        {"ratings", {{"a", 4}}},
                        {"watchedFolders", {" /m ", "/m", ""}}};
    const QByteArray text = QByteArray::fromStdString(catalog.dump());
    writeFileFlushed(path, text);
    VolumeCache volumes;
    const CatalogFileLoad load = loadCatalogFile(path, volumes);
    QVERIFY(load.setAsidePath.isEmpty());
    QCOMPARE(load.read.tracks.tracks.size(), std::size_t(1));
    QVERIFY(!load.read.needsMigration);
    QCOMPARE(readWholeFile(path), text);

    CatalogState state;
    state.setRating(QStringLiteral("a"), 2);
    state.applySidecars(load.read.sidecars);
    QCOMPARE(state.ratingFor(QStringLiteral("a")), 4);
    QCOMPARE(state.watchedFolders, QStringList{QStringLiteral("/m")});

    VolumeCache none;
    QVERIFY(!loadCatalogFile(dir->filePath(QStringLiteral("absent.json")), none).found);
  }

  void setAsideNamesCountOnWhenTaken() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const QString first = dir.filePath(QStringLiteral("library_catalog.corrupt-20260304-050607.json"));
    QCOMPARE(setAsideName(path, when), first);
    writeFileFlushed(first, "x");
    QCOMPARE(setAsideName(path, when), dir.filePath(QStringLiteral("library_catalog.corrupt-20260304-050607-2.json")));
  }

  void buildsTheDocument() {
    KavrelTrack song;
    song.id = QStringLiteral("s");
    song.title = QStringLiteral("Song");
    song.artist = QStringLiteral("Artist");
    song.assetPath = QStringLiteral("/m/Artist - Song.mp3");
    KavrelTrack book = song;
    book.id = QStringLiteral("b");
    book.title = QStringLiteral("Chapter 1");
    book.genre = QStringLiteral("Audiobook");
    book.assetPath = QStringLiteral("/m/Chapter 1.mp3");
    QVERIFY(TrackMetaCache::of(book)->isNonMusic);

    CatalogState state;
    state.setRating(QStringLiteral("b"), 4);
    state.setRating(QStringLiteral("s"), 2);
    state.watchedFolders = {QStringLiteral("/m")};
    state.smartCrates = {{QStringLiteral("c"), QStringLiteral("Deep"), QStringLiteral("genre:deep")}};
    state.savedPlaylists = {{QStringLiteral("p"), QStringLiteral("Set"), {QStringLiteral("s")}}};
    TrackMetadataStore store(QString(), [&](const QString& id) { return state.ratingFor(id); });
    store.setRating(song, 5);

    const ojson map = buildCatalogMap(state, {song, book}, &store);
    QStringList keys;
    for (const auto& [key, value] : map.items()) keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{QStringLiteral("version"), QStringLiteral("catalogSchemaVersion"), QStringLiteral("tracks"),
                                QStringLiteral("ratings"), QStringLiteral("watchedFolders"), QStringLiteral("smartCrates"),
                                QStringLiteral("playlists")}));
    QCOMPARE(map["tracks"].size(), std::size_t(1));
    QCOMPARE(map["tracks"][0]["id"], "s");
    // The non-music track's rating is still exported; the store's 5 replaces the copied 2.
    QCOMPARE(map["ratings"].dump(),
             std::string(R"({"b":4,"s":5,"path:/m/artist - song.mp3":5,"song:artist|song":5,"path:/m/chapter 1.mp3":4,"song:artist|chapter 1":4})"));
    QCOMPARE(map["smartCrates"].dump(), std::string(R"([{"id":"c","name":"Deep","query":"genre:deep"}])"));
    QCOMPARE(map["playlists"].dump(), std::string(R"([{"id":"p","name":"Set","trackIds":["s"]}])"));
  }

  // The document a save builds on its worker from the snapshot is the one the state gives when the
  // snapshot is taken, byte for byte, whatever the library, the catalog ratings and the store do
  // afterwards.
  void aSnapshotKeepsTheDocumentOfItsMoment() {
    auto make = [](const QString& id, const QString& title, const QString& path) {
      KavrelTrack t;
      t.id = id;
      t.title = title;
      t.artist = QStringLiteral("Artist");
      t.assetPath = path;
      t.bpm = 124;
      t.cuePointsS = {1.5, 32};
      return t;
    };
    CatalogState state;
    state.crateTracks = {make(QStringLiteral("s"), QStringLiteral("Song"), QStringLiteral("/m/Artist - Song.mp3")),
                         make(QStringLiteral("b"), QStringLiteral("Chapter 1"), QStringLiteral("/m/Chapter 1.mp3")),
                         make(QStringLiteral("c"), QStringLiteral("Cleared"), QStringLiteral("/m/Cleared.mp3")),
                         make(QStringLiteral("k"), QStringLiteral("Kept"), QStringLiteral("/m/Kept.mp3"))};
    state.crateTracks[1].genre = QStringLiteral("Audiobook");
    state.setRating(QStringLiteral("b"), 4);
    state.setRating(QStringLiteral("c"), 3);
    state.setRating(QStringLiteral("gone"), 2);
    state.watchedFolders = {QStringLiteral("/m")};
    state.smartCrates = {{QStringLiteral("c"), QStringLiteral("Deep"), QStringLiteral("genre:deep")}};
    state.savedPlaylists = {{QStringLiteral("p"), QStringLiteral("Set"), {QStringLiteral("s")}}};
    TrackMetadataStore store(QString(), [&](const QString& id) { return state.ratingFor(id); });
    store.setRating(state.crateTracks[0], 5);
    store.setRating(state.crateTracks[2], 0);  // cleared: no durable keys for the catalog's 3
    const std::vector<KavrelTrack> others = {state.crateTracks[3], state.crateTracks[0]};

    const std::string expected = buildCatalogMap(state, state.crateTracks, &store).dump();
    const std::string expectedOthers = buildCatalogMap(state, others, &store).dump();
    const CatalogSnapshot snapshot = takeCatalogSnapshot(state, state.crateTracks, &store);
    const CatalogSnapshot snapshotOthers = takeCatalogSnapshot(state, others, &store);
    QCOMPARE(buildCatalogMap(snapshot).dump(), expected);
    QCOMPARE(buildCatalogMap(snapshotOthers).dump(), expectedOthers);

    // Everything the document reads changes.
    state.crateTracks[0] = make(QStringLiteral("n"), QStringLiteral("New"), QStringLiteral("/m/New.mp3"));
    state.crateTracks.push_back(make(QStringLiteral("z"), QStringLiteral("Later"), QStringLiteral("/m/Later.mp3")));
    state.setRating(QStringLiteral("k"), 1);
    state.setRating(QStringLiteral("b"), 2);
    state.watchedFolders << QStringLiteral("/n");
    state.smartCrates.clear();
    state.savedPlaylists[0].name = QStringLiteral("Renamed");
    store.setRating(state.crateTracks[3], 4);
    store.setRating(state.crateTracks[4], 5);
    store.toggleFavorite(state.crateTracks[1]);
    const std::string changed = buildCatalogMap(state, state.crateTracks, &store).dump();
    QVERIFY(changed != expected);

    QCOMPARE(buildCatalogMap(snapshot).dump(), expected);
    QCOMPARE(buildCatalogMap(snapshotOthers).dump(), expectedOthers);
    QCOMPARE(buildCatalogMap(takeCatalogSnapshot(state, state.crateTracks, &store)).dump(), changed);
    QCOMPARE(buildCatalogMap(takeCatalogSnapshot(state, state.crateTracks, nullptr)).dump(),
             buildCatalogMap(state, state.crateTracks, nullptr).dump());
  }
};

KAVREL_TEST_SUITE(CatalogLoadTest)
#include "catalog_load_test.moc"
