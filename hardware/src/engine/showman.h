#pragma once
// The showman lock: a stage-safety lock that refuses risky controls and counts the refusals.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "schema/enums.h"
#include "schema/targets.h"

namespace kavrel::hw {

struct ShowmanGuard {
  ShowmanLockMode mode = ShowmanLockMode::Off;
  std::optional<std::string> last_blocked_control;
  std::uint64_t shield_count = 0;

  // Whether the lock lets `kind` act, given whether the dispatch deck plays and auto-DJ runs.
  static bool allows(ShowmanLockMode mode, TargetKind kind, bool deck_playing, bool auto_dj);
  // Counts a refusal of `target` and remembers its debug text.
  void record_refusal(const HardwareTarget& target);
  // off -> stage_safe (asks for a shift release) -> full_lock -> off (clears the counters).
  std::pair<ShowmanLockMode, bool> cycle_mode();
};

}  // namespace kavrel::hw
