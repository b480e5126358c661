/*
 * Turns a path or a bare extension into a format code, and a code into the hint string for the
 * decoding library. A path is first reduced to the extension of its file name, which is then
 * compared with a fixed list of spellings. The file itself is not opened, so a misnamed file gets
 * the code its name suggests, and an unlisted or absent extension gives no code.
 */
#include "io/audio_format.h"

#include <filesystem>

namespace kavrel::engine::io {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

// White space is stripped before dots: " .WAV " becomes "wav", but ". wav" keeps its inner space
// and matches nothing.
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

std::optional<std::string> path_extension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  // Gives nothing for "track", ".wav" and "song.", while "mix.v2.flac" gives "flac".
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
