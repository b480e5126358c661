/*
 * Chooses which preset, if any, a scanned port is opened with, and folds ports that share a device
 * key into one. match_port drops presets whose transport does not fit, asks for evidence (a listed
 * device key, USB ids or a name rule), and ranks what remains by a single tuple, so list order
 * does not matter. The name score comes from best_name_rule, which tries each rule through
 * name_rule_matches. Nothing is kept between calls, and a result points into the caller's preset
 * list, which must outlive it.
 */
#include "catalog/matching.h"

#include <algorithm>
#include <tuple>

#include "contracts/text_util.h"
#include "schema/text.h"

namespace kavrel::hw {

namespace {

std::string_view trim(std::string_view s) { return contracts::trim_unicode(s); }

// Underscores and the bytes of non-ASCII characters are not word characters, so a rule may match
// right beside them: "abc" is found in "my_abc".
bool is_word(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int claimed_rank(const std::optional<PresetTier>& tier) {
  if (tier == PresetTier::Certified) return 2;
  if (tier == PresetTier::Community) return 1;
  return 0;
}

int support_rank(ControllerSupportTier tier) {
  switch (tier) {
    case ControllerSupportTier::NativeFlagship: return 2;
    case ControllerSupportTier::CompiledPreset: return 1;
    case ControllerSupportTier::ClassCompliantMidiLearn: return 0;
  }
  return 0;
}

// A HID port needs a preset that lists UsbHid; another port accepts any preset with at least one
// non-HID transport, even if it is a different one. A preset without transports fits nothing.
bool fits_transport(const ControllerPreset& preset, const PortDescriptor& port) {
  if (port.transport == ControllerTransport::UsbHid)
    return std::find(preset.transports.begin(), preset.transports.end(), ControllerTransport::UsbHid) !=
           preset.transports.end();
  return std::any_of(preset.transports.begin(), preset.transports.end(),
                     [](ControllerTransport t) { return t != ControllerTransport::UsbHid; });
}

}  // namespace

std::string_view match_reason_name(MatchReason reason) {
  switch (reason) {
    case MatchReason::UsbVidPid: return "usb_vid_pid";
    case MatchReason::PortName: return "port_name";
    case MatchReason::DeviceKey: return "device_key";
    case MatchReason::Manual: return "manual";
  }
  return {};
}

bool is_ordinary_input_device(const PortDescriptor& port) {
  // A HID port that reports no usage is not counted as ordinary input and stays open to matching.
  if (port.transport != ControllerTransport::UsbHid || !port.usage) return false;
  const std::uint16_t page = port.usage->first;
  return page == 0x01 || page == 0x07 || page == 0x0C || page == 0x0D;
}

bool name_rule_matches(std::string_view port_name, std::string_view rule) {
  const std::string r = ascii_lower(trim(rule));
  // An empty needle is found at every position, so a blank rule could otherwise match a name on
  // its boundaries alone.
  if (r.empty()) return false;
  const std::string name = ascii_lower(port_name);
  // The search goes on one byte later because an early hit may lie inside a word: "sx" in "dsx sx"
  // fails at 1 and passes at 4.
  for (std::size_t at = name.find(r); at != std::string::npos; at = name.find(r, at + 1)) {
    const bool left = at == 0 || !is_word(name[at - 1]);
    const std::size_t end = at + r.size();
    const bool right = end == name.size() || !is_word(name[end]);
    if (left && right) return true;
  }
  return false;
}

std::optional<std::size_t> best_name_rule(const ControllerPreset& preset, std::string_view port_name) {
  std::optional<std::size_t> best;
  auto consider = [&](std::string_view rule) {
    if (name_rule_matches(port_name, rule)) best = std::max(best.value_or(0), trim(rule).size());
  };
  // The model stands in only for an empty rule list; a preset whose rules all fail does not fall
  // back to it.
  if (preset.device_match.empty())
    consider(preset.model);
  else
    for (const auto& rule : preset.device_match) consider(rule);
  return best;
}

std::optional<PortMatch> match_port(const std::vector<ControllerPreset>& presets, const PortDescriptor& port,
                                    const std::set<std::string, std::less<>>& user_profile_ids) {
  if (is_ordinary_input_device(port) || presets.empty()) return std::nullopt;
  const bool hid = port.transport == ControllerTransport::UsbHid;

  // Ranking key, greatest wins; the id decides a full tie (smaller wins).
  using Rank = std::tuple<bool, bool, std::size_t, int, int, std::size_t>;
  std::optional<PortMatch> best;
  Rank best_rank{};
  for (const auto& preset : presets) {
    if (preset.id == "generic" || !fits_transport(preset, port)) continue;
    const bool usb = port.usb_ids && std::find(preset.usb_vid_pid.begin(), preset.usb_vid_pid.end(),
                                               *port.usb_ids) != preset.usb_vid_pid.end();
    // The score also counts when the USB ids match, so it separates presets that share the same
    // ids.
    const std::size_t score = best_name_rule(preset, port.name).value_or(0);
    const bool user = user_profile_ids.contains(preset.id);

    MatchReason reason;
    // A user profile needs the port's key in its own list; matching ids or a matching name do not
    // replace it.
    if (user) {
      const bool listed = std::find(preset.device_keys.begin(), preset.device_keys.end(), port.key) !=
                          preset.device_keys.end();
      if (!listed || (hid && preset.hid_reports.empty())) continue;
      reason = MatchReason::DeviceKey;
    } else if (hid) {
      // On HID a name is not enough: the ids must match and the preset must have reports to
      // decode.
      if (!usb || preset.hid_reports.empty()) continue;
      reason = MatchReason::UsbVidPid;
    } else if (usb) {
      reason = MatchReason::UsbVidPid;
    } else if (score > 0) {
      reason = MatchReason::PortName;
    } else {
      continue;
    }

    // Fields compare from left to right, so an id match with score 0 beats a name match with score
    // 12.
    const Rank rank{user, usb, score, claimed_rank(preset.tier), support_rank(preset.support_tier),
                    preset.mappings.size() + preset.hid_reports.size()};
    if (!best || rank > best_rank || (rank == best_rank && preset.id < best->preset->id)) {
      best = PortMatch{&preset, reason};
      best_rank = rank;
    }
  }
  return best;
}

// A replacement takes over the kept port's place, so the order holds. Since match_port refuses
// ordinary input, one such collection keeps presets away from the whole key.
std::vector<PortDescriptor> merge_ports_by_key(std::vector<PortDescriptor> ports) {
  std::vector<PortDescriptor> out;
  out.reserve(ports.size());
  for (auto& port : ports) {
    auto kept = std::find_if(out.begin(), out.end(), [&](const PortDescriptor& p) { return p.key == port.key; });
    if (kept == out.end())
      out.push_back(std::move(port));
    else if (is_ordinary_input_device(port) && !is_ordinary_input_device(*kept))
      *kept = std::move(port);
  }
  return out;
}

}  // namespace kavrel::hw
