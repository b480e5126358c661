#include "schema/script_check.h"

namespace kavrel::hw {

Status check_preset_script(std::string_view source) {
  // The script compiler is not part of this library yet; until it is, every script is accepted.
  (void)source;
  return std::nullopt;
}

}  // namespace kavrel::hw
