// The catalog saver: one write in flight, the latest request kept, failed writes leaving the old
// file and no temporary file, the database step getting the file's exact text, and disposal
// carrying out the writes that were still queued.
#include <QDir>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "library/catalog/async_catalog_persister.h"
#include "state/stores/durable_file.h"

using namespace kavrel::app;
using ojson = nlohmann::ordered_json;

namespace persister_fixtures {

// A writer that records what it was given and waits at a gate before each write.
struct HeldWriter {
  QSemaphore gate;
  QSemaphore entered;
  QMutex mutex;
  QStringList log;

  AsyncCatalogPersister::WriteText writer() {
    return [this](const QString& path, const QByteArray& text) { write(path, text); };
  }
  // The same, keeping the writer alive for a worker that outlives the test's own hold on it.
  static AsyncCatalogPersister::WriteText sharedWriter(const std::shared_ptr<HeldWriter>& held) {
    return [held](const QString& path, const QByteArray& text) { held->write(path, text); };
  }
  void write(const QString& path, const QByteArray& text) {
    entered.release();
    gate.acquire();
    QMutexLocker lock(&mutex);
    log << QFileInfo(path).fileName() + QLatin1Char('=') + QString::fromUtf8(text);
    AsyncCatalogPersister::writeTextAtomic(path, text);
  }
};

AsyncCatalogPersister::BuildDocument documentWith(int n, int* calls = nullptr) {
  return [n, calls] {
    if (calls) ++*calls;
    return ojson{{"n", n}};
  };
}

QStringList leftovers(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*.tmp.*"), QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

}  // namespace persister_fixtures
using namespace persister_fixtures;

class CatalogPersisterTest : public QObject {
  Q_OBJECT
 private slots:
  void oneWriteInFlightAndOnlyTheLatestRequestFollows() {
    QTemporaryDir dir;
    auto held = std::make_shared<HeldWriter>();
    AsyncCatalogPersister persister;
    persister.setWriterForTesting(held->writer());
    QSignalSpy idle(&persister, &AsyncCatalogPersister::idle);

    int builds[4] = {0, 0, 0, 0};
    persister.save(documentWith(0, &builds[0]), dir.filePath(QStringLiteral("a.json")));
    QVERIFY(held->entered.tryAcquire(1, 5000));
    QVERIFY(persister.saving());
    persister.save(documentWith(1, &builds[1]), dir.filePath(QStringLiteral("b.json")));
    persister.save(documentWith(2, &builds[2]), dir.filePath(QStringLiteral("c.json")));
    persister.save(documentWith(3, &builds[3]), dir.filePath(QStringLiteral("d.json")));
    QVERIFY(persister.hasPending());
    held->gate.release(10);
    QVERIFY(idle.wait(5000));
    QVERIFY(!persister.saving());
    QCOMPARE(held->log, (QStringList{QStringLiteral("a.json={\"n\":0}"), QStringLiteral("d.json={\"n\":3}")}));
    QCOMPARE(builds[0], 1);
    QCOMPARE(builds[1] + builds[2], 0);  // the replaced requests never build their document
    QCOMPARE(builds[3], 1);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b.json"))));
    QCOMPARE(readWholeFile(dir.filePath(QStringLiteral("d.json"))), QByteArray(R"({"n":3})"));
    QVERIFY(leftovers(dir.path()).isEmpty());
  }

  void writesCompactTextInKeyOrderAndHandsTheSameTextOn() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
    AsyncCatalogPersister persister;
    auto synced = std::make_shared<QByteArray>();
    persister.setAfterWrite([synced](const QString&, const QByteArray& text) { *synced = text; });
    QSignalSpy idle(&persister, &AsyncCatalogPersister::idle);
    persister.save([] { return ojson{{"version", 1}, {"catalogSchemaVersion", 2}, {"tracks", ojson::array()}, {"a", "é"}}; }, path);
    QVERIFY(idle.wait(5000));
    const QByteArray expected = R"({"version":1,"catalogSchemaVersion":2,"tracks":[],"a":"é"})";
    QCOMPARE(readWholeFile(path), expected);
    QCOMPARE(*synced, expected);
    QVERIFY(leftovers(dir.path()).isEmpty());
  }

  void aFailedWriteLeavesTheOldFileAndNoTemporaryFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
    const QByteArray old = R"({"version":1,"tracks":[]})";
    writeFileFlushed(path, old);

    // A file size limit makes the write of the large document fail after its temporary file was
    // made (even for root); the small old file stays below it.
    AsyncCatalogPersister persister;
    auto synced = std::make_shared<bool>(false);
    persister.setAfterWrite([synced](const QString&, const QByteArray&) { *synced = true; });
    QSignalSpy written(&persister, &AsyncCatalogPersister::written);
    QSignalSpy failed(&persister, &AsyncCatalogPersister::writeFailed);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    persister.save([] { return ojson{{"tracks", std::string(100000, 'x')}}; }, path);
    const bool finished = written.wait(5000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(finished);
    QCOMPARE(written.first().first().toBool(), false);
    // The failure names the file and the system's reason, and stays until a write succeeds.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), path);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("File too large"));
    QVERIFY(persister.lastFailure() && persister.lastFailure()->reason == QStringLiteral("File too large"));
    QVERIFY(!*synced);  // no database copy of a document the file does not hold
    QCOMPARE(readWholeFile(path), old);
    QVERIFY(leftovers(dir.path()).isEmpty());

    // The next save writes again; a build function that throws ends that save quietly.
    QSignalSpy idle(&persister, &AsyncCatalogPersister::idle);
    persister.save([]() -> ojson { throw std::runtime_error("no document"); }, path);
    QVERIFY(idle.wait(5000));
    QCOMPARE(readWholeFile(path), old);
    persister.save(documentWith(5), path);
    QVERIFY(idle.wait(5000));
    QCOMPARE(readWholeFile(path), QByteArray(R"({"n":5})"));
    QVERIFY(!persister.lastFailure());
  }

