#include <QtTest>
#include <QProcess>

#include <nlohmann/json.hpp>

#include "controller/controller_catalog.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "controller/library_maintenance_service.h"
#include "library/catalog/catalog_migration.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/track_metadata_store.h"
#include "test_music_root.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace reorganize_test {

// A short tone (ffmpeg picks the format from the extension).
void songTone(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                     QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=50"), path});
  QVERIFY2(p.waitForFinished(60000) && p.exitCode() == 0, qPrintable(QString::fromUtf8(p.readAllStandardError())));
}

ojson catalogEntry(const QString& id, const QString& path, const QString& title) {
  return ojson{{"id", id.toStdString()}, {"title", title.toStdString()}, {"artist", "Artist"}, {"assetPath", path.toStdString()},
               {"durationS", 200}, {"bpm", 124}, {"isAnalyzed", false}, {"libraryUse", "play"}};
}

// A controller whose own catalog loads the catalog file of `folder`.
std::unique_ptr<KavrelController> controllerOver(const QString& folder) {
  KavrelControllerOptions options;
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
  auto fakes = std::make_shared<RecordingNeighbours>();
  options.neighbours = RecordingNeighbours::all(fakes);
  options.neighbours.persistedLibrary = nullptr;
  // No mounted volume: the machine's own mounts would start a discovery after the load.
  options.musicDiscovery.volumes.roots = {};
  options.libraryCatalogPathOverride = folder + QStringLiteral("/library_catalog.json");
  options.trackMetadataPath = folder + QStringLiteral("/track_metadata.json");
  return std::make_unique<KavrelController>(std::move(options));
}

ojson readJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  return ojson::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

void writeJson(const QString& path, const ojson& document) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(QByteArray::fromStdString(document.dump()));
}

QStringList libraryIds(const std::vector<KavrelTrack>& tracks) {
  QStringList out;
  for (const KavrelTrack& t : tracks) out << t.id;
  return out;
}

}  // namespace reorganize_test

using namespace reorganize_test;

class ReorganizeTest : public QObject {
  Q_OBJECT

