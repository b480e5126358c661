// JSON forms of the UI events and controller events, and the checks on queued controller events.
#include <gtest/gtest.h>

#include <limits>

#include "engine/engine.h"

namespace {

using namespace kavrel::hw;
namespace ue = kavrel::hw::ui_event;

// Compares each event with its exact JSON text, so a renamed key, a changed key order or a
// different number format fails here. An absent deck must appear as null, as in tap_tempo and
// fx_control; leaving the key out would not match.
TEST(HardwareUiEvent, EveryVariantTable) {
  LearnState listening;
  listening.kind = LearnState::Kind::Listening;
  // The target has no deck, so the nested state must still print "deck":null beside the control's
  // kind and index.
  listening.target = {std::nullopt, HardwareTarget(TargetKind::FxKnob, 1)};
  listening.layer = ControllerLayer::Shift;
  listening.started_at_us = 5;
  // The deadline is the start at 5 plus 10,000,000 µs, which is ten seconds later; both times must
  // come out as plain integers.
  listening.deadline_us = 10'000'005;
  struct Case {
    HardwareUiEvent::Variant event;
    const char* json;
  };
  // JSON can't express NaN or infinity, so events carrying them are expected to write null and
  // keep the output parseable.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Floats must print in short form: 0.1f gives 0.1, not its widened double value, and 1.0f keeps
  // its decimal as 1.0. The first row also covers escaping of quotes inside a name.
  const Case cases[] = {
      {ue::DeviceConnected{"id", "Name \"x\"", ControllerTransport::UsbHid, "p"},
       R"({"type":"device_connected","device_id":"id","name":"Name \"x\"","transport":"usb_hid","preset_id":"p"})"},
      {ue::DeviceDisconnected{"id", true}, R"({"type":"device_disconnected","device_id":"id","shift_released":true})"},
      {ue::StageVisualsToggle{}, R"({"type":"stage_visuals_toggle"})"},
      {ue::ShowmanModeChanged{ShowmanLockMode::StageSafe}, R"({"type":"showman_mode_changed","mode":"stage_safe"})"},
      {ue::ShowmanShieldBlocked{"Play", 3}, R"({"type":"showman_shield_blocked","control":"Play","shield_count":3})"},
      {ue::PadModeChanged{DeckId::B, PadMode::BeatJump}, R"({"type":"pad_mode_changed","deck":"b","mode":"beat_jump"})"},
      {ue::BrowseStep{-3}, R"({"type":"browse_step","delta":-3})"},
      {ue::DeckLayerToggled{1, true}, R"({"type":"deck_layer_toggled","deck_slot":1,"alt_active":true})"},
      {ue::MixNowTriggered{}, R"({"type":"mix_now_triggered"})"},
      {ue::TapTempo{}, R"({"type":"tap_tempo","deck":null})"},
      {ue::TapTempo{DeckId::D}, R"({"type":"tap_tempo","deck":"d"})"},
      {ue::AiLiveCycle{}, R"({"type":"ai_live_cycle"})"},
      {ue::AiLiveMix{0.1f}, R"({"type":"ai_live_mix","value_norm":0.1})"},
      {ue::AiLiveMix{nan}, R"({"type":"ai_live_mix","value_norm":null})"},
      {ue::LoopControl{DeckId::C, "LoopRollOff:0.25"}, R"({"type":"loop_control","deck":"c","action":"LoopRollOff:0.25"})"},
      {ue::CueMixChanged{0.25f, 1.0f}, R"({"type":"cue_mix_changed","cue_mix":0.25,"cue_volume":1.0})"},
      {ue::MasterVolumeChanged{std::numeric_limits<float>::infinity()},
       R"({"type":"master_volume_changed","volume_norm":null})"},
      {ue::PickupState{DeckId::A, 7, 0.1, 0.5, true},
       R"({"type":"pickup_state","deck":"a","control":7,"hardware_position":0.1,"engine_position":0.5,"waiting":true})"},
      {ue::LearnStateUpdated{LearnState{}}, R"({"type":"learn_state_updated","state":{"state":"idle"}})"},
      {ue::LearnStateUpdated{listening},
       R"({"type":"learn_state_updated","state":{"state":"listening","target":{"deck":null,"control":{"kind":"fx_knob","index":1}},"layer":"shift","started_at_us":5,"deadline_us":10000005}})"},
      {ue::FxControl{std::nullopt, "FxChannelMaster"}, R"({"type":"fx_control","deck":null,"action":"FxChannelMaster"})"},
      {ue::HyperMoveTriggered{DeckId::A, HyperAction::SteerRescue},
       R"({"type":"hyper_move_triggered","deck":"a","action":"steer_rescue"})"},
      {ue::ScriptCommand{"dev", "led", std::nullopt, 0.3f, -2},
       R"({"type":"script_command","device_id":"dev","kind":"led","deck":null,"value_norm":0.3,"relative_ticks":-2})"},
  };
  std::vector<HardwareUiEvent> all;
  std::string array = "[";
  // Checks each event alone and also builds the expected array from the same strings. The size
  // test is false while only "[" is present, so the first element gets no leading comma.
  for (const auto& c : cases) {
    HardwareUiEvent e{c.event};
    EXPECT_EQ(e.to_json(), c.json);
    all.push_back(e);
    array += (array.size() > 1 ? "," : "") + std::string(c.json);
  }
  // The list form must be the single forms in order, joined by bare commas without spaces; an
  // empty list still gives a valid array.
  EXPECT_EQ(ui_events_to_json(all), array + "]");
  EXPECT_EQ(ui_events_to_json({}), "[]");
}

