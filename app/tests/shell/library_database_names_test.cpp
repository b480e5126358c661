// The library's files as other programs and the file system leave them, through the window and
// through kavrel-library: a catalog (and its database copy) that holds a lone surrogate escape, as
// other JSON writers write a cut emoji, opens whole with U+FFFD in its place; `meta` beside a
// running KavrelDJ changes nothing; a side file of the library database that is a pipe stops the
// open with a word and hangs nothing; a side file with a second name keeps that file byte for
// byte, and a log left by a killed writer still gives every row; a database link to another
// program's SQLite file leaves it byte for byte, and one to an empty file becomes the library's;
// files picked just before the window closes are in the library at the next start.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QProcess>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../library/library_tool_run.h"
#include "../library/test_music_root.h"
#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "library/catalog/library_lock.h"
#include "library/catalog/track_metadata_store.h"
#include "real_engine_loader.h"
#include "shell/application_neighbours.h"
#include "shell/kavrel_app.h"
#include "shell/library_lock_wait.h"
#include "shell/platform_bridge.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::TempHome;

namespace library_database_names_test {

const QString kTitle = QStringLiteral("Cut Emoji \uFFFD");

// The window of one start over the library of the test's home, as the application builds it.
struct Window {
  explicit Window(std::function<void(QStringList)>* picked = nullptr) {
    clock.start();
    window.resize(1280, 800);
    takeLibraryLockForStart(window, applicationCatalogPath(), [&](std::shared_ptr<LibraryLock> lock) {
      KavrelControllerOptions options = applicationControllerOptions(false);
      options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
      options.autoStartTicker = false;
      options.autoDiscoverOnEmpty = false;
      options.libraryLock = std::move(lock);
      if (picked != nullptr)
        options.musicDiscovery.pickAudio = [picked](bool, std::function<void(QStringList)> done) { *picked = std::move(done); };
      controller = std::make_unique<KavrelController>(std::move(options));
      window.setCentralWidget(new KavrelApp(*controller, false));
    });
    window.show();
  }
  ~Window() { close(); }
  // Waits for the whole library.
  bool loaded() {
    if (!controller) return false;
    QElapsedTimer waited;
    waited.start();
    while (controller->catalog().hydrating() && waited.elapsed() < 60000) QTest::qWait(10);
    return !controller->catalog().hydrating();
  }
  QStringList alerts() const { return controller->libraryAlerts(); }
  QString alertText() const { return alerts().join(QStringLiteral(" | ")); }
  void close() {
    if (!controller) return;
    window.close();
    controller->dispose();
    delete window.takeCentralWidget();
    controller.reset();
  }

  QElapsedTimer clock;
  QMainWindow window;
  std::unique_ptr<KavrelController> controller;
};

QByteArray hashOf(const QString& path) { return QCryptographicHash::hash(TempHome::read(path), QCryptographicHash::Sha256); }

// Runs a Python script with `args` (sqlite3 of the standard library); its exit status.
int python(const QString& script, const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
  if (!p.waitForFinished(30000)) return -1;
  if (p.exitStatus() != QProcess::NormalExit) return -9;
  if (p.exitCode() != 0) qWarning("%s", p.readAllStandardError().constData());
  return p.exitCode();
}

// A catalog of three tracks whose middle title ends in half an emoji, written as the escape of its
// lone surrogate.
QByteArray surrogateCatalog(std::int64_t saveGeneration) {
  QByteArray text = kavrel::app::test::offlineCatalog(3, saveGeneration);
  text.replace("\"Song 1 (Extended Club Mix)\"", "\"Cut Emoji \\ud83d\"");
  return text;
}

QString titleOf(const KavrelController& c, const QString& id) {
  for (const KavrelTrack& t : c.catalog().tracks())
    if (t.id == id) return t.title;
  return {};
}

// One start and save over the home's catalog, which makes its database copy.
void startAndSave() {
  Window first;
  QVERIFY(first.loaded());
  first.controller->catalog().savePersistedLibrary();
  first.close();
}

QStringList importArgs(const TempHome& home) {
  return {QStringLiteral("import"), QStringLiteral("--catalog"), applicationCatalogPath(), QStringLiteral("--db"),
          home.file(QStringLiteral("kavrel_library.db")), home.root() + QStringLiteral("/no-music")};
}

class LibraryDatabaseNamesTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { KavrelPlatformBridge::resetForTests(); }
  void cleanup() { KavrelPlatformBridge::resetForTests(); }

