// A deck strip over the central controller on the logging stand-in engine (every engine call is
// one line of its log), the recording neighbours recording their calls, an AI
// director that holds what a test says, and a telemetry pump stepped by hand.
#pragma once

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <set>
#include <string>

#include "temp_home.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "director_port_fake.h"
#include "design/kavrel_design.h"
#include "mix_stub.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "performance/routines/routine_pack_port.h"
#include "performance/routines/routine_pack_service.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/deck/deck_services.h"
#include "widgets/deck/deck_strip.h"

namespace kavrel::app::test {

class DeckHoldingDirector final : public QObject, public DirectorPortFake {
  Q_OBJECT
 public:
  void hold(KavrelDeckId deck, AiControlTarget target, bool on) {
    if (on) held.insert({deckIndex(deck), target});
    else held.erase({deckIndex(deck), target});
    emit holdsChanged();
  }
  bool isControlAiActive(std::optional<KavrelDeckId> deck, AiControlTarget target) override {
    return deck && held.count({deckIndex(*deck), target}) != 0;
  }
  Listenable holdChanges() override { return Listenable::of(this, &DeckHoldingDirector::holdsChanged); }
  std::set<std::pair<int, AiControlTarget>> held;

 signals:
  void holdsChanged();
};

struct DeckRig {
  // A home folder of its own: the performance services keep their files there.
  kavrel::app::test::TempHome home;
  explicit DeckRig(bool fourDeck = false, QSize size = QSize(320, 580), KavrelDeckId shown = KavrelDeckId::a)
      : stub("mix_full"), mix("mix_full"), dir("kavrel-deck-strip") {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader("mix_full");
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.director = director;
    options.neighbours.makeRoutinePacks = app::RoutinePackServicePort::factory();
    options.neighbours.makeDeckFx = app::ProDjDeckFxServicePort::factory();
    controller = std::make_unique<KavrelController>(std::move(options));
    controller->setFourDeckMode(fourDeck);
    pump = controller->telemetryHub().createPump();
    if (stub.ok()) tick(0);
    controller->clearStatusNotice();
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    strip = new widgets::DeckStrip(*controller, shown, fourDeck, window.get());
    layout->addWidget(strip);
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
    clearLogs();
  }
  ~DeckRig() {
    window.reset();
    pump.reset();
    controller->dispose();
  }

  // The controller's routine pack service, behind the strip's pads and quantize keys.
  app::RoutinePackService& routine() { return app::RoutinePackService::of(*controller); }
  void setPadMode(KavrelDeckId deck, widgets::ExtendedPadMode mode) {
    routine().padModes[static_cast<std::size_t>(deckIndex(deck))] = mode;
    emit routine().changed();
    QApplication::processEvents();
  }
  // The deck's quantize as the engine reports it (`beats` 0 or less: off) with the service's last
  // division; the service keeps `beats`.
  void showQuantize(KavrelDeckId deck, double beats, double last) {
    const auto i = static_cast<std::size_t>(deckIndex(deck));
    routine().deckQuantizeBeats[i] = beats;
    routine().lastDeckQuantizeBeats[i] = last;
    controller->deckForServices(deck).quantizeOn = beats > 0;
    emit routine().changed();
  }

  void clearLogs() {
    if (stub.ok()) stub.clearLog();
    if (mix.ok()) mix.clear();
    fakes->calls.clear();
  }
  std::string engineLog() const { return (stub.ok() ? stub.log() : std::string()) + (mix.ok() ? mix.log() : std::string()); }
  bool logged(const std::string& line) const { return engineLog().find(line + "\n") != std::string::npos; }
  // Serves the current frame and runs one pump tick `ms` after the last one.
  void tick(int ms = 16) {
    stub.setFrame(frame.data());
    elapsedMicros += ms * 1000;
    pump->debugTick(std::chrono::microseconds(elapsedMicros));
  }
  // The next frame in sequence.
  void nextFrame(int ms = 16) {
    frame.sequence(++sequence);
    tick(ms);
  }
  KavrelTrack track(const QString& id, double bpm = 120, double seconds = 240) {
    KavrelTrack t;
    t.id = id;
    t.assetPath = QString::fromStdString((dir.path / (id.toStdString() + ".wav")).string());
    t.title = id + QStringLiteral(" title");
    t.bpm = bpm;
    t.durationS = seconds;
    t.camelotKey = QStringLiteral("8A");
    return t;
  }
  // Loads `t` on `deck` and serves frames until the engine side shows it.
  void load(KavrelDeckId deck, const KavrelTrack& t) {
    controller->loadTrack(deck, t);
    frame.loaded(deckIndex(deck), t.id.toStdString(), t.durationS);
    frame.put<double>(FrameBuilder::deck(deckIndex(deck)) + 96, t.bpm);
    for (int i = 0; i < 3 && controller->bindings().isDeckSwapPending(deckIndex(deck)); ++i) nextFrame();
    QApplication::processEvents();
    clearLogs();
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    return window->findChild<W*>(name);
  }

  StubControl stub;
  MixStub mix;
  kavrel::test_support::TempDir dir;
  FrameBuilder frame;
  std::uint64_t sequence = 0;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<DeckHoldingDirector> director = std::make_shared<DeckHoldingDirector>();
  std::int64_t elapsedMicros = 0;
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<QWidget> window;
  widgets::DeckStrip* strip = nullptr;
};

}  // namespace kavrel::app::test
