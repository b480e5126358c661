// The trial machinery of one link decision: the ranked search, one move's trial through every
// guard, the tempo plan and shape input of a candidate, and the last-resort echo exits.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "contracts/hw_records.h"
#include "transition/cut_shapes.h"
#include "transition/float_order.h"
#include "transition/move_shapes.h"
#include "transition/planner/link_planner.h"

namespace kavrel::engine::transition {

namespace {

using M = TransitionMove;

DeckPitch run_pitch_of(const DeckState& d) { return DeckPitch{d.tempo_ratio, d.key_shift, d.key_lock}; }

// A cut-style shape begins four beats ahead of the candidate's out_start, so a start of 128
// becomes 124. tempo and shape_input both subtract this value, and the window test in try_move and
// the overlap in shape_input spell out the same 4.0, so all of them have to change together.
double run_lead_in(TransitionMove move) { return move.is_cut_style() ? 4.0 : 0.0; }

// The native tempo of a record around `beat`: from its beat times when it has two or more, else
// the structure's tempo; none when neither gives a finite positive tempo.
std::optional<double> run_native_bpm(const TrackStructure& s, double beat) {
  // The tempo is taken over the four beats centred on the position: 240 divided by their length in
  // seconds, so 2.0 s gives 120 BPM. Near either end of the record beat_time_at extends the grid.
  // Once two beat times exist, a failed reading yields no tempo and does not fall back to
  // structure_bpm.
  const auto& times = s.intel.beat_times_s;
  if (times.size() >= 2) {
    const auto hi = beat_time_at(times, beat + 2.0);
    const auto lo = beat_time_at(times, beat - 2.0);
    if (!hi || !lo) return std::nullopt;
    const double d = *hi - *lo;
    if (!(d > 0.0)) return std::nullopt;
    const double g = 240.0 / d;
    if (!(std::isfinite(g) && g > 0.0)) return std::nullopt;
    return g;
  }
  const double t = s.structure_bpm;
  if (std::isfinite(t) && t > 0.0) return t;
  return std::nullopt;
}

std::optional<LevelProfile> run_level_of(const TrackStructure& s) {
  const LevelFacts& l = s.level_facts;
  // The sum is tested as well as its parts, because two finite doubles can still add up to
  // infinity. Failing any test gives no profile at all, not a profile with a default level.
  if (l.level_class > 12 || l.level_missing || !std::isfinite(l.level_db) || !l.gain_flag ||
      !std::isfinite(l.gain) || !std::isfinite(l.level_db + l.gain))
    return std::nullopt;
  LevelProfile p;
  // These weights add up to 1 and are the same for each track; only the level below varies, so -14
  // dB with a gain of 3 dB becomes -11 dB.
  p.band_weights = {0.35, 0.3, 0.25, 0.1};
  p.level_db = l.level_db + l.gain;
  return p;
}

// The low-band alignment of a record around the beat nearest `beat`, or 0 when it cannot be
// measured.
double run_cut_offset(const TrackStructure& s, double beat) {
  // Two different results mean no offset. Zero comes back when the beat or the beat times around
  // it are unusable, and NaN when the grid is fine but the low-band measurement yields nothing.
  // try_move relies on NaN to refuse a plain cut on the weakest grid.
  const auto& times = s.intel.beat_times_s;
  const std::size_t n = times.size();
  if (n < 4 || !std::isfinite(beat) || beat < 0.0 || !(beat < static_cast<double>(n))) return 0.0;
  // Rounding can step past the last index even though the beat itself is in range: with 100 beat
  // times, 99.7 rounds to 100 and is brought back to 99.
  const std::size_t i = std::min(static_cast<std::size_t>(std::llround(beat)), n - 1);
  const std::size_t from = i >= 8 ? i - 8 : 0;
  // The grid check runs from eight beats before to nine after, clipped to the record. For i = 20
  // it covers 12 to 29; for the last of 100 beats it covers 91 to 99. Beat times must be finite
  // and strictly rising across that stretch.
  const std::size_t to = std::min(i + 8, n - 2) + 1;
  for (std::size_t k = from; k <= to && k < n; ++k) {
    if (!std::isfinite(times[k])) return 0.0;
    if (k > from && !(times[k] > times[k - 1])) return 0.0;
  }
  const auto m = CutAlign::measure_low_bins(s.low_envelope, times, static_cast<std::int64_t>(i), 8);
  return m ? m->offset_ms : std::numeric_limits<double>::quiet_NaN();
}

bool run_has_budget_attempt(const LinkReceipt& r) {
  return std::any_of(r.attempts.begin(), r.attempts.end(), [](const LinkAttempt& a) {
    return a.outcome.kind == LinkAttemptOutcome::build_budget;
  });
}

}  // namespace

std::optional<double> beat_time_at(const std::vector<double>& b, double x) {
  const std::size_t n = b.size();
  // NaN has to leave here: it would fail both range tests below and reach the conversion to an
  // index, which is undefined for NaN.
  if (n < 2 || std::isnan(x)) return std::nullopt;
  double r = 0.0;
  const double last = static_cast<double>(n - 1);
  if (x <= 0.0) {
    if (!(std::isfinite(b[0]) && std::isfinite(b[1]) && b[0] < b[1])) return std::nullopt;
    r = b[0] + x * std::max(b[1] - b[0], 0.05);
  } else if (x >= last) {
    // Averages up to eight closing intervals, so one uneven beat does not set the slope alone.
    // Because k is at most n - 1, the loop starts at index 1 or later and b[i - 1] exists. Beat x
    // equal to last is also handled in this branch, which keeps b[i + 1] in the interpolation
    // branch inside the vector.
    const std::size_t k = std::min<std::size_t>(n - 1, 8);
    double sum = 0.0;
    for (std::size_t i = n - k; i < n; ++i) {
      if (!(std::isfinite(b[i]) && std::isfinite(b[i - 1]) && b[i] > b[i - 1])) return std::nullopt;
      sum += b[i] - b[i - 1];
    }
    const double interval = std::max(sum / static_cast<double>(k), 0.05);
    r = b[n - 1] + interval * (x - last);
  } else {
    const auto i = static_cast<std::size_t>(std::floor(x));
    if (!(std::isfinite(b[i]) && std::isfinite(b[i + 1]) && b[i] < b[i + 1])) return std::nullopt;
    r = b[i] + (x - static_cast<double>(i)) * (b[i + 1] - b[i]);
  }
  // An infinite x, or a product that overflows, is caught here rather than in each branch.
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

DecisionRun::DecisionRun(const LinkRequest& req, std::vector<Situation> sits,
                         PlannerClock::time_point t0)
    : request(req), situations(std::move(sits)), start(t0) {
  // The NaN case is split off because std::min with NaN as its first argument returns NaN, which
  // would turn the whole room into NaN instead of leaving the budget cap in force.
  const double room = std::isnan(req.cap_beats) ? req.budget_cap_beats
                                                : std::min(req.cap_beats, req.budget_cap_beats);
  context = MoveContext::from_request(req, room);
  const TrackStructure& out = *req.out_structure;
  const TrackStructure& in = *req.in_structure;
  // The tempo used for ranking is the explicit target if there is one, otherwise the incoming
  // tempo pulled into the allowed range: 128 with a range of 120 to 125 ranks at 125. An inverted
  // range is ignored, since std::clamp requires its lower bound not to exceed the upper.
  double ranking_bpm = in.structure_bpm;
  if (req.target_bpm) ranking_bpm = *req.target_bpm;
  else if (req.bpm_range && req.bpm_range->first <= req.bpm_range->second)
    ranking_bpm = std::clamp(ranking_bpm, req.bpm_range->first, req.bpm_range->second);
  // Reads the member, because the parameter has already been moved from. One ranking is pushed per
  // situation in the same order, and the rest of the class depends on rankings[i] describing
  // situations[i]. The context must be complete before this loop, as each ranking uses it.
  for (const Situation& s : situations) {
    const OutSide os = pair_facts::out_side(out, req.out_deck, s.exit.beat);
    const InSide is = pair_facts::in_side(in, req.in_deck, s.arrival.beat);
    PairTermsInput ti;
    ti.exit_beat = s.exit.beat;
    ti.arrival_beat = s.arrival.beat;
    ti.current_bpm = req.out_bpm;
    ti.target_bpm = ranking_bpm;
    ti.out_deck = req.out_deck;
    ti.in_deck = req.in_deck;
    const PairTerms terms = pair_facts::pair_terms(out, in, ti);
    rankings.push_back(MoveChooser::rank(pair_facts::facts(os, is, terms), context));
  }
  receipt = LinkReceipt::make(out, in);
  receipt.budget_reason = req.airtime.text;
  out_map = VocalMap::build(out);
  in_map = VocalMap::build(in);
  // Rounded up to a whole beat, so 41.2 counts as 42 and the earliest-start limits in try_move are
  // measured from there.
  now_beat = std::ceil(req.out_now_beat);
}

void DecisionRun::record(ExitFX fx, TransitionMove move, std::optional<std::size_t> situation,
                         double exit, double arrival, double overlap, LinkAttemptOutcome outcome) {
  LinkAttempt a;
  a.move = move;
  a.exit_fx = fx;
  if (situation) a.situation_index = *situation;
  a.exit_beat = exit;
  a.arrival_beat = arrival;
  a.overlap_beats = overlap;
  a.outcome = std::move(outcome);
  receipt.attempts.push_back(std::move(a));
}

void DecisionRun::record_situation(ExitFX fx, TransitionMove move, std::size_t si,
                                   LinkAttemptOutcome outcome) {
  // An index past the list still leaves an attempt in the receipt, without a situation index and
  // with the current beat and the incoming track's rest beat as positions. Cut-style moves are
  // logged with zero overlap whatever the situation offers.
  if (si < situations.size()) {
    const Situation& s = situations[si];
    record(fx, move, si, s.exit.beat, s.arrival.beat, move.is_cut_style() ? 0.0 : s.overlap,
           std::move(outcome));
  } else {
    record(fx, move, std::nullopt, now_beat, request.in_structure->rest_beat, 0.0,
           std::move(outcome));
  }
}

void DecisionRun::record_budget(ExitFX fx, TransitionMove move,
                                std::optional<std::size_t> situation, double exit, double arrival,
                                double overlap) {
  // The receipt holds at most one budget entry. Several loops can notice the spent budget one
  // after another while unwinding, and only the first of them is written down.
  if (run_has_budget_attempt(receipt)) return;
  record(fx, move, situation, exit, arrival, overlap,
         LinkAttemptOutcome::of(LinkAttemptOutcome::build_budget));
}

std::optional<std::uint8_t> DecisionRun::refusal(const std::vector<MoveRefusal>& refusals,
                                                 TransitionMove move) {
  for (const MoveRefusal& r : refusals)
    if (r.move == move) return r.code;
  return std::nullopt;
}

double DecisionRun::search_span(TransitionMove move) {
  switch (move.code()) {
    case M::drop_mix:
    case M::drop_swap: return 2.0;
    case M::bass_swap:
    case M::cut:
    case M::fx_exit: return 4.0;
    case M::eq_swap: return 8.0;
    default: return 16.0;
  }
}

// The first list holds situations whose exit lies within half a beat of the sticky exit. The
// second is the part of it whose overlap suits the move: some overlap for a blend, none for a
// cut-style move. With a sticky exit at 128, exits at 127.5 and 128.5 match and 129 does not; a
// NaN exit is skipped.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> DecisionRun::sticky_lists(
    const std::vector<Situation>& sits, const StickyLink& sticky) {
  std::vector<std::size_t> a, b;
  for (std::size_t i = 0; i < sits.size(); ++i) {
    if (!(std::fabs(sits[i].exit.beat - sticky.exit_beat) <= 0.5)) continue;
    a.push_back(i);
    const bool overlapping = sits[i].overlap > 0.0;
    if (overlapping != sticky.move.is_cut_style()) b.push_back(i);
  }
  return {a, b};
}

std::vector<SearchCandidate> DecisionRun::search_order(std::vector<SearchCandidate> list) {
  std::stable_sort(list.begin(), list.end(), [](const SearchCandidate& a, const SearchCandidate& b) {
    // Class decides first, then the higher score, then the earlier situation and option. Scores no
    // more than 1e-9 apart count as a tie, so rounding noise does not outrank the situation order.
    if (a.search_class != b.search_class) return a.search_class < b.search_class;
    if (std::fabs(a.score - b.score) > 0.000000001) return total_cmp(a.score, b.score) > 0;
    if (a.situation != b.situation) return a.situation < b.situation;
    return a.option < b.option;
  });
  // Thinning: at most three moves per family and two candidates per move.
  std::array<std::set<std::uint8_t>, 2> accepted;
  std::array<int, TransitionMove::count> kept{};
  std::vector<SearchCandidate> order;
  for (auto& cand : list) {
    auto& fam = accepted[cand.move.is_cut_style() ? 0 : 1];
    const std::uint8_t code = cand.move.code();
    // Works on the sorted list, so the best candidates claim the places. If one family arrives as
    // A, A, A, B, C, D, B, the result is A, A, B, C, B: the third A exceeds two per move, D would
    // be a fourth move, and the later B still fits.
    if ((!fam.contains(code) && fam.size() >= 3) || kept[code] >= 2) continue;
    fam.insert(code);
    ++kept[code];
    order.push_back(std::move(cand));
  }
  return order;
}

// Tries the ranked candidates until one is accepted. Mode 0 takes class 2 only, mode 1 takes
// classes 0 and 1, and mode 2 takes everything, so modes 1 and 0 run one after the other split the
// list without repeating a candidate. An empty result can still leave a plan in banked.
std::optional<BuiltAttempt> DecisionRun::search(std::uint8_t mode) {
  const std::size_t n = std::min(situations.size(), rankings.size());
  const MoveContext& c = context;
  const History h = History::make(c);
  std::vector<SearchCandidate> list;
  for (std::size_t j = 0; j < n; ++j) {
    const auto& options = rankings[j].options;
    for (std::size_t k = 0; k < options.size(); ++k) {
      const MoveOption& o = options[k];
      // A blend needs overlap to play in; cut-style options stay in even when the situation has
      // none.
      if (!o.move.is_cut_style() && !(situations[j].overlap > 0.0)) continue;
      std::uint8_t cls = 2;
      // Class 0 needs both the exit effect and the move to match the call. Class 1 holds the other
      // blends, plus cut-style moves at an exit of kind 2 that MoveChooser::story accepts. The
      // remaining cut-style moves stay in class 2.
      if (c.call && c.call->first == o.exit_fx && c.call->second == o.move) cls = 0;
      else if (!o.move.is_cut_style()) cls = 1;
      else if (situations[j].exit.kind == 2 && MoveChooser::story(o.move, rankings[j].facts, c, h)) cls = 1;
      list.push_back(SearchCandidate{o.words, o.score, o.overlap_beats, o.exit_fx, o.move, j, k, cls});
    }
  }
  const std::vector<SearchCandidate> order = search_order(std::move(list));
  for (const SearchCandidate& cand : order) {
    const bool fits = mode == 2 || (mode == 1 && cand.search_class <= 1) ||
                      (mode == 0 && cand.search_class == 2);
    if (!fits) continue;
    const LinkVia via = c.call && c.call->first == cand.exit_fx && c.call->second == cand.move
                            ? LinkVia::call
                            : LinkVia::search;
    auto built = try_move(cand.exit_fx, cand.move, cand.situation, cand, std::nullopt, via);
    if (built) return built;
    // Checked after a failed trial, so a plan that was just accepted is returned even if it used
    // up the budget.
    if (budget_spent()) break;
  }
  return std::nullopt;
}

// Runs one move in one situation through the guards, building a plan only for anchor candidates
// that pass the earlier ones. The first plan without problems or a hold is returned. A plan that
// is merely held goes to banked if it is the cheapest so far, so an empty return does not mean
// nothing usable was built. Each way of giving up leaves a note in the receipt, except a repeated
// tempo gap.
std::optional<BuiltAttempt> DecisionRun::try_move(ExitFX fx, TransitionMove move, std::size_t si,
                                                  const std::optional<SearchCandidate>& search,
                                                  const std::optional<StickyLink>& sticky,
                                                  LinkVia via) {
  const TrackStructure& out = *request.out_structure;
  const TrackStructure& in = *request.in_structure;
  const bool cut_style = move.is_cut_style();
  if (si >= situations.size()) {
    record_situation(fx, move, si,
                     LinkAttemptOutcome::with_code(LinkAttemptOutcome::refused, "outside_airtime_window"));
    return std::nullopt;
  }
  std::optional<double> tease_at;
  if (!cut_style) {
    if (!out.grid_confirmed || !in.grid_confirmed) {
      record_situation(fx, move, si,
                       LinkAttemptOutcome::with_code(LinkAttemptOutcome::refused, "grid_unconfirmed"));
      return std::nullopt;
    }
    if (move == M::tease) {
      tease_at = pair_facts::tease_beat(in);
      if (!tease_at) {
        record_situation(fx, move, si, LinkAttemptOutcome::of(LinkAttemptOutcome::no_tease_region));
        return std::nullopt;
      }
    }
  }
  std::vector<AnchorCandidate> cands =
      mix_situations::candidates(move, situations[si], out, in, 2, search_span(move));
  std::erase_if(cands, [&](const AnchorCandidate& c) {
    // A cut-style shape, counted from its lead-in, must begin at least 14 beats after now_beat,
    // and a blend at least 10. With now_beat at 42, a cut-style out_start must be 60 or later and
    // a blend's 52 or later. The negated comparisons also drop candidates whose start is NaN.
    return cut_style ? !(c.out_start - 4.0 >= now_beat + 14.0) : !(c.out_start >= now_beat + 10.0);
  });
  if (cands.empty()) {
    record_situation(fx, move, si,
                     LinkAttemptOutcome::with_code(LinkAttemptOutcome::refused, "outside_airtime_window"));
    return std::nullopt;
  }
  if (move != M::double_drop && !out.protected_ranges.empty()) {
    const auto inside = [&](const AnchorCandidate& c) {
      const double x = cut_style ? c.exit_beat : c.out_start;
      return std::any_of(out.protected_ranges.begin(), out.protected_ranges.end(),
                         [&](const BeatRange& r) {
                           // For a blend this tests whether the range overlaps the stretch from
                           // out_start to the exit; for a cut-style move, whether the exit itself
                           // lies inside. The 0.01 margin lets edges touch: a cut at 96 is allowed
                           // when a range starts at 96, but not when it runs from 90 to 100.
                           return r.start < c.exit_beat - 0.01 && r.end > x + 0.01;
                         });
    };
    // One entry, for the first candidate, stands for the whole set when all of them are blocked.
    // If some survive, the blocked ones are dropped without a note.
    if (std::all_of(cands.begin(), cands.end(), inside)) {
      const AnchorCandidate& c = cands.front();
      record(fx, move, si, c.exit_beat, c.anchor.beat, c.shift,
             LinkAttemptOutcome::of(LinkAttemptOutcome::protected_region));
      return std::nullopt;
    }
    std::erase_if(cands, inside);
  }
  if (sticky) {
    // Brings the candidates nearest to the earlier link to the front, by exit distance plus
    // arrival distance. The sort is stable, so equally near ones keep the order the generator gave
    // them.
    std::stable_sort(cands.begin(), cands.end(), [&](const AnchorCandidate& a, const AnchorCandidate& b) {
      const double da = std::fabs(a.exit_beat - sticky->exit_beat) +
                        std::fabs(a.anchor.beat - sticky->arrival_beat);
      const double db = std::fabs(b.exit_beat - sticky->exit_beat) +
                        std::fabs(b.anchor.beat - sticky->arrival_beat);
      return da < db;
    });
  }
  const PairFacts facts = si < rankings.size() ? rankings[si].facts : PairFacts{};
  const bool call_is_this =
      context.call && context.call->first == fx && context.call->second == move;
  // Two strengths of match: call_is_this also needs the exit effect to agree and excuses a short
  // harmonic limit, while called compares the move alone and affects the gates and holds further
  // down.
  const bool called = context.call && context.call->second == move;
  const DeckPitch out_pitch = run_pitch_of(request.out_deck);
  const DeckPitch in_pitch = run_pitch_of(request.in_deck);
  bool tempo_recorded = false;
  for (const AnchorCandidate& c : cands) {
    const double exit = c.exit_beat, arrival = c.anchor.beat, overlap = c.shift;
    const auto note = [&](LinkAttemptOutcome o) {
      record(fx, move, si, exit, arrival, overlap, std::move(o));
    };
    if (move == M::tease && tease_at && overlap < 32.0) {
      note(LinkAttemptOutcome::with_code(LinkAttemptOutcome::refused, "tease_cap"));
      continue;
    }
    if (budget_spent()) {
      record_budget(fx, move, si, exit, arrival, overlap);
      return std::nullopt;
    }
    bool vocal_safe = false;
    // Only blends can become vocal-safe, either from the pair facts alone or from the overlap
    // checked against both vocal maps. The map check needs a real stretch on both tracks, hence
    // the two comparisons before it.
    if (!cut_style)
      vocal_safe = chooser_facts::vocal_risk(facts) ||
                   (exit > c.out_start && arrival > c.in_start &&
                    VocalGuard::needs_vocal_safe(&out_map, &in_map, c.out_start, exit, c.in_start,
                                                 arrival));
    bool in_vocal = false;
    // The stretch tested is at least a quarter beat long, so an arrival that coincides with the
    // entry still examines some of the track.
    if (!vocal_safe) in_vocal = !in_map.is_vocal_free(c.in_start, std::max(arrival, c.in_start + 0.25));
    const auto path = tempo(request, move, c, in_vocal, true);
    if (!path) {
      // Noted once per trial; later candidates with the same gap are skipped silently so they do
      // not fill the receipt.
      if (!tempo_recorded) note(LinkAttemptOutcome::of(LinkAttemptOutcome::tempo_gap));
      tempo_recorded = true;
      continue;
    }
    HarmonicVerdict verdict;
    verdict.out_pitch = out_pitch;
    verdict.in_pitch = in_pitch;
    std::optional<double> harmonic_limit;
    if (!cut_style) {
      verdict = HarmonicGuard::check(out.intel, out_pitch, in.intel, in_pitch,
                                     (request.critic_mode & 1) != 0, c.out_start,
                                     std::max(exit, c.out_start), c.in_start,
                                     std::max(arrival, c.in_start));
      if (verdict.limit_beats) {
        const double limit = *verdict.limit_beats;
        const bool swap = move == M::eq_swap || move == M::bass_swap;
        // The hold ends one beat before the harmonic limit, so a limit of 12 gives 11. For the two
        // swap moves a limit of 4 or less gives half a beat instead. Other moves with so short a
        // limit are turned away just below, unless the call names exactly this move and effect, in
        // which case a limit of 4 becomes 3.
        harmonic_limit = swap && limit <= 4.0 ? 0.5 : std::max(limit - 1.0, 0.0);
        if (!swap && limit <= 4.0 && !call_is_this) {
          note(LinkAttemptOutcome::keys(std::string(tier_text(verdict.tier)), limit));
          continue;
        }
      }
    }
    ShapeBuildInput input = shape_input(request, fx, move, c, *path, vocal_safe);
    input.in_mid_hold = harmonic_limit;
    if ((move == M::phrase_blend || move == M::eq_swap) && request.chooser.style != 1)
      input.long_blend = out.structure_confidence >= 0.6 && facts.key_score >= 18 &&
                         chooser_facts::grid_grade(facts) > 1 && overlap >= 64.0 &&
                         in.structure_confidence >= 0.6 && request.critic_mode != 0;
    if (move == M::cut || move == M::drop_mix)
      input.pre_roll = c.in_start >= 1.0 && !vocal_safe &&
                       std::any_of(in.beat_markers.begin(), in.beat_markers.end(),
                                   [&](const BeatMarker& m) {
                                     return std::fabs(m.beat - arrival) <= 1.0 && (m.flags & 0x20);
                                   });
    if (move == M::fx_exit && fx == ExitFX::echo && (path->reset || facts.styles_differ))
      input.echo = EchoSetup{0.5, context.prefer_wash ? 2.0 : 3.0, 45.0f, 0.75f, 180.0f};
    if (move == M::fx_exit && fx == ExitFX::wash) input.wash_ok = context.prefer_wash;
    if (move == M::tease && tease_at) input.tease_source = *tease_at;
    // On a weaker grid, cut-style moves get a measured low-band offset for each track, taken eight
    // beats before the exit on the outgoing side. A failed measurement counts as 0, except for a
    // plain cut at grade 0, where it rejects the candidate.
    if (cut_style && chooser_facts::grid_grade(facts) < 2) {
      const double a = run_cut_offset(out, exit - 8.0);
      const double b = run_cut_offset(in, c.in_start);
      if (move == M::cut && chooser_facts::grid_grade(facts) == 0 &&
          (std::isnan(a) || std::isnan(b))) {
        note(LinkAttemptOutcome::of(LinkAttemptOutcome::no_counted_downbeat));
        continue;
      }
      input.cut_offsets = std::pair<double, double>{std::isnan(a) ? 0.0 : a, std::isnan(b) ? 0.0 : b};
    }
    TransitionPlan plan = MoveShapes::build(input);
    ++receipt.builds;
    // The entry hold can only be judged on a finished plan, so the plan is built first and then
    // rebuilt with the hold placed at its own arrival beat. Both builds are counted, and the
    // budget is checked in between.
    if (!vocal_safe && std::isfinite(out.intel.vocal.vocal_confidence) &&
        out.intel.vocal.vocal_confidence >= 0.7 &&
        std::isfinite(in.intel.vocal.vocal_confidence) && in.intel.vocal.vocal_confidence >= 0.7 &&
        VocalGuard::entry_hold_in_key(plan, &out_map, &in_map, false)) {
      if (budget_spent()) {
        record_budget(fx, move, si, exit, arrival, overlap);
        return std::nullopt;
      }
      input.in_entry_hold = plan.arrival_beat;
      plan = MoveShapes::build(input);
      ++receipt.builds;
    }
    GateReport report = PlanGates::check(plan, out, in, &out_map, &in_map, verdict,
                                         request.fine_gates, !called);
    // A key clash does not stop a move that was called for; every other problem still does.
    if (called)
      std::erase_if(report.problems,
                    [](const GateProblem& p) { return p.kind == GateProblemKind::keys_clash; });
    if (!report.problems.empty()) {
      std::vector<std::string> codes;
      for (const GateProblem& p : report.problems) codes.emplace_back(code_text(p.kind));
      note(LinkAttemptOutcome::gates(std::move(codes)));
      if (budget_spent()) {
        record_budget(fx, move, si, exit, arrival, overlap);
        return std::nullopt;
      }
      continue;
    }
    const auto hold = PlanGates::holds(plan, report, out, in, request.recent_drop_flags, called);
    if (!hold) {
      note(LinkAttemptOutcome::of(LinkAttemptOutcome::built_and_accepted));
      return BuiltAttempt{std::move(plan), c, si, search, via};
    }
    note(LinkAttemptOutcome::hold(std::string(code_text(hold->code)), hold->cost));
    // Later candidates replace the banked plan only when their cost is strictly lower, so the
    // earlier one wins a tie. The loop goes on after banking, since a following candidate may pass
    // without a hold.
    if (std::isfinite(hold->cost) && (!banked || banked_cost > hold->cost)) {
      banked = BuiltAttempt{std::move(plan), c, si, search, via};
      banked_cost = hold->cost;
    }
    if (budget_spent()) {
      record_budget(fx, move, si, exit, arrival, overlap);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Finds the tempo path for one candidate from the outgoing track's native tempo at the exit and
// the incoming track's at its entry. If no ordinary path exists, a cut-style move may still land
// through a tempo reset when the request allows it and the target is more than about 6 percent
// from the incoming native tempo.
std::optional<TempoPath> DecisionRun::tempo(const LinkRequest& r, TransitionMove move,
                                            const AnchorCandidate& c, bool key_flag, bool from_now) {
  if (!std::isfinite(c.exit_beat)) return std::nullopt;
  const auto g = run_native_bpm(*r.out_structure, c.exit_beat);
  if (!g) return std::nullopt;
  if (!std::isfinite(c.in_start)) return std::nullopt;
  const auto l = run_native_bpm(*r.in_structure, c.in_start);
  if (!l) return std::nullopt;
  const bool cut_style = move.is_cut_style();
  const double land = c.out_start - run_lead_in(move);
  const double earliest = from_now ? r.out_now_beat : c.out_start;
  auto path = TempoPath::trajectory(!cut_style, key_flag, r.target_bpm, r.bpm_range, r.out_bpm, *g,
                                    *l, land, earliest);
  if (!path) {
    if (r.reset_landing && cut_style && r.target_bpm && std::isfinite(*r.target_bpm) &&
        *r.target_bpm > 0.0 && std::isfinite(r.out_bpm) && r.out_bpm > 0.0 &&
        std::fabs(*r.target_bpm / *l - 1.0) > 0.060000001) {
      const double landing = TempoMath::reset_landing(*l, *r.target_bpm);
      const double gap = std::fabs(landing / *l - 1.0);
      TempoPath p;
      p.out_bpm = r.out_bpm;
      p.in_rate = 1.0;
      p.landing_bpm = landing;
      // The incoming track enters at its native rate and then glides to the landing tempo in steps
      // of at most 0.0005 of that rate, with at least 32 steps. From 128 to 132 the gap is
      // 0.03125, which makes 62.5 and rounds up to 63 steps; a gap of 0.002 uses 32. A gap under
      // 0.0001 needs none.
      p.glide_steps = (*l <= 0.0 || gap < 0.0001) ? 0.0 : std::max(std::ceil(gap / 0.0005), 32.0);
      p.reset = true;
      return p;
    }
    return std::nullopt;
  }
  // Without a target tempo, a reset path for a cut-style move is swapped for the half or double
  // tempo calculation, and its answer is final even when it is empty.
  if (cut_style && !r.target_bpm && path->reset)
    return TempoPath::half_double_trajectory(false, key_flag, std::nullopt, r.bpm_range, r.out_bpm,
                                             *g, *l, land, earliest);
  return path;
}

std::uint64_t DecisionRun::id_hash(std::string_view id) { return contracts::fnv1a64(id); }

// The same pair and move give the same seed on each run. Bytes are taken by shifting, so machine
// byte order does not matter, and swapping the two tracks changes the hashed sequence. Since the
// multiplier is odd, multiplication modulo 2^64 is reversible and different move codes for one
// pair keep different seeds.
std::uint64_t DecisionRun::shape_seed(std::string_view out_id, std::string_view in_id,
                                      TransitionMove move) {
  std::array<std::uint8_t, 16> bytes{};
  const std::uint64_t a = id_hash(out_id), b = id_hash(in_id);
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(a >> (8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(b >> (8 * i));
  }
  std::uint64_t state = contracts::fnv1a64(std::span<const std::uint8_t>(bytes));
  state ^= move.code();
  return state * 0x1efac7090aef4a21ull;
}

ShapeBuildInput DecisionRun::shape_input(const LinkRequest& r, ExitFX fx, TransitionMove move,
                                         const AnchorCandidate& c, const TempoPath& path,
                                         bool vocal_safe) {
  const TrackStructure& out = *r.out_structure;
  const TrackStructure& in = *r.in_structure;
  ShapeBuildInput s;
  s.tempo = path;
  if (c.loop_used) s.out_loop = DeckLoop{c.loop_start_milli, static_cast<std::int32_t>(c.loop_bars)};
  s.out_levels = run_level_of(out);
  s.in_levels = run_level_of(in);
  s.fingerprint = RefusalCache::fingerprint(out.intel.track_id, in.intel.track_id,
                                            out.intel.revision, in.intel.revision, c.exit_beat,
                                            c.anchor.beat, move.code(), fx.code());
  s.move = move;
  s.exit_fx = fx;
  s.out = &out;
  s.in = &in;
  s.out_start_beat = c.out_start - run_lead_in(move);
  s.arrival_in_beat = c.in_start;
  // For cut-style moves the overlap is the four-beat lead-in that was subtracted from out_start
  // two lines up, not the candidate's shift.
  s.overlap_beats = move.is_cut_style() ? 4.0 : c.shift;
  s.exit_label = c.exit_label;
  s.arrival_label = c.anchor.label;
  s.caps = r.switches;
  // Must follow the copy of the switches, which would otherwise overwrite this entry.
  s.caps[cap_hp_echo_send] = r.chooser.prefer_wash;
  s.vocal_safe = vocal_safe;
  s.origin = "planned";
  s.seed = shape_seed(out.intel.track_id, in.intel.track_id, move);
  s.double_drop_window = 16.0;
  return s;
}

std::optional<BuiltAttempt> DecisionRun::safe_echo_exits(double min_beat,
                                                         const std::vector<ExitWindow>& windows) {
  const TrackStructure& out = *request.out_structure;
  const TrackStructure& in = *request.in_structure;
  const AirtimeWindow& air = request.airtime;
  const double sum = air.start_beat + 4.0 * air.target_bars + air.offset;
  // The earlier of the two limits applies: start 64, 8 target bars and offset 4 give 100, so a
  // deadline of 96 stays at 96. A NaN sum leaves the plain deadline in force. If the deadline
  // itself is NaN, the filter below removes every candidate.
  const double deadline = std::isnan(sum) ? air.deadline_beat : std::min(air.deadline_beat, sum);
  std::vector<CuePoint> exits;
  for (const ExitWindow& w : windows) exits.push_back(CuePoint{w.label, w.beat, w.flag, w.kind});
  auto cands = mix_situations::anchor_candidates(M::fx_exit, out, in, {0.0}, min_beat, min_beat,
                                                 2.0, true, exits, 3);
  std::erase_if(cands, [&](const AnchorCandidate& c) { return !(c.exit_beat <= deadline); });
  const ExitFX echo = ExitFX::echo;
  for (const AnchorCandidate& c : cands) {
    const auto note = [&](LinkAttemptOutcome o) {
      record(echo, M::fx_exit, std::nullopt, c.exit_beat, c.anchor.beat, c.shift, std::move(o));
    };
    if (budget_spent()) {
      record_budget(echo, M::fx_exit, std::nullopt, c.exit_beat, c.anchor.beat, c.shift);
      return std::nullopt;
    }
    const auto path = tempo(request, M::fx_exit, c, false, false);
    if (!path) {
      note(LinkAttemptOutcome::of(LinkAttemptOutcome::tempo_gap));
      continue;
    }
    ShapeBuildInput input = shape_input(request, echo, M::fx_exit, c, *path, false);
    input.origin = "safe_echo";
    TransitionPlan plan = MoveShapes::build(input);
    ++receipt.builds;
    // Acceptance here rests on bounded sampling and plan validation alone. The key, vocal,
    // protected-range and hold checks of try_move are not run, and the attempts carry no situation
    // index.
    if (TransitionPlan::sampling_is_bounded(plan) && TransitionPlan::validate(plan, out, in).empty()) {
      note(LinkAttemptOutcome::of(LinkAttemptOutcome::built_and_accepted));
      return BuiltAttempt{std::move(plan), c, std::nullopt, std::nullopt, LinkVia::safe_echo};
    }
    note(LinkAttemptOutcome::gates({"invalid_plan"}));
    if (budget_spent()) {
      record_budget(echo, M::fx_exit, std::nullopt, c.exit_beat, c.anchor.beat, c.shift);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Tries to keep the link chosen earlier; request.sticky must be set. The outcome goes to
// receipt.sticky, and the byte uses the same values as search's mode: 0 comes back only once
// search(1) has already run here, which leaves class 2 untried, and 2 in the other cases.
std::pair<std::optional<BuiltAttempt>, std::uint8_t> DecisionRun::sticky_step() {
  const StickyLink& st = *request.sticky;
  const MoveContext& c = context;
  if (std::find(c.ruled_out_moves.begin(), c.ruled_out_moves.end(), st.move) !=
      c.ruled_out_moves.end()) {
    receipt.sticky.kind = StickyStatus::ruled_out;
    return {std::nullopt, 2};
  }
  if (c.call && (c.call->first != st.exit_fx || c.call->second != st.move)) {
    receipt.sticky.kind = StickyStatus::call;
    return {std::nullopt, 2};
  }
  if (situations.empty()) {
    receipt.sticky.kind = StickyStatus::outside_airtime_window;
    return {std::nullopt, 2};
  }
  const auto [list_a, list_b] = sticky_lists(situations, st);
  const auto near_arrival = [&](double beat) { return std::fabs(beat - st.arrival_beat) <= 0.5; };
  std::optional<std::size_t> pick;
  // The choice loosens step by step: a suitable situation whose arrival is within half a beat,
  // then one whose anchor candidates include such an arrival, then any matching exit with that
  // arrival, and finally the first matching exit.
  for (std::size_t i : list_b)
    if (near_arrival(situations[i].arrival.beat)) { pick = i; break; }
  if (!pick)
    for (std::size_t i : list_b) {
      const auto cands = mix_situations::candidates(st.move, situations[i], *request.out_structure,
                                                    *request.in_structure, 2, search_span(st.move));
      if (std::any_of(cands.begin(), cands.end(),
                      [&](const AnchorCandidate& k) { return near_arrival(k.anchor.beat); })) {
        pick = i;
        break;
      }
    }
  if (!pick)
    for (std::size_t i : list_a)
      if (near_arrival(situations[i].arrival.beat)) { pick = i; break; }
  if (!pick && !list_a.empty()) pick = list_a.front();
  // Falls back to situation 0 when no exit matches, which is valid because an empty list has
  // already returned. The move is still tried there, but the status then reads
  // outside_airtime_window even if a plan is built.
  const std::size_t si = pick.value_or(0);
  const bool in_window = !list_a.empty();
  const MoveRanking& ranking = rankings[si];
  const auto found = std::find_if(ranking.options.begin(), ranking.options.end(), [&](const MoveOption& o) {
    return o.move == st.move && o.exit_fx == st.exit_fx;
  });
  if (found == ranking.options.end()) {
    receipt.sticky.kind = StickyStatus::not_offered;
    const auto code = refusal(ranking.refusals, st.move);
    receipt.sticky.code = code ? std::string(MoveChooser::code_name(*code)) : "not_offered";
    return {std::nullopt, 2};
  }
  const History h = History::make(c);
  const auto approved_cut = [&](TransitionMove m) {
    return situations[si].exit.kind == 2 && MoveChooser::story(m, ranking.facts, c, h);
  };
  // A blend is viable if the situation has overlap; a cut-style move must have an exit of kind 2
  // and pass the story test. These are the conditions that earn class 1 in search.
  const bool viable = st.move.is_cut_style() ? approved_cut(st.move) : situations[si].overlap > 0.0;
  const MoveOption* challenger = nullptr;
  if (!viable) challenger = &ranking.options.front();
  else
    for (const MoveOption& o : ranking.options)
      if (!o.move.is_cut_style() || approved_cut(o.move)) { challenger = &o; break; }
  // The challenger must lead by more than 3 points: against a sticky score of 20, 23 leaves the
  // link in place and 23.5 replaces it. When the sticky move is not viable the first ranked option
  // is the challenger, otherwise the first blend or approved cut-style move.
  if (challenger && challenger->score - found->score > 3.0) {
    receipt.sticky.kind = StickyStatus::replaced;
    receipt.sticky.by_move = challenger->move;
    receipt.sticky.delta_points = challenger->score - found->score;
    return {std::nullopt, 2};
  }
  bool searched = false;
  // A sticky move that is no longer viable gives way to any blend or approved cut that can be
  // built. Only if that search fails is the sticky move itself tried below. A standing call skips
  // this step.
  if (!viable && !c.call) {
    searched = true;
    auto result = search(1);
    if (result) {
      receipt.sticky.kind = StickyStatus::replaced;
      receipt.sticky.by_move = result->plan.move;
      receipt.sticky.delta_points = result->search ? result->search->score - found->score : 0.0;
      return {std::move(result), 0};
    }
  }
  SearchCandidate own{found->words, found->score, found->overlap_beats, found->exit_fx, found->move,
                      si, static_cast<std::size_t>(found - ranking.options.begin()), 1};
  auto built = try_move(st.exit_fx, st.move, si, own, st, LinkVia::sticky);
  if (!in_window) receipt.sticky.kind = StickyStatus::outside_airtime_window;
  else receipt.sticky.kind = built ? StickyStatus::kept : StickyStatus::no_way_in;
  if (built) return {std::move(built), 2};
  return {std::nullopt, searched ? std::uint8_t{0} : std::uint8_t{2}};
}

}  // namespace kavrel::engine::transition
