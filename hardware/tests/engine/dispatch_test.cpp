// Target dispatch: every target's action, the cue, tempo and FX algorithms, soft takeover, the
// showman lock and the pad modes.
#include <gtest/gtest.h>

#include <limits>


#include "engine/curves.h"
#include "engine/engine.h"

namespace {

using namespace kavrel::hw;
using TK = TargetKind;

// What one dispatch left behind: engine commands, UI events and raw controller events.
std::string outputs(const HardwareEngine& e) {
  // Commands come first, then UI events, then controller events, each in queue order. The string
  // therefore shows the order within a queue but not between queues, and it leaves out MIDI and
  // HID output.
  std::string out;
  for (const auto& c : e.pending_commands) out += (out.empty() ? "" : " ") + c.to_json();
  for (const auto& u : e.pending_ui_events) out += (out.empty() ? "" : " ") + u.to_json();
  for (const auto& c : e.pending_controller_events) {
    // A controller event is reduced to its control kind, an index where the kind has one, and the
    // shift layer. Its deck and value are not printed, so a wrong one would not fail these tests.
    out += (out.empty() ? "" : " ") + std::string("ev:") + std::string(enum_name(c.control.kind));
    if (c.control.has_index()) out += "(" + std::to_string(c.control.index) + ")";
    if (c.layer == ControllerLayer::Shift) out += "/shift";
  }
  return out;
}

// Empties the queues only. Feedback, telemetry, pickup entries and held controls stay, so later
// steps of a test build on earlier ones.
void clear(HardwareEngine& e) {
  e.pending_commands.clear();
  e.pending_ui_events.clear();
  e.pending_controller_events.clear();
  e.pending_midi_out.clear();
  e.pending_hid_out.clear();
}

// A stopped, loaded deck b at 10 s of a 120 BPM track with its cue point at 4 s.
HardwareEngine table_engine() {
  HardwareEngine e;
  // Decks are indexed from 0 for deck a, so index 1 is deck b here and in the feedback arrays.
  auto& b = e.state.telemetry.decks[1];
  b.is_loaded = true;
  b.bpm = 120.0;
  b.playhead_s = 10.0;
  b.duration_s = 200.0;
  e.state.feedback.cue_point[1] = 4.0;
  e.beat_fx_channel = 3;  // the selected deck takes the beat effect
  return e;
}

DispatchRequest request(HardwareTarget target, std::optional<DeckId> deck, bool pressed, float value = 0.75f) {
  DispatchRequest r;
  r.device_id = "dev";
  r.key = {MidiMsgType::Note, 0, 1};
  r.target = target;
  r.deck = deck;
  r.pressed = pressed;
  // A release carries value 0, which is why faders and knobs show their lowest setting in the
  // released columns of the table below.
  r.value = pressed ? value : 0.0f;
  // Relative targets get 2 ticks on release as well, so jog and browse rows expect the same move
  // in both columns.
  r.ticks = is_relative_target(target.kind) ? std::int16_t{2} : std::int16_t{0};
  r.timestamp_us = 1000;
  r.now_us = 1000;
  return r;
}

// Runs each target through four variants and compares everything it queued. An empty string means
// the request was accepted without any output in the three queues that are printed.
TEST(TargetDispatch, EveryTargetPressedAndReleasedWithAndWithoutADeck) {
  struct Case {
    HardwareTarget target;
    const char* pressed;       // deck b
    const char* released;      // deck b
    const char* pressed_none;  // no deck
    const char* released_none; // no deck
  };
  // Pressed rows use value 0.75 or 2 ticks. Jog moves 0.012 s per tick, so 10.0 becomes 10.024;
  // jog search moves 0.125 s per tick, giving 10.25. EQ 0.75 is 6 dB, filter is 2 * 0.75 - 1 =
  // 0.5, and trim 1.9952623 is a gain of 6 dB. Cue stores 10.0 because the stopped deck is away
  // from its cue point at 4 s. Stem index 9 acts on the keys stem while its event still reports 9.
  // Without a deck, most deck actions shrink to the raw event, but a pad mode change falls back to
  // deck a.
  const Case cases[] = {
    {{TK::Play},
     R"({"type":"play_pause","deck":"b","playing":true} ev:play)",
     R"(ev:play)",
     R"(ev:play)",
     R"(ev:play)"},
    {{TK::Cue},
     R"({"type":"cue","deck":"b","cue_position_s":10.0,"play_while_held":false} ev:cue)",
     R"(ev:cue)",
     R"(ev:cue)",
     R"(ev:cue)"},
    {{TK::Sync},
     R"({"type":"sync","deck":"b","master_deck":null} ev:sync)",
     R"(ev:sync)",
     R"(ev:sync)",
     R"(ev:sync)"},
    {{TK::Jog},
     R"({"type":"seek","deck":"b","position_s":10.024} ev:jog)",
     R"({"type":"seek","deck":"b","position_s":10.024} ev:jog)",
     R"(ev:jog)",
     R"(ev:jog)"},
    {{TK::JogSearch},
     R"({"type":"seek","deck":"b","position_s":10.25} ev:jog_search)",
     R"({"type":"seek","deck":"b","position_s":10.25} ev:jog_search)",
     R"(ev:jog_search)",
     R"(ev:jog_search)"},
    {{TK::TempoFader},
     R"({"type":"set_tempo","deck":"b","tempo_ratio":1.0396774193548388} ev:tempo_fader)",
     R"({"type":"set_tempo","deck":"b","tempo_ratio":0.92} ev:tempo_fader)",
     R"(ev:tempo_fader)",
     R"(ev:tempo_fader)"},
    {{TK::VolumeFader},
     R"({"type":"set_channel_fader","deck":"b","position":0.75} ev:volume_fader)",
     R"({"type":"set_channel_fader","deck":"b","position":0.0} ev:volume_fader)",
     R"(ev:volume_fader)",
     R"(ev:volume_fader)"},
    {{TK::Crossfader},
     R"({"type":"set_crossfader","position":0.75} ev:crossfader)",
     R"({"type":"set_crossfader","position":0.0} ev:crossfader)",
     R"({"type":"set_crossfader","position":0.75} ev:crossfader)",
     R"({"type":"set_crossfader","position":0.0} ev:crossfader)"},
    {{TK::EqHigh},
     R"({"type":"set_eq","deck":"b","high_db":6.0,"mid_db":0.0,"low_db":0.0} ev:eq_high)",
     R"({"type":"set_eq","deck":"b","high_db":-24.0,"mid_db":0.0,"low_db":0.0} ev:eq_high)",
     R"(ev:eq_high)",
     R"(ev:eq_high)"},
    {{TK::EqMid},
     R"({"type":"set_eq","deck":"b","high_db":0.0,"mid_db":6.0,"low_db":0.0} ev:eq_mid)",
     R"({"type":"set_eq","deck":"b","high_db":0.0,"mid_db":-24.0,"low_db":0.0} ev:eq_mid)",
     R"(ev:eq_mid)",
     R"(ev:eq_mid)"},
    {{TK::EqLow},
     R"({"type":"set_eq","deck":"b","high_db":0.0,"mid_db":0.0,"low_db":6.0} ev:eq_low)",
     R"({"type":"set_eq","deck":"b","high_db":0.0,"mid_db":0.0,"low_db":-24.0} ev:eq_low)",
     R"(ev:eq_low)",
     R"(ev:eq_low)"},
    {{TK::Filter},
     R"({"type":"set_filter","deck":"b","sweep_norm":0.5} ev:filter)",
     R"({"type":"set_filter","deck":"b","sweep_norm":-1.0} ev:filter)",
     R"(ev:filter)",
     R"(ev:filter)"},
    {{TK::Trim},
     R"({"type":"set_trim","deck":"b","gain_linear":1.9952623})",
     R"({"type":"set_trim","deck":"b","gain_linear":0.0})",
     R"()",
     R"()"},
    {{TK::HotCue, 3},
     R"(ev:hot_cue(3))",
     R"(ev:hot_cue(3))",
     R"(ev:hot_cue(3))",
     R"(ev:hot_cue(3))"},
    {{TK::HotCueClear, 3},
     R"(ev:hot_cue(3)/shift)",
     R"()",
     R"(ev:hot_cue(3)/shift)",
     R"()"},
    {{TK::LoopToggle},
     R"({"type":"loop_control","deck":"b","action":"LoopToggle"} ev:loop_toggle)",
     R"(ev:loop_toggle)",
     R"(ev:loop_toggle)",
     R"(ev:loop_toggle)"},
    {{TK::LoopIn},
     R"({"type":"loop_control","deck":"b","action":"LoopIn"})",
     R"()",
     R"()",
     R"()"},
    {{TK::LoopOut},
     R"({"type":"loop_control","deck":"b","action":"LoopOut"})",
     R"()",
     R"()",
     R"()"},
    {{TK::ReloopExit},
     R"({"type":"loop_control","deck":"b","action":"ReloopExit"})",
     R"()",
     R"()",
     R"()"},
    {{TK::LoopHalve},
     R"({"type":"loop_control","deck":"b","action":"LoopHalve"})",
     R"()",
     R"()",
     R"()"},
    {{TK::LoopDouble},
     R"({"type":"loop_control","deck":"b","action":"LoopDouble"})",
     R"()",
     R"()",
     R"()"},
    {{TK::BeatJump},
     R"({"type":"loop_control","deck":"b","action":"BeatJump"} ev:beat_jump)",
     R"(ev:beat_jump)",
     R"(ev:beat_jump)",
     R"(ev:beat_jump)"},
    {{TK::BeatJumpBack},
     R"({"type":"loop_control","deck":"b","action":"BeatJumpBack"} ev:beat_jump)",
     R"(ev:beat_jump)",
     R"(ev:beat_jump)",
     R"(ev:beat_jump)"},
    {{TK::BeatJumpForward},
     R"({"type":"loop_control","deck":"b","action":"BeatJumpForward"} ev:beat_jump)",
     R"(ev:beat_jump)",
     R"(ev:beat_jump)",
     R"(ev:beat_jump)"},
    {{TK::SamplerPad, 9},
     R"({"type":"trigger_sampler","pad_index":9,"velocity":1.0} ev:sampler_pad(9))",
     R"(ev:sampler_pad(9))",
     R"({"type":"trigger_sampler","pad_index":9,"velocity":1.0} ev:sampler_pad(9))",
     R"(ev:sampler_pad(9))"},
    {{TK::StemToggle, 9},
     R"({"type":"set_stem_gain","deck":"b","stem":"keys","gain_linear":0.0} ev:stem_toggle(9))",
     R"(ev:stem_toggle(9))",
     R"(ev:stem_toggle(9))",
     R"(ev:stem_toggle(9))"},
    {{TK::StemGain, 2},
     R"({"type":"set_stem_gain","deck":"b","stem":"bass","gain_linear":0.75})",
     R"({"type":"set_stem_gain","deck":"b","stem":"bass","gain_linear":0.0})",
     R"()",
     R"()"},
    {{TK::FxKnob, 0},
     R"({"type":"set_fx","deck":"b","slot":0,"fx_type":"echo","wet_dry":0.75,"enabled":false} ev:fx_knob(0))",
     R"({"type":"set_fx","deck":"b","slot":0,"fx_type":"echo","wet_dry":0.0,"enabled":false} ev:fx_knob(0))",
     R"(ev:fx_knob(0))",
     R"(ev:fx_knob(0))"},
    {{TK::FxToggle, 0},
     R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"echo","wet_dry":0.0,"enabled":false} {"type":"set_fx","deck":"b","slot":0,"fx_type":"echo","wet_dry":0.5,"enabled":true} ev:fx_toggle(0))",
     R"(ev:fx_toggle(0))",
     R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"echo","wet_dry":0.0,"enabled":false} {"type":"set_fx","deck":"b","slot":0,"fx_type":"echo","wet_dry":0.0,"enabled":false} ev:fx_toggle(0))",
     R"(ev:fx_toggle(0))"},
    {{TK::FxSelect},
     R"({"type":"fx_control","deck":"b","action":"FxSelect"})",
     R"()",
     R"({"type":"fx_control","deck":null,"action":"FxSelect"})",
     R"()"},
    {{TK::FxBeatLeft},
     R"({"type":"fx_control","deck":"b","action":"FxBeatLeft"})",
     R"()",
     R"({"type":"fx_control","deck":null,"action":"FxBeatLeft"})",
     R"()"},
    {{TK::FxBeatRight},
     R"({"type":"fx_control","deck":"b","action":"FxBeatRight"})",
     R"()",
     R"({"type":"fx_control","deck":null,"action":"FxBeatRight"})",
     R"()"},
    {{TK::PflCue},
     R"({"type":"set_headphone_pfl","deck":"b","enabled":true} ev:pfl_cue)",
     R"(ev:pfl_cue)",
     R"(ev:pfl_cue)",
     R"(ev:pfl_cue)"},
    {{TK::BrowseEncoder},
     R"({"type":"browse_step","delta":2} ev:browse_encoder)",
     R"({"type":"browse_step","delta":2} ev:browse_encoder)",
     R"({"type":"browse_step","delta":2} ev:browse_encoder)",
     R"({"type":"browse_step","delta":2} ev:browse_encoder)"},
    {{TK::LoadDeck},
     R"({"type":"load_track","deck":"b","track_id":"selected","uri":""} ev:load_deck)",
     R"(ev:load_deck)",
     R"(ev:load_deck)",
     R"(ev:load_deck)"},
    {{TK::StageVisualsToggle},
     R"({"type":"stage_visuals_toggle"} ev:stage_visuals_toggle)",
     R"(ev:stage_visuals_toggle)",
     R"({"type":"stage_visuals_toggle"} ev:stage_visuals_toggle)",
     R"(ev:stage_visuals_toggle)"},
    {{TK::Shift},
     R"()",
     R"()",
     R"()",
     R"()"},
    {{TK::CueMix},
     R"({"type":"cue_mix_changed","cue_mix":0.75,"cue_volume":0.0} ev:cue_mix)",
     R"({"type":"cue_mix_changed","cue_mix":0.0,"cue_volume":0.0} ev:cue_mix)",
     R"({"type":"cue_mix_changed","cue_mix":0.75,"cue_volume":0.0} ev:cue_mix)",
     R"({"type":"cue_mix_changed","cue_mix":0.0,"cue_volume":0.0} ev:cue_mix)"},
    {{TK::CueVolume},
     R"({"type":"cue_mix_changed","cue_mix":0.0,"cue_volume":0.75} ev:cue_volume)",
     R"({"type":"cue_mix_changed","cue_mix":0.0,"cue_volume":0.0} ev:cue_volume)",
     R"({"type":"cue_mix_changed","cue_mix":0.0,"cue_volume":0.75} ev:cue_volume)",
     R"({"type":"cue_mix_changed","cue_mix":0.0,"cue_volume":0.0} ev:cue_volume)"},
    {{TK::MasterVolume},
     R"({"type":"master_volume_changed","volume_norm":0.75} ev:master_volume)",
     R"({"type":"master_volume_changed","volume_norm":0.0} ev:master_volume)",
     R"({"type":"master_volume_changed","volume_norm":0.75} ev:master_volume)",
     R"({"type":"master_volume_changed","volume_norm":0.0} ev:master_volume)"},
    {{TK::ShowmanCycle},
     R"({"type":"showman_mode_changed","mode":"stage_safe"})",
     R"()",
     R"({"type":"showman_mode_changed","mode":"stage_safe"})",
     R"()"},
    {{TK::FaderTouch, 1},
     R"()",
     R"()",
     R"()",
     R"()"},
    {{TK::AutoDjToggle},
     R"({"type":"run_auto_set","style":"smooth","target_minutes":60})",
     R"()",
     R"({"type":"run_auto_set","style":"smooth","target_minutes":60})",
     R"()"},
    {{TK::MixNow},
     R"({"type":"mix_now_triggered"})",
     R"()",
     R"({"type":"mix_now_triggered"})",
     R"()"},
    {{TK::PadModeSelect, 2},
     R"({"type":"pad_mode_changed","deck":"b","mode":"beat_jump"})",
     R"()",
     R"({"type":"pad_mode_changed","deck":"a","mode":"beat_jump"})",
     R"()"},
    {{TK::PadAction, 1},
     R"(ev:hot_cue(1))",
     R"(ev:hot_cue(1))",
     R"(ev:hot_cue(1))",
     R"(ev:hot_cue(1))"},
    {{TK::HyperMove, 2},
     R"({"type":"hyper_move_triggered","deck":"b","action":"drop_now"})",
     R"()",
     R"({"type":"hyper_move_triggered","deck":null,"action":"drop_now"})",
     R"()"},
    {{TK::AiLiveCycle},
     R"({"type":"ai_live_cycle"})",
     R"()",
     R"({"type":"ai_live_cycle"})",
     R"()"},
    {{TK::AiLiveMix},
     R"({"type":"ai_live_mix","value_norm":0.75})",
     R"({"type":"ai_live_mix","value_norm":0.0})",
     R"({"type":"ai_live_mix","value_norm":0.75})",
     R"({"type":"ai_live_mix","value_norm":0.0})"},
    {{TK::TapTempo},
     R"({"type":"tap_tempo","deck":"b"})",
     R"()",
     R"({"type":"tap_tempo","deck":null})",
     R"()"},
    {{TK::DeckLayerToggle},
     R"({"type":"deck_layer_toggled","deck_slot":1,"alt_active":true})",
     R"()",
     R"({"type":"deck_layer_toggled","deck_slot":0,"alt_active":true})",
     R"()"},
  };
  // Catches a row lost or doubled by an edit. A new row needs this count raised with it.
  ASSERT_EQ(std::size(cases), 51u);
  for (const Case& c : cases) {
    // The order must match the loop below: v of 0 and 1 use deck b, 2 and 3 no deck, and even
    // values are presses.
    const char* expected[4] = {c.pressed, c.released, c.pressed_none, c.released_none};
    for (int v = 0; v < 4; ++v) {
      // A new engine for each variant, because a dispatch changes state that the next one would
      // read, such as the cue point, the FX toggles or the lock mode.
      HardwareEngine e = table_engine();
      const std::optional<DeckId> deck = v < 2 ? std::optional(DeckId::B) : std::nullopt;
      e.dispatch_target(request(c.target, deck, v % 2 == 0));
      EXPECT_EQ(outputs(e), expected[v]) << c.target.display() << " case " << v;
    }
  }
}

