#include "crate_db/sqlite_layer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace kavrel::engine::crate_db::sql {

void throw_sqlite(sqlite3* db, int rc) {
  std::string text = db ? with_system_reason(db, sqlite3_errmsg(db)) : sqlite3_errstr(rc);
  throw CrateDbError::sqlite(std::move(text));
}

void throw_sqlite(std::string text) { throw CrateDbError::sqlite(std::move(text)); }

std::string with_system_reason(sqlite3* db, std::string text, const std::string& path) {
  if (db == nullptr) return text;
  // SQLite keeps the system's error of the failures that can open or read no file; the others
  // ("database or disk is full", "attempt to write a readonly database") say it themselves.
  const int code = sqlite3_errcode(db) & 0xff;
  if (code != SQLITE_CANTOPEN && code != SQLITE_IOERR) return text;
  int error = sqlite3_system_errno(db);
  // A file SQLite cannot create (the database, or the write-ahead log and shared-memory files
  // beside it) is tried once more read-only, and that try's "No such file or directory" hides why
  // it could not be made: the folder cannot be written.
  if (code == SQLITE_CANTOPEN && error == ENOENT) {
    const char* named = path.empty() ? sqlite3_db_filename(db, "main") : path.c_str();
    if (named != nullptr && *named != '\0') {
      const std::filesystem::path folder = std::filesystem::path(named).parent_path();
      const std::string where = folder.empty() ? std::string(".") : folder.string();
      if (::faccessat(AT_FDCWD, where.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM))
        error = errno;
    }
  }
  if (error == 0) return text;
  return text + " (" + std::strerror(error) + ")";
}

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw_sqlite(db, rc);
  }
  if (!stmt_) throw_sqlite("empty SQL statement");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

void Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
}

void Statement::bind_null(int index) { check_bind(sqlite3_bind_null(stmt_, index)); }

void Statement::bind_text(int index, std::string_view value) {
  check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
}

void Statement::bind_text(int index, const std::optional<std::string>& value) {
  if (value) bind_text(index, std::string_view(*value));
  else bind_null(index);
}

void Statement::bind_real(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
}

void Statement::bind_real(int index, std::optional<double> value) {
  if (value) bind_real(index, *value);
  else bind_null(index);
}

void Statement::bind_int(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind_int(int index, std::optional<int64_t> value) {
  if (value) bind_int(index, *value);
  else bind_null(index);
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Keep the message of the failed step before the statement is reset.
  std::string text = with_system_reason(db_, sqlite3_errmsg(db_));
  sqlite3_reset(stmt_);
  throw_sqlite(std::move(text));
}

void Statement::execute() {
  while (step()) {
  }
}

void Statement::column_type_error(int col, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, col);
  throw_sqlite(std::string("invalid column type ") + type_name(sqlite3_column_type(stmt_, col)) +
               " at index " + std::to_string(col) + " (" + (name ? name : "?") + "), expected " +
               wanted);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) column_type_error(col, "TEXT");
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

double Statement::real(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) column_type_error(col, "REAL");
  return sqlite3_column_double(stmt_, col);
}

std::optional<double> Statement::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

int64_t Statement::int64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) column_type_error(col, "INTEGER");
  return sqlite3_column_int64(stmt_, col);
}

std::optional<int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

int32_t Statement::int32(int col) const {
  const int64_t v = int64(col);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    throw_sqlite("integer " + std::to_string(v) + " out of range at index " + std::to_string(col));
  }
  return static_cast<int32_t>(v);
}

std::optional<int32_t> Statement::opt_int32(int col) const {
  if (is_null(col)) return std::nullopt;
  return int32(col);
}

Connection::Connection(const std::string& path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db_ ? with_system_reason(db_, sqlite3_errmsg(db_), path) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw_sqlite(std::move(text));
  }
  sqlite3_extended_result_codes(db_, 0);
}

Connection::~Connection() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = with_system_reason(db_, err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    throw_sqlite(std::move(text));
  }
}

std::unique_ptr<Statement> Connection::prepare(std::string_view sql) {
  return std::make_unique<Statement>(db_, sql);
}

CachedStatement Connection::cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->sql == sql) {
      // Still held by an outer caller: hand out a separate statement rather than reset that one.
      if (it->stmt.use_count() > 1) return CachedStatement(std::make_shared<Statement>(db_, sql));
      cache_.splice(cache_.begin(), cache_, it);
      cache_.front().stmt->reset();
      return CachedStatement(cache_.front().stmt);
    }
  }
  auto stmt = std::make_shared<Statement>(db_, sql);
  cache_.push_front(Entry{std::string(sql), stmt});
  if (cache_.size() > kStatementCacheCapacity) cache_.pop_back();
  return CachedStatement(std::move(stmt));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

Transaction::Transaction(Connection& conn, Begin begin) : conn_(conn) {
  conn_.exec(begin == Begin::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  if (open_ && conn_.in_transaction()) sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  // A failed COMMIT throws with the transaction still open; the destructor rolls it back.
  conn_.exec("COMMIT");
  open_ = false;
}

}  // namespace kavrel::engine::crate_db::sql
