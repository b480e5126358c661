#pragma once
// Small text helpers for reading HTTP/1.1 request heads, shared by the app's live tracklist server
// and the local account service. Plain C++ on byte strings: a head is ASCII where it matters, and
// nothing here looks at the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::http {

// The blanks a head's lines are trimmed of.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII letters in lower case; every other byte as it is.
inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Every part between the separators, empty ones included.
inline std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(by);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A whole number of decimal digits that fits; none for anything else (a sign, blanks, overflow).
inline std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t n = 0;
  for (const char d : text) {
    if (d < '0' || d > '9' || n > (INT64_MAX - (d - '0')) / 10) return std::nullopt;
    n = n * 10 + (d - '0');
  }
  return n;
}

}  // namespace kavrel::http
