// The booth's notice band while another process writes the library: the library's lock held
// elsewhere (flock(1) from util-linux) keeps every write off both copies (the saves and the start's
// own update of the database copy, for a library read at once and one read in the background) and
// says so in a strip of its own, also as the reason saves are held, and a change to another store
// (the crates, the track facts) says in a strip that it is lost, again after a dismiss; the library database write-locked by another
// process (Debian's python3 in a write transaction) makes the save of its copy fail, with a strip
// that names the database, and the next save with the database free brings the copy level with
// the file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <optional>

#include "catalog_fixtures.h"
#include "controller/controller_catalog.h"
#include "crates/crate_curator_service.h"
#include "ffi/kavrel_bindings.h"
#include "held_locks.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/catalog_load.h"
#include "real_engine_loader.h"
#include "state/stores/durable_file.h"
#include "test_registry.h"
#include "widgets/workspace/recording_status_notice.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::offlineCatalog;
using kavrel::app::test::storedCatalogCopy;
using kavrel::app::test::WorkspaceRig;

namespace library_writer_notices_test {

QStringList messages(const WorkspaceRig& rig) {
  QStringList out;
  for (const auto* strip : rig.workspace->notices()) out << strip->message();
  return out;
}

class LibraryWriterNoticesTest : public QObject {
  Q_OBJECT
 private slots:
  void aLibraryLockHeldElsewhereHoldsEverySaveAndSaysSo() {
    if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty()) QSKIP("flock (util-linux) is not installed");
    struct Row {
      const char* name;
      int tracks;
      bool background;
    };
    for (const Row& row : {Row{"a small library", 1, false}, Row{"a library read in the background", 3000, true}}) {
      std::unique_ptr<kavrel::app::test::HeldFileLock> other;
      QString catalog;
      QString database;
      // The file is newer than the database copy: a start that holds the lock makes the copy
      // follow the file; one that does not leaves it as it is.
      const QByteArray file = offlineCatalog(row.tracks, 4);
      const QByteArray older = offlineCatalog(row.tracks, 3);
      QCOMPARE(file.size() > kLargeCatalogFileBytes, row.background);
      WorkspaceRig rig(QSize(1440, 900), true, [&](KavrelControllerOptions& o) {
        // The controller's own catalog reads the library, while another process holds its lock.
        // The library lives in the home's data folder, beside the other stores (the crates').
        o.neighbours.persistedLibrary = nullptr;
        o.dataFolder = QDir::homePath() + QStringLiteral("/.kavreldj");
        QVERIFY(QDir().mkpath(o.dataFolder));
        catalog = o.dataFolder + QStringLiteral("/library_catalog.json");
        database = o.dataFolder + QStringLiteral("/kavrel_library.db");
        o.trackMetadataPath = o.dataFolder + QStringLiteral("/track_metadata.json");
        QVERIFY(KavrelBindings::crateSyncCatalogInWorker(database, older, kavrel::app::test::realEngineLoader()));
        writeFileFlushed(catalog, file);
        other = std::make_unique<kavrel::app::test::HeldFileLock>(o.dataFolder + QStringLiteral("/kavrel_library.lock"));
        QVERIFY(other->held());
      });
      KavrelController& c = *rig.controller;
      const QString refused = QStringLiteral(
          "This run saves nothing (another KavrelDJ or kavrel-library that may save this library holds its lock "
          "(kavrel_library.lock)): every change made in it is lost when KavrelDJ quits");
      // The library is read; the window says at once that nothing of the run is saved, and why.
      QTRY_VERIFY_WITH_TIMEOUT(!c.catalog().hydrating(), 60000);
      QVERIFY2(int(c.catalog().tracks().size()) == row.tracks, row.name);
      QCOMPARE(messages(rig), QStringList{refused});
      QCOMPARE(c.catalog().savesHeldReason(), std::optional<QString>(refused));
      // Each change says it is lost.
      QCOMPARE(c.catalog().withUnsavedChangeNotice(QStringLiteral("Crate made")),
               QStringLiteral("Crate made · Not saved: lost when KavrelDJ quits, as this run saves nothing"));

      // A save writes nothing; dismissed, the strip is not told again by the next refused save.
      QTest::mouseClick(rig.workspace->notices().front()->dismissButton(), Qt::LeftButton);
      QVERIFY(messages(rig).isEmpty());
      c.catalog().savePersistedLibrary();
      QCOMPARE(messages(rig), QStringList{});
      QVERIFY(!c.catalog().persister().saving());
      // A change to another store says in the band that it is lost.
      (void)CrateCuratorService::of(c).createCrate(QStringLiteral("Peak time"));
      const QString lostTail = QStringLiteral(" is not saved: this change is lost when KavrelDJ quits, as this run saves nothing");
      QTRY_COMPARE(messages(rig), QStringList{QStringLiteral("dj_crates.json") + lostTail});
      // Dismissed, a store's strip comes back with its next change, however many changes follow
      // (a Love, twice), and the crates' with theirs.
      QTest::mouseClick(rig.workspace->notices().front()->dismissButton(), Qt::LeftButton);
      QVERIFY(messages(rig).isEmpty());
      const KavrelTrack loved = c.catalog().tracks().front();
      c.catalog().metadata().toggleFavorite(loved);
      QTRY_COMPARE_WITH_TIMEOUT(messages(rig).size(), 1, 5000);
      const QString metadataLost = messages(rig).front();
      QCOMPARE(metadataLost, QStringLiteral("track_metadata.json") + lostTail);
      c.catalog().metadata().toggleFavorite(loved);
      QTest::qWait(1500);
      QCOMPARE(messages(rig), QStringList{metadataLost});
      QTest::mouseClick(rig.workspace->notices().front()->dismissButton(), Qt::LeftButton);
      (void)CrateCuratorService::of(c).createCrate(QStringLiteral("Warm up"));
      QTRY_COMPARE(messages(rig), QStringList{QStringLiteral("dj_crates.json") + lostTail});
      c.dispose();
      // The quit names the three stores.
      QStringList lost;
      for (const SaveFailure& failure : c.saveFailuresAtQuit()) lost << QFileInfo(failure.path).fileName();
      lost.sort();
      QCOMPARE(lost, (QStringList{QStringLiteral("dj_crates.json"), QStringLiteral("library_catalog.json"),
                                  QStringLiteral("track_metadata.json")}));
      // Neither copy changed.
      QVERIFY2(readWholeFile(catalog) == file, row.name);
      QVERIFY2(storedCatalogCopy(database) == older, row.name);
    }
  }

