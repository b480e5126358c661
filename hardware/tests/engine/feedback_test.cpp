// LED and continuous feedback, the engine tick on a simulated clock, and preset scripts driving
// LEDs, motors, jog screens and commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "mido_run.h"
#include "engine/engine.h"

namespace {

using namespace kavrel::hw;
using kavrel::contracts::EngineTelemetry;

std::string describe(const std::vector<MidiOutMessage>& msgs) {
  std::string out;
  for (const auto& m : msgs) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(m.type)) + ':' + std::to_string(m.channel) + ':' +
           std::to_string(m.number) + ':' + std::to_string(m.value);
  }
  return out;
}

std::string midi_out(HardwareEngine& e, const std::string& device = "") {
  std::vector<MidiOutMessage> msgs;
  for (const auto& [id, m] : e.pending_midi_out) {
    if (device.empty() || id == device) msgs.push_back(m);
  }
  e.pending_midi_out.clear();
  return describe(msgs);
}

PresetLedEntry led(std::uint8_t number, LedStateKind kind, DeckId deck = DeckId::A, std::uint8_t slot = 0) {
  PresetLedEntry e;
  e.channel = 0;
  e.number = number;
  e.state.kind = kind;
  e.state.deck = deck;
  e.state.slot = slot;
  return e;
}

PresetContinuousEntry motor(std::uint8_t number, ContinuousKind kind, MotorEncoding enc = MotorEncoding::SevenBitCc,
                            std::optional<std::uint8_t> touch = std::nullopt) {
  PresetContinuousEntry e;
  e.msg_type = enc == MotorEncoding::PitchBend14Bit ? MidiMsgType::PitchBend : MidiMsgType::Cc;
  e.channel = 1;
  e.number = enc == MotorEncoding::PitchBend14Bit ? 0 : number;
  e.source.kind = kind;
  e.encoding = enc;
  e.touch_slot = touch;
  return e;
}

ControllerPreset preset_with(std::string id) {
  ControllerPreset p = HardwareEngine::generic_preset();
  p.id = std::move(id);
  p.name = "Feedback Box";
  p.motor_feedback = MotorFeedbackMode::MidiCc;
  return p;
}

// Registers the preset and attaches the device "dev" with it.
void attach(HardwareEngine& e, const ControllerPreset& p) {
  const auto st = e.register_preset(p);
  ASSERT_FALSE(st) << st->display();
  e.on_device_connected("dev", "Box", ControllerTransport::UsbMidi);
  ASSERT_FALSE(e.select_preset("dev", p.id));
}

TEST(FeedbackEngine, LedMergeColoursAndRateLimits) {
  ControllerPreset p = preset_with("leds");
  p.color_velocity = true;
  p.leds = {led(1, LedStateKind::Playing), led(1, LedStateKind::Sync),  // lit first entry wins
            led(2, LedStateKind::CuePreview), led(3, LedStateKind::HotCueLit, DeckId::A, 9),
            led(4, LedStateKind::HotCueLit, DeckId::A, 1), led(5, LedStateKind::Custom)};
  p.leds[3].color_velocity = true;
  p.leds[4].dim_value = 9;
  p.leds[5].state.key = "armed";
  EngineTelemetry t;
  HardwareFeedbackState fb;
  t.decks[0].is_loaded = true;
  t.decks[0].is_playing = true;
  fb.hot_cue_set[0][7] = true;
  fb.hot_cue_colors[0][7] = "#00FF00";
  fb.custom_leds["armed"] = true;

  FeedbackEngine fe;
  EXPECT_EQ(describe(fe.tick_leds(p, t, fb, 1'000'000, false)), "0:0:1:127 0:0:2:0 0:0:3:41 0:0:4:9 0:0:5:127");
  // Nothing changed, or changed within 33.333 ms: nothing sent.
  EXPECT_EQ(describe(fe.tick_leds(p, t, fb, 1'010'000, false)), "");
  fb.custom_leds["armed"] = false;
  EXPECT_EQ(describe(fe.tick_leds(p, t, fb, 1'033'332, false)), "");
  EXPECT_EQ(describe(fe.tick_leds(p, t, fb, 1'033'333, false)), "0:0:5:0");
  // A deck stopping forces a pass a millisecond later.
  t.decks[0].is_playing = false;
  EXPECT_EQ(describe(fe.tick_leds(p, t, fb, 1'034'333, false)), "0:0:1:0 0:0:2:127");
  // Force resends every binding once, in preset order.
  EXPECT_EQ(describe(fe.tick_leds(p, t, fb, 1'034'334, true)), "0:0:1:0 0:0:2:127 0:0:3:41 0:0:4:9 0:0:5:0");
  fe.reset();
  EXPECT_EQ(fe.tick_leds(p, t, fb, 1'034'335, false).size(), 5u);
}

