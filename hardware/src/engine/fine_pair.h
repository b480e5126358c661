#pragma once
// Joins a control change 0..31 (most significant half) with the control change 32 higher (least
// significant half) into one 14-bit value, per device and channel.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kavrel::hw {

struct FineControlKey {
  std::string device_id;
  std::uint8_t channel = 0;
  std::uint8_t msb_controller = 0;
  bool operator==(const FineControlKey&) const = default;
};

struct FineControlKeyHash {
  std::size_t operator()(const FineControlKey& k) const noexcept {
    return std::hash<std::string>{}(k.device_id) ^ (std::size_t{k.channel} << 8 | k.msb_controller);
  }
};

struct FineMsbState {
  std::uint64_t received_us = 0;
  std::uint8_t msb = 0;
  bool pending = false;
};

struct FineOutcome {
  enum class Kind : std::uint8_t { PassThrough, Plain, HoldMsb, Fine, DropLsb };
  Kind kind = Kind::PassThrough;
  std::uint8_t controller = 0;  // PassThrough: the controller; Fine, DropLsb: the MSB controller
  std::uint16_t value = 0;      // Plain, HoldMsb: the 7-bit value; Fine: the 14-bit value
  bool operator==(const FineOutcome&) const = default;
};

class FinePairTracker {
 public:
  // An LSB counts as the partner of a pending MSB received at most this long before or after it.
  static constexpr std::uint64_t kPairWindowUs = 10000;

  FineOutcome process_cc(std::string_view device_id, std::uint8_t channel, std::uint8_t controller,
                         std::uint8_t value, std::uint64_t time_us, bool generic_preset,
                         bool bound_continuous, bool bound);
  void remove_device(std::string_view device_id);

  bool is_paired(const FineControlKey& key) const { return paired_.contains(key); }

 private:
  std::unordered_map<FineControlKey, FineMsbState, FineControlKeyHash> msb_states_;
  std::unordered_set<FineControlKey, FineControlKeyHash> paired_;
};

}  // namespace kavrel::hw
