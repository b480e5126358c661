/*
 * Decides for each hardware move whether the control may drive the engine yet. Entries are kept
 * per device slot, deck, control and index; a waiting entry remembers the last hardware position
 * to detect a crossing, a picked-up one the last value it handed out.
 */
#include "engine/pickup.h"

#include <algorithm>
#include <cmath>

namespace kavrel::hw {

namespace {
double unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }
}  // namespace

std::int16_t pickup_report_code(PickupControl control, std::uint8_t index) {
  // Plain controls use codes 1 to 7, stem gains start at 8 and the rest at 16, so stem indexes up
  // to 7 stay distinct.
  switch (control) {
    case PickupControl::Other: return static_cast<std::int16_t>(16 + index);
    case PickupControl::StemGain: return static_cast<std::int16_t>(8 + index);
    default: return static_cast<std::int16_t>(static_cast<int>(control) + 1);
  }
}

PickupDecision SoftTakeoverBank::apply_for_device(std::uint64_t slot, std::uint8_t deck, PickupControl control,
                                                  std::uint8_t index, double hardware, double engine, bool jump) {
  const double h = unit(hardware);
  const double e = unit(engine);
  const PickupKey key{slot, deck, static_cast<std::uint8_t>(control), index};
  // A new entry starts with the current hardware position, so a crossing cannot be seen before the
  // second move.
  auto [it, created] = entries.try_emplace(key, PickupEntry{false, 0.0, e, h, false});
  PickupEntry& entry = it->second;

  bool take = false;
  if (entry.picked_up) {
    if (std::abs(entry.last_engine - e) <= kEngineMoved) take = true;
    else entry.picked_up = false;  // the engine value moved elsewhere (UI, automation)
  }
  if (!take) {
    const double threshold = control == PickupControl::Tempo ? kTempoThreshold : kThreshold;
    const double d = std::abs(h - e);
    // Volume also takes over at once when that lowers the level. The product is negative once the
    // control has passed the engine value: moving from 0.2 to 0.7 around 0.5 gives -0.3 * 0.2.
    take = jump || (control == PickupControl::Volume && e > h) || threshold >= d ||
           (entry.last_hardware - e) * (h - e) <= 0.0;
    if (!take) {
      entry.last_hardware = h;
      PickupDecision waiting;
      if (!entry.reported || std::abs(entry.reported_distance - d) > kReportHysteresis) {
        entry.reported = true;
        entry.reported_distance = d;
        waiting.report = PickupDecision::Report::Waiting;
      }
      return waiting;
    }
  }
  entry.picked_up = true;
  entry.last_hardware = h;
  // Stores the value handed out, so the next call keeps control only if the engine then reports it
  // to within 0.0001.
  entry.last_engine = h;
  PickupDecision d{true, h, entry.reported ? PickupDecision::Report::PickedUp : PickupDecision::Report::None};
  entry.reported = false;
  return d;
}

void SoftTakeoverBank::remove_slot(std::uint64_t slot) {
  std::erase_if(entries, [slot](const auto& kv) { return kv.first.slot == slot; });
}

}  // namespace kavrel::hw
