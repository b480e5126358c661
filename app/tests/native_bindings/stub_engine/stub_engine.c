/* A stand-in engine library for the bindings tests. It exports every name the bindings bind,
 * logs the calls the tests look at ("name(args)" one per line), serves a telemetry frame that the
 * test sets, and answers with statuses the test chooses. Control functions start with kstub_. */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Answers engine calls from file-level state, with no audio behind it. A test fills that state
   through the kstub_ setters, and kavrel_engine_ exports read it back as statuses, records or JSON
   text; those that log add a line that kstub_log hands out. The state belongs to the loaded
   library, not to an engine handle, so it outlives kavrel_engine_destroy and is shared by all
   handles. kstub_reset gives the next test a fresh start. The macro keeps a name visible to dlsym
   even in a build that hides symbols by default. */
#define EXPORT __attribute__((visibility("default")))

/* Returned by value from kavrel_engine_telemetry_layout, so the order and width of the fields are
   part of the binary interface: 4 + 4 + 8 = 16 bytes. */
typedef struct {
  uint32_t version;
  uint32_t size;
  uint64_t layout_hash;
} StubLayout;

static char g_log[65536];
/* Index of the log's closing zero, where the next line starts. */
static size_t g_log_len;
/* The size must stay equal to that of g_frame, and kstub_reset repeats the same three values:
   change them together. */
static StubLayout g_layout = {3, 1080, 0xA5F423A0AFEC8C8Cull};
static uint8_t g_frame[1080];
static int32_t g_poll_status;
static int32_t g_start_status;
static int32_t g_load_status;
static char* g_devices_json;
static char* g_telemetry_json;
static int g_strings_freed;
static int g_engine_token;
/* Where each deck's queued load stands (the engine's 104-byte record); answered only once a test
 * set it, so that the bindings otherwise see an engine that cannot say. */
typedef struct {
  /* Four single bytes and the reserved word fill the first 8 bytes, so the 64-bit counters start
     aligned with no hidden padding: 8 + 32 + 64 = 104. */
  uint8_t state, abandoned_reads, waits_for_read, track_id_len;
  uint32_t reserved;
  uint64_t generation, load_generation, bytes_read, frames_decoded;
  uint8_t track_id[64];
} StubLoadProgress;
static StubLoadProgress g_progress[4];
static bool g_progress_set;
/* Zero when the library is loaded; only kstub_reset makes it 1, which StubControl calls as soon as
   it has opened the library. */
static int32_t g_cancel_result;

/* The attribute makes the compiler check each call's arguments against its format string. It sits
   on a separate declaration because GCC does not take it in this place on a definition. */
