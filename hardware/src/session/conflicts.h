#pragma once
// Whether a learned control would collide with a profile's bindings: its message or HID field
// already bound on the layer, or the target already driven by another control there; and the
// removal of a target's bindings when the user chooses to replace them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/events.h"
#include "schema/preset.h"
#include "session/captured_control.h"

namespace kavrel::hw::session {

struct LearnConflict {
  enum class Kind : std::uint8_t { MessageInUse, TargetAlreadyBound };
  Kind kind = Kind::MessageInUse;
  LearnTarget existing;              // message_in_use: what the message drives now
  std::string existing_description;  // target_already_bound: the control that drives the target

  // {"existing_target":...,"kind":"message_in_use","resolutions":["replace","cancel"]} or
  // {"existing_description":...,"kind":"target_already_bound","resolutions":["replace","keep_both","cancel"]}.
  std::string json() const;
  bool operator==(const LearnConflict&) const = default;
};

namespace conflicts {

// The first collision of binding `control` to `target` on `layer`: its message or field in use
// first, then the target already bound (MIDI bindings before HID ones).
std::optional<LearnConflict> find(const ControllerPreset& profile, const CapturedControl& control,
                                  const LearnTarget& target, ControllerLayer layer);

// The HID fields (report id, field index) that drive `target` on `layer`, in report and field
// order: through a HID mapping entry, or on the normal layer through the field's own target.
std::vector<std::pair<std::uint8_t, std::uint64_t>> hid_target_bindings(const ControllerPreset& profile,
                                                                         const LearnTarget& target,
                                                                         ControllerLayer layer);

// Removes every MIDI and HID binding of `target` on `layer`.
void remove_target(ControllerPreset& profile, const LearnTarget& target, ControllerLayer layer);

}  // namespace conflicts
}  // namespace kavrel::hw::session
