/*
 * Picks one output device from a list of descriptors and lays the master and cue channels out on
 * it. compute_plan filters the list, choose walks through its preferences in a fixed order, and
 * the winner's channel count together with the split-mono request decides the mode. Candidates
 * travel as pointers into the caller's vector, while the plan copies the id and name, so it stays
 * valid after that vector is gone. No state is kept between calls.
 */
#include "engine/routing/plan.h"

#include <functional>

#include "contracts/json/writer.h"
#include "contracts/text_util.h"

namespace kavrel::hw {

namespace {

using contracts::AudioDeviceDescriptor;
using contracts::AudioTransport;

// The highest-ranked candidate; among equals the later one.
template <class Key>
const AudioDeviceDescriptor* best(const std::vector<const AudioDeviceDescriptor*>& candidates, Key&& key) {
  // Null means nothing is chosen yet, so an empty list would answer null; choose therefore checks
  // a filtered list before passing it here.
  const AudioDeviceDescriptor* chosen = nullptr;
  for (const auto* d : candidates) {
    // "Not less" instead of "greater" is what lets a later equal replace the earlier one.
    if (chosen == nullptr || !(key(*d) < key(*chosen))) chosen = d;
  }
  return chosen;
}

// Pairs compare their first element first: a built-in output with 2 channels, (100, 2), beats a
// USB one with 8, (90, 8).
std::pair<std::uint8_t, std::uint16_t> by_score(const AudioDeviceDescriptor& d) {
  return {transport_score(d.transport), d.output_channels};
}

// With the order swapped the channel count decides, so the USB device, now (8, 90), beats the
// built-in one, (2, 100).
std::pair<std::uint16_t, std::uint8_t> by_channels(const AudioDeviceDescriptor& d) {
  return {d.output_channels, transport_score(d.transport)};
}

// A step that finds nothing falls through to the next. The excluded id is looked at only in the
// third step, so that device can still win by preferred id, by hint or as the last resort.
const AudioDeviceDescriptor* choose(const std::vector<const AudioDeviceDescriptor*>& eligible,
                                    std::optional<std::string_view> hint, std::optional<std::string_view> preferred,
                                    std::optional<std::string_view> excluded) {
  if (preferred) {
    for (const auto* d : eligible) {
      if (d->id == *preferred) return d;
    }
  }
  if (hint) {
    const std::string needle = contracts::ascii_lower(contracts::trim_unicode(*hint));
    // find matches every name when the needle is empty, so a hint of only spaces must not get as
    // far as the search.
    if (!needle.empty()) {
      std::vector<const AudioDeviceDescriptor*> named;
      for (const auto* d : eligible) {
        if (!d->is_virtual && contracts::ascii_lower(d->name).find(needle) != std::string::npos) named.push_back(d);
      }
      if (!named.empty()) return best(named, by_channels);
    }
  }
  std::vector<const AudioDeviceDescriptor*> real;
  for (const auto* d : eligible) {
    if (!d->is_virtual && (!excluded || d->id != *excluded)) real.push_back(d);
  }
  if (!real.empty()) return best(real, by_score);
  // Reached when only virtual or excluded devices are left.
  return best(eligible, by_score);
}

void write_channels(contracts::json::Writer& w, const std::vector<std::uint16_t>& channels) {
  w.begin_array();
  for (const auto c : channels) w.unsigned_integer(c);
  w.end_array();
}

}  // namespace

std::uint8_t transport_score(AudioTransport transport) {
  switch (transport) {
    case AudioTransport::BuiltIn: return 100;
    case AudioTransport::Usb: return 90;
    case AudioTransport::Thunderbolt: return 85;
    case AudioTransport::Display: return 70;
    case AudioTransport::Bluetooth: return 60;
    case AudioTransport::AirPlay: return 20;
    case AudioTransport::Virtual: return 0;
    case AudioTransport::Other: return 50;
  }
  // Covers a value outside the enumerators and scores it like Other.
  return 50;
}

Result<AudioRoutingPlan> AudioRoutingMatrix::compute_plan(const std::vector<AudioDeviceDescriptor>& devices,
                                                          std::optional<std::string_view> hint,
                                                          std::optional<std::string_view> preferred,
                                                          std::optional<std::string_view> excluded,
                                                          bool split_mono_requested) {
  std::vector<const AudioDeviceDescriptor*> eligible;
  for (const auto& d : devices) {
    // An empty result from validate means the record has no error.
    if (d.output_channels >= 2 && !d.validate()) eligible.push_back(&d);
  }
  // The next line dereferences the result of choose, which is non-null only for a non-empty list.
  if (eligible.empty()) return HardwareError::no_eligible_audio_output();
  const AudioDeviceDescriptor& chosen = *choose(eligible, hint, preferred, excluded);

  AudioRoutingPlan plan;
  plan.device_id = chosen.id;
  plan.device_name = chosen.name;
  using Mode = contracts::AudioRoutingMode;
  // Four channels win over the split-mono request: a 4-channel device still gets QuadMasterPfl
  // when split mono was asked for, and both split-mono flags stay false.
  if (chosen.output_channels >= 4) {
    plan.mode = Mode::QuadMasterPfl;
    plan.master_channels = {0, 1};
    plan.cue_channels = std::vector<std::uint16_t>{2, 3};
  } else if (split_mono_requested) {
    plan.mode = Mode::SplitMono;
    plan.master_channels = {1};
    plan.cue_channels = std::vector<std::uint16_t>{0};
    plan.split_mono_available = true;
    plan.requires_main_mute = true;
  } else {
    // The cue stays unset, which to_json writes as null rather than as an empty array.
    plan.mode = Mode::SystemStereo;
    plan.master_channels = {0, 1};
    plan.split_mono_available = true;
  }
  return plan;
}

std::string AudioRoutingPlan::to_json() const {
  contracts::json::Writer w;
  w.begin_object();
  w.key("deviceId").string(device_id);
  w.key("deviceName").string(device_name);
  w.key("mode").string(contracts::to_text(mode));
  w.key("masterChannels");
  write_channels(w, master_channels);
  w.key("cueChannels");
  if (cue_channels) write_channels(w, *cue_channels);
  else w.null();
  w.key("splitMonoAvailable").boolean(split_mono_available);
  w.key("requiresMainMute").boolean(requires_main_mute);
  w.end_object();
  return w.take();
}

}  // namespace kavrel::hw
