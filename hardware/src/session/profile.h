#pragma once
// User profiles: the profile id rule, a fresh profile derived from a matched preset, import from
// TOML text, and adding one learned binding. Pure operations; storing profiles is the store's job.

#include <cstddef>
#include <string>
#include <string_view>

#include "schema/preset.h"
#include "session/captured_control.h"

namespace kavrel::hw {

// The largest profile text read, imported or written.
inline constexpr std::size_t kMaxProfileBytes = 1048576;

// The canonical profile id of a device key, device name or imported id: "user-" and a lower-case
// ASCII slug, at most 96 bytes. Only ids this returns unchanged are safe file names.
std::string user_profile_id(std::string_view text);

// A new profile for the device, copied from the preset it was matched with.
ControllerPreset derive_user_profile(const ControllerPreset& base, std::string_view device_name);

// A profile read from TOML text (at most kMaxProfileBytes), given its canonical id and the user
// origin, then validated.
Result<ControllerPreset> import_profile_toml(std::string_view text);

// Binds the captured control to the target on the layer, replacing what the same control (and,
// for 14-bit controls, either half of its pair) was bound to on that layer.
void apply_learned_binding(ControllerPreset& profile, const CapturedControl& control, const LearnTarget& target,
                           ControllerLayer layer);

}  // namespace kavrel::hw
