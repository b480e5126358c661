// The telemetry and audio device list readers, fed documents written by the contracts' own writer
// and then edited.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "schema/telemetry_read.h"

namespace kavrel::hw::reader_tests {

using nlohmann::ordered_json;

// Each test edits a document the contract's own writer produced from a default telemetry, so a
// refusal comes from the edit and not from a hand-written base. The ordered type keeps the
// writer's key order when the document is dumped again.
ordered_json base_telemetry() {
  auto text = contracts::EngineTelemetry{}.to_json();
  EXPECT_TRUE(text);
  return ordered_json::parse(*text);
}

// Folds both outcomes into one string, so a table row can compare success and failure alike:
// "<read>" for a document that was read, the reader's error text otherwise.
std::string failure(std::string_view text) {
  auto read = parse_engine_telemetry(text);
  return read ? std::string("<read>") : read.error().text();
}

TEST(TelemetryReader, WrittenDocumentReadsBack) {
  const auto doc = base_telemetry();
  auto read = parse_engine_telemetry(doc.dump());
  ASSERT_TRUE(read) << read.error().text();
  // Decks are held by position, so index 2 is deck C.
  EXPECT_EQ(read->decks[2].deck, contracts::DeckId::C);
  EXPECT_EQ(read->valid_mask, 0u);
}

TEST(TelemetryReader, ShapesAndFailures) {
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> edit;
    const char* fails_with;  // null: reads
  };
  // Absent and null differ: a missing validMask reads, a null one is refused. A phraseBeat of 256
  // is a bad value, while a phraseBar of 1.5 is already a bad type. Camelot number 0 reads, so the
  // reader leaves that range unchecked. The level 1e39 is finite as a double but beyond the
  // largest float, about 3.4e38, and is refused like an infinite one.
  const Case cases[] = {
      {"three decks", [](ordered_json& d) { d["decks"].erase(3); }, "invalid length 3"},
      {"five decks", [](ordered_json& d) { d["decks"].push_back(d["decks"][0]); }, "invalid length 5"},
      {"validMask absent", [](ordered_json& d) { d.erase("validMask"); }, nullptr},
      {"validMask null", [](ordered_json& d) { d["validMask"] = nullptr; }, "invalid type: null"},
      {"missing sequence", [](ordered_json& d) { d.erase("sequence"); }, "missing field `sequence`"},
      {"phraseBeat 256", [](ordered_json& d) { d["decks"][0]["phraseBeat"] = 256; }, "invalid value"},
      {"phraseBar 1.5", [](ordered_json& d) { d["decks"][0]["phraseBar"] = 1.5; }, "invalid type"},
      {"unknown eqMode", [](ordered_json& d) { d["decks"][0]["eqMode"] = "flat"; }, "unknown variant `flat`"},
      {"deck name upper case", [](ordered_json& d) { d["decks"][0]["deck"] = "A"; }, "unknown variant `A`"},
      {"unknown nested key skipped",
       [](ordered_json& d) { d["decks"][1]["future"] = {{"x", {1, {2, 3}}}, {"y", nullptr}}; }, nullptr},
      {"camelot 0A", [](ordered_json& d) { d["decks"][0]["camelotKey"] = {{"number", 0}, {"mode", "A"}}; }, nullptr},
      {"camelot mode a", [](ordered_json& d) { d["decks"][0]["camelotKey"] = {{"number", 1}, {"mode", "a"}}; },
       "unknown variant `a`"},
      {"meter -inf", [](ordered_json& d) { d["decks"][0]["preFaderPeak"] = {"-inf", -12.5}; }, nullptr},
      {"meter -INF", [](ordered_json& d) { d["decks"][0]["preFaderPeak"] = {"-INF", 0}; }, "dBFS must be finite or -inf"},
      {"meter 1e39", [](ordered_json& d) { d["decks"][0]["postFaderRms"] = {1e39, 0}; }, "dBFS must be finite or -inf"},
      {"meter true", [](ordered_json& d) { d["decks"][0]["preFaderRms"] = {true, 0}; },
       "data did not match any variant of untagged enum Value"},
      {"meter of three", [](ordered_json& d) { d["decks"][0]["preFaderRms"] = {0, 0, 0}; }, "invalid length 3"},
      {"five stem gains", [](ordered_json& d) { d["decks"][0]["stemGains"] = {1, 1, 1, 1, 1}; }, "invalid length 5"},
  };
  for (const auto& c : cases) {
    // A new document for each case keeps one edit from leaking into the next.
    auto doc = base_telemetry();
    c.edit(doc);
    const std::string got = failure(doc.dump());
    if (c.fails_with == nullptr) {
      EXPECT_EQ(got, "<read>") << c.name;
    } else {
      // Only a fragment has to match, so the reader may add a position or other detail around it.
      EXPECT_NE(got.find(c.fails_with), std::string::npos) << c.name << ": " << got;
    }
  }
}

