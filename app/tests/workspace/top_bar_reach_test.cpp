// REC beyond the edge of the top bar, reached for real: this program runs itself as the record
// probe under Xvfb, over the real engine on a JACK dummy server it starts, and xdotool reaches
// and presses REC by the edge's chevron and by the keyboard at 1280 × 800 and 1440 × 900 in both
// themes; the recorder must start each time, and the wide bar must stand after a compact spell.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "devices/jack_harness.h"
#include "rec_probe.h"
#include "test_registry.h"
#include "xvfb_child.h"

namespace top_bar_reach_test {

class TopBarReachJackTest : public QObject {
  Q_OBJECT
 private slots:
  void recIsReachedByTheEdgeAndByTheKeyboard() {
    for (const char* tool : {"Xvfb", "xdotool", "jackd"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) QSKIP("Xvfb, xdotool and jackd are needed (set-up list)");
    kavrel::test::JackServer server(2);
    if (!server.start()) QSKIP("jackd could not start a dummy-driver server here");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QString::fromLatin1(kavrel::app::test::kRecProbeVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"));
    // Without a session bus of its own, D-Bus would start one by forking from a thread of this
    // sanitizer-built process.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A screen that holds the largest window of the run.
    child.start(QString::fromLatin1(kavrel::app::test::kXvfbRun),
                {QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"), QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForStarted());
    const bool finished = child.waitForFinished(240000);
    if (!finished) {
      // A terminate lets the runner end the probe and its X server.
      child.terminate();
      if (!child.waitForFinished(10000)) child.kill();
    }
    // The probe's own lines, without what the sound libraries print on their way.
    QByteArray output;
    const QByteArray all = child.readAll();
    if (qEnvironmentVariableIsSet("KAVREL_REC_PROBE_LOG")) {
      QFile log(qEnvironmentVariable("KAVREL_REC_PROBE_LOG"));
      if (log.open(QIODevice::WriteOnly)) log.write(all);
    }
    // A sanitizer's report is kept whole, from its first line on: its stacks name what leaked.
    bool report = false;
    for (const QByteArray& line : all.split('\n')) {
      report = report || line.contains("ERROR: ") || line.contains("runtime error");
      if (report || line.startsWith("edge ") || line.startsWith("keyboard ") || line.startsWith("bar ") ||
          line.startsWith("rec_probe") || line.startsWith("xdotool "))
        output += line + '\n';
    }
    QVERIFY2(finished, output.constData());
    QVERIFY2(child.exitCode() == 0, (output + "\n" + QByteArray::fromStdString(server.log())).constData());
    for (const char* line : {"edge obsidian 1280x800", "keyboard obsidian 1280x800", "edge obsidian 1440x900",
                             "keyboard obsidian 1440x900", "edge daylight 1280x800", "keyboard daylight 1280x800",
                             "edge daylight 1440x900", "keyboard daylight 1440x900", "bar top_bar_compact 1024x700",
                             "rec_probe=ok"})
      QVERIFY2(output.contains(line), (QByteArray(line) + " missing:\n" + output).constData());
  }
};

KAVREL_TEST_SUITE(TopBarReachJackTest)

}  // namespace top_bar_reach_test

#include "top_bar_reach_test.moc"
