// The real KavrelDJ executable with a probe in place of the UI application: exactly one of the
// two method channels exists, and without a Bluetooth adapter (here: no system bus at all) the
// bridge answers from the "unsupported" state without crashing.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "test_registry.h"

namespace runner_process_test {

struct RunnerRun {
  int exitCode = -1;
  QList<QByteArray> lines;
  QByteArray err;

  // The JSON of the first line that starts with `label` and a space.
  QJsonObject json(const QByteArray& label) const {
    for (const QByteArray& line : lines)
      if (line.startsWith(label + ' ')) return QJsonDocument::fromJson(line.mid(label.size() + 1)).object();
    return {};
  }
};

// bin/KavrelDJ with the probe as lib/libkavrel_app.so, run offscreen in a home of its own with no
// system bus, so no Bluetooth adapter can be found. `path` is the whole PATH of the run.
RunnerRun runRunner(const QStringList& args, const QString& path) {
  RunnerRun r;
  QTemporaryDir root, home;
  if (!QDir().mkpath(root.filePath(QStringLiteral("lib"))) ||
      !QFile::copy(QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ"), root.filePath(QStringLiteral("KavrelDJ"))) ||
      !QFile::copy(QStringLiteral(KAVREL_PROBE_UI), root.filePath(QStringLiteral("lib/libkavrel_app.so"))))
    return r;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
  env.insert(QStringLiteral("PATH"), path);
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(root.filePath(QStringLiteral("KavrelDJ")), args);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.lines = p.readAllStandardOutput().split('\n');
  r.err = p.readAllStandardError();
  return r;
}

class RunnerProcessTest : public QObject {
  Q_OBJECT
 private slots:
  void smokeModeHasOnlyTheSmokeChannel() {
    QTemporaryDir empty;
    const RunnerRun r = runRunner({QStringLiteral("--smoke-exit")}, empty.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.lines.contains("channels smoke=1 ble=0"));
    QCOMPARE(r.json("reply ready").value("kind").toString(), QStringLiteral("success"));
    QCOMPARE(r.json("reply isSupported").value("kind").toString(), QStringLiteral("notImplemented"));
  }

  void normalRunHasOnlyTheBluetoothChannelAndNoAdapter() {
    QTemporaryDir empty;
    const RunnerRun r = runRunner({QStringLiteral("--smoke-exitx"), QStringLiteral("--SMOKE-EXIT")}, empty.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.lines.contains("channels smoke=0 ble=1"));
    QCOMPARE(r.json("reply isSupported").value("value").toBool(), true);
    QCOMPARE(r.json("reply state").value("value").toObject().value("bluetoothState").toString(), QStringLiteral("idle"));
    const QJsonObject scan = r.json("reply startScan").value("value").toObject();
    QCOMPARE(scan.value("bluetoothState").toString(), QStringLiteral("unsupported"));
    QCOMPARE(scan.value("scanning").toBool(true), false);
    const QJsonObject open = r.json("reply openSystemBluetoothMidi");
    QCOMPARE(open.value("kind").toString(), QStringLiteral("error"));
    QCOMPARE(open.value("code").toString(), QStringLiteral("UNAVAILABLE"));
    QCOMPARE(open.value("message").toString(), QStringLiteral("Could not open system Bluetooth MIDI setup."));
    QCOMPARE(r.json("reply noSuchMethod").value("kind").toString(), QStringLiteral("notImplemented"));
    QCOMPARE(r.json("reply ready").value("kind").toString(), QStringLiteral("notImplemented"));
    // The central's first state report reaches the UI.
    QCOMPARE(r.json("ui onState").value("bluetoothState").toString(), QStringLiteral("unsupported"));
  }

  void normalRunOpensTheDesktopBluetoothSettings() {
    QTemporaryDir bin, out;
    const QString marker = out.filePath(QStringLiteral("opened"));
    QFile script(bin.filePath(QStringLiteral("blueman-manager")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho opened > '%1'\n").arg(marker).toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const RunnerRun r = runRunner({}, bin.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.json("reply openSystemBluetoothMidi").value("value").toBool(), true);
    QTRY_VERIFY(QFile::exists(marker));
  }
};

KAVREL_TEST_SUITE(RunnerProcessTest)

}  // namespace runner_process_test

#include "runner_process_test.moc"
