/* A C99 host of the engine library: opens it with dlopen the way the application does and drives
 * it through its C interface only. Usage: engine_c_host <path to libkavrel_engine.so> */
#define _POSIX_C_SOURCE 200809L /* nanosleep under strict C99 */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "host_support.h"
#include "kavrel/crate_db.h"
#include "kavrel/engine.h"

/* Writes a file that is named like audio but holds none; 0 on success. */
static int write_junk(const char* path) {
  /* The name ends in .wav but the content has no RIFF header, so the file can be opened and yet
     not decoded. */
  FILE* f = fopen(path, "wb");
  if (f == NULL) return -1;
  fputs("this is not a WAV file", f);
  /* Buffered text may reach the disk only at the close, so a failed write can first show up in
     this result. */
  return fclose(f) == 0 ? 0 : -1;
}

/* Whether the deck block of a packed telemetry frame names `id` as its loaded track (deck blocks
 * of 248 bytes from offset 8: byte 1 loaded, byte 10 the id's length, the id from byte 11). */
static int frame_has_track(const unsigned char* frame, int deck, const char* id) {
  /* Deck 2, for example, starts at 8 + 2 * 248 = 504, and deck 3 ends at byte 1000. */
  const unsigned char* b = frame + 8 + 248 * deck;
  size_t len = strlen(id);
  /* The stored id is matched by its length and bytes, not as a terminated string. Comparing
     lengths first also keeps a shorter id from matching as a prefix. */
  return b[1] == 1 && b[10] == len && memcmp(b + 11, id, len) == 0;
}

/* The frame a poll answers before any block has rendered: sequence 0 and validity mask 0. */
static int frame_is_empty(const unsigned char* frame) {
  /* Static storage starts out as zeros, so no initialiser is needed. */
  static const unsigned char zeros[8];
  /* Only the first and the last eight bytes of the 1080 are compared; the deck blocks between them
     are not looked at. */
  return memcmp(frame, zeros, 8) == 0 && memcmp(frame + 1072, zeros, 8) == 0;
}

/* The split is needed because nanosleep refuses a nanosecond part of a full second or more: 1500
   ms becomes 1 s and 500000000 ns. A signal can end the pause early, which the polling loop
   tolerates since it checks again anyway. */
static void pause_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

/* Evaluates each argument once, so a call with side effects may be passed, and goes on after a
   mismatch so that one run reports every failure. Both sides become long long, which would cut off
   fractions; floating-point results therefore go through CHECK. */
