#pragma once
// Thin access layer over SQLite: prepared statements with typed binding and checked column
// reads, a per-connection statement cache and deferred transactions. Failures are thrown as
// CrateDbError inside the library database code and turned into result values at the CrateDb
// interface.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crate_db/error.h"

namespace kavrel::engine::crate_db::sql {

[[noreturn]] void throw_sqlite(sqlite3* db, int rc);
[[noreturn]] void throw_sqlite(std::string text);
// `text` followed by the operating system's reason (" (No space left on device)") when the last
// failure on `db` was one of the file system's; `text` alone otherwise. `path` names the database
// file when `db` cannot tell it (an open that failed).
std::string with_system_reason(sqlite3* db, std::string text, const std::string& path = {});

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Clears the previous run and its bound values.
  void reset();
  int parameter_count() const;

  void bind_null(int index);
  void bind_text(int index, std::string_view value);
  void bind_text(int index, const std::string& value) { bind_text(index, std::string_view(value)); }
  void bind_text(int index, const char* value) { bind_text(index, std::string_view(value)); }
  void bind_text(int index, const std::optional<std::string>& value);
  void bind_real(int index, double value);
  void bind_real(int index, std::optional<double> value);
  void bind_int(int index, int64_t value);
  void bind_int(int index, std::optional<int64_t> value);

  // Advances one row: true with a row ready, false when done.
  bool step();
  // Runs to completion, ignoring returned rows.
  void execute();

  // Column reads. A value of the wrong SQL type (or out of the wanted range) throws.
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  double real(int col) const;
  std::optional<double> opt_real(int col) const;
  int64_t int64(int col) const;
  std::optional<int64_t> opt_int64(int col) const;
  int32_t int32(int col) const;
  std::optional<int32_t> opt_int32(int col) const;
  bool is_null(int col) const;

 private:
  [[noreturn]] void column_type_error(int col, const char* wanted) const;
  void check_bind(int rc) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement taken from the cache; resets it when released.
class CachedStatement {
 public:
  explicit CachedStatement(std::shared_ptr<Statement> stmt) : stmt_(std::move(stmt)) {}
  ~CachedStatement() {
    if (stmt_) stmt_->reset();
  }
  CachedStatement(CachedStatement&&) = default;
  Statement* operator->() const { return stmt_.get(); }
  Statement& operator*() const { return *stmt_; }

 private:
  std::shared_ptr<Statement> stmt_;
};

class Connection {
 public:
  static constexpr size_t kStatementCacheCapacity = 16;

  // Opens read-write, creating a missing file, without a per-connection mutex.
  explicit Connection(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* raw() const { return db_; }

  // Runs one or more statements without parameters.
  void exec(const std::string& sql);
  // A statement prepared for this use only.
  std::unique_ptr<Statement> prepare(std::string_view sql);
  // A statement from the per-connection cache, keyed by its SQL text (least recently used out).
  CachedStatement cached(std::string_view sql);
  size_t cached_count() const { return cache_.size(); }
  bool in_transaction() const;

 private:
  struct Entry {
    std::string sql;
    std::shared_ptr<Statement> stmt;
  };
  sqlite3* db_ = nullptr;
  std::list<Entry> cache_;  // most recently used first
};

// A transaction that rolls back unless committed. Deferred by default: the write lock is taken by
// the first write. A transaction that reads before it writes takes it up front (immediate): when a
// deferred one's read must become a write while another connection writes, SQLite answers "database
// is locked" at once instead of waiting out the busy time-out (waiting could deadlock two readers
// that both want to write).
class Transaction {
 public:
  enum class Begin { deferred, immediate };
  explicit Transaction(Connection& conn, Begin begin = Begin::deferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool open_ = true;
};

}  // namespace kavrel::engine::crate_db::sql
