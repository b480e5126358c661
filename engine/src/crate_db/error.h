#pragma once
// Error and result types of the library database.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kavrel::engine::crate_db {

// The error of every library database operation.
struct CrateDbError {
  enum class Kind : uint8_t { Sqlite, Json, InvalidInput, Io };

  Kind kind = Kind::Sqlite;
  std::string message;
  std::string field;  // InvalidInput only: the offending field or query part

  static CrateDbError sqlite(std::string text) { return {Kind::Sqlite, std::move(text), {}}; }
  static CrateDbError json(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static CrateDbError invalid_input(std::string field_name, std::string text) {
    return {Kind::InvalidInput, std::move(text), std::move(field_name)};
  }
  static CrateDbError io(std::string text) { return {Kind::Io, std::move(text), {}}; }

  // The fixed display text ("sqlite error: ...", "json serialization error: ...", ...).
  std::string display() const;
};

// A value or a CrateDbError.
template <class T>
class CrateResult {
 public:
  CrateResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  CrateResult(CrateDbError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const CrateDbError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, CrateDbError> v_;
};

// Success without a value, or a CrateDbError.
class CrateStatus {
 public:
  CrateStatus() = default;
  CrateStatus(CrateDbError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const CrateDbError& error() const { return *error_; }

 private:
  std::optional<CrateDbError> error_;
};

}  // namespace kavrel::engine::crate_db