 private slots:
  // 300 tracks (files missing: they keep their catalog values) are migrated on another thread;
  // what the DJ does meanwhile is in the result, and a track removed meanwhile stays removed.
  void largeLibraryMergesWhatChangedMeanwhile() {
    const std::unique_ptr<QTemporaryDir> dir = kavrel::app::test::testMusicDir();
    auto fakes = std::make_shared<RecordingNeighbours>();
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    options.neighbours = RecordingNeighbours::all(fakes);
    options.libraryCatalogPathOverride = dir->path() + QStringLiteral("/library_catalog.json");
    KavrelController c(std::move(options));
    std::vector<KavrelTrack> tracks;
    for (int i = 0; i < 300; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("t%1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i);
      t.title = QStringLiteral("Title %1").arg(i);
      t.assetPath = dir->path() + QStringLiteral("/Artist %1 - Title %1.mp3").arg(i);
      t.durationS = 180 + i;
      t.bpm = 120;
      t.isAnalyzed = false;
      tracks.push_back(t);
    }
    c.catalog().replaceTracks(tracks);
    c.catalog().replaceSavedPlaylists({KavrelSavedPlaylist{QStringLiteral("p"), QStringLiteral("Warmup"), {"t1"}}});
    LibraryMaintenanceService& service = c.libraryMaintenance();

    service.reorganizeAndMigrateLibrary(false);
    QVERIFY(service.isReorganizing());
    service.reorganizeAndMigrateLibrary(false);  // a second call does nothing

    // Meanwhile: a rating, a playlist edit, an analysis result, a new track and a removal.
    std::vector<KavrelTrack> now = c.catalog().tracks();
    c.catalog().metadata().setRating(now[2], 5);
    c.catalog().replaceSavedPlaylists({KavrelSavedPlaylist{QStringLiteral("p"), QStringLiteral("Warmup"), {"t1", "t3"}}});
    now[4].bpm = 128;
    now[4].isAnalyzed = true;
    KavrelTrack added = now[0];
    added.id = QStringLiteral("new");
    added.assetPath = dir->path() + QStringLiteral("/New - Song.mp3");
    now.erase(now.begin() + 5);
    now.insert(now.begin(), added);
    c.catalog().replaceTracks(now);

    QTRY_VERIFY_WITH_TIMEOUT(!service.isReorganizing(), 30000);
    const std::vector<KavrelTrack>& result = c.catalog().tracks();
    auto find = [&result](const QString& id) -> const KavrelTrack* {
      for (const KavrelTrack& t : result)
        if (t.id == id) return &t;
      return nullptr;
    };
    QVERIFY(find(QStringLiteral("new")));
    QVERIFY(!find(QStringLiteral("t5")));
    QCOMPARE(find(QStringLiteral("t4"))->bpm, 128.0);
    QVERIFY(find(QStringLiteral("t4"))->isAnalyzed);
    QCOMPARE(c.catalog().starRatingForTrack(QStringLiteral("t2")), 5);
    QCOMPARE(c.catalog().savedPlaylists().front().trackIds, (QStringList{"t1", "t3"}));
    QCOMPARE(result.size(), std::size_t(300));
    QVERIFY2(c.statusNotice().value_or(QString()).startsWith(QStringLiteral("Organized 300 playable songs · 0 samples separated · ")),
             qPrintable(c.statusNotice().value_or(QString())));

    // Silent: no status text.
    c.clearStatusNotice();
    service.reorganizeAndMigrateLibrary(true);
    QTRY_VERIFY_WITH_TIMEOUT(!service.isReorganizing(), 30000);
    QVERIFY(!c.statusNotice());
  }

  // The merge a worker makes on copies equals the merge made on the UI thread: the same tracks,
  // ratings and playlists, and the store ends with the same entries once it takes the worker's.
  // Any change of what the merge read makes the copies stale.
  void workerMergeEqualsTheMergeHereAndNoticesChanges() {
    CatalogMigrationInput input;
    for (int i = 0; i < 40; ++i) {
      KavrelTrack t;
      t.id = QStringLiteral("t%1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i % 7);
      t.title = QStringLiteral("Song %1").arg(i);
      t.assetPath = QStringLiteral("/nowhere/Music/Artist %1 - Song %2.mp3").arg(i % 7).arg(i);
      t.durationS = 200;
      t.bpm = 120;
      input.tracks.push_back(t);
      if (i % 4 == 0) input.ratings[t.id] = 1 + i % 5;
    }
    input.playlists[QStringLiteral("p")] = {"t1", "t2"};
    const CatalogMigrationResult result = migrateCatalogSync(input);
    std::vector<KavrelTrack> current = input.tracks;
    current[3].bpm = 126;
    current[3].isAnalyzed = true;
    KavrelTrack added = current[0];
    added.id = QStringLiteral("added");
    added.assetPath = QStringLiteral("/nowhere/Music/Added.mp3");
    current.push_back(added);
    const std::vector<KavrelSavedPlaylist> playlists{{QStringLiteral("p"), QStringLiteral("Set"), {"t1", "t2", "added"}}};
    const std::vector<std::pair<QString, int>> catalogRatings{{"t8", 3}, {"t9", 2}};
    const auto catalogRating = [&catalogRatings](const QString& id) {
      for (const auto& [key, stars] : catalogRatings)
        if (key == id) return stars;
      return 0;
    };
    TrackMetadataStore here{QString(), catalogRating};
    TrackMetadataStore there{QString(), catalogRating};
    for (TrackMetadataStore* store : {&here, &there}) {
      store->setRating(current[5], 4);
      store->setRating(current[9], 1);
    }

    const MigrationMerge expected =
        mergeMigrationResult(input, result, current, durableRatingsOf(here, current), playlists);
    here.importCatalogRatings(std::vector<std::pair<QString, int>>(expected.ratings.begin(), expected.ratings.end()),
                              expected.tracks);

    MergeJob job = takeMergeJob(current, playlists, catalogRatings, there);
    runMergeJob(input, result, job);
    QVERIFY(mergeJobStillCurrent(job, current, playlists, catalogRatings, there));
    QCOMPARE(libraryIds(job.merged.tracks), libraryIds(expected.tracks));
    QCOMPARE(job.merged.tracks[3].bpm, expected.tracks[3].bpm);
    QVERIFY(job.merged.ratings == expected.ratings);
    QVERIFY(job.merged.playlists == expected.playlists);
    QVERIFY(!job.writes.empty());
    const qint64 before = there.revision();
    there.adoptImportedEntries(std::move(job.stored), job.writes);
    QVERIFY(there.revision() > before);
    const StoredTrackEntries ours = there.storedEntries();
    const StoredTrackEntries expectedEntries = here.storedEntries();
    QCOMPARE(ours.keyOrder(), expectedEntries.keyOrder());
    for (const QString& key : expectedEntries.keyOrder()) QCOMPARE(ours.value(key).rating, expectedEntries.value(key).rating);
    for (const KavrelTrack& t : expected.tracks) QCOMPARE(there.ratingFor(t), here.ratingFor(t));

    // Stale copies: each change of what the merge reads.
    const MergeJob fresh = takeMergeJob(current, playlists, catalogRatings, there);
    auto changedTrack = current;
    changedTrack[7].isAnalyzed = true;
    auto fewerTracks = current;
    fewerTracks.pop_back();
    auto editedPlaylists = playlists;
    editedPlaylists[0].trackIds << QStringLiteral("t4");
    auto newRatings = catalogRatings;
    newRatings[0].second = 5;
    QVERIFY(!mergeJobStillCurrent(fresh, changedTrack, playlists, catalogRatings, there));
    QVERIFY(!mergeJobStillCurrent(fresh, fewerTracks, playlists, catalogRatings, there));
    QVERIFY(!mergeJobStillCurrent(fresh, current, editedPlaylists, catalogRatings, there));
    QVERIFY(!mergeJobStillCurrent(fresh, current, playlists, newRatings, there));
    there.setRating(current[11], 2);
    QVERIFY(!mergeJobStillCurrent(fresh, current, playlists, catalogRatings, there));
  }

  // A catalog of the first schema is migrated right after the load, silently, and saved with
  // the current schema: the MP3 and the WAV of one song become the WAV (the MP3's rating and
  // playlist place follow), a track on a drive that is not plugged in keeps its catalog values,
  // and the entry whose file is gone, which the load already dropped, stays out of the file. The
  // saved catalog asks for no migration on the next start.
  void oldCatalogIsMigratedAfterTheLoad() {
    const std::unique_ptr<QTemporaryDir> dir = kavrel::app::test::testMusicDir();
    const QString d = dir->path();
    songTone(d + QStringLiteral("/Artist - Song.mp3"));
    songTone(d + QStringLiteral("/Artist - Song.wav"));
    const QString away = QStringLiteral("/Volumes/Gone Drive/Artist - Away.mp3");
    const ojson catalog{
        {"tracks",
         {catalogEntry("mp3", d + "/Artist - Song.mp3", "Song"), catalogEntry("wav", d + "/Artist - Song.wav", "Song"),
          catalogEntry("gone", d + "/Artist - Gone.mp3", "Gone"), catalogEntry("away", away, "Away")}},
        {"ratings", {{"mp3", 4}}},
        {"playlists", {{{"id", "p"}, {"name", "Set"}, {"trackIds", {"mp3", "away", "web_1"}}}}}};
    const QString path = d + QStringLiteral("/library_catalog.json");
    writeJson(path, catalog);

    std::unique_ptr<KavrelController> c = controllerOver(d);
    // The load has read three tracks; the migration's change follows from the event loop.
    QCOMPARE(libraryIds(c->catalog().tracks()), (QStringList{"mp3", "wav", "away"}));
    QVERIFY(c->libraryMaintenance().isReorganizing());
    QTRY_VERIFY_WITH_TIMEOUT(!c->libraryMaintenance().isReorganizing(), 30000);
    QCOMPARE(libraryIds(c->catalog().tracks()), (QStringList{"wav", "away"}));
    QCOMPARE(c->catalog().starRatingForTrack(QStringLiteral("wav")), 4);
    QCOMPARE(c->catalog().savedPlaylists().front().trackIds, (QStringList{"wav", "away", "web_1"}));
    const KavrelTrack& kept = c->catalog().tracks()[1];
    QCOMPARE(kept.assetPath, away);
    QCOMPARE(kept.durationS, 200.0);
    QCOMPARE(kept.bpm, 124.0);
    // Silent: the status line is the decks' own, not the reorganisation's.
    QVERIFY(!c->statusNotice().value_or(QString()).startsWith(QStringLiteral("Organized")));
    QTRY_VERIFY_WITH_TIMEOUT(!c->catalog().persister().saving(), 20000);

    const ojson saved = readJson(path);
    QCOMPARE(saved.value("catalogSchemaVersion", 0), 2);
    QStringList savedIds;
    for (const ojson& t : saved["tracks"]) savedIds << QString::fromStdString(t.value("id", ""));
    QCOMPARE(savedIds, (QStringList{"wav", "away"}));
    QCOMPARE(saved["ratings"].value("wav", 0), 4);
    c.reset();

    std::unique_ptr<KavrelController> again = controllerOver(d);
    QVERIFY(!again->libraryMaintenance().isReorganizing());
    QCOMPARE(libraryIds(again->catalog().tracks()), (QStringList{"wav", "away"}));
  }

  // A large catalog read in the background is migrated once it is in, with the status line.
  void largeOldCatalogIsMigratedAfterTheBackgroundRead() {
    const std::unique_ptr<QTemporaryDir> dir = kavrel::app::test::testMusicDir();
    ojson tracks = ojson::array();
    for (std::size_t i = 0, bytes = 0; bytes < 600 * 1024; ++i, bytes += tracks.back().dump().size())
      tracks.push_back(catalogEntry(QStringLiteral("t%1").arg(i), QStringLiteral("/Volumes/GONE/Artist - Song %1.mp3").arg(i),
                             QStringLiteral("Song %1").arg(i)));
    writeJson(dir->path() + QStringLiteral("/library_catalog.json"), ojson{{"catalogSchemaVersion", 1}, {"tracks", tracks}});
    std::unique_ptr<KavrelController> c = controllerOver(dir->path());
    QVERIFY(c->catalog().hydrating());
    QTRY_VERIFY_WITH_TIMEOUT(!c->catalog().hydrating() && !c->libraryMaintenance().isReorganizing(), 60000);
    QCOMPARE(c->statusNotice().value_or(QString()),
             QStringLiteral("Organized %1 playable songs · 0 samples separated · 0 WIP/duplicates cleaned").arg(tracks.size()));
    QTRY_VERIFY_WITH_TIMEOUT(!c->catalog().persister().saving(), 20000);
    const ojson saved = readJson(dir->path() + QStringLiteral("/library_catalog.json"));
    QCOMPARE(saved.value("catalogSchemaVersion", 0), 2);
    QCOMPARE(saved["tracks"].size(), tracks.size());
  }
};

KAVREL_TEST_SUITE(ReorganizeTest)
#include "reorganize_test.moc"
