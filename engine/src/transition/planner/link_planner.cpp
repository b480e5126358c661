// The link decision in its order of preference, the pair's situations and the headline.
#include "transition/planner/link_planner.h"

#include <algorithm>
#include <cmath>

#include "transition/float_order.h"

namespace kavrel::engine::transition {

namespace {

using M = TransitionMove;

// The bytes are UTF-8 for a middle dot and a multiplication sign. widened_reason looks for this
// exact text in a situation's label, so a label that spells it differently counts as not widened.
constexpr std::string_view kWidenedMark = " \xC2\xB7 budget widened \xC3\x97";

double planner_elapsed_ms(PlannerClock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(PlannerClock::now() - start);
  return static_cast<double>(ns.count()) / 1e6;
}

bool planner_grid_usable(const TrackStructure& s) {
  if (s.grid_confirmed) return true;
  const auto& b = s.intel.beat_times_s;
  if (b.size() < 2 || !(b[0] >= 0.0)) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (!std::isfinite(b[i])) return false;
    if (i > 0 && !(b[i] > b[i - 1])) return false;
  }
  return true;
}

// The incoming marker test of strict arrivals.
bool planner_marker_passes(const TrackStructure& in, double x) {
  if (!(in.marker_confidence >= 0.6) || in.beat_markers.empty()) return false;
  if (!(x >= in.arrival_floor_beat) || !std::isfinite(x - 0.5)) return false;
  std::optional<double> m;
  // Takes the earliest marker with a count above 1 from half a beat before x onwards, then asks
  // that it lie within half a beat of x. For x = 64, markers at 62, 64.25 and 70 give 64.25 and
  // pass; with 62 and 65 the pick is 65 and the test fails.
  for (const BeatMarker& k : in.beat_markers) {
    if (k.count <= 1 || !std::isfinite(k.beat) || !(k.beat >= x - 0.5 - 0.000001)) continue;
    if (!m || k.beat < *m) m = k.beat;
  }
  return m && std::fabs(*m - x) <= 0.5;
}

// Copies the receipt's results into the decision's own fields, so it must run after the finished
// receipt has been moved in. An attempt that was not built and accepted lands in both code lists.
LinkDecision planner_finish_codes(LinkDecision d) {
  for (const LinkAttempt& a : d.receipt.attempts) {
    d.attempt_codes.push_back(a.code_string());
    if (a.outcome.kind != LinkAttemptOutcome::built_and_accepted)
      d.refusal_codes.push_back(a.code_string());
  }
  d.fingerprint = d.receipt.fingerprint;
  d.vocal_safe = d.receipt.vocal_safe ? 1 : 0;
  return d;
}

}  // namespace

bool LinkPlanner::decision_grid_precondition(const TrackStructure& out, const TrackStructure& in,
                                             double now_beat) {
  if (!planner_grid_usable(out) || !planner_grid_usable(in)) return false;
  for (const TrackStructure* s : {&out, &in})
    if (!(std::isfinite(s->structure_bpm) && s->structure_bpm > 0.0)) return false;
  if (!std::isfinite(now_beat)) return false;
  // More than four beats must be left: at beat 100 a last beat of 104 is refused and 104.5 is
  // accepted.
  return std::isfinite(out.last_beat) && out.last_beat > now_beat + 4.0;
}

// The answer when the grids rule out planning: no plan, but a sticky link or a DJ's call in the
// request still gets its status. Both structure pointers are dereferenced, so decide first puts an
// empty structure in place of a null one.
LinkDecision LinkPlanner::grid_unmeasured(PlannerClock::time_point start, const LinkRequest& r) {
  LinkDecision d;
  d.receipt = LinkReceipt::make(*r.out_structure, *r.in_structure);
  d.receipt.budget_reason = r.airtime.text;
  d.receipt.chosen.reason = NoLinkReason::grid_unmeasured;
  if (r.sticky) d.receipt.sticky.kind = StickyStatus::outside_airtime_window;
  if (r.chooser.call) d.receipt.call = CallStatus{CallStatus::unavailable, "grid_unmeasured"};
  d.headline = LinkHeadline{"No transition", "Track grids are unmeasured or unusable", std::nullopt};
  d.status = "grid_unmeasured";
  d.compute_ms = planner_elapsed_ms(start);
  d.receipt.compute_ms = d.compute_ms;
  d.fingerprint = 0;
  return d;
}

