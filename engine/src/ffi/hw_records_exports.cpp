/*
 * Copies the hardware record layout into the caller's struct, answering -1 for a null pointer and
 * -9 for a fault.
 */
#include "contracts/hw_records.h"
#include "ffi/guard.h"
#include "kavrel/engine.h"

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_hw_record_layout(KavrelHwRecordLayout* out) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kNewerFamilyFault, [&]() -> std::int32_t {
    if (out == nullptr) return kErrNullPtr;
    *out = kavrel::contracts::hw_record_layout();
    return kOk;
  });
}
}
