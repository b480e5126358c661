#pragma once
// Whole-track sample buffers: hundreds of megabytes written once, front to back. Asking the
// kernel for huge pages on them turns about 500 first-touch page faults per 2 MB into one.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavrel::engine::io {

// Reserves room for `count` samples and marks the reserved memory for transparent huge pages
// where the system offers them on request. Contents and size stay as they were; a system
// without them (or refusing the request) changes nothing.
inline void reserve_track_samples(std::vector<float>& samples, std::size_t count) {
  samples.reserve(count);
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(samples.data() + samples.size());
  const auto end = reinterpret_cast<std::uintptr_t>(samples.data() + samples.capacity());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kavrel::engine::io
