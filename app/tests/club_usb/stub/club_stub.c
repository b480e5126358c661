/* A layer over the full stand-in engine for the club USB tests. It answers the library database,
 * drive, export and verification exports with replies the test sets (a null reply unless set),
 * counts search hits per playlist as the test sets them, logs every call ("name(args)" one per
 * line), counts the texts it hands out and releases, and can hold an export until the test lets
 * it go. Control functions start with kclub_. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../native_bindings/stub_log.h"

/* Keeps the symbol visible in the shared library even when it is built with hidden visibility, so
   that it can be looked up by name. */
#define EXPORT __attribute__((visibility("default")))

/* Guards the state below while engine calls arrive from several threads. The helpers logf_, find,
   reply_locked and handed do not take it themselves; their callers hold it already. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
static char g_log[65536];
static size_t g_log_len;
/* Compared with g_released, this shows whether the app gave back the texts it received. Null
   replies count on neither side. */
static int g_handed_out;
static int g_released;
static int g_open_databases;
/* Its address serves as the database handle. The calls that take a handle do not look behind it. */
static int g_db_token;
static int g_open_status;
static bool g_hold;
static bool g_export_waiting;
static char* g_last_request;
/* Sixteen bytes hold the longest thread name Linux allows, 15 characters and the terminator. */
static char g_export_thread[16];

enum { kMaxEntries = 64 };
/* One type for two tables: a reply uses text, a heap copy owned by the entry, and a hit entry uses
   count. */
typedef struct {
  char name[256];
  char* text;
  int count;
} Entry;
static Entry g_replies[kMaxEntries];
static int g_reply_count;
static Entry g_hits[kMaxEntries];
static int g_hit_count;

static void logf_(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void logf_(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  stub_log_append(g_log, sizeof g_log, &g_log_len, fmt, ap);
  va_end(ap);
}

/* Returns the entry with this name. On a miss it gives NULL, or with make set appends an empty
   entry, so a lookup by an engine call does not fill up the table. */
static Entry* find(Entry* table, int* count, const char* name, bool make) {
  for (int i = 0; i < *count; ++i)
    if (strcmp(table[i].name, name) == 0) return &table[i];
  if (!make) return NULL;
  /* A 65th name stops the test program at once instead of writing past the table. */
  if (*count == kMaxEntries) abort();
  Entry* e = &table[(*count)++];
  snprintf(e->name, sizeof e->name, "%s", name);
  e->text = NULL;
  e->count = 0;
  return e;
}

/* Called with the lock held. */
static char* reply_locked(const char* name) {
  const Entry* e = find(g_replies, &g_reply_count, name, false);
  /* The caller gets its own copy, which it frees through kavrel_engine_free_string, while the
     entry stays for the next call. */
  char* copy = e && e->text ? strdup(e->text) : NULL;
  if (copy) ++g_handed_out;
  return copy;
}

static char* handed(const char* text) {
  ++g_handed_out;
  return strdup(text);
}

EXPORT void kclub_reset(void) {
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < g_reply_count; ++i) free(g_replies[i].text);
  /* Resetting the count is enough for the hits, which own no heap memory; the reply texts had to
     be freed first. */
  g_reply_count = g_hit_count = 0;
  g_log_len = 0;
  g_log[0] = 0;
  g_handed_out = g_released = g_open_databases = 0;
  g_open_status = 0;
  g_hold = false;
  free(g_last_request);
  g_last_request = NULL;
  g_export_thread[0] = 0;
  pthread_mutex_unlock(&g_lock);
}
EXPORT void kclub_set_reply(const char* name, const char* text) {
  pthread_mutex_lock(&g_lock);
  Entry* e = find(g_replies, &g_reply_count, name, true);
  free(e->text);
  /* A null text keeps the entry but makes it answer null again, as if it had not been set. */
  e->text = text ? strdup(text) : NULL;
  pthread_mutex_unlock(&g_lock);
}
/* Tracks a search finds in the playlist (or in the whole library for "*"). */
EXPORT void kclub_set_hits(const char* playlist, int count) {
  pthread_mutex_lock(&g_lock);
  find(g_hits, &g_hit_count, playlist, true)->count = count;
  pthread_mutex_unlock(&g_lock);
}
EXPORT void kclub_set_open_status(int32_t s) { g_open_status = s; }
EXPORT void kclub_hold_exports(bool hold) {
  pthread_mutex_lock(&g_lock);
  g_hold = hold;
  /* Wakes a held export, which then checks g_hold again under the lock and goes on only if it is
     now false. */
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_lock);
}
EXPORT bool kclub_export_waiting(void) {
  pthread_mutex_lock(&g_lock);
  const bool w = g_export_waiting;
  pthread_mutex_unlock(&g_lock);
  return w;
}
/* Hands out the buffer itself, not a copy: the text grows with the next logged call and
   kclub_reset empties it. */
EXPORT const char* kclub_log(void) { return g_log; }
EXPORT int kclub_handed_out(void) { return g_handed_out; }
EXPORT int kclub_released(void) { return g_released; }
EXPORT int kclub_open_databases(void) { return g_open_databases; }
/* The pointer is good until the next export or reset, both of which free the stored request. */
EXPORT const char* kclub_last_request(void) { return g_last_request ? g_last_request : ""; }
EXPORT const char* kclub_export_thread(void) { return g_export_thread; }

