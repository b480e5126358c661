// How listed platform devices are classified, and what the Speaker Shield makes of them.
#include <gtest/gtest.h>

#include "devices/platform_stream.h"
#include "devices/portaudio_backend.h"
#include "contracts/enum_text.h"

namespace kavrel::engine {
namespace {

// Each row takes the same path: classification works on info in place, describe() turns the result
// into a descriptor, and the shield judges that descriptor. A wrong transport and a wrong
// screening verdict therefore fail separately.
TEST(PlatformDevices, SoundServersAreOutputsAndOnlyLoopbackAndNullAreScreened) {
  struct Case {
    const char* name;
    AudioTransport transport;
    bool screened;
  };
  const Case cases[] = {
      {"default", AudioTransport::Other, false},
      {"pulse", AudioTransport::Other, false},
      {"pipewire", AudioTransport::Other, false},
      {"system", AudioTransport::Other, false},  // the JACK server's device
      {"HDA Intel PCH: HDMI 0 (hw:0,3)", AudioTransport::Display, false},
      {"Scarlett 2i2 USB: Audio (hw:1,0)", AudioTransport::Usb, false},
      {"bluez_sink.A0_B1 a2dp", AudioTransport::Bluetooth, false},
      {"Loopback: PCM (hw:2,0)", AudioTransport::Virtual, true},
      {"null", AudioTransport::Virtual, true},
  };
  for (const auto& c : cases) {
    PlatformDeviceInfo info;
    info.name = c.name;
    info.host_api = "ALSA";
    // The id is the host API, a colon and the name, so the first row becomes "ALSA:default".
    info.id = std::string("ALSA:") + c.name;
    info.output_channels = 2;
    classify_platform_device(info);
    const AudioDeviceDescriptor d = PortAudioBackend::describe(info);
    EXPECT_EQ(d.transport, c.transport) << c.name;
    EXPECT_EQ(SpeakerShield::is_remote_or_virtual_sink(d), c.screened) << c.name;
    EXPECT_EQ(d.driver, AudioDriverKind::PortAudio);
  }
  // The driver kind's text form goes both ways.
  EXPECT_EQ(contracts::to_text(AudioDriverKind::PortAudio), "port_audio");
  EXPECT_EQ(contracts::enum_from_text<AudioDriverKind>("port_audio"), AudioDriverKind::PortAudio);
}

// Driver-given bytes become valid UTF-8 (each bad sequence one U+FFFD); a blank name shows the id.
TEST(PlatformDevices, IdsAndNamesAreValidUtf8AndBlankNamesShowTheId) {
  struct Case {
    std::string id, name, want_id, want_name;
  };
  // FF can't occur in UTF-8, and a lone C3 is a lead byte without its continuation, so each turns
  // into EF BF BD. The repaired "\xC3" name isn't blank and stays as it is, while two spaces count
  // as blank and give way to the id.
  const Case cases[] = {
      {"ALSA:Caf\xC3\xA9", "Caf\xC3\xA9", "ALSA:Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"ALSA:Card\xFF", "Card\xFF 2", "ALSA:Card\xEF\xBF\xBD", "Card\xEF\xBF\xBD 2"},
      {"ALSA:x", "\xC3", "ALSA:x", "\xEF\xBF\xBD"},
      {"ALSA:hw:3,0", "", "ALSA:hw:3,0", "ALSA:hw:3,0"},
      {"ALSA:hw:4,0", "  ", "ALSA:hw:4,0", "ALSA:hw:4,0"},
  };
  for (const Case& c : cases) {
    PlatformDeviceInfo info;
    // Classification is skipped here: describe() alone has to repair the bytes and choose the
    // fallback name.
    info.id = c.id;
    info.name = c.name;
    info.output_channels = 2;
    const AudioDeviceDescriptor d = PortAudioBackend::describe(info);
    EXPECT_EQ(d.id, c.want_id) << c.id;
    EXPECT_EQ(d.name, c.want_name) << c.id;
  }
}

// Nothing opens a stream on this back end. Operations that need one fail, while the overload count
// and the status still answer with idle values.
TEST(PlatformDevices, BackEndWithoutAStreamRefusesStreamOperations) {
  PortAudioBackend backend;
  EXPECT_EQ(backend.force_rebind(std::nullopt, 256, 48000).error().message, kPortAudioNoStream);
  EXPECT_FALSE(backend.set_buffer_frames(256));
  EXPECT_EQ(backend.take_overload_count(), 0u);
  EXPECT_FALSE(backend.status().running);
  // The device id is checked even though no stream exists.
  EXPECT_EQ(backend.set_input_map(std::string(""), InputMap{}).error().message,
            "device id must be non-empty and contain no NUL");
  // A changed map or device asks for a restart; the same one again does not.
  InputMap map{};
  map[0] = 1;
  // The three calls depend on their order, as each is judged against the map and device left by
  // the one before. The last changes just the device.
  EXPECT_TRUE(backend.set_input_map(std::string("ALSA:x"), map).value());
  EXPECT_FALSE(backend.set_input_map(std::string("ALSA:x"), map).value());
  EXPECT_TRUE(backend.set_input_map(std::string("ALSA:y"), map).value());
}

}  // namespace
}  // namespace kavrel::engine
