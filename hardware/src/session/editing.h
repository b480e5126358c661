#pragma once
// Binding rows of a profile and the edits a user makes to them: listing the MIDI bindings, and
// deleting, retargeting, moving between layers or changing the takeover of one binding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/expected.h"
#include "engine/events.h"
#include "schema/preset.h"
#include "session/session_error.h"

namespace kavrel::hw::session {

// The largest edit text read.
inline constexpr std::size_t kMaxEditBytes = 16384;

enum class EditErrorCode : std::uint8_t {
  UnknownBinding,
  IncompatibleTarget,
  InvalidIndex,
  ExistingBindingId,
  NotInThisBuild,
  ProfileWriteFailed,
  ProfileStorageUnavailable,
  InvalidInput,
  UnknownDevice,
  SessionUnavailable,
};

std::string_view edit_error_name(EditErrorCode code);
// The edit error a session failure is reported as (its text is dropped).
EditErrorCode edit_error_of(const SessionError& error);
// {"error":"<code>","ok":false}
std::string edit_error_json(EditErrorCode code);

struct ProfileEdit {
  enum class Op : std::uint8_t { Delete, Retarget, SetLayer, SetTakeover };
  Op op = Op::Delete;
  std::string binding;
  HardwareTarget target;
  std::optional<DeckId> deck;
  ControllerLayer layer = ControllerLayer::Normal;
  std::optional<TakeoverMode> takeover;
};

// Reads a learn target {"control":<target>,"deck":"a"|null}; the refusal's text otherwise.
contracts::Expected<LearnTarget, std::string> read_learn_target(std::string_view text);

// Reads one edit object; nothing on any refusal (the caller answers `invalid_input`).
std::optional<ProfileEdit> read_profile_edit(std::string_view text);

// The binding id of a MIDI mapping entry: its position in the list ("m0", "m1", ...).
std::string binding_id(std::size_t position);

// The rows of the mapping entries as a compact JSON array.
std::string binding_rows_json(const std::vector<PresetMappingEntry>& mappings, bool user_profile);

// Applies the edit; true when the profile changed.
contracts::Expected<bool, EditErrorCode> apply_edit(ControllerPreset& profile, const ProfileEdit& edit);

}  // namespace kavrel::hw::session
