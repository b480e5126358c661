#pragma once
// Hints that bring a view row's shared parts into the cache a few rows before a loop copies or
// releases them. Copying a shared record or text writes its reference count, which sits in a
// block of its own for every row; over tens of thousands of rows in sorted order those writes are
// cache misses one after another unless they are asked for ahead. A hint never faults and changes
// no value, so a wrong guess of where a count sits costs only the hint.

#include <QString>

#include <memory>

namespace kavrel::app::row_prefetch {

// How many rows ahead a loop asks for a row's blocks, and for what they point to.
inline constexpr std::size_t kNear = 6;
inline constexpr std::size_t kFar = 12;

inline void forWrite(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at, 1, 3);
#else
  (void)at;
#endif
}

inline void forRead(const void* at) {
#if defined(__GNUC__)
  __builtin_prefetch(at, 0, 3);
#else
  (void)at;
#endif
}

// The reference count of a record made by std::make_shared sits just before the record, in the
// same block; the record's first bytes come along.
template <class T>
inline void sharedCount(const std::shared_ptr<T>& ref) {
  if (const T* p = ref.get()) {
    forWrite(reinterpret_cast<const char*>(p) - 2 * sizeof(void*));
    forRead(p);
  }
}

// The header (with the reference count) of a text's shared data.
inline void textCount(const QString& text) {
  if (const auto* d = const_cast<QString&>(text).data_ptr().d_ptr()) forWrite(d);
}

}  // namespace kavrel::app::row_prefetch
