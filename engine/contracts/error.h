#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kavrel::contracts {

// The error of the contracts' own checks: one line of English naming what is wrong. Field names are
// fixed texts chosen by the raising check (borrowed, static); other texts are owned copies.
class ContractError {
 public:
  struct Json {
    std::string message;
  };
  struct EmptyRequiredField {
    std::string_view field;
  };
  struct InvalidHexColor {
    std::string_view field;
    std::string value;
  };
  struct DisallowedBrandToken {
    std::string_view field;
  };
  struct DisallowedFontFamily {
    std::string_view field;
    std::string value;
  };
  struct InvalidCamelotKey {
    std::string key;
  };
  struct InsufficientContrast {
    std::string_view token;
    std::string_view theme;
    std::uint32_t reached = 0;
    std::uint32_t required = 0;
  };
  struct DisallowedNeonColour {
    std::string_view field;
    std::string value;
  };
  struct InvalidNumber {
    std::string_view field;
    std::string reason;
  };
  struct InvalidKwvfHeader {
    std::string reason;
  };
  // A recording output path that could write somewhere other than where it says.
  struct InvalidRecordingPath {
    std::string path;
    std::string_view reason;
  };

  using Variant =
      std::variant<Json, EmptyRequiredField, InvalidHexColor, DisallowedBrandToken,
                   DisallowedFontFamily, InvalidCamelotKey, InsufficientContrast,
                   DisallowedNeonColour, InvalidNumber, InvalidKwvfHeader, InvalidRecordingPath>;

  template <class T, class = std::enable_if_t<std::is_constructible_v<Variant, T&&>>>
  ContractError(T&& variant) : value(std::forward<T>(variant)) {}  // NOLINT: implicit on purpose

  // Writes the message, with nothing before or after it.
  void display(std::string& out) const;
  std::string to_string() const;

  Variant value;
};

}  // namespace kavrel::contracts
