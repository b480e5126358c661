/*
 * Runs a MIDI learn session as a small state machine and moves whole sets of bindings in and out
 * as JSON. start arms a listening state with a deadline; on_input then ends it as bound, in
 * conflict or idle, and expire ends it by time alone. The session state and the binding map are
 * references to objects the caller owns, so a change here shows there at once. Import fills the
 * same map that on_input writes, while export reads the engine's learned_bindings and leaves them
 * unchanged.
 */
#include "learn/wizard.h"

#include <algorithm>
#include <limits>

#include "contracts/json/writer.h"
#include "schema/contract_writers.h"
#include "schema/json_forms.h"

namespace kavrel::hw::learn {

namespace json = contracts::json;

LearnTarget learned_target(const LearnedEntry& entry) {
  LearnTarget t;
  // Codes 0 to 3 are decks a to d and other values leave the deck empty, so callers that must tell
  // kNotStored apart test for it before calling.
  if (entry.deck < 4) t.deck = static_cast<DeckId>(entry.deck);
  t.control = entry.target;
  return t;
}

LearnedEntry learned_entry(const LearnTarget& target) {
  return LearnedEntry{target.deck ? enum_code(*target.deck) : LearnedEntry::kNoDeck, target.control};
}

LearnState MidiLearnWizard::start(const LearnTarget& target, ControllerLayer layer, std::uint64_t now_us) {
  LearnState next;
  next.kind = LearnState::Kind::Listening;
  next.target = target;
  next.layer = layer;
  next.started_at_us = now_us;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Compares before adding, since a wrapped sum would give a deadline already in the past.
  next.deadline_us = now_us > kMax - kListenUs ? kMax : now_us + kListenUs;
  state_ = next;
  return next;
}

bool MidiLearnWizard::expire(std::uint64_t now_us) {
  // The deadline itself counts as expired: started at 0, the wizard still listens at 9,999,999 and
  // turns idle at 10,000,000.
  if (state_.kind != LearnState::Kind::Listening || now_us < state_.deadline_us) return false;
  state_ = LearnState{};
  return true;
}

std::optional<LearnState> MidiLearnWizard::on_input(const MidiBinding& binding, const std::optional<LearnTarget>& mapped,
                                                    bool skip, std::uint64_t timestamp_us) {
  // Bound and ConflictCheck leave here too, so after one captured message the next ones go their
  // usual way until start is called again.
  if (skip || state_.kind != LearnState::Kind::Listening) return std::nullopt;
  // A late message ends the session even if expire has not run yet, and is still answered with the
  // idle state rather than nothing.
  if (timestamp_us >= state_.deadline_us) {
    state_ = LearnState{};
    return state_;
  }
  std::optional<LearnTarget> existing = mapped;
  // A stored entry for the same message and layer outranks the mapped target; one marked
  // kNotStored leaves the mapped target standing.
  if (const auto it = learned_.find({binding, state_.layer});
      it != learned_.end() && it->second.deck != LearnedEntry::kNotStored) {
    existing = learned_target(it->second);
  }
  LearnState next;
  next.target = state_.target;
  next.layer = state_.layer;
  next.binding = binding;
  // Learning the target a message already drives is no conflict and is stored again. On a real
  // conflict the map stays untouched and both targets are reported.
  if (existing && !(*existing == state_.target)) {
    next.kind = LearnState::Kind::ConflictCheck;
    next.existing_target = *existing;
  } else {
    learned_[{binding, state_.layer}] = learned_entry(state_.target);
    next.kind = LearnState::Kind::Bound;
  }
  state_ = next;
  return next;
}

Result<ImportSummary> MidiLearnWizard::import_supabase_json(std::string_view text) {
  auto payload = read_mapping_payload(text);
  if (!payload) return HardwareError::json(payload.error().text());
  ImportSummary summary{std::move(*payload), {}, 0, 0};
  for (std::size_t i = 0; i < summary.payload.binding_count(); ++i) {
    auto entry = summary.payload.binding_entry(i);
    if (!entry || entry->binding.channel > 15 || entry->binding.number > 127) {
      ++summary.skipped_count;
      continue;
    }
    // Must run before the entry is moved away below. If two items share message and layer, the
    // later one replaces the earlier in the map, yet both are counted as accepted.
    learned_[{entry->binding.to_binding(), entry->layer}] = learned_entry(LearnTarget{entry->deck, entry->control});
    summary.accepted.push_back(std::move(*entry));
    ++summary.accepted_count;
  }
  return summary;
}

namespace {

// One binding entry, its members on lines indented by `inner`, closed at `outer`.
void write_entry_pretty(std::string& out, const PersistedBindingEntry& e, const std::string& outer) {
  // With four spaces in `outer`, members sit at six and the nested binding's at eight;
  // inner.size() / 2 then gives depth 3 for the target.
  const std::string inner = outer + "  ";
  const std::string nested = inner + "  ";
  std::string binding = "{";
  EntryWriter(binding, nested)
      .raw("type", enum_json(e.binding.type))
      .raw("channel", std::to_string(e.binding.channel))
      .raw("number", std::to_string(e.binding.number));
  binding += "\n" + inner + "}";
  out += "{";
  EntryWriter(out, inner)
      .raw("binding", binding)
      .layer("layer", e.layer)
      .deck("deck", e.deck)
      .raw("control", target_to_pretty_json(e.control, 2, static_cast<int>(inner.size() / 2)))
      .raw("relativeMode", enum_json(e.relative_mode));
  out += "\n" + outer + "}";
}

}  // namespace

Result<std::string> export_mapping_json(const HardwareEngine& engine, std::string_view device_id) {
  const auto device = engine.devices.find(device_id);
  const bool attached = device != engine.devices.end();
  const ControllerPreset& preset = engine.active_preset_for_device(device_id);

  std::vector<PersistedBindingEntry> entries;
  entries.reserve(engine.learned_bindings.size());
  for (const auto& [key, learned] : engine.learned_bindings) {
    if (learned.deck == LearnedEntry::kNotStored) continue;
    const LearnTarget t = learned_target(learned);
    entries.push_back({SerializedBinding::of(key.first), key.second, t.deck, t.control, RelativeMode::Auto});
  }
  // Entries equal in channel and number, such as a note and a cc 10 on one channel, keep the map's
  // order, so the same bindings give the same text.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::pair(a.binding.channel, a.binding.number) < std::pair(b.binding.channel, b.binding.number);
  });

  const auto quoted = [](std::string_view s) {
    std::string q;
    json::append_quoted(q, s);
    return q;
  };
  std::string out = "{";
  EntryWriter top(out, "  ");
  top.raw("schemaVersion", "1")
      .raw("deviceName", quoted(attached ? std::string_view(device->second.name) : "Generic MIDI Controller"))
      .raw("brand", quoted(attached ? std::string_view(preset.brand) : "Generic"))
      .raw("model", quoted(attached ? std::string_view(preset.model) : "Generic"))
      .transport("transport", attached ? device->second.transport : ControllerTransport::UsbMidi)
      .raw("relativeMode", enum_json(RelativeMode::Auto))
      .raw("showmanMode", enum_json(engine.showman.mode))
      .raw("motorFeedbackMode", enum_json(attached ? preset.motor_feedback : MotorFeedbackMode::Auto));
  std::string list = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    list += i == 0 ? "\n    " : ",\n    ";
    write_entry_pretty(list, entries[i], "    ");
  }
  list += entries.empty() ? "]" : "\n  ]";
  top.raw("bindings", list);
  out += "\n}";
  return out;
}

}  // namespace kavrel::hw::learn
