/*
 * Finds and ranks the beats where one record can be left and where the next can be entered. For
 * exits, the airtime window is scaled, section facts and filters are built from the track,
 * candidates are gathered, filtered and scored, and a tail exit is added as the last resort. For
 * arrivals, the track's anchors become weighted drafts, which are then scored against the drops,
 * the bar levels and the beats left. Both paths end in a ranking step that merges points at nearly
 * the same beat and sorts best first. Several helpers hand out pointers into the track or a
 * candidate list, so those must stay alive and unchanged while the results are used.
 */
#include "transition/mix_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "transition/float_order.h"

namespace kavrel::engine::transition::mix_points {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Changes only ASCII A to Z and is independent of the locale; bytes of multi-byte characters pass
// through.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The tolerance is inclusive, and a NaN on either side gives false.
bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// The bar line at or before x on the grid through the intel's origin, never below 0.
double snap(const TrackStructure& s, double x) {
  // With origin 0.5, beat 10 snaps to 8.5. A line that would fall below zero becomes 0, even if 0
  // is not on the grid. fmax also turns NaN into 0, while positive infinity passes through, so the
  // caller must test for it.
  const double g = finite(s.intel.grid_origin) ? s.intel.grid_origin : 0.0;
  return std::fmax(std::floor((x - g) / 4.0) * 4.0 + g, 0.0);
}

// Structural evidence at a beat: a confirmed structural phrase line within half a beat, or an
// analysis section that starts there and counts as evidence.
bool has_evidence(const TrackIntel& intel, double b) {
  for (const PhraseLine& p : intel.phrase_lines)
    if (p.confirmed == 1 && (p.kind_bits & kStructuralLineBits) != 0 && near(p.beat, b, 0.5))
      return true;
  for (const IntelSection& sec : intel.sections)
    if (near(sec.start, b, 0.01) && sec.detail_kind != kDetailNoEvidence && sec.confidence >= 0.5)
      return true;
  return false;
}

bool need_evidence(const TrackIntel& intel) {
  // The grid is doubted when no blend bars are allowed or its confidence is under 0.6. The negated
  // comparison catches NaN and the last test catches infinity.
  return intel.max_blend_bars < 1 || !(intel.grid_confidence >= 0.6) ||
         !finite(intel.grid_confidence);
}

// Ranges are half open, so a beat shared by two touching sections belongs to the one that starts
// there. The first match in list order wins.
const IntelSection* containing_section(const TrackStructure& s, double x) {
  for (const IntelSection& sec : s.structure_sections)
    if (sec.start <= x && x < sec.end) return &sec;
  return nullptr;
}

bool in_bridge(const TrackStructure& s, double p) {
  // The nudge makes a beat on a section's start, or a rounding error before it, count as inside
  // that section.
  const IntelSection* sec = containing_section(s, p + 0.01);
  return sec != nullptr && sec->section_kind == section_bridge;
}

// The edges of a range are allowed: a beat counts as inside only when the range reaches past it on
// both sides, by more than 0.01 beat for protected ranges and half a beat for vocal ones.
bool inside_ranges(const TrackStructure& s, double p) {
  for (const BeatRange& r : s.protected_ranges)
    if (r.start < p - 0.01 && r.end > p + 0.01) return true;
  for (const BeatRange& r : s.vocal_ranges)
    if (r.start < p - 0.5 && r.end > p + 0.5) return true;
  return false;
}

int kind_priority(std::uint8_t kind) {
  // Indexed by kind and giving its rank, where a lower rank wins a tie; the trailing note lists
  // the kinds from best to worst. Kinds past the table share rank 8.
  static constexpr std::array<int, 8> order{2, 3, 1, 4, 0, 5, 6, 7};  // 4, 2, 0, 1, 3, 5, 6, 7
  return kind < order.size() ? order[kind] : 8;
}

double base_score(std::uint8_t source, std::uint8_t style) {
  // Rows are the source numbers set in candidates(), columns the style. A build end, source 3,
  // earns 1.5 in style 0 but 3 in style 2. Styles above 2 use the last column.
  static constexpr std::array<std::array<double, 3>, 11> table{{
      {3, 3, 1.875},
      {3, 2.5, 1},
      {2.5, 2, 0.5},
      {1.5, 1.875, 3},
      {1, 2, 2.25},
      {1.5, 1.5, 2},
      {1, 1, 2.25},
      {0.5, 0.5, 2.25},
      {1, 1, 1.5},
      {0.5, 0.5, 1},
      {1, 1, 1},
  }};
  if (source >= table.size()) return 0.0;
  return table[source][std::min<std::uint8_t>(style, 2)];
}

// The measured duration wins; otherwise beats and tempo give it, so 840 beats at 120 BPM are 420
// seconds. Zero means unknown.
double track_duration(const TrackStructure& s) {
  if (s.intel.duration_s > 0 && finite(s.intel.duration_s)) return s.intel.duration_s;
  if (s.structure_bpm > 0 && finite(s.structure_bpm) && finite(s.length_beats))
    return s.length_beats * 60.0 / s.structure_bpm;
  return 0.0;
}

}  // namespace

AirtimeWindow weighted(const AirtimeWindow& window, std::uint8_t airtime_weight) {
  AirtimeWindow w = window;
  // Excerpts and weight 1 keep their window. Weight 0 shortens it and other weights lengthen it,
  // but phrase length, offset and deadline are not scaled.
  if (w.excerpt || airtime_weight == 1) return w;
  const double factor = airtime_weight == 0 ? 0.8 : 1.25;
  for (double* bars : {&w.target_bars, &w.min_bars, &w.max_bars})
    if (finite(*bars)) *bars *= factor;
  w.text += airtime_weight == 0 ? " · weight ×0.8" : " · weight ×1.25";
  return w;
}

