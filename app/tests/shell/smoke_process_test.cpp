// The KavrelDJ executable in smoke mode: on a JACK dummy server it prints exactly the success
// line; without any audio server, and without the engine library, it exits 3 with one line on
// standard error. Each run gets a staged copy of the executable and its libraries, so that the
// engine library can be swapped or left out without touching the build tree.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "devices/jack_harness.h"
#include "test_registry.h"

namespace smoke_process_test {

struct SmokeRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// bin/KavrelDJ with lib/ holding the UI and hardware libraries and, when `engine` is not empty,
// that file as the engine library.
bool stage(const QString& root, const QString& engine) {
  const QString bin = QStringLiteral(KAVREL_BIN_DIR);
  if (!QDir().mkpath(root + QStringLiteral("/lib"))) return false;
  if (!QFile::copy(bin + QStringLiteral("/KavrelDJ"), root + QStringLiteral("/KavrelDJ"))) return false;
  for (const char* lib : {"libkavrel_app.so", "libkavrel_hardware.so"})
    if (!QFile::copy(bin + QStringLiteral("/lib/") + QLatin1String(lib), root + QStringLiteral("/lib/") + QLatin1String(lib)))
      return false;
  return engine.isEmpty() || QFile::copy(engine, root + QStringLiteral("/lib/libkavrel_engine.so"));
}

SmokeRun runSmoke(const QString& root, const QProcessEnvironment& env) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(root);
  kavrel::test::clear_wedged_jack_metadata();  // its PortAudio opens a JACK client
  p.start(root + QStringLiteral("/KavrelDJ"), {QStringLiteral("--smoke-exit")});
  SmokeRun r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

// A quiet environment: offscreen, its own home and runtime folder, no sound server to find
// unless the test names one (JACK and PulseAudio point nowhere).
QProcessEnvironment smokeEnvironment(const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  QDir(home.path()).mkpath(QStringLiteral("run"));
  QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
  env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QStringLiteral("kavrel-no-such-server"));
  env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + home.filePath(QStringLiteral("no-pulse")));
  return env;
}

// The engine library as it ships.
QString engineWithUiExports() { return QStringLiteral(KAVREL_BIN_DIR "/lib/libkavrel_engine.so"); }

class SmokeProcessJackTest : public QObject {
  Q_OBJECT
 private slots:
  void runningEngineOnJackPrintsTheSuccessLineOnly() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    QTemporaryDir dir, home;
    QVERIFY(stage(dir.path(), engineWithUiExports()));
    // A stored catalog with a streamed row: a normal start would rewrite it without the row.
    const QString dataFolder = home.filePath(QStringLiteral(".kavreldj"));
    QVERIFY(QDir().mkpath(dataFolder));
    const QByteArray catalog = "{\"tracks\":[{\"id\":\"stream_1\"}]}";
    QFile file(dataFolder + QStringLiteral("/library_catalog.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(catalog);
    file.close();
    QProcessEnvironment env = smokeEnvironment(home);
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QString::fromStdString(server.name()));
    const SmokeRun r = runSmoke(dir.path(), env);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("KAVREL_NATIVE_SMOKE engine=true\n"));
    QCOMPARE(r.err, QByteArray());
    // Smoke mode neither reads nor keeps anything in the data folder.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), catalog);
    QVERIFY(!QFileInfo::exists(dataFolder + QStringLiteral("/settings")));
  }

  void withoutAudioServerTheFailureGoesToStandardErrorOnly() {
    QTemporaryDir dir, home;
    QVERIFY(stage(dir.path(), engineWithUiExports()));
    const SmokeRun r = runSmoke(dir.path(), smokeEnvironment(home));
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.startsWith("ENGINE_UNAVAILABLE "), r.err.constData());
    QVERIFY2(r.err.endsWith('\n') && r.err.count('\n') == 1, r.err.constData());
    QVERIFY2(!r.err.contains("timeout"), r.err.constData());
    QVERIFY2(r.err.startsWith("ENGINE_UNAVAILABLE startFailed ") || r.err.startsWith("ENGINE_UNAVAILABLE telemetryLost "),
             r.err.constData());
  }

  void withoutTheEngineLibraryItFailsAtOnce() {
    QTemporaryDir dir, home;
    QVERIFY(stage(dir.path(), QString()));
    const SmokeRun r = runSmoke(dir.path(), smokeEnvironment(home));
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.startsWith("ENGINE_UNAVAILABLE libraryMissing "), r.err.constData());
    QCOMPARE(r.err.count('\n'), 1);
    // The technical line names where the library was looked for; the home folder is not redacted
    // here (the smoke line is for the caller, not the screen).
    QVERIFY2(r.err.contains(dir.path().toUtf8() + "/lib/libkavrel_engine.so"), r.err.constData());
  }
};

KAVREL_TEST_SUITE(SmokeProcessJackTest)

}  // namespace smoke_process_test

#include "smoke_process_test.moc"
