/*
 * Builds a self-contained mixer widget with fixed contents. The root owns a controller on the
 * simulated engine, and buildMixerScene() brings it to its state step by step: design and deck
 * mode, two loaded tracks, one telemetry frame, then control settings and, on request, the
 * director's holds. The view is created last, so it is built from the finished state.
 */
#include "widgets/mixer/mixer_scene.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "widgets/mixer/mixer_view.h"

namespace kavrel::widgets {

namespace {

class MixerSceneRoot : public QWidget {
 public:
  MixerSceneRoot() {
    app::KavrelControllerOptions options;
    options.neighbours.makeDirector = app::AiActionDirector::factory(app::AiActionDirector::isolatedOptions());
    options.bindings.simulatedEngine = true;
    options.autoStartTicker = false;
    controller = std::make_unique<app::KavrelController>(std::move(options));
  }
  ~MixerSceneRoot() override {
    // The view is built on the controller, so it has to go first. Left to the base class it would
    // be deleted after the members, when the controller is already gone.
    delete view;
    controller->dispose();
  }

  std::unique_ptr<app::KavrelController> controller;
  MixerView* view = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), design::tokenColor(design::KavrelDesign::of(this).p().background));
  }
};

// Decks A and B loaded with a measured tempo and key; A louder than B, A's clip lamp lit.
app::TelemetryFrame mixerSceneFrame() {
  app::TelemetryFrame frame;
  frame.sequence = 1;
  const double bpm[] = {126.0, 124.5, 128.0, 128.0};
  const int key[] = {8, 9, 0, 0};
  // Minus infinity stays minus infinity under the offsets in the loop, so the last two channels
  // are silent on all their meters. The first one gets a peak of -6 and -7.5, an RMS of -12 and
  // -13.5 and a pre-fader peak of -4 and -5.5.
  const double level[] = {-6.0, -14.0, -INFINITY, -INFINITY};
  for (int i = 0; i < 4; ++i) {
    app::DeckTelemetry& d = frame.decks[static_cast<std::size_t>(i)];
    d.loaded = i < 2;
    d.playing = i < 2;
    d.bpm = bpm[i];
    d.camelotNumber = key[i];
    d.camelotMode = i == 0 ? 1 : 2;
    d.eqModeReading = app::ReadingValue<int>{i == 1 ? 1 : 0};
    d.pflReading = app::ReadingValue<bool>{i == 0};
    app::ChannelMeters& m = frame.channels[static_cast<std::size_t>(i)];
    const app::StereoDb peak{level[i], level[i] - 1.5};
    m.postFaderPeak = app::ReadingValue<app::StereoDb>{peak};
    m.postFaderRms = app::ReadingValue<app::StereoDb>{app::StereoDb{peak.left - 6, peak.right - 6}};
    m.preFaderPeak = app::ReadingValue<app::StereoDb>{app::StereoDb{peak.left + 2, peak.right + 2}};
    m.clip = app::ReadingValue<bool>{i == 0};
  }
  // Needs to hold a value: masterPeakReading() returns Stale when this reading is stale, whatever
  // masterVu contains.
  frame.master.crossfaderReading = app::ReadingValue<double>{0.5};
  frame.master.masterVu = {-5.0, -6.5};
  frame.master.masterClip = app::ReadingValue<bool>{false};
  return frame;
}

}  // namespace

QWidget* buildMixerScene(const design::KavrelPalette& palette, double scale, int decks, bool director) {
  // The root has no parent, so the caller owns it and has to delete it.
  auto* root = new MixerSceneRoot();
  root->setObjectName(QStringLiteral("mixer"));
  design::KavrelDesign::install(root, palette, scale);
  app::KavrelController& c = *root->controller;
  c.setFourDeckMode(decks == 4);
  c.setDaylightTheme(palette.id == design::KavrelThemeId::daylight);
  const app::TelemetryFrame frame = mixerSceneFrame();
  // The tracks on A and B, with the tempos the analysis measured.
  for (std::size_t i = 0; i < 2; ++i) {
    app::KavrelTrack track;
    track.id = QStringLiteral("mixer-scene-%1").arg(i);
    // Taken from the same frame that goes to the hub, so the track and the telemetry agree on the
    // tempo.
    track.bpm = frame.decks[i].bpm;
    app::KavrelDeckState& deck = c.deckForServices(i == 0 ? app::KavrelDeckId::a : app::KavrelDeckId::b);
    deck.track = track;
    deck.isLoaded = true;
  }
  c.telemetryHub().update(&frame, std::chrono::microseconds(0), app::EngineStatus(app::EngineRunning{}));
  c.mixer().setCrossfader(0.35);
  c.mixer().setTrimDb(app::KavrelDeckId::a, 3.5);
  c.mixer().setFilter(app::KavrelDeckId::b, -0.4);
  // The pointer is null when no director is wanted or the controller's director is of another
  // type; the holds are then skipped.
  if (auto* d = director ? dynamic_cast<app::AiActionDirector*>(c.aiActionDirector()) : nullptr) {
    // The scene's own settings above count as the DJ's touches.
    d->clearHumanOverrides();
    d->setAiFader(app::KavrelDeckId::a, 0.72);
    d->setAiEq(app::KavrelDeckId::a, -12.0, -3.0, 1.5);
    // The same position as set by hand above, so the hold does not move the crossfader.
    d->setAiCrossfader(0.35);
  }
  root->view = new MixerView(c, root);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(root->view);
  return root;
}

}  // namespace kavrel::widgets
