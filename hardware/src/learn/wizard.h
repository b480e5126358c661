#pragma once
// MIDI learn of the single-handle interface: waits for the next MIDI message, binds it to the
// chosen target, stops at a conflict with the target the message already drives, and imports and
// exports whole sets of learned bindings as mapping payloads.
//
//   MidiLearnWizard wizard(engine.learn_state, engine.learned_bindings);
//   if (auto next = wizard.on_input(binding, mapped, fader_touch, timestamp_us)) publish(*next);
//   auto summary = wizard.import_supabase_json(text);

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "learn/payload.h"

namespace kavrel::hw::learn {

using LearnedBindings = std::map<std::pair<MidiBinding, ControllerLayer>, LearnedEntry>;

// The learn target a learned entry stands for.
LearnTarget learned_target(const LearnedEntry& entry);
LearnedEntry learned_entry(const LearnTarget& target);

// What an import did.
struct ImportSummary {
  LossyMappingPayload payload;
  std::vector<PersistedBindingEntry> accepted;
  std::size_t accepted_count = 0;
  std::size_t skipped_count = 0;
};

// A view of the engine's learn state and learned bindings.
class MidiLearnWizard {
 public:
  static constexpr std::uint64_t kListenUs = 10'000'000;

  MidiLearnWizard(LearnState& state, LearnedBindings& learned) : state_(state), learned_(learned) {}

  // Listening for `target` on `layer` from `now_us` (deadline ten seconds on, saturating).
  LearnState start(const LearnTarget& target, ControllerLayer layer, std::uint64_t now_us);

  // One incoming message while the wizard may listen. `mapped` is the target the device's active
  // mapping gives the message now; `skip` is set when that target is fader_touch. Answers the new
  // state when the wizard took the message, nothing when the message goes its usual way.
  std::optional<LearnState> on_input(const MidiBinding& binding, const std::optional<LearnTarget>& mapped,
                                     bool skip, std::uint64_t timestamp_us);

  // Listening past its deadline at `now_us` turns idle; true when it did.
  bool expire(std::uint64_t now_us);

  // Adds the acceptable bindings of a payload to the learned bindings; an item that does not read,
  // or whose channel is above 15 or number above 127, is skipped alone. Fails (changing nothing)
  // when the text is not a readable payload.
  Result<ImportSummary> import_supabase_json(std::string_view text);

 private:
  LearnState& state_;
  LearnedBindings& learned_;
};

// The learned bindings of one device as a two-space indented mapping payload: header values from
// the attached device and its active preset (generic values when it is not attached), entries
// sorted by channel then number.
Result<std::string> export_mapping_json(const HardwareEngine& engine, std::string_view device_id);

}  // namespace kavrel::hw::learn
