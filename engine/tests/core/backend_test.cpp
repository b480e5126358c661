// The back-end interface records, the Speaker Shield and the simulated back end.
#include <gtest/gtest.h>

#include <cmath>

#include "devices/device_json.h"
#include "devices/simulated_backend.h"

using namespace kavrel::engine;

namespace {

// Checks the data and policy around opening an audio device: limits and parsing of open requests,
// the JSON form of a stream description, the choice of an output device, and a back end with no
// hardware. The shield tests build their device lists through this helper and pass the time in as
// a number, so no clock is involved. The back-end tests share one pattern: a call goes through the
// back end, and its effect is read from status() or from the state object that the test also holds
// and sometimes edits directly.
AudioDeviceDescriptor dev(std::string id, std::string name, AudioTransport t, std::uint16_t outs,
                          bool is_virtual = false) {
  AudioDeviceDescriptor d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.transport = t;
  d.output_channels = outs;
  d.input_channels = 2;
  d.is_virtual = is_virtual;
  return d;
}

// Rate 384001 with 10 frames breaks two limits and expects the rate message, so validate() must
// report the rate before the buffer size.
TEST(OpenOptions, ValidationOrderAndLimits) {
  struct Case {
    // The row built with an explicit length of 3 keeps the byte after the NUL; a plain C string
    // would be cut to "a" and pass as valid.
    std::optional<std::string> id;
    std::uint32_t rate, frames;
    const char* error;  // nullptr: valid
  } cases[] = {
      {std::nullopt, 48000, 512, nullptr},
      {std::nullopt, 8000, 64, nullptr},
      {std::string("x"), 384000, 4096, nullptr},
      {std::string("   "), 48000, 512, "device id must be non-empty and contain no NUL"},
      {std::string("a\0b", 3), 48000, 512, "device id must be non-empty and contain no NUL"},
      {std::nullopt, 384001, 10, "sample rate must be between 8000 and 384000 Hz"},
      {std::nullopt, 7999, 512, "sample rate must be between 8000 and 384000 Hz"},
      {std::nullopt, 48000, 4097, "buffer size must be between 64 and 4096 frames"},
  };
  for (const auto& c : cases) {
    AudioDeviceOpenOptions o{c.id, c.rate, c.frames, AudioShareMode::shared};
    const auto err = o.validate();
    if (c.error == nullptr) {
      // The streamed *err is evaluated only when the check fails, which is when err holds a value.
      EXPECT_FALSE(err.has_value()) << *err;
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(*err, c.error);
    }
  }
}

TEST(OpenOptions, DocumentIsReadStrictly) {
  const auto ok = read_open_options(R"({"deviceId":null,"sampleRate":48000,"bufferFrames":512,"shareMode":"shared"})");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_FALSE(ok->device_id.has_value());
  EXPECT_FALSE(ok->validate().has_value());
  // Reading checks form and validate() checks values: a blank id parses here and is refused only
  // two steps later.
  const auto blank = read_open_options(R"({"deviceId":"   ","sampleRate":48000,"bufferFrames":512,"shareMode":"exclusive"})");
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(blank->share_mode, AudioShareMode::exclusive);
  EXPECT_EQ(blank->validate().value(), "device id must be non-empty and contain no NUL");
  EXPECT_TRUE(read_open_options(R"({"sampleRate":8000,"bufferFrames":64,"shareMode":"shared"})").has_value());
  // The array form holds the four values in field order.
  const auto array = read_open_options(R"(["ALSA:Card",44100,256,"exclusive"])");
  ASSERT_TRUE(array.has_value()) << array.error().text();
  EXPECT_EQ(array->device_id, std::optional<std::string>("ALSA:Card"));
  EXPECT_EQ(array->sample_rate, 44100u);
  EXPECT_EQ(array->buffer_frames, 256u);
  EXPECT_EQ(array->share_mode, AudioShareMode::exclusive);
  const auto array_default = read_open_options(R"([null,48000,512,"shared"])");
  ASSERT_TRUE(array_default.has_value()) << array_default.error().text();
  EXPECT_FALSE(array_default->device_id.has_value());

  // Each text differs from an accepted one by a single flaw, such as an unknown, missing or
  // repeated key, a number given as a string or fraction, a wrong letter case, a wrong array
  // length or trailing text.
  const char* refused[] = {
      R"({"sampleRate":48000,"bufferFrames":512,"shareMode":"shared","extra":1})",
      R"({"sampleRate":48000,"bufferFrames":512})",
      R"({"sampleRate":48000,"sampleRate":44100,"bufferFrames":512,"shareMode":"shared"})",
      R"({"sampleRate":"48000","bufferFrames":512,"shareMode":"shared"})",
      R"({"sampleRate":48000.5,"bufferFrames":512,"shareMode":"shared"})",
      R"({"sampleRate":48000,"bufferFrames":512,"shareMode":"Shared"})",
      R"({"deviceId":5,"sampleRate":48000,"bufferFrames":512,"shareMode":"shared"})",
      R"([null,48000,512])",
      R"([null,48000,512,"shared",1])",
      R"([null,"48000",512,"shared"])",
      R"({"sampleRate":48000,"bufferFrames":512,"shareMode":"shared"} x)",
  };
  for (const char* text : refused) EXPECT_FALSE(read_open_options(text).has_value()) << text;
}

TEST(DeviceJson, StreamDescriptionKeysInOrderWithNulls) {
  AudioStreamInfo s;
  s.device_id = "uid-1";
  s.sample_rate = 44100;
  s.period_frames = 256;
  s.period_ms = 5.8;
  s.buffer_frames = 512;
  // JSON has no NaN, so the writer must turn it into null, the same as a value that was never set.
  s.buffer_ms = std::nan("");
  s.is_running = true;
  EXPECT_EQ(stream_info_json(s),
            R"({"deviceId":"uid-1","shareMode":"shared","sampleRate":44100,"periodFrames":256,"periodMs":5.8,)"
            R"("bufferFrames":512,"bufferMs":null,"streamLatencyFrames":null,"streamLatencyMs":null,)"
            R"("streamLatencySource":null,"bufferedLatencyEstimateFrames":null,"bufferedLatencyEstimateMs":null,)"
            R"("fallbackReason":null,"isRunning":true,"isIoRunning":false})");
}

// AirPlay and Bluetooth pass because transport alone does not make them suspect. The two "Plain"
// rows show that a virtual transport or the is_virtual flag is enough without a telling name.
TEST(SpeakerShield, ScreensRemoteAndVirtualSinksByNameIdAndFlag) {
  struct Case {
    AudioDeviceDescriptor d;
    bool screened;
  } cases[] = {
      {dev("a", "Microsoft TEAMS Audio", AudioTransport::Other, 2), true},
      {dev("ZoomAudioDevice-1", "Zoom", AudioTransport::Other, 2), true},
      {dev("x", "BlackHole 2ch", AudioTransport::Usb, 2), true},
      {dev("x", "Living Room", AudioTransport::AirPlay, 2), false},
      {dev("x", "Headphones", AudioTransport::Bluetooth, 2), false},
      {dev("x", "Plain", AudioTransport::Virtual, 2), true},
      {dev("x", "Plain", AudioTransport::Usb, 2, true), true},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeakerShield::is_remote_or_virtual_sink(c.d), c.screened) << c.d.name;
}

TEST(SpeakerShield, ChoosesByRequestDefaultThenRank) {
  // The display has 8 outputs but ranks below USB, so output count matters only within a rank.
  // There usb4 and usb4b tie at 4 outputs and the earlier entry wins.
  const std::vector<AudioDeviceDescriptor> devices = {
      dev("bh", "BlackHole 16ch", AudioTransport::Virtual, 16),
      dev("usb2", "Interface 2", AudioTransport::Usb, 2),
      dev("usb4", "Interface 4", AudioTransport::Usb, 4),
      dev("usb4b", "Interface 4b", AudioTransport::Usb, 4),
      dev("hdmi", "Display", AudioTransport::Display, 8),
  };
  SpeakerShield s;
  // An explicit request is never screened.
  EXPECT_EQ(s.select_target_device(devices, std::string("bh"), std::nullopt, 0, std::nullopt)->id, "bh");
  // A blocked default falls back to rank, then more outputs, then list order.
  EXPECT_EQ(s.select_target_device(devices, std::nullopt, std::string("bh"), 0, std::nullopt)->id, "usb4");
  // An unknown request falls through to the default.
  EXPECT_EQ(s.select_target_device(devices, std::string("gone"), std::string("hdmi"), 0, std::nullopt)->id, "hdmi");
  // The avoided default gives the ranked choice; the avoided device goes last.
  EXPECT_EQ(s.select_target_device(devices, std::nullopt, std::string("usb4"), 0, std::string("usb4"))->id, "usb4b");
  // Avoiding a device only moves it to the back of the order, so a sole device is still chosen.
  const std::vector<AudioDeviceDescriptor> only = {dev("solo", "Solo", AudioTransport::Usb, 2)};
  EXPECT_EQ(s.select_target_device(only, std::nullopt, std::string("solo"), 0, std::string("solo"))->id, "solo");
  // Inputs only: no target.
  const std::vector<AudioDeviceDescriptor> inputs = {dev("mic", "Mic", AudioTransport::Usb, 0)};
  // With 0 output channels even a device named as both request and default is passed over, and the
  // result is a null pointer.
  EXPECT_EQ(s.select_target_device(inputs, std::string("mic"), std::string("mic"), 0, std::nullopt), nullptr);
}

TEST(SpeakerShield, BlockTimesAndRepeats) {
  const std::vector<AudioDeviceDescriptor> devices = {dev("bh", "blackhole", AudioTransport::Usb, 2),
                                                      dev("spk", "Speakers", AudioTransport::BuiltIn, 2)};
  SpeakerShield s;
  EXPECT_EQ(s.select_target_device(devices, std::nullopt, std::string("bh"), 0.0, std::nullopt)->id, "spk");
  EXPECT_EQ(s.last_block_s, 0.0);  // the first block always records its time
  // A block 1.5 s after the recorded one counts as a repeat and leaves the recorded time alone.
  // The next, at 2.5 s, is therefore measured from 0.0 and not from 1.5, so it records a new time
  // and adds no repeat.
  s.select_target_device(devices, std::nullopt, std::string("bh"), 1.5, std::nullopt);
  EXPECT_EQ(s.last_block_s, 0.0);
  EXPECT_EQ(s.repeat_blocks, 1u);
  s.select_target_device(devices, std::nullopt, std::string("bh"), 2.5, std::nullopt);
  EXPECT_EQ(s.last_block_s, 2.5);
  EXPECT_EQ(s.repeat_blocks, 1u);
}

class SimulatedBackend : public ::testing::Test {
 protected:
  // Must stay declared before the back end, whose initializer uses it. The test framework builds a
  // new fixture for each test, so state does not carry over.
  std::shared_ptr<SharedSimulatedHal> hal = std::make_shared<SharedSimulatedHal>();
  std::unique_ptr<SimulatedAudioBackend> be = SimulatedAudioBackend::with_state(hal);
};

TEST_F(SimulatedBackend, DefaultModel) {
  const auto devices = be->enumerate_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].id, "sim-builtin-out");
  // The default input has an id although the device list holds just the output, so this id cannot
  // be looked up there.
  EXPECT_EQ(be->default_input_device_id().value(), "sim-builtin-mic");
  EXPECT_FALSE(be->status().running);
  EXPECT_TRUE(be->set_share_mode(AudioShareMode::shared).ok());
  EXPECT_EQ(be->set_share_mode(AudioShareMode::exclusive).error().message,
            "exclusive mode is not supported by this audio backend");
  EXPECT_FALSE(be->stream_info().has_value());
}

