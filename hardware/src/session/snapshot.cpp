/*
 * Builds the session's status document as compact JSON text from plain structs, and patches an
 * earlier text after the worker has failed. Each device becomes one object whose input and output
 * parts vary with their state strings, and the lists and counters are then gathered into one
 * document. The functions keep no state and take no locks, so the result depends on the arguments
 * alone.
 */
#include "session/snapshot.h"

#include <nlohmann/json.hpp>

namespace kavrel::hw::session {
namespace {

using nlohmann::json;

// An empty optional becomes an explicit null, so the key stays in the object and readers need not
// test for its presence.
template <class T>
json opt(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json device_object(const DeviceView& d) {
  json input = {{"state", d.input_state}};
  // The state picks the key the detail goes under: "closed" with the detail "unplugged" gives
  // {"reason":"unplugged","state":"closed"}, and without a detail the reason is null. "open" and
  // "absent" carry the state alone, and a detail set with them is not written.
  if (d.input_state == "not_dispatched" || d.input_state == "closed") input["reason"] = opt(d.input_detail);
  if (d.input_state == "error") input["error"] = opt(d.input_detail);
  json output = {{"state", d.output_state}};
  // The reason is a fixed text in this state and output_detail is ignored; the suppressed count
  // appears in no other state.
  if (d.output_state == "unsupported") {
    output["reason"] = "hid-output-unverified";
    output["suppressed"] = d.hid_suppressed;
  } else if (d.output_state == "closed") {
    output["reason"] = opt(d.output_detail);
  } else if (d.output_state == "error") {
    output["error"] = opt(d.output_detail);
  }
  // The key spellings are what readers of the JSON match on, mixed styles included. The order of
  // this list does not matter, since the object sorts its keys. usb_ids holds vendor first and
  // product second, so the two USB keys are either both numbers or both null.
  return {{"candidate_preset", opt(d.candidate_preset)},
          {"decodeErrors", d.decode_errors},
          {"id", d.id},
          {"input", std::move(input)},
          {"inputDroppedOversize", d.input_dropped_oversize},
          {"inputDroppedQueueFull", d.input_dropped_queue_full},
          {"lastError", opt(d.last_error)},
          {"lastInputUs", opt(d.last_input_us)},
          {"layout_source", opt(d.layout_source)},
          {"ledOutputs", d.led_outputs},
          {"messagesIn", d.messages_in},
          {"messagesOut", d.messages_out},
          {"model", opt(d.model)},
          {"name", d.name},
          {"ordinaryInputDevice", d.ordinary_input_device},
          {"output", std::move(output)},
          {"presetId", opt(d.preset_id)},
          {"presetMatch", opt(d.preset_match)},
          {"presetName", opt(d.preset_name)},
          {"sendErrors", d.send_errors},
          {"slot", d.slot},
          {"tier", opt(d.tier)},
          {"transport", d.transport},
          {"usbProductId", d.usb_ids ? json(d.usb_ids->second) : json(nullptr)},
          {"usbVendorId", d.usb_ids ? json(d.usb_ids->first) : json(nullptr)},
          {"userProfile", d.user_profile},
          {"vendor", opt(d.vendor)}};
}

}  // namespace

// nlohmann's object keeps its keys in a std::map<std::string>, which orders them by byte value.
std::string snapshot_json(const SnapshotInput& input) {
  // Starting from an array rather than a default json value makes an empty list print as [] and
  // not null.
  json transports = json::array();
  for (const auto& t : input.transports) {
    transports.push_back({{"available", t.available},
                          {"error", t.error ? json(*t.error) : json(nullptr)},
                          {"label", t.label},
                          {"portsSeen", t.ports_seen}});
  }
  json doc = json::object();
  json devices = json::array();
  for (const auto& d : input.devices) devices.push_back(device_object(d));
  json failed = json::array();
  for (const auto& [file, error] : input.presets.failed) failed.push_back({{"error", error}, {"file", file}});
  doc["devices"] = std::move(devices);
  doc["nowUs"] = input.now_us;
  doc["presets"] = {{"certifiedClaimsWithdrawn", input.presets.certified_claims_withdrawn},
                    {"failed", std::move(failed)},
                    {"loaded", input.presets.loaded},
                    {"userProfiles", input.presets.user_profiles}};
  doc["queues"] = {{"commandsDropped", input.commands_dropped},
                   {"commandsUnrepresentable", input.commands_unrepresentable},
                   {"feedbackRejected", input.feedback_rejected},
                   {"hidOutputReportsSuppressed", input.hid_output_reports_suppressed},
                   {"monitorDropped", input.monitor_dropped}};
  doc["running"] = input.running;
  doc["transports"] = std::move(transports);
  // Names and error texts can hold bytes that are not valid UTF-8; with the default handler dump
  // would throw on them, while replace writes U+FFFD instead. The -1 keeps the text on one line.
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string snapshot_after_fault(std::string_view previous, std::string_view phase, std::uint64_t now_us) {
  // With exceptions turned off, a parse failure yields a discarded value, which is not an object,
  // so the next line starts afresh. A readable text keeps its transports, presets and queues as
  // last published.
  json doc = json::parse(previous, nullptr, false);
  if (!doc.is_object()) doc = json::object();
  doc["running"] = false;
  doc["nowUs"] = now_us;
  doc["devices"] = json::array();
  doc["error"] = "session worker panicked during " + std::string(phase);
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kavrel::hw::session
