#include "widgets/ai_actions/ai_actions_scene.h"

#include <QPainter>
#include <QResizeEvent>

#include <memory>

#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "widgets/ai_actions/ai_actions_intensity_bar.h"
#include "widgets/ai_actions/ai_actions_lane.h"
#include "widgets/deck/deck_scene.h"

namespace kavrel::widgets {

namespace {

class LaneSceneRoot : public QWidget {
 public:
  LaneSceneRoot(const design::KavrelPalette& palette, double scale) {
    setObjectName(QStringLiteral("lane"));
    design::KavrelDesign::install(this, palette, scale);
    neighbours = std::make_shared<app::InMemoryNeighbours>();
    app::KavrelControllerOptions options;
    options.neighbours = app::InMemoryNeighbours::all(neighbours);
    options.neighbours.director = nullptr;
    options.neighbours.makeDirector = app::AiActionDirector::factory(app::AiActionDirector::isolatedOptions());
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    controller = std::make_unique<app::KavrelController>(std::move(options));
    controller->setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
    const app::KavrelTrack track = sceneDemoTrack();
    controller->loadTrack(app::KavrelDeckId::a, track);
    app::TelemetryFrame frame;
    frame.sequence = 1;
    app::DeckTelemetry& a = frame.decks[0];
    a.loaded = true;
    a.playing = true;
    a.playheadS = track.durationS / 3;
    a.durationS = track.durationS;
    a.bpm = track.bpm;
    a.tempoRatio = 1;
    controller->mirrorTelemetry(frame);
    bar = new AiActionsIntensityBar(*controller, this);
    lane = new AiActionsLane(*controller, app::KavrelDeckId::a, false, this);
  }
  ~LaneSceneRoot() override {
    delete lane;
    delete bar;
    controller->dispose();
  }

  std::shared_ptr<app::InMemoryNeighbours> neighbours;
  std::unique_ptr<app::KavrelController> controller;
  AiActionsIntensityBar* bar = nullptr;
  AiActionsLane* lane = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    bar->setGeometry(12, 12, bar->sizeHint().width(), bar->sizeHint().height());
    lane->setGeometry(12, std::max(60, height() - lane->preferredHeight() - 24), std::max(0, width() - 24),
                      lane->preferredHeight());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

}  // namespace

QWidget* buildLaneScene(const design::KavrelPalette& palette, double scale, bool popover) {
  auto* root = new LaneSceneRoot(palette, scale);
  if (popover) {
    // After the first layout: the marker opens its details as a press would.
    QMetaObject::invokeMethod(
        root,
        [root] {
          const auto markers = root->lane->markers();
          if (markers.size() > 1) markers[1]->activate();
        },
        Qt::QueuedConnection);
  }
  return root;
}

}  // namespace kavrel::widgets
