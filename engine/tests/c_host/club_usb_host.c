/* A C99 host of the club USB exports: opens the engine library with dlopen, imports a generated
 * playlist of WAV files into a new library database, exports it for each player profile to a stick
 * folder and to a freshly made exFAT stick image, verifies the stick, settles it with the recover
 * export and runs the older Pioneer export. The sqlite3 program gives the imported tracks a grid,
 * a section and two hot cues, as analysis and the DJ would. On the images, jq reads the answers,
 * the published Pioneer reader (node and rekordbox-parser, when installed) counts what the
 * verifier counted, and fsck.exfat checks the file system after unmounting.
 * Usage: engine_club_usb_host <path to libkavrel_engine.so>; KAVREL_SOURCE_DIR names the source
 * tree, where the reader script and the node modules are. */
#define _POSIX_C_SOURCE 200809L /* mkdtemp, setenv */
#include <dlfcn.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "host_support.h"
#include "kavrel/club_usb.h"
#include "kavrel/crate_db.h"
#include "kavrel/engine.h"

static int has(const char* text, const char* piece) { return text != NULL && strstr(text, piece) != NULL; }

/* The first line that `command` prints (through the shell), without its newline; "" when it
 * prints nothing or fails to start. */
static void first_line(const char* command, char* out, size_t size) {
  FILE* p = popen(command, "r");
  out[0] = '\0';
  if (p == NULL) return;
  if (fgets(out, (int)size, p) == NULL) out[0] = '\0';
  out[strcspn(out, "\n")] = '\0';
  pclose(p);
}

static void write_text(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fputs(text ? text : "null", f);
  fclose(f);
}

static void pause_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

/* An exFAT stick image attached to a loop device and mounted by its FUSE driver, which runs in
 * the foreground as our child so that unmounting can wait for it to write everything back. */
struct image {
  char file[512];
  char mount[256];
  char loop[64];
  pid_t driver;
};

/* Why this machine cannot mount images, or NULL when it can. */
static const char* images_unavailable(void) {
  if (geteuid() != 0) return "mounting images needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (system("command -v mkfs.exfat mount.exfat-fuse fsck.exfat losetup fusermount jq >/dev/null 2>&1") != 0)
    return "exFAT, loop or FUSE tools are missing";
  return NULL;
}

