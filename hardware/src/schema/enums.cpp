/*
 * Turns written enum names into display identifiers and words the message for a name that matches
 * no variant.
 */
#include "schema/enums.h"

namespace kavrel::hw {

std::string upper_camel(std::string_view written_name) {
  std::string out;
  out.reserve(written_name.size());
  bool start = true;
  for (char c : written_name) {
    if (c == '_') {
      start = true;
      continue;
    }
    // Only the first character of a piece is changed, so "pitch_bend14_bit" becomes
    // "PitchBend14Bit"; leading or doubled underscores simply vanish.
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
    start = false;
  }
  return out;
}

std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out.append(found);
  out += "`, expected ";
  // An empty list ends the message in "expected nothing".
  if (names.empty()) return out + "nothing";
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return out + quoted(names[0]);
  if (names.size() == 2) return out + quoted(names[0]) + " or " + quoted(names[1]);
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

}  // namespace kavrel::hw
