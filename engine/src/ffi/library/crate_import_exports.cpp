// C export that imports another program's library file into the library database.

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "ffi/library/crate_db_handle.h"
#include "ffi/guard.h"
#include "imports/library_file.h"

using namespace kavrel::engine;  // NOLINT

namespace {

// Unlike the exports' other helper, this one catches nothing, so it must be called inside the try
// of the export.
char* import_error_object(const std::string& sentence) {
  return ffi::json_to_c_char(nlohmann::json{{"ok", false}, {"error", sentence}});
}

}  // namespace

extern "C" {

KAVREL_EXPORT char* kavrel_engine_crate_import_file_json(KavrelCrateDbHandle* handle,
                                                         const char* path,
                                                         const char* format) noexcept {
  try {
    // Null or unreadable arguments give a null reply; later failures give an object with ok false
    // and a sentence.
    if (handle == nullptr || path == nullptr || format == nullptr) return nullptr;
    const auto path_text = ffi::read_text_arg(path);
    const auto hint_text = ffi::read_text_arg(format);
    if (!path_text || !hint_text) return nullptr;
    // The normalised hint, not the caller's spelling, goes to the resolver and is also quoted in
    // the error below.
    const std::string hint = imports::normalize_format_hint(*hint_text);
    const auto resolved = imports::resolve_import_format(hint, *path_text);
    if (!resolved) {
      return import_error_object(
          "unsupported or unrecognized format: unsupported crate import format `" + hint + "`");
    }
    // Reading and parsing run without the handle's lock; only persisting holds it.
    auto outcome = imports::import_library_file(*resolved, std::string(*path_text));
    // The outcome holds either a failure sentence or a report, so once this check has passed the
    // std::get below cannot throw.
    if (auto* failed = std::get_if<std::string>(&outcome)) return import_error_object(*failed);
    const auto& report = std::get<imports::LibraryImportReport>(outcome);
    {
      // The inner block releases the lock before the reply is built. An exception while persisting
      // releases it as well and ends in the catch below.
      std::lock_guard guard(handle->lock);
      const auto persisted = report.persist_to_db(handle->db);
      if (!persisted) return import_error_object(persisted.error().display());
    }
    // The counts and warnings come from the report of the parsing step; nothing is read back from
    // the database.
    return ffi::json_to_c_char(nlohmann::json{
        {"format", *resolved},
        {"importedValidCount", report.imported_valid_count},
        {"missingDriveMarkedOffline", report.missing_drive_marked_offline},
        {"ok", true},
        {"playlistCount", report.playlists.size()},
        {"skippedInvalidCount", report.skipped_invalid_count},
        {"warnings", report.warnings},
    });
  } catch (...) {
    return ffi::internal_panic_object("kavrel_engine_crate_import_file_json");
  }
}

}  // extern "C"
