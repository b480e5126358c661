#pragma once
// The mapping engine: presets, attached devices and the road from controller bytes to dispatched
// targets. Single-threaded; its owner serialises every call and drains the pending queues.
//
//   HardwareEngine engine;
//   engine.load_presets_from_dir(presets_dir);
//   engine.on_device_connected("DDJ-FLX4 MIDI 1", "DDJ-FLX4 MIDI 1", ControllerTransport::UsbMidi);
//   engine.feed_midi_bytes("DDJ-FLX4 MIDI 1", bytes, host_us, now_us);
//   for (auto& c : engine.pending_commands) send(c);

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "contracts/dsp.h"
#include "contracts/telemetry.h"
#include "engine/events.h"
#include "engine/feedback.h"
#include "engine/fine_pair.h"
#include "engine/jog.h"
#include "engine/pad_modes.h"
#include "engine/pickup.h"
#include "engine/showman.h"
#include "engine/midi_parser.h"
#include "engine/relative.h"
#include "schema/hardware_error.h"
#include "schema/preset.h"
#include "script/script.h"
#include "transport/ble_midi.h"
#include "transport/hid.h"

namespace kavrel::hw {

struct SoftwareStateSnapshot {
  contracts::EngineTelemetry telemetry;
  HardwareFeedbackState feedback;
};

struct ConnectedDevice {
  std::string device_id;
  std::string name;
  std::string preset_id;
  std::size_t slot = 0;
  ControllerTransport transport = ControllerTransport::UsbMidi;
};

// A binding learned at run time: the deck byte (0..3 a deck, 255 no deck, 254 nothing stored).
struct LearnedEntry {
  static constexpr std::uint8_t kNoDeck = 255;
  static constexpr std::uint8_t kNotStored = 254;
  std::uint8_t deck = kNoDeck;
  HardwareTarget target;
  bool operator==(const LearnedEntry&) const = default;
};

// The answer of `resolve_binding`: the matched mapping entry, the layer it was found under and
// whether it was learned.
struct ResolvedBinding {
  PresetMappingEntry entry;
  ControllerLayer resolved_layer = ControllerLayer::Normal;
  bool learned = false;
};

// One call of target dispatch, as the input path makes it.
struct DispatchRequest {
  std::string device_id;
  ControllerTransport transport = ControllerTransport::UsbMidi;
  MidiBinding key;
  ControllerLayer resolved_layer = ControllerLayer::Normal;
  float value = 0.0f;
  std::optional<DeckId> deck;
  HardwareTarget target;
  bool fourteen_bit = false;
  std::uint16_t raw_14bit = 0;
  std::int16_t ticks = 0;
  bool pressed = false;
  bool soft_takeover = false;
  std::uint64_t timestamp_us = 0;
  std::uint64_t now_us = 0;
  bool operator==(const DispatchRequest&) const = default;
};

// Targets whose newest value is all that matters (faders, knobs).
bool is_continuous_target(TargetKind kind);
// Targets that take relative ticks.
bool is_relative_target(TargetKind kind);

// The standard limits every preset script is compiled with.
inline constexpr ScriptLimits kPresetScriptLimits{10000, 32, 1024, 64, 262144};

class HardwareEngine {
 public:
  static constexpr std::string_view kGenericId = "generic";
  static constexpr std::string_view kDdjFlx4Id = "ddj-flx4";

  HardwareEngine();

  // The built-in generic preset.
  static ControllerPreset generic_preset();

  // Presets.
  Status register_preset(ControllerPreset preset);
  Status select_preset(std::string_view device_id, std::string_view preset_id);
  const ControllerPreset* get_preset(std::string_view preset_id) const;
  std::size_t load_presets_from_dir(const std::filesystem::path& dir);
  const ControllerPreset& match_preset_for_name(std::string_view name) const;
  const ControllerPreset& active_preset_for_device(std::string_view device_id) const;

  // Attachment.
  std::string on_device_connected(std::string_view device_id, std::string_view name, ControllerTransport transport);
  void on_device_disconnected(std::string_view device_id);

  // Learn.
  Result<LearnState> resolve_learn_conflict(bool accept);

  // Input path.
  Status feed_midi_bytes(std::string_view device_id, std::span<const std::uint8_t> bytes,
                         std::uint64_t host_timestamp_us, std::uint64_t now_us);
  Status process_midi_batch(std::string_view device_id, ControllerTransport transport,
                            std::span<const TimestampedMidiMessage> messages, std::uint64_t now_us);
  Status feed_hid_report(std::string_view device_id, std::span<const std::uint8_t> report, std::uint64_t timestamp_us);
  Status feed_ble_midi_packet(std::string_view device_id, std::span<const std::uint8_t> packet,
                              std::uint64_t timestamp_us);
  std::optional<ResolvedBinding> resolve_binding(const ControllerPreset& preset, std::string_view device_id,
                                                 const MidiBinding& key) const;

  void emit_controller_event(std::string_view device_id, ControllerTransport transport, std::optional<DeckId> deck,
                             ControllerLayer layer, ControllerControl control, float value_norm,
                             std::int16_t relative_ticks, std::optional<std::uint16_t> raw_14bit,
                             std::uint64_t timestamp_us);

  // Lets go of every held shift, hot cue pad, pad effect and cue preview; true when a shift (or,
  // without one, a hot cue pad) was held.
  bool release_shift();
  void set_deck_pad_mode(DeckId deck, PadMode mode);
  void release_active_loop_roll(DeckId deck);
  void release_active_stem_fx(DeckId deck);
  std::vector<DeckId> beat_fx_target_decks(std::uint8_t channel, std::uint8_t selected_deck) const;
  void emit_active_beat_fx_state();

