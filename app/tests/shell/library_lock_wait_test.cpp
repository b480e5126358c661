// A start of KavrelDJ while another process holds the library's lock: with flock(1) from
// util-linux as the holder, which names no one in the lock file, the window says that it waits
// for the library, nothing reads or writes the library (nor the lock file) meanwhile, and once the
// lock is free the start takes it and the library loads whole, for a catalog read at once and one
// read in the background. An idle KavrelDJ and a kavrel-library command name themselves in the
// lock file while they hold it, and the notice names them; the text of a holder that has ended,
// or text that names no holder, leaves the notice general.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include "../library/library_tool_run.h"
#include "../library/test_music_root.h"
#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "crates/crate_curator_service.h"
#include "crates/tools/pro_library_edit_service.h"
#include "held_locks.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/library_lock.h"
#include "library/catalog/track_metadata_store.h"
#include "real_engine_loader.h"
#include "shell/application_neighbours.h"
#include "shell/library_lock_wait.h"
#include "shell/platform_bridge.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace library_lock_wait_test {

const QString kGeneralNotice = QStringLiteral(
    "Waiting for the library (%1): it is open in another KavrelDJ or a kavrel-library command. It opens here once "
    "that one ends.");

// The notice of a start that waits for the library at `catalogPath` in `window`; empty when the
// start did not wait. `taken` is set once the start has the lock.
QString waitingNotice(QMainWindow& window, const QString& catalogPath, std::shared_ptr<LibraryLock>& taken) {
  takeLibraryLockForStart(window, catalogPath, [&taken](std::shared_ptr<LibraryLock> lock) { taken = std::move(lock); });
  auto* notice = window.findChild<QLabel*>(QStringLiteral("library_lock_wait_notice"));
  return notice != nullptr ? notice->text() : QString();
}

// A controller over the library whose lock `lock` holds, as the start builds it.
std::unique_ptr<KavrelController> controllerOver(std::shared_ptr<LibraryLock> lock) {
  KavrelControllerOptions options = applicationControllerOptions(false);
  options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.libraryLock = std::move(lock);
  return std::make_unique<KavrelController>(std::move(options));
}

