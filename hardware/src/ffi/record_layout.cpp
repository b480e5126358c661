/*
 * Hands the hardware record layout to C callers, or answers -1 for null.
 */
#include "contracts/hw_records.h"
#include "kavrel/hardware.h"

extern "C" {

KAVREL_EXPORT int32_t kavrel_hardware_session_record_layout(KavrelHwRecordLayout* out) noexcept {
  if (out == nullptr) return -1;
  *out = kavrel::contracts::hw_record_layout();
  return 0;
}
}
