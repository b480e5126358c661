// The mapping engine driven through a generated presets folder: loading, matching, attachment,
// learn conflicts and the input path of MIDI bytes, BLE packets and HID reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine_fixture.h"

namespace engine_test {
namespace {

TEST_F(EngineFixture, LoadsTheFolderTreeAndMatchesNames) {
  EXPECT_EQ(loaded_, 6u);  // broken.toml, readme.txt and the .bak copy are skipped
  struct Case {
    const char* name;
    const char* preset;
  };
  const Case cases[] = {
      {"Alpha Pro 2 MIDI", "alpha-b"},  // better tier wins
      {"alpha mini", "alpha-a"},        // ASCII case ignored
      {"Gamma 1", "user-gamma"},        // the folder's "generic" matches too but is never chosen
      {"DDJ-FLX4 MIDI 1", "ddj-flx4"},
      {"Something Else", "generic"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_.match_preset_for_name(c.name).id, c.preset) << c.name;
  EXPECT_EQ(&engine_.match_preset_for_name("Something Else"), &engine_.fallback_preset);

  HardwareEngine fresh;
  EXPECT_EQ(fresh.load_presets_from_dir(dir_ / "missing"), 0u);
  EXPECT_EQ(fresh.load_presets_from_dir(dir_ / "factory" / "alpha-a.toml"), 0u);  // not a folder
  EXPECT_NE(fresh.get_preset("generic"), nullptr);
}

// Entries named *.toml that are not regular files are passed over at once: a FIFO (reading it
// would wait for a writer forever), a link to /dev/zero (it never ends) and a folder.
TEST_F(EngineFixture, NonRegularTomlEntriesAreIgnoredAndTheOthersLoad) {
  ASSERT_EQ(::mkfifo((dir_ / "factory" / "pipe.toml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_ / "zero.toml");
  std::filesystem::create_directories(dir_ / "folder.toml");
  HardwareEngine fresh;
  EXPECT_EQ(fresh.load_presets_from_dir(dir_), loaded_);
  EXPECT_NE(fresh.get_preset("alpha-a"), nullptr);
}

TEST_F(EngineFixture, EqualRanksGoToMoreMappingsThenTheSmallerId) {
  const auto preset = [](const char* id, std::size_t mappings) {
    ControllerPreset p = HardwareEngine::generic_preset();
    p.id = id;
    p.support_tier = ControllerSupportTier::CompiledPreset;
    p.device_match = {"Tie"};
    for (std::size_t i = 0; i < mappings; ++i) {
      PresetMappingEntry e;
      e.number = static_cast<std::uint8_t>(i);
      p.mappings.push_back(e);
    }
    return p;
  };
  HardwareEngine e;
  ASSERT_FALSE(e.register_preset(preset("tie-z", 2)));
  ASSERT_FALSE(e.register_preset(preset("tie-m", 2)));
  ASSERT_FALSE(e.register_preset(preset("tie-x", 1)));
  EXPECT_EQ(e.match_preset_for_name("Tie 1").id, "tie-m");
  ASSERT_FALSE(e.register_preset(preset("tie-y", 3)));
  EXPECT_EQ(e.match_preset_for_name("Tie 1").id, "tie-y");
}

TEST_F(EngineFixture, RegisterRefusesBadPresetsAndScripts) {
  ControllerPreset bad = HardwareEngine::generic_preset();
  bad.id = "bad";
  bad.name = " ";
  ASSERT_TRUE(engine_.register_preset(bad));
  EXPECT_EQ(engine_.get_preset("bad"), nullptr);

  ControllerPreset scripted = HardwareEngine::generic_preset();
  scripted.id = "scripted";
  scripted.script = "function on_pad(c) return 1 end";
  ASSERT_FALSE(engine_.register_preset(scripted));
  EXPECT_TRUE(engine_.scripts.contains("scripted"));
  scripted.script = "function on_pad(c) return (";
  const auto err = engine_.register_preset(scripted);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind(), HardwareError::Kind::Script);
  // A preset without a script keeps the script stored earlier.
  scripted.script.reset();
  scripted.name = "renamed";
  ASSERT_FALSE(engine_.register_preset(scripted));
  EXPECT_TRUE(engine_.scripts.contains("scripted"));
  EXPECT_EQ(engine_.get_preset("scripted")->name, "renamed");
}

TEST_F(EngineFixture, AttachmentSlotsCodecsAndCleanUp) {
  EXPECT_EQ(engine_.on_device_connected("x", "Alpha Mini", ControllerTransport::UsbMidi), "alpha-a");
  engine_.on_device_connected("y", "Alpha Pro", ControllerTransport::BleMidi);
  engine_.on_device_connected("z", "Nothing", ControllerTransport::UsbMidi);
  EXPECT_EQ(engine_.devices.at("y").slot, 1u);
  EXPECT_TRUE(engine_.ble_codecs.contains("y"));
  EXPECT_FALSE(engine_.ble_codecs.contains("x"));
  EXPECT_TRUE(engine_.midi_parsers.contains("z"));
  EXPECT_TRUE(engine_.feedback_engines.contains("z"));

  engine_.pickup.entries[{1, 0, 5, 0}] = {};
  engine_.pickup.entries[{2, 0, 5, 0}] = {};
  feed("y", {0xB0, 0x07}, 10);  // a half message in the parser
  engine_.on_device_disconnected("y");
  EXPECT_FALSE(engine_.ble_codecs.contains("y"));
  EXPECT_FALSE(engine_.midi_parsers.contains("y"));
  EXPECT_EQ(engine_.pickup.entries.size(), 1u);
  EXPECT_EQ(engine_.on_device_connected("w", "Alpha", ControllerTransport::UsbMidi), "alpha-a");
  EXPECT_EQ(engine_.devices.at("w").slot, 1u);
  engine_.on_device_connected("x", "Gamma", ControllerTransport::UsbMidi);
  EXPECT_EQ(engine_.devices.at("x").slot, 0u);
  EXPECT_EQ(engine_.devices.at("x").preset_id, "user-gamma");

  // A held shift of the last holder is released on detachment; an unknown id still reports.
  engine_.held_controls.insert({"x", MidiBinding{MidiMsgType::Note, 0, 64}});
  engine_.shift_held = true;
  engine_.on_device_disconnected("x");
  EXPECT_FALSE(engine_.shift_held);
  engine_.on_device_disconnected("never");
  EXPECT_EQ(ui_json(),
            R"([{"type":"device_connected","device_id":"x","name":"Alpha Mini","transport":"usb_midi","preset_id":"alpha-a"},)"
            R"({"type":"device_connected","device_id":"y","name":"Alpha Pro","transport":"ble_midi","preset_id":"alpha-b"},)"
            R"({"type":"device_connected","device_id":"z","name":"Nothing","transport":"usb_midi","preset_id":"generic"},)"
            R"({"type":"device_disconnected","device_id":"y","shift_released":false},)"
            R"({"type":"device_connected","device_id":"w","name":"Alpha","transport":"usb_midi","preset_id":"alpha-a"},)"
            R"({"type":"device_connected","device_id":"x","name":"Gamma","transport":"usb_midi","preset_id":"user-gamma"},)"
            R"({"type":"device_disconnected","device_id":"x","shift_released":true},)"
            R"({"type":"device_disconnected","device_id":"never","shift_released":false}])");
}

TEST_F(EngineFixture, SelectPreset) {
  engine_.on_device_connected("x", "Alpha Mini", ControllerTransport::UsbMidi);
  const auto err = engine_.select_preset("x", "nope");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(), "controller preset validation failed (preset_id): unknown preset `nope`");
  EXPECT_EQ(engine_.devices.at("x").preset_id, "alpha-a");
  // Fine pairs and relative guesses start over after a change.
  feed("x", {0xB0, 0x07, 0x10}, 1000);
  feed("x", {0xB0, 0x27, 0x01}, 2000);
  feed("x", {0xB0, 0x09, 0x41}, 3000);  // browse: centred from now on
  ASSERT_FALSE(engine_.select_preset("x", "alpha-a"));
  clear();
  feed("x", {0xB0, 0x07, 0x11}, 50000);  // 7-bit again: not held back for its LSB
  feed("x", {0xB0, 0x09, 0x7F}, 51000);  // guessed afresh: two's complement -1
  EXPECT_EQ(describe_all(dispatched_),
            (std::vector<std::string>{"volume_fader a 0.1339 t0 R soft", "browse_encoder - 1.0000 t-1 P"}));
  ASSERT_FALSE(engine_.select_preset("x", "user-gamma"));
  EXPECT_EQ(engine_.active_preset_for_device("x").id, "user-gamma");
  ASSERT_FALSE(engine_.select_preset("unattached", "alpha-a"));
  EXPECT_FALSE(engine_.devices.contains("unattached"));
}

TEST_F(EngineFixture, BindingLayersLearnedEntriesAndDeckLayers) {
  engine_.on_device_connected("f", "Alpha Mini", ControllerTransport::UsbMidi);
  engine_.on_device_connected("u", "Gamma", ControllerTransport::UsbMidi);
  engine_.on_device_connected("o", "Other", ControllerTransport::UsbMidi);
  const Bytes n1{0x90, 1, 127}, n2{0x90, 2, 127}, n3{0x90, 3, 127}, n4{0x90, 4, 127};
  struct Step {
    const char* device;
    Bytes bytes;
    const char* expected;  // empty: nothing dispatched
  };
  const auto run = [&](std::initializer_list<Step> steps) {
    for (const auto& s : steps) {
      dispatched_.clear();
      feed(s.device, s.bytes, 100);
      EXPECT_EQ(dispatched_.empty() ? std::string() : describe(dispatched_.back()), s.expected)
          << s.device << " note " << int(s.bytes[1]);
    }
  };
  // No shift: a shift-only entry without a hold rule fires in a factory preset, not in a profile.
  run({{"f", n1, "play a 1.0000 t0 P shift"},
       {"u", n1, ""},
       {"u", n2, "cue a 1.0000 t0 P shift"},
       {"u", n4, "pfl_cue a 1.0000 t0 P"}});
  // A profile's shift is its own device's held shift control; a factory preset's is the global flag.
  engine_.held_controls.insert({"o", MidiBinding{MidiMsgType::Note, 0, 99}});
  run({{"u", n4, "pfl_cue a 1.0000 t0 P"}});
  engine_.held_controls.insert({"u", MidiBinding{MidiMsgType::Note, 0, 99}});
  run({{"u", n4, "pfl_cue b 1.0000 t0 P shift"}, {"u", n1, "play a 1.0000 t0 P shift"}, {"f", n2, "cue a 1.0000 t0 P"}});
  engine_.shift_held = true;
  run({{"f", n2, "cue a 1.0000 t0 P"}, {"f", n1, "play a 1.0000 t0 P shift"}});
  engine_.shift_held = false;
  engine_.held_controls.clear();

  // Learned bindings come first; the marker 254 hands the key back to the preset.
  engine_.learned_bindings[{MidiBinding{MidiMsgType::Note, 0, 2}, ControllerLayer::Normal}] =
      LearnedEntry{2, HardwareTarget(TargetKind::HotCue, 5)};
  run({{"f", n2, "hot_cue(5) c 1.0000 t0 P"}});
  engine_.shift_held = true;  // learned hot cues clear while shift is held
  run({{"f", n2, "hot_cue_clear(5) c 1.0000 t0 P"}});
  engine_.shift_held = false;
  engine_.learned_bindings.begin()->second.deck = LearnedEntry::kNotStored;
  run({{"f", n2, "cue a 1.0000 t0 P"}});

  // Deck layers: a follows the left side to c unless the entry names its alternative.
  engine_.left_deck_alt = true;
  run({{"f", n2, "cue c 1.0000 t0 P"}, {"f", n3, "sync b 1.0000 t0 P"}});
}

TEST_F(EngineFixture, LearnConflictsAndBindings) {
  engine_.on_device_connected("f", "Alpha Mini", ControllerTransport::UsbMidi);
  clear();
  const auto err = engine_.resolve_learn_conflict(true);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text(), "no active MIDI Learn conflict to resolve");
  EXPECT_TRUE(engine_.pending_ui_events.empty());

  const auto listen = [&](HardwareTarget target, std::uint64_t deadline_us = 10'000'000) {
    engine_.learn_state = LearnState{};
    engine_.learn_state.kind = LearnState::Kind::Listening;
    engine_.learn_state.target = {DeckId::B, target};
    engine_.learn_state.started_at_us = 0;
    engine_.learn_state.deadline_us = deadline_us;
  };
  listen(HardwareTarget(TargetKind::HotCue, 2));
  // Bound to cue: a conflict. The wizard no longer listens, so the release reaches its binding.
  feed("f", {0x90, 2, 127, 0x90, 2, 0}, 1000);
  ASSERT_EQ(engine_.learn_state.kind, LearnState::Kind::ConflictCheck);
  EXPECT_EQ(describe_all(dispatched_), std::vector<std::string>{"cue a 0.0000 t0 R"});
  auto accepted = engine_.resolve_learn_conflict(true);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted.value().kind, LearnState::Kind::Bound);
  listen(HardwareTarget(TargetKind::Play));
  feed("f", {0x90, 20, 127}, 2000);  // unbound: learned at once
  listen(HardwareTarget(TargetKind::Play));
  feed("f", {0x90, 21, 127}, 20'000'000);  // past the deadline
  EXPECT_EQ(engine_.learn_state.kind, LearnState::Kind::Idle);
  EXPECT_EQ(ui_json(),
            R"([{"type":"learn_state_updated","state":{"state":"conflict_check","target":{"deck":"b","control":{"kind":"hot_cue","index":2}},"layer":"normal","binding":{"type":"note","channel":0,"number":2},"existing_target":{"deck":"a","control":{"kind":"cue"}}}},)"
            R"({"type":"learn_state_updated","state":{"state":"bound","target":{"deck":"b","control":{"kind":"hot_cue","index":2}},"layer":"normal","binding":{"type":"note","channel":0,"number":2}}},)"
            R"({"type":"learn_state_updated","state":{"state":"bound","target":{"deck":"b","control":{"kind":"play"}},"layer":"normal","binding":{"type":"note","channel":0,"number":20}}},)"
            R"({"type":"learn_state_updated","state":{"state":"idle"}}])");
  engine_.learn_state = LearnState{};
  dispatched_.clear();
  feed("f", {0x90, 2, 127, 0x90, 20, 127}, 30'000'000);
  EXPECT_EQ(describe_all(dispatched_),
            (std::vector<std::string>{"hot_cue(2) b 1.0000 t0 P", "play b 1.0000 t0 P"}));

  // Declining leaves the preset's binding alone.
  listen(HardwareTarget(TargetKind::Play), 50'000'000);
  feed("f", {0x90, 3, 127}, 40'000'000);
  ASSERT_EQ(engine_.resolve_learn_conflict(false).value().kind, LearnState::Kind::Idle);
  EXPECT_FALSE(engine_.learned_bindings.contains({MidiBinding{MidiMsgType::Note, 0, 3}, ControllerLayer::Normal}));
}

TEST_F(EngineFixture, CoalescingFinePairsRelativeAndValues) {
  engine_.on_device_connected("f", "Alpha Mini", ControllerTransport::UsbMidi);
  // A sweep in one packet dispatches only its newest value; a note keeps its neighbours apart.
  feed("f", {0xB0, 7, 10, 7, 20, 7, 30, 0x90, 2, 127, 0xB0, 7, 40, 7, 50}, 1000);
  // 7-bit, then the LSB makes the control 14-bit; from then on the MSB waits for its LSB.
  feed("f", {0xB0, 7, 100}, 10'000);
  feed("f", {0xB0, 39, 5}, 13'000);
  feed("f", {0xB0, 7, 101}, 20'000);
  feed("f", {0xB0, 39, 6}, 21'000);
  feed("f", {0xB0, 7, 102}, 30'000);
  feed("f", {0xB0, 39, 7}, 41'000);  // 11 ms late: dropped
  // Relative encoders: 0 and 64 mean no movement.
  feed("f", {0xB0, 9, 0, 9, 64, 9, 0x43}, 50'000);
  feed("f", {0xB0, 8, 0x7E}, 51'000);
  // Pitch bends are 14-bit and pressed from the centre up.
  feed("f", {0xE1, 0x00, 0x40}, 60'000);
  feed("f", {0xE1, 0x7F, 0x3F}, 61'000);
  EXPECT_EQ(describe_all(dispatched_), (std::vector<std::string>{
                                           "volume_fader a 0.2362 t0 R soft",
                                           "cue a 1.0000 t0 P",
                                           "volume_fader a 0.3937 t0 R soft",
                                           "volume_fader a 0.7874 t0 P soft",
                                           "volume_fader a 0.7816 t0 P 14:12805 soft",
                                           "volume_fader a 0.7895 t0 P 14:12934 soft",
                                           "browse_encoder - 0.5276 t3 P",
                                           "jog b 0.9921 t-2 P",
                                           "tempo_fader b 0.5000 t0 P 14:8192",
                                           "tempo_fader b 0.5000 t0 R 14:8191",
                                       }));
  EXPECT_EQ(engine_.jog.resolution(DeckId::B), 64u);  // ticks_per_rev 32 counts as 64
  // A held MSB is not an input yet: the last one counted is the pair completed at 21 ms.
  EXPECT_EQ(engine_.feedback_engines.at("f").last_input_us.at(MidiBinding{MidiMsgType::Cc, 0, 7}), 21'000u);
}

TEST_F(EngineFixture, HostTimestampsOutsideOneSecondAreReplaced) {
  engine_.on_device_connected("f", "Alpha Mini", ControllerTransport::UsbMidi);
  const std::uint64_t now = 5'000'000;
  struct Case {
    std::uint64_t host, expected;
  };
  for (const Case c : {Case{now + 1'000'001, now}, Case{now - 1'000'001, now}, Case{now + 1'000'000, now + 1'000'000},
                       Case{now - 1'000'000, now - 1'000'000}, Case{0, now}}) {
    dispatched_.clear();
    const Bytes b{0x90, 2, 127};
    ASSERT_FALSE(engine_.feed_midi_bytes("f", b, c.host, now));
    ASSERT_EQ(dispatched_.size(), 1u);
    EXPECT_EQ(dispatched_[0].timestamp_us, c.expected) << c.host;
    EXPECT_EQ(dispatched_[0].now_us, now);
  }
}

TEST_F(EngineFixture, BlePacketsTakeTheSameRoad) {
  // Never attached: a codec is made on the fly and the generic preset applies (nothing bound).
  const Bytes packet{0x80, 0x81, 0x90, 0x3C, 0x64};
  ASSERT_FALSE(engine_.feed_ble_midi_packet("ble", packet, 7));
  EXPECT_TRUE(engine_.ble_codecs.contains("ble"));
  engine_.on_device_connected("ble", "Alpha Mini", ControllerTransport::BleMidi);
  ASSERT_FALSE(engine_.feed_ble_midi_packet("ble", Bytes{0x80, 0x81, 0x90, 2, 127, 0x82, 0xB0, 7, 64}, 7));
  ASSERT_EQ(dispatched_.size(), 2u);
  EXPECT_EQ(dispatched_[0].transport, ControllerTransport::BleMidi);
  EXPECT_EQ(dispatched_[0].timestamp_us, 1000u);  // the device's clock
  EXPECT_EQ(dispatched_[1].timestamp_us, 2000u);
  const auto err = engine_.feed_ble_midi_packet("ble", Bytes{0x80, 0x81, 0x90, 2, 127, 0x05}, 7);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(), "malformed BLE-MIDI packet: expected BLE-MIDI timestamp byte >= 0x80 at offset 5, got 0x05");
  EXPECT_EQ(dispatched_.size(), 2u);
}

}  // namespace
}  // namespace engine_test
