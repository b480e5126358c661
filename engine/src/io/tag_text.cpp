/*
 * Turns raw tag bytes into clean UTF-8 text and reads numbers, tempos and star ratings from such
 * text. Frame bodies are decoded by their encoding byte and then pass through the same cleaning as
 * plain values, while the numeric parsers share one strict decimal reader. Nothing is kept between
 * calls, and a value that is empty or unusable comes back as nullopt.
 */
#include "io/tag_text.h"

#include <charconv>
#include <cmath>

namespace kavrel::engine::io {

namespace {

// Expects a code point that is not a surrogate and does not check for one; callers substitute
// kReplacement first. For example 0xE9 takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 code point at s[i]; returns its length (0 when malformed).
std::size_t decode_one(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  if (c < 0x80) { cp = c; return 1; }
  // Lead bytes C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF, so
  // both fall through to malformed.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // Reject overlong, surrogate and out-of-range forms at the second byte, like the standard
    // decoders do, so that the replacement covers the maximal invalid prefix.
    if (k == 1) {
      if (c == 0xE0 && cc < 0xA0) return 0;
      if (c == 0xED && cc > 0x9F) return 0;
      if (c == 0xF0 && cc < 0x90) return 0;
      if (c == 0xF4 && cc > 0x8F) return 0;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  return len;
}

// Length of the maximal invalid prefix at s[i] (at least 1).
std::size_t invalid_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) len = 3;
  else if (c >= 0xF0 && c <= 0xF4) len = 4;
  else return 1;
  // The tests below must match those in decode_one, or the replacement count changes. E2 82 41
  // gives 2, so one replacement is written and the 'A' survives; ED A0 80 gives 1 at each byte, so
  // three are written.
  std::size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) break;
    if (k == 1 && ((c == 0xE0 && cc < 0xA0) || (c == 0xED && cc > 0x9F) || (c == 0xF0 && cc < 0x90) ||
                   (c == 0xF4 && cc > 0x8F)))
      break;
  }
  return k;
}

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp;
    const std::size_t n = decode_one(s, i, cp);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      append_utf8(out, kReplacement);
      // The length is at least 1, so the loop moves on even over garbage.
      i += invalid_len(s, i);
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  // Front.
  std::size_t b = 0;
  while (b < s.size()) {
    std::uint32_t cp;
    const std::size_t n = decode_one(s, b, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    b += n;
  }
  s.remove_prefix(b);
  // Back: step back over continuation bytes to the start of the last code point.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::uint32_t cp;
    const std::size_t n = decode_one(s, start, cp);
    // The decoded code point must reach exactly to the end. For a space followed by a stray 80,
    // start lands on the space, whose length 1 falls short, and trimming stops.
    if (n == 0 || start + n != s.size() || !is_unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::optional<std::string> clean_tag_value(std::string_view text) {
  // NULs and spaces can alternate, so passes repeat until one removes nothing. NUL, space, NUL,
  // "A" needs two passes to reach "A" and a third to see no change.
  for (;;) {
    const std::size_t before = text.size();
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    text = trim_unicode_space(text);
    if (text.size() == before) break;
  }
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> clean_genre_value(std::string_view text) {
  auto cleaned = clean_tag_value(text);
  if (!cleaned) return std::nullopt;
  // A view into cleaned, which has to outlive it; the result is copied out at the end.
  std::string_view rest = *cleaned;
  while (!rest.empty() && rest.front() == '(') {
    const auto close = rest.find(')');
    // Only numeric references are dropped: "(17)Rock" becomes "Rock", while "(RX)" and "()" stay
    // as they are. A value of nothing but numbers, such as "(4)(17)" or "17", yields nullopt
    // below.
    if (close == std::string_view::npos || !is_ascii_digits(rest.substr(1, close - 1))) break;
    rest = trim_unicode_space(rest.substr(close + 1));
  }
  if (rest.empty() || is_ascii_digits(rest)) return std::nullopt;
  return std::string(rest);
}

std::optional<double> parse_decimal(std::string_view text) {
  text = trim_unicode_space(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes no leading plus, so it is removed by hand; without this test "+-5" would
    // then read as -5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be a number, so "128 bpm" is refused. On a range error ptr still points
  // past the number, so this test can come before the look at ec.
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as float parsing does elsewhere.
    const bool negative = text.front() == '-';
    const bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                      text.find("e-") != std::string_view::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<double> parse_bpm_tag(std::string_view text) {
  const auto v = parse_decimal(text);
  // from_chars also accepts "nan", which would slip through both comparisons, hence the isfinite
  // test. The limits 40 and 240 are themselves accepted.
  if (!v || !std::isfinite(*v) || *v < 40.0 || *v > 240.0) return std::nullopt;
  return v;
}

std::optional<std::uint8_t> parse_rating_stars(std::string_view text) {
  text = trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The explicit length 4 is needed because the set begins with a NUL, which would otherwise end
    // the literal at once.
    std::size_t end = text.find_first_of(std::string_view("\0 |;", 4), start);
    if (end == std::string_view::npos) end = text.size();
    const auto x = parse_decimal(text.substr(start, end - start));
    start = end + 1;
    // Unreadable, zero, negative and NaN pieces are skipped; the first positive number decides
    // alone. "x|0|80" therefore gives 4 stars.
    if (!x || !(*x > 0.0)) continue;
    // The scale is chosen by size. Up to 5 the number is taken as stars, with 0.3 raised from 0 to
    // 1; up to 100 each started 20 counts as a star, so 50 gives 3.
    if (*x <= 5.0) return static_cast<std::uint8_t>(std::max(1.0, std::round(*x)));
    if (*x <= 100.0) return static_cast<std::uint8_t>(std::ceil(*x / 20.0));
    if (*x <= 255.0) {
      const int b = static_cast<int>(*x);
      // Values up to 100 were handled above, so this range starts at 2 stars.
      if (b <= 117) return 2;
      if (b <= 185) return 3;
      if (b <= 241) return 4;
      return 5;
    }
    // A number above 255 ends the search, even if later pieces would be usable.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> popm_byte_to_stars(std::uint8_t b) {
  // Zero yields no rating rather than zero stars. These steps differ from the text scale: byte 100
  // gives 2 stars here, while the text "100" gives 5.
  if (b == 0) return std::nullopt;
  if (b < 64) return 1;
  if (b < 128) return 2;
  if (b < 196) return 3;
  if (b < 255) return 4;
  return 5;
}

std::optional<std::string> decode_id3_frame_text(std::span<const std::uint8_t> body) {
  if (body.empty()) return std::nullopt;
  const std::uint8_t enc = body[0];
  const auto rest = body.subspan(1);
  std::string text;
  if (enc == 3) {
    text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
  } else if (enc == 1 || enc == 2) {
    std::size_t i = 0;
    bool big = enc == 2;
    // With encoding 1 the byte order mark sets the order and is skipped; without a mark the units
    // are read as little-endian.
    if (enc == 1 && rest.size() >= 2) {
      if (rest[0] == 0xFF && rest[1] == 0xFE) { big = false; i = 2; }
      else if (rest[0] == 0xFE && rest[1] == 0xFF) { big = true; i = 2; }
    }
    auto unit_at = [&](std::size_t k) -> std::uint16_t {
      return big ? static_cast<std::uint16_t>((rest[k] << 8) | rest[k + 1])
                 : static_cast<std::uint16_t>((rest[k + 1] << 8) | rest[k]);
    };
    // Needs two bytes per unit, so an odd last byte is ignored.
    while (i + 1 < rest.size()) {
      const std::uint16_t u = unit_at(i);
      if (u == 0) break;
      // Moving on before the surrogate tests means an unpaired high surrogate uses up only itself,
      // and the unit after it is decoded in its own right.
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < rest.size()) {
          const std::uint16_t lo = unit_at(i);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            i += 2;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(text, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (lo - 0xDC00));
            continue;
          }
        }
        append_utf8(text, kReplacement);
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        append_utf8(text, kReplacement);
      } else {
        append_utf8(text, u);
      }
    }
  } else {
    // Any other encoding byte is read as Latin-1, where each byte equals its code point.
    for (std::uint8_t b : rest) append_utf8(text, b);
  }
  return clean_tag_value(text);
}

}  // namespace kavrel::engine::io
