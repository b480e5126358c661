// Feeds arbitrary text to the script compiler and runs every hook of what compiles.
// Run with the dictionary of the language's words: -dict=fuzz/script.dict
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script/ast.h"
#include "script/script.h"

using namespace kavrel::hw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr ScriptLimits kStandard{10000, 32, 1024, 64, 262144};
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  auto compiled = ScriptVm::compile_with_limits(source, kStandard);
  if (!compiled) {
    const ScriptError& e = compiled.error();
    if (e.display().empty()) std::abort();
    if (e.kind != ScriptError::Kind::Syntax && e.kind != ScriptError::Kind::ParseDepth) std::abort();
    return 0;
  }
  const ScriptVm copy = compiled.value();  // deep copy
  (void)script::print_program(copy.program());

  ScriptContext ctx;
  ctx.device_id = "fuzz";
  ctx.deck = 1;
  ctx.ticks = -3;
  ctx.value = 0.5;
  ctx.key = "8A";
  ctx.params = {{"gain", 0.5}};
  for (int h = 0; h <= static_cast<int>(ScriptHook::SetJogScreen); ++h) {
    auto run = copy.run_hook(static_cast<ScriptHook>(h), ctx);
    if (run) {
      const ScriptOutcome& o = run.value();
      if (o.steps_used > kStandard.max_steps) std::abort();
      for (const auto& w : o.led_writes) {
        if (w.channel > 15 || w.number > 127 || w.value > 127) std::abort();
      }
      for (const auto& c : o.commands) {
        if (c.deck > 3 && c.deck != 255) std::abort();
      }
    } else if (run.error().kind == ScriptError::Kind::Syntax ||
               run.error().kind == ScriptError::Kind::ParseDepth) {
      std::abort();  // compile-time errors never come from a run
    }
  }
  return 0;
}
