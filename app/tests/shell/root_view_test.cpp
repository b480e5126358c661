// The root view over the controller with a scripted engine session: what fills the window for
// each engine status, the 5-second start rule, Try again and the first-run gates; and the
// engine-unavailable screen's forms, buttons and layout.
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "../engine_session/session_fixtures.h"
#include "../account/account_rig.h"
#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/k_buttons.h"
#include "shell/engine_unavailable_screen.h"
#include "shell/kavrel_app.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::ScriptedPort;

namespace root_view_test {

struct RootRig {
  std::shared_ptr<ScriptedPort::Script> script = std::make_shared<ScriptedPort::Script>();
  std::shared_ptr<InMemoryNeighbours> neighbours = std::make_shared<InMemoryNeighbours>();
  std::unique_ptr<KavrelController> controller;

  explicit RootRig(EngineStartResult start, bool smoke = true) {
    script->start = start;
    KavrelControllerOptions options;
    options.autoStartTicker = false;
    options.smokeMode = smoke;
    options.bindings.nativeLoader = kavrel::app::test::stubLoader("none");
    options.neighbours = InMemoryNeighbours::all(neighbours);
    auto s = script;
    options.sessionPort = [s](std::shared_ptr<KavrelBindings>) { return std::make_unique<ScriptedPort>(s); };
    controller = std::make_unique<KavrelController>(std::move(options));
  }
};

EngineStartResult running() { return {0, std::nullopt}; }
EngineStartResult failing(int status) { return {status, std::nullopt}; }
EngineStartResult loadFailure(NativeLoadFailure::Kind kind) {
  NativeLoadFailure f;
  f.kind = kind;
  f.symbol = QStringLiteral("kavrel_engine_start");
  f.candidates = {QStringLiteral("/opt/a/libkavrel_engine.so")};
  return {std::nullopt, f};
}

QStringList actionLabels(QWidget* screen) {
  QStringList labels;
  for (auto* b : screen->findChildren<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_action")))
    labels << b->label()->text() + (b->property("primary").toBool() ? QStringLiteral("*") : QString());
  return labels;
}

class RootViewTest : public QObject {
  Q_OBJECT
 private slots:
  void startSurfaceThenUnavailableAfterFiveSeconds() {
    RootRig rig(running());  // the session starts and stays starting: no telemetry comes
    KavrelApp app(*rig.controller, false);
    app.resize(1440, 900);
    app.show();
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    QVERIFY(!app.tickerRunning());
    QTest::qWait(4000);
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    QTRY_COMPARE_WITH_TIMEOUT(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"), 3000);
    auto* screen = static_cast<EngineUnavailableScreen*>(app.page());
    QCOMPARE(screen->form(), EngineUnavailableForm::noOutput);
    QVERIFY(screen->details().first().startsWith(QStringLiteral("starting: Awaiting")));
    QTRY_COMPARE(actionLabels(screen), (QStringList{"Copy details", "Quit", "Try again*"}));

    // Try again: the start surface returns with a fresh timer.
    rig.script->restartStatus = 0;
    app.tryAgain();
    QCOMPARE(rig.script->calls.back(), std::string("listAudioDevices"));
    QVERIFY(std::count(rig.script->calls.begin(), rig.script->calls.end(), "restartAudioEngine") == 1);
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    QVERIFY(!app.startTimedOut());
  }

  void failureForms_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("form");
    QTest::addColumn<QStringList>("buttons");  // primary marked with *
    QTest::addColumn<QStringList>("narrowButtons");
    QTest::newRow("start failed") << 0 << int(EngineUnavailableForm::noOutput)
                                  << QStringList{"Copy details", "Quit", "Try again*"}
                                  << QStringList{"Try again*", "Quit", "Copy details"};
    QTest::newRow("library missing") << 1 << int(EngineUnavailableForm::missing) << QStringList{"Copy details", "Quit*"}
                                     << QStringList{"Quit*", "Copy details"};
    QTest::newRow("symbol missing") << 2 << int(EngineUnavailableForm::mismatch) << QStringList{"Copy details", "Quit*"}
                                    << QStringList{"Quit*", "Copy details"};
    QTest::newRow("layout mismatch") << 3 << int(EngineUnavailableForm::mismatch) << QStringList{"Copy details", "Quit*"}
                                     << QStringList{"Quit*", "Copy details"};
  }
  void failureForms() {
    QFETCH(int, which);
    QFETCH(int, form);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, narrowButtons);
    const EngineStartResult starts[] = {failing(-5), loadFailure(NativeLoadFailure::Kind::LibraryMissing),
                                        loadFailure(NativeLoadFailure::Kind::SymbolMissing),
                                        loadFailure(NativeLoadFailure::Kind::LayoutMismatch)};
    RootRig rig(starts[which]);
    KavrelApp app(*rig.controller, false);
    app.resize(1440, 900);
    app.show();
    QCOMPARE(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"));
    auto* screen = static_cast<EngineUnavailableScreen*>(app.page());
    QCOMPARE(int(screen->form()), form);
    QTRY_COMPARE(actionLabels(screen), buttons);
    QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("engine_unavailable_details")));
    // Try again where offered, or a refused restart: a load failure keeps the screen.
    const int rebuilds = app.rebuildCount();
    app.tryAgain();
    if (which == 0) {
      QCOMPARE(app.page()->objectName(), QStringLiteral("EngineStartSurface"));
    } else {
      QCOMPARE(app.page()->objectName(), QStringLiteral("EngineUnavailableScreen"));
      QVERIFY(std::count(rig.script->calls.begin(), rig.script->calls.end(), "restartAudioEngine") == 0);
      Q_UNUSED(rebuilds);
      app.resize(599, 700);
      QTRY_VERIFY(static_cast<EngineUnavailableScreen*>(app.page())->isNarrow());
      screen = static_cast<EngineUnavailableScreen*>(app.page());
      QTRY_COMPARE(actionLabels(screen), narrowButtons);
    }
  }

