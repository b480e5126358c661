#pragma once
// The link planner: for the record that is playing and the one that comes next it decides the
// transition move, its exit effect, its exit and arrival beats and its overlap, in a fixed order
// of preference (the DJ's call, the previous decision, a ranked search over the pair's
// situations, cut-family fallbacks, the banked plan, safe echo exits), and explains every try in
// a receipt. Pure computation on the caller's thread; a decision never fails.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transition/guards/guards.h"
#include "transition/guards/link_receipt.h"
#include "transition/planner/move_chooser.h"
#include "transition/shape_input.h"
#include "transition/situations/anchors.h"
#include "transition/situations/link_request.h"
#include "transition/situations/mix_situations.h"

namespace kavrel::engine::transition {

struct LinkHeadline {
  std::string title;
  std::string detail;
  std::optional<std::string> third;  // always absent
};

struct LinkDecision {
  LinkReceipt receipt;
  std::optional<TransitionPlan> plan;
  LinkHeadline headline;
  std::string status;  // "planned", "fallback", "safe_echo", "no_exit" or "grid_unmeasured"
  std::vector<std::string> attempt_codes;
  std::vector<std::string> refusal_codes;
  double compute_ms = 0.0;
  std::uint64_t fingerprint = 0;
  std::uint8_t vocal_safe = 0;
};

// One move option of one situation, as the search walks them.
struct SearchCandidate {
  std::string words;
  double score = 0.0;
  double overlap_beats = 0.0;
  ExitFX exit_fx;
  TransitionMove move;
  std::size_t situation = 0;
  std::size_t option = 0;
  std::uint8_t search_class = 0;  // 0 the DJ's call, 1 preferred, 2 other cut-style exits
};

struct BuiltAttempt {
  TransitionPlan plan;
  AnchorCandidate candidate;
  std::optional<std::size_t> situation;
  std::optional<SearchCandidate> search;
  LinkVia via = LinkVia::search;
};

using PlannerClock = std::chrono::steady_clock;

// The working state of one decision.
class DecisionRun {
 public:
  static constexpr std::uint64_t build_budget = 24;

  DecisionRun(const LinkRequest& request, std::vector<Situation> situations,
              PlannerClock::time_point start);

  // Tries the ranked options of every situation in one order; mode 2 every class, 1 the call and
  // the preferred classes, 0 only the other cut-style exits.
  std::optional<BuiltAttempt> search(std::uint8_t mode);
  // The search's order of candidates: class, then score (ties within 1e-9 by situation and
  // option), thinned to two candidates per move and three moves per family.
  static std::vector<SearchCandidate> search_order(std::vector<SearchCandidate> list);
  std::optional<BuiltAttempt> try_move(ExitFX fx, TransitionMove move, std::size_t situation,
                                       const std::optional<SearchCandidate>& search,
                                       const std::optional<StickyLink>& sticky, LinkVia via);
  std::optional<BuiltAttempt> safe_echo_exits(double min_beat,
                                              const std::vector<ExitWindow>& windows);
  // The sticky step: the result and the next search mode.
  std::pair<std::optional<BuiltAttempt>, std::uint8_t> sticky_step();

  static std::optional<std::uint8_t> refusal(const std::vector<MoveRefusal>& refusals,
                                             TransitionMove move);
  // Situations whose exit lies within half a beat of the sticky exit (A), and those of them whose
  // overlap suits the sticky move (B).
  static std::pair<std::vector<std::size_t>, std::vector<std::size_t>> sticky_lists(
      const std::vector<Situation>& situations, const StickyLink& sticky);
  static std::optional<TempoPath> tempo(const LinkRequest& request, TransitionMove move,
                                        const AnchorCandidate& c, bool key_flag, bool from_now);
  static ShapeBuildInput shape_input(const LinkRequest& request, ExitFX fx, TransitionMove move,
                                     const AnchorCandidate& c, const TempoPath& tempo,
                                     bool vocal_safe);
  static std::uint64_t shape_seed(std::string_view out_id, std::string_view in_id,
                                  TransitionMove move);
  static std::uint64_t id_hash(std::string_view id);
  static double search_span(TransitionMove move);

  const LinkRequest& request;
  MoveContext context;
  LinkReceipt receipt;
  std::optional<BuiltAttempt> banked;
  double banked_cost = 0.0;
  std::vector<Situation> situations;
  std::vector<MoveRanking> rankings;
  VocalMap out_map;
  VocalMap in_map;
  PlannerClock::time_point start;
  double now_beat = 0.0;

  // Records an attempt at situation `situation`, or at the present moment when there is none.
  void record_situation(ExitFX fx, TransitionMove move, std::size_t situation,
                        LinkAttemptOutcome outcome);

 private:
  void record(ExitFX fx, TransitionMove move, std::optional<std::size_t> situation, double exit,
              double arrival, double overlap, LinkAttemptOutcome outcome);
  // Records build_budget unless the receipt holds one already.
  void record_budget(ExitFX fx, TransitionMove move, std::optional<std::size_t> situation,
                     double exit, double arrival, double overlap);
  bool budget_spent() const { return receipt.builds >= build_budget; }
};

namespace LinkPlanner {
LinkDecision decide(const LinkRequest& request);
std::vector<Situation> solve(const LinkRequest& request);
bool decision_grid_precondition(const TrackStructure& out, const TrackStructure& in,
                                double now_beat);
LinkDecision grid_unmeasured(PlannerClock::time_point start, const LinkRequest& request);
// The title and detail of a built result.
LinkHeadline headline_of(const BuiltAttempt& result);
// The budget reason with the widening of a situation's label carried over, when it has one.
std::string widened_reason(std::string reason, std::string_view situation_label);
}  // namespace LinkPlanner

// Seconds at a fractional beat of a beat-time list (at least two entries); none where the list
// cannot tell.
std::optional<double> beat_time_at(const std::vector<double>& beat_times, double beat);

}  // namespace kavrel::engine::transition
