#pragma once
// The error of every lyrics operation: a kind with a stable code and a display text.

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "contracts/expected.h"

namespace kavrel::engine::io {
struct IoError;
}

namespace kavrel::engine::lyrics {

// The error the last failed system call left in errno.
inline std::error_code last_os_error() { return {errno, std::generic_category()}; }

enum class LyricsErrorKind { InvalidArgument, NotConfigured, Io, Unsupported };

struct LyricsError {
  LyricsErrorKind kind = LyricsErrorKind::InvalidArgument;
  // The detail (invalid argument, unsupported) or the I/O error's own text.
  std::string text;
  std::error_code os_error{};

  static LyricsError invalid_argument(std::string detail) {
    return {LyricsErrorKind::InvalidArgument, std::move(detail), {}};
  }
  static LyricsError not_configured() { return {LyricsErrorKind::NotConfigured, {}, {}}; }
  static LyricsError io(std::error_code ec) { return {LyricsErrorKind::Io, ec.message(), ec}; }
  // An I/O error that carries a text of its own instead of a system error number.
  static LyricsError io_text(std::string text) {
    return {LyricsErrorKind::Io, std::move(text), {}};
  }
  static LyricsError unsupported(std::string detail) {
    return {LyricsErrorKind::Unsupported, std::move(detail), {}};
  }
  // The io module's error: its operating-system variant stays an I/O error, every other variant
  // becomes unsupported with the io error's complete display text.
  static LyricsError from_io(const io::IoError& error);

  std::string_view code() const noexcept;
  std::string display() const;
};

// What an operation without a value returns on success.
struct Done {};

template <class T>
using LyricsResult = contracts::Expected<T, LyricsError>;

inline contracts::Unexpected<LyricsError> fail(LyricsError e) {
  return contracts::unexpected(std::move(e));
}

}  // namespace kavrel::engine::lyrics
