#pragma once
// gzip (RFC 1952) through zlib: a bounded reader of one compressed file and an encoder whose
// header carries no name, comment or extra field and a zero modification time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "io/io_error.h"

namespace kavrel::engine::imports::gzip {

// Output beyond this many bytes ends the read: a small file cannot inflate without bound.
inline constexpr std::size_t kMaxInflatedBytes = std::size_t{256} << 20;

struct OpenFailed {
  io::IoError error;  // the Io variant with the system's error
};
struct DecodeFailed {
  std::string message;  // the decoder's or reader's text
};
using InflateOutcome = std::variant<std::string, OpenFailed, DecodeFailed>;

// Inflates the gzip file at `path` (one member, trailer checked) into bytes, stopping with a
// DecodeFailed as soon as the output would pass `max_output` bytes.
InflateOutcome inflate_file(const std::string& path, std::size_t max_output = kMaxInflatedBytes);

// The gzip stream of `data` at the given level; an empty result only when zlib fails.
std::vector<std::uint8_t> deflate_bytes(std::string_view data, int level);

}  // namespace kavrel::engine::imports::gzip