  // The catalog file, then the database copy (the newer of the two), holding the escape: the
  // window and the tool read every track with U+FFFD in the title, the next save writes U+FFFD;
  // a note of the track metadata store with the escape reads the same way.
  void aLoneSurrogateEscapeReadsAsTheReplacementCharacter() {
    auto music = kavrel::app::test::testMusicDir();
    for (const bool inDatabase : {false, true}) {
      const QByteArray label = inDatabase ? "the database copy" : "the catalog file";
      TempHome home;
      KavrelPlatformBridge::resetForTests();
      const QString catalog = applicationCatalogPath();
      const QString database = home.file(QStringLiteral("kavrel_library.db"));
      if (inDatabase) {
        home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 1));
        startAndSave();
        QVERIFY(kavrel::app::test::storedCatalogCopy(database).contains("\"tracks\""));
        QCOMPARE(python(QStringLiteral("import sqlite3, sys\n"
                                       "db = sqlite3.connect(sys.argv[1])\n"
                                       "db.execute(\"UPDATE app_catalog_kv SET value_json = ? WHERE key = 'catalog_v3'\", (sys.argv[2],))\n"
                                       "db.commit()\n"),
                        {database, QString::fromUtf8(surrogateCatalog(1000))}),
                 0);
      } else {
        home.write(QStringLiteral("library_catalog.json"), surrogateCatalog(1));
      }
      {
        Window window;
        QVERIFY2(window.loaded(), label.constData());
        QVERIFY2(window.controller->catalog().tracks().size() == 3, (label + ": " + window.alertText().toUtf8()).constData());
        QCOMPARE(titleOf(*window.controller, QStringLiteral("t1")), kTitle);
        QVERIFY2(window.alerts().filter(QStringLiteral("could not be read")).isEmpty(), qPrintable(window.alertText()));
        window.controller->catalog().savePersistedLibrary();
        window.close();
      }
      const QByteArray saved = TempHome::read(catalog);
      QVERIFY2(saved.contains(kTitle.toUtf8()) && !saved.contains("\\ud83d"), label.constData());
      QCOMPARE(kavrel::app::test::storedCatalogCopy(database), saved);

