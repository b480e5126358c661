/* Loaded in place of the hardware library (and, for the bridge exports, of the engine library) by
 * the hardware port tests. Every answer is scripted through the kstubhw_* functions, every call
 * that matters is counted, and every text handed out is counted until it comes back. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kavrel/hw_records.h"

/* Default visibility keeps these functions findable by name in the loaded library even when the
   rest is built with hidden symbols. The statics below stay private, so a test reaches them only
   through the functions marked with this. */
#define EXPORT __attribute__((visibility("default")))

/* The hardware and engine layouts start out equal. A test makes them differ through
   kstubhw_set_layouts, and kstubhw_reset writes the same values back, so a changed default has to
   be changed there too. */
static KavrelHwRecordLayout g_hw_layout = {1, 56, 16, 32, 0x1234};
static KavrelHwRecordLayout g_engine_layout = {1, 56, 16, 32, 0x1234};
static int32_t g_layout_status = 0;
/* The scripted texts are kept as bare pointers, not copied. Whoever sets one must keep its memory
   alive until the last call that reads it, or until the next reset. */
static const char* g_start_error = NULL;
static int g_start_handle = 1;
static int32_t g_stop_status = 0;
static int g_start_delay_ms = 0;
static int g_stop_delay_ms = 0;
static volatile int g_stops = 0;
/* Goes up in session start and down in session stop, with atomic operations, so the count stays
   right when those run on different threads from the one reading it. */
static volatile int g_live = 0;
static int g_detaches = 0;
static int32_t g_poll_script[128];
static int g_poll_script_len = 0;
static int g_polls = 0;
static int32_t g_drain_count = 0;
static int g_drains = 0;
static KavrelHwFeedback g_feedback;
static int g_feedback_calls = 0;
static const char* g_ble_drain = NULL;
static const char* g_load_report = "[1]";
static const uint8_t* g_fed = NULL;
static intptr_t g_fed_length = 0;
/* Texts handed out and texts given back. Their difference is what kstubhw_texts_outstanding
   reports: 0 means that each copy made by stub_text has been freed. */
static int g_texts_out = 0;
static int g_texts_back = 0;

/* Splits the milliseconds because nanosleep refuses a nanosecond part of a full second or more:
   1500 becomes 1 s and 500000000 ns. Zero or a negative delay returns at once. */
