/*
 * Turns an optional meter pair into JSON, refusing bad values before any output.
 */
#include "contracts/dbfs.h"

#include <cmath>

#include "contracts/json/writer.h"

namespace kavrel::contracts::dbfs {

bool is_valid(float v) noexcept { return std::isfinite(v) || (std::isinf(v) && v < 0.0f); }

bool serialize(json::Writer& w, const std::optional<Pair>& pair) {
  if (!pair) {
    w.null();
    return true;
  }
  // Both sides are tested before the array opens, so {-3, NaN} leaves the writer untouched.
  if (!is_valid((*pair)[0]) || !is_valid((*pair)[1])) return false;
  w.begin_array();
  for (const float v : *pair) {
    if (std::isinf(v)) {
      w.string("-inf");
    } else {
      w.f32(v);
    }
  }
  w.end_array();
  return true;
}

}  // namespace kavrel::contracts::dbfs
