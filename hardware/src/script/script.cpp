#include "script/script.h"

#include "script/ast.h"
#include "script/parser.h"
#include "script/runtime.h"

namespace kavrel::hw {

ScriptError ScriptError::syntax(std::string message, std::uint32_t line, std::uint32_t col) {
  ScriptError e;
  e.kind = Kind::Syntax;
  e.message = std::move(message);
  e.line = line;
  e.col = col;
  return e;
}

namespace {
ScriptError limit_error(ScriptError::Kind kind, std::uint64_t limit) {
  ScriptError e;
  e.kind = kind;
  e.limit = limit;
  return e;
}
}  // namespace

ScriptError ScriptError::parse_depth(std::uint64_t limit) { return limit_error(Kind::ParseDepth, limit); }
ScriptError ScriptError::step_budget(std::uint64_t limit) { return limit_error(Kind::StepBudget, limit); }
ScriptError ScriptError::call_depth(std::uint64_t limit) { return limit_error(Kind::CallDepth, limit); }
ScriptError ScriptError::allocation_limit(std::uint64_t limit) {
  return limit_error(Kind::AllocationLimit, limit);
}
ScriptError ScriptError::runtime(std::string message) {
  ScriptError e;
  e.kind = Kind::Runtime;
  e.message = std::move(message);
  return e;
}

std::string ScriptError::display() const {
  const std::string n = std::to_string(limit);
  switch (kind) {
    case Kind::Syntax:
      return "script syntax error at line " + std::to_string(line) + ", col " + std::to_string(col) +
             ": " + message;
    case Kind::ParseDepth: return "script parse nesting depth exceeded (limit: " + n + ")";
    case Kind::StepBudget: return "script step budget exceeded (limit: " + n + " steps)";
    case Kind::CallDepth: return "script call depth exceeded (limit: " + n + ")";
    case Kind::AllocationLimit: return "script allocation limit exceeded (limit: " + n + " values)";
    case Kind::Runtime: return "script runtime error: " + message;
  }
  return message;
}

std::string_view script_hook_name(ScriptHook hook) {
  switch (hook) {
    case ScriptHook::OnJog: return "on_jog";
    case ScriptHook::OnFader: return "on_fader";
    case ScriptHook::OnPad: return "on_pad";
    case ScriptHook::SetLed: return "set_led";
    case ScriptHook::SetMotorFader: return "set_motor_fader";
    case ScriptHook::SetJogScreen: return "set_jog_screen";
  }
  return "";
}

ScriptVm::ScriptVm(std::unique_ptr<script::Program> program, const ScriptLimits& limits)
    : program_(std::move(program)), limits_(limits) {}
namespace {
// A moved-from script copies as an empty one.
std::unique_ptr<script::Program> copy_program(const std::unique_ptr<script::Program>& p) {
  return std::make_unique<script::Program>(p ? *p : script::Program{});
}
}  // namespace

ScriptVm::ScriptVm(const ScriptVm& other)
    : program_(copy_program(other.program_)), limits_(other.limits_) {}
ScriptVm& ScriptVm::operator=(const ScriptVm& other) {
  if (this != &other) {
    program_ = copy_program(other.program_);
    limits_ = other.limits_;
  }
  return *this;
}
ScriptVm::ScriptVm(ScriptVm&&) noexcept = default;
ScriptVm& ScriptVm::operator=(ScriptVm&&) noexcept = default;
ScriptVm::~ScriptVm() = default;

ScriptResult<ScriptVm> ScriptVm::compile_with_limits(std::string_view source,
                                                     const ScriptLimits& limits) {
  auto program = script::compile_program(source, limits.max_parse_depth);
  if (!program) return program.error();
  return ScriptVm(std::make_unique<script::Program>(std::move(program).value()), limits);
}

bool ScriptVm::has_hook(ScriptHook hook) const {
  if (program_->functions.empty()) return false;
  return program_->functions.count(std::string(script_hook_name(hook))) != 0;
}

ScriptResult<ScriptOutcome> ScriptVm::run_hook(ScriptHook hook, const ScriptContext& context) const {
  return script::run_hook(*program_, limits_, hook, context);
}

}  // namespace kavrel::hw
