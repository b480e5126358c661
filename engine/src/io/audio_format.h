#pragma once
// Audio file format codes chosen from a file name's extension.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/text_util.h"

namespace kavrel::engine::io {

enum class AudioFileFormat : std::uint8_t { Wav = 0, Flac = 1, Mp3 = 2, AacMp4 = 3, Aiff = 4, Ogg = 5 };

// Trims white space, drops leading dots, compares ASCII case-insensitively. Never fails.
std::optional<AudioFileFormat> audio_format_from_extension(std::string_view extension);

// The container hint handed to the decoding library for a format ("wav", "flac", ...).
const char* container_hint(AudioFileFormat format);

// The extension of a path's file name (after its last dot, the dot not being the first
// character), when it is non-empty and valid UTF-8.
std::optional<std::string> path_extension(const std::string& path);

// The format of a path from its extension.
std::optional<AudioFileFormat> audio_format_from_path(const std::string& path);

using contracts::is_valid_utf8;

}  // namespace kavrel::engine::io
