// Controller presets: reading, validating and writing a large preset (every MIDI message of four
// channels bound on both layers, and a HID layout with many mapped fields).
#include <benchmark/benchmark.h>

#include <string>

#include "schema/preset.h"

namespace {

using kavrel::hw::ControllerPreset;

// The lambda runs on the first call only, and later calls return the same string. Each benchmark
// asks for the text before its timed loop, so building it never counts.
const std::string& large_preset_text() {
  static const std::string text = [] {
    std::string t = R"(id = "large"
name = "Large"
brand = "Bench"
model = "L-1"
channels = 4
support_tier = "compiled_preset"
has_built_in_audio_interface = false
transports = ["usb_midi", "usb_hid"]
)";
    const char* layers[] = {"normal", "shift"};
    for (int layer = 0; layer < 2; ++layer) {
      for (int channel = 0; channel < 4; ++channel) {
        // Two layers of 4 channels with 128 numbers each make 2 × 4 × 128 = 1024 mappings, and no
        // two share the same layer, channel and number. The cue index wraps, so number 127 gets
        // index 7.
        for (int number = 0; number < 128; ++number) {
          t += "[[mappings]]\nmsg_type = \"cc\"\nchannel = " + std::to_string(channel) + "\nnumber = " +
               std::to_string(number) + "\nlayer = \"" + layers[layer] + "\"\ndeck = \"a\"\n" +
               "target = { kind = \"hot_cue\", index = " + std::to_string(number % 8) + " }\n";
        }
      }
    }
    t += "[[hid_reports]]\nreport_id = 1\n";
    for (int f = 0; f < 512; ++f) {
      // One-bit fields are packed eight to a byte from byte 1 on, without overlap: f = 0 is byte 1
      // bit 0, f = 9 is byte 2 bit 1, and f = 511 is byte 64 bit 7.
      t += "[[hid_reports.fields]]\nname = \"f" + std::to_string(f) + "\"\nbyte_offset = " + std::to_string(f / 8 + 1) +
           "\nbit_offset = " + std::to_string(f % 8) + "\nbit_len = 1\nkind = { kind = \"button\" }\n";
    }
    for (int f = 0; f < 512; ++f) {
      // The index runs over the same 0 to 511 as the fields above, so each field gets one mapping.
      // Change both loop bounds together.
      t += "[[hid_mappings]]\nreport_id = 1\nfield_index = " + std::to_string(f) + "\ntarget = { kind = \"play\" }\n";
    }
    return t;
  }();
  return text;
}

void BM_PresetFromToml(benchmark::State& state) {
  const std::string& text = large_preset_text();
  for (auto _ : state) {
    auto p = ControllerPreset::from_toml_str(text);
    if (!p) state.SkipWithError(p.error().display().c_str());
    benchmark::DoNotOptimize(p);
  }
  // Iterations times the text's size lets the report give parsing speed in bytes per second as
  // well as time per parse.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PresetFromToml)->Unit(benchmark::kMillisecond);

void BM_PresetValidate(benchmark::State& state) {
  // Parsed once ahead of the loop, so that only validate() is timed.
  const ControllerPreset p = ControllerPreset::from_toml_str(large_preset_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(p.validate());
}
BENCHMARK(BM_PresetValidate)->Unit(benchmark::kMicrosecond);

void BM_PresetToToml(benchmark::State& state) {
  const ControllerPreset p = ControllerPreset::from_toml_str(large_preset_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(p.to_toml_string());
}
BENCHMARK(BM_PresetToToml)->Unit(benchmark::kMillisecond);

}  // namespace
