// The technique catalogue carried in the library: its public view and its revision.
#include "ffi/guard.h"
#include "kavrel/engine.h"
#include "repertoire/repertoire.h"

extern "C" {

KAVREL_EXPORT char* kavrel_engine_repertoire_json(void) noexcept {
  try {
    const auto& cell = kavrel::engine::repertoire::Repertoire::get();
    if (!cell) return nullptr;
    return kavrel::engine::ffi::to_c_string(kavrel::engine::repertoire::public_view_json(*cell));
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT uint64_t kavrel_engine_repertoire_revision(void) noexcept {
  try {
    const auto& cell = kavrel::engine::repertoire::Repertoire::get();
    return cell ? cell->revision : 0;
  } catch (...) {
    return 0;
  }
}
}
