#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavrel::contracts {

// The texts of a closed enumeration, in code order. Specialise with
//   static constexpr std::array<std::string_view, N> texts{...};
// A value's code is its position in the list; its text is what documents carry, compared exactly.
template <class E>
struct EnumTexts;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
  EnumTexts<E>::texts.size();
};

template <TextEnum E>
inline constexpr std::size_t enum_count = EnumTexts<E>::texts.size();

template <TextEnum E>
constexpr std::uint8_t enum_code(E e) noexcept {
  return static_cast<std::uint8_t>(e);
}

// The document text of a value; empty for a value outside the list.
template <TextEnum E>
constexpr std::string_view to_text(E e) noexcept {
  const auto code = static_cast<std::size_t>(e);
  return code < enum_count<E> ? EnumTexts<E>::texts[code] : std::string_view{};
}

template <TextEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) noexcept {
  for (std::size_t i = 0; i < enum_count<E>; ++i)
    if (EnumTexts<E>::texts[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

// A code from a binary record or the C interface; nothing for a code past the end of the list.
template <TextEnum E>
constexpr std::optional<E> enum_from_code(std::uint8_t code) noexcept {
  if (code < enum_count<E>) return static_cast<E>(code);
  return std::nullopt;
}

}  // namespace kavrel::contracts