  void aDatabaseCopyThatCannotBeWrittenShowsAndIsMadeAgain() {
    QString catalog;
    WorkspaceRig rig(QSize(1440, 900), true, [&](KavrelControllerOptions& o) {
      o.neighbours.persistedLibrary = nullptr;
      catalog = o.dataFolder + QStringLiteral("/library_catalog.json");
      writeFileFlushed(catalog, offlineCatalog(1, 4));
    });
    KavrelController& c = *rig.controller;
    const QString database = rig.dir.filePath(QStringLiteral("kavrel_library.db"));
    AsyncCatalogPersister& persister = c.catalog().persister();
    // Whether a save went through; none when it did not end in time.
    auto save = [&]() -> std::optional<bool> {
      QSignalSpy written(&persister, &AsyncCatalogPersister::written);
      c.catalog().savePersistedLibrary();
      if (!written.wait(30000)) return std::nullopt;
      return written.front().front().toBool();
    };
    // A first save makes the copy.
    QCOMPARE(save(), std::optional<bool>(true));
    QCOMPARE(storedCatalogCopy(database), readWholeFile(catalog));
    const QByteArray copyBefore = storedCatalogCopy(database);
    {
      kavrel::app::test::HeldDatabaseWriteLock other(database);
      QVERIFY(other.held());
      QCOMPARE(save(), std::optional<bool>(false));
      QCOMPARE(persister.lastFailure()->path, database);
      const QStringList shown = messages(rig);
      QCOMPARE(shown.size(), 1);
      QVERIFY2(shown.front().startsWith(QStringLiteral("Could not save kavrel_library.db: ")) &&
                   shown.front().endsWith(QStringLiteral(" — your changes are kept and saved again at the next change")),
               qPrintable(shown.front()));
      QCOMPARE(c.catalog().saveFailureNotice(), std::optional<QString>(shown.front()));
    }
    QCOMPARE(storedCatalogCopy(database), copyBefore);
    QVERIFY(readWholeFile(catalog) != copyBefore);
    // With the database free the next save writes both copies level again, and its strip goes.
    QCOMPARE(save(), std::optional<bool>(true));
    QVERIFY(!persister.lastFailure());
    QCOMPARE(storedCatalogCopy(database), readWholeFile(catalog));
    QCOMPARE(messages(rig), QStringList{});
  }
};

KAVREL_TEST_SUITE(LibraryWriterNoticesTest)

}  // namespace library_writer_notices_test

#include "library_writer_notices_test.moc"