  // A write that failed is tried once more when the persister is disposed, with the state of
  // that moment; a second failure stays reported.
  void disposalTriesAFailedWriteOnceMore() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
    for (const bool recovers : {true, false}) {
      auto failing = std::make_shared<std::atomic<int>>(recovers ? 1 : 2);
      AsyncCatalogPersister persister;
      persister.setWriterForTesting([failing](const QString& target, const QByteArray& text) {
        if (failing->fetch_sub(1) > 0) throw FileSystemError(QStringLiteral("Cannot write"), target, ENOSPC);
        AsyncCatalogPersister::writeTextAtomic(target, text);
      });
      int state = 1;
      QSignalSpy idle(&persister, &AsyncCatalogPersister::idle);
      persister.save([&state] { return ojson{{"n", state}}; }, path);
      QVERIFY(idle.wait(5000));
      QCOMPARE(persister.lastFailure()->reason, QStringLiteral("No space left on device"));
      state = 2;
      QVERIFY(persister.dispose());
      if (recovers) {
        QVERIFY(!persister.lastFailure());
        QCOMPARE(readWholeFile(path), QByteArray(R"({"n":2})"));
      } else {
        QVERIFY(persister.lastFailure());
      }
    }
  }

  // A copy the step behind the file write could not write is a failed save that names the copy;
  // the next save writes both again, and the quit tries a copy that still failed once more.
  void aCopyThatCouldNotBeWrittenIsAFailedSave() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
    const QString copy = dir.filePath(QStringLiteral("kavrel_library.db"));
    auto refusals = std::make_shared<std::atomic<int>>(1);
    auto copied = std::make_shared<QByteArray>();
    AsyncCatalogPersister persister;
    persister.setAfterWrite([refusals, copied, copy](const QString&, const QByteArray& text) {
      if (refusals->fetch_sub(1) > 0)
        throw AsyncCatalogPersister::CopyNotWritten{SaveFailure{copy, QStringLiteral("sqlite error: database is locked")}};
      *copied = text;
    });
    QSignalSpy written(&persister, &AsyncCatalogPersister::written);
    QSignalSpy failed(&persister, &AsyncCatalogPersister::writeFailed);
    QSignalSpy idle(&persister, &AsyncCatalogPersister::idle);
    persister.save(documentWith(1), path);
    QVERIFY(idle.wait(5000));
    QCOMPARE(readWholeFile(path), QByteArray(R"({"n":1})"));
    QCOMPARE(written.first().first().toBool(), false);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), copy);
    QCOMPARE(persister.lastFailure(), std::optional(SaveFailure{copy, QStringLiteral("sqlite error: database is locked")}));
    persister.save(documentWith(2), path);
    QVERIFY(idle.wait(5000));
    QCOMPARE(*copied, QByteArray(R"({"n":2})"));
    QVERIFY(!persister.lastFailure());

    // Refused again: the quit's retry brings the copy level with the file.
    refusals->store(1);
    persister.save(documentWith(3), path);
    QVERIFY(idle.wait(5000));
    QVERIFY(persister.lastFailure());
    QVERIFY(persister.dispose());
    QVERIFY(!persister.lastFailure());
    QCOMPARE(*copied, readWholeFile(path));
    QCOMPARE(*copied, QByteArray(R"({"n":3})"));
  }

  void disposalWaitsForTheRunningAndPendingWrites() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("library_catalog.json"));
    auto held = std::make_shared<HeldWriter>();
    AsyncCatalogPersister persister;
    persister.setWriterForTesting(held->writer());
    persister.save(documentWith(1), path);
    QVERIFY(held->entered.tryAcquire(1, 5000));
    persister.save(documentWith(2), path);
    std::thread releaser([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      held->gate.release(2);
    });
    QVERIFY(persister.dispose());
    releaser.join();
    QCOMPARE(readWholeFile(path), QByteArray(R"({"n":2})"));
    QVERIFY(!persister.saving());
    persister.save(documentWith(3), path);  // no saves after disposal
    QVERIFY(!persister.saving());
    QCOMPARE(readWholeFile(path), QByteArray(R"({"n":2})"));
  }

  void disposalGivesUpAtItsLimit() {
    QTemporaryDir dir;
    auto held = std::make_shared<HeldWriter>();
    {
      AsyncCatalogPersister persister;
      persister.setWriterForTesting(HeldWriter::sharedWriter(held));
      persister.save(documentWith(1), dir.filePath(QStringLiteral("c.json")));
      QVERIFY(held->entered.tryAcquire(1, 5000));
      QElapsedTimer clock;
      clock.start();
      QVERIFY(!persister.dispose(std::chrono::milliseconds(60)));
      QVERIFY(clock.elapsed() < 3000);
    }
    // The worker finishes on its own after the persister is gone.
    held->gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("c.json"))), 5000);
  }

  void onePersisterPerOwner() {
    QObject controller;
    QObject other;
    AsyncCatalogPersister& first = AsyncCatalogPersister::of(controller);
    QCOMPARE(&AsyncCatalogPersister::of(controller), &first);
    QVERIFY(&AsyncCatalogPersister::of(other) != &first);
    QCOMPARE(first.parent(), &controller);
  }
};

KAVREL_TEST_SUITE(CatalogPersisterTest)
#include "catalog_persister_test.moc"
