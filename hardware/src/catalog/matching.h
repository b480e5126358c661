#pragma once
// Turning scanned ports into openable devices: one port per physical device, and the preset or
// user profile a port is opened with.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "schema/preset.h"
#include "transport/port.h"

namespace kavrel::hw {

enum class MatchReason : std::uint8_t { UsbVidPid, PortName, DeviceKey, Manual };

// "usb_vid_pid", "port_name", "device_key", "manual".
std::string_view match_reason_name(MatchReason reason);

struct PortMatch {
  const ControllerPreset* preset = nullptr;  // points into the preset list given to match_port
  MatchReason reason = MatchReason::UsbVidPid;
};

// A keyboard, mouse, consumer-control or digitizer collection: never given a preset.
bool is_ordinary_input_device(const PortDescriptor& port);

// Whether the trimmed `rule` occurs in `port_name` (ASCII case folded) between word boundaries.
bool name_rule_matches(std::string_view port_name, std::string_view rule);

// The byte length of the longest trimmed rule of the preset that matches (the model when the
// preset has no rules); none when no rule matches.
std::optional<std::size_t> best_name_rule(const ControllerPreset& preset, std::string_view port_name);

// The preset the port is opened with, by the full ranking; the result does not depend on the
// order of `presets`.
std::optional<PortMatch> match_port(const std::vector<ControllerPreset>& presets, const PortDescriptor& port,
                                    const std::set<std::string, std::less<>>& user_profile_ids);

// One port per device key, in order of first appearance; a keyboard-like collection replaces
// a kept port of the same key that is not one.
std::vector<PortDescriptor> merge_ports_by_key(std::vector<PortDescriptor> ports);

}  // namespace kavrel::hw
