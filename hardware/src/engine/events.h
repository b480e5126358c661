#pragma once
// What the mapping engine tells its owner besides engine commands: raw controller events, the
// learn state and the UI events, with their JSON forms.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "contracts/error.h"
#include "engine/midi_parser.h"
#include "schema/enums.h"
#include "schema/targets.h"

namespace kavrel::contracts::json {
class Writer;
}

namespace kavrel::hw {

// The controls a raw controller event names; five carry an index.
enum class ControllerControlKind : std::uint8_t {
  Play, Cue, Sync, Jog, JogSearch, TempoFader, VolumeFader, Crossfader, EqHigh, EqMid, EqLow, Filter,
  HotCue, LoopToggle, BeatJump, SamplerPad, StemToggle, FxKnob, FxToggle, PflCue, BrowseEncoder, LoadDeck,
  StageVisualsToggle, MasterVolume, CueMix, CueVolume,
};

template <>
struct EnumNames<ControllerControlKind> {
  static constexpr std::string_view type_name = "ControllerControlKind";
  static constexpr std::string_view list[] = {
      "play", "cue", "sync", "jog", "jog_search", "tempo_fader", "volume_fader", "crossfader", "eq_high",
      "eq_mid", "eq_low", "filter", "hot_cue", "loop_toggle", "beat_jump", "sampler_pad", "stem_toggle",
      "fx_knob", "fx_toggle", "pfl_cue", "browse_encoder", "load_deck", "stage_visuals_toggle",
      "master_volume", "cue_mix", "cue_volume",
  };
};

struct ControllerControl {
  ControllerControlKind kind = ControllerControlKind::Play;
  std::uint8_t index = 0;  // hot_cue, sampler_pad, stem_toggle, fx_knob, fx_toggle only

  bool has_index() const;
  bool operator==(const ControllerControl& o) const { return kind == o.kind && (!has_index() || index == o.index); }
};

// The control a dispatched target reports, when it reports one.
std::optional<ControllerControl> controller_control_for(const HardwareTarget& target);

struct ControllerEvent {
  std::string device_id;
  ControllerTransport transport = ControllerTransport::UsbMidi;
  std::optional<DeckId> deck;
  ControllerLayer layer = ControllerLayer::Normal;
  ControllerControl control;
  float value_norm = 0.0f;
  std::int16_t relative_ticks = 0;
  std::optional<std::uint16_t> raw_14bit;
  std::uint64_t timestamp_us = 0;

  // Refuses a blank device id, a value outside 0..1 (or not finite) and a 14-bit value of 16384
  // or more.
  std::optional<contracts::ContractError> validate() const;
  void write_json(contracts::json::Writer& w) const;
  std::string to_json() const;
  bool operator==(const ControllerEvent&) const = default;
};

// What the next moved control will be bound to.
struct LearnTarget {
  std::optional<DeckId> deck;
  HardwareTarget control;
  bool operator==(const LearnTarget&) const = default;
};

struct LearnState {
  enum class Kind : std::uint8_t { Idle, Listening, Captured, ConflictCheck, Bound };
  Kind kind = Kind::Idle;
  LearnTarget target;
  ControllerLayer layer = ControllerLayer::Normal;
  std::uint64_t started_at_us = 0;  // listening
  std::uint64_t deadline_us = 0;    // listening
  MidiBinding binding;              // captured, conflict_check, bound
  LearnTarget existing_target;      // conflict_check

  void write_json(contracts::json::Writer& w) const;
  bool operator==(const LearnState&) const = default;
};

namespace ui_event {
struct DeviceConnected { std::string device_id, name; ControllerTransport transport{}; std::string preset_id; };
struct DeviceDisconnected { std::string device_id; bool shift_released = false; };
struct StageVisualsToggle {};
struct ShowmanModeChanged { ShowmanLockMode mode{}; };
struct ShowmanShieldBlocked { std::string control; std::uint64_t shield_count = 0; };
struct PadModeChanged { DeckId deck{}; PadMode mode{}; };
struct BrowseStep { std::int16_t delta = 0; };
struct DeckLayerToggled { std::uint8_t deck_slot = 0; bool alt_active = false; };
struct MixNowTriggered {};
struct TapTempo { std::optional<DeckId> deck; };
struct AiLiveCycle {};
struct AiLiveMix { float value_norm = 0.0f; };
struct LoopControl { DeckId deck{}; std::string action; };
struct CueMixChanged { float cue_mix = 0.0f, cue_volume = 0.0f; };
struct MasterVolumeChanged { float volume_norm = 0.0f; };
struct PickupState { std::optional<DeckId> deck; std::int16_t control = 0; double hardware_position = 0.0, engine_position = 0.0; bool waiting = false; };
struct LearnStateUpdated { LearnState state; };
struct FxControl { std::optional<DeckId> deck; std::string action; };
struct HyperMoveTriggered { std::optional<DeckId> deck; HyperAction action{}; };
struct ScriptCommand { std::string device_id, kind; std::optional<DeckId> deck; float value_norm = 0.0f; std::int16_t relative_ticks = 0; };
}  // namespace ui_event

// One UI event, written as a compact object whose first key is "type".
struct HardwareUiEvent {
  using Variant = std::variant<ui_event::DeviceConnected, ui_event::DeviceDisconnected, ui_event::StageVisualsToggle,
                               ui_event::ShowmanModeChanged, ui_event::ShowmanShieldBlocked, ui_event::PadModeChanged,
                               ui_event::BrowseStep, ui_event::DeckLayerToggled, ui_event::MixNowTriggered,
                               ui_event::TapTempo, ui_event::AiLiveCycle, ui_event::AiLiveMix, ui_event::LoopControl,
                               ui_event::CueMixChanged, ui_event::MasterVolumeChanged, ui_event::PickupState,
                               ui_event::LearnStateUpdated, ui_event::FxControl, ui_event::HyperMoveTriggered,
                               ui_event::ScriptCommand>;
  Variant value;

  std::string_view type() const;
  void write_json(contracts::json::Writer& w) const;
  std::string to_json() const;
};

// A JSON array of the events in order.
std::string ui_events_to_json(std::span<const HardwareUiEvent> events);
std::string controller_events_to_json(std::span<const ControllerEvent> events);

}  // namespace kavrel::hw
