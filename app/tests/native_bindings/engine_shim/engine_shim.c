/* Loaded in place of the engine library by the bindings tests that drive the real engine. It
 * depends on the real library (every lookup through it reaches the real exports) and fills in
 * the required exports the engine does not offer yet, each answering "unavailable". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>

extern uint32_t kavrel_engine_contract_version(void);

#define EXPORT __attribute__((visibility("default")))

/* The real library's own export of that name, or null while it has none. */
static void* real_export(const char* name) {
  Dl_info info;
  if (dladdr((void*)&kavrel_engine_contract_version, &info) == 0 || info.dli_fname == NULL) return NULL;
  void* real = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (real == NULL) return NULL;
  void* fn = dlsym(real, name);
  dlclose(real);
  return fn;
}

/* The older recording pair: forwarded once the engine has it. */
EXPORT int32_t kavrel_engine_start_recording(void* e, const char* path, uint8_t format) {
  int32_t (*real)(void*, const char*, uint8_t) = (int32_t(*)(void*, const char*, uint8_t))real_export("kavrel_engine_start_recording");
  return real ? real(e, path, format) : -5;
}
EXPORT int32_t kavrel_engine_stop_recording(void* e) {
  int32_t (*real)(void*) = (int32_t(*)(void*))real_export("kavrel_engine_stop_recording");
  return real ? real(e) : -5;
}
/* The older Pioneer stick export: forwarded once the engine has it. */
EXPORT char* kavrel_engine_export_cdj_usb_json(void* db, const char* root) {
  char* (*real)(void*, const char*) = (char* (*)(void*, const char*))real_export("kavrel_engine_export_cdj_usb_json");
  return real ? real(db, root) : NULL;
}
/* Keeps the link to the real library even with --as-needed. */
EXPORT uint32_t kstub_shim_contract_version(void) { return kavrel_engine_contract_version(); }
