// The recording recovery dialog: its size, time and name texts; and end to end, two takes left by
// recording processes killed on a JACK dummy server, found by the workspace's check after its
// first frame, listed with their sizes and times, one finalised into a WAV that soxi reads (the
// other row moving to the keys ending in 0) and the last dismissed, which hides the layer and
// keeps its audio file. The × lowers the prompt and Escape does not.
#include <QtTest>

#include "controller/kavrel_controller.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "devices/jack_harness.h"
#include "dialogs_rig.h"
#include "test_registry.h"
#include "widgets/library_dialogs/recording_recovery_dialog.h"

using namespace kavrel::app;
using kavrel::app::test::DialogsRig;
using kavrel::widgets::library_dialogs::RecordingRecoveryDialog;

namespace library_dialogs_test {

// The child process of the end-to-end test: records the master output on the JACK server to the
// path in KAVREL_TEST_TAKE_CHILD until it is killed.
int runInterruptedTakeChild() {
  const QString path = qEnvironmentVariable("KAVREL_TEST_TAKE_CHILD");
  QTemporaryDir data;
  KavrelControllerOptions options;
  options.bindings.nativeLoader = kavrel::app::test::realEngineLoader();
  options.autoStartTicker = false;
  options.autoDiscoverOnEmpty = false;
  options.dataFolder = data.path();
  KavrelController controller(std::move(options));
  if (!controller.engineSession().isRunning()) return 2;
  if (!controller.bindings().startRecording(path, 0)) return 3;
  return QCoreApplication::exec();
}

namespace {

// What soxi says of a file ("-D": its duration in seconds); empty when it cannot read it.
QString soxiDuration(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("soxi"), {QStringLiteral("-D"), path});
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Records into `take` in a process of its own and kills it once `bytes` are on disk.
bool recordAndKill(const QString& take, qint64 bytes) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("KAVREL_TEST_TAKE_CHILD"), take);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {});
  if (!child.waitForStarted(5000)) return false;
  QElapsedTimer waited;
  waited.start();
  while (QFileInfo(take).size() < bytes && child.state() == QProcess::Running && waited.elapsed() < 30000) QTest::qWait(50);
  const bool running = child.state() == QProcess::Running;
  child.kill();
  child.waitForFinished(10000);
  return running && QFileInfo(take).size() >= bytes;
}

}  // namespace

class RecordingRecoveryDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void readoutTexts_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("readout");
    QTest::newRow("empty") << qint64(0) << 0.0 << QStringLiteral("WAV · 00:00 · 0 KB");
    QTest::newRow("negative") << qint64(-5) << -3.0 << QStringLiteral("WAV · 00:00 · 0 KB");
    QTest::newRow("below half a KB") << qint64(511) << 65.9 << QStringLiteral("WAV · 01:05 · 0 KB");
    QTest::newRow("half a KB rounds up") << qint64(512) << 59.99 << QStringLiteral("WAV · 00:59 · 1 KB");
    QTest::newRow("1023 bytes") << qint64(1023) << 600.0 << QStringLiteral("WAV · 10:00 · 1 KB");
    QTest::newRow("last KB size") << qint64(1048575) << 3600.0 << QStringLiteral("WAV · 60:00 · 1024 KB");
    QTest::newRow("one MB") << qint64(1048576) << 1.0 << QStringLiteral("WAV · 00:01 · 1.0 MB");
    QTest::newRow("MB one decimal") << qint64(5 * 1048576 + 943718) << 1.0 << QStringLiteral("WAV · 00:01 · 5.9 MB");
  }
  void readoutTexts() {
    QFETCH(qint64, bytes);
    QFETCH(double, seconds);
    QFETCH(QString, readout);
    QCOMPARE(RecordingRecoveryDialog::readout(QStringLiteral("WAV"), seconds, bytes), readout);
  }

  void namesAfterTheLastSlash() {
    QCOMPARE(RecordingRecoveryDialog::displayName(QStringLiteral("/home/dj/.kavreldj/recordings/take 1.wav")),
             QStringLiteral("take 1.wav"));
    QCOMPARE(RecordingRecoveryDialog::displayName(QStringLiteral("/home/dj/recordings/")), QString());
    QCOMPARE(RecordingRecoveryDialog::displayName(QStringLiteral("bare.wav")), QStringLiteral("bare.wav"));
  }

  void killedTakesAreRecoveredAndDismissedEndToEnd() {
    kavrel::app::test::TempHome home;
    const QString folder = DiagnosticsSnapshotService::recordingsFolder();
    QVERIFY(QDir().mkpath(folder));
    const QStringList takes{folder + QStringLiteral("/first take.wav"), folder + QStringLiteral("/second take.wav")};
    {
      kavrel::test::JackServer server(2);
      QVERIFY2(server.start(), server.failure().c_str());
      QVERIFY(recordAndKill(takes[0], 200000));
      QVERIFY(recordAndKill(takes[1], 400000));
      server.stop(SIGTERM);
    }

    DialogsRig rig({}, true, QSize(1280, 860), false);
    DiagnosticsSnapshotService& d = DiagnosticsSnapshotService::of(*rig.controller);
    // The workspace's check after its first frame finds both and raises the layer.
    QTRY_VERIFY_WITH_TIMEOUT(rig.workspace->overlay(QStringLiteral("recordingRecovery")) != nullptr, 5000);
    QVERIFY(DialogsRig::find("recording_recovery_dialog"));
    QCOMPARE(DialogsRig::find("recording_recovery_dialog")->width(), RecordingRecoveryDialog::kWidth);
    const std::vector<RecoverableRecordingEntry> pending = d.pendingRecoveries();
    QCOMPARE(pending.size(), std::size_t(2));
    QCOMPARE(DialogsRig::labelText("recording_recovery_title"), QStringLiteral("Recover Interrupted Recordings (2)"));
    for (std::size_t i = 0; i < 2; ++i) {
      const RecoverableRecordingEntry& e = pending[i];
      QVERIFY(takes.contains(e.audioPath));
      QCOMPARE(e.bytesWritten, QFileInfo(e.audioPath).size());
      QVERIFY2(e.durationS > 0.5, qPrintable(QString::number(e.durationS)));
      QCOMPARE(DialogsRig::labelText(QStringLiteral("recording_recovery_name_%1").arg(i)), QFileInfo(e.audioPath).fileName());
      QCOMPARE(DialogsRig::labelText(QStringLiteral("recording_recovery_readout_%1").arg(i)),
               QStringLiteral("WAV · %1 · %2 KB")
                   .arg(QStringLiteral("00:%1").arg(int(e.durationS), 2, 10, QLatin1Char('0')))
                   .arg(qRound64(double(e.bytesWritten) / 1024.0)));
    }
    // Escape is not the dialog's.
    QTest::keyClick(rig.workspace, Qt::Key_Escape);
    DialogsRig::settle();
    QVERIFY(rig.workspace->overlay(QStringLiteral("recordingRecovery")) != nullptr);

    DialogsRig::tap("recording_recover_finalize_0");
    const QString recovered = pending[0].audioPath;
    const QString duration = soxiDuration(recovered);
    QVERIFY2(!duration.isEmpty(), qPrintable(recovered));
    QVERIFY2(std::abs(duration.toDouble() - pending[0].durationS) < 0.05, qPrintable(duration));
    QCOMPARE(DialogsRig::labelText("recording_recovery_title"), QStringLiteral("Recover Interrupted Recordings (1)"));
    QCOMPARE(DialogsRig::names(QStringLiteral("recording_recover_")),
             (QStringList{"recording_recover_finalize_0", "recording_recover_dismiss_0"}));
    QCOMPARE(DialogsRig::labelText("recording_recovery_name_0"), QFileInfo(pending[1].audioPath).fileName());

    DialogsRig::tap("recording_recover_dismiss_0");
    QTRY_VERIFY(rig.workspace->overlay(QStringLiteral("recordingRecovery")) == nullptr);
    QVERIFY(!d.hasPendingRecoveries());
    QVERIFY(QFileInfo::exists(pending[1].audioPath));
    QVERIFY(!QFileInfo::exists(pending[1].markerPath));
    QCOMPARE(d.decisionLog().back().message, QStringLiteral("Dismissed recording ") + pending[1].markerPath);
  }

  void closeLowersThePromptAndKeepsTheTakes() {
    kavrel::app::test::TempHome home;
    const QString folder = DiagnosticsSnapshotService::recordingsFolder();
    QVERIFY(QDir().mkpath(folder));
    // A marker whose audio file is gone: listed, and finalising it fails and keeps the row.
    QFile marker(folder + QStringLiteral("/lost.recovering"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write(R"({"version":1,"audioFile":"lost.wav","format":"wav","sampleFormat":"pcm16","mp3BitrateKbps":0,"startedUnixS":1})");
    marker.close();
    DialogsRig rig({}, true, QSize(1280, 860), false);
    DiagnosticsSnapshotService& d = DiagnosticsSnapshotService::of(*rig.controller);
    QTRY_VERIFY_WITH_TIMEOUT(rig.workspace->overlay(QStringLiteral("recordingRecovery")) != nullptr, 5000);
    QCOMPARE(DialogsRig::labelText("recording_recovery_readout_0"), QStringLiteral("WAV · 00:00 · 0 KB"));
    DialogsRig::tap("recording_recover_finalize_0");
    QCOMPARE(d.pendingRecoveries().size(), std::size_t(1));
    QVERIFY(DialogsRig::find("recording_recover_finalize_0"));
    QCOMPARE(d.decisionLog().back().category, QStringLiteral("recording_recovery_failed"));

    DialogsRig::tap("recording_recovery_close_btn");
    QTRY_VERIFY(rig.workspace->overlay(QStringLiteral("recordingRecovery")) == nullptr);
    QCOMPARE(d.pendingRecoveries().size(), std::size_t(1));
    QVERIFY(QFileInfo::exists(marker.fileName()));
  }
};

KAVREL_TEST_SUITE(RecordingRecoveryDialogTest)

}  // namespace library_dialogs_test

#include "recovery_dialog_test.moc"
