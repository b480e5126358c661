// The studio over the central controller: without any engine library, or on the engine library
// as it ships with its simulated back end. A home folder of the test's own, a planned set and a
// library put in place directly.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include "state/event_wait.h"
#include "controller/controller_catalog.h"
#include "../../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "planned_set_seed.h"
#include "real_engine_loader.h"
#include "temp_home.h"

namespace kavrel::app::test {

struct StudioRig {
  enum class Engine { none, simulated };

  // `queue`: the planned set the studio fills its canvas from at construction.
  explicit StudioRig(Engine engine = Engine::none, std::vector<KavrelTrack> queue = {},
                     std::vector<KavrelTrack> library = {}) {
    KavrelControllerOptions options;
    if (engine == Engine::simulated)
      options.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = true};
    else
      options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/kavrel-studio/KavrelDJ"));
    options.autoStartTicker = false;
    options.dataFolder = home.root() + QStringLiteral("/data");
    options.musicDiscovery.home = QString();
    options.musicDiscovery.volumes = ExternalVolumeSource{QString(), {}};
    options.neighbours = RecordingNeighbours::all(fakes);
    usePlannedSet(options);
    controller = std::make_unique<KavrelController>(std::move(options));
    if (!queue.empty()) seedPlannedSet(*controller, queue);
    if (!library.empty()) controller->catalog().replaceTracks(library);
  }
  ~StudioRig() { controller->dispose(); }

  StudioMashupService& studio() { return StudioMashupService::of(*controller); }

  static KavrelTrack track(const QString& id, double bpm = 126, const QString& key = QStringLiteral("4A"),
                           double energy = 0.6, double durationS = 200) {
    KavrelTrack t;
    t.id = id;
    t.title = id + QStringLiteral(" title");
    t.artist = QStringLiteral("Artist ") + id;
    t.bpm = bpm;
    t.camelotKey = key;
    t.energy = energy;
    t.durationS = durationS;
    t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".wav");
    return t;
  }

  TempHome home;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::unique_ptr<KavrelController> controller;
};

// Runs a tool on the path; false with a skip message when it is not installed.
inline bool haveTool(const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// The tool's exit code and its output (stdout and stderr together).
inline std::pair<int, QByteArray> runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(60000)) return {-1, "timed out"};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

// Waits (spinning the event loop) until the future holds its value.
template <class T>
T await(QFuture<T> future, int timeoutMs = 120000) {
  if (!kavrel::app::runEventsUntil([&] { return future.isFinished(); }, timeoutMs)) {
    qWarning("future still running after %d ms", timeoutMs);
    return T();
  }
  return future.result();
}

}  // namespace kavrel::app::test
