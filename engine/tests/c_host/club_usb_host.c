/* A C99 host of the club USB exports: opens the engine library with dlopen, imports a generated
 * playlist of WAV files into a new library database, exports it to a stick folder for each player
 * profile, verifies the stick, settles it with the recover export and runs the older Pioneer
 * export. The sqlite3 program gives the imported tracks a grid and a section, as analysis would. Usage: engine_club_usb_host <path to libkavrel_engine.so> */
#define _POSIX_C_SOURCE 200809L /* mkdtemp, setenv */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_support.h"
#include "kavrel/club_usb.h"
#include "kavrel/crate_db.h"
#include "kavrel/engine.h"

/* Writes one second of a 16-bit stereo sine at `hz` as a WAV file; 0 on success. */
static int write_tone(const char* path, double hz) {
  enum { kRate = 44100, kFrames = 44100 };
  FILE* f = fopen(path, "wb");
  unsigned char h[44];
  unsigned long data = (unsigned long)kFrames * 4, riff = data + 36;
  int i;
  if (f == NULL) return -1;
  memcpy(h, "RIFF", 4);
  h[4] = riff & 0xFF, h[5] = (riff >> 8) & 0xFF, h[6] = (riff >> 16) & 0xFF, h[7] = (riff >> 24) & 0xFF;
  memcpy(h + 8, "WAVEfmt ", 8);
  h[16] = 16, h[17] = 0, h[18] = 0, h[19] = 0;
  h[20] = 1, h[21] = 0;
  h[22] = 2, h[23] = 0;
  h[24] = kRate & 0xFF, h[25] = (kRate >> 8) & 0xFF, h[26] = 0, h[27] = 0;
  h[28] = (kRate * 4) & 0xFF, h[29] = ((kRate * 4) >> 8) & 0xFF, h[30] = ((kRate * 4) >> 16) & 0xFF, h[31] = 0;
  h[32] = 4, h[33] = 0, h[34] = 16, h[35] = 0;
  memcpy(h + 36, "data", 4);
  h[40] = data & 0xFF, h[41] = (data >> 8) & 0xFF, h[42] = (data >> 16) & 0xFF, h[43] = (data >> 24) & 0xFF;
  fwrite(h, 1, sizeof h, f);
  for (i = 0; i < kFrames; ++i) {
    short v = (short)(8000.0 * sin(2.0 * 3.14159265358979 * hz * i / kRate));
    unsigned char b[4];
    b[0] = (unsigned char)(v & 0xFF), b[1] = (unsigned char)((v >> 8) & 0xFF);
    b[2] = b[0], b[3] = b[1];
    fwrite(b, 1, 4, f);
  }
  return fclose(f) == 0 ? 0 : -1;
}

static int has(const char* text, const char* piece) { return text != NULL && strstr(text, piece) != NULL; }

