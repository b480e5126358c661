/*
 * Writes controller and UI events as JSON, maps a dispatched hardware target to the control an
 * event names, and checks a controller event's values. The to_json methods and the array functions
 * create one Writer, pass it to write_json and take the finished text; a nested write_json, as for
 * a learn state inside a UI event, appends to that same Writer. So each write_json or helper must
 * leave exactly one complete JSON value behind. Writing does not validate: a caller that wants the
 * checks calls validate() itself.
 */
#include "engine/events.h"

#include <cmath>

#include "contracts/json/writer.h"
#include "contracts/overloaded.h"
#include "schema/json_forms.h"

namespace kavrel::hw {

namespace json = contracts::json;
using CK = ControllerControlKind;
using TK = TargetKind;

// Decides both equality and the JSON form: a kind listed here compares its index and is written as
// an object, while other kinds ignore the index. A new indexed kind must be added here, or its
// index is lost in both.
bool ControllerControl::has_index() const {
  return kind == CK::HotCue || kind == CK::SamplerPad || kind == CK::StemToggle || kind == CK::FxKnob ||
         kind == CK::FxToggle;
}

// Copies the target's index for every kind it maps, even where has_index() is false; equality and
// JSON then ignore it, so Play with index 3 equals Play with index 0.
std::optional<ControllerControl> controller_control_for(const HardwareTarget& t) {
  const auto c = [&](CK k) { return std::optional<ControllerControl>(ControllerControl{k, t.index}); };
  switch (t.kind) {
    case TK::Play: return c(CK::Play);
    case TK::Cue: return c(CK::Cue);
    case TK::Sync: return c(CK::Sync);
    case TK::Jog: return c(CK::Jog);
    case TK::JogSearch: return c(CK::JogSearch);
    case TK::TempoFader: return c(CK::TempoFader);
    case TK::VolumeFader: return c(CK::VolumeFader);
    case TK::Crossfader: return c(CK::Crossfader);
    case TK::EqHigh: return c(CK::EqHigh);
    case TK::EqMid: return c(CK::EqMid);
    case TK::EqLow: return c(CK::EqLow);
    case TK::Filter: return c(CK::Filter);
    case TK::HotCue: return c(CK::HotCue);
    case TK::LoopToggle: return c(CK::LoopToggle);
    // Three targets report one control, so the control alone does not tell a backward jump from a
    // forward one.
    case TK::BeatJump:
    case TK::BeatJumpBack:
    case TK::BeatJumpForward: return c(CK::BeatJump);
    case TK::SamplerPad: return c(CK::SamplerPad);
    case TK::StemToggle: return c(CK::StemToggle);
    case TK::FxKnob: return c(CK::FxKnob);
    case TK::FxToggle: return c(CK::FxToggle);
    case TK::PflCue: return c(CK::PflCue);
    case TK::BrowseEncoder: return c(CK::BrowseEncoder);
    case TK::LoadDeck: return c(CK::LoadDeck);
    case TK::StageVisualsToggle: return c(CK::StageVisualsToggle);
    case TK::MasterVolume: return c(CK::MasterVolume);
    case TK::CueMix: return c(CK::CueMix);
    case TK::CueVolume: return c(CK::CueVolume);
    // A target without a counterpart reports no control. Because of this default, a new TargetKind
    // compiles without a case and yields nullopt until it gets one.
    default: return std::nullopt;
  }
}

namespace {
// Writes the value for a key the caller has already written; a missing deck becomes null, so the
// key is present either way.
void write_deck(json::Writer& w, std::optional<DeckId> deck) {
  if (deck) w.string(enum_name(*deck));
  else w.null();
}
// An empty string has no non-blank character either, so it counts as blank just like a string of
// spaces.
bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}
}  // namespace

