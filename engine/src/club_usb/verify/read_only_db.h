#pragma once
// A SQLite database opened with the read-only flag and nothing else, for the verifier's
// single-row queries.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kavrel::engine::club_usb {

class ReadOnlyDb {
 public:
  // Empty text on success, else SQLite's error message.
  std::string open(const std::filesystem::path& path);
  ReadOnlyDb() = default;
  ReadOnlyDb(const ReadOnlyDb&) = delete;
  ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;
  ~ReadOnlyDb() { sqlite3_close_v2(db_); }

  sqlite3* get() const noexcept { return db_; }
  std::string last_error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

  struct TextRow {
    bool ok = false;
    std::string text;   // column 0 of the first row when ok
    std::string error;  // SQLite's message when not ok
  };
  TextRow first_text(const char* sql) const;
  // Column 0 of the first row, or nothing when the query fails or yields no row.
  std::optional<std::int64_t> first_int(const char* sql) const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kavrel::engine::club_usb
