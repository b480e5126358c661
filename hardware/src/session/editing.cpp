// Binding rows and profile edits.

#include "session/editing.h"

#include <nlohmann/json.hpp>

#include "schema/json_forms.h"
#include "schema/learn.h"

namespace kavrel::hw::session {
namespace {

using nlohmann::json;

constexpr std::string_view kEditErrorNames[] = {
    "unknown_binding",    "incompatible_target",         "invalid_index", "existing_binding_id", "not_in_this_build",
    "profile_write_failed", "profile_storage_unavailable", "invalid_input", "unknown_device",      "session_unavailable",
};

std::string message_text(const PresetMappingEntry& e) {
  std::string text(enum_name(e.msg_type));
  text += " ch" + std::to_string(e.channel + 1);
  if (e.msg_type != MidiMsgType::PitchBend) text += " #" + std::to_string(e.number);
  if (e.is_14bit_pair) text += " (14-bit)";
  return text;
}

std::string description(const PresetMappingEntry& e) {
  std::string text = e.target.display();
  if (e.deck) text = "Deck " + std::string(1, static_cast<char>('A' + static_cast<int>(*e.deck))) + " " + text;
  if (e.layer == ControllerLayer::Shift) text += " (shift)";
  return text;
}

std::optional<std::size_t> find_binding(const ControllerPreset& profile, std::string_view id) {
  for (std::size_t i = 0; i < profile.mappings.size(); ++i) {
    if (binding_id(i) == id) return i;
  }
  return std::nullopt;
}

// Whether a control sending `type` can drive the target: notes cannot drive faders and knobs,
// and only relative controls drive jog wheels and encoders.
bool compatible(MidiMsgType type, const HardwareTarget& target) {
  const LearnTargetDescriptor d = target.learn_descriptor();
  if (d.control == LearnControlKind::Absolute) return type != MidiMsgType::Note;
  if (d.control == LearnControlKind::Relative) return type == MidiMsgType::Cc;
  return true;
}

bool index_allowed(const HardwareTarget& target) {
  const LearnTargetDescriptor d = target.learn_descriptor();
  if (!d.index || !d.index->is_range) return true;
  return target.index >= d.index->min && target.index <= d.index->max;
}

template <class E>
std::optional<E> name_field(const json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return enum_from_name<E>(it->get_ref<const std::string&>());
}

}  // namespace

std::string_view edit_error_name(EditErrorCode code) { return kEditErrorNames[static_cast<std::size_t>(code)]; }

EditErrorCode edit_error_of(const SessionError& error) {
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

std::string edit_error_json(EditErrorCode code) {
  return R"({"error":")" + std::string(edit_error_name(code)) + R"(","ok":false})";
}

contracts::Expected<LearnTarget, std::string> read_learn_target(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return contracts::unexpected(std::string("not valid JSON"));
  if (!doc.is_object()) return contracts::unexpected(std::string("expected an object"));
  LearnTarget target;
  for (const auto& [key, value] : doc.items()) {
    if (key == "control") {
      auto read = read_target_json(value.dump());
      if (!read) return contracts::unexpected(read.error().text());
      target.control = *read;
    } else if (key == "deck") {
      if (value.is_null()) continue;
      const auto deck = value.is_string() ? enum_from_name<DeckId>(value.get_ref<const std::string&>()) : std::nullopt;
      if (!deck) return contracts::unexpected(std::string("unknown deck ") + value.dump());
      target.deck = deck;
    } else {
      return contracts::unexpected("unknown field `" + key + "`");
    }
  }
  if (!doc.contains("control")) return contracts::unexpected(std::string("missing field `control`"));
  return target;
}

std::string binding_id(std::size_t position) { return "m" + std::to_string(position); }

std::optional<ProfileEdit> read_profile_edit(std::string_view text) {
  if (text.size() > kMaxEditBytes) return std::nullopt;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto op = doc.find("op");
  const auto binding = doc.find("binding");
  if (op == doc.end() || !op->is_string() || binding == doc.end() || !binding->is_string()) return std::nullopt;
  ProfileEdit edit;
  edit.binding = binding->get<std::string>();
  const std::string& name = op->get_ref<const std::string&>();
  if (name == "delete") {
    edit.op = ProfileEdit::Op::Delete;
  } else if (name == "retarget") {
    edit.op = ProfileEdit::Op::Retarget;
    const auto target = doc.find("target");
    if (target == doc.end()) return std::nullopt;
    auto read = read_target_json(target->dump());
    if (!read) return std::nullopt;
    edit.target = *read;
    if (const auto deck = doc.find("deck"); deck != doc.end() && !deck->is_null()) {
      edit.deck = name_field<DeckId>(doc, "deck");
      if (!edit.deck) return std::nullopt;
    }
  } else if (name == "set_layer") {
    edit.op = ProfileEdit::Op::SetLayer;
    const auto layer = name_field<ControllerLayer>(doc, "layer");
    if (!layer) return std::nullopt;
    edit.layer = *layer;
  } else if (name == "set_takeover") {
    edit.op = ProfileEdit::Op::SetTakeover;
    const auto takeover = doc.find("takeover");
    if (takeover == doc.end()) return std::nullopt;
    if (!takeover->is_null()) {
      edit.takeover = name_field<TakeoverMode>(doc, "takeover");
      if (!edit.takeover) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return edit;
}

std::string binding_rows_json(const std::vector<PresetMappingEntry>& mappings, bool user_profile) {
  std::string out = "[";
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const PresetMappingEntry& e = mappings[i];
    // Written field by field so the keys keep their declared order.
    if (i > 0) out += ',';
    out += R"({"binding_id":)" + json(binding_id(i)).dump();
    out += R"(,"message":)" + json(message_text(e)).dump();
    out += R"(,"description":)" + json(description(e)).dump();
    out += R"(,"layer":")" + std::string(enum_name(e.layer)) + '"';
    out += R"(,"target_id":")" + std::string(e.target.name()) + '"';
    out += R"(,"index":)" + (e.target.has_index() ? json(e.target.index).dump() : std::string("null"));
    out += R"(,"deck":)" + (e.deck ? '"' + std::string(enum_name(*e.deck)) + '"' : std::string("null"));
    out += R"(,"control":)" + target_to_compact_json(e.target);
    out += R"(,"takeover":)" + (e.takeover ? '"' + std::string(enum_name(*e.takeover)) + '"' : std::string("null"));
    out += R"(,"origin":")" + std::string(user_profile ? "user" : "preset") + "\"}";
  }
  out += ']';
  return out;
}

