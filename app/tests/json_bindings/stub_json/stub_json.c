/* A layer over the full stand-in engine for the JSON-entry tests. It exports the JSON, file,
 * recorder and planner entry points with replies the test sets (a null reply unless set), logs
 * every call ("name(args)" one per line), counts the texts it hands out and the texts released
 * through kavrel_engine_free_string, and keeps a small recorder: a start moves it to recording, a
 * stop to done. A request the test holds waits until the test lets it go, so that a test can
 * tear down whoever waits for it while it still runs. Every other export comes from the full stub
 * below it. Control functions start with kjson_. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../native_bindings/stub_log.h"

/* Keeps the symbol visible to a lookup by name even when the library is built with hidden
   visibility as the default. */
#define EXPORT __attribute__((visibility("default")))

/* Guards the log, the entries, the text counts and the last request. It is not recursive: entry()
   expects it to be held already, while logf_, reply and status take it themselves and must not be
   called with it held. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* Shared by the requests of all names, so a waiter that wakes must look at its own entry again. */
static pthread_cond_t g_let_go = PTHREAD_COND_INITIALIZER;
static char g_log[65536];
static size_t g_log_len;
/* A test compares this with g_released: a higher count here means that a text was not given back. */
static int g_handed_out;
static int g_released;
static int g_open_databases;
/* Only its address matters. It serves as a non-null database handle, and the value is never read. */
static int g_db_token;

/* Room for 48 different names between two resets. Merely asking about a name uses up a place. */
enum { kMaxEntries = 48 };
typedef struct {
  /* Holds 63 characters and the terminator. A longer name would be cut, and a later search for the
     full name would not match it. */
  char name[64];
  char* text;   /* reply; NULL for a null reply */
  int32_t status;
  bool held;    /* requests of this name wait until it is let go */
  int waiting;  /* requests of this name waiting now */
} Entry;
static Entry g_entries[kMaxEntries];
static int g_entry_count;

/* 0 after a reset, 1 once a start succeeds and 3 after a stop. Start and stop never set 2, but a
   test can set any value through kjson_set_recorder. */
static uint8_t g_phase;
static int64_t g_dropped;
static int32_t g_poll_status;
static char* g_last_request;
/* Linux limits a thread name to 15 characters and the terminator, so 16 bytes hold any name. */
static char g_thread[16];

/* The attribute needs a declaration of its own, since GCC does not take it after the parameter
   list of a definition. It lets the compiler check the arguments against the format. */
