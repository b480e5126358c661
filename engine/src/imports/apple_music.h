#pragma once
// The Apple Music (iTunes) library XML, a property list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imports/import_model.h"

namespace pugi {
class xml_node;
}

namespace kavrel::engine::imports::apple_music {

IoResult<LibraryImportReport> import_apple_music_xml_file(const std::string& path);
IoResult<LibraryImportReport> import_apple_music_xml(std::string_view text);

// The element following the `key` element whose trimmed text equals `key` (empty node when none).
pugi::xml_node find_dict_value(const pugi::xml_node& dict, std::string_view key);
// The trimmed text of that value; none when missing or without text.
std::optional<std::string> plist_string(const pugi::xml_node& dict, std::string_view key);
// That text as an unsigned decimal number (one optional "+").
std::optional<std::uint64_t> plist_u64(const pugi::xml_node& dict, std::string_view key);

}  // namespace kavrel::engine::imports::apple_music
