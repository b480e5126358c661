// The feedback records of one bridge tick: what changed in the control mirror and in the newest
// telemetry since the last tick, without echoing the controller's own moves back at it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/telemetry.h"
#include "hw_bridge/mirror.h"
#include "kavrel/hw_records.h"

namespace kavrel::engine::feedback {

inline constexpr std::size_t kBufferRecords = 256;
inline constexpr std::size_t kTelemetrySlots = 7;
// Resync marker, every mirror cell, seven telemetry records per deck and the master record.
inline constexpr std::size_t kMaxRecordsPerBuild = 1 + EngineControlMirror::kCells + 4 * kTelemetrySlots + 1;
static_assert(kMaxRecordsPerBuild <= kBufferRecords);

// Bit of the frame's validity mask that says its loop values are meaningful.
inline constexpr std::uint64_t kLoopValidBit = 1024;
inline constexpr std::uint16_t kResyncMarkerKind = 25;

// What the worker remembers between ticks. Everything starts invalid, so the first build after
// an attach sends the whole state.
struct State {
  std::array<bool, EngineControlMirror::kCells> cell_known{};
  std::array<std::uint32_t, EngineControlMirror::kCells> cell_version{};
  std::array<std::array<bool, kTelemetrySlots>, 4> slot_valid{};
  std::array<std::array<KavrelHwFeedback, kTelemetrySlots>, 4> slot_last{};
  bool master_valid = false;
  KavrelHwFeedback master_last{};
};

struct Buffer {
  std::array<KavrelHwFeedback, kBufferRecords> records{};
  std::size_t count = 0;
};

// Forces resends: the cells whose commands were lost on a full ring, a device that was just
// opened (which also gets the resync marker first) and a send the hardware library cut short.
struct ResyncInput {
  std::uint64_t pending_cells = 0;
  bool device_change = false;
  bool feedback_short = false;
};

struct BuildCounts {
  std::uint64_t echoes_suppressed = 0;
  std::uint64_t resync_records = 0;
};

// Refills `out` from count 0. Only records that pass the feedback validation are appended.
BuildCounts build_records(State& state, const FfiEngineTelemetry& telemetry, const EngineControlMirror& mirror,
                          const ResyncInput& resync, Buffer& out);

// The 0..1 VU value of a deck from its left and right levels in dB.
double vu_level(float left_db, float right_db);

}  // namespace kavrel::engine::feedback