int main(int argc, char** argv) {
  static const char* const profiles[] = {"pioneer_dual_db", "denon_engine_dj", "universal_both"};
  char dir[] = "/tmp/kavrel-club-usb-host-XXXXXX";
  char path[1024], m3u[512], request[128], stick[512];
  KavrelCrateDbHandle* db = NULL;
  FILE* list;
  char* text;
  int i;
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libkavrel_engine.so>\n", argv[0]);
    return 2;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  if (mkdtemp(dir) == NULL) return 2;
  {
    RESOLVE(void, kavrel_engine_free_string, (char*));
    RESOLVE(int32_t, kavrel_engine_crate_open, (const char*, KavrelCrateDbHandle**));
    RESOLVE(void, kavrel_engine_crate_close, (KavrelCrateDbHandle*));
    RESOLVE(char*, kavrel_engine_crate_import_file_json, (KavrelCrateDbHandle*, const char*, const char*));
    RESOLVE(char*, kavrel_engine_inspect_usb_drive_json, (const char*));
    RESOLVE(char*, kavrel_engine_export_club_usb_json, (KavrelCrateDbHandle*, const char*, const char*));
    RESOLVE(char*, kavrel_engine_export_cdj_usb_json, (KavrelCrateDbHandle*, const char*));
    RESOLVE(char*, kavrel_engine_verify_club_usb_json, (const char*, const char*));
    RESOLVE(char*, kavrel_engine_recover_club_usb_json, (const char*));

    /* A library of three tones, imported from a playlist file. */
    snprintf(m3u, sizeof m3u, "%s/set.m3u", dir);
    list = fopen(m3u, "w");
    CHECK(list != NULL);
    if (list == NULL) return 1;
    for (i = 0; i < 3; ++i) {
      snprintf(path, sizeof path, "%s/tone%d.wav", dir, i);
      CHECK(write_tone(path, 330.0 + 110.0 * i) == 0);
      fprintf(list, "%s\n", path);
    }
    fclose(list);
    snprintf(path, sizeof path, "%s/library.db", dir);
    CHECK(fn_kavrel_engine_crate_open(path, &db) == 0);
    text = fn_kavrel_engine_crate_import_file_json(db, m3u, "m3u");
    CHECK(has(text, "\"ok\":true") && has(text, "\"importedValidCount\":3"));
    fn_kavrel_engine_free_string(text);
    /* The players need a beat grid and a phrase structure; an analysed library has both. */
    snprintf(path, sizeof path,
             "sqlite3 '%s/library.db' \"INSERT INTO beat_grids (track_id, bpm, first_beat_s, beats_json) "
             "SELECT id, 120, 0, '[0,0.5]' FROM tracks; INSERT INTO track_sections (track_id, label, start_s, end_s) "
             "SELECT id, 'intro', 0, 0.5 FROM tracks\"",
             dir);
    CHECK(system(path) == 0);

    /* Null arguments and texts that are not UTF-8 answer null. */
    CHECK(fn_kavrel_engine_export_club_usb_json(NULL, dir, NULL) == NULL);
    CHECK(fn_kavrel_engine_export_cdj_usb_json(db, NULL) == NULL);
    CHECK(fn_kavrel_engine_inspect_usb_drive_json("\xFF") == NULL);
    CHECK(fn_kavrel_engine_verify_club_usb_json(NULL, NULL) == NULL);
    CHECK(fn_kavrel_engine_recover_club_usb_json(NULL) == NULL);

    text = fn_kavrel_engine_inspect_usb_drive_json(dir);
    CHECK(has(text, "\"ok\":true") && has(text, "\"freeBytes\":"));
    fn_kavrel_engine_free_string(text);

    for (i = 0; i < 3; ++i) {
      snprintf(stick, sizeof stick, "%s/stick-%s", dir, profiles[i]);
      snprintf(request, sizeof request, "{\"targetProfile\":\"%s\"}", profiles[i]);
      text = fn_kavrel_engine_export_club_usb_json(db, stick, request);
      CHECK(has(text, "\"ok\":true") && has(text, "\"status\":\"committed\"") && has(text, "\"trackCount\":3"));
      if (!has(text, "\"ok\":true")) fprintf(stderr, "%s\n", text ? text : "(null)");
      fn_kavrel_engine_free_string(text);
      text = fn_kavrel_engine_verify_club_usb_json(stick, profiles[i]);
      CHECK(has(text, "\"passed\":true") && has(text, "\"verifiedTracks\":3"));
      fn_kavrel_engine_free_string(text);
      text = fn_kavrel_engine_recover_club_usb_json(stick);
      CHECK(has(text, "{\"ok\":true,\"recovered\":[]}"));
      fn_kavrel_engine_free_string(text);
    }
    text = fn_kavrel_engine_verify_club_usb_json(stick, "cdj");
    CHECK(has(text, "\"error\":\"unknown target_profile `cdj`\""));
    fn_kavrel_engine_free_string(text);

    snprintf(stick, sizeof stick, "%s/stick-older", dir);
    text = fn_kavrel_engine_export_cdj_usb_json(db, stick);
    CHECK(has(text, "\"ok\":true") && has(text, "\"pdbPath\":\"PIONEER/rekordbox/export.pdb\"") &&
          has(text, "\"trackCount\":3"));
    fn_kavrel_engine_free_string(text);

    fn_kavrel_engine_crate_close(db);
  }
  snprintf(path, sizeof path, "rm -rf '%s'", dir);
  if (system(path) != 0) fprintf(stderr, "could not remove %s\n", dir);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("club USB host: all checks passed\n");
  return 0;
}
