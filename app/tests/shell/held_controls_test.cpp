// A channel fader and a trim knob held by the mouse while the mixer strip under them is rebuilt
// or destroyed (the four-deck toggle, the theme toggle, a relayout across a size class, the page
// swapping to the engine-unavailable screen): nothing touches a strip that is gone, and each
// gesture ends once at the mixer controller, releasing its hold.
#include <QPointer>
#include <QtTest>

#include "design/k_control.h"
#include "root_rig.h"
#include "shell/kavrel_app.h"
#include "test_registry.h"
#include "widgets/mixer/mixer_view.h"

using namespace kavrel::app;
using kavrel::app::test::ScriptedPort;

namespace held_controls_test {

using D = KavrelDeckId;

// The root view over a session whose polls bring a fresh frame each until told otherwise.
struct HeldRig {
  kavrel::app::test::RootRig root{EngineStartResult{0, std::nullopt}};
  std::shared_ptr<ScriptedPort::Script> script = root.script;
  KavrelController* controller = root.controller.get();
  std::unique_ptr<KavrelApp> app;

  HeldRig() {
    script->freshFrames = true;
    app = std::make_unique<KavrelApp>(*controller, true);
    app->resize(1920, 1000);  // a mixer face below its large size
    app->show();
    (void)QTest::qWaitForWindowExposed(app.get());
  }
  ~HeldRig() {
    app.reset();
    controller->dispose();
  }

  MixerController& mixer() { return controller->mixer(); }
  template <class W>
  W* find(const QString& name) const {
    return app->findChild<W*>(name);
  }
  bool workspaceWithMixer() const {
    auto* fader = find<kavrel::design::KTravelControl>(QStringLiteral("mixer.A.fader"));
    return app->page() && app->page()->objectName() == QLatin1String("KavrelWorkspace") && fader &&
           fader->isVisible();
  }
};

// Presses a control at `at` and drags it far enough to start a gesture; the button stays down.
void hold(QWidget* control, QPoint at, QPoint drag) {
  QTest::mousePress(control, Qt::LeftButton, {}, at);
  for (int i = 1; i <= 4; ++i) QTest::mouseMove(control, at + drag * i / 4);
}

class HeldControlsTest : public QObject {
  Q_OBJECT
 private slots:
  void rebuildsUnderHeldControls_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("knob");  // the trim knob, else the channel fader
    for (const char* what : {"four-deck toggle", "theme toggle", "relayout across a size class", "telemetry lost"}) {
      QTest::addRow("%s, fader", what) << QString::fromLatin1(what) << false;
      QTest::addRow("%s, trim", what) << QString::fromLatin1(what) << true;
    }
  }
  void rebuildsUnderHeldControls() {
    QFETCH(QString, what);
    QFETCH(bool, knob);
    HeldRig rig;
    QTRY_VERIFY_WITH_TIMEOUT(rig.workspaceWithMixer(), 5000);
    QVERIFY(rig.controller->engineSession().status().is<EngineRunning>());
    const MixerControl control = knob ? MixerControl::trim : MixerControl::fader;
    const QString name = knob ? QStringLiteral("mixer.A.TRIM") : QStringLiteral("mixer.A.fader");

    QPointer<kavrel::design::KTravelControl> held = rig.find<kavrel::design::KTravelControl>(name);
    QVERIFY(held);
    hold(held, held->rect().center(), QPoint(0, 40));  // down: a fader at the top would not move
    QVERIFY(held->inGesture());
    QVERIFY(rig.mixer().inGesture(control, D::a));

    if (what == QLatin1String("four-deck toggle")) {
      rig.controller->toggleFourDeck();
    } else if (what == QLatin1String("theme toggle")) {
      rig.controller->toggleTheme();
    } else if (what == QLatin1String("relayout across a size class")) {
      QPointer<kavrel::widgets::MixerView> view = rig.find<kavrel::widgets::MixerView>(QStringLiteral("mixer.view"));
      const kavrel::widgets::MixerSizes before = view->currentLayout().sizes;
      rig.app->resize(1920, 1440);
      QTRY_VERIFY_WITH_TIMEOUT(!view || !(view->currentLayout().sizes == before), 3000);
    } else {
      rig.script->freshFrames = false;  // polls come back empty from now on
      QTRY_COMPARE_WITH_TIMEOUT(rig.app->page()->objectName(), QStringLiteral("EngineUnavailableScreen"), 3000);
    }
    // The held control went with its strip; its gesture ended at the controller, from the event
    // loop.
    QTRY_VERIFY_WITH_TIMEOUT(!held, 3000);
    QTRY_VERIFY(!rig.mixer().inGesture(control, D::a));

    // Back in the workspace, a new hold on the rebuilt strip is not ended by anything left over.
    rig.script->freshFrames = true;
    QTRY_VERIFY_WITH_TIMEOUT(rig.workspaceWithMixer(), 5000);
    QTest::qWait(300);  // a page built anew settles its layout first
    QPointer<kavrel::design::KTravelControl> next = rig.find<kavrel::design::KTravelControl>(name);
    QVERIFY(next);
    const QPoint centre = next->rect().center();
    hold(next, centre, QPoint(0, -40));
    QTest::qWait(100);
    QVERIFY(next && rig.mixer().inGesture(control, D::a));
    QTest::mouseRelease(next, Qt::LeftButton, {}, centre + QPoint(0, -40));
    QVERIFY(!rig.mixer().inGesture(control, D::a));
  }
};

KAVREL_TEST_SUITE(HeldControlsTest)

}  // namespace held_controls_test

#include "held_controls_test.moc"