// Gathers exits, arrivals and overlaps for the pair and lets mix_situations::solve combine them.
// It returns an empty list as soon as no exit, entry or arrival is left; decide then skips the
// cut-family step and can still reach the safe echo exits.
std::vector<Situation> LinkPlanner::solve(const LinkRequest& r) {
  const TrackStructure& out = *r.out_structure;
  const TrackStructure& in = *r.in_structure;
  if (!std::isfinite(r.out_now_beat)) return {};
  // The earliest exit lies ten beats past the next whole beat: now at 100.3 gives 111.
  const double e = std::ceil(r.out_now_beat) + 10.0;
  const bool window_left = std::any_of(out.exit_windows.begin(), out.exit_windows.end(),
                                       [&](const ExitWindow& w) {
                                         return w.beat >= e && w.beat <= out.last_beat;
                                       });
  const bool section_left = std::any_of(out.intel.sections.begin(), out.intel.sections.end(),
                                        [&](const IntelSection& s) {
                                          return std::isfinite(s.start) && std::isfinite(s.end) &&
                                                 s.end >= e && s.start < s.end;
                                        });
  if (!window_left && !section_left) return {};
  // The style code of the mix points: 0, 2, 1, 0 for the planner's styles 0, 1, 2, 3.
  const std::uint8_t style = r.chooser.style == 1 ? 2 : r.chooser.style == 2 ? 1 : 0;
  std::vector<ScoredExit> exits =
      mix_points::exit_windows(out, r.airtime, style, r.exit_window_weight);
  // Negated so that an exit with a NaN beat is dropped as well.
  std::erase_if(exits, [&](const ScoredExit& x) { return !(x.beat >= e); });
  if (exits.empty()) return {};
  if (std::none_of(in.entry_points.begin(), in.entry_points.end(), [](const EntryPoint& p) {
        return p.usable && std::isfinite(p.beat);
      }))
    return {};
  // A NaN cap_beats means the request sets no cap of its own. A result that is not finite and
  // positive becomes 0, which then limits q.max_overlap.
  double room = std::isnan(r.cap_beats) ? r.budget_cap_beats : std::min(r.cap_beats, r.budget_cap_beats);
  if (!std::isfinite(room) || !(room > 0.0)) room = 0.0;

  std::vector<MixPointScored> arrivals = mix_points::arrivals(in, style);
  if (r.strict_arrivals && in.arrival_class != 0) {
    // The first arrival of kind 5 or 2 is remembered before the marker test and put back at the
    // end of the list if the test removed it. Beat and kind together decide whether it is still
    // there, which avoids a duplicate.
    std::optional<MixPointScored> kept_aside;
    for (const MixPointScored& a : arrivals)
      if (a.anchor.kind == 5 || a.anchor.kind == 2) { kept_aside = a; break; }
    std::erase_if(arrivals, [&](const MixPointScored& a) { return !planner_marker_passes(in, a.anchor.beat); });
    if (kept_aside &&
        std::none_of(arrivals.begin(), arrivals.end(), [&](const MixPointScored& a) {
          return a.anchor.beat == kept_aside->anchor.beat && a.anchor.kind == kept_aside->anchor.kind;
        }))
      arrivals.push_back(*kept_aside);
  }
  if (arrivals.empty()) return {};

  std::vector<double> overlaps{0.0};
  for (TransitionMove m : {M::fade, M::phrase_blend, M::eq_swap, M::bass_swap, M::filter_blend,
                           M::double_drop, M::stem_build, M::tease}) {
    const auto o = MoveBook::overlaps(m, false, room, room);
    overlaps.insert(overlaps.end(), o.begin(), o.end());
  }
  // Sorting comes first because std::unique only removes equal values that are neighbours; a
  // length shared by two moves would otherwise stay in twice.
  std::sort(overlaps.begin(), overlaps.end(), [](double a, double b) { return total_cmp(a, b) < 0; });
  overlaps.erase(std::unique(overlaps.begin(), overlaps.end()), overlaps.end());

  const AirtimeWindow& air = r.airtime;
  // A bar counts four beats: start 100, 16 bars and an offset of 8 give 172, unless
  // air.deadline_beat is earlier.
  const double deadline = std::min(air.deadline_beat, air.start_beat + 4.0 * air.max_bars + air.offset);
  double largest = -std::numeric_limits<double>::infinity();
  for (const ScoredExit& x : exits) largest = std::max(largest, x.beat);
  // A late exit can stretch the range but not past air.deadline_beat: 172 with a largest exit of
  // 180 and an air.deadline_beat of 176 gives 176.
  const double latest = std::min(std::max(deadline, largest), air.deadline_beat);
  const double arrival_limit =
      std::max(std::min(air.start_beat + 4.0 * std::max(air.target_bars, air.max_bars),
                        air.deadline_beat),
               e);
  std::erase_if(arrivals, [&](const MixPointScored& a) { return !(a.anchor.beat <= arrival_limit); });
  if (arrivals.empty()) return {};

  SituationRequest q;
  q.exit_from = e;
  q.exit_until = latest;
  q.out_rate = r.out_deck.tempo_ratio;
  q.out_key_lock = r.out_deck.key_lock;
  q.in_rate = r.in_deck.tempo_ratio;
  q.in_key_lock = r.in_deck.key_lock;
  q.outgoing = &out;
  q.incoming = &in;
  for (const ScoredExit& x : exits) q.exits.push_back(exit_anchor(x));
  q.arrivals = std::move(arrivals);
  q.overlaps = std::move(overlaps);
  q.max_overlap = room;
  q.limit = 4;
  return mix_situations::solve(q, true, r.out_now_beat);
}

