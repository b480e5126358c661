/*
 * Builds a small scene with the intensity bar at the top and the lane of deck a near the bottom,
 * both fed by one controller that is given a playing demo track. `buildLaneScene` returns it and
 * can queue a press that opens a marker's details.
 */
#include "widgets/ai_actions/ai_actions_scene.h"

#include <QResizeEvent>

#include <memory>

#include "controller/kavrel_controller.h"
#include "widgets/ai_actions/ai_actions_intensity_bar.h"
#include "widgets/ai_actions/ai_actions_lane.h"
#include "widgets/deck/deck_scene.h"
#include "widgets/modals/modal_scenes.h"

namespace kavrel::widgets {

namespace {

class LaneSceneRoot : public DeckToolsSceneRoot {
 public:
  LaneSceneRoot(const design::KavrelPalette& palette, double scale)
      : DeckToolsSceneRoot(QStringLiteral("lane"), palette, scale) {
    const app::KavrelTrack track = sceneDemoTrack();
    app::TelemetryFrame frame;
    frame.sequence = 1;
    app::DeckTelemetry& a = frame.decks[0];
    a.loaded = true;
    a.playing = true;
    a.playheadS = track.durationS / 3;
    a.durationS = track.durationS;
    a.bpm = track.bpm;
    a.tempoRatio = 1;
    // Must come before the lane is made, whose constructor already reads the deck.
    controller->mirrorTelemetry(frame);
    bar = new AiActionsIntensityBar(*controller, this);
    lane = new AiActionsLane(*controller, app::KavrelDeckId::a, false, this);
  }
  ~LaneSceneRoot() override {
    // Both hold a reference to the controller, so they go before the base class is torn down.
    delete lane;
    delete bar;
  }

  AiActionsIntensityBar* bar = nullptr;
  AiActionsLane* lane = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    bar->setGeometry(12, 12, bar->sizeHint().width(), bar->sizeHint().height());
    lane->setGeometry(12, std::max(60, height() - lane->preferredHeight() - 24), std::max(0, width() - 24),
                      lane->preferredHeight());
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
          // Runs from the event loop; with fewer than two markers nothing opens.
          if (markers.size() > 1) markers[1]->activate();
        },
        Qt::QueuedConnection);
  }
  return root;
}

}  // namespace kavrel::widgets
