// Recorded DDJ-FLX4 byte streams and HID reports through the engine: dispatch calls, controller
// events, engine commands and UI events.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace engine_test {
namespace {

TEST_F(EngineFixture, DdjFlx4RecordedSession) {
  const std::string dev = "DDJ-FLX4 MIDI 1";
  ASSERT_EQ(engine_.on_device_connected(dev, dev, ControllerTransport::UsbMidi), "ddj-flx4");
  clear();
  engine_.stem_fx_active[0].set(0).set(5);  // pad effects running on deck a
  const struct {
    Bytes bytes;
    std::uint64_t now;
  } stream[] = {
      {{0x90, 54, 127}, 1000},                 // jog top touched (unbound)
      {{0xB0, 35, 0x41}, 2000},                // jog turned while touched
      {{0xB0, 33, 0x3F}, 3000},                // jog side: the touch ends
      {{0x90, 96, 127}, 4000},                 // tempo range step
      {{0x97, 16, 127, 16, 0}, 5000},          // loop roll press and release
      {{0x99, 112, 127}, 6000},                // key shift on the right side
      {{0x94, 16, 127}, 7000},                 // beat effect channel a
      {{0x90, 30, 127}, 8000},                 // stem effect pad mode
      {{0x97, 32, 127}, 9000},                 // bound beat jump pad
      {{0x98, 48, 127, 48, 0}, 10000},         // shifted sampler pad: stop
      {{0x99, 50, 127}, 11000},                // sampler pad of deck b
      {{0x97, 97, 127}, 12000},                // bound pad in the beat loop row
      {{0xB0, 19, 100}, 20000},                // fader MSB
      {{0xB0, 51, 5}, 23000},                  // its LSB
      {{0x97, 64, 127}, 24000},                // hot cue row (unbound)
      {{0x90, 54, 0}, 25000},                  // jog top released
  };
  for (const auto& s : stream) {
    if (s.now == 9000) engine_.loop_roll_active[0] = true;
    feed(dev, s.bytes, s.now);
  }
  EXPECT_EQ(describe_all(dispatched_), (std::vector<std::string>{
                                           "jog a 0.5118 t1 P",
                                           "jog a 0.4961 t-1 R",
                                           "beat_jump a 1.0000 t0 P",
                                           "sampler_pad(10) b 1.0000 t0 P",
                                           "pad_action(1) a 1.0000 t0 P",
                                           "volume_fader a 0.7874 t0 P soft",
                                           "volume_fader a 0.7816 t0 P 14:12805 soft",
                                       }));
  EXPECT_EQ(engine_.jog.resolution(DeckId::A), 320u);
  EXPECT_EQ(engine_.pad_modes.at(DeckId::A), PadMode::BeatLoop);
  EXPECT_EQ(engine_.state.feedback.pad_mode[0], enum_code(PadMode::BeatLoop));
  EXPECT_EQ(engine_.state.feedback.tempo_range[0], 0.10);
  EXPECT_EQ(engine_.beat_fx_channel, 0);
  EXPECT_TRUE(engine_.stem_fx_active[0].test(5));  // pads 4..7 keep their effects
  EXPECT_FALSE(engine_.jog.touching(DeckId::A));   // released by the last message

  EXPECT_EQ(commands_json(),
            R"([{"type":"scratch_move","deck":"a","velocity_ratio":0.0,"touching":true},)"
            R"({"type":"scratch_move","deck":"a","velocity_ratio":0.84375,"touching":true},)"
            R"({"type":"scratch_move","deck":"a","velocity_ratio":0.84375,"touching":false},)"
            R"({"type":"seek","deck":"a","position_s":0.0},)"
            R"({"type":"set_pitch_cents","deck":"b","cents":400.0},)"
            R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"echo","wet_dry":0.0,"enabled":false},)"
            R"({"type":"trigger_sampler","pad_index":0,"velocity":-1.0},)"
            R"({"type":"trigger_sampler","pad_index":10,"velocity":1.0},)"
            R"({"type":"set_channel_fader","deck":"a","position":0.78740156},)"
            R"({"type":"set_channel_fader","deck":"a","position":0.78160286},)"
            R"({"type":"scratch_move","deck":"a","velocity_ratio":0.0,"touching":false}])");
  EXPECT_EQ(ui_json(),
            R"([{"type":"loop_control","deck":"a","action":"LoopRollOn:0.0625"},)"
            R"({"type":"loop_control","deck":"a","action":"LoopRollOff:0.0625"},)"
            R"({"type":"fx_control","deck":"a","action":"FxChannelA"},)"
            R"({"type":"pad_mode_changed","deck":"a","mode":"stem_fx"},)"
            R"({"type":"loop_control","deck":"a","action":"LoopRollOff:0.25"},)"
            R"({"type":"loop_control","deck":"a","action":"BeatJump"},)"
            R"({"type":"loop_control","deck":"a","action":"AutoLoop:0.5"}])");
  const std::string d = R"({"deviceId":"DDJ-FLX4 MIDI 1","transport":"usb_midi",)";
  EXPECT_EQ(events_json(),
            "[" + d + R"("deck":"a","layer":"normal","control":"jog","valueNorm":0.511811,"raw14bit":null,"relativeTicks":1,"timestampUs":2000},)" +
                d + R"("deck":"a","layer":"normal","control":"jog","valueNorm":0.496063,"raw14bit":null,"relativeTicks":-1,"timestampUs":3000},)" +
                d + R"("deck":"a","layer":"shift","control":"sync","valueNorm":0.1,"raw14bit":null,"relativeTicks":0,"timestampUs":4000},)" +
                d + R"("deck":"b","layer":"normal","control":{"hot_cue":40},"valueNorm":0.6666667,"raw14bit":null,"relativeTicks":0,"timestampUs":6000},)" +
                d + R"("deck":"a","layer":"normal","control":{"hot_cue":28},"valueNorm":1.0,"raw14bit":null,"relativeTicks":0,"timestampUs":8000},)" +
                d + R"("deck":"a","layer":"normal","control":"beat_jump","valueNorm":1.0,"raw14bit":null,"relativeTicks":0,"timestampUs":9000},)" +
                d + R"("deck":"b","layer":"normal","control":{"sampler_pad":10},"valueNorm":1.0,"raw14bit":null,"relativeTicks":0,"timestampUs":11000},)" +
                d + R"("deck":"a","layer":"normal","control":"volume_fader","valueNorm":0.78740156,"raw14bit":null,"relativeTicks":0,"timestampUs":20000},)" +
                d + R"("deck":"a","layer":"normal","control":"volume_fader","valueNorm":0.78160286,"raw14bit":12805,"relativeTicks":0,"timestampUs":23000},)" +
                d + R"("deck":"a","layer":"normal","control":{"hot_cue":16},"valueNorm":1.0,"raw14bit":null,"relativeTicks":0,"timestampUs":24000}])");
}

