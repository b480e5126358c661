#pragma once
// C interface of libkavrel_hardware.

#include <stdint.h>

#include "kavrel/export.h"
#include "kavrel/hw_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Frees a string returned by any function of this library. Null is ignored.
KAVREL_EXPORT void kavrel_hardware_free_string(char* text) KAVREL_NOEXCEPT;

// Fills `out` with this library's hardware record layout. 0, or -1 for a null pointer.
KAVREL_EXPORT int32_t kavrel_hardware_session_record_layout(KavrelHwRecordLayout* out) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