static void logf_(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void logf_(const char* fmt, ...) {
  pthread_mutex_lock(&g_lock);
  va_list ap;
  va_start(ap, fmt);
  stub_log_append(g_log, sizeof g_log, &g_log_len, fmt, ap);
  va_end(ap);
  pthread_mutex_unlock(&g_lock);
}

/* Finds the entry or makes an empty one, so a name the test never mentioned behaves as a null
   reply, status 0 and not held. The caller must hold g_lock. Entries live in a fixed array and do
   not move, so the pointer stays good until a reset. */
static Entry* entry(const char* name) {
  for (int i = 0; i < g_entry_count; ++i)
    if (strcmp(g_entries[i].name, name) == 0) return &g_entries[i];
  if (g_entry_count == kMaxEntries) abort();
  Entry* e = &g_entries[g_entry_count++];
  snprintf(e->name, sizeof e->name, "%s", name);
  /* A reset only sets the count back to 0, so a reused place still has its old contents, including
     a text pointer that was freed. Each field must therefore be set again here. */
  e->text = NULL;
  e->status = 0;
  e->held = false;
  e->waiting = 0;
  return e;
}

/* Waits while the test holds requests of `name`. */
static void wait_while_held(const char* name) {
  pthread_mutex_lock(&g_lock);
  /* The pointer is kept across the wait, during which the lock is released. That works because
     kjson_reset aborts while anyone is waiting, so the entry cannot be reused meanwhile. */
  Entry* e = entry(name);
  /* Raised before the wait, so a test that sees a nonzero kjson_waiting knows that the request has
     arrived. */
  ++e->waiting;
  while (e->held) pthread_cond_wait(&g_let_go, &g_lock);
  --e->waiting;
  pthread_mutex_unlock(&g_lock);
}

/* A fresh copy of the reply set for `name`, counted as handed out; NULL when none is set. */
static char* reply(const char* name) {
  pthread_mutex_lock(&g_lock);
  const Entry* e = entry(name);
  /* The entry keeps its own text, so one setting answers any number of calls. The copy comes from
     malloc, which matches the free in kavrel_engine_free_string. */
  char* copy = e->text ? strdup(e->text) : NULL;
  if (copy) ++g_handed_out;
  pthread_mutex_unlock(&g_lock);
  return copy;
}

static int32_t status(const char* name) {
  pthread_mutex_lock(&g_lock);
  const int32_t s = entry(name)->status;
  pthread_mutex_unlock(&g_lock);
  return s;
}

/* ---- control ---- */
EXPORT void kjson_reset(void) {
  pthread_mutex_lock(&g_lock);
  /* Held requests still waiting keep their entries. */
  for (int i = 0; i < g_entry_count; ++i)
    if (g_entries[i].waiting > 0) abort();
  /* The texts have to be freed before the count drops to 0, because the loop finds them through
     it. */
  for (int i = 0; i < g_entry_count; ++i) free(g_entries[i].text);
  g_entry_count = 0;
  g_log_len = 0;
  g_log[0] = 0;
  g_handed_out = g_released = g_open_databases = 0;
  g_phase = 0;
  g_dropped = 0;
  g_poll_status = 0;
  free(g_last_request);
  /* Without this the next planner call or reset would free the same pointer again. */
  g_last_request = NULL;
  pthread_mutex_unlock(&g_lock);
}
/* Stores a copy, so the caller's buffer may go away afterwards. A null text brings back the null
   reply. */
EXPORT void kjson_set_reply(const char* name, const char* text) {
  pthread_mutex_lock(&g_lock);
  Entry* e = entry(name);
  free(e->text);
  e->text = text ? strdup(text) : NULL;
  pthread_mutex_unlock(&g_lock);
}
EXPORT void kjson_set_status(const char* name, int32_t s) {
  pthread_mutex_lock(&g_lock);
  entry(name)->status = s;
  pthread_mutex_unlock(&g_lock);
}
/* Affects only the entry points that call wait_while_held, namely the REQUEST_EXPORT ones and
   ai_separate_stems_json. The planner call, for one, answers at once even when its name is held. */
EXPORT void kjson_hold(const char* name, bool held) {
  pthread_mutex_lock(&g_lock);
  entry(name)->held = held;
  /* Wakes everyone, because a single signal could reach a waiter of another name, which would go
     back to sleep and leave the right one waiting. */
  pthread_cond_broadcast(&g_let_go);
  pthread_mutex_unlock(&g_lock);
}
EXPORT int kjson_waiting(const char* name) {
  pthread_mutex_lock(&g_lock);
  const int n = entry(name)->waiting;
  pthread_mutex_unlock(&g_lock);
  return n;
}
/* Points into the live buffer, so later calls extend the text that the caller is looking at. Copy
   it to keep a snapshot. */
EXPORT const char* kjson_log(void) { return g_log; }
EXPORT int kjson_handed_out(void) { return g_handed_out; }
EXPORT int kjson_released(void) { return g_released; }
EXPORT int kjson_open_databases(void) { return g_open_databases; }
EXPORT const char* kjson_last_thread(void) { return g_thread; }
/* The pointer is good until the next planner call or reset, both of which free the text. A null
   request reads the same as no request at all. */
EXPORT const char* kjson_last_request(void) { return g_last_request ? g_last_request : ""; }
EXPORT void kjson_set_recorder(uint8_t phase, int64_t dropped, int32_t poll_status) {
  g_phase = phase;
  g_dropped = dropped;
  g_poll_status = poll_status;
}

/* ---- release ---- */
EXPORT void kavrel_engine_free_string(char* text) {
  /* A null is not counted, just as reply does not count a null it returns, so the two totals stay
     comparable. */
  if (text) {
    pthread_mutex_lock(&g_lock);
    ++g_released;
    pthread_mutex_unlock(&g_lock);
  }
  free(text);
}

/* ---- stateless JSON requests ---- */
#define REQUEST_EXPORT(name)                                   \
  EXPORT char* kavrel_engine_##name(const char* req) {          \
    pthread_getname_np(pthread_self(), g_thread, sizeof g_thread); \
    logf_(#name "(%s)", req ? req : "(null)");                  \
    wait_while_held(#name);                                     \
    return reply(#name);                                        \
  }
/* Each of these lines defines one entry point, here kavrel_engine_timeline_export_json. It notes
   the thread's name and logs the request before it waits, so a test can see both while the call is
   still held. */
REQUEST_EXPORT(timeline_export_json)
REQUEST_EXPORT(timeline_harmonize_json)
REQUEST_EXPORT(lighting_frame_json)
REQUEST_EXPORT(plan_transition_json)
REQUEST_EXPORT(vet_transition_json)
REQUEST_EXPORT(bounce_stem_remix_json)
REQUEST_EXPORT(analyze_track_json)
REQUEST_EXPORT(extract_melody_riff_json)
REQUEST_EXPORT(extract_vocal_slices_json)
REQUEST_EXPORT(recording_recover_list)
REQUEST_EXPORT(recording_recover_finalize)

EXPORT char* kavrel_engine_ai_plan_set_v2_json(const char* req) {
  pthread_mutex_lock(&g_lock);
  free(g_last_request);
  g_last_request = req ? strdup(req) : NULL;
  pthread_mutex_unlock(&g_lock);
  /* Logs the name alone. The full request is kept in g_last_request, where a long document does
     not fill up the log. */
  logf_("ai_plan_set_v2_json");
  return reply("ai_plan_set_v2_json");
}

EXPORT char* kavrel_engine_feature_availability_json(void) {
  logf_("feature_availability_json");
  return reply("feature_availability_json");
}

EXPORT char* kavrel_engine_ai_separate_stems_json(const char* in, const char* out, uint8_t count) {
  logf_("ai_separate_stems_json(%s,%s,%u)", in, out, count);
  wait_while_held("ai_separate_stems_json");
  return reply("ai_separate_stems_json");
}

/* ---- library database ---- */
EXPORT int32_t kavrel_engine_crate_open(const char* path, void** out) {
  logf_("crate_open(%s)", path);
  const int32_t s = status("crate_open");
  /* The handle is written and counted only on status 0. After a failure *out is left as the caller
     had it. */
  if (s == 0) {
    *out = &g_db_token;
    ++g_open_databases;
  }
  return s;
}
EXPORT void kavrel_engine_crate_close(void* db) {
  if (db) --g_open_databases;
  logf_("crate_close");
}
EXPORT char* kavrel_engine_crate_load_catalog_json(void* db) {
  (void)db;
  logf_("crate_load_catalog_json");
  return reply("crate_load_catalog_json");
}
EXPORT char* kavrel_engine_crate_catalog_state_json(void* db) {
  (void)db;
  logf_("crate_catalog_state_json");
  return reply("crate_catalog_state_json");
}
EXPORT char* kavrel_engine_crate_sync_catalog_json(void* db, const char* catalog) {
  (void)db;
  (void)catalog;
  logf_("crate_sync_catalog_json");
  return reply("crate_sync_catalog_json");
}
EXPORT char* kavrel_engine_crate_import_file_json(void* db, const char* path, const char* format) {
  (void)db;
  logf_("crate_import_file_json(%s,%s)", path, format);
  return reply("crate_import_file_json");
}

/* ---- calls with the engine handle ---- */
EXPORT char* kavrel_engine_export_master_ring_wav_json(void* e, const char* path, double seconds) {
  (void)e;
  /* %g drops trailing zeros, so 30.0 seconds appear in the log as 30 and 1.5 as 1.5. */
  logf_("export_master_ring_wav_json(%s,%g)", path, seconds);
  return reply("export_master_ring_wav_json");
}
EXPORT char* kavrel_engine_scratch_capture_deck_json(void* e, uint8_t deck) {
  (void)e;
  logf_("scratch_capture_deck_json(%u)", (unsigned)deck);
  return reply("scratch_capture_deck_json");
}
EXPORT char* kavrel_engine_mic_dry_take_stop_json(void* e, const char* path) {
  (void)e;
  logf_("mic_dry_take_stop_json(%s)", path);
  return reply("mic_dry_take_stop_json");
}
EXPORT int32_t kavrel_engine_mic_dry_take_start(void* e) {
  (void)e;
  logf_("mic_dry_take_start");
  return status("mic_dry_take_start");
}
EXPORT int32_t kavrel_engine_audition_wav_pfl_start(void* e, const char* path) {
  (void)e;
  logf_("audition_wav_pfl_start(%s)", path);
  return status("audition_wav_pfl_start");
}
EXPORT int32_t kavrel_engine_audition_wav_pfl_stop(void* e) {
  (void)e;
  logf_("audition_wav_pfl_stop");
  return status("audition_wav_pfl_stop");
}
EXPORT int32_t kavrel_engine_run_auto_set(void* e, uint8_t style, uint16_t minutes) {
  (void)e;
  logf_("run_auto_set(%u,%u)", style, minutes);
  return 0;
}
EXPORT int32_t kavrel_engine_stop_auto_set(void* e) {
  (void)e;
  logf_("stop_auto_set");
  return 0;
}

/* ---- the recorder ---- */
EXPORT int32_t kavrel_engine_recording_start(void* e, const char* path, uint8_t format, uint8_t bits, uint32_t kbps) {
  (void)e;
  logf_("recording_start(%s,%u,%u,%u)", path, format, bits, kbps);
  const int32_t s = status("recording_start");
  /* recording_start_ignored is no entry point but a switch: with a nonzero status set under that
     name, the start reports success while the phase stays where it was. */
  if (s == 0 && status("recording_start_ignored") == 0) g_phase = 1;
  return s;
}
EXPORT int32_t kavrel_engine_start_recording(void* e, const char* path, uint8_t format) {
  (void)e;
  logf_("start_recording(%s,%u)", path, format);
  const int32_t s = status("start_recording");
  if (s == 0) g_phase = 1;
  return s;
}
EXPORT int32_t kavrel_engine_stop_recording(void* e) {
  (void)e;
  logf_("stop_recording");
  /* A stop counts only while recording. In phase 0 it still returns 0 but does not turn an idle
     recorder into a finished one. */
  if (g_phase == 1) g_phase = 3;
  return 0;
}
EXPORT int32_t kavrel_engine_recording_poll(void* e, uint8_t* out) {
  (void)e;
  /* Polling is not logged, so repeated polls leave the log to the other calls. With a nonzero
     status set, out is not touched. */
  if (g_poll_status != 0) return g_poll_status;
  out[0] = g_phase;
  /* The count takes bytes 24 to 31 in the machine's byte order, so out needs at least 32 bytes.
     The bytes between the phase and the count are left alone. memcpy is used because the address
     need not be aligned for an int64_t. */
  memcpy(out + 24, &g_dropped, sizeof g_dropped);
  return 0;
}
EXPORT char* kavrel_engine_recording_result_json(void* e) {
  (void)e;
  logf_("recording_result_json");
  return reply("recording_result_json");
}
EXPORT int32_t kavrel_engine_recording_set_deck_track_meta(void* e, uint8_t deck, const char* title, const char* artist) {
  (void)e;
  logf_("recording_set_deck_track_meta(%u,%s,%s)", deck, title, artist ? artist : "(null)");
  return 0;
}
EXPORT int32_t kavrel_engine_recording_recover_dismiss(const char* path) {
  logf_("recording_recover_dismiss(%s)", path);
  return status("recording_recover_dismiss");
}
