#pragma once

// Marks a function of the C interface of a KavrelDJ library.
#if defined(__GNUC__)
#define KAVREL_EXPORT __attribute__((visibility("default")))
#else
#define KAVREL_EXPORT
#endif

#ifdef __cplusplus
#define KAVREL_NOEXCEPT noexcept
#else
#define KAVREL_NOEXCEPT
#endif