// Checks in a fixed order and returns the first failure, so an event with a blank id and a bad
// value reports only deviceId. An empty result means the event passed.
std::optional<contracts::ContractError> ControllerEvent::validate() const {
  if (blank(device_id)) return contracts::ContractError::EmptyRequiredField{"deviceId"};
  // NaN compares false with both bounds and would pass the range test, hence the separate finite
  // check. Both ends, 0.0 and 1.0, are accepted.
  if (!std::isfinite(value_norm) || value_norm < 0.0f || value_norm > 1.0f) {
    return contracts::ContractError::InvalidNumber{"valueNorm", "must be finite in [0.0, 1.0]"};
  }
  // 0x4000 is 16384, the first value that needs a fifteenth bit: 16383 passes, 16384 fails, and an
  // absent value is not checked.
  if (raw_14bit && *raw_14bit >= 0x4000) {
    return contracts::ContractError::InvalidNumber{
        "raw14bit", "14-bit value " + std::to_string(*raw_14bit) + " exceeds 16383"};
  }
  return std::nullopt;
}

void ControllerEvent::write_json(json::Writer& w) const {
  w.begin_object();
  w.key("deviceId").string(device_id);
  w.key("transport").string(enum_name(transport));
  w.key("deck");
  write_deck(w, deck);
  w.key("layer").string(enum_name(layer));
  w.key("control");
  // The shape depends on the kind: hot cue 3 becomes {"hot_cue":3}, while play is the plain string
  // "play". A reader has to accept both.
  if (control.has_index()) {
    w.begin_object().key(enum_name(control.kind)).unsigned_integer(control.index).end_object();
  } else {
    w.string(enum_name(control.kind));
  }
  w.key("valueNorm").f32(value_norm);
  w.key("raw14bit");
  // Null keeps an event without a 14-bit reading distinct from one that reads 0.
  if (raw_14bit) w.unsigned_integer(*raw_14bit);
  else w.null();
  w.key("relativeTicks").integer(relative_ticks);
  w.key("timestampUs").unsigned_integer(timestamp_us);
  w.end_object();
}

std::string ControllerEvent::to_json() const {
  json::Writer w;
  write_json(w);
  return w.take();
}

namespace {
void write_learn_target(json::Writer& w, const LearnTarget& t) {
  w.begin_object().key("deck");
  write_deck(w, t.deck);
  w.key("control");
  write_target_json(w, t.control);
  w.end_object();
}
void write_binding(json::Writer& w, const MidiBinding& b) {
  w.begin_object()
      .key("type").string(enum_name(b.msg_type))
      .key("channel").unsigned_integer(b.channel)
      .key("number").unsigned_integer(b.number)
      .end_object();
}
}  // namespace

void LearnState::write_json(json::Writer& w) const {
  // Indexed by the numeric value of Kind, so the names must stay in the enum's order and a new
  // kind needs its name at the matching position.
  static constexpr std::string_view names[] = {"idle", "listening", "captured", "conflict_check", "bound"};
  w.begin_object().key("state").string(names[static_cast<std::size_t>(kind)]);
  // Idle writes the state name alone, whatever the other fields hold.
  if (kind != Kind::Idle) {
    w.key("target");
    write_learn_target(w, target);
    w.key("layer").string(enum_name(layer));
  }
  if (kind == Kind::Listening) {
    w.key("started_at_us").unsigned_integer(started_at_us);
    w.key("deadline_us").unsigned_integer(deadline_us);
  } else if (kind != Kind::Idle) {
    // Captured, ConflictCheck and Bound come here: they have a binding but no longer write the
    // listening times.
    w.key("binding");
    write_binding(w, binding);
    if (kind == Kind::ConflictCheck) {
      w.key("existing_target");
      write_learn_target(w, existing_target);
    }
  }
  w.end_object();
}

std::string_view HardwareUiEvent::type() const {
  static constexpr std::string_view types[] = {
      "device_connected", "device_disconnected", "stage_visuals_toggle", "showman_mode_changed",
      "showman_shield_blocked", "pad_mode_changed", "browse_step", "deck_layer_toggled", "mix_now_triggered",
      "tap_tempo", "ai_live_cycle", "ai_live_mix", "loop_control", "cue_mix_changed", "master_volume_changed",
      "pickup_state", "learn_state_updated", "fx_control", "hyper_move_triggered", "script_command",
  };
  // Catches a missing or surplus name, but not a wrong order: names pair with the variant's
  // alternatives by position, so both lists must change together.
  static_assert(std::size(types) == std::variant_size_v<Variant>);
  return types[value.index()];
}

