#pragma once
// Shared pieces of the lyrics tests: a scratch folder, file helpers and an ID3v2 tag builder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace lyrics_test {

namespace fs = std::filesystem;

inline const std::string kHashA(64, 'a');
inline const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The shared temporary folder, handing out paths as text for the lyrics calls.
struct ScratchDir : kavrel::test_support::TempDir {
  ScratchDir() : TempDir("kavrel-lyrics") {}
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline void put_be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline void put_synchsafe(Bytes& out, std::uint32_t v) {
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::uint8_t>((v >> s) & 0x7F));
}

inline void append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// One frame: id, content and format flags, sized for the tag's version.
inline Bytes frame(int version, const std::string& id, const Bytes& content, std::uint8_t format_flags = 0) {
  Bytes out;
  append(out, id);
  if (version == 3) {
    put_be32(out, static_cast<std::uint32_t>(content.size()));
  } else {
    put_synchsafe(out, static_cast<std::uint32_t>(content.size()));
  }
  out.push_back(0);
  out.push_back(format_flags);
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// An ID3v2 tag around a body, followed by a little stand-in audio.
inline Bytes tag(int version, const Bytes& body, std::uint8_t flags = 0) {
  Bytes out{'I', 'D', '3', static_cast<std::uint8_t>(version), 0, flags};
  put_synchsafe(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  for (int i = 0; i < 16; ++i) out.push_back(0xFF);
  return out;
}

// SYLT content: Latin-1 or UTF-8 texts, millisecond times.
inline Bytes sylt_content(std::uint8_t encoding, const std::string& lang,
                          const std::vector<std::pair<std::string, std::uint32_t>>& entries,
                          std::uint8_t format = 2, std::uint8_t type = 1) {
  Bytes out{encoding};
  append(out, lang);
  out.push_back(format);
  out.push_back(type);
  out.push_back(0);  // empty descriptor
  for (const auto& [text, ms] : entries) {
    append(out, text);
    out.push_back(0);
    put_be32(out, ms);
  }
  return out;
}

}  // namespace lyrics_test
