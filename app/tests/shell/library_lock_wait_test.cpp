// A start of KavrelDJ while another process holds the library's lock (flock(1) from util-linux
// stands in for a KavrelDJ still saving as it quits): the window says that it waits for the
// library, nothing reads or writes the library meanwhile, and once the lock is free the start
// takes it and the library loads whole, for a catalog read at once and one read in the
// background.
#include <QLabel>
#include <QMainWindow>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "held_locks.h"
#include "library/catalog/catalog_load.h"
#include "library/catalog/library_lock.h"
#include "real_engine_loader.h"
#include "shell/application_neighbours.h"
#include "shell/library_lock_wait.h"
#include "shell/platform_bridge.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;

namespace library_lock_wait_test {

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
        KavrelControllerOptions options = applicationControllerOptions(false);
        options.bindings = {.nativeLoader = kavrel::app::test::realEngineLoader(), .simulatedEngine = true};
        options.autoStartTicker = false;
        options.autoDiscoverOnEmpty = false;
        options.libraryLock = std::move(lock);
        controller = std::make_unique<KavrelController>(std::move(options));
        window.setCentralWidget(new QWidget);
      });

      // The window says why it waits, and keeps saying it while the other process holds on.
      auto* notice = window.findChild<QLabel*>(QStringLiteral("library_lock_wait_notice"));
      QVERIFY2(notice != nullptr, row.name);
      QTRY_VERIFY(notice->isVisible());
      QVERIFY2(notice->text().startsWith(QStringLiteral("Waiting for the library: another KavrelDJ, or a kavrel-library "
                                                        "command, is saving it")),
               qPrintable(notice->text()));
      QVERIFY(notice->text().contains(home.root() + QStringLiteral("/.kavreldj")));
      QTest::qWait(int(3 * LibraryLockWait::kRetry.count()));
      QVERIFY2(!called && !controller, row.name);
      QCOMPARE(window.findChild<QLabel*>(QStringLiteral("library_lock_wait_notice")), notice);
      QCOMPARE(kavrel::app::test::TempHome::read(catalogPath), catalog);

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
};

KAVREL_TEST_SUITE(LibraryLockWaitTest)

}  // namespace library_lock_wait_test

#include "library_lock_wait_test.moc"
