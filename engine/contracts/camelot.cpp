/*
 * Converts Camelot keys, a number from 1 to 12 with mode A or B, between text, musical key names
 * and JSON. make, parse and camelot_key_from_json each enforce the number range themselves, while
 * from_musical_key tries parse first and then looks the normalised name up in two tables. Output
 * always comes from the number and mode, so the spelling that was read is not kept.
 */
#include "contracts/camelot.h"

#include <nlohmann/json.hpp>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"
#include "contracts/text_util.h"

namespace kavrel::contracts {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Does not pad, unlike CamelotKey::to_string: 13 and 'A' give "13A".
std::string range_text(unsigned number, char letter) {
  return std::to_string(number) + letter;
}

Unexpected<ContractError> invalid_key(std::string text) {
  return unexpected(ContractError(ContractError::InvalidCamelotKey{std::move(text)}));
}

// Continues after the inserted text, so a replacement is never searched again. The search text
// must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Camelot numbers of the major keys by note letter a..g, and of the minor keys.
struct NoteKeys {
  std::string_view name;
  std::uint8_t number;
};

// camelot_mode_from_json takes index 0 as mode A, so the order matters.
constexpr std::string_view kModeNames[] = {"A", "B"};
constexpr std::string_view kKeyFields[] = {"number", "mode"};

// Names have to be in the form from_musical_key produces: lower case, no spaces, at most three
// characters. Enharmonic spellings such as "f#" and "gb" share a number, and a major key shares
// its number with its relative minor, as "c" and "am" do with 8.
constexpr NoteKeys kMajor[] = {
    {"b", 1},  {"cb", 1}, {"f#", 2}, {"gb", 2}, {"db", 3},  {"c#", 3},  {"ab", 4}, {"g#", 4},
    {"eb", 5}, {"d#", 5}, {"bb", 6}, {"a#", 6}, {"f", 7},   {"c", 8},   {"g", 9},  {"d", 10},
    {"a", 11}, {"e", 12},
};
constexpr NoteKeys kMinor[] = {
    {"abm", 1}, {"g#m", 1}, {"ebm", 2}, {"d#m", 2}, {"bbm", 3},  {"a#m", 3},
    {"fm", 4},  {"cm", 5},  {"gm", 6},  {"dm", 7},  {"am", 8},   {"em", 9},
    {"bm", 10}, {"f#m", 11}, {"gbm", 11}, {"c#m", 12}, {"dbm", 12},
};

}  // namespace

char camelot_letter(CamelotMode mode) noexcept { return mode == CamelotMode::B ? 'B' : 'A'; }

Expected<CamelotKey, ContractError> CamelotKey::make(std::uint8_t number, CamelotMode mode) {
  if (number < 1 || number > 12) {
    return invalid_key(range_text(number, camelot_letter(mode)));
  }
  return CamelotKey{number, mode};
}

// Accepts one or two digits and a letter in either case, so "8a", "08A" and "+8A" all give 8A.
// Malformed text is reported as it came in, before trimming, while a well-formed key out of range
// is reported normalised: " 13b " gives "13B".
Expected<CamelotKey, ContractError> CamelotKey::parse(std::string_view text) {
  const auto malformed = [&] { return invalid_key(std::string(text)); };
  const std::string_view t = trim_unicode(text);
  if (t.size() < 2 || t.size() > 3) return malformed();
  // The last character must be a single byte.
  if (static_cast<unsigned char>(t.back()) >= 0x80) return malformed();
  std::string_view digits = t.substr(0, t.size() - 1);
  if (digits == "+" || digits == "-") return malformed();
  if (digits.front() == '+') digits.remove_prefix(1);
  // At most two digits remain, so number cannot exceed 99 and the sum cannot overflow.
  if (digits.empty() || digits.size() > 2) return malformed();
  unsigned number = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return malformed();
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  const char letter = ascii_upper(t.back());
  if (letter != 'A' && letter != 'B') return malformed();
  if (number < 1 || number > 12) return invalid_key(range_text(number, letter));
  return CamelotKey{static_cast<std::uint8_t>(number), letter == 'A' ? CamelotMode::A : CamelotMode::B};
}

std::optional<CamelotKey> CamelotKey::from_musical_key(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (auto key = parse(trimmed)) return *key;

  std::string s(trimmed);
  for (char& c : s) c = ascii_lower(c);
  // The long words go before their short forms; replacing "min" first would turn "minor" into
  // "mor". "F# Minor" becomes "f# m", then "f#m" once spaces are erased, and is found as 11A. "C
  // major" is reduced to "c" and gives 8B.
  replace_all(s, "minor", "m");
  replace_all(s, "major", "");
  replace_all(s, "maj", "");
  replace_all(s, "min", "m");
  std::erase(s, ' ');

  if (s.empty() || s.size() > 3) return std::nullopt;
  for (const auto& entry : kMajor) {
    if (entry.name == s) return CamelotKey{entry.number, CamelotMode::B};
  }
  for (const auto& entry : kMinor) {
    if (entry.name == s) return CamelotKey{entry.number, CamelotMode::A};
  }
  return std::nullopt;
}

// Pads to two digits, giving "08A", which parse reads back as the same key.
std::string CamelotKey::to_string() const {
  std::string out;
  if (number < 10) out.push_back('0');
  out += std::to_string(number);
  out.push_back(camelot_letter(mode));
  return out;
}

void write_json(json::Writer& w, const CamelotKey& key) {
  const char letter = camelot_letter(key.mode);
  w.begin_object();
  w.key("number").unsigned_integer(key.number);
  // The view needs its explicit length of 1, because letter is a single char with no terminating
  // NUL.
  w.key("mode").string(std::string_view(&letter, 1));
  w.end_object();
}

nlohmann::json to_json_value(const CamelotKey& key) {
  nlohmann::json o = nlohmann::json::object();
  o["number"] = key.number;
  o["mode"] = std::string(1, camelot_letter(key.mode));
  return o;
}

Expected<CamelotMode, json::Error> camelot_mode_from_json(json::Value v) {
  auto index = json::read_unit_variant(v, kModeNames, json::UnitForms::direct);
  if (!index) return unexpected(std::move(index.error()));
  return *index == 0 ? CamelotMode::A : CamelotMode::B;
}

Expected<CamelotKey, json::Error> camelot_key_from_json(json::Value v) {
  CamelotKey key;
  json::Shape shape;
  shape.fields = kKeyFields;
  shape.description = "struct CamelotKey";
  auto failure = json::read_fields(v, shape, [&](std::size_t field, json::Value value) -> std::optional<json::Error> {
    if (field == 1) return json::assign(key.mode, camelot_mode_from_json(value));
    auto number = value.to_u8();
    if (!number) return std::move(number.error());
    // A value such as 13 fits a byte but is no Camelot number, so it needs this test after to_u8
    // has succeeded.
    if (*number < 1 || *number > 12) return value.invalid_value("a Camelot number 1..=12");
    key.number = *number;
    return std::nullopt;
  });
  if (failure) return unexpected(std::move(*failure));
  return key;
}

}  // namespace kavrel::contracts