  void narrowStacksTryAgainFirst() {
    EngineUnavailableScreen screen(EngineStartFailed{-5}, false, [] {}, [] {});
    screen.resize(599, 700);
    screen.show();
    QTRY_COMPARE(actionLabels(&screen), (QStringList{"Try again*", "Quit", "Copy details"}));
    const auto buttons = screen.findChildren<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_action"));
    QVERIFY(buttons[0]->y() < buttons[1]->y());
    screen.resize(600, 700);
    QTRY_COMPARE(actionLabels(&screen), (QStringList{"Copy details", "Quit", "Try again*"}));
    const auto row = screen.findChildren<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_action"));
    QTRY_VERIFY(row[0]->y() == row[2]->y() && row[0]->x() < row[2]->x());
  }

  void withoutActionsCopyIsPrimary() {
    EngineUnavailableScreen screen(EngineStartFailed{-5}, false, nullptr, nullptr);
    QCOMPARE(actionLabels(&screen), QStringList{"Copy details*"});
  }

  void detailsToggle() {
    qputenv("HOME", "/opt/home-of-test");
    EngineUnavailableScreen screen(EngineLibraryMissing{{QStringLiteral("/opt/home-of-test/lib/x.so")}}, false, nullptr, [] {});
    screen.resize(900, 700);
    screen.show();
    auto* toggle = screen.findChild<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_details_toggle"));
    QCOMPARE(toggle->label()->text(), QStringLiteral("Show technical details"));
    screen.setDetailsShown(true);
    QVERIFY(screen.findChild<QWidget*>(QStringLiteral("engine_unavailable_details")));
    QStringList lines;
    for (auto* l : screen.findChildren<QLabel*>(QStringLiteral("engine_unavailable_detail_line"))) lines << l->text();
    QCOMPARE(lines.mid(1), (QStringList{"searched paths:", "~/lib/x.so"}));
    QCOMPARE(screen.findChild<kavrel::design::KButton*>(QStringLiteral("engine_unavailable_details_toggle"))->label()->text(),
             QStringLiteral("Hide technical details"));
  }

  void rootScreens() {
    {
      RootRig rig(failing(0));  // restart answered, nothing running: stopped
      rig.script->start = {std::nullopt, std::nullopt};
      rig.controller->engineSession().start();
      QVERIFY(rig.controller->engineSession().status().is<EngineStopped>());
      KavrelApp app(*rig.controller, false);
      QCOMPARE(app.page()->objectName(), QStringLiteral("KavrelWorkspace"));  // smoke: no gates
      rig.controller->openOnboardingWizard();
      QCOMPARE(app.page()->objectName(), QStringLiteral("OnboardingWizardScreen"));
    }
    kavrel::app::test::SignInServer server;
    RootRig rig({std::nullopt, std::nullopt}, /*smoke=*/false);
    KavrelApp app(*rig.controller, false);
    QCOMPARE(app.page()->objectName(), QStringLiteral("auth_gate_screen"));
    rig.neighbours->settingValues[QStringLiteral("app.firstRun.completed")] = true;
    QVERIFY(kavrel::app::test::SignInServer::signIn(*rig.controller, QStringLiteral("  DJ@Example.org ")));
    // A first sign-in on this device goes through the first-run wizard.
    QCOMPARE(app.page()->objectName(), QStringLiteral("OnboardingWizardScreen"));
    rig.neighbours->settingValues[QStringLiteral("app.firstRun.completed")] = true;
    rig.controller->clearStatusNotice();  // any notification re-reads the gates
    QCOMPARE(*rig.controller->accountEmail(), QStringLiteral("dj@example.org"));
    QCOMPARE(app.page()->objectName(), QStringLiteral("KavrelWorkspace"));
    rig.neighbours->settingValues[QStringLiteral("app.firstRun.completed")] = false;
    rig.controller->toggleTheme();  // any notification re-reads the gates
    QCOMPARE(app.page()->objectName(), QStringLiteral("OnboardingWizardScreen"));
    QVERIFY(app.shell().daylight);
    rig.controller->signOutAccount();
    QCOMPARE(app.page()->objectName(), QStringLiteral("auth_gate_screen"));
  }

  void equalStatusDoesNotRebuild() {
    RootRig rig(failing(-5));
    KavrelApp app(*rig.controller, false);
    const int before = app.rebuildCount();
    rig.script->restartStatus = -5;  // fails again with the same status, twice
    (void)rig.controller->engineSession().restartAudioEngine();
    (void)rig.controller->engineSession().restartAudioEngine();
    QCOMPARE(app.rebuildCount(), before);
  }

  void runningEngineShowsTheWorkspaceAndTheTickerRuns() {
    RootRig rig(running());
    rig.script->pollDefault = kavrel::app::test::frameWith(1);
    KavrelApp app(*rig.controller, true);
    QVERIFY(app.tickerRunning());
    QTRY_VERIFY(rig.controller->frameTicks().value() > 2);
  }
};

KAVREL_TEST_SUITE(RootViewTest)

}  // namespace root_view_test

#include "root_view_test.moc"
