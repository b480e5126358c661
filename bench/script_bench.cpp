// Cost of controller script hook runs on the controller thread (8 ms tick).
//
// BM_JogHook runs a typical jog-wheel hook 100k times and reports us_per_call. The hostile cases
// run scripts built to spend their whole budgets; their us_per_call is the worst a preset script
// can take out of one tick.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "script/script.h"

using namespace kavrel::hw;

namespace {

// Every script here is compiled under these same limits. The values are positional, so their order
// has to follow the fields of ScriptLimits.
constexpr ScriptLimits kStandard{10000, 32, 1024, 64, 262144};

// With jog_context's 7 ticks and no shift, amount is 7 × 0.5 = 3.5, well inside the limit of 64,
// and the nudge is sent with 3.5 / 64 = 0.055. The context says the deck is playing, so the scrub
// branch is compiled but not timed.
const char* const kJogScript = R"(
-- Jog wheel: nudge while playing, scrub when stopped, shift for coarse moves.
local SCALE = 0.5
local LIMIT = 64

function on_jog(c)
  local ticks = c.ticks
  if c.shift then ticks = ticks * 4 end
  local amount = clamp(ticks * SCALE, -LIMIT, LIMIT)
  if c.is_playing then
    emit_command("jog_nudge", c.deck, abs(amount) / LIMIT, amount)
  else
    emit_command("jog_scrub", c.deck, 0, round(amount))
  end
  set_jog_screen(c.deck or 0, c.elapsed_ms, c.remain_ms, floor(c.bpm * 100), c.key)
  return amount
end
)";

// A script that does not compile leaves nothing to measure, so the error is printed and the whole
// run stops.
ScriptVm compile(const std::string& src) {
  auto vm = ScriptVm::compile_with_limits(src, kStandard);
  if (!vm) {
    std::fprintf(stderr, "%s\n", vm.error().display().c_str());
    std::abort();
  }
  return std::move(vm).value();
}

ScriptContext jog_context() {
  ScriptContext ctx;
  ctx.device_id = "controller-1";
  ctx.deck = 0;
  ctx.ticks = 7;
  ctx.is_playing = true;
  ctx.bpm = 124.0;
  ctx.elapsed_ms = 61000;
  ctx.remain_ms = 185000;
  ctx.key = "8A";
  return ctx;
}

// Shared by all the hook benchmarks. It keeps its own clock and count beside the library's, so
// us_per_call is in microseconds of wall time whatever unit a benchmark is registered with.
void run_hook_bench(benchmark::State& state, const ScriptVm& vm, ScriptHook hook) {
  const ScriptContext ctx = jog_context();
  const auto start = std::chrono::steady_clock::now();
  std::int64_t runs = 0;
  for (auto _ : state) {
    auto r = vm.run_hook(hook, ctx);
    // The result is kept from being optimized away but not checked, since a hostile run that is
    // cut off by its budget is the very case being timed.
    benchmark::DoNotOptimize(r);
    ++runs;
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  // The test on runs avoids a division by zero when the loop body never ran.
  state.counters["us_per_call"] = runs ? us / static_cast<double>(runs) : 0.0;
}

void BM_JogHook(benchmark::State& state) {
  static const ScriptVm vm = compile(kJogScript);
  run_hook_bench(state, vm, ScriptHook::OnJog);
}
BENCHMARK(BM_JogHook)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_CompileJogScript(benchmark::State& state) {
  // The result is a temporary, so each iteration pays for destroying it as well as for compiling.
  for (auto _ : state) benchmark::DoNotOptimize(ScriptVm::compile_with_limits(kJogScript, kStandard));
}
BENCHMARK(BM_CompileJogScript)->Unit(benchmark::kMicrosecond);

// Hostile scripts: each spends one budget as fast as the language allows.
void BM_HostileEndlessLoop(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the script is compiled on the first call only.
  static const ScriptVm vm = compile("function on_jog(c) while true do x = c.ticks + 1 end end");
  run_hook_bench(state, vm, ScriptHook::OnJog);
}
BENCHMARK(BM_HostileEndlessLoop)->Unit(benchmark::kMicrosecond);

void BM_HostileDeepCalls(benchmark::State& state) {
  std::string src;
  // 900 top-level variables are defined first, so the v899 that f reads is one name among many.
  for (int i = 0; i < 900; ++i) src += "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  // The addition waits for the inner call to return, so no level can be dropped early. f(30) goes
  // down to f(0), which is 31 nested calls inside on_jog, and the endless loop then starts the
  // descent again.
  src += "function f(n) if n > 0 then return f(n - 1) + v899 end return 0 end\n";
  src += "function on_jog(c) while true do f(30) end end\n";
  static const ScriptVm vm = compile(src);
  run_hook_bench(state, vm, ScriptHook::OnJog);
}
BENCHMARK(BM_HostileDeepCalls)->Unit(benchmark::kMicrosecond);

void BM_HostileLongTexts(benchmark::State& state) {
  // Sixteen doublings of one character make a text of 65,536. Each turn of the hook's loop then
  // uses it as a table key and in a comparison, so a few script steps handle a lot of text.
  static const ScriptVm vm = compile(
      "s = 'x' for i = 1, 16 do s = s .. s end t = s .. ''\n"
      "function on_jog(c) m = {} while true do m[s] = s == t end end");
  run_hook_bench(state, vm, ScriptHook::OnJog);
}
BENCHMARK(BM_HostileLongTexts)->Unit(benchmark::kMicrosecond);

void BM_HostileAllocations(benchmark::State& state) {
  // Each turn appends a new table that also points back to a. Everything stays reachable and the
  // data is full of cycles, so it only grows until the run is stopped.
  static const ScriptVm vm = compile(
      "function on_jog(c) a = [] while true do a[a.length] = {1, 2, 3, [a.length] = a} end end");
  run_hook_bench(state, vm, ScriptHook::OnJog);
}
BENCHMARK(BM_HostileAllocations)->Unit(benchmark::kMicrosecond);

}  // namespace
