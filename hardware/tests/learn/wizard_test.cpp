// The single-handle learn wizard: its reaction to one message, payload import and the mapping
// export.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

#include "contracts/json/writer.h"
#include "learn/wizard.h"

namespace kavrel::hw::learn {
namespace wizard_test {

const MidiBinding kNote36{MidiMsgType::Note, 0, 36};
const LearnTarget kHotCue1{DeckId::A, HardwareTarget(TargetKind::HotCue, 1)};

std::string state_json(const LearnState& s) {
  contracts::json::Writer w;
  s.write_json(w);
  return w.take();
}

// The wizard works directly on state and learned, so tests can prepare and inspect them without
// going through it. Both must be declared before wizard, because members are initialised in
// declaration order and its constructor takes them.
struct Wizard : ::testing::Test {
  LearnState state;
  LearnedBindings learned;
  MidiLearnWizard wizard{state, learned};
};

TEST_F(Wizard, StartSaturatesItsDeadline) {
  // The learning window is 10'000'000 microseconds, so a start at 5 gives a deadline of
  // 10'000'005.
  wizard.start(kHotCue1, ControllerLayer::Shift, 5);
  EXPECT_EQ(state.deadline_us, 10'000'005u);
  const auto max = std::numeric_limits<std::uint64_t>::max();
  // Only 3 microseconds remain below the 64-bit maximum. A plain sum would wrap round to
  // 9'999'996, a deadline already long past, so it is held at the maximum instead.
  wizard.start(kHotCue1, ControllerLayer::Normal, max - 3);
  EXPECT_EQ(state.deadline_us, max);
  // The deadline itself counts as expired; one microsecond earlier does not.
  EXPECT_FALSE(wizard.expire(max - 1));
  EXPECT_TRUE(wizard.expire(max));
  EXPECT_EQ(state.kind, LearnState::Kind::Idle);
}

TEST_F(Wizard, OnInputOutcomes) {
  struct Case {
    const char* what;
    std::optional<LearnTarget> mapped;
    bool skip;
    std::uint64_t at;
    // Empty means on_input returns nothing and the wizard goes on listening.
    std::optional<LearnState::Kind> expected;
  };
  // Each conflict row differs from kHotCue1 in one part: the index, the deck, or having no deck at
  // all. Learning starts at 0, so a message at 10'000'000 arrives exactly on the deadline and ends
  // learning without binding.
  const Case cases[] = {
      {"unbound binds", std::nullopt, false, 100, LearnState::Kind::Bound},
      {"same target binds", kHotCue1, false, 100, LearnState::Kind::Bound},
      {"other index conflicts", LearnTarget{DeckId::A, HardwareTarget(TargetKind::HotCue, 2)}, false, 100,
       LearnState::Kind::ConflictCheck},
      {"other deck conflicts", LearnTarget{DeckId::B, HardwareTarget(TargetKind::HotCue, 1)}, false, 100,
       LearnState::Kind::ConflictCheck},
      {"no deck conflicts", LearnTarget{std::nullopt, HardwareTarget(TargetKind::HotCue, 1)}, false, 100,
       LearnState::Kind::ConflictCheck},
      {"exactly at the deadline ends", std::nullopt, false, 10'000'000, LearnState::Kind::Idle},
      {"fader touch is ignored", LearnTarget{DeckId::A, HardwareTarget(TargetKind::FaderTouch, 0)}, true, 100,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Bound rows store kNote36 in the table. Left there, that entry would outrank c.mapped in
    // later rows and hide the conflicts they expect.
    learned.clear();
    wizard.start(kHotCue1, ControllerLayer::Normal, 0);
    const auto next = wizard.on_input(kNote36, c.mapped, c.skip, c.at);
    ASSERT_EQ(next.has_value(), c.expected.has_value()) << c.what;
    if (!next) {
      EXPECT_EQ(state.kind, LearnState::Kind::Listening) << c.what;
      continue;
    }
    EXPECT_EQ(next->kind, *c.expected) << c.what;
    EXPECT_EQ(state, *next) << c.what;
    // Only a Bound outcome stores the binding; a conflict or a timeout leaves the table without
    // it.
    EXPECT_EQ(learned.contains({kNote36, ControllerLayer::Normal}), *c.expected == LearnState::Kind::Bound) << c.what;
  }
  // Assigning the shared state puts the wizard itself back to idle.
  state = LearnState{};
  EXPECT_FALSE(wizard.on_input(kNote36, std::nullopt, false, 1)) << "idle lets messages pass";
}

TEST_F(Wizard, LearnedBindingOfTheLearnLayerOutranksTheMapping) {
  // The mapping passed to on_input equals the target and would bind on its own. The conflict with
  // sync on deck b therefore shows that the learned entry for the Shift layer is consulted first.
  learned[{kNote36, ControllerLayer::Shift}] = learned_entry({DeckId::B, HardwareTarget(TargetKind::Sync)});
  wizard.start(kHotCue1, ControllerLayer::Shift, 0);
  const auto next = wizard.on_input(kNote36, kHotCue1, false, 1);
  ASSERT_TRUE(next);
  ASSERT_EQ(next->kind, LearnState::Kind::ConflictCheck);
  EXPECT_EQ(state_json(*next),
            R"({"state":"conflict_check","target":{"deck":"a","control":{"kind":"hot_cue","index":1}},"layer":"shift",)"
            R"("binding":{"type":"note","channel":0,"number":36},"existing_target":{"deck":"b","control":{"kind":"sync"}}})");

  // Starting again while a conflict is pending drops it and listens afresh.
  wizard.start(kHotCue1, ControllerLayer::Normal, 0);
  const auto bend = wizard.on_input({MidiMsgType::PitchBend, 3, 0}, std::nullopt, false, 1);
  ASSERT_TRUE(bend);
  EXPECT_NE(state_json(*bend).find(R"("binding":{"type":"pitch_bend","channel":3,"number":0})"), std::string::npos);
}

TEST_F(Wizard, ImportKeepsGoodItemsAndCountsTheRest) {
  // The payload does not touch the first key and replaces the second.
  learned[{{MidiMsgType::Cc, 9, 9}, ControllerLayer::Normal}] = learned_entry({std::nullopt, HardwareTarget(TargetKind::Crossfader)});
  learned[{kNote36, ControllerLayer::Normal}] = learned_entry({DeckId::D, HardwareTarget(TargetKind::Play)});
  // Only the first of the five items is accepted. The others are a bare number, channel 16 (the
  // last is 15), number 128 (the last is 127) and an entry without a layer. 16 and 128 fit in a
  // byte, so they fail on the MIDI range, not on the size of the type.
  const auto summary = wizard.import_supabase_json(
      R"({"bindings":[{"binding":{"type":"note","channel":0,"number":36},"layer":"normal","deck":"a","control":{"kind":"cue"}},)"
      R"(5,{"binding":{"type":"note","channel":16,"number":1},"layer":"normal","control":{"kind":"play"}},)"
      R"({"binding":{"type":"note","channel":1,"number":128},"layer":"normal","control":{"kind":"play"}},)"
      R"({"binding":{"type":"note","channel":1,"number":2},"control":{"kind":"play"}}]})");
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary.value().accepted_count, 1u);
  EXPECT_EQ(summary.value().skipped_count, 4u);
  ASSERT_EQ(summary.value().accepted.size(), 1u);
  EXPECT_EQ(learned.size(), 2u) << "an import replaces the same key and keeps the others";
  EXPECT_EQ(learned_target(learned.at({kNote36, ControllerLayer::Normal})),
            (LearnTarget{DeckId::A, HardwareTarget(TargetKind::Cue)}));

  const auto empty = wizard.import_supabase_json("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().accepted_count, 0u);

  const auto before = learned;
  // The binding is valid and stands before the unknown transport, so the whole document must be
  // read before anything is stored.
  const auto bad = wizard.import_supabase_json(R"({"bindings":[{"binding":["note",0,1],"layer":"normal","control":{"kind":"play"}}],"transport":"usb"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), HardwareError::Kind::Json);
  EXPECT_EQ(learned, before) << "a payload that fails changes nothing";
}

TEST(MappingExport, GenericValuesForADeviceNotAttached) {
  HardwareEngine engine;
  // An unknown device id is not an error and gives generic names. The motor mode is auto here,
  // while the attached device in the next test gets off.
  const auto text = export_mapping_json(engine, "nowhere");
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(), R"({
  "schemaVersion": 1,
  "deviceName": "Generic MIDI Controller",
  "brand": "Generic",
  "model": "Generic",
  "transport": "usb_midi",
  "relativeMode": "auto",
  "showmanMode": "off",
  "motorFeedbackMode": "auto",
  "bindings": []
})");
}

TEST(MappingExport, SortedIndentedAndReadBackTheSame) {
  HardwareEngine engine;
  engine.on_device_connected("dev", "Pad \"One\"", ControllerTransport::BleMidi);
  engine.set_showman_lock(ShowmanLockMode::StageSafe);
  // Entries go in as channel 2, then channel 1 number 40, then channel 1 number 0, the reverse of
  // the expected output, so the export has to order them.
  engine.learned_bindings[{{MidiMsgType::Cc, 2, 1}, ControllerLayer::Normal}] =
      learned_entry({DeckId::B, HardwareTarget::pad_mode_select(PadMode::BeatLoop)});
  engine.learned_bindings[{{MidiMsgType::Note, 1, 40}, ControllerLayer::Shift}] =
      learned_entry({std::nullopt, HardwareTarget(TargetKind::HotCue, 4)});
  engine.learned_bindings[{{MidiMsgType::PitchBend, 1, 0}, ControllerLayer::Normal}] =
      learned_entry({DeckId::A, HardwareTarget(TargetKind::TempoFader)});

  const auto text = export_mapping_json(engine, "dev");
  ASSERT_TRUE(text);
  // ordered_json keeps the keys in document order; the plain json type would sort them and defeat
  // both the dump comparison and the key list.
  const auto doc = nlohmann::ordered_json::parse(text.value());
  EXPECT_EQ(text.value(), doc.dump(2)) << "two-space indentation throughout";
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "deviceName", "brand", "model", "transport", "relativeMode",
                                             "showmanMode", "motorFeedbackMode", "bindings"}));
  EXPECT_EQ(doc["deviceName"], "Pad \"One\"");
  EXPECT_EQ(doc["brand"], "Generic");
  EXPECT_EQ(doc["model"], "Class-Compliant MIDI");
  EXPECT_EQ(doc["transport"], "ble_midi");
  EXPECT_EQ(doc["showmanMode"], "stage_safe");
  EXPECT_EQ(doc["motorFeedbackMode"], "off");
  ASSERT_EQ(doc["bindings"].size(), 3u);
  EXPECT_EQ(doc["bindings"][0]["binding"]["number"], 0) << "channel 1 before channel 2, then by number";
  EXPECT_EQ(doc["bindings"][1]["binding"]["number"], 40);
  EXPECT_EQ(doc["bindings"][2]["binding"]["channel"], 2);
  // A missing deck is written as null, not left out.
  EXPECT_EQ(doc["bindings"][1]["deck"], nullptr);
  EXPECT_EQ(doc["bindings"][1]["layer"], "shift");
  EXPECT_EQ(doc["bindings"][2]["control"], nlohmann::ordered_json::parse(R"({"kind":"pad_mode_select","index":"beat_loop"})"));

  // The import receives only the learned bindings, so the device and the showman lock are set
  // again by hand. With those equal, the second export must match the first character for
  // character.
  HardwareEngine fresh;
  LearnState s;
  const auto imported = MidiLearnWizard(s, fresh.learned_bindings).import_supabase_json(text.value());
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported.value().accepted_count, 3u);
  EXPECT_EQ(imported.value().payload.transport, ControllerTransport::BleMidi);
  fresh.on_device_connected("dev", "Pad \"One\"", ControllerTransport::BleMidi);
  fresh.set_showman_lock(ShowmanLockMode::StageSafe);
  EXPECT_EQ(export_mapping_json(fresh, "dev").value(), text.value());
}

}  // namespace wizard_test
}  // namespace kavrel::hw::learn
