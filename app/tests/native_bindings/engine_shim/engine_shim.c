/* Loaded in place of the engine library by the bindings tests that drive the real engine. It
 * depends on the real library (every lookup through it reaches the real exports) and fills in
 * the required exports the engine does not offer yet, each answering "unavailable". */
#include <stdint.h>
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t kavrel_engine_start_recording(void* e, const char* path, uint8_t format) {
  (void)e; (void)path; (void)format;
  return -5;
}
EXPORT int32_t kavrel_engine_stop_recording(void* e) {
  (void)e;
  return -5;
}
EXPORT char* kavrel_engine_crate_import_file_json(void* db, const char* path, const char* format) {
  (void)db; (void)path; (void)format;
  return NULL;
}
EXPORT char* kavrel_engine_ai_separate_stems_json(const char* in, const char* out, uint8_t count) {
  (void)in; (void)out; (void)count;
  return NULL;
}
EXPORT char* kavrel_engine_export_cdj_usb_json(void* db, const char* root) {
  (void)db; (void)root;
  return NULL;
}
/* Keeps the link to the real library even with --as-needed. */
extern uint32_t kavrel_engine_contract_version(void);
EXPORT uint32_t kstub_shim_contract_version(void) { return kavrel_engine_contract_version(); }
