#pragma once
// Small helpers the deck performance service's files share.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "controller/controller_state.h"

namespace kavrel::app::pro_dj {

inline constexpr std::array<KavrelDeckId, 4> kDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};

// The deck's index into the per-deck arrays.
inline std::size_t slot(KavrelDeckId deck) { return static_cast<std::size_t>(deckIndex(deck)); }

// Clamped into low..high; a value that is not a number becomes `nanValue`.
inline double kept(double value, double low, double high, double nanValue) {
  return std::isnan(value) ? nanValue : std::clamp(value, low, high);
}

}  // namespace kavrel::app::pro_dj