TEST(Curves, TempoEqTrimAndColourTables) {
  struct TempoCase { double position, range, ratio; };
  // Positions close to the centre give exactly 1.0, so a fader resting slightly off its middle
  // does not detune the deck. The ends give 1 plus or minus the range.
  const TempoCase tempo[] = {{0.498, 0.08, 1.0}, {0.502, 0.08, 1.0}, {1.0, 0.08, 1.08}, {0.0, 0.08, 0.92},
                             {1.0, 0.16, 1.16}, {0.5, 0.5, 1.0}};
  for (const auto& c : tempo) EXPECT_DOUBLE_EQ(curves::tempo_ratio(c.position, c.range), c.ratio) << c.position;
  for (const double ratio : {0.95, 1.0, 1.03, 1.08}) {
    // tempo_position must undo tempo_ratio, centre included, for ratios inside the range.
    EXPECT_NEAR(curves::tempo_ratio(curves::tempo_position(ratio, 0.08), 0.08), ratio, 1e-12);
  }
  EXPECT_EQ(curves::tempo_position(1.5, 0.08), 1.0);  // beyond the range: the fader's end
  // A range of 0 has no slope to invert, so the answer is the centre position.
  EXPECT_EQ(curves::tempo_position(0.9, 0.0), 0.5);
  // The two halves have different depth: 24 dB of cut below the centre and 12 dB of boost above
  // it.
  EXPECT_EQ(curves::eq_db(0.0), -24.0);
  EXPECT_EQ(curves::eq_db(0.5), 0.0);
  EXPECT_EQ(curves::eq_db(1.0), 12.0);
  // Close to the bottom the gain is exactly 0, which is silence and not just a very low level.
  EXPECT_EQ(curves::trim_gain(0.002), 0.0);
  EXPECT_DOUBLE_EQ(curves::trim_gain(0.5), 1.0);
  // trim_level turns a gain back into a knob position: unity is the centre, and a gain of 4.0
  // lands on the top end.
  EXPECT_EQ(curves::trim_level(1.0), 0.5);
  EXPECT_EQ(curves::trim_level(0.0), 0.0);
  EXPECT_EQ(curves::trim_level(4.0), 1.0);
  EXPECT_NEAR(curves::trim_level(curves::trim_gain(0.3)), 0.3, 1e-12);

  struct ColourCase { const char* text; int velocity; };
  // The coloured rows fit hue / 3 + 1: red 0 gives 1, green 120 gives 41, blue 240 gives 81 and
  // magenta 300 gives 101. Grey has no hue and gives 127, as does text that is not six hex digits.
  // Outer spaces and repeated # are stripped. The two bytes \xc3\xa9 bring the text to six bytes
  // without being hex digits, while a leading plus sign is accepted and the result is still a red.
  const ColourCase colours[] = {{"#FF0000", 1}, {"00FF00", 41}, {"#0000ff", 81}, {"#808080", 127}, {"#FFF", 127},
                                {"zz0000", 127}, {"  ##ff00ff ", 101}, {"#ff00\xc3\xa9", 127}, {"+f0000", 1}};
  for (const auto& c : colours) EXPECT_EQ(curves::color_velocity(c.text), c.velocity) << c.text;
}

