#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kavrel::contracts {

namespace json {
class Writer;
}

namespace dbfs {

// A decibel meter pair, left then right; negative infinity means silence.
using Pair = std::array<float, 2>;

inline constexpr std::string_view kWriteError = "dBFS must be finite or -inf";

// True for a finite value or negative infinity.
bool is_valid(float v) noexcept;

// Writes an optional pair: null, or [left,right] with negative infinity as the string "-inf".
// Returns false, having written nothing usable, when a value is NaN or positive infinity; the
// caller then discards the text and reports kWriteError.
[[nodiscard]] bool serialize(json::Writer& w, const std::optional<Pair>& pair);

}  // namespace dbfs
}  // namespace kavrel::contracts