LinkHeadline LinkPlanner::headline_of(const BuiltAttempt& result) {
  const TransitionMove m = result.plan.move;
  LinkHeadline h;
  switch (m.code()) {
    case M::cut: h.title = "Cut"; break;
    case M::drop_mix: h.title = "Drop mix"; break;
    case M::drop_swap: h.title = "Drop swap"; break;
    case M::fx_exit:
      h.title = result.plan.exit_fx == ExitFX::brake  ? "Vinyl brake"
                : result.plan.exit_fx == ExitFX::wash ? "Wash out"
                                                      : "Echo out";
      break;
    default: {
      // Rounds to the nearest bar of four beats: a shift of 62 gives 15.5 and reads 16 bars. NaN
      // and negative values become 0 and huge ones stop at a million, because converting a double
      // outside the integer's range is undefined behaviour.
      double n = std::round(result.candidate.shift / 4.0);
      if (!(n >= 0.0)) n = 0.0;
      n = std::min(n, 1000000.0);
      const auto bars = static_cast<std::uint64_t>(n);
      h.title = std::string(m.label()) + " \xC2\xB7 " + std::to_string(bars) +
                (bars == 1 ? " bar" : " bars");
    }
  }
  const std::string why = result.search ? result.search->words
                                        : std::string(MoveChooser::default_words(m));
  h.detail = std::string(result.via == LinkVia::fallback ? "fallback: " : "") + why + " \xC2\xB7 " +
             result.candidate.exit_label + " into " + result.candidate.anchor.label;
  return h;
}

// Copies the mark and the rest of the label after it; without the mark the reason comes back
// unchanged.
std::string LinkPlanner::widened_reason(std::string reason, std::string_view label) {
  const auto at = label.find(kWidenedMark);
  if (at != std::string_view::npos)
    reason += std::string(kWidenedMark) + std::string(label.substr(at + kWidenedMark.size()));
  return reason;
}