TEST(SoftTakeover, PickupSequencesAndReports) {
  HardwareEngine e;
  e.on_device_connected("dev", "Some Fader Box", ControllerTransport::UsbMidi);
  clear(e);
  // Sends one move of the volume fader with soft takeover on and returns only what that move
  // queued, since the queues are emptied afterwards. Pickup state is kept, so the calls form one
  // continuous gesture.
  const auto volume = [&](float v) {
    DispatchRequest r = request({TK::VolumeFader}, DeckId::A, true, v);
    r.soft_takeover = true;
    e.dispatch_target(r);
    const std::string out = outputs(e);
    clear(e);
    return out;
  };
  // Engine above the fader: lowering never waits.
  e.state.feedback.volume_f64[0] = 0.8;
  EXPECT_EQ(volume(0.2f), R"({"type":"set_channel_fader","deck":"a","position":0.2} ev:volume_fader)");

  // Engine below the fader: wait, report once per 0.02 of distance, take over within 0.03.
  HardwareEngine fresh;
  // The lambda holds a reference to e, so the new state is swapped into e. Using a second variable
  // would leave volume() driving the old engine.
  std::swap(e, fresh);
  e.on_device_connected("dev", "Some Fader Box", ControllerTransport::UsbMidi);
  // Drops whatever connecting the device queued, so the next comparison sees the fader move alone.
  clear(e);
  e.state.feedback.volume_f64[0] = 0.2;
  const std::string waiting = R"({"type":"pickup_state","deck":"a","control":1,"hardware_position":)";
  // The hardware position is the float 0.8 widened to double, hence the long digits; the engine
  // value was set as a double and prints as 0.2. The raw controller event is sent even while the
  // fader waits.
  EXPECT_EQ(volume(0.8f), waiting + R"(0.800000011920929,"engine_position":0.2,"waiting":true} ev:volume_fader)");
  // A move of 0.01 since the last report is too small for another one.
  EXPECT_EQ(volume(0.79f), "ev:volume_fader");
  EXPECT_EQ(volume(0.5f), waiting + R"(0.5,"engine_position":0.2,"waiting":true} ev:volume_fader)");
  // The distance is now 0.02, inside the 0.03 window: the value is applied and a last report with
  // waiting false ends the pickup.
  EXPECT_EQ(volume(0.22f), R"({"type":"set_channel_fader","deck":"a","position":0.22} )"
                           R"({"type":"pickup_state","deck":"a","control":1,"hardware_position":0.2199999988079071,)"
                           R"("engine_position":0.2,"waiting":false} ev:volume_fader)");
  // Applying the value also writes the feedback copy, which the next pickup comparison depends on.
  EXPECT_EQ(e.state.feedback.volume[0], 0.22f);
  // Following the hardware now; the UI moving the value makes the next move wait again.
  EXPECT_EQ(volume(0.9f).substr(0, 20), R"({"type":"set_channel)");
  // Writing the feedback value stands in for a change made in the UI. It no longer agrees with the
  // 0.9 that the fader set last.
  e.state.feedback.volume_f64[0] = 0.3;
  // 0.95 is 0.65 above the new engine value and on the same side as before, so nothing is applied
  // and the deck keeps 0.3.
  EXPECT_EQ(volume(0.95f).substr(0, 34), R"({"type":"pickup_state","deck":"a",)");
  // Crossing the engine value takes over even in one big step.
  EXPECT_EQ(volume(0.1f).substr(0, 20), R"({"type":"set_channel)");

  // Thresholds: 0.005 for tempo, 0.03 otherwise; a binding without soft takeover always applies.
  struct ThresholdCase { PickupControl control; double hardware, engine; bool jump, apply; };
  // Each pair sits just inside and just outside its window: tempo is off by 0.004 and 0.006, EQ by
  // 0.029 and 0.031. With jump set, a distance of 0.4 is applied at once.
  const ThresholdCase thresholds[] = {
      {PickupControl::Tempo, 0.504, 0.5, false, true},  {PickupControl::Tempo, 0.506, 0.5, false, false},
      {PickupControl::EqHigh, 0.529, 0.5, false, true}, {PickupControl::EqHigh, 0.531, 0.5, false, false},
      {PickupControl::EqHigh, 0.9, 0.5, true, true},    {PickupControl::Volume, 0.9, 0.5, false, false},
  };
  for (const auto& c : thresholds) {
    // A bank remembers earlier positions, so each row starts with an empty one and tests a first
    // contact.
    SoftTakeoverBank bank;
    EXPECT_EQ(bank.apply_for_device(0, 0, c.control, 0, c.hardware, c.engine, c.jump).apply, c.apply)
        << static_cast<int>(c.control) << " " << c.hardware;
  }
  // These codes go out as the bare number in the control field of pickup_state, like the 1 for
  // volume above, so a renumbering would change the output seen by its reader.
  EXPECT_EQ(pickup_report_code(PickupControl::StemGain, 3), 11);
  EXPECT_EQ(pickup_report_code(PickupControl::Other, 2), 18);
  EXPECT_EQ(pickup_report_code(PickupControl::Trim, 0), 7);

  // Entries are per device slot and leave with the device.
  e.on_device_disconnected("dev");
  EXPECT_TRUE(e.pickup.entries.empty());
}

