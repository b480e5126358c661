// The mixer face over the central controller on the real engine library's simulated back end
// (it never renders, so every reading comes from the frames a test hands the telemetry hub), with
// the deck action bus's events recorded and, when asked, an AI director that holds what the test
// says.
#pragma once

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "director_port_fake.h"
#include "design/kavrel_design.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/mixer/mixer_view.h"

namespace kavrel::app::test {

// A director that holds the controls a test names, and says so when that changes.
class HoldingDirector final : public QObject, public DirectorPortFake {
  Q_OBJECT
 public:
  using Hold = std::pair<int, AiControlTarget>;  // deck index, -1 for the crossfader
  void hold(std::optional<KavrelDeckId> deck, AiControlTarget target, bool on) {
    const Hold h{deck ? deckIndex(*deck) : -1, target};
    if (on) held.insert(h); else held.erase(h);
    emit holdsChanged();
  }
  bool isControlAiActive(std::optional<KavrelDeckId> deck, AiControlTarget target) override {
    return held.count({deck ? deckIndex(*deck) : -1, target}) != 0;
  }
  Listenable holdChanges() override { return Listenable::of(this, &HoldingDirector::holdsChanged); }
  std::set<Hold> held;

 signals:
  void holdsChanged();
};

// A frame with decks A and B loaded, the given levels on channel A and the engine's own readings.
inline TelemetryFrame mixerFrame(std::uint64_t sequence) {
  TelemetryFrame f;
  f.sequence = sequence;
  for (int i = 0; i < 4; ++i) {
    DeckTelemetry& d = f.decks[static_cast<std::size_t>(i)];
    d.loaded = i < 2;
    d.bpm = 128;
    d.eqModeReading = ReadingValue<int>{0};
    d.pflReading = ReadingValue<bool>{false};
    d.trimGain = ReadingValue<double>{0.5};  // -6.02 dB
    d.faderGain = ReadingValue<double>{0.8};
  }
  f.master.crossfaderReading = ReadingValue<double>{0.5};
  return f;
}

struct MixerRig {
  // `analyzer` stands in for the engine's track analysis of the library's analysis runs.
  explicit MixerRig(bool fourDeck = false, bool withDirector = false, QSize size = QSize(304, 536),
                    TrackAnalyzer analyzer = {}) {
    KavrelControllerOptions options;
    options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
    options.autoStartTicker = false;
    options.trackAnalyzer = std::move(analyzer);
    options.neighbours = RecordingNeighbours::all(fakes);
    if (withDirector) options.neighbours.director = director;
    controller = std::make_unique<KavrelController>(std::move(options));
    controller->setFourDeckMode(fourDeck);
    busListener = controller->deckActionBus().subscribe([this](const DeckActionEvent& e) { events.push_back(e); });
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view = new widgets::MixerView(*controller, window.get());
    layout->addWidget(view);
    window->resize(size);
    window->show();
    QApplication::setActiveWindow(window.get());
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
  }
  ~MixerRig() {
    window.reset();
    controller->dispose();
  }

  // Hands the hub a frame as the pump would, with the engine running.
  void feed(const TelemetryFrame& frame, int ms = 16) {
    elapsedMicros += ms * 1000;
    controller->telemetryHub().update(&frame, std::chrono::microseconds(elapsedMicros),
                                      EngineStatus(EngineRunning{QStringLiteral("sim")}));
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    return window->findChild<W*>(name);
  }
  const MixerChannelState& channel(KavrelDeckId deck) { return controller->mixer().channel(deck).value(); }
  // The phases of the recorded events of `kind`, in order.
  std::vector<ActionPhase> phases(DeckActionKind kind) const {
    std::vector<ActionPhase> out;
    for (const DeckActionEvent& e : events)
      if (e.kind == kind) out.push_back(e.phase);
    return out;
  }

  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<HoldingDirector> director = std::make_shared<HoldingDirector>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<QWidget> window;
  widgets::MixerView* view = nullptr;
  std::vector<DeckActionEvent> events;
  int busListener = 0;
  std::int64_t elapsedMicros = 0;
};

}  // namespace kavrel::app::test
