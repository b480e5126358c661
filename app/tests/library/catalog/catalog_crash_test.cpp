// Kills of kavrel-library import in the middle of its save: at random moments, and by strace at
// every rename, fsync and fdatasync the save makes (each call number of each of them, as strace
// counts them per thread). The killed imports run with a home and a temporary folder that cannot
// be made (a plain file stands there), so the files of the home (and the waveform cache) are never
// written and only the library's save touches the disk. After each kill the next start loads
// every track of the last save
// that completed (the catalog file is only ever replaced whole, so that is what the file holds),
// nothing older, and after its own save the file and the database copy agree byte for byte. The
// kills run apart from the other library tests (CTest app.library.crash), on a small library.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../../native_bindings/test_registry.h"
#include "../test_music_root.h"
#include "devices/jack_metadata_guard.h"

using ojson = nlohmann::ordered_json;

namespace catalog_crash_test {

constexpr int kRandomKills = 20;
// strace numbers the calls of each syscall per thread; a save makes far fewer of each.
constexpr int kMaxCallNumber = 40;

struct Outcome {
  bool killed = false;
  // The exit status; -1 when the process did not start, crashed or did not end in time.
  int code = -1;
  bool timedOut = false;
  QByteArray err;
};

// Why a run that should have succeeded did not: its exit status, then the lines of the tool, of
// strace and of a sanitizer report, then the rest of its standard error (the libraries' chatter,
// which QtTest may cut short).
QByteArray failureOf(const char* what, const Outcome& o) {
  QByteArray out = QByteArray(what) + ": ";
  out += o.timedOut ? QByteArray("did not end in time") : o.code < 0 ? QByteArray("crashed") : "exit status " + QByteArray::number(o.code);
  // A sanitizer report: its "==pid==" lines, its stack frames ("    #3 0x… in …"), its summary.
  static const QRegularExpression sanitizerLine(QStringLiteral(R"(^(==\d+==|\s+#\d+ )|Sanitizer|runtime error:)"));
  QByteArray own, rest;
  for (const QByteArray& line : o.err.split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const bool tools = line.startsWith("kavrel-library") || line.startsWith("strace") ||
                       sanitizerLine.match(QString::fromUtf8(line)).hasMatch();
    (tools ? own : rest) += line + '\n';
  }
  out += own.isEmpty() ? QByteArray("; the tool said nothing of its own") : "; the tool said:\n" + own;
  if (!rest.isEmpty()) out += "; the rest of its standard error:\n" + rest;
  return out;
}

QString tool() { return QStringLiteral(KAVREL_BIN_DIR "/kavrel-library"); }

// Runs `program` with `args`, HOME and TMPDIR in the library's folder (with `bare`, the plain file
// "nohome" there); killed with SIGKILL after `killAfterMs` when that is not negative.
Outcome run(const QString& program, const QStringList& args, const QString& folder, bool bare = false, int killAfterMs = -1) {
  ::kavrel::test::clear_wedged_jack_metadata();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), folder + (bare ? QStringLiteral("/nohome") : QStringLiteral("/home")));
  env.insert(QStringLiteral("TMPDIR"), folder + (bare ? QStringLiteral("/nohome") : QStringLiteral("/tmp")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + (bare ? QStringLiteral("/nohome") : QStringLiteral("/tmp")));
  // The leak checker of the sanitizer build refuses to run under a tracer, and a killed process
  // leaks by definition.
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  Outcome out;
  if (!p.waitForStarted()) return out;
  if (killAfterMs >= 0 && !p.waitForFinished(killAfterMs)) {
    p.kill();
    p.waitForFinished(30000);
    out.killed = true;
    // A kill in the middle of the engine's JACK client open (its device listing) leaves JACK's
    // metadata database locked for every program on the machine: cleared at once, not only
    // before this test's next start.
    ::kavrel::test::clear_wedged_jack_metadata();
    return out;
  }
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished(30000);
    out.timedOut = true;
    out.err = p.readAllStandardError();
    return out;
  }
  out.err = p.readAllStandardError();
  // strace ends itself with the signal that killed what it traced.
  out.killed = p.exitStatus() == QProcess::CrashExit || p.exitCode() == 128 + 9;
  if (out.killed) ::kavrel::test::clear_wedged_jack_metadata();
  out.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return out;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSet<QString> idsIn(const QByteArray& catalog) {
  QSet<QString> out;
  const ojson document = ojson::parse(catalog.toStdString(), nullptr, false);
  if (!document.is_object() || !document.contains("tracks")) return out;
  for (const ojson& track : document["tracks"]) out.insert(QString::fromStdString(track.value("assetPath", std::string())));
  return out;
}

QByteArray storedCopy(const QString& database) {
  QProcess p;
  p.start(QStringLiteral("sqlite3"), {database, QStringLiteral("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'")});
  if (!p.waitForFinished(20000) || p.exitCode() != 0) return "sqlite3 failed";
  return p.readAllStandardOutput().trimmed();
}

void copyFolder(const QString& from, const QString& to) {
  QProcess cp;
  cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
  QVERIFY(cp.waitForFinished(30000) && cp.exitCode() == 0);
}

void tone(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"), QStringLiteral("-c"),
                                  QStringLiteral("1"), path, QStringLiteral("synth"), QStringLiteral("40"), QStringLiteral("sine"),
                                  QStringLiteral("440")});
  QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
}

