// What reading the engine's truth of the mixer costs the app each displayed frame, over the real
// engine library on its simulated back end: the room-mix report and the mixer's applied cells
// polled through the bindings, and the mixer controller's take-in of them, when nothing changed
// (every frame but a few: it must cost next to nothing and publish nothing) and when a DJ
// controller moved a fader on the bridge (a bus record and a publish). The counters report the
// publishes of the mixer's channel and crossfader values per frame.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_port.h"
#include "ffi/native_loader.h"
#include "state/mixer_controller.h"

namespace {

using namespace kavrel::app;

QCoreApplication& benchApplication() {
  static int argc = 1;
  static char name[] = "kavrel-bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The engine library the build puts beside the executables, on the simulated back end.
struct Engine {
  std::unique_ptr<KavrelBindings> bindings;
  bool ok = false;
  Engine() {
    KavrelBindingsOptions o;
    o.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ"));
    o.simulatedEngine = true;
    bindings = std::make_unique<KavrelBindings>(std::move(o));
    ok = bindings->initializeSession() && bindings->pollMixerCells().has_value();
  }
};

Engine& engine() {
  static Engine* e = new Engine();
  return *e;
}

// A mixer controller over the engine's port, its feedback held still, the engine running.
struct Mixer {
  DeckActionBus bus{[] { return std::chrono::microseconds(0); }};
  NativeMixerPort port;
  ValueNotifier<MixerChannelFeedback> channelFeedback{MixerChannelFeedback{}};
  ValueNotifier<Reading<double>> crossfaderFeedback{Reading<double>(Absent{})};
  ValueNotifier<bool> running{true};
  std::unique_ptr<MixerController> mixer;
  int publishes = 0;

  explicit Mixer(std::function<std::optional<EngineMixerCells>()> cells = {}) : port(*engine().bindings) {
    std::vector<MixerFeedback::Channel> channels;
    for (int i = 0; i < 4; ++i) channels.push_back(select({channelFeedback.listenable()}, [this] { return channelFeedback.value(); }));
    MixerControllerDeps deps;
    deps.bus = &bus;
    deps.port = &port;
    deps.feedback = std::make_shared<MixerFeedback>(std::move(channels),
                                                    select({crossfaderFeedback.listenable()}, [this] { return crossfaderFeedback.value(); }));
    deps.clock = [] { return std::chrono::microseconds(0); };
    deps.engineStatus = running.listenable();
    deps.engineRunning = [this] { return running.value(); };
    deps.cells = std::move(cells);
    mixer = std::make_unique<MixerController>(std::move(deps));
    QObject::connect(mixer.get(), &MixerController::changed, [this] { ++publishes; });
  }
};

void BM_PollRoomMix(benchmark::State& state) {
  benchApplication();
  if (!engine().ok) return state.SkipWithError("no engine library");
  for (auto _ : state) benchmark::DoNotOptimize(engine().bindings->pollRoomMix());
}
BENCHMARK(BM_PollRoomMix);

void BM_PollMixerCells(benchmark::State& state) {
  benchApplication();
  if (!engine().ok) return state.SkipWithError("no engine library");
  for (auto _ : state) benchmark::DoNotOptimize(engine().bindings->pollMixerCells());
}
BENCHMARK(BM_PollMixerCells);

// The frame's take-in with the engine's report unchanged since the last frame.
void BM_TakeInUnchanged(benchmark::State& state) {
  benchApplication();
  if (!engine().ok) return state.SkipWithError("no engine library");
  Mixer m;
  m.mixer->takeInEngine();
  m.publishes = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    m.mixer->takeInEngine();
    ++frames;
  }
  state.counters["publishes_per_frame"] = static_cast<double>(m.publishes) / static_cast<double>(std::max<std::int64_t>(frames, 1));
  m.mixer->dispose();
}
BENCHMARK(BM_TakeInUnchanged);

// The frame's take-in when a DJ controller moved deck A's fader on the bridge since the last one.
void BM_TakeInAControllerFaderMove(benchmark::State& state) {
  benchApplication();
  if (!engine().ok) return state.SkipWithError("no engine library");
  EngineMixerCells cells = *engine().bindings->pollMixerCells();
  Mixer m([&cells] { return cells; });
  m.publishes = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    EngineMixerCell& f = cells.channels[0].fader;
    f.value = f.value > 0.5 ? 0.25 : 0.75;
    f.version += 2;
    f.fromBridge = true;
    m.mixer->takeInEngine();
    ++frames;
  }
  state.counters["publishes_per_frame"] = static_cast<double>(m.publishes) / static_cast<double>(std::max<std::int64_t>(frames, 1));
  state.counters["bus_events_per_frame"] = static_cast<double>(m.bus.eventCount()) / static_cast<double>(std::max<std::int64_t>(frames, 1));
  m.mixer->dispose();
}
BENCHMARK(BM_TakeInAControllerFaderMove);

}  // namespace