EXPORT void kavrel_engine_free_string(char* text) {
  if (text) {
    pthread_mutex_lock(&g_lock);
    ++g_released;
    pthread_mutex_unlock(&g_lock);
  }
  free(text);
}

EXPORT int32_t kavrel_engine_crate_open(const char* path, void** out) {
  pthread_mutex_lock(&g_lock);
  /* Logged before the status is looked at, so failed opens appear in the log too, though they do
     not raise the count of open databases. */
  logf_("crate_open(%s)", path ? path : "(null)");
  const int32_t s = g_open_status;
  if (s == 0) {
    /* The engine makes the database file when it first opens it. */
    FILE* f = path ? fopen(path, "ab") : NULL;
    /* Append mode creates a missing file and leaves the contents of an existing one alone. If the
       file cannot be opened, the call still succeeds. */
    if (f) fclose(f);
    *out = &g_db_token;
    ++g_open_databases;
  }
  pthread_mutex_unlock(&g_lock);
  return s;
}
EXPORT void kavrel_engine_crate_close(void* db) {
  pthread_mutex_lock(&g_lock);
  if (db) --g_open_databases;
  logf_("crate_close");
  pthread_mutex_unlock(&g_lock);
}
EXPORT char* kavrel_engine_crate_search_json(void* db, const char* query) {
  (void)db;
  pthread_mutex_lock(&g_lock);
  char playlist[256] = "*";
  /* A plain text search, not a JSON parser: the key must be written without a blank after the
     colon. A query containing "playlistId":"77" yields 77; one without the key, or with an id of
     256 bytes or more, counts as a search of the whole library. */
  const char* at = strstr(query, "\"playlistId\":\"");
  if (at) {
    at += strlen("\"playlistId\":\"");
    const char* end = strchr(at, '"');
    if (end && (size_t)(end - at) < sizeof playlist) {
      memcpy(playlist, at, (size_t)(end - at));
      playlist[end - at] = 0;
    }
  }
  logf_("crate_search(%s)", playlist);
  const Entry* e = find(g_hits, &g_hit_count, playlist, false);
  char text[128];
  /* The count in the reply is 1 for any positive number set: hits of 5 still answer 1, with an
     empty track list. */
  snprintf(text, sizeof text, "{\"ok\":true,\"count\":%d,\"tracks\":[]}", e && e->count > 0 ? 1 : 0);
  char* out = handed(text);
  pthread_mutex_unlock(&g_lock);
  return out;
}
EXPORT char* kavrel_engine_crate_import_file_json(void* db, const char* path, const char* format) {
  (void)db;
  pthread_mutex_lock(&g_lock);
  logf_("crate_import_file_json(%s,%s)", path, format);
  char* out = reply_locked("crate_import_file_json");
  pthread_mutex_unlock(&g_lock);
  return out;
}
EXPORT char* kavrel_engine_export_club_usb_json(void* db, const char* root, const char* request) {
  (void)db;
  pthread_mutex_lock(&g_lock);
  /* Noted before the wait below, so a test can read the thread's name while the export is held. */
  pthread_getname_np(pthread_self(), g_export_thread, sizeof g_export_thread);
  logf_("export_club_usb(%s)", root);
  free(g_last_request);
  g_last_request = request ? strdup(request) : NULL;
  /* Other threads see this as true only while the wait has released the lock, that is while the
     export is really held. The wait sits in a loop because a condition variable may wake without a
     signal. */
  g_export_waiting = true;
  while (g_hold) pthread_cond_wait(&g_cond, &g_lock);
  g_export_waiting = false;
  /* Looked up after the hold ends, so a test may still set or change the reply while the export
     waits. */
  char* out = reply_locked("export_club_usb_json");
  pthread_mutex_unlock(&g_lock);
  return out;
}
EXPORT char* kavrel_engine_export_cdj_usb_json(void* db, const char* root) {
  (void)db;
  pthread_mutex_lock(&g_lock);
  logf_("export_cdj_usb(%s)", root);
  char* out = reply_locked("export_cdj_usb_json");
  pthread_mutex_unlock(&g_lock);
  return out;
}
EXPORT char* kavrel_engine_verify_club_usb_json(const char* root, const char* profile) {
  pthread_mutex_lock(&g_lock);
  logf_("verify_club_usb(%s,%s)", root, profile ? profile : "(null)");
  char* out = reply_locked("verify_club_usb_json");
  pthread_mutex_unlock(&g_lock);
  return out;
}
EXPORT char* kavrel_engine_inspect_usb_drive_json(const char* path) {
  pthread_mutex_lock(&g_lock);
  logf_("inspect_usb_drive(%s)", path);
  char name[300];
  snprintf(name, sizeof name, "inspect:%s", path);
  char* out = reply_locked(name);
  /* A reply set for "inspect:" plus the path wins. The general one answers for other paths, so one
     test can describe several drives differently. */
  if (out == NULL) out = reply_locked("inspect_usb_drive_json");
  pthread_mutex_unlock(&g_lock);
  return out;
}
