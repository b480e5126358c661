#pragma once
// Soft takeover: a physical control whose position differs from the engine's value takes over
// only once it reaches or crosses that value.

#include <cstdint>
#include <map>

namespace kavrel::hw {

enum class PickupControl : std::uint8_t { Volume, Tempo, EqHigh, EqMid, EqLow, Filter, Trim, Other, StemGain };

// The `control` code of a `pickup_state` UI event.
std::int16_t pickup_report_code(PickupControl control, std::uint8_t index);

struct PickupKey {
  static constexpr std::uint64_t kUnattached = ~std::uint64_t{0};
  std::uint64_t slot = kUnattached;
  std::uint8_t deck = 255;
  std::uint8_t control = 0;
  std::uint8_t index = 0;
  auto operator<=>(const PickupKey&) const = default;
};

struct PickupEntry {
  bool reported = false;
  double reported_distance = 0.0;
  double last_engine = 0.0;
  double last_hardware = 0.0;
  bool picked_up = false;
};

struct PickupDecision {
  enum class Report : std::uint8_t { None, Waiting, PickedUp };
  bool apply = false;
  double value = 0.0;
  Report report = Report::None;
};

struct SoftTakeoverBank {
  static constexpr double kTempoThreshold = 0.005;
  static constexpr double kThreshold = 0.03;
  static constexpr double kReportHysteresis = 0.02;
  static constexpr double kEngineMoved = 0.0001;

  std::map<PickupKey, PickupEntry> entries;

  PickupDecision apply_for_device(std::uint64_t slot, std::uint8_t deck, PickupControl control, std::uint8_t index,
                                  double hardware, double engine, bool jump);
  // Forgets every entry of a detached device's slot.
  void remove_slot(std::uint64_t slot);
};

}  // namespace kavrel::hw
