// The JSON command entry and the read side: telemetry frames, the spectrum and per-deck readers.
#include <cstring>

#include "audio/command_records.h"
#include "contracts/dsp.h"
#include "contracts/telemetry.h"
#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {

// Hands one parsed command to the engine. Commands that map onto one real-time record are
// queued; the others (loads, devices, recording and the like) are engine operations this entry
// does not run yet and answer an engine error.
std::int32_t dispatch_command(KavrelEngineHandle* handle, const contracts::EngineCommand& command) {
  const CommandRecord mapped = record_for_command(command);
  if (!mapped.record) return kErrBackend;
  return push(handle, *mapped.record);
}

}  // namespace kavrel::engine::ffi

extern "C" {

KAVREL_EXPORT int32_t kavrel_engine_push_command_json(KavrelEngineHandle* handle, const char* json) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || json == nullptr) return kErrNullPtr;
    const auto text = read_text_arg(json);
    if (!text) return kErrInvalidJson;
    auto command = kavrel::contracts::EngineCommand::from_json(*text);
    if (!command) return kErrInvalidJson;
    return dispatch_command(handle, *command);
  });
}

KAVREL_EXPORT int32_t kavrel_engine_poll_telemetry(KavrelEngineHandle* handle, void* out) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr || out == nullptr) return kErrNullPtr;
    {
      std::lock_guard<std::mutex> lock(handle->maintenance);
      handle->engine->maintain_for_telemetry();
    }
    const kavrel::engine::TelemetryImage image = handle->engine->telemetry().poll_image();
    std::memcpy(out, image.data(), image.size());
    return kOk;
  });
}

KAVREL_EXPORT char* kavrel_engine_poll_telemetry_json(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  try {
    if (handle == nullptr) return nullptr;
    {
      std::lock_guard<std::mutex> lock(handle->maintenance);
      handle->engine->maintain_for_telemetry();
    }
    const auto text = handle->engine->poll_telemetry().to_json();
    if (!text) return nullptr;
    return to_c_string(*text);  // null when the text holds a NUL byte
  } catch (...) {
    return nullptr;
  }
}

KAVREL_EXPORT int32_t kavrel_engine_poll_spectrum(KavrelEngineHandle* handle, float* out31) noexcept {
  using namespace kavrel::engine::ffi;
  if (handle == nullptr || out31 == nullptr) return kErrNullPtr;
  handle->engine->telemetry().spectrum(out31);
  return kOk;
}

KAVREL_EXPORT double kavrel_engine_deck_playback_elapsed_s(KavrelEngineHandle* handle, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  if (handle == nullptr || !deck_ok(deck)) return 0.0;
  return handle->engine->telemetry().playback_elapsed_s(deck);
}

KAVREL_EXPORT double kavrel_engine_deck_shadow_playhead_s(KavrelEngineHandle* handle, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  if (handle == nullptr || !deck_ok(deck)) return 0.0;
  return handle->engine->telemetry().shadow_playhead_s(deck);
}

KAVREL_EXPORT uint64_t kavrel_engine_deck_pre_trigger_fired_count(KavrelEngineHandle* handle, uint8_t deck) noexcept {
  using namespace kavrel::engine::ffi;
  if (handle == nullptr || !deck_ok(deck)) return 0;
  return handle->engine->telemetry().pre_trigger_fired(deck);
}
}
