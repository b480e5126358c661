/*
 * Turns the mixer mirror and the newest telemetry into the records one tick sends. build_records
 * compares both with what State remembers and appends differences in a fixed order: resync marker,
 * mirror cells, four decks of telemetry, master. Mirror cells are compared by version and
 * telemetry by value within a tolerance. The same State has to be passed on every tick, since it
 * alone tells a change from a repeat.
 */
#include "hw_bridge/feedback.h"

#include <algorithm>
#include <cmath>

#include "contracts/hw_records.h"

namespace kavrel::engine::feedback {

namespace {

using M = EngineControlMirror;
constexpr std::uint16_t kNoIndex = 0xFFFF;
constexpr std::uint8_t kNoDeck = 255;

KavrelHwFeedback record(std::uint16_t kind, std::uint16_t flags, std::uint8_t deck, std::uint16_t index,
                        double value) {
  KavrelHwFeedback f{};
  f.kind = kind;
  f.flags = flags;
  f.deck = deck;
  f.index = index;
  f.value = value;
  return f;
}

// Appends when the record validates; a refused one is dropped silently.
bool append(Buffer& out, const KavrelHwFeedback& f) {
  // False means the buffer is full or the record was refused; the telemetry and master steps then
  // leave their state alone and try again next tick.
  if (out.count >= out.records.size() || !contracts::validate_feedback(f).ok()) return false;
  out.records[out.count++] = f;
  return true;
}

// The feedback record of a mirror cell.
KavrelHwFeedback cell_record(std::size_t i, const M::Cell& c) {
  const double v = static_cast<double>(c.value());
  if (i == M::kCrossfaderCell) return record(13, 0, kNoDeck, kNoIndex, v);
  // Cell 17, for example, gives deck 1 and slot 3, the middle EQ band, so kind 28 with index 1.
  const auto deck = static_cast<std::uint8_t>(i / M::kCellsPerDeck);
  const std::size_t slot = i % M::kCellsPerDeck;
  switch (slot) {
    case M::kTrim: return record(30, 0, deck, kNoIndex, v);
    case M::kChannelFader: return record(15, 0, deck, kNoIndex, v);
    case M::kEqLow:
    case M::kEqMid:
    case M::kEqHigh: return record(28, 0, deck, static_cast<std::uint16_t>(slot - M::kEqLow), v);
    case M::kFilter: return record(29, 0, deck, kNoIndex, v);
    case M::kTempo: return record(3, 0, deck, kNoIndex, v);
    case M::kPfl: return record(7, v != 0.0 ? 1 : 0, deck, kNoIndex, v);
    default: return record(11, 0, deck, static_cast<std::uint16_t>(slot - M::kStem0), v);  // stems
  }
}

struct Candidate {
  KavrelHwFeedback rec;
  double tolerance;
};

bool differs(const KavrelHwFeedback& a, const KavrelHwFeedback& last, double tolerance) {
  // Written as a negated <= so that a NaN on either side counts as a difference.
  return a.flags != last.flags || !(std::fabs(a.value - last.value) <= tolerance);
}

}  // namespace

double vu_level(float left_db, float right_db) {
  const float level = std::fmax(left_db, right_db);  // a NaN on one side is ignored
  // Two NaNs or an infinite level give 0, and so does anything at or below -42 dB. Above that the
  // scale is linear in dB: -21 gives 0.5, and 0 dB or more gives 1.
  if (!std::isfinite(level) || level <= -42.0f) return 0.0;
  return std::clamp((static_cast<double>(level) + 42.0) / 42.0, 0.0, 1.0);
}

BuildCounts build_records(State& state, const FfiEngineTelemetry& telemetry, const EngineControlMirror& mirror,
                          const ResyncInput& resync, Buffer& out) {
  out.count = 0;
  BuildCounts counts;
  // Both cases resend everything, but only a device change puts the marker in front.
  const bool full = resync.device_change || resync.feedback_short;
  if (resync.device_change) append(out, record(kResyncMarkerKind, 0, kNoDeck, kNoIndex, 0.0));

  for (std::size_t i = 0; i < M::kCells; ++i) {
    const M::Cell c = mirror.cell(i);
    const bool pending = ((resync.pending_cells >> i) & 1u) != 0;
    if (full || pending) {
      // A forced send ignores the origin bit, and noting the version keeps the next tick from
      // sending the same change again.
      state.cell_known[i] = true;
      state.cell_version[i] = c.version;
      if (append(out, cell_record(i, c)) && pending) ++counts.resync_records;
    } else if (!state.cell_known[i] || state.cell_version[i] != c.version) {
      state.cell_known[i] = true;
      state.cell_version[i] = c.version;
      // The controller made this change itself, so the version is remembered but nothing goes back
      // to it.
      if (c.origin)
        ++counts.echoes_suppressed;
      else
        append(out, cell_record(i, c));
    }
  }

  const bool loop_valid = (telemetry.valid_mask & kLoopValidBit) != 0;
  for (std::size_t d = 0; d < 4; ++d) {
    const FfiDeckTelemetry& k = telemetry.decks[d];
    const auto deck = static_cast<std::uint8_t>(d);
    // The position here is the slot index in State, and the loop record has to stay at 5 for the
    // test below.
    const Candidate candidates[kTelemetrySlots] = {
        {record(2, k.loaded != 0 ? 1 : 0, deck, kNoIndex, 0.0), 0.0},
        {record(1, k.playing != 0 ? 1 : 0, deck, kNoIndex, 0.0), 0.0},
        {record(4, 0, deck, kNoIndex, k.track_bpm), 0.000001},
        {record(5, 0, deck, kNoIndex, k.playhead_s), 0.001},
        {record(6, 0, deck, kNoIndex, k.duration_s), 0.000001},
        {record(8, k.loop_active != 0 ? 1 : 0, deck, kNoIndex, static_cast<double>(k.loop_beats)), 0.0},
        {record(38, 0, deck, kNoIndex, vu_level(k.post_peak[0], k.post_peak[1])), 0.04},
    };
    for (std::size_t s = 0; s < kTelemetrySlots; ++s) {
      if (s == 5 && !loop_valid) {
        // Forgetting the slot makes the loop record go out as soon as the frame's loop values are
        // valid again.
        state.slot_valid[d][s] = false;
        continue;
      }
      const Candidate& c = candidates[s];
      // The comparison is with the last record sent, not the last one seen, so slow drift adds up:
      // a playhead moving 0.0004 s per tick is sent on the third tick, at 0.0012.
      if (!full && state.slot_valid[d][s] && !differs(c.rec, state.slot_last[d][s], c.tolerance)) continue;
      if (append(out, c.rec)) {
        state.slot_valid[d][s] = true;
        state.slot_last[d][s] = c.rec;
      }
    }
  }

  const KavrelHwFeedback master = record(14, telemetry.auto_set_active != 0 ? 1 : 0, kNoDeck, kNoIndex, 0.0);
  // Comparing flags is enough, because the master record's value is always 0.
  if (full || !state.master_valid || state.master_last.flags != master.flags) {
    if (append(out, master)) {
      state.master_valid = true;
      state.master_last = master;
    }
  }
  return counts;
}

}  // namespace kavrel::engine::feedback
