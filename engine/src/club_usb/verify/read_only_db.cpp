/*
 * Opens a SQLite file for reading and runs queries of which just the first row matters. Each query
 * prepares, steps once and finalizes its own statement, so nothing stays open between calls except
 * the connection.
 */
#include "club_usb/verify/read_only_db.h"

namespace kavrel::engine::club_usb {

std::string ReadOnlyDb::open(const std::filesystem::path& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) return {};
  // The message belongs to the connection, so it is copied before the close. Clearing db_ then
  // keeps the destructor from closing it twice.
  std::string why = last_error();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  return why;
}

ReadOnlyDb::TextRow ReadOnlyDb::first_text(const char* sql) const {
  TextRow out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
    out.error = last_error();
    return out;
  }
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(st, 0);
    out.ok = true;
    // A NULL value leaves the text empty with ok still true.
    if (text) out.text.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
  } else {
    out.error = rc == SQLITE_DONE ? std::string("query returned no rows") : last_error();
  }
  sqlite3_finalize(st);
  return out;
}

std::optional<std::int64_t> ReadOnlyDb::first_int(const char* sql) const {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::int64_t> out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_INTEGER) out = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return out;
}

}  // namespace kavrel::engine::club_usb
