// The audio output routing plan: eligibility, the three ways of choosing a device, ties and the
// channel layouts, and the device list as the engine's device listing writes it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contracts/json/writer.h"
#include "engine/routing/plan.h"
#include "schema/telemetry_read.h"

namespace kavrel::hw {
namespace routing_test {

using contracts::AudioDeviceDescriptor;
using contracts::AudioTransport;
using Devices = std::vector<AudioDeviceDescriptor>;

// Builds a device whose defaults pass the eligibility checks (48000 Hz, not virtual), so a test
// states only what it varies. The virtual flag is separate from the transport, which lets a case
// pair a Usb transport with a virtual device.
AudioDeviceDescriptor dev(std::string id, std::string name, std::uint16_t outputs, AudioTransport transport,
                          bool is_virtual = false, std::uint32_t rate = 48000) {
  AudioDeviceDescriptor d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.output_channels = outputs;
  d.input_channels = 2;
  d.sample_rate = rate;
  d.transport = transport;
  d.is_virtual = is_virtual;
  return d;
}

// Reduces a plan to the chosen id, with split mono off. An error becomes nullopt, which never
// equals an expected id, so a failed plan shows as a mismatch instead of a read of a missing
// value. The error itself is lost, so tests that need it call compute_plan directly.
std::optional<std::string> chosen(const Devices& devices, std::optional<std::string_view> hint = std::nullopt,
                                  std::optional<std::string_view> preferred = std::nullopt,
                                  std::optional<std::string_view> excluded = std::nullopt) {
  auto plan = AudioRoutingMatrix::compute_plan(devices, hint, preferred, excluded, false);
  if (!plan) return std::nullopt;
  return plan.value().device_id;
}

TEST(RoutingPlan, NothingEligible) {
  // After the empty list, each list holds one device that breaks a single rule: too few outputs, a
  // rate just outside the range, or a whitespace-only name or id. One that is accepted therefore
  // points at the rule that stopped working.
  for (const Devices& devices : {
           Devices{},
           Devices{dev("mono", "Mono", 1, AudioTransport::BuiltIn)},
           Devices{dev("low", "Low", 2, AudioTransport::Usb, false, 7999)},
           Devices{dev("high", "High", 2, AudioTransport::Usb, false, 384001)},
           Devices{dev("blank", " \t", 2, AudioTransport::Usb)},
           Devices{dev(" ", "No id", 2, AudioTransport::Usb)},
       }) {
    const auto plan = AudioRoutingMatrix::compute_plan(devices, std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), "no eligible audio output device available");
  }
  // Both rate limits are inclusive: 8000 and 384000 pass, while 7999 and 384001 are refused above.
  EXPECT_EQ(chosen({dev("lo", "Lo", 2, AudioTransport::Usb, false, 8000)}), "lo");
  EXPECT_EQ(chosen({dev("hi", "Hi", 2, AudioTransport::Usb, false, 384000)}), "hi");
}

TEST(RoutingPlan, ChoosingTheDevice) {
  const auto builtin2 = dev("builtin", "Speakers", 2, AudioTransport::BuiltIn);
  const auto usb8 = dev("usb8", "Interface", 8, AudioTransport::Usb);
  const auto usb4 = dev("usb4", "Small Interface", 4, AudioTransport::Usb);
  // Matches a mixer hint in another case. Its transport outscores Usb but it has 2 channels
  // against 4 for mixer_pro, so their row shows that channels rank first among hinted devices.
  const auto studio = dev("studio", "Studio MIXER", 2, AudioTransport::BuiltIn);
  const auto mixer_pro = dev("mixerpro", "Mixer Pro", 4, AudioTransport::Usb);
  // Matches the hint and has 16 channels, yet usb4 is expected beside it: a hint does not bring in
  // a virtual device while a physical one is eligible.
  const auto virtual_mixer = dev("vmix", "Mixer Loop", 16, AudioTransport::Virtual, true);
  // Wins as the preferred id although it is virtual and the hint names another device. Among
  // virtual devices only, it beats virtual_virtual with 2 channels against 8, because score ranks
  // first there.
  const auto virtual_usb = dev("vusb", "Loop A", 2, AudioTransport::Usb, true);
  const auto virtual_virtual = dev("vvirt", "Loop B", 8, AudioTransport::Virtual, true);
  struct Case {
    const char* what;
    Devices devices;
    std::optional<std::string_view> hint, preferred, excluded;
    std::string expected;
  };
  // The rows follow the order of choice: preferred id, hint, score with channels as tie-break,
  // then a last resort that ignores both the virtual flag and the exclusion. Device order is part
  // of the input, since the later of two equal devices is expected.
  const Case cases[] = {
      {"score before channels", {usb8, builtin2}, {}, {}, {}, "builtin"},
      {"channels between equal scores", {usb8, usb4}, {}, {}, {}, "usb8"},
      {"hint: channels before score", {studio, mixer_pro}, "mixer", {}, {}, "mixerpro"},
      {"hint folds case both ways", {usb8, studio}, " MiXeR ", {}, {}, "studio"},
      {"blank hint ignored", {usb8, builtin2}, "  ", {}, {}, "builtin"},
      {"hint on a virtual device only", {virtual_mixer, usb4}, "mixer", {}, {}, "usb4"},
      {"preferred id wins outright", {builtin2, virtual_usb}, "speakers", "vusb", {}, "vusb"},
      {"unknown preferred id falls through", {builtin2, usb8}, {}, "nope", {}, "builtin"},
      {"excluded id skipped", {builtin2, usb8}, {}, {}, "builtin", "usb8"},
      {"all virtual: last resort by score", {virtual_virtual, virtual_usb}, {}, {}, {}, "vusb"},
      {"excluded is still a last resort", {builtin2}, {}, {}, "builtin", "builtin"},
      {"later of equals wins", {dev("first", "One", 2, AudioTransport::Usb), dev("second", "Two", 2, AudioTransport::Usb)},
       {}, {}, {}, "second"},
      {"later of equal hint matches wins",
       {dev("first", "Deck Out", 2, AudioTransport::Usb), dev("second", "deck out", 2, AudioTransport::Usb)}, "DECK", {},
       {}, "second"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.devices, c.hint, c.preferred, c.excluded), c.expected) << c.what;
}

TEST(RoutingPlan, ChannelLayouts) {
  struct Case {
    std::uint16_t outputs;
    bool split;
    const char* json;
  };
  // From 4 outputs up the split request changes nothing and only channels 0 to 3 are used, even
  // with 8. With 2 or 3 outputs the flag decides: split puts cue on 0 and master on 1 and requires
  // the main mute; otherwise master takes both and cue is null.
  const Case cases[] = {
      {4, false, R"({"deviceId":"d","deviceName":"D","mode":"quad_master_pfl","masterChannels":[0,1],"cueChannels":[2,3],"splitMonoAvailable":false,"requiresMainMute":false})"},
      {8, true, R"({"deviceId":"d","deviceName":"D","mode":"quad_master_pfl","masterChannels":[0,1],"cueChannels":[2,3],"splitMonoAvailable":false,"requiresMainMute":false})"},
      {2, true, R"({"deviceId":"d","deviceName":"D","mode":"split_mono","masterChannels":[1],"cueChannels":[0],"splitMonoAvailable":true,"requiresMainMute":true})"},
      {3, true, R"({"deviceId":"d","deviceName":"D","mode":"split_mono","masterChannels":[1],"cueChannels":[0],"splitMonoAvailable":true,"requiresMainMute":true})"},
      {2, false, R"({"deviceId":"d","deviceName":"D","mode":"system_stereo","masterChannels":[0,1],"cueChannels":null,"splitMonoAvailable":true,"requiresMainMute":false})"},
      {3, false, R"({"deviceId":"d","deviceName":"D","mode":"system_stereo","masterChannels":[0,1],"cueChannels":null,"splitMonoAvailable":true,"requiresMainMute":false})"},
  };
  for (const auto& c : cases) {
    const auto plan = AudioRoutingMatrix::compute_plan({dev("d", "D", c.outputs, AudioTransport::Usb)}, std::nullopt,
                                                       std::nullopt, std::nullopt, c.split);
    ASSERT_TRUE(plan);
    // Compares exact text, so key order and the explicit null for cueChannels count too.
    EXPECT_EQ(plan.value().to_json(), c.json) << c.outputs << " channels, split " << c.split;
  }
}

// Feeds the output of the engine's status writer to the hardware reader, so a key renamed on one
// side only fails here.
TEST(RoutingPlan, ReadsTheEngineDeviceListing) {
  std::vector<AudioDeviceDescriptor> list{dev("pa:ALSA:default", "default", 2, AudioTransport::Other),
                                          dev("pa:JACK:system", "system", 4, AudioTransport::Usb)};
  auto statuses = contracts::device_status_list(
      std::move(list), std::string_view("pa:JACK:system"), [](const AudioDeviceDescriptor&) { return std::string(R"({"rate":48000})"); },
      [](const AudioDeviceDescriptor&) { return contracts::AudioDeviceCapabilities{{44100, 48000}, {256, 512}}; });
  contracts::json::Writer w;
  w.begin_array();
  for (const auto& s : statuses) s.write_json(w);
  w.end_array();
  const auto devices = parse_audio_device_list(w.str());
  ASSERT_TRUE(devices) << devices.error().text() << "\n" << w.str();
  ASSERT_EQ(devices->size(), 2u);
  const auto plan = AudioRoutingMatrix::compute_plan(*devices, std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan.value().device_id, "pa:JACK:system");
  EXPECT_EQ(plan.value().mode, contracts::AudioRoutingMode::QuadMasterPfl);

  // Well-formed JSON without the virtual flag: the whole list is refused rather than the flag
  // defaulting to false.
  EXPECT_FALSE(parse_audio_device_list(
      R"([{"id":"a","name":"A","driver":"asio","outputChannels":2,"inputChannels":0,"sampleRate":48000,"transport":"usb"}])"))
      << "every key is required";
}

}  // namespace routing_test
}  // namespace kavrel::hw
