#pragma once
// C interface of libkavrel_engine.

#include <stddef.h>
#include <stdint.h>

#include "kavrel/export.h"
#include "kavrel/hw_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Version of the contract between the engine library and its hosts.
KAVREL_EXPORT uint32_t kavrel_engine_contract_version(void) KAVREL_NOEXCEPT;

// Frees a string returned by any function of this library. Null is ignored.
KAVREL_EXPORT void kavrel_engine_free_string(char* text) KAVREL_NOEXCEPT;

// Frees a byte buffer of `len` bytes returned by this library. Null data or a zero length is
// ignored (empty results point at a placeholder that owns nothing).
KAVREL_EXPORT void kavrel_engine_free_bytes(uint8_t* data, size_t len) KAVREL_NOEXCEPT;

// Fills `out` with this library's hardware record layout. 0, or -1 for a null pointer.
KAVREL_EXPORT int32_t kavrel_engine_hw_record_layout(KavrelHwRecordLayout* out) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
