// Helpers shared by the script runtime tests: compile with the standard limits and run hooks.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "script/script.h"

namespace script_test {

using namespace kavrel::hw;

// One row of a table test: a source text and what it must give.
struct Case {
  const char* src;
  const char* expected;
};

inline constexpr ScriptLimits kStandard{10000, 32, 1024, 64, 262144};

// Compiles and runs one hook; the outcome or the error's display text.
inline ScriptResult<ScriptOutcome> run(const std::string& src, ScriptHook hook = ScriptHook::OnPad,
                                       const ScriptContext& ctx = {},
                                       const ScriptLimits& limits = kStandard) {
  auto vm = ScriptVm::compile_with_limits(src, limits);
  if (!vm) return vm.error();
  return vm.value().run_hook(hook, ctx);
}

inline std::string error_of(const std::string& src, ScriptHook hook = ScriptHook::OnPad,
                            const ScriptLimits& limits = kStandard) {
  auto r = run(src, hook, {}, limits);
  return r ? std::string("(no error)") : r.error().display();
}

// The text of the last emit_command of a run (its argument converted to text), or the error.
inline std::string emitted(const std::string& src) {
  auto r = run(src);
  if (!r) return r.error().display();
  if (r.value().commands.empty()) return "(nothing emitted)";
  return r.value().commands.back().command;
}

// Value of one expression, shown as text.
inline std::string show(const std::string& expr) { return emitted("emit_command(" + expr + ")"); }

inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace script_test
