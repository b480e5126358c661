/*
 * Fills the per-kind counter table once, in ascending order, so that find can search it by
 * halving.
 */
#include "hw_bridge/counters.h"

#include <algorithm>

namespace kavrel::engine {

KindCounters::KindCounters() {
  // 25 + 1 + 18 entries fill kKinds exactly; another kind needs a larger array.
  std::size_t i = 0;
  for (std::uint16_t k = 1; k <= 25; ++k) entries_[i++].kind = k;
  entries_[i++].kind = 100;
  for (std::uint16_t k = 200; k <= 217; ++k) entries_[i++].kind = k;
}

KindCount* KindCounters::find(std::uint16_t kind) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), kind,
                             [](const KindCount& e, std::uint16_t k) { return e.kind < k; });
  return it != entries_.end() && it->kind == kind ? &*it : nullptr;
}

}  // namespace kavrel::engine