  // Target dispatch: showman gate, script hook, raw controller event, then the target's action.
  // Its observer (when set) sees every request first.
  void dispatch_target(const DispatchRequest& request);
  std::function<void(const DispatchRequest&)> dispatch_observer;

  // Soft takeover of one control: whether to apply, and the value to apply.
  std::pair<bool, double> apply_pickup(std::string_view device_id, std::optional<DeckId> deck, PickupControl control,
                                       std::uint8_t index, double hardware, double engine, bool jump);
  void set_showman_lock(ShowmanLockMode mode);
  void apply_pad_command(const PadCommand& command);
  void apply_stem_pad_fx(DeckId deck, std::uint8_t effect, bool pressed);

  // The periodic step: timed states, LED and continuous feedback, jog screens, script feedback.
  Status tick(const contracts::EngineTelemetry& telemetry, std::uint64_t now_us, bool force);
  // One jog event of a deck turned into engine commands.
  void dispatch_jog_physics(DeckId deck, std::int16_t ticks, bool search, std::uint64_t timestamp_us,
                            std::uint64_t now_us);
  std::array<std::uint8_t, 32> encode_jog_display_packet(DeckId deck, bool flag) const;

  // State (see the field notes in the engine's documentation).
  std::array<std::optional<double>, 4> tempo_before_bend{};
  std::array<std::optional<std::uint64_t>, 4> scratch_decay_due{};
  SoftwareStateSnapshot state;
  ControllerPreset fallback_preset;
  std::vector<contracts::EngineCommand> pending_commands;
  std::vector<ControllerEvent> pending_controller_events;
  std::vector<HardwareUiEvent> pending_ui_events;
  std::vector<std::pair<std::string, MidiOutMessage>> pending_midi_out;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pending_hid_out;
  ShowmanGuard showman;
  LearnState learn_state;
  std::map<std::pair<MidiBinding, ControllerLayer>, LearnedEntry> learned_bindings;
  std::map<std::string, ControllerPreset, std::less<>> presets;
  std::map<std::string, ScriptVm, std::less<>> scripts;
  std::map<std::string, ConnectedDevice, std::less<>> devices;
  std::map<std::string, MidiByteParser, std::less<>> midi_parsers;
  std::map<std::string, BleMidiCodec, std::less<>> ble_codecs;
  HidEngine hid;
  FinePairTracker fine_pairs;
  std::map<std::pair<std::string, MidiBinding>, RelativeGuess> relative_guesses;
  SoftTakeoverBank pickup;
  JogPhysics jog;
  CueStateMachine cue;  // its preview set is the engine's `cue_held`
  PadEngine pad_modes;
  std::map<std::string, FeedbackEngine, std::less<>> feedback_engines;
  std::set<std::pair<std::string, MidiBinding>> held_controls;
  std::set<std::pair<DeckId, std::uint8_t>> held_pads;
  std::array<bool, 4> loop_roll_active{};
  float beat_fx_level = 0.5f;
  std::array<std::bitset<8>, 4> stem_fx_active{};
  bool left_deck_alt = false;
  bool right_deck_alt = false;
  bool shift_held = false;
  std::uint8_t beat_fx_type = 0;
  std::uint8_t beat_fx_channel = 2;

 private:
  void process_message(const ControllerPreset& preset, std::string_view device_id, ControllerTransport transport,
                       const TimestampedMidiMessage& tm, std::uint64_t now_us);
  bool offer_to_learn(const ControllerPreset& preset, std::string_view device_id, const MidiBinding& key,
                      std::uint64_t timestamp_us);
  std::optional<DeckId> side_deck(std::optional<DeckId> deck) const;
  std::optional<DeckId> layered_deck(const PresetMappingEntry& entry) const;
  std::uint32_t jog_resolution_for(const ControllerPreset& preset) const;
  FeedbackEngine& feedback_for(std::string_view device_id);
  void ddj_unbound_note(std::string_view device_id, ControllerTransport transport, const MidiMessage& m,
                        std::uint64_t timestamp_us);
  bool ddj_bound_note(const MidiMessage& m, DeckId deck, HardwareTarget& target);
  void ddj_jog_rule(const MidiMessage& m, DeckId deck);
  bool shift_counts_as_held(const ControllerPreset& preset, std::string_view device_id) const;
  bool showman_gate(const DispatchRequest& r);
  bool run_script_hook(const DispatchRequest& r);
  void apply_script_command(const DispatchRequest& r, const ScriptEmittedCommand& c);
  void perform_action(const DispatchRequest& r, bool script_took_jog);
  void dispatch_cue(const DispatchRequest& r, DeckId deck);
  void dispatch_tempo_fader(const DispatchRequest& r, DeckId deck);
  void dispatch_fx_knob(const DispatchRequest& r);
  void dispatch_fx_toggle(const DispatchRequest& r);
  void tick_script_feedback(const ConnectedDevice& device, const ControllerPreset& preset, const ScriptVm& script,
                            std::uint64_t now_us, bool force);
  void queue_midi(std::string_view device_id, const MidiOutMessage& m) {
    pending_midi_out.emplace_back(std::string(device_id), m);
  }
  void queue_ui(HardwareUiEvent::Variant event) { pending_ui_events.push_back({std::move(event)}); }
};

}  // namespace kavrel::hw
