// The performance pads' riff of the partner deck from the real engine on a private JACK server
// (dummy driver): a sox-made tone on deck B is analysed once for two quick requests, off the UI
// thread, and its eight notes serve deck A's riff pads.
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

#include "controller_rig.h"
#include "devices/jack_harness.h"
#include "performance/pads/performance_pads_service.h"
#include "real_engine_controller.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using D = KavrelDeckId;

namespace pads_riff_jack_test {

class PadsRiffJackTest : public QObject {
  Q_OBJECT
 private slots:
  void twoQuickRequestsRunOneAnalysis() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-pads-riff");
    const QString wav = QString::fromStdString((dir / "phrase.wav").string());
    QVERIFY(kavrel::app::test::soxTone(wav, 8));

    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()));
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.controller;
    KavrelTrack phrase;
    phrase.id = QStringLiteral("phrase");
    phrase.assetPath = wav;
    phrase.title = QStringLiteral("Phrase");
    phrase.bpm = 120;
    phrase.durationS = 8;
    phrase.camelotKey = QStringLiteral("8A");
    controller.loadTrack(D::b, phrase);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(1), 8000);

    PerformancePadsService& pads = PerformancePadsService::of(controller);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const auto engineCall = pads.engine.melodyRiff;
    pads.engine.melodyRiff = [calls, engineCall](const QString& path) {
      ++*calls;
      return engineCall(path);
    };
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);
    QFuture<std::optional<ExtractedRiffProfile>> first = pads.extractOtherDeckRiff(D::a);
    QFuture<std::optional<ExtractedRiffProfile>> second = pads.extractOtherDeckRiff(D::a);
    QVERIFY(second.isFinished() && !second.result());
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 30000);
    QCOMPARE(calls->load(), 1);
    QVERIFY(ticks > 0);
    QVERIFY(first.result());
    QCOMPARE(pads.riffProfilesByPath.count(wav), std::size_t(1));
    pads.setMelodyMode(D::a, MelodyFollowMode::riffFollow);
    QCOMPARE(pads.melodyPadsForDeck(D::a)[0].label, QStringLiteral("RIFF 1"));
    // Known now: answered at once, without another analysis.
    QVERIFY(pads.extractOtherDeckRiff(D::a).isFinished());
    QCOMPARE(calls->load(), 1);
  }
};

KAVREL_TEST_SUITE(PadsRiffJackTest)

}  // namespace pads_riff_jack_test

#include "pads_riff_jack_test.moc"
