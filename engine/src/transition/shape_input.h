#pragma once
// What a caller fills to have one transition shaped. The shapers borrow it read-only for one
// call and copy what the plan keeps. Plan beats: 0 is the plan start.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "transition/plan.h"

namespace kavrel::engine::transition {

struct LevelProfile {
  std::array<double, 4> band_weights{0.35, 0.3, 0.25, 0.1};
  double level_db = 0.0;
};

// Capability flags of the planner context.
inline constexpr std::size_t cap_wash = 2;          // takes part in the wash choice
inline constexpr std::size_t cap_hp_echo_send = 4;  // a high-pass echo send is available

struct ShapeBuildInput {
  TempoPath tempo;  // copied whole into the plan
  std::optional<DeckLoop> out_loop;
  std::optional<LevelProfile> out_levels;
  std::optional<LevelProfile> in_levels;
  std::optional<double> in_mid_hold;    // beats before the arrival the drum-led entry releases
  std::optional<double> in_entry_hold;  // plan beat the vocal entry hold releases
  std::optional<EchoSetup> echo;
  std::optional<std::pair<double, double>> cut_offsets;  // ms, outgoing and incoming
  std::optional<double> tease_source;                    // incoming beat of the tease vocal
  std::string exit_label;
  std::string arrival_label;
  std::string origin = "planned";
  const TrackStructure* out = nullptr;
  const TrackStructure* in = nullptr;
  std::uint64_t fingerprint = 0;
  double out_start_beat = 0.0;
  double arrival_in_beat = 0.0;
  double overlap_beats = 0.0;
  std::uint64_t seed = 0;
  double double_drop_window = 16.0;
  std::array<bool, 6> caps{};
  bool vocal_safe = false;
  bool long_blend = false;
  bool skip_grid_checks = false;
  bool pre_roll = false;
  bool wash_ok = false;
  ExitFX exit_fx;
  TransitionMove move;

  // The plan tempo the shapers time against: at least 60 BPM.
  double shaping_bpm() const { return tempo.out_bpm >= 60.0 ? tempo.out_bpm : 60.0; }
};

// What every shaped plan copies from its input: tempo, fingerprints, texts, track ids, the plan
// start, the move and exit effect and the two switches.
TransitionPlan plan_from_input(const ShapeBuildInput& in);

}  // namespace kavrel::engine::transition
