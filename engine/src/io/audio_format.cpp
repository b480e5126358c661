#include "io/audio_format.h"

#include <filesystem>

namespace kavrel::engine::io {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::optional<AudioFileFormat> audio_format_from_extension(std::string_view ext) {
  while (!ext.empty() && is_space(ext.front())) ext.remove_prefix(1);
  while (!ext.empty() && is_space(ext.back())) ext.remove_suffix(1);
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "wav" || lower == "wave") return AudioFileFormat::Wav;
  if (lower == "flac") return AudioFileFormat::Flac;
  if (lower == "mp3") return AudioFileFormat::Mp3;
  if (lower == "aac" || lower == "m4a" || lower == "mp4") return AudioFileFormat::AacMp4;
  if (lower == "aif" || lower == "aiff" || lower == "aifc") return AudioFileFormat::Aiff;
  if (lower == "ogg" || lower == "oga") return AudioFileFormat::Ogg;
  return std::nullopt;
}

const char* container_hint(AudioFileFormat format) {
  switch (format) {
    case AudioFileFormat::Wav: return "wav";
    case AudioFileFormat::Flac: return "flac";
    case AudioFileFormat::Mp3: return "mp3";
    case AudioFileFormat::AacMp4: return "m4a";
    case AudioFileFormat::Aiff: return "aiff";
    case AudioFileFormat::Ogg: return "ogg";
  }
  return "";
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::string> path_extension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

std::optional<AudioFileFormat> audio_format_from_path(const std::string& path) {
  const auto ext = path_extension(path);
  if (!ext) return std::nullopt;
  return audio_format_from_extension(*ext);
}

}  // namespace kavrel::engine::io