TEST(ShowmanLock, GateTablesCountsAndRelease) {
  struct Case {
    ShowmanLockMode mode;
    HardwareTarget target;
    bool playing, auto_dj, pressed, allowed;
  };
  using M = ShowmanLockMode;
  // Stage-safe refuses a hot cue while the deck plays or an auto set runs, and lets it pass when
  // both are idle. Play is refused even on a stopped deck. The auto set may be started but not
  // stopped. Full lock also refuses sampler pads and jog, whatever the decks do, but leaves
  // browsing and shift usable. A button release passes so that nothing stays held, whereas a
  // continuous control has no release, so its moves are refused with pressed false too.
  const Case cases[] = {
      {M::Off, {TK::Play}, true, true, true, true},
      {M::StageSafe, {TK::HotCue, 3}, true, false, true, false},
      {M::StageSafe, {TK::HotCue, 3}, false, false, true, true},
      {M::StageSafe, {TK::HotCue, 3}, false, true, true, false},
      {M::StageSafe, {TK::Play}, false, false, true, false},
      {M::StageSafe, {TK::Play}, true, false, false, true},  // releases pass
      {M::StageSafe, {TK::SamplerPad, 1}, true, true, true, true},
      {M::StageSafe, {TK::AutoDjToggle}, false, false, true, true},
      {M::StageSafe, {TK::AutoDjToggle}, false, true, true, false},
      {M::StageSafe, {TK::VolumeFader}, false, false, false, false},  // continuous: moves are gated
      {M::StageSafe, {TK::DeckLayerToggle}, false, false, true, false},
      {M::FullLock, {TK::BrowseEncoder}, true, true, false, true},
      {M::FullLock, {TK::Shift}, true, true, true, true},
      {M::FullLock, {TK::SamplerPad, 0}, false, false, true, false},
      {M::FullLock, {TK::Jog}, false, false, false, false},
  };
  for (const auto& c : cases) {
    HardwareEngine e;
    e.showman.mode = c.mode;
    e.state.telemetry.decks[0].is_playing = c.playing;
    e.state.telemetry.active_auto_set = c.auto_dj;
    e.dispatch_target(request(c.target, DeckId::A, c.pressed));
    // A refusal shows itself as the first UI event. Checking the size first keeps the index valid
    // for requests that queue no UI event.
    const bool refused = !e.pending_ui_events.empty() && e.pending_ui_events[0].type() == "showman_shield_blocked";
    EXPECT_EQ(!refused, c.allowed) << c.target.display() << " mode " << static_cast<int>(c.mode);
    if (refused) {
      // The gate comes before the raw event, so a refused control is not reported as a controller
      // event either.
      EXPECT_EQ(e.pending_controller_events.size(), 0u);
    }
  }

  // Refusals count and name the control; the full lock's end clears them.
  HardwareEngine e;
  e.set_showman_lock(ShowmanLockMode::FullLock);
  // Setting the lock queues a mode event, which must go before the refusals are compared.
  clear(e);
  e.dispatch_target(request({TK::Play}, DeckId::A, true));
  e.dispatch_target(request({TK::HotCue, 3}, DeckId::A, true));
  // The second literal needs the x delimiter: HotCue(3) is followed by a quote, and that pair of
  // characters would end a plain raw string early.
  EXPECT_EQ(outputs(e), R"({"type":"showman_shield_blocked","control":"Play","shield_count":1} )"
                        R"x({"type":"showman_shield_blocked","control":"HotCue(3)","shield_count":2})x");
  // At its largest value the counter stays put on another refusal; wrapping would show 0 after a
  // long lock.
  e.showman.shield_count = std::numeric_limits<std::uint64_t>::max();
  e.dispatch_target(request({TK::Play}, DeckId::A, true));
  EXPECT_EQ(e.showman.shield_count, std::numeric_limits<std::uint64_t>::max());
  clear(e);
  // The cycle control has to pass the gate under full lock, or the lock could not be left from the
  // controller. From full lock the next mode is off.
  e.dispatch_target(request({TK::ShowmanCycle}, std::nullopt, true));
  EXPECT_EQ(outputs(e), R"({"type":"showman_mode_changed","mode":"off"})");
  EXPECT_EQ(e.showman.shield_count, 0u);
  EXPECT_FALSE(e.showman.last_blocked_control);
  EXPECT_FALSE(e.state.feedback.showman_lock_active);

  // Engaging from off lets go of a held shift; moving between lock modes does not.
  const auto hold_shift = [&] {
    // Shift passes the gate in each mode this is called in, off and full lock, so the same press
    // works for both.
    DispatchRequest r = request({TK::Shift}, std::nullopt, true);
    e.dispatch_target(r);
    EXPECT_TRUE(e.shift_held);
  };
  // The mode is off at this point, left so by the cycle above, which makes the next call an
  // engagement.
  hold_shift();
  e.set_showman_lock(ShowmanLockMode::StageSafe);
  EXPECT_FALSE(e.shift_held);
  EXPECT_TRUE(e.state.feedback.showman_lock_active);
  e.set_showman_lock(ShowmanLockMode::FullLock);
  // Engaging the lock released the earlier shift, so it is pressed again before the change between
  // the two lock modes.
  hold_shift();
  e.set_showman_lock(ShowmanLockMode::StageSafe);
  EXPECT_TRUE(e.shift_held);
  clear(e);
  e.set_showman_lock(ShowmanLockMode::StageSafe);  // reported even without a change
  EXPECT_EQ(outputs(e), R"({"type":"showman_mode_changed","mode":"stage_safe"})");
}

