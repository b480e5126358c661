// Binding rows and profile edits.

#include "session/editing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "contracts/hw_records.h"
#include "contracts/json/reader.h"
#include "contracts/json/writer.h"
#include "schema/json_forms.h"

namespace kavrel::hw::session {
namespace {

namespace cj = contracts::json;
using contracts::unexpected;

// Indexed by the numeric value of EditErrorCode, so the order must follow that enum: Conflict is 3
// and picks "conflict". A code added in the middle of the enum needs its name at the same position
// here.
constexpr std::string_view kEditErrorNames[] = {
    "unknown_binding",      "incompatible_target",         "invalid_index", "conflict",       "not_in_this_build",
    "profile_write_failed", "profile_storage_unavailable", "invalid_input", "unknown_device", "session_unavailable",
};

// The position of a name is cast straight to ProfileEdit::Op, so "set_layer" at position 2 becomes
// Op::SetLayer. Reordering either list alone would turn one operation into another.
constexpr std::string_view kEditOps[] = {"delete", "retarget", "set_layer", "set_takeover"};

// The targets whose deck may be left out even when their descriptor is deck-scoped.
constexpr TargetKind kDeckOptional[] = {
    TargetKind::HotCue,      TargetKind::HotCueClear, TargetKind::TapTempo,     TargetKind::FxSelect,
    TargetKind::FxBeatLeft,  TargetKind::FxBeatRight, TargetKind::HyperMove,    TargetKind::PadAction,
    TargetKind::FaderTouch,  TargetKind::PadModeSelect, TargetKind::DeckLayerToggle,
};

// Records what was written without judging it, and so reports no read error itself. Whether an
// index fits depends on the target's descriptor, which retarget looks up later; a misfit therefore
// surfaces there as an EditError instead of as a parse failure.
std::optional<cj::Error> read_edit_index(cj::Value v, EditIndex& out) {
  out = EditIndex{};
  switch (v.kind()) {
    case cj::Kind::null:
      break;
    case cj::Kind::string:
      out.kind = EditIndex::Kind::Text;
      out.text = std::string(v.string());
      break;
    case cj::Kind::integer:
      // A negative number becomes Other, which retarget accepts for no target. With -1 on a ranged
      // target the user gets InvalidIndex with the permitted range, and the value is not read as a
      // huge unsigned number.
      if (v.is_negative_integer()) {
        out.kind = EditIndex::Kind::Other;
      } else {
        out.kind = EditIndex::Kind::Unsigned;
        out.number = v.unsigned_integer();
      }
      break;
    default:
      out.kind = EditIndex::Kind::Other;
      break;
  }
  return std::nullopt;
}

// An explicit null means no deck, the same result as leaving the key out of a retarget.
std::optional<cj::Error> read_edit_deck(cj::Value v, std::optional<DeckId>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return cj::assign(out, read_enum_json<DeckId>(v));
}

cj::Result<ProfileEdit> read_edit_value(cj::Value v) {
  auto op = cj::read_tag(v, {"op", kEditOps, "internally tagged enum ProfileEdit", false});
  if (!op) return unexpected(std::move(op.error()));
  ProfileEdit edit;
  edit.op = static_cast<ProfileEdit::Op>(*op);
  static constexpr std::string_view kDelete[] = {"binding_id"};
  static constexpr std::string_view kRetarget[] = {"binding_id", "target_id", "index", "deck"};
  static constexpr std::string_view kSetLayer[] = {"binding_id", "layer"};
  static constexpr std::string_view kSetTakeover[] = {"binding_id", "mode"};
  cj::Shape shape;
  shape.refuse_unknown = true;
  // The tag has already been read, so it is skipped here; otherwise refuse_unknown would reject
  // "op" as a key outside the field list. In the array form the operation name is element 0, so
  // the values start at element 1.
  shape.skip_key = "op";
  shape.first_element = 1;
  switch (edit.op) {
    case ProfileEdit::Op::Delete:
      shape.fields = kDelete;
      shape.description = "struct variant ProfileEdit::Delete";
      break;
    case ProfileEdit::Op::Retarget:
      shape.fields = kRetarget;
      shape.description = "struct variant ProfileEdit::Retarget";
      // Bit 3 stands for the fourth name in kRetarget, "deck", which may be missing. "index" has
      // no such bit, so a target without an index still needs it written as null.
      shape.optional = 1u << 3;
      break;
    case ProfileEdit::Op::SetLayer:
      shape.fields = kSetLayer;
      shape.description = "struct variant ProfileEdit::SetLayer";
      break;
    case ProfileEdit::Op::SetTakeover:
      shape.fields = kSetTakeover;
      shape.description = "struct variant ProfileEdit::SetTakeover";
      break;
  }
  // The field number is the position in the list chosen above. "binding_id" comes first in all
  // four lists, which lets position 0 be handled before the switch; for a retarget 1 is the
  // target, 2 the index and 3 the deck. Changing the order of a list means changing these
  // comparisons too.
  auto failure = cj::read_fields(v, shape, [&](std::size_t field, cj::Value x) -> std::optional<cj::Error> {
    if (field == 0) return cj::assign(edit.binding_id, x.to_string());
    switch (edit.op) {
      case ProfileEdit::Op::Retarget:
        if (field == 1) return cj::assign(edit.target_id, x.to_string());
        if (field == 2) return read_edit_index(x, edit.index);
        return read_edit_deck(x, edit.deck);
      case ProfileEdit::Op::SetLayer:
        return cj::assign(edit.layer, read_enum_json<ControllerLayer>(x));
      case ProfileEdit::Op::SetTakeover:
        return cj::assign(edit.mode, read_enum_json<TakeoverMode>(x));
      case ProfileEdit::Op::Delete:
        break;
    }
    return std::nullopt;
  });
  if (failure) return unexpected(std::move(*failure));
  return edit;
}

// Recomputes each entry's id and returns the first match. Entries with equal type, channel, number
// and layer share an id, so only the first of them can be reached by an edit. The position holds
// only until the list is next changed.
std::optional<std::size_t> find_binding(const ControllerPreset& profile, std::string_view id) {
  for (std::size_t i = 0; i < profile.mappings.size(); ++i) {
    if (binding_id(profile.mappings[i]) == id) return i;
  }
  return std::nullopt;
}

// Builds a bare target for each kind and compares its descriptor's id. The loop casts 0 up to the
// length of the name list to TargetKind, so it relies on the enum values running from 0 without
// gaps.
std::optional<LearnTargetDescriptor> descriptor_by_id(std::string_view id) {
  for (std::size_t k = 0; k < std::size(EnumNames<TargetKind>::list); ++k) {
    LearnTargetDescriptor d = learn_descriptor(HardwareTarget(static_cast<TargetKind>(k)));
    if (d.id == id) return d;
  }
  return std::nullopt;
}

// Takes the index from the target's own JSON form, so text and numeric indices need no separate
// handling. The dump is itself JSON: text keeps its quotes and a number stays bare, ready to be
// embedded in a row.
std::string index_json_of(const HardwareTarget& target) {
  if (!target.has_index()) return "null";
  const auto doc = nlohmann::json::parse(target_to_compact_json(target));
  const auto index = doc.find("index");
  return index == doc.end() ? std::string("null") : index->dump();
}

// All checks come before the first write to the entry, which is what keeps a refused edit from
// leaving it half changed. Their order also decides which error is reported when several apply:
// target, index, control, Shift, then deck.
contracts::Expected<bool, EditError> retarget(ControllerPreset& profile, std::size_t at, const ProfileEdit& edit) {
  PresetMappingEntry& entry = profile.mappings[at];
  const auto descriptor = descriptor_by_id(edit.target_id);
  if (!descriptor) return unexpected(EditError(EditErrorCode::InvalidInput));

  std::string index_text;  // the index as it stands in the target's JSON form
  if (!descriptor->index) {
    if (edit.index.kind != EditIndex::Kind::Null) return unexpected(EditError(EditErrorCode::InvalidInput));
  } else if (!descriptor->index->is_range) {
    const auto& options = descriptor->index->options;
    if (edit.index.kind != EditIndex::Kind::Text ||
        std::find(options.begin(), options.end(), edit.index.text) == options.end()) {
      return unexpected(EditError(EditErrorCode::InvalidInput));
    }
    contracts::json::append_quoted(index_text, edit.index.text);
  } else {
    // Both ends are allowed. With a range of 0 to 7, an 8 is refused and the error carries min 0
    // and max 7; null or text gets the same error. The comparison uses the full 64-bit number, so
    // 256 cannot pass as 0.
    const auto [min, max] = std::pair(descriptor->index->min, descriptor->index->max);
    if (edit.index.kind != EditIndex::Kind::Unsigned || edit.index.number < min || edit.index.number > max) {
      EditError error(EditErrorCode::InvalidIndex);
      error.min = min;
      error.max = max;
      return unexpected(std::move(error));
    }
    index_text = std::to_string(edit.index.number);
  }

  // For a controller message the present control kind comes from the target it is bound to now, so
  // such a binding can move only to a target that asks for the same kind. A note counts as a
  // button whatever its target.
  const LearnControlKind got = control_kind(entry);
  if (got != descriptor->control) {
    EditError error(EditErrorCode::IncompatibleTarget);
    error.expected = descriptor->control;
    error.got = got;
    return unexpected(std::move(error));
  }
  if (entry.layer == ControllerLayer::Shift && !descriptor->shift_allowed) {
    return unexpected(EditError(EditErrorCode::InvalidInput));
  }

  std::string target_json;
  contracts::json::append_quoted(target_json, descriptor->id);
  // The target is built by writing its JSON, such as {"kind":"<id>","index":3}, and reading it
  // back through the schema reader. Empty index_text means no index; a text index cannot be
  // mistaken for that because its quotes are already included.
  target_json = R"({"kind":)" + target_json + (index_text.empty() ? "" : R"(,"index":)" + index_text) + "}";
  const auto target = read_target_json(target_json);
  if (!target) return unexpected(EditError(EditErrorCode::InvalidInput));

  const bool deck_optional =
      std::find(std::begin(kDeckOptional), std::end(kDeckOptional), target->kind) != std::end(kDeckOptional);
  const bool deck_allowed = descriptor->deck_scoped;
  // A deck is refused for a target that is not deck-scoped, required for one that is, and left to
  // the user for the kinds in kDeckOptional.
  const bool deck_required = descriptor->deck_scoped && !deck_optional;
  if ((edit.deck && !deck_allowed) || (!edit.deck && deck_required)) {
    return unexpected(EditError(EditErrorCode::InvalidInput));
  }

  // Target and deck are not part of the binding id, so the id survives a retarget. The alternate
  // deck belonged to the old assignment and is cleared; layer and takeover stay.
  entry.target = *target;
  entry.deck = edit.deck;
  entry.deck_alt.reset();
  return true;
}

contracts::Expected<bool, EditError> set_layer(ControllerPreset& profile, std::size_t at, ControllerLayer layer) {
  PresetMappingEntry& entry = profile.mappings[at];
  // Already on that layer: false tells the caller that nothing changed.
  if (entry.layer == layer) return false;
  if (layer == ControllerLayer::Shift && !learn_descriptor(entry.target).shift_allowed) {
    return unexpected(EditError(EditErrorCode::InvalidInput));
  }
  // Two entries with the same type, channel and number on one layer would have the same id, and
  // find_binding would reach only the first. Moving note 36 to Shift is therefore refused if note
  // 36 on that channel is already there, and the error names that binding.
  for (std::size_t i = 0; i < profile.mappings.size(); ++i) {
    const PresetMappingEntry& other = profile.mappings[i];
    if (i == at || other.layer != layer) continue;
    if (other.msg_type == entry.msg_type && other.channel == entry.channel && other.number == entry.number) {
      EditError error(EditErrorCode::Conflict);
      error.existing_binding_id = binding_id(other);
      return unexpected(std::move(error));
    }
  }
  // The layer is part of the hashed key, so the binding has a new id from here on and the old one
  // no longer finds it. The hold flag must change together with the layer.
  entry.layer = layer;
  entry.shift_requires_hold = layer == ControllerLayer::Shift;
  return true;
}

}  // namespace

std::string_view edit_error_name(EditErrorCode code) { return kEditErrorNames[static_cast<std::size_t>(code)]; }

// A range error for 0 to 7 reads {"error":{"code":"invalid_index","max":7,"min":0},"ok":false}.
// "max" is written before "min" to keep the byte order of the keys.
std::string EditError::json() const {
  cj::Writer w;
  w.begin_object().key("error").begin_object().key("code").string(edit_error_name(code));
  switch (code) {
    case EditErrorCode::IncompatibleTarget:
      w.key("expected").string(enum_name(expected)).key("got").string(enum_name(got));
      break;
    case EditErrorCode::InvalidIndex:
      w.key("max").unsigned_integer(max).key("min").unsigned_integer(min);
      break;
    case EditErrorCode::Conflict:
      w.key("existing_binding_id").string(existing_binding_id);
      break;
    default:
      break;
  }
  w.end_object().key("ok").boolean(false).end_object();
  return w.take();
}

// Each bare code converts to an EditError without details. Kinds not listed fall back to
// SessionUnavailable.
EditError edit_error_of(const SessionError& error) {
  switch (error.kind()) {
    case SessionError::Kind::NoDevice:
      return EditErrorCode::UnknownDevice;
    case SessionError::Kind::NoPreset:
    case SessionError::Kind::InvalidInput:
      return EditErrorCode::InvalidInput;
    case SessionError::Kind::ProfileStorageUnavailable:
      return EditErrorCode::ProfileStorageUnavailable;
    case SessionError::Kind::ProfileWriteFailed:
      return EditErrorCode::ProfileWriteFailed;
    default:
      return EditErrorCode::SessionUnavailable;
  }
}

contracts::Expected<ProfileEdit, std::string> read_profile_edit(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parse. Exactly kMaxEditBytes is still
  // accepted.
  if (text.size() > kMaxEditBytes) {
    return unexpected("edit is " + std::to_string(text.size()) + " bytes; the limit is " + std::to_string(kMaxEditBytes));
  }
  auto read = cj::read(text, read_edit_value);
  if (!read) return unexpected(read.error().text());
  return std::move(read).value();
}

// The channel goes in zero-based, unlike in binding_description. Changing the separator, the field
// order or an enum name changes the ids, and edits that hold earlier ids then end in
// UnknownBinding.
std::string binding_id(const PresetMappingEntry& entry) {
  const std::string key = std::string(enum_name(entry.msg_type)) + "|" + std::to_string(entry.channel) + "|" +
                          std::to_string(entry.number) + "|" + std::string(enum_name(entry.layer));
  // Sixteen digits plus the terminator snprintf writes. Zero padding keeps small hashes at full
  // width, and the returned string leaves the terminator out.
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(contracts::fnv1a64(key)));
  return std::string(hex.data(), 16);
}

