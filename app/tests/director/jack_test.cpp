// The director over the real engine on a private JACK server (dummy driver): its writes of deck
// A's fader and the crossfader reach the engine's telemetry, the release puts the captured values
// back there, and the DJ's fader during the auto-DJ takes the fader and the mix without a mixer
// action inside the bus delivery.
#include <QtTest>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "real_engine_controller.h"
#include "test_support.h"

using namespace kavrel::app;
using D = KavrelDeckId;

namespace director_jack_test {

bool near(const Reading<double>& r, double want) { return r.hasValue() && std::abs(r.value() - want) < 0.02; }

class DirectorJackTest : public QObject {
  Q_OBJECT
 private slots:
  void aiWritesShowInTelemetryAndTheReleaseRestoresThem() {
    kavrel::test::JackServer server(7);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::test_support::TempDir dir("kavrel-director-jack");
    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDirector = AiActionDirector::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& controller = *rig.controller;
    auto frame = [&controller]() -> const TelemetryFrame& { return *controller.bindings().lastFrame(); };

    auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
    QVERIFY(director);
    QCOMPARE(controller.mixer().setFader(D::a, 0.8), 0);
    QCOMPARE(controller.mixer().setCrossfader(0.4), 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(frame().decks[0].faderGain, 0.8) && near(frame().master.crossfaderReading, 0.4), 3000);
    QTest::qWait(50);

    // The DJ's touches above hold those controls for 16 s; the director waits them out.
    QVERIFY(!director->setAiFader(D::a, 0.3));
    director->clearHumanOverrides();
    QVERIFY(director->setAiFader(D::a, 0.3));
    QVERIFY(director->setAiCrossfader(0.9));
    QTRY_VERIFY_WITH_TIMEOUT(near(frame().decks[0].faderGain, 0.3) && near(frame().master.crossfaderReading, 0.9), 3000);
    director->releaseAllControls(true);
    QTRY_VERIFY_WITH_TIMEOUT(near(frame().decks[0].faderGain, 0.8) && near(frame().master.crossfaderReading, 0.4), 3000);
    QVERIFY(director->managedControls().empty());

    // The DJ's fader while the auto-DJ runs: (A, fader) is theirs and the auto-DJ hands over.
    controller.setAutoDjStatus(true, D::a, false);
    QVERIFY(director->setAiFader(D::a, 0.5));
    QVERIFY(director->setAiCrossfader(0.1));
    QCOMPARE(controller.mixer().setFader(D::a, 0.65), 0);
    QVERIFY(!controller.state().autoDjOn);
    QVERIFY(director->isOverridden(D::a, AiControlTarget::fader));
    QVERIFY(director->managedControls().empty());
    QTRY_VERIFY_WITH_TIMEOUT(near(frame().decks[0].faderGain, 0.65) && near(frame().master.crossfaderReading, 0.1), 3000);
  }
};

KAVREL_TEST_SUITE(DirectorJackTest)

}  // namespace director_jack_test

#include "jack_test.moc"
