// The central controller over the logging stand-in engine (every engine call is one line of its
// log) with the recording neighbours recording their calls and a telemetry pump stepped by hand;
// optionally the now/next strip in a window of a given width.
#pragma once

#include <QApplication>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "autodj/planned_set_port.h"
#include "../native_bindings/recording_neighbours.h"
#include "recording_director.h"
#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "mix_stub.h"
#include "planned_set_seed.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/now_next/now_next_strip.h"

namespace kavrel::app::test {

struct NowNextRig {
  // `configure` adjusts the controller's options last.
  explicit NowNextRig(int windowWidth = 0, const std::function<void(KavrelControllerOptions&)>& configure = {})
      : stub("mix_full"), mix("mix_full"), dir("kavrel-now-next") {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader("mix_full");
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours = RecordingNeighbours::all(fakes);
    options.transitionPlanner = RecordingNeighbours::transitionPlanner(fakes);
    options.neighbours.director = director;
    if (configure) configure(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    pump = controller->telemetryHub().createPump();
    if (stub.ok()) tick();
    controller->recording().poll();
    if (windowWidth > 0) {
      window = std::make_unique<QWidget>();
      design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
      auto* layout = new QVBoxLayout(window.get());
      layout->setContentsMargins(0, 0, 0, 0);
      strip = new widgets::NowNextStrip(*controller, window.get());
      layout->addWidget(strip);
      layout->addStretch(1);
      window->resize(windowWidth, 200);
      window->show();
      (void)QTest::qWaitForWindowExposed(window.get());
      QApplication::processEvents();
    }
    controller->clearStatusNotice();
    clearLogs();
  }
  ~NowNextRig() {
    window.reset();
    pump.reset();
    controller->dispose();
  }

  void clearLogs() {
    if (stub.ok()) stub.clearLog();
    mix.clear();
    fakes->calls.clear();
    fakes->transitionPlans = 0;
    changed = std::make_unique<QSignalSpy>(controller.get(), &KavrelController::changed);
  }
  std::string engineLog() const { return (stub.ok() ? stub.log() : std::string()) + mix.log(); }
  bool logged(const std::string& line) const { return engineLog().find(line + "\n") != std::string::npos; }
  // Serves a frame that shows what the controller asked of each deck (an engine that obeys; on a
  // deck of `engineStillHas`, the track named there, as while a load is under way) and runs one
  // pump tick.
  void tick() {
    for (int d = 0; d < 4; ++d) {
      const KavrelDeckState& deck = controller->deck(static_cast<KavrelDeckId>(d));
      if (!deck.track) continue;
      const std::optional<std::string>& held = engineStillHas[static_cast<std::size_t>(d)];
      frame.loaded(d, held ? *held : deck.track->id.toStdString(), deck.track->durationS);
      frame.put<std::uint8_t>(FrameBuilder::deck(d) + 2, deck.isPlaying ? 1 : 0);
      frame.put<double>(FrameBuilder::deck(d) + 80, deck.positionS);
      frame.put<double>(FrameBuilder::deck(d) + 96, deck.track->bpm);
    }
    frame.sequence(++sequence);
    stub.setFrame(frame.data());
    elapsedMicros += 16000;
    pump->debugTick(std::chrono::microseconds(elapsedMicros));
  }
  // Serves frames until the engine side shows every requested load.
  std::array<std::optional<std::string>, 4> engineStillHas;
  void confirmLoads() {
    for (int i = 0; i < 4; ++i) tick();
  }
  KavrelTrack track(const QString& id, double seconds = 240) {
    KavrelTrack t;
    t.id = id;
    t.assetPath = QString::fromStdString((dir / (id.toStdString() + ".wav")).string());
    t.title = id + QStringLiteral(" title");
    t.artist = id + QStringLiteral(" artist");
    t.bpm = 128;
    t.durationS = seconds;
    t.camelotKey = QStringLiteral("8A");
    return t;
  }
  // Loads `id` on `deck`, confirmed, optionally playing; the logs are cleared after.
  void load(KavrelDeckId deck, const QString& id, bool playing = false) {
    controller->loadTrack(deck, track(id));
    confirmLoads();
    if (playing) controller->togglePlayPause(deck);
    clearLogs();
  }
  std::vector<KavrelTrack> tracks(const QStringList& ids) {
    std::vector<KavrelTrack> out;
    for (const QString& id : ids) out.push_back(track(id));
    return out;
  }
  // Tracks the set brief keeps as full songs (House, analysed, a song's file).
  std::vector<KavrelTrack> songTracks(const QStringList& ids) {
    std::vector<KavrelTrack> out;
    for (const QString& id : ids) out.push_back(asFullSong(track(id)));
    return out;
  }
  QStringList slotIds() const { return plannedIds(*controller); }
  const KavrelControllerState& state() const { return controller->state(); }
  const KavrelDeckState& deck(KavrelDeckId id) const { return controller->deck(id); }
  QString notice() const { return controller->statusNotice().value_or(QString()); }
  QString title(KavrelDeckId id) const { return deck(id).track ? deck(id).track->id : QString(); }
  template <class W = widgets::NowNextKey>
  W* find(const QString& name) const {
    return window->findChild<W*>(name);
  }
  void resizeWindow(int width) {
    window->resize(width, 200);
    QApplication::processEvents();
  }

  StubControl stub;
  MixStub mix;
  kavrel::test_support::TempDir dir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingDirector> director =
      std::make_shared<kavrel::app::test::RecordingDirector>(fakes);
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<QSignalSpy> changed;
  std::unique_ptr<QWidget> window;
  widgets::NowNextStrip* strip = nullptr;
  FrameBuilder frame;
  std::uint64_t sequence = 0;
  std::int64_t elapsedMicros = 0;
};

// A rig whose controller plans its own queue through `port` (the application's planned set and
// auto-DJ); `configure` adjusts the options last.
inline std::unique_ptr<NowNextRig> plannedSetRig(std::shared_ptr<SetPlanPort> port,
                                                 const std::function<void(KavrelControllerOptions&)>& configure = {},
                                                 int windowWidth = 0) {
  auto rig = std::make_unique<NowNextRig>(windowWidth, [port, configure](KavrelControllerOptions& o) {
    usePlannedSet(o, port);
    if (configure) configure(o);
  });
  // A whisper that carries no instruction (the default one asks for 128 BPM), so the set shape's
  // reshaping leaves the planner's order as the tests script it.
  rig->controller->setBoothWhisper(QStringLiteral("House grooves"));
  rig->clearLogs();
  return rig;
}

}  // namespace kavrel::app::test
