/*
 * Frees text with std::free, which accepts null; other pointers must come from malloc.
 */
#include <cstdlib>

#include "kavrel/hardware.h"

extern "C" {

KAVREL_EXPORT void kavrel_hardware_free_string(char* text) noexcept { std::free(text); }

}
