// The central controller's share of one displayed frame: the telemetry mirror of a frame with four
// playing decks, then the frame step by 16.7 ms (playheads, recording poll, auto-DJ, director and
// co-pilot steps, the 33 ms and 112 ms cadences with the pattern sequencer running). The target is
// under 1 ms of the 16.7 ms frame; the engine is a session port that serves the frame, so only the
// controller's own work is timed.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>

#include "controller/in_memory_neighbours.h"
#include "controller/kavrel_controller.h"
#include "state/telemetry/telemetry_frame.h"

namespace {

using namespace kavrel::app;

std::array<std::uint8_t, 1080> fourPlayingDecks(std::uint64_t sequence) {
  std::array<std::uint8_t, 1080> bytes{};
  auto put = [&bytes](std::size_t at, auto v) { std::memcpy(bytes.data() + at, &v, sizeof v); };
  put(0, sequence);
  put(1072, ~std::uint64_t{0});
  for (std::size_t d = 0; d < 4; ++d) {
    const std::size_t b = 8 + 248 * d;
    bytes[b + 1] = 1;
    bytes[b + 2] = 1;
    const std::string id = "track-" + std::to_string(d);
    bytes[b + 10] = static_cast<std::uint8_t>(id.size());
    std::memcpy(bytes.data() + b + 11, id.data(), id.size());
    put(b + 80, 30.0 + static_cast<double>(sequence) * 0.0167);
    put(b + 88, 240.0);
    put(b + 96, 126.0);
    put(b + 104, 1.0);
    put(b + 112, 0.25f);
    put(b + 116, 0.5f);
    put(b + 120, 0.5f);
  }
  put(1000, -9.0f);
  put(1008, 0.7f);
  return bytes;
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

void BM_MirrorAndStep(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "controller_step_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);

  auto neighbours = std::make_shared<InMemoryNeighbours>();
  FramePort* port = nullptr;
  KavrelControllerOptions options;
  options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/KavrelDJ"));
  options.autoStartTicker = false;
  options.dataFolder = QStringLiteral("/nonexistent");
  options.waveformWorker = std::make_shared<NoBuilds>();
  options.neighbours = InMemoryNeighbours::all(neighbours);
  options.sessionPort = [&port](std::shared_ptr<KavrelBindings>) {
    auto p = std::make_unique<FramePort>();
    port = p.get();
    return p;
  };
  KavrelController controller(std::move(options));
  for (int d = 0; d < 4; ++d) {
    KavrelTrack t;
    t.id = QStringLiteral("track-%1").arg(d);
    t.filePath = QStringLiteral("/nonexistent/%1.wav").arg(d);
    t.bpm = 126;
    t.durationS = 240;
    controller.loadTrack(static_cast<KavrelDeckId>(d), t);
    controller.togglePlayPause(static_cast<KavrelDeckId>(d));
  }
  controller.toggleStudioSequencer();
  auto pump = controller.telemetryHub().createPump();
  std::uint64_t sequence = 1;
  port->frame = decodeTelemetryFrame(fourPlayingDecks(sequence).data());
  pump->debugTick(std::chrono::microseconds(0));
  pump->debugTick(std::chrono::microseconds(16700));  // the session now has telemetry

  std::vector<std::shared_ptr<const TelemetryFrame>> frames;
  for (std::uint64_t s = 2; s < 66; ++s) frames.push_back(decodeTelemetryFrame(fourPlayingDecks(s).data()));
  std::size_t i = 0;
  for (auto _ : state) {
    controller.mirrorTelemetry(*frames[i++ % frames.size()]);
    controller.stepFrame(std::chrono::microseconds(16700));
    if ((i & 1023) == 0) {
      state.PauseTiming();
      neighbours->calls.clear();  // the stand-in keeps every call; a real service does not
      state.ResumeTiming();
    }
  }
  state.SetLabel("budget: under 1 ms of the 16.7 ms frame");
  controller.dispose();
}
BENCHMARK(BM_MirrorAndStep)->Unit(benchmark::kMicrosecond);

}  // namespace
