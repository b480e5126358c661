#pragma once
// The session snapshot: the JSON text of transports, preset load results and queue counters that
// the worker publishes. Compact, every object's keys in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::hw::session {

// The snapshot's view of one transport slot.
struct TransportStatus {
  std::string label;
  bool available = false;
  std::optional<std::string> error;
  std::uint64_t ports_seen = 0;
};

struct PresetsSummary {
  std::uint64_t loaded = 0;
  std::uint64_t user_profiles = 0;
};

struct SnapshotInput {
  std::uint64_t now_us = 0;
  bool running = true;
  PresetsSummary presets;
  std::vector<TransportStatus> transports;
  std::uint64_t commands_dropped = 0;
  std::uint64_t commands_unrepresentable = 0;
  std::uint64_t feedback_rejected = 0;
  std::uint64_t hid_output_reports_suppressed = 0;
  std::uint64_t monitor_dropped = 0;
};

std::string snapshot_json(const SnapshotInput& input);

// The snapshot rewritten after the worker ended through a fault: "running" false, "nowUs" now,
// "devices" empty and "error" naming the phase. An empty or unreadable text counts as {}.
std::string snapshot_after_fault(std::string_view previous, std::string_view phase, std::uint64_t now_us);

}  // namespace kavrel::hw::session