class LibraryLockWaitTest : public QObject {
  Q_OBJECT
 private slots:
  void theStartWaitsForTheLibraryWithItsNoticeAndLoadsOnceItIsFree() {
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty()) QSKIP("flock (util-linux) is not installed");
    struct Row {
      const char* name;
      int tracks;
      bool background;
    };
    for (const Row& row : {Row{"a small library", 3, false}, Row{"a library read in the background", 3000, true}}) {
      kavrel::app::test::TempHome home;
      KavrelPlatformBridge::resetForTests();
      const QByteArray catalog = kavrel::app::test::offlineCatalog(row.tracks, 7);
      QCOMPARE(catalog.size() > kLargeCatalogFileBytes, row.background);
      home.write(QStringLiteral("library_catalog.json"), catalog);
      const QString catalogPath = applicationCatalogPath();
      QCOMPARE(catalogPath, home.file(QStringLiteral("library_catalog.json")));
      const QString lockFile = LibraryLock::lockPathFor(catalogPath);

      kavrel::app::test::HeldFileLock other(lockFile);
      QVERIFY(other.held());

      QMainWindow window;
      window.resize(1280, 800);
      window.show();
      std::unique_ptr<KavrelController> controller;
      std::weak_ptr<LibraryLock> taken;
      bool called = false;
      takeLibraryLockForStart(window, catalogPath, [&](std::shared_ptr<LibraryLock> lock) {
        called = true;
        taken = lock;
        // As the start builds its controller: over the lock it waited for.
        controller = controllerOver(std::move(lock));
        window.setCentralWidget(new QWidget);
      });

      // The window says why it waits, and keeps saying it while the other process holds on.
      auto* notice = window.findChild<QLabel*>(QStringLiteral("library_lock_wait_notice"));
      QVERIFY2(notice != nullptr, row.name);
      QTRY_VERIFY(notice->isVisible());
      QCOMPARE(notice->text(), kGeneralNotice.arg(home.root() + QStringLiteral("/.kavreldj")));
      QTest::qWait(int(3 * LibraryLockWait::kRetry.count()));
      QVERIFY2(!called && !controller, row.name);
      QCOMPARE(window.findChild<QLabel*>(QStringLiteral("library_lock_wait_notice")), notice);
      QCOMPARE(notice->text(), kGeneralNotice.arg(home.root() + QStringLiteral("/.kavreldj")));
      QCOMPARE(kavrel::app::test::TempHome::read(catalogPath), catalog);
      // The waiting start leaves the holder's lock file as it is.
      QCOMPARE(kavrel::app::test::TempHome::read(lockFile), QByteArray());

      // The other process ends: the start goes on, holds the lock, and the library loads whole.
      other.release();
      QTRY_VERIFY_WITH_TIMEOUT(called, 10000);
      QVERIFY(taken.lock() && taken.lock()->held());
      QVERIFY(controller);
      QTRY_VERIFY_WITH_TIMEOUT(!controller->catalog().hydrating(), 60000);
      QCOMPARE(int(controller->catalog().tracks().size()), row.tracks);
      QTRY_VERIFY(window.findChild<QLabel*>(QStringLiteral("library_lock_wait_notice")) == nullptr);
      QVERIFY2(!kavrel::app::test::fileLockIsFree(lockFile), row.name);
      // The quit's saves have ended: the lock goes.
      controller->dispose();
      QVERIFY(controller->saveFailuresAtQuit().empty());
      QVERIFY2(kavrel::app::test::fileLockIsFree(lockFile), row.name);
      controller.reset();
    }
    KavrelPlatformBridge::resetForTests();
  }

  // An idle KavrelDJ holds the library for its whole run and names itself in the lock file: a
  // second start waits and says which process to end; once that one quits, the second start
  // takes the lock and names itself instead, and the file is emptied when it lets go.
  void theNoticeNamesAnIdleKavrelDjThatHoldsTheLibrary() {
    kavrel::app::test::TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(2, 3));
    const QString catalogPath = applicationCatalogPath();
    const QString lockFile = LibraryLock::lockPathFor(catalogPath);
    const QString program = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("KavrelDJ"));
    struct RestoreName {
      QString name;
      ~RestoreName() { QCoreApplication::setApplicationName(name); }
    } restore{program};
    const QString named = QStringLiteral("Waiting for the library (%1): it is open in KavrelDJ (process %2 on %3). It opens here "
                                         "once that one ends.")
                              .arg(QFileInfo(catalogPath).absolutePath())
                              .arg(QCoreApplication::applicationPid())
                              .arg(QSysInfo::machineHostName());

    QMainWindow first;
    std::shared_ptr<LibraryLock> firstLock;
    QCOMPARE(waitingNotice(first, catalogPath, firstLock), QString());
    QVERIFY(firstLock && firstLock->held());
    std::unique_ptr<KavrelController> idle = controllerOver(firstLock);
    QCOMPARE(int(idle->catalog().tracks().size()), 2);
    firstLock.reset();
    const QByteArray holderText = kavrel::app::test::TempHome::read(lockFile);
    QVERIFY2(holderText.contains(R"("program":"KavrelDJ")"), holderText.constData());

    auto second = std::make_unique<QMainWindow>();
    second->show();
    std::shared_ptr<LibraryLock> secondLock;
    const QString notice = waitingNotice(*second, catalogPath, secondLock);
    QCOMPARE(notice, named);
    QVERIFY(!notice.contains(QStringLiteral("saving")));
    QTest::qWait(int(3 * LibraryLockWait::kRetry.count()));
    QVERIFY(!secondLock);
    QCOMPARE(kavrel::app::test::TempHome::read(lockFile), holderText);

    idle->dispose();
    idle.reset();
    QTRY_VERIFY_WITH_TIMEOUT(secondLock && secondLock->held(), 10000);
    QVERIFY(kavrel::app::test::TempHome::read(lockFile).contains(R"("program":"KavrelDJ")"));
    // The window's notice keeps the lock it waited on until the window goes.
    second.reset();
    secondLock.reset();
    QCOMPARE(kavrel::app::test::TempHome::read(lockFile), QByteArray());
    KavrelPlatformBridge::resetForTests();
  }

  // A kavrel-library command that is busy (here waiting for the library database, whose write
  // lock another process holds) keeps the library: the notice names it and its process; once it
  // is ended the start goes on.
  void theNoticeNamesAKavrelLibraryCommandThatHoldsTheLibrary() {
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(base.filePath(QStringLiteral("home"))));
    const QString catalogPath = folder + QStringLiteral("/library_catalog.json");
    QFile catalog(catalogPath);
    QVERIFY(catalog.open(QIODevice::WriteOnly));
    catalog.write(kavrel::app::test::offlineCatalog(2, 3));
    catalog.close();
    kavrel::app::test::HeldDatabaseWriteLock database(folder + QStringLiteral("/kavrel_library.db"));
    QVERIFY(database.held());
    const QString lockFile = LibraryLock::lockPathFor(catalogPath);
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), base.filePath(QStringLiteral("home")));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(KAVREL_BIN_DIR "/kavrel-library"),
               {QStringLiteral("import"), QStringLiteral("--catalog"), catalogPath, base.filePath(QStringLiteral("home"))});
    QVERIFY(tool.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(kavrel::app::test::TempHome::read(lockFile).contains("kavrel-library"), 30000);

    QMainWindow window;
    window.show();
    std::shared_ptr<LibraryLock> taken;
    QCOMPARE(waitingNotice(window, catalogPath, taken),
             QStringLiteral("Waiting for the library (%1): it is open in kavrel-library (process %2 on %3). It opens here "
                            "once that one ends.")
                 .arg(folder)
                 .arg(tool.processId())
                 .arg(QSysInfo::machineHostName()));
    QVERIFY(!taken);
    tool.kill();
    QVERIFY(tool.waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(taken && taken->held(), 10000);
  }

  // The lock never depends on the file's text: held by a process that writes none (flock(1)),
  // over the text of a holder that has ended or text that is no holder's, the start waits with
  // the general notice and leaves the text as it is.
  void textThatNamesNoLiveHolderLeavesTheNoticeGeneral() {
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty()) QSKIP("flock (util-linux) is not installed");
    // A process that has ended: its number names no one.
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList{});
    QVERIFY(ended.waitForStarted(20000));
    const qint64 gone = ended.processId();
    QVERIFY(ended.waitForFinished(20000));
    QVERIFY(gone > 0 && ::kill(pid_t(gone), 0) != 0);
    const QByteArray texts[] = {
        QStringLiteral(R"({"program":"KavrelDJ","pid":%1,"host":"%2"})").arg(gone).arg(QSysInfo::machineHostName()).toUtf8() + '\n',
        "KavrelDJ 4242\n",
        R"({"program":"KavrelDJ"})",
    };
    for (const QByteArray& text : texts) {
      QTemporaryDir folder;
      const QString catalogPath = folder.filePath(QStringLiteral("library_catalog.json"));
      const QString lockFile = LibraryLock::lockPathFor(catalogPath);
      QFile file(lockFile);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(text);
      file.close();
      kavrel::app::test::HeldFileLock other(lockFile);
      QVERIFY(other.held());
      QMainWindow window;
      std::shared_ptr<LibraryLock> taken;
      QCOMPARE(waitingNotice(window, catalogPath, taken), kGeneralNotice.arg(folder.path()));
      QTest::qWait(int(2 * LibraryLockWait::kRetry.count()));
      QVERIFY2(!taken, text.constData());
      QCOMPARE(kavrel::app::test::TempHome::read(lockFile), text);
    }
  }

  // A run that starts without the library's lock (another process holds it): the window says once
  // that nothing of the run is saved and why; each store's change says it is lost; the quit names
  // every store whose changes are lost (the catalog, the play counts' track metadata, the crates,
  // the play history's library edits), and none of them is written.
  void aRunWithoutTheLockNamesEveryStoreItLoses() {
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty()) QSKIP("flock (util-linux) is not installed");
    kavrel::app::test::TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 7));
    const QString catalogPath = applicationCatalogPath();
    auto changeEveryStore = [](KavrelController& c, const QString& crate) {
      QTRY_VERIFY_WITH_TIMEOUT(!c.catalog().hydrating(), 60000);
      QVERIFY(!c.catalog().tracks().empty());
      c.catalog().metadata().recordPlay(c.catalog().tracks().front());
      (void)CrateCuratorService::of(c).createCrate(crate);
      ProLibraryEditService::of(c).toggleVerticalWaveforms();
      c.catalog().savePersistedLibrary();
    };
    {
      std::unique_ptr<KavrelController> first = controllerOver(std::make_shared<LibraryLock>(catalogPath));
      changeEveryStore(*first, QStringLiteral("Warm-up"));
      first->dispose();
      QVERIFY(first->saveFailuresAtQuit().empty());
    }
    const QStringList stores{QStringLiteral("dj_crates.json"), QStringLiteral("library_catalog.json"),
                             QStringLiteral("pro_library_edit_v1.json"), QStringLiteral("track_metadata.json")};
    QMap<QString, QByteArray> before;
    for (const QString& name : stores) before.insert(name, kavrel::app::test::TempHome::read(home.file(name)));

    kavrel::app::test::HeldFileLock other(LibraryLock::lockPathFor(catalogPath));
    QVERIFY(other.held());
    auto busy = std::make_shared<LibraryLock>(catalogPath);
    QCOMPARE(busy->state(), LibraryLock::State::busy);
    std::unique_ptr<KavrelController> controller = controllerOver(busy);
    changeEveryStore(*controller, QStringLiteral("Peak time"));
    const QStringList alerts = controller->libraryAlerts();
    QCOMPARE(alerts.filter(QStringLiteral("This run saves nothing (")).size(), 1);
    QVERIFY2(alerts.filter(QStringLiteral("This run saves nothing ("))
                 .front()
                 .endsWith(QStringLiteral("): every change made in it is lost when KavrelDJ quits")),
             qPrintable(alerts.join(QStringLiteral(" | "))));
    for (const char* store : {"dj_crates.json", "pro_library_edit_v1.json"})
      QVERIFY2(
          alerts.contains(QStringLiteral("%1 is not saved: this change is lost when KavrelDJ quits, as this run saves nothing")
                              .arg(QLatin1String(store))),
          qPrintable(alerts.join(QStringLiteral(" | "))));
    controller->dispose();
    QStringList lost;
    for (const SaveFailure& failure : controller->saveFailuresAtQuit()) lost << QFileInfo(failure.path).fileName();
    lost.sort();
    QCOMPARE(lost, stores);
    const QString quit = controller->statusNotice().value_or(QString());
    for (const QString& name : stores) QVERIFY2(quit.contains(name), qPrintable(quit));
    controller.reset();
    for (const QString& name : stores)
      QVERIFY2(kavrel::app::test::TempHome::read(home.file(name)) == before.value(name), qPrintable(name));
    KavrelPlatformBridge::resetForTests();
  }

  // A lock file that is no lock file of its own (a link to a file of the DJ's, to a folder or to
  // nothing, a folder, a pipe, a second name of another file after a link-based backup of the
  // library folder): the start does not wait, moves what has the name aside as
  // "kavrel_library.lock.aside" (the link itself; an earlier one of that name replaced), makes a
  // lock file of its own, says so once and saves every store of the library as usual. What the
  // planted name names is byte for byte as it was. The second name of another file is moved aside
  // only once the start holds its lock: while another process holds it there, the start waits and
  // takes nothing of the library.
  void aLockFileThatIsNoLockFileIsMovedAsideAndTheStartSaves() {
    enum class Planted { linkToFile, linkToFolder, linkToNothing, folder, pipe, secondName };
    struct Row {
      const char* name;
      Planted planted;
      const char* what;
    };
    const Row rows[] = {{"a link to a file", Planted::linkToFile, "a symbolic link"},
                        {"a link to a folder", Planted::linkToFolder, "a symbolic link"},
                        {"a link to nothing", Planted::linkToNothing, "a symbolic link"},
                        {"a folder", Planted::folder, "a folder"},
                        {"a named pipe", Planted::pipe, "a named pipe"},
                        {"a second name of another file", Planted::secondName, "a file with other names (hard links)"}};
    for (const Row& row : rows) {
      kavrel::app::test::TempHome home;
      KavrelPlatformBridge::resetForTests();
      home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 7));
      const QString catalogPath = applicationCatalogPath();
      const QString lockFile = LibraryLock::lockPathFor(catalogPath);
      const QString aside = LibraryLock::asidePathFor(lockFile);
      auto changeEveryStore = [](KavrelController& c, const QString& crate) {
        QTRY_VERIFY_WITH_TIMEOUT(!c.catalog().hydrating(), 60000);
        QVERIFY(!c.catalog().tracks().empty());
        c.catalog().metadata().setNotes(c.catalog().tracks().front(), crate);
        (void)CrateCuratorService::of(c).createCrate(crate);
        ProLibraryEditService::of(c).toggleVerticalWaveforms();
        c.catalog().savePersistedLibrary();
      };
      {
        std::unique_ptr<KavrelController> first = controllerOver(std::make_shared<LibraryLock>(catalogPath));
        changeEveryStore(*first, QStringLiteral("Warm-up"));
        first->dispose();
        QVERIFY2(first->saveFailuresAtQuit().empty(), row.name);
      }
      const QStringList stores{QStringLiteral("library_catalog.json"), QStringLiteral("track_metadata.json"),
                               QStringLiteral("pro_library_edit_v1.json"), QStringLiteral("dj_crates.json")};
      auto storeBytes = [&] {
        QMap<QString, QByteArray> out;
        for (const QString& name : stores) out.insert(name, kavrel::app::test::TempHome::read(home.file(name)));
        return out;
      };
      const QMap<QString, QByteArray> before = storeBytes();
      // An earlier lock file moved aside is there already (it is replaced).
      QFile earlier(aside);
      QVERIFY(earlier.open(QIODevice::WriteOnly));
      earlier.close();

      const QString notes = home.root() + QStringLiteral("/keep.txt");
      const QString folder = home.root() + QStringLiteral("/elsewhere");
      const QString backup = home.root() + QStringLiteral("/backup-of-the-library-lock");
      const QByteArray kept = "set notes: 14";
      QVERIFY(QFile::remove(lockFile));
      auto writeNotes = [&](const QString& path) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(kept) == kept.size());
      };
      switch (row.planted) {
        case Planted::linkToFile:
          writeNotes(notes);
          QVERIFY(QFile::link(notes, lockFile));
          break;
        case Planted::linkToFolder:
          QVERIFY(QDir().mkpath(folder));
          QVERIFY(QFile::link(folder, lockFile));
          break;
        case Planted::linkToNothing:
          QVERIFY(QFile::link(notes, lockFile));
          break;
        case Planted::folder:
          QVERIFY(QDir().mkpath(lockFile));
          writeNotes(lockFile + QStringLiteral("/inside.txt"));
          QVERIFY(QFile::remove(aside) && QDir().mkdir(aside));  // an earlier folder moved aside
          break;
        case Planted::pipe:
          QCOMPARE(::mkfifo(QFile::encodeName(lockFile).constData(), 0644), 0);
          break;
        case Planted::secondName:
          writeNotes(backup);
          QCOMPARE(::link(QFile::encodeName(backup).constData(), QFile::encodeName(lockFile).constData()), 0);
          break;
      }
      struct stat planted {};
      QCOMPARE(::lstat(QFile::encodeName(lockFile).constData(), &planted), 0);

      std::shared_ptr<LibraryLock> taken;
      if (row.planted == Planted::secondName) {
        // Held by another process through the other name: the start waits, the file as it was.
        kavrel::app::test::HeldFileLock other(backup);
        QVERIFY(other.held());
        QMainWindow window;
        QVERIFY(!waitingNotice(window, catalogPath, taken).isEmpty());
        QTest::qWait(int(2 * LibraryLockWait::kRetry.count()));
        QVERIFY2(!taken, row.name);
        QCOMPARE(kavrel::app::test::TempHome::read(backup), kept);
        other.release();
        QTRY_VERIFY_WITH_TIMEOUT(taken, 10000);
      } else {
        QMainWindow window;
        QCOMPARE(waitingNotice(window, catalogPath, taken), QString());
      }
      QVERIFY2(taken && taken->held(), row.name);
      const QString told = QStringLiteral("kavrel_library.lock in %1 was %2, not a lock file: it was moved aside as "
                                          "kavrel_library.lock.aside and a lock file of its own made")
                               .arg(home.root() + QStringLiteral("/.kavreldj"), QLatin1String(row.what));
      QCOMPARE(taken->movedAside(), told);
      std::unique_ptr<KavrelController> controller = controllerOver(taken);
      changeEveryStore(*controller, QStringLiteral("Peak time"));
      QCOMPARE(controller->libraryAlerts().count(told), 1);
      controller->dispose();
      QVERIFY2(controller->saveFailuresAtQuit().empty(), row.name);
      controller.reset();
      taken.reset();

      // What was planted is aside, itself and not what it names; a lock file of its own has the name.
      struct stat moved {};
      QCOMPARE(::lstat(QFile::encodeName(aside).constData(), &moved), 0);
      QVERIFY2(moved.st_ino == planted.st_ino && moved.st_dev == planted.st_dev, row.name);
      struct stat fresh {};
      QCOMPARE(::lstat(QFile::encodeName(lockFile).constData(), &fresh), 0);
      QVERIFY2(S_ISREG(fresh.st_mode) && fresh.st_nlink == 1, row.name);
      switch (row.planted) {
        case Planted::linkToFile:
          QCOMPARE(kavrel::app::test::TempHome::read(notes), kept);
          break;
        case Planted::linkToFolder:
          QVERIFY2(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty(), row.name);
          break;
        case Planted::linkToNothing:
          QVERIFY2(!QFileInfo::exists(notes), row.name);
          break;
        case Planted::folder:
          QCOMPARE(kavrel::app::test::TempHome::read(aside + QStringLiteral("/inside.txt")), kept);
          break;
        case Planted::pipe:
          QVERIFY(S_ISFIFO(moved.st_mode));
          break;
        case Planted::secondName:
          QCOMPARE(kavrel::app::test::TempHome::read(backup), kept);
          break;
      }
      // Every store of the library was saved.
      const QMap<QString, QByteArray> after = storeBytes();
      for (const QString& name : stores) QVERIFY2(after.value(name) != before.value(name), qPrintable(QString::fromLatin1(row.name) + QStringLiteral(": ") + name));
      QVERIFY(after.value(QStringLiteral("dj_crates.json")).contains("Peak time"));
    }
    KavrelPlatformBridge::resetForTests();
  }

  // The lock file deleted and made again while KavrelDJ runs (a clean-up of the folder), then a
  // kavrel-library import saves the library under the new file's lock: KavrelDJ's next save takes
  // the lock by the name first, waits (and says so) while another process still holds it there,
  // reads the library that the tool saved and saves it with its own import kept. Both imports are
  // in both copies, whose save stamps rise with each save and agree.
  void aLockFileMadeAgainWhileTheAppRunsIsTakenBeforeTheNextSave() {
    auto music = kavrel::app::test::testMusicDir();
    const QStringList songs{music->filePath(QStringLiteral("Artist - App One.wav")), music->filePath(QStringLiteral("Artist - Tool.wav")),
                            music->filePath(QStringLiteral("Artist - App Two.wav"))};
    for (const QString& song : songs) kavrel::app::test::toolTone(song);
    kavrel::app::test::TempHome home;
    KavrelPlatformBridge::resetForTests();
    home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(2, 3));
    const QString catalogPath = applicationCatalogPath();
    const QString database = home.file(QStringLiteral("kavrel_library.db"));
    const QString lockFile = LibraryLock::lockPathFor(catalogPath);
    auto saveStamp = [](const QByteArray& text) {
      return nlohmann::ordered_json::parse(text.toStdString(), nullptr, false).value("saveGeneration", std::int64_t(0));
    };

    QStringList picked;
    KavrelControllerOptions options = applicationControllerOptions(false);
    options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.libraryLock = std::make_shared<LibraryLock>(catalogPath);
    options.musicDiscovery.pickAudio = [&picked](bool, std::function<void(QStringList)> done) { done(picked); };
    auto app = std::make_unique<KavrelController>(std::move(options));
    QTRY_VERIFY_WITH_TIMEOUT(!app->catalog().hydrating(), 60000);
    auto importInApp = [&](const QString& song) {
      picked = {song};
      QFuture<void> done = app->pickLocalAudioViaNativeDialog(false);
      QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
    };
    auto savedInBoth = [&](const QStringList& wanted) {
      const QByteArray file = kavrel::app::test::TempHome::read(catalogPath);
      const QStringList paths = kavrel::app::test::catalogTrackPaths(file);
      for (const QString& song : wanted)
        if (!paths.contains(song)) return false;
      return kavrel::app::test::storedCatalogCopy(database) == file;
    };
    importInApp(songs[0]);
    QTRY_VERIFY_WITH_TIMEOUT(savedInBoth({songs[0]}), 60000);
    const std::int64_t first = saveStamp(kavrel::app::test::TempHome::read(catalogPath));

    // A clean-up deletes the lock file, and a new one is made.
    QVERIFY(QFile::remove(lockFile));
    QFile made(lockFile);
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    const kavrel::app::test::RawToolRun tool = kavrel::app::test::runToolRaw(
        home.root() + QStringLiteral("/tool-home"),
        {QStringLiteral("import"), QStringLiteral("--catalog"), catalogPath, QStringLiteral("--db"), database, QStringLiteral("--pick"), songs[1]});
    QVERIFY2(tool.code == 0, tool.err.constData());
    QVERIFY(savedInBoth({songs[0], songs[1]}));
    const std::int64_t second = saveStamp(kavrel::app::test::TempHome::read(catalogPath));
    QVERIFY(second > first);

    // Another writer still holds the new file while the app saves: the app waits, and says so.
    {
      kavrel::app::test::HeldFileLock other(lockFile);
      QVERIFY(other.held());
      importInApp(songs[2]);
      QTest::qWait(int(4 * ControllerCatalog::kLockRetry.count()));
      const QStringList alerts = app->libraryAlerts();
      QVERIFY2(alerts.filter(QStringLiteral("Waiting to save library_catalog.json")).size() == 1, qPrintable(alerts.join(QStringLiteral(" | "))));
      QVERIFY(!kavrel::app::test::catalogTrackPaths(kavrel::app::test::TempHome::read(catalogPath)).contains(songs[2]));
      QCOMPARE(saveStamp(kavrel::app::test::TempHome::read(catalogPath)), second);
    }
    QTRY_VERIFY_WITH_TIMEOUT(savedInBoth(songs), 60000);
    const std::int64_t third = saveStamp(kavrel::app::test::TempHome::read(catalogPath));
    QVERIFY(third > second);
    QVERIFY(!app->libraryAlerts().filter(QStringLiteral("The library's lock is free again")).isEmpty());
    QVERIFY(!app->libraryAlerts().filter(QStringLiteral("was saved by another program")).isEmpty());
    // The app holds the library now: a second writer waits for it.
    QVERIFY(!kavrel::app::test::fileLockIsFree(lockFile));
    app->dispose();
    QVERIFY(app->saveFailuresAtQuit().empty());
    QVERIFY(savedInBoth(songs));
    QVERIFY(kavrel::app::test::fileLockIsFree(lockFile));
    app.reset();
    KavrelPlatformBridge::resetForTests();
  }
};

KAVREL_TEST_SUITE(LibraryLockWaitTest)

}  // namespace library_lock_wait_test

#include "library_lock_wait_test.moc"
