#pragma once
// The session snapshot: the JSON text of transports, preset load results and queue counters that
// the worker publishes. Compact, every object's keys in ascending byte order.

#include <cstdint>
#include <optional>
#include <utility>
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
  std::vector<std::pair<std::string, std::string>> failed;  // file, error
  std::vector<std::string> certified_claims_withdrawn;
};

// One device as the snapshot shows it, already resolved against its preset.
struct DeviceView {
  // Input: "absent", "open", "not_dispatched", "closed" or "error"; output: "unsupported",
  // "absent", "open", "error" or "closed". `input_detail` and `output_detail` carry the reason or
  // error text of the shapes that have one (null where the shape writes null).
  std::string input_state;
  std::optional<std::string> input_detail;
  std::string output_state;
  std::optional<std::string> output_detail;

  std::string id;
  std::string name;
  std::string transport;
  std::int16_t slot = 0;
  std::optional<std::string> preset_id;          // dispatching
  std::optional<std::string> candidate_preset;   // found but not dispatching
  std::optional<std::string> preset_match;
  std::optional<std::string> preset_name;
  std::optional<std::string> tier;
  std::optional<std::string> layout_source;
  std::optional<std::string> model;
  std::optional<std::string> vendor;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> last_input_us;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> usb_ids;
  std::uint64_t led_outputs = 0;
  std::uint64_t messages_in = 0, messages_out = 0, decode_errors = 0, send_errors = 0, hid_suppressed = 0;
  std::uint64_t input_dropped_oversize = 0, input_dropped_queue_full = 0;
  bool ordinary_input_device = false;
  bool user_profile = false;
};

struct SnapshotInput {
  std::uint64_t now_us = 0;
  bool running = true;
  PresetsSummary presets;
  std::vector<DeviceView> devices;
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
