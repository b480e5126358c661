// The mapping engine's periodic tick for two controllers of four decks each, with preset LEDs,
// motor faders and script feedback hooks, and a jog dispatch running a typical on_jog hook. The
// owner ticks every 8 ms; the "pct_of_8ms" counter gives the tick's share of that period in percent
// (printed with an "s" suffix by the library; the goal is under 2.5).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/engine.h"

namespace {

using namespace kavrel::hw;

// In microseconds. The tick benchmark steps its clock by a literal 8000, so the two must change
// together for the percentage to hold.
constexpr double kTickPeriodUs = 8000.0;

// With one tick, on_jog emits 2 steps, or 8 with shift held. The second LED write is lit for the
// first 380 ms of each second: elapsed_ms 1200 leaves 200 and lights it, 1500 leaves 500 and
// darkens it.
constexpr const char* kScript = R"(
function on_jog(c)
  local steps = c.ticks * 2
  if c.shift then steps = steps * 4 end
  emit_command("jog", c.deck, 0, steps)
end
function set_led(c)
  set_led(c.channel, c.number, c.is_playing and 127 or 0)
  set_led(c.channel, c.number + 1, c.elapsed_ms % 1000 < 380 and 127 or 0)
end
function set_motor_fader(c) set_motor_fader(c.channel, 20, c.value) end
function set_jog_screen(c) set_jog_screen(c.deck, c.bpm * 100, c.elapsed_ms, c.remain_ms, c.key) end
)";

// Adds 56 LED entries and 16 continuous ones, spread evenly over four decks, to whatever the
// generic preset already holds.
ControllerPreset bench_preset(const char* id) {
  ControllerPreset p = HardwareEngine::generic_preset();
  p.id = id;
  p.name = id;
  p.channels = 4;
  p.motor_feedback = MotorFeedbackMode::MidiCc;
  p.script = kScript;
  const LedStateKind kinds[] = {LedStateKind::Playing, LedStateKind::CuePreview, LedStateKind::Sync,
                                LedStateKind::PflCue, LedStateKind::LoopActive, LedStateKind::HotCueLit};
  for (std::uint8_t deck = 0; deck < 4; ++deck) {
    for (std::uint8_t i = 0; i < 14; ++i) {
      PresetLedEntry e;
      e.channel = deck;
      // Numbers run from 40 to 53 on each channel. The script's set_led also writes number + 1, so
      // it reaches 54.
      e.number = static_cast<std::uint8_t>(40 + i);
      e.state.kind = kinds[i % std::size(kinds)];
      e.state.deck = static_cast<DeckId>(deck);
      e.state.slot = static_cast<std::uint8_t>(i % 8);
      p.leds.push_back(e);
    }
    const ContinuousKind sources[] = {ContinuousKind::VolumeFader, ContinuousKind::TempoFader, ContinuousKind::EqHigh,
                                      ContinuousKind::EqLow};
    for (std::uint8_t i = 0; i < 4; ++i) {
      PresetContinuousEntry c;
      c.channel = deck;
      c.number = static_cast<std::uint8_t>(i);
      c.source.kind = sources[i];
      c.source.deck = static_cast<DeckId>(deck);
      p.continuous.push_back(c);
    }
  }
  return p;
}

// Each name serves as both preset id and device id. The preset is registered before it is selected
// for the connected device, and a failure in either step aborts rather than timing a
// half-configured engine.
HardwareEngine bench_engine() {
  HardwareEngine e;
  for (const char* id : {"bench-one", "bench-two"}) {
    if (e.register_preset(bench_preset(id))) std::abort();
    e.on_device_connected(id, id, ControllerTransport::UsbMidi);
    if (e.select_preset(id, id)) std::abort();
  }
  for (auto& d : e.state.telemetry.decks) {
    d.is_loaded = true;
    d.bpm = 124.0;
    d.duration_s = 300.0;
  }
  return e;
}

// Runs inside the timed loops, so its cost is part of both results; without it, one iteration's
// output would still be queued in the next.
void drain(HardwareEngine& e) {
  e.pending_midi_out.clear();
  e.pending_hid_out.clear();
  e.pending_commands.clear();
  e.pending_ui_events.clear();
  e.pending_controller_events.clear();
}

void BM_TickTwoDevicesFourDecks(benchmark::State& state) {
  HardwareEngine e = bench_engine();
  // A copy that the loop advances and passes to tick, while the fader feedback is written straight
  // into the engine's state.
  auto t = e.state.telemetry;
  std::uint64_t now = 1'000'000;
  for (auto _ : state) {
    now += 8000;
    for (std::size_t d = 0; d < 4; ++d) {
      t.decks[d].is_playing = true;
      t.decks[d].playhead_s += 0.008;
      // Cycles through 16 ratios from 1.000 to 1.015, so the tempo differs on every tick. The
      // first tick has now / 8000 = 126, giving 1.014 here and a volume of 0.26 below.
      t.decks[d].tempo_ratio = 1.0 + 0.001 * static_cast<double>((now / 8000) % 16);
    }
    e.state.feedback.volume_f64[0] = static_cast<double>((now / 8000) % 100) / 100.0;
    benchmark::DoNotOptimize(e.tick(t, now, false));
    drain(e);
  }
  // Rate and invert together yield elapsed time divided by this value. At 100 us per tick, N
  // iterations give N * 1e-4 s over N * 8e-5, which is 1.25 percent.
  state.counters["pct_of_8ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTickPeriodUs * 1e-6 / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TickTwoDevicesFourDecks)->Unit(benchmark::kMicrosecond);

// Hands a ready-made request to dispatch_target, so parsing MIDI bytes is not part of the time.
// The device id must be one that bench_engine connected.
void BM_DispatchJogWithHook(benchmark::State& state) {
  HardwareEngine e = bench_engine();
  DispatchRequest r;
  r.device_id = "bench-one";
  r.key = {MidiMsgType::Cc, 0, 16};
  r.target = HardwareTarget(TargetKind::Jog);
  r.deck = DeckId::A;
  r.ticks = 1;
  std::uint64_t now = 1'000'000;
  for (auto _ : state) {
    now += 1000;
    r.timestamp_us = r.now_us = now;
    e.dispatch_target(r);
    drain(e);
  }
}
BENCHMARK(BM_DispatchJogWithHook)->Unit(benchmark::kMicrosecond);

}  // namespace
