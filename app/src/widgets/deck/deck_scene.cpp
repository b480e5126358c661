/*
 * Builds a self-contained deck view from fixed data. The root widget owns its controller; tracks
 * are loaded into it first, then one hand-written telemetry frame is mirrored, optionally followed
 * by a second frame that moves deck A into its bass swap. Cue names and quantize values go
 * straight into the routine pack service. The strips are created last, so they start from finished
 * state.
 */
#include "widgets/deck/deck_scene.h"

#include <QHBoxLayout>
#include <QPainter>
#include <memory>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "shell/application_neighbours.h"
#include "director/ai_action_director.h"
#include "performance/routines/routine_pack_service.h"
#include "widgets/deck/deck_services.h"
#include "widgets/deck/deck_strip.h"

namespace kavrel::widgets {

namespace {

class DeckSceneRoot : public QWidget {
 public:
  DeckSceneRoot() {
    app::KavrelControllerOptions options;
    options.neighbours = app::sceneNeighbours(false);
    options.bindings.simulatedEngine = true;
    // With the ticker and discovery off, the scene supplies the playhead and tracks itself.
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    controller = std::make_unique<app::KavrelController>(std::move(options));
    // The ratings are keyed by the ids buildDeckScene gives its two tracks, so both places must
    // change together.
    controller->catalog().setCatalogRating(QStringLiteral("scene_a"), 4);
    controller->catalog().setCatalogRating(QStringLiteral("scene_b"), 2);
  }
  ~DeckSceneRoot() override {
    // Strips hold a reference to the controller. Left to the QWidget destructor, they would be
    // deleted only after the controller member is gone, so they go first.
    qDeleteAll(findChildren<DeckStrip*>(Qt::FindDirectChildrenOnly));
    controller->dispose();
  }

  std::unique_ptr<app::KavrelController> controller;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

app::TelemetryFrame deckSceneFrame() {
  app::TelemetryFrame frame;
  frame.sequence = 1;
  app::DeckTelemetry& a = frame.decks[0];
  a.loaded = true;
  a.playing = true;
  a.playheadS = 83.4;
  a.durationS = 312;
  a.bpm = 124;
  // 124 × 1.016 = 125.984, within a fiftieth of a beat per minute of deck B's 126 at ratio 1.
  a.tempoRatio = 1.016;
  a.phaseNorm = 0.2;
  a.camelotNumber = 8;
  a.camelotMode = 1;
  a.transportState = app::ReadingValue<app::TransportState>{app::TransportState{.quantizeBeats = 0.25}};
  app::DeckTelemetry& b = frame.decks[1];
  b.loaded = true;
  b.playheadS = 12;
  b.durationS = 280;
  b.bpm = 126;
  b.tempoRatio = 1;
  return frame;
}

// Moves deck A into the middle of its bass swap and lets the director perform one frame of it.
void performBassSwap(app::KavrelController& c, app::TelemetryFrame& frame) {
  app::AiActionDirector* director = app::AiActionDirector::maybeFor(c);
  if (!director) return;
  for (const app::AiScheduledAction& a : director->snapshotForDeck(app::KavrelDeckId::a).actions) {
    if (a.kind != app::AiActionKind::bassSwap) continue;
    frame.sequence += 1;
    // The midpoint keeps the playhead clear of both edges: an action from 60 to 76 s gives 68 s.
    // The frame has to be mirrored before the director steps, so that it acts on this position.
    // Only the first bass swap is used; without one, or without a director, the earlier frame
    // stands.
    frame.decks[0].playheadS = (a.startS + a.endS) / 2;
    c.mirrorTelemetry(frame);
    director->stepMidTrackActions(c.runningSeconds());
    return;
  }
}

}  // namespace

app::KavrelTrack sceneDemoTrack() {
  app::KavrelTrack a;
  a.id = QStringLiteral("scene_a");
  a.title = QStringLiteral("Midnight Circuit (Extended Mix)");
  a.artist = QStringLiteral("Kavrel");
  // Duration and tempo repeat deck A's values in deckSceneFrame; keep them equal.
  a.durationS = 312;
  a.bpm = 124;
  a.camelotKey = QStringLiteral("8A");
  return a;
}

QWidget* buildDeckScene(const design::KavrelPalette& palette, double scale, int decks, int width, bool liveAction) {
  auto* root = new DeckSceneRoot();
  root->setObjectName(QStringLiteral("deck"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  c.setFourDeckMode(decks == 4);
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  app::KavrelTrack a = sceneDemoTrack();
  a.cuePointsS = {16, 48, 96};
  // Deck B starts as a copy, so it keeps deck A's artist and 8A key unless overwritten below.
  app::KavrelTrack b = a;
  b.id = QStringLiteral("scene_b");
  b.title = QStringLiteral("Low Orbit");
  b.durationS = 280;
  b.bpm = 126;
  b.cuePointsS = {8};
  c.loadTrack(app::KavrelDeckId::a, a);
  c.loadTrack(app::KavrelDeckId::b, b);
  app::TelemetryFrame frame = deckSceneFrame();
  c.mirrorTelemetry(frame);
  if (liveAction) performBassSwap(c, frame);
  c.toggleFxSlot(app::KavrelDeckId::a, 0);
  // The scene's named cues, as a routine pack entry of deck A's track would give them.
  app::RoutinePackService& routine = app::RoutinePackService::of(c);
  app::RoutineTrackEntry named;
  named.id = a.id;
  // Positions 16 and 48 match the first two cue points of deck A; the third, at 96, gets no named
  // entry.
  named.hotCues = {{0, 16, QStringLiteral("Intro"), std::nullopt, std::nullopt, std::nullopt},
                   {1, 48, QStringLiteral("Drop"), QStringLiteral("#E5484D"), 56, 8}};
  routine.entriesByTrackId[a.id] = named;
  // Deck A's 0.25 agrees with quantizeBeats in the telemetry frame.
  routine.deckQuantizeBeats = {0.25, 1, 1, 1};
  routine.lastDeckQuantizeBeats = {0.25, 1, 1, 1};

  auto* layout = new QHBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  std::vector<app::KavrelDeckId> shown{app::KavrelDeckId::a};
  // Below 600 deck A stands alone, even with four decks, though its strip is still told of the
  // four-deck mode.
  if (width >= 600) shown = c.visibleDecks();
  for (app::KavrelDeckId d : shown) layout->addWidget(new DeckStrip(c, d, decks == 4, root));
  return root;
}

}  // namespace kavrel::widgets
