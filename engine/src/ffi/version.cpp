/*
 * Reports the contract version and gives back memory held by C callers. Both release functions use
 * std::free, so a pointer passed in must come from the malloc family and be released once.
 */
#include <cstdlib>
#include <cstring>

#include "contracts/contract_version.h"
#include "kavrel/engine.h"

extern "C" {

KAVREL_EXPORT uint32_t kavrel_engine_contract_version(void) noexcept {
  return kavrel::contracts::contract_version();
}

KAVREL_EXPORT void kavrel_engine_free_string(char* text) noexcept {
  if (text == nullptr) return;
  text[0] = '\0';
  std::free(text);
}

KAVREL_EXPORT void kavrel_engine_free_bytes(uint8_t* data, size_t len) noexcept {
  // Empty results share a placeholder that owns no memory.
  if (data == nullptr || len == 0) return;
  // The length only tells an owned buffer from the placeholder, so callers pass the length they
  // were given.
  std::free(data);
}
}
