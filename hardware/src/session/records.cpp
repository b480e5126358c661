/*
 * Turns engine commands, controller input and UI events into KavrelHwCommand records, and raw
 * device bytes into KavrelHwRawEvent records. The command encoders start from blank(), which marks
 * unused deck, index and code fields as absent, and then fill in the fields their kind uses. Kind
 * numbers are grouped by source: 1 to 25 for engine commands, 100 for controller events and 202
 * upwards for UI events. Text actions of loop and effect events are first looked up in tables, and
 * an action that matches nothing yields no record. Nothing here keeps state, so the functions can
 * be called in any order.
 */
#include "session/records.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kavrel::hw::session::records {
namespace {

namespace ec = contracts::engine_command;

// The record carries the enumerator's numeric value, so renumbering an enum that passes through
// here changes what readers of the record see.
template <class E>
std::uint16_t code_of(E value) {
  return static_cast<std::uint16_t>(value);
}

// Only for commands that have a deck; those without one call blank() directly and keep deck 255.
KavrelHwCommand deck_record(std::uint16_t kind, contracts::DeckId deck) { return opt_deck(blank(kind), deck); }

std::uint16_t on(bool flag) { return flag ? 1 : 0; }

// The rest of an action text after `prefix`, read as a whole decimal number.
std::optional<double> number_after(std::string_view action, std::string_view prefix) {
  if (!action.starts_with(prefix)) return std::nullopt;
  // strtod needs a terminated string and a string_view does not promise one, so the tail is copied
  // first.
  const std::string rest(action.substr(prefix.size()));
  if (rest.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(rest.c_str(), &end);
  // Both checks are needed: the first refuses text with no number at all, the second refuses
  // leftovers. With the prefix "BeatJump:", "BeatJump:8" gives 8, while "BeatJump:8x" gives
  // nothing.
  if (end == rest.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// Gives the code and value of a loop action. Whole names are tried first, then prefixes followed
// by a number. "BeatJump" yields code 5 with the default 4.0, and "BeatJump:16" yields the same
// code with 16.0.
std::optional<std::pair<std::uint16_t, double>> loop_action(std::string_view action) {
  static constexpr std::pair<std::string_view, std::pair<std::uint16_t, double>> kFixed[] = {
      {"LoopToggle", {0, 0.0}},   {"LoopIn", {1, 0.0}},         {"LoopOut", {2, 0.0}},
      {"LoopHalve", {3, 0.0}},    {"LoopDouble", {4, 0.0}},     {"BeatJump", {5, 4.0}},
      {"BeatJumpBack", {6, -4.0}}, {"BeatJumpForward", {7, 4.0}}, {"ReloopExit", {9, 0.0}},
  };
  for (const auto& [name, answer] : kFixed) {
    if (action == name) return answer;
  }
  // Each prefix ends in a colon, so "BeatJump:" cannot match "BeatJumpBack". Codes 5 and 8 to 11
  // share one number space with the fixed table above; a new action needs a number that is free in
  // both.
  static constexpr std::pair<std::string_view, std::uint16_t> kNumbered[] = {
      {"BeatJump:", 5}, {"AutoLoop:", 8}, {"LoopRollOn:", 10}, {"LoopRollOff:", 11}};
  for (const auto& [prefix, code] : kNumbered) {
    if (auto n = number_after(action, prefix)) return std::pair{code, *n};
  }
  return std::nullopt;
}

// The code is the name's position in the list: "FxSelect" is 0 and "FxChannelMaster" is 6. New
// names belong at the end, because inserting one earlier would shift the codes after it.
std::optional<std::uint16_t> fx_action(std::string_view action) {
  static constexpr std::string_view kNames[] = {"FxSelect",     "FxBeatLeft", "FxBeatRight",    "FxSelectPrev",
                                                "FxChannelA",   "FxChannelB", "FxChannelMaster"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (action == kNames[i]) return static_cast<std::uint16_t>(i);
  }
  return std::nullopt;
}

}  // namespace

// Zero is a real deck, index and code, so those three fields need all-ones values to say "absent".
KavrelHwCommand blank(std::uint16_t kind) noexcept {
  KavrelHwCommand r{};
  r.kind = kind;
  r.device = kNoDevice;
  r.deck = 255;
  r.index = 0xFFFF;
  r.code = 0xFFFF;
  return r;
}

KavrelHwCommand opt_deck(KavrelHwCommand record, std::optional<contracts::DeckId> deck) noexcept {
  record.deck = deck ? static_cast<std::uint8_t>(*deck) : 255;
  return record;
}

// Picks the branch at compile time for each alternative of the command variant. Every branch must
// replace the zeroed record through blank() or deck_record(); a branch that only set fields would
// report kind 0 on deck 0.
std::optional<KavrelHwCommand> encode_engine_command(const contracts::EngineCommand& command) {
  return std::visit(
      [](const auto& c) -> std::optional<KavrelHwCommand> {
        using T = std::decay_t<decltype(c)>;
        KavrelHwCommand r{};
        if constexpr (std::is_same_v<T, ec::PlayPause>) {
          r = deck_record(1, c.deck);
          r.flags = on(c.playing);
        } else if constexpr (std::is_same_v<T, ec::Seek>) {
          r = deck_record(2, c.deck);
          r.value = c.position_s;
        } else if constexpr (std::is_same_v<T, ec::Cue>) {
          r = deck_record(3, c.deck);
          r.value = c.cue_position_s;
          r.flags = on(c.play_while_held);
        } else if constexpr (std::is_same_v<T, ec::Sync>) {
          r = deck_record(4, c.deck);
          // Without a master deck the index keeps 0xFFFF, which cannot be confused with deck 0.
          if (c.master_deck) r.index = code_of(*c.master_deck);
        } else if constexpr (std::is_same_v<T, ec::SetTempo>) {
          r = deck_record(5, c.deck);
          r.value = c.tempo_ratio;
        } else if constexpr (std::is_same_v<T, ec::SetPitchCents>) {
          r = deck_record(6, c.deck);
          r.value = c.cents;
        } else if constexpr (std::is_same_v<T, ec::SetEq>) {
          r = deck_record(7, c.deck);
          // The order is high, mid, low; a reader has to unpack the three values the same way.
          r.value = c.high_db;
          r.value2 = c.mid_db;
          r.value3 = c.low_db;
        } else if constexpr (std::is_same_v<T, ec::SetEqMode>) {
          r = deck_record(8, c.deck);
          r.code = code_of(c.mode);
        } else if constexpr (std::is_same_v<T, ec::SetStemGain>) {
          r = deck_record(9, c.deck);
          r.index = code_of(c.stem);
          r.value = c.gain_linear;
        } else if constexpr (std::is_same_v<T, ec::SetDeckGain>) {
          r = deck_record(10, c.deck);
          r.value = c.gain_linear;
        } else if constexpr (std::is_same_v<T, ec::SetCrossfader>) {
          r = blank(11);
          r.value = c.position;
        } else if constexpr (std::is_same_v<T, ec::SetFilter>) {
          r = deck_record(12, c.deck);
          r.value = c.sweep_norm;
        } else if constexpr (std::is_same_v<T, ec::SetFx>) {
          r = deck_record(13, c.deck);
          r.index = c.slot;
          r.code = code_of(c.fx_type);
          r.value = c.wet_dry;
          r.flags = on(c.enabled);
        } else if constexpr (std::is_same_v<T, ec::SetHeadphonePfl>) {
          r = deck_record(14, c.deck);
          r.flags = on(c.enabled);
        } else if constexpr (std::is_same_v<T, ec::TriggerSampler>) {
          // Pads belong to no deck, so the deck stays 255 and the pad number travels in index.
          r = blank(15);
          r.index = c.pad_index;
          r.value = c.velocity;
        } else if constexpr (std::is_same_v<T, ec::ScratchMove>) {
          r = deck_record(16, c.deck);
          r.value = c.velocity_ratio;
          r.flags = on(c.touching);
        } else if constexpr (std::is_same_v<T, ec::RunAutoSet>) {
          r = blank(17);
          r.code = code_of(c.style);
          r.value = c.target_minutes;
        } else if constexpr (std::is_same_v<T, ec::StopAutoSet>) {
          r = blank(18);
        } else if constexpr (std::is_same_v<T, ec::LoadTrack>) {
          // Only the deck is recorded; no other field of the load command enters the record.
          r = deck_record(19, c.deck);
        } else if constexpr (std::is_same_v<T, ec::SetTrim>) {
          r = deck_record(20, c.deck);
          r.value = c.gain_linear;
        } else if constexpr (std::is_same_v<T, ec::SetChannelFader>) {
          r = deck_record(21, c.deck);
          r.value = c.position;
        } else if constexpr (std::is_same_v<T, ec::SetFaderCurve>) {
          r = deck_record(22, c.deck);
          r.code = code_of(c.curve);
        } else if constexpr (std::is_same_v<T, ec::SetCrossfaderAssign>) {
          r = deck_record(23, c.deck);
          r.code = code_of(c.assign);
        } else if constexpr (std::is_same_v<T, ec::SetCrossfaderCurve>) {
          r = blank(24);
          r.code = code_of(c.curve);
        } else if constexpr (std::is_same_v<T, ec::SetCrossfaderContour>) {
          r = blank(25);
          r.value = c.contour;
        } else {
          // A new command type compiles without a branch of its own and lands here, so it has no
          // record until one is added above.
          return std::nullopt;
        }
        return r;
      },
      command.value);
}

KavrelHwCommand encode_controller_event(const ControllerEvent& event) noexcept {
  KavrelHwCommand r = opt_deck(blank(100), event.deck);
  r.code = static_cast<std::uint16_t>(event.control.kind);
  if (event.control.has_index()) r.index = event.control.index;
  r.value = event.value_norm;
  // Zero is a valid raw reading, so -1.0 stands for a control that supplied no 14-bit value.
  r.value2 = event.raw_14bit ? static_cast<double>(*event.raw_14bit) : -1.0;
  r.ticks = event.relative_ticks;
  // Shift is reported as 2, not as the 1 that on() writes for plain switches in other kinds.
  if (event.layer == ControllerLayer::Shift) r.flags = 2;
  return r;
}

// Separates two ways of having no record: Skip for events deliberately passed over here, and
// Unrepresentable for events or action texts with no encoding. The caller can therefore treat them
// differently.
UiEncoding encode_ui_event(const HardwareUiEvent& event) {
  namespace ui = ui_event;
  return std::visit(
      [](const auto& e) -> UiEncoding {
        using T = std::decay_t<decltype(e)>;
        KavrelHwCommand r{};
        if constexpr (std::is_same_v<T, ui::DeviceConnected> || std::is_same_v<T, ui::DeviceDisconnected> ||
                      std::is_same_v<T, ui::LearnStateUpdated>) {
          return Skip{};
        } else if constexpr (std::is_same_v<T, ui::BrowseStep>) {
          r = blank(202);
          r.ticks = e.delta;
        } else if constexpr (std::is_same_v<T, ui::PadModeChanged>) {
          r = opt_deck(blank(203), e.deck);
          r.code = code_of(e.mode);
        } else if constexpr (std::is_same_v<T, ui::DeckLayerToggled>) {
          r = blank(204);
          r.index = e.deck_slot;
          r.flags = on(e.alt_active);
        } else if constexpr (std::is_same_v<T, ui::MixNowTriggered>) {
          r = blank(205);
        } else if constexpr (std::is_same_v<T, ui::TapTempo>) {
          r = opt_deck(blank(206), e.deck);
        } else if constexpr (std::is_same_v<T, ui::AiLiveCycle>) {
          r = blank(207);
        } else if constexpr (std::is_same_v<T, ui::AiLiveMix>) {
          r = blank(208);
          r.value = e.value_norm;
        } else if constexpr (std::is_same_v<T, ui::StageVisualsToggle>) {
          r = blank(209);
        } else if constexpr (std::is_same_v<T, ui::LoopControl>) {
          const auto action = loop_action(e.action);
          // The text is resolved before the record is built, so an unknown action never leaves a
          // half-filled record. "AutoLoop:8" passes and becomes code 8 with value 8.0; "AutoLoop:"
          // fails for want of a number.
          if (!action) return Unrepresentable{};
          r = opt_deck(blank(210), e.deck);
          r.code = action->first;
          r.value = action->second;
        } else if constexpr (std::is_same_v<T, ui::CueMixChanged>) {
          r = blank(211);
          r.value = e.cue_mix;
          r.value2 = e.cue_volume;
        } else if constexpr (std::is_same_v<T, ui::MasterVolumeChanged>) {
          r = blank(212);
          r.value = e.volume_norm;
        } else if constexpr (std::is_same_v<T, ui::FxControl>) {
          const auto action = fx_action(e.action);
          if (!action) return Unrepresentable{};
          r = opt_deck(blank(213), e.deck);
          r.code = *action;
        } else if constexpr (std::is_same_v<T, ui::HyperMoveTriggered>) {
          r = opt_deck(blank(214), e.deck);
          r.code = code_of(e.action);
        } else if constexpr (std::is_same_v<T, ui::ShowmanModeChanged>) {
          r = blank(215);
          r.code = code_of(e.mode);
        } else if constexpr (std::is_same_v<T, ui::ShowmanShieldBlocked>) {
          r = blank(216);
          r.value = static_cast<double>(e.shield_count);
        } else if constexpr (std::is_same_v<T, ui::PickupState>) {
          r = opt_deck(blank(217), e.deck);
          r.code = static_cast<std::uint16_t>(e.control);
          // The physical control's position goes in value and the engine's in value2; the flag
          // says whether the control is still waiting.
          r.value = e.hardware_position;
          r.value2 = e.engine_position;
          r.flags = on(e.waiting);
        } else {
          return Unrepresentable{};
        }
        return r;
      },
      event.value);
}

// Stores as many bytes as the record can hold together with the message's real length. A reader
// recognises a shortened message by captured being smaller than len.
KavrelHwRawEvent raw_event(std::uint64_t timestamp_us, std::uint16_t device, Direction direction,
                           ControllerTransport transport, std::span<const std::uint8_t> bytes) noexcept {
  KavrelHwRawEvent r{};
  r.timestamp_us = timestamp_us;
  r.device = device;
  r.direction = static_cast<std::uint8_t>(direction);
  r.transport = static_cast<std::uint8_t>(transport);
  // Clamped before narrowing: without it a 65536-byte message would wrap to length 0.
  r.len = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 65535));
  r.captured = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), sizeof r.bytes));
  // Copies the clamped count, not bytes.size(), so a long message cannot run past the array. Bytes
  // after the copied ones stay zero from the initialisation, and an empty span copies nothing.
  std::copy_n(bytes.begin(), r.captured, r.bytes);
  return r;
}

}  // namespace kavrel::hw::session::records
