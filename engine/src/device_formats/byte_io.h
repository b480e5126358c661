#pragma once
// Byte packing shared by the device-file writers and readers: little- and big-endian integers
// appended to a byte string, and a bounds-checked cursor over bytes that never reads past its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/expected.h"

namespace kavrel::engine::device_formats {

// The failure of a device-file reader; display() is the text a caller appends to its message.
struct FormatError {
  std::string text;
  const std::string& display() const noexcept { return text; }
};

template <class T>
using FormatResult = contracts::Expected<T, FormatError>;

inline contracts::Unexpected<FormatError> format_error(std::string text) {
  return contracts::unexpected(FormatError{std::move(text)});
}

inline void put_u8(std::string& out, std::uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
inline void put_u16le(std::string& out, std::uint32_t v) {
  put_u8(out, v);
  put_u8(out, v >> 8);
}
inline void put_u32le(std::string& out, std::uint32_t v) {
  put_u16le(out, v);
  put_u16le(out, v >> 16);
}
inline void put_u16be(std::string& out, std::uint32_t v) {
  put_u8(out, v >> 8);
  put_u8(out, v);
}
inline void put_u32be(std::string& out, std::uint32_t v) {
  put_u16be(out, v >> 16);
  put_u16be(out, v);
}
inline void set_u16le(std::string& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void set_u32le(std::string& out, std::size_t at, std::uint32_t v) {
  set_u16le(out, at, v & 0xFFFF);
  set_u16le(out, at + 2, v >> 16);
}
inline void set_u32be(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

inline std::uint8_t byte_at(std::string_view b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
inline std::uint16_t get_u16le(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(byte_at(b, at) | (byte_at(b, at + 1) << 8));
}
inline std::uint32_t get_u32le(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(get_u16le(b, at)) | (static_cast<std::uint32_t>(get_u16le(b, at + 2)) << 16);
}
inline std::uint16_t get_u16be(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>((byte_at(b, at) << 8) | byte_at(b, at + 1));
}
inline std::uint32_t get_u32be(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(get_u16be(b, at)) << 16) | get_u16be(b, at + 2);
}

// True when [at, at + len) lies inside a buffer of `size` bytes (no overflow).
inline bool in_bounds(std::size_t size, std::size_t at, std::size_t len) noexcept {
  return at <= size && len <= size - at;
}

}  // namespace kavrel::engine::device_formats
