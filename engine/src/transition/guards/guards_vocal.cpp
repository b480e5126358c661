// Vocal map of one track and the vocal guards of a plan.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "transition/guards/guards.h"

namespace kavrel::engine::transition {
namespace {

// The least certainty at which a vocal reading is relied on; the 0.2 used for guesses lies well
// below it.
constexpr double sure = 0.7;

// A missing source, 13 or 14 makes build() set the measured data aside and use the section priors.
bool usable_source(const std::optional<std::uint8_t>& source) {
  return source && *source != 13 && *source != 14;
}

// Anything not finite becomes 0, including positive infinity.
double clamp01(double x) { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; }

// Kinds past the table get 0.4, the same value build() gives slots that no section covers.
double section_prior(std::uint8_t kind) {
  static constexpr double priors[] = {0.15, 0.2, 0.35, 0.55, 0.45, 0.4, 0.7, 0.6, 0.4};
  return kind < 9 ? priors[kind] : 0.4;
}

// Slots whose centre lies in [from, to), clipped to [0, slots).
std::pair<std::size_t, std::size_t> slot_span(double from, double to, std::uint64_t slots) {
  // Slot s spans a quarter beat and has its centre at (s + 0.5) / 4, so the first slot at or after
  // x is ceil(4x - 0.5). Beats 1 to 2 give slots 4 up to but not including 8.
  const double n = static_cast<double>(slots);
  auto edge = [n](double x) {
    const double e = std::ceil(4.0 * x - 0.5);
    return std::isnan(e) ? 0.0 : std::clamp(e, 0.0, n);
  };
  const double a = edge(from);
  const double b = edge(to);
  if (!(a < b)) return {0, 0};
  return {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
}

// The default, silent but not certain, stands for "nothing known" and so can never count towards a
// clash.
struct VocalAt {
  double lead = 0.0;
  double secondary = 0.0;
  bool certain = false;
};

VocalAt vocal_at(const VocalMap* map, double x) {
  if (map == nullptr) return {};
  // Outside the mapped beats there is no vocal, and that silence is as certain as the map's base
  // certainty.
  if (!std::isfinite(x) || x < 0.0 || 4.0 * x >= static_cast<double>(map->slots))
    return {0.0, 0.0, map->base_certainty >= sure};
  const auto s = static_cast<std::size_t>(std::floor(4.0 * x));
  if (s >= map->lead.size() || s >= map->secondary.size() || s >= map->certain.size()) return {};
  const double l = map->lead[s];
  const double k = map->secondary[s];
  if (!std::isfinite(l) || !std::isfinite(k)) return {};
  return {l, k, map->certain[s] != 0};
}

// How much of a deck's vocal reaches the room at plan beat c, 0..1.
double vocal_audibility(const TransitionPlan& plan, bool incoming, double c) {
  // The outgoing deck is silent from its stop beat on, whatever its controls say.
  if (!incoming && plan.outgoing.stop_beat && c >= *plan.outgoing.stop_beat) return 0.0;
  const ControlKey k = TransitionPlan::evaluate(incoming ? plan.incoming.keys : plan.outgoing.keys, c);
  if (!std::isfinite(k.gain) || !(k.gain > 0.0f) || !k.sounds(stem_vocals)) return 0.0;
  // The highs count 6 dB less than the mids. The level then maps linearly from -12 dB (0) to 0 dB
  // (1): a gain of 0.5 with flat mids is about -6 dB and gives about 0.5.
  const double level = 20.0 * std::log10(static_cast<double>(k.gain)) +
                       std::max(static_cast<double>(k.mid), static_cast<double>(k.high) - 6.0);
  const double a = (level + 12.0) / 12.0;
  return std::isnan(a) ? 0.0 : std::clamp(a, 0.0, 1.0);
}

// NaN or reversed ranges count as wholly uncertain, which makes needs_vocal_safe() answer true.
double range_certainty_or_zero(const VocalMap& map, double from, double to) {
  if (!std::isfinite(from) || !std::isfinite(to) || from > to) return 0.0;
  return map.range_certainty(from, to);
}

}  // namespace

// Converts the plan's span into beats of each track. With start 0, out_start_beat 128, a stop at
// 16 and the end at 32, the outgoing range is 128 to 144, while the incoming range runs to the
// plan's end.
PlanTrackRanges VocalGuard::plan_ranges(const TransitionPlan& plan) {
  const double start = plan.cues.empty() ? 0.0 : plan.cues.front().plan_beat;
  const double e = plan.outgoing.stop_beat && *plan.outgoing.stop_beat <= plan.end_beat
                       ? *plan.outgoing.stop_beat
                       : plan.end_beat;
  PlanTrackRanges r;
  r.out_from = start + plan.out_start_beat;
  r.out_to = std::max(r.out_from, e + plan.out_start_beat);
  // A start with no incoming beat becomes NaN. std::max keeps its first argument when comparing
  // with NaN, so both ends are then NaN and the certainty is 0.
  r.in_from = plan.in_beat_at(start).value_or(std::nan(""));
  r.in_to = std::max(r.in_from, plan.in_beat_at(plan.end_beat).value_or(std::nan("")));
  return r;
}

// Scales the section priors by hints in the title. Single hints must match whole words, so "Dub
// Mix" counts but "Dubplate" does not; "club mix" is searched in the full lower-case text because
// it spans two words. The lowering hints are tested first, so "Vocal Dub" gives 0.3.
double VocalMap::title_factor(std::string_view title) {
  std::vector<std::string> words;
  std::string word;
  std::string lower;
  lower.reserve(title.size());
  for (char ch : title) {
    const char c = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    lower.push_back(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be cleared before the next word.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  auto has = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
      return std::find(wanted.begin(), wanted.end(), w) != wanted.end();
    });
  };
  if (has({"instrumental", "tool", "dub"})) return 0.3;
  if (has({"feat", "vocal"})) return 1.4;
  if (lower.find("club mix") != std::string::npos) return 1.4;
  return 1.0;
}

// Lays the track out in quarter-beat slots and fills them from the best source: beat
// probabilities, else bar probabilities, else spans alone. Unusable data falls back to section
// priors scaled by the title.
VocalMap VocalMap::build(const TrackStructure& track) {
  const TrackIntel& intel = track.intel;
  const VocalInfo& vocal = intel.vocal;
  const double confidence = clamp01(vocal.vocal_confidence);
  const bool usable = confidence > 0.0 && usable_source(vocal.vocal_presence);

  VocalMap m;
  m.base_certainty = usable ? confidence : 0.2;
  // The map reaches as far as the furthest of the length, last beat, series and spans, so no
  // finite data is cut off before the max_slots cap.
  double u = std::isfinite(track.length_beats) && track.length_beats > 0.0 ? track.length_beats : 0.0;
  if (std::isfinite(track.last_beat)) u = std::max(u, track.last_beat);
  u = std::max(u, static_cast<double>(vocal.beat_prob.size()));
  u = std::max(u, 4.0 * static_cast<double>(vocal.bar_prob.size()));
  for (const VocalSpan& s : vocal.spans)
    if (std::isfinite(s.end)) u = std::max(u, s.end);
  m.slots = static_cast<std::uint64_t>(
      std::clamp(std::ceil(4.0 * u), 0.0, static_cast<double>(max_slots)));
  const auto n = static_cast<std::size_t>(m.slots);
  m.lead.assign(n, 0.0f);
  m.secondary.assign(n, 0.0f);
  m.certainty.assign(n, m.base_certainty);

  // Prior of the first section (in list order) holding each slot's centre: paint the sections
  // last to first so that earlier ones win.
  const double factor = title_factor(intel.title);
  std::vector<float> prior(n, 0.4f);
  for (auto it = track.structure_sections.rbegin(); it != track.structure_sections.rend(); ++it) {
    const auto [a, b] = slot_span(it->start, it->end, m.slots);
    std::fill(prior.begin() + static_cast<std::ptrdiff_t>(a),
              prior.begin() + static_cast<std::ptrdiff_t>(b),
              static_cast<float>(section_prior(it->section_kind)));
  }
  // A guessed lead is capped at 0.85: a prior of 0.7 with factor 1.4 would be 0.98. Its certainty
  // of 0.2 keeps the slot from being marked certain.
  auto fallback = [&](std::size_t s) {
    m.lead[s] = static_cast<float>(std::min(static_cast<double>(prior[s]) * factor, 0.85));
    m.certainty[s] = 0.2;
  };

  if (!usable) {
    for (std::size_t s = 0; s < n; ++s) fallback(s);
  } else {
    const bool per_beat = !vocal.beat_prob.empty();
    const std::vector<float>& series = per_beat ? vocal.beat_prob : vocal.bar_prob;
    // Four slots to a beat, sixteen to a bar of four beats.
    const std::size_t per = per_beat ? 4 : 16;
    for (std::size_t s = 0; s < n; ++s) {
      const std::size_t i = s / per;
      // Slots past the end of the series keep a lead of 0 at the base certainty.
      if (i >= series.size()) continue;
      const double v = series[i];
      if (std::isfinite(v) && v >= 0.0)
        m.lead[s] = static_cast<float>(std::min(v, 1.0));
      else
        fallback(s);
    }
    // With a measured series, spans no longer set the lead; an excluded span only moves the lead
    // under it to secondary.
    const bool measured = !vocal.beat_prob.empty() || !vocal.bar_prob.empty();
    for (const VocalSpan& span : vocal.spans) {
      if (!std::isfinite(span.start) || !std::isfinite(span.end) || !(span.start < span.end))
        continue;
      const auto level = static_cast<float>(clamp01(span.probability));
      const bool secondary = span.excluded != 0;
      const auto [a, b] = slot_span(span.start, span.end, m.slots);
      for (std::size_t s = a; s < b; ++s) {
        if (!measured) {
          float& target = secondary ? m.secondary[s] : m.lead[s];
          target = std::max(target, level);
        } else if (secondary) {
          // The lead must be read before it is zeroed. Where excluded spans overlap, the max keeps
          // the level moved by the first one.
          m.secondary[s] = std::max({m.secondary[s], level, m.lead[s]});
          m.lead[s] = 0.0f;
        }
      }
    }
  }
  m.certain.resize(n);
  for (std::size_t s = 0; s < n; ++s)
    m.certain[s] = std::isfinite(m.certainty[s]) && m.certainty[s] >= sure ? 1 : 0;
  return m;
}

// A range is as certain as its weakest slot.
double VocalMap::range_certainty(double from, double to) const {
  if (from == to) return base_certainty;
  const auto [a, b] = slot_span(from, to, slots);
  bool any = false;
  double lowest = 0.0;
  auto take = [&](double v) {
    if (!std::isfinite(v)) v = 0.0;
    lowest = any ? std::min(lowest, v) : v;
    any = true;
  };
  for (std::size_t s = a; s < b; ++s) take(s < certainty.size() ? certainty[s] : 0.0);
  // A range reaching past either end of the map also takes in the base certainty.
  if (from < 0.0 || to > static_cast<double>(slots) / 4.0) take(base_certainty);
  return any ? lowest : base_certainty;
}

// True only when the whole range is certain and both lead and secondary stay below 0.3 in every
// slot. An empty range rests on the base certainty alone.
bool VocalMap::is_vocal_free(double from, double to) const {
  if (!std::isfinite(from) || !std::isfinite(to) || from > to) return false;
  const double c = range_certainty(from, to);
  if (!(c >= sure)) return false;
  const auto [a, b] = slot_span(from, to, slots);
  for (std::size_t s = a; s < b; ++s) {
    if (s >= lead.size() || s >= secondary.size() || s >= certain.size()) return false;
    const float l = lead[s];
    const float k = secondary[s];
    if (!std::isfinite(l) || !std::isfinite(k) || !(l < 0.3f) || !(k < 0.3f) || certain[s] == 0)
      return false;
  }
  return true;
}

// Asks for caution unless both maps exist and both ranges are certain throughout.
bool VocalGuard::needs_vocal_safe(const VocalMap* out, const VocalMap* in, double out_from,
                                  double out_to, double in_from, double in_to) {
  if (out == nullptr || in == nullptr) return true;
  const double a = range_certainty_or_zero(*out, out_from, out_to);
  const double b = range_certainty_or_zero(*in, in_from, in_to);
  return !(std::isfinite(a) && a >= sure && std::isfinite(b) && b >= sure);
}

// Walks the plan in quarter-beat windows, reading each at its centre. When sampling is not
// bounded, only vocal_safe is filled in.
VocalRisk VocalGuard::risk_in_key(const TransitionPlan& plan, const VocalMap* out,
                                  const VocalMap* in, bool lead_only) {
  const PlanTrackRanges r = plan_ranges(plan);
  VocalRisk risk;
  risk.vocal_safe = needs_vocal_safe(out, in, r.out_from, r.out_to, r.in_from, r.in_to);
  if (!TransitionPlan::sampling_is_bounded(plan)) return risk;
  const double start = plan.cues.front().plan_beat;
  for (std::int64_t n = 0; n < max_scan_steps; ++n) {
    const double w = start + 0.25 * static_cast<double>(n);
    if (!(w < plan.end_beat)) break;
    const double c = w + 0.125;
    const double o = vocal_audibility(plan, false, c);
    const double p = vocal_audibility(plan, true, c);
    const VocalAt ov = vocal_at(out, c + plan.out_start_beat);
    const VocalAt iv = vocal_at(in, *plan.in_beat_at(c));
    // Vocal strengths, audibilities and window length multiply: strengths 0.8 and 0.5 with
    // audibilities 1 and 0.5 add 0.05.
    risk.risk += std::max(iv.lead, iv.secondary) * std::max(ov.lead, ov.secondary) * o * p * 0.25;
    // Leads of 0.5 and 0.4 just reach the threshold. Two secondary vocals never clash, though they
    // do add to the risk.
    const bool clash = ov.lead * iv.lead >= 0.2 ||
                       (!lead_only && (ov.lead * iv.secondary >= 0.2 || ov.secondary * iv.lead >= 0.2));
    if (o > 0.0 && p > 0.0 && ov.certain && iv.certain && clash) risk.clash_beats += 0.25;
  }
  return risk;
}

// Uses the same clash test as risk_in_key() but stops at the first hit and ignores how loud the
// incoming deck is: it asks whether the vocals would collide if that deck were up.
bool VocalGuard::entry_hold_in_key(const TransitionPlan& plan, const VocalMap* out,
                                   const VocalMap* in, bool lead_only) {
  if (!TransitionPlan::sampling_is_bounded(plan) || plan.cues.empty()) return false;
  const double start = plan.cues.front().plan_beat;
  for (std::int64_t n = 0; n < max_scan_steps; ++n) {
    const double w = start + 0.25 * static_cast<double>(n);
    if (!(w < plan.end_beat)) break;
    const double c = w + 0.125;
    if (vocal_audibility(plan, false, c) == 0.0) continue;
    const VocalAt ov = vocal_at(out, c + plan.out_start_beat);
    const VocalAt iv = vocal_at(in, *plan.in_beat_at(c));
    if (!ov.certain || !iv.certain) continue;
    if (ov.lead * iv.lead >= 0.2 ||
        (!lead_only && (ov.lead * iv.secondary >= 0.2 || ov.secondary * iv.lead >= 0.2)))
      return true;
  }
  return false;
}

}  // namespace kavrel::engine::transition
