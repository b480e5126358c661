/*
 * Turns exit points of the outgoing track and arrival anchors of the incoming one into ranked
 * AnchorCandidate lists, and thins such lists. There are two builders: candidates varies one
 * solved Situation, while anchor_candidates crosses exits, arrivals and overlap lengths itself.
 * Both find the two start beats by subtracting the shift from the exit and the arrival, fall back
 * to a penalised loop when the outgoing track ends too soon, and finish in sort_and_cut.
 * keep_playhead_margin and drop_protected filter a list in place, and sticky_exits picks out
 * situations near an earlier exit. No state outlives a call.
 */
#include "transition/situations/anchors.h"

#include <algorithm>
#include <cmath>

#include "transition/float_order.h"

namespace kavrel::engine::transition::mix_situations {

namespace {

// Equal scores keep the order in which the builder added them, so the earlier exit, arrival or
// overlap wins a tie. The cut has to follow the sort, or candidates would be lost by position
// instead of by score.
void sort_and_cut(std::vector<AnchorCandidate>& list, std::size_t limit) {
  std::stable_sort(list.begin(), list.end(), [](const AnchorCandidate& a, const AnchorCandidate& b) {
    return total_cmp(a.score, b.score) > 0;
  });
  if (list.size() > limit) list.resize(limit);
}

// Earliest beat at which the incoming track may start: 16 beats before its first beat but not
// below 0, less a small tolerance. A first beat of 40 gives 23.99 and one of 8 gives -0.01.
double arrival_floor(const TrackStructure& in) { return std::fmax(in.first_beat - 16.0, 0.0) - 0.01; }

// The last loop point at or after `from`, scanning from the end.
std::optional<double> loop_point_from(const TrackStructure& out, double from) {
  for (auto it = out.loop_points.rbegin(); it != out.loop_points.rend(); ++it)
    if (finite(*it) && *it >= from) return *it;
  return std::nullopt;
}

// Builds the candidate for landing on `a` with an overlap of `x` beats while the exit stays that
// of the situation. Gives nothing when the incoming track would start too early or when a needed
// loop has no start point.
std::optional<AnchorCandidate> for_anchor(const Situation& sit, const Anchor& a, double x,
                                          const TrackStructure& out, const TrackStructure& in,
                                          double tail_beats) {
  const double E = sit.exit_point.beat;
  const double in_start = a.beat - x;
  if (!finite(in_start) || in_start < arrival_floor(in)) return std::nullopt;
  AnchorCandidate c;
  c.loop_used = sit.loop_used;
  c.loop_start_milli = sit.loop_start_milli;
  c.loop_bars = sit.loop_bars;
  double penalty = 0.0;
  // A loop the situation already has is kept at no cost. Otherwise, with exit 256, shift 32 and a
  // tail of 16, a track ending at 260 needs a loop point at beat 192 or later, and the candidate
  // is dropped if there is none.
  if (!sit.loop_used && out.last_beat < E + tail_beats) {
    const std::optional<double> point = loop_point_from(out, E - x - 32.0);
    if (!point) return std::nullopt;
    c.loop_used = true;
    c.loop_start_milli = to_milli(*point);
    c.loop_bars = 8;
    penalty = 2.0;
  }
  c.exit_label = sit.exit_point.label;
  c.exit_beat = E;
  c.exit_flag = sit.exit_point.flag;
  c.exit_kind = sit.exit_point.cue_kind;
  c.anchor = a;
  c.shift = x;
  c.out_start = E - x;
  c.in_start = in_start;
  // Each 16 beats between this anchor and the situation's own arrival cost one point, so an added
  // loop weighs as much as moving 32 beats away.
  c.score = sit.arrival_score + sit.score - std::fabs(a.beat - sit.arrival.beat) / 16.0 - penalty;
  return c;
}

// Level of the four-beat bar holding `beat`; beats before 0 read the first bar and beats past the
// end the last one. `levels` must not be empty, which the caller checks first.
double bar_level(const std::vector<double>& levels, double beat) {
  const double bar = std::max(std::floor(beat / 4.0), 0.0);
  return levels[std::min(to_index(bar), levels.size() - 1)];
}

// Ranks exits by how naturally the outgoing track can be left there. The end of a build gains a
// point for drop_swap, the one move that insists on such an exit.
double exit_kind_bonus(std::uint8_t kind, TransitionMove move) {
  switch (kind) {
    case point_outro: return 3.0;
    case point_breakdown: return 2.0;
    case point_drop_end: return 1.0;
    case point_build_end: return move == TransitionMove::drop_swap ? 3.0 : 2.0;
    case point_part_end: return 1.5;
    default: return 0.0;
  }
}

bool one_of(TransitionMove m, std::initializer_list<TransitionMove::Code> codes) {
  return std::find(codes.begin(), codes.end(), m.code()) != codes.end();
}

}  // namespace

std::vector<AnchorCandidate> candidates(TransitionMove move, const Situation& sit,
                                        const TrackStructure& out, const TrackStructure& in,
                                        std::size_t limit, double tail_beats) {
  std::vector<AnchorCandidate> list;
  if (limit == 0) return list;
  const Anchor& own = sit.arrival;
  auto add = [&](const Anchor& a, double x) {
    if (auto c = for_anchor(sit, a, x, out, in, tail_beats)) list.push_back(std::move(*c));
  };
  const bool no_problem = !in.arrival_problem(move, own.beat);

  // These moves land without overlap, so each candidate has shift 0 and differs only in its
  // arrival anchor.
  if (one_of(move, {TransitionMove::cut, TransitionMove::drop_mix, TransitionMove::fx_exit,
                    TransitionMove::drop_swap})) {
    bool own_ok = false;
    if (move == TransitionMove::drop_swap) {
      // The exit is shared by all candidates of the situation, so a wrong exit kind rules out the
      // alternatives as well as the own arrival.
      if (sit.exit_point.cue_kind != point_build_end) return list;
      own_ok = own.kind == point_drop && no_problem;
    } else {
      own_ok = is_clean_entry(own, in) && no_problem;
    }
    if (own_ok) add(own, 0.0);
    // A situation that follows the In/Out rules keeps its arrival; offering other anchors would
    // leave the rule.
    if (!sit.rule_pick) {
      std::vector<Anchor> others;
      for (const Anchor& a : anchor_arrivals_for(in, move)) {
        if (!is_strong_kind(a.kind) || in.arrival_problem(move, a.beat)) continue;
        // Skips the anchor that was just added as the own arrival. If the own arrival was refused,
        // an anchor at the same beat may still enter here on its own merits.
        if (own_ok && std::fabs(a.beat - own.beat) <= 0.5) continue;
        others.push_back(a);
      }
      std::stable_sort(others.begin(), others.end(), [&](const Anchor& a, const Anchor& b) {
        return total_cmp(std::fabs(a.beat - own.beat), std::fabs(b.beat - own.beat)) < 0;
      });
      for (const Anchor& a : others) add(a, 0.0);
    }
  } else {
    const double L = sit.overlap;
    // Written as a negated comparison so that a NaN overlap is refused along with zero and
    // negative ones.
    if (!(L > 0.0) || !own.phrase_aligned || !no_problem) return list;
    add(own, L);
    const double half = L / 2.0;
    // The half-length variant must still be at least 16 beats and whole bars: 40 also tries 20,
    // while 36 (half 18) and 24 (half 12) offer the full length alone.
    if (half >= 16.0 && std::fmod(half, 4.0) == 0.0) add(own, half);
  }
  sort_and_cut(list, limit);
  return list;
}

std::vector<AnchorCandidate> anchor_candidates(TransitionMove move, const TrackStructure& out,
                                               const TrackStructure& in,
                                               const std::vector<double>& tries, double min_start,
                                               double ref_beat, double tail_beats, bool relaxed,
                                               const std::optional<std::vector<CuePoint>>& exits,
                                               std::size_t limit) {
  std::vector<AnchorCandidate> list;
  if (!finite(tail_beats) || tail_beats < 0.0 || !finite(ref_beat) || !finite(min_start) ||
      limit == 0)
    return list;
  const bool cut_style = move.is_cut_style();

  std::vector<Anchor> arrivals;
  for (const Anchor& a : anchor_arrivals_for(in, move)) {
    if (!finite(a.beat) || !finite(a.strength) || in.arrival_problem(move, a.beat)) continue;
    if (!cut_style && !a.phrase_aligned) continue;
    arrivals.push_back(a);
  }
  // Cut-style moves ignore `tries` and use a single zero overlap.
  const std::vector<double> try_list = cut_style ? std::vector<double>{0.0} : tries;
  const bool given = exits.has_value();
  const std::vector<CuePoint>& points = given ? *exits : out.cue_points;

  // Exits handed in by the caller are taken whatever their kind; the kind limits apply only to the
  // track's own cue points.
  auto kind_ok = [&](const CuePoint& c) {
    if (given) return true;
    if (one_of(move, {TransitionMove::cut, TransitionMove::drop_mix, TransitionMove::fx_exit}))
      return c.cue_kind != point_build_end && c.cue_kind != point_part_end;
    if (move == TransitionMove::drop_swap) return c.cue_kind == point_build_end;
    return true;
  };
  // Even when relaxed, an exit must be finite, not past the last beat and of a fitting kind.
  // Strict mode adds the earliest exit and the vocal test.
  auto exit_passes = [&](const CuePoint& c) {
    if (!finite(c.beat) || !(c.beat <= out.last_beat)) return false;
    if (relaxed) return given || kind_ok(c);
    if (!(c.beat >= out.earliest_exit - 0.01) || !kind_ok(c)) return false;
    // True for moves that are exempt from the vocal test below, not for moves known to be free of
    // vocals.
    const bool vocal_free_move =
        one_of(move, {TransitionMove::cut, TransitionMove::drop_swap, TransitionMove::fx_exit}) ||
        (given && move == TransitionMove::double_drop);
    if (vocal_free_move || out.vocal_ranges.empty()) return true;
    // Rejects an exit more than half a beat inside a vocal range on both sides. For a range of 90
    // to 100.5 an exit at 100 passes, because the phrase is about to end.
    return std::none_of(out.vocal_ranges.begin(), out.vocal_ranges.end(), [&](const BeatRange& r) {
      return r.start < c.beat - 0.5 && c.beat + 0.5 < r.end;
    });
  };

  const std::vector<BeatRange>* beat_ranges =
      out.intel.beat_features ? &out.intel.beat_features->beat_ranges : nullptr;
  for (const CuePoint& cue : points) {
    if (!exit_passes(cue)) continue;
    const double N = cue.beat;
    for (const Anchor& r : arrivals) {
      const double O = r.beat;
      for (const double x : try_list) {
        if (!finite(x) || x < 0.0) continue;
        // N is the exit, O the arrival and D the beat where the blend starts in the outgoing
        // track; for a cut D equals N.
        const double D = N - x;
        if (!(D >= min_start - 0.01) || !(O - x >= arrival_floor(in))) continue;
        if (!relaxed) {
          // A protected range may not overlap the span from D to N. For a cut this shrinks to the
          // exit lying strictly inside the range.
          const bool guarded = std::any_of(
              out.protected_ranges.begin(), out.protected_ranges.end(),
              [&](const BeatRange& g) { return g.start < N - 0.01 && g.end > D + 0.01; });
          if (guarded) continue;
          // Start of the stretch that must be clear of beat ranges: the last 8 beats before a cut,
          // or the whole blend.
          double window = 0.0;
          if (x == 0.0) {
            if (!(N <= out.last_beat + 4.01) || !(N - 4.0 >= out.first_beat - 0.01)) continue;
            window = N - 8.0;
          } else {
            if (!(D < N) || !(N <= out.last_beat + 4.01) || !(D >= out.first_beat - 0.01)) continue;
            window = D;
          }
          if (beat_ranges && std::any_of(beat_ranges->begin(), beat_ranges->end(),
                                         [&](const BeatRange& b) {
                                           return b.start < N && b.end > window;
                                         }))
            continue;
        }
        AnchorCandidate c;
        double penalty = 0.0;
        // Same loop fallback as in for_anchor, reaching back up to 32 beats before the blend
        // start.
        if (N + tail_beats > out.last_beat) {
          const std::optional<double> point = loop_point_from(out, D - 32.0);
          if (!point) continue;
          c.loop_used = true;
          c.loop_start_milli = to_milli(*point);
          c.loop_bars = 8;
          penalty = 2.0;
        }
        // Arrival strength counts four times and every 16 beats away from `ref_beat` cost one
        // point: strength 0.5 at a distance of 32 beats gives 2 - 2 = 0 before the other terms.
        double score = 4.0 * r.strength - std::fabs(N - ref_beat) / 16.0 - penalty;
        if (x > 0.0) {
          if (!out.bar_levels.empty() && !in.bar_levels.empty()) {
            const double before = bar_level(out.bar_levels, std::max(D - 8.0, 0.0));
            const double out_mid = bar_level(out.bar_levels, D + x / 2.0);
            const double in_mid = bar_level(in.bar_levels, (O - x) + x / 2.0);
            if (finite(before) && finite(out_mid) && finite(in_mid)) {
              // Estimates the level halfway through the blend by adding powers, with the incoming
              // track 6 dB down, and charges a drop of more than 1.5 dB against the level 8 beats
              // before the blend. With -10 before, -16 outgoing and -10 incoming, the sum is about
              // -13, so the dip of 3 dB costs about 1.2 points.
              const double mix = 10.0 * std::log10(std::pow(10.0, out_mid / 10.0) +
                                                   std::pow(10.0, (in_mid - 6.0) / 10.0));
              score -= 0.8 * std::max(0.0, before - mix - 1.5);
            }
          }
          // Starting a blend while the outgoing drop still plays costs more than any exit bonus
          // can return. The section end is exclusive, so starting exactly there is free.
          const bool in_drop = std::any_of(
              out.structure_sections.begin(), out.structure_sections.end(),
              [&](const IntelSection& s) {
                return s.section_kind == section_drop && s.start <= D && D < s.end;
              });
          if (in_drop) score -= 10.0;
        }
        score += exit_kind_bonus(cue.cue_kind, move);
        c.exit_label = cue.label;
        c.exit_beat = N;
        c.exit_flag = cue.flag;
        c.exit_kind = cue.cue_kind;
        c.anchor = r;
        c.shift = x;
        c.out_start = D;
        c.in_start = O - x;
        c.score = score;
        list.push_back(std::move(c));
      }
    }
  }
  sort_and_cut(list, limit);
  return list;
}

void keep_playhead_margin(std::vector<AnchorCandidate>& list, TransitionMove move,
                          double now_beat) {
  const bool lead = one_of(move, {TransitionMove::cut, TransitionMove::drop_swap,
                                  TransitionMove::double_drop, TransitionMove::fx_exit});
  // With the playhead at 100, the lead moves need a start at 118 or later and the others at 110.
  // The negated tests also remove a NaN start.
  std::erase_if(list, [&](const AnchorCandidate& c) {
    return lead ? !(c.out_start - 4.0 >= now_beat + 14.0) : !(c.out_start >= now_beat + 10.0);
  });
}

void drop_protected(std::vector<AnchorCandidate>& list, TransitionMove move,
                    const TrackStructure& out) {
  if (out.protected_ranges.empty() || move == TransitionMove::double_drop) return;
  const bool at_exit = one_of(move, {TransitionMove::cut, TransitionMove::drop_mix,
                                     TransitionMove::drop_swap, TransitionMove::fx_exit});
  std::erase_if(list, [&](const AnchorCandidate& c) {
    return std::any_of(out.protected_ranges.begin(), out.protected_ranges.end(),
                       [&](const BeatRange& r) {
                         // A range starting at or after the exit cannot be hit. For a range of 64
                         // to 96 and an exit at 112, a blend starting at 80 is removed, while a
                         // cut at 112 stays.
                         if (!(r.start < c.exit_beat - 0.01)) return false;
                         return at_exit ? c.exit_beat + 0.01 < r.end : c.out_start + 0.01 < r.end;
                       });
  });
}

// Gives ascending indices into `situations`, valid only while that list is unchanged. A NaN
// `last_exit_beat` matches nothing.
std::vector<std::size_t> sticky_exits(const std::vector<Situation>& situations,
                                      double last_exit_beat) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < situations.size(); ++i)
    if (std::fabs(situations[i].exit_point.beat - last_exit_beat) <= 0.5) out.push_back(i);
  return out;
}

}  // namespace kavrel::engine::transition::mix_situations
