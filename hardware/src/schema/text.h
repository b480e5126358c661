#pragma once
// Small text helpers of the preset model.

#include <string>
#include <string_view>

namespace kavrel::hw {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Whether nothing is left of `text` after removing Unicode white space from both ends. Bytes
// that are not well-formed UTF-8 count as text.
bool is_blank(std::string_view text);

// ASCII capitals A to Z folded to small letters; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace kavrel::hw
