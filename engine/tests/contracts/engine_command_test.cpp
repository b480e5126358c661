/*
 * Checks how EngineCommand reads from JSON text, how it writes back, and the exact words with
 * which it refuses bad input. A text goes through Cmd::from_json, mostly by way of read_ok when it
 * should succeed or failure_of when it should not, and the outcome is compared with a command
 * built in C++ or with a full message. The messages are compared as whole strings, so a reworded
 * message, a renamed tag or a reordered list of names fails here. The tests share the file's
 * helpers and one constant table but no changing state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "contracts/dsp.h"

using namespace kavrel::contracts;
using namespace std::string_literals;
using Cmd = EngineCommand;
using Mix = MixerOutputCommand;

namespace {

// The failure message of reading `text` (without its position), or "" when it reads.
std::string failure_of(std::string_view text) {
  // Success and an error whose message is empty would both give "", so the tables use "" to mean
  // that the text reads. Line and column are dropped here and are checked where a test calls
  // text() on the error instead.
  auto cmd = Cmd::from_json(text);
  return cmd ? std::string() : cmd.error().message;
}

// Returns a plain command so that it can stand inside a comparison. gtest's ASSERT macros need a
// function that returns void, hence EXPECT here: a refused text is reported with its error, and
// the caller goes on with a default command instead of dereferencing an empty result.
Cmd read_ok(std::string_view text) {
  auto cmd = Cmd::from_json(text);
  EXPECT_TRUE(cmd) << text << ": " << (cmd ? "" : cmd.error().text());
  return cmd ? *cmd : Cmd{};
}

// Builds arrays inside arrays with an empty one in the middle: nested(3) gives [[[]]]. It is used
// to land exactly on the depth limit or one level past it.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The two texts of a row must read to equal commands, but they need not spell numbers alike. In
// the set_eq row the object has 0.0, -6.0 and -60.0, because it is compared with the writer's
// output byte for byte, while the array has 0, -6 and -60, because it is just read.
struct Shapes {
  const char* object;  // exactly as the writer emits it
  // The tag comes first, then the values without names in the field order of the object text.
  // Nothing is compared with this spelling, since to_json writes objects.
  const char* array;
};

// One command of every variant, in tag order, in both document shapes.
const Shapes kEveryVariant[] = {
    {R"({"type":"load_track","deck":"d","track_id":"t-1","uri":"/music/a \"b\".flac"})",
     R"(["load_track","d","t-1","/music/a \"b\".flac"])"},
    {R"({"type":"unload_deck","deck":"b"})", R"(["unload_deck","b"])"},
    {R"({"type":"play_pause","deck":"a","playing":true})", R"(["play_pause","a",true])"},
    {R"({"type":"seek","deck":"c","position_s":12.5})", R"(["seek","c",12.5])"},
    {R"({"type":"cue","deck":"a","cue_position_s":-1.25,"play_while_held":false})",
     R"(["cue","a",-1.25,false])"},
    {R"({"type":"sync","deck":"b","master_deck":null})", R"(["sync","b",null])"},
    {R"({"type":"set_tempo","deck":"a","tempo_ratio":1.06})", R"(["set_tempo","a",1.06])"},
    {R"({"type":"set_pitch_cents","deck":"d","cents":-150.5})",
     R"(["set_pitch_cents","d",-150.5])"},
    {R"({"type":"set_eq","deck":"a","high_db":0.0,"mid_db":-6.0,"low_db":-60.0})",
     R"(["set_eq","a",0,-6,-60])"},
    {R"({"type":"set_eq_mode","deck":"b","mode":"stem_eq"})", R"(["set_eq_mode","b","stem_eq"])"},
    {R"({"type":"set_stem_gain","deck":"c","stem":"keys","gain_linear":1.5})",
     R"(["set_stem_gain","c","keys",1.5])"},
    {R"({"type":"set_trim","deck":"b","gain_linear":0.8})", R"(["set_trim","b",0.8])"},
    {R"({"type":"set_channel_fader","deck":"a","position":0.75})",
     R"(["set_channel_fader","a",0.75])"},
    {R"({"type":"set_fader_curve","deck":"d","curve":"logarithmic"})",
     R"(["set_fader_curve","d","logarithmic"])"},
    {R"({"type":"set_auto_gain_target","deck":"a","target":"lufs9"})",
     R"(["set_auto_gain_target","a","lufs9"])"},
    {R"({"type":"set_crossfader_assign","deck":"c","assign":"thru"})",
     R"(["set_crossfader_assign","c","thru"])"},
    {R"({"type":"set_crossfader_reverse","reverse":true})", R"(["set_crossfader_reverse",true])"},
    {R"({"type":"set_crossfader_contour","contour":0.25})", R"(["set_crossfader_contour",0.25])"},
    {R"({"type":"set_crossfader_cut_in","fraction":0.04})", R"(["set_crossfader_cut_in",0.04])"},
    {R"({"type":"clear_clip","deck":"c"})", R"(["clear_clip","c"])"},
    {R"({"type":"set_deck_gain","deck":"b","gain_linear":1.5})", R"(["set_deck_gain","b",1.5])"},
    {R"({"type":"set_crossfader","position":0.25})", R"(["set_crossfader",0.25])"},
    {R"({"type":"set_crossfader_curve","curve":"cut"})", R"(["set_crossfader_curve","cut"])"},
    {R"({"type":"set_filter","deck":"a","sweep_norm":-0.5})", R"(["set_filter","a",-0.5])"},
    {R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"vinyl_brake","wet_dry":0.5,"enabled":true})",
     R"(["set_fx","a",0,"vinyl_brake",0.5,true])"},
    {R"({"type":"mixer_output","command":{"type":"booth_eq","low_db":-3.0,"mid_db":0.0,"high_db":1.5}})",
     R"(["mixer_output",["booth_eq",-3,0,1.5]])"},
    {R"({"type":"set_headphone_pfl","deck":"c","enabled":false})",
     R"(["set_headphone_pfl","c",false])"},
    {R"({"type":"trigger_sampler","pad_index":63,"velocity":-1.0})",
     R"(["trigger_sampler",63,-1])"},
    {R"({"type":"run_auto_set","style":"peak_time","target_minutes":90})",
     R"(["run_auto_set","peak_time",90])"},
    {R"({"type":"stop_auto_set"})", R"(["stop_auto_set"])"},
    {R"({"type":"start_recording","output_path":"/tmp/mix.flac","format":"flac"})",
     R"(["start_recording","/tmp/mix.flac","flac"])"},
    {R"({"type":"stop_recording"})", R"(["stop_recording"])"},
    {R"({"type":"select_output_device","device_id":"pulse:Built-in Audio"})",
     R"(["select_output_device","pulse:Built-in Audio"])"},
    {R"({"type":"set_audio_channel_map","map":{"master":[0,1],"cue":[2,3],"booth":null,"splitMono":false,"input":[null,null,null,null,null,null,null,1]}})",
     R"(["set_audio_channel_map",[[0,1],[2,3],null,false,[null,null,null,null,null,null,null,1]]])"},
    {R"({"type":"set_audio_routing","mode":"split_mono"})",
     R"(["set_audio_routing","split_mono"])"},
    {R"({"type":"scratch_move","deck":"a","velocity_ratio":-2.5,"touching":true})",
     R"(["scratch_move","a",-2.5,true])"},
};

}  // namespace

// A row's position in the table is also the variant's expected index and the position of its tag
// in Cmd::tags(). A new variant therefore needs its row at the matching place, and a row out of
// order fails even if its text reads correctly.
TEST(EngineCommandDocument, EveryVariantReadsFromBothShapesAndWritesBackIdentically) {
  // A fatal check, because the code below uses fixed rows up to 33 and the loop indexes tags() by
  // row. Adding a variant means raising this number along with the table.
  ASSERT_EQ(std::size(kEveryVariant), 36u);
  for (std::size_t i = 0; i < std::size(kEveryVariant); ++i) {
    const auto& c = kEveryVariant[i];
    const Cmd from_object = read_ok(c.object);
    EXPECT_EQ(from_object.index(), i) << c.object;
    EXPECT_EQ(from_object.tag(), Cmd::tags()[i]);
    // Compares text, not values, so member order, spacing and number form all count: -6.0 written
    // as -6 would fail here although it reads to the same number.
    EXPECT_EQ(from_object.to_json(), c.object);
    EXPECT_EQ(read_ok(c.array), from_object) << c.array;
    EXPECT_EQ(read_ok(from_object.to_json()), from_object);
  }
  // The loop would miss a value that is misread and then miswritten in a matching way, so a few
  // fields are also compared with C++ values. Rows are picked by number: 0 is load_track, 24 is
  // set_fx and 33 is set_audio_channel_map. Putting a row in front of one of them makes std::get
  // throw, because the variant then holds another alternative.
  const Cmd load = read_ok(kEveryVariant[0].object);
  EXPECT_EQ(std::get<Cmd::LoadTrack>(load.value).uri, "/music/a \"b\".flac");
  const Cmd fx = read_ok(kEveryVariant[24].object);
  EXPECT_EQ(std::get<Cmd::SetFx>(fx.value).fx_type, FxSlotType::VinylBrake);
  // Taken by value because read_ok returns a temporary that is gone at the end of this statement;
  // a reference into it would dangle in the checks below.
  const auto map = std::get<Cmd::SetAudioChannelMap>(read_ok(kEveryVariant[33].object).value).map;
  EXPECT_EQ(map.cue, (OutputPair{2, 3}));
  // The row has seven nulls and then a 1, so finding the 1 in the last slot shows that nulls keep
  // their places in the list.
  EXPECT_EQ(map.input[7], 1);
}

TEST(EngineCommandDocument, TagMayStandAnywhereAndUnknownMembersAreSkipped) {
  // 0.25 is exact in binary, so the equality below does not depend on rounding.
  const Cmd expected = Cmd::SetCrossfader{0.25f};
  // An unknown member may hold a nested value and may even be repeated, as "extra" is here. A
  // repeated known field or a repeated tag is refused, which the next test covers.
  for (const char* text : {
           R"({"type":"set_crossfader","position":0.25})",
           R"({"position":0.25,"type":"set_crossfader"})",
           R"(["set_crossfader",0.25])",
           R"({"type":"set_crossfader","position":0.25,"extra":{"a":[1,2,null]}})",
           R"({"type":"set_crossfader","extra":1,"position":0.25,"extra":2})",
           " \t\r\n{\"type\":\"set_crossfader\",\"position\":0.25}\n",
       })
    EXPECT_EQ(read_ok(text), expected) << text;
  // A whole number is accepted for a floating point field; the reverse, 3.0 for an integer field,
  // is refused further down.
  EXPECT_EQ(read_ok(R"({"type":"set_crossfader","position":1})"), Cmd(Cmd::SetCrossfader{1.0f}));
  for (const char* text :
       {R"({"type":"stop_recording"})", R"({"type":"stop_recording","deck":"x","n":[1]})",
        R"(["stop_recording"])", R"({"type":"stop_r\u0065cording"})"})
    EXPECT_EQ(read_ok(text), Cmd(Cmd::StopRecording{})) << text;
}

// Covers faults of the outer form: the kind of the document, the tag, repeats, array length and
// malformed JSON. An object without a tag is refused for that alone, even when its other members
// are good.
TEST(EngineCommandDocument, RefusesWithTheEnvelopeTexts) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Array lengths in the messages leave out the tag: ["set_crossfader"] has length 0 and
  // ["set_crossfader",0.25,0.5] has length 2. Too few and too many values get different wording.
  // An empty array has no tag to name a variant, so it reports the missing `type` instead of a
  // length. The number 1e999 is refused as JSON because it exceeds even a double, unlike 1e39,
  // which a float field reads as infinity.
  const Case cases[] = {
      {R"("set_crossfader")",
       R"(invalid type: string "set_crossfader", expected internally tagged enum EngineCommand)"},
      {"0.25",
       "invalid type: floating point `0.25`, expected internally tagged enum EngineCommand"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum EngineCommand"},
      {"null", "invalid type: null, expected internally tagged enum EngineCommand"},
      {"[]", "missing field `type`"},
      {R"({"position":0.25})", "missing field `type`"},
      {R"({"Type":"set_crossfader","position":0.25})", "missing field `type`"},
      {R"({"type":"set_crossfader","type":"set_crossfader","position":0.25})",
       "duplicate field `type`"},
      {R"({"type":21,"position":0.25})", "invalid type: integer `21`, expected variant identifier"},
      {"[21,0.25]", "invalid type: integer `21`, expected variant identifier"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":"Set_Crossfader","position":0.25})",
       "unknown variant `Set_Crossfader`, expected one of `load_track`, `unload_deck`, "
       "`play_pause`, `seek`, `cue`, "
       "`sync`, `set_tempo`, `set_pitch_cents`, `set_eq`, `set_eq_mode`, `set_stem_gain`, "
       "`set_trim`, "
       "`set_channel_fader`, `set_fader_curve`, `set_auto_gain_target`, `set_crossfader_assign`, "
       "`set_crossfader_reverse`, `set_crossfader_contour`, `set_crossfader_cut_in`, `clear_clip`, "
       "`set_deck_gain`, "
       "`set_crossfader`, `set_crossfader_curve`, `set_filter`, `set_fx`, `mixer_output`, "
       "`set_headphone_pfl`, "
       "`trigger_sampler`, `run_auto_set`, `stop_auto_set`, `start_recording`, `stop_recording`, "
       "`select_output_device`, `set_audio_channel_map`, `set_audio_routing`, `scratch_move`"},
      {R"({"type":"set_crossfader","position":"0.25"})",
       R"(invalid type: string "0.25", expected f32)"},
      {R"({"type":"set_crossfader","position":null})", "invalid type: null, expected f32"},
      {R"({"type":"set_crossfader","position":0.25,"position":0.5})", "duplicate field `position`"},
      {R"(["set_crossfader"])",
       "invalid length 0, expected struct variant EngineCommand::SetCrossfader with 1 element"},
      {R"(["set_crossfader",0.25,0.5])", "invalid length 2, expected 1 element in sequence"},
      {R"(["stop_recording",null])", "invalid length 1, expected 0 elements in sequence"},
      {"{\"type\":\"stop_auto_set\"}x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"  \n ", "EOF while parsing a value"},
      {"{\"type\":\"stop_auto_set\",\"x\":" + nested(127) + "}", "recursion limit exceeded"},
      {R"({"type":"stop_auto_set",})", "key must be a string"},
      {R"({"type":"set_crossfader","position":NaN})", "expected value"},
      {R"({"type":"set_crossfader","position":1e999})", "number out of range"},
      {"{\"type\":\"load_track\",\"deck\":\"a\",\"track_id\":\"\xC3\",\"uri\":\"/a\"}",
       "invalid UTF-8 in string"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
  // The enclosing object counts as one level, so 126 arrays make 127 levels, the deepest that
  // reads, and the 127 arrays in the table make 128. The member is unknown and skipped, yet its
  // depth counts.
  EXPECT_EQ(failure_of("{\"type\":\"stop_auto_set\",\"x\":" + nested(126) + "}"), "");
  // White space after the document is allowed; an x in the same place is refused in the table
  // above.
  EXPECT_EQ(failure_of("{\"type\":\"stop_auto_set\"}\n"), "");
}

TEST(EngineCommandDocument, FailuresNameTheirLineAndColumn) {
  // The text is spread over five lines with the wrong value on the fourth, so a position that
  // ignored line breaks would show up.
  auto cmd =
      Cmd::from_json("{\n  \"type\": \"seek\",\n  \"deck\": \"a\",\n  \"position_s\": true\n}");
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error().text(), "invalid type: boolean `true`, expected f64 at line 4 column 20");
  // For trailing text the position is that of the first extra character: the object fills columns
  // 1 to 24, the space is 25 and the x is 26.
  EXPECT_EQ(Cmd::from_json("{\"type\":\"stop_auto_set\"} x").error().text(),
            "trailing characters at line 1 column 26");
}

// The accepted spellings are the bare name, a one-member map from the name to null, and the same
// map with an empty map as its value. Names are matched exactly, without folding case or trimming
// spaces.
TEST(EngineCommandDocument, ReadsEnumerationsInTheirThreeSpellings) {
  struct Case {
    // Raw JSON for the value of "deck", not a whole command, so a name brings its own quotes.
    const char* deck;
    std::string message;  // "" when it reads as deck A
  };
  // The number of members is checked before the names mean anything: {} and a map with two valid
  // names get the same message. With one member the name must be known, and its value must be null
  // or empty, so {"a":1} and {"a":{"x":1}} are refused in different words.
  const Case cases[] = {
      {R"("a")", ""},
      {R"({"a":null})", ""},
      {R"({"a":{}})", ""},
      {R"({"a":1})", "invalid type: integer `1`, expected unit value"},
      {R"({"a":{"x":1}})", "invalid type: map, expected unit value"},
      {R"("A")", "unknown variant `A`, expected one of `a`, `b`, `c`, `d`"},
      {R"(" a")", "unknown variant ` a`, expected one of `a`, `b`, `c`, `d`"},
      {R"({"A":null})", "unknown variant `A`, expected one of `a`, `b`, `c`, `d`"},
      {"0", "invalid type: integer `0`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["a"])", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"a":null,"b":null})", "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"type":"clear_clip","deck":)") + c.deck + "}";
    EXPECT_EQ(failure_of(text), c.message) << text;
    // An empty message shows just that the text was read, so the command is compared too, to prove
    // that all three spellings give the same deck.
    if (c.message.empty()) {
      EXPECT_EQ(read_ok(text), Cmd(Cmd::ClearClip{DeckId::A}));
    }
  }
  // The same rules hold for the other enumerations, and each message lists the names of its own
  // enumeration in a fixed order.
  EXPECT_EQ(failure_of(R"({"type":"run_auto_set","style":"Club","target_minutes":1})"),
            "unknown variant `Club`, expected one of `smooth`, `club`, `peak_time`, `long_blend`");
  EXPECT_EQ(failure_of(R"({"type":"start_recording","output_path":"/a","format":"WAV"})"),
            "unknown variant `WAV`, expected one of `wav`, `mp3`, `flac`");
  // A number is not taken as a position in the list: 0 is refused although `wav` comes first.
  EXPECT_EQ(failure_of(R"({"type":"start_recording","output_path":"/a","format":0})"),
            "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(
      failure_of(
          R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"loop roll","wet_dry":0,"enabled":true})"),
      "unknown variant `loop roll`, expected one of `echo`, `reverb`, `phaser`, `flanger`, "
      "`trans`, "
      "`loop_roll`, `vinyl_brake`");
  const Cmd styled = read_ok(R"({"type":"run_auto_set","style":{"club":{}},"target_minutes":0})");
  EXPECT_EQ(std::get<Cmd::RunAutoSet>(styled.value).style, TransitionStyle::Club);
}

// Covers faults inside a command whose tag is good. The message separates a value of the wrong
// kind, "invalid type", from one of the right kind that does not fit, "invalid value": for a u8
// field, 3.0 is the first and 256 is the second.
TEST(EngineCommandDocument, ChecksFieldsInDeclarationOrderAndConvertsByType) {
  struct Case {
    const char* text;
    std::string message;
  };
  // The set_fx rows add one field at a time, so the reported name moves from `slot` to `fx_type`,
  // `wet_dry` and `enabled`. A number in a message is printed from its value, not copied from the
  // text, which is why 1e0 appears as `1.0`.
  const Case cases[] = {
      // Missing fields: the first in declaration order.
      {R"({"type":"play_pause","deck":"a"})", "missing field `playing`"},
      {R"({"type":"play_pause","playing":true})", "missing field `deck`"},
      {R"({"type":"set_eq","deck":"a","high_db":0,"mid_db":0})", "missing field `low_db`"},
      {R"({"type":"set_trim","gain_linear":1.0})", "missing field `deck`"},
      {R"({"type":"clear_clip","Deck":"c"})", "missing field `deck`"},
      {R"({"type":"set_filter","sweep_norm":0})", "missing field `deck`"},
      {R"({"type":"set_fx","deck":"a"})", "missing field `slot`"},
      {R"({"type":"set_fx","deck":"a","slot":0})", "missing field `fx_type`"},
      {R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"echo"})", "missing field `wet_dry`"},
      {R"({"type":"set_fx","deck":"a","slot":0,"fx_type":"echo","wet_dry":1})",
       "missing field `enabled`"},
      {R"({"type":"mixer_output"})", "missing field `command`"},
      {R"({"type":"set_audio_channel_map"})", "missing field `map`"},
      // Short and long arrays.
      {R"(["sync","c"])",
       "invalid length 1, expected struct variant EngineCommand::Sync with 2 elements"},
      {R"(["cue","a",12.5])",
       "invalid length 2, expected struct variant EngineCommand::Cue with 3 elements"},
      {R"(["set_eq","b",0,0])",
       "invalid length 3, expected struct variant EngineCommand::SetEq with 4 elements"},
      {R"(["load_track","a"])",
       "invalid length 1, expected struct variant EngineCommand::LoadTrack with 3 elements"},
      {R"(["unload_deck"])",
       "invalid length 0, expected struct variant EngineCommand::UnloadDeck with 1 element"},
      {R"(["set_fx","a",0,"echo",0.5])",
       "invalid length 4, expected struct variant EngineCommand::SetFx with 5 elements"},
      {R"(["set_fx","a",0,"echo",0.5,true,1])",
       "invalid length 6, expected 5 elements in sequence"},
      {R"(["mixer_output"])",
       "invalid length 0, expected struct variant EngineCommand::MixerOutput with 1 element"},
      {R"(["set_crossfader",0.5,1])", "invalid length 2, expected 1 element in sequence"},
      // Kinds: numbers never from strings, booleans only true and false, integers without fraction.
      {R"({"type":"set_pitch_cents","deck":"a","cents":"12"})",
       R"(invalid type: string "12", expected f32)"},
      {R"({"type":"play_pause","deck":"a","playing":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"set_crossfader_reverse","reverse":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"set_headphone_pfl","deck":"c","enabled":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"type":"seek","deck":"a","position_s":"1"})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"type":"load_track","deck":"a","track_id":5,"uri":"/a"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"type":"trigger_sampler","pad_index":3.0,"velocity":1})",
       "invalid type: floating point `3.0`, expected u8"},
      {R"({"type":"trigger_sampler","pad_index":1e0,"velocity":1})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"type":"trigger_sampler","pad_index":256,"velocity":1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"type":"trigger_sampler","pad_index":-1,"velocity":1})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"type":"set_fx","deck":"a","slot":1.0,"fx_type":"echo","wet_dry":0,"enabled":true})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"type":"run_auto_set","style":"club","target_minutes":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"run_auto_set","style":{"club":1},"target_minutes":1})",
       "invalid type: integer `1`, expected unit value"},
      {R"({"type":"run_auto_set","style":{},"target_minutes":1})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"run_auto_set","style":null,"target_minutes":1})",
       "invalid type: null, expected string or map"},
      {R"({"type":"mixer_output","command":"stop_test_tone"})",
       R"(invalid type: string "stop_test_tone", expected internally tagged enum MixerOutputCommand)"},
      {R"({"type":"set_audio_channel_map","map":7})",
       "invalid type: integer `7`, expected struct AudioChannelMap"},
      // A field's value fails before a later repeat of it is seen.
      {R"({"type":"set_crossfader","position":"x","position":0.5})",
       R"(invalid type: string "x", expected f32)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.text), c.message) << c.text;
}

// Values at the edge of a type, empty strings and unusual levels come through as given. Reading
// does not clamp them or check that they make sense for the engine.
TEST(EngineCommandDocument, ReadsBoundaryValuesUnchanged) {
  const float inf = std::numeric_limits<float>::infinity();
  // In an object the optional deck may be left out and then reads as absent, the same as null. In
  // an array its place must be filled: ["sync","c"] is refused for its length.
  EXPECT_EQ(read_ok(R"({"type":"sync","deck":"b"})"), Cmd(Cmd::Sync{DeckId::B, std::nullopt}));
  EXPECT_EQ(read_ok(R"(["sync","c",{"a":null}])"), Cmd(Cmd::Sync{DeckId::C, DeckId::A}));
  EXPECT_EQ(read_ok(R"({"type":"set_tempo","deck":"a","tempo_ratio":1})"),
            Cmd(Cmd::SetTempo{DeckId::A, 1.0}));
  // 1e39 fits a double but is beyond the largest float, about 3.4e38, so it becomes infinity
  // instead of an error. Code that takes a float from a command can therefore meet an infinity.
  EXPECT_EQ(read_ok(R"({"type":"set_pitch_cents","deck":"a","cents":1e39})"),
            Cmd(Cmd::SetPitchCents{DeckId::A, inf}));
  EXPECT_EQ(read_ok(R"({"type":"set_crossfader","position":-1e39})"),
            Cmd(Cmd::SetCrossfader{-inf}));
  EXPECT_EQ(read_ok(R"(["cue","a",12.5,true])"), Cmd(Cmd::Cue{DeckId::A, 12.5, true}));
  EXPECT_EQ(read_ok(R"({"type":"load_track","deck":"d","track_id":"","uri":"/music/a.flac"})"),
            Cmd(Cmd::LoadTrack{DeckId::D, "", "/music/a.flac"}));
  // 255 is the largest slot a u8 holds, and a wet_dry of -2 is kept as it is.
  EXPECT_EQ(
      read_ok(
          R"({"type":"set_fx","deck":"b","slot":255,"fx_type":"echo","wet_dry":-2,"enabled":true})"),
      Cmd(Cmd::SetFx{DeckId::B, 255, FxSlotType::Echo, -2.0f, true}));
  EXPECT_EQ(read_ok(R"({"type":"trigger_sampler","pad_index":3,"velocity":4})"),
            Cmd(Cmd::TriggerSampler{3, 4.0f}));
  // 65535 is the top of the u16 range; 65536 is refused in the test above.
  EXPECT_EQ(read_ok(R"({"type":"run_auto_set","style":"long_blend","target_minutes":65535})"),
            Cmd(Cmd::RunAutoSet{TransitionStyle::LongBlend, 65535}));
  // An empty path reads although it is not absolute; the rule for recording paths lets it through,
  // as the last test shows.
  EXPECT_EQ(read_ok(R"({"type":"start_recording","output_path":"","format":"wav"})"),
            Cmd(Cmd::StartRecording{"", RecordingFormat::Wav}));
  EXPECT_EQ(read_ok(R"({"type":"select_output_device","device_id":""})"),
            Cmd(Cmd::SelectOutputDevice{""}));
  // The inner command has its own tag and may take either shape, whatever the shape of the outer
  // one.
  EXPECT_EQ(read_ok(R"(["mixer_output",["stop_test_tone"]])"),
            Cmd(Cmd::MixerOutput{Mix::StopTestTone{}}));
  EXPECT_EQ(read_ok(R"(["mixer_output",{"type":"stop_test_tone"}])"),
            Cmd(Cmd::MixerOutput{Mix::StopTestTone{}}));
}

// JSON has no notation for infinity or NaN, so the writer puts null in their place and the
// document stays valid. An absent optional is written as null too, not left out.
TEST(EngineCommandDocument, WritesAbsentOptionalsAndNonFiniteNumbersAsNull) {
  EXPECT_EQ(Cmd(Cmd::Sync{DeckId::A, std::nullopt}).to_json(),
            R"({"type":"sync","deck":"a","master_deck":null})");
  EXPECT_EQ(Cmd(Cmd::Sync{DeckId::A, DeckId::D}).to_json(),
            R"({"type":"sync","deck":"a","master_deck":"d"})");
  const std::string inf = Cmd(Cmd::SetCrossfader{std::numeric_limits<float>::infinity()}).to_json();
  EXPECT_EQ(inf, R"({"type":"set_crossfader","position":null})");
  // Writing such a number is one-way: a float field refuses the null, so this command does not
  // survive a round trip.
  EXPECT_EQ(failure_of(inf), "invalid type: null, expected f32");
  // Compared as text because a NaN is not equal to itself, so comparing two commands that hold one
  // would fail.
  EXPECT_EQ(Cmd(Cmd::Seek{DeckId::B, std::nan("")}).to_json(),
            R"({"type":"seek","deck":"b","position_s":null})");
  EXPECT_EQ(Cmd(Cmd::LoadTrack{DeckId::A, "id\n1", "/x\\y"}).to_json(),
            R"({"type":"load_track","deck":"a","track_id":"id\n1","uri":"/x\\y"})");
}

// The rule is tried twice: first on the checking function alone, then through Cmd::from_json in
// both document shapes, to show that reading a start_recording command applies it.
TEST(RecordingOutputPath, RefusesRelativeAndParentPathsFromOutsideInput) {
  struct Case {
    // A std::string and not a char pointer, because one of the paths has a NUL inside it.
    std::string path;
    std::string refusal;  // "" when accepted
  };
  // Only a whole component equal to `..` is refused, so a..b and ..mix.flac pass. A path of
  // nothing but spaces passes like the empty one, while a space before the first slash makes a
  // path relative. The s suffix on the last row keeps the text after the NUL; without it the path
  // would end there and turn into the valid /tmp/mix.wav.
  const Case cases[] = {
      {"/tmp/mix.wav", ""},
      {"/home/dj/sets/a..b/..mix.flac", ""},
      {"", ""},  // the recorder refuses it with its own message
      {"   ", ""},
      {"mix.wav", "invalid recording output path `mix.wav`: the path must be absolute"},
      {"./mix.wav", "invalid recording output path `./mix.wav`: the path must be absolute"},
      {" /tmp/mix.wav", "invalid recording output path ` /tmp/mix.wav`: the path must be absolute"},
      {"/tmp/../etc/mix.wav",
       "invalid recording output path `/tmp/../etc/mix.wav`: the path must not contain `..` "
       "components"},
      {"/tmp/..",
       "invalid recording output path `/tmp/..`: the path must not contain `..` components"},
      {"/../mix.wav",
       "invalid recording output path `/../mix.wav`: the path must not contain `..` components"},
      {"/tmp/mix.wav\0.txt"s,
       "invalid recording output path `/tmp/mix.wav\0.txt`: the path must not contain a NUL character"s},
  };
  for (const auto& c : cases) {
    // The result is empty when the path is accepted and holds the error otherwise, the opposite
    // sense of from_json, whose result is true on success.
    auto refused = check_recording_output_path(c.path);
    EXPECT_EQ(refused ? refused->to_string() : "", c.refusal) << c.path;
  }
  auto cmd = Cmd::from_json(
      R"({"type":"start_recording","output_path":"/music/../mix.wav","format":"wav"})");
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error().text(),
            "invalid recording output path `/music/../mix.wav`: the path must not contain `..` "
            "components at line 1 "
            "column 1");
  EXPECT_EQ(failure_of(R"(["start_recording","rec/mix.wav","wav"])"),
            "invalid recording output path `rec/mix.wav`: the path must be absolute");
  EXPECT_EQ(
      failure_of(R"(["start_recording","/tmp/a\u0000b.wav","wav"])"),
      "invalid recording output path `/tmp/a\0b.wav`: the path must not contain a NUL character"s);
}
