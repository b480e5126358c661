#pragma once
// Error value of the engine's io module and a small result type carrying it.

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace kavrel::engine::io {

enum class IoErrorKind {
  Io,                 // an operating-system error (or a missing file)
  UnsupportedFormat,  // a format, codec or setting we do not handle
  CorruptPayload,     // malformed audio or library data
  WavCodec,           // the WAV reader's or writer's own error
  Database,           // library database error, printed as its own text
  XmlParse,
  TooLarge,  // more decoded audio than the caller accepts; shown as its own text
  Cancelled, // the decode's watcher stopped it (decode_watch.h)
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Io;
  std::string message;
  // Set for kind Io when the system reported an error number (ENOENT for a missing file).
  std::error_code os_error{};

  static IoError os(std::error_code ec, std::string text) { return {IoErrorKind::Io, std::move(text), ec}; }
  static IoError os(std::error_code ec) { return {IoErrorKind::Io, ec.message(), ec}; }
  static IoError unsupported(std::string text) { return {IoErrorKind::UnsupportedFormat, std::move(text), {}}; }
  static IoError corrupt(std::string text) { return {IoErrorKind::CorruptPayload, std::move(text), {}}; }
  static IoError wav(std::string text) { return {IoErrorKind::WavCodec, std::move(text), {}}; }
  static IoError too_large(std::string text) { return {IoErrorKind::TooLarge, std::move(text), {}}; }
  static IoError cancelled() { return {IoErrorKind::Cancelled, "the decode was stopped", {}}; }

  bool is_not_found() const { return kind == IoErrorKind::Io && os_error == std::errc::no_such_file_or_directory; }
  // The text shown to users: a prefix per kind, then the message.
  std::string display() const;
};

// Either a value or an IoError.
template <class T>
class IoResult {
 public:
  IoResult(T value) : v_(std::move(value)) {}          // NOLINT(google-explicit-constructor)
  IoResult(IoError error) : v_(std::move(error)) {}    // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const IoError& error() const { return std::get<1>(v_); }
  IoError&& take_error() { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, IoError> v_;
};

struct Ok {};
using IoStatus = IoResult<Ok>;

}  // namespace kavrel::engine::io
