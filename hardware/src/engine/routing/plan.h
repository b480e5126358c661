#pragma once
// Which audio output device a DJ setup plays through, and how its channels split between the
// master and the headphone cue.
//
//   auto plan = AudioRoutingMatrix::compute_plan(devices, "DDJ-FLX4", std::nullopt, std::nullopt, false);
//   if (plan) send(plan.value().to_json());

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/audio.h"
#include "contracts/audio_devices.h"
#include "schema/hardware_error.h"

namespace kavrel::hw {

struct AudioRoutingPlan {
  std::string device_id;
  std::string device_name;
  contracts::AudioRoutingMode mode = contracts::AudioRoutingMode::SystemStereo;
  std::vector<std::uint16_t> master_channels;
  std::optional<std::vector<std::uint16_t>> cue_channels;
  bool split_mono_available = false;
  bool requires_main_mute = false;

  // Compact, keys "deviceId", "deviceName", "mode", "masterChannels", "cueChannels",
  // "splitMonoAvailable", "requiresMainMute" in that order.
  std::string to_json() const;
  bool operator==(const AudioRoutingPlan&) const = default;
};

// The ranking score of a connection kind (built-in 100 down to virtual 0).
std::uint8_t transport_score(contracts::AudioTransport transport);

struct AudioRoutingMatrix {
  // Eligible devices have at least two output channels and a valid record. The preferred id wins
  // outright; then non-virtual devices whose name holds the controller-name hint (ASCII case
  // folded), ranked by channels then score; then non-virtual, non-excluded devices ranked by
  // score then channels; then any eligible device. Ties go to the later device. Fails with the
  // routing error when no device is eligible.
  static Result<AudioRoutingPlan> compute_plan(const std::vector<contracts::AudioDeviceDescriptor>& devices,
                                               std::optional<std::string_view> controller_name_hint,
                                               std::optional<std::string_view> preferred_device_id,
                                               std::optional<std::string_view> excluded_device_id,
                                               bool split_mono_requested);
};

}  // namespace kavrel::hw