contracts::Expected<bool, EditErrorCode> apply_edit(ControllerPreset& profile, const ProfileEdit& edit) {
  const auto found = find_binding(profile, edit.binding);
  if (!found) return contracts::unexpected(EditErrorCode::UnknownBinding);
  PresetMappingEntry& entry = profile.mappings[*found];
  switch (edit.op) {
    case ProfileEdit::Op::Delete:
      profile.mappings.erase(profile.mappings.begin() + static_cast<std::ptrdiff_t>(*found));
      return true;
    case ProfileEdit::Op::Retarget: {
      if (!index_allowed(edit.target)) return contracts::unexpected(EditErrorCode::InvalidIndex);
      if (!compatible(entry.msg_type, edit.target)) return contracts::unexpected(EditErrorCode::IncompatibleTarget);
      const bool changed = !(entry.target == edit.target) || entry.deck != edit.deck;
      entry.target = edit.target;
      entry.deck = edit.deck;
      return changed;
    }
    case ProfileEdit::Op::SetLayer: {
      const bool changed = entry.layer != edit.layer;
      entry.layer = edit.layer;
      if (edit.layer == ControllerLayer::Shift) {
        entry.shift_requires_hold = true;
      } else {
        entry.shift_requires_hold.reset();
      }
      return changed;
    }
    case ProfileEdit::Op::SetTakeover: {
      const bool changed = entry.takeover != edit.takeover;
      entry.takeover = edit.takeover;
      return changed;
    }
  }
  return false;
}

}  // namespace kavrel::hw::session
