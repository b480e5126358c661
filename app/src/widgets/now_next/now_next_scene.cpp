/*
 * Builds a self-contained now/next strip for a picture. The root widget owns a controller on the
 * simulated engine, and buildNowNextScene() drives that controller through its public calls into
 * the wanted state before it creates the strip. The strip then reads the finished state in its own
 * constructor. On teardown the order is reversed: strip first, controller after.
 */
#include "widgets/now_next/now_next_scene.h"

#include <QPainter>
#include <QVBoxLayout>

#include <memory>

#include "autodj/planned_set_port.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "widgets/now_next/now_next_strip.h"
#include "widgets/now_next/scene_mix.h"

namespace kavrel::widgets {

namespace {

class NowNextSceneRoot : public QWidget {
 public:
  explicit NowNextSceneRoot(bool mixing) {
    app::KavrelControllerOptions options;
    // A mix runs over the controller's own planned set.
    if (mixing) options.neighbours.makePlannedSet = app::KavrelPlannedSetPort::factory();
    options.neighbours.makeDirector = app::AiActionDirector::factory(app::AiActionDirector::isolatedOptions());
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  ~NowNextSceneRoot() override {
    // The strip holds a reference to the controller. Left to QWidget's own destructor, it would be
    // deleted only after the controller member was gone, so it goes first; deleting a child also
    // takes it off the parent's list, so it is not deleted twice.
    delete strip;
    controller->dispose();
  }

  std::unique_ptr<app::KavrelController> controller;
  NowNextStrip* strip = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

app::KavrelTrack sceneTrack(const QString& id, const QString& title, double bpm) {
  app::KavrelTrack t;
  t.id = id;
  t.title = title;
  t.artist = QStringLiteral("Kavrel Sessions");
  t.assetPath = QStringLiteral("/nonexistent/") + id + QStringLiteral(".wav");
  t.bpm = bpm;
  t.durationS = 372;
  t.camelotKey = QStringLiteral("8A");
  return t;
}

}  // namespace

QWidget* buildNowNextScene(const design::KavrelPalette& palette, double scale, bool mixing) {
  auto* root = new NowNextSceneRoot(mixing);
  root->setObjectName(QStringLiteral("nownext"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  c.loadTrack(app::KavrelDeckId::a, sceneTrack(QStringLiteral("scene_a"), QStringLiteral("Midnight Circuit (Extended Mix)"), 126));
  const app::KavrelTrack next = sceneTrack(QStringLiteral("scene_b"), QStringLiteral("Solar Drift"), 124);
  c.loadTrack(app::KavrelDeckId::b, next);
  c.togglePlayPause(app::KavrelDeckId::a);
  c.setAutoDjStatus(true, app::KavrelDeckId::a, false);
  c.toggleDropSwap();
  c.hardware().setBeatFxDepth(0.64);
  c.hardware().setBeatFxEnabled(true);
  c.clearStatusNotice();
  if (mixing) {
    // The track planned here is the one already loaded on deck B, and it is queued before the mix
    // is run.
    c.enqueueTrackToPlannedSet(next);
    runSceneMix(c);
  }
  // The pointer is kept on the root so that the destructor can delete the strip ahead of the
  // controller.
  root->strip = new NowNextStrip(c, root);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(root->strip);
  // The stretch takes the spare height and keeps the strip at the top.
  layout->addStretch(1);
  return root;
}

}  // namespace kavrel::widgets