TEST(ControllerEvent, JsonAndChecks) {
  // Starts from a valid event at the edge: 16383 is 2^14 - 1, the largest raw value that passes.
  ControllerEvent e{"dev", ControllerTransport::BleMidi, std::nullopt, ControllerLayer::Shift,
                    {ControllerControlKind::FxToggle, 2}, 0.5f, -3, 16383, 42};
  // Controller events use camelCase keys and write the control as a one-key object such as
  // {"fx_toggle":2}, unlike the snake_case keys and kind/index pair of the UI events.
  EXPECT_EQ(e.to_json(),
            R"({"deviceId":"dev","transport":"ble_midi","deck":null,"layer":"shift","control":{"fx_toggle":2},"valueNorm":0.5,"raw14bit":16383,"relativeTicks":-3,"timestampUs":42})");
  // validate() yields an optional error, so a false result means the event is valid.
  EXPECT_FALSE(e.validate());
  struct Bad {
    ControllerEvent event;
    const char* text;
  };
  // Changes a fresh copy of the valid event, so each bad case has exactly one fault and its
  // message can only come from that field.
  const auto with = [&](auto change) {
    ControllerEvent c = e;
    change(c);
    return c;
  };
  // An id made only of whitespace counts as empty. NaN has its own row because it compares false
  // with both 0 and 1, so a check written as "below 0 or above 1" would let it through.
  const Bad bad[] = {
      {with([](ControllerEvent& c) { c.device_id = " \t"; }), "required string field `deviceId` must not be empty"},
      {with([](ControllerEvent& c) { c.value_norm = 1.5f; }),
       "invalid numerical value for `valueNorm`: must be finite in [0.0, 1.0]"},
      {with([](ControllerEvent& c) { c.value_norm = std::numeric_limits<float>::quiet_NaN(); }),
       "invalid numerical value for `valueNorm`: must be finite in [0.0, 1.0]"},
      {with([](ControllerEvent& c) { c.raw_14bit = 16384; }),
       "invalid numerical value for `raw14bit`: 14-bit value 16384 exceeds 16383"},
  };
  for (const auto& b : bad) {
    const auto err = b.event.validate();
    // Stops here when no error came back, since the next line dereferences it.
    ASSERT_TRUE(err) << b.text;
    EXPECT_EQ(err->to_string(), b.text);
  }
}

// Emitting repairs what has a sensible nearest value: a blank id becomes "unknown", 2.0 becomes
// 1.0, -1.0 becomes 0.0 and 40000 becomes 16383. NaN has none, so the third call is dropped and
// two events remain.
TEST(ControllerEvent, EmitNormalisesOrDrops) {
  HardwareEngine engine;
  const ControllerControl play{ControllerControlKind::Play, 0};
  engine.emit_controller_event("   ", ControllerTransport::UsbMidi, DeckId::A, ControllerLayer::Normal, play, 2.0f, 0,
                               40000, 1);
  engine.emit_controller_event("", ControllerTransport::UsbMidi, std::nullopt, ControllerLayer::Normal, play, -1.0f, 0,
                               std::nullopt, 2);
  engine.emit_controller_event("x", ControllerTransport::UsbMidi, std::nullopt, ControllerLayer::Normal, play,
                               std::numeric_limits<float>::quiet_NaN(), 0, std::nullopt, 3);
  ASSERT_EQ(engine.pending_controller_events.size(), 2u);
  EXPECT_EQ(engine.pending_controller_events[0].device_id, "unknown");
  EXPECT_EQ(engine.pending_controller_events[0].value_norm, 1.0f);
  EXPECT_EQ(engine.pending_controller_events[0].raw_14bit, 16383);
  EXPECT_EQ(engine.pending_controller_events[1].value_norm, 0.0f);
}