std::vector<double> accent_drops(const std::vector<IntelSection>& sections) {
  std::vector<const IntelSection*> kept;
  for (const IntelSection& sec : sections)
    if (finite(sec.start)) kept.push_back(&sec);
  // Sorting pointers leaves the caller's sections in place, and each section can then be compared
  // with its neighbour in time. Sections without a finite start were dropped first, since NaN
  // would break the sort's ordering.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const IntelSection* a, const IntelSection* b) { return a->start < b->start; });
  std::vector<double> out;
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const IntelSection& prev = *kept[i - 1];
    const IntelSection& cur = *kept[i];
    const bool drop = (cur.section_kind == section_drop ||
                       (cur.label.size() >= 4 && starts_with_nocase(cur.label, "drop"))) &&
                      finite(cur.confidence) && cur.confidence >= 0.5 &&
                      cur.detail_kind != kDetailNoEvidence;
    if (!drop) continue;
    const std::string label = lower(prev.label);
    // A drop counts as an accent only right after a quieter kind of section, known by its kind or
    // its label. A build at 96 followed by a confident drop at 128 yields 128; a drop directly
    // after another drop yields nothing.
    const bool lead_in = prev.section_kind == section_intro ||
                         prev.section_kind == section_bridge ||
                         prev.section_kind == section_breakdown ||
                         prev.section_kind == section_build ||
                         label.find("build") != std::string::npos ||
                         label.find("break") != std::string::npos ||
                         label.find("verse") != std::string::npos ||
                         label.find("intro") != std::string::npos;
    if (!lead_in) continue;
    // Starts come in ascending order, so comparing with the last entry is enough to keep out
    // duplicates.
    if (out.empty() || out.back() != cur.start) out.push_back(cur.start);
  }
  return out;
}

StoryData StoryData::build(const TrackStructure& s) {
  StoryData story;
  for (const IntelSection& sec : s.structure_sections) {
    // Stores the address of the section inside the track, so the story must not outlive it. For
    // outros, the last one in the list wins.
    if (sec.section_kind == section_drop) story.story_drops.push_back(&sec);
    if (sec.section_kind == section_outro) {
      story.has_outro = true;
      story.outro_start = sec.start;
    }
  }
  const std::vector<const IntelSection*> drops = s.intel.drops();
  // The analysis decides the second drop when it has at least two; otherwise the structure
  // sections do. With neither, the score rules that depend on a second drop stay off.
  const IntelSection* second = drops.size() >= 2                ? drops[1]
                               : story.story_drops.size() >= 2 ? story.story_drops[1]
                                                               : nullptr;
  if (second != nullptr && finite(second->start)) {
    story.has_second_drop = true;
    story.second_drop_start = second->start;
  }
  story.accent_drops = mix_points::accent_drops(s.intel.sections);
  const double duration = track_duration(s);
  story.long_track = finite(duration) && duration > 420.0;
  return story;
}

Filters Filters::build(const TrackStructure& s) {
  Filters f;
  const std::size_t n = s.bar_levels.size();
  if (n > 0) {
    std::vector<double> tail(s.bar_levels.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 8)),
                             s.bar_levels.end());
    std::sort(tail.begin(), tail.end(), [](double a, double b) { return total_cmp(a, b) < 0; });
    // The median of the last eight bars at most; for an even count, the upper of the two middle
    // values. total_cmp gives NaN a place in the order, which the sort needs.
    const double median = tail[tail.size() / 2];
    std::size_t quiet = 0;
    for (std::size_t i = n; i-- > 0;) {
      // Counts bars from the end that lie more than 6 dB under that median, stopping at the first
      // loud one. If six of the last eight bars are at -10 and the final two at -30, the limit is
      // -16 and two bars are quiet. The negation makes a NaN level quiet too.
      if (!(s.bar_levels[i] >= median - 6.0)) {
        ++quiet;
      } else {
        break;
      }
    }
    f.audible_end_bar = n - quiet;
    f.quiet_tail = f.audible_end_bar < n;
  }
  f.earliest = finite(s.earliest_exit) ? s.earliest_exit : 0.0;
  f.need_evidence = mix_points::need_evidence(s.intel);
  return f;
}

bool Filters::passes(const TrackStructure& s, double b) const {
  // The beat must be a real position no earlier than the earliest exit, with 0.01 beat of
  // tolerance for rounding.
  if (!finite(b) || b < 0 || b < earliest - 0.01) return false;
  if (need_evidence && !has_evidence(s.intel, b)) return false;
  const auto before = s.intel.probability(true, b - 1.0, b);
  const auto after = s.intel.probability(true, b, b + 1.0);
  // Refuses a beat only if both neighbouring beats have a value of at least 0.5; when either has
  // none, this test is skipped.
  if (before && after && *before >= 0.5 && *after >= 0.5) return false;
  // The bound keeps the cast to an index in range; beats beyond it skip the bar rules.
  if (b < 4e9) {
    const auto k = static_cast<std::size_t>(std::trunc(b / 4.0));
    const std::vector<bool>& no_exit = s.intel.bar_features.no_exit_bars;
    // Where the no-exit table covers the bar, its answer is final. The quiet tail is consulted
    // only for bars past that table's end.
    if (k < no_exit.size()) return !no_exit[k];
    if (quiet_tail && audible_end_bar <= k && k < s.bar_levels.size()) return false;
  }
  return true;
}

