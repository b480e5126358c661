// Audio device listing, the routing mode and the test tone.
#include "devices/device_json.h"
#include "contracts/audio_routing.h"
#include "contracts/audio_devices.h"
#include "contracts/json/writer.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {

// The device list as the JSON array the UI reads, or empty when the back end cannot be reached.
std::optional<std::string> device_list_json(AudioEngine& engine) {
  // Filled in by the callback below. It stays empty when the cell holds no back end, so that case
  // and a failed with_backend_cell both reach the caller as an empty result.
  std::optional<std::string> text;
  const bool ok = engine.with_backend_cell([&](BackendCell& cell) {
    if (!cell.backend) return;
    AudioBackend& backend = *cell.backend;
    // The back end is asked for stream details only while the cell says a stream is open. Keep
    // this local alive until the list is built, because stream_device takes its text from it.
    const std::optional<AudioStreamInfo> stream = cell.stream_open ? backend.stream_info() : std::nullopt;
    std::optional<std::string_view> stream_device;
    if (stream) stream_device = stream->device_id;
    // The first callback dereferences stream, so it relies on being called only for a device that
    // matches stream_device, which is set only when stream holds a value.
    auto list = contracts::device_status_list(
        backend.enumerate_devices(), stream_device,
        [&](const AudioDeviceDescriptor&) { return stream_info_json(*stream); },
        [&](const AudioDeviceDescriptor& d) { return backend.device_capabilities(d); });
    // With no devices this still writes an empty array, which the caller can tell apart from the
    // missing text of an absent back end.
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
// These limits are inclusive: routing modes 0 to 2, output channels 0 to 5 and tone signals 0 to 1
// are accepted.
constexpr std::uint8_t kLastRoutingMode = 2;
constexpr std::uint8_t kLastOutputChannel = 5;
constexpr std::uint8_t kLastToneSignal = 1;
}  // namespace

extern "C" {

// Answers null for a null handle, for a missing list and for any fault. Otherwise the caller owns
// the text and must release it with kavrel_engine_free_string.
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

// The answer tells how far the request got: -1 for a null pointer, -2 for text that is not UTF-8,
// -4 for JSON that cannot be read, -2 again for readable options that fail validation, and -5 when
// the engine cannot open the device.
KAVREL_EXPORT int32_t kavrel_engine_open_audio_device_json(KavrelEngineHandle* handle, const char* request) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || request == nullptr) return kErrNullPtr;
    const auto text = read_text_arg(request);
    if (!text) return kErrInvalidArg;
    const auto options = kavrel::engine::read_open_options(*text);
    if (!options) return kErrInvalidJson;
    if (options.value().validate()) return kErrInvalidArg;
    kavrel::engine::AudioEngine& engine = *handle->engine;
    return engine.open_audio_device(options.value(), engine.now()).ok() ? kOk : kErrBackend;
  });
}

// No fault barrier of its own in the contract; a fault still never leaves the library.
KAVREL_EXPORT int32_t kavrel_engine_select_output_device(KavrelEngineHandle* handle, const char* device_id) noexcept {
  using namespace kavrel::engine::ffi;
  // The id is plain text and not JSON, so -4 is never answered here. Any failure of the engine to
  // select the device becomes -5, the same code as a fault.
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || device_id == nullptr) return kErrNullPtr;
    const auto text = read_text_arg(device_id);
    if (!text) return kErrInvalidArg;
    kavrel::engine::AudioEngine& engine = *handle->engine;
    return engine.select_output_device(std::string(*text), engine.now()).ok() ? kOk : kErrBackend;
  });
}

// A map that does not fit the device answers -2; only a broken back-end lock answers -5.
KAVREL_EXPORT int32_t kavrel_engine_set_audio_channel_map_json(KavrelEngineHandle* handle, const char* map) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::BackendErrorKind;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || map == nullptr) return kErrNullPtr;
    const auto text = read_text_arg(map);
    if (!text) return kErrInvalidArg;
    const auto parsed = kavrel::contracts::AudioChannelMap::from_json(*text);
    if (!parsed) return kErrInvalidJson;
    kavrel::engine::AudioEngine& engine = *handle->engine;
    const auto applied = engine.set_audio_channel_map(parsed.value(), engine.now());
    if (applied.ok()) return kOk;
    return applied.error().kind == BackendErrorKind::Poisoned ? kErrBackend : kErrInvalidArg;
  });
}

KAVREL_EXPORT char* kavrel_engine_audio_status_json(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    if (handle == nullptr) return nullptr;
    std::string text = handle->engine->audio_status().to_json();
    // Adds its keys to the status text in place, so it has to run before the text is copied for
    // the caller.
    append_load_failures(text, *handle->engine);
    return to_c_string(text);
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT int32_t kavrel_engine_set_audio_routing(KavrelEngineHandle* handle, uint8_t mode) noexcept {
  using namespace kavrel::engine::ffi;
  using kavrel::engine::RtAudioCommand;
  using kavrel::engine::RtKind;
  // The mode is checked before the handle: mode 3 answers -2 even with a null handle. A full ring
  // answers -3.
  return push_checked(handle, mode <= kLastRoutingMode,
                      RtAudioCommand::of(RtKind::SetAudioRouting).put<std::uint8_t>(8, mode));
}

KAVREL_EXPORT int32_t kavrel_engine_play_test_tone(KavrelEngineHandle* handle, uint8_t channel, uint8_t signal) noexcept {
  using namespace kavrel::engine::ffi;
  // Here the handle is checked first, so a null handle with channel 6 answers -1, while a valid
  // handle with channel 6 answers -2. The record is built before either check and is simply
  // dropped when one fails.
  return push_output_command(handle, kavrel::engine::MixerOutputBytes::make_test_tone(channel, signal),
                             channel <= kLastOutputChannel && signal <= kLastToneSignal);
}

KAVREL_EXPORT int32_t kavrel_engine_stop_test_tone(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  // There are no values to check, so only a null handle, a full ring or a fault can make this
  // fail.
  return push_output_command(handle, kavrel::engine::MixerOutputBytes::make_stop_test_tone(), true);
}
}
