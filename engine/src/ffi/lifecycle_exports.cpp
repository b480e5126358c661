// Creating, starting, stopping, maintaining and destroying the engine behind a handle.
#include <new>

#include "ffi/engine_handle.h"
#include "kavrel/engine.h"

namespace {

using kavrel::engine::AudioEngine;

std::uint32_t clamp_rate(std::uint32_t rate) { return rate < 8000 ? 48000 : rate; }
std::uint32_t clamp_block(std::uint32_t block) { return block < 64 ? 512 : block; }

KavrelEngineHandle* make_handle(std::unique_ptr<AudioEngine> engine) {
  auto* handle = new KavrelEngineHandle;
  handle->engine = std::move(engine);
  handle->hw_bridge = std::make_unique<kavrel::engine::HwBridge>(*handle->engine);
  return handle;
}

}  // namespace

extern "C" {

KAVREL_EXPORT FfiTelemetryLayout kavrel_engine_telemetry_layout(void) noexcept {
  const auto& l = kavrel::engine::kTelemetryLayout;
  return FfiTelemetryLayout{l.version, l.size, l.layout_hash};
}

// Running out of memory while building an engine ends the process, as it does everywhere else.
KAVREL_EXPORT KavrelEngineHandle* kavrel_engine_create_simulated(uint32_t sample_rate, uint32_t block_size) noexcept {
  return make_handle(AudioEngine::new_simulated(clamp_block(block_size), clamp_rate(sample_rate)));
}

// The engine on the platform's audio devices. Building it opens nothing: a machine without
// devices only learns so from kavrel_engine_start (-5).
KAVREL_EXPORT KavrelEngineHandle* kavrel_engine_create(uint32_t sample_rate, uint32_t block_size) noexcept {
  return make_handle(AudioEngine::new_native(clamp_block(block_size), clamp_rate(sample_rate)));
}

KAVREL_EXPORT int32_t kavrel_engine_start(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr) return kErrNullPtr;
    return handle->engine->start(handle->engine->now()).ok() ? kOk : kErrBackend;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_stop(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr) return kErrNullPtr;
    return handle->engine->stop().ok() ? kOk : kErrBackend;
  });
}

KAVREL_EXPORT int32_t kavrel_engine_maintain(KavrelEngineHandle* handle) noexcept {
  using namespace kavrel::engine::ffi;
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr) return kErrNullPtr;
    std::lock_guard<std::mutex> lock(handle->maintenance);
    (void)handle->engine->maintain();
    return kOk;
  });
}

KAVREL_EXPORT uint8_t kavrel_engine_watchdog_state(KavrelEngineHandle* handle) noexcept {
  if (handle == nullptr) return 0;
  const std::uint8_t state = handle->engine->telemetry().watchdog_state();
  return state >= 4 ? 0 : state;
}

KAVREL_EXPORT void kavrel_engine_destroy(KavrelEngineHandle* handle) noexcept {
  if (handle == nullptr) return;
  try {
    (void)handle->hw_bridge->detach();
  } catch (...) {
    // Destroying the bridge below joins its worker all the same.
  }
  try {
    (void)handle->engine->stop();
  } catch (...) {
    // The engine is released below whatever stop reported.
  }
  delete handle;
}
}
