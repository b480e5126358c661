#pragma once
// Binding rows of a profile and the edits a user makes to them: listing the MIDI bindings, and
// deleting, retargeting, moving between layers or changing the takeover of one binding.
//
//   auto edit = read_profile_edit(R"({"op":"delete","binding_id":"5f0c9a1e6b2d4c77"})");
//   auto changed = apply_edit(profile, *edit);  // true, or the EditError that refused it
//   std::string rows = binding_rows_json(binding_rows(profile.mappings, true));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/expected.h"
#include "engine/events.h"
#include "schema/learn.h"
#include "schema/preset.h"
#include "session/session_error.h"

namespace kavrel::hw::session {

// The largest edit text read.
inline constexpr std::size_t kMaxEditBytes = 16384;

enum class EditErrorCode : std::uint8_t {
  UnknownBinding,
  IncompatibleTarget,
  InvalidIndex,
  Conflict,
  NotInThisBuild,
  ProfileWriteFailed,
  ProfileStorageUnavailable,
  InvalidInput,
  UnknownDevice,
  SessionUnavailable,
};

std::string_view edit_error_name(EditErrorCode code);

struct EditError {
  EditErrorCode code = EditErrorCode::InvalidInput;
  LearnControlKind expected = LearnControlKind::Button;  // incompatible_target
  LearnControlKind got = LearnControlKind::Button;       // incompatible_target
  std::uint8_t min = 0;                                   // invalid_index
  std::uint8_t max = 0;                                   // invalid_index
  std::string existing_binding_id;                        // conflict

  EditError() = default;
  EditError(EditErrorCode c) : code(c) {}  // NOLINT: a bare code is an error without details

  // {"error":{"code":...,<details>},"ok":false}, keys in byte order.
  std::string json() const;
  bool operator==(const EditError&) const = default;
};

// The edit error a session failure is reported as (its text is dropped).
EditError edit_error_of(const SessionError& error);

// The "index" of a retarget edit as it was written.
struct EditIndex {
  enum class Kind : std::uint8_t { Null, Unsigned, Text, Other };
  Kind kind = Kind::Null;
  std::uint64_t number = 0;  // Unsigned
  std::string text;          // Text
  bool operator==(const EditIndex&) const = default;
};

struct ProfileEdit {
  enum class Op : std::uint8_t { Delete, Retarget, SetLayer, SetTakeover };
  Op op = Op::Delete;
  std::string binding_id;
  std::string target_id;              // retarget
  EditIndex index;                    // retarget
  std::optional<DeckId> deck;         // retarget
  ControllerLayer layer = ControllerLayer::Normal;  // set_layer
  TakeoverMode mode = TakeoverMode::Jump;           // set_takeover
  bool operator==(const ProfileEdit&) const = default;
};

// Reads one edit: an object tagged by "op" holding only that operation's keys (in any order), or
// an array of the operation name followed by its values in declaration order. The refusal's text
// otherwise.
contracts::Expected<ProfileEdit, std::string> read_profile_edit(std::string_view text);

// A binding's stable id: FNV-1a 64 of "<type>|<channel>|<number>|<layer>" as 16 hex digits.
std::string binding_id(const PresetMappingEntry& entry);

// The physical control a binding takes: a button for notes, absolute for pitch bend, and for a
// controller what its target's learn descriptor asks for.
LearnControlKind control_kind(const PresetMappingEntry& entry);

// "Note ch 1 #36", "CC ch 16 #7", "Pitch Bend ch 1" (channels one-based).
std::string binding_description(MidiMsgType type, std::uint8_t channel, std::uint8_t number);

struct BindingMessage {
  MidiMsgType type = MidiMsgType::Note;
  std::uint8_t channel = 0;
  std::uint8_t number = 0;
  bool fourteen_bit = false;
  RelativeMode relative_mode = RelativeMode::Auto;
  bool operator==(const BindingMessage&) const = default;
};

struct BindingRow {
  std::string binding_id;
  BindingMessage message;
  std::string description;
  ControllerLayer layer = ControllerLayer::Normal;
  std::string_view target_id;
  std::string index_json;  // the "index" of the target's JSON form, or null
  std::optional<DeckId> deck;
  LearnControlKind control = LearnControlKind::Button;
  std::optional<TakeoverMode> takeover;
  bool user = false;  // origin "user", else "preset"
  bool operator==(const BindingRow&) const = default;
};

// One row per mapping entry, in list order.
std::vector<BindingRow> binding_rows(const std::vector<PresetMappingEntry>& mappings, bool user_profile);
// The rows as a compact JSON array, each row's keys in declaration order.
std::string binding_rows_json(const std::vector<BindingRow>& rows);

// Applies the edit to the profile's MIDI bindings; true when the profile changed. A refused edit
// leaves the profile as it was.
contracts::Expected<bool, EditError> apply_edit(ControllerPreset& profile, const ProfileEdit& edit);

}  // namespace kavrel::hw::session
