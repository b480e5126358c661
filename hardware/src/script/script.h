// Controller script language: compilation entry, compiled script, hooks and their results.
//
//   auto compiled = ScriptVm::compile_with_limits(source, ScriptLimits{10000, 32, 1024, 64, 262144});
//   if (!compiled) report(compiled.error().display());
//   ScriptVm vm = std::move(compiled).value();
//   if (vm.has_hook(ScriptHook::OnJog)) {
//     auto run = vm.run_hook(ScriptHook::OnJog, context);   // fresh runtime per run
//     if (run) use(run.value().return_value, run.value().commands);
//   }
//
// Every run is bounded by the script's limits: steps, call depth, values and text bytes. Texts are
// shared, never copied; a call shares its caller's variables until it writes its own; texts
// copied into output records count as text bytes; work on texts of 1 KiB and more (comparing,
// hashing as a key, reading as a number) costs one step per KiB.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavrel::hw {

namespace script {
struct Program;  // syntax tree of a compiled script (script/ast.h)
}

// Resource bounds of a script: one compilation (parse depth) and every hook run (the rest).
struct ScriptLimits {
  std::uint64_t max_steps = 10000;
  std::uint64_t max_call_depth = 32;
  std::uint64_t max_values = 1024;
  std::uint64_t max_parse_depth = 64;
  std::uint64_t max_string_bytes = 262144;

  friend bool operator==(const ScriptLimits&, const ScriptLimits&) = default;
};

// The one error type of the script language. display() gives the full message text.
struct ScriptError {
  enum class Kind : std::uint8_t { Syntax, ParseDepth, StepBudget, CallDepth, AllocationLimit, Runtime };

  Kind kind = Kind::Runtime;
  std::string message;      // Syntax and Runtime
  std::uint32_t line = 0;   // Syntax: 1-based
  std::uint32_t col = 0;    // Syntax: 1-based, counted in characters
  std::uint64_t limit = 0;  // the limit kinds

  static ScriptError syntax(std::string message, std::uint32_t line, std::uint32_t col);
  static ScriptError parse_depth(std::uint64_t limit);
  static ScriptError step_budget(std::uint64_t limit);
  static ScriptError call_depth(std::uint64_t limit);
  static ScriptError allocation_limit(std::uint64_t limit);
  static ScriptError runtime(std::string message);

  std::string display() const;

  friend bool operator==(const ScriptError&, const ScriptError&) = default;
};

// A value or a ScriptError.
template <class T>
class ScriptResult {
 public:
  ScriptResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ScriptResult(ScriptError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const ScriptError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ScriptError> v_;
};

// The hooks the mapping engine runs, by index.
enum class ScriptHook : std::uint8_t {
  OnJog = 0,
  OnFader = 1,
  OnPad = 2,
  SetLed = 3,
  SetMotorFader = 4,
  SetJogScreen = 5,
};
std::string_view script_hook_name(ScriptHook hook);

// Input of one hook run.
struct ScriptContext {
  std::string device_id;
  std::optional<std::uint8_t> deck;  // absent (or 255): no deck
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  double value = 0.0;
  std::uint16_t raw_value = 0;
  std::int16_t ticks = 0;
  bool pressed = false;
  bool shift = false;
  bool is_playing = false;
  double bpm = 0.0;
  std::uint32_t elapsed_ms = 0;
  std::uint32_t remain_ms = 0;
  std::string key;
  std::map<std::string, double, std::less<>> params;  // read by get_param
};

struct ScriptLedWrite {
  std::optional<std::string> label;
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t number = 0;   // 0..127
  std::uint8_t value = 0;    // 0..127
  friend bool operator==(const ScriptLedWrite&, const ScriptLedWrite&) = default;
};

struct ScriptMotorWrite {
  float value = 0.0f;  // 0..1, NaN passes through
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
};

struct ScriptJogScreenWrite {
  std::string text;
  std::uint32_t value_1 = 0;
  std::uint32_t value_2 = 0;
  std::uint32_t value_3 = 0;
  std::uint8_t deck = 0;  // 0..3
  friend bool operator==(const ScriptJogScreenWrite&, const ScriptJogScreenWrite&) = default;
};

struct ScriptEmittedCommand {
  std::string command;
  float value = 0.0f;         // 0..1, NaN passes through
  std::int16_t amount = 0;
  std::uint8_t deck = 255;    // 0..3, 255 for no deck
};

// Result of a successful hook run.
struct ScriptOutcome {
  std::optional<double> return_value;
  std::vector<ScriptLedWrite> led_writes;
  std::vector<ScriptMotorWrite> motor_writes;
  std::vector<ScriptJogScreenWrite> jog_screen_writes;
  std::vector<ScriptEmittedCommand> commands;
  std::uint64_t steps_used = 0;
};

// A compiled script. Immutable once compiled; copies are deep; runs never change it and may
// happen on any thread.
class ScriptVm {
 public:
  static ScriptResult<ScriptVm> compile_with_limits(std::string_view source,
                                                    const ScriptLimits& limits);

  ScriptVm(const ScriptVm& other);
  ScriptVm& operator=(const ScriptVm& other);
  ScriptVm(ScriptVm&&) noexcept;
  ScriptVm& operator=(ScriptVm&&) noexcept;
  ~ScriptVm();

  bool has_hook(ScriptHook hook) const;
  ScriptResult<ScriptOutcome> run_hook(ScriptHook hook, const ScriptContext& context) const;

  const ScriptLimits& limits() const { return limits_; }
  const script::Program& program() const { return *program_; }

 private:
  ScriptVm(std::unique_ptr<script::Program> program, const ScriptLimits& limits);

  std::unique_ptr<script::Program> program_;
  ScriptLimits limits_;
};

}  // namespace kavrel::hw
