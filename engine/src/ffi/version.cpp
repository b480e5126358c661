#include <cstdlib>

#include "contracts/contract_version.h"
#include "kavrel/engine.h"

extern "C" {

KAVREL_EXPORT uint32_t kavrel_engine_contract_version(void) noexcept {
  return kavrel::contracts::contract_version();
}

KAVREL_EXPORT void kavrel_engine_free_string(char* text) noexcept { std::free(text); }

}