TEST_F(EngineFixture, DdjFlx4TablesAndSides) {
  const std::string dev = "flx";
  engine_.on_device_connected(dev, "DDJ-FLX4", ControllerTransport::UsbMidi);
  // The tempo range cycles through its steps; an unknown range goes to 10 %.
  const auto range = [&](double start) {
    engine_.state.feedback.tempo_range[1] = start;
    feed(dev, {0x91, 96, 127}, 1);
    return engine_.state.feedback.tempo_range[1];
  };
  EXPECT_EQ(range(0.06), 0.08);
  EXPECT_EQ(range(0.0849), 0.10);
  EXPECT_EQ(range(0.16), 0.5);
  EXPECT_EQ(range(0.5), 0.06);
  EXPECT_EQ(range(0.3), 0.10);
  engine_.state.feedback.default_tempo_range = 0.16;
  EXPECT_EQ(range(0.08), 0.5);  // the deck's default stands in for an untouched 8 %

  // Deck layers move the sides; shifted channels give the shift layer and the lower key table.
  clear();
  engine_.left_deck_alt = true;
  engine_.right_deck_alt = true;
  feed(dev, {0x98, 112, 127, 0x9A, 119, 127, 0x98, 71, 0, 0x9A, 87, 127, 0x91, 107, 127}, 5);
  EXPECT_EQ(commands_json(), R"([{"type":"set_pitch_cents","deck":"c","cents":-400.0},)"
                             R"({"type":"set_pitch_cents","deck":"d","cents":300.0}])");
  const auto& ev = engine_.pending_controller_events;
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].layer, ControllerLayer::Shift);
  EXPECT_EQ(ev[0].control, (ControllerControl{ControllerControlKind::HotCue, 40}));
  EXPECT_FLOAT_EQ(ev[0].value_norm, 8.0f / 24.0f);
  EXPECT_EQ(ev[1].deck, DeckId::D);
  EXPECT_FLOAT_EQ(ev[1].value_norm, 15.0f / 24.0f);
  EXPECT_EQ(ev[2].control, (ControllerControl{ControllerControlKind::HotCue, 23}));
  EXPECT_EQ(ev[2].value_norm, 0.0f);
  EXPECT_EQ(ev[3].control, (ControllerControl{ControllerControlKind::HotCue, 29}));
  EXPECT_EQ(engine_.pad_modes.at(DeckId::D), PadMode::StemFx);
  // Changing the pad mode lets go of the running loop roll first.
  EXPECT_EQ(ui_json(), R"([{"type":"loop_control","deck":"d","action":"LoopRollOn:8"},)"
                       R"({"type":"loop_control","deck":"d","action":"LoopRollOff:0.25"},)"
                       R"({"type":"pad_mode_changed","deck":"d","mode":"stem_fx"}])");

  // Vinyl mode off: touching the jog never scratches.
  clear();
  engine_.state.feedback.vinyl_mode[2] = false;
  feed(dev, {0x90, 54, 127, 0xB0, 35, 0x41}, 6);
  EXPECT_FALSE(engine_.jog.touching(DeckId::C));
  EXPECT_EQ(commands_json(), R"([{"type":"seek","deck":"c","position_s":0.012}])");  // a stopped deck seeks
}

