#pragma once
// Helpers shared by the library database sources.

#include <type_traits>
#include <utility>

#include "crate_db/crate_db.h"
#include "crate_db/sqlite_layer.h"

namespace kavrel::engine::crate_db::detail {

// Runs a body that throws CrateDbError and returns its value (or success) as a result.
template <class F>
auto guarded(F&& body) {
  using T = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<T>) {
    try {
      body();
      return CrateStatus();
    } catch (CrateDbError& e) {
      return CrateStatus(std::move(e));
    }
  } else {
    try {
      return CrateResult<T>(body());
    } catch (CrateDbError& e) {
      return CrateResult<T>(std::move(e));
    }
  }
}

// Throws the error of a failed result.
inline void check(const CrateStatus& status) {
  if (!status) throw status.error();
}

void bind_track(sql::Statement& stmt, const TrackInsertRecord& record);
TrackSummary read_track(const sql::Statement& row);

}  // namespace kavrel::engine::crate_db::detail
