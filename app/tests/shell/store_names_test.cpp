// What is planted where the stores live stays as it is: every store of the data folder, at its own
// name and at each name a writer of an earlier version used ("<name>.tmp", the legacy streaming
// clean-up's "library_catalog.json.streaming-cleanup.tmp", the settings' ".bak"), planted as a link
// to a file, a link to a folder, a link to nothing, a second name of another file and a named
// pipe. A start that reads every store and saves every one (the catalog with streamed previews to
// clean up, its database copy, the track metadata, the library edits, the crates, the settings,
// the accepted devices, the waveform cache and the word cache) leaves the planted name and what
// it names byte for byte, and neither the start nor the save waits on a pipe. Where the store's
// own name is taken, the store is told and left alone; where only an old name is, the store is
// saved as usual. A catalog that is a pipe hangs neither the window nor the tool.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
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

#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/crate_curator_service.h"
#include "crates/tools/pro_library_edit_service.h"
#include "library/catalog/library_lock.h"
#include "library/catalog/track_metadata_store.h"
#include "performance/pads/performance_pads_service.h"
#include "../library/library_tool_run.h"
#include "real_engine_loader.h"
#include "settings/settings_service.h"
#include "shell/application_neighbours.h"
#include "shell/kavrel_app.h"
#include "shell/library_lock_wait.h"
#include "shell/platform_bridge.h"
#include "state/accepted_devices_store.h"
#include "state/waveform/waveform_cache.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace store_names_test {

enum class Kind { linkToFile, linkToFolder, danglingLink, hardLink, pipe };
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::linkToFile: return "a link to a file";
    case Kind::linkToFolder: return "a link to a folder";
    case Kind::danglingLink: return "a dangling link";
    case Kind::hardLink: return "a second name of another file";
    case Kind::pipe: return "a named pipe";
  }
  return "";
}

const QString kWaveKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

KavrelTrack wordTrack() {
  KavrelTrack track;
  track.id = QStringLiteral("words-1");
  track.assetPath = QStringLiteral("/media/nobody/GONE/Music/Singer - Words.mp3");
  return track;
}

// The stores of the data folder "<home>/.kavreldj", by their names there.
struct Store {
  const char* what;
  QString name;
  // The names earlier versions wrote it through.
  QStringList oldNames;
};

std::vector<Store> stores() {
  const QString words = QStringLiteral("word_pads_cache/") + QFileInfo(*PerformancePadsService::_wordCacheFileFor(wordTrack())).fileName();
  return {
      {"the catalog", QStringLiteral("library_catalog.json"),
       {QStringLiteral("library_catalog.json.tmp"), QStringLiteral("library_catalog.json.streaming-cleanup.tmp")}},
      {"the library database", QStringLiteral("kavrel_library.db"), {}},
      {"the track metadata", QStringLiteral("track_metadata.json"), {QStringLiteral("track_metadata.json.tmp")}},
      {"the library edits", QStringLiteral("pro_library_edit_v1.json"), {QStringLiteral("pro_library_edit_v1.json.tmp")}},
      {"the crates", QStringLiteral("dj_crates.json"), {QStringLiteral("dj_crates.json.tmp")}},
      {"the settings", QStringLiteral("settings/settings.json"),
       {QStringLiteral("settings/settings.json.tmp"), QStringLiteral("settings/settings.json.bak")}},
      {"the accepted devices", QStringLiteral("accepted_devices_v1.json"), {QStringLiteral("accepted_devices_v1.json.tmp")}},
      {"the waveform cache", QStringLiteral("waveforms/") + kWaveKey + QStringLiteral(".kwvf"), {}},
      {"the word cache", words, {words + QStringLiteral(".tmp")}},
  };
}

QByteArray hashOf(const QString& path) {
  return QCryptographicHash::hash(kavrel::app::test::TempHome::read(path), QCryptographicHash::Sha256).toHex();
}

// Every name below `folder` with what it is: a link's target, a pipe, a folder, a file's hash.
QMap<QString, QString> treeOf(const QString& folder) {
  QMap<QString, QString> out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    QString what;
    if (S_ISLNK(st.st_mode)) what = QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    else if (S_ISFIFO(st.st_mode)) what = QStringLiteral("pipe");
    else if (S_ISDIR(st.st_mode)) what = QStringLiteral("folder");
    else what = QString::fromLatin1(hashOf(path));
    out.insert(QDir(folder).relativeFilePath(path), what);
  }
  return out;
}

void copyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = to + QLatin1Char('/') + entry.fileName();
    if (entry.isDir()) copyTree(entry.filePath(), target);
    else QFile::copy(entry.filePath(), target);
  }
}

std::unique_ptr<KavrelController> startOver(const QString& catalogPath) {
  KavrelControllerOptions options = applicationControllerOptions(false);
  options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.libraryLock = std::make_shared<LibraryLock>(catalogPath);
  return std::make_unique<KavrelController>(std::move(options));
}