class CatalogCrashTest : public QObject {
  Q_OBJECT
  std::unique_ptr<QTemporaryDir> music_;
  QTemporaryDir work_;
  QString before_;          // the library before the import: catalog and database
  QSet<QString> oldTracks_;  // its tracks
  QSet<QString> allTracks_;  // the tracks of a completed import
  int importMs_ = 0;
  int trial_ = 0;

  QString first() const { return music_->path() + QStringLiteral("/first"); }
  QString second() const { return music_->path() + QStringLiteral("/second"); }
  QString empty() const { return work_.path() + QStringLiteral("/empty"); }
  static QStringList importArgs(const QString& folder, const QString& root) {
    return {QStringLiteral("import"), QStringLiteral("--catalog"), folder + QStringLiteral("/library_catalog.json"),
            QStringLiteral("--db"), folder + QStringLiteral("/kavrel_library.db"), root};
  }

  // A fresh copy of the library before the import, with its home and temporary folder.
  QString freshLibrary() {
    const QString folder = work_.path() + QStringLiteral("/trial-%1").arg(++trial_);
    copyFolder(before_, folder);
    return folder;
  }

  // The next start after a kill: it loads the last complete save and saves it again; then the
  // file and the copy agree, and no temporary file of the killed process is left.
  void checkNextStart(const QString& folder, const char* what) {
    const QString catalog = folder + QStringLiteral("/library_catalog.json");
    const QSet<QString> lastSaved = idsIn(readAll(catalog));
    QVERIFY2(lastSaved == oldTracks_ || lastSaved == allTracks_, what);
    const Outcome next = run(tool(), importArgs(folder, empty()), folder);
    QVERIFY2(next.code == 0, failureOf(what, next).constData());
    const QByteArray saved = readAll(catalog);
    QVERIFY2(idsIn(saved) == lastSaved, what);
    QVERIFY2(storedCopy(folder + QStringLiteral("/kavrel_library.db")) == saved, what);
    QVERIFY2(QDir(folder).entryList({QStringLiteral("library_catalog.json.tmp.*"), QStringLiteral("library_catalog.json.*.tmp")}).isEmpty(), what);
  }

 private slots:
  void initTestCase() {
    music_ = kavrel::app::test::testMusicDir();
    QVERIFY(QDir().mkpath(first()) && QDir().mkpath(second()) && QDir().mkpath(empty()));
    for (int i = 1; i <= 4; ++i) {
      tone(first() + QStringLiteral("/Artist A - Song %1.wav").arg(i));
      tone(second() + QStringLiteral("/Artist B - Song %1.wav").arg(i));
    }
    before_ = work_.path() + QStringLiteral("/before");
    QVERIFY(QDir().mkpath(before_ + QStringLiteral("/home")) && QDir().mkpath(before_ + QStringLiteral("/tmp")));
    QFile plain(before_ + QStringLiteral("/nohome"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const Outcome made = run(tool(), importArgs(before_, first()), before_);
    QVERIFY2(made.code == 0, failureOf("the first import", made).constData());
    oldTracks_ = idsIn(readAll(before_ + QStringLiteral("/library_catalog.json")));
    QCOMPARE(oldTracks_.size(), 4);
    // One import that is not disturbed: what it gives, and how long it takes.
    const QString folder = freshLibrary();
    QElapsedTimer timer;
    timer.start();
    const Outcome whole = run(tool(), importArgs(folder, second()), folder, true);
    importMs_ = int(timer.elapsed());
    QVERIFY2(whole.code == 0, failureOf("the import that is not disturbed", whole).constData());
    allTracks_ = idsIn(readAll(folder + QStringLiteral("/library_catalog.json")));
    QCOMPARE(allTracks_.size(), 8);
  }

  void killsAtRandomMoments() {
    QRandomGenerator random(20240601);
    for (int i = 0; i < kRandomKills; ++i) {
      const QString folder = freshLibrary();
      const int delay = int(random.bounded(importMs_ + 1));
      (void)run(tool(), importArgs(folder, second()), folder, true, delay);
      checkNextStart(folder, qPrintable(QStringLiteral("kill after %1 ms").arg(delay)));
    }
  }

  void killsAtEveryDurableStep() {
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) QSKIP("strace is not installed");
    int kills = 0;
    for (const char* call : {"rename", "fsync", "fdatasync"}) {
      for (int n = 1; n <= kMaxCallNumber; ++n) {
        const QString folder = freshLibrary();
        const QString inject = QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(call)).arg(n);
        const QStringList args{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                               QStringLiteral("-e"), QStringLiteral("trace=%1").arg(QLatin1String(call)), QStringLiteral("-e"), inject};
        const Outcome o = run(QStringLiteral("strace"), args + QStringList{tool()} + importArgs(folder, second()), folder, true);
        const QByteArray what = QByteArray(call) + " number " + QByteArray::number(n);
        checkNextStart(folder, what.constData());
        if (!o.killed) {
          // No thread made that many of these calls: every one before was a kill point.
          QVERIFY2(o.code == 0, failureOf(what.constData(), o).constData());
          QVERIFY2(n > 1, (what + " was never made").constData());
          break;
        }
        ++kills;
      }
    }
    qInfo("%d kills at renames and flushes", kills);
  }
};

KAVREL_TEST_SUITE(CatalogCrashTest)

}  // namespace catalog_crash_test

#include "catalog_crash_test.moc"