TEST(TelemetryReader, ValuesAndOptionalsAsRead) {
  auto doc = base_telemetry();
  // An integer in the JSON must be accepted for a floating-point field and read as 128.0.
  doc["decks"][0]["bpm"] = 128;
  doc["decks"][0]["preFaderPeak"] = {"-inf", -12.5};
  doc["decks"][0]["camelotKey"] = {{"number", 0}, {"mode", "B"}};
  // Deck 1 holds only its seventeen required keys.
  ordered_json minimal;
  // Copying the values from the written deck keeps them valid, so leaving out the other keys is
  // the only change under test.
  for (const char* key : {"deck", "isLoaded", "isPlaying", "playheadS", "durationS", "bpm", "tempoRatio", "phaseNorm",
                          "phraseBar", "phraseBeat", "eqMode", "stemGains", "stemsReady", "vuLeft", "vuRight",
                          "pflEnabled", "remainingWarning"}) {
    minimal[key] = doc["decks"][1][key];
  }
  doc["decks"][1] = minimal;
  auto read = parse_engine_telemetry(doc.dump());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->decks[0].bpm, 128.0);
  ASSERT_TRUE(read->decks[0].pre_fader_peak);
  // The text "-inf" becomes a real negative infinity. The sign is checked as well because isinf
  // also holds for positive infinity.
  EXPECT_TRUE(std::isinf((*read->decks[0].pre_fader_peak)[0]) && (*read->decks[0].pre_fader_peak)[0] < 0);
  EXPECT_EQ((*read->decks[0].pre_fader_peak)[1], -12.5f);
  EXPECT_EQ(read->decks[0].camelot_key->number, 0);
  const auto& d = read->decks[1];
  // An absent optional key leaves its member empty instead of failing the read.
  EXPECT_FALSE(d.track_id || d.camelot_key || d.active_loop || d.pre_fader_peak || d.key_lock || d.sync_mode ||
               d.transport_pending);
}

TEST(TelemetryReader, DuplicatesAndTrailingText) {
  const std::string text = base_telemetry().dump();
  std::string dup = text;
  // The repeated key has to be spliced into the text, since assigning through the JSON object
  // would overwrite the first value. The search stops at the first "bpm", and the insertion puts a
  // second one directly before it.
  const auto at = dup.find("\"bpm\":");
  ASSERT_NE(at, std::string::npos);
  dup.insert(at, "\"bpm\":1,");
  EXPECT_NE(failure(dup).find("duplicate field `bpm`"), std::string::npos) << failure(dup);
  // Whitespace may follow the document, but a second value may not.
  EXPECT_EQ(failure(text + " \n\t"), "<read>");
  EXPECT_NE(failure(text + " {}").find("trailing characters"), std::string::npos);
}

TEST(DeviceListReader, ReadsListsAndRefusesMissingKeys) {
  auto empty = parse_audio_device_list("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const std::string device =
      R"({"id":"pa:default","name":"Default","driver":"port_audio","outputChannels":2,"inputChannels":0,)"
      R"("sampleRate":48000,"transport":"built_in","isVirtual":false})";
  // The same entry given twice yields two devices: the reader does not merge equal ids.
  auto two = parse_audio_device_list("[" + device + "," + device + "]");
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_EQ(two->size(), 2u);
  std::string missing = device;
  // The leading comma is removed with the key, so the text stays well-formed JSON and only the
  // missing field can be refused.
  missing.replace(missing.find(",\"isVirtual\":false"), std::string(",\"isVirtual\":false").size(), "");
  auto read = parse_audio_device_list("[" + missing + "]");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().text().find("missing field `isVirtual`"), std::string::npos) << read.error().text();
  std::string negative = device;
  // Swaps the five characters of the sample rate for -1, which is valid JSON but not an acceptable
  // rate.
  negative.replace(negative.find("48000"), 5, "-1");
  EXPECT_FALSE(parse_audio_device_list("[" + negative + "]"));
}

}  // namespace kavrel::hw::reader_tests
