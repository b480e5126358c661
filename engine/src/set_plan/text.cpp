/*
 * Lower-cases, classifies and trims text for matching genres and prompts. Pure ASCII takes a byte
 * loop; other text goes through ICU from UTF-8 to UTF-16 and back, and any ICU failure falls back
 * to ASCII lower-casing, so callers get a result instead of an error.
 */
#include "set_plan/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "contracts/text_util.h"

namespace kavrel::engine::set_plan {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lower(text);

  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // UTF-16 never needs more units than UTF-8 has bytes, so this size plus a terminator is enough.
  std::vector<UChar> src(text.size() + 1);
  u_strFromUTF8WithSub(src.data(), static_cast<int32_t>(src.size()), &len16, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return ascii_lower(text);

  // Lower-casing may grow the text (one code unit can become three); retry once with the size
  // ICU asks for.
  std::vector<UChar> lower(static_cast<std::size_t>(len16) * 3 + 1);
  err = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src.data(),
                                   len16, "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the full length needed, without the terminator, hence the extra
    // unit.
    lower.resize(static_cast<std::size_t>(lower_len) + 1);
    err = U_ZERO_ERROR;
    lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src.data(), len16,
                             "", &err);
  }
  if (U_FAILURE(err)) return ascii_lower(text);

  // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len8, lower.data(), lower_len,
                     0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return ascii_lower(text);
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

bool is_alnum(char32_t c) noexcept {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  // Digits are not Alphabetic, so the number categories are tested separately; "²" counts through
  // U_OTHER_NUMBER.
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) noexcept { return contracts::trim_unicode(text); }

}  // namespace kavrel::engine::set_plan
