// The controller input path of the mapping engine: microseconds per message for a 14-bit fader
// sweep and for jog ticks on a preset of about 300 mappings. For scale, one 3-byte MIDI message
// takes 960 us on a 31.25 kbit/s DIN wire; the BM_MidoParser row runs mido's parser over the same
// stream when Debian's python3-mido is installed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "run_program.h"

namespace {

using namespace kavrel::hw;

ControllerPreset large_preset() {
  ControllerPreset p = HardwareEngine::generic_preset();
  p.id = "bench-300";
  p.support_tier = ControllerSupportTier::NativeFlagship;
  p.device_match = {"Bench"};
  const TargetKind buttons[] = {TargetKind::Play, TargetKind::Cue, TargetKind::Sync, TargetKind::LoopToggle,
                                TargetKind::PflCue};
  for (std::uint8_t ch = 0; ch < 4; ++ch) {
    for (std::uint8_t n = 0; n < 64; ++n) {
      PresetMappingEntry e;
      e.msg_type = MidiMsgType::Note;
      e.channel = ch;
      e.number = n;
      e.deck = static_cast<DeckId>(ch);
      e.target = HardwareTarget(buttons[n % 5]);
      p.mappings.push_back(e);
    }
    for (std::uint8_t n = 0; n < 8; ++n) {  // faders 0..7 (LSB 32..39 unbound), jog on CC 16
      PresetMappingEntry e;
      e.msg_type = MidiMsgType::Cc;
      e.channel = ch;
      e.number = n;
      e.deck = static_cast<DeckId>(ch);
      e.target = HardwareTarget(TargetKind::VolumeFader);
      e.soft_takeover = true;
      p.mappings.push_back(e);
    }
    PresetMappingEntry jog;
    jog.msg_type = MidiMsgType::Cc;
    jog.channel = ch;
    jog.number = 16;
    jog.deck = static_cast<DeckId>(ch);
    jog.target = HardwareTarget(TargetKind::Jog);
    p.mappings.push_back(jog);
  }
  return p;
}

struct Rig {
  HardwareEngine engine;
  Rig() {
    if (engine.register_preset(large_preset())) std::abort();
    engine.on_device_connected("bench", "Bench 300", ControllerTransport::UsbMidi);
  }
  void drain() {
    engine.pending_controller_events.clear();
    engine.pending_commands.clear();
    engine.pending_ui_events.clear();
  }
};

// One 14-bit fader step is an MSB and an LSB, each its own packet, 1 ms apart.
void BM_FaderSweep14Bit(benchmark::State& state) {
  Rig rig;
  std::uint64_t now = 1'000'000;
  std::uint16_t v = 0;
  for (auto _ : state) {
    const std::uint8_t msb[] = {0xB0, 0x00, static_cast<std::uint8_t>(v >> 7)};
    const std::uint8_t lsb[] = {0xB0, 0x20, static_cast<std::uint8_t>(v & 0x7F)};
    rig.engine.feed_midi_bytes("bench", msb, 0, now);
    rig.engine.feed_midi_bytes("bench", lsb, 0, now + 500);
    now += 1000;
    v = static_cast<std::uint16_t>((v + 37) & 0x3FFF);
    rig.drain();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FaderSweep14Bit)->Unit(benchmark::kMicrosecond);

void BM_JogTicks(benchmark::State& state) {
  Rig rig;
  std::uint64_t now = 1'000'000;
  for (auto _ : state) {
    const std::uint8_t tick[] = {0xB0, 0x10, 0x41};
    rig.engine.feed_midi_bytes("bench", tick, 0, now);
    now += 1000;
    rig.drain();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JogTicks)->Unit(benchmark::kMicrosecond);

// The wire time of one 3-byte message: 30 bits at 31250 bit/s.
void BM_DinWireTimeOf3ByteMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
  state.counters["wire_us_per_message"] = 3 * 10 * 1e6 / 31250.0;
}
BENCHMARK(BM_DinWireTimeOf3ByteMessage)->Iterations(1);

// mido's parser over 100000 control changes, timed inside Python; reported per message.
void BM_MidoParser(benchmark::State& state) {
  const char* script =
      "import time\n"
      "try:\n"
      "    import mido\n"
      "except ImportError:\n"
      "    raise SystemExit(1)\n"
      "data = bytes([0xB0, 7, 64]) * 100000\n"
      "p = mido.Parser(); t = time.perf_counter(); p.feed(data); n = len(list(p)); d = time.perf_counter() - t\n"
      "open(__import__('sys').argv[1], 'w').write(str(d * 1e6 / n))\n";
  const std::string out = "/tmp/kavrel_mido_bench_" + std::to_string(::getpid());
  double us = -1;
  for (auto _ : state) {
    if (kavrel::bench::run_program({"/usr/bin/python3", "-c", script, out}) == 0) {
      if (std::FILE* f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &us) != 1) us = -1;
        std::fclose(f);
      }
    }
  }
  std::remove(out.c_str());
  if (us < 0) state.SkipWithError("python3-mido is not installed");
  state.counters["mido_us_per_message"] = us;
}
BENCHMARK(BM_MidoParser)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