LearnControlKind control_kind(const PresetMappingEntry& entry) {
  switch (entry.msg_type) {
    case MidiMsgType::Note:
      return LearnControlKind::Button;
    case MidiMsgType::PitchBend:
      return LearnControlKind::Absolute;
    // A controller message alone does not tell a button from a knob, so the target decides.
    case MidiMsgType::Cc:
      break;
  }
  return learn_descriptor(entry.target).control;
}

std::string binding_description(MidiMsgType type, std::uint8_t channel, std::uint8_t number) {
  const std::string ch = std::to_string(unsigned{channel} + 1);
  switch (type) {
    case MidiMsgType::Note:
      return "Note ch " + ch + " #" + std::to_string(number);
    case MidiMsgType::Cc:
      return "CC ch " + ch + " #" + std::to_string(number);
    case MidiMsgType::PitchBend:
      break;
  }
  return "Pitch Bend ch " + ch;
}

std::vector<BindingRow> binding_rows(const std::vector<PresetMappingEntry>& mappings, bool user_profile) {
  std::vector<BindingRow> rows;
  rows.reserve(mappings.size());
  for (const PresetMappingEntry& e : mappings) {
    BindingRow row;
    row.binding_id = binding_id(e);
    // Pitch bend carries 14 bits in a single message, so it is marked as such without being one of
    // a pair.
    row.message = BindingMessage{e.msg_type, e.channel, e.number,
                                 e.msg_type == MidiMsgType::PitchBend || e.is_14bit_pair, e.relative_mode};
    row.description = binding_description(e.msg_type, e.channel, e.number);
    row.layer = e.layer;
    // The row keeps only a view while the descriptor is a temporary, so ids must refer to storage
    // that outlives the rows.
    row.target_id = learn_descriptor(e.target).id;
    row.index_json = index_json_of(e.target);
    row.deck = e.deck;
    row.control = control_kind(e);
    row.takeover = e.takeover;
    row.user = user_profile;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string binding_rows_json(const std::vector<BindingRow>& rows) {
  cj::Writer w;
  w.begin_array();
  for (const BindingRow& r : rows) {
    w.begin_object().key("binding_id").string(r.binding_id);
    w.key("message").begin_object();
    w.key("type").string(enum_name(r.message.type));
    w.key("channel").unsigned_integer(r.message.channel);
    w.key("number").unsigned_integer(r.message.number);
    w.key("fourteen_bit").boolean(r.message.fourteen_bit);
    w.key("relative_mode").string(enum_name(r.message.relative_mode));
    w.end_object();
    w.key("description").string(r.description);
    w.key("layer").string(enum_name(r.layer));
    w.key("target_id").string(r.target_id);
    // Written raw because index_json is already JSON; writing it as a string would quote it a
    // second time.
    w.key("index").raw(r.index_json);
    w.key("deck");
    if (r.deck) {
      w.string(enum_name(*r.deck));
    } else {
      w.null();
    }
    w.key("control").string(enum_name(r.control));
    w.key("takeover");
    if (r.takeover) {
      w.string(enum_name(*r.takeover));
    } else {
      w.null();
    }
    w.key("origin").string(r.user ? "user" : "preset");
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// The binding is looked up before the operation is considered, so an unknown id gives
// UnknownBinding even for a takeover edit, which is otherwise refused with NotInThisBuild.
contracts::Expected<bool, EditError> apply_edit(ControllerPreset& profile, const ProfileEdit& edit) {
  const auto found = find_binding(profile, edit.binding_id);
  if (!found) return unexpected(EditError(EditErrorCode::UnknownBinding));
  switch (edit.op) {
    case ProfileEdit::Op::Delete:
      // Later entries move down by one, so positions found earlier are stale after this.
      profile.mappings.erase(profile.mappings.begin() + static_cast<std::ptrdiff_t>(*found));
      return true;
    case ProfileEdit::Op::SetLayer:
      return set_layer(profile, *found, edit.layer);
    case ProfileEdit::Op::SetTakeover:
      return unexpected(EditError(EditErrorCode::NotInThisBuild));
    case ProfileEdit::Op::Retarget:
      return retarget(profile, *found, edit);
  }
  return false;
}

}  // namespace kavrel::hw::session
