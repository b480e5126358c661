// Two writers of one library through kavrel-library, another process standing in for the second
// one: while it holds the library's lock every command that saves exits 1, says why and leaves
// both copies as they are byte for byte (a command that only reads still runs); while it holds
// the library database's write lock for 2 s the import's database copy waits for it; while it
// holds it past the busy time-out, an import saves the file, exits 1 naming the database copy it
// could not write, and the next save brings that copy level with the file. For a small library
// (read at once) and one above the size that is read in the background. A library folder the
// tool cannot write (a read-only file system, a folder without write permission) keeps the lock
// file from being made and a damaged catalog from being set aside: the tool says why.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "../../native_bindings/catalog_fixtures.h"
#include "../../native_bindings/held_locks.h"
#include "../../native_bindings/test_registry.h"
#include "../library_tool_run.h"
#include "../test_music_root.h"
#include "library/catalog/catalog_load.h"
#include "state/stores/durable_file.h"

using kavrel::app::readWholeFile;
using kavrel::app::test::catalogTrackPaths;
using kavrel::app::test::offlineCatalog;
using kavrel::app::test::RawToolRun;
using kavrel::app::test::runToolRaw;
using kavrel::app::test::storedCatalogCopy;
using kavrel::app::test::toolTone;

using ojson = nlohmann::ordered_json;

namespace catalog_writers_test {

// Every file of `folder` and its bytes.
QMap<QString, QByteArray> filesOf(const QString& folder) {
  QMap<QString, QByteArray> out;
  for (const QString& name : QDir(folder).entryList(QDir::Files)) out.insert(name, readWholeFile(folder + QLatin1Char('/') + name));
  return out;
}

// The same, with the database read as what it holds: its write-ahead log and shared-memory index
// change under any reader, and what the log holds is in the dump.
QMap<QString, QByteArray> storesOf(const QString& folder) {
  QMap<QString, QByteArray> out = filesOf(folder);
  out.remove(QStringLiteral("kavrel_library.db-wal"));
  out.remove(QStringLiteral("kavrel_library.db-shm"));
  QProcess dump;
  dump.start(QStringLiteral("sqlite3"), {folder + QStringLiteral("/kavrel_library.db"), QStringLiteral(".dump")});
  if (dump.waitForFinished(60000) && dump.exitCode() == 0) out.insert(QStringLiteral("kavrel_library.db (dump)"), dump.readAllStandardOutput());
  return out;
}

// The tool's own lines of its standard error, without the libraries' chatter around them.
QByteArray toolLines(const QByteArray& err) {
  QByteArray out;
  for (const QByteArray& line : err.split('\n'))
    if (line.startsWith("kavrel-library")) out += line + '\n';
  return out;
}

struct Size {
  const char* name;
  int tracks;  // before the first import, which adds one song
  bool background;
};
constexpr Size kSizes[] = {{"a small library", 2, false}, {"a library read in the background", 3000, true}};

class CatalogWritersTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> music_;

  QString song(int n) const { return music_->filePath(QStringLiteral("new-%1/Artist - New %1.wav").arg(n)); }
  QString songFolder(int n) const { return QFileInfo(song(n)).absolutePath(); }

