// Audio device listing, the routing mode and the test tone.
#include "audio/device_json.h"
#include "contracts/audio_devices.h"
#include "contracts/json/writer.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {

// The device list as the JSON array the UI reads, or empty when the back end cannot be reached.
std::optional<std::string> device_list_json(AudioEngine& engine) {
  std::optional<std::string> text;
  const bool ok = engine.with_backend_cell([&](BackendCell& cell) {
    if (!cell.backend) return;
    AudioBackend& backend = *cell.backend;
    const std::optional<AudioStreamInfo> stream = cell.stream_open ? backend.stream_info() : std::nullopt;
    std::optional<std::string_view> stream_device;
    if (stream) stream_device = stream->device_id;
    auto list = contracts::device_status_list(
        backend.enumerate_devices(), stream_device,
        [&](const AudioDeviceDescriptor&) { return stream_info_json(*stream); },
        [&](const AudioDeviceDescriptor& d) { return backend.device_capabilities(d); });
    contracts::json::Writer w;
    w.begin_array();
    for (const auto& entry : list) entry.write_json(w);
    w.end_array();
    text = w.take();
  });
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace kavrel::engine::ffi

namespace {
constexpr std::uint8_t kLastRoutingMode = 2;
constexpr std::uint8_t kLastOutputChannel = 5;
constexpr std::uint8_t kLastToneSignal = 1;
}  // namespace

extern "C" {

KAVREL_EXPORT char* kavrel_engine_list_audio_devices_json(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    if (handle == nullptr) return nullptr;
    const auto text = device_list_json(*handle->engine);
    return text ? to_c_string(*text) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT int32_t kavrel_engine_set_audio_routing(KavrelEngineHandle* handle, uint8_t mode) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::RtAudioCommand;
  using kavrel::engine::RtKind;
  return push_checked(handle, mode <= kLastRoutingMode,
                      RtAudioCommand::of(RtKind::SetAudioRouting).put<std::uint8_t>(8, mode));
}

KAVREL_EXPORT int32_t kavrel_engine_play_test_tone(KavrelEngineHandle* handle, uint8_t channel, uint8_t signal) noexcept {
  using namespace kavrel::engine::ffi;
  return push_output_command(handle, kavrel::engine::MixerOutputBytes::make_test_tone(channel, signal),
                             channel <= kLastOutputChannel && signal <= kLastToneSignal);
}

KAVREL_EXPORT int32_t kavrel_engine_stop_test_tone(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  return push_output_command(handle, kavrel::engine::MixerOutputBytes::make_stop_test_tone(), true);
}
}
