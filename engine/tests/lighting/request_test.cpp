// Strict reading of the lighting request and its records.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "contracts/json/reader.h"
#include "lighting/request.h"
#include "lighting_support.h"

namespace kavrel::engine::lighting {
namespace request_test {

using kavrel::lighting_test::base_request;
using nlohmann::json;

// Feeds JSON text to read_light_request and checks either the values it yields or that it refuses
// the text. The cases start from base_request(), a valid request with only the required members,
// and then add, replace or remove one part, so a failure points at that part. Hand-written strings
// cover what a json object cannot hold, such as a repeated key, and the positional array forms.
// The last test leaves requests aside and takes a LightingCueFrame through its writer and back
// through its reader.
TEST(LightingRequest, ReadsEveryKeyAndItsDefaults) {
  auto minimal = read_light_request(base_request().dump());
  // ASSERT stops the test here on a refusal, so the lines below never dereference a result that
  // holds an error.
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(minimal->phrase, LightingPhrase::drop);
  EXPECT_EQ(minimal->bar_index, 6u);
  EXPECT_EQ(minimal->bridge.universe, 3);
  EXPECT_EQ(minimal->bridge.master_dimmer, 180);
  EXPECT_TRUE(minimal->bridge.strobe_armed);
  // From here on the members are absent from base_request(), so these values are the reader's
  // defaults: sequence 0, no transmit, no host, no override and no fixtures.
  EXPECT_EQ(minimal->sequence, 0);
  EXPECT_FALSE(minimal->transmit);
  EXPECT_FALSE(minimal->target_host);
  EXPECT_FALSE(minimal->manual_override);
  EXPECT_TRUE(minimal->fixtures.empty());

  auto full = base_request();
  // 255 is the largest sequence the reader takes; the refusal test below sends 256.
  full["sequence"] = 255;
  full["transmit"] = true;
  full["targetHost"] = "10.0.0.5:7000";
  full["manualOverride"] = {{"r", 1}, {"g", 2}, {"b", 3}, {"dimmer", 4}, {"strobe", 5}, {"pan", 6}, {"tilt", 7}};
  // The first fixture leaves out "enabled" and must read as true, while the second sets it to
  // false, so both the default and an explicit value are seen. Start channel 0 is accepted by the
  // reader as well.
  full["fixtures"] = json::array({{{"name", "wash"}, {"startChannel", 9}, {"channelCount", 4}, {"group", "back"}},
                                  {{"name", "spot"}, {"startChannel", 0}, {"channelCount", 8}, {"group", "front"},
                                   {"enabled", false}}});
  // Unknown members of the request are skipped, even when they hold an object; the read must still
  // succeed.
  full["unknownKey"] = {{"anything", 1}};
  auto read = read_light_request(full.dump());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->sequence, 255);
  EXPECT_TRUE(read->transmit);
  EXPECT_EQ(read->target_host, "10.0.0.5:7000");
  // The seven values differ, so two swapped channels would break the equality.
  EXPECT_EQ(read->manual_override, (ManualLightingOverride{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(read->fixtures.size(), 2u);
  EXPECT_EQ(read->fixtures[0], (DmxFixturePatch{"wash", 9, 4, "back", true}));
  EXPECT_EQ(read->fixtures[1], (DmxFixturePatch{"spot", 0, 8, "front", false}));

  // The array forms, values in field order.
  const std::string array_form =
      R"([[true,"wled_udp",65535,255,false,true],"break",0.25,0.5,4294967295,7,true,null,)"
      R"([9,8,7,6,5,4,3],[["par",512,4,"g",true]]])";
  // The outer order is bridge, phrase, beatPhase, bassEnergy, barIndex, sequence, transmit,
  // targetHost, manualOverride, fixtures. The nested records are arrays too, so
  // "par",512,4,"g",true is name, start channel, channel count, group and enabled. Universe 65535,
  // dimmer 255 and bar 4294967295 are the largest values accepted.
  auto arrays = read_light_request(array_form);
  ASSERT_TRUE(arrays) << arrays.error().text();
  EXPECT_EQ(arrays->bridge, (LightingBridge{true, LightingProtocol::wled_udp, 65535, 255, false, true}));
  EXPECT_EQ(arrays->phrase, LightingPhrase::break_);
  EXPECT_FLOAT_EQ(arrays->beat_phase, 0.25f);
  EXPECT_EQ(arrays->bar_index, 4294967295u);
  EXPECT_FALSE(arrays->target_host);
  EXPECT_EQ(arrays->manual_override, (ManualLightingOverride{9, 8, 7, 6, 5, 4, 3}));
  EXPECT_EQ(arrays->fixtures.at(0), (DmxFixturePatch{"par", 512, 4, "g", true}));

  // Null override and host are the same as absent ones; an enumeration may be {"name":null}.
  auto nulls = base_request();
  nulls["manualOverride"] = nullptr;
  nulls["targetHost"] = nullptr;
  // Builds {"phrase":{"outro":null}}, the object spelling of an enumeration value, which must read
  // the same as the plain text "outro".
  nulls["phrase"] = {{"outro", nullptr}};
  auto read_nulls = read_light_request(nulls.dump());
  ASSERT_TRUE(read_nulls) << read_nulls.error().text();
  EXPECT_FALSE(read_nulls->manual_override);
  EXPECT_FALSE(read_nulls->target_host);
  EXPECT_EQ(read_nulls->phrase, LightingPhrase::outro);
}

// Each row breaks one rule of an otherwise valid request. The numeric rows sit just past a limit,
// for example 256 for a dimmer whose largest value is 255. Only the refusal is checked, not the
// error text.
TEST(LightingRequest, RefusesMalformedRequests) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Assigning through a JSON pointer creates the member when it is missing. That lets the same
  // helper replace "/phrase" and add "/sequence" or "/fixtures", which the base request does not
  // have.
  const auto with = [](const json::json_pointer& at, json value) {
    auto r = base_request();
    r[at] = std::move(value);
    return r.dump();
  };
  // Erases the last name of the pointer from its parent object. For "/bridge/blackout" the parent
  // is the bridge; for "/barIndex" it is the whole request.
  const auto without = [](const json::json_pointer& at) {
    auto r = base_request();
    r[at.parent_pointer()].erase(at.back());
    return r.dump();
  };
  const json full_override = {{"r", 1}, {"g", 2}, {"b", 3}, {"dimmer", 4}, {"strobe", 5}, {"pan", 6}, {"tilt", 7}};
  json no_tilt = full_override;
  no_tilt.erase("tilt");
  // Kept as text for the rows that json values cannot express. The duplicate row drops the leading
  // brace with substr(1) and puts another "phrase":"drop" in front, so the same value appears
  // twice and the repetition alone must cause the refusal.
  const std::string base = base_request().dump();
  const Case cases[] = {
      {"not JSON", "{"},
      {"trailing characters", base + " x"},
      {"not an object or array", "42"},
      {"missing barIndex", without("/barIndex"_json_pointer)},
      {"missing bridge", without("/bridge"_json_pointer)},
      {"bridge missing blackout", without("/bridge/blackout"_json_pointer)},
      {"duplicate phrase", R"({"phrase":"drop",)" + base.substr(1)},
      {"phrase breakdown", with("/phrase"_json_pointer, "breakdown")},
      {"phrase by number", with("/phrase"_json_pointer, 3)},
      {"protocol unknown", with("/bridge/protocol"_json_pointer, "dmx")},
      {"masterDimmer 256", with("/bridge/masterDimmer"_json_pointer, 256)},
      {"universe 65536", with("/bridge/universe"_json_pointer, 65536)},
      {"universe negative", with("/bridge/universe"_json_pointer, -1)},
      {"enabled as text", with("/bridge/enabled"_json_pointer, "true")},
      {"barIndex beyond 32 bits", with("/barIndex"_json_pointer, 4294967296LL)},
      {"barIndex with a fraction", with("/barIndex"_json_pointer, 1.5)},
      {"beatPhase as text", with("/beatPhase"_json_pointer, "0.5")},
      {"sequence 256", with("/sequence"_json_pointer, 256)},
      {"transmit as number", with("/transmit"_json_pointer, 1)},
      {"targetHost as number", with("/targetHost"_json_pointer, 5)},
      {"override without tilt", with("/manualOverride"_json_pointer, no_tilt)},
      {"override value 300", with("/manualOverride"_json_pointer, [&] {
         auto o = full_override;
         // Only pan leaves the 0 to 255 range; the other six channels stay valid, so the refusal
         // must come from this one.
         o["pan"] = 300;
         return o;
       }())},
      {"fixtures null", with("/fixtures"_json_pointer, nullptr)},
      {"fixtures as object", with("/fixtures"_json_pointer, json::object())},
      {"fixture without group",
       with("/fixtures"_json_pointer, json::array({{{"name", "a"}, {"startChannel", 1}, {"channelCount", 8}}}))},
      {"fixture startChannel 65536",
       with("/fixtures"_json_pointer,
            json::array({{{"name", "a"}, {"startChannel", 65536}, {"channelCount", 8}, {"group", "g"}}}))},
      {"fixture channelCount 256",
       with("/fixtures"_json_pointer,
            json::array({{{"name", "a"}, {"startChannel", 1}, {"channelCount", 256}, {"group", "g"}}}))},
      {"fixture enabled null",
       with("/fixtures"_json_pointer,
            json::array({{{"name", "a"}, {"startChannel", 1}, {"channelCount", 8}, {"group", "g"}, {"enabled", nullptr}}}))},
      {"array form too short", R"([[true,"wled_udp",1,255,false,true],"drop",0.5,0.5])"},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_light_request(c.text)) << c.name << ": " << c.text;
}

TEST(LightingRecords, FrameReadsBackWhatItWrites) {
  LightingCueFrame frame = kavrel::lighting_test::sample_frame();
  // Replaces the sample's universe with the largest 16-bit value, so a narrower or signed type on
  // the way would change it.
  frame.universe = 65535;
  frame.protocol = LightingProtocol::philips_hue;
  const std::string text = frame.to_json().dump();
  // The keys come out in alphabetical order because nlohmann::json sorts object members by
  // default, not in the order the fields are declared.
  EXPECT_EQ(text,
            R"({"b":3,"dimmer":4,"g":2,"pan":6,"protocol":"philips_hue","r":1,"strobe":5,"tilt":7,"universe":65535})");
  auto back = contracts::json::read(text, [](contracts::json::Value v) { return LightingCueFrame::from_json_value(v); });
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, frame);
  // The array form follows field order instead: r, g, b, dimmer, strobe, pan, tilt, universe,
  // protocol. It must give the same frame as the object text above.
  auto array = contracts::json::read(R"([1,2,3,4,5,6,7,65535,"philips_hue"])", [](contracts::json::Value v) {
    return LightingCueFrame::from_json_value(v);
  });
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, frame);
}

}  // namespace request_test
}  // namespace kavrel::engine::lighting
