#include "session/snapshot.h"

#include <nlohmann/json.hpp>

namespace kavrel::hw::session {

// nlohmann's object keeps its keys in a std::map<std::string>, which orders them by byte value.
std::string snapshot_json(const SnapshotInput& input) {
  using nlohmann::json;
  json transports = json::array();
  for (const auto& t : input.transports) {
    transports.push_back({{"available", t.available},
                          {"error", t.error ? json(*t.error) : json(nullptr)},
                          {"label", t.label},
                          {"portsSeen", t.ports_seen}});
  }
  json doc = json::object();
  doc["devices"] = json::array();
  doc["nowUs"] = input.now_us;
  doc["presets"] = {{"certifiedClaimsWithdrawn", json::array()},
                    {"failed", json::array()},
                    {"loaded", input.presets.loaded},
                    {"userProfiles", input.presets.user_profiles}};
  doc["queues"] = {{"commandsDropped", input.commands_dropped},
                   {"commandsUnrepresentable", input.commands_unrepresentable},
                   {"feedbackRejected", input.feedback_rejected},
                   {"hidOutputReportsSuppressed", input.hid_output_reports_suppressed},
                   {"monitorDropped", input.monitor_dropped}};
  doc["running"] = input.running;
  doc["transports"] = std::move(transports);
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string snapshot_after_fault(std::string_view previous, std::string_view phase, std::uint64_t now_us) {
  using nlohmann::json;
  json doc = json::parse(previous, nullptr, false);
  if (!doc.is_object()) doc = json::object();
  doc["running"] = false;
  doc["nowUs"] = now_us;
  doc["devices"] = json::array();
  doc["error"] = "session worker panicked during " + std::string(phase);
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kavrel::hw::session