static void stub_pause(int ms) {
  if (ms <= 0) return;
  struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* Gives the caller a heap copy of its own, which must come back through one of the two free_string
   exports. NULL passes through uncounted, just as freeing NULL is uncounted, so the two text
   counters stay in step. */
static char* stub_text(const char* text) {
  if (text == NULL) return NULL;
  char* copy = malloc(strlen(text) + 1);
  strcpy(copy, text);
  ++g_texts_out;
  return copy;
}

/* ---- Script and counters ---- */
EXPORT void kstubhw_reset(void) {
  /* Puts the script back to its defaults. g_live is left alone, because it follows sessions that
     still hold memory: one that is open across a reset still counts and still comes off at its
     stop. */
  KavrelHwRecordLayout good = {1, 56, 16, 32, 0x1234};
  g_hw_layout = good;
  g_engine_layout = good;
  g_layout_status = 0;
  g_start_error = NULL;
  g_start_handle = 1;
  g_stop_status = 0;
  g_start_delay_ms = 0;
  g_stop_delay_ms = 0;
  g_stops = 0;
  g_detaches = 0;
  g_poll_script_len = 0;
  g_polls = 0;
  g_drain_count = 0;
  g_drains = 0;
  memset(&g_feedback, 0, sizeof g_feedback);
  g_feedback_calls = 0;
  g_ble_drain = NULL;
  g_load_report = "[1]";
  g_fed = NULL;
  g_fed_length = 0;
  g_texts_out = 0;
  g_texts_back = 0;
}
/* One version goes to both sides while each side gets its own fingerprint, so a test can script
   equal versions with differing fingerprints. The size fields keep their defaults. */
EXPORT void kstubhw_set_layouts(uint32_t hw_version, uint64_t hw_hash, uint64_t engine_hash) {
  g_hw_layout.layout_version = hw_version;
  g_engine_layout.layout_version = hw_version;
  g_hw_layout.layout_fingerprint = hw_hash;
  g_engine_layout.layout_fingerprint = engine_hash;
}
/* A nonzero handle makes the start succeed, and the error text is then not used. With handle 0 the
   start fails and hands out a copy of the error, if there is one. */
EXPORT void kstubhw_set_start(int handle, const char* error) {
  g_start_handle = handle;
  g_start_error = error;
}
EXPORT void kstubhw_set_stop_status(int32_t status) { g_stop_status = status; }
/* The start takes this long before it answers. */
EXPORT void kstubhw_set_start_delay_ms(int ms) { g_start_delay_ms = ms; }
/* The stop takes this long before it answers. */
EXPORT void kstubhw_set_stop_delay_ms(int ms) { g_stop_delay_ms = ms; }
/* Sessions stopped since the reset. */
EXPORT int kstubhw_stops(void) { return __atomic_load_n(&g_stops, __ATOMIC_SEQ_CST); }
/* Sessions started and not stopped yet (each holds memory of its own until its stop, which the
 * leak checker reports when a session is never stopped). */
EXPORT int kstubhw_live_sessions(void) { return __atomic_load_n(&g_live, __ATOMIC_SEQ_CST); }
EXPORT int kstubhw_detaches(void) { return g_detaches; }
/* Copies at most 128 counts, the size of the script array, and drops the rest. The poll index goes
   back to 0 so that the next poll reads the first new entry. */
EXPORT void kstubhw_set_polls(const int32_t* counts, int n) {
  g_poll_script_len = n < 128 ? n : 128;
  memcpy(g_poll_script, counts, sizeof(int32_t) * (size_t)g_poll_script_len);
  g_polls = 0;
}
EXPORT int kstubhw_polls(void) { return g_polls; }
EXPORT void kstubhw_set_drain(int32_t count) { g_drain_count = count; }
EXPORT int kstubhw_drains(void) { return g_drains; }
EXPORT int kstubhw_feedback_calls(void) { return g_feedback_calls; }
EXPORT void kstubhw_feedback(KavrelHwFeedback* out) { *out = g_feedback; }
EXPORT void kstubhw_set_ble_drain(const char* json) { g_ble_drain = json; }
EXPORT void kstubhw_set_load_report(const char* json) { g_load_report = json; }
EXPORT intptr_t kstubhw_fed_length(void) { return g_fed_length; }
EXPORT int kstubhw_texts_outstanding(void) { return g_texts_out - g_texts_back; }

/* ---- The hardware library ---- */
EXPORT void kavrel_hardware_free_string(char* text) {
  /* NULL must return before the counter, since stub_text does not count NULL as handed out either. */
  if (text == NULL) return;
  ++g_texts_back;
  free(text);
}
EXPORT int32_t kavrel_hardware_session_record_layout(KavrelHwRecordLayout* out) {
  if (g_layout_status != 0) return g_layout_status;
  *out = g_hw_layout;
  return 0;
}
EXPORT void* kavrel_hardware_session_start(const char* presets, uint32_t flags, const char* config, char** error_out) {
  (void)presets;
  (void)config;
  /* The delay comes before every check, so a failing start takes as long as a successful one. */
  stub_pause(g_start_delay_ms);
  /* A start with other flags fails without an error text, which shows up a caller that passes the
     wrong ones. */
  if (flags != 3) return NULL;
  if (g_start_handle) {
    __atomic_add_fetch(&g_live, 1, __ATOMIC_SEQ_CST);
    /* The session is a real heap block with nothing in it. The other functions only test the
       pointer for NULL; the stop frees it. */
    return malloc(64);
  }
  /* error_out is written only when an error is scripted. Otherwise it keeps what the caller put
     there, so the caller has to set it to NULL beforehand. */
  if (g_start_error != NULL && error_out != NULL) *error_out = stub_text(g_start_error);
  return NULL;
}
EXPORT int32_t kavrel_hardware_session_stop(void* session) {
  if (session == NULL) return 0;
  /* The session still counts as live during the delay, so a test can look at the state while a
     stop is under way. */
  stub_pause(g_stop_delay_ms);
  free(session);
  /* Live goes down before stops goes up, so a thread that sees the new stop count also sees the
     session gone from the live count. */
  __atomic_sub_fetch(&g_live, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&g_stops, 1, __ATOMIC_SEQ_CST);
  /* The scripted status comes back after the session is freed. Even a failing status uses up the
     handle, which must not be stopped again. */
  return g_stop_status;
}
EXPORT int32_t kavrel_hardware_session_poll_commands(void* session, KavrelHwCommand* out, uint32_t max) {
  if (session == NULL || out == NULL) return -1;
  /* Each poll takes the next scripted count, then 0 once the script runs out: {2, 0, 5} answers 2,
     0, 5, 0, 0. A negative entry passes the limit below unchanged and so plays a failing poll. */
  int32_t count = g_polls < g_poll_script_len ? g_poll_script[g_polls] : 0;
  ++g_polls;
  /* A count above max is cut to max and the remainder is not carried over: 5 with max 4 answers 4,
     and the next poll moves on to the next entry. */
  if (count > (int32_t)max) count = (int32_t)max;
  return count;
}
EXPORT int32_t kavrel_hardware_session_send_feedback(void* session, const KavrelHwFeedback* records, uint32_t count) {
  if (session == NULL || records == NULL) return -1;
  ++g_feedback_calls;
  /* Only the first record of a batch is kept. An empty batch counts as a call but leaves the
     earlier record in place. */
  if (count > 0) g_feedback = records[0];
  return (int32_t)count;
}
EXPORT char* kavrel_hardware_session_devices_json(void* session) {
  return session == NULL ? NULL : stub_text("{\"running\":true,\"devices\":[]}");
}
EXPORT char* kavrel_hardware_session_load_report_json(void* session) {
  return session == NULL ? NULL : stub_text(g_load_report);
}
EXPORT char* kavrel_hardware_session_capabilities_json(void) { return stub_text("{\"midi\":true,\"hid\":true}"); }
EXPORT int32_t kavrel_hardware_session_select_preset(void* session, int16_t slot, const char* preset, uint32_t flags) {
  (void)preset;
  (void)flags;
  /* Echoes the slot, so a caller can check that its number arrived unchanged. */
  return session == NULL ? -1 : slot;
}
EXPORT int32_t kavrel_hardware_session_set_showman_lock(void* session, uint8_t mode) {
  /* Modes 0 to 2 are accepted and 3 or more answers -10, which differs from the -1 for a missing
     session. */
  return session == NULL ? -1 : (mode > 2 ? -10 : 0);
}
EXPORT int32_t kavrel_hardware_session_showman_lock(void* session) { return session == NULL ? -1 : 0; }
EXPORT char* kavrel_hardware_session_last_error(void* session) {
  (void)session;
  return NULL;
}
EXPORT int32_t kavrel_hardware_learn_start(void* h, const char* t, uint8_t l, uint64_t d) {
  (void)h, (void)t, (void)l, (void)d;
  return -1;
}
EXPORT int32_t kavrel_hardware_learn_cancel(void* h) {
  (void)h;
  return -1;
}
EXPORT int32_t kavrel_hardware_session_ble_connect(void* session, const char* id, const char* name) {
  (void)name;
  return session == NULL || id == NULL ? -1 : 0;
}
EXPORT int32_t kavrel_hardware_session_ble_disconnect(void* session, const char* id) {
  return session == NULL || id == NULL ? -1 : 0;
}
EXPORT int32_t kavrel_hardware_session_ble_feed_packet(void* session, const char* id, const uint8_t* bytes, intptr_t length,
                                                       uint64_t stamp) {
  (void)stamp;
  /* NULL bytes are accepted with length 0, so an empty packet is valid input; NULL with a positive
     length is refused. */
  if (session == NULL || id == NULL || (bytes == NULL && length > 0)) return -1;
  g_fed = bytes;
  g_fed_length = length;
  return 1;
}
EXPORT char* kavrel_hardware_session_ble_drain_out_json(void* session, const char* id) {
  if (session == NULL || id == NULL) return NULL;
  return stub_text(g_ble_drain);
}

/* ---- The engine's bridge ---- */
EXPORT void kavrel_engine_free_string(char* text) { kavrel_hardware_free_string(text); }
EXPORT int32_t kavrel_engine_hw_record_layout(KavrelHwRecordLayout* out) {
  *out = g_engine_layout;
  return 0;
}
EXPORT int32_t kavrel_engine_hw_bridge_attach(void* engine, void* session, void* poll, void* feedback, void* layout) {
  /* Checks that all five pointers are given and keeps none of them, so the stub never calls the
     poll, feedback or layout functions itself. */
  return engine == NULL || session == NULL || poll == NULL || feedback == NULL || layout == NULL ? -1 : 0;
}
EXPORT int32_t kavrel_engine_hw_bridge_detach(void* engine) {
  if (engine == NULL) return -1;
  ++g_detaches;
  return 0;
}
EXPORT int32_t kavrel_engine_hw_bridge_drain_app(void* engine, KavrelHwCommand* out, uint32_t max) {
  if (engine == NULL || out == NULL) return -1;
  ++g_drains;
  /* Fills records up to the smaller of the scripted count and max, with code as the running index:
     a count of 3 with max 2 writes codes 0 and 1. Clearing each record first keeps old bytes out
     of the fields not set here. */
  for (int32_t i = 0; i < g_drain_count && i < (int32_t)max; ++i) {
    memset(&out[i], 0, sizeof out[i]);
    out[i].kind = 100;
    out[i].code = (uint16_t)i;
    out[i].deck = 255;
  }
  return g_drain_count;
}
EXPORT char* kavrel_engine_hw_bridge_stats_json(void* engine) {
  if (engine == NULL) return NULL;
  return stub_text("{\"attached\":true,\"polls\":5,\"app_ring_dropped\":2}");
}
