// Choosing the output device, its channel map and the device list, on the simulated back end.
#include <gtest/gtest.h>

#include "core/audio_engine.h"
#include "devices/simulated_backend.h"

namespace kavrel::engine {
namespace {

using contracts::AudioChannelMap;
using contracts::OutputPair;

struct Rig {
  std::shared_ptr<SharedSimulatedHal> hal = std::make_shared<SharedSimulatedHal>();
  std::unique_ptr<AudioEngine> engine;

  Rig() {
    auto& devices = hal->state.devices;
    AudioDeviceDescriptor quad = devices.front();
    quad.id = "sim-quad";
    quad.name = "Quad Interface";
    quad.transport = AudioTransport::Usb;
    quad.output_channels = 4;
    quad.input_channels = 2;
    AudioDeviceDescriptor bt = devices.front();
    bt.id = "sim-bt";
    bt.name = "Headphones";
    bt.transport = AudioTransport::Bluetooth;
    bt.input_channels = 1;
    AudioDeviceDescriptor mic = devices.front();
    mic.id = "sim-mic";
    mic.name = "Microphone";
    mic.output_channels = 0;
    devices.push_back(quad);
    devices.push_back(bt);
    devices.push_back(mic);
    engine = AudioEngine::with_backend(256, SimulatedAudioBackend::with_state(hal), 48000);
  }
  AudioDeviceOpenOptions open(std::optional<std::string> id) {
    AudioDeviceOpenOptions o;
    o.device_id = std::move(id);
    o.buffer_frames = 256;
    return o;
  }
  std::optional<std::string> requested() {
    std::optional<std::string> r;
    engine->with_backend_cell([&](BackendCell& c) { r = c.requested_device_id; });
    return r;
  }
  std::map<std::string, RoutingPlan> maps() {
    std::map<std::string, RoutingPlan> m;
    engine->with_backend_cell([&](BackendCell& c) { m = c.channel_maps; });
    return m;
  }
};

AudioChannelMap master_on(std::uint8_t l, std::uint8_t r) {
  AudioChannelMap m;
  m.master = OutputPair{l, r};
  return m;
}

TEST(DeviceSelection, OpeningPicksRefusesAndClearsTheRequestedDevice) {
  Rig rig;
  ASSERT_TRUE(rig.engine->open_audio_device(rig.open("sim-quad"), 0).ok());
  EXPECT_EQ(rig.hal->state.selected_id, std::optional<std::string>("sim-quad"));

  for (const char* bad : {"sim-mic", "no-such-device"}) {
    const auto r = rig.engine->open_audio_device(rig.open(bad), 0);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "the selected output device is not available");
    EXPECT_EQ(rig.requested(), std::optional<std::string>("sim-quad")) << bad;
  }
  auto exclusive = rig.open("sim-quad");
  exclusive.share_mode = AudioShareMode::exclusive;
  EXPECT_EQ(rig.engine->open_audio_device(exclusive, 0).error().message,
            "exclusive mode is not supported by this audio backend");

  // No device id: the Speaker Shield's choice applies again (the default output).
  ASSERT_TRUE(rig.engine->open_audio_device(rig.open(std::nullopt), 0).ok());
  EXPECT_EQ(rig.requested(), std::nullopt);
  EXPECT_EQ(rig.hal->state.selected_id, std::optional<std::string>("sim-builtin-out"));
  EXPECT_TRUE(rig.engine->stop().ok());
}

TEST(DeviceSelection, ChannelMapsAreCheckedAndKeptPerDevice) {
  Rig rig;
  ASSERT_TRUE(rig.engine->open_audio_device(rig.open("sim-quad"), 0).ok());
  ASSERT_TRUE(rig.engine->set_audio_channel_map(master_on(2, 3), 0).ok());

  // A map that does not fit is refused and the stored one stays.
  const auto wide = rig.engine->set_audio_channel_map(master_on(6, 7), 0);
  ASSERT_FALSE(wide.ok());
  EXPECT_FALSE(wide.error().message.empty());
  ASSERT_EQ(rig.maps().count("sim-quad"), 1u);
  EXPECT_EQ(rig.maps().at("sim-quad")[33], 2);

  // Inputs on a Bluetooth output are refused with their own message.
  ASSERT_TRUE(rig.engine->open_audio_device(rig.open("sim-bt"), 0).ok());
  AudioChannelMap with_input = master_on(0, 1);
  with_input.input[0] = 0;
  EXPECT_EQ(rig.engine->set_audio_channel_map(with_input, 0).error().message,
            "Bluetooth input capture is disabled to preserve output quality");

  // Back on the quad interface its map comes back with the stream.
  ASSERT_TRUE(rig.engine->open_audio_device(rig.open("sim-quad"), 0).ok());
  EXPECT_EQ(rig.maps().at("sim-quad")[33], 2);
  EXPECT_TRUE(rig.engine->stop().ok());

  // With the stream stopped the map goes to the device the next start would pick.
  ASSERT_TRUE(rig.engine->set_audio_channel_map(master_on(0, 1), 0).ok());
  EXPECT_EQ(rig.maps().at("sim-quad")[33], 0);
}

TEST(DeviceSelection, DeviceListCarriesCapabilities) {
  Rig rig;
  const auto list = rig.engine->audio_devices_with_status();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.value().size(), rig.hal->state.devices.size());
  for (const auto& d : list.value()) {
    EXPECT_FALSE(d.capabilities.sample_rates.empty()) << d.descriptor.id;
    EXPECT_FALSE(d.stream_json.has_value());
  }
}


TEST(DeviceSelection, SelectingByIdMovesTheStreamOrRestoresTheOldOne) {
  Rig rig;
  AudioEngine& e = *rig.engine;
  EXPECT_EQ(e.select_output_device("sim-mic", e.now()).error().message, "the selected output device is not available");
  // Stopped: the id waits for the next start.
  ASSERT_TRUE(e.select_output_device("sim-quad", e.now()).ok());
  EXPECT_EQ(rig.hal->state.selected_id, std::optional<std::string>("sim-builtin-out"));
  ASSERT_TRUE(e.start(e.now()).ok());
  EXPECT_EQ(rig.hal->state.selected_id, std::optional<std::string>("sim-quad"));
  // Running: the stream moves at once.
  ASSERT_TRUE(e.select_output_device("sim-builtin-out", e.now()).ok());
  EXPECT_EQ(rig.hal->state.selected_id, std::optional<std::string>("sim-builtin-out"));
  // A move that fails puts the old output and the old request back.
  rig.hal->state.fail_next_rebind = true;
  const auto failed = e.select_output_device("sim-quad", e.now());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "simulated rebind failure");
  EXPECT_EQ(rig.hal->state.selected_id, std::optional<std::string>("sim-builtin-out"));
  e.with_backend_cell([](BackendCell& cell) {
    EXPECT_EQ(cell.requested_device_id, std::optional<std::string>("sim-builtin-out"));
    EXPECT_TRUE(cell.stream_open);
  });
  EXPECT_TRUE(e.shared().supervisor_alive.load());
  EXPECT_TRUE(e.stop().ok());
}

}  // namespace
}  // namespace kavrel::engine
