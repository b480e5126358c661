// The 29 style lanes of the set planner; lane n is bit n of a lane mask.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kavrel::engine::set_plan {

enum class StyleLane : std::uint8_t {
  TechHouse, House, DeepHouse, MelodicHouse, AfroHouse, Minimal, Techno, PeakTechno, Trance,
  Progressive, Breakbeat, DrumAndBass, UkGarage, HipHop, RnB, Pop, Latin, Disco, NuDisco, Funk,
  Soul, Ambient, Edits, Other, Unknown, OrganicHouse, JackinHouse, BassHouse, Amapiano
};

inline constexpr std::size_t kLaneCount = 29;
inline constexpr std::uint32_t kAllLanesMask = (1u << kLaneCount) - 1u;

constexpr std::uint32_t lane_bit(StyleLane lane) noexcept {
  return 1u << static_cast<unsigned>(lane);
}

// The variant name: "TechHouse", "DrumAndBass", ...
std::string_view lane_name(StyleLane lane) noexcept;

// Energy and centre tempo a lane suggests when a track has no measurement.
struct LanePrior {
  float base_energy;
  float centre_bpm;
};
LanePrior lane_prior(StyleLane lane) noexcept;

struct StyleLanes {
  // 0 same lane; 1 a wild card (Edits, Other, Unknown) or the same family; 2 neighbouring
  // families; 3 otherwise.
  static std::uint8_t distance(StyleLane a, StyleLane b) noexcept;
};

}  // namespace kavrel::engine::set_plan
