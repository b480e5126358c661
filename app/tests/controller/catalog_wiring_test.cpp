// The controller's library catalog over its real files: the database copy that follows each save
// (read back with sqlite3), tracks another program's library brought into the database, the
// background read of a large catalog, an unreadable catalog kept aside, the deck stars and a
// rating set just before the controller is disposed.
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "../account/account_rig.h"
#include "../library/test_music_root.h"
#include "controller/controller_catalog.h"
#include "crates/club_usb/club_usb_manager.h"
#include "../native_bindings/held_locks.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "controller/library_maintenance_service.h"
#include "crates/crate_curator_service.h"
#include "performance/routines/routine_pack_port.h"
#include "performance/routines/routine_pack_service.h"
#include "controller_rig.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/catalog_migration.h"
#include "library/catalog/catalog_start_read.h"
#include "library/catalog/library_lock.h"
#include "library/catalog/track_metadata_store.h"
#include "real_engine_loader.h"
#include "small_mount.h"
#include "state/stores/durable_file.h"
#include "support/temp_dir.h"
#include "test_registry.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace catalog_wiring_test {

using kavrel::app::test::soxTone;

struct Library {
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  kavrel::test_support::TempDir dir{"kavrel-catalog-wiring"};
  std::unique_ptr<KavrelController> controller;

  // Another library's folder, when set.
  QString sharedFolder;

  QString folder() const { return sharedFolder.isEmpty() ? QString::fromStdString(dir.path.string()) : sharedFolder; }
  QString catalogPath() const { return folder() + QStringLiteral("/library_catalog.json"); }
  QString databasePath() const { return folder() + QStringLiteral("/kavrel_library.db"); }
  QString metadataPath() const { return folder() + QStringLiteral("/track_metadata.json"); }

  // Changes the options last (the routine pack service, say).
  std::function<void(KavrelControllerOptions&)> adjust;

  void build(bool realEngine) {
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.bindings.nativeLoader = realEngine ? kavrel::app::test::realEngineLoader() : kavrel::app::test::stubLoader("none");
    options.bindings.simulatedEngine = true;
    options.dataFolder = folder();
    options.trackMetadataPath = metadataPath();
    options.accountSecrets = std::make_shared<kavrel::app::test::MemorySecrets>();
    options.accountConfig = AccountConfig{};
    options.neighbours = RecordingNeighbours::all(fakes);
    // The controller's own catalog loads the library.
    options.neighbours.persistedLibrary = nullptr;
    // No mounted volume: the machine's own mounts would start a discovery after the load.
    options.musicDiscovery.volumes.roots = {};
    options.waveformWorker = std::make_shared<kavrel::app::test::RecordingBuildPort>();
    if (adjust) adjust(options);
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  ControllerCatalog& catalog() { return controller->catalog(); }
  // Saves and waits until the write (and the database copy behind it) has ended.
  void saveAndWait() {
    QSignalSpy idle(&catalog().persister(), &AsyncCatalogPersister::idle);
    catalog().savePersistedLibrary();
    QVERIFY(idle.wait(20000));
  }
  // The catalog copy the library database keeps.
  QByteArray storedCopy() const { return sqlite(QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'")); }
  QByteArray sqlite(const QString& query) const {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {databasePath(), query});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return "sqlite3 failed: " + p.readAllStandardError();
    return p.readAllStandardOutput().trimmed();
  }
};

KavrelTrack track(const QString& id, const QString& path) {
  KavrelTrack t;
  t.id = id;
  t.title = QStringLiteral("Song ") + id;
  t.artist = QStringLiteral("Artist");
  t.assetPath = path;
  t.durationS = 200;
  t.bpm = 124;
  return t;
}

ojson entry(const std::string& id, const std::string& path) {
  return ojson{{"id", id}, {"title", "Song " + id}, {"artist", "Artist"}, {"assetPath", path},
               {"durationS", 200}, {"bpm", 128}, {"libraryUse", "play"}};
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The document as the controller builds it, without the save generation that each write adds.
QByteArray withoutGeneration(const QByteArray& text) {
  ojson document = ojson::parse(text.toStdString());
  document.erase("saveGeneration");
  return QByteArray::fromStdString(document.dump());
}

qint64 generationOf(const QByteArray& text) { return ojson::parse(text.toStdString()).value("saveGeneration", qint64(0)); }

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A catalog text whose tracks (ids, files "MUSIC/Artist - Song <id>.wav") and save generation
// (none when 0) are given.
QByteArray catalogText(const std::vector<std::string>& ids, qint64 generation) {
  ojson tracks = ojson::array();
  for (const std::string& id : ids) tracks.push_back(entry(id, "MUSIC/Artist - Song " + id + ".wav"));
  ojson document{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}};
  if (generation > 0) document["saveGeneration"] = generation;
  return QByteArray::fromStdString(document.dump());
}

std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  for (const QString& s : list) out.push_back(s.toStdString());
  return out;
}

// The song files the catalogs of catalogText name.
std::unique_ptr<QTemporaryDir> songFiles() {
  auto music = kavrel::app::test::testMusicDir();
  for (const char* id : {"a", "b"}) {
    QFile f(music->filePath(QStringLiteral("Artist - Song %1.wav").arg(QLatin1String(id))));
    if (f.open(QIODevice::WriteOnly)) f.write("RIFF");
  }
  return music;
}

// The file of track `i` on a drive that is gone, in folders with long names: a large library's
// bytes in fewer tracks, which the sanitizer build reads and copies much faster than many.
std::string goneDrivePath(std::size_t i) {
  static const std::string folders = "/media/nobody/GONE/" + std::string(200, 'F') + "/" + std::string(200, 'G');
  return folders + "/Artist - Song " + std::to_string(i) + ".mp3";
}

// A library of `count` tracks on a drive that is gone (above kExistenceTestLimit entries no file is
// tested), enough for its database copy to be read in the background from 3,000 on.
QByteArray goneDriveCatalog(int count, qint64 generation) {
  ojson tracks = ojson::array();
  for (int i = 0; i < count; ++i) tracks.push_back(entry("t" + std::to_string(i), goneDrivePath(std::size_t(i))));
  ojson document{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}};
  if (generation > 0) document["saveGeneration"] = generation;
  return QByteArray::fromStdString(document.dump());
}
constexpr int kBackgroundTracks = 3000;

// The catalog of the small or the large library: "a" and "b" in `music`, or kBackgroundTracks on
// a gone drive.
QByteArray libraryText(bool large, const QString& music, qint64 generation) {
  return large ? goneDriveCatalog(kBackgroundTracks, generation)
               : catalogText({"a", "b"}, generation).replace("MUSIC", music.toUtf8());
}

// Waits for the background read of a large library, when there is one.
void waitForTheLibrary(ControllerCatalog& catalog) { QTRY_VERIFY_WITH_TIMEOUT(!catalog.hydrating(), 60000); }

// Runs the library's discovery over `folder` and waits for it and its save.
void importFrom(Library& lib, const QString& folder) {
  const QFuture<int> imported = lib.controller->discoverAllUserMusic(false, {folder}, false, false);
  QTRY_VERIFY_WITH_TIMEOUT(imported.isFinished() && !lib.catalog().persister().saving(), 60000);
}

// Library work on a worker held at its start until the quit asks it to stop (or the latch is
// opened): what it saw of the library's lock while it ran, whether the real work it then goes on
// with stopped at once, and whether it has ended.
struct HeldWork {
  QSemaphore entered;
  QSemaphore latch;
  std::atomic<bool> ended{false};
  std::atomic<bool> stopped{false};
  std::atomic<int> lockWhileRunning{-1};
  // Entries the read took in before it stopped.
  std::atomic<int> entriesTaken{0};

  template <class Work>
  auto run(const std::stop_token& stop, const QString& catalogPath, Work work) {
    struct Ended {
      std::atomic<bool>& ended;
      ~Ended() { ended = true; }
    } end{ended};
    entered.release();
    {
      const std::stop_callback wake(stop, [this] { latch.release(); });
      latch.acquire();
    }
    lockWhileRunning = int(LibraryLock(catalogPath).state());
    try {
      return work();
    } catch (const CatalogWorkStopped&) {
      stopped = true;
      throw;
    }
  }
};

