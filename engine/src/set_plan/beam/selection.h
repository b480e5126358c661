// What the guided director asks about each candidate before scoring it: the facts of the pair
// (last track, candidate), the sketched transition, and the hard gates with their soft penalty.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "set_plan/beam/path_state.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/set_arc.h"
#include "transition/moves.h"

namespace kavrel::engine::set_plan {

struct ScoreContext;

// 0 admitted; otherwise why the candidate was refused.
using GateCode = std::uint8_t;
namespace gate_code {
inline constexpr GateCode kAdmitted = 0;
inline constexpr GateCode kSongRepeat = 1;
inline constexpr GateCode kRefused = 2;
inline constexpr GateCode kArtistRepeat = 3;
inline constexpr GateCode kLane = 4;
inline constexpr GateCode kTempo = 5;
inline constexpr GateCode kEnergyJump = 6;
inline constexpr GateCode kFatigue = 7;
inline constexpr GateCode kSpecialRun = 8;
inline constexpr GateCode kSound = 9;
inline constexpr GateCode kPair = 10;
inline constexpr GateCode kPreview = 11;
inline constexpr GateCode kDiscovery = 12;
inline constexpr GateCode kNotOpener = 13;
}  // namespace gate_code

// Caller hints that turn some refusals into a penalty.
namespace gate_hint {
inline constexpr std::uint8_t kEnergyPenaltyOnly = 0x01;
inline constexpr std::uint8_t kRelaxLaneJump = 0x02;
inline constexpr std::uint8_t kRelaxTempo = 0x04;
inline constexpr std::uint8_t kRelaxArtist = 0x08;
inline constexpr std::uint8_t kHonourRequested = 0x10;
}  // namespace gate_hint

struct BeamPair {
  std::optional<float> pair_lab;
  float key_confidence = 0.0f;
  float tempo_gap = 0.0f;
  bool peak_moment = false;
  bool fixed_flag = false;
  std::uint8_t pace = 0;
  std::uint8_t last_length = 255;
  std::uint8_t last_move = 255;
  std::uint8_t key_relation = 6;
};

struct LinkSketch {
  float beats = 0.0f;
  float collision = 0.0f;
  float strength = 0.0f;
  std::uint16_t allowed = 0;  // bit 0 far change ok, bit 1 blend ok, bit 2 long ok
  transition::TransitionMove move;
  std::uint8_t length_class = 0;  // 0 short, 1 medium, 2 long
  bool short_hard = false;
  bool drop_moment = false;
  std::uint8_t present = 1;
};

class LinkSketching {
 public:
  virtual ~LinkSketching() = default;
  virtual LinkSketch sketch(const SketchSides& out, const SketchSides& in,
                            const BeamPair& pair) const = 0;
};

class DefaultLinkSketcher final : public LinkSketching {
 public:
  LinkSketch sketch(const SketchSides& out, const SketchSides& in,
                    const BeamPair& pair) const override;
};

struct SetBeam {
  // Relation of two Camelot keys (mode 1 = A): 0 same, 1 closest, ... 5 far, 6 unknown.
  static std::uint8_t key_relation(std::uint8_t last_number, std::uint8_t last_mode,
                                   std::uint8_t next_number, std::uint8_t next_mode) noexcept;

  static BeamPair pair(std::int32_t last, std::int32_t candidate, const PathState& path,
                       const ArcPoint& point, const CrateArrays& crate,
                       const ScoreContext& context);
};

struct SelectionGates {
  static bool song_blocked(std::int16_t song, const PathState& path, const CrateArrays& crate,
                           bool window_mode, double position_s, double repeat_window_s);

  static bool identity(std::int32_t candidate, const PathState& path, const CrateArrays& crate,
                       const ScoreContext& context, bool exempt, double position_s);

  // `last` is -1 when choosing an opener. Relaxed refusals subtract from `soft_penalty`.
  static GateCode cheap(std::int32_t last, std::int32_t candidate, const PathState& path,
                        const ArcPoint& point, const CrateArrays& crate,
                        const ScoreContext& context, const std::optional<LinkSketch>& sketch,
                        bool skip_soft_gates, bool honour_requested, std::uint8_t hint,
                        float& soft_penalty);

  // The verdict and the soft penalty (never positive) that the link score adds.
  static std::pair<GateCode, float> evaluate(std::int32_t last, std::int32_t candidate,
                                             const PathState& path, const ArcPoint& point,
                                             const CrateArrays& crate,
                                             const std::optional<LinkSketch>& sketch,
                                             const ScoreContext& context, bool skip_soft_gates,
                                             bool honour_requested, std::uint8_t hint);
};

}  // namespace kavrel::engine::set_plan
