#pragma once
// Settings of the stem pipeline and the error value of the AI modules.

#include <cstdint>
#include <optional>
#include <string>

#include "contracts/expected.h"

namespace kavrel::engine::stems {

// The error value of the AI modules; display() gives the text shown to users.
struct AiError {
  enum class Kind : std::uint8_t {
    InvalidConfig,  // a setting outside its rule: `field` names it
    GateRejected,   // a gate or safety constraint turned a candidate down
    Audio,          // audio processing failed, or its input was unusable
    Io,             // a file or process operation failed
  };
  Kind kind = Kind::Audio;
  std::string field;  // InvalidConfig only: the setting's name, e.g. "stemCount"
  std::string text;

  static AiError invalid_config(std::string field, std::string message);
  static AiError gate_rejected(std::string text) { return {Kind::GateRejected, {}, std::move(text)}; }
  static AiError audio(std::string text) { return {Kind::Audio, {}, std::move(text)}; }
  static AiError io(std::string text) { return {Kind::Io, {}, std::move(text)}; }

  std::string display() const;
};

template <class T>
using AiResult = contracts::Expected<T, AiError>;

struct AiPipelineConfig {
  std::uint8_t stem_count = 4;               // 2, 4 or 6
  std::uint32_t beam_width = 8;              // above 0
  double live_layer_max_phase_error_ms = 10.0;  // in (0, 10]
  std::optional<std::string> runner_path;    // an outside separation runner; none in this build
  std::optional<std::string> model_path;     // the model the runner loads
  std::uint32_t max_candidates = 6;          // candidates the planner keeps after the beam
  bool prefer_accelerator = false;           // ask for a hardware accelerator when one exists

  // The first setting that breaks its rule, checked in the order stem count, beam width,
  // phase-error limit; nullopt when all pass.
  std::optional<AiError> validate() const;
};

}  // namespace kavrel::engine::stems
