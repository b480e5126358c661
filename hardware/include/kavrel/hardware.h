#pragma once
// C interface of libkavrel_hardware.

#include <stdint.h>

#include "kavrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Frees a string returned by any function of this library. Null is ignored.
KAVREL_EXPORT void kavrel_hardware_free_string(char* text) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
