#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/error.h"
#include "contracts/expected.h"

namespace kavrel::contracts {

namespace json {
class Writer;
class Value;
struct Error;
}

// Mode letter of a Camelot key: A minor, B major.
enum class CamelotMode : std::uint8_t { A = 0, B = 1 };

char camelot_letter(CamelotMode mode) noexcept;

// A key on the Camelot wheel, 1A..12B.
struct CamelotKey {
  std::uint8_t number = 1;
  CamelotMode mode = CamelotMode::A;

  // Checked constructor: the number must be 1..12.
  static Expected<CamelotKey, ContractError> make(std::uint8_t number, CamelotMode mode);
  // Camelot text such as "8A", "08a", " 12B ", "+5b".
  static Expected<CamelotKey, ContractError> parse(std::string_view text);
  // Camelot text or a musical key name ("F#m", "A minor", "Bb major"); none when unknown.
  static std::optional<CamelotKey> from_musical_key(std::string_view text);

  // Number zero-padded to two digits, then the mode letter: "01A".."12B".
  std::string to_string() const;

  friend bool operator==(const CamelotKey&, const CamelotKey&) = default;
};

// JSON form {"number":8,"mode":"A"}: written in field order into text, and as an object of the
// sorted document model.
void write_json(json::Writer& w, const CamelotKey& key);
nlohmann::json to_json_value(const CamelotKey& key);

// Reads the object form (unknown keys skipped) or the array form [number, mode]. The mode is "A" or
// "B", or an object with that single key and a null value. The number must be 1..12, so that
// every key read has a text form that parses back to it.
Expected<CamelotKey, json::Error> camelot_key_from_json(json::Value v);
Expected<CamelotMode, json::Error> camelot_mode_from_json(json::Value v);

}  // namespace kavrel::contracts
