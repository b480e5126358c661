#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel::contracts {

// True for the characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c) noexcept;

// The text without Unicode white space at either end. Bytes that are not valid UTF-8 are never
// trimmed.
std::string_view trim_unicode(std::string_view text) noexcept;

// The text with ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

// The bytes decoded as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// An owned NUL-terminated copy of `text` for a C caller, allocated with malloc (the libraries'
// free_string exports release it). Null when the text holds a NUL byte or memory runs out.
char* to_c_string(std::string_view text) noexcept;

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t utf8_length(std::string_view text) noexcept;

// Decodes one character of valid-or-not UTF-8 at `pos`; returns the number of bytes taken
// (0 at the end) and sets `out`, or U+FFFD with the length of the invalid sequence.
std::size_t utf8_next(std::string_view text, std::size_t pos, char32_t& out) noexcept;

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace kavrel::contracts
