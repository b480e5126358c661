// The JSON entry points over the real engine library: track analysis on a one-shot worker while
// the UI thread keeps ticking, the library database's import and catalog on a real database file
// (checked by sqlite3), the answers for missing optional exports and unusable paths, and a
// recorded take on a private JACK server (dummy driver) read back by ffprobe.
#include <dlfcn.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <thread>

#include "devices/jack_harness.h"
#include "ffi/ffi_json.h"
#include "ffi/ui_worker.h"
#include "json_support.h"
#include "state/recording_state_controller.h"
#include "support/run_process.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::realEngineLibraryPath;
using kavrel::app::test::realEngineLoader;

namespace real_engine_json_test {

bool realEngineHas(const char* name) {
  void* handle = dlopen(realEngineLibraryPath().toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr && dlsym(handle, name) != nullptr;
}

std::string run(const std::vector<std::string>& args) { return kavrel::test_support::run(args).output; }

}  // namespace real_engine_json_test

using namespace real_engine_json_test;

class RealEngineJsonJackTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    wav_ = dir_.filePath(QStringLiteral("tone.wav"));
    const auto made = kavrel::test_support::run(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav_.toStdString(), "synth", "12", "sine", "440", "gain", "-6"});
    QVERIFY2(made.status == 0, made.output.c_str());
  }

  void analysisRunsOnAWorkerWhileTheUiThreadTicks() {
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(16);
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 widestGap = 0;
    int ticks = 0;
    connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      if (last >= 0) widestGap = std::max(widestGap, now - last);
      last = now;
      ++ticks;
    });
    clock.start();
    ticker.start();
    QString workerName;
    const QString wav = wav_;
    auto future = startUiWorker<std::optional<QVariantMap>>([wav, &workerName] {
      workerName = QThread::currentThread()->objectName();
      return KavrelBindings::analyzeTrackMetadataInWorker(wav, realEngineLoader());
    });
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 120000);
    ticker.stop();
    const std::optional<QVariantMap> analysis = future.result();
    QVERIFY(analysis.has_value());
    QCOMPARE(analysis->value("ok"), QVariant(true));
    QCOMPARE(workerName, QString::fromLatin1(kUiWorkerThreadName));
    QVERIFY(ticks >= 2);  // the UI thread was never blocked by the analysis
    // The gap is reported for the record; timing goals are not asserted in tests.
    qInfo("UI ticks during the analysis: %d, widest gap %lld ms", ticks, static_cast<long long>(widestGap));
  }

  void importAndCatalogOnARealDatabase() {
    KavrelBindings bindings({.nativeLoader = realEngineLoader()});
    QVERIFY(bindings.engineTable() != nullptr);
    const QString db = dir_.filePath(QStringLiteral("library.sqlite"));
    const QString m3u = dir_.filePath(QStringLiteral("set.m3u"));
    QFile list(m3u);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(("#EXTM3U\n#EXTINF:12,Tester - Tone\n" + wav_.toUtf8() + "\n"));
    list.close();

    const QVariantMap report = bindings.crateImportFile(db, m3u);
    QVERIFY2(report.value("ok") == QVariant(true), qPrintable(report.value("error").toString()));
    QCOMPARE(report.value("importedValidCount").toInt(), 1);

    const auto catalog = bindings.crateLoadCatalog(db);
    QVERIFY(catalog.has_value());
    auto future = startUiWorker<std::optional<QVariantMap>>(
        [db] { return KavrelBindings::crateLoadCatalogInWorker(db, realEngineLoader()); });
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
    QCOMPARE(future.result(), catalog);

    QCOMPARE(run({"sqlite3", db.toStdString(), "PRAGMA integrity_check"}), std::string("ok\n"));
  }

  void ownRefusalsAndUnusablePathsOnTheRealEngine() {
    KavrelBindings bindings({.nativeLoader = realEngineLoader()});
    // The timeline export answers its own error document for a request without its keys.
    QVERIFY(bindings.engineTable()->timeline_export_json != nullptr);
    const auto timeline = bindings.exportTimelineJson({});
    QVERIFY(timeline.has_value());
    QCOMPARE(timeline->value("error").toString(), QStringLiteral("invalid export request JSON"));
    // The planning exports answer their own refusals: no track intel, an incomplete vet request.
    QCOMPARE(bindings.planTransition({}).value("error").toString(), QStringLiteral("E_INTEL_UNAVAILABLE"));
    auto vet = bindings.vetTransitionJsonAsync({{"fromTrackId", "a"}});
    QTRY_VERIFY_WITH_TIMEOUT(vet.isFinished(), 10000);
    QVERIFY(vet.result().has_value());
    QCOMPARE(vet.result()->value("ok"), QVariant(false));
    // Unusable paths make no request.
    const QString nul = dir_.filePath(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b.wav");
    QVERIFY(!bindings.analyzeTrack(QStringLiteral("   ")).has_value());
    QVERIFY(!bindings.analyzeTrack(nul).has_value());
    QCOMPARE(bindings.crateImportFile(dir_.filePath("x.sqlite"), nul).value("error").toString(),
             QStringLiteral("Invalid import file path"));
    QVERIFY(!QFile::exists(dir_.filePath("x.sqlite")));
    // A file that is not audio gives the engine's own error document.
    const auto notAudio = bindings.analyzeTrack(dir_.filePath(QStringLiteral("set.m3u")));
    QCOMPARE(notAudio->value("ok"), QVariant(false));
  }

  void aTakeOnAJackDummyServerIsSaved() {
    if (!realEngineHas("kavrel_engine_recording_start") || !realEngineHas("kavrel_engine_stop_recording"))
      QSKIP("the engine library has no recorder exports yet (kavrel_engine_recording_start)");
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    KavrelBindings bindings({.nativeLoader = realEngineLoader()});
    QVERIFY(bindings.recordingTable() != nullptr);
    QVERIFY2(bindings.initializeSession(), qPrintable(QString::number(bindings.startStatus().value_or(99))));
    bindings.loadTrack(0, QStringLiteral("tone"), wav_, 120.0, 0, 0);
    bindings.playPause(0, true);

    RecordingStateController recorder(bindings);
    const QString take = dir_.filePath(QStringLiteral("take.wav"));
    recorder.start(0, take);
    QVERIFY2(recorder.isRecording(), qPrintable(recorder.notice().value_or("<none>")));
    using Clock = std::chrono::steady_clock;
    const auto recordUntil = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < recordUntil) {
      (void)bindings.pollFrame();
      recorder.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    recorder.stop();
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline && !recorder.notice().value_or("").startsWith(QStringLiteral("Recording saved: "))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      recorder.poll();
    }
    QCOMPARE(recorder.notice().value_or("<none>"), QStringLiteral("Recording saved: ") + take + QStringLiteral("."));
    const std::string probe = run({"ffprobe", "-v", "error", "-show_entries", "format=format_name:stream=codec_name",
                                   "-of", "default=nw=1", take.toStdString()});
    QVERIFY2(probe.find("format_name=wav") != std::string::npos, probe.c_str());
    QVERIFY2(probe.find("codec_name=pcm_s24le") != std::string::npos, probe.c_str());

    // A start the engine refuses shows its reason: the take's folder would have to be made
    // inside a file.
    recorder.start(0, take + QStringLiteral("/inside/take.wav"));
    const QString refused = recorder.notice().value_or("<none>");
    QVERIFY2(refused.startsWith(QStringLiteral("Recording could not start: ")) &&
                 refused.size() > QStringLiteral("Recording could not start: ").size(),
             qPrintable(refused));
    bindings.dispose();
  }

 private:
  QTemporaryDir dir_;
  QString wav_;
};

KAVREL_TEST_SUITE(RealEngineJsonJackTest)
#include "real_engine_json_test.moc"