// Gathers candidates without filtering by window and without sorting, so one beat may appear
// several times under different sources. exit_windows() applies the filters and rank_exits()
// merges the repeats.
std::vector<Candidate> candidates(const TrackStructure& s, const StoryData& story) {
  std::vector<Candidate> out;
  // True for beats from the end of the first drop to the start of the second, with a small
  // tolerance at both ends. make_window() rewards these in style 2.
  auto mid = [&](double c) {
    return !story.story_drops.empty() && story.has_second_drop &&
           finite(story.story_drops.front()->end) &&
           story.story_drops.front()->end - 0.01 <= c && c <= story.second_drop_start + 0.01;
  };
  for (const CuePoint& cue : s.cue_points) {
    const double c = cue.beat;
    if (!finite(c) || c < 0) continue;
    switch (cue.cue_kind) {
      case point_outro:
        if (cue.label != "outro") break;
        // The two later outro beats lie 16 and 32 bars in, with less strength than the outro's own
        // start.
        if (finite(c + 64)) out.push_back({"outro +16", c + 64, 0.4, 0, false, exit_phrase, 1});
        if (finite(c + 128)) out.push_back({"outro +32", c + 128, 0.75, 0, false, exit_phrase, 2});
        out.push_back({"outro", c, 1, 0, false, exit_outro, 0});
        break;
      case point_breakdown: {
        // Looks back for the last listed section that has ended by the cue and judges only that
        // one. It must be a drop that began at least 64 beats before the cue, so a breakdown after
        // a short drop gives no exit.
        for (auto it = s.structure_sections.rbegin(); it != s.structure_sections.rend(); ++it) {
          if (!(it->end <= c + 0.01)) continue;
          if (it->section_kind == section_drop && finite(it->start) && it->start <= c - 63.99)
            out.push_back({cue.label, c, 1, 1, mid(c), exit_breakdown, 4});
          break;
        }
        break;
      }
      case point_drop_end: {
        for (auto it = story.story_drops.rbegin(); it != story.story_drops.rend(); ++it) {
          if (!near((*it)->end, c, 0.01)) continue;
          // The drop ending here must have run for about 128 beats or more. If it is also the last
          // drop and the outro starts at its end, it gets the stronger source 0.
          if (finite((*it)->start) && (*it)->start <= c - 127.99) {
            const bool last = it == story.story_drops.rbegin();
            if (last && story.has_outro && near(story.outro_start, c, 0.01))
              out.push_back({"last drop end", c, 1, 0, false, exit_last_drop_end, 0});
            else
              out.push_back({cue.label, c, 1, 0, false, exit_drop_end, 5});
          }
          break;
        }
        break;
      }
      case point_build_end: {
        // A build end is kept only where an accent drop lands on it. Without analysis sections
        // there is nothing to check against, so the cue is taken as it is.
        const bool accent = std::any_of(story.accent_drops.begin(), story.accent_drops.end(),
                                        [&](double a) { return near(a, c, 0.01); });
        if (s.intel.sections.empty() || accent)
          out.push_back({cue.label, c, 1, 1, mid(c), exit_build_end, 3});
        break;
      }
      case point_part_end:
        out.push_back({cue.label, c, 1, 1, false, exit_part_end, 10});
        break;
      case point_phrase_line: {
        const IntelSection* sec = containing_section(s, c);
        if (sec == nullptr) {
          out.push_back({cue.label, c, 0.4, 0, false, exit_phrase, 9});
          break;
        }
        // The label counts whole bars into the section: a cue at 160 in a drop starting at 128
        // reads "drop +8". The clamp keeps the integer cast in range.
        const double bars = std::clamp(std::trunc((c - sec->start) / 4.0), 0.0, 1000000.0);
        const bool second = story.has_second_drop && near(sec->start, story.second_drop_start, 0.01);
        out.push_back({lower(sec->label) + " +" + std::to_string(static_cast<std::int64_t>(bars)), c,
                       0.4, 0, false, exit_phrase, static_cast<std::uint8_t>(second ? 7 : 9)});
        break;
      }
      default:
        break;
    }
  }
  for (const IntelSection& sec : s.structure_sections) {
    if (sec.section_kind != section_drop && sec.section_kind != section_chorus) continue;
    if (!finite(sec.start) || sec.start < 0 || !finite(sec.end) || !(sec.end - sec.start > 128))
      continue;
    const bool second = sec.section_kind == section_drop && story.has_second_drop &&
                        near(sec.start, story.second_drop_start, 0.01);
    // Adds a candidate every 16 bars inside long drops and choruses, up to 16 beats before their
    // end. A drop from 256 to 512 gives 320, 384 and 448. Even steps complete 32 bars and get more
    // strength.
    for (int f = 1; f <= 512; ++f) {
      const double step = sec.start + 64.0 * f;
      // The last test stops the loop when the start is so large that adding 64 no longer changes
      // it.
      if (!(step <= sec.end - 16 + 0.01) || !finite(step) || !(step > sec.start)) break;
      const bool odd = f % 2 == 1;
      const std::uint8_t source = second ? (odd ? 7 : 6) : (odd ? 9 : 8);
      out.push_back({lower(sec.label) + " +" + std::to_string(16 * f), step, odd ? 0.4 : 0.75, 0,
                     false, exit_phrase, source});
    }
  }
  return out;
}