void HardwareUiEvent::write_json(json::Writer& w) const {
  using namespace ui_event;
  w.begin_object().key("type").string(type());
  // Each handler adds its keys to the object opened above; those for events without data add none,
  // leaving just the type. No handler is generic, so a new alternative without its own handler
  // fails to compile.
  std::visit(contracts::Overloaded{
                 [&](const DeviceConnected& e) {
                   w.key("device_id").string(e.device_id).key("name").string(e.name);
                   w.key("transport").string(enum_name(e.transport)).key("preset_id").string(e.preset_id);
                 },
                 [&](const DeviceDisconnected& e) {
                   w.key("device_id").string(e.device_id).key("shift_released").boolean(e.shift_released);
                 },
                 [&](const StageVisualsToggle&) {}, [&](const MixNowTriggered&) {}, [&](const AiLiveCycle&) {},
                 [&](const ShowmanModeChanged& e) { w.key("mode").string(enum_name(e.mode)); },
                 [&](const ShowmanShieldBlocked& e) {
                   w.key("control").string(e.control).key("shield_count").unsigned_integer(e.shield_count);
                 },
                 [&](const PadModeChanged& e) {
                   w.key("deck").string(enum_name(e.deck)).key("mode").string(enum_name(e.mode));
                 },
                 [&](const BrowseStep& e) { w.key("delta").integer(e.delta); },
                 [&](const DeckLayerToggled& e) {
                   w.key("deck_slot").unsigned_integer(e.deck_slot).key("alt_active").boolean(e.alt_active);
                 },
                 [&](const TapTempo& e) {
                   w.key("deck");
                   write_deck(w, e.deck);
                 },
                 [&](const AiLiveMix& e) { w.key("value_norm").f32(e.value_norm); },
                 [&](const LoopControl& e) {
                   w.key("deck").string(enum_name(e.deck)).key("action").string(e.action);
                 },
                 [&](const CueMixChanged& e) { w.key("cue_mix").f32(e.cue_mix).key("cue_volume").f32(e.cue_volume); },
                 [&](const MasterVolumeChanged& e) { w.key("volume_norm").f32(e.volume_norm); },
                 [&](const PickupState& e) {
                   w.key("deck");
                   write_deck(w, e.deck);
                   w.key("control").integer(e.control);
                   w.key("hardware_position").f64(e.hardware_position);
                   w.key("engine_position").f64(e.engine_position);
                   w.key("waiting").boolean(e.waiting);
                 },
                 [&](const LearnStateUpdated& e) {
                   w.key("state");
                   // The learn state is an object of its own, so the key appears twice at
                   // different depths: idle gives "state":{"state":"idle"}.
                   e.state.write_json(w);
                 },
                 [&](const FxControl& e) {
                   w.key("deck");
                   write_deck(w, e.deck);
                   w.key("action").string(e.action);
                 },
                 [&](const HyperMoveTriggered& e) {
                   w.key("deck");
                   write_deck(w, e.deck);
                   w.key("action").string(enum_name(e.action));
                 },
                 [&](const ScriptCommand& e) {
                   w.key("device_id").string(e.device_id).key("kind").string(e.kind);
                   w.key("deck");
                   write_deck(w, e.deck);
                   w.key("value_norm").f32(e.value_norm).key("relative_ticks").integer(e.relative_ticks);
                 },
             },
             value);
  w.end_object();
}

std::string HardwareUiEvent::to_json() const {
  json::Writer w;
  write_json(w);
  return w.take();
}

namespace {
// T needs a write_json that writes one value per item. An empty span gives an array without
// elements.
template <class T>
std::string json_array(std::span<const T> items) {
  json::Writer w;
  w.begin_array();
  for (const auto& item : items) item.write_json(w);
  w.end_array();
  return w.take();
}
}  // namespace

std::string ui_events_to_json(std::span<const HardwareUiEvent> events) { return json_array(events); }

std::string controller_events_to_json(std::span<const ControllerEvent> events) { return json_array(events); }

}  // namespace kavrel::hw
