#pragma once
// The move chooser: for one exit/arrival situation of a link it judges the twelve moves (offered,
// held in reserve or refused with a stable code), picks each offered move's overlap and exit
// effect, scores it with its two strongest reasons and ranks the offer. Rule based and seeded:
// the same facts, context and seed give the same ranking. Pure functions on the caller's thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transition/guards/planner.h"
#include "transition/moves.h"
#include "transition/situations/pair_facts.h"

namespace kavrel::engine::transition {

struct MoveOption {
  std::string words;
  double score = 0.0;
  double overlap_beats = 0.0;
  ExitFX exit_fx;
  TransitionMove move;
};

struct MoveRefusal {
  TransitionMove move;
  std::uint8_t code = 0;
  std::uint32_t value = 0;  // semitones for lift_semitone, bars for grid_bars, else 0
};

struct MoveRanking {
  std::vector<MoveOption> options;  // best first
  std::vector<MoveRefusal> refusals;  // in move order
  std::array<std::optional<double>, TransitionMove::count> room_caps{};
  std::optional<double> key_cap;  // absent: the keys allow any overlap
  PairFacts facts;
  bool relaxed = false;
};

namespace MoveChooser {

// Chooser codes 0..3 put a move in reserve; every other code refuses it.
inline constexpr std::uint8_t code_count = 48;
// "filter_budget" ... "just_played"; empty past the end of the table.
std::string_view code_name(std::uint8_t code);

// The move's own sentence, used when no reason raised its score.
std::string_view default_words(TransitionMove move);

MoveRanking rank(const PairFacts& facts, const MoveContext& context);
// The overlap in beats of a move given the link room and the move's own room; 0 for cut-style
// exits.
double overlap(TransitionMove move, const PairFacts& facts, const MoveContext& context,
               double room, double move_room);
// Whether a build-to-drop contrast (a drop swap) is due now.
bool story(TransitionMove move, const PairFacts& facts, const MoveContext& context,
           const History& history);

// The per-move draw of the seed: ranks near-equal scores and gives the score jitter.
std::uint64_t move_draw(std::uint64_t seed, TransitionMove move);
// Relation score 0..25 of two wheel positions (numbers 1..12; `minor` true for the A ring).
std::int32_t wheel_score(int out_number, bool out_minor, int in_number, bool in_minor);

}  // namespace MoveChooser

// The chooser's reading of the pair facts under its own names.
namespace chooser_facts {
inline bool vocal_risk(const PairFacts& f) { return f.vocals_untrusted; }
inline bool short_record(const PairFacts& f) {
  return f.out_excerpt.excerpt == 1 || f.in_excerpt.excerpt == 1;
}
inline std::int32_t grid_bars(const PairFacts& f) { return f.max_blend_bars; }
inline std::uint8_t grid_grade(const PairFacts& f) { return f.grid_state; }
}  // namespace chooser_facts

}  // namespace kavrel::engine::transition