      // The tool, over the escape again.
      QFile::remove(catalog);
      home.write(QStringLiteral("library_catalog.json"), surrogateCatalog(5000));
      const kavrel::app::test::ToolRun load =
          kavrel::app::test::runTool(home.root(), {QStringLiteral("load"), QStringLiteral("--catalog"), catalog});
      QCOMPARE(load.code, 0);
      QCOMPARE(load.out["tracks"].size(), std::size_t(3));
      QCOMPARE(QString::fromStdString(load.out["tracks"][1].value("title", std::string())), kTitle);
      const QString song = music->filePath(QStringLiteral("Artist - New %1.wav").arg(inDatabase));
      kavrel::app::test::toolTone(song);
      const kavrel::app::test::RawToolRun import = kavrel::app::test::runToolRaw(
          home.root(), {QStringLiteral("import"), QStringLiteral("--catalog"), catalog, QStringLiteral("--db"), database,
                        QStringLiteral("--pick"), song});
      QVERIFY2(import.code == 0, import.err.constData());
      QCOMPARE(nlohmann::ordered_json::parse(import.out.toStdString()).value("libraryCount", 0), 4);
      QVERIFY(TempHome::read(catalog).contains(kTitle.toUtf8()));
      QVERIFY(kavrel::app::test::storedCatalogCopy(database).contains(kTitle.toUtf8()));
    }

    // The track metadata store.
    TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(2, 1));
    const QStringList meta{QStringLiteral("meta"), QStringLiteral("--catalog"), applicationCatalogPath(), QStringLiteral("--track"),
                           QStringLiteral("t0")};
    QCOMPARE(kavrel::app::test::runTool(home.root(), meta + QStringList{QStringLiteral("--note"), QStringLiteral("NOTE")}).code, 0);
    const QString store = home.file(QStringLiteral("track_metadata.json"));
    QByteArray text = TempHome::read(store);
    QVERIFY(text.contains("\"NOTE\""));
    text.replace("\"NOTE\"", "\"Cut \\ud83d\"");
    QFile::remove(store);
    home.write(QStringLiteral("track_metadata.json"), text);
    const kavrel::app::test::ToolRun read = kavrel::app::test::runTool(home.root(), meta + QStringList{QStringLiteral("--rate"), QStringLiteral("4")});
    QCOMPARE(read.code, 0);
    QCOMPARE(QString::fromStdString(read.out.value("notes", std::string())), QStringLiteral("Cut \uFFFD"));
    QCOMPARE(read.out.value("rating", 0), 4);
    QVERIFY(TempHome::read(store).contains("Cut \xEF\xBF\xBD"));
  }

  // `meta` while the app holds the library: exit 1 with the reason, the store byte for byte; the
  // app's next save of the store keeps the app's own values.
  void metaBesideTheRunningAppChangesNothing() {
    TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(2, 1));
    const QString store = home.file(QStringLiteral("track_metadata.json"));
    Window app;
    QVERIFY(app.loaded());
    TrackMetadataStore& metadata = app.controller->catalog().metadata();
    const KavrelTrack track = app.controller->catalog().tracks().front();
    metadata.setRating(track, 3);
    QVERIFY(metadata.flush());
    const QByteArray before = TempHome::read(store);
    QVERIFY(!before.isEmpty());
    for (int run = 0; run < 2; ++run) {
      const kavrel::app::test::RawToolRun meta = kavrel::app::test::runToolRaw(
          home.root(), {QStringLiteral("meta"), QStringLiteral("--catalog"), applicationCatalogPath(), QStringLiteral("--track"), track.id,
                        QStringLiteral("--rate"), QStringLiteral("5"), QStringLiteral("--note"), QStringLiteral("From the tool")});
      QCOMPARE(meta.code, 1);
      QVERIFY2(meta.err.contains("kavrel-library meta: the library at ") && meta.err.contains(" is left as it is: "), meta.err.constData());
      QCOMPARE(TempHome::read(store), before);
    }
    metadata.recordPlay(track);
    QVERIFY(metadata.flush());
    const QByteArray text = TempHome::read(store);
    QVERIFY2(!text.contains("From the tool"), text.constData());
    // Every name the store keeps the track under holds the app's rating and play.
    const nlohmann::ordered_json saved = nlohmann::ordered_json::parse(text.toStdString());
    int entries = 0;
    for (const auto& [key, entry] : saved["tracks"].items()) {
      ++entries;
      QVERIFY2(entry.value("playCount", 0) == 1 && entry.value("rating", 0) == 3, text.constData());
    }
    QVERIFY(entries > 0);
  }

  // A named pipe at the journal's name: the window shows within 2 s and says which name stopped
  // the database; the tool's import ends and says it too. The pipe stays a pipe and the catalog
  // file keeps every track.
  void aPipeAtTheJournalStopsTheDatabaseWithAWord() {
    TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 1));
    const QString journal = home.file(QStringLiteral("kavrel_library.db-journal"));
    const QString why = QStringLiteral("kavrel_library.db-journal is a named pipe, not a regular file");
    QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0644), 0);
    for (int run = 0; run < 2; ++run) {
      Window window;
      QVERIFY(window.controller);
      QVERIFY(QTest::qWaitForWindowExposed(&window.window, 2000));
      QVERIFY(!window.window.grab().isNull());
      QTRY_VERIFY_WITH_TIMEOUT(!window.alerts().filter(why).isEmpty(), 2000 - int(std::min<qint64>(window.clock.elapsed(), 1900)));
      QVERIFY2(window.clock.elapsed() < 2000, qPrintable(QString::number(window.clock.elapsed())));
      QCOMPARE(window.controller->catalog().tracks().size(), std::size_t(3));
    }
    // The tool: an import that adds a song, whose save of the database fails.
    auto music = kavrel::app::test::testMusicDir();
    for (int run = 0; run < 2; ++run) {
      const QString song = music->filePath(QStringLiteral("Artist - Piped %1.wav").arg(run));
      kavrel::app::test::toolTone(song);
      const kavrel::app::test::RawToolRun import = kavrel::app::test::runToolRaw(
          home.root(),
          {QStringLiteral("import"), QStringLiteral("--catalog"), applicationCatalogPath(), QStringLiteral("--db"),
           home.file(QStringLiteral("kavrel_library.db")), QStringLiteral("--pick"), song},
          60000);
      QVERIFY2(import.code == 1, import.err.constData());
      QVERIFY2(import.err.contains(why.toUtf8()), import.err.constData());
      QVERIFY(kavrel::app::test::catalogTrackPaths(TempHome::read(applicationCatalogPath())).contains(song));
    }
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(journal).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    QVERIFY(!QFileInfo::exists(home.file(QStringLiteral("kavrel_library.db"))));
    QCOMPARE(kavrel::app::test::catalogTrackPaths(TempHome::read(applicationCatalogPath())).size(), 5);
  }

  // Second names of the database's side files: a shared-memory index (an 11-byte file, a
  // 100,000-byte file) keeps its other file byte for byte through the tool and the window; a
  // write-ahead log that a killed writer left, with a second name from a backup, gives every row
  // of its last commit and its other file keeps its bytes.
  void sideFilesWithSecondNamesKeepTheirOtherFiles() {
    for (const int size : {11, 100000}) {
      for (const bool viaTool : {true, false}) {
        TempHome home;
        KavrelPlatformBridge::resetForTests();
        home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 1));
        startAndSave();
        const QString backup = home.root() + QStringLiteral("/backup-shm");
        {
          QFile f(backup);
          QVERIFY(f.open(QIODevice::WriteOnly));
          f.write(QByteArray(size, 's'));
        }
        const QString shm = home.file(QStringLiteral("kavrel_library.db-shm"));
        QFile::remove(shm);
        QCOMPARE(::link(QFile::encodeName(backup).constData(), QFile::encodeName(shm).constData()), 0);
        home.write(QStringLiteral("library_catalog.json.new"), kavrel::app::test::offlineCatalog(4, 50));
        QFile::remove(applicationCatalogPath());
        QVERIFY(QFile::rename(home.file(QStringLiteral("library_catalog.json.new")), applicationCatalogPath()));
        if (viaTool) {
          const kavrel::app::test::RawToolRun import = kavrel::app::test::runToolRaw(home.root(), importArgs(home));
          QVERIFY2(import.code == 0, import.err.constData());
        } else {
          Window window;
          QVERIFY(window.loaded());
          QCOMPARE(window.controller->catalog().tracks().size(), std::size_t(4));
          window.controller->catalog().savePersistedLibrary();
        }
        QCOMPARE(TempHome::read(backup), QByteArray(size, 's'));
        QCOMPARE(kavrel::app::test::catalogTrackPaths(kavrel::app::test::storedCatalogCopy(home.file(QStringLiteral("kavrel_library.db")))).size(),
                 4);
      }
    }

    // A log left by a writer killed after its commit, with a second name.
    TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 1));
    startAndSave();
    const QString database = home.file(QStringLiteral("kavrel_library.db"));
    QCOMPARE(python(QStringLiteral("import os, signal, sqlite3, sys\n"
                                   "db = sqlite3.connect(sys.argv[1])\n"
                                   "db.execute('PRAGMA journal_mode = WAL')\n"
                                   "db.execute(\"UPDATE app_catalog_kv SET value_json = ? WHERE key = 'catalog_v3'\", (sys.argv[2],))\n"
                                   "db.commit()\n"
                                   "os.kill(os.getpid(), signal.SIGKILL)\n"),
                    {database, QString::fromUtf8(kavrel::app::test::offlineCatalog(6, 900))}),
             -9);
    const QString wal = database + QStringLiteral("-wal");
    QVERIFY(QFileInfo(wal).size() > 0);
    const QString backup = home.root() + QStringLiteral("/backup-wal");
    QCOMPARE(::link(QFile::encodeName(wal).constData(), QFile::encodeName(backup).constData()), 0);
    const QByteArray kept = hashOf(backup);
    {
      Window window;
      QVERIFY(window.loaded());
      QVERIFY2(window.controller->catalog().tracks().size() == 6, qPrintable(window.alertText()));
    }
    QCOMPARE(hashOf(backup), kept);
    QCOMPARE(kavrel::app::test::catalogTrackPaths(kavrel::app::test::storedCatalogCopy(database)).size(), 6);
  }

  // The database's name a link: to another program's database of one table, or one whose
  // `tracks` table is another program's, it is refused with a word by the tool and the window,
  // and the file stays byte for byte with no side file beside it; to an empty file it becomes the
  // library's database with every track.
  void aDatabaseLinkIsFollowedOnlyToALibrary() {
    struct Case {
      const char* label;
      const char* sql;
    };
    const std::vector<Case> foreign = {
        {"one table", "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO notes (text) VALUES ('the DJ''s notes');"},
        {"a tracks table of its own",
         "CREATE TABLE tracks (id INTEGER PRIMARY KEY, name TEXT, seconds REAL); INSERT INTO tracks (name, seconds) VALUES ('x', 1);"},
    };
    for (const Case& c : foreign) {
      TempHome home;
      KavrelPlatformBridge::resetForTests();
      home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 1));
      const QString target = home.root() + QStringLiteral("/other/their.db");
      QVERIFY(QDir().mkpath(QFileInfo(target).path()));
      QCOMPARE(python(QStringLiteral("import sqlite3, sys\n"
                                     "db = sqlite3.connect(sys.argv[1])\n"
                                     "db.executescript(sys.argv[2])\n"
                                     "db.close()\n"),
                      {target, QString::fromUtf8(c.sql)}),
               0);
      QVERIFY(QFile::link(target, home.file(QStringLiteral("kavrel_library.db"))));
      const QByteArray before = TempHome::read(target);
      const QStringList otherBefore = QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden);
      const QString why = QStringLiteral("which holds another program's database");
      for (int run = 0; run < 2; ++run) {
        const kavrel::app::test::RawToolRun import = kavrel::app::test::runToolRaw(home.root(), importArgs(home));
        QVERIFY2(import.code == 1 && import.err.contains(why.toUtf8()), (c.label + QByteArray(": ") + import.err).constData());
        Window window;
        QVERIFY(window.loaded());
        QVERIFY2(!window.alerts().filter(why).isEmpty(), qPrintable(window.alertText()));
        QCOMPARE(window.controller->catalog().tracks().size(), std::size_t(3));
        window.controller->catalog().savePersistedLibrary();
        window.close();
        QVERIFY2(TempHome::read(target) == before, c.label);
        QCOMPARE(QDir(QFileInfo(target).path()).entryList(QDir::Files | QDir::Hidden), otherBefore);
      }
      QVERIFY(QFileInfo(home.file(QStringLiteral("kavrel_library.db"))).isSymLink());
    }

    // An empty file on another drive.
    TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 1));
    const QString target = home.root() + QStringLiteral("/drive/kavrel_library.db");
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    {
      QFile f(target);
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(target, home.file(QStringLiteral("kavrel_library.db"))));
    const kavrel::app::test::RawToolRun import = kavrel::app::test::runToolRaw(home.root(), importArgs(home));
    QVERIFY2(import.code == 0, import.err.constData());
    QCOMPARE(kavrel::app::test::catalogTrackPaths(kavrel::app::test::storedCatalogCopy(target)).size(), 3);
    QVERIFY(QFileInfo(home.file(QStringLiteral("kavrel_library.db"))).isSymLink());
  }

  // A file picked, and the window closed at once: the quit saves it, and the next start has it.
  void aPickClosedAtOnceIsInTheLibraryAtTheNextStart() {
    auto music = kavrel::app::test::testMusicDir();
    for (int run = 0; run < 2; ++run) {
      const QString song = music->filePath(QStringLiteral("Artist - Picked %1.wav").arg(run));
      kavrel::app::test::toolTone(song);
      TempHome home;
      KavrelPlatformBridge::resetForTests();
      home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(2, 1));
      {
        std::function<void(QStringList)> chosen;
        Window window(&chosen);
        QVERIFY(window.loaded());
        (void)window.controller->pickLocalAudioViaNativeDialog(false);
        QVERIFY(chosen);
        chosen({song});
        QTest::qWait(run == 0 ? 0 : 50);
        window.close();
      }
      KavrelPlatformBridge::resetForTests();
      Window next;
      QVERIFY(next.loaded());
      QStringList paths;
      for (const KavrelTrack& t : next.controller->catalog().tracks()) paths << t.assetPath;
      QVERIFY2(paths.contains(song), qPrintable(paths.join(QStringLiteral(", "))));
      QCOMPARE(paths.size(), 3);
    }
  }
};

KAVREL_TEST_SUITE(LibraryDatabaseNamesTest)

}  // namespace library_database_names_test

#include "library_database_names_test.moc"