TEST_F(SimulatedBackend, OpenBindsDefaultAndNeverRenders) {
  int calls = 0;
  // No id selects the default device and a rate of 0.0 leaves the nominal 48000 in place. 1000
  // frames are kept as given, without rounding to a power of two.
  const auto mode = be->open_stream(std::nullopt, 1000, [&](RenderIo&) { return std::uint64_t(++calls); }, 0.0);
  ASSERT_TRUE(mode.ok());
  EXPECT_EQ(mode.value(), AudioRoutingMode::SystemStereo);
  const auto st = be->status();
  EXPECT_TRUE(st.running && st.alive && st.io_running);
  EXPECT_EQ(st.nominal_sample_rate, 48000.0);
  EXPECT_EQ(st.buffer_frames, 1000u);
  EXPECT_EQ(st.output_channels, 2);
  EXPECT_TRUE(be->has_renderer());
  // The renderer is stored but not called, even though the status reports io_running.
  EXPECT_EQ(calls, 0);
  be->close_stream();
  EXPECT_FALSE(be->has_renderer());
  EXPECT_FALSE(be->status().running);
}

TEST_F(SimulatedBackend, RebindToUnlistedIdAndInjectedFailure) {
  // An id missing from the device list is still bound, with 2 outputs assumed, and the 10 frames
  // are raised to 64.
  auto r = be->force_rebind(std::string("elsewhere"), 10, 0.0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(be->selected_device_id().value(), "elsewhere");
  EXPECT_EQ(be->status().buffer_frames, 64u);
  EXPECT_EQ(be->status().output_channels, 2);
  {
    // The inner scope frees the mutex before the next back-end call, so that call does not run
    // with the shared state locked by this thread.
    std::lock_guard<std::mutex> lock(hal->mutex);
    hal->state.fail_next_rebind = true;
    AudioDeviceDescriptor quad = hal->state.devices[0];
    quad.id = "quad";
    quad.output_channels = 40;
    quad.transport = AudioTransport::Bluetooth;
    hal->state.devices.push_back(quad);
  }
  // The injected failure also takes down the stream bound above. It is used up by this one
  // attempt, since the next rebind succeeds without the flag being reset.
  r = be->open_stream(std::nullopt, 512, [](RenderIo&) { return std::uint64_t(0); }, 44100);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "simulated rebind failure");
  EXPECT_FALSE(be->has_renderer());
  EXPECT_FALSE(be->status().running);
  // The 40 outputs are capped at 32, and 100 frames become 256, the Bluetooth minimum.
  r = be->force_rebind(std::string("quad"), 100, 44100);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), AudioRoutingMode::QuadMasterPfl);
  EXPECT_EQ(be->status().output_channels, 32);
  EXPECT_EQ(be->status().buffer_frames, 256u);
  // The failed open counts as a rebind too: two that worked plus one that did not.
  EXPECT_EQ(hal->state.rebind_count, 3u);
}

