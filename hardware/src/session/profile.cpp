/*
 * Builds and edits the profiles that belong to the user. A profile starts either as a copy of an
 * existing preset or as imported TOML; both ways give it an id with the user prefix and the same
 * origin and tiers. A learned control is then written into such a profile in place, replacing
 * entries on its layer that would react to the same message. Nothing here stores a profile or
 * activates it; callers do that with the result.
 */
#include "session/profile.h"

#include <algorithm>

#include "schema/learn.h"

namespace kavrel::hw {

namespace {

constexpr std::string_view kUserPrefix = "user-";
constexpr std::size_t kMaxProfileIdBytes = 96;

// Plain ASCII ranges keep ids independent of the locale; bytes of accented or other non-ASCII
// letters act as separators.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A learned fader or knob (an absolute control) takes over softly.
bool takes_over_softly(const HardwareTarget& target) {
  return learn_descriptor(target).control == LearnControlKind::Absolute;
}

// Overwrites whatever tier the base or the imported text claimed, so a user's edited copy does not
// keep a higher standing.
void make_user_profile(ControllerPreset& p) {
  p.origin = "user";
  p.tier = PresetTier::Generic;
  p.support_tier = ControllerSupportTier::ClassCompliantMidiLearn;
}

}  // namespace

// Turns a name into a lower-case id. "DJ Ctrl  (2)" becomes "user-dj-ctrl-2": each run of other
// characters yields one dash. An existing prefix is removed first, so feeding in "user-dj-ctrl-2"
// gives the same id back and not a doubled prefix.
std::string user_profile_id(std::string_view text) {
  if (text.starts_with(kUserPrefix)) text.remove_prefix(kUserPrefix.size());
  std::string slug;
  bool separator = false;
  for (const char c : text) {
    if (!is_ascii_alnum(c)) {
      separator = true;
      continue;
    }
    // The dash is written only when another letter or digit follows, which rules out leading,
    // trailing and double dashes in the slug.
    if (separator && !slug.empty()) slug += '-';
    separator = false;
    slug += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (slug.empty()) slug = "device";
  std::string id = std::string(kUserPrefix) + slug;
  // The cut can land right after a dash, hence the trimming that follows. The prefix letters
  // remain, so the id does not become empty.
  if (id.size() > kMaxProfileIdBytes) id.resize(kMaxProfileIdBytes);
  while (!id.empty() && id.back() == '-') id.pop_back();
  return id;
}

ControllerPreset derive_user_profile(const ControllerPreset& base, std::string_view device_name) {
  ControllerPreset p = base;
  const bool from_generic = base.id == "generic";
  p.id = user_profile_id(device_name);
  p.name = (from_generic ? std::string(device_name) : base.model) + " (custom)";
  if (from_generic) p.model = std::string(device_name);
  make_user_profile(p);
  p.base_preset = from_generic ? std::nullopt : std::optional<std::string>(base.id);
  // The copy must not claim the devices of its base, so the keys are dropped and matching is
  // narrowed to this device's name.
  p.device_keys.clear();
  p.device_match = {std::string(device_name)};
  const bool base_is_user = base.origin == "user";
  for (PresetMappingEntry& e : p.mappings) {
    // Reads the origin of the base, because p is already marked as a user profile by now. Shift
    // entries whose flag is not set get true from a user base and false from any other, while a
    // flag already set is kept.
    if (e.layer == ControllerLayer::Shift && !e.shift_requires_hold) e.shift_requires_hold = base_is_user;
  }
  std::string note = "User profile derived from preset `" + base.id + "`.";
  // Deriving again from the same base copies its earlier notes, so the check avoids listing the
  // same one twice.
  if (std::find(p.compiler_notes.begin(), p.compiler_notes.end(), note) == p.compiler_notes.end()) {
    p.compiler_notes.push_back(std::move(note));
  }
  return p;
}

Result<ControllerPreset> import_profile_toml(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxProfileBytes) {
    return HardwareError::preset_validation("profile", "profile is " + std::to_string(text.size()) +
                                                           " bytes; the limit is " + std::to_string(kMaxProfileBytes));
  }
  Result<ControllerPreset> parsed = ControllerPreset::from_toml_str(text);
  if (!parsed) return parsed;
  ControllerPreset p = std::move(parsed).value();
  p.id = user_profile_id(p.id);
  make_user_profile(p);
  // Validation comes after the id and tiers were rewritten, so it judges the profile exactly as it
  // is returned.
  if (Status bad = p.validate()) return std::move(*bad);
  return p;
}

// Removes what the new binding would collide with, then appends it. Entries on the other layer
// stay, so one control can serve a normal and a shift target.
void apply_learned_binding(ControllerPreset& profile, const CapturedControl& control, const LearnTarget& target,
                           ControllerLayer layer) {
  if (control.source == ControlSource::Hid) {
    std::erase_if(profile.hid_mappings, [&](const HidMappingEntry& e) {
      return e.report_id == control.hid.report_id && e.field_index == control.hid.field_index && e.layer == layer;
    });
    HidMappingEntry entry;
    entry.report_id = control.hid.report_id;
    entry.field_index = control.hid.field_index;
    entry.deck = target.deck;
    entry.layer = layer;
    entry.target = target.control;
    profile.hid_mappings.push_back(entry);
    return;
  }
  const bool captured_cc = control.msg_type == MidiMsgType::Cc;
  std::erase_if(profile.mappings, [&](const PresetMappingEntry& e) {
    if (e.layer != layer || e.channel != control.channel) return false;
    if (e.msg_type == control.msg_type && e.number == control.number) return true;
    const bool entry_cc = e.msg_type == MidiMsgType::Cc;
    // A captured pair also claims its LSB number: learning CC 7 with LSB 39 removes a separate
    // binding of CC 39 on that channel and layer.
    if (control.lsb_number && entry_cc && e.number == *control.lsb_number) return true;
    // The captured control is the LSB half of a pair bound by its MSB.
    return captured_cc && entry_cc && e.is_14bit_pair && e.number < 224 && e.number + 32 == control.number;
  });
  PresetMappingEntry entry;
  entry.layer = layer;
  entry.msg_type = control.msg_type;
  entry.channel = control.channel;
  entry.number = control.number;
  // Pitch bend has 14-bit resolution as well but arrives as a single message, so the pair flag is
  // limited to controllers.
  entry.is_14bit_pair = captured_cc && control.resolution == ControlResolution::FourteenBit;
  entry.soft_takeover = takes_over_softly(target.control);
  if (layer == ControllerLayer::Shift) entry.shift_requires_hold = true;
  // Controls without a detected step format, such as buttons and faders, are stored with Auto.
  entry.relative_mode = control.relative_mode.value_or(RelativeMode::Auto);
  entry.deck = target.deck;
  entry.target = target.control;
  profile.mappings.push_back(entry);
}

}  // namespace kavrel::hw
