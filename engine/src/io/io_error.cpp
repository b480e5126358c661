/*
 * Builds an error's display text by putting a prefix for its kind before the message.
 */
#include "io/io_error.h"

namespace kavrel::engine::io {

std::string IoError::display() const {
  switch (kind) {
    case IoErrorKind::Io: return "io error: " + message;
    case IoErrorKind::UnsupportedFormat: return "unsupported or unrecognized format: " + message;
    case IoErrorKind::CorruptPayload: return "corrupt or malformed audio/library payload: " + message;
    case IoErrorKind::WavCodec: return "wav codec error: " + message;
    // These kinds show their message without a prefix, so it must make sense alone.
    case IoErrorKind::Database:
    case IoErrorKind::TooLarge:
    case IoErrorKind::Cancelled: return message;
    case IoErrorKind::XmlParse: return "xml parse error: " + message;
  }
  // Catches a value that no case names.
  return message;
}

}  // namespace kavrel::engine::io
