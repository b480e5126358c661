/*
 * Checks the channel map rules and the device descriptor, list and record conversions on small
 * hand-made inputs. Most cases go from JSON text or a device made by the device helper through one
 * call to an exact message, value or JSON text. Expected messages use the empty string for
 * success, so a failure that should not occur shows its own text in the test output. The list
 * tests share one theme: filters drop entries but leave the rest in their incoming order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "contracts/audio_devices.h"
#include "contracts/audio_routing.h"

namespace kavrel::contracts {
namespace {

// A parse failure is recorded with EXPECT, so the test carries on with a default map instead of
// stopping. The conditional around error() matters because the message is streamed only on
// failure, and the error is read only when there is one.
AudioChannelMap map_of(const char* text) {
  auto map = AudioChannelMap::from_json(text);
  EXPECT_TRUE(map) << text << ": " << (map ? "" : map.error().text());
  return map ? *map : AudioChannelMap{};
}

TEST(AudioChannelMapCheck, ValidatesAgainstTheDeviceChannelCounts) {
  struct Case {
    std::uint16_t outputs, inputs;
    const char* message;  // empty: passes
  };
  const char* kNoInputs = R"("input":[null,null,null,null,null,null,null,null])";
  // Builds the JSON around the output pairs under test. The pairs[0] check leaves out the comma
  // when no pairs are given, so with("") still yields valid JSON, starting {"splitMono":false.
  const auto with = [&](const char* pairs, bool split = false) {
    return std::string("{") + pairs + (pairs[0] ? "," : "") + "\"splitMono\":" + (split ? "true" : "false") +
           "," + kNoInputs + "}";
  };
  // The rows fix several limits. Indices are zero-based, so input 2 fails on a device with two
  // inputs and input 1 passes. A pair may not repeat its own channel, as in [1,1]. On a device
  // with 64 outputs, [30,31] passes and [32,33] fails, so the map stops at 32 channels whatever
  // the device offers. Master [9,9] with split mono on four outputs breaks three rules, and the
  // stereo rule is the one reported.
  const std::pair<std::string, Case> cases[] = {
      {with(""), {0, 0, ""}},
      {with(R"("master":[0,1])"), {2, 0, ""}},
      {with(R"("master":[0,1],"cue":[1,0])"), {2, 0, "output channel pairs must not overlap"}},
      {with(R"("cue":[2,3])"), {2, 0, "output channel is not available on this device"}},
      {with(R"("master":[1,1])"), {2, 0, "output channel pairs must not overlap"}},
      {with(R"("booth":[32,33])"), {64, 0, "output channel is not available on this device"}},
      {with(R"("booth":[30,31])"), {64, 0, ""}},
      {with(R"("master":[9,9])", true), {4, 0, "split mono requires a stereo device"}},
      {with(R"("master":[0,1])", true), {2, 0, ""}},
      {R"({"splitMono":false,"input":[null,2,null,null,null,null,null,null]})", {2, 2, "input channel is not available on this device"}},
      {R"({"splitMono":false,"input":[null,1,null,null,null,null,null,null]})", {2, 2, ""}},
  };
  for (const auto& [text, c] : cases) {
    const auto failure = map_of(text.c_str()).validate(c.outputs, c.inputs);
    // validate returns an empty optional on success, which is turned into an empty string so one
    // comparison serves both outcomes.
    EXPECT_EQ(failure ? std::string(*failure) : std::string(), c.message) << text;
  }
}

TEST(AudioChannelMapCheck, HasInputs) {
  EXPECT_FALSE(map_of(R"({"splitMono":false,"input":[null,null,null,null,null,null,null,null]})").has_inputs());
  // Channel 0 in the last slot counts as an input: the test is for null, not for a zero value, and
  // every slot has to be looked at.
  EXPECT_TRUE(map_of(R"({"splitMono":false,"input":[null,null,null,null,null,null,null,0]})").has_inputs());
}

// Always gives two inputs, so device("in-only", 0) is a device that can record but not play. The
// sample rate keeps its default, which the JSON test below expects to be 48000.
AudioDeviceDescriptor device(std::string id, std::uint16_t outputs) {
  AudioDeviceDescriptor d;
  d.id = id;
  d.name = "Device " + id;
  d.output_channels = outputs;
  d.input_channels = 2;
  d.transport = AudioTransport::Usb;
  return d;
}

TEST(AudioDeviceDescriptor, ValidateChecksIdNameAndRateInOrder) {
  // Lambdas without captures convert to plain function pointers, which lets one array hold all the
  // changes. Each is applied to a fresh valid device, so cases can't affect one another.
  const std::pair<void (*)(AudioDeviceDescriptor&), const char*> cases[] = {
      {[](AudioDeviceDescriptor&) {}, ""},
      {[](AudioDeviceDescriptor& d) { d.sample_rate = 8000; }, ""},
      {[](AudioDeviceDescriptor& d) { d.sample_rate = 384000; }, ""},
      {[](AudioDeviceDescriptor& d) {
         // Both fields are blank here, yet the id is the one reported, which fixes the order of
         // the checks. Spaces and tabs alone count as empty.
         d.id = " \t";
         d.name = "";
       }, "required string field `id` must not be empty"},
      {[](AudioDeviceDescriptor& d) { d.name = "   "; }, "required string field `name` must not be empty"},
      {[](AudioDeviceDescriptor& d) { d.sample_rate = 7999; }, "invalid numerical value for `sampleRate`: unsupported sample rate 7999"},
      {[](AudioDeviceDescriptor& d) { d.sample_rate = 384001; }, "invalid numerical value for `sampleRate`: unsupported sample rate 384001"},
  };
  for (const auto& [change, message] : cases) {
    AudioDeviceDescriptor d = device("x", 2);
    change(d);
    const auto failure = d.validate();
    EXPECT_EQ(failure ? failure->to_string() : std::string(), message);
  }
}

TEST(AudioDeviceDescriptor, JsonRoundTripSkipsStatusKeys) {
  AudioDeviceDescriptor d = device("usb-1", 4);
  d.is_virtual = true;
  json::Writer w;
  d.write_json(w);
  EXPECT_EQ(w.str(),
            R"({"id":"usb-1","name":"Device usb-1","driver":"core_audio_auhal","outputChannels":4,)"
            R"("inputChannels":2,"sampleRate":48000,"transport":"usb","isVirtual":true})");
  EXPECT_EQ(*AudioDeviceDescriptor::from_json(w.str()), d);

  AudioDeviceStatus status{d, R"({"running":true})", {{44100, 48000}, {256, 512}}};
  json::Writer sw;
  status.write_json(sw);
  // The status object is the descriptor's own JSON with its closing brace cut off and three keys
  // appended. The stream text goes in as raw JSON, not as a quoted string.
  EXPECT_EQ(sw.str(), w.str().substr(0, w.str().size() - 1) +
                          R"(,"stream":{"running":true},"supportedSampleRates":[44100,48000],"supportedBufferSizes":[256,512]})");
  // Reading a status back as a descriptor has to ignore the three status keys and still give an
  // equal descriptor.
  auto back = AudioDeviceDescriptor::from_json(sw.str());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, d);

  // The array form is positional, with eight values in the order in which the fields are written.
  // The transport is given as a single-key object with a null value, which reads the same as the
  // plain text "bluetooth".
  auto arr = AudioDeviceDescriptor::from_json(R"(["i","n","asio",2,0,44100,{"bluetooth":null},false])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->transport, AudioTransport::Bluetooth);
  EXPECT_EQ(arr->driver, AudioDriverKind::Asio);

  auto missing = AudioDeviceDescriptor::from_json(R"({"name":"n","isVirtual":false})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `id`");
  auto short_array = AudioDeviceDescriptor::from_json(R"(["i","n"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct AudioDeviceDescriptor with 8 elements"), std::string::npos);
}

TEST(AudioDeviceLists, SelectionsKeepListOrder) {
  // The devices are chosen to differ in one respect each: no outputs, an ordinary one, one that
  // the predicate matches, and one with more than 32 outputs.
  const std::vector<AudioDeviceDescriptor> list = {device("in-only", 0), device("a", 2), device("loop", 2),
                                                   device("b", 40)};
  const DeviceRefs outputs = output_devices(list);
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0]->id, "a");
  EXPECT_EQ(outputs[2]->id, "b");
  const auto is_loop = [](const AudioDeviceDescriptor& d) { return d.id == "loop"; };
  // With the flag false the predicate has no effect and all three outputs stay. With it true,
  // "loop" is dropped and "b" moves up to index 1.
  EXPECT_EQ(shield_filter(outputs, false, is_loop).size(), 3u);
  const DeviceRefs shielded = shield_filter(outputs, true, is_loop);
  ASSERT_EQ(shielded.size(), 2u);
  EXPECT_EQ(shielded[1]->id, "b");
  EXPECT_TRUE(is_selectable_device(list, "a"));
  EXPECT_FALSE(is_selectable_device(list, "in-only"));
  // Ids are compared with case, so "A" does not match "a".
  EXPECT_FALSE(is_selectable_device(list, "A"));
  const auto simulated = simulated_device_list(list);
  // The simulated list caps outputs at 32, so 40 becomes 32 while 2 is left alone.
  EXPECT_EQ(simulated[3].output_channels, 32);
  EXPECT_EQ(simulated[1].output_channels, 2);

  std::vector<std::string> asked;
  // The id "loop" picks the one device whose stream text is filled in. The capabilities callback,
  // in contrast, is asked once for each device, in list order, and asked records that.
  auto statuses = device_status_list(
      std::vector<AudioDeviceDescriptor>(list), std::string_view("loop"),
      [](const AudioDeviceDescriptor&) { return std::string("{}"); },
      [&](const AudioDeviceDescriptor& d) {
        asked.push_back(d.id);
        return AudioDeviceCapabilities{};
      });
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(asked, (std::vector<std::string>{"in-only", "a", "loop", "b"}));
  EXPECT_FALSE(statuses[1].stream_json);
  EXPECT_TRUE(statuses[2].stream_json);
  EXPECT_EQ(statuses[2].descriptor.id, "loop");
}

TEST(AudioDeviceLists, DeviceLayerRecordsConvert) {
  std::vector<std::uint8_t> buffer(kDeviceInfoSize * kDeviceInfoCapacity, 0);
  // Writes the value low byte first, whatever the host's byte order: 48000 is 0xBB80 and is stored
  // as 80 BB 00 00.
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buffer[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Every record gets a usable rate at offset 264 and a transport code at 268; the first two
  // records are then overwritten with edge values.
  for (std::size_t r = 0; r < kDeviceInfoCapacity; ++r) {
    put32(r * kDeviceInfoSize + 264, 48000);
    put32(r * kDeviceInfoSize + 268, 7);
  }
  // Ten bytes take in the NUL and the text behind it. The id must end at the NUL, so "junk" may
  // not show up in it.
  std::memcpy(&buffer[0], "dev-1\0junk", 10);
  // The name holds a valid two-byte character and a lone 0xFF. The first is kept, and the second
  // becomes the replacement character EF BF BD, so the result is valid UTF-8.
  std::memcpy(&buffer[128], "Caf\xc3\xa9 \xff out", 12);
  buffer[260] = 8;
  buffer[262] = 2;
  // Rates are clamped to the range that validate accepts: 0 becomes 8000 here and 500000 becomes
  // 384000 in the second record. Transport code 9 reads as Other.
  put32(264, 0);
  put32(268, 9);
  // The virtual flag is set by 3 as well, not just by 1.
  buffer[272] = 3;
  const std::size_t second = kDeviceInfoSize;
  put32(second + 264, 500000);
  put32(second + 268, 4);

  auto list = device_layer_list(buffer, 2, AudioDriverKind::CoreAudioAuhal);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "dev-1");
  EXPECT_EQ(list[0].name, "Caf\xc3\xa9 \xef\xbf\xbd out");
  EXPECT_EQ(list[0].output_channels, 8);
  EXPECT_EQ(list[0].input_channels, 2);
  EXPECT_EQ(list[0].sample_rate, 8000u);
  EXPECT_EQ(list[0].transport, AudioTransport::Other);
  EXPECT_TRUE(list[0].is_virtual);
  EXPECT_EQ(list[1].sample_rate, 384000u);
  EXPECT_EQ(list[1].transport, AudioTransport::Bluetooth);
  // The count passed in is not trusted: 100 is cut to the 64 records that the buffer holds.
  EXPECT_EQ(device_layer_list(buffer, 100, AudioDriverKind::CoreAudioAuhal).size(), 64u);
  // A count beyond what the buffer holds reads only the whole records there.
  EXPECT_EQ(device_layer_list(std::span(buffer).first(kDeviceInfoSize * 3 + 5), 10,
                              AudioDriverKind::CoreAudioAuhal).size(), 3u);
}

}  // namespace
}  // namespace kavrel::contracts
