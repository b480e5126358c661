/* What the C99 hosts that resolve many exports share: the opened engine library, its exports resolved by name with the
 * header's own signatures, and the failed-check count. One host per program, so the definitions
 * are static. */
#ifndef KAVREL_C_HOST_SUPPORT_H
#define KAVREL_C_HOST_SUPPORT_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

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

#endif
