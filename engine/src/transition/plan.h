#pragma once
// The finished, executable form of one transition: for each deck a lane of automation keys over
// plan beats, the cues that place the incoming track, the tempo trajectory, the move and exit
// effect, and the beats where the plan starts, the incoming arrives and the plan ends.
//
// Plan beat 0 is the outgoing track's beat `out_start_beat`; levels are in dB, gains and effect
// sends 0..1. Pure computation on the caller's thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "contracts/json/writer.h"
#include "transition/moves.h"
#include "transition/tempo.h"
#include "transition/track.h"

namespace kavrel::engine::transition {

// Stem bits of a key's mask.
inline constexpr std::uint8_t stem_drums = 1;
inline constexpr std::uint8_t stem_bass = 2;
inline constexpr std::uint8_t stem_other = 4;
inline constexpr std::uint8_t stem_vocals = 8;

struct ControlKey {
  double beat = 0.0;
  float low = 0.0f;     // dB, 0 flat, -24 kill
  float mid = 0.0f;
  float high = 0.0f;
  float filter = 0.0f;  // 0 open, > 0 high-pass, < 0 low-pass
  float gain = 1.0f;    // linear
  float delay = 0.0f;   // echo send
  float reverb = 0.0f;  // reverb send
  float ramp_ms = 10.0f;
  std::optional<std::uint8_t> stems;  // absent: the whole track sounds

  static ControlKey neutral(double beat = 0.0) {
    ControlKey k;
    k.beat = beat;
    return k;
  }
  bool sounds(std::uint8_t stem_bit) const { return !stems || (*stems & stem_bit) != 0; }
};

struct DeckLoop {
  std::int64_t start_milli_beats = 0;
  std::int32_t bars = 0;  // positive when present
};

struct DeckLane {
  std::optional<double> stop_beat;  // plan beat at which the deck stops sounding
  std::optional<DeckLoop> loop;
  std::vector<ControlKey> keys;  // sorted by beat, ties allowed
};

struct Cue {
  double plan_beat = 0.0;
  double in_beat = 0.0;  // incoming track beat playing at plan_beat
};

struct EchoSetup {
  double beats = 0.0;      // echo length
  double on_beat = 0.0;    // plan beat at which the send opens
  float feedback = 0.0f;   // percent
  float wet = 0.0f;        // 0..1
  float highpass_hz = 0.0f;
};

struct PhaseMark {
  double start = 0.0;
  double end = 0.0;
  std::array<std::uint8_t, 2> tags{};
};

struct PlanDescription {
  std::string label;  // the move's label or a shape's own
  std::string shape;  // "cut", "1 bar wash", "8 bars" ...
  std::optional<std::string> note;
};

struct GiveWay {
  double db = 0.0;
  double db_per_beat = 0.0;
  double gain = 1.0;
};

struct TransitionPlan {
  DeckLane outgoing;
  DeckLane incoming;
  TempoPath tempo;
  std::optional<EchoSetup> echo;
  std::optional<std::pair<double, double>> low_exchange;  // plan beats where both may carry lows
  std::optional<std::uint64_t> fingerprint;
  std::string origin = "planned";  // "planned", "safe_echo" or "pair_lab_vet"
  std::string outgoing_id;
  std::string incoming_id;
  std::string exit_label;
  std::string arrival_label;
  std::vector<Cue> cues;  // sorted by plan_beat
  std::vector<PhaseMark> phase_marks;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> value_pairs;
  std::optional<PlanDescription> description;
  std::optional<GiveWay> give_way;
  std::uint32_t brake = 0;  // 1 for the vinyl brake
  std::array<std::uint8_t, 4> switch_bytes{};
  std::uint16_t flags = 0;  // 0x0901 overlap builds and the plain cut, 0x0501 other effect exits
  std::uint64_t fingerprint_kept = 0;
  double out_start_beat = 0.0;
  double arrival_beat = 0.0;
  double end_beat = 0.0;
  bool skip_grid_checks = false;
  bool vocal_safe = false;
  ExitFX exit_fx;
  TransitionMove move;

  // The planner's side reads the plan under other names: `out_offset` is out_start_beat,
  // `handover_beat` arrival_beat, `in_beat_map` cues, `out_stop` outgoing.stop_beat, `out_loop`
  // outgoing.loop, the low-swap window low_exchange, `out_lanes`/`in_lanes` the two key lists,
  // a lane point's `echo_send` delay, `wash` reverb, `stem_mode`/`stem_mask` stems.
  double plan_bpm() const { return tempo.out_bpm; }
  double stretch() const { return tempo.in_rate; }
  // The incoming track beat at a plan beat (the last cue at or before it, else the first cue).
  std::optional<double> in_beat_at(double plan_beat) const;

  // The lane at a plan beat; the result's beat is the requested beat.
  static ControlKey evaluate(std::span<const ControlKey> keys, double beat);
  // Every number that sampling and level forecasting read is finite and inside its bounds.
  static bool sampling_is_bounded(const TransitionPlan& plan);
  // Rule violations in a fixed order; empty for a valid plan.
  static std::vector<std::string> validate(const TransitionPlan& plan, const TrackStructure& out,
                                           const TrackStructure& in);

  // The "plan" object of the decision JSON (the value only; the caller writes the key).
  void write_json(contracts::json::Writer& w) const;
  std::string to_json() const;
};

// Longest scan any plan check or forecast makes, in steps.
inline constexpr std::int64_t max_scan_steps = 262'144;

}  // namespace kavrel::engine::transition