TEST(HardwareEngine, ReleaseShiftLetsGoOfEverythingHeld) {
  HardwareEngine engine;
  EXPECT_FALSE(engine.release_shift());
  engine.held_pads = {{DeckId::A, 3}, {DeckId::C, 0}};
  // Bits 1, 3 and 4 are set for deck b. The release must clear 1 and 3 but keep 4, which leaves
  // 0b10000.
  engine.stem_fx_active[1].set(1).set(3).set(4);
  engine.loop_roll_active[3] = true;
  engine.state.feedback.cue_point[1] = 12.5;
  engine.cue.on_cue(DeckId::B, true, false, false, 12.5, 12.5, 0, false);  // preview running
  engine.state.feedback.shift_held = true;
  EXPECT_TRUE(engine.release_shift());  // no shift, but hot cue pads were held
  EXPECT_FALSE(engine.state.feedback.shift_held);
  EXPECT_TRUE(engine.held_pads.empty());
  // Held pads are let go through ordinary controller events with value 0 from the device id
  // "system", in the order they were held.
  EXPECT_EQ(controller_events_to_json(engine.pending_controller_events),
            R"([{"deviceId":"system","transport":"usb_midi","deck":"a","layer":"normal","control":{"hot_cue":3},"valueNorm":0.0,"raw14bit":null,"relativeTicks":0,"timestampUs":0},)"
            R"({"deviceId":"system","transport":"usb_midi","deck":"c","layer":"normal","control":{"hot_cue":0},"valueNorm":0.0,"raw14bit":null,"relativeTicks":0,"timestampUs":0}])");
  std::string commands;
  for (const auto& c : engine.pending_commands) commands += c.to_json() + "\n";
  // The commands are compared as one string, so their order counts: both effects go off before the
  // cue preview ends at 12.5.
  EXPECT_EQ(commands,
            "{\"type\":\"set_fx\",\"deck\":\"b\",\"slot\":1,\"fx_type\":\"vinyl_brake\",\"wet_dry\":0.0,\"enabled\":false}\n"
            "{\"type\":\"set_fx\",\"deck\":\"b\",\"slot\":0,\"fx_type\":\"reverb\",\"wet_dry\":0.0,\"enabled\":false}\n"
            "{\"type\":\"cue\",\"deck\":\"b\",\"cue_position_s\":12.5,\"play_while_held\":false}\n");
  EXPECT_EQ(engine.stem_fx_active[1].to_ulong(), 0b10000u);
  // Index 3 is deck d, whose loop roll is ended by a UI event, not by an engine command.
  EXPECT_EQ(ui_events_to_json(engine.pending_ui_events),
            R"([{"type":"loop_control","deck":"d","action":"LoopRollOff:0.25"}])");
  // Shift and the pads are already cleared, so this covers a held control on its own; the set must
  // be emptied too.
  engine.held_controls.insert({"d", MidiBinding{}});
  EXPECT_TRUE(engine.release_shift());
  EXPECT_TRUE(engine.held_controls.empty());
}

TEST(HardwareEngine, ActiveBeatFxFollowsTheChannel) {
  HardwareEngine engine;
  engine.emit_active_beat_fx_state();
  EXPECT_TRUE(engine.pending_commands.empty());  // no beat effect running
  // Deck b's slot 0 is running while the channel points at deck a, so the effect has to move: a is
  // switched on, b is switched off at wet 0.0, and c and d get no command.
  engine.state.feedback.fx_active[1][0] = true;
  engine.beat_fx_channel = 0;
  engine.beat_fx_type = 2;
  engine.emit_active_beat_fx_state();
  ASSERT_EQ(engine.pending_commands.size(), 2u);
  EXPECT_EQ(engine.pending_commands[0].to_json(),
            R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"phaser","wet_dry":0.5,"enabled":true})");
  EXPECT_EQ(engine.pending_commands[1].to_json(),
            R"({"type":"set_fx","deck":"b","slot":0,"fx_type":"phaser","wet_dry":0.0,"enabled":false})");
  // Channel 3 selects deck d alone, while 255 matches no deck and gives an empty list.
  EXPECT_EQ(engine.beat_fx_target_decks(7, 3), std::vector<DeckId>{DeckId::D});
  EXPECT_TRUE(engine.beat_fx_target_decks(7, 255).empty());
}

}  // namespace
