/*
 * Sorts control changes into plain values, halves of a 14-bit value and messages that pass through
 * untouched. A bound continuous MSB leaves a pending state under its device, channel and
 * controller, and an LSB close enough in time consumes it and marks the pair as known. From then
 * on the MSB is held for its partner instead of acting at once. Both tables live across calls
 * until the device is removed.
 */
#include "engine/fine_pair.h"

#include <unordered_map>

namespace kavrel::hw {

FineOutcome FinePairTracker::process_cc(std::string_view device_id, std::uint8_t channel,
                                        std::uint8_t controller, std::uint8_t value,
                                        std::uint64_t time_us, bool generic_preset,
                                        bool bound_continuous, bool bound) {
  using K = FineOutcome::Kind;
  if (generic_preset) return {K::PassThrough, controller, 0};
  if (controller < 32 && bound_continuous) {
    FineControlKey key{std::string(device_id), channel, controller};
    auto& state = msb_states_[key];
    // An MSB that never got its LSB means the control sends 7 bits after all.
    if (state.pending) paired_.erase(key);
    state = {time_us, value, true};
    return {paired_.contains(key) ? K::HoldMsb : K::Plain, controller, value};
  }
  // A control change in 32..63 with a binding of its own is an ordinary control, so it passes
  // through before any pairing is tried.
  if (bound || controller < 32 || controller > 63) return {K::PassThrough, controller, 0};
  const auto msb_controller = static_cast<std::uint8_t>(controller - 32);
  FineControlKey key{std::string(device_id), channel, msb_controller};
  const auto it = msb_states_.find(key);
  if (it != msb_states_.end() && it->second.pending) {
    const std::uint64_t gap = time_us >= it->second.received_us ? time_us - it->second.received_us
                                                                 : it->second.received_us - time_us;
    if (gap <= kPairWindowUs) {
      it->second.pending = false;
      // MSB 64 with LSB 5 gives 64 * 128 + 5 = 8197; the largest result, from 127 and 127, is
      // 16383.
      const auto fine = static_cast<std::uint16_t>(it->second.msb * 128 + (value & 0x7F));
      paired_.insert(std::move(key));
      return {K::Fine, msb_controller, fine};
    }
  }
  return {K::DropLsb, msb_controller, 0};
}

void FinePairTracker::remove_device(std::string_view device_id) {
  std::erase_if(msb_states_, [&](const auto& kv) { return kv.first.device_id == device_id; });
  std::erase_if(paired_, [&](const auto& k) { return k.device_id == device_id; });
}

}  // namespace kavrel::hw
