// The co-pilot's pre-triggers on the real engine on a private JACK server (dummy driver): a
// 16-beat loop armed at bar 13 is engaged by the engine at bar 14, its fired counter rises and
// the armed list empties as it does; the automatic exit ends the loop; a load clears the queue.
#include <QtTest>

#include "controller_rig.h"
#include "copilot/assistance_copilot_service.h"
#include "devices/jack_harness.h"
#include "real_engine_controller.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::RecordingBuildPort;
using kavrel::app::test::soxTone;
using D = KavrelDeckId;

namespace copilot_jack_test {

class CoPilotJackTest : public QObject {
  Q_OBJECT
 private slots:
  void armedLoopEngagesAndExitsOnTheBeat() {
    kavrel::test::JackServer server(6);
    if (!server.start()) QSKIP("jackd could not start a dummy-driver server here");
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-copilot-jack");
    const QString wav = QString::fromStdString((dir / "tone.wav").string());
    QVERIFY(soxTone(wav, 60));
    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()), std::make_shared<RecordingBuildPort>());
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.controller;
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(controller);

    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.assetPath = wav;
    track.title = QStringLiteral("Tone");
    track.bpm = 128;
    track.durationS = 60;
    controller.loadTrack(D::a, track);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 8000);
    controller.seekDeck(D::a, 22.6);  // bar 13 starts at 22.5 s
    controller.togglePlayPause(D::a);
    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).isPlaying && controller.deck(D::a).barIndex == 13, 5000);

    const std::int64_t firedBefore = controller.deck(D::a).shadow.preTriggerFiredCount;
    PreTriggerArming loop;
    loop.loopBeats = 16;
    const ArmedPreTrigger armed =
        coPilot.armPreTrigger(PreTriggerBoundary::nextBar, D::a, QStringLiteral("LOOP 4B"), PreTriggerKind::engageLoop, loop);
    QCOMPARE(armed.targetBar, 14);
    QCOMPARE(coPilot.armedPreTriggers(D::a).size(), std::size_t(2));  // the loop and its exit at bar 18
    QCOMPARE(coPilot.armedPreTriggers(D::a)[1].targetBar, 18);

    QTRY_VERIFY_WITH_TIMEOUT(controller.deck(D::a).loop.active, 6000);
    QVERIFY(controller.deck(D::a).positionS >= 24.3);  // not before bar 14 (24.375 s)
    QVERIFY(controller.deck(D::a).shadow.preTriggerFiredCount > firedBefore);
    QTRY_COMPARE_WITH_TIMEOUT(coPilot.armedPreTriggers(D::a).size(), std::size_t(1), 2000);
    // The exit fires once the loop's 16 beats have played (7.5 s at 128 BPM).
    QTRY_VERIFY_WITH_TIMEOUT(!controller.deck(D::a).loop.active, 12000);
    QTRY_VERIFY_WITH_TIMEOUT(coPilot.armedPreTriggers(D::a).empty(), 3000);

    coPilot.armPreTrigger(PreTriggerBoundary::next8Bars, D::a, QStringLiteral("later"), PreTriggerKind::echoOut);
    QCOMPARE(coPilot.armedPreTriggers(D::a).size(), std::size_t(1));
    controller.loadTrack(D::a, track);
    QVERIFY(coPilot.armedPreTriggers(D::a).empty());
  }
};

KAVREL_TEST_SUITE(CoPilotJackTest)

}  // namespace copilot_jack_test

#include "copilot_jack_test.moc"
