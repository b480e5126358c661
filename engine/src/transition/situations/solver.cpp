// The situation solver: combinations of exits, arrivals and overlaps under geometry, loop and
// In/Out rules, then their evaluation, labels and the per-exit selection.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "transition/float_order.h"
#include "transition/guards/guards.h"
#include "transition/situations/mix_situations.h"

namespace kavrel::engine::transition::mix_situations {

namespace {

// Stands for no limit in overlap_caps, where it drops out of the minimum.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounds down to whole bars, so 18.9 becomes 16. Infinity, NaN and negative values become 0, which
// reads as no room for a blend.
double whole_bars(double v) { return finite(v) && v > 0.0 ? std::floor(v / 4.0) * 4.0 : 0.0; }

// These exits may only lead to strong arrivals. solve uses this to skip pairs early, and
// geometry_ok repeats it for combos built by the rules.
bool needs_strong(const Anchor& exit) {
  return exit.phrase_aligned || exit.kind == exit_breakdown || exit.kind == exit_build_end ||
         exit.kind == exit_part_end;
}

// Cue kinds that name an exit of each exit kind, in the order they are tried.
std::span<const std::uint8_t> naming_kinds(std::uint8_t exit_kind) {
  // The first entry of each list is also the kind name_exit gives an exit with no matching cue, so
  // a list must not be empty and its order matters.
  static constexpr std::array<std::uint8_t, 1> outro{point_outro}, drop_end{point_drop_end},
      breakdown{point_breakdown}, build_end{point_build_end}, part_end{point_part_end},
      tail{point_tail};
  static constexpr std::array<std::uint8_t, 7> phrase{point_phrase_line, point_phrase, point_outro,
                                                      point_drop_end,    point_build_end,
                                                      point_breakdown,   point_part_end};
  switch (exit_kind) {
    case exit_outro: return outro;
    case exit_last_drop_end:
    case exit_drop_end: return drop_end;
    case exit_breakdown: return breakdown;
    case exit_build_end: return build_end;
    case exit_part_end: return part_end;
    case exit_tail: return tail;
    default: return phrase;  // the phrase family, and any kind this table does not know
  }
}

CuePoint name_exit(const Anchor& exit, const TrackStructure& out) {
  const auto kinds = naming_kinds(exit.kind);
  // Kind order outranks both distance and cue order: a cue of an earlier kind wins over a closer
  // one of a later kind. The returned cue keeps its own beat, which may differ from the exit's by
  // up to 0.05. The Out rules and same_geometry read that beat, while geometry and scoring use the
  // exit's.
  for (const std::uint8_t kind : kinds)
    for (const CuePoint& c : out.cue_points)
      if (c.cue_kind == kind && std::fabs(c.beat - exit.beat) <= 0.05) return c;
  // With no cue nearby, the point is made from the exit itself, so every exit has a name.
  return CuePoint{exit.label, exit.beat, static_cast<std::uint8_t>(exit.phrase_aligned ? 1 : 0),
                  kinds.front()};
}

// Depends on sections being listed in order of start. Only the start is tested, so a beat in a gap
// after a section still yields that section.
const IntelSection* last_section_from(const TrackStructure& s, double beat, double tolerance) {
  for (auto it = s.structure_sections.rbegin(); it != s.structure_sections.rend(); ++it)
    if (it->start <= beat + tolerance) return &*it;
  return nullptr;
}

struct LoopChoice {
  double start = 0.0;
  double quality = 0.0;
  std::int32_t bars = 0;
};

std::optional<LoopChoice> choose_loop(const TrackStructure& out, double exit, double overlap) {
  if (!out.intel.loops_available || out.intel.loops.empty()) return std::nullopt;
  // The loop may start up to 32 beats before the overlap does, and must end by the exit. For exit
  // 256 and overlap 32, an 8-bar loop at 224 fits, while a 16-bar loop there would end at 288 and
  // is refused.
  const double lo = exit - overlap - 32.0 - 0.01;
  const double hi = std::fmin(exit, out.last_beat) + 0.01;
  std::optional<LoopChoice> best;
  for (const LoopRecord& l : out.intel.loops) {
    if (!l.valid || (l.bars != 4 && l.bars != 8 && l.bars != 16)) continue;
    const double end = l.start + 4.0 * l.bars;
    if (!finite(l.start) || !finite(end) || !(l.start >= lo) || !(end <= hi)) continue;
    // The latest start wins, and quality decides only between loops starting within 0.01 beat of
    // each other.
    if (!best || l.start > best->start + 0.01 ||
        (std::fabs(l.start - best->start) <= 0.01 && l.quality > best->quality))
      best = LoopChoice{l.start, l.quality, l.bars};
  }
  return best;
}

double in_high(const TrackStructure& in) {
  const double ue = in.intel.usable_end;
  // The usable end can only shorten the track, because the smaller of the two is taken.
  if (finite(ue) && ue > 0.0) return std::fmin(in.last_beat, ue);
  return in.last_beat;
}

// Every field of a Combo that depends on the arrival is set here. synthesize relies on that when
// it moves a combo to another arrival, as a field left out would keep the old arrival's value.
void set_arrival(Combo& c, const ArrivalInfo& a) {
  c.arrival = a.anchor;
  c.arrival_reason = a.reason;
  c.arrival_score = a.score;
  c.bars_to_level = a.bars_to_level;
  c.strong = a.strong;
  c.clean_entry = a.clean_entry;
  c.on_major_phrase = a.on_major_phrase;
  c.on_phrase = a.on_phrase;
  c.section_kind = a.section_kind;
}

Combo make_combo(const Anchor& exit, const CuePoint& point, const ArrivalInfo& a,
                 std::size_t exit_index, double overlap) {
  Combo c;
  c.exit = exit;
  c.exit_point = point;
  set_arrival(c, a);
  c.exit_index = exit_index;
  c.overlap = overlap;
  return c;
}

struct Reference {
  bool known = false;
  double db = 0.0;
};

Reference reference_level(const TrackStructure& in) {
  const std::size_t n = in.bar_levels.size();
  std::vector<double> values;
  for (const IntelSection& s : in.structure_sections) {
    if (s.section_kind != section_drop || !finite(s.start) || !finite(s.end)) continue;
    const std::size_t lo = std::min(to_index(std::floor(s.start / 4.0)), n);
    // Rounded up where the start is rounded down, so bars only partly inside the drop count too.
    // Both indexes are limited to the table.
    const std::size_t hi = std::min(to_index(std::ceil(s.end / 4.0)), n);
    for (std::size_t i = lo; i < hi; ++i)
      if (finite(in.bar_levels[i])) values.push_back(in.bar_levels[i]);
  }
  if (values.empty()) return {};
  std::stable_sort(values.begin(), values.end(), [](double a, double b) { return total_cmp(a, b) < 0; });
  // The median, so a few quiet or loud bars in the drops do not shift the reference. With an even
  // count it takes the upper middle value: the third of four.
  return {true, values[values.size() / 2]};
}

// ---- rules ----

bool out_rule_passes(std::uint8_t code, const Combo& c, const TrackStructure& out) {
  const double b = c.exit_point.beat;
  const auto& secs = out.structure_sections;
  switch (code) {
    case 2:
    case 8: {
      for (std::size_t k = secs.size(); k-- > 0;) {
        // Uses the last drop that starts after beat 2. The exit must lie between the start of the
        // section before it, whatever its kind, and the start of the drop. With sections at 96 and
        // 128 that is 95.5 to 128.5.
        if (secs[k].section_kind != section_drop || !(secs[k].start > 2.0)) continue;
        const double before = k == 0 ? 0.0 : secs[k - 1].start;
        return b <= secs[k].start + 0.5 && b >= before - 0.5;
      }
      return false;
    }
    case 3: {
      const bool has_outro = std::any_of(secs.begin(), secs.end(), [](const IntelSection& s) {
        return s.section_kind == section_outro;
      });
      // The outro cue alone is not enough; the track must also have an outro section.
      return has_outro && c.exit_point.cue_kind == point_outro;
    }
    case 7: {
      for (auto it = out.phrase_starts.rbegin(); it != out.phrase_starts.rend(); ++it)
        if (*it <= out.last_beat - 16.0) return b >= *it - 0.5;
      return false;
    }
    // Code 0 and unknown codes match nothing. apply_rules then treats the Out rule as unmatched.
    default: return false;
  }
}

bool in_rule_passes(std::uint8_t code, const Combo& c, const TrackStructure& in) {
  // The rule's arrival can depend on the overlap, so it is worked out again for each combo.
  const std::optional<Anchor> r = rule_arrival(code, in, c.overlap);
  return r && std::fabs(r->beat - c.arrival.beat) < 0.5;
}

bool same_geometry(const Combo& a, const Combo& b) {
  // Exact equality is intended: rule results are copies of existing combos, so equal geometry has
  // identical values.
  return a.exit_point.beat == b.exit_point.beat && a.arrival.beat == b.arrival.beat &&
         a.overlap == b.overlap;
}

struct Prepared {
  // Held by reference, so the request and both tracks must outlive this object. solve keeps it for
  // one call only.
  const SituationRequest& request;
  const TrackStructure& out;
  const TrackStructure& in;
  double cap = 0.0;
  double in_hi = 0.0;
  Reference reference;
  std::vector<ArrivalInfo> infos;
};

// Used when no combo lands where the In rule wants. It keeps the exit, overlap and loop of each
// source combo and replaces the arrival, so the caller must check caps and geometry again.
std::vector<Combo> synthesize(const Prepared& p, const std::vector<Combo>& source) {
  const std::uint8_t rule = p.request.in_rule;
  // A rule arrival that is not a drop is used only if the source already holds an arrival that is
  // not a drop.
  const bool any_other = std::any_of(source.begin(), source.end(),
                                     [](const Combo& c) { return c.arrival.kind != point_drop; });
  const double floor_beat = std::fmax(p.in.first_beat - 16.0, 0.0) - 0.01;
  std::vector<Combo> out;
  for (const Combo& c : source) {
    const std::optional<Anchor> r = rule_arrival(rule, p.in, c.overlap);
    if (!r || r->beat >= p.in.last_beat - 16.0) continue;
    if (c.overlap == 0.0 && !is_strong_kind(r->kind)) continue;
    if (r->kind != point_drop && !any_other) continue;
    // The blend may begin at most 16 beats before the incoming track's first beat, and not before
    // beat 0.
    if (r->beat - c.overlap < floor_beat) continue;
    Combo moved = c;
    // An arrival already examined keeps its reason and score. Otherwise one is built with the
    // score of 4 times strength that solve gives plain anchors.
    const auto known = std::find_if(p.infos.begin(), p.infos.end(), [&](const ArrivalInfo& a) {
      return std::fabs(a.anchor.beat - r->beat) <= 0.01;
    });
    if (known != p.infos.end())
      set_arrival(moved, *known);
    else
      set_arrival(moved, ArrivalInfo::make(MixPointScored{*r, r->label, 4.0 * r->strength}, p.in,
                                           p.reference.known, p.reference.db));
    out.push_back(std::move(moved));
  }
  return out;
}

// Applies the In and Out rules to `combos`; false when nothing follows them.
bool apply_rules(const Prepared& p, std::vector<Combo>& combos) {
  const SituationRequest& rq = p.request;
  std::vector<Combo> out_ruled;
  for (const Combo& c : combos)
    if (out_rule_passes(rq.out_rule, c, p.out)) out_ruled.push_back(c);
  const bool out_matched = rq.out_rule != 0 && !out_ruled.empty();
  std::vector<Combo> ruled;
  if (out_matched) ruled = out_ruled;
  // An Out rule that matches nothing is dropped, and the In rule then works on all combos.
  const std::vector<Combo>& source = out_matched ? out_ruled : combos;
  if (rq.in_rule != 0) {
    std::vector<Combo> passing;
    for (const Combo& c : source)
      if (in_rule_passes(rq.in_rule, c, p.in)) passing.push_back(c);
    ruled = passing.empty() ? synthesize(p, source) : std::move(passing);
    // If the In rule cannot be met even by moving arrivals, the Out matches still stand.
    if (out_matched && ruled.empty()) ruled = out_ruled;
  }
  // Returns before combos is touched, so the caller keeps the full set and marks its labels
  // instead.
  if (ruled.empty()) return false;

  for (Combo& c : combos)
    c.rule_pick = std::any_of(ruled.begin(), ruled.end(),
                              [&](const Combo& r) { return same_geometry(r, c); });
  const double usable = finite(p.in.intel.usable_start) ? p.in.intel.usable_start : 0.0;
  std::vector<Combo> added;
  for (const Combo& r : ruled) {
    const auto equal = [&](const Combo& c) { return same_geometry(r, c); };
    // Moved arrivals can repeat an existing combo or each other, so both lists are searched before
    // one is added.
    if (std::any_of(combos.begin(), combos.end(), equal) ||
        std::any_of(added.begin(), added.end(), equal))
      continue;
    const double a = r.arrival.beat;
    if (!finite(a) || !(a >= usable - 0.01)) continue;
    if (finite(p.in_hi) && !(a < p.in_hi - 16.0)) continue;
    // Moved combos have not been through the checks in solve, so range, caps and geometry are
    // tested here. Which cap applies depends on whether the combo carries a loop.
    const OverlapCaps caps = overlap_caps(p.out, p.in, p.cap, r.exit.beat, a);
    if (!(r.overlap <= (r.loop_used ? caps.cap_looped : caps.cap_plain) + 0.01)) continue;
    if (!geometry_ok(r, p.out, p.in)) continue;
    added.push_back(r);
    added.back().rule_pick = true;
  }
  // Must come after the loop above, which compares against the full list to spot duplicates.
  std::erase_if(combos, [](const Combo& c) { return !c.rule_pick; });
  combos.insert(combos.end(), added.begin(), added.end());
  return true;
}

// ---- evaluation ----

struct HookRegion {
  bool found = false;
  double start = 0.0;
  double end = 0.0;
};

HookRegion last_hook(const TrackStructure& out, bool hook_care) {
  std::optional<std::pair<double, double>> section, span;
  for (auto it = out.structure_sections.rbegin(); it != out.structure_sections.rend(); ++it) {
    if (it->section_kind != section_hook) continue;
    // The break below follows even when this test fails, so a malformed last hook section is not
    // replaced by an earlier one.
    if (finite(it->start) && finite(it->end) && it->start < it->end) section = {{it->start, it->end}};
    break;
  }
  for (const HookSpan& h : out.intel.hooks) {
    if (h.bars <= 0) continue;
    const double end = h.start + 4.0 * h.bars;
    if (!finite(h.start) || !finite(end) || !(h.start < end)) continue;
    // With equal starts the later span in the list wins.
    if (!span || h.start >= span->first) span = {{h.start, end}};
  }
  std::optional<std::pair<double, double>> pick = section;
  // The span replaces the section only if it starts strictly later.
  if (span && (!section || span->first > section->first)) pick = span;
  if (!pick) return {};
  // Without hook_care, found is false even when a hook exists, which turns off the hook test in
  // evaluate.
  return {hook_care, pick->first, pick->second};
}

// Averages power rather than decibels, so loud bars dominate: -10 and -20 give (0.1 + 0.01) / 2 =
// 0.055, about -12.6, not -15. lo and hi are bar indexes with hi excluded, and non-finite bars are
// left out of the count.
std::optional<double> power_mean(const std::vector<double>& levels, double lo, double hi) {
  const std::size_t n = levels.size();
  auto clamp = [n](double v) { return finite(v) ? std::min(to_index(v), n) : std::size_t{0}; };
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = clamp(lo); i < clamp(hi); ++i) {
    if (!finite(levels[i])) continue;
    sum += std::pow(10.0, levels[i] / 10.0);
    ++count;
  }
  if (count == 0 || !(sum > 0.0) || !finite(sum)) return std::nullopt;
  return 10.0 * std::log10(sum / static_cast<double>(count));
}

struct Evaluator {
  const Prepared& p;
  bool harmonic_ok = false;
  HookRegion hook;
  std::vector<std::pair<double, double>> in_hooks;
  std::optional<VocalMap> vocal_map;