// The steps below run only while there is no result, so their order is the order of preference.
// The run collects the receipt across all of them and gives it up at the very end.
LinkDecision LinkPlanner::decide(const LinkRequest& r) {
  const PlannerClock::time_point start = PlannerClock::now();
  if (r.out_structure == nullptr || r.in_structure == nullptr) {
    static const TrackStructure empty;
    LinkRequest blank = r;
    blank.out_structure = r.out_structure ? r.out_structure : &empty;
    blank.in_structure = r.in_structure ? r.in_structure : &empty;
    return grid_unmeasured(start, blank);
  }
  const TrackStructure& out = *r.out_structure;
  const TrackStructure& in = *r.in_structure;
  if (!decision_grid_precondition(out, in, r.out_now_beat)) return grid_unmeasured(start, r);

  DecisionRun run(r, solve(r), start);
  const auto& call = run.context.call;
  if (call) {
    // A call counts as offered if any situation's ranking has its move, whatever the exit effect.
    // If none has, the first ranking that refused it supplies the code, and the call is answered
    // before the search begins.
    const bool offered = std::any_of(run.rankings.begin(), run.rankings.end(), [&](const MoveRanking& k) {
      return std::any_of(k.options.begin(), k.options.end(),
                         [&](const MoveOption& o) { return o.move == call->second; });
    });
    if (!offered) {
      std::string code = "outside_airtime_window";
      for (const MoveRanking& k : run.rankings)
        if (const auto c = DecisionRun::refusal(k.refusals, call->second)) {
          code = std::string(MoveChooser::code_name(*c));
          break;
        }
      run.receipt.call = CallStatus{CallStatus::unavailable, code};
      run.record_situation(call->first, call->second, 0,
                           LinkAttemptOutcome::with_code(LinkAttemptOutcome::refused, code));
    }
  }
  std::optional<BuiltAttempt> result;
  std::uint8_t mode = 2;
  if (r.sticky) std::tie(result, mode) = run.sticky_step();
  if (!result) result = run.search(mode);
  const auto ruled_out = [&](TransitionMove m) {
    return std::find(run.context.ruled_out_moves.begin(), run.context.ruled_out_moves.end(), m) !=
           run.context.ruled_out_moves.end();
  };
  if (!result && !run.situations.empty()) {
    const auto offers = [&](TransitionMove m) {
      if (run.rankings.empty()) return false;
      const auto& o = run.rankings.front().options;
      return std::any_of(o.begin(), o.end(), [&](const MoveOption& x) { return x.move == m; });
    };
    // These tries all use situation 0. With prefer_wash set, echo gets its own try after wash.
    const std::array<std::pair<ExitFX, TransitionMove>, 4> steps{{
        {run.context.prefer_wash ? ExitFX::wash : ExitFX::echo, M::fx_exit},
        {ExitFX::echo, M::fx_exit},
        {ExitFX::echo, M::drop_mix},
        {ExitFX::echo, M::drop_swap}}};
    for (std::size_t i = 0; i < steps.size() && !result; ++i) {
      const auto [fx, move] = steps[i];
      if (ruled_out(move)) continue;
      // The two drop moves need an offer in the first ranking; fx_exit is tried without one.
      if (i >= 2 && !offers(move)) continue;
      result = run.try_move(fx, move, 0, std::nullopt, std::nullopt, LinkVia::cut_family);
      // The result is stored before this check, so a plan built with the last of the budget is
      // kept.
      if (run.receipt.builds >= DecisionRun::build_budget) break;
    }
  }
  if (!result && run.banked) {
    result = std::move(run.banked);
    // headline_of and the status below both read via, so it must change before they run.
    result->via = LinkVia::fallback;
  }
  // The grid precondition held on the way in.
  if (!result && out.grid_confirmed && in.grid_confirmed) {
    // Both grids must be confirmed here, which is stricter than the usable grid asked for on
    // entry. Windows from the earliest exit on are tried first with 14 beats of notice, then the
    // full list with 8.
    std::vector<ExitWindow> first;
    for (const ExitWindow& w : out.exit_windows)
      if (w.beat >= out.earliest_exit - 0.01) first.push_back(w);
    result = run.safe_echo_exits(run.now_beat + 14.0, first);
    if (!result) result = run.safe_echo_exits(run.now_beat + 8.0, out.exit_windows);
    if (!result) {
      // As a last resort, makes an exit on a bar line of the outgoing grid at least eight beats
      // ahead: origin 0.5 and now 100 give 26.875, rounded up to 27 bars, so beat 108.5. Four
      // beats must remain after it.
      const double a = std::isfinite(out.intel.grid_origin) ? out.intel.grid_origin : 0.0;
      const double beat = a + 4.0 * std::ceil((run.now_beat + 8.0 - a) / 4.0);
      if (std::isfinite(beat) && beat >= 4.0 && beat <= out.last_beat - 4.0)
        result = run.safe_echo_exits(run.now_beat + 4.0, {ExitWindow{"bar", beat, 0, 13}});
    }
  }

  LinkDecision d;
  if (!result) {
    d.headline = LinkHeadline{"No transition", "No safe exit remains", std::nullopt};
    d.status = "no_exit";
  } else {
    // The headline, the call check and the receipt all read result->plan, so they must come before
    // the plan is moved into the decision.
    d.headline = LinkPlanner::headline_of(*result);
    if (result->situation && *result->situation < run.situations.size())
      run.receipt.budget_reason = LinkPlanner::widened_reason(
          std::move(run.receipt.budget_reason), run.situations[*result->situation].label);
    // Effect and move must both match: an echo exit does not answer a call for a wash exit.
    if (call && call->first == result->plan.exit_fx && call->second == result->plan.move)
      run.receipt.call = CallStatus{CallStatus::played, {}};
    const std::string why = result->search ? result->search->words
                                           : std::string(MoveChooser::default_words(result->plan.move));
    const double score = result->search ? result->search->score : result->candidate.score;
    run.receipt.choose(result->plan, why, result->via, score);
    d.status = result->via == LinkVia::safe_echo ? "safe_echo"
               : result->via == LinkVia::fallback ? "fallback"
                                                  : "planned";
    d.plan = std::move(result->plan);
  }
  // The call was offered but not played. The first attempt with its effect and move explains why:
  // a refusal gives its code, another outcome its kind, and without such an attempt the default
  // code stands.
  if (call && run.receipt.call.kind == CallStatus::none) {
    std::string code = "outside_airtime_window";
    for (const LinkAttempt& a : run.receipt.attempts)
      if (a.exit_fx == call->first && a.move == call->second) {
        code = a.outcome.kind == LinkAttemptOutcome::refused ? a.outcome.code
                                                             : std::string(a.outcome.kind_text());
        break;
      }
    run.receipt.call = CallStatus{CallStatus::unavailable, code};
  }
  d.compute_ms = planner_elapsed_ms(start);
  run.receipt.compute_ms = d.compute_ms;
  d.receipt = std::move(run.receipt);
  return planner_finish_codes(std::move(d));
}

}  // namespace kavrel::engine::transition