class CatalogWiringTest : public QObject {
  Q_OBJECT
 private slots:
  // Tracks a build before the folder rule picked below a folder of studio or work material (a
  // track with its cue below …/tmp): the start leaves them out and its notice says how many and
  // below which folder, in the band's library notices.
  void aStartSaysWhichStoredTracksTheFolderRuleLeavesOut() {
    Library lib;
    const QString music = QStringLiteral("/media/nobody/Crate/Music");
    const ojson entry{{"id", "kept"},         {"title", "Kept"},
                      {"artist", "Artist"},   {"assetPath", (music + "/Artist - Kept.mp3").toStdString()},
                      {"libraryUse", "play"}, {"durationS", 240}};
    ojson tracks = ojson::array({entry});
    for (const char* id : {"one", "two"})
      tracks.push_back({{"id", id},
                        {"title", id},
                        {"artist", "Artist"},
                        {"assetPath", (music + "/tmp/Album/Artist - " + id + ".mp3").toStdString()},
                        {"libraryUse", "play"},
                        {"durationS", 240},
                        {"cuePointsS", {12.5}}});
    writeAll(lib.catalogPath(),
             QByteArray::fromStdString(ojson{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}}.dump()));
    lib.build(false);
    QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(1));
    const QString told = QStringLiteral(
                             "2 stored tracks left out: they lie below %1/tmp, and files below a folder named tmp count as "
                             "studio or work material")
                             .arg(music);
    QVERIFY2(lib.controller->libraryAlerts().contains(told),
             qPrintable(lib.controller->libraryAlerts().join(QStringLiteral(" | "))));
  }

  // After a save the database holds the file's text byte for byte, and the next start reads the
  // library from it.
  void saveCopiesTheFileIntoTheDatabase() {
    Library lib;
    lib.build(true);
    lib.catalog().replaceTracks({track(QStringLiteral("a"), QStringLiteral("/music/House/a.mp3")),
                                 track(QStringLiteral("b"), QStringLiteral("/music/House/b.mp3"))});
    lib.catalog().setCatalogRating(QStringLiteral("a"), 4);
    lib.catalog().replaceWatchedFolders({QStringLiteral("/music/House")});
    lib.saveAndWait();
    const QByteArray file = readAll(lib.catalogPath());
    QVERIFY(!file.isEmpty());
    QCOMPARE(lib.sqlite(QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'")), file);
    // The table's keys in order, then the save generation that tells the two copies apart.
    QCOMPARE(jq(file, QStringLiteral("keys_unsorted")),
             QByteArray(R"(["version","catalogSchemaVersion","tracks","ratings","watchedFolders","smartCrates","playlists","saveGeneration"])"));
    QCOMPARE(jq(file, QStringLiteral("[.tracks[].id]")), QByteArray(R"(["a","b"])"));
    QCOMPARE(lib.sqlite(QStringLiteral("PRAGMA integrity_check")), QByteArray("ok"));
    lib.controller.reset();

    // The next start reads the same library back.
    Library again;
    again.sharedFolder = lib.folder();
    again.build(true);
    QCOMPARE(again.catalog().watchedFolders(), QStringList{QStringLiteral("/music/House")});
    QCOMPARE(again.catalog().starRatingForTrack(QStringLiteral("a")), 4);
  }

  // The club USB export's library database is the export's own: after one is prepared, a rating
  // still reaches the database beside the catalog, and the export's holds no catalog copy.
  void clubUsbDatabaseStaysTheExports() {
    Library lib;
    lib.build(true);
    const auto music = kavrel::app::test::testMusicDir();
    const QString path = music->filePath(QStringLiteral("Artist - Song a.wav"));
    QCOMPARE(QProcess::execute(QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", path, "synth", "1", "sine", "440"}), 0);
    lib.catalog().replaceTracks({track(QStringLiteral("a"), path)});
    lib.controller->openClubUsbManager();
    QCOMPARE(lib.controller->clubUsb().usbCrates()[0].trackIds, QStringList{QStringLiteral("a")});
    const std::optional<QString> exportDb = lib.controller->clubUsb().ensureNativeCrateDb();
    QVERIFY(exportDb.has_value());
    QVERIFY(QFileInfo(*exportDb).fileName() == QStringLiteral("kavrel_crate.db"));
    QVERIFY(QFileInfo(*exportDb).absolutePath() != QFileInfo(lib.databasePath()).absolutePath());
    lib.catalog().setCatalogRating(QStringLiteral("a"), 4);
    lib.saveAndWait();
    const QByteArray primary = lib.sqlite(QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'"));
    QCOMPARE(jq(primary, QStringLiteral("[.ratings[]] | unique")), QByteArray("[4]"));
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {*exportDb, QStringLiteral("SELECT count(*) FROM app_catalog_kv")});
    QVERIFY(p.waitForFinished(20000));
    QVERIFY(p.exitCode() != 0 || p.readAllStandardOutput().trimmed() == "0");
  }

  // The two catalog syncs refuse a blank path or one holding a NUL, make only the database's own
  // folder, and answer whether the engine stored the document.
  void catalogSyncBindings() {
    Library lib;
    lib.build(true);
    const QByteArray catalog = R"({"version":1,"tracks":[]})";
    const QString nested = lib.folder() + QStringLiteral("/new/kavrel_library.db");
    const QString deeper = lib.folder() + QStringLiteral("/missing/twice/kavrel_library.db");
    const QString withNul = lib.folder() + QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("b.db");
    const KavrelBindings& bindings = lib.controller->bindings();
    const NativeLoader loader = kavrel::app::test::realEngineLoader();
    struct Case {
      QString path;
      QByteArray json;
      bool stored;
    };
    for (const Case& c : {Case{QStringLiteral("  "), catalog, false}, Case{withNul, catalog, false},
                          Case{deeper, catalog, false}, Case{nested, R"({"version":1})", false},
                          Case{nested, catalog, true}}) {
      QCOMPARE(bindings.crateSyncCatalog(c.path, c.json), c.stored);
      QCOMPARE(KavrelBindings::crateSyncCatalogInWorker(c.path, c.json, loader), c.stored);
    }
    QVERIFY(!QFileInfo::exists(lib.folder() + QStringLiteral("/missing")));
    QVERIFY(QFileInfo(nested).isFile());
    // Without the engine nothing is stored.
    Library none;
    none.build(false);
    QVERIFY(!none.controller->bindings().crateSyncCatalog(nested, catalog));
  }

  // Tracks that another program's library brought into the database stay through two saves of
  // the catalog, which prunes only the catalog's own rows.
  void importedTracksSurviveTwoSaves() {
    Library lib;
    lib.build(true);
    const QString xml = lib.folder() + QStringLiteral("/collection.xml");
    writeAll(xml,
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<DJ_PLAYLISTS Version=\"1.0.0\"><COLLECTION Entries=\"2\">\n"
             "<TRACK TrackID=\"1\" Name=\"Imported One\" Artist=\"Guest\" AverageBpm=\"124\" "
             "Location=\"file://localhost/music/Guest/one.mp3\"/>\n"
             "<TRACK TrackID=\"2\" Name=\"Imported Two\" Artist=\"Guest\" AverageBpm=\"126\" "
             "Location=\"file://localhost/music/Guest/two.mp3\"/>\n"
             "</COLLECTION><PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\" Count=\"0\"/></PLAYLISTS></DJ_PLAYLISTS>\n");
    const QVariantMap imported = lib.controller->bindings().crateImportFile(lib.databasePath(), xml, QStringLiteral("rekordbox"));
    QVERIFY2(imported.value(QStringLiteral("ok")).toBool(), qPrintable(imported.value(QStringLiteral("error")).toString()));
    const QByteArray guests = QByteArray("SELECT count(*) FROM tracks WHERE title LIKE 'Imported %'");
    QCOMPARE(lib.sqlite(QString::fromUtf8(guests)), QByteArray("2"));
    lib.catalog().replaceTracks({track(QStringLiteral("own"), QStringLiteral("/music/House/own.mp3"))});
    lib.saveAndWait();
    lib.catalog().replaceTracks({track(QStringLiteral("own2"), QStringLiteral("/music/House/own2.mp3"))});
    lib.saveAndWait();
    QCOMPARE(lib.sqlite(QString::fromUtf8(guests)), QByteArray("2"));
    // The catalog's own first track went with the second save.
    QCOMPARE(lib.sqlite(QStringLiteral("SELECT group_concat(id) FROM tracks WHERE origin = 'local'")), QByteArray("own2"));
  }

  // A large library is read on another thread, the catalog file alone (above 512 KiB) as well as
  // a catalog with its copy in the library database: the constructor returns with an empty
  // library, and the tracks arrive through the event loop. A save asked for meanwhile waits for
  // them instead of replacing either copy with the empty library.
  void largeCatalogLoadsInTheBackground_data() {
    QTest::addColumn<bool>("withDatabase");
    QTest::addColumn<int>("kilobytes");
    QTest::newRow("the file alone") << false << 600;
    QTest::newRow("the file and its database copy") << true << 1500;
  }
  void largeCatalogLoadsInTheBackground() {
    QFETCH(bool, withDatabase);
    QFETCH(int, kilobytes);
    Library lib;
    ojson tracks = ojson::array();
    for (std::size_t i = 0, bytes = 0; bytes < std::size_t(kilobytes) * 1024; ++i, bytes += tracks.back().dump().size())
      tracks.push_back(entry("t" + std::to_string(i), goneDrivePath(i)));
    const ojson catalog{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", tracks}, {"ratings", {{"t1", 5}}}};
    const QByteArray bytes = QByteArray::fromStdString(catalog.dump());
    writeAll(lib.catalogPath(), bytes);
    if (withDatabase) {
      QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), bytes, kavrel::app::test::realEngineLoader()));
      QVERIFY(QFileInfo(lib.databasePath()).size() > kLargeCatalogDatabaseBytes);
    }
    const QByteArray stored = withDatabase ? lib.storedCopy() : QByteArray();
    lib.build(withDatabase);
    QVERIFY(lib.catalog().crateTracks().empty());
    QVERIFY(lib.catalog().hydrating());
    QVERIFY(!lib.catalog().loaded());
    QCOMPARE(lib.controller->statusNotice().value_or(QString()), QStringLiteral("Loading DJ library..."));
    lib.catalog().savePersistedLibrary();
    QVERIFY(!lib.catalog().persister().saving());
    QCOMPARE(readAll(lib.catalogPath()), bytes);

    QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().hydrating(), 20000);
    QVERIFY(lib.catalog().loaded());
    QCOMPARE(lib.catalog().crateTracks().size(), tracks.size());
    QCOMPARE(lib.catalog().starRatingForTrack(QStringLiteral("t1")), 5);
    QCOMPARE(lib.controller->statusNotice().value_or(QString()),
             QStringLiteral("Library ready (%1 entries)").arg(tracks.size()));
    // The held save follows once the whole library is known, in the file and its database copy.
    QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().persister().saving(), 20000);
    const QByteArray saved = readAll(lib.catalogPath());
    QCOMPARE(jq(saved, QStringLiteral(".tracks | length")), QByteArray::number(qsizetype(tracks.size())));
    QVERIFY(generationOf(saved) > 0);
    if (withDatabase) {
      QTRY_COMPARE_WITH_TIMEOUT(generationOf(lib.storedCopy()), generationOf(saved), 20000);
      QVERIFY(lib.storedCopy() != stored);
    }
  }

  // A change made while a large library is still being read, then a quit: the quit waits for the
  // read and saves the change together with the whole library, and the next start reads it back.
  // (The read may have ended before the quit, its answer still waiting for the event loop: the
  // same.)
  void aChangeMadeWhileLoadingIsSavedWithTheWholeLibraryAtQuit() {
    Library lib;
    constexpr int kTracks = 4000;
    const QByteArray bytes = goneDriveCatalog(kTracks, 7);
    QVERIFY(bytes.size() > kLargeCatalogFileBytes);
    writeAll(lib.catalogPath(), bytes);
    lib.build(false);
    QVERIFY(lib.catalog().hydrating());
    lib.catalog().insertTracksAtFront({track(QStringLiteral("new"), QStringLiteral("/music/House/new.mp3"))});
    lib.catalog().setCatalogRating(QStringLiteral("new"), 4);
    lib.catalog().savePersistedLibrary();
    lib.controller->dispose();
    QVERIFY(lib.controller->saveFailuresAtQuit().empty());
    const QByteArray saved = readAll(lib.catalogPath());
    QCOMPARE(jq(saved, QStringLiteral(".tracks | length")), QByteArray::number(kTracks + 1));
    QCOMPARE(jq(saved, QStringLiteral("[.tracks[0].id, .tracks[1].id, .ratings.new]")), QByteArray(R"(["new","t0",4])"));
    QCOMPARE(generationOf(saved), qint64(8));
    lib.controller.reset();

    Library again;
    again.sharedFolder = lib.folder();
    again.build(false);
    waitForTheLibrary(again.catalog());
    QCOMPARE(again.catalog().crateTracks().size(), std::size_t(kTracks + 1));
    QCOMPARE(again.catalog().starRatingForTrack(QStringLiteral("new")), 4);
  }

  // The same quit where the read cannot give the library whole (its database copy cannot be
  // read): neither copy is saved over, and the quit says so and why.
  void aChangeMadeWhileLoadingIsNotSavedOverALibraryNotReadWhole() {
    Library lib;
    const QByteArray bytes = goneDriveCatalog(kBackgroundTracks, 7);
    writeAll(lib.catalogPath(), bytes);
    QVERIFY(QDir().mkpath(lib.databasePath()));
    lib.build(true);
    QVERIFY(lib.catalog().hydrating());
    lib.catalog().insertTracksAtFront({track(QStringLiteral("new"), QStringLiteral("/music/House/new.mp3"))});
    lib.catalog().savePersistedLibrary();
    lib.controller->dispose();
    const std::vector<SaveFailure>& failures = lib.controller->saveFailuresAtQuit();
    QCOMPARE(failures.size(), std::size_t(1));
    QCOMPARE(failures[0].path, lib.databasePath());
    QVERIFY2(failures[0].reason.contains(QStringLiteral("it is a folder, not a regular file, and is left as it is")), qPrintable(failures[0].reason));
    const QString notice = lib.controller->statusNotice().value_or(QString());
    QVERIFY2(notice.startsWith(QStringLiteral("Could not save kavrel_library.db when quitting: ")), qPrintable(notice));
    QCOMPARE(readAll(lib.catalogPath()), bytes);
    QVERIFY(QFileInfo(lib.databasePath()).isDir());
  }

  // A quit while the start's background read of a large library runs: without a change to save,
  // the read stops at its next entry and has ended before the library's lock goes; nothing is
  // applied and nothing written. A read that does not end within the quit's limit holds a change
  // made meanwhile: the quit says it was not saved, and the lock stays until the process ends.
  void aQuitEndsTheStartsReadBeforeTheLockGoes_data() {
    QTest::addColumn<bool>("changeMade");
    QTest::newRow("nothing changed") << false;
    QTest::newRow("a change waits for a read that does not end") << true;
  }
  void aQuitEndsTheStartsReadBeforeTheLockGoes() {
    QFETCH(bool, changeMade);
    Library lib;
    const QByteArray bytes = goneDriveCatalog(kBackgroundTracks, 3);
    writeAll(lib.catalogPath(), bytes);
    auto held = std::make_shared<HeldWork>();
    lib.adjust = [held](KavrelControllerOptions& options) {
      options.backgroundStartRead = [held](const CatalogStartInput& input) {
        // Counts the entries the read takes in.
        CatalogStartInput counted = input;
        counted.ensureCues = [held, cues = input.ensureCues](KavrelTrack t) {
          ++held->entriesTaken;
          return cues ? cues(std::move(t)) : t;
        };
        return held->run(input.stop, input.catalogPath, [&] { return readCatalogAtStart(counted); });
      };
    };
    lib.build(false);
    QVERIFY(held->entered.tryAcquire(1, 20000));
    if (changeMade) {
      lib.catalog().insertTracksAtFront({track(QStringLiteral("new"), QStringLiteral("/music/House/new.mp3"))});
      lib.catalog().savePersistedLibrary();
      lib.catalog().setQuitSaveLimitForTesting(std::chrono::milliseconds(300));
    }
    lib.controller->dispose();
    if (changeMade) {
      const std::vector<SaveFailure>& failures = lib.controller->saveFailuresAtQuit();
      QCOMPARE(failures.size(), std::size_t(1));
      QCOMPARE(failures[0].path, lib.catalogPath());
      QCOMPARE(failures[0].reason, QStringLiteral("the library was still being read after 0.3 s, and the changes made while "
                                                  "it loaded are not saved over it"));
      QVERIFY(lib.controller->statusNotice().value_or(QString()).startsWith(QStringLiteral("Could not save library_catalog.json when quitting")));
      QCOMPARE(LibraryLock(lib.catalogPath()).state(), LibraryLock::State::busy);
      // The limit asked the read to stop as well.
      QTRY_VERIFY_WITH_TIMEOUT(held->ended, 20000);
    } else {
      QVERIFY(held->ended);
      QVERIFY(LibraryLock(lib.catalogPath()).held());
      QVERIFY(lib.controller->saveFailuresAtQuit().empty());
    }
    // It stopped at its first entry.
    QVERIFY(held->stopped);
    QCOMPARE(held->entriesTaken.load(), 0);
    QCOMPARE(held->lockWhileRunning.load(), int(LibraryLock::State::busy));
    QVERIFY(lib.catalog().crateTracks().size() == (changeMade ? 1u : 0u));
    QCOMPARE(readAll(lib.catalogPath()), bytes);
    QVERIFY(!QFileInfo::exists(lib.databasePath()));
  }

  // A quit during the start's read of a library that still needs its migration (an older schema),
  // with a change waiting: the change is saved with the whole library, which keeps the older
  // schema, and the next start migrates it.
  void aQuitDuringTheReadLeavesTheMigrationToTheNextStart() {
    Library lib;
    const QByteArray bytes = QByteArray(goneDriveCatalog(kBackgroundTracks, 3)).replace("\"catalogSchemaVersion\":2", "\"catalogSchemaVersion\":1");
    writeAll(lib.catalogPath(), bytes);
    auto held = std::make_shared<HeldWork>();
    lib.adjust = [held](KavrelControllerOptions& options) {
      options.backgroundStartRead = [held](const CatalogStartInput& input) {
        return held->run(input.stop, input.catalogPath, [&] { return readCatalogAtStart(input); });
      };
    };
    lib.build(false);
    QVERIFY(held->entered.tryAcquire(1, 20000));
    lib.catalog().insertTracksAtFront({track(QStringLiteral("new"), QStringLiteral("/music/House/new.mp3"))});
    lib.catalog().savePersistedLibrary();
    held->latch.release();
    lib.controller->dispose();
    QVERIFY(lib.controller->saveFailuresAtQuit().empty());
    lib.controller.reset();
    const QByteArray saved = readAll(lib.catalogPath());
    QCOMPARE(jq(saved, QStringLiteral(".tracks | length")), QByteArray::number(kBackgroundTracks + 1));
    QCOMPARE(jq(saved, QStringLiteral(".tracks[0].id")), QByteArray(R"("new")"));
    QCOMPARE(jq(saved, QStringLiteral(".catalogSchemaVersion")), QByteArray("1"));

    lib.adjust = {};
    lib.build(false);
    auto migrations = std::make_shared<std::atomic<int>>(0);
    lib.controller->libraryMaintenance().migrateCatalog = [migrations](const CatalogMigrationInput& input) {
      ++*migrations;
      return migrateCatalogSync(input);
    };
    waitForTheLibrary(lib.catalog());
    QTRY_VERIFY_WITH_TIMEOUT(migrations->load() == 1 && !lib.catalog().persister().saving() &&
                                 jq(readAll(lib.catalogPath()), QStringLiteral(".catalogSchemaVersion")) == "2",
                             60000);
  }

  // A quit while a migration runs in the background (above 250 tracks): it stops at its next
  // track and has ended before the library's lock goes; the library stays as it was.
  void aQuitStopsARunningMigrationBeforeTheLockGoes() {
    Library lib;
    lib.build(false);
    std::vector<KavrelTrack> tracks;
    for (int i = 0; i < 300; ++i)
      tracks.push_back(track(QStringLiteral("t%1").arg(i), QStringLiteral("/media/nobody/GONE/Artist - Song %1.mp3").arg(i)));
    lib.catalog().replaceTracks(tracks);
    lib.saveAndWait();
    const QByteArray saved = readAll(lib.catalogPath());
    auto held = std::make_shared<HeldWork>();
    LibraryMaintenanceService& maintenance = lib.controller->libraryMaintenance();
    maintenance.migrateCatalog = [held, path = lib.catalogPath()](const CatalogMigrationInput& input) {
      return held->run(input.stop, path, [&] { return migrateCatalogSync(input); });
    };
    (void)maintenance.reorganizeAndMigrateLibrary(true);
    QVERIFY(held->entered.tryAcquire(1, 20000));
    lib.controller->dispose();
    QVERIFY(held->ended);
    QVERIFY(held->stopped);
    QCOMPARE(held->lockWhileRunning.load(), int(LibraryLock::State::busy));
    QVERIFY(LibraryLock(lib.catalogPath()).held());
    QVERIFY(lib.controller->saveFailuresAtQuit().empty());
    QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(300));
    QCOMPARE(readAll(lib.catalogPath()), saved);
  }

  // A large catalog that is not an object: the read ends with an empty library, the file is kept
  // aside and the status line says where, and that the library starts empty.
  void largeUnreadableCatalogIsKeptAside() {
    Library lib;
    const QByteArray bad = "[" + QByteArray(600 * 1024, '1') + "]";
    writeAll(lib.catalogPath(), bad);
    lib.build(false);
    QVERIFY(lib.catalog().hydrating());
    QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().hydrating(), 20000);
    QVERIFY(lib.catalog().crateTracks().empty());
    const QStringList aside = QDir(lib.folder()).entryList({QStringLiteral("library_catalog.corrupt-*.json")});
    QCOMPARE(aside.size(), 1);
    const QString notice = lib.controller->statusNotice().value_or(QString());
    QVERIFY2(notice.startsWith(QStringLiteral("library_catalog.json could not be read (")) &&
                 notice.contains(QStringLiteral("set aside as %1 in %2").arg(aside[0], QDir(lib.folder()).absolutePath())) &&
                 notice.endsWith(QStringLiteral("the library starts empty")) && notice.size() < 400,
             qPrintable(notice));
    QCOMPARE(readAll(lib.folder() + QLatin1Char('/') + aside[0]), bad);
    QVERIFY(!QFileInfo::exists(lib.catalogPath()));
  }

  // The newer copy holds an entry or a rating of the wrong type, in the file or in the database
  // copy, in a small library (read while the controller is made) or a large one (read in the
  // background): that copy is set aside byte for byte (the database's text into a file beside
  // it), the status line names it with its save stamp and says the library starts from the
  // other, older copy, and the library holds that copy's entries. Saves go on: an import is in
  // both copies, and the next start reads it back.
  void aCopyWithAWrongValueIsSetAside_data() {
    QTest::addColumn<bool>("fileNewer");
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<bool>("large");
    const QByteArray entry = R"({"id":"bad","assetPath":"/music/bad.mp3","durationS":"x","libraryUse":"play"})";
    const QByteArray rating = R"("ratings":{"a":"5"})";
    for (const bool large : {false, true}) {
      const char* size = large ? ", large" : ", small";
      QTest::addRow("an entry, in the file%s", size) << true << entry << large;
      QTest::addRow("an entry, in the database copy%s", size) << false << entry << large;
      QTest::addRow("a rating, in the file%s", size) << true << rating << large;
      QTest::addRow("a rating, in the database copy%s", size) << false << rating << large;
    }
  }
  void aCopyWithAWrongValueIsSetAside() {
    QFETCH(bool, fileNewer);
    QFETCH(QByteArray, damage);
    QFETCH(bool, large);
    Library lib;
    const std::unique_ptr<QTemporaryDir> music = songFiles();
    const std::unique_ptr<QTemporaryDir> more = kavrel::app::test::testMusicDir();
    QVERIFY(soxTone(more->filePath(QStringLiteral("Artist - New.wav")), 40));
    const QByteArray good = libraryText(large, music->path(), 3);
    const QByteArray damaged = (damage.startsWith('{') ? QByteArray(good).replace("\"tracks\":[", "\"tracks\":[" + damage + ",")
                                                       : QByteArray(good).replace("\"tracks\":", damage + ",\"tracks\":"))
                                   .replace("\"saveGeneration\":3", "\"saveGeneration\":4");
    QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), fileNewer ? good : damaged, kavrel::app::test::realEngineLoader()));
    if (large) QVERIFY(QFileInfo(lib.databasePath()).size() > kLargeCatalogDatabaseBytes);
    writeAll(lib.catalogPath(), fileNewer ? damaged : good);
    const qsizetype goodTracks = qsizetype(jq(good, QStringLiteral(".tracks | length")).toLongLong());

    lib.build(true);
    waitForTheLibrary(lib.catalog());
    QCOMPARE(qsizetype(lib.catalog().crateTracks().size()), goodTracks);
    const QString pattern = fileNewer ? QStringLiteral("library_catalog.corrupt-*.json") : QStringLiteral("kavrel_library.catalog.corrupt-*.json");
    const QStringList aside = QDir(lib.folder()).entryList({pattern});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readAll(lib.folder() + QLatin1Char('/') + aside[0]), damaged);
    const QString notice = lib.controller->statusNotice().value_or(QString());
    const QString copy = fileNewer ? QStringLiteral("library_catalog.json") : QStringLiteral("The catalog copy in kavrel_library.db");
    const QString older = fileNewer ? QStringLiteral("the library starts from its older copy in kavrel_library.db (save 3)")
                                    : QStringLiteral("the library starts from the older library_catalog.json (save 3)");
    QVERIFY2(notice.startsWith(copy + QStringLiteral(" could not be read (")) &&
                 notice.contains(damage.startsWith('{') ? QStringLiteral("durationS") : QStringLiteral("ratings")) &&
                 notice.contains(QStringLiteral("set aside as %1 in %2 (save 4)").arg(aside[0], QDir(lib.folder()).absolutePath())) &&
                 notice.contains(older),
             qPrintable(notice));
    // The notice stays among the library alerts; saves go on.
    QCOMPARE(lib.controller->libraryAlerts().join(QStringLiteral(" · ")), notice);
    QVERIFY(!lib.catalog().savesHeldReason());

    importFrom(lib, more->path());
    lib.controller->dispose();
    QVERIFY(lib.controller->saveFailuresAtQuit().empty());
    lib.controller.reset();
    const QByteArray file = readAll(lib.catalogPath());
    QCOMPARE(lib.storedCopy(), file);
    QCOMPARE(jq(file, QStringLiteral("[.tracks[] | select(.title == \"New\")] | length")), QByteArray("1"));
    QCOMPARE(jq(file, QStringLiteral(".tracks | length")), QByteArray::number(goodTracks + 1));
    // The set-aside copy stays as it is.
    QCOMPARE(readAll(lib.folder() + QLatin1Char('/') + aside[0]), damaged);

    lib.build(true);
    waitForTheLibrary(lib.catalog());
    QCOMPARE(qsizetype(lib.catalog().crateTracks().size()), goodTracks + 1);
    QVERIFY2(!lib.controller->statusNotice().value_or(QString()).contains(QStringLiteral("could not be read")),
             qPrintable(lib.controller->statusNotice().value_or(QString())));
  }

  // A healthy catalog file newer than a stored copy with a value of the wrong type, while another
  // connection holds the database past its busy time-out through the whole first start: the
  // start keeps the stored text aside and tells that its copy into the database failed. Once the
  // holder lets go, the next start brings the database to the library, and its save leaves both
  // copies equal (rows, stored copy, save stamp).
  void aFailedCopyIntoTheDatabaseIsToldAndMadeAgain() {
    Library lib;
    const std::unique_ptr<QTemporaryDir> music = songFiles();
    const QByteArray good = libraryText(false, music->path(), 5);
    const QByteArray damaged = QByteArray(good)
                                   .replace("\"tracks\":[", R"("tracks":[{"id":"bad","assetPath":"/music/bad.mp3","durationS":"x"},)")
                                   .replace("\"saveGeneration\":5", "\"saveGeneration\":3");
    QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), damaged, kavrel::app::test::realEngineLoader()));
    writeAll(lib.catalogPath(), good);
    {
      kavrel::app::test::HeldDatabaseWriteLock other(lib.databasePath());
      QVERIFY(other.held());
      lib.build(true);
      waitForTheLibrary(lib.catalog());
      QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(2));
      const QStringList alerts = lib.controller->libraryAlerts();
      QVERIFY2(std::any_of(alerts.begin(), alerts.end(),
                           [](const QString& a) { return a.startsWith(QStringLiteral("Could not save kavrel_library.db: ")); }),
               qPrintable(alerts.join(QStringLiteral(" | "))));
      lib.controller->dispose();
      lib.controller.reset();
    }
    QCOMPARE(lib.storedCopy(), damaged);
    QCOMPARE(QDir(lib.folder()).entryList({QStringLiteral("kavrel_library.catalog.corrupt-*.json")}).size(), 1);

    lib.build(true);
    waitForTheLibrary(lib.catalog());
    QVERIFY2(!lib.controller->statusNotice().value_or(QString()).contains(QStringLiteral("nothing is saved into")),
             qPrintable(lib.controller->statusNotice().value_or(QString())));
    QCOMPARE(lib.storedCopy(), good);
    lib.catalog().replaceTracks({lib.catalog().crateTracks().front()});
    lib.saveAndWait();
    const QByteArray file = readAll(lib.catalogPath());
    QCOMPARE(generationOf(file), qint64(6));
    QCOMPARE(lib.storedCopy(), file);
    QCOMPARE(lib.sqlite(QStringLiteral("SELECT count(*) FROM tracks")), QByteArray("1"));
    lib.controller->dispose();
    QVERIFY(lib.controller->saveFailuresAtQuit().empty());
  }

  // The map read (the extension's catalog load) goes by the same rule: a newer file with an entry
  // of the wrong type is not copied into the database, and the database's copy is answered; a
  // newer file that reads whole is answered and copied. It moves no file.
  void theMapReadCopiesOnlyAFileThatReadsWhole() {
    Library lib;
    lib.build(true);
    const std::unique_ptr<QTemporaryDir> music = songFiles();
    const QByteArray good = libraryText(false, music->path(), 3);
    QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), good, kavrel::app::test::realEngineLoader()));
    const QByteArray damaged = QByteArray(good)
                                   .replace("\"tracks\":[", R"("tracks":[{"id":"bad","assetPath":"/music/bad.mp3","durationS":"x"},)")
                                   .replace("\"saveGeneration\":3", "\"saveGeneration\":4");
    writeAll(lib.catalogPath(), damaged);
    std::optional<ojson> map = lib.catalog().loadPrimaryCatalogMapSync(lib.catalogPath());
    QVERIFY(map.has_value());
    QCOMPARE(QByteArray::fromStdString(map->dump()), good);
    QCOMPARE(lib.storedCopy(), good);
    QCOMPARE(readAll(lib.catalogPath()), damaged);

    const QByteArray newer = QByteArray(good).replace("\"saveGeneration\":3", "\"saveGeneration\":5");
    writeAll(lib.catalogPath(), newer);
    map = lib.catalog().loadPrimaryCatalogMapSync(lib.catalogPath());
    QVERIFY(map.has_value());
    QCOMPARE(QByteArray::fromStdString(map->dump()), newer);
    QCOMPARE(lib.storedCopy(), newer);
  }

  // The catalog file is a link to a drive that is not mounted, in a small library (read while the
  // controller is made) and a large one (its database copy read in the background): the status
  // line names the file and the error, the library shows the database's copy, and no save
  // writes either copy or replaces the link; the quit names the save that could not be made.
  void aCatalogThatCannotBeReachedHoldsEverySave_data() {
    QTest::addColumn<bool>("large");
    QTest::newRow("small") << false;
    QTest::newRow("large") << true;
  }
  void aCatalogThatCannotBeReachedHoldsEverySave() {
    QFETCH(bool, large);
    Library lib;
    const std::unique_ptr<QTemporaryDir> music = songFiles();
    const std::unique_ptr<QTemporaryDir> more = kavrel::app::test::testMusicDir();
    QVERIFY(soxTone(more->filePath(QStringLiteral("Artist - New.wav")), 40));
    const QByteArray good = libraryText(large, music->path(), 3);
    QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), good, kavrel::app::test::realEngineLoader()));
    const QString firstId = large ? QStringLiteral("t0") : QStringLiteral("a");
    QCOMPARE(lib.sqlite(QStringLiteral("INSERT INTO hot_cues (track_id, slot, position_s) VALUES ('%1', 0, 1.5)").arg(firstId)), QByteArray());
    const QString gone = QStringLiteral("/media/nobody/UNMOUNTED/library_catalog.json");
    QVERIFY(QFile::link(gone, lib.catalogPath()));
    const QString rows = QStringLiteral("SELECT (SELECT count(*) FROM tracks) || ' ' || (SELECT count(*) FROM hot_cues)");
    const QByteArray rowsBefore = lib.sqlite(rows);
    const QByteArray stored = lib.storedCopy();

    lib.build(true);
    waitForTheLibrary(lib.catalog());
    QCOMPARE(qsizetype(lib.catalog().crateTracks().size()), qsizetype(jq(good, QStringLiteral(".tracks | length")).toLongLong()));
    const QString notice = lib.controller->statusNotice().value_or(QString());
    QVERIFY2(notice.startsWith(QStringLiteral("library_catalog.json could not be read (link to %1: No such file or directory)").arg(gone)) &&
                 notice.contains(QStringLiteral("nothing is saved over them")),
             qPrintable(notice));
    QCOMPARE(lib.controller->libraryAlerts(), QStringList{notice});
    QCOMPARE(lib.catalog().savesHeldReason().value_or(QString()), notice);
    importFrom(lib, more->path());
    lib.controller->dispose();
    const std::vector<SaveFailure>& failures = lib.controller->saveFailuresAtQuit();
    QVERIFY(!failures.empty());
    QCOMPARE(failures[0].path, lib.catalogPath());
    lib.controller.reset();
    QVERIFY(QFileInfo(lib.catalogPath()).isSymLink());
    QCOMPARE(QFileInfo(lib.catalogPath()).symLinkTarget(), gone);
    QCOMPARE(lib.storedCopy(), stored);
    QCOMPARE(lib.sqlite(rows), rowsBefore);
    QCOMPARE(QDir(lib.folder()).entryList({QStringLiteral("*.corrupt-*")}), QStringList());
  }

  // A catalog name that is a link to the file kept on another drive: each save replaces that file
  // through a temporary file beside it and leaves the link; the database copy stays beside the
  // link. When the file is gone by the time of a save (the drive pulled after the start), the
  // save fails, says so, and leaves the link; with the drive back the next save writes the file.
  void aLinkedCatalogIsSavedToTheFileItNames() {
    Library lib;
    kavrel::test_support::TempDir drive{"kavrel-catalog-drive"};
    const QString kept = QString::fromStdString(drive.path.string()) + QStringLiteral("/library_catalog.json");
    writeAll(kept, catalogText({"a"}, 1));
    QVERIFY(QFile::link(kept, lib.catalogPath()));
    auto linkStays = [&] { return QFileInfo(lib.catalogPath()).isSymLink() && QFileInfo(lib.catalogPath()).symLinkTarget() == kept; };
    auto driveFiles = [&] { return QDir(QFileInfo(kept).path()).entryList(QDir::Files | QDir::Hidden | QDir::System); };

    lib.build(true);
    lib.catalog().replaceTracks({track(QStringLiteral("a"), QStringLiteral("/music/House/a.mp3")),
                                 track(QStringLiteral("b"), QStringLiteral("/music/House/b.mp3"))});
    lib.saveAndWait();
    QVERIFY(linkStays());
    QCOMPARE(jq(readAll(kept), QStringLiteral("[.tracks[].id]")), QByteArray(R"(["a","b"])"));
    QCOMPARE(lib.storedCopy(), readAll(kept));
    QCOMPARE(driveFiles(), QStringList{QStringLiteral("library_catalog.json")});
    QCOMPARE(lib.controller->libraryAlerts(), QStringList());

    QVERIFY(QFile::remove(kept));
    const QByteArray stored = lib.storedCopy();
    lib.catalog().replaceTracks({track(QStringLiteral("c"), QStringLiteral("/music/House/c.mp3"))});
    lib.saveAndWait();
    QVERIFY(linkStays());
    QCOMPARE(driveFiles(), QStringList());
    QCOMPARE(lib.storedCopy(), stored);
    QCOMPARE(lib.controller->libraryAlerts(),
             QStringList{QStringLiteral("Could not save library_catalog.json: link to %1: No such file or directory — your changes "
                                        "are kept and saved again at the next change")
                             .arg(kept)});

    writeAll(kept, catalogText({"a"}, 1));
    lib.saveAndWait();
    QVERIFY(linkStays());
    QCOMPARE(jq(readAll(kept), QStringLiteral("[.tracks[].id]")), QByteArray(R"(["c"])"));
    QCOMPARE(lib.storedCopy(), readAll(kept));
  }

  // A catalog name that is a link to a file that holds no catalog (the DJ's set notes): a start
  // with a save and one without leave that file byte for byte, keep no copy of it, and hold the
  // saves, naming the file. A link to a damaged catalog: two starts that save nothing keep one
  // copy of it beside it, and the next save repairs it through the link.
  void aLinkedCatalogIsWrittenOnlyOverACatalog() {
    {
      Library lib;
      kavrel::test_support::TempDir drive{"kavrel-catalog-drive"};
      const QString notes = QString::fromStdString(drive.path.string()) + QStringLiteral("/notes.txt");
      const QByteArray text = "Set notes: open with the dub, then the edit\n";
      writeAll(notes, text);
      QVERIFY(QFile::link(notes, lib.catalogPath()));
      const QString held = QStringLiteral("library_catalog.json could not be read (link to %1: it holds no catalog, and the library is "
                                          "not saved over it): the library's copies stay as they are, and nothing is saved over "
                                          "them until a start reads them whole")
                               .arg(notes);
      for (const bool save : {true, false}) {
        lib.build(true);
        QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().hydrating(), 20000);
        if (save) {
          lib.catalog().replaceTracks({track(QStringLiteral("a"), QStringLiteral("/music/House/a.mp3"))});
          lib.catalog().savePersistedLibrary();
        }
        QVERIFY2(lib.controller->libraryAlerts().contains(held), qPrintable(lib.controller->libraryAlerts().join(QStringLiteral(" | "))));
        QCOMPARE(lib.catalog().savesHeldReason(), std::optional<QString>(held));
        lib.controller->dispose();
        lib.controller.reset();
        QCOMPARE(readAll(notes), text);
        QCOMPARE(QDir(QFileInfo(notes).path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("notes.txt")});
        QVERIFY(QFileInfo(lib.catalogPath()).isSymLink());
      }
    }
    {
      Library lib;
      kavrel::test_support::TempDir drive{"kavrel-catalog-drive"};
      const QString kept = QString::fromStdString(drive.path.string()) + QStringLiteral("/library_catalog.json");
      // A save cut short: the text begins as every catalog does.
      const QByteArray damaged = catalogText({"a"}, 3).left(40);
      QVERIFY(damaged.startsWith("{\"version\""));
      writeAll(kept, damaged);
      // Kept from other users: the copies and the repaired file are too.
      const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
      QVERIFY(QFile::setPermissions(kept, ownerOnly));
      QVERIFY(QFile::link(kept, lib.catalogPath()));
      auto asides = [&] { return QDir(QFileInfo(kept).path()).entryList({QStringLiteral("library_catalog.corrupt-*.json")}); };
      QString first;
      for (int start = 0; start < 2; ++start) {
        lib.build(true);
        QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().hydrating(), 20000);
        lib.controller->dispose();
        lib.controller.reset();
        QCOMPARE(asides().size(), 1);
        if (start == 0) first = asides().front();
        QCOMPARE(asides().front(), first);
        QCOMPARE(readAll(QFileInfo(kept).path() + QLatin1Char('/') + first), damaged);
        QCOMPARE(QFile::permissions(QFileInfo(kept).path() + QLatin1Char('/') + first), ownerOnly);
        QCOMPARE(readAll(kept), damaged);
      }
      lib.build(true);
      QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().hydrating(), 20000);
      lib.catalog().replaceTracks({track(QStringLiteral("b"), QStringLiteral("/music/House/b.mp3"))});
      lib.saveAndWait();
      QVERIFY(QFileInfo(lib.catalogPath()).isSymLink());
      QCOMPARE(jq(readAll(kept), QStringLiteral("[.tracks[].id]")), QByteArray(R"(["b"])"));
      QCOMPARE(asides(), QStringList{first});
      QCOMPARE(QFile::permissions(kept), ownerOnly);
    }
  }

  // "+ Add Audio Files" of a file below a folder named work, which the library's read would drop
  // at the next start: nothing is imported and the status names the folder. A file picked
  // elsewhere comes in, and keeps its hot cue over two more starts.
  void aFilePickedBelowAStudioFolderIsNotImported() {
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString below = music->filePath(QStringLiteral("work/promo/Artist - Promo.wav"));
    const QString elsewhere = music->filePath(QStringLiteral("crates/Artist - Keeper.wav"));
    for (const QString& path : {below, elsewhere}) {
      QVERIFY(QDir().mkpath(QFileInfo(path).path()));
      QProcess sox;
      sox.start(QStringLiteral("sox"), {"-n", "-r", "8000", "-c", "1", path, "synth", "40", "sine", "440"});
      QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
    }
    Library lib;
    QString picked;
    lib.adjust = [&](KavrelControllerOptions& o) {
      o.musicDiscovery.pickAudio = [&picked](bool, std::function<void(QStringList)> done) { done({picked}); };
    };
    auto pick = [&](const QString& path) {
      picked = path;
      const QFuture<void> done = lib.controller->pickLocalAudioViaNativeDialog(false);
      QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
      QTRY_VERIFY_WITH_TIMEOUT(!lib.controller->isAnalyzingLibrary(), 60000);
    };
    lib.build(true);
    pick(below);
    QVERIFY(lib.catalog().crateTracks().empty());
    QCOMPARE(lib.controller->statusNotice().value_or(QString()),
             QStringLiteral("No music tracks imported — 1 file left out: it lies below %1, and files below a folder named work "
                            "count as studio or work material")
                 .arg(music->filePath(QStringLiteral("work"))));
    pick(elsewhere);
    QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(1));
    KavrelTrack keeper = lib.catalog().crateTracks().front();
    QCOMPARE(keeper.assetPath, elsewhere);
    keeper.cuePointsS.push_back(12.5);
    lib.catalog().replaceTrackAt(0, keeper);
    lib.saveAndWait();
    lib.controller->dispose();
    lib.controller.reset();
    for (int start = 0; start < 2; ++start) {
      lib.build(true);
      QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().hydrating(), 20000);
      QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(1));
      const KavrelTrack& kept = lib.catalog().crateTracks().front();
      QCOMPARE(kept.assetPath, elsewhere);
      QVERIFY2(std::find(kept.cuePointsS.begin(), kept.cuePointsS.end(), 12.5) != kept.cuePointsS.end(), qPrintable(QString::number(start)));
      lib.controller->dispose();
      lib.controller.reset();
    }
  }

  // "+ Add Audio Files" into a library kept in its file: the picked file and its analysis reach the
  // file in one write of the whole library. While the analysis is held, the write waits for it: a
  // quit then writes the picked file, unanalysed, and an analysis held longer than the wait lets
  // the picked file be written first (a crash meanwhile loses nothing) and the analysis after it.
  void aPickIsWrittenOnceWithItsAnalysis() {
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString song = music->filePath(QStringLiteral("crates/Artist - Picked.wav"));
    QVERIFY(QDir().mkpath(QFileInfo(song).path()));
    QVERIFY(soxTone(song, 40));
    struct Row {
      const char* name;
      bool hold;
      // What ends the held analysis: the quit, or the test once the wait has passed.
      bool quitWhileHeld;
      std::chrono::milliseconds wait;
      int writes;  // in all, the quit's included
      bool analysed;
    };
    const Row rows[] = {
        {"an analysis that ends at once", false, false, std::chrono::seconds(30), 1, true},
        {"a quit while the analysis is held", true, true, std::chrono::seconds(30), 1, false},
        {"an analysis held past the wait", true, false, std::chrono::milliseconds(300), 2, true},
    };
    for (const Row& row : rows) {
      auto entered = std::make_shared<QSemaphore>();
      auto gate = std::make_shared<QSemaphore>();
      Library lib;
      lib.adjust = [&](KavrelControllerOptions& o) {
        o.musicDiscovery.pickAudio = [song](bool, std::function<void(QStringList)> done) { done({song}); };
        o.musicDiscovery.pickedSaveWait = row.wait;
        o.trackAnalyzer = [entered, gate, hold = row.hold](const QString&) -> std::optional<QVariantMap> {
          entered->release();
          if (hold) gate->acquire();
          return QVariantMap{{"ok", true}, {"bpm", 124}, {"energy", 0.7}};
        };
      };
      lib.build(false);
      // The writes of the whole catalog file, the quit's included.
      auto writes = std::make_shared<std::atomic<int>>(0);
      lib.catalog().persister().setWriterForTesting([writes](const QString& path, const QByteArray& text) {
        AsyncCatalogPersister::writeTextAtomic(path, text);
        ++*writes;
      });
      // The picked file in the catalog file: whether it is there, and analysed.
      auto inFile = [&] {
        return jq(readAll(lib.catalogPath()), QStringLiteral("[.tracks[] | [.assetPath, (.isAnalyzed // false)]]"));
      };
      auto fileHolds = [&](bool analysed) {
        return inFile() == QByteArray::fromStdString(ojson::array({ojson::array({song.toStdString(), analysed})}).dump());
      };
      const QFuture<void> done = lib.controller->pickLocalAudioViaNativeDialog(false);
      if (row.hold) {
        QTRY_VERIFY2_WITH_TIMEOUT(entered->available() > 0, row.name, 30000);
        QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(1));
        if (row.quitWhileHeld) {
          QVERIFY2(*writes == 0, row.name);
          // The quit waits for the analysis under way, which the gate then lets end.
          std::thread opener([gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate->release();
          });
          lib.controller->dispose();
          opener.join();
        } else {
          QTRY_VERIFY2_WITH_TIMEOUT(*writes == 1 && !lib.catalog().persister().saving(), row.name, 20000);
          QVERIFY2(fileHolds(false), inFile().constData());
          QVERIFY2(!done.isFinished(), row.name);
          gate->release();
        }
      }
      if (!row.quitWhileHeld) {
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
        QCOMPARE(lib.controller->statusNotice().value_or(QString()), QStringLiteral("Imported & analyzed 1 track"));
        lib.controller->dispose();
      }
      QVERIFY2(*writes == row.writes, qPrintable(QStringLiteral("%1: %2 writes").arg(QLatin1String(row.name)).arg(writes->load())));
      QVERIFY2(fileHolds(row.analysed), inFile().constData());
      lib.controller.reset();
    }
  }

  // Entries whose files are gone are dropped from a small catalog, and the catalog is written
  // again without them: at once, or for an old schema by the silent migration that follows the
  // load, which writes the current schema.
  void droppedEntriesAreSavedAway_data() {
    QTest::addColumn<int>("schema");
    QTest::newRow("current schema: saved") << 2;
    QTest::newRow("old schema: migrated and saved") << 1;
  }
  void droppedEntriesAreSavedAway() {
    QFETCH(int, schema);
    Library lib;
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString present = music->filePath(QStringLiteral("Artist - Here.mp3"));
    writeAll(present, "ID3");
    const ojson catalog{{"version", 1},
                        {"catalogSchemaVersion", schema},
                        {"tracks", {entry("here", present.toStdString()), entry("gone", "/music/none/Artist - Gone.mp3")}}};
    const QByteArray bytes = QByteArray::fromStdString(catalog.dump());
    writeAll(lib.catalogPath(), bytes);
    lib.build(false);
    QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(1));
    const bool migrate = schema < 2;
    // The migration's change comes from the event loop, after the constructor.
    QCOMPARE(lib.controller->libraryMaintenance().isReorganizing(), migrate);
    QCOMPARE(lib.catalog().persister().saving(), !migrate);
    QTRY_VERIFY(!lib.controller->libraryMaintenance().isReorganizing());
    QTRY_VERIFY(!lib.catalog().persister().saving());
    const QByteArray saved = readAll(lib.catalogPath());
    QCOMPARE(jq(saved, QStringLiteral("[.tracks[].id]")), QByteArray(R"(["here"])"));
    QCOMPARE(jq(saved, QStringLiteral(".catalogSchemaVersion")), QByteArray("2"));
    // Silent: the status line is the decks' own, not the reorganisation's.
    QVERIFY(!lib.controller->statusNotice().value_or(QString()).startsWith(QStringLiteral("Organized")));
  }

  // The deck's stars: 1..5 on the deck; with a track also the catalog rating and the store's.
  // A rating set just before disposal, its debounced write not yet due, reaches the file.
  // While a write is held, later saves leave one more write, built from the library as it is
  // when that write starts: each file text is the document the controller's state gives at that
  // moment, byte for byte. A save asked for just before disposal reaches the file.
  void savesWriteTheStateOfTheirStartInOrder() {
    Library lib;
    lib.build(false);
    struct Held {
      QSemaphore gate, entered;
      QMutex mutex;
      QList<QByteArray> texts;
    };
    auto held = std::make_shared<Held>();
    lib.catalog().persister().setWriterForTesting([held](const QString& path, const QByteArray& text) {
      held->entered.release();
      held->gate.acquire();
      {
        QMutexLocker lock(&held->mutex);
        held->texts << text;
      }
      AsyncCatalogPersister::writeTextAtomic(path, text);
    });
    KavrelTrack book = track(QStringLiteral("b"), QStringLiteral("/music/Books/Chapter 1.mp3"));
    book.genre = QStringLiteral("Audiobook");
    lib.catalog().replaceTracks({track(QStringLiteral("a"), QStringLiteral("/music/House/a.mp3")), book,
                                 track(QStringLiteral("c"), QStringLiteral("/music/House/c.mp3"))});
    lib.catalog().setCatalogRating(QStringLiteral("a"), 4);
    lib.catalog().metadata().setRating(lib.catalog().crateTracks()[2], 2);
    lib.catalog().replaceWatchedFolders({QStringLiteral("/music/House")});
    lib.catalog().replaceSavedPlaylists({{QStringLiteral("p"), QStringLiteral("Set"), {QStringLiteral("a")}}});
    const QByteArray first = QByteArray::fromStdString(lib.catalog().buildMap().dump());
    QSignalSpy idle(&lib.catalog().persister(), &AsyncCatalogPersister::idle);
    lib.catalog().savePersistedLibrary();
    QVERIFY(held->entered.tryAcquire(1, 5000));

    std::vector<KavrelTrack> more = lib.catalog().crateTracks();
    more.push_back(track(QStringLiteral("d"), QStringLiteral("/music/House/d.mp3")));
    lib.catalog().replaceTracks(more);
    lib.catalog().savePersistedLibrary();
    lib.catalog().metadata().toggleFavorite(lib.catalog().crateTracks()[0]);
    lib.catalog().savePersistedLibrary();
    lib.catalog().replaceWatchedFolders({QStringLiteral("/music/House"), QStringLiteral("/music/Disco")});
    const QByteArray last = QByteArray::fromStdString(lib.catalog().buildMap().dump());
    QVERIFY(last != first);
    held->gate.release(10);
    QVERIFY(idle.wait(10000));
    {
      QMutexLocker lock(&held->mutex);
      QCOMPARE(held->texts.size(), 2);
      QCOMPARE(withoutGeneration(held->texts[0]), first);
      QCOMPARE(withoutGeneration(held->texts[1]), last);
      // Each write carries the next save generation.
      QCOMPARE(generationOf(held->texts[1]), generationOf(held->texts[0]) + 1);
    }
    QCOMPARE(withoutGeneration(readAll(lib.catalogPath())), last);

    lib.catalog().setCatalogRating(QStringLiteral("d"), 3);
    lib.catalog().savePersistedLibrary();
    lib.catalog().setCatalogRating(QStringLiteral("c"), 5);
    lib.catalog().savePersistedLibrary();  // pending behind the first
    const QByteArray quitting = QByteArray::fromStdString(lib.catalog().buildMap().dump());
    lib.controller->dispose();
    QCOMPARE(withoutGeneration(readAll(lib.catalogPath())), quitting);
  }

  // After a crash between the file write and the database copy (or a hand-made damage), the start
  // takes the newest complete catalog: the copy with the higher save generation, the database's
  // on a tie or without generations (older versions), the other one where one cannot be read. A
  // file that cannot be read is kept aside byte for byte. After the next save both agree.
  void newestCopyLoads_data() {
    QTest::addColumn<QByteArray>("copy");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<bool>("fileSetAside");
    QTest::addColumn<bool>("copyKept");
    QTest::addColumn<qint64>("nextGeneration");
    const QByteArray deep = "{\"tracks\":[],\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    QTest::newRow("file newer: the copy missed the last save") << catalogText({"a"}, 4) << catalogText({"a", "b"}, 5)
                                                                << QStringList{"a", "b"} << false << false << qint64(6);
    QTest::newRow("copy newer") << catalogText({"a", "b"}, 6) << catalogText({"a"}, 5) << QStringList{"a", "b"} << false
                                << false << qint64(7);
    QTest::newRow("same generation: the copy") << catalogText({"a", "b"}, 5) << catalogText({"a"}, 5)
                                               << QStringList{"a", "b"} << false << false << qint64(6);
    QTest::newRow("no generations: the copy") << catalogText({"b"}, 0) << catalogText({"a"}, 0) << QStringList{"b"} << false
                                              << false << qint64(1);
    QTest::newRow("copy nested too deep: the file") << deep << catalogText({"a"}, 1) << QStringList{"a"} << false << true
                                                    << qint64(2);
    QTest::newRow("file nested too deep: the copy") << catalogText({"a", "b"}, 1) << deep << QStringList{"a", "b"} << true
                                                    << false << qint64(2);
    QTest::newRow("file not JSON: the copy") << catalogText({"b"}, 1) << QByteArray("{\"tracks\":[") << QStringList{"b"} << true
                                             << false << qint64(2);
  }
  void newestCopyLoads() {
    QFETCH(QByteArray, copy);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, loaded);
    QFETCH(bool, fileSetAside);
    QFETCH(bool, copyKept);
    QFETCH(qint64, nextGeneration);
    Library lib;
    const std::unique_ptr<QTemporaryDir> music = songFiles();
    // The database copy holds the text as it was stored, also one too deep to be used.
    QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), catalogText({}, 0).replace("MUSIC", music->path().toUtf8()),
                                                     kavrel::app::test::realEngineLoader()));
    const QString stored = lib.folder() + QStringLiteral("/stored.json");
    writeAll(stored, QByteArray(copy).replace("MUSIC", music->path().toUtf8()));
    QCOMPARE(lib.sqlite(QStringLiteral("UPDATE app_catalog_kv SET value_json = CAST(readfile('%1') AS TEXT) WHERE key = 'catalog_v3'").arg(stored)),
             QByteArray());
    const QByteArray fileBytes = QByteArray(file).replace("MUSIC", music->path().toUtf8());
    writeAll(lib.catalogPath(), fileBytes);

    lib.build(true);
    QStringList ids;
    for (const KavrelTrack& t : lib.catalog().crateTracks()) ids << t.id;
    QCOMPARE(ids, loaded);
    const QStringList aside = QDir(lib.folder()).entryList({QStringLiteral("library_catalog.corrupt-*.json")});
    QCOMPARE(aside.size(), fileSetAside ? 1 : 0);
    // The status line tells what was set aside, where, and what the library starts from; or that
    // the database copy could not be read and is not saved over.
    const QString notice = lib.controller->statusNotice().value_or(QString());
    if (fileSetAside) {
      QCOMPARE(readAll(lib.folder() + QLatin1Char('/') + aside[0]), fileBytes);
      QVERIFY2(notice.contains(QStringLiteral("set aside as %1 in %2").arg(aside[0], QDir(lib.folder()).absolutePath())) &&
                   notice.endsWith(QStringLiteral("the library starts from its copy in kavrel_library.db")),
               qPrintable(notice));
    }
    if (copyKept)
      QVERIFY2(notice.startsWith(QStringLiteral("The catalog copy in kavrel_library.db could not be read (")) &&
                   notice.contains(QStringLiteral("the library starts from library_catalog.json")),
               qPrintable(notice));
    if (!fileSetAside && !copyKept) QVERIFY2(!lib.controller->statusNotice(), qPrintable(notice));

    const QByteArray copyBefore = lib.storedCopy();
    lib.saveAndWait();
    const QByteArray saved = readAll(lib.catalogPath());
    // A database copy that could not be read is never saved over.
    QCOMPARE(lib.storedCopy(), copyKept ? copyBefore : saved);
    QCOMPARE(jq(saved, QStringLiteral("[.tracks[].id]")), QByteArray::fromStdString(ojson(toStd(loaded)).dump()));
    // The next save continues from the newest generation either copy carried.
    QCOMPARE(generationOf(saved), nextGeneration);
  }

  // A track whose file is a link loop stays in the library, whichever copy the library is read
  // from; the status line names the file and the error, and after the next import both copies
  // hold every track. (The same for a folder the DJ cannot enter and a failing drive, which need
  // another user than root and a fault injector: catalog_tool_test.)
  void aTrackWhoseFileCannotBeTestedStays_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("the file is read") << true;
    QTest::newRow("the database copy is read") << false;
  }
  void aTrackWhoseFileCannotBeTestedStays() {
    QFETCH(bool, fromFile);
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const std::unique_ptr<QTemporaryDir> more = kavrel::app::test::testMusicDir();
    for (const char* name : {"Artist - One.wav", "Artist - Two.wav", "Artist - Three.wav"})
      QVERIFY(soxTone(music->filePath(QString::fromLatin1(name)), 40));
    QVERIFY(soxTone(more->filePath(QStringLiteral("Artist - Four.wav")), 40));
    Library lib;
    lib.build(true);
    const QFuture<int> first = lib.controller->discoverAllUserMusic(false, {music->path()}, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished() && !lib.catalog().persister().saving(), 30000);
    lib.controller.reset();
    // The third file becomes a link to itself.
    const QString looped = music->filePath(QStringLiteral("Artist - Three.wav"));
    QVERIFY(QFile::remove(looped));
    QVERIFY(QFile::link(QFileInfo(looped).fileName(), looped));
    if (fromFile) {
      // A save the database copy missed.
      ojson document = ojson::parse(readAll(lib.catalogPath()).toStdString());
      document["saveGeneration"] = document["saveGeneration"].get<qint64>() + 1;
      writeAll(lib.catalogPath(), QByteArray::fromStdString(document.dump()));
    }

    lib.build(true);
    QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(3));
    const QString notice = lib.controller->statusNotice().value_or(QString());
    QVERIFY2(notice.contains(QStringLiteral("could not be checked (Too many levels of symbolic links: %1)").arg(looped)) &&
                 notice.contains(QStringLiteral("stays in the library")),
             qPrintable(notice));
    QVERIFY(QDir(lib.folder()).entryList({QStringLiteral("library_catalog.corrupt-*.json")}).isEmpty());
    const QFuture<int> next = lib.controller->discoverAllUserMusic(false, {more->path()}, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(next.isFinished() && !lib.catalog().persister().saving(), 30000);
    QCOMPARE(next.result(), 1);
    const QByteArray file = readAll(lib.catalogPath());
    QCOMPARE(jq(file, QStringLiteral(".tracks | length")), QByteArray("4"));
    QCOMPARE(jq(file, QStringLiteral("any(.tracks[]; .assetPath == \"%1\")").arg(looped)), QByteArray("true"));
    QCOMPARE(lib.storedCopy(), file);
  }

  // A database whose catalog copy cannot be parsed (nested too deep, empty, led by a NUL byte) or
  // holds a value of the wrong type (alone, or beside a damaged catalog file), with hot cues in its
  // track rows, and no catalog file it could follow, in a small library and a large one: the
  // library starts empty and says why; each start's import saves the file, and the rows with their
  // cues and the stored copy stay as they were at every later start, though the file is the newer
  // copy from then on. The wrong-typed text is kept beside the database once.
  void aDamagedDatabaseCopyKeepsItsRows_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("large");
    QTest::addColumn<QString>("reason");  // as the status line gives it
    for (const bool large : {false, true}) {
      const char* size = large ? ", large" : ", small";
      QTest::addRow("nested too deep%s", size) << QStringLiteral("deep") << large << QStringLiteral("(JSON document nests deeper than");
      QTest::addRow("empty%s", size) << QStringLiteral("empty") << large << QStringLiteral("(it is empty)");
      QTest::addRow("led by a NUL byte%s", size) << QStringLiteral("nul") << large
                                                 << QStringLiteral("(the stored copy holds a NUL byte (at byte 0))");
      QTest::addRow("a value of the wrong type%s", size) << QStringLiteral("wrong") << large
                                                         << QStringLiteral("(\"durationS\" has the wrong type)");
      QTest::addRow("a value of the wrong type and a damaged file%s", size) << QStringLiteral("wrong, file") << large
                                                                            << QStringLiteral("(\"durationS\" has the wrong type)");
    }
  }
  void aDamagedDatabaseCopyKeepsItsRows() {
    QFETCH(QString, damage);
    QFETCH(bool, large);
    QFETCH(QString, reason);
    const bool wrongType = damage.startsWith(QStringLiteral("wrong"));
    Library lib;
    const std::unique_ptr<QTemporaryDir> music = songFiles();
    const std::unique_ptr<QTemporaryDir> more = kavrel::app::test::testMusicDir();
    const QByteArray catalog = large ? goneDriveCatalog(kBackgroundTracks, 2)
                                     : catalogText({"a", "b", "c"}, 2).replace("MUSIC", music->path().toUtf8());
    QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), catalog, kavrel::app::test::realEngineLoader()));
    const QStringList ids = large ? QStringList{QStringLiteral("t0"), QStringLiteral("t1"), QStringLiteral("t2")}
                                  : QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QCOMPARE(lib.sqlite(QStringLiteral("INSERT INTO hot_cues (track_id, slot, position_s) VALUES ('%1', 0, 1.5), ('%2', 0, 2.5), "
                                       "('%3', 1, 3.5)")
                            .arg(ids[0], ids[1], ids[2])),
             QByteArray());
    QString value;
    if (damage == QStringLiteral("deep")) {
      const QString stored = lib.folder() + QStringLiteral("/deep.json");
      writeAll(stored, "{\"tracks\":[],\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
      value = QStringLiteral("CAST(readfile('%1') AS TEXT)").arg(stored);
    } else if (damage == QStringLiteral("empty")) {
      value = QStringLiteral("''");
    } else if (damage == QStringLiteral("nul")) {
      value = QStringLiteral("CAST(X'00' || CAST(value_json AS BLOB) AS TEXT)");
    } else {
      // Only the stored text: the rows stay those of the good catalog.
      value = QStringLiteral("replace(value_json, '\"tracks\":[', '\"tracks\":[{\"id\":\"bad\",\"assetPath\":\"/music/bad.mp3\","
                             "\"durationS\":\"x\",\"libraryUse\":\"play\"},')");
    }
    QCOMPARE(lib.sqlite(QStringLiteral("UPDATE app_catalog_kv SET value_json = %1 WHERE key = 'catalog_v3'").arg(value)), QByteArray());
    QFile::remove(lib.folder() + QStringLiteral("/deep.json"));
    const QByteArray damagedFile = "{\"version\":1,\"tracks\":[";
    if (damage == QStringLiteral("wrong, file")) writeAll(lib.catalogPath(), damagedFile);
    if (large) QVERIFY(QFileInfo(lib.databasePath()).size() > kLargeCatalogDatabaseBytes);
    const QString storedHex = QStringLiteral("SELECT hex(value_json) FROM app_catalog_kv WHERE key = 'catalog_v3'");
    const QByteArray damagedCopy = lib.sqlite(storedHex);
    const QString rows = QStringLiteral("SELECT (SELECT count(*) FROM tracks) || ' ' || (SELECT count(*) FROM hot_cues)");
    const QByteArray rowsBefore = lib.sqlite(rows);
    QCOMPARE(rowsBefore, large ? QByteArray::number(kBackgroundTracks) + " 3" : QByteArray("3 3"));

    // The wrong-typed copy is known as such at the first start only; two later starts prove that
    // what that start kept leaves the database alone.
    const int starts = wrongType ? 3 : 2;
    QStringList newTitles;
    for (int start = 0; start < starts; ++start) {
      // A song of its own for each start's import, so that each one saves.
      newTitles << QStringLiteral("New %1").arg(start);
      QVERIFY(soxTone(more->filePath(QStringLiteral("Artist - New %1.wav").arg(start)), 40));
      lib.build(true);
      waitForTheLibrary(lib.catalog());
      const QString notice = lib.controller->statusNotice().value_or(QString());
      QVERIFY2(notice.contains(QStringLiteral("The catalog copy in kavrel_library.db could not be read ") + reason) &&
                   notice.contains(start == 0 ? QStringLiteral("the library starts empty") : QStringLiteral("starts from library_catalog.json")) &&
                   notice.contains(QStringLiteral("its tracks and cues stay as they are")) &&
                   (!wrongType || start == 0 || notice.contains(QStringLiteral("since an earlier start"))),
               qPrintable(notice));
      QCOMPARE(lib.controller->libraryAlerts().join(QStringLiteral(" · ")), notice);
      importFrom(lib, more->path());
      lib.controller->dispose();
      QVERIFY(lib.controller->saveFailuresAtQuit().empty());
      lib.controller.reset();
      QCOMPARE(jq(readAll(lib.catalogPath()), QStringLiteral("[.tracks[].title] | sort")),
               QByteArray::fromStdString(ojson(toStd(newTitles)).dump()));
      QCOMPARE(lib.sqlite(rows), rowsBefore);
      QCOMPARE(lib.sqlite(storedHex), damagedCopy);
      // The stored text that could be parsed is kept beside the database, once.
      const QStringList kept = QDir(lib.folder()).entryList({QStringLiteral("kavrel_library.catalog.corrupt-*.json")});
      QCOMPARE(kept.size(), wrongType ? 1 : 0);
      if (wrongType) QCOMPARE(readAll(lib.folder() + QLatin1Char('/') + kept[0]).toHex().toUpper(), damagedCopy);
      const QStringList fileAside = QDir(lib.folder()).entryList({QStringLiteral("library_catalog.corrupt-*.json")});
      QCOMPARE(fileAside.size(), damage == QStringLiteral("wrong, file") ? 1 : 0);
      if (!fileAside.isEmpty()) QCOMPARE(readAll(lib.folder() + QLatin1Char('/') + fileAside[0]), damagedFile);
    }
  }

  // A remix the studio bounced into its own folder stays in the library through restarts, beside
  // a song of the music folder, wherever the home folder lies.
  void aStudioBounceStaysInTheLibrary() {
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    kavrel::test_support::TempDir home("kavrel-bounce-home");
    const QString vault = QString::fromStdString(home.path.string()) + QStringLiteral("/.kavreldj/MashupVault/FINAL");
    QVERIFY(QDir().mkpath(vault));
    const QString bounce = vault + QStringLiteral("/night_drive_122bpm_remix.wav");
    const QString song = music->filePath(QStringLiteral("Artist - Song.wav"));
    QVERIFY(soxTone(bounce, 40));
    QVERIFY(soxTone(song, 40));
    Library lib;
    ojson remix = entry("remix_1", bounce.toStdString());
    remix["title"] = "Night Drive (Afro Percussive 122 BPM Remix)";
    const ojson catalog{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", {remix, entry("song", song.toStdString())}}};
    writeAll(lib.catalogPath(), QByteArray::fromStdString(catalog.dump()));
    for (int start = 0; start < 2; ++start) {
      lib.build(true);
      QStringList ids;
      for (const KavrelTrack& t : lib.catalog().crateTracks()) ids << t.id;
      QCOMPARE(ids, (QStringList{QStringLiteral("remix_1"), QStringLiteral("song")}));
      lib.saveAndWait();
      QCOMPARE(jq(readAll(lib.catalogPath()), QStringLiteral("[.tracks[].id]")), QByteArray(R"(["remix_1","song"])"));
      // Not a sample to purge either.
      QCOMPARE(lib.controller->purgeSampleAndDemoTracks(), 0);
      lib.controller.reset();
    }
  }

  // Quitting waits for a save however long it takes (here longer than the five seconds the quit
  // used to give it) and says so on the status line meanwhile; a save that cannot end within the
  // quit's limit is reported as one that failed, naming its file.
  void quitFinishesTheSaves() {
    Library lib;
    lib.build(false);
    auto slow = std::make_shared<std::atomic<bool>>(true);
    lib.catalog().persister().setWriterForTesting([slow](const QString& path, const QByteArray& text) {
      // A drive that takes its time over the first write.
      if (slow->exchange(false)) QThread::sleep(6);
      AsyncCatalogPersister::writeTextAtomic(path, text);
    });
    lib.catalog().replaceTracks({track(QStringLiteral("a"), QStringLiteral("/music/House/a.mp3"))});
    lib.catalog().savePersistedLibrary();
    lib.catalog().replaceTracks({track(QStringLiteral("a"), QStringLiteral("/music/House/a.mp3")),
                                 track(QStringLiteral("b"), QStringLiteral("/music/House/b.mp3"))});
    lib.catalog().savePersistedLibrary();  // pending behind the first
    lib.controller->dispose();
    QVERIFY(lib.controller->saveFailuresAtQuit().empty());
    QCOMPARE(jq(readAll(lib.catalogPath()), QStringLiteral("[.tracks[].id]")), QByteArray(R"(["a","b"])"));
  }
  // The database copy that still cannot be written at quit (a folder stands where its file
  // belongs): the catalog file, saved at the same quit, keeps the changes, the quit says so, and
  // the next start copies them into the database. When the file's save fails too, they are lost.
  void aDatabaseCopyThatFailsAtQuitIsKeptInTheFile() {
    const std::unique_ptr<QTemporaryDir> music = songFiles();
    Library lib;
    lib.build(true);
    const KavrelTrack a = track(QStringLiteral("a"), music->filePath(QStringLiteral("Artist - Song a.wav")));
    const KavrelTrack b = track(QStringLiteral("b"), music->filePath(QStringLiteral("Artist - Song b.wav")));
    lib.catalog().replaceTracks({a});
    lib.saveAndWait();
    QCOMPARE(lib.storedCopy(), readAll(lib.catalogPath()));
    QVERIFY(QFile::remove(lib.databasePath()) && QDir().mkdir(lib.databasePath()));
    lib.catalog().replaceTracks({a, b});
    lib.catalog().savePersistedLibrary();
    lib.controller->dispose();
    const std::vector<SaveFailure>& failures = lib.controller->saveFailuresAtQuit();
    QCOMPARE(failures.size(), std::size_t(1));
    QCOMPARE(failures[0].path, lib.databasePath());
    QCOMPARE(failures[0].keptIn, lib.catalogPath());
    const QString quit = lib.controller->statusNotice().value_or(QString());
    QVERIFY2(quit.startsWith(QStringLiteral("Could not save kavrel_library.db when quitting: ")) &&
                 quit.endsWith(QStringLiteral(" — the changes are kept in library_catalog.json and the next start copies them "
                                              "into kavrel_library.db (%1)")
                                   .arg(lib.databasePath())),
             qPrintable(quit));
    QCOMPARE(jq(readAll(lib.catalogPath()), QStringLiteral("[.tracks[].id]")), QByteArray(R"(["a","b"])"));
    lib.controller.reset();

    // The next start reads the file and brings the copy level with it.
    QVERIFY(QDir().rmdir(lib.databasePath()));
    lib.build(true);
    QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(2));
    QTRY_COMPARE_WITH_TIMEOUT(lib.storedCopy(), readAll(lib.catalogPath()), 20000);

    // The file fails as well: the changes are lost.
    lib.catalog().persister().setWriterForTesting([](const QString& path, const QByteArray&) {
      throw FileSystemError(QStringLiteral("Cannot write"), path, ENOSPC);
    });
    lib.catalog().replaceTracks({a});
    lib.catalog().savePersistedLibrary();
    lib.controller->dispose();
    QCOMPARE(lib.controller->saveFailuresAtQuit().size(), std::size_t(1));
    QCOMPARE(lib.controller->saveFailuresAtQuit().front().keptIn, QString());
    QVERIFY2(lib.controller->statusNotice().value_or(QString()).startsWith(
                 QStringLiteral("Could not save library_catalog.json when quitting: No space left on device — the changes "
                                "since its last save are lost")),
             qPrintable(lib.controller->statusNotice().value_or(QString())));
  }

  void aSaveThatCannotEndIsReportedAtQuit() {
    Library lib;
    lib.build(false);
    auto gate = std::make_shared<QSemaphore>();
    auto left = std::make_shared<QSemaphore>();
    lib.catalog().persister().setWriterForTesting([gate, left](const QString&, const QByteArray&) {
      gate->acquire();
      left->release();
    });
    lib.catalog().setQuitSaveLimitForTesting(std::chrono::milliseconds(300));
    lib.catalog().replaceTracks({track(QStringLiteral("a"), QStringLiteral("/music/House/a.mp3"))});
    lib.catalog().savePersistedLibrary();
    lib.controller->dispose();
    const std::vector<SaveFailure>& failures = lib.controller->saveFailuresAtQuit();
    QCOMPARE(failures.size(), std::size_t(1));
    QCOMPARE(failures[0].path, lib.catalogPath());
    QCOMPARE(failures[0].reason, QStringLiteral("the save did not end within 0.3 s"));
    QVERIFY2(lib.controller->statusNotice().value_or(QString()).startsWith(QStringLiteral("Could not save library_catalog.json when quitting")),
             qPrintable(lib.controller->statusNotice().value_or(QString())));
    gate->release();
    QVERIFY(left->tryAcquire(1, 20000));
  }

  // While a routine pack is mounted every save path writes the DJ's own library: saving a
  // search as a smart crate, a crate mutation, a discovery run, bulk analysis and a sample purge.
  // After the unmount and a restart the file and the database copy hold the DJ's tracks only.
  void routinePackSavesKeepTheUsersLibrary() {
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const QString one = music->filePath(QStringLiteral("Artist - Song one.wav"));
    const QString two = music->filePath(QStringLiteral("Artist - Song two.wav"));
    QVERIFY(soxTone(one, 40));
    QVERIFY(soxTone(two, 40));
    kavrel::test_support::TempDir packDir("kavrel-pack");
    const QString pack = QString::fromStdString(packDir.path.string());
    QVERIFY(soxTone(pack + QStringLiteral("/drop.wav"), 3));
    writeAll(pack + QStringLiteral("/routine_v1.json"),
             R"({"schema":1,"name":"Battle","tracks":[{"id":"d","file":"drop.wav","title":"Drop"}]})");
    Library lib;
    lib.adjust = [](KavrelControllerOptions& options) { options.neighbours.makeRoutinePacks = RoutinePackServicePort::factory(); };
    lib.build(true);
    lib.catalog().replaceTracks({track(QStringLiteral("one"), one), track(QStringLiteral("two"), two)});
    lib.saveAndWait();
    const QByteArray users = R"(["one","two"])";
    auto heldByBoth = [&](const char* step) {
      const QByteArray file = readAll(lib.catalogPath());
      QVERIFY2(jq(file, QStringLiteral("[.tracks[].id]")) == users, step);
      QVERIFY2(lib.storedCopy() == file, step);
    };

    RoutinePackService& packs = RoutinePackService::of(*lib.controller);
    packs.loadRoutinePack(pack);
    QCOMPARE(lib.catalog().crateTracks().front().id, QStringLiteral("routine_d"));
    const kavrel::test_support::TempDir empty("kavrel-nothing-here");
    struct Step {
      const char* name;
      std::function<void()> run;
      // A discovery that finds nothing changes nothing and saves nothing.
      bool saves = true;
    };
    const std::vector<Step> steps{
        {"smart crate from the search", [&] { lib.controller->saveCurrentSearchAsSmartCrate(QStringLiteral("Peak")); }},
        {"crate mutation", [&] { lib.controller->libraryMaintenance().removeWatchedFolder(QStringLiteral("/nowhere")); }},
        {"discovery", [&] {
           const QFuture<int> done = lib.controller->discoverAllUserMusic(false, {QString::fromStdString(empty.path.string())}, false, false);
           QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 20000);
         }, false},
        {"bulk analysis", [&] {
           const QFuture<void> done = lib.controller->analyzeAllLibraryTracks(true);
           QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
         }},
        {"sample purge", [&] { (void)lib.controller->purgeSampleAndDemoTracks(); }},
    };
    for (const Step& step : steps) {
      QSignalSpy written(&lib.catalog().persister(), &AsyncCatalogPersister::written);
      step.run();
      if (step.saves)
        QTRY_VERIFY2_WITH_TIMEOUT(!written.isEmpty() && !lib.catalog().persister().saving(), step.name, 20000);
      else
        QVERIFY2(written.isEmpty() && !lib.catalog().persister().saving(), step.name);
      heldByBoth(step.name);
    }
    packs.unloadRoutinePack();
    lib.saveAndWait();
    heldByBoth("after the unmount");
    lib.controller.reset();

    Library again;
    again.sharedFolder = lib.folder();
    again.build(true);
    QStringList ids;
    for (const KavrelTrack& t : again.catalog().crateTracks()) ids << t.id;
    QCOMPARE(ids, (QStringList{"one", "two"}));
    heldByBoth("after the restart");
  }

  // On a full file system an import, a rating and a crate change each say on the status line
  // which file could not be saved and why; the state stays in memory, and once space is free
  // again the next change of each saves all of it. A start on the full file system, and one on it
  // mounted read-only, cannot open the library database: its notice gives the system's reason,
  // and the library starts from the file. The library tool exits with a failure.
  void fullDiskSavesSayWhatFailed() {
    if (::geteuid() != 0) QSKIP("mounting the small file system needs root");
    kavrel::test_support::TempDir base("kavrel-full-disk");
    const QString mount = QString::fromStdString(base.path.string()) + QStringLiteral("/fs");
    const kavrel::app::test::SmallMount fs(mount, "2m");
    if (!fs.mounted()) QSKIP("tmpfs cannot be mounted here");
    const QString home = mount + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.kavreldj")));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    struct RestoreHome {
      QByteArray value;
      ~RestoreHome() { qputenv("HOME", value); }
    } restoreHome{oldHome};
    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    for (const char* name : {"Artist - One.wav", "Artist - Two.wav", "Artist - Three.wav"})
      QVERIFY(soxTone(music->filePath(QString::fromLatin1(name)), 40));

    Library lib;
    lib.sharedFolder = mount + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(lib.sharedFolder));
    lib.build(true);
    // Fill what is left.
    const QString filler = mount + QStringLiteral("/filler");
    kavrel::app::test::SmallMount::fill(filler);

    auto noticeNames = [&](const char* file) {
      const QString notice = lib.controller->statusNotice().value_or(QString());
      return notice.contains(QStringLiteral("Could not save %1: No space left on device").arg(QLatin1String(file)));
    };
    const QFuture<int> imported = lib.controller->discoverAllUserMusic(false, {music->path()}, false, false);
    QTRY_VERIFY_WITH_TIMEOUT(imported.isFinished(), 30000);
    QCOMPARE(imported.result(), 3);
    QVERIFY2(noticeNames("library_catalog.json"), qPrintable(lib.controller->statusNotice().value_or(QString())));
    QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(3));

    const KavrelTrack first = lib.catalog().crateTracks().front();
    lib.catalog().metadata().setRating(first, 4);
    QTRY_VERIFY_WITH_TIMEOUT(noticeNames("track_metadata.json"), 10000);
    QCOMPARE(lib.catalog().metadata().ratingFor(first), 4);

    CrateCuratorService& crates = CrateCuratorService::of(*lib.controller);
    crates.createCrate(QStringLiteral("Warm-up"));
    QTRY_VERIFY_WITH_TIMEOUT(noticeNames("dj_crates.json"), 10000);

    // Space again: the next change of each saves what was kept.
    QFile::remove(filler);
    const KavrelTrack second = lib.catalog().crateTracks()[1];
    lib.catalog().metadata().setRating(second, 2);
    crates.createCrate(QStringLiteral("Peak"));
    lib.saveAndWait();
    QTRY_VERIFY_WITH_TIMEOUT(!lib.catalog().metadata().lastSaveFailure() && crates.lastSaveFailure() == std::nullopt &&
                                 QFileInfo::exists(home + QStringLiteral("/.kavreldj/dj_crates.json")),
                             10000);
    QCOMPARE(jq(readAll(lib.catalogPath()), QStringLiteral(".tracks | length")), QByteArray("3"));
    QCOMPARE(lib.storedCopy(), readAll(lib.catalogPath()));
    QCOMPARE(jq(readAll(lib.metadataPath()), QStringLiteral("[.tracks[].rating] | unique")), QByteArray("[2,4]"));
    QCOMPARE(jq(readAll(home + QStringLiteral("/.kavreldj/dj_crates.json")), QStringLiteral("[.crates[].name] | sort")),
             QByteArray(R"(["Peak","Warm-up"])"));
    lib.controller->dispose();
    QVERIFY(lib.controller->saveFailuresAtQuit().empty());
    lib.controller.reset();

    struct Start {
      const char* name;
      std::function<void()> prepare;
      const char* reason;
    };
    const Start starts[] = {
        {"a read-only file system", [&] { QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro", mount}), 0); },
         "Read-only file system"},
        {"a full file system",
         [&] {
           QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,rw", mount}), 0);
           kavrel::app::test::SmallMount::fill(filler);
         },
         "No space left on device"},
    };
    for (const Start& start : starts) {
      start.prepare();
      lib.build(true);
      const QString notice = QStringLiteral("The catalog copy in kavrel_library.db could not be read (the database does not open: ");
      const QStringList alerts = lib.controller->libraryAlerts();
      const bool named = std::any_of(alerts.begin(), alerts.end(), [&](const QString& alert) {
        return alert.startsWith(notice) && alert.contains(QStringLiteral("(%1))").arg(QLatin1String(start.reason)));
      });
      QVERIFY2(named, qPrintable(QLatin1String(start.name) + QStringLiteral(": ") + alerts.join(QStringLiteral(" | "))));
      QVERIFY2(lib.catalog().crateTracks().size() == 3, start.name);
      lib.controller->dispose();
      lib.controller.reset();
    }

    // The tool that imports into a catalog on the full file system fails.
    QVERIFY(QDir().mkpath(mount + QStringLiteral("/tool")));
    kavrel::app::test::SmallMount::fill(filler);
    QProcess tool;
    tool.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-library"),
               {"import", "--catalog", mount + QStringLiteral("/tool/library_catalog.json"), music->path()});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY2(tool.readAllStandardError().contains("No space left on device"), "the failure names its reason");
  }

  // While saves are held (the catalog file cannot be read, nor set aside on its read-only drive;
  // the library starts from its database copy) each status that reports a change of the library
  // says that the change is not saved: an import, the files added through the chooser (once their
  // analysis has run), the analysis and a purge, as the start-up discovery and analysis run them.
  // The start's notice says why the file could not be set aside and stays among the library
  // alerts; the quit says it too, and neither copy changes.
  void changesWhileSavesAreHeldSayTheyAreNotSaved() {
    if (::geteuid() != 0) QSKIP("mounting the read-only file system needs root");
    kavrel::test_support::TempDir base("kavrel-held-saves");
    const QString drive = QString::fromStdString(base.path.string()) + QStringLiteral("/drive");
    const kavrel::app::test::SmallMount fs(drive, "1m");
    if (!fs.mounted()) QSKIP("tmpfs cannot be mounted here");
    const QString catalog = drive + QStringLiteral("/library_catalog.json");
    const QByteArray damaged = R"({"tracks":[{"id":"one")";
    writeAll(catalog, damaged);
    // The library's lock file is there from an earlier run, so the lock is taken on the read-only
    // drive and the read failure is the one reason saves are held.
    writeAll(drive + QStringLiteral("/kavrel_library.lock"), QByteArray());
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro", drive}), 0);

    const std::unique_ptr<QTemporaryDir> music = kavrel::app::test::testMusicDir();
    const std::unique_ptr<QTemporaryDir> more = kavrel::app::test::testMusicDir();
    ojson tracks = ojson::array();
    for (const char* id : {"one", "two", "kick"}) {
      const QString path = music->filePath(QStringLiteral("Artist - %1.wav").arg(QLatin1String(id)));
      QVERIFY(soxTone(path, 40));
      ojson entry{{"id", id}, {"title", id}, {"artist", "Artist"}, {"assetPath", path.toStdString()}, {"durationS", 200},
                  {"isAnalyzed", false}, {"libraryUse", std::string(id) == "kick" ? "samples" : "play"}};
      tracks.push_back(std::move(entry));
    }
    QVERIFY(soxTone(more->filePath(QStringLiteral("Artist - New.wav")), 40));
    const std::unique_ptr<QTemporaryDir> chosen = kavrel::app::test::testMusicDir();
    const QString picked = chosen->filePath(QStringLiteral("Artist - Picked.wav"));
    QVERIFY(soxTone(picked, 40));
    Library lib;
    lib.sharedFolder = QString::fromStdString(base.path.string()) + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(lib.sharedFolder));
    lib.adjust = [&](KavrelControllerOptions& o) {
      o.libraryCatalogPathOverride = catalog;
      o.crateDbPath = lib.databasePath();
      o.musicDiscovery.pickAudio = [picked](bool, std::function<void(QStringList)> done) { done({picked}); };
    };
    const ojson document{{"version", 1}, {"catalogSchemaVersion", 2}, {"saveGeneration", 3}, {"tracks", tracks}};
    QVERIFY(KavrelBindings::crateSyncCatalogInWorker(lib.databasePath(), QByteArray::fromStdString(document.dump()),
                                                     kavrel::app::test::realEngineLoader()));
    const QByteArray stored = lib.storedCopy();

    struct Row {
      const char* name;
      std::function<void(KavrelController&)> change;
      const char* status;  // how the change's status begins
      std::size_t tracks;  // in the library afterwards
    };
    const Row rows[] = {
        {"an import",
         [&](KavrelController& c) {
           const QFuture<int> done = c.discoverAllUserMusic(false, {more->path()}, false, false);
           QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 30000);
         },
         "Discovered 1 songs — Ready to mix", 4},
        {"the files added through the chooser",
         [&](KavrelController& c) {
           const QFuture<void> done = c.pickLocalAudioViaNativeDialog(false);
           QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
           // The status comes once the analysis has run.
           QVERIFY(!c.isAnalyzingLibrary());
           QCOMPARE(c.catalog().crateTracks().front().assetPath, picked);
           QVERIFY(c.catalog().crateTracks().front().isAnalyzed);
         },
         "Imported & analyzed 1 track", 4},
        {"the analysis",
         [](KavrelController& c) {
           const QFuture<void> done = c.analyzeAllLibraryTracks();
           QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
         },
         "Analyzed 3 tracks · BPM, Camelot Keys & Energy ready", 3},
        {"a purge", [](KavrelController& c) { QCOMPARE(c.libraryMaintenance().purgeSampleAndDemoTracks(), 1); },
         "Removed 1 sample/demo file", 2},
    };
    for (const Row& row : rows) {
      lib.build(true);
      KavrelController& c = *lib.controller;
      QCOMPARE(lib.catalog().crateTracks().size(), std::size_t(3));
      const std::optional<QString> held = lib.catalog().savesHeldReason();
      QVERIFY2(held && held->startsWith(QStringLiteral("library_catalog.json could not be read (")), row.name);
      QVERIFY2(held->contains(QStringLiteral(" nor set aside (Read-only file system): ")), qPrintable(*held));
      QVERIFY2(c.libraryAlerts() == QStringList{*held}, row.name);
      row.change(c);
      const QString status = c.statusNotice().value_or(QString());
      QVERIFY2(status == QString::fromUtf8(row.status) + QStringLiteral(" · Not saved: ") + *held,
               qPrintable(QLatin1String(row.name) + QStringLiteral(": ") + status));
      QVERIFY2(lib.catalog().crateTracks().size() == row.tracks, row.name);
      QVERIFY2(c.libraryAlerts() == QStringList{*held}, row.name);
      c.dispose();
      const QString quit = c.statusNotice().value_or(QString());
      QVERIFY2(quit.startsWith(QStringLiteral("Could not save library_catalog.json when quitting: it could not be read (")) &&
                   quit.contains(QStringLiteral(") nor set aside (Read-only file system) — ")),
               qPrintable(quit));
      QVERIFY2(readAll(catalog) == damaged && lib.storedCopy() == stored, row.name);
      lib.controller.reset();
    }
  }

  void deckStarsAndARatingJustBeforeDisposal() {
    Library lib;
    lib.build(false);
    lib.controller->setStarRating(KavrelDeckId::c, 0);
    QCOMPARE(lib.controller->deck(KavrelDeckId::c).starRating, 1);
    const KavrelTrack t = track(QStringLiteral("x"), QStringLiteral("/music/House/x.mp3"));
    lib.catalog().replaceTracks({t});
    lib.controller->loadTrack(KavrelDeckId::a, t);
    lib.controller->setStarRating(KavrelDeckId::a, 9);
    QCOMPARE(lib.controller->deck(KavrelDeckId::a).starRating, 5);
    QCOMPARE(lib.catalog().starRatingForTrack(QStringLiteral("x")), 5);
    QCOMPARE(lib.catalog().metadata().ratingFor(t), 5);
    // Unloving in the store mirrors the restored rating to the deck.
    lib.catalog().metadata().toggleFavorite(t);
    lib.catalog().metadata().toggleFavorite(t);
    QCOMPARE(lib.controller->deck(KavrelDeckId::a).starRating, 5);
    lib.catalog().metadata().setRating(t, 3);
    QCOMPARE(lib.controller->deck(KavrelDeckId::a).starRating, 3);
    QVERIFY(!QFileInfo::exists(lib.metadataPath()));
    lib.controller->dispose();
    QCOMPARE(jq(readAll(lib.metadataPath()), QStringLiteral(".tracks[\"id:x\"].rating")), QByteArray("3"));
  }
};

KAVREL_TEST_SUITE(CatalogWiringTest)

}  // namespace catalog_wiring_test

#include "catalog_wiring_test.moc"
