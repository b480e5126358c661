/*
 * Walks text as UTF-8 one character at a time and builds counting, trimming and lossy repair on
 * that walk. The decoder takes at least one byte until the text ends and then returns 0, which is
 * what stops the loops that call it. Malformed input comes out as U+FFFD with the length to skip,
 * so those loops also get through damaged text. The strict validity check has its own decoding
 * loop and stops at the first bad sequence. No state is shared between calls.
 */
#include "contracts/text_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kavrel::contracts {

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::size_t utf8_next(std::string_view text, std::size_t pos, char32_t& out) noexcept {
  if (pos >= text.size()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = at(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // Narrowing the second byte rejects bad forms early: E0 needs A0 or more and F0 needs 90 or more
  // (no overlong forms), ED stops at 9F (no surrogates), F4 at 8F (nothing past U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    out = 0xFFFD;
    return 1;
  }
  std::size_t len = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (pos + len >= text.size()) {
      out = 0xFFFD;
      return len;
    }
    const unsigned char b = at(pos + len);
    const unsigned char min = i == 0 ? lo : 0x80;
    const unsigned char max = i == 0 ? hi : 0xBF;
    // The offending byte is not counted, so the next call starts on it: E2 82 41 gives U+FFFD with
    // length 2, then 'A'.
    if (b < min || b > max) {
      out = 0xFFFD;
      return len;
    }
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  out = cp;
  return len;
}

// Does no range check, so the caller must pass a scalar value. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  char32_t c = 0;
  while (const std::size_t n = utf8_next(bytes, pos, c)) {
    // A length of 3 alone does not prove a genuine U+FFFD, since the cut-off sequence F0 9F 98
    // also yields U+FFFD with length 3; hence the byte comparison.
    if (c == 0xFFFD && !(n == 3 && bytes.substr(pos, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

std::size_t utf8_length(std::string_view text) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  char32_t c = 0;
  while (const std::size_t n = utf8_next(text, pos, c)) {
    ++count;
    pos += n;
  }
  return count;
}

// The result is a view into the caller's bytes and is valid only as long as they are. Text that is
// all white space gives an empty view.
std::string_view trim_unicode(std::string_view text) noexcept {
  std::size_t begin = 0;
  char32_t c = 0;
  while (const std::size_t n = utf8_next(text, begin, c)) {
    if (!is_unicode_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::size_t n = utf8_next(text, start, c);
    // The decoded character must end exactly at `end`. In 'A', space, 80 the step back lands on
    // the space, whose length 1 falls short of the stray 80, so both stay.
    if (start + n != end || !is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Continuation bytes were checked only for their top bits, so the range is tested on the
    // finished value: E0 80 80 gives 0 and ED A0 80 gives D800, both refused.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Comparing against plain ASCII ranges keeps the result independent of the locale and leaves
    // multi-byte UTF-8 characters intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

char* to_c_string(std::string_view text) noexcept {
  // A C caller would see the text end at an inner NUL, so such text is refused rather than cut
  // short.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace kavrel::contracts
