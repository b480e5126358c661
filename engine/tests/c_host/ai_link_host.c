/* A C99 host asking a simulated engine for a link preview through the public header only: no
 * track before loading, and none seen after loading two tracks made by sox, as nothing renders. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kavrel/engine.h"

extern char** environ;

static int failures;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* sox -n -r 44100 -c 2 <path> synth <seconds> sine <hz>, started without a shell. */
static int make_tone(const char* path, const char* hz) {
  char* argv[] = {"sox", "-n", "-r", "44100", "-c", "2", (char*)path, "synth", "4", "sine",
                  (char*)hz, NULL};
  pid_t pid;
  int status = 0;
  if (posix_spawnp(&pid, "sox", NULL, NULL, argv, environ) != 0) return -1;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
  void* lib;
  KavrelEngineHandle* (*create)(uint32_t, uint32_t);
  void (*destroy)(KavrelEngineHandle*);
  void (*free_string)(char*);
  int32_t (*load)(KavrelEngineHandle*, uint8_t, const char*, const char*);
  char* (*preview)(KavrelEngineHandle*, const char*);
  KavrelEngineHandle* e;
  char* text;
  char out_wav[256], in_wav[256];
  const char* request = "{\"outDeck\":0,\"inDeck\":1,\"style\":2,\"seed\":9,\"capBars\":8}";

  if (argc < 2) {
    fprintf(stderr, "usage: %s <libkavrel_engine.so>\n", argv[0]);
    return 2;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  *(void**)&create = dlsym(lib, "kavrel_engine_create_simulated");
  *(void**)&destroy = dlsym(lib, "kavrel_engine_destroy");
  *(void**)&free_string = dlsym(lib, "kavrel_engine_free_string");
  *(void**)&load = dlsym(lib, "kavrel_engine_load_track");
  *(void**)&preview = dlsym(lib, "kavrel_engine_ai_link_preview_json");
  if (!create || !destroy || !free_string || !load || !preview) {
    fprintf(stderr, "missing export\n");
    return 2;
  }
  e = create(48000, 512);
  CHECK(e != NULL);

  text = preview(e, request);
  CHECK(text != NULL && strcmp(text, "{\"error\":\"E_NO_TRACK\",\"field\":\"outDeck\","
                                     "\"message\":\"outDeck has no track loaded\",\"ok\":false}") == 0);
  free_string(text);

  snprintf(out_wav, sizeof out_wav, "/tmp/kavrel_ai_link_out_%ld.wav", (long)getpid());
  snprintf(in_wav, sizeof in_wav, "/tmp/kavrel_ai_link_in_%ld.wav", (long)getpid());
  CHECK(make_tone(out_wav, "220") == 0);
  CHECK(make_tone(in_wav, "330") == 0);
  /* The preview sees the decks through the telemetry, which only rendered blocks fill: the
   * simulated engine renders none, so its loaded decks still show as empty. */
  CHECK(load(e, 0, "out-track", out_wav) == 0);
  CHECK(load(e, 1, "in-track", in_wav) == 0);
  text = preview(e, request);
  CHECK(text != NULL && strcmp(text, "{\"error\":\"E_NO_TRACK\",\"field\":\"outDeck\","
                                     "\"message\":\"outDeck has no track loaded\",\"ok\":false}") == 0);
  if (text != NULL) printf("%s\n", text);
  free_string(text);

  destroy(e);
  remove(out_wav);
  remove(in_wav);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("ai link host: all checks passed\n");
  return 0;
}
