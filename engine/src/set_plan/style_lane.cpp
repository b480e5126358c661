/*
 * Keeps the name, energy and tempo of each lane in tables indexed by the enum value, and rates the
 * distance of two lanes through coarse families. Both tables must follow the order of StyleLane,
 * because nothing but position ties a row to its lane. Values past the last lane fall back to
 * Unknown.
 */
#include "set_plan/style_lane.h"

namespace kavrel::engine::set_plan {
namespace {

constexpr std::array<std::string_view, kLaneCount> kLaneNames{
    "TechHouse", "House", "DeepHouse", "MelodicHouse", "AfroHouse", "Minimal", "Techno",
    "PeakTechno", "Trance", "Progressive", "Breakbeat", "DrumAndBass", "UkGarage", "HipHop",
    "RnB", "Pop", "Latin", "Disco", "NuDisco", "Funk", "Soul", "Ambient", "Edits", "Other",
    "Unknown", "OrganicHouse", "JackinHouse", "BassHouse", "Amapiano"};

// Six lanes to a row: index 11, DrumAndBass, is the last of the second row and reads {0.80, 174}.
// A row left out would shift every later lane and leave a zeroed prior at the end without a
// compile error.
constexpr std::array<LanePrior, kLaneCount> kPriors{{
    {0.66f, 126}, {0.62f, 124}, {0.45f, 121}, {0.55f, 123}, {0.56f, 122}, {0.60f, 126},
    {0.78f, 132}, {0.90f, 150}, {0.76f, 136}, {0.56f, 123}, {0.68f, 132}, {0.80f, 174},
    {0.66f, 133}, {0.64f, 100}, {0.64f, 100}, {0.66f, 124}, {0.62f, 124}, {0.60f, 120},
    {0.60f, 120}, {0.62f, 124}, {0.62f, 124}, {0.45f, 115}, {0.70f, 128}, {0.45f, 115},
    {0.62f, 126}, {0.42f, 120}, {0.72f, 126}, {0.72f, 127}, {0.55f, 113},
}};

enum class Family : std::uint8_t { House, Melodic, Techno, Breaks, Urban, Disco, Ambient, Wild };

constexpr Family family_of(StyleLane lane) noexcept {
  using L = StyleLane;
  switch (lane) {
    case L::TechHouse: case L::House: case L::DeepHouse: case L::AfroHouse: case L::Minimal:
    case L::OrganicHouse: case L::JackinHouse: case L::BassHouse: case L::Amapiano:
      return Family::House;
    case L::MelodicHouse: case L::Trance: case L::Progressive: return Family::Melodic;
    case L::Techno: case L::PeakTechno: return Family::Techno;
    case L::Breakbeat: case L::DrumAndBass: case L::UkGarage: return Family::Breaks;
    case L::HipHop: case L::RnB: case L::Pop: case L::Latin: return Family::Urban;
    case L::Disco: case L::NuDisco: case L::Funk: case L::Soul: return Family::Disco;
    case L::Ambient: return Family::Ambient;
    // Takes Edits, Other and Unknown, and also any lane added to the enum but not listed above.
    default: return Family::Wild;
  }
}

// Symmetric but not transitive: Urban touches Disco and Disco touches House, yet Urban and House
// are not neighbours. Breaks and Ambient appear in no pair, so they end up at distance 3 from
// every other family except Wild.
constexpr bool neighbours(Family a, Family b) noexcept {
  auto is = [&](Family x, Family y) { return (a == x && b == y) || (a == y && b == x); };
  return is(Family::House, Family::Melodic) || is(Family::House, Family::Techno) ||
         is(Family::House, Family::Disco) || is(Family::Melodic, Family::Techno) ||
         is(Family::Urban, Family::Disco);
}

}  // namespace

std::string_view lane_name(StyleLane lane) noexcept {
  const auto i = static_cast<std::size_t>(lane);
  return i < kLaneCount ? kLaneNames[i] : std::string_view("Unknown");
}

LanePrior lane_prior(StyleLane lane) noexcept {
  const auto i = static_cast<std::size_t>(lane);
  return i < kLaneCount ? kPriors[i] : kPriors[static_cast<std::size_t>(StyleLane::Unknown)];
}

std::uint8_t StyleLanes::distance(StyleLane a, StyleLane b) noexcept {
  if (a == b) return 0;
  const Family fa = family_of(a);
  const Family fb = family_of(b);
  // Must come before the neighbour test, which knows no Wild pair and would turn a wild card into
  // distance 3.
  if (fa == Family::Wild || fb == Family::Wild) return 1;
  if (fa == fb) return 1;
  return neighbours(fa, fb) ? 2 : 3;
}

}  // namespace kavrel::engine::set_plan
