// The root view over the real engine on a private JACK server (dummy driver): killing the server
// leaves the engine answering its last frame, which must read as lost telemetry with Try again
// offered, and Try again after the server is back brings fresh frames and the workspace.
#include <QtTest>

#include <csignal>

#include "controller/kavrel_controller.h"
#include "design/k_buttons.h"
#include "devices/jack_harness.h"
#include "shell/engine_unavailable_screen.h"
#include "shell/kavrel_app.h"
#include "state/telemetry/telemetry_hub.h"
#include "test_registry.h"
#include "real_engine_loader.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::realEngineLoader;

namespace dead_output_test {

class DeadOutputJackTest : public QObject {
  Q_OBJECT
 private slots:
  void killedServerReadsAsLostAndTryAgainRecovers() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    KavrelControllerOptions options;
    options.bindings = {.nativeLoader = realEngineLoader()};
    options.autoStartTicker = false;
    options.smokeMode = true;
    KavrelController controller(std::move(options));
    EngineSessionController& session = controller.engineSession();
    QVERIFY2(session.isRunning(), qPrintable(session.status().technicalLine()));
    KavrelApp app(controller, true);
    app.resize(1280, 800);
    app.show();
    TelemetryHub& hub = controller.telemetryHub();
    QTRY_VERIFY_WITH_TIMEOUT(session.status().is<EngineRunning>() && hub.sequence().value() > 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(app.page()->objectName(), QStringLiteral("KavrelWorkspace"), 2000);

    server.stop(SIGKILL);
    QTRY_VERIFY2_WITH_TIMEOUT(session.status().is<EngineTelemetryLost>(), qPrintable(session.status().kind()), 10000);
    QVERIFY(!session.hasTelemetry());
    QTRY_COMPARE(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"));
    kavrel::design::KButton* tryAgain = nullptr;
    for (auto* b : app.page()->findChildren<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_action")))
      if (b->label()->text() == QLatin1String("Try again")) tryAgain = b;
    QVERIFY(tryAgain);

    QVERIFY2(server.start(), server.failure().c_str());
    QTest::mouseClick(tryAgain, Qt::LeftButton, {}, tryAgain->rect().center());
    QTRY_VERIFY2_WITH_TIMEOUT(session.status().is<EngineRunning>(), qPrintable(session.status().technicalLine()), 10000);
    const std::uint64_t sequence = hub.sequence().value();
    QTRY_VERIFY_WITH_TIMEOUT(hub.sequence().value() != sequence && session.hasTelemetry(), 3000);
    QVERIFY(session.status().is<EngineRunning>());
    QTRY_COMPARE(app.page()->objectName(), QStringLiteral("KavrelWorkspace"));
  }
};

KAVREL_TEST_SUITE(DeadOutputJackTest)

}  // namespace dead_output_test

#include "dead_output_test.moc"
