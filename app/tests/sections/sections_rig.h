// A studio section page over the central controller with recording neighbours and workspace
// services recording their calls, and the controller's own mashup studio. The engine is either the logging stand-in of the
// mixer tests (every engine call is one line of its log; a telemetry pump stepped by hand) or the
// real engine library on its simulated back end (what it accepts shows on the deck action bus).
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_home.h"
#include "../native_bindings/recording_neighbours.h"
#include "recording_director.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "design/kavrel_design.h"
#include "mix_stub.h"
#include "test_registry.h"
#include "test_support.h"
#include "copilot/studio/studio_mashup_service.h"
#include "widgets/sections/studio_section_router.h"
#include "../native_bindings/recording_workspace_services.h"

namespace kavrel::app::test {

// Lyrics a test sets for any track.
class TestWaveformViews final : public WaveformViewsPort {
 public:
  std::vector<TimedLyricWord> words;
  std::vector<TrackSection> sectionsFor(const KavrelTrack&) override { return {}; }
  std::vector<TrackSection> sectionsForDisplay(const KavrelTrack&) override { return {}; }
  std::vector<TimedLyricWord> lyricWordsFor(const KavrelTrack&) override { return words; }
  bool hasSeparatedStemsOnDisk(const KavrelTrack*) override { return false; }
  bool isSeparatingStemsFor(const KavrelTrack*) override { return false; }
  std::optional<KavrelTrack> separatedStemWaveformTrackFor(const KavrelTrack&, int) override { return std::nullopt; }
};

enum class RigEngine { logging, simulated };

struct SectionsRig {
  // A home folder of its own: the performance services keep their files there.
  kavrel::app::test::TempHome home;
  // `realDirector`: the controller's own AI action director (its matrix file in `matrixDir`) in
  // place of the recording stand-in.
  explicit SectionsRig(std::optional<KavrelStudioSection> section, RigEngine engine = RigEngine::logging,
                       QSize size = QSize(1280, 860), bool realDirector = false) {
    KavrelControllerOptions options;
    if (engine == RigEngine::logging) {
      stub.emplace("mix_full");
      mix.emplace("mix_full");
      options.bindings.nativeLoader = stubLoader("mix_full");
    } else {
      options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
    }
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.director = director;
    options.neighbours.waveformViews = views;
    options.neighbours.workspaceServices = workspace;
    if (realDirector) {
      options.neighbours.director = nullptr;
      options.neighbours.makeDirector =
          AiActionDirector::factory({.matrixPath = matrixDir.filePath(QStringLiteral("ai_level_action_matrix_v1.json"))});
    }
    controller = std::make_unique<KavrelController>(std::move(options));
    busListener = controller->deckActionBus().subscribe([this](const DeckActionEvent& e) { events.push_back(e); });
    if (stub && stub->ok()) {
      pump = controller->telemetryHub().createPump();
      tick(0);
    }
    controller->clearStatusNotice();
    window = std::make_unique<QWidget>();
    design::KavrelDesign::install(window.get(), design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    router = new widgets::StudioSectionRouter(*controller, section, window.get());
    layout->addWidget(router);
    window->resize(size);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
    clearLogs();
  }
  ~SectionsRig() {
    window.reset();
    pump.reset();
    controller->dispose();
  }

  bool engineReady() const { return !stub || stub->ok(); }
  StudioMashupService& studio() { return StudioMashupService::of(*controller); }
  void clearLogs() {
    if (stub && stub->ok()) stub->clearLog();
    if (mix && mix->ok()) mix->clear();
    fakes->calls.clear();
    workspace->calls.clear();
    events.clear();
  }
  std::string engineLog() const {
    return (stub && stub->ok() ? stub->log() : std::string()) + (mix && mix->ok() ? mix->log() : std::string());
  }
  bool logged(const std::string& line) const { return engineLog().find(line + "\n") != std::string::npos; }
  bool loggedAny(const std::string& name) const { return engineLog().find(name + "(") != std::string::npos; }
  // Serves the current frame and runs one pump tick `ms` after the last one.
  void tick(int ms = 16) {
    stub->setFrame(frame.data());
    elapsedMicros += ms * 1000;
    pump->debugTick(std::chrono::microseconds(elapsedMicros));
  }
  // The next frame in sequence, `ms` after the last (the controller steps and the frame counter rises).
  void nextFrame(int ms = 16) {
    frame.sequence(++sequence);
    tick(ms);
    QApplication::processEvents();
  }
  // One display frame as the pump ends it: the frame counter rises.
  void frameTick() {
    controller->frameTicks().set(controller->frameTicks().value() + 1);
    QApplication::processEvents();
  }
  KavrelTrack track(const QString& id, double seconds = 240) {
    KavrelTrack t;
    t.id = id;
    t.title = id + QStringLiteral(" title");
    t.bpm = 124;
    t.durationS = seconds;
    t.camelotKey = QStringLiteral("8A");
    return t;
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    return window->findChild<W*>(name);
  }
  std::vector<ActionPhase> phases(DeckActionKind kind) const {
    std::vector<ActionPhase> out;
    for (const DeckActionEvent& e : events)
      if (e.kind == kind) out.push_back(e.phase);
    return out;
  }

  std::optional<StubControl> stub;
  std::optional<MixStub> mix;
  FrameBuilder frame;
  std::uint64_t sequence = 0;
  QTemporaryDir matrixDir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingDirector> director =
      std::make_shared<kavrel::app::test::RecordingDirector>(fakes);
  std::shared_ptr<TestWaveformViews> views = std::make_shared<TestWaveformViews>();
  std::shared_ptr<widgets::RecordingWorkspaceServices> workspace = std::make_shared<widgets::RecordingWorkspaceServices>();
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<QWidget> window;
  widgets::StudioSectionRouter* router = nullptr;
  std::vector<DeckActionEvent> events;
  int busListener = 0;
  std::int64_t elapsedMicros = 0;
};

inline void click(QWidget* w) {
  QVERIFY(w != nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  QApplication::processEvents();
}

}  // namespace kavrel::app::test
