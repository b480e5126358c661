/*
 * Checks three small parts of the contracts: the texts and codes of the audio enumerations, the
 * wording of ContractError, and the JSON form of AudioChannelMap. Lookups from text or code give
 * an empty optional for unknown input, whereas from_json gives an error with a message. Texts are
 * compared in full, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "contracts/audio.h"
#include "contracts/audio_routing.h"
#include "contracts/error.h"

using namespace kavrel::contracts;

// Codes count from zero in list order: CrossfaderAssign has Thru at 1 and "b" at 2. Texts must
// match exactly, so "Vocals" with a capital and "loop roll" with a space find nothing.
// transport_from_device_code differs from enum_from_code in that an unlisted code such as 9 falls
// back to Other. A value outside its enumeration has an empty text.
TEST(AudioEnumerations, TextsAndCodesFollowTheirLists) {
  EXPECT_EQ(enum_from_text<CrossfaderAssign>("thru"), CrossfaderAssign::Thru);
  EXPECT_EQ(enum_code(CrossfaderAssign::Thru), 1);
  EXPECT_EQ(to_text(*enum_from_code<CrossfaderAssign>(2)), "b");
  EXPECT_EQ(enum_code(FxSlotType::VinylBrake), 6);
  EXPECT_EQ(to_text(FxSlotType::VinylBrake), "vinyl_brake");
  EXPECT_EQ(enum_from_text<FxSlotType>("loop roll"), std::nullopt);
  EXPECT_EQ(enum_from_text<StemRole>("Vocals"), std::nullopt);
  EXPECT_EQ(to_text(DeckId::C), "c");
  EXPECT_EQ(deck_display(DeckId::C), 'C');
  EXPECT_EQ(enum_from_code<DeckId>(4), std::nullopt);
  EXPECT_EQ(enum_from_code<AudioTransport>(7), AudioTransport::Other);
  EXPECT_EQ(transport_from_device_code(9), AudioTransport::Other);
  EXPECT_EQ(transport_from_device_code(4), AudioTransport::Bluetooth);
  EXPECT_EQ(to_text(AudioDriverKind::CoreAudioAuhal), "core_audio_auhal");
  EXPECT_EQ(to_text(AudioTransport::AirPlay), "air_play");
  EXPECT_EQ(to_text(static_cast<WatchdogState>(9)), "");
}

TEST(ContractErrors, DisplayTheirMessagesExactly) {
  struct Case {
    ContractError error;
    std::string text;
  };
  // Details are inserted as they are: an empty one leaves the text ending in a colon and a space,
  // and backticks or line breaks inside one are not escaped.
  const Case cases[] = {
      {ContractError::InvalidCamelotKey{"13A"},
       "invalid Camelot key `13A` (expected 01A..12A or 01B..12B)"},
      {ContractError::InvalidNumber{"bpm", ""}, "invalid numerical value for `bpm`: "},
      {ContractError::InvalidNumber{"sampleRate", "unsupported sample rate 7999"},
       "invalid numerical value for `sampleRate`: unsupported sample rate 7999"},
      {ContractError::Json{""}, "JSON serialization/deserialization failed: "},
      {ContractError::InsufficientContrast{"textMuted", "night", 38, 45},
       "`textMuted` in theme `night` reaches 38/100 contrast, needs 45/100"},
      {ContractError::EmptyRequiredField{"name"}, "required string field `name` must not be empty"},
      {ContractError::InvalidHexColor{"accent", "#12"},
       "invalid hex color `#12` in field `accent` (expected #RRGGBB or #RRGGBBAA)"},
      {ContractError::DisallowedBrandToken{"title"},
       "disallowed brand or persona token detected in field `title`"},
      {ContractError::DisallowedFontFamily{"font", "Comic"},
       "disallowed font family `Comic` in field `font`"},
      {ContractError::DisallowedNeonColour{"glow", "#00FFFF"},
       "neon cyan, purple or magenta colour `#00FFFF` in field `glow`"},
      {ContractError::InvalidKwvfHeader{"bad magic"}, "invalid KWVF binary header: bad magic"},
      {ContractError::InvalidKwvfHeader{"a`b\nc"}, "invalid KWVF binary header: a`b\nc"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(AudioChannelMapDocument, ReadsBothShapesAndRefusesStrictly) {
  // The three output pairs may be left out and then read as null, but to_json writes all five
  // keys.
  auto empty = AudioChannelMap::from_json(
      R"({"splitMono":false,"input":[null,null,null,null,null,null,null,null]})");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, AudioChannelMap{});
  EXPECT_EQ(
      empty->to_json(),
      R"({"master":null,"cue":null,"booth":null,"splitMono":false,"input":[null,null,null,null,null,null,null,null]})");
  // Array elements follow the key order master, cue, booth, splitMono, input. The values sit at
  // the upper ends of their types, 255 for output channels and 65535 for inputs.
  auto arr = AudioChannelMap::from_json(
      R"([[0,1],null,[254,255],true,[0,null,null,null,null,null,null,65535]])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->booth, (OutputPair{254, 255}));
  EXPECT_TRUE(arr->split_mono);
  EXPECT_EQ(arr->input[7], 65535);
  // Compares values and not texts, because the map was read from an array and is written as an
  // object.
  EXPECT_EQ(*AudioChannelMap::from_json(arr->to_json()), *arr);

  struct Case {
    const char* text;
    std::string message;
  };
  const std::string eight = "[null,null,null,null,null,null,null,null]";
  // Unlike the mixer commands, unknown keys are refused here. Reading stops at the first fault,
  // which is why many rows can carry an empty input: in the row with 256 the master pair is
  // reported before the wrong length of input is reached. For {} the missing splitMono is named,
  // since the pairs are optional and input comes later.
  const Case cases[] = {
      {R"({"splitMono":false})", "missing field `input`"},
      {"{}", "missing field `splitMono`"},
      {R"({"Master":null,"splitMono":false,"input":[]})",
       "unknown field `Master`, expected one of `master`, `cue`, `booth`, `splitMono`, `input`"},
      {R"({"splitMono":false,"splitMono":true})", "duplicate field `splitMono`"},
      {R"({"splitMono":false,"input":[null,null,null,null,null,null,null,null,null]})",
       "invalid length 9, expected an array of length 8"},
      {R"({"splitMono":false,"input":[null,null,null,null,null,null,null,65536]})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"master":[0,256],"splitMono":false,"input":[]})",
       "invalid value: integer `256`, expected u8"},
      {R"({"master":[0],"splitMono":false,"input":[]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"master":"0,1","splitMono":false,"input":[]})",
       R"(invalid type: string "0,1", expected a tuple of size 2)"},
      {R"({"splitMono":0,"input":[]})", "invalid type: integer `0`, expected a boolean"},
      {"[null,null,null,false]",
       "invalid length 4, expected struct AudioChannelMap with 5 elements"},
      {"[null,null,null,false,[],1]", "invalid length 0, expected an array of length 8"},
      {"true", "invalid type: boolean `true`, expected struct AudioChannelMap"},
  };
  for (const auto& c : cases) {
    auto map = AudioChannelMap::from_json(c.text);
    EXPECT_EQ(map ? "" : map.error().message, c.message) << c.text;
  }
  // The sixth element is noticed only after the first five have been read, so input needs its
  // eight entries here. With [] in that place the error would be about length 0, as in the last
  // array row of the table.
  auto six = AudioChannelMap::from_json("[null,null,null,false," + eight + ",1]");
  EXPECT_EQ(six.error().message, "invalid length 6, expected 5 elements in sequence");
}
