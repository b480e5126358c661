#pragma once
// What the engine handle of the C interface holds, and the helpers the exports built on it share.

#include <array>
#include <cmath>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/audio_engine.h"
#include "mixer/output_section.h"
#include "core/rt_command.h"
#include "core/rt_records.h"
#include "ffi/guard.h"
#include "hw_bridge/hw_bridge.h"
#include "lyrics/service.h"
#include "transition/track.h"

// The opaque handle the caller holds: exactly one engine.
struct KavrelEngineHandle {
  std::unique_ptr<kavrel::engine::AudioEngine> engine;
  // One lock per deck's scratch pad, so that its rings keep one producer when several threads call.
  std::array<std::mutex, 4> scratch_locks;
  // Serialises the control-side work of the polls and maintenance (committing finished loads,
  // releasing retired buffers), which the UI thread and its workers may call at once. Pushes
  // of real-time records are serialised inside the engine.
  std::mutex maintenance;
  // The lyrics store behind its own lock; starts unconfigured.
  kavrel::engine::lyrics::LyricsService lyrics;
  // Where the transition planner gets track structures from. The engine installs no provider of
  // its own, so the slot stays empty until a caller installs one.
  kavrel::engine::transition::IntelProviderSlot intel_provider;
  // The controller bridge; declared after the engine so that it is detached before the engine
  // goes away.
  std::unique_ptr<kavrel::engine::HwBridge> hw_bridge;
};

namespace kavrel::contracts {
class EngineCommand;
}

namespace kavrel::engine::ffi {

inline constexpr std::uint8_t kLastDeck = 3;

inline bool deck_ok(std::uint8_t deck) { return deck <= kLastDeck; }
inline bool is_finite(double v) { return std::isfinite(v); }

// Queues one real-time record: 0, or -3 when the ring is full. The engine serialises pushes
// from several control threads.
inline std::int32_t push(KavrelEngineHandle* handle, const RtAudioCommand& cmd) {
  return handle->engine->push_rt_command(cmd).is_none() ? kOk : kErrQueueFull;
}

// Value checks first (-2 whatever the handle), then a null handle (-1), then the push.
inline std::int32_t push_checked(KavrelEngineHandle* handle, bool values_ok, const RtAudioCommand& cmd,
                                 std::int32_t fault = kOlderFamilyFault) noexcept {
  return guard_status(fault, [&]() -> std::int32_t {
    if (!values_ok) return kErrInvalidArg;
    if (handle == nullptr) return kErrNullPtr;
    return push(handle, cmd);
  });
}

// The output family: a null handle answers -1 even when a value is also bad.
inline std::int32_t push_handle_first(KavrelEngineHandle* handle, bool values_ok, const RtAudioCommand& cmd) noexcept {
  return guard_status(kOlderFamilyFault, [&]() -> std::int32_t {
    if (handle == nullptr) return kErrNullPtr;
    if (!values_ok) return kErrInvalidArg;
    return push(handle, cmd);
  });
}

// A mixer output command as a kind-31 record, in the output family's order of checks.
inline std::int32_t push_output_command(KavrelEngineHandle* handle, const MixerOutputBytes& m,
                                        bool values_ok) noexcept {
  return push_handle_first(handle, values_ok, rt::mixer_output(m));
}

// Hands one parsed engine command to the engine: 0, -3 when the ring is full, -5 when the engine
// cannot run it.
std::int32_t dispatch_command(KavrelEngineHandle* handle, const contracts::EngineCommand& command);

// Adds the key "loadFailures" to a JSON object text: per deck 0..3 the reason its newest queued
// load failed, or null. A failed background load is otherwise invisible to the caller. Then the
// key "loadsInProgress": per deck whether that load is still being read, decoded or committed.
void append_load_failures(std::string& object_text, AudioEngine& engine);

// The status of an engine error text: -3 for the engine's own full-queue texts (matched whole,
// never searched: a file path may well contain "full"), else -5.
std::int32_t status_of_engine_error(const std::string& error);

// A float as a byte: clamped to 0..255 and truncated toward zero (NaN reads as 0).
inline std::uint8_t clamp_u8(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(v);
}

}  // namespace kavrel::engine::ffi
