/* A C99 host that plans a 200-track set through the engine library's set-plan export, opened with
 * dlopen: the answer must be a plan and two calls must give the same bytes. It prints the answer's
 * FNV-1a 64 digest so that the answers of two builds can be compared.
 * Usage: engine_plan_host <path to libkavrel_engine.so> [file to write the answer to] */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kavrel/engine.h"

typedef char* (*plan_fn)(const char*);
typedef void (*free_fn)(char*);

static const char* const kGenres[] = {"Tech House", "House", "Deep House", "Techno", "Melodic House", "Disco"};

/* Appends formatted text to a growing buffer; exits on failure. */
static void put(char** buf, size_t* len, size_t* cap, const char* text) {
  size_t n = strlen(text);
  if (*len + n + 1 > *cap) {
    *cap = (*len + n + 1) * 2;
    *buf = realloc(*buf, *cap);
    if (*buf == NULL) exit(2);
  }
  memcpy(*buf + *len, text, n + 1);
  *len += n;
}

static char* request_text(int tracks) {
  char* buf = NULL;
  size_t len = 0, cap = 0;
  char item[512];
  int i;
  put(&buf, &len, &cap, "{\"schemaVersion\":1,\"tracks\":[");
  for (i = 0; i < tracks; ++i) {
    double u = (double)((i * 7919) % 1000) / 1000.0;
    sprintf(item,
            "%s{\"id\":\"t%04d\",\"uri\":\"file:///m/%d.flac\",\"title\":\"Song %d\",\"artist\":\"Artist %d\","
            "\"genre\":\"%s\",\"durationS\":%.3f,\"bpm\":%.3f,\"camelot\":\"%d%c\",\"energy\":%.3f,\"rating\":%d,"
            "\"analysed\":true,\"keyConfidence\":%.3f,\"energyConfidence\":%.3f}",
            i ? "," : "", i, i, i, i % 37, kGenres[i % 6], 180.0 + 240.0 * u, 118.0 + 14.0 * u, 1 + (i * 5) % 12,
            (i % 3) ? 'A' : 'B', 0.2 + 0.75 * (double)((i * 31) % 100) / 100.0, i % 6, 0.3 + 0.7 * u, 0.9 - 0.5 * u);
    put(&buf, &len, &cap, item);
  }
  put(&buf, &len, &cap,
      "],\"exclude\":[],\"prompt\":\"warm house into techno\",\"targetMinutes\":240,\"style\":\"club\","
      "\"pace\":\"club\",\"seed\":42,\"arcStartSecond\":0,\"moods\":[],\"phases\":[],\"curation\":\"deep_crate\","
      "\"surprise\":0.25,\"harmony\":{\"keyStyle\":\"balanced\",\"keyPriority\":0.5,\"bpmTolerance\":4}}");
  return buf;
}

static unsigned long long fnv1a64(const char* s) {
  unsigned long long h = 14695981039346656037ULL;
  for (; *s; ++s) {
    h ^= (unsigned char)*s;
    h *= 1099511628211ULL;
  }
  return h;
}

int main(int argc, char** argv) {
  void* lib;
  plan_fn plan;
  free_fn release;
  char *request, *first, *second;
  int failures = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: %s <libkavrel_engine.so> [answer file]\n", argv[0]);
    return 2;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  *(void**)&plan = dlsym(lib, "kavrel_engine_ai_plan_set_v2_json");
  *(void**)&release = dlsym(lib, "kavrel_engine_free_string");
  if (plan == NULL || release == NULL) {
    fprintf(stderr, "missing export\n");
    return 2;
  }
  request = request_text(200);
  first = plan(request);
  second = plan(request);
  if (first == NULL || second == NULL) {
    fprintf(stderr, "null answer\n");
    return 1;
  }
  if (strcmp(first, second) != 0) {
    fprintf(stderr, "two runs differ\n");
    ++failures;
  }
  if (strstr(first, "\"ok\":true") == NULL || strncmp(first, "{\"chapters\":[", 13) != 0) {
    fprintf(stderr, "not a plan: %.200s\n", first);
    ++failures;
  }
  printf("%016llx %lu\n", fnv1a64(first), (unsigned long)strlen(first));
  if (argc > 2) {
    FILE* f = fopen(argv[2], "wb");
    if (f == NULL || fputs(first, f) < 0 || fclose(f) != 0) ++failures;
  }
  release(first);
  release(second);
  free(request);
  /* The library stays loaded until exit: it keeps process-wide caches. */
  return failures ? 1 : 0;
}
