// How this library writes contract values: engine command lists against their key table, real
// numbers against Python's own shortest forms, controller events and object entries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../../engine/tests/support/run_process.h"
#include "contracts/json/writer.h"
#include "engine/events.h"
#include "schema/contract_writers.h"

namespace kavrel::hw {
namespace contract_writers_test {

using contracts::EngineCommand;
namespace ec = contracts::engine_command;
namespace mo = contracts::mixer_output;

// The ordered_json type keeps members in the order they were parsed, so the result is the order
// the writer emitted. Plain nlohmann::json sorts its keys and would hide a wrong order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Each row pairs a default-built command with the keys expected after `type`. The rows go through
// engine_commands_json in one call, and each parsed object is compared with the row at the same
// index.
TEST(EngineCommandWriter, EveryVariantInTheKeyOrderOfItsTable) {
  const std::vector<std::pair<EngineCommand, std::vector<std::string>>> table = {
      {ec::LoadTrack{}, {"deck", "track_id", "uri"}},
      {ec::UnloadDeck{}, {"deck"}},
      {ec::PlayPause{}, {"deck", "playing"}},
      {ec::Seek{}, {"deck", "position_s"}},
      {ec::Cue{}, {"deck", "cue_position_s", "play_while_held"}},
      {ec::Sync{}, {"deck", "master_deck"}},
      {ec::SetTempo{}, {"deck", "tempo_ratio"}},
      {ec::SetPitchCents{}, {"deck", "cents"}},
      {ec::SetEq{}, {"deck", "high_db", "mid_db", "low_db"}},
      {ec::SetEqMode{}, {"deck", "mode"}},
      {ec::SetStemGain{}, {"deck", "stem", "gain_linear"}},
      {ec::SetTrim{}, {"deck", "gain_linear"}},
      {ec::SetChannelFader{}, {"deck", "position"}},
      {ec::SetFaderCurve{}, {"deck", "curve"}},
      {ec::SetAutoGainTarget{}, {"deck", "target"}},
      {ec::SetCrossfaderAssign{}, {"deck", "assign"}},
      {ec::SetCrossfaderReverse{}, {"reverse"}},
      {ec::SetCrossfaderContour{}, {"contour"}},
      {ec::SetCrossfaderCutIn{}, {"fraction"}},
      {ec::ClearClip{}, {"deck"}},
      {ec::SetDeckGain{}, {"deck", "gain_linear"}},
      {ec::SetCrossfader{}, {"position"}},
      {ec::SetCrossfaderCurve{}, {"curve"}},
      {ec::SetFilter{}, {"deck", "sweep_norm"}},
      {ec::SetFx{}, {"deck", "slot", "fx_type", "wet_dry", "enabled"}},
      {ec::MixerOutput{}, {"command"}},
      {ec::SetHeadphonePfl{}, {"deck", "enabled"}},
      {ec::TriggerSampler{}, {"pad_index", "velocity"}},
      {ec::RunAutoSet{}, {"style", "target_minutes"}},
      {ec::StopAutoSet{}, {}},
      {ec::StartRecording{}, {"output_path", "format"}},
      {ec::StopRecording{}, {}},
      {ec::SelectOutputDevice{}, {"device_id"}},
      {ec::SetAudioChannelMap{}, {"map"}},
      {ec::SetAudioRouting{}, {"mode"}},
      {ec::ScratchMove{}, {"deck", "velocity_ratio", "touching"}},
  };
  // A variant added to EngineCommand without a row here makes the two counts differ and stops the
  // test, so a new command needs its key list in the table.
  ASSERT_EQ(table.size(), std::variant_size_v<EngineCommand::Variant>);
  std::vector<EngineCommand> commands;
  for (const auto& row : table) commands.push_back(row.first);
  const std::string text = engine_commands_json(commands);
  // The search covers string values as well as the layout, so the commands in the table must hold
  // no text with a space or newline.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact";
  const auto doc = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(doc.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The row's list is copied because `type` leads each object but is not in the table. For
    // StopAutoSet the empty list becomes just `type`, so that object may carry no other key.
    auto expected = table[i].second;
    expected.insert(expected.begin(), "type");
    EXPECT_EQ(keys_of(doc[i]), expected) << doc[i].dump();
    EXPECT_EQ(doc[i]["type"], table[i].first.tag());
  }
  EXPECT_EQ(engine_commands_json({}), "[]");
}

TEST(EngineCommandWriter, ValuesAndNestedRecords) {
  // With master set and one input slot filled, the unset cue and booth pairs must come out as
  // null, and the 5 at index 2 must sit among eight slots whose other seven are null.
  contracts::AudioChannelMap map;
  map.master = contracts::OutputPair{0, 1};
  map.input[2] = 5;
  // An absent master deck and a NaN gain both become null, since JSON has no NaN. The float 0.1f
  // must print as 0.1, not as the digits 0.10000000149011612 that widening it to double would
  // bring out.
  const std::vector<EngineCommand> commands = {
      ec::Sync{DeckId::B, std::nullopt},
      ec::SetEq{DeckId::A, 0.1f, -3.5f, std::numeric_limits<float>::quiet_NaN()},
      ec::MixerOutput{mo::BoothEq{1.0f, 2.0f, 3.0f}},
      ec::MixerOutput{mo::TestTone{contracts::OutputChannel::CueRight, contracts::TestSignal::Pink}},
      ec::SetCrossfaderAssign{DeckId::A, contracts::CrossfaderAssign::Thru},
      ec::SetCrossfaderAssign{DeckId::A, contracts::CrossfaderAssign::B},
      ec::SetAudioChannelMap{map},
  };
  // The two equalizer records run in opposite orders: set_eq goes high, mid, low, while booth_eq
  // goes low, mid, high. The distinct gains 1.0, 2.0 and 3.0 would show up a swap.
  EXPECT_EQ(engine_commands_json(commands),
            R"([{"type":"sync","deck":"b","master_deck":null},)"
            R"({"type":"set_eq","deck":"a","high_db":0.1,"mid_db":-3.5,"low_db":null},)"
            R"({"type":"mixer_output","command":{"type":"booth_eq","low_db":1.0,"mid_db":2.0,"high_db":3.0}},)"
            R"({"type":"mixer_output","command":{"type":"test_tone","channel":"cue_right","signal":"pink"}},)"
            R"({"type":"set_crossfader_assign","deck":"a","assign":"thru"},)"
            R"({"type":"set_crossfader_assign","deck":"a","assign":"b"},)"
            R"({"type":"set_audio_channel_map","map":{"master":[0,1],"cue":null,"booth":null,"splitMono":false,)"
            R"("input":[null,null,5,null,null,null,null,null]}}])");
}

// Reals print as Python prints the same value at the same width.
TEST(RealNumbers, ShortestFormOfTheValuesOwnWidth) {
  // 16777217 is 2^24 + 1, which a float cannot hold: it becomes 16777216.0 at 32 bits but stays
  // 16777217.0 at 64. The others cover an exponent, the largest float and the sign of negative
  // zero.
  const std::vector<std::string> inputs = {"0.1", "1e-7", "16777217", "3.4028235e38", "-0.0"};
  // The inputs are pasted in as Python literals, so both sides start from the same decimals. The
  // numpy value goes through str because newer numpy versions wrap the type name around its repr.
  std::string script = "import numpy\nfor x in [";
  for (const auto& x : inputs) script += x + ",";
  script += "]:\n    print(str(numpy.float32(x)), repr(float(x)))\n";
  const auto py = test_support::run({"/usr/bin/python3", "-c", script});
  ASSERT_EQ(py.status, 0) << py.output;
  std::string ours;
  for (const auto& x : inputs) {
    contracts::json::Writer f, d;
    // Each width parses the text itself, so the float is rounded once, straight from the decimal.
    // The space and newline match what Python's two-argument print puts out.
    f.f32(std::stof(x));
    d.f64(std::stod(x));
    ours += f.str() + " " + d.str() + "\n";
  }
  EXPECT_EQ(ours, py.output);

  contracts::json::Writer w;
  w.begin_array().f32(std::numeric_limits<float>::quiet_NaN()).f64(-std::numeric_limits<double>::infinity()).end_array();
  EXPECT_EQ(w.str(), "[null,null]");
}

TEST(ControllerEventWriter, IndexedControlsAsOneKeyObjects) {
  ControllerEvent pad;
  pad.device_id = "dev";
  pad.deck = DeckId::C;
  pad.control = {ControllerControlKind::HotCue, 3};
  pad.value_norm = 1.0f;
  pad.raw_14bit = 8192;
  pad.timestamp_us = 42;
  ControllerEvent play;
  play.device_id = "dev";
  play.transport = ControllerTransport::UsbHid;
  play.layer = ControllerLayer::Shift;
  play.value_norm = 0.1f;
  play.relative_ticks = -3;
  const std::vector<ControllerEvent> events{pad, play};
  // The second event never sets its control and still expects "play", so this also pins the
  // defaults: null deck and raw14bit, zero ticks and timestamp.
  EXPECT_EQ(controller_events_to_json(events),
            R"([{"deviceId":"dev","transport":"usb_midi","deck":"c","layer":"normal","control":{"hot_cue":3},)"
            R"("valueNorm":1.0,"raw14bit":8192,"relativeTicks":0,"timestampUs":42},)"
            R"({"deviceId":"dev","transport":"usb_hid","deck":null,"layer":"shift","control":"play",)"
            R"("valueNorm":0.1,"raw14bit":null,"relativeTicks":-3,"timestampUs":0}])");
}

TEST(EntryWriters, CompactAndPretty) {
  std::string compact = "{";
  // EntryWriter appends to the caller's string and places the commas between entries, while the
  // caller supplies both braces.
  EntryWriter(compact)
      .deck("deck", std::nullopt)
      .layer("layer", ControllerLayer::Shift)
      .transport("transport", ControllerTransport::BleMidi)
      .test_signal("signal", contracts::TestSignal::Sine);
  compact += "}";
  EXPECT_EQ(compact, R"({"deck":null,"layer":"shift","transport":"ble_midi","signal":"sine"})");

  std::string pretty = "{";
  // Passing an indent switches to one entry per line with a space after the colon. The newline
  // before the closing brace stays the caller's job.
  EntryWriter(pretty, "    ").deck("deck", DeckId::D).layer("layer", ControllerLayer::Normal);
  pretty += "\n  }";
  EXPECT_EQ(pretty, "{\n    \"deck\": \"d\",\n    \"layer\": \"normal\"\n  }");
}

}  // namespace contract_writers_test
}  // namespace kavrel::hw