  // Built on first use and kept, because only blends across the outgoing hook need it.
  const VocalMap& map() {
    if (!vocal_map) vocal_map = VocalMap::build(p.in);
    return *vocal_map;
  }

  // Tells whether the incoming track is free of vocals and hooks from blend start b to arrival a,
  // with keys that fit. Missing data means no: a blend starting at or before beat 0, or an arrival
  // past the end of the map, is refused.
  bool clean_handover(double a, double b) {
    const VocalMap& m = map();
    const double steps = static_cast<double>(m.slots);
    if (!finite(b) || !(b > 0.0) || !finite(a) || !(a <= steps / 4.0)) return false;
    if (!harmonic_ok) return false;
    const auto step = [&](double beat) {
      // The map has four slots per beat. Beats 60 to 64 become slots 240 to 255, since the end
      // slot is excluded.
      return std::min(to_index(std::clamp(std::ceil(beat * 4.0 - 0.5), 0.0, steps)),
                      static_cast<std::size_t>(m.slots));
    };
    const std::size_t i0 = step(b), i1 = step(a);
    for (std::size_t i = i0; i < i1; ++i) {
      const float lead = m.lead[i], second = m.secondary[i];
      // A missing secondary value falls back to the lead. A NaN lead stays NaN through std::max
      // and then fails the negated comparison, so it counts as vocals.
      const float v = std::isnan(second) ? lead : std::max(lead, second);
      if (m.certain[i] == 0 || !(v < 0.25f)) return false;
    }
    return std::none_of(in_hooks.begin(), in_hooks.end(),
                        [&](const auto& h) { return h.first < a && h.second > b; });
  }

