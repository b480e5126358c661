// Binding conflicts of a learned control.

#include "session/conflicts.h"

#include <algorithm>

#include "contracts/json/writer.h"
#include "schema/learn.h"
#include "session/editing.h"

namespace kavrel::hw::session {
namespace {

// Targets are the same by kind, and by index for the kinds that carry one; decks match when
// both name the same deck or both name none.
bool binds_target(const HardwareTarget& bound, const std::optional<DeckId>& deck, const LearnTarget& target) {
  return bound == target.control && deck == target.deck;
}

// Compares message type and number only; the caller has already matched layer and channel. A
// 14-bit pair occupies two controllers, the second 32 above the first. With a pair bound on 7, a
// captured controller 39 collides; with a captured pair 7 and 39, an entry on 39 collides.
bool midi_message_in_use(const PresetMappingEntry& e, const CapturedControl& c) {
  if (e.msg_type == c.msg_type && e.number == c.number) return true;
  const bool entry_cc = e.msg_type == MidiMsgType::Cc;
  // The entry is bound to the LSB half of the captured pair.
  if (entry_cc && c.lsb_number && e.number == *c.lsb_number) return true;
  // The captured controller is the LSB half of a bound pair.
  return entry_cc && e.is_14bit_pair && c.msg_type == MidiMsgType::Cc && unsigned{e.number} + 32 == c.number;
}

}  // namespace

std::string LearnConflict::json() const {
  contracts::json::Writer w;
  w.begin_object();
  if (kind == Kind::MessageInUse) {
    // Only the id of the control is written; the deck in existing is left out.
    w.key("existing_target").string(learn_descriptor(existing.control).id);
    w.key("kind").string("message_in_use");
    w.key("resolutions").begin_array().string("replace").string("cancel").end_array();
  } else {
    w.key("existing_description").string(existing_description);
    w.key("kind").string("target_already_bound");
    w.key("resolutions").begin_array().string("replace").string("keep_both").string("cancel").end_array();
  }
  w.end_object();
  return w.take();
}

namespace conflicts {

// The message check does not look at the target, so binding a control again to the target it
// already drives still reports MessageInUse. Bindings on other layers play no part.
std::optional<LearnConflict> find(const ControllerPreset& profile, const CapturedControl& control,
                                  const LearnTarget& target, ControllerLayer layer) {
  if (control.source == ControlSource::Midi) {
    for (const PresetMappingEntry& e : profile.mappings) {
      if (e.layer == layer && e.channel == control.channel && midi_message_in_use(e, control)) {
        return LearnConflict{LearnConflict::Kind::MessageInUse, LearnTarget{e.deck, e.target}, {}};
      }
    }
  } else {
    // Mapping entries are searched before the field's own target because an entry takes precedence
    // over it, as in hid_target_bindings.
    for (const HidMappingEntry& e : profile.hid_mappings) {
      if (e.layer == layer && e.report_id == control.hid.report_id && e.field_index == control.hid.field_index) {
        return LearnConflict{LearnConflict::Kind::MessageInUse, LearnTarget{e.deck, e.target}, {}};
      }
    }
    if (layer == ControllerLayer::Normal) {
      const auto report = std::find_if(profile.hid_reports.begin(), profile.hid_reports.end(),
                                       [&](const HidReportSpec& r) { return r.report_id == control.hid.report_id; });
      // The captured index may lie outside the layout this profile holds for the report, so it is
      // checked before indexing.
      if (report != profile.hid_reports.end() && control.hid.field_index < report->fields.size()) {
        const HidFieldSpec& field = report->fields[control.hid.field_index];
        if (field.target) {
          return LearnConflict{LearnConflict::Kind::MessageInUse, LearnTarget{field.deck, *field.target}, {}};
        }
      }
    }
  }
  for (const PresetMappingEntry& e : profile.mappings) {
    if (e.layer == layer && binds_target(e.target, e.deck, target)) {
      return LearnConflict{LearnConflict::Kind::TargetAlreadyBound, {},
                           binding_description(e.msg_type, e.channel, e.number)};
    }
  }
  // Reached only when no MIDI entry drives the target. The first field found is described, for
  // example "HID report 1 field 4".
  const auto hid = hid_target_bindings(profile, target, layer);
  if (!hid.empty()) {
    return LearnConflict{LearnConflict::Kind::TargetAlreadyBound, {},
                         "HID report " + std::to_string(hid.front().first) + " field " + std::to_string(hid.front().second)};
  }
  return std::nullopt;
}

// Works from what a field effectively drives. A mapping entry on the layer hides the field's own
// target, even when the entry points elsewhere, hence the continue after the entry is examined.
std::vector<std::pair<std::uint8_t, std::uint64_t>> hid_target_bindings(const ControllerPreset& profile,
                                                                         const LearnTarget& target,
                                                                         ControllerLayer layer) {
  std::vector<std::pair<std::uint8_t, std::uint64_t>> found;
  for (const HidReportSpec& report : profile.hid_reports) {
    for (std::uint64_t j = 0; j < report.fields.size(); ++j) {
      const auto mapped = std::find_if(profile.hid_mappings.begin(), profile.hid_mappings.end(), [&](const HidMappingEntry& e) {
        return e.report_id == report.report_id && e.field_index == j && e.layer == layer;
      });
      if (mapped != profile.hid_mappings.end()) {
        if (binds_target(mapped->target, mapped->deck, target)) found.emplace_back(report.report_id, j);
        continue;
      }
      const HidFieldSpec& field = report.fields[j];
      if (layer == ControllerLayer::Normal && field.target && binds_target(*field.target, field.deck, target)) {
        found.emplace_back(report.report_id, j);
      }
    }
  }
  return found;
}

void remove_target(ControllerPreset& profile, const LearnTarget& target, ControllerLayer layer) {
  // Collected before anything is erased. Once a mapping entry is gone, the field's own target
  // would show through and the answer would change.
  const auto hid = hid_target_bindings(profile, target, layer);
  const auto collected = [&](std::uint8_t report_id, std::uint64_t field) {
    return std::find(hid.begin(), hid.end(), std::make_pair(report_id, field)) != hid.end();
  };
  std::erase_if(profile.mappings, [&](const PresetMappingEntry& e) {
    return e.layer == layer && binds_target(e.target, e.deck, target);
  });
  // Matches by field and not by target, so further entries for a collected field on this layer go
  // as well.
  std::erase_if(profile.hid_mappings, [&](const HidMappingEntry& e) {
    return e.layer == layer && collected(e.report_id, e.field_index);
  });
  // A field's own target applies on the normal layer only, so other layers must leave it in place.
  if (layer != ControllerLayer::Normal) return;
  for (HidReportSpec& report : profile.hid_reports) {
    for (std::uint64_t j = 0; j < report.fields.size(); ++j) {
      HidFieldSpec& field = report.fields[j];
      // A field may have been collected through its mapping entry while its own target is a
      // different one. That target stays and takes effect once the entry is gone: with entry A
      // over own target B, removing A leaves B.
      if (field.target && collected(report.report_id, j) && binds_target(*field.target, field.deck, target)) {
        // Only the target is cleared; erasing the field would shift the indexes that mapping
        // entries refer to.
        field.target.reset();
      }
    }
  }
}

}  // namespace conflicts
}  // namespace kavrel::hw::session
