// The lighting frame export: replies, override and blackout, and what reaches a listener on
// loopback. Nothing here is sent to a broadcast address or off this machine.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lighting/bridge.h"
#include "lighting/packets.h"
#include "lighting_support.h"

namespace kavrel::engine::lighting {
namespace export_test {

using kavrel::lighting_test::base_request;
using kavrel::lighting_test::lighting_reply;
using kavrel::lighting_test::lighting_reply_text;
using kavrel::lighting_test::LoopbackListener;
using nlohmann::json;

// Sends JSON requests through the export and checks the JSON reply and, where a request transmits,
// the datagram that arrives. Most requests start as base_request with a few keys changed, so a
// case shows only what matters to it. LoopbackListener gives the target address and hands over one
// datagram per receive call, so each send has to be matched by one receive or the next case reads
// a stale packet. The sequence byte at offset 12 tells which request a packet came from.
const json kOverride = {{"r", 11}, {"g", 22}, {"b", 33}, {"dimmer", 44}, {"strobe", 0}, {"pan", 66}, {"tilt", 77}};

TEST(LightingExport, AnswersTheFrameWithSortedKeysAndTheWledText) {
  // Compared as text because parsing would hide the key order. The wledJson value is itself a
  // string of JSON, so its quotes are escaped and its keys keep their own order: on, bri, seg.
  EXPECT_EQ(lighting_reply_text(base_request().dump().c_str()),
            R"({"artNetHeaderLen":18,"artNetPacketLen":530,)"
            R"("frame":{"b":99,"dimmer":180,"g":46,"pan":71,"protocol":"art_net_dmx","r":255,"strobe":220,"tilt":76,"universe":3},)"
            R"("ok":true,"transmitError":null,"transmitted":false,)"
            R"("wledJson":"{\"on\":true,\"bri\":180,\"seg\":[{\"col\":[[255,46,99]],\"fx\":23}]}"})");

  auto dark = base_request();
  dark["bridge"]["masterDimmer"] = 0;
  dark["bridge"]["strobeArmed"] = false;
  // A dimmer of 0 turns "on" to false, yet the colour stays 255, 46, 99: this text carries
  // brightness apart in "bri" and does not scale the colour. The effect is 23 while the strobe is
  // above 0, otherwise 0.
  EXPECT_EQ(lighting_reply(dark)["wledJson"], R"({"on":false,"bri":0,"seg":[{"col":[[255,46,99]],"fx":0}]})");
}

TEST(LightingExport, RefusesNullAndInvalidRequestsWithFixedSentences) {
  const std::string null_reply = R"({"error":"null lighting JSON","ok":false})";
  const std::string invalid_reply = R"({"error":"invalid lighting request JSON","ok":false})";
  EXPECT_EQ(lighting_reply_text(nullptr), null_reply);
  // The byte 0xff cannot occur in UTF-8, and such text gets the same answer as a null pointer, not
  // the one for a bad request.
  EXPECT_EQ(lighting_reply_text("{\"phrase\":\"\xff\"}"), null_reply);
  auto breakdown = base_request();
  breakdown["phrase"] = "breakdown";
  auto no_bar = base_request();
  no_bar.erase("barIndex");
  auto no_tilt = base_request();
  // An override has to be complete: without tilt the whole request is refused, and no value is
  // filled in. The empty string in the list below is a bad request too, unlike the null pointer.
  no_tilt["manualOverride"] = kOverride;
  no_tilt["manualOverride"].erase("tilt");
  for (const auto& request : {breakdown.dump(), no_bar.dump(), no_tilt.dump(), std::string("[]"), std::string("")})
    EXPECT_EQ(lighting_reply_text(request.c_str()), invalid_reply) << request;
}

// Override, blackout and enabled together: which frame is answered and whether anything is sent.
// Every request that should send nothing is followed by one that sends, so the first datagram the
// listener sees tells whether the earlier request sent anything.
TEST(LightingExport, OverrideBlackoutAndEnabledDecideTheFrameAndTheSend) {
  struct Case {
    const char* name;
    bool enabled, blackout, with_override;
    const char* expected;  // "dark", "override" or "evaluated"
    bool sends;
  };
  // For the frame, blackout beats the override, and the override beats a disabled bridge. Sending
  // depends on enabled alone, so a blacked-out bridge that is enabled still transmits its dark
  // frame.
  const Case cases[] = {
      {"enabled, no override", true, false, false, "evaluated", true},
      {"enabled with override", true, false, true, "override", true},
      {"blackout ignores the override", true, true, true, "dark", true},
      {"blackout", true, true, false, "dark", true},
      {"disabled without override is dark and silent", false, false, false, "dark", false},
      {"disabled shows the override but sends nothing", false, false, true, "override", false},
      {"disabled and blacked out", false, true, true, "dark", false},
  };
  LoopbackListener listener;
  // Raised before each use, so each request has its own number. Seven cases and three markers end
  // at 110, well short of the wrap to 0, which would be sent as 1.
  std::uint8_t sequence = 100;
  for (const auto& c : cases) {
    auto request = base_request();
    request["bridge"]["enabled"] = c.enabled;
    request["bridge"]["blackout"] = c.blackout;
    if (c.with_override) request["manualOverride"] = kOverride;
    request["transmit"] = true;
    request["targetHost"] = listener.address();
    request["sequence"] = ++sequence;
    const json reply = lighting_reply(request);
    ASSERT_EQ(reply["ok"], true) << c.name;
    const json& frame = reply["frame"];
    const std::string expected = c.expected;
    if (expected == "dark") {
      EXPECT_EQ(frame, (json{{"r", 0}, {"g", 0}, {"b", 0}, {"dimmer", 0}, {"strobe", 0}, {"pan", 128},
                             {"tilt", 128}, {"universe", 3}, {"protocol", "art_net_dmx"}}))
          << c.name;
    } else if (expected == "override") {
      // An override names only light values; universe and protocol still come from the bridge.
      json with_place = kOverride;
      with_place["universe"] = 3;
      with_place["protocol"] = "art_net_dmx";
      EXPECT_EQ(frame, with_place) << c.name;
      EXPECT_EQ(reply["wledJson"], R"({"on":true,"bri":44,"seg":[{"col":[[11,22,33]],"fx":0}]})") << c.name;
    } else {
      EXPECT_EQ(frame["r"], 255) << c.name;
      EXPECT_EQ(frame["strobe"], 220) << c.name;
    }
    EXPECT_EQ(reply["transmitted"], c.sends) << c.name;
    // Staying silent because the bridge is disabled is not an error, so this is null for the cases
    // that send nothing as well.
    EXPECT_TRUE(reply["transmitError"].is_null()) << c.name;

    if (!c.sends) {
      // Waiting for a packet that should not come would prove little and take time. The marker
      // does arrive, and if the silent case had sent something, that packet would be first in line
      // with the lower sequence number.
      auto marker = base_request();
      marker["transmit"] = true;
      marker["targetHost"] = listener.address();
      marker["sequence"] = ++sequence;
      ASSERT_EQ(lighting_reply(marker)["transmitted"], true);
    }
    const auto packet = listener.receive();
    ASSERT_TRUE(packet) << c.name;
    ASSERT_EQ(packet->size(), 530u);
    EXPECT_EQ((*packet)[12], sequence) << c.name << ": an earlier request sent a packet";
    if (c.sends) {
      // The packet carries the answered frame.
      EXPECT_EQ(int((*packet)[18]), frame["dimmer"].get<int>()) << c.name;
      EXPECT_EQ(int((*packet)[19]), frame["r"].get<int>()) << c.name;
    }
  }
}

// Reads the answered frame back through the engine's own JSON reader, so that it can be passed to
// the packet builders. The check is EXPECT because ASSERT cannot be used in a function that
// returns a value; after a failure the caller goes on with a default frame.
LightingCueFrame frame_of(const json& reply) {
  auto parsed = contracts::json::read(reply["frame"].dump(), [](contracts::json::Value v) {
    return LightingCueFrame::from_json_value(v);
  });
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : LightingCueFrame{};
}

TEST(LightingExport, SendsArtDmxWithSequenceUniverseAndPatch) {
  LoopbackListener listener;
  struct Case {
    const char* name;
    json sequence;  // null: key absent
    std::uint8_t sent_sequence;
    json fixtures;  // null: key absent
    const char* protocol;
  };
  // Neither fixture has an "enabled" key, and the expected list below sets it to true, so a
  // missing key must count as enabled.
  const json patch = json::array({{{"name", "spot"}, {"startChannel", 505}, {"channelCount", 8}, {"group", "g"}},
                                  {{"name", "wash"}, {"startChannel", 0}, {"channelCount", 4}, {"group", "g"}}});
  const Case cases[] = {
      {"no sequence and no fixtures", nullptr, 1, nullptr, "art_net_dmx"},
      {"sequence 0 is sent as 1", 0, 1, json::array(), "sound_switch_cue"},
      {"sequence 255 stays", 255, 255, nullptr, "art_net_dmx"},
      {"a patch lays out the universe", 42, 42, patch, "sound_switch_cue"},
  };
  for (const auto& c : cases) {
    auto request = base_request();
    request["bridge"]["universe"] = 0x0103;
    request["bridge"]["protocol"] = c.protocol;
    request["transmit"] = true;
    request["targetHost"] = listener.address();
    // An absent key and the value 0 both have to go out as sequence 1. In the same way, absent
    // fixtures and an empty array both lead to the default layout.
    if (!c.sequence.is_null()) request["sequence"] = c.sequence;
    if (!c.fixtures.is_null()) request["fixtures"] = c.fixtures;
    const json reply = lighting_reply(request);
    ASSERT_EQ(reply["transmitted"], true) << c.name << ": " << reply["transmitError"];
    const auto frame = frame_of(reply);
    const std::vector<DmxFixturePatch> fixtures =
        c.fixtures.is_array() && !c.fixtures.empty()
            ? std::vector<DmxFixturePatch>{{"spot", 505, 8, "g", true}, {"wash", 0, 4, "g", true}}
            : std::vector<DmxFixturePatch>{};
    // Built from the answered frame, so the test does not depend on the evaluated colours. The
    // literal byte checks that follow do not rely on these builders and would catch a mistake made
    // on both sides.
    const auto expected =
        artdmx_packet(frame, c.sent_sequence, LightingBridge::build_dmx512_universe_with_fixtures(frame, fixtures));
    const auto packet = listener.receive();
    ASSERT_TRUE(packet) << c.name;
    EXPECT_EQ(*packet, std::vector<std::uint8_t>(expected.begin(), expected.end())) << c.name;
    EXPECT_EQ((*packet)[12], c.sent_sequence) << c.name;
    EXPECT_EQ((*packet)[14], 0x03) << c.name;
    EXPECT_EQ((*packet)[15], 0x01) << c.name;
    if (fixtures.empty()) {
      EXPECT_EQ((*packet)[17 + 8], 255) << c.name;
      EXPECT_EQ((*packet)[17 + 16], 180) << c.name;
    } else {
      EXPECT_EQ((*packet)[17 + 512], 255) << c.name;      // last channel of the spot at 505
      EXPECT_EQ((*packet)[17 + 1], frame.r) << c.name;    // the wash at channel 1
      EXPECT_EQ((*packet)[17 + 16], 0) << c.name;         // no default layout
    }
  }
}

// Both protocols share one packet, which has no room for strobe, pan or tilt. The dimmer is worked
// into the colour there: 255 * 128 / 255 = 128 and 128 * 128 / 255 = 64.25, so 64. The JSON text
// keeps 255, 128, 0 and gives 128 as brightness.
TEST(LightingExport, SendsWledRealtimeForWledAndHue) {
  LoopbackListener listener;
  for (const char* protocol : {"wled_udp", "philips_hue"}) {
    auto request = base_request();
    request["bridge"]["protocol"] = protocol;
    request["manualOverride"] = {{"r", 255}, {"g", 128}, {"b", 0}, {"dimmer", 128},
                                 {"strobe", 200}, {"pan", 1}, {"tilt", 2}};
    request["transmit"] = true;
    request["targetHost"] = listener.address();
    const json reply = lighting_reply(request);
    ASSERT_EQ(reply["transmitted"], true) << protocol << ": " << reply["transmitError"];
    EXPECT_EQ(reply["wledJson"], R"({"on":true,"bri":128,"seg":[{"col":[[255,128,0]],"fx":23}]})");
    std::vector<std::uint8_t> expected = {2, 2};
    for (int light = 0; light < 16; ++light) expected.insert(expected.end(), {128, 64, 0});
    const auto packet = listener.receive();
    ASSERT_TRUE(packet) << protocol;
    EXPECT_EQ(*packet, expected) << protocol;
  }
}

TEST(LightingExport, SendFailuresAreReportedInsideAnOkReply) {
  // A host without a port gets 6454 for the Art-Net protocols and 21324 for the WLED ones; a host
  // with a port keeps it, even when it is no number or, like 70000, exceeds 65535. The error text
  // starts with wled for philips_hue and with artnet for sound_switch_cue.
  struct Case {
    const char* protocol;
    const char* host;
    const char* prefix;
  };
  // Names under .invalid never resolve (the final dot keeps search domains off); the port shows
  // which default was appended.
  const Case cases[] = {
      {"art_net_dmx", "no-such-host.invalid.", "artnet send_to no-such-host.invalid.:6454: "},
      {"sound_switch_cue", "no-such-host.invalid.:7000", "artnet send_to no-such-host.invalid.:7000: "},
      {"wled_udp", "no-such-host.invalid.", "wled send_to no-such-host.invalid.:21324: "},
      {"philips_hue", "no-such-host.invalid.:7000", "wled send_to no-such-host.invalid.:7000: "},
      {"art_net_dmx", "127.0.0.1:notaport", "artnet send_to 127.0.0.1:notaport: "},
      {"wled_udp", "127.0.0.1:70000", "wled send_to 127.0.0.1:70000: "},
  };
  for (const auto& c : cases) {
    auto request = base_request();
    request["bridge"]["protocol"] = c.protocol;
    request["transmit"] = true;
    request["targetHost"] = c.host;
    const json reply = lighting_reply(request);
    // A failed send does not make the request fail: the reply stays ok, and only transmitted and
    // transmitError tell of it.
    EXPECT_EQ(reply["ok"], true) << c.host;
    EXPECT_EQ(reply["transmitted"], false) << c.host;
    ASSERT_TRUE(reply["transmitError"].is_string()) << c.host;
    const auto error = reply["transmitError"].get<std::string>();
    // rfind with position 0 matches at the start only, which makes it a prefix test. What follows
    // depends on the system's resolver, so the next check asks only that it is not empty.
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), std::string(c.prefix).size()) << "the resolver's reason is missing: " << error;
  }
}

}  // namespace export_test
}  // namespace kavrel::engine::lighting