/* Makes a 64 MiB exFAT image in `dir` and mounts it under /mnt; 0 on success. */
static int image_mount(struct image* im, const char* dir, int n) {
  char command[1024];
  struct stat parent, st;
  int i, fd;
  snprintf(im->file, sizeof im->file, "%s/stick-%d.img", dir, n);
  snprintf(im->mount, sizeof im->mount, "/mnt/kavrel-clubusb-host-%ld-%d", (long)getpid(), n);
  im->loop[0] = '\0';
  im->driver = -1;
  fd = open(im->file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  close(fd);
  if (truncate(im->file, 64L << 20) != 0) return -1;
  snprintf(command, sizeof command, "mkfs.exfat -L STICK '%s' >/dev/null 2>&1", im->file);
  if (system(command) != 0) return -1;
  snprintf(command, sizeof command, "losetup -f --show '%s'", im->file);
  first_line(command, im->loop, sizeof im->loop);
  if (im->loop[0] == '\0') return -1;
  if (mkdir(im->mount, 0755) != 0 || stat("/mnt", &parent) != 0) return -1;
  im->driver = fork();
  if (im->driver < 0) return -1;
  if (im->driver == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execlp("mount.exfat-fuse", "mount.exfat-fuse", "-d", im->loop, im->mount, (char*)NULL);
    _exit(127);
  }
  for (i = 0; i < 200; ++i) {
    int status;
    if (stat(im->mount, &st) == 0 && st.st_dev != parent.st_dev) return 0;
    if (waitpid(im->driver, &status, WNOHANG) == im->driver) {
      im->driver = -1;
      return -1;
    }
    pause_ms(50);
  }
  return -1;
}

/* Unmounts, waits for the driver (killing it after ten seconds), detaches the loop device and
 * removes the mount point. */
static void image_unmount(struct image* im) {
  char command[512];
  int i, status;
  if (im->driver > 0) {
    snprintf(command, sizeof command, "fusermount -u '%s'", im->mount);
    if (system(command) != 0) fprintf(stderr, "could not unmount %s\n", im->mount);
    for (i = 0; i < 200 && waitpid(im->driver, &status, WNOHANG) == 0; ++i) pause_ms(50);
    if (i == 200) {
      kill(im->driver, SIGKILL);
      waitpid(im->driver, &status, 0);
    }
    im->driver = -1;
  }
  if (im->loop[0] != '\0') {
    snprintf(command, sizeof command, "losetup -d '%s'", im->loop);
    if (system(command) != 0) fprintf(stderr, "could not detach %s\n", im->loop);
    im->loop[0] = '\0';
  }
  rmdir(im->mount);
}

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
      CHECK(write_sine_wav(path, 330.0 + 110.0 * i, 44100, 44100) == 0);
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
             "SELECT id, 'intro', 0, 0.5 FROM tracks; INSERT INTO hot_cues (track_id, slot, position_s) "
             "SELECT id, 0, 0.25 FROM tracks UNION ALL SELECT id, 1, 0.5 FROM tracks\"",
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
    /* The same exports onto exFAT stick images, read back by outside programs. */
    if (images_unavailable() != NULL) {
      printf("club USB host: exFAT image runs skipped: %s\n", images_unavailable());
    } else {
      const char* source = getenv("KAVREL_SOURCE_DIR");
      char answer[600], command[4096], line[256], counts[256];
      int reader;
      snprintf(answer, sizeof answer, "%s/answer.json", dir);
      snprintf(command, sizeof command,
               "command -v node >/dev/null && test -f '%s/.cache/node-tools/node_modules/rekordbox-parser/package.json'",
               source ? source : "/nonexistent");
      reader = source != NULL && system(command) == 0;
      if (!reader) printf("club USB host: node or rekordbox-parser is not installed, the reader check is skipped\n");
      for (i = 0; i < 3; ++i) {
        struct image im;
        const int pioneer = strcmp(profiles[i], "denon_engine_dj") != 0;
        if (image_mount(&im, dir, i) != 0) {
          fprintf(stderr, "%s: the exFAT image did not mount\n", profiles[i]);
          ++failures;
          image_unmount(&im);
          continue;
        }
        snprintf(request, sizeof request, "{\"targetProfile\":\"%s\"}", profiles[i]);
        text = fn_kavrel_engine_export_club_usb_json(db, im.mount, request);
        write_text(answer, text);
        snprintf(command, sizeof command,
                 "jq -r '\"\\(.ok) \\(.status) \\(.phase) \\(.report | length) \\(.report.trackCount)\"' '%s'", answer);
        first_line(command, line, sizeof line);
        CHECK(strcmp(line, "true committed complete 20 3") == 0);
        if (strcmp(line, "true committed complete 20 3") != 0) fprintf(stderr, "%s: %s\n", profiles[i], text ? text : "(null)");
        fn_kavrel_engine_free_string(text);

        text = fn_kavrel_engine_verify_club_usb_json(im.mount, profiles[i]);
        write_text(answer, text);
        fn_kavrel_engine_free_string(text);
        snprintf(command, sizeof command,
                 "jq -r '.verifyReport | \"\\(.passed) \\(.verifiedTracks) \\(.verifiedPlaylists) \\(.verifiedHotCues)\"' '%s'",
                 answer);
        first_line(command, counts, sizeof counts);
        CHECK(strcmp(counts, pioneer ? "true 3 0 6" : "true 3 0 0") == 0);
        if (strcmp(counts, pioneer ? "true 3 0 6" : "true 3 0 0") != 0) fprintf(stderr, "%s: verified %s\n", profiles[i], counts);
        if (pioneer && reader) {
          /* The published reader counts the same tracks, playlists and hot cues. */
          snprintf(command, sizeof command,
                   "NODE_PATH='%s/.cache/node-tools/node_modules' node '%s/engine/tests/device_formats/read_device_files.js' "
                   "'%s/PIONEER/rekordbox/export.pdb' $(find '%s/PIONEER/USBANLZ' -name ANLZ0000.EXT | sort) | "
                   "jq -r '\"true \\(.pdb.tracks | length) \\(.pdb.playlistTree | length) "
                   "\\([.anlz[].pco2[] | select(.type == 1) | .cues | length] | add // 0)\"'",
                   source, source, im.mount, im.mount);
          first_line(command, line, sizeof line);
          CHECK(strcmp(line, counts) == 0);
          if (strcmp(line, counts) != 0) fprintf(stderr, "%s: verifier %s, reader %s\n", profiles[i], counts, line);
        }
        text = fn_kavrel_engine_recover_club_usb_json(im.mount);
        CHECK(has(text, "{\"ok\":true,\"recovered\":[]}"));
        fn_kavrel_engine_free_string(text);

        image_unmount(&im);
        snprintf(command, sizeof command, "fsck.exfat -n '%s' >/dev/null 2>&1", im.file);
        CHECK(system(command) == 0);
      }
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
