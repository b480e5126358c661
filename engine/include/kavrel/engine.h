#pragma once
// C interface of libkavrel_engine.

#include <stdint.h>

#include "kavrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Version of the contract between the engine library and its hosts.
KAVREL_EXPORT uint32_t kavrel_engine_contract_version(void) KAVREL_NOEXCEPT;

// Frees a string returned by any function of this library. Null is ignored.
KAVREL_EXPORT void kavrel_engine_free_string(char* text) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