// One start that reads every store and saves each: the DJ rates, files, edits and names
// themselves; a controller is accepted, a waveform and a track's words are cached.
void startAndSaveEveryStore(const kavrel::app::test::TempHome& home, const QString& mark) {
  {
    std::unique_ptr<KavrelController> c = startOver(applicationCatalogPath());
    QTRY_VERIFY_WITH_TIMEOUT(!c->catalog().hydrating(), 60000);
    if (!c->catalog().tracks().empty()) {
      c->catalog().metadata().setRating(c->catalog().tracks().front(), 3);
      c->catalog().metadata().setNotes(c->catalog().tracks().front(), mark);
    }
    (void)CrateCuratorService::of(*c).createCrate(mark);
    ProLibraryEditService::of(*c).toggleVerticalWaveforms();
    (void)c->settings().set(QStringLiteral("app.stageName"), mark);
    c->catalog().savePersistedLibrary();
    c->dispose();
  }
  AcceptedDevicesStore accepted(home.file(QString()));
  try {
    accepted.load();
    accepted.save({AcceptedDevice{QStringLiteral("midi:") + mark, QStringLiteral("generic"), UtcMicros{}}});
  } catch (const FileSystemError&) {
  }
  WaveformCache cache(QFile::encodeName(home.file(QStringLiteral("waveforms"))).toStdString());
  try {
    (void)cache.read(kWaveKey.toStdString());
  } catch (const std::exception&) {
  }
  const QByteArray wave = mark.toUtf8() + QByteArray(64, 'w');
  try {
    cache.write(kWaveKey.toStdString(), std::span(reinterpret_cast<const std::uint8_t*>(wave.constData()), std::size_t(wave.size())));
  } catch (const std::exception&) {
  }
  (void)PerformancePadsService::_loadWordSidecarOrCacheSync(wordTrack());
  PerformancePadsService::_saveWordCacheSync(wordTrack(), {WordPadSlice{0, mark, 1.0, 1.5, false}});
}