TEST(PadModes, HandlePadTable) {
  using K = PadCommand::Kind;
  // loop is the length in beats of the loop already running on the deck; empty means that no loop
  // is active.
  struct Case {
    PadMode mode;
    std::uint8_t pad;
    bool pressed, shift;
    std::optional<float> loop;
    const char* actions;  // what applying the command queued
  };
  // Pad 9 is clamped to 7. Beat loop pad 4 stands for 4 beats: a running loop of 4.0 or 3.7 counts
  // as the same loop and is toggled, one of 2.0 is replaced. Beat jump pads run from -1 on pad 0
  // to 16 on pad 7. With shift, a sampler pad sends velocity -1 and pitch play pad 0 goes from
  // -300 to +100 cents. Stem-effect pad 6 mutes three stems while held and restores them on
  // release. Pads 0 and 4 share effect slot 0 with different effects.
  const Case cases[] = {
      {PadMode::HotCue, 2, true, false, {}, "ev:hot_cue(2)"},
      {PadMode::HotCue, 9, true, true, {}, "ev:hot_cue(7)/shift"},
      {PadMode::BeatLoop, 4, true, false, 4.0f, R"({"type":"loop_control","deck":"c","action":"LoopToggle"})"},
      {PadMode::BeatLoop, 4, true, false, 3.7f, R"({"type":"loop_control","deck":"c","action":"LoopToggle"})"},
      {PadMode::BeatLoop, 4, true, false, 2.0f, R"({"type":"loop_control","deck":"c","action":"AutoLoop:4"})"},
      {PadMode::BeatLoop, 0, true, false, {}, R"({"type":"loop_control","deck":"c","action":"AutoLoop:0.25"})"},
      {PadMode::BeatLoop, 0, false, false, 2.0f, ""},
      {PadMode::BeatJump, 7, true, true, {}, R"({"type":"loop_control","deck":"c","action":"BeatJump:16"})"},
      {PadMode::BeatJump, 0, true, false, {}, R"({"type":"loop_control","deck":"c","action":"BeatJump:-1"})"},
      {PadMode::Sampler, 2, true, true, {}, R"({"type":"trigger_sampler","pad_index":2,"velocity":-1.0})"},
      {PadMode::Sampler, 3, true, false, {}, R"({"type":"trigger_sampler","pad_index":3,"velocity":0.3})"},
      {PadMode::PitchPlay, 0, true, true, {},
       R"({"type":"set_pitch_cents","deck":"c","cents":100.0} {"type":"seek","deck":"c","position_s":1.5})"},
      {PadMode::PitchPlay, 0, true, false, {},
       R"({"type":"set_pitch_cents","deck":"c","cents":-300.0} {"type":"seek","deck":"c","position_s":1.5})"},
      {PadMode::StemFx, 6, true, false, {},
       R"({"type":"set_stem_gain","deck":"c","stem":"drums","gain_linear":0.0} )"
       R"({"type":"set_stem_gain","deck":"c","stem":"bass","gain_linear":0.0} )"
       R"({"type":"set_stem_gain","deck":"c","stem":"melody","gain_linear":0.0})"},
      {PadMode::StemFx, 6, false, false, {},
       R"({"type":"set_stem_gain","deck":"c","stem":"drums","gain_linear":1.0} )"
       R"({"type":"set_stem_gain","deck":"c","stem":"bass","gain_linear":1.0} )"
       R"({"type":"set_stem_gain","deck":"c","stem":"melody","gain_linear":1.0})"},
      {PadMode::StemFx, 0, true, false, {},
       R"({"type":"set_fx","deck":"c","slot":0,"fx_type":"echo","wet_dry":0.8,"enabled":true})"},
      {PadMode::StemFx, 4, false, false, {},
       R"({"type":"set_fx","deck":"c","slot":0,"fx_type":"reverb","wet_dry":0.0,"enabled":false})"},
  };
  for (const auto& c : cases) {
    HardwareEngine e;
    e.pad_modes[DeckId::C] = c.mode;
    // Deck c is index 2. Its cue point supplies the 1.5 s that the pitch play rows seek to.
    e.state.feedback.cue_point[2] = 1.5;
    // The loop goes into telemetry as well as into the handle_pad argument, so both steps see the
    // same running loop.
    if (c.loop) e.state.telemetry.decks[2].active_loop = kavrel::contracts::ActiveLoopTelemetry{0.0, 1.0, *c.loop};
    // handle_pad turns a pad and its mode into a command, and apply_pad_command carries it out.
    // The rows check the two together.
    const PadCommand cmd = e.pad_modes.handle_pad(DeckId::C, c.pad, c.pressed, c.shift, 0.3f, c.loop);
    e.apply_pad_command(cmd);
    EXPECT_EQ(outputs(e), c.actions) << enum_name(c.mode) << " pad " << int{c.pad};
    if (c.mode == PadMode::StemFx) {
      // The bit follows the pad, set on press and cleared on release. The index is clamped here in
      // the same way as in the engine.
      EXPECT_EQ(e.stem_fx_active[2].test(std::min<int>(c.pad, 7)), c.pressed);
    } else if (!c.pressed) {
      // Among these rows only the beat loop release gets here: loops start on the press, and
      // letting go must not end them.
      EXPECT_EQ(cmd.kind, K::Nothing);
    }
  }

  // A deck without a mode is in hot cue mode; a held pad stays held until its release.
  HardwareEngine e;
  EXPECT_EQ(e.pad_modes.mode(DeckId::D), PadMode::HotCue);
  e.apply_pad_command(e.pad_modes.handle_pad(DeckId::D, 1, true, false, 1.0f, {}));
  // held_pads is keyed by deck and pad together, so the same pad on two decks is tracked
  // separately.
  EXPECT_TRUE(e.held_pads.contains({DeckId::D, 1}));
  EXPECT_TRUE(e.state.feedback.hot_cue_set[3][1]);
  e.apply_pad_command(e.pad_modes.handle_pad(DeckId::D, 1, false, false, 0.0f, {}));
  EXPECT_FALSE(e.held_pads.contains({DeckId::D, 1}));
  // hot_cue_set records that the cue exists, not that its pad is down, so the release leaves it
  // set.
  EXPECT_TRUE(e.state.feedback.hot_cue_set[3][1]);

  // A cue point that is negative or not a number: pitch play only re-pitches.
  for (const double bad : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    HardwareEngine p;
    p.state.feedback.cue_point[0] = bad;
    // The command is built by hand to reach the apply step alone; its 2 semitones become 200
    // cents. NaN needs a row of its own because it fails each ordered comparison, so a test for
    // negative values would let it through to the seek.
    p.apply_pad_command(PadCommand{K::PitchPlay, DeckId::A, 0, 0.0f, 2, false});
    EXPECT_EQ(outputs(p), R"({"type":"set_pitch_cents","deck":"a","cents":200.0})");
  }

  // Leaving stem-effect mode ends pads 0..3 and the loop roll; keeping the mode ends nothing.
  HardwareEngine m;
  m.set_deck_pad_mode(DeckId::A, PadMode::StemFx);
  // Pads 1 and 7 fall on the two sides of the rule: 0 to 3 end with the mode, 4 to 7 outlive it.
  m.apply_stem_pad_fx(DeckId::A, 1, true);
  m.apply_stem_pad_fx(DeckId::A, 7, true);
  m.loop_roll_active[0] = true;
  clear(m);
  // Selecting the mode that is already active must not cut a held effect or a running roll.
  m.set_deck_pad_mode(DeckId::A, PadMode::StemFx);
  EXPECT_EQ(outputs(m), "");
  m.set_deck_pad_mode(DeckId::A, PadMode::BeatJump);
  // Only pad 1 is switched off, in slot 1, and then the roll is released. No pad_mode_changed
  // shows up, since set_deck_pad_mode does not queue that event itself.
  EXPECT_EQ(outputs(m), R"({"type":"set_fx","deck":"a","slot":1,"fx_type":"vinyl_brake","wet_dry":0.0,"enabled":false} )"
                        R"({"type":"loop_control","deck":"a","action":"LoopRollOff:0.25"})");
  EXPECT_TRUE(m.stem_fx_active[0].test(7));
  EXPECT_EQ(m.state.feedback.pad_mode[0], enum_code(PadMode::BeatJump));
}

