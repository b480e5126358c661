#include "lyrics/error.h"

#include "io/io_error.h"

namespace kavrel::engine::lyrics {

LyricsError LyricsError::from_io(const io::IoError& error) {
  if (error.kind == io::IoErrorKind::Io)
    return {LyricsErrorKind::Io, error.message, error.os_error};
  return unsupported(error.display());
}

std::string_view LyricsError::code() const noexcept {
  switch (kind) {
    case LyricsErrorKind::InvalidArgument:
      return "invalid_argument";
    case LyricsErrorKind::NotConfigured:
      return "not_configured";
    case LyricsErrorKind::Io:
      return "io";
    case LyricsErrorKind::Unsupported:
      return "unsupported";
  }
  return "io";
}

std::string LyricsError::display() const {
  switch (kind) {
    case LyricsErrorKind::InvalidArgument:
      return "invalid argument: " + text;
    case LyricsErrorKind::NotConfigured:
      return "lyrics store is not configured";
    case LyricsErrorKind::Io:
      return "lyrics I/O: " + text;
    case LyricsErrorKind::Unsupported:
      return "unsupported: " + text;
  }
  return text;
}

}  // namespace kavrel::engine::lyrics