class StoreNamesTest : public QObject {
  Q_OBJECT
 private slots:
  void whatIsPlantedWhereAStoreLivesStaysAsItIs() {
    // Every store made once by a first run, then copied into each case's home.
    QTemporaryDir seed;
    {
      kavrel::app::test::TempHome home;
      KavrelPlatformBridge::resetForTests();
      home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 7));
      startAndSaveEveryStore(home, QStringLiteral("First"));
      for (const Store& store : stores()) QVERIFY2(QFileInfo::exists(home.file(store.name)), store.what);
      copyTree(home.file(QString()), seed.filePath(QStringLiteral("data")));
    }
    struct Row {
      bool ownNames;
      Kind kind;
    };
    std::vector<Row> rows;
    for (const bool own : {true, false})
      for (const Kind kind : {Kind::linkToFile, Kind::linkToFolder, Kind::danglingLink, Kind::hardLink, Kind::pipe})
        rows.push_back({own, kind});
    for (const Row& row : rows) {
      const QByteArray label = QByteArray(row.ownNames ? "at the stores' own names, " : "at the old names, ") + kindName(row.kind);
      kavrel::app::test::TempHome home;
      KavrelPlatformBridge::resetForTests();
      copyTree(seed.filePath(QStringLiteral("data")), home.file(QString()));
      // The clean-up of streamed previews rewrites the catalog file at the start (the newer copy).
      if (!row.ownNames) {
        const QString path = home.file(QStringLiteral("library_catalog.json"));
        nlohmann::ordered_json catalog = nlohmann::ordered_json::parse(kavrel::app::test::TempHome::read(path).toStdString());
        catalog["tracks"].push_back({{"id", "stream_1"}, {"title", "Preview"}, {"assetPath", "asset:cache/p.mp3"}});
        catalog["saveGeneration"] = 1000;
        QFile::remove(path);
        home.write(QStringLiteral("library_catalog.json"), QByteArray::fromStdString(catalog.dump()));
      }
      const QString outside = home.root() + QStringLiteral("/outside");
      QVERIFY(QDir().mkpath(outside));
      // What each planted name names, outside the data folder.
      struct Planted {
        QString name;
        QString target;
        QByteArray targetHash;
      };
      std::vector<Planted> planted;
      QMap<QString, QByteArray> storeBefore;
      int n = 0;
      for (const Store& store : stores()) {
        storeBefore.insert(store.name, hashOf(home.file(store.name)));
        const QStringList names = row.ownNames ? QStringList{store.name} : store.oldNames;
        for (const QString& name : names) {
          const QString path = home.file(name);
          const QString target = outside + QStringLiteral("/planted-%1").arg(++n);
          QFile::remove(path);
          switch (row.kind) {
            case Kind::linkToFile:
            case Kind::hardLink: {
              if (store.name == QStringLiteral("kavrel_library.db")) {
                // The database's name names another program's database, which no start makes
                // into the library's.
                QProcess sql;
                sql.start(QStringLiteral("sqlite3"), {target, QStringLiteral("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('the DJ''s own');")});
                QVERIFY(sql.waitForFinished(20000) && sql.exitCode() == 0);
              } else {
                QFile f(target);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("the DJ's own notes " + QByteArray::number(n) + "\n");
              }
              if (row.kind == Kind::linkToFile) QVERIFY(QFile::link(target, path));
              else QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
              break;
            }
            case Kind::linkToFolder:
              QVERIFY(QDir().mkpath(target));
              QVERIFY(QFile::link(target, path));
              break;
            case Kind::danglingLink:
              QVERIFY(QFile::link(target, path));
              break;
            case Kind::pipe:
              QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
              break;
          }
          planted.push_back({name, target, QFileInfo(target).isFile() ? hashOf(target) : QByteArray()});
        }
      }
      const QMap<QString, QString> outsideBefore = treeOf(outside);
      QMap<QString, QString> plantedBefore;
      const QMap<QString, QString> dataBefore = treeOf(home.file(QString()));
      for (const Planted& p : planted) plantedBefore.insert(p.name, dataBefore.value(p.name));

      QElapsedTimer clock;
      clock.start();
      startAndSaveEveryStore(home, QStringLiteral("Second"));
      // Nothing waited on a pipe (a read that waits never returns).
      QVERIFY2(clock.elapsed() < 60000, label.constData());

      // What was planted, and what it names, is as it was.
      QCOMPARE(treeOf(outside), outsideBefore);
      const QMap<QString, QString> dataAfter = treeOf(home.file(QString()));
      for (const Planted& p : planted) {
        const QByteArray what = label + ": " + p.name.toUtf8();
        if (row.kind == Kind::hardLink) {
          // The other name's file keeps its bytes; the store's own name may have been replaced.
          QCOMPARE(hashOf(p.target), p.targetHash);
          if (!row.ownNames) QVERIFY2(dataAfter.value(p.name) == plantedBefore.value(p.name), what.constData());
        } else {
          QVERIFY2(dataAfter.value(p.name) == plantedBefore.value(p.name), what.constData());
        }
      }
      // Where only an old name was taken, every store was saved as usual.
      if (!row.ownNames)
        for (const Store& store : stores())
          QVERIFY2(hashOf(home.file(store.name)) != storeBefore.value(store.name), (label + ": " + store.what).constData());
      if (QTest::currentTestFailed()) return;
    }
    KavrelPlatformBridge::resetForTests();
  }

  // A catalog that is a named pipe no one writes: the window of a start over it draws within 2 s
  // and closes, and says that the catalog is left as it is and nothing is saved over it; the tool
  // returns and says why. The pipe stays a pipe.
  void aCatalogThatIsAPipeHangsNeitherTheWindowNorTheTool() {
    kavrel::app::test::TempHome home;
    KavrelPlatformBridge::resetForTests();
    QVERIFY(QDir().mkpath(home.file(QString())));
    const QString catalogPath = applicationCatalogPath();
    QCOMPARE(::mkfifo(QFile::encodeName(catalogPath).constData(), 0644), 0);
    const QString why = QStringLiteral("library_catalog.json could not be read (it is a named pipe, not a regular file, and is left "
                                       "as it is): the library's copies stay as they are");
    {
      QElapsedTimer clock;
      clock.start();
      QMainWindow window;
      window.resize(1280, 800);
      std::unique_ptr<KavrelController> controller;
      takeLibraryLockForStart(window, catalogPath, [&](std::shared_ptr<LibraryLock> lock) {
        KavrelControllerOptions options = applicationControllerOptions(false);
        options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
        options.autoStartTicker = false;
        options.autoDiscoverOnEmpty = false;
        options.libraryLock = std::move(lock);
        controller = std::make_unique<KavrelController>(std::move(options));
        window.setCentralWidget(new KavrelApp(*controller, false));
      });
      QVERIFY(controller);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window, 2000));
      QVERIFY(!window.grab().isNull());
      QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
      QVERIFY2(!controller->libraryAlerts().filter(why).isEmpty(), qPrintable(controller->libraryAlerts().join(QStringLiteral(" | "))));
      QVERIFY(window.close());
      controller->dispose();
      delete window.takeCentralWidget();
    }
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(catalogPath).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    // The tool: a command that reads it, and one that would save.
    const kavrel::app::test::RawToolRun load =
        kavrel::app::test::runToolRaw(home.root(), {QStringLiteral("load"), QStringLiteral("--catalog"), catalogPath}, 60000);
    QCOMPARE(load.code, 2);
    QVERIFY2(load.err.contains("could not be read (it is a named pipe, not a regular file, and is left as it is)"), load.err.constData());
    const kavrel::app::test::RawToolRun import = kavrel::app::test::runToolRaw(
        home.root(), {QStringLiteral("import"), QStringLiteral("--catalog"), catalogPath, home.root() + QStringLiteral("/none")}, 60000);
    QCOMPARE(import.code, 1);
    QVERIFY2(import.err.contains(why.toUtf8()), import.err.constData());
    QVERIFY(::lstat(QFile::encodeName(catalogPath).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    KavrelPlatformBridge::resetForTests();
  }
};

KAVREL_TEST_SUITE(StoreNamesTest)

}  // namespace store_names_test

#include "store_names_test.moc"
