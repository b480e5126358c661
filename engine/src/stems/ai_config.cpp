/*
 * Checks the pipeline settings and renders errors as text. Validation stops at the first bad field
 * and returns an error naming it, or nullopt when every check passes.
 */
#include "stems/ai_config.h"

#include <cmath>
#include <charconv>
#include <string>

namespace kavrel::engine::stems {

AiError AiError::invalid_config(std::string field, std::string message) {
  return {Kind::InvalidConfig, std::move(field), std::move(message)};
}

std::string AiError::display() const {
  switch (kind) {
    case Kind::InvalidConfig:
      return "invalid AI configuration `" + field + "`: " + text;
    case Kind::GateRejected:
      return "gate or safety constraint rejected candidate: " + text;
    case Kind::Audio:
      return "audio processing error: " + text;
    case Kind::Io:
      return "io error: " + text;
  }
  // Reached only if kind holds a value outside the listed ones.
  return text;
}

std::optional<AiError> AiPipelineConfig::validate() const {
  if (stem_count != 2 && stem_count != 4 && stem_count != 6) {
    return AiError::invalid_config("stemCount",
                                   "expected 2, 4, or 6 stems, got " + std::to_string(stem_count));
  }
  if (beam_width == 0) return AiError::invalid_config("beamWidth", "must be greater than 0");
  const double limit = live_layer_max_phase_error_ms;
  // The range excludes 0 and includes 10; NaN and infinity are rejected too.
  if (!(std::isfinite(limit) && limit > 0.0 && limit <= 10.0)) {
    char buf[32];
    // to_chars writes no terminating zero, so the string is built from the returned end pointer;
    // 12.5 gives "12.5".
    const auto end = std::to_chars(buf, buf + sizeof buf, limit).ptr;
    return AiError::invalid_config("liveLayerMaxPhaseErrorMs",
                                   "must be above 0 and at most 10 ms, got " + std::string(buf, end));
  }
  return std::nullopt;
}

}  // namespace kavrel::engine::stems
