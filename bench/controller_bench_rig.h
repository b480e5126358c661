// The central controller over a stand-in engine for the UI benchmarks: a running session port that
// serves the telemetry frame last set, no waveform builds, and the raw frame of four playing decks.
#pragma once

#include <functional>

#include <QApplication>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "../app/tests/native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "state/telemetry/telemetry_frame.h"

namespace kavrel::app::bench {

// The benchmark's application under the offscreen platform unless one is set. Never destroyed:
// tearing the application down at exit crashes in the input devices' cleanup.
inline QApplication& benchApplication() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "kavrel-bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}


// A running engine that serves the frame last set.
class FramePort final : public EngineSessionPort {
 public:
  EngineStartResult initializeSession() override { return {0, std::nullopt}; }
  std::shared_ptr<const TelemetryFrame> poll() override { return frame; }
  QList<AudioDeviceSummary> listAudioDevices() override { return {}; }
  int selectOutputDevice(const QString&) override { return 0; }
  std::optional<int> restartAudioEngine() override { return 0; }
  bool isStopped() override { return false; }
  std::set<EngineCap> probeCapabilities() override { return {}; }
  std::shared_ptr<const TelemetryFrame> frame;
};

class NoBuilds final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

// Options for a controller on `FramePort` (set into `port` when the controller makes it) with the
// recording neighbours, no ticker and no data folder.
inline KavrelControllerOptions frameControllerOptions(const std::shared_ptr<RecordingNeighbours>& neighbours,
                                                      FramePort*& port) {
  KavrelControllerOptions options;
  options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/KavrelDJ"));
  options.autoStartTicker = false;
  options.dataFolder = QStringLiteral("/nonexistent");
  options.waveformWorker = std::make_shared<NoBuilds>();
  options.neighbours = RecordingNeighbours::all(neighbours);
  options.sessionPort = [&port](std::shared_ptr<KavrelBindings>) {
    auto p = std::make_unique<FramePort>();
    port = p.get();
    return p;
  };
  return options;
}

using RawFrame = std::array<std::uint8_t, 1080>;

inline void putRaw(RawFrame& bytes, std::size_t at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof v); }

// Four decks playing "track-<n>" at 126 BPM, 240 s long, 30 s in plus 16.7 ms per sequence step;
// `deckFloat` goes into each deck's first float field.
inline RawFrame fourPlayingDecksFrame(std::uint64_t sequence, float deckFloat) {
  RawFrame bytes{};
  putRaw(bytes, 0, sequence);
  putRaw(bytes, 1072, ~std::uint64_t{0});
  for (std::size_t d = 0; d < 4; ++d) {
    const std::size_t b = 8 + 248 * d;
    bytes[b + 1] = 1;
    bytes[b + 2] = 1;
    const std::string id = "track-" + std::to_string(d);
    bytes[b + 10] = static_cast<std::uint8_t>(id.size());
    std::memcpy(bytes.data() + b + 11, id.data(), id.size());
    putRaw(bytes, b + 80, 30.0 + static_cast<double>(sequence) * 0.0167);
    putRaw(bytes, b + 88, 240.0);
    putRaw(bytes, b + 96, 126.0);
    putRaw(bytes, b + 104, 1.0);
    putRaw(bytes, b + 112, deckFloat);
  }
  return bytes;
}

// A controller over the frame port with `decks` bench tracks loaded on decks A, B, … in order.
// `configure` adjusts the options last (a director of its own, say).
inline std::unique_ptr<KavrelController> benchController(
    const std::shared_ptr<RecordingNeighbours>& neighbours, FramePort*& port, int decks,
    const std::function<void(KavrelControllerOptions&)>& configure = {}) {
  KavrelControllerOptions options = frameControllerOptions(neighbours, port);
  options.autoDiscoverOnEmpty = false;
  if (configure) configure(options);
  auto controller = std::make_unique<KavrelController>(std::move(options));
  if (decks > 2) controller->setFourDeckMode(true);
  for (int d = 0; d < decks; ++d) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(d);
    t.assetPath = QStringLiteral("/nonexistent/%1.wav").arg(d);
    t.title = QStringLiteral("Bench Track %1").arg(d);
    t.bpm = 126;
    t.durationS = 240;
    t.cuePointsS = {16, 48, 96, 160};
    controller->loadTrack(static_cast<KavrelDeckId>(d), t);
  }
  return controller;
}

}  // namespace kavrel::app::bench