  // A library of `size` in `folder` that an import of song 0 has saved in both copies.
  void makeLibrary(const QString& folder, const Size& size) {
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(home(folder)));
    kavrel::app::writeFileFlushed(folder + QStringLiteral("/library_catalog.json"), offlineCatalog(size.tracks));
    QCOMPARE(QFileInfo(folder + QStringLiteral("/library_catalog.json")).size() > kavrel::app::kLargeCatalogFileBytes, size.background);
    const RawToolRun made = runToolRaw(home(folder), importArgs(folder, songFolder(0)));
    QVERIFY2(made.code == 0, made.err.constData());
    const QByteArray copy = storedCatalogCopy(folder + QStringLiteral("/kavrel_library.db"));
    QVERIFY2(catalogTrackPaths(copy).size() == size.tracks + 1, (made.out + made.err.right(600)).constData());
  }

  // A library of `size` in the folder "library" of `base`; that folder.
  QString newLibrary(const QTemporaryDir& base, const Size& size) {
    const QString folder = base.filePath(QStringLiteral("library"));
    makeLibrary(folder, size);
    return folder;
  }

  // The tools' home, beside the library's folder.
  static QString home(const QString& folder) { return folder + QStringLiteral("-home"); }

  static QStringList importArgs(const QString& folder, const QString& root) {
    return {QStringLiteral("import"), QStringLiteral("--catalog"), folder + QStringLiteral("/library_catalog.json"),
            QStringLiteral("--db"), folder + QStringLiteral("/kavrel_library.db"), root};
  }

 private slots:
  void initTestCase() {
    music_ = kavrel::app::test::testMusicDir();
    for (int n = 0; n < 3; ++n) {
      QVERIFY(QDir().mkpath(songFolder(n)));
      toolTone(song(n));
    }
  }

  void aHeldLibraryLockKeepsEveryWriterOut() {
    for (const Size& size : kSizes) {
      QTemporaryDir base;
      const QString folder = newLibrary(base, size);
      if (QTest::currentTestFailed()) return;
      const QString catalog = folder + QStringLiteral("/library_catalog.json");
      const QMap<QString, QByteArray> before = filesOf(folder);
      {
        kavrel::app::test::HeldFileLock other(folder + QStringLiteral("/kavrel_library.lock"));
        QVERIFY(other.held());
        const QStringList saving[] = {
            importArgs(folder, songFolder(1)),
            {QStringLiteral("purge"), QStringLiteral("--catalog"), catalog},
            {QStringLiteral("reorganize"), QStringLiteral("--catalog"), catalog},
            {QStringLiteral("analyze"), QStringLiteral("--catalog"), catalog},
            {QStringLiteral("remove-folder"), QStringLiteral("--catalog"), catalog, songFolder(0)},
        };
        for (const QStringList& args : saving) {
          const QByteArray what = QByteArray(size.name) + ", " + args[0].toUtf8();
          const RawToolRun refused = runToolRaw(home(folder), args);
          QVERIFY2(refused.code == 1, (what + ": " + refused.err).constData());
          QVERIFY2(refused.err.contains("kavrel-library " + args[0].toUtf8() + ": the library at " + QFile::encodeName(catalog) +
                                        " is left as it is: another KavrelDJ or kavrel-library that may save this library "
                                        "holds its lock (kavrel_library.lock)"),
                   (what + ": " + refused.err).constData());
          QVERIFY2(refused.out.isEmpty(), what.constData());
          QVERIFY2(filesOf(folder) == before, what.constData());
        }
        // A command that only reads takes no lock.
        const RawToolRun load = runToolRaw(home(folder), {QStringLiteral("load"), QStringLiteral("--catalog"), catalog});
        QVERIFY2(load.code == 0, load.err.constData());
        QCOMPARE(int(ojson::parse(load.out.toStdString()).at("tracks").size()), size.tracks + 1);
        QVERIFY(filesOf(folder) == before);
      }
      // With the lock free the import saves as before, in both copies.
      const RawToolRun import = runToolRaw(home(folder), importArgs(folder, songFolder(1)));
      QVERIFY2(import.code == 0, import.err.constData());
      const QByteArray saved = readWholeFile(catalog);
      QCOMPARE(catalogTrackPaths(saved).size(), size.tracks + 2);
      QVERIFY(catalogTrackPaths(saved).contains(song(1)));
      QCOMPARE(storedCatalogCopy(folder + QStringLiteral("/kavrel_library.db")), saved);
    }
  }

  // A lock file planted as a link (to a file of the DJ's, a folder, nothing): the import moves the
  // link aside (the link itself, as "kavrel_library.lock.aside"), makes a lock file of its own,
  // says so, and saves both copies; what the link names is byte for byte as it was.
  void aLockFileThatIsALinkIsMovedAside() {
    enum class Planted { file, folder, nothing };
    for (const Planted planted : {Planted::file, Planted::folder, Planted::nothing}) {
      QTemporaryDir base;
      const QString folder = newLibrary(base, kSizes[0]);
      if (QTest::currentTestFailed()) return;
      const QString catalog = folder + QStringLiteral("/library_catalog.json");
      const QString lockFile = folder + QStringLiteral("/kavrel_library.lock");
      const QString notes = base.filePath(QStringLiteral("keep.txt"));
      const QString elsewhere = base.filePath(QStringLiteral("elsewhere"));
      const QByteArray kept = "set notes: 14\n";
      QVERIFY(QFile::remove(lockFile));
      if (planted == Planted::file) kavrel::app::writeFileFlushed(notes, kept);
      if (planted == Planted::folder) QVERIFY(QDir().mkpath(elsewhere));
      const QString target = planted == Planted::folder ? elsewhere : notes;
      QVERIFY(QFile::link(target, lockFile));

      const RawToolRun run = runToolRaw(home(folder), importArgs(folder, songFolder(1)));
      const QByteArray what = QByteArray::number(int(planted)) + ": " + run.err.right(2000);
      QVERIFY2(run.code == 0, what.constData());
      QVERIFY2(run.err.contains("kavrel_library.lock in " + QFile::encodeName(folder) +
                                " was a symbolic link, not a lock file: it was moved aside as kavrel_library.lock.aside"),
               what.constData());
      QCOMPARE(QFileInfo(lockFile + QStringLiteral(".aside")).symLinkTarget(), target);
      QVERIFY(QFileInfo(lockFile).isFile() && !QFileInfo(lockFile).isSymLink());
      if (planted == Planted::file) QCOMPARE(readWholeFile(notes), kept);
      if (planted == Planted::folder) QVERIFY(QDir(elsewhere).isEmpty());
      if (planted == Planted::nothing) QVERIFY(!QFileInfo::exists(notes));
      const QByteArray saved = readWholeFile(catalog);
      QVERIFY(catalogTrackPaths(saved).contains(song(1)));
      QCOMPARE(storedCatalogCopy(folder + QStringLiteral("/kavrel_library.db")), saved);
    }
  }

  // remove-folder saves the library as the app's own remove control does: both copies, with the
  // next save stamp. The next start (an import over the library, through the app's own start)
  // keeps the folder's track out: no copy still holds it.
  void removeFolderSavesBothCopies() {
    for (const Size& size : kSizes) {
      QTemporaryDir base;
      const QString folder = newLibrary(base, size);
      if (QTest::currentTestFailed()) return;
      const QString catalog = folder + QStringLiteral("/library_catalog.json");
      const QString database = folder + QStringLiteral("/kavrel_library.db");
      auto stamp = [](const QByteArray& text) { return ojson::parse(text.toStdString()).value("saveGeneration", std::int64_t(0)); };
      const std::int64_t before = stamp(readWholeFile(catalog));
      const RawToolRun removed = runToolRaw(home(folder), {QStringLiteral("remove-folder"), QStringLiteral("--catalog"), catalog, songFolder(0)});
      QVERIFY2(removed.code == 0, (QByteArray(size.name) + ": " + removed.err.right(800)).constData());
      QVERIFY2(removed.out.contains(QStringLiteral("Removed source \\\"%1\\\" (1 tracks cleared)").arg(songFolder(0)).toUtf8()), removed.out.constData());
      const QByteArray saved = readWholeFile(catalog);
      QVERIFY(!catalogTrackPaths(saved).contains(song(0)));
      QCOMPARE(catalogTrackPaths(saved).size(), size.tracks);
      QCOMPARE(storedCatalogCopy(database), saved);
      QVERIFY(stamp(saved) > before);
      // The next start reads the library without the folder's track, and saves it so.
      const RawToolRun next = runToolRaw(home(folder), importArgs(folder, songFolder(2)));
      QVERIFY2(next.code == 0, next.err.right(800).constData());
      const QByteArray after = readWholeFile(catalog);
      QVERIFY(!catalogTrackPaths(after).contains(song(0)));
      QVERIFY(catalogTrackPaths(after).contains(song(2)));
      QCOMPARE(storedCatalogCopy(database), after);
      QVERIFY(stamp(after) > stamp(saved));
    }
  }

  // Another writer that holds the database for 2 s, inside its 5-second busy time-out, from before
  // the import starts until 2 s after its save has written the file: the database copy waits for
  // it and is written, and the two copies agree.
  void aBrieflyBusyDatabaseIsWaitedFor() {
    QTemporaryDir base;
    const QString folder = newLibrary(base, kSizes[0]);
    if (QTest::currentTestFailed()) return;
    const QString catalog = folder + QStringLiteral("/library_catalog.json");
    const QString database = folder + QStringLiteral("/kavrel_library.db");
    kavrel::app::test::HeldDatabaseWriteLock other(database);
    QVERIFY(other.held());
    std::future<RawToolRun> import =
        std::async(std::launch::async, [&] { return runToolRaw(home(folder), importArgs(folder, songFolder(1))); });
    // The copy is written right after the file, in the same worker.
    QTRY_VERIFY_WITH_TIMEOUT(catalogTrackPaths(readWholeFile(catalog)).contains(song(1)) ||
                                 import.wait_for(std::chrono::seconds(0)) == std::future_status::ready,
                             120000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    other.release();
    const RawToolRun run = import.get();
    QVERIFY2(run.code == 0, toolLines(run.err).constData());
    const QByteArray saved = readWholeFile(catalog);
    QCOMPARE(catalogTrackPaths(saved).size(), kSizes[0].tracks + 2);
    QCOMPARE(storedCatalogCopy(database), saved);
  }

  void aDatabaseCopyThatCannotBeWrittenFailsTheSave() {
    for (const Size& size : kSizes) {
      QTemporaryDir base;
      const QString folder = newLibrary(base, size);
      if (QTest::currentTestFailed()) return;
      const QString catalog = folder + QStringLiteral("/library_catalog.json");
      const QString database = folder + QStringLiteral("/kavrel_library.db");
      const QByteArray copyBefore = storedCatalogCopy(database);
      {
        kavrel::app::test::HeldDatabaseWriteLock other(database);
        QVERIFY(other.held());
        const RawToolRun import = runToolRaw(home(folder), importArgs(folder, songFolder(1)));
        QVERIFY2(import.code == 1, (QByteArray(size.name) + ": " + import.err).constData());
        QVERIFY2(import.err.contains("kavrel-library import: could not save " + QFile::encodeName(database) + ": "),
                 (QByteArray(size.name) + ": " + import.err).constData());
        QVERIFY2(!import.err.contains("could not save " + QFile::encodeName(catalog)), import.err.constData());
        // The file holds the new song; the copy is the one before.
        QVERIFY(catalogTrackPaths(readWholeFile(catalog)).contains(song(1)));
        QCOMPARE(storedCatalogCopy(database), copyBefore);
      }
      // The next save, with the database free, writes both copies level again.
      const RawToolRun next = runToolRaw(home(folder), importArgs(folder, songFolder(2)));
      QVERIFY2(next.code == 0, (QByteArray(size.name) + ": " + next.err).constData());
      const QByteArray saved = readWholeFile(catalog);
      QCOMPARE(catalogTrackPaths(saved).size(), size.tracks + 3);
      QVERIFY(catalogTrackPaths(saved).contains(song(1)) && catalogTrackPaths(saved).contains(song(2)));
      QCOMPARE(storedCatalogCopy(database), saved);
    }
  }

  void aLibraryFolderThatCannotBeWrittenSaysWhy() {
    if (::geteuid() != 0) QSKIP("mounting a read-only file system needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) QSKIP("setpriv (util-linux) is not installed");
    QTemporaryDir base;
    const QString home = base.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // A folder on a small file system mounted read-only, without a lock file.
    const QString readOnly = base.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(readOnly));
    QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m,ro", "tmpfs", readOnly}), 0);
    struct Unmount {
      QString at;
      ~Unmount() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), at}); }
    } unmount{readOnly};
    // Folders the tool may not write: it runs without the power to override file permissions.
    const QString locked = base.filePath(QStringLiteral("no-write"));
    const QString damaged = base.filePath(QStringLiteral("no-write-damaged"));
    QVERIFY(QDir().mkpath(locked) && QDir().mkpath(damaged));
    const QByteArray cutShort = R"({"tracks":[{"id":"one")";
    kavrel::app::writeFileFlushed(damaged + QStringLiteral("/library_catalog.json"), cutShort);
    // The lock file is there from an earlier run: the damaged catalog is what keeps the saves.
    kavrel::app::writeFileFlushed(damaged + QStringLiteral("/kavrel_library.lock"), QByteArray());
    for (const QString& folder : {locked, damaged})
      QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    struct Row {
      const char* name;
      QString folder;
      bool withoutOverride;
      QStringList said;
    };
    const Row rows[] = {
        {"a read-only file system", readOnly, false,
         {QStringLiteral("kavrel_library.lock could not be opened in %1 (Read-only file system)").arg(readOnly)}},
        {"a folder without write permission", locked, true,
         {QStringLiteral("kavrel_library.lock could not be opened in %1 (Permission denied)").arg(locked)}},
        {"a damaged catalog that cannot be set aside", damaged, true,
         {QStringLiteral("could not save %1/library_catalog.json: it could not be read (").arg(damaged),
          QStringLiteral(") nor set aside (Permission denied)")}},
    };
    for (const Row& row : rows) {
      QStringList args = importArgs(row.folder, songFolder(0));
      QString program = QStringLiteral(KAVREL_BIN_DIR "/kavrel-library");
      if (row.withoutOverride) {
        args = QStringList{QStringLiteral("--inh-caps=-dac_override,-dac_read_search"),
                           QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), program} +
               args;
        program = QStringLiteral("setpriv");
      }
      // The tool's controller starts PortAudio, which opens a JACK client.
      ::kavrel::test::clear_wedged_jack_metadata();
      QProcess tool;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("HOME"), home);
      tool.setProcessEnvironment(env);
      tool.start(program, args);
      QVERIFY2(tool.waitForFinished(120000), row.name);
      const QByteArray err = tool.readAllStandardError();
      QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 1, (QByteArray(row.name) + ": " + err).constData());
      for (const QString& said : row.said) QVERIFY2(err.contains(said.toUtf8()), (QByteArray(row.name) + ": " + err).constData());
    }
    // The damaged catalog stays as it was.
    QCOMPARE(readWholeFile(damaged + QStringLiteral("/library_catalog.json")), cutShort);
  }
};

KAVREL_TEST_SUITE(CatalogWritersTest)

}  // namespace catalog_writers_test

#include "catalog_writers_test.moc"