TEST_F(EngineFixture, HidReportsDispatchChangedFields) {
  const std::string dev = "usb:hid";
  ASSERT_EQ(engine_.on_device_connected(dev, "HIDDeck", ControllerTransport::UsbHid), "hid-deck");
  clear();
  const auto report = [&](std::uint16_t angle, std::uint8_t buttons, std::uint16_t fader, std::uint64_t t) {
    const Bytes r{1, static_cast<std::uint8_t>(angle & 0xFF), static_cast<std::uint8_t>(angle >> 8), buttons,
                  static_cast<std::uint8_t>(fader & 0xFF), static_cast<std::uint8_t>(fader >> 8)};
    const auto st = engine_.feed_hid_report(dev, r, t);
    ASSERT_FALSE(st) << st->display();
  };
  report(1020, 0, 0, 100);      // first report: platter delta 0, button unchanged from 0, fader first seen
  report(4, 0b01, 0, 200);      // +8 across zero, play pressed
  report(4, 0b01, 32768, 300);  // fader moves
  report(1000, 0b00, 32768, 400);
  engine_.held_controls.insert({dev, MidiBinding{MidiMsgType::Note, 0, 1}});
  report(1000, 0b01, 32768, 500);  // shift layer: the button is remapped to cue
  report(1000, 0b11, 32768, 600);  // platter touch (no target): jog touched only
  EXPECT_EQ(describe_all(dispatched_), (std::vector<std::string>{
                                           "volume_fader a 0.0000 t0 R 14:0 soft",
                                           "jog a 0.0000 t8 R soft",
                                           "play b 1.0000 t0 P",
                                           "volume_fader a 0.5000 t0 P 14:8192 soft",
                                           "jog a 0.0000 t-28 R soft",
                                           "play b 0.0000 t0 R",
                                           "cue b 1.0000 t0 P shift",
                                       }));
  EXPECT_EQ(dispatched_[1].transport, ControllerTransport::UsbHid);
  EXPECT_EQ(dispatched_[1].key, (MidiBinding{MidiMsgType::Note, 1, 0}));
  EXPECT_EQ(dispatched_[2].timestamp_us, 200u);
  EXPECT_EQ(dispatched_[2].now_us, 200u);
  EXPECT_TRUE(engine_.jog.touching(DeckId::A));
  EXPECT_EQ(engine_.jog.resolution(DeckId::A), 720u);  // ticks_per_rev of the preset

  const auto err = engine_.feed_hid_report(dev, Bytes{1, 0, 0}, 700);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(), "malformed USB-HID report: HID report too short: 3 bytes, expected 6");
  EXPECT_FALSE(engine_.feed_hid_report(dev, Bytes{9, 9}, 800));  // no layout: nothing
  EXPECT_EQ(dispatched_.size(), 7u);
}

}  // namespace
}  // namespace engine_test
