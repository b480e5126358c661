// The central controller with its own AI action director and deck FX service over a stand-in
// engine ("mix_full" logs every mixer, transport and deck call; "json" answers the JSON exports as
// told), the recording neighbours, a telemetry pump stepped by hand, and a themed window for the
// view under test.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "director/ai_action_director.h"
#include "mix_stub.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

namespace kavrel::app::test {

struct DeckToolsRig {
  explicit DeckToolsRig(const char* variant = "mix_full", const std::function<void(KavrelControllerOptions&)>& configure = {})
      : stub(variant), dir("kavrel-deck-tools") {
    if (std::string(variant).rfind("mix", 0) == 0) mix.emplace(variant);
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader(variant);
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.director = nullptr;
    options.neighbours.makeDirector = AiActionDirector::factory(
        {.matrixPath = QString::fromStdString((dir.path / "ai_level_action_matrix_v1.json").string()),
         .clock = [this] { return now; }});
    options.neighbours.deckFx = nullptr;
    options.neighbours.makeDeckFx = ProDjDeckFxServicePort::factory();
    if (configure) configure(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    director = dynamic_cast<AiActionDirector*>(controller->aiActionDirector());
    pump = controller->telemetryHub().createPump();
    if (stub.ok()) tick();
    controller->clearStatusNotice();
    clearLogs();
  }
  ~DeckToolsRig() {
    window.reset();
    pump.reset();
    controller->dispose();
  }

  // A shown window `size` big with the dark design palette; the view goes inside it.
  QWidget* showWindow(QSize size) {
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return window.get();
  }

  void clearLogs() {
    if (stub.ok()) stub.clearLog();
    if (mix) mix->clear();
  }
  std::string engineLog() const { return (stub.ok() ? stub.log() : std::string()) + (mix ? mix->log() : std::string()); }
  bool logged(const std::string& line) const { return engineLog().find(line + "\n") != std::string::npos; }
  int count(const std::string& prefix) const {
    int n = 0;
    const std::string log = engineLog();
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) ++n;
    return n;
  }
  QString notice() const { return controller->statusNotice().value_or(QString()); }
  const KavrelDeckState& deck(KavrelDeckId id) const { return controller->deck(id); }

  // Serves a frame that shows what the controller asked of each deck and runs one pump tick.
  void tick() {
    for (int d = 0; d < 4; ++d) {
      const KavrelDeckState& deck = controller->deck(static_cast<KavrelDeckId>(d));
      if (!deck.track) continue;
      frame.loaded(d, deck.track->id.toStdString(), deck.track->durationS);
      frame.put<std::uint8_t>(FrameBuilder::deck(d) + 2, deck.isPlaying ? 1 : 0);
      frame.put<double>(FrameBuilder::deck(d) + 80, deck.positionS);
      frame.put<double>(FrameBuilder::deck(d) + 96, deck.track->bpm);
    }
    frame.sequence(++sequence);
    stub.setFrame(frame.data());
    elapsedMicros += 16000;
    pump->debugTick(std::chrono::microseconds(elapsedMicros));
  }
  KavrelTrack track(const QString& id, double seconds = 240, double bpm = 128) {
    KavrelTrack t;
    t.id = id;
    t.assetPath = QString::fromStdString((dir / (id.toStdString() + ".wav")).string());
    t.title = id + QStringLiteral(" title");
    t.artist = id + QStringLiteral(" artist");
    t.bpm = bpm;
    t.durationS = seconds;
    t.camelotKey = QStringLiteral("8A");
    return t;
  }
  // Loads a track on `deck`, confirmed by the engine's frames; the logs are cleared after.
  void load(KavrelDeckId deck, const QString& id, double seconds = 240, double bpm = 128) {
    controller->loadTrack(deck, track(id, seconds, bpm));
    for (int i = 0; i < 4; ++i) tick();
    controller->clearStatusNotice();
    clearLogs();
  }

  StubControl stub;
  std::optional<MixStub> mix;
  kavrel::test_support::TempDir dir;
  std::chrono::microseconds now{std::chrono::seconds(100)};
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
  AiActionDirector* director = nullptr;
  std::unique_ptr<TelemetryPump> pump;
  FrameBuilder frame;
  std::uint64_t sequence = 0;
  std::int64_t elapsedMicros = 0;
  std::unique_ptr<QWidget> window;
};

// Clicks the middle of a widget as a DJ would.
inline void click(QWidget* w) {
  QVERIFY(w != nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  QApplication::processEvents();
}

}  // namespace kavrel::app::test