static void logf_(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#include <stdarg.h>

#include "../stub_log.h"
static void logf_(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  stub_log_append(g_log, sizeof g_log, &g_log_len, fmt, ap);
  va_end(ap);
}

/* ---- control ---- */
EXPORT void kstub_reset(void) {
  /* Length and first byte go back together: the length places the next line, while readers of
     kstub_log stop at the zero byte. */
  g_log_len = 0;
  g_log[0] = 0;
  g_layout = (StubLayout){3, 1080, 0xA5F423A0AFEC8C8Cull};
  memset(g_frame, 0, sizeof g_frame);
  g_poll_status = 0;
  g_start_status = 0;
  g_load_status = 0;
  free(g_devices_json);
  /* Cleared after the free, so that the next setter or reset frees null, which does nothing, and
     not the same block twice. */
  g_devices_json = NULL;
  free(g_telemetry_json);
  g_telemetry_json = NULL;
  g_strings_freed = 0;
  memset(g_progress, 0, sizeof g_progress);
  g_progress_set = false;
  g_cancel_result = 1;
}
/* Hands out the live buffer, not a copy: later calls change the text behind the pointer, so a
   caller that wants to keep it must copy it. */
EXPORT const char* kstub_log(void) { return g_log; }
EXPORT void kstub_clear_log(void) {
  g_log_len = 0;
  g_log[0] = 0;
}
/* Changes only what kavrel_engine_telemetry_layout tells; kavrel_engine_contract_version goes on
   answering 3. */
EXPORT void kstub_set_layout(uint32_t version, uint32_t size, uint64_t hash) { g_layout = (StubLayout){version, size, hash}; }
/* Reads exactly 1080 bytes, so the caller's buffer must hold a whole frame, as FrameBuilder's
   does. */
EXPORT void kstub_set_frame(const uint8_t* bytes) { memcpy(g_frame, bytes, sizeof g_frame); }
EXPORT void kstub_set_poll_status(int32_t s) { g_poll_status = s; }
EXPORT void kstub_set_start_status(int32_t s) { g_start_status = s; }
EXPORT void kstub_set_load_status(int32_t s) { g_load_status = s; }
EXPORT void kstub_set_devices_json(const char* json) {
  free(g_devices_json);
  /* Keeps its own copy, so the test's text may go after the call. Null makes the list export
     answer null again. */
  g_devices_json = json ? strdup(json) : NULL;
}
EXPORT void kstub_set_telemetry_json(const char* json) {
  free(g_telemetry_json);
  g_telemetry_json = json ? strdup(json) : NULL;
}
EXPORT int kstub_strings_freed(void) { return g_strings_freed; }
EXPORT void kstub_set_load_progress(uint8_t deck, uint8_t state, uint64_t generation, uint64_t load_generation,
                                    uint64_t bytes_read, uint8_t waits_for_read) {
  /* The mask keeps the index within the four records: deck 5 lands on 5 & 3 = 1. */
  StubLoadProgress* p = &g_progress[deck & 3];
  p->state = state;
  p->generation = generation;
  p->load_generation = load_generation;
  p->bytes_read = bytes_read;
  p->waits_for_read = waits_for_read;
  /* One flag serves all four decks: after the first call, decks that were not set answer with
     success and a zeroed record. */
  g_progress_set = true;
}
/* Leaves g_progress_set alone, so the count stays out of sight until kstub_set_load_progress has
   been called. */
EXPORT void kstub_set_abandoned_reads(uint8_t deck, uint8_t n) { g_progress[deck & 3].abandoned_reads = n; }
EXPORT void kstub_set_cancel_result(int32_t r) { g_cancel_result = r; }

/* ---- exports the tests observe ---- */
EXPORT uint32_t kavrel_engine_contract_version(void) { return 3; }
EXPORT StubLayout kavrel_engine_telemetry_layout(void) { return g_layout; }
/* Both create calls return the address of one static int: not null, never allocated, so destroy
   has nothing to free. */
EXPORT void* kavrel_engine_create(uint32_t rate, uint32_t block) {
  logf_("create(%u,%u)", rate, block);
  return &g_engine_token;
}
EXPORT void* kavrel_engine_create_simulated(uint32_t rate, uint32_t block) {
  logf_("create_simulated(%u,%u)", rate, block);
  return &g_engine_token;
}
/* Only logs; the log stays readable afterwards, so a test can check that the engine was destroyed
   and in what order. */
EXPORT void kavrel_engine_destroy(void* e) {
  (void)e;
  logf_("destroy");
}
EXPORT int32_t kavrel_engine_start(void* e) {
  (void)e;
  logf_("start");
  return g_start_status;
}
EXPORT int32_t kavrel_engine_stop(void* e) {
  (void)e;
  logf_("stop");
  return 0;
}
EXPORT int32_t kavrel_engine_play_pause(void* e, uint8_t d, bool play) {
  (void)e;
  /* The bool is promoted to int and logged as 0 or 1, as in "play_pause(1,1)". */
  logf_("play_pause(%u,%d)", d, play);
  return 0;
}
EXPORT int32_t kavrel_engine_seek(void* e, uint8_t d, double s) {
  (void)e;
  /* %g keeps six significant digits, so 123.4567 is logged as 123.457; expected log lines must be
     written that way. */
  logf_("seek(%u,%g)", d, s);
  return 0;
}
EXPORT int32_t kavrel_engine_cue(void* e, uint8_t d, double s, bool flag) {
  (void)e;
  logf_("cue(%u,%g,%d)", d, s, flag);
  return 0;
}
EXPORT int32_t kavrel_engine_set_sync_mode(void* e, uint8_t d, uint8_t mode) {
  (void)e;
  logf_("set_sync_mode(%u,%u)", d, mode);
  return 0;
}
EXPORT int32_t kavrel_engine_sync(void* e, uint8_t d, int8_t mode) {
  (void)e;
  /* The mode is signed here, so a negative one is logged with its sign, unlike in set_sync_mode. */
  logf_("sync(%u,%d)", d, mode);
  return 0;
}
EXPORT int32_t kavrel_engine_load_track_async(void* e, uint8_t d, const char* id, const char* path, double bpm,
                                              const char* key, double grid) {
  (void)e;
  /* A null key is spelled out because passing null to %s is undefined. Only NaN differs from
     itself, so the last field reads "nan" for a NaN grid and "set" for any other, without its
     value. */
  logf_("load_track_async(%u,%s,%s,%g,%s,%s)", d, id, path, bpm, key ? key : "(null)", grid != grid ? "nan" : "set");
  return g_load_status;
}
EXPORT int32_t kavrel_engine_load_track_with_meta(void* e, uint8_t d, const char* id, const char* path, double bpm,
                                                  const char* key, double grid) {
  (void)e;
  (void)grid;
  /* The grid is left out of this line, so a test cannot see it here. The three load calls share
     g_load_status. */
  logf_("load_track_with_meta(%u,%s,%s,%g,%s)", d, id, path, bpm, key ? key : "(null)");
  return g_load_status;
}
EXPORT int32_t kavrel_engine_load_track(void* e, uint8_t d, const char* id, const char* path) {
  (void)e;
  logf_("load_track(%u,%s,%s)", d, id, path);
  return g_load_status;
}
EXPORT int32_t kavrel_engine_deck_load_progress(void* e, uint8_t d, StubLoadProgress* out) {
  (void)e;
  /* The record is left untouched on this path, so the caller must look at the status before
     reading it. */
  if (!g_progress_set) return -5;
  *out = g_progress[d & 3];
  return 0;
}
EXPORT int32_t kavrel_engine_cancel_track_load(void* e, uint8_t d) {
  (void)e;
  logf_("cancel_track_load(%u)", d);
  /* The chosen answer is independent of g_progress: a cancel does not change the deck's record. */
  return g_cancel_result;
}
EXPORT int32_t kavrel_engine_unload_deck(void* e, uint8_t d) {
  (void)e;
  logf_("unload_deck(%u)", d);
  return 0;
}
EXPORT int32_t kavrel_engine_set_deck_load_point(void* e, uint8_t d, double s) {
  (void)e;
  logf_("set_deck_load_point(%u,%g)", d, s);
  return 0;
}
EXPORT int32_t kavrel_engine_set_audio_routing(void* e, uint8_t mode) {
  (void)e;
  logf_("set_audio_routing(%u)", mode);
  return 0;
}
EXPORT int32_t kavrel_engine_select_output_device(void* e, const char* name) {
  (void)e;
  logf_("select_output_device(%s)", name);
  return 0;
}
EXPORT int32_t kavrel_engine_open_audio_device_json(void* e, const char* json) {
  (void)e;
  logf_("open_audio_device_json(%s)", json);
  return 0;
}
EXPORT char* kavrel_engine_list_audio_devices_json(void* e) {
  (void)e;
  /* A fresh heap copy on each call, so that the caller can give it back through
     kavrel_engine_free_string without touching the stored text. */
  return g_devices_json ? strdup(g_devices_json) : NULL;
}
EXPORT void kavrel_engine_free_string(char* text) {
  /* Null is accepted but not counted, so the counter matches the number of real strings handed
     back. */
  if (text) ++g_strings_freed;
  free(text);
}
/* Depends only on the handle being non-null, not on start or stop. */
EXPORT uint8_t kavrel_engine_watchdog_state(void* e) { return e ? 1 : 0; }
EXPORT int32_t kavrel_engine_poll_telemetry(void* e, void* out) {
  (void)e;
  /* A non-zero status returns before the copy, leaving the caller's buffer as it was; otherwise
     1080 bytes are written. */
  if (g_poll_status != 0) return g_poll_status;
  memcpy(out, g_frame, sizeof g_frame);
  return 0;
}
/* The telemetry document the test set (null when none), as a fresh string. */
EXPORT char* kavrel_engine_poll_telemetry_json(void* e) {
  (void)e;
  return g_telemetry_json ? strdup(g_telemetry_json) : NULL;
}
EXPORT int32_t kavrel_engine_poll_spectrum(void* e, float* out31) {
  (void)e;
  /* Each band holds its own index, 0 to 30, so a shifted or reversed copy shows. The caller needs
     room for 31 floats. */
  for (int i = 0; i < 31; ++i) out31[i] = (float)i;
  return 0;
}

/* The room mix of an engine that has rendered no block: its 104-byte record all zero. The side
 * gain is never known. */
EXPORT int32_t kavrel_engine_poll_room_mix(void* e, void* out) {
  (void)e;
  memset(out, 0, 104);
  return 0;
}
/* The mixer's cells of an engine that tells none: the app keeps what it asked for. */
EXPORT int32_t kavrel_engine_poll_mixer_cells(void* e, void* out, uint32_t out_size) {
  (void)e;
  (void)out;
  (void)out_size;
  return -1;
}
EXPORT float kavrel_engine_room_mix_side_gain(const void* mix, uint8_t deck, float position) {
  (void)mix;
  (void)deck;
  (void)position;
  return -1.0f;
}

/* ---- every other export: present, silent ---- */
#define SILENT(name) \
  EXPORT void* kavrel_engine_##name(void) { return NULL; }
/* The name is pasted after the prefix, giving kavrel_engine_repertoire_json here. A name with its
   own body above must not be listed too, or it would be defined twice. */
SILENT(repertoire_json)
SILENT(repertoire_revision)
SILENT(push_command_json)
SILENT(set_tempo)
SILENT(set_pitch_cents)
SILENT(set_eq)
SILENT(set_eq_mode)
SILENT(set_stem_gain)
SILENT(set_deck_gain)
SILENT(set_crossfader)
SILENT(set_crossfader_curve)
SILENT(set_filter)
SILENT(set_fx)
SILENT(set_headphone_pfl)
SILENT(trigger_sampler)
SILENT(scratch_move)
SILENT(run_auto_set)
SILENT(stop_auto_set)
SILENT(start_recording)
SILENT(stop_recording)
SILENT(crate_open)
SILENT(crate_close)
SILENT(crate_search_json)
SILENT(crate_import_file_json)
SILENT(kwvf_build)
SILENT(kwvf_metadata_json)
SILENT(kwvf_read_level_json)
SILENT(ai_separate_stems_json)
SILENT(export_cdj_usb_json)
SILENT(inspect_usb_drive_json)
SILENT(export_club_usb_json)
SILENT(verify_club_usb_json)
SILENT(analyze_track_json)
SILENT(probe_audio_header_json)
SILENT(extract_vocal_slices_json)
SILENT(extract_melody_riff_json)
SILENT(sampler_load_wav)
SILENT(sampler_stop)
SILENT(sampler_set_loop)
SILENT(sampler_set_config)
SILENT(set_key_lock)
SILENT(set_sync_lock)
SILENT(sampler_set_level)
SILENT(set_talkover)
SILENT(scratch_capture_deck_json)
SILENT(scratch_gesture)
SILENT(plan_transition_json)
SILENT(set_crossfader_fusion)
SILENT(set_pattern_player)
SILENT(set_pattern_step)
SILENT(set_ai_layer_state)
SILENT(set_club_maximizer)
SILENT(arm_mix_point_link)
SILENT(disarm_mix_point_link)
SILENT(set_xy_fx_pad)
SILENT(set_dvs_silent_cue)
SILENT(set_tempo_range)
SILENT(queue_pre_trigger)
SILENT(clear_pre_triggers)
SILENT(set_fx_owned)
SILENT(release_fx_owner)
SILENT(pattern_set_step_prob)
SILENT(sampler_configure_slot)
SILENT(timeline_harmonize_json)
SILENT(timeline_export_json)
SILENT(prompt_architect_json)
SILENT(lighting_frame_json)
SILENT(vet_transition_json)
SILENT(pair_lab_lookup_json)
SILENT(audition_transition_json)
SILENT(crate_load_cues_json)
SILENT(set_audio_channel_map_json)
SILENT(recover_club_usb_json)
SILENT(deck_shadow_playhead_s)
SILENT(deck_playback_elapsed_s)
SILENT(deck_pre_trigger_fired_count)
SILENT(crate_sync_catalog_json)
SILENT(crate_load_catalog_json)
SILENT(crate_catalog_state_json)
SILENT(audition_wav_pfl_start)
SILENT(audition_wav_pfl_stop)
SILENT(mic_dry_take_start)
SILENT(mic_dry_take_stop_json)
SILENT(export_master_ring_wav_json)
SILENT(bounce_stem_remix_json)
SILENT(master_moves_catalog_json)
SILENT(step_master_move)
SILENT(crate_last_open_error)