ScoredExit make_window(const TrackStructure& s, const Candidate& k, const StoryData& story,
                       double ideal, std::uint8_t style, std::uint8_t airtime_weight,
                       const std::string& suffix) {
  // The score is the table value plus bonuses, plus strength times phrase confidence, minus one
  // point for each 64 beats from the ideal. With no bonuses, a source 0 exit in style 0 with
  // strength 1, confidence 0.8 and 64 beats off the ideal gets 3 + 0.8 - 1 = 2.8.
  double score = base_score(k.source, style);
  if (style == 2) {
    if (k.mid_track) score += 1;
  } else if (story.has_second_drop) {
    // Outside style 2 the airtime weight decides how the second drop counts: weight 2 favours
    // leaving after it and penalises leaving earlier, weight 1 is neutral, and other weights take
    // a point from exits after it.
    const bool after = k.beat >= story.second_drop_start - 0.01;
    if (airtime_weight == 2)
      score += after ? 1 : -2;
    else if (airtime_weight != 1 && after)
      score -= 1;
  }
  if (story.long_track && story.has_second_drop) {
    // On a long track, leaving 16 to 32 bars after the second drop starts earns an extra point.
    const double past = k.beat - story.second_drop_start;
    if (past >= 63.99 && past <= 128.01) score += 1;
  }
  std::optional<double> factor;
  for (const PhraseLine& p : s.intel.phrase_lines) {
    // The first confirmed line within half a beat settles the confidence, even if it is low; the
    // fallback below runs only when there is no such line.
    if (p.confirmed == 1 && near(p.beat, k.beat, 0.5)) {
      factor = finite(p.confidence) ? std::clamp(p.confidence, 0.0, 1.0) : 0.0;
      break;
    }
  }
  if (!factor) {
    const double pc = s.intel.phrase_confidence;
    double v = finite(pc) ? std::clamp(pc, 0.0, 1.0) : 0.0;
    if (finite(k.beat)) {
      const IntelSection* holder = nullptr;
      for (const IntelSection& sec : s.intel.sections)
        if (finite(sec.start) && finite(sec.end) && sec.start <= k.beat + 0.01 && k.beat < sec.end)
          holder = &sec;
      // The last analysis section holding the beat lifts the confidence to at least 0.5 if it
      // counts as evidence.
      if (holder != nullptr && holder->detail_kind != kDetailNoEvidence) v = std::max(v, 0.5);
    }
    factor = v;
  }
  score = score + k.strength * *factor - std::fabs(k.beat - ideal) / 64.0;
  if (!finite(score)) score = 0.0;
  return {k.label + suffix, k.beat, score, k.flag, k.exit_kind};
}

// Finds exits just outside the airtime window when none lies inside it. The returned pointers
// refer to `kept`, which must stay alive and unmoved.
std::vector<WidenedCandidate> widen(const std::vector<Candidate>& kept, const AirtimeWindow& w,
                                    double latest) {
  if (!(w.target_bars > 0)) return {};
  const double nominal_low =
      std::fmin(w.deadline_beat, w.start_beat + 4.0 * std::fmax(w.min_bars, w.phrase_bars));
  const double nominal_high =
      std::fmin(w.deadline_beat, w.start_beat + 4.0 * w.max_bars + w.offset);
  const double stretch_high = w.start_beat + 4.0 * 1.6 * w.target_bars;
  const double stretch_low =
      w.start_beat + 4.0 * std::fmax(0.5 * w.target_bars, w.phrase_bars);
  if (!finite(stretch_high) || !finite(stretch_low)) return {};
  // The search may reach down to half the target airtime and up to 1.6 times it, but not past
  // `latest`.
  const double outer_low = std::fmin(nominal_low, stretch_low);
  const double outer_high = std::fmin(std::fmax(nominal_high, stretch_high), latest);

  std::vector<WidenedCandidate> qualifying;
  for (const Candidate& c : kept) {
    if (!(outer_low - 0.01 <= c.beat && c.beat <= outer_high + 0.01)) continue;
    // Distance outside the nominal window in steps of 64 beats, rounded up below and at least 1.
    const double d = std::fmax(std::fmax(nominal_low - c.beat, c.beat - nominal_high), 0.0) / 64.0;
    if (d > 1000000.0) continue;
    const double n = std::fmax(std::ceil(d), 1.0);
    qualifying.push_back({&c, static_cast<std::uint32_t>(std::fmin(n, 4294967295.0))});
  }
  if (qualifying.empty()) return {};
  // The smallest step that reaches a candidate sets the widening, and every candidate inside the
  // widened window is kept. With a nominal high of 400 and ample outer room, beats 430 and 460
  // need one step and 500 needs two, so the first two are returned with n = 1.
  std::uint32_t v = qualifying.front().n;
  for (const WidenedCandidate& q : qualifying) v = std::min(v, q.n);
  const double lo = std::fmax(outer_low, nominal_low - 64.0 * v) - 0.01;
  const double hi = std::fmin(outer_high, nominal_high + 64.0 * v) + 0.01;
  std::vector<WidenedCandidate> out;
  for (const WidenedCandidate& q : qualifying)
    if (lo <= q.candidate->beat && q.candidate->beat <= hi) out.push_back({q.candidate, v});
  return out;
}

std::optional<double> last_excerpt_phrase(const TrackStructure& s, const Filters& filters,
                                          double start, double end, double latest) {
  const double lo = std::fmax(std::fmax(filters.earliest, start), 0.0);
  // Leaves at least 16 beats of the excerpt after the exit.
  const double hi = std::fmin(latest, end - 16.0);
  std::optional<double> best;
  auto consider = [&](double x) {
    if (!finite(x) || x < lo - 0.01 || x > hi + 0.01) return;
    if (!best || x > *best) best = x;
  };
  for (const PhraseLine& p : s.intel.phrase_lines) {
    if (p.confirmed != 1) continue;
    // Structural lines count in any case; other confirmed lines only at a level above 2 and when
    // the grid does not demand evidence.
    if ((p.kind_bits & kStructuralLineBits) != 0 || (!filters.need_evidence && p.level > 2))
      consider(p.beat);
  }
  for (const IntelSection& sec : s.intel.sections)
    if (sec.detail_kind != kDetailNoEvidence && sec.confidence >= 0.5) consider(sec.start);
  return best;
}

std::vector<ScoredExit> rank_exits(std::vector<ScoredExit> exits) {
  // Sorting by beat first puts mergeable exits side by side; the second sort below makes the final
  // order. total_cmp and the label tie-break keep the result independent of the input order for
  // exits that differ in these keys.
  std::stable_sort(exits.begin(), exits.end(), [](const ScoredExit& a, const ScoredExit& b) {
    if (auto c = total_cmp(a.beat, b.beat); c != 0) return c < 0;
    if (auto c = total_cmp(a.score, b.score); c != 0) return c > 0;
    if (kind_priority(a.exit_kind) != kind_priority(b.exit_kind))
      return kind_priority(a.exit_kind) < kind_priority(b.exit_kind);
    return a.label < b.label;
  });
  std::vector<ScoredExit> kept;
  for (ScoredExit& cur : exits) {
    if (!kept.empty() && near(kept.back().beat, cur.beat, 0.01)) {
      ScoredExit& last = kept.back();
      // The flag survives the merge whichever exit wins, so it is worked out before either is
      // replaced.
      const std::uint8_t flag = (last.flag != 0 || cur.flag != 0) ? 1 : 0;
      last.flag = flag;
      const bool last_tail = last.exit_kind == exit_tail;
      const bool cur_tail = cur.exit_kind == exit_tail;
      // Any other exit beats the tail at the same beat, even with a negative score: an outro at
      // -0.4 replaces a tail at 0. Between two exits of the same sort, the higher score wins.
      if ((last_tail == cur_tail && cur.score > last.score) || (last_tail && !cur_tail)) {
        last = std::move(cur);
        last.flag = flag;
      }
      continue;
    }
    kept.push_back(std::move(cur));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ScoredExit& a, const ScoredExit& b) {
    const bool a_tail = a.exit_kind == exit_tail, b_tail = b.exit_kind == exit_tail;
    // The tail goes last whatever its score, so it is chosen only after the other exits.
    if (a_tail != b_tail) return !a_tail;
    if (auto c = total_cmp(a.score, b.score); c != 0) return c > 0;
    if (auto c = total_cmp(a.beat, b.beat); c != 0) return c < 0;
    if (kind_priority(a.exit_kind) != kind_priority(b.exit_kind))
      return kind_priority(a.exit_kind) < kind_priority(b.exit_kind);
    return a.label < b.label;
  });
  return kept;
}

std::vector<ScoredExit> exit_windows(const TrackStructure& s, const AirtimeWindow& window,
                                     std::uint8_t style, std::uint8_t airtime_weight) {
  const AirtimeWindow w = weighted(window, airtime_weight);
  const TrackIntel& intel = s.intel;

  // Latest exit beat.
  const bool excerpt_mode = intel.excerpt != 0 || w.excerpt;
  // Without a finite deadline there is no bound to work from, so not even a tail is returned.
  if (!finite(w.deadline_beat)) return {};
  double latest = w.deadline_beat;
  // A full record must leave four beats after the exit; an excerpt may run to its last beat.
  if (finite(s.last_beat)) latest = std::fmin(latest, excerpt_mode ? s.last_beat : s.last_beat - 4);
  const bool usable_end_valid = intel.usable_end > 0 && finite(intel.usable_end);
  if (excerpt_mode && usable_end_valid) latest = std::fmin(latest, intel.usable_end - 2);
  // Snapping comes after all the limits, so the result drops to a bar line at or below them,
  // floored at 0.
  latest = snap(s, latest);
  if (std::isinf(latest)) return {};

  const StoryData story = StoryData::build(s);
  const Filters filters = Filters::build(s);

  // Tail exit.
  const double budget_end = std::fmin(w.deadline_beat, w.start_beat + 4.0 * w.max_bars + w.offset);
  const double tail_target =
      finite(budget_end) ? snap(s, std::fmin(latest, budget_end)) : snap(s, latest);
  // Two answers from one pass over the 64 beats before the target: the latest usable phrase line,
  // and the latest that also avoids protected and vocal ranges.
  std::optional<double> any, clean;
  for (const PhraseLine& p : intel.phrase_lines) {
    if (p.level < 2 || !finite(p.beat)) continue;
    if (p.beat < tail_target - 64.01 || p.beat > tail_target + 0.01) continue;
    if (in_bridge(s, p.beat) || !filters.passes(s, p.beat)) continue;
    any = any ? std::fmax(*any, p.beat) : p.beat;
    if (inside_ranges(s, p.beat)) continue;
    clean = clean ? std::fmax(*clean, p.beat) : p.beat;
  }
  double tail_beat = 0.0;
  if (clean) {
    tail_beat = *clean;
  } else {
    const double c = any ? *any : tail_target;
    tail_beat = c;
    if (inside_ranges(s, c)) {
      // The fallback beat sits inside a range, so this steps back from the target a bar at a time,
      // up to 16 bars, to the first free bar that passes the filters. If none is found, the
      // fallback beat stays.
      for (int j = 0; j <= 16; ++j) {
        const double t = tail_target - 4.0 * j;
        if (t < 0 || in_bridge(s, t)) continue;
        if (filters.passes(s, t) && !inside_ranges(s, t)) {
          tail_beat = t;
          break;
        }
      }
    }
  }
  const ScoredExit tail{"tail", tail_beat, 0.0, 0, exit_tail};

  // Window.
  const double window_low =
      std::fmin(w.deadline_beat, w.start_beat + 4.0 * std::fmax(w.min_bars, w.phrase_bars));
  const double window_high = budget_end;
  const double ideal =
      std::fmin(w.deadline_beat, w.start_beat + 4.0 * w.target_bars + w.offset);
  const bool all_finite =
      finite(w.start_beat) && finite(w.target_bars) && finite(w.min_bars) && finite(w.max_bars) &&
      finite(w.phrase_bars) && finite(w.deadline_beat) && finite(w.offset) && finite(window_low) &&
      finite(window_high) && finite(ideal);
  // A window with a non-finite part cannot be compared or scored, and without cues and sections
  // there are no candidates; either way the tail is the only exit.
  if (!all_finite || (s.cue_points.empty() && s.structure_sections.empty())) return {tail};

  auto in_window = [&](double b) { return window_low - 0.01 <= b && b <= window_high + 0.01; };
  std::vector<ScoredExit> exits;
  if (!excerpt_mode) {
    std::vector<Candidate> kept;
    // Filtered but not yet cut to the window, because widen() needs the candidates outside it.
    for (Candidate& c : candidates(s, story))
      if (c.beat <= latest + 0.01 && filters.passes(s, c.beat)) kept.push_back(std::move(c));
    for (const Candidate& c : kept)
      if (in_window(c.beat)) exits.push_back(make_window(s, c, story, ideal, style, airtime_weight, ""));
    if (exits.empty()) {
      for (const WidenedCandidate& wc : widen(kept, w, latest))
        exits.push_back(make_window(s, *wc.candidate, story, ideal, style, airtime_weight,
                                    " · budget widened ×" + std::to_string(wc.n)));
    }
  } else {
    const double end = usable_end_valid ? intel.usable_end : s.last_beat;
    const double start = finite(intel.usable_start) ? std::fmax(intel.usable_start, 0.0) : 0.0;
    const bool short_excerpt = intel.excerpt == 3 ||
                               (intel.excerpt == 1 && intel.excerpt_seconds == 30) ||
                               intel.body_bars < 32;
    if (finite(end) && end > start) {
      std::optional<ScoredExit> point;
      // A short excerpt skips the phrase search and takes its last bar, which then scores 2
      // instead of 1. A longer one falls back to the last bar only when no phrase fits.
      const std::optional<double> phrase =
          short_excerpt ? std::nullopt : last_excerpt_phrase(s, filters, start, end, latest);
      if (phrase) {
        point = ScoredExit{"last phrase", *phrase, 2.0, 0, exit_phrase};
      } else {
        const double bar = std::fmax(snap(s, std::fmin(end - 2.0, latest)), start);
        point = ScoredExit{"last bar", bar, short_excerpt ? 2.0 : 1.0, 0, exit_phrase};
      }
      if (finite(point->beat) && point->beat >= 0 && point->beat <= latest + 0.01)
        exits.push_back(std::move(*point));
    }
    if (!short_excerpt) {
      for (const Candidate& c : candidates(s, story)) {
        // Sources 1 and 2 are the beats counted on from an outro cue. Candidates outside the
        // window are dropped here without any widening, since the point above already offers an
        // exit.
        if (c.exit_kind < 2 || c.source == 1 || c.source == 2) continue;
        if (c.beat > latest + 0.01 || !in_window(c.beat) || !filters.passes(s, c.beat)) continue;
        exits.push_back(make_window(s, c, story, ideal, style, airtime_weight, ""));
      }
    }
  }
  // Added last on both paths, so the ranking can merge it with a better exit at the same beat.
  exits.push_back(tail);
  return rank_exits(std::move(exits));
}

std::vector<MixPointScored> rank_arrivals(std::vector<MixPointScored> points) {
  // Works in two passes like rank_exits(), but with no tail or flag: points within 0.01 beat of
  // the last one kept merge into the higher score, then the rest are sorted best first.
  std::stable_sort(points.begin(), points.end(),
                   [](const MixPointScored& a, const MixPointScored& b) {
                     if (auto c = total_cmp(a.anchor.beat, b.anchor.beat); c != 0) return c < 0;
                     if (auto c = total_cmp(a.score, b.score); c != 0) return c > 0;
                     return a.reason < b.reason;
                   });
  std::vector<MixPointScored> kept;
  for (MixPointScored& cur : points) {
    if (!kept.empty() && near(kept.back().anchor.beat, cur.anchor.beat, 0.01)) {
      if (cur.score > kept.back().score) kept.back() = std::move(cur);
      continue;
    }
    kept.push_back(std::move(cur));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const MixPointScored& a, const MixPointScored& b) {
    if (auto c = total_cmp(a.score, b.score); c != 0) return c > 0;
    if (auto c = total_cmp(a.anchor.beat, b.anchor.beat); c != 0) return c < 0;
    return a.reason < b.reason;
  });
  return kept;
}

namespace {

// An anchor with its reason and weight before scoring. Scoring waits until all drafts exist
// because it needs the latest groove or drop among them.
struct Draft {
  Anchor anchor;
  std::string reason;
  double weight = 0.0;
};

// The middle of a long intro whose second half brings the bass in.
bool intro_bass_half(const TrackStructure& s, double b) {
  for (const IntelSection& sec : s.structure_sections) {
    if (sec.section_kind != section_intro) continue;
    if (!finite(sec.start) || !finite(sec.end) || !(sec.start < sec.end)) continue;
    if (!(sec.end - sec.start >= 64) || sec.start < 0 || sec.start >= 4e9) continue;
    const double m = sec.start + (sec.end - sec.start) / 2.0;
    if (!near(m, b, 0.01) || !(m < 4e9)) continue;
    // Beats become bar rows, clamped to the rows measured. An intro from 0 to 64 has its middle at
    // 32 and compares rows 0 to 7 with rows 8 to 15.
    const std::size_t rows = s.bar_bands.size();
    const std::size_t a = std::min(to_index(std::trunc(sec.start / 4.0)), rows);
    const std::size_t k = std::min(to_index(std::trunc(m / 4.0)), rows);
    const std::size_t e = std::min(to_index(std::trunc(sec.end / 4.0)), rows);
    // Both halves need at least one row, or the mean would divide by zero.
    if (!(a < k && k < e)) return false;
    auto mean_low = [&](std::size_t from, std::size_t to) {
      double sum = 0.0;
      for (std::size_t i = from; i < to; ++i) sum += s.bar_bands[i].low;
      return sum / static_cast<double>(to - from);
    };
    const double first = mean_low(a, k);
    const double second = mean_low(k, e);
    // The second half needs about 2.51 times the low band of the first: means of 0.1 and 0.3 pass.
    // A first half with no low band passes as long as the second has some.
    return finite(first) && finite(second) && second > 0 &&
           (first <= 0 || second / first >= 2.51188643050958);
  }
  return false;
}

}  // namespace

