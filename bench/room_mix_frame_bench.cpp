// What reading the room's mix costs the UI thread each displayed frame, over the engine library
// the build ships, rendering on a private JACK server (dummy driver): the engine's room-mix report
// polled through the bindings; the reads of the rule of which deck the room hears, as a frame of
// the auto-DJ makes them (the mixer's cells handed to its hands, the guard of the room and the
// check of a blend's end); and the hands' take-in of the mixer's cells, with nothing moved and
// under a fader ramp of the director's (a request on the bus every frame, the cell following it).
// The poll's counters say what share of the polls read a report (a rendering engine gives one on
// every poll) and how many blocks the engine rendered while they ran. At 60 frames a second, a
// microsecond a frame is 0.006 % of a core.
#include <QCoreApplication>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "autodj/heard_deck.h"
#include "autodj/room_hands.h"
#include "devices/jack_harness.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/native_loader.h"
#include "state/deck_action_bus.h"
#include "state/deck_state.h"

namespace {

using namespace kavrel::app;
constexpr const char* kJackDevice = "JACK Audio Connection Kit:system";

QCoreApplication& benchApplication() {
  static int argc = 1;
  static char name[] = "room_mix_frame_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// The engine on its JACK server, rendering; made once for every benchmark of the run.
struct Engine {
  kavrel::test::JackServer server{2, 512};
  std::unique_ptr<KavrelBindings> bindings;
  std::array<KavrelDeckState, 4> decks{};
  const char* failure = nullptr;

  Engine() {
    benchApplication();
    if (!server.start()) {
      failure = "jackd could not start a dummy-driver server here";
      return;
    }
    KavrelBindingsOptions o;
    o.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ"));
    bindings = std::make_unique<KavrelBindings>(std::move(o));
    if (!bindings->initializeSession() || bindings->selectOutputDeviceStatus(QString::fromLatin1(kJackDevice)) != 0) {
      failure = "the engine did not start on the JACK server";
      return;
    }
    // Until the engine has rendered a block.
    for (int i = 0; i < 200 && !bindings->pollRoomMix(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!bindings->pollRoomMix()) {
      failure = "the engine reported no room mix";
      return;
    }
    // Four decks loaded, A and B playing: what the rule reads beside the report.
    for (std::size_t d = 0; d < 4; ++d) {
      KavrelDeckState& deck = decks[d];
      deck.id = static_cast<KavrelDeckId>(d);
      KavrelTrack t;
      t.id = QStringLiteral("track-%1").arg(d);
      t.title = QStringLiteral("Bench Track %1").arg(d);
      deck.track = t;
      deck.isLoaded = true;
      deck.isPlaying = d < 2;
    }
  }
};

Engine& engine() {
  static Engine* e = new Engine();
  return *e;
}

bool ready(benchmark::State& state) {
  if (const char* failure = engine().failure) {
    state.SkipWithError(failure);
    return false;
  }
  return true;
}

void BM_RoomMixPoll(benchmark::State& state) {
  if (!ready(state)) return;
  KavrelBindings& b = *engine().bindings;
  std::uint64_t first = 0, last = 0;
  std::int64_t read = 0;
  for (auto _ : state) {
    const std::optional<EngineRoomMix> mix = b.pollRoomMix();
    if (mix) {
      ++read;
      if (first == 0) first = mix->sequence;
      last = mix->sequence;
    }
    benchmark::DoNotOptimize(mix);
  }
  state.counters["read_share"] = static_cast<double>(read) / static_cast<double>(state.iterations());
  state.counters["blocks_seen"] = static_cast<double>(last - first);
}
BENCHMARK(BM_RoomMixPoll)->Unit(benchmark::kNanosecond);

// One frame's reads of the rule while AUTO is on and the set waits for its next mix: the mixer's
// report of its cells polled once (the mixer's take-in) and handed to the hands, then the step
// asks whether the room hears the incoming deck and which deck is on air, whether a blend into it
// would end unheard, and the guard of the room reads it again.
void BM_AutoDjFrameReads(benchmark::State& state) {
  if (!ready(state)) return;
  Engine& e = engine();
  DeckActionBus bus{[] { return std::chrono::microseconds(0); }};
  RoomHands hands(bus);
  int heard = 0;
  for (auto _ : state) {
    hands.observe(e.bindings->pollMixerCells());
    const RoomMix room = RoomMix::of(e.decks, *e.bindings);
    heard += roomHearsDeck(room, KavrelDeckId::b) ? 1 : 0;
    const std::optional<KavrelDeckId> onAir = autoDjDeckOnAir(room);
    const std::optional<QString> shut = blendIntoUnheardChannel(room, KavrelDeckId::b, KavrelDeckId::a, true);
    const RoomMix guard = RoomMix::of(e.decks, *e.bindings);
    for (KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d})
      heard += roomHearsDeck(guard, id) ? 1 : 0;
    benchmark::DoNotOptimize(onAir);
    benchmark::DoNotOptimize(shut);
  }
  benchmark::DoNotOptimize(heard);
}
BENCHMARK(BM_AutoDjFrameReads)->Unit(benchmark::kNanosecond);

// The hands' take-in of each frame's report of the mixer's cells: nothing moved (the frames of a
// set that plays), or deck A's fader a step further down a ramp of the director's that asks on
// the bus every frame (the engine's cell a new version each frame, not from the bridge).
void BM_RoomHandsObserve(benchmark::State& state) {
  if (!ready(state)) return;
  const bool ramp = state.range(0) != 0;
  std::optional<EngineMixerCells> cells = engine().bindings->pollMixerCells();
  if (!cells) return state.SkipWithError("the engine reported no mixer cells");
  const std::optional<EngineRoomMix> mix = engine().bindings->pollRoomMix();
  RoomMix room;
  for (std::size_t i = 0; i < 4; ++i) room.decks[i] = &engine().decks[i];
  room.engine = mix;
  DeckActionBus bus{[] { return std::chrono::microseconds(0); }};
  RoomHands hands(bus);
  double level = 1.0;
  for (auto _ : state) {
    if (ramp) {
      level = level > 0.02 ? level - 0.005 : 1.0;
      (void)bus.run(DeckActionKind::fader, [] { return 0; }, KavrelDeckId::a, ActionSource::ai, QVariant(level));
      EngineMixerCell& f = cells->channels[0].fader;
      f.value = level;
      f.version += 2;
      f.fromBridge = false;
    }
    hands.observe(cells);
    benchmark::DoNotOptimize(hands.djKeepsOut(room, KavrelDeckId::a));
  }
}
BENCHMARK(BM_RoomHandsObserve)->Arg(0)->Arg(1)->ArgName("ramp")->Unit(benchmark::kNanosecond);

}  // namespace
