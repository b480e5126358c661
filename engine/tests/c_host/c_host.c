/* A C99 host of the engine library: opens it with dlopen the way the application does and drives
 * it through its C interface only. Usage: engine_c_host <path to libkavrel_engine.so> */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kavrel/crate_db.h"
#include "kavrel/engine.h"

static void* lib;
static int failures;

/* Writes a short 16-bit stereo sine as a WAV file; 0 on success. */
static int write_wav(const char* path) {
  enum { kRate = 48000, kFrames = 4800 };
  FILE* f = fopen(path, "wb");
  unsigned char h[44];
  unsigned long data = (unsigned long)kFrames * 4, riff = data + 36;
  int i;
  if (f == NULL) return -1;
  memcpy(h, "RIFF", 4);
  h[4] = riff & 0xFF, h[5] = (riff >> 8) & 0xFF, h[6] = (riff >> 16) & 0xFF, h[7] = (riff >> 24) & 0xFF;
  memcpy(h + 8, "WAVEfmt ", 8);
  h[16] = 16, h[17] = 0, h[18] = 0, h[19] = 0; /* fmt chunk size */
  h[20] = 1, h[21] = 0;                        /* PCM */
  h[22] = 2, h[23] = 0;                        /* channels */
  h[24] = kRate & 0xFF, h[25] = (kRate >> 8) & 0xFF, h[26] = 0, h[27] = 0;
  h[28] = (kRate * 4) & 0xFF, h[29] = ((kRate * 4) >> 8) & 0xFF, h[30] = ((kRate * 4) >> 16) & 0xFF, h[31] = 0;
  h[32] = 4, h[33] = 0, h[34] = 16, h[35] = 0;
  memcpy(h + 36, "data", 4);
  h[40] = data & 0xFF, h[41] = (data >> 8) & 0xFF, h[42] = (data >> 16) & 0xFF, h[43] = (data >> 24) & 0xFF;
  fwrite(h, 1, sizeof h, f);
  for (i = 0; i < kFrames; ++i) {
    short v = (short)(8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * i / kRate));
    unsigned char b[4];
    b[0] = (unsigned char)(v & 0xFF), b[1] = (unsigned char)((v >> 8) & 0xFF);
    b[2] = b[0], b[3] = b[1];
    fwrite(b, 1, 4, f);
  }
  return fclose(f) == 0 ? 0 : -1;
}

static void* sym(const char* name) {
  void* p = dlsym(lib, name);
  if (p == NULL) {
    fprintf(stderr, "missing export %s\n", name);
    exit(2);
  }
  return p;
}