// One engine runs through all the steps. clear() empties the queues between them, but modes, cue
// points and effect settings carry over, so the order of the blocks matters.
TEST(TargetDispatch, CuePreviewTempoAndToggles) {
  HardwareEngine e = table_engine();
  // A reference into the live telemetry: writing it moves the deck, and reading it later shows
  // what the engine changed.
  auto& b = e.state.telemetry.decks[1];
  // At the cue point a stopped deck previews; play during the preview keeps playing; release of
  // cue after that does nothing.
  b.playhead_s = 4.01;
  // The playhead at 4.01 s is close enough to the cue point at 4.0 s to count as being on it, so
  // the press previews from 4.0 and does not store a new point.
  e.dispatch_target(request({TK::Cue}, DeckId::B, true));
  EXPECT_TRUE(e.cue.is_previewing(DeckId::B));
  e.dispatch_target(request({TK::Play}, DeckId::B, true));
  e.dispatch_target(request({TK::Cue}, DeckId::B, false));
  // Commands are printed before the raw events, so the release of cue shows only as the last
  // ev:cue, with no command of its own.
  EXPECT_EQ(outputs(e), R"({"type":"cue","deck":"b","cue_position_s":4.0,"play_while_held":true} )"
                        R"({"type":"play_pause","deck":"b","playing":true} ev:cue ev:play ev:cue)");
  clear(e);
  // A preview released by the cue button itself sends the deck back.
  e.dispatch_target(request({TK::Cue}, DeckId::B, true));
  e.dispatch_target(request({TK::Cue}, DeckId::B, false));
  // The release sends the same cue command with play_while_held false. Only the last command is
  // compared, as the press has queued one before it.
  EXPECT_EQ(e.pending_commands.back().to_json(), R"({"type":"cue","deck":"b","cue_position_s":4.0,"play_while_held":false})");
  clear(e);
  // Away from the cue point with quantize: the new cue point snaps to the beat grid.
  b.playhead_s = 10.3;
  e.state.feedback.quantize_beats[1] = 2.0;  // one second per step at 120 BPM
  e.dispatch_target(request({TK::Cue}, DeckId::B, true));
  // Two beats at 120 BPM last 1 s, so 10.3 s snaps to the nearest whole second. The stored point
  // is the snapped one, not the playhead.
  EXPECT_EQ(e.state.feedback.cue_point[1], 10.0);
  clear(e);

  // The tempo fader follows the deck's own range; a stored nudge base takes the new ratio.
  e.state.feedback.tempo_range[1] = 0.16;
  // At the fader's end the ratio is 1 + 0.16. The default range of 0.08 would give 1.08.
  e.dispatch_target(request({TK::TempoFader}, DeckId::B, true, 1.0f));
  EXPECT_EQ(outputs(e), R"({"type":"set_tempo","deck":"b","tempo_ratio":1.16} ev:tempo_fader)");
  clear(e);
  // A stored value means that a nudge is in progress. Left at 1.2, it would hold a tempo that the
  // fader has since moved away from.
  e.tempo_before_bend[1] = 1.2;
  e.dispatch_target(request({TK::TempoFader}, DeckId::B, true, 0.5f));
  EXPECT_EQ(e.tempo_before_bend[1], 1.0);
  // The dispatch updates the deck's ratio in telemetry at once, so code that reads it next works
  // with the new tempo.
  EXPECT_EQ(b.tempo_ratio, 1.0);
  clear(e);

  // Toggles and wraps.
  e.beat_fx_type = 6;
  e.dispatch_target(request({TK::FxSelect}, DeckId::B, true));
  // The effect types run from 0 to 6, so stepping on from the last one returns to the first.
  EXPECT_EQ(e.beat_fx_type, 0);
  // Shift turns the step round: from 0 it wraps back to 6. The flag is set directly and must be
  // taken back below, or it would affect the later steps.
  e.shift_held = true;
  e.dispatch_target(request({TK::FxSelect}, DeckId::B, true));
  EXPECT_EQ(e.beat_fx_type, 6);
  EXPECT_EQ(e.pending_ui_events.back().to_json(), R"({"type":"fx_control","deck":"b","action":"FxSelectPrev"})");
  e.shift_held = false;
  clear(e);
  e.dispatch_target(request({TK::AutoDjToggle}, std::nullopt, true));
  // The first press marks the auto set as active, which is what turns the second press into a
  // stop.
  e.dispatch_target(request({TK::AutoDjToggle}, std::nullopt, true));
  EXPECT_EQ(outputs(e), R"({"type":"run_auto_set","style":"smooth","target_minutes":60} {"type":"stop_auto_set"})");
  clear(e);
  // Deck d belongs to the right side, so its request flips the right layer and reports slot 1, as
  // deck b does in the table.
  e.dispatch_target(request({TK::DeckLayerToggle}, DeckId::D, true));
  EXPECT_TRUE(e.right_deck_alt);
  EXPECT_EQ(outputs(e), R"({"type":"deck_layer_toggled","deck_slot":1,"alt_active":true})");
  clear(e);
  DispatchRequest browse = request({TK::BrowseEncoder}, std::nullopt, false);
  // With no ticks there is no step to send, so browse_step is left out and only the raw event
  // remains.
  browse.ticks = 0;
  e.dispatch_target(browse);
  EXPECT_EQ(outputs(e), "ev:browse_encoder");
  clear(e);

  // Sampler velocity below one half passes through; FX slot toggles use the beat level.
  e.dispatch_target(request({TK::SamplerPad, 1}, std::nullopt, true, 0.3f));
  e.state.feedback.fx_active[1][3] = false;
  // The toggle takes its wet level from here and ignores the request's value of 0.75.
  e.beat_fx_level = 0.6f;
  e.dispatch_target(request({TK::FxToggle, 5}, DeckId::B, true));
  // The knob changes only the wet level: enabled stays true, as the toggle left it.
  e.dispatch_target(request({TK::FxKnob, 5}, DeckId::B, true, 0.4f));
  EXPECT_EQ(outputs(e), R"({"type":"trigger_sampler","pad_index":1,"velocity":0.3} )"
                        R"({"type":"set_fx","deck":"b","slot":5,"fx_type":"vinyl_brake","wet_dry":0.6,"enabled":true} )"
                        R"({"type":"set_fx","deck":"b","slot":5,"fx_type":"vinyl_brake","wet_dry":0.4,"enabled":true} )"
                        "ev:sampler_pad(1) ev:fx_toggle(5) ev:fx_knob(5)");
}

}  // namespace