TEST_F(SimulatedBackend, InputMapCapabilitiesAndSmallOperations) {
  InputMap map{};
  map[0] = 0;
  const auto ok = be->set_input_map(std::nullopt, map);
  ASSERT_TRUE(ok.ok());
  EXPECT_FALSE(ok.value());
  map[0] = 1;
  EXPECT_EQ(be->set_input_map(std::nullopt, map).error().message, "simulated input channel is unavailable");

  AudioDeviceDescriptor d = be->enumerate_devices()[0];
  EXPECT_EQ(be->device_capabilities(d).sample_rates.size(), 12u);
  d.sample_rate = 12345;
  const auto caps = be->device_capabilities(d);
  ASSERT_EQ(caps.sample_rates.size(), 13u);
  // The device's own rate goes in at index 1 instead of being appended, which keeps the list
  // usable as an ordered one.
  EXPECT_EQ(caps.sample_rates[1], 12345u);
  EXPECT_EQ(caps.buffer_sizes.size(), 7u);
  d.transport = AudioTransport::Bluetooth;
  EXPECT_EQ(be->device_capabilities(d).buffer_sizes, (std::vector<std::uint32_t>{256, 512}));

  // True means the request was taken, not that the size was granted: 10 becomes 64.
  EXPECT_TRUE(be->set_buffer_frames(10));
  EXPECT_EQ(be->status().buffer_frames, 64u);
  EXPECT_TRUE(be->deflect_bt_hfp_input());
  EXPECT_EQ(hal->state.deflect_count, 1u);
  hal->state.status.overload_events = 5;
  // Taking the count also clears it, so a second reader would see 0.
  EXPECT_EQ(be->take_overload_count(), 5u);
  EXPECT_EQ(be->status().overload_events, 0u);
}

}  // namespace