  Situation evaluate(const Combo& c, bool rule_suffix) {
    const double E = c.exit.beat, A = c.arrival.beat, L = c.overlap;
    // The overlap ends at the exit in one track and at the arrival in the other, so S and B are
    // the beats where both start sounding together. For a cut they equal E and A.
    const double S = E - L, B = A - L;
    const bool cut = !(L > 0.0);
    // 2 marks a cut, 0 a blend, and 1 a blend that touches the outgoing hook yet hands over
    // cleanly into an incoming chorus.
    std::uint8_t verdict = cut ? 2 : 0;
    bool edge = !cut;
    if (hook.found && !cut && E > hook.start && hook.end > S) {
      const IntelSection* sec = last_section_from(p.in, B, 0.02);
      if (sec && sec->section_kind == section_chorus && c.strong && clean_handover(A, B)) {
        verdict = 1;
        // A clean handover also escapes the late-drop penalty below.
        edge = false;
      }
    }

    // A cut has no lead-in, so the flags stored with the arrival are used. A blend is judged where
    // the incoming track starts to sound.
    const auto [in_major, in_phrase] =
        cut ? std::pair{c.on_major_phrase, c.on_phrase} : phrase_flags(p.in, B);
    const auto [out_major, out_phrase] = phrase_flags(p.out, S);
    double score = 0.0;
    if (in_major && out_major)
      score = 0.5;
    else if (in_phrase && out_phrase)
      score = 0.25;

    const std::optional<double> out_db =
        finite(E) ? power_mean(p.out.bar_levels, std::floor((E - 32.0) / 4.0), std::ceil(E / 4.0))
                  : std::nullopt;
    const std::optional<double> in_db =
        finite(A) ? power_mean(p.in.bar_levels, std::floor(A / 4.0), std::ceil((A + 16.0) / 4.0))
                  : std::nullopt;
    // Only a drop in level costs points, at half a point per dB beyond 2. Going from -8 to -13 is
    // 5 dB down and costs 1.5.
    if (out_db && in_db && *out_db - *in_db > 2.0) score -= 0.5 * (*out_db - *in_db - 2.0);

    if (edge) {
      for (const IntelSection& s : p.out.structure_sections) {
        if (s.section_kind != section_drop || !finite(s.start) || !finite(s.end)) continue;
        // Tests whether the blend reaches into the last 64 beats of a drop. For a drop from 128 to
        // 256 that part begins at 192, so a blend ending at 192 is not charged and one ending at
        // 224 is. The break charges it once at most.
        if (s.end > S && E > std::max(s.start, s.end - 64.0)) {
          score -= 1.0;
          break;
        }
      }
    }
    if (c.section_kind == section_breakdown) {
      const IntelSection* at_exit = last_section_from(p.out, E, 0.0);
      // Breakdown into breakdown loses 8 points, far more than the bonuses here can win back. The
      // exit's own kind counts too, in case the sections do not show it.
      if ((at_exit && at_exit->section_kind == section_breakdown) || c.exit.kind == exit_breakdown)
        score -= 8.0;
    }
    if (L > 0.0 && std::fmod(L, 32.0) == 0.0) score += 0.3;

    Situation s;
    s.loop_used = c.loop_used;
    s.loop_start_milli = c.loop_start_milli;
    s.loop_bars = c.loop_bars;
    s.exit = c.exit;
    s.exit_point = c.exit_point;
    s.arrival = c.arrival;
    s.label = situation_label(c, rule_suffix);
    s.overlap = L;
    s.arrival_score = c.arrival_score;
    // Leaves out the arrival's score, which is stored beside it. sorted_before adds the two for
    // ranking.
    s.score = score;
    s.out_start = S;
    s.in_start = B;
    s.bars_to_level = c.bars_to_level;
    s.rule_pick = c.rule_pick;
    s.verdict = verdict;
    return s;
  }
};

// Best total first, then the longer overlap, then the earlier arrival. solve depends on this order
// when it takes the first match as the best.
bool sorted_before(const Situation& a, const Situation& b) {
  if (const auto o = total_cmp(a.arrival_score + a.score, b.arrival_score + b.score); o != 0)
    return o > 0;
  if (const auto o = total_cmp(a.overlap, b.overlap); o != 0) return o > 0;
  return total_cmp(a.arrival.beat, b.arrival.beat) < 0;
}

}  // namespace

