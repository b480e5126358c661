#include "schema/script_check.h"

#include "script/script.h"

namespace kavrel::hw {

Status check_preset_script(std::string_view source) {
  // The same limits every caller of the compiler passes.
  const ScriptLimits limits{10000, 32, 1024, 64, 262144};
  auto compiled = ScriptVm::compile_with_limits(source, limits);
  if (!compiled) return HardwareError::script(compiled.error());
  return std::nullopt;
}

}  // namespace kavrel::hw
