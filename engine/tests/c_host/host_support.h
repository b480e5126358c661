/* What the C99 hosts that resolve many exports share: the opened engine library, its exports resolved by name with the
 * header's own signatures, and the failed-check count. One host per program, so the definitions
 * are static. */
#ifndef KAVREL_C_HOST_SUPPORT_H
#define KAVREL_C_HOST_SUPPORT_H

#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* lib;
static int failures;

static inline void* sym(const char* name) {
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

#define CHECK(cond)                                                     \
  do {                                                                  \
    if (!(cond)) {                                                      \
      fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                       \
    }                                                                   \
  } while (0)

static void put_le(unsigned char* at, unsigned long v, int bytes) {
  int i;
  for (i = 0; i < bytes; ++i) at[i] = (unsigned char)((v >> (8 * i)) & 0xFF);
}

/* Writes `frames` frames of a 16-bit stereo sine at `hz` and `rate` as a WAV file; 0 on success. */
static int write_sine_wav(const char* path, double hz, unsigned long rate, unsigned long frames) {
  FILE* f = fopen(path, "wb");
  unsigned char h[44];
  unsigned long data = frames * 4, i;
  if (f == NULL) return -1;
  memcpy(h, "RIFF", 4);
  put_le(h + 4, data + 36, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4); /* fmt chunk size */
  put_le(h + 20, 1, 2);  /* PCM */
  put_le(h + 22, 2, 2);  /* channels */
  put_le(h + 24, rate, 4);
  put_le(h + 28, rate * 4, 4);
  put_le(h + 32, 4, 2);
  put_le(h + 34, 16, 2);
  memcpy(h + 36, "data", 4);
  put_le(h + 40, data, 4);
  fwrite(h, 1, sizeof h, f);
  for (i = 0; i < frames; ++i) {
    short v = (short)(8000.0 * sin(2.0 * 3.14159265358979 * hz * (double)i / (double)rate));
    unsigned char b[4];
    b[0] = (unsigned char)(v & 0xFF), b[1] = (unsigned char)((v >> 8) & 0xFF);
    b[2] = b[0], b[3] = b[1];
    fwrite(b, 1, 4, f);
  }
  return fclose(f) == 0 ? 0 : -1;
}

#endif
