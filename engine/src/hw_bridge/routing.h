// Turns one engine-bound controller record into the real-time records the render thread
// applies, built exactly as the typed setters build them, or refuses it with a short reason.
// Runs on the bridge worker: allocates nothing and takes no lock.
#pragma once

#include <array>
#include <cstdint>

#include "contracts/expected.h"
#include "core/rt_command.h"
#include "core/telemetry.h"
#include "decks/transport_command.h"
#include "kavrel/hw_records.h"

namespace kavrel::engine::routing {

// Refusal texts.
inline constexpr const char* kUnknownKind = "unknown kind";
inline constexpr const char* kNoEngineTarget = "record has no engine target";
inline constexpr const char* kNonFinite = "non-finite value";
inline constexpr const char* kInvalidDeck = "invalid deck";
inline constexpr const char* kExceedsF32 = "value exceeds f32 range";
inline constexpr const char* kInvalidEqMode = "invalid EQ mode";
inline constexpr const char* kInvalidStem = "invalid stem";
inline constexpr const char* kInvalidFxSlot = "invalid FX slot";
inline constexpr const char* kInvalidFxType = "invalid FX type";
inline constexpr const char* kInvalidSamplerPad = "invalid sampler pad";
inline constexpr const char* kNoRoute = "invalid value or no engine route";
inline constexpr const char* kCueMixRange = "cue mix out of range";
inline constexpr const char* kInvalidLoopCode = "invalid loop action code";

// Bit 15 of a record's flags: meant for the application only.
inline constexpr std::uint16_t kAppOnlyFlag = 0x8000;

// One or two records; the second is of kind -1 when there is none.
using Commands = std::array<RtAudioCommand, 2>;

template <typename T>
using Routed = contracts::Expected<T, const char*>;

// The bridge's entry: reads the telemetry only for a loop action (kind 210), to see whether the
// deck is looping.
Routed<Commands> engine_commands(const KavrelHwCommand& record, const FfiEngineTelemetry& telemetry);

// One record to one command. Kind 210 maps without telemetry (see loop_transport_command); kind
// 211 gives its cue-mix command only.
Routed<RtAudioCommand> engine_command(const KavrelHwCommand& record);

// A loop action code 0..11 with its beat value, for a deck that is not looping.
Routed<TransportCommand> loop_transport_command(std::uint16_t code, double value);

}  // namespace kavrel::engine::routing