std::string situation_label(const Combo& c, bool rule_suffix) {
  std::string text;
  if (!c.arrival_reason.empty())
    text = c.arrival_reason;
  else if (!c.arrival.label.empty())
    text = c.arrival.label;
  else
    text = point_kind_name(c.arrival.kind);
  text += " on ";
  text += point_kind_name(c.exit_point.cue_kind);
  // The two bytes are the UTF-8 form of a middle dot, written as escapes so the source encoding
  // does not matter.
  text += " \xC2\xB7 ";
  if (!(c.overlap > 0.0)) {
    text += "cut";
  } else {
    // At least one bar is shown even for a very short overlap, and the upper limit keeps the
    // integer conversion in range. An overlap of 32 reads as 8 bars.
    const double n = std::clamp(std::round(c.overlap / 4.0), 1.0, 1000000.0);
    text += std::to_string(static_cast<std::int64_t>(n));
    text += n == 1.0 ? " bar" : " bars";
  }
  if (rule_suffix) text += kNoRuleSuffix;
  return text;
}

std::vector<double> floor_four(const std::vector<double>& overlaps) {
  std::vector<double> out;
  for (const double x : overlaps)
    if (finite(x) && x >= 4.0) out.push_back(std::floor(x / 4.0) * 4.0);
  std::stable_sort(out.begin(), out.end(), [](double a, double b) { return total_cmp(a, b) > 0; });
  // std::unique removes only neighbours, so the sort must come first: 35, 16 and 33 become 32, 32,
  // 16 and then 32, 16. Longest first is also the order in which solve tries them.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

OverlapCaps overlap_caps(const TrackStructure& out, const TrackStructure& in, double cap,
                         double exit_beat, double arrival_beat) {
  const double us = in.intel.usable_start, ue = in.intel.usable_end;
  double u = 0.0;
  // Whole bars between the usable start and the arrival. The tiny addition keeps 15.9999999999
  // bars from dropping to 15. Without a valid usable span u stays 0, which rules out a blend.
  if (finite(us) && finite(ue) && ue > us && finite(arrival_beat - us))
    u = 4.0 * std::clamp(std::floor((arrival_beat - us) / 4.0 + 0.000000001), 0.0, 1000000.0);
  const auto e_bars = out.intel.max_overlap_bars_from_exit(exit_beat);
  const auto a_bars = in.intel.max_overlap_bars_at_arrival(arrival_beat);
  // No answer from the track counts as no room.
  const double e = e_bars ? 4.0 * *e_bars : 0.0;
  const double a = a_bars ? 4.0 * *a_bars : 0.0;

  double o = kInf;
  if (out.intel.intro_outro && out.intel.intro_outro->outro_bars > 0) {
    for (auto it = out.structure_sections.rbegin(); it != out.structure_sections.rend(); ++it) {
      if (it->section_kind != section_outro) continue;
      // Applies only when the exit lies at or after the start of the last outro. Earlier exits
      // leave o unlimited.
      if (it->start <= exit_beat) o = 4.0 * out.intel.intro_outro->outro_bars;
      break;
    }
  }
  double t = kInf;
  if (in.intel.intro_outro && in.intel.intro_outro->intro_bars > 0) {
    for (const IntelSection& s : in.structure_sections) {
      if (s.section_kind != section_intro) continue;
      // The mirror case: the first intro limits the blend only if the arrival is not past its end.
      if (s.end >= arrival_beat) t = 4.0 * in.intel.intro_outro->intro_bars;
      break;
    }
  }
  const double m = 4.0 * out.intel.max_blend_bars;
  const double c = finite(cap) ? cap : 0.0;
  const double base = std::min({u, c, a, t});
  // A loop can stretch the outgoing track, so its remaining room (e and o) limits only the first
  // value, while max_blend_bars limits the second. With base 32, e 16 and m 32 the results are 16
  // and 32: blends above 16 then need a loop.
  return {whole_bars(std::min({base, e, o})), whole_bars(std::min(base, m))};
}

bool geometry_ok(const Combo& combo, const TrackStructure& out, const TrackStructure& in) {
  const double E = combo.exit.beat, A = combo.arrival.beat, L = combo.overlap;
  if (needs_strong(combo.exit) && !combo.strong) return false;
  const std::vector<BeatRange>* beat_ranges =
      out.intel.beat_features ? &out.intel.beat_features->beat_ranges : nullptr;
  if (L == 0.0) {
    // Nothing covers the join in a cut, so it asks for a clean entry, an arrival without problems,
    // an outgoing track that sounds up to the exit, and no listed beat range within 8 beats before
    // it.
    if (!combo.clean_entry || in.arrival_problem(TransitionMove::cut, A)) return false;
    if (!sounds(out, E - 4.0, E)) return false;
    if (beat_ranges)
      for (const BeatRange& r : *beat_ranges)
        if (E > r.start && r.end > E - 8.0) return false;
    return true;
  }
  // The negated test also refuses a NaN or negative overlap. From here on the combo is a blend.
  if (!(L > 0.0) || !combo.arrival.phrase_aligned) return false;

  const double p = A + 0.5;
  if (finite(p) && !in.bar_levels.empty()) {
    const double level =
        in.bar_levels[std::min(to_index(std::max(p / 4.0, 0.0)), in.bar_levels.size() - 1)];
    const std::optional<double> active = in.active_level(p);
    // The arrival bar may be up to 9 below the active level, and unknown levels do not block.
    if (finite(level) && active && level < *active - 9.0) return false;
  }
  for (const BeatRange& r : out.vocal_ranges)
    if (r.start < E - 0.5 && r.end > E + 0.5) return false;
  const double S = E - L, B = A - L;
  if (!(S >= out.first_beat - 0.01)) return false;
  const double usable = finite(in.intel.usable_start) ? in.intel.usable_start : 0.0;
  // The incoming side may start up to 16 beats before its first beat, but not before its usable
  // start.
  if (!(B >= std::fmax(usable, in.first_beat - 16.0) - 0.01)) return false;
  for (const BeatRange& r : out.protected_ranges)
    if (r.start < E - 0.01 && r.end > S + 0.01) return false;
  if (!sounds(out, S, E)) return false;
  if (beat_ranges)
    for (const BeatRange& r : *beat_ranges)
      if (r.start < E && r.end > S) return false;
  return true;
}

std::vector<Situation> solve(const SituationRequest& request, bool live, double now_beat) {
  if (request.limit == 0 || request.exits.empty() || !request.outgoing || !request.incoming)
    return {};
  const TrackStructure& out = *request.outgoing;
  const TrackStructure& in = *request.incoming;

  Prepared p{request, out, in, 0.0, 0.0, {}, {}};
  p.cap = finite(request.max_overlap) && request.max_overlap > 0.0 ? request.max_overlap : 0.0;
  const std::vector<double> options = floor_four(request.overlaps);
  const double in_lo = finite(in.intel.usable_start) ? in.intel.usable_start : 0.0;
  p.in_hi = in_high(in);
  p.reference = reference_level(in);

  std::vector<MixPointScored> offered = request.arrivals;
  // When the caller offers no arrivals, the incoming track's own anchors are used, scored by
  // strength.
  if (offered.empty())
    for (const Anchor& a : in.anchors) offered.push_back(MixPointScored{a, a.label, 4.0 * a.strength});
  for (const MixPointScored& m : offered) {
    const double a = m.anchor.beat;
    if (!finite(a) || !(a >= in_lo - 0.01)) continue;
    // Leaves more than 16 beats of usable track after the arrival. apply_rules makes the same test
    // for moved arrivals.
    if (finite(p.in_hi) && !(a < p.in_hi - 16.0)) continue;
    p.infos.push_back(ArrivalInfo::make(m, in, p.reference.known, p.reference.db));
  }
  if (p.infos.empty()) return {};

  Evaluator ev{p, false, {}, {}, std::nullopt};
  {
    const KeyFacts& ok = out.intel.key_facts;
    const KeyFacts& ik = in.intel.key_facts;
    const HarmonicTier tier = HarmonicGuard::tier(ok, request.out_key_lock, ik,
                                                  request.in_key_lock, request.out_rate,
                                                  request.in_rate);
    auto confident = [](const KeyFacts& k) {
      return k.usable() && k.key_quality != 8 && finite(k.key_confidence) &&
             k.key_confidence >= 0.4;
    };
    const bool keys_confident = confident(ok) && confident(ik) &&
                                std::min(ok.key_confidence, ik.key_confidence) >= 0.6;
    // Harmony is accepted only for the tiers below 3 and when the weaker key confidence is at
    // least 0.6. It affects clean_handover, not which combos are formed.
    ev.harmonic_ok = static_cast<std::uint8_t>(tier) < 3 && keys_confident;
    ev.hook = last_hook(out, request.hook_care);
    ev.in_hooks = hook_ranges(in);
  }

  // If either track allows no blend bars, only cuts are built.
  const bool blends = out.intel.max_blend_bars > 0 && in.intel.max_blend_bars > 0;
  // A limit that is given but not finite refuses every exit instead of being ignored.
  const bool from_ok = !request.exit_from || finite(*request.exit_from);
  const bool until_ok = !request.exit_until || finite(*request.exit_until);
  std::vector<Combo> combos;
  for (std::size_t index = 0; index < request.exits.size(); ++index) {
    const Anchor& exit = request.exits[index];
    const double E = exit.beat;
    if (!from_ok || !until_ok || !finite(E) || !(E > 0.0) || !(E <= out.last_beat)) continue;
    if (request.exit_from && !(E >= *request.exit_from - 0.01)) continue;
    if (request.exit_until && !(E <= *request.exit_until + 0.01)) continue;
    const CuePoint point = name_exit(exit, out);
    double cap = p.cap;
    if (live) {
      // Live, a blend cannot be longer than the whole bars left before the exit: at beat 100 with
      // an exit at 130, 30 beats give a limit of 28.
      const double lead = std::floor((E - now_beat) / 4.0) * 4.0;
      cap = std::min(cap, finite(lead) && lead > 0.0 ? lead : 0.0);
    }
    for (const ArrivalInfo& info : p.infos) {
      if (needs_strong(exit) && !info.strong) continue;
      const double A = info.anchor.beat;
      if (blends) {
        const OverlapCaps caps = overlap_caps(out, in, cap, E, A);
        std::vector<double> tries;
        for (const double x : options)
          if (x <= caps.cap_looped + 0.01) tries.push_back(x);
        // If none of the requested lengths fits, the largest multiple of 16 under the cap is tried
        // instead: a cap of 40 gives 32.
        if (tries.empty() && caps.cap_looped >= 16.0)
          tries.push_back(std::floor(caps.cap_looped / 16.0) * 16.0);
        for (const double x : tries) {
          Combo c = make_combo(exit, point, info, index, x);
          // A loop is needed when the overlap exceeds what the outgoing track can carry alone, or
          // when fewer than 16 beats follow the exit. Without a suitable loop this length is
          // dropped.
          if (x > caps.cap_plain + 0.01 || E + 16.0 > out.last_beat) {
            const std::optional<LoopChoice> loop = choose_loop(out, E, x);
            if (!loop) continue;
            // Measured from where the blend starts, not from the exit, because the looped stretch
            // has to be carried from there.
            const auto bars = out.intel.max_overlap_bars_from_exit(E - x);
            if (x > (bars ? 4.0 * *bars : 0.0) + 0.01) continue;
            c.loop_used = true;
            c.loop_start_milli = to_milli(loop->start);
            c.loop_bars = static_cast<std::uint32_t>(loop->bars);
          }
          if (geometry_ok(c, out, in)) combos.push_back(std::move(c));
        }
      }
      // A cut is tried for each arrival next to the blends, so the selection below can offer both.
      Combo cut = make_combo(exit, point, info, index, 0.0);
      if (geometry_ok(cut, out, in)) combos.push_back(std::move(cut));
    }
  }

  if (live)
    std::erase_if(combos, [&](const Combo& c) {
      // Drops combos whose start has already passed. A cut needs four beats of notice: at beat 100
      // one at 103 goes and one at 104 stays. Doing this before the rules is enough, as they
      // change only arrivals, not exits or overlaps.
      return c.exit.beat - std::max(c.overlap, 4.0) < now_beat;
    });

  const bool rules = request.in_rule != 0 || request.out_rule != 0;
  bool suffix = false;
  // The label suffix is used only when rules were asked for and none could be followed.
  if (rules && !combos.empty()) suffix = !apply_rules(p, combos);

  std::vector<std::vector<Situation>> groups(request.exits.size());
  // Grouping by exit index keeps the caller's order of exits, so earlier exits fill the limit
  // first, whatever later ones score.
  for (const Combo& c : combos) groups[c.exit_index].push_back(ev.evaluate(c, suffix));

  std::vector<Situation> result;
  for (auto& group : groups) {
    if (result.size() >= request.limit) break;
    std::stable_sort(group.begin(), group.end(), sorted_before);
    const auto blend = std::find_if(group.begin(), group.end(),
                                    [](const Situation& s) { return s.overlap > 0.0; });
    const auto cut = std::find_if(group.begin(), group.end(),
                                  [](const Situation& s) { return s.overlap == 0.0; });
    std::vector<const Situation*> picks;
    if (blend != group.end() && cut != group.end()) {
      // The group is sorted, so the smaller iterator is the better situation. Each exit offers its
      // best blend and best cut, with the better one first.
      picks = {&*std::min(blend, cut), &*std::max(blend, cut)};
    } else if (blend != group.end() || cut != group.end()) {
      const auto first = blend != group.end() ? blend : cut;
      picks.push_back(&*first);
      const bool first_blend = first->overlap > 0.0;
      // With only blends or only cuts, the second pick must arrive at a different beat, so the
      // caller does not get one arrival twice with different lengths.
      const auto second = std::find_if(first + 1, group.end(), [&](const Situation& s) {
        return (s.overlap > 0.0) != first_blend ||
               !(std::fabs(s.arrival.beat - first->arrival.beat) < 0.01);
      });
      if (second != group.end()) picks.push_back(&*second);
    }
    for (const Situation* s : picks) {
      // Checked again here because a pair of picks can cross the limit halfway.
      if (result.size() >= request.limit) break;
      result.push_back(*s);
    }
  }
  return result;
}

}  // namespace kavrel::engine::transition::mix_situations