TEST(FeedbackEngine, ContinuousHoldBackStepsAndEncodings) {
  ControllerPreset p = preset_with("motors");
  p.continuous = {motor(10, ContinuousKind::VolumeFader, MotorEncoding::SevenBitCc, 0),
                  motor(11, ContinuousKind::FxKnob), motor(12, ContinuousKind::Crossfader, MotorEncoding::McuVPotFill),
                  motor(13, ContinuousKind::Crossfader, MotorEncoding::McuVPotBoostCut),
                  motor(0, ContinuousKind::Crossfader, MotorEncoding::PitchBend14Bit)};
  EngineTelemetry t;
  HardwareFeedbackState fb;
  fb.volume[0] = 0.5f;
  t.crossfader = 0.5f;
  FeedbackEngine fe;
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 100'000, false)), "1:1:10:64 1:1:11:64 1:1:12:38 1:1:13:22 2:1:0:8192");
  // Within 40 ms nothing runs; pitch-bend motors move in steps of 24 unless they reach an end.
  t.crossfader = 0.501f;
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 139'999, false)), "");
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 140'000, false)), "");
  t.crossfader = 0.502f;
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 180'000, false)), "2:1:0:8224");
  t.crossfader = 1.0f;
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 220'000, false)), "1:1:12:43 1:1:13:27 2:1:0:16383");

  // A touched fader, or one moved by hand in the last 350 ms, is not driven; after its release
  // it is sent once even when unchanged.
  const MidiBinding fader{MidiMsgType::Cc, 1, 10};
  fe.on_fader_touch(0, true, 230'000);
  fb.volume[0] = 0.9f;
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 260'000, false)), "");
  EXPECT_TRUE(fe.held_back.contains(fader));
  fe.last_input_us[fader] = 270'000;
  fe.on_fader_touch(0, false, 280'000);  // released after the last input: no hold-back left
  fb.volume[0] = 0.5f;
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 300'000, false)), "1:1:10:64");
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 340'000, false)), "");
  fe.last_input_us[fader] = 350'000;  // moved by hand, untouched
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 380'000, false)), "");
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 660'000, false)), "");
  EXPECT_EQ(describe(fe.tick_continuous(p, t, fb, 710'000, false)), "1:1:10:64");

  // The generic preset's motor feedback is off.
  EXPECT_TRUE(fe.tick_continuous(HardwareEngine::generic_preset(), t, fb, 900'000, true).empty());
  // The tempo motor follows the deck's own range: ±16 % at 1.16 is the top.
  ContinuousSource tempo;
  tempo.kind = ContinuousKind::TempoFader;
  EXPECT_FLOAT_EQ(FeedbackEngine::eval_continuous_source(tempo, t, fb), 0.5f);
  t.decks[0].tempo_ratio = 1.16;
  fb.tempo_range[0] = 0.16;
  EXPECT_FLOAT_EQ(FeedbackEngine::eval_continuous_source(tempo, t, fb), 1.0f);
  fb.tempo_range[0] = 0.08;
  t.decks[0].tempo_ratio = 1.04;
  EXPECT_FLOAT_EQ(FeedbackEngine::eval_continuous_source(tempo, t, fb), 0.75f);
}

TEST(EngineTick, TimedStatesOnASimulatedClock) {
  HardwareEngine e;
  EngineTelemetry t;
  t.decks[0].is_playing = true;
  t.decks[0].bpm = 120.0;
  t.decks[0].tempo_ratio = 1.0;
  t.decks[1].playhead_s = 2.0;
  t.decks[1].bpm = 120.0;
  t.decks[2].is_playing = true;
  t.decks[2].tempo_ratio = 0.0;  // not a usable ratio: the nudge starts from 1
  e.tick(t, 1000, false);

  // Learn time-out on its deadline.
  e.learn_state.kind = LearnState::Kind::Listening;
  e.learn_state.deadline_us = 2000;
  e.tick(t, 2000, false);
  EXPECT_EQ(e.learn_state.kind, LearnState::Kind::Idle);
  ASSERT_EQ(e.pending_ui_events.size(), 1u);
  EXPECT_EQ(e.pending_ui_events[0].to_json(), R"({"type":"learn_state_updated","state":{"state":"idle"}})");
  e.pending_ui_events.clear();

  // Nudges bend by 4 % and restore the ratio when the jog lets go; a search seek stops at 0.
  e.dispatch_jog_physics(DeckId::A, 1, false, 3000, 3000);
  e.dispatch_jog_physics(DeckId::C, 1, false, 3000, 3000);
  e.dispatch_jog_physics(DeckId::B, -40, true, 3000, 3000);
  e.tick(t, 3000 + 130'000, false);  // after the 120 ms nudge; the mirror's own ratio is refreshed
  EXPECT_FALSE(e.tempo_before_bend[0]);
  std::string cmds;
  for (const auto& c : e.pending_commands) cmds += c.to_json() + " ";
  EXPECT_EQ(cmds, R"({"type":"set_tempo","deck":"a","tempo_ratio":1.04} )"
                  R"({"type":"set_tempo","deck":"c","tempo_ratio":1.04} )"
                  R"({"type":"seek","deck":"b","position_s":0.0} )"
                  R"({"type":"set_tempo","deck":"a","tempo_ratio":1.0} )"
                  R"({"type":"set_tempo","deck":"c","tempo_ratio":1.0} )");
  e.pending_commands.clear();
  e.tempo_before_bend[3] = 3.9;
  t.decks[3].is_playing = true;
  e.tick(t, 200'000, false);
  e.dispatch_jog_physics(DeckId::D, 1, false, 200'000, 200'000);
  EXPECT_EQ(e.pending_commands.back().to_json(), R"({"type":"set_tempo","deck":"d","tempo_ratio":4.0})");
  e.pending_commands.clear();

  // Scratch decay: armed 24 ms after a move, re-armed 8 ms later without a value, 12 ms after a
  // velocity; a zero velocity ends it.
  t.decks[0].is_playing = false;
  e.tick(t, 300'000, false);
  e.tick(t, 330'000, false);  // deck d's nudge ends
  EXPECT_EQ(e.pending_commands.back().to_json(), R"({"type":"set_tempo","deck":"d","tempo_ratio":3.9})");
  e.pending_commands.clear();
  e.jog.set_platter_touch(DeckId::A, true);
  e.dispatch_jog_physics(DeckId::A, 40, false, 400'000, 400'000);
  ASSERT_EQ(e.scratch_decay_due[0], 424'000u);
  e.pending_commands.clear();
  e.tick(t, 423'999, false);
  EXPECT_TRUE(e.pending_commands.empty());
  e.tick(t, 424'000, false);
  ASSERT_EQ(e.pending_commands.size(), 1u);
  EXPECT_EQ(e.scratch_decay_due[0], 436'000u);
  int decays = 1;
  for (std::uint64_t now = 436'000; e.scratch_decay_due[0] && now < 2'000'000; now = *e.scratch_decay_due[0]) {
    e.tick(t, now, false);
    ++decays;
  }
  EXPECT_FALSE(e.scratch_decay_due[0]);
  EXPECT_EQ(e.pending_commands.back().to_json(), R"({"type":"scratch_move","deck":"a","velocity_ratio":0.0,"touching":true})");
  EXPECT_EQ(static_cast<int>(e.pending_commands.size()), decays);
  // Let go of the platter: a due decay just ends.
  e.dispatch_jog_physics(DeckId::A, 40, false, 2'100'000, 2'100'000);
  e.jog.set_platter_touch(DeckId::A, false);
  e.pending_commands.clear();
  e.tick(t, 2'200'000, false);
  EXPECT_TRUE(e.pending_commands.empty());
  EXPECT_FALSE(e.scratch_decay_due[0]);
}

TEST(EngineTick, DevicesInIdOrderWithTheirDeckSets) {
  HardwareEngine e;
  ControllerPreset one = preset_with("one-deck");
  one.channels = 1;
  one.leds = {led(1, LedStateKind::Playing, DeckId::A)};
  one.on_jog_screens = true;
  one.script = "function set_led(c) set_led(0, 20 + c.deck, 1) end";
  ControllerPreset three = one;
  three.id = "three-decks";
  three.channels = 3;
  ASSERT_FALSE(e.register_preset(one));
  ASSERT_FALSE(e.register_preset(three));
  e.on_device_connected("b", "B", ControllerTransport::UsbMidi);
  e.on_device_connected("a", "A", ControllerTransport::UsbHid);
  ASSERT_FALSE(e.select_preset("a", "one-deck"));
  ASSERT_FALSE(e.select_preset("b", "three-decks"));
  EngineTelemetry t;
  for (auto& d : t.decks) d.is_loaded = true;
  e.tick(t, 1000, false);
  std::string order;
  for (const auto& [id, m] : e.pending_midi_out) order += id + ":" + std::to_string(m.number) + " ";
  EXPECT_EQ(order, "a:1 a:20 b:1 b:20 b:21 ");
  // Built-in jog screens only for the HID device and its one deck: screen chunks, then the packet.
  ASSERT_FALSE(e.pending_hid_out.empty());
  for (const auto& [id, report] : e.pending_hid_out) EXPECT_EQ(id, "a");
  EXPECT_EQ(e.pending_hid_out.back().second.size(), 32u);
  EXPECT_EQ(e.pending_hid_out.front().second.at(0), 16);
  // The same state again: LEDs and script LEDs are de-duplicated.
  e.pending_midi_out.clear();
  e.tick(t, 100'000, false);
  EXPECT_TRUE(e.pending_midi_out.empty());
  e.tick(t, 100'001, true);
  EXPECT_EQ(e.pending_midi_out.size(), 5u);
}

// One script per syntax: LED, motor and jog-screen writes and engine commands.
constexpr const char* kLuaScript = R"(
function on_pad(c)
  set_led(2, c.number, 127, "pad")
  if c.pressed then emit_command("tempo", c.deck, 1.0, 0) end
  emit_command("jog", nil, 0, 3)
end
function on_fader(c) set_motor_fader(1, 7, c.value) emit_command("filter", 0, c.value, 0) end
function on_jog(c) set_jog_screen(c.deck, 12800, c.elapsed_ms, c.remain_ms, c.key) emit_command("jog", c.deck, 0, c.ticks * 2) end
function set_led(c) set_led(1, c.number, c.is_playing and 127 or 1) end
function set_motor_fader(c) set_motor_fader(0, 30 + c.deck, c.value) end
)";
constexpr const char* kBraceScript = R"(
function on_pad(c) {
  set_led(2, c.number, 127, "pad");
  if (c.pressed) { emit_command("tempo", c.deck, 1.0, 0); }
  emit_command("jog", null, 0, 3);
}
function on_fader(c) { set_motor_fader(1, 7, c.value); emit_command("filter", 0, c.value, 0); }
function on_jog(c) { set_jog_screen(c.deck, 12800, c.elapsed_ms, c.remain_ms, c.key); emit_command("jog", c.deck, 0, c.ticks * 2); }
function set_led(c) { set_led(1, c.number, c.is_playing ? 127 : 1); }
function set_motor_fader(c) { set_motor_fader(0, 30 + c.deck, c.value); }
)";

TEST(PresetScripts, DriveLedsMotorsScreensAndCommandsInBothSyntaxes) {
  for (const char* source : {kLuaScript, kBraceScript}) {
    SCOPED_TRACE(source == kLuaScript ? "lua" : "brace");
    HardwareEngine e;
    ControllerPreset p = preset_with("scripted");
    p.script = source;
    p.leds = {led(11, LedStateKind::Playing, DeckId::A), led(12, LedStateKind::Playing, DeckId::B)};
    attach(e, p);
    auto& b = e.state.telemetry.decks[1];
    b.is_loaded = true;
    b.playhead_s = 1.5;
    b.duration_s = 10.0;
    b.camelot_key = kavrel::contracts::CamelotKey::parse("8A").value();
    e.state.feedback.tempo_range[1] = 0.16;

    // A pad: its LED write, a "tempo" command over the deck's own ±16 % range, and a deckless
    // "jog" command that does nothing itself.
    DispatchRequest r;
    r.device_id = "dev";
    r.key = {MidiMsgType::Note, 0, 5};
    r.target = {TargetKind::Sync};
    r.deck = DeckId::B;
    r.pressed = true;
    r.value = 1.0f;
    e.dispatch_target(r);
    EXPECT_EQ(midi_out(e), "0:2:5:127");
    ASSERT_EQ(e.pending_commands.size(), 2u);
    EXPECT_EQ(e.pending_commands[0].to_json(), R"({"type":"set_tempo","deck":"b","tempo_ratio":1.16})");
    EXPECT_EQ(e.pending_commands[1].to_json(), R"({"type":"sync","deck":"b","master_deck":null})");
    e.pending_commands.clear();

    // A fader: the motor write rounded, the script's filter command, then the built-in action.
    r.target = {TargetKind::Crossfader};
    r.value = 0.5f;
    e.dispatch_target(r);
    EXPECT_EQ(midi_out(e), "1:1:7:64");
    ASSERT_EQ(e.pending_commands.size(), 2u);
    EXPECT_EQ(e.pending_commands[0].to_json(), R"({"type":"set_filter","deck":"a","sweep_norm":0.0})");
    e.pending_commands.clear();

    // A jog: the script's jog screen as report-16 chunks, its own jog instead of the built-in one.
    r.target = {TargetKind::Jog};
    r.ticks = 1;
    e.dispatch_target(r);
    ASSERT_FALSE(e.pending_hid_out.empty());
    EXPECT_EQ(e.pending_hid_out[0].second.at(0), 16);
    const std::string payload(e.pending_hid_out[0].second.begin(), e.pending_hid_out[0].second.end());
    EXPECT_NE(payload.find("8A"), std::string::npos);
    ASSERT_EQ(e.pending_commands.size(), 1u);
    EXPECT_EQ(e.pending_commands[0].to_json(), R"({"type":"seek","deck":"b","position_s":1.524})");  // 2 ticks
    e.pending_commands.clear();
    e.pending_hid_out.clear();

    // The tick: set_led per deck of the device's deck set (a and b) after the preset's LEDs,
    // de-duplicated; motor values truncated.
    auto t = e.state.telemetry;
    t.decks[1].is_playing = true;
    e.state.feedback.volume_f64 = {0.5, 0.999, 1.0, 1.0};
    e.tick(t, 1'000'000, false);
    EXPECT_EQ(midi_out(e), "0:0:11:0 0:0:12:127 0:1:11:1 1:0:30:63 0:1:12:127 1:0:31:126");
    e.tick(t, 1'100'000, false);
    EXPECT_EQ(midi_out(e), "");
  }
}

TEST(PresetScripts, ExhaustedBudgetsLeaveDispatchAndTickWorking) {
  HardwareEngine e;
  ControllerPreset p = preset_with("spinning");
  p.script = "function on_pad(c) set_led(0, 1, 1) while true do end end "
             "function set_led(c) while true do end end function set_jog_screen(c) error_here() end";
  p.leds = {led(11, LedStateKind::Playing, DeckId::A)};
  attach(e, p);
  DispatchRequest r;
  r.device_id = "dev";
  r.target = {TargetKind::Play};
  r.deck = DeckId::A;
  r.pressed = true;
  e.dispatch_target(r);
  EXPECT_EQ(midi_out(e), "");  // the failed run wrote nothing
  ASSERT_EQ(e.pending_commands.size(), 1u);
  EXPECT_EQ(e.pending_controller_events.size(), 1u);
  auto t = e.state.telemetry;
  t.decks[0].is_loaded = true;
  EXPECT_FALSE(e.tick(t, 1000, false));
  EXPECT_EQ(midi_out(e), "0:0:11:0");  // the built-in LEDs still go out
}

TEST(PresetScripts, CommandTable) {
  HardwareEngine e;
  ControllerPreset p = preset_with("commands");
  p.script = R"(
function on_jog(c) emit_command("jog", nil, 0, 5) end
function on_pad(c)
  emit_command("sampler", nil, 0.4, 258)
  emit_command("browse", nil, 0, -2)
  emit_command("seek", 1, -3, 0)
  emit_command("pfl", 3, 1, 0)
  emit_command("volume", 2, 2, 0)
  emit_command("cue", nil, 1, 0)
  emit_command("mix_now")
  emit_command("sparkle", 0, 0.25, 7)
end)";
  attach(e, p);
  DispatchRequest r;
  r.device_id = "dev";
  r.target = {TargetKind::Jog};
  r.deck = DeckId::A;
  r.ticks = 3;
  e.dispatch_target(r);  // a deckless "jog" does nothing, yet replaces the built-in jog
  EXPECT_TRUE(e.pending_commands.empty());
  EXPECT_EQ(e.pending_controller_events.size(), 1u);

  r.target = {TargetKind::TapTempo};
  r.deck.reset();
  r.pressed = true;
  e.dispatch_target(r);
  std::string out;
  for (const auto& c : e.pending_commands) out += c.to_json() + " ";
  for (const auto& u : e.pending_ui_events) out += u.to_json() + " ";
  EXPECT_EQ(out, R"({"type":"trigger_sampler","pad_index":2,"velocity":0.4} )"
                 R"({"type":"seek","deck":"b","position_s":0.0} )"
                 R"({"type":"set_headphone_pfl","deck":"d","enabled":true} )"
                 R"({"type":"set_deck_gain","deck":"c","gain_linear":1.0} )"
                 R"({"type":"device_connected","device_id":"dev","name":"Box","transport":"usb_midi","preset_id":"generic"} )"
                 R"({"type":"browse_step","delta":-2} {"type":"mix_now_triggered"} )"
                 R"({"type":"script_command","device_id":"dev","kind":"sparkle","deck":"a","value_norm":0.25,"relative_ticks":7} )"
                 R"({"type":"tap_tempo","deck":null} )");
  EXPECT_TRUE(e.state.telemetry.decks[3].pfl_enabled);
  EXPECT_EQ(e.state.feedback.volume_f64[2], 1.0);
}

TEST(Ddjflx4Leds, ProgramAndMidoDecoding) {
  HardwareEngine e;
  ControllerPreset p = preset_with("ddj-flx4");
  p.name = "DDJ-FLX4";
  p.leds = {led(0x0B, LedStateKind::PflCue, DeckId::A)};  // replaced by the program
  p.continuous = {motor(5, ContinuousKind::VolumeFader)};
  ASSERT_FALSE(e.register_preset(p));
  e.on_device_connected("flx", "DDJ-FLX4", ControllerTransport::UsbMidi);
  ASSERT_FALSE(e.select_preset("flx", "ddj-flx4"));
  EngineTelemetry t;
  auto& a = t.decks[0];
  a.is_loaded = a.is_playing = true;
  a.bpm = 120.0;
  a.playhead_s = 1.25;  // beat 2.5: beat position 2, past the blink
  t.decks[1].is_loaded = true;
  t.active_auto_set = true;
  t.crossfader = 0.5f;
  e.state.feedback.meter = {0.5f, 0.9f, 0.0f, 0.0f};
  e.state.feedback.volume = {0.25f, 0, 0, 0};
  e.state.feedback.hot_cue_set[1][6] = true;
  e.set_deck_pad_mode(DeckId::B, PadMode::HotCue);
  e.tick(t, 1'000'000, false);

  std::map<std::string, int> lit;
  std::vector<MidiOutMessage> sent;
  for (const auto& [id, m] : e.pending_midi_out) {
    sent.push_back(m);
    char key[32];
    std::snprintf(key, sizeof key, "%d:%d:%02x", static_cast<int>(m.type), m.channel, m.number);
    lit[key] = m.value;
  }
  struct Expect { const char* key; int value; };
  const Expect expected[] = {
      {"0:6:00", 0},    // auto-DJ blink, off between beats
      {"0:6:63", 127},  // a deck plays
      {"0:6:46", 127}, {"0:6:47", 127},
      {"1:0:02", 91},   {"1:1:02", 127},  // meters
      {"0:0:0b", 127},  // deck a plays
      {"0:1:0c", 127},  // deck b loaded, stopped
      {"0:1:58", 127},  // auto-DJ with deck b loaded
      {"0:1:54", 127},
      {"0:0:1b", 127},  // hot cue mode
      {"0:7:02", 127},  // performance display: beat position 2 on deck a's pads
      {"0:7:01", 0},
      {"0:7:07", 127},  // gated auto-DJ
      {"0:9:06", 127},  // deck b stopped: its flags
      {"0:9:00", 0},
      {"1:1:05", 32},   // the volume motor
  };
  for (const auto& x : expected) EXPECT_EQ(lit.count(x.key) ? lit[x.key] : -1, x.value) << x.key;

  // What goes on the wire decodes with mido into the same messages.
  std::vector<std::uint8_t> wire;
  for (const auto& m : sent) {
    const auto bytes = m.bytes();
    wire.insert(wire.end(), bytes.begin(), bytes.end());
  }
  const auto r = engine_test::mido_parse({wire}, "flx_out");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string line = r.output.substr(0, r.output.find('\n'));
  // mido reports a note-on of velocity 0 as a note at 0, as we do.
  EXPECT_EQ(line, describe(sent));
  EXPECT_GT(sent.size(), 40u);
}

}  // namespace
