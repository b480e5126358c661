// Reading typical engine commands: the strict reader against a plain nlohmann::json::parse of the
// same texts (which checks far less: no duplicate keys, no types, no variant).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contracts/dsp.h"

namespace {

// A multiple of the ten texts below, so each of them appears exactly 10,000 times and the mix
// stays even.
constexpr std::size_t kCommands = 100000;

const std::vector<std::string>& typical_commands() {
  // Built once, on the first call. Both benchmarks call this before their timed loop, so building
  // the strings is not measured and both read the very same texts.
  static const std::vector<std::string> texts = [] {
    const char* kinds[] = {
        R"({"type":"set_crossfader","position":0.4375})",
        R"({"type":"set_eq","deck":"b","high_db":-3.5,"mid_db":0.0,"low_db":-24.25})",
        R"({"type":"set_channel_fader","deck":"a","position":0.875})",
        R"({"type":"play_pause","deck":"c","playing":true})",
        R"({"type":"scratch_move","deck":"a","velocity_ratio":-1.2,"touching":true})",
        R"({"type":"set_fx","deck":"d","slot":1,"fx_type":"echo","wet_dry":0.5,"enabled":true})",
        R"({"type":"mixer_output","command":{"type":"cue_mix","position":0.5}})",
        R"({"type":"load_track","deck":"b","track_id":"trk-000123","uri":"/home/dj/Music/Artist - Title.flac"})",
        R"({"type":"sync","deck":"b","master_deck":null})",
        R"(["set_filter","a",-0.25])",
    };
    std::vector<std::string> out;
    out.reserve(kCommands);
    for (std::size_t i = 0; i < kCommands; ++i) out.emplace_back(kinds[i % std::size(kinds)]);
    return out;
  }();
  return texts;
}

// Call it after the timed loop, when the iteration count is final. The counter multiplies
// kCommands by the iterations, divides by the time and inverts, which gives seconds per command: a
// pass of 50 ms shows as 500 ns.
void per_command(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCommands));
  state.counters["per_command"] = benchmark::Counter(
      kCommands, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EngineCommandFromJson(benchmark::State& state) {
  const auto& texts = typical_commands();
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto cmd = kavrel::contracts::EngineCommand::from_json(text);
      // A rejected text could return early and look like a fast read, so a failure marks the whole
      // run as an error.
      if (!cmd) state.SkipWithError("a typical command failed to read");
      benchmark::DoNotOptimize(cmd);
    }
  }
  per_command(state);
}
BENCHMARK(BM_EngineCommandFromJson)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const auto& texts = typical_commands();
  for (auto _ : state) {
    for (const auto& text : texts) {
      // parse throws on malformed text, so each entry in the list above has to be valid JSON.
      auto value = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(value);
    }
  }
  per_command(state);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace
