/*
 * Answers small questions about a track structure: which anchors suit a move or an In rule,
 * whether a stretch is audible, where hooks lie and how a beat relates to phrase lines.
 * ArrivalInfo::make combines several of these answers, with the bar levels and sections, into one
 * record for an offered arrival. The functions read their arguments and return copies, so they can
 * be called in any order.
 */
#include "transition/situations/mix_situations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace kavrel::engine::transition {

bool is_strong_kind(std::uint8_t kind) {
  return kind == point_drop || kind == point_groove || kind == point_hook;
}

bool is_clean_entry(const Anchor& anchor, const TrackStructure& s) {
  if (is_strong_kind(anchor.kind)) return true;
  return anchor.kind == point_phrase && anchor.label == "excerpt start" && s.intel.excerpt != 0;
}

// The range checks come before the cast because converting an out-of-range double to an integer is
// undefined. The upper literal rounds to 2^63 as a double, hence `>=`. A beat of 12.3456 becomes
// 12346.
std::int64_t to_milli(double beat) {
  const double v = std::round(beat * 1000.0);
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::pair<bool, bool> phrase_flags(const TrackStructure& s, double beat) {
  const double lo = beat - 0.05;
  if (!finite(lo)) return {false, false};
  // Takes the earliest line above the given level from just before the beat onward, then asks
  // whether it is close enough. The lines need not be sorted. For beat 64, a lone level 2 line at
  // 64.03 gives {false, true}.
  auto nearest = [&](std::int32_t above) {
    std::optional<double> best;
    for (const PhraseLine& p : s.intel.phrase_lines) {
      if (!finite(p.beat) || !(p.beat >= lo - 0.000001) || !(p.level > above)) continue;
      if (!best || p.beat < *best) best = p.beat;
    }
    return best && std::fabs(*best - beat) <= 0.05;
  };
  return {nearest(2), nearest(1)};
}

Anchor exit_anchor(const ScoredExit& exit) {
  return Anchor{exit.label, exit.beat, exit.score, exit.flag != 0, exit.exit_kind};
}

// drop_mix is not narrowed here, which is why candidates tests for a strong kind itself.
std::vector<Anchor> anchor_arrivals_for(const TrackStructure& s, TransitionMove move) {
  std::vector<Anchor> out;
  for (const Anchor& a : s.anchors) {
    bool ok = true;
    if (move == TransitionMove::cut || move == TransitionMove::fx_exit)
      ok = is_strong_kind(a.kind);
    else if (move == TransitionMove::drop_swap)
      ok = a.kind == point_drop;
    if (ok) out.push_back(a);
  }
  return out;
}

std::optional<Anchor> rule_arrival(std::uint8_t in_rule, const TrackStructure& s, double overlap) {
  const char* label = nullptr;
  double strength = 0.0;
  double target = 0.0;
  switch (in_rule) {
    case 1:
    case 5: {
      const auto it = std::find_if(s.structure_sections.begin(), s.structure_sections.end(),
                                   [](const IntelSection& x) { return x.section_kind == section_intro; });
      if (it == s.structure_sections.end()) return std::nullopt;
      target = it->end;
      label = "after intro";
      strength = 0.6;
      break;
    }
    case 2:
    case 6: {
      for (const Anchor& a : s.anchors)
        if (a.kind == point_drop) return a;
      return std::nullopt;
    }
    case 4:
      // Adding the overlap puts the blend start, not the arrival, on the first phrase: overlap 32
      // and a phrase at 16 give arrival 48, so the incoming track starts at 16.
      target = overlap + (s.phrase_starts.empty() ? 0.0 : s.phrase_starts.front());
      label = "first phrase";
      strength = 0.4;
      break;
    default:
      return std::nullopt;
  }
  if (!finite(target)) return std::nullopt;
  // A real anchor within half a beat is preferred, since it carries its own kind, label and
  // strength; only without one is a phrase-aligned anchor made up.
  for (const Anchor& a : s.anchors)
    if (std::fabs(a.beat - target) < 0.5) return a;
  return Anchor{label, target, strength, true, point_phrase};
}

bool sounds(const TrackStructure& s, double from, double to) {
  if (!(from < to) || from < s.first_beat - 0.01 || to > s.last_beat + 4.01) return false;
  // Without a known silence floor the bounds check alone decides.
  if (!s.silence_floor_db || !finite(*s.silence_floor_db)) return true;
  const double floor_db = *s.silence_floor_db;
  const std::size_t n = s.bar_levels.size();
  auto bar = [n](double v) { return finite(v) ? std::min(to_index(v), n) : std::size_t{0}; };
  // Bars touched only in part are tested too: beats 6 to 17 cover bars 1 to 4.
  const std::size_t i0 = bar(std::floor(from / 4.0));
  const std::size_t i1 = bar(std::ceil(to / 4.0));
  for (std::size_t i = i0; i < i1; ++i)
    if (!finite(s.bar_levels[i]) || !(s.bar_levels[i] >= floor_db)) return false;
  return true;
}

// Ranges are neither merged nor sorted, so a hook known both as span and as section appears twice.
// A span of 8 bars at beat 64 gives 64 to 96.
std::vector<std::pair<double, double>> hook_ranges(const TrackStructure& s) {
  std::vector<std::pair<double, double>> out;
  for (const HookSpan& h : s.intel.hooks) {
    if (h.bars <= 0) continue;
    const double end = h.start + 4.0 * h.bars;
    if (finite(h.start) && finite(end) && h.start < end) out.emplace_back(h.start, end);
  }
  for (const IntelSection& x : s.structure_sections)
    if (x.section_kind == section_hook && finite(x.start) && finite(x.end) && x.start < x.end)
      out.emplace_back(x.start, x.end);
  return out;
}

ArrivalInfo ArrivalInfo::make(const MixPointScored& offered, const TrackStructure& incoming,
                              bool reference_level_known, double reference_level_db) {
  ArrivalInfo info;
  info.anchor = offered.anchor;
  info.reason = offered.reason;
  info.score = finite(offered.score) ? offered.score : 0.0;
  const double a = offered.anchor.beat;

  const std::vector<double>& levels = incoming.bar_levels;
  const std::size_t n = levels.size();
  if (reference_level_known && finite(a) && a >= 0.0 && n > 0) {
    // The search starts at the bar holding the arrival and accepts the first bar within 3 dB of
    // the reference. For an arrival at 34 and a hit in bar 12, 12 - 8.5 = 3.5 is cut to 3. A hit
    // in the arrival's own bar clamps to 0; with no hit, the distance to the last beat is used.
    const std::size_t i = std::min(to_index(std::floor(a / 4.0)), n);
    std::optional<std::size_t> found;
    for (std::size_t b = i; b < n && !found; ++b)
      if (levels[b] >= reference_level_db - 3.0) found = b;
    double bars = 0.0;
    if (found)
      bars = std::clamp(static_cast<double>(*found) - a / 4.0, 0.0, 64.0);
    else if (finite(incoming.last_beat))
      bars = std::clamp((incoming.last_beat - a) / 4.0, 0.0, 64.0);
    info.bars_to_level = static_cast<std::uint64_t>(bars);
  }

  info.strong = is_strong_kind(offered.anchor.kind);
  info.clean_entry = is_clean_entry(offered.anchor, incoming);
  // Scans backward so that the latest listed section starting by the arrival wins, which relies on
  // sections being in start order. The 0.02 counts an arrival just short of a boundary as part of
  // the new section.
  for (auto it = incoming.structure_sections.rbegin(); it != incoming.structure_sections.rend();
       ++it) {
    if (it->start <= a + 0.02) {
      info.section_kind = it->section_kind;
      break;
    }
  }
  std::tie(info.on_major_phrase, info.on_phrase) = phrase_flags(incoming, a);
  return info;
}

}  // namespace kavrel::engine::transition