/* Declares `fn_<name>` with the header's own signature and resolves it. */
#define RESOLVE(ret, name, params) \
  ret(*fn_##name) params;          \
  *(void**)(&fn_##name) = sym(#name)

#define CHECK_EQ(got, want)                                                                  \
  do {                                                                                       \
    long long g_ = (long long)(got), w_ = (long long)(want);                                 \
    if (g_ != w_) {                                                                          \
      fprintf(stderr, "%s:%d: %s gave %lld, want %lld\n", __FILE__, __LINE__, #got, g_, w_); \
      ++failures;                                                                            \
    }                                                                                        \
  } while (0)

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libkavrel_engine.so>\n", argv[0]);
    return 2;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  {
    RESOLVE(uint32_t, kavrel_engine_contract_version, (void));
    RESOLVE(FfiTelemetryLayout, kavrel_engine_telemetry_layout, (void));
    RESOLVE(KavrelEngineHandle*, kavrel_engine_create_simulated, (uint32_t, uint32_t));
    RESOLVE(int32_t, kavrel_engine_start, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_stop, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_maintain, (KavrelEngineHandle*));
    RESOLVE(uint8_t, kavrel_engine_watchdog_state, (KavrelEngineHandle*));
    RESOLVE(void, kavrel_engine_destroy, (KavrelEngineHandle*));
    RESOLVE(void, kavrel_engine_free_string, (char*));
    RESOLVE(int32_t, kavrel_engine_transport, (KavrelEngineHandle*, uint8_t, uint8_t, double, double));
    RESOLVE(int32_t, kavrel_engine_copy_deck, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_play_pause, (KavrelEngineHandle*, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_seek, (KavrelEngineHandle*, uint8_t, double));
    RESOLVE(int32_t, kavrel_engine_sync, (KavrelEngineHandle*, uint8_t, int8_t));
    RESOLVE(int32_t, kavrel_engine_set_tempo, (KavrelEngineHandle*, uint8_t, double));
    RESOLVE(int32_t, kavrel_engine_set_trim, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_set_master_gain, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_booth_eq, (KavrelEngineHandle*, float, float, float));
    RESOLVE(int32_t, kavrel_engine_set_crossfader, (KavrelEngineHandle*, float));
    RESOLVE(int32_t, kavrel_engine_set_eq, (KavrelEngineHandle*, uint8_t, float, float, float));
    RESOLVE(int32_t, kavrel_engine_set_fx, (KavrelEngineHandle*, uint8_t, uint8_t, uint8_t, float, bool));
    RESOLVE(int32_t, kavrel_engine_set_fx_owned,
            (KavrelEngineHandle*, uint8_t, uint8_t, uint8_t, float, bool, uint8_t));
    RESOLVE(int32_t, kavrel_engine_push_command_json, (KavrelEngineHandle*, const char*));
    RESOLVE(int32_t, kavrel_engine_poll_telemetry, (KavrelEngineHandle*, void*));
    RESOLVE(char*, kavrel_engine_poll_telemetry_json, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_poll_spectrum, (KavrelEngineHandle*, float*));
    RESOLVE(double, kavrel_engine_deck_shadow_playhead_s, (KavrelEngineHandle*, uint8_t));
    RESOLVE(char*, kavrel_engine_list_audio_devices_json, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_set_audio_routing, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_play_test_tone, (KavrelEngineHandle*, uint8_t, uint8_t));
    RESOLVE(int32_t, kavrel_engine_stop_test_tone, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_trigger_sampler, (KavrelEngineHandle*, uint8_t, float));
    RESOLVE(int32_t, kavrel_engine_sampler_stop, (KavrelEngineHandle*, uint8_t));
    RESOLVE(int32_t, kavrel_engine_set_ai_layer_state, (KavrelEngineHandle*, uint8_t, float, uint8_t));
    RESOLVE(int32_t, kavrel_engine_queue_pre_trigger,
            (KavrelEngineHandle*, uint8_t, uint8_t, uint8_t, double, double, uint8_t, bool));
    RESOLVE(int32_t, kavrel_engine_arm_mix_point_link, (KavrelEngineHandle*, uint8_t, uint8_t, double, double));
    RESOLVE(int32_t, kavrel_engine_sampler_load_wav, (KavrelEngineHandle*, uint8_t, const char*));
    RESOLVE(int32_t, kavrel_engine_audition_wav_pfl_start, (KavrelEngineHandle*, const char*));
    RESOLVE(int32_t, kavrel_engine_audition_wav_pfl_stop, (KavrelEngineHandle*));
    RESOLVE(int32_t, kavrel_engine_hw_record_layout, (KavrelHwRecordLayout*));
    RESOLVE(char*, kavrel_engine_feature_availability_json, (void));

    KavrelEngineHandle* e;
    FfiTelemetryLayout layout;
    unsigned char frame[1080];
    float bands[31];
    char* text;
    KavrelHwRecordLayout hw;
    char wav[64];

    /* Version checks come first, as the application makes them. */
    CHECK_EQ(fn_kavrel_engine_contract_version(), 3);
    layout = fn_kavrel_engine_telemetry_layout();
    CHECK_EQ(layout.version, 3);
    CHECK_EQ(layout.size, 1080);
    CHECK(layout.layout_hash == 0xA5F423A0AFEC8C8CULL);
    CHECK_EQ(fn_kavrel_engine_hw_record_layout(&hw), 0);
    CHECK_EQ(fn_kavrel_engine_hw_record_layout(NULL), -1);

    e = fn_kavrel_engine_create_simulated(48000, 512);
    CHECK(e != NULL);
    CHECK_EQ(fn_kavrel_engine_start(NULL), -1);
    CHECK_EQ(fn_kavrel_engine_start(e), 0);

    /* Transport entry: handle first, then deck, values, operation. */
    CHECK_EQ(fn_kavrel_engine_transport(NULL, 9, 99, NAN, NAN), -1);
    CHECK_EQ(fn_kavrel_engine_transport(e, 4, 0, 0, 0), -2);
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 48, 0, 0), -2);
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 3, 4, 0), -2);
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 3, 2, 0), 0);
    CHECK_EQ(fn_kavrel_engine_transport(e, 0, 45, 1223, 1), 0);
    CHECK_EQ(fn_kavrel_engine_copy_deck(e, 1, 1), -2);
    CHECK_EQ(fn_kavrel_engine_copy_deck(e, 0, 1), 0);

    /* Deck family: values before the handle. */
    CHECK_EQ(fn_kavrel_engine_play_pause(e, 0, true), 0);
    CHECK_EQ(fn_kavrel_engine_play_pause(e, 0, false), 0);
    CHECK_EQ(fn_kavrel_engine_seek(NULL, 0, -1.0), -2);
    CHECK_EQ(fn_kavrel_engine_seek(NULL, 0, 1.0), -1);
    CHECK_EQ(fn_kavrel_engine_seek(e, 0, -0.0), 0);
    CHECK_EQ(fn_kavrel_engine_sync(e, 0, -1), 0);
    CHECK_EQ(fn_kavrel_engine_sync(e, 0, 4), -2);
    CHECK_EQ(fn_kavrel_engine_set_tempo(e, 1, 0.0), -2);
    CHECK_EQ(fn_kavrel_engine_set_tempo(e, 1, 3.0), 0);

    /* Output family: a null handle answers -1 first. */
    CHECK_EQ(fn_kavrel_engine_set_trim(NULL, 0, NAN), -1);
    CHECK_EQ(fn_kavrel_engine_set_trim(e, 0, 3.99f), -2);
    CHECK_EQ(fn_kavrel_engine_set_trim(e, 0, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_master_gain(e, 2.0f), -2);
    CHECK_EQ(fn_kavrel_engine_set_master_gain(e, 0.8f), 0);
    CHECK_EQ(fn_kavrel_engine_set_booth_eq(e, -3.0f, 0.0f, 12.5f), -2);
    CHECK_EQ(fn_kavrel_engine_set_booth_eq(e, -3.0f, 0.0f, 12.0f), 0);

    /* Value-first family. */
    CHECK_EQ(fn_kavrel_engine_set_crossfader(NULL, NAN), -2);
    CHECK_EQ(fn_kavrel_engine_set_crossfader(e, 0.3f), 0);
    CHECK_EQ(fn_kavrel_engine_set_eq(e, 0, -80.0f, 0.0f, 0.0f), 0);
    CHECK_EQ(fn_kavrel_engine_set_fx(e, 0, 0, 7, 0.5f, true), -2);
    CHECK_EQ(fn_kavrel_engine_set_fx(e, 0, 3, 1, 0.5f, true), -2);
    CHECK_EQ(fn_kavrel_engine_set_fx_owned(e, 0, 1, 9, 0.5f, true, 7), 0);

    /* Routing and test tone. */
    CHECK_EQ(fn_kavrel_engine_set_audio_routing(NULL, 3), -2);
    CHECK_EQ(fn_kavrel_engine_set_audio_routing(e, 2), 0);
    CHECK_EQ(fn_kavrel_engine_play_test_tone(NULL, 6, 0), -1);
    CHECK_EQ(fn_kavrel_engine_play_test_tone(e, 6, 0), -2);
    CHECK_EQ(fn_kavrel_engine_play_test_tone(e, 0, 1), 0);
    CHECK_EQ(fn_kavrel_engine_stop_test_tone(e), 0);

    /* Performance family. */
    CHECK_EQ(fn_kavrel_engine_trigger_sampler(e, 200, 1.0f), -2);
    CHECK_EQ(fn_kavrel_engine_trigger_sampler(e, 3, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_sampler_stop(e, 255), 0);
    CHECK_EQ(fn_kavrel_engine_sampler_stop(e, 64), -2);
    CHECK_EQ(fn_kavrel_engine_set_ai_layer_state(e, 0xFF, -40.0f, 9), 0);
    CHECK_EQ(fn_kavrel_engine_queue_pre_trigger(e, 0, 8, 0, 1.0, 0.0, 0, false), -2);
    CHECK_EQ(fn_kavrel_engine_queue_pre_trigger(e, 0, 1, 9, 16.0, 4.0, 0, true), 0);
    CHECK_EQ(fn_kavrel_engine_arm_mix_point_link(e, 2, 2, 0.0, 0.0), -2);

    /* A generated WAV file into a sampler pad and onto the cue output. */
    snprintf(wav, sizeof wav, "/tmp/kavrel_c_host_%ld.wav", (long)clock());
    CHECK_EQ(write_wav(wav), 0);
    CHECK_EQ(fn_kavrel_engine_sampler_load_wav(e, 64, wav), -2);
    CHECK_EQ(fn_kavrel_engine_sampler_load_wav(e, 7, NULL), -1);
    CHECK_EQ(fn_kavrel_engine_sampler_load_wav(e, 7, wav), 0);
    CHECK_EQ(fn_kavrel_engine_trigger_sampler(e, 7, 1.0f), 0);
    CHECK_EQ(fn_kavrel_engine_audition_wav_pfl_start(e, wav), 0);
    CHECK_EQ(fn_kavrel_engine_audition_wav_pfl_stop(e), 0);
    remove(wav);

    /* JSON command entry. */
    CHECK_EQ(fn_kavrel_engine_push_command_json(e, NULL), -1);
    CHECK_EQ(fn_kavrel_engine_push_command_json(e, "{}"), -4);
    CHECK_EQ(fn_kavrel_engine_push_command_json(e, "{\"type\":\"set_crossfader\",\"position\":0.75}"), 0);

    /* Telemetry: the simulated device renders nothing by itself, so two polls copy one frame. */
    CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, NULL), -1);
    {
      unsigned char again[1080];
      CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, frame), 0);
      CHECK_EQ(fn_kavrel_engine_poll_telemetry(e, again), 0);
      CHECK(memcmp(frame, again, 8) == 0);
    }
    CHECK_EQ(fn_kavrel_engine_maintain(e), 0);
    text = fn_kavrel_engine_poll_telemetry_json(e);
    CHECK(text != NULL && text[0] == '{');
    fn_kavrel_engine_free_string(text);
    CHECK_EQ(fn_kavrel_engine_poll_spectrum(e, NULL), -1);
    CHECK_EQ(fn_kavrel_engine_poll_spectrum(e, bands), 0);
    CHECK(fn_kavrel_engine_deck_shadow_playhead_s(e, 4) == 0.0);
    CHECK(fn_kavrel_engine_watchdog_state(e) <= 3);

    /* Devices and features. */
    text = fn_kavrel_engine_list_audio_devices_json(e);
    CHECK(text != NULL && text[0] == '[');
    fn_kavrel_engine_free_string(text);
    text = fn_kavrel_engine_feature_availability_json();
    CHECK(text != NULL && strstr(text, "\"schema\"") != NULL);
    fn_kavrel_engine_free_string(text);

    CHECK_EQ(fn_kavrel_engine_stop(e), 0);
    fn_kavrel_engine_destroy(e);
    fn_kavrel_engine_destroy(NULL);
  }
  /* The library stays loaded until exit, so leak reports can still name its frames. */
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("c host: all checks passed\n");
  return 0;
}
