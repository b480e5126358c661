/* The call log of the stand-in engines: each logged call appends one line to a fixed buffer; a
 * line that no longer fits is dropped whole. */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

static inline void stub_log_append(char* log, size_t capacity, size_t* length, const char* fmt, va_list ap) {
  const int n = vsnprintf(log + *length, capacity - *length, fmt, ap);
  if (n > 0 && *length + (size_t)n + 1 < capacity) {
    *length += (size_t)n;
    log[(*length)++] = '\n';
  }
  log[*length] = 0;
}
