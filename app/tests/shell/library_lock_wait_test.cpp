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

#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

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

  // A kavrel-library command that hangs (here on a catalog that is a pipe no one writes) keeps
  // the library: the notice names it and its process; once it is ended the start goes on.
  void theNoticeNamesAKavrelLibraryCommandThatHoldsTheLibrary() {
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(base.filePath(QStringLiteral("home"))));
    const QString catalogPath = folder + QStringLiteral("/library_catalog.json");
    QCOMPARE(::mkfifo(QFile::encodeName(catalogPath).constData(), 0644), 0);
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

  // A lock file planted as a link (to a file of the DJ's, to a folder, to nothing): the start
  // does not wait, takes no lock and says why, leaves the link and what it names byte for byte,
  // and writes none of the library's stores in its folder (the catalog, the database, the track
  // metadata, the library edits, the crates), though the DJ rates, files and edits meanwhile.
  void aLockFileThatIsALinkIsLeftAloneAndTheStartWritesNoStore() {
    enum class Planted { file, folder, nothing };
    struct Row {
      const char* name;
      Planted planted;
    };
    for (const Row& row : {Row{"a link to a file", Planted::file}, Row{"a link to a folder", Planted::folder},
                           Row{"a link to nothing", Planted::nothing}}) {
      kavrel::app::test::TempHome home;
      KavrelPlatformBridge::resetForTests();
      home.write(QStringLiteral("library_catalog.json"), kavrel::app::test::offlineCatalog(3, 7));
      const QString catalogPath = applicationCatalogPath();
      const QString lockFile = LibraryLock::lockPathFor(catalogPath);
      // Each change the DJ can make to a library store.
      auto changeEveryStore = [](KavrelController& c, const QString& crate) {
        QTRY_VERIFY_WITH_TIMEOUT(!c.catalog().hydrating(), 60000);
        QVERIFY(!c.catalog().tracks().empty());
        c.catalog().metadata().setRating(c.catalog().tracks().front(), 4);
        (void)CrateCuratorService::of(c).createCrate(crate);
        ProLibraryEditService::of(c).toggleVerticalWaveforms();
        c.catalog().savePersistedLibrary();
      };
      // A first run with the lock makes every store.
      {
        std::unique_ptr<KavrelController> first = controllerOver(std::make_shared<LibraryLock>(catalogPath));
        changeEveryStore(*first, QStringLiteral("Warm-up"));
        first->dispose();
        QVERIFY2(first->saveFailuresAtQuit().empty(), row.name);
      }
      const QStringList stores{QStringLiteral("library_catalog.json"), QStringLiteral("kavrel_library.db"),
                               QStringLiteral("track_metadata.json"), QStringLiteral("pro_library_edit_v1.json"),
                               QStringLiteral("dj_crates.json")};
      auto storeBytes = [&] {
        QMap<QString, QByteArray> out;
        for (const QString& name : stores) out.insert(name, QCryptographicHash::hash(kavrel::app::test::TempHome::read(home.file(name)), QCryptographicHash::Sha256));
        return out;
      };
      for (const QString& name : stores) QVERIFY2(QFileInfo::exists(home.file(name)), qPrintable(name));
      const QMap<QString, QByteArray> before = storeBytes();
      // The names in the data folder but the lock file's.
      auto folderNames = [&] {
        QStringList names = QDir(home.file(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral("kavrel_library.lock"));
        return names;
      };
      const QStringList folderBefore = folderNames();

      // Someone who can write the library's folder plants the link.
      const QString notes = home.root() + QStringLiteral("/keep.txt");
      const QString folder = home.root() + QStringLiteral("/elsewhere");
      const QByteArray kept = "set notes: 14";
      QVERIFY(QFile::remove(lockFile));
      switch (row.planted) {
        case Planted::file: {
          QFile f(notes);
          QVERIFY(f.open(QIODevice::WriteOnly) && f.write(kept) == kept.size());
          f.close();
          QVERIFY(QFile::link(notes, lockFile));
        } break;
        case Planted::folder:
          QVERIFY(QDir().mkpath(folder));
          QVERIFY(QFile::link(folder, lockFile));
          break;
        case Planted::nothing:
          QVERIFY(QFile::link(notes, lockFile));
          break;
      }

      QMainWindow window;
      std::shared_ptr<LibraryLock> taken;
      bool called = false;
      takeLibraryLockForStart(window, catalogPath, [&](std::shared_ptr<LibraryLock> lock) {
        called = true;
        taken = std::move(lock);
      });
      // No wait: the start goes on without the lock.
      QVERIFY2(called && taken && taken->state() == LibraryLock::State::failed, row.name);
      const QString why = QStringLiteral("kavrel_library.lock in %1 is a symbolic link, not a lock file; the link and what it "
                                         "names are left as they are")
                              .arg(home.root() + QStringLiteral("/.kavreldj"));
      QCOMPARE(taken->reason(), why);
      std::unique_ptr<KavrelController> controller = controllerOver(taken);
      changeEveryStore(*controller, QStringLiteral("Peak time"));
      // Said once at the start; each store's change says it is lost.
      const QString notice =
          QStringLiteral("This run saves nothing (%1): every change made in it is lost when KavrelDJ quits").arg(why);
      const QStringList alerts = controller->libraryAlerts();
      QVERIFY2(alerts.count(notice) == 1, qPrintable(alerts.join(QStringLiteral(" | "))));
      for (const char* store : {"dj_crates.json", "pro_library_edit_v1.json"})
        QVERIFY2(alerts.contains(QStringLiteral("%1 is not saved: this change is lost when KavrelDJ quits, as this run saves nothing")
                                     .arg(QLatin1String(store))),
                 qPrintable(alerts.join(QStringLiteral(" | "))));
      controller->dispose();
      // The quit names every store whose changes are lost, the play history and play counts too.
      QStringList lost;
      for (const SaveFailure& failure : controller->saveFailuresAtQuit()) {
        QVERIFY2(failure.reason == why, row.name);
        lost << QFileInfo(failure.path).fileName();
      }
      lost.sort();
      QCOMPARE(lost, (QStringList{QStringLiteral("dj_crates.json"), QStringLiteral("library_catalog.json"),
                                  QStringLiteral("pro_library_edit_v1.json"), QStringLiteral("track_metadata.json")}));
      const QString quit = controller->statusNotice().value_or(QString());
      for (const QString& name : lost) QVERIFY2(quit.contains(name), qPrintable(quit));
      controller.reset();
      taken.reset();

      // The link and what it names are as they were.
      QVERIFY2(QFileInfo(lockFile).isSymLink(), row.name);
      switch (row.planted) {
        case Planted::file:
          QCOMPARE(kavrel::app::test::TempHome::read(notes), kept);
          break;
        case Planted::folder:
          QVERIFY2(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty(), row.name);
          break;
        case Planted::nothing:
          QVERIFY2(!QFileInfo::exists(notes), row.name);
          break;
      }
      // No store of the library was written, and no file came beside them.
      const QMap<QString, QByteArray> after = storeBytes();
      for (const QString& name : stores) QVERIFY2(after.value(name) == before.value(name), qPrintable(QString::fromLatin1(row.name) + QStringLiteral(": ") + name));
      QCOMPARE(folderNames(), folderBefore);
    }
    KavrelPlatformBridge::resetForTests();
  }
};

KAVREL_TEST_SUITE(LibraryLockWaitTest)

}  // namespace library_lock_wait_test

#include "library_lock_wait_test.moc"
