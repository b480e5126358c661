/* The public header compiles as plain C11. */
#include "kavrel/hardware.h"

int kavrel_header_c11_probe(void) {
  KavrelHardwareHandle* handle = kavrel_hardware_create(NULL);
  int32_t count = kavrel_hardware_preset_count(handle);
  kavrel_hardware_destroy(handle);
  return (int)count;
}
