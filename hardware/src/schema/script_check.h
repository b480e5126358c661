#pragma once
// Proves that a preset's mapping script compiles under the standard limits.

#include <string_view>

#include "schema/hardware_error.h"

namespace kavrel::hw {

// Success, or HardwareError::Script carrying the compiler's error. The compiled script is
// discarded.
Status check_preset_script(std::string_view source);

}  // namespace kavrel::hw
