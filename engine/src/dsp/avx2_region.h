#pragma once
// A stretch of source compiled for AVX2, lambdas included, while the rest of the file stays
// compiled for the baseline (the callers pick the AVX2 code at run time). GCC takes a target
// region; clang ignores that and takes the target attribute applied to every function of the
// region instead.

#if defined(__clang__)
#define KAVREL_AVX2_REGION_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define KAVREL_AVX2_REGION_END _Pragma("clang attribute pop")
#else
#define KAVREL_AVX2_REGION_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define KAVREL_AVX2_REGION_END _Pragma("GCC pop_options")
#endif