#define CHECK_EQ(got, want)                                                                  \
  do {                                                                                       \
    long long g_ = (long long)(got), w_ = (long long)(want);                                 \
    if (g_ != w_) {                                                                          \
      fprintf(stderr, "%s:%d: %s gave %lld, want %lld\n", __FILE__, __LINE__, #got, g_, w_); \
      ++failures;                                                                            \
    }                                                                                        \
  } while (0)

/* Exit status 2 means the host could not run its checks, 1 that some of them failed, and 0 that
   all passed. */
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libkavrel_engine.so>\n", argv[0]);
    return 2;
  }
  /* RTLD_NOW makes an unresolved function symbol fail here and not at some later call. RTLD_LOCAL
     keeps the library's symbols out of the global scope, so they are reached through the handle. */
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  {
    /* Each entry yields a local pointer named fn_ plus the export's name. An address looked up at
       run time carries no type, so the signature written here must agree with the library's; a
       mismatch would pass wrong arguments without a diagnostic. */
    RESOLVE(uint32_t, kavrel_engine_contract_version, (void));
    RESOLVE(FfiTelemetryLayout, kavrel_engine_telemetry_layout, (void));
    RESOLVE(KavrelEngineHandle*, kavrel_engine_create, (uint32_t, uint32_t));
    RESOLVE(KavrelEngineHandle*, kavrel_engine_create_simulated, (uint32_t, uint32_t));
    RESOLVE(int32_t, kavrel_engine_start, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_stop, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_maintain, (KavrelEngineHandle*));
    RESOLVE(uint8_t, kavrel_engine_watchdog_state, (KavrelEngineHandle*));
    RESOLVE(void, kavrel_engine_destroy, (KavrelEngineHandle*));
    RESOLVE(void, kavrel_engine_free_string, (char*));
    RESOLVE(int32_t, kavrel_engine_transport, (KavrelEngineHandle*, uint8_t, uint8_t, double, double));
    RESOLVE(int32_t, kavrel_engine_copy_deck, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_load_track, (KavrelEngineHandle*, uint8_t, const char*, const char*));
    RESOLVE(int32_t, kavrel_engine_load_track_async,
            (KavrelEngineHandle*, uint8_t, const char*, const char*, double, const char*, double));
    RESOLVE(int32_t, kavrel_engine_unload_deck, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_deck_load_progress, (KavrelEngineHandle*, uint8_t, FfiDeckLoadProgress*));
    RESOLVE(int32_t, kavrel_engine_cancel_track_load, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_play_pause, (KavrelEngineHandle*, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_seek, (KavrelEngineHandle*, uint8_t, double));
    RESOLVE(int32_t, kavrel_engine_cue, (KavrelEngineHandle*, uint8_t, double, bool));
    RESOLVE(int32_t, kavrel_engine_sync, (KavrelEngineHandle*, uint8_t, int8_t));
    RESOLVE(int32_t, kavrel_engine_set_tempo, (KavrelEngineHandle*, uint8_t, double));
    RESOLVE(int32_t, kavrel_engine_set_pitch_cents, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_key_lock, (KavrelEngineHandle*, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_set_sync_lock, (KavrelEngineHandle*, uint8_t, bool, int8_t));
    RESOLVE(int32_t, kavrel_engine_set_deck_load_point, (KavrelEngineHandle*, uint8_t, double));
    RESOLVE(int32_t, kavrel_engine_set_sync_mode, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_tempo_range, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_trim, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_channel_fader, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_fader_curve, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_auto_gain_target, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_crossfader_assign, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_crossfader_reverse, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_crossfader_contour, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_crossfader_cut_in, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_clear_clip, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_cue_mix, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_split_cue, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_headphone_gain, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_sampler_cue, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_master_gain, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_master_mono, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_limiter_ceiling, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_booth_gain, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_booth_mono, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_booth_eq, (KavrelEngineHandle*, float, float, float));
    RESOLVE(int32_t, kavrel_engine_set_crossfader, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_crossfader_curve, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_crossfader_fusion, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_eq, (KavrelEngineHandle*, uint8_t, float, float, float));
    RESOLVE(int32_t, kavrel_engine_set_eq_mode, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_stem_gain, (KavrelEngineHandle*, uint8_t, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_deck_gain, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_filter, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_fx, (KavrelEngineHandle*, uint8_t, uint8_t, uint8_t, float, bool));
    RESOLVE(int32_t, kavrel_engine_set_headphone_pfl, (KavrelEngineHandle*, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_set_talkover, (KavrelEngineHandle*, bool, float));
    RESOLVE(int32_t, kavrel_engine_set_fx_owned,
            (KavrelEngineHandle*, uint8_t, uint8_t, uint8_t, float, bool, uint8_t));
    RESOLVE(int32_t, kavrel_engine_release_fx_owner, (KavrelEngineHandle*, uint8_t, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_club_maximizer, (KavrelEngineHandle*, bool, float, float));
    RESOLVE(int32_t, kavrel_engine_set_xy_fx_pad, (KavrelEngineHandle*, bool, float, float));
    RESOLVE(int32_t, kavrel_engine_set_dvs_silent_cue, (KavrelEngineHandle*, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_push_command_json, (KavrelEngineHandle*, const char*));
    RESOLVE(int32_t, kavrel_engine_poll_telemetry, (KavrelEngineHandle*, void*));
    /* Functions returning char* hand over a string that this host gives back through
       kavrel_engine_free_string, not through its own free. */
    RESOLVE(char*, kavrel_engine_poll_telemetry_json, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_poll_spectrum, (KavrelEngineHandle*, float*));
    RESOLVE(double, kavrel_engine_deck_playback_elapsed_s, (KavrelEngineHandle*, uint8_t));
    RESOLVE(double, kavrel_engine_deck_shadow_playhead_s, (KavrelEngineHandle*, uint8_t));
    RESOLVE(uint64_t, kavrel_engine_deck_pre_trigger_fired_count, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_poll_room_mix, (KavrelEngineHandle*, KavrelRoomMix*));
    /* This one works on a snapshot the caller already holds and takes no engine handle. */
    RESOLVE(float, kavrel_engine_room_mix_side_gain, (const KavrelRoomMix*, uint8_t, float));
    RESOLVE(char*, kavrel_engine_list_audio_devices_json, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_open_audio_device_json, (KavrelEngineHandle*, const char*));
    RESOLVE(int32_t, kavrel_engine_select_output_device, (KavrelEngineHandle*, const char*));
    RESOLVE(int32_t, kavrel_engine_set_audio_channel_map_json, (KavrelEngineHandle*, const char*));
    RESOLVE(char*, kavrel_engine_audio_status_json, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_set_audio_routing, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_play_test_tone, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_stop_test_tone, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_trigger_sampler, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_sampler_stop, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_sampler_set_loop, (KavrelEngineHandle*, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_sampler_set_config, (KavrelEngineHandle*, uint8_t, float, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_sampler_set_level, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_sampler_configure_slot, (KavrelEngineHandle*, uint8_t, bool, bool, float, float));
    RESOLVE(int32_t, kavrel_engine_scratch_move, (KavrelEngineHandle*, uint8_t, float, bool));
    RESOLVE(int32_t, kavrel_engine_scratch_gesture, (KavrelEngineHandle*, uint8_t, bool, bool, double, double));
    RESOLVE(char*, kavrel_engine_scratch_capture_deck_json, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_pattern_player, (KavrelEngineHandle*, bool, uint8_t, float, float));
    RESOLVE(int32_t, kavrel_engine_pattern_set_step_prob, (KavrelEngineHandle*, uint8_t, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_pattern_step, (KavrelEngineHandle*, uint8_t, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_ai_layer_state, (KavrelEngineHandle*, uint8_t, float, uint8_t));
    RESOLVE(int32_t, kavrel_engine_queue_pre_trigger,
            (KavrelEngineHandle*, uint8_t, uint8_t, uint8_t, double, double, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_clear_pre_triggers, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_arm_mix_point_link, (KavrelEngineHandle*, uint8_t, uint8_t, double, double));
    RESOLVE(int32_t, kavrel_engine_disarm_mix_point_link, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_run_auto_set, (KavrelEngineHandle*, uint8_t, uint16_t));
    RESOLVE(int32_t, kavrel_engine_stop_auto_set, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_step_master_move,
            (KavrelEngineHandle*, uint16_t, double, uint8_t, uint8_t, bool, float));
    RESOLVE(char*, kavrel_engine_master_moves_catalog_json, (void));
    RESOLVE(int32_t, kavrel_engine_sampler_load_wav, (KavrelEngineHandle*, uint8_t, const char*));
    RESOLVE(int32_t, kavrel_engine_audition_wav_pfl_start, (KavrelEngineHandle*, const char*));
    RESOLVE(int32_t, kavrel_engine_audition_wav_pfl_stop, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_hw_record_layout, (KavrelHwRecordLayout*));
    RESOLVE(char*, kavrel_engine_intensity_json, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_intensity_set_layer_cap, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_intensity_set_operator, (KavrelEngineHandle*, uint8_t));
    RESOLVE(char*, kavrel_engine_intensity_table_json, (void));
    RESOLVE(char*, kavrel_engine_feature_availability_json, (void));

    KavrelEngineHandle* e;
    KavrelEngineHandle* native;
    FfiTelemetryLayout layout;
    /* The library is given no buffer length, so this size must equal the frame size it reports,
       which is checked below. */
    unsigned char frame[1080];
    float bands[31];
    char* text;
    KavrelHwRecordLayout hw;
    /* The longer name has 24 characters before the number; with up to 20 for a 64-bit long, 4 for
       the suffix and the terminator it needs 49 bytes. */
    char wav[64], junk[64];
    int i, arrived;

    /* Version checks come first, as the application makes them. */
    CHECK_EQ(fn_kavrel_engine_contract_version(), 3);
    layout = fn_kavrel_engine_telemetry_layout();
    CHECK_EQ(layout.version, 3);
    CHECK_EQ(layout.size, 1080);
    /* The constant is larger than a signed long long can hold, so it is compared unsigned through
       CHECK. */
    CHECK(layout.layout_hash == 0xA5F423A0AFEC8C8CULL);
    CHECK_EQ(fn_kavrel_engine_hw_record_layout(&hw), 0);
    /* A null output pointer gives the same -1 as a null handle. The record filled by the call
       before stays as it was for the next check. */
    CHECK_EQ(fn_kavrel_engine_hw_record_layout(NULL), -1);
    CHECK_EQ(hw.command_size, 56);

    /* The engine on the platform's devices builds without touching them; starting it either
     * runs or answers -5 on a machine without outputs, and it can always be destroyed. */
    native = fn_kavrel_engine_create(0, 0);
    /* Zero for both arguments is accepted and still yields an engine. */
    CHECK(native != NULL);
    {
      int32_t started = fn_kavrel_engine_start(native);
      CHECK(started == 0 || started == -5);
    }
    /* Destroyed without a stop, whether or not the start succeeded. */
    fn_kavrel_engine_destroy(native);

    e = fn_kavrel_engine_create_simulated(48000, 512);
    CHECK(e != NULL);

    /* A generated WAV file through the queued load: the deck reports it on a later poll. */
    snprintf(wav, sizeof wav, "/tmp/kavrel_c_host_%ld.wav", (long)clock());
    snprintf(junk, sizeof junk, "/tmp/kavrel_c_host_junk_%ld.wav", (long)clock());
    CHECK_EQ(write_sine_wav(wav, 440.0, 48000, 4800), 0);
    CHECK_EQ(write_junk(junk), 0);
    /* The codes used from here on: -1 for a null pointer, -2 for a value out of range, -4 for JSON
       that is not accepted, -5 for a file or device that cannot be used, and 0 for success. */
    CHECK_EQ(fn_kavrel_engine_load_track_async(NULL, 0, "t", wav, 120.0, NULL, 0.0), -1);
    /* Decks run from 0 to 3, so 4 is the first invalid index and serves as the bad deck in most
       checks below. */
    CHECK_EQ(fn_kavrel_engine_load_track_async(e, 4, "t", wav, 120.0, NULL, 0.0), -2);
    /* A missing file is refused at once, unlike the junk file, which exists and is therefore
       queued and fails later. */
    CHECK_EQ(fn_kavrel_engine_load_track_async(e, 0, "t", "/nonexistent/x.wav", 120.0, NULL, 0.0), -5);
    /* The last argument may be NAN here, and the junk load passes NAN for the tempo as well: these
       values can be left unknown without the load being refused. */
    CHECK_EQ(fn_kavrel_engine_load_track_async(e, 1, "host-track", wav, 124.0, "8A", NAN), 0);
    /* A file that decodes to nothing fails on the loader thread; the failure is reported. */
    CHECK_EQ(fn_kavrel_engine_load_track_async(e, 3, "junk", junk, NAN, NULL, NAN), 0);
    /* The simulated device renders no block, so every frame stays the empty one (sequence 0,
     * validity mask 0, no deck loaded) while the loads are committed by the polls. */
    arrived = 0;
    /* At most 500 rounds with a 10 ms pause, so the loader thread gets about five seconds before
       the check after the loop fails. */
    for (i = 0; i < 500 && !arrived; ++i) {
      text = fn_kavrel_engine_poll_telemetry_json(e);
      CHECK(text != NULL);
      /* The first three entries must be null and the fourth must open a string: only deck 3 has
         failed, and the good file on deck 1 has not. The null test is repeated because CHECK only
         counts a failure and carries on. */
      arrived = text != NULL && strstr(text, "\"loadFailures\":[null,null,null,\"") != NULL;
      /* Released in every round, after the search, since the match points into this text. */
      fn_kavrel_engine_free_string(text);
      CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, frame), 0);
      CHECK(frame_is_empty(frame));
      /* The pause is skipped once the failure has been seen. */
      if (!arrived) pause_ms(10);
    }
    CHECK(arrived);
    /* Where the queued loads stand: the failed one says so, and none is under way to give up. */
    {
      FfiDeckLoadProgress progress;
      /* This is the size the host was compiled with from the public header; a changed field or
         padding shows up here. */
      CHECK_EQ((int)sizeof progress, 104);
      CHECK_EQ(fn_kavrel_engine_deck_load_progress(e, 4, &progress), -2);
      CHECK_EQ(fn_kavrel_engine_deck_load_progress(e, 3, &progress), 0);
      CHECK_EQ(progress.state, 4);
      /* The id is compared by its length and bytes, so no terminator is relied on. */
      CHECK(progress.track_id_len == 4 && memcmp(progress.track_id, "junk", 4) == 0);
      /* Equal generations tie the reported state to the latest request on this deck and not to an
         earlier one. */
      CHECK(progress.load_generation == progress.generation && progress.generation > 0);
      /* Cancelling when nothing is under way still counts as success. */
      CHECK_EQ(fn_kavrel_engine_cancel_track_load(e, 3), 0);
      CHECK_EQ(fn_kavrel_engine_cancel_track_load(NULL, 3), -1);
    }
    /* The direct load gives its result in the return value, so no polling is needed before the
       checks that follow. */
    CHECK_EQ(fn_kavrel_engine_load_track(e, 2, "sync-track", wav), 0);
    CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, frame), 0);
    /* A successful load alone does not change the frame; deck 2 would show the track only once a
       block has been rendered. */
    CHECK(frame_is_empty(frame) && !frame_has_track(frame, 2, "sync-track"));
    CHECK_EQ(fn_kavrel_engine_unload_deck(e, 9), -2);
    CHECK_EQ(fn_kavrel_engine_unload_deck(e, 2), 0);
    /* The failed load is settled, so its file can go. The good WAV file stays for the sampler and
       the audition further down. */
    remove(junk);

    CHECK_EQ(fn_kavrel_engine_start(NULL), -1);
    CHECK_EQ(fn_kavrel_engine_start(e), 0);

    /* Transport entry: handle first, then deck, values, operation. */
    CHECK_EQ(fn_kavrel_engine_transport(NULL, 9, 99, NAN, NAN), -1);
    /* The call before this had a null handle along with a bad deck, operation and values, and
       answered -1, so the handle is tested first. */
    CHECK_EQ(fn_kavrel_engine_transport(e, 4, 0, 0, 0), -2);
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 48, 0, 0), -2);
    /* The permitted values depend on the operation: number 3 refuses 4 but takes 2 in the next
       call. */
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 3, 4, 0), -2);
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 3, 2, 0), 0);
    /* Operation 45 takes a first value as large as 1223, while operation 43 below refuses 64
       together with 4. One common range for all operations would break one of these. */
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 45, 1223, 1), 0);
    CHECK_EQ(fn_kavrel_engine_transport(e, 1, 43, 64, 4), -2);
    CHECK_EQ(fn_kavrel_engine_transport(e, 1, 43, 5, 0.1), -2);
    /* A deck cannot be copied onto itself, even though both indexes are valid. */
    CHECK_EQ(fn_kavrel_engine_copy_deck(e, 1, 1), -2);
    CHECK_EQ(fn_kavrel_engine_copy_deck(e, 0, 1), 0);

    /* Deck family: values before the handle. */
    CHECK_EQ(fn_kavrel_engine_play_pause(e, 4, true), -2);
    CHECK_EQ(fn_kavrel_engine_play_pause(e, 0, true), 0);
    CHECK_EQ(fn_kavrel_engine_play_pause(e, 0, false), 0);
    /* With both the position and the handle bad, the answer is -2; the next call repairs the
       position and gets -1. The two together prove the order of the tests. */
    CHECK_EQ(fn_kavrel_engine_seek(NULL, 0, -1.0), -2);
    CHECK_EQ(fn_kavrel_engine_seek(NULL, 0, 1.0), -1);
    /* Negative zero compares equal to zero, so a test for less than zero lets it through, while a
       test of the sign bit would wrongly refuse it. */
    CHECK_EQ(fn_kavrel_engine_seek(e, 0, -0.0), 0);
    CHECK_EQ(fn_kavrel_engine_cue(e, 0, NAN, false), -2);
    CHECK_EQ(fn_kavrel_engine_cue(e, 0, 0.5, true), 0);
    /* The last argument is signed so that -1 can be passed in place of a deck, while 4 is still
       out of range. */
    CHECK_EQ(fn_kavrel_engine_sync(e, 0, -1), 0);
    CHECK_EQ(fn_kavrel_engine_sync(e, 0, 4), -2);
    /* Zero is refused as a tempo, although it is a finite number. */
    CHECK_EQ(fn_kavrel_engine_set_tempo(e, 1, 0.0), -2);
    CHECK_EQ(fn_kavrel_engine_set_tempo(e, 1, 3.0), 0);
    CHECK_EQ(fn_kavrel_engine_set_pitch_cents(e, 1, INFINITY), -2);
    CHECK_EQ(fn_kavrel_engine_set_pitch_cents(e, 1, 50.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_key_lock(e, 5, true), -2);
    CHECK_EQ(fn_kavrel_engine_set_key_lock(e, 1, true), 0);
    CHECK_EQ(fn_kavrel_engine_set_sync_lock(e, 5, true, 0), -2);
    /* The last argument is not limited to deck numbers here: 9 is accepted, whereas sync refuses
       4. */
    CHECK_EQ(fn_kavrel_engine_set_sync_lock(e, 1, true, 9), 0);
    CHECK_EQ(fn_kavrel_engine_set_deck_load_point(e, 1, -2.0), -2);
    CHECK_EQ(fn_kavrel_engine_set_deck_load_point(e, 1, 2.0), 0);
    CHECK_EQ(fn_kavrel_engine_set_sync_mode(e, 4, 1), -2);
    /* Only the deck is refused in this pair; an unlisted mode such as 9 still answers 0. */
    CHECK_EQ(fn_kavrel_engine_set_sync_mode(e, 1, 9), 0);
    /* The lower limit lies above 5.9, while 100 is still inside the range. */
    CHECK_EQ(fn_kavrel_engine_set_tempo_range(e, 1, 5.9f), -2);
    CHECK_EQ(fn_kavrel_engine_set_tempo_range(e, 1, 100.0f), 0);

    /* Output family: a null handle answers -1 first. */
    CHECK_EQ(fn_kavrel_engine_set_trim(NULL, 0, NAN), -1);
    /* The call before passed NAN with a null handle and got -1, the reverse of the order seek
       uses. Callers cannot assume one order across the families. */
    CHECK_EQ(fn_kavrel_engine_set_trim(e, 0, 3.99f), -2);
    CHECK_EQ(fn_kavrel_engine_set_trim(e, 0, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_channel_fader(e, 0, 1.5f), -2);
    CHECK_EQ(fn_kavrel_engine_set_channel_fader(e, 0, 0.7f), 0);
    /* Where a setting is an index, the pair of calls tries the first value beyond the range and
       then the last one inside it, here 4 and 3. */
    CHECK_EQ(fn_kavrel_engine_set_fader_curve(e, 0, 4), -2);
    CHECK_EQ(fn_kavrel_engine_set_fader_curve(e, 0, 3), 0);
    CHECK_EQ(fn_kavrel_engine_set_auto_gain_target(e, 0, 4), -2);
    CHECK_EQ(fn_kavrel_engine_set_auto_gain_target(e, 0, 1), 0);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_assign(e, 0, 3), -2);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_assign(e, 0, 2), 0);
    /* The switch is a uint8_t and not a bool, so a caller can really send 2 and the library has to
       refuse it. */
    CHECK_EQ(fn_kavrel_engine_set_crossfader_reverse(e, 2), -2);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_reverse(e, 1), 0);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_contour(e, 1.1f), -2);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_contour(e, 0.4f), 0);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_cut_in(e, 0.11f), -2);
    /* As a float, 0.1 is slightly more than the double 0.1. A limit compared in double precision
       would turn this call down. */
    CHECK_EQ(fn_kavrel_engine_set_crossfader_cut_in(e, 0.1f), 0);
    CHECK_EQ(fn_kavrel_engine_clear_clip(e, 4), -2);
    CHECK_EQ(fn_kavrel_engine_clear_clip(e, 3), 0);
    CHECK_EQ(fn_kavrel_engine_set_cue_mix(e, -0.1f), -2);
    CHECK_EQ(fn_kavrel_engine_set_cue_mix(e, 0.5f), 0);
    CHECK_EQ(fn_kavrel_engine_set_split_cue(e, 2), -2);
    CHECK_EQ(fn_kavrel_engine_set_split_cue(e, 1), 0);
    /* The gain limits differ between controls, so each setter gets its own pair of values: 2.0 is
       too much for the headphones and for the master. */
    CHECK_EQ(fn_kavrel_engine_set_headphone_gain(e, 2.0f), -2);
    CHECK_EQ(fn_kavrel_engine_set_headphone_gain(e, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_sampler_cue(e, 2), -2);
    CHECK_EQ(fn_kavrel_engine_set_sampler_cue(e, 0), 0);
    CHECK_EQ(fn_kavrel_engine_set_master_gain(e, 2.0f), -2);
    CHECK_EQ(fn_kavrel_engine_set_master_gain(e, 0.8f), 0);
    CHECK_EQ(fn_kavrel_engine_set_master_mono(e, 7), -2);
    CHECK_EQ(fn_kavrel_engine_set_master_mono(e, 0), 0);
    CHECK_EQ(fn_kavrel_engine_set_limiter_ceiling(e, -0.5f), -2);
    /* The same rounding applies at the lower end: the float -0.3 lies slightly below the double
       -0.3 and must still be accepted. */
    CHECK_EQ(fn_kavrel_engine_set_limiter_ceiling(e, -0.3f), 0);
    CHECK_EQ(fn_kavrel_engine_set_booth_gain(e, NAN), -2);
    CHECK_EQ(fn_kavrel_engine_set_booth_gain(e, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_booth_mono(e, 2), -2);
    CHECK_EQ(fn_kavrel_engine_set_booth_mono(e, 1), 0);
    /* One band out of range refuses the whole call, even though the other two are fine; 12 itself
       is allowed. */
    CHECK_EQ(fn_kavrel_engine_set_booth_eq(e, -3.0f, 0.0f, 12.5f), -2);
    CHECK_EQ(fn_kavrel_engine_set_booth_eq(e, -3.0f, 0.0f, 12.0f), 0);

    /* Value-first family. */
    CHECK_EQ(fn_kavrel_engine_set_crossfader(NULL, NAN), -2);
    /* The call before passed NAN with a null handle and got -2, so these setters look at the value
       first. */
    CHECK_EQ(fn_kavrel_engine_set_crossfader(e, 0.3f), 0);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_curve(e, 3), -2);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_curve(e, 2), 0);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_fusion(e, 6), -2);
    CHECK_EQ(fn_kavrel_engine_set_crossfader_fusion(e, 5), 0);
    CHECK_EQ(fn_kavrel_engine_set_eq(e, 0, NAN, 0.0f, 0.0f), -2);
    /* A finite value as low as -80 is accepted; it was the NAN in the call before that was
       refused. */
    CHECK_EQ(fn_kavrel_engine_set_eq(e, 0, -80.0f, 0.0f, 0.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_eq_mode(e, 0, 2), -2);
    CHECK_EQ(fn_kavrel_engine_set_eq_mode(e, 0, 1), 0);
    /* Stem indexes run from 0 to 5. */
    CHECK_EQ(fn_kavrel_engine_set_stem_gain(e, 0, 6, 1.0f), -2);
    CHECK_EQ(fn_kavrel_engine_set_stem_gain(e, 0, 5, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_deck_gain(e, 4, 1.0f), -2);
    CHECK_EQ(fn_kavrel_engine_set_deck_gain(e, 3, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_filter(e, 0, INFINITY), -2);
    CHECK_EQ(fn_kavrel_engine_set_filter(e, 0, -0.5f), 0);
    /* Two different arguments are tested in turn: the third number is bad here and the second one
       in the next call, where 3 is the first index out of range. */
    CHECK_EQ(fn_kavrel_engine_set_fx(e, 0, 0, 7, 0.5f, true), -2);
    CHECK_EQ(fn_kavrel_engine_set_fx(e, 0, 3, 1, 0.5f, true), -2);
    CHECK_EQ(fn_kavrel_engine_set_fx(e, 0, 2, 1, 0.5f, true), 0);
    CHECK_EQ(fn_kavrel_engine_set_headphone_pfl(e, 4, true), -2);
    CHECK_EQ(fn_kavrel_engine_set_headphone_pfl(e, 0, true), 0);
    CHECK_EQ(fn_kavrel_engine_set_talkover(e, true, NAN), -2);
    CHECK_EQ(fn_kavrel_engine_set_talkover(e, true, -12.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_fx_owned(e, 0, 3, 1, 0.5f, true, 1), -2);
    /* The third number may be 9 here, although set_fx refuses 7 in that position. The release two
       calls down repeats 0, 1 and 9 to name the same claim. */
    CHECK_EQ(fn_kavrel_engine_set_fx_owned(e, 0, 1, 9, 0.5f, true, 7), 0);
    CHECK_EQ(fn_kavrel_engine_release_fx_owner(e, 0, 3, 1), -2);
    CHECK_EQ(fn_kavrel_engine_release_fx_owner(e, 0, 1, 9), 0);
    CHECK_EQ(fn_kavrel_engine_set_club_maximizer(e, true, NAN, 0.5f), -2);
    CHECK_EQ(fn_kavrel_engine_set_club_maximizer(e, true, 3.0f, 0.5f), 0);
    /* Each coordinate is tested by itself, so a valid first one does not hide a NAN in the second. */
    CHECK_EQ(fn_kavrel_engine_set_xy_fx_pad(e, true, 0.5f, NAN), -2);
    CHECK_EQ(fn_kavrel_engine_set_xy_fx_pad(e, true, 0.5f, 0.5f), 0);
    CHECK_EQ(fn_kavrel_engine_set_dvs_silent_cue(e, 4, true), -2);
    CHECK_EQ(fn_kavrel_engine_set_dvs_silent_cue(e, 0, false), 0);

    /* Routing and test tone. */
    CHECK_EQ(fn_kavrel_engine_set_audio_routing(NULL, 3), -2);
    /* The routing call before this tests its value ahead of the handle, whereas the test tone
       after it tests the handle first, so the two sit side by side with opposite orders. */
    CHECK_EQ(fn_kavrel_engine_set_audio_routing(e, 2), 0);
    CHECK_EQ(fn_kavrel_engine_play_test_tone(NULL, 6, 0), -1);
    CHECK_EQ(fn_kavrel_engine_play_test_tone(e, 6, 0), -2);
    CHECK_EQ(fn_kavrel_engine_play_test_tone(e, 0, 1), 0);
    CHECK_EQ(fn_kavrel_engine_stop_test_tone(e), 0);

    /* Performance family. */
    CHECK_EQ(fn_kavrel_engine_trigger_sampler(e, 200, 1.0f), -2);
    /* Nothing has been loaded into pad 3 by this host, yet the trigger is accepted; the result
       says only that the command was taken. */
    CHECK_EQ(fn_kavrel_engine_trigger_sampler(e, 3, 1.0f), 0);
    /* Pads run from 0 to 63, but stop also takes 255. A plain range test would break this call,
       and 64 must still be refused. */
    CHECK_EQ(fn_kavrel_engine_sampler_stop(e, 255), 0);
    CHECK_EQ(fn_kavrel_engine_sampler_stop(e, 64), -2);
    CHECK_EQ(fn_kavrel_engine_sampler_set_loop(e, 64, true), -2);
    /* The last valid pad, next to the refused 64. */
    CHECK_EQ(fn_kavrel_engine_sampler_set_loop(e, 63, true), 0);
    CHECK_EQ(fn_kavrel_engine_sampler_set_config(e, 1, NAN, 0, false), -2);
    CHECK_EQ(fn_kavrel_engine_sampler_set_config(e, 1, 0.8f, 1, true), 0);
    CHECK_EQ(fn_kavrel_engine_sampler_set_level(e, INFINITY), -2);
    CHECK_EQ(fn_kavrel_engine_sampler_set_level(e, 0.9f), 0);
    CHECK_EQ(fn_kavrel_engine_sampler_configure_slot(e, 64, true, false, 4.0f, 120.0f), -2);
    CHECK_EQ(fn_kavrel_engine_sampler_configure_slot(e, 2, true, false, 4.0f, 120.0f), 0);
    CHECK_EQ(fn_kavrel_engine_scratch_move(e, 4, 1.0f, true), -2);
    CHECK_EQ(fn_kavrel_engine_scratch_move(e, 0, 1.0f, false), 0);
    /* Everything but the two flags is wrong here, and -1 shows that the handle is tested before
       the deck and the numbers. */
    CHECK_EQ(fn_kavrel_engine_scratch_gesture(NULL, 9, false, false, NAN, 0.0), -1);
    CHECK_EQ(fn_kavrel_engine_scratch_gesture(e, 4, false, false, 0.0, 1.0), -2);
    CHECK_EQ(fn_kavrel_engine_scratch_gesture(e, 0, false, false, NAN, 1.0), -2);
    CHECK_EQ(fn_kavrel_engine_scratch_gesture(e, 0, true, true, 0.1, 5.0), 0);
    /* A null handle gives no text at all, while a bad deck gives a JSON error that has to be freed
       like any other result. */
    CHECK(fn_kavrel_engine_scratch_capture_deck_json(NULL, 0) == NULL);
    text = fn_kavrel_engine_scratch_capture_deck_json(e, 5);
    /* The whole text is compared, so the order of the keys and the wording of the message are part
       of what is held fixed. */
    CHECK(text != NULL && strcmp(text, "{\"error\":\"invalid deck id\",\"ok\":false}") == 0);
    fn_kavrel_engine_free_string(text);
    text = fn_kavrel_engine_scratch_capture_deck_json(e, 1);
    /* Either outcome is accepted, since only the presence of the ok field is looked for. */
    CHECK(text != NULL && strstr(text, "\"ok\":") != NULL);
    fn_kavrel_engine_free_string(text);
    CHECK_EQ(fn_kavrel_engine_set_pattern_player(e, true, 4, 0.5f, 0.1f), -2);
    CHECK_EQ(fn_kavrel_engine_set_pattern_player(e, true, 3, 0.5f, 0.1f), 0);
    /* The grid has 8 rows and 16 steps: 8 is the first bad row, 15 the last good step and 16 the
       first bad one. */
    CHECK_EQ(fn_kavrel_engine_pattern_set_step_prob(e, 8, 0, 0.5f), -2);
    CHECK_EQ(fn_kavrel_engine_pattern_set_step_prob(e, 7, 15, 0.5f), 0);
    CHECK_EQ(fn_kavrel_engine_set_pattern_step(e, 0, 16, 1.0f), -2);
    CHECK_EQ(fn_kavrel_engine_set_pattern_step(e, 0, 15, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_ai_layer_state(e, 0xFF, NAN, 9), -2);
    /* The deck value 0xFF and the final 9 are both accepted, so the refusal in the call before
       came from the NAN. */
    CHECK_EQ(fn_kavrel_engine_set_ai_layer_state(e, 0xFF, -40.0f, 9), 0);
    CHECK_EQ(fn_kavrel_engine_queue_pre_trigger(e, 0, 8, 0, 1.0, 0.0, 0, false), -2);
    /* The second number may not reach 8, but the third is accepted as 9; the two do not share a
       limit. */
    CHECK_EQ(fn_kavrel_engine_queue_pre_trigger(e, 0, 1, 9, 16.0, 4.0, 0, true), 0);
    CHECK_EQ(fn_kavrel_engine_clear_pre_triggers(e, 4), -2);
    CHECK_EQ(fn_kavrel_engine_clear_pre_triggers(e, 0), 0);
    /* Both decks exist, and the link is refused because a deck cannot be linked to itself. */
    CHECK_EQ(fn_kavrel_engine_arm_mix_point_link(e, 2, 2, 0.0, 0.0), -2);
    CHECK_EQ(fn_kavrel_engine_arm_mix_point_link(e, 0, 1, 10.0, 2.0), 0);
    CHECK_EQ(fn_kavrel_engine_disarm_mix_point_link(e), 0);
    CHECK_EQ(fn_kavrel_engine_run_auto_set(NULL, 7, 60), -1);
    /* The same arguments with a null handle gave -1, so the handle comes first here too. */
    CHECK_EQ(fn_kavrel_engine_run_auto_set(e, 7, 60), -2);
    CHECK_EQ(fn_kavrel_engine_step_master_move(e, 1, 0.5, 4, 0, false, 1.0f), -2);
    /* A third kind of refusal: the deck numbers are in range, unlike the 4 in the call before, and
       the step is still turned down with a code of its own. */
    CHECK_EQ(fn_kavrel_engine_step_master_move(e, 0, 0.5, 0, 1, false, 1.0f), -3);
    text = fn_kavrel_engine_master_moves_catalog_json();
    /* Adding or removing a move changes this number, so the check has to be updated together with
       the catalogue. */
    CHECK(text != NULL && strstr(text, "\"total\":223") != NULL);
    fn_kavrel_engine_free_string(text);

    /* Intensity. */
    CHECK_EQ(fn_kavrel_engine_intensity_set_operator(NULL, 7), -2);
    /* The call before used a null handle with 7 and got -2, so the value is tested first. */
    CHECK_EQ(fn_kavrel_engine_intensity_set_operator(e, 3), 0);
    CHECK_EQ(fn_kavrel_engine_intensity_set_layer_cap(e, 4), -2);
    CHECK_EQ(fn_kavrel_engine_intensity_set_layer_cap(e, 2), 0);
    text = fn_kavrel_engine_intensity_json(e);
    /* The 22 characters run up to and including the colon after operator. The value that follows
       is left open. */
    CHECK(text != NULL && strncmp(text, "{\"ok\":true,\"operator\":", 22) == 0);
    fn_kavrel_engine_free_string(text);
    text = fn_kavrel_engine_intensity_table_json();
    CHECK(text != NULL);
    fn_kavrel_engine_free_string(text);

    /* The generated WAV file into a sampler pad and onto the cue output. */
    CHECK_EQ(fn_kavrel_engine_sampler_load_wav(e, 64, wav), -2);
    /* A null path answers -1, just as a null handle does. */
    CHECK_EQ(fn_kavrel_engine_sampler_load_wav(e, 7, NULL), -1);
    /* Loaded before the trigger that follows, so pad 7 holds real audio when it is fired. */
    CHECK_EQ(fn_kavrel_engine_sampler_load_wav(e, 7, wav), 0);
    CHECK_EQ(fn_kavrel_engine_trigger_sampler(e, 7, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_audition_wav_pfl_start(e, wav), 0);
    CHECK_EQ(fn_kavrel_engine_audition_wav_pfl_stop(e), 0);
    /* Deleted only now, after the loader, the sampler and the audition have each been given this
       path. */
    remove(wav);

    /* JSON command entry. */
    CHECK_EQ(fn_kavrel_engine_push_command_json(e, NULL), -1);
    /* An empty object is valid JSON, but it names no command type; that gives the same -4 as text
       that cannot be parsed. */
    CHECK_EQ(fn_kavrel_engine_push_command_json(e, "{}"), -4);
    CHECK_EQ(fn_kavrel_engine_push_command_json(e, "{\"type\":\"set_crossfader\",\"position\":0.75}"), 0);

    /* Telemetry: the simulated device renders nothing by itself, so two polls copy one frame. */
    CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, NULL), -1);
    {
      unsigned char again[1080];
      CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, frame), 0);
      CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, again), 0);
      /* Only the first eight bytes, which hold the sequence number, are compared. */
      CHECK(memcmp(frame, again, 8) == 0);
    }
    CHECK_EQ(fn_kavrel_engine_maintain(e), 0);
    text = fn_kavrel_engine_poll_telemetry_json(e);
    CHECK(text != NULL && text[0] == '{');
    fn_kavrel_engine_free_string(text);
    CHECK_EQ(fn_kavrel_engine_poll_spectrum(e, NULL), -1);
    CHECK_EQ(fn_kavrel_engine_poll_spectrum(e, bands), 0);
    /* The array has 31 bands, so 30 is the last. A NAN in either place fails too, because every
       ordered comparison with it is false. */
    CHECK(bands[0] <= 12.0f && bands[30] >= -90.0f);
    /* These three return a measurement and have no room for an error code, so a bad deck reads as
       zero and cannot be told apart from a real zero. */
    CHECK(fn_kavrel_engine_deck_shadow_playhead_s(e, 4) == 0.0);
    CHECK(fn_kavrel_engine_deck_playback_elapsed_s(e, 4) == 0.0);
    CHECK(fn_kavrel_engine_deck_pre_trigger_fired_count(e, 4) == 0);
    {
      KavrelRoomMix mix;
      /* The host's compiled sizes are held fixed here because the library writes straight into
         this struct. */
      CHECK(sizeof mix == 104 && sizeof mix.decks[0] == 20);
      CHECK_EQ(fn_kavrel_engine_poll_room_mix(e, NULL), -1);
      CHECK_EQ(fn_kavrel_engine_poll_room_mix(e, &mix), 0);
      /* The gain follows the position passed in, falling from 1 at 0.0 to 0 at 1.0 for this side. */
      CHECK(fn_kavrel_engine_room_mix_side_gain(&mix, 0, 0.0f) == 1.0f);
      CHECK(fn_kavrel_engine_room_mix_side_gain(&mix, 0, 1.0f) == 0.0f);
      /* -1 marks an invalid argument, since a real gain is not negative. Zero could not serve, as
         the call before returns it as a genuine gain. */
      CHECK(fn_kavrel_engine_room_mix_side_gain(&mix, 4, 0.5f) == -1.0f);
      CHECK(fn_kavrel_engine_room_mix_side_gain(NULL, 0, 0.5f) == -1.0f);
    }
    /* The value is 1 once the engine has started and 0 after the stop near the end. */
    CHECK_EQ(fn_kavrel_engine_watchdog_state(e), 1);

    /* Devices: listing, opening, selecting, the channel map and the supervisor status. */
    text = fn_kavrel_engine_list_audio_devices_json(e);
    /* The text must open an array; the field name is then searched for anywhere in it, so at least
       one device has to be listed. */
    CHECK(text != NULL && text[0] == '[' && strstr(text, "\"supportedSampleRates\"") != NULL);
    fn_kavrel_engine_free_string(text);
    CHECK_EQ(fn_kavrel_engine_open_audio_device_json(NULL, "{}"), -1);
    /* The share mode is missing, which counts as a malformed request (-4). The next call supplies
       it and fails on the rate of 4000 instead (-2). */
    CHECK_EQ(fn_kavrel_engine_open_audio_device_json(e, "{\"sampleRate\":48000,\"bufferFrames\":256}"), -4);
    CHECK_EQ(fn_kavrel_engine_open_audio_device_json(
                 e, "{\"sampleRate\":4000,\"bufferFrames\":256,\"shareMode\":\"shared\"}"),
             -2);
    /* The device id is given as null, so a request need not name a device to be accepted. */
    CHECK_EQ(fn_kavrel_engine_open_audio_device_json(
                 e, "{\"deviceId\":null,\"sampleRate\":48000,\"bufferFrames\":256,\"shareMode\":\"shared\"}"),
             0);
    CHECK_EQ(fn_kavrel_engine_select_output_device(e, NULL), -1);
    /* A lone 0xFF byte is never valid UTF-8, so the text itself is refused with -2. The next call
       passes well-formed text that matches no device and gets -5. */
    CHECK_EQ(fn_kavrel_engine_select_output_device(e, "\xFF"), -2);
    CHECK_EQ(fn_kavrel_engine_select_output_device(e, "no such device"), -5);
    CHECK_EQ(fn_kavrel_engine_set_audio_channel_map_json(e, "[1,"), -4);
    /* Well-formed JSON, but master and cue both claim channels 0 and 1. The accepted map below
       differs only in leaving cue null. */
    CHECK_EQ(fn_kavrel_engine_set_audio_channel_map_json(
                 e, "{\"master\":[0,1],\"cue\":[0,1],\"booth\":null,\"splitMono\":false,"
                    "\"input\":[null,null,null,null,null,null,null,null]}"),
             -2);
    CHECK_EQ(fn_kavrel_engine_set_audio_channel_map_json(
                 e, "{\"master\":[0,1],\"cue\":null,\"booth\":null,\"splitMono\":false,"
                    "\"input\":[null,null,null,null,null,null,null,null]}"),
             0);
    /* With no engine there is no text, so nothing has to be freed. */
    CHECK(fn_kavrel_engine_audio_status_json(NULL) == NULL);
    text = fn_kavrel_engine_audio_status_json(e);
    /* The 42 characters end at the comma after true, so the fields that follow may vary. Healthy
       here goes with the watchdog value of 1 seen above. */
    CHECK(text != NULL && strncmp(text, "{\"state\":\"healthy\",\"supervisorAlive\":true,", 42) == 0);
    fn_kavrel_engine_free_string(text);
    text = fn_kavrel_engine_feature_availability_json();
    CHECK(text != NULL && strstr(text, "\"schema\"") != NULL);
    fn_kavrel_engine_free_string(text);

    CHECK_EQ(fn_kavrel_engine_stop(e), 0);
    /* Read after the stop but before the destroy, while the handle is still valid. */
    CHECK_EQ(fn_kavrel_engine_watchdog_state(e), 0);
    fn_kavrel_engine_destroy(e);
    /* Returns nothing to check; the test passes by getting beyond this call, so a null handle has
       to be tolerated. */
    fn_kavrel_engine_destroy(NULL);
  }
  /* The library stays loaded until exit, so leak reports can still name its frames. */
  if (failures != 0) {
    /* Each mismatch has already been printed where it happened, so only the total is added. */
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("c host: all checks passed\n");
  return 0;
}
