#pragma once

// Concrete anchor candidates for a move: where it can land, with the overlap it would use, the
// loop it needs and a ranking score; and the small filters the planner runs over them. Pure
// computation on borrowed structures on the caller's thread.

#include <cstddef>
#include <optional>
#include <vector>

#include "transition/moves.h"
#include "transition/situations/mix_situations.h"
#include "transition/track.h"

namespace kavrel::engine::transition::mix_situations {

// Candidates of one situation, best first, at most `limit`: its own arrival (shifted copies of
// it for blends) and, for cut-style moves, nearby strong anchors. `tail_beats` is how long the
// outgoing track must still play after the exit point.
std::vector<AnchorCandidate> candidates(TransitionMove move, const Situation& situation,
                                        const TrackStructure& out, const TrackStructure& in,
                                        std::size_t limit, double tail_beats);

// Candidates from scratch over exit cue points (`exits`, else the outgoing cue points), arrival
// anchors and overlap tries, best first, at most `limit`. `min_start` is the earliest blend start
// in the outgoing track and `ref_beat` the preferred exit beat; `relaxed` drops the protected,
// vocal, bounds and beat-range tests.
std::vector<AnchorCandidate> anchor_candidates(TransitionMove move, const TrackStructure& out,
                                               const TrackStructure& in,
                                               const std::vector<double>& tries, double min_start,
                                               double ref_beat, double tail_beats, bool relaxed,
                                               const std::optional<std::vector<CuePoint>>& exits,
                                               std::size_t limit);

// Keeps the candidates that leave the playhead (`now_beat`) room: 14 beats and a bar of lead for
// cut, drop_swap, double_drop and fx_exit, 10 beats for the other moves. Order is kept.
void keep_playhead_margin(std::vector<AnchorCandidate>& list, TransitionMove move, double now_beat);
// Removes candidates that exit inside (cut-style moves) or blend over (overlap moves but
// double_drop) a protected range of the outgoing track. Order is kept.
void drop_protected(std::vector<AnchorCandidate>& list, TransitionMove move,
                    const TrackStructure& out);
// Positions of the situations whose exit point lies within 0.5 beat of `last_exit_beat`.
std::vector<std::size_t> sticky_exits(const std::vector<Situation>& situations,
                                      double last_exit_beat);

}  // namespace kavrel::engine::transition::mix_situations