std::vector<MixPointScored> arrivals(const TrackStructure& s, std::uint8_t style) {
  const TrackIntel& intel = s.intel;
  const std::size_t st = std::min<std::uint8_t>(style, 2);
  const bool evidence_needed = need_evidence(intel);
  // In an excerpt, an arrival must lie at least four beats after the usable start.
  const double earliest_arrival =
      finite(intel.usable_start) ? std::fmax(intel.usable_start, 0.0) + 4.0 : 4.0;
  const bool excerpt = intel.excerpt != 0;
  const std::vector<double> accent = accent_drops(intel.sections);
  std::vector<const IntelSection*> drops;
  for (const IntelSection& sec : s.structure_sections)
    if (sec.section_kind == section_drop) drops.push_back(&sec);
  // The analysis drops stand in only when the structure sections name none.
  if (drops.empty()) drops = intel.drops();

  using Weights = std::array<double, 3>;
  auto pick = [&](const Weights& w) { return w[st]; };

  std::vector<Draft> drafts;
  for (const Anchor& anchor : s.anchors) {
    const double b = anchor.beat;
    if (!finite(b) || b < 0 || (excerpt && b < earliest_arrival)) continue;
    if (evidence_needed && !has_evidence(intel, b)) {
      const bool on_unconfirmed_line =
          std::any_of(intel.phrase_lines.begin(), intel.phrase_lines.end(),
                      [&](const PhraseLine& p) { return p.confirmed != 1 && near(p.beat, b, 0.01); });
      // On a doubtful grid, an anchor without evidence is dropped if it is a plain phrase or sits
      // on an unconfirmed line. Drops, hooks and the like elsewhere are still allowed.
      if (on_unconfirmed_line || anchor.kind == point_phrase) continue;
    }
    Draft d{anchor, {}, 0.0};
    switch (anchor.kind) {
      case point_drop: {
        // A drop earns the higher weight through near-full strength or by matching an accent drop,
        // which follows a lead-in section.
        const bool strong = anchor.strength >= 0.99 ||
                            std::any_of(accent.begin(), accent.end(),
                                        [&](double a) { return near(a, b, 0.01); });
        if (strong) {
          d.reason = anchor.label.empty() ? "drop" : anchor.label + " after the build";
          d.weight = pick({0.8, 1.0, 1.1});
        } else {
          d.reason = anchor.label.empty() ? "drop" : anchor.label;
          d.weight = pick({0.7, 0.8, 0.9});
        }
        break;
      }
      case point_breakdown: {
        const bool drop_follows = std::any_of(drops.begin(), drops.end(), [&](const IntelSection* x) {
          return x->start > b + 0.01 && x->start <= b + 64.01;
        });
        // A breakdown is a useful arrival only if a drop starts within the next 64 beats. The
        // continue leaves the anchor loop, so no draft is stored.
        if (!drop_follows) continue;
        d.reason = (anchor.label.empty() ? std::string("breakdown") : lower(anchor.label)) + " dip";
        d.weight = pick({0.4, 0.6, 0.8});
        break;
      }
      case point_groove:
        d.reason = "groove";
        d.weight = 0.8;
        break;
      case point_hook:
        d.reason = anchor.label.empty() ? "hook" : anchor.label;
        d.weight = 0.8;
        break;
      case point_vocal_in:
        d.reason = "vocal in";
        d.weight = 0.5;
        break;
      case point_phrase:
        // Tested before the plain phrase case, because the middle of such an intro earns more:
        // 0.95 against 0.6 in style 0.
        if (!excerpt && intro_bass_half(s, b)) {
          d.reason = "intro bass half";
          d.weight = pick({0.95, 0.75, 0.6});
        } else if (excerpt && anchor.label == "excerpt start") {
          d.reason = anchor.label;
          d.weight = 0.6;
        } else {
          d.reason = anchor.label;
          d.weight = pick({0.6, 0.35, 0.35});
        }
        break;
      default:
        continue;
    }
    drafts.push_back(std::move(d));
  }

  std::optional<double> latest_peak;
  for (const Draft& d : drafts)
    if (d.anchor.kind == point_groove || d.anchor.kind == point_drop)
      if (!latest_peak || total_cmp(d.anchor.beat, *latest_peak) > 0) latest_peak = d.anchor.beat;

  // Drop level: the median bar level over the drops, in half-dB buckets from -60 dB.
  const std::size_t bars = s.bar_levels.size();
  // For each bar, the first bar at or after it that is about as loud as the drops. It stays empty
  // when no drop has a measured level, and the wait penalty is then skipped.
  std::vector<std::optional<std::size_t>> next_loud;
  {
    std::array<std::size_t, 120> buckets{};
    std::size_t counted = 0;
    for (const IntelSection* x : drops) {
      if (!finite(x->start) || x->start < 0 || x->start >= 4e9) continue;
      if (!finite(x->end) || x->end < 0 || x->end >= 4e9) continue;
      const auto from = static_cast<std::size_t>(std::trunc(x->start / 4.0));
      const std::size_t to = std::min(static_cast<std::size_t>(std::trunc(x->end / 4.0)), bars);
      for (std::size_t i = from; i < to; ++i) {
        const double level = s.bar_levels[i];
        if (!finite(level)) continue;
        // A level of -8.3 dB falls in bucket 103, whose centre reads back as -8.25 dB. Levels
        // outside the scale go to the end buckets.
        const double bucket = std::clamp(std::floor((level + 60.0) * 2.0), 0.0, 119.0);
        ++buckets[static_cast<std::size_t>(bucket)];
        ++counted;
      }
    }
    if (counted > 0) {
      std::size_t median = 0, running = 0;
      for (std::size_t i = 0; i < buckets.size(); ++i) {
        running += buckets[i];
        if (running > counted / 2) {
          median = i;
          break;
        }
      }
      const double drop_level = (static_cast<double>(median) + 0.5) * 0.5 - 60.0;
      next_loud.assign(bars, std::nullopt);
      std::optional<std::size_t> next;
      // Walking from the end lets `next` hold the nearest loud bar ahead. Loud means no more than
      // 3 dB under the drop level.
      for (std::size_t j = bars; j-- > 0;) {
        if (s.bar_levels[j] >= drop_level - 3.0) next = j;
        next_loud[j] = next;
      }
    }
  }

  // Style 0 tolerates a slow start: 16 bars before the wait costs anything, and then a third of
  // the rate of the other styles.
  const double slack = st == 0 ? 16.0 : 8.0;
  const double rate = st == 0 ? 0.2 : 0.6;
  const double reserve = excerpt ? 16.0 : 32.0;
  std::vector<MixPointScored> points;
  for (Draft& d : drafts) {
    const double b = d.anchor.beat;
    const auto passed = std::count_if(drops.begin(), drops.end(),
                                      [&](const IntelSection* x) { return x->start < b - 0.01; });
    double to_level = 0.0;
    if (!next_loud.empty() && finite(b) && b >= 0 && b < 4e9) {
      // A non-empty next_loud implies at least one bar, so bars - 1 does not wrap.
      const std::size_t j = std::min(static_cast<std::size_t>(std::trunc(b / 4.0)), bars - 1);
      if (next_loud[j]) to_level = std::fmax(static_cast<double>(*next_loud[j]) - b / 4.0, 0.0);
    }
    const double peak_bonus = latest_peak && near(*latest_peak, b, 0.01) ? 1.5 : 0.0;
    // A weak low end on the downbeat only clears the alignment mark; it does not change the score.
    if (intel.downbeat_low_ok(b) == DownbeatLow::weak && intel.beat_features)
      d.anchor.phrase_aligned = false;
    const double remaining = finite(s.last_beat) ? (s.last_beat - b) / 4.0 : kInf;
    // Each drop already missed costs as much as the peak bonus gives. In style 0, weight 0.8 at
    // the latest peak with one drop passed gives 3.2 + 1.5 - 1.5 = 3.2, and a 24-bar wait for
    // level takes off another 0.2.
    double score = 4.0 * d.weight + peak_bonus - 1.5 * static_cast<double>(passed) -
                   0.125 * rate * std::fmax(to_level - slack, 0.0);
    // Costs three points when fewer than 48 bars remain, or 32 in an excerpt. An unknown last beat
    // counts as endless and costs nothing.
    if (remaining < reserve + 16.0) score -= 3.0;
    if (!finite(score)) score = 0.0;
    points.push_back({std::move(d.anchor), std::move(d.reason), score});
  }
  return rank_arrivals(std::move(points));
}

}  // namespace kavrel::engine::transition::mix_points
