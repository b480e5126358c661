#pragma once
// The rules of the transport operation entry, apart from the export so tests can read the
// records it builds.

#include <cstdint>
#include <optional>

#include "core/rt_command.h"

namespace kavrel::engine::ffi {

inline constexpr std::uint8_t kLastTransportOp = 47;
// The operation that runs an engine call instead of queueing a record.
inline constexpr std::uint8_t kCaptureLoopToSamplerOp = 43;

// Whether a deck transport command of `code` accepts the two values.
bool transport_command_valid(std::uint8_t code, double a, double b);

// The record operation `op` queues for the deck, or empty when a value breaks its rules
// (including the operation 43, which queues nothing).
std::optional<RtAudioCommand> transport_record(std::uint8_t deck, std::uint8_t op, double a, double b);

}  // namespace kavrel::engine::ffi
