#include "transition/track.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kavrel::engine::transition {

std::string_view point_kind_name(std::uint8_t kind) {
  static constexpr std::array<std::string_view, 14> names{
      "intro",     "outro",    "drop",     "build",    "breakdown", "groove", "phrase",
      "hook",      "vocal in", "drop end", "build end", "part end", "tail",   "phrase"};
  return kind < names.size() ? names[kind] : std::string_view{};
}

std::string_view to_text(IntelUnavailable reason) {
  switch (reason) {
    case IntelUnavailable::not_analysed: return "not_analysed";
    case IntelUnavailable::analysis_failed: return "analysis_failed";
    case IntelUnavailable::out_of_date: return "out_of_date";
  }
  return "not_analysed";
}

std::size_t to_index(double x) {
  if (!(x > 0)) return 0;  // negatives and NaN
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_drop_like(const IntelSection& s) {
  return s.section_kind == section_drop || starts_with_nocase(s.label, "drop");
}

void IntelProviderSlot::install(std::shared_ptr<const IntelProvider> provider) {
  const std::lock_guard lock(mutex_);
  provider_ = std::move(provider);
}

std::shared_ptr<const IntelProvider> IntelProviderSlot::provider() const {
  const std::lock_guard lock(mutex_);
  return provider_;
}

TrackIntel TrackIntel::unknown(std::string_view track_id, std::uint64_t revision) {
  TrackIntel t;
  t.track_id = std::string(track_id);
  t.revision = revision;
  t.excerpt = 4;
  t.notes = {"unanalysed"};
  t.origin.code = 1;
  return t;
}

std::optional<double> TrackIntel::probability(bool exclude_flagged, double from, double to) const {
  if (!(vocal.vocal_confidence >= 0.7) || !finite(vocal.vocal_confidence) || !vocal.vocal_presence)
    return std::nullopt;
  if (!finite(from) || !finite(to) || !(to > from)) return std::nullopt;
  for (const VocalSpan& s : vocal.spans)
    if (!finite(s.start) || !finite(s.end) || !(s.end > s.start)) return std::nullopt;

  const bool per_beat = !vocal.beat_prob.empty();
  const std::vector<float>& series = per_beat ? vocal.beat_prob : vocal.bar_prob;
  const double step = per_beat ? 1.0 : 4.0;
  auto valid = [](double p) { return finite(p) && p >= 0.0 && p <= 1.0; };

  double best = 0.0;
  if (series.empty()) {
    if (vocal.spans.empty()) return std::nullopt;
    for (const VocalSpan& s : vocal.spans) {
      if (!(s.start < to && s.end > from)) continue;
      if (exclude_flagged && s.excluded != 0) continue;
      if (!valid(s.probability)) return std::nullopt;
      best = std::max(best, static_cast<double>(s.probability));
    }
    return best;
  }
  const std::size_t first = to_index(std::floor(from / step));
  const std::size_t last = std::min(to_index(std::ceil(to / step)), series.size());
  if (first >= last) return std::nullopt;
  for (std::size_t i = first; i < last; ++i) {
    if (exclude_flagged) {
      const double centre = (static_cast<double>(i) + 0.5) * step;
      const bool left_out = std::any_of(vocal.spans.begin(), vocal.spans.end(), [&](const auto& s) {
        return s.excluded == 1 && s.start <= centre && centre < s.end;
      });
      if (left_out) continue;
    }
    if (!valid(series[i])) return std::nullopt;
    best = std::max(best, static_cast<double>(series[i]));
  }
  return best;
}

DownbeatLow TrackIntel::downbeat_low_ok(double beat) const {
  if (!finite(beat) || !beat_features) return DownbeatLow::unknown;
  const double r = std::round(beat);
  if (r < 0 || r > 1e9 || std::fabs(beat - r) > 0.0625) return DownbeatLow::unknown;
  const auto ri = static_cast<std::size_t>(r);
  const std::vector<std::uint8_t>& ref = beat_features->low_reference;
  const std::size_t lo = ri + 2;
  const std::size_t hi = std::min(ri + 8, ref.size());
  if (lo >= hi) return DownbeatLow::unknown;
  const std::size_t n = hi - lo;
  int median = -1;
  for (std::size_t i = lo; i < hi && median < 0; ++i) {
    std::size_t smaller = 0, not_greater = 0;
    for (std::size_t j = lo; j < hi; ++j) {
      smaller += ref[j] < ref[i] ? 1 : 0;
      not_greater += ref[j] <= ref[i] ? 1 : 0;
    }
    if (smaller <= n / 2 && not_greater > n / 2) median = ref[i];
  }
  if (ri >= beat_features->low_at_beat.size()) return DownbeatLow::unknown;
  if (median < 35) return DownbeatLow::weak;
  return 0.75 * median <= beat_features->low_at_beat[ri] ? DownbeatLow::ok : DownbeatLow::weak;
}

namespace {

std::optional<std::uint32_t> overlap_cap(const TrackIntel& t, double x, bool exit) {
  if (!finite(t.usable_start) || !finite(t.usable_end) || !(t.usable_start < t.usable_end))
    return std::nullopt;
  if (!finite(x) || !finite(t.phrase_confidence)) return std::nullopt;
  if (std::none_of(t.phrase_lines.begin(), t.phrase_lines.end(),
                   [](const PhraseLine& p) { return finite(p.beat); }))
    return std::nullopt;
  std::int64_t cap = std::max<std::int32_t>(t.max_blend_bars, 0);
  if (t.phrase_confidence < 0.6) {
    const bool confirmed_near =
        std::any_of(t.phrase_lines.begin(), t.phrase_lines.end(), [&](const PhraseLine& p) {
          return p.confirmed == 1 && std::fabs(p.beat - x) <= 0.05;
        });
    if (!confirmed_near) cap = std::min<std::int64_t>(cap, 4);
  }
  const double d = exit ? t.usable_end - x : x - t.usable_start;
  if (!finite(d)) return std::nullopt;
  const double bars = std::clamp(std::floor(d / 4.0 + 1e-9), 0.0, 1000000.0);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(cap, static_cast<std::int64_t>(bars)));
}

}  // namespace

std::optional<std::uint32_t> TrackIntel::max_overlap_bars_from_exit(double exit_beat) const {
  return overlap_cap(*this, exit_beat, true);
}

std::optional<std::uint32_t> TrackIntel::max_overlap_bars_at_arrival(double arrival_beat) const {
  return overlap_cap(*this, arrival_beat, false);
}

std::vector<const IntelSection*> TrackIntel::drops() const {
  std::vector<const IntelSection*> out;
  for (const IntelSection& s : sections) {
    const bool named = s.label.size() >= 4 && starts_with_nocase(s.label, "drop");
    if (!named && s.section_kind != section_drop) continue;
    if (!finite(s.confidence) || !(s.confidence >= 0.5)) continue;
    if (s.detail_kind == kDetailNoEvidence) continue;
    if (!finite(s.start) || !finite(s.end) || !(s.start < s.end)) continue;
    out.push_back(&s);
  }
  return out;
}

std::optional<double> TrackStructure::active_level(double beat) const {
  if (!finite(beat) || bar_levels.empty()) return std::nullopt;
  double start = 0.0, end = last_beat;
  for (auto it = structure_sections.rbegin(); it != structure_sections.rend(); ++it) {
    if (it->start <= beat + 0.01) {
      start = it->start;
      end = it->end;
      break;
    }
  }
  if (!finite(start) || !finite(end) || start > end) return std::nullopt;
  const std::size_t n = bar_levels.size();
  const std::size_t first = std::min(to_index(std::max(start / 4.0, 0.0)), n - 1);
  const double last_bar = std::max({std::trunc(start / 4.0) + 1.0, std::trunc(end / 4.0), 1.0});
  const std::size_t last = std::min(to_index(last_bar), n);
  if (last <= first) return std::nullopt;
  std::vector<double> levels(bar_levels.begin() + static_cast<std::ptrdiff_t>(first),
                             bar_levels.begin() + static_cast<std::ptrdiff_t>(last));
  if (!std::all_of(levels.begin(), levels.end(), [](double l) { return finite(l); }))
    return std::nullopt;
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() / 2];
}

std::optional<ArrivalProblem> TrackStructure::arrival_problem(TransitionMove move,
                                                              double beat) const {
  const double y = beat + 0.5;
  if (finite(y) && !bar_levels.empty()) {
    const double level =
        bar_levels[std::min(to_index(std::max(y / 4.0, 0.0)), bar_levels.size() - 1)];
    const std::optional<double> active = active_level(y);
    if (finite(level) && active) {
      double margin = 9.0;
      if (move == TransitionMove::cut || move == TransitionMove::drop_swap) margin = 3.0;
      if (move == TransitionMove::fx_exit) margin = 6.0;
      if (*active - margin > level) return ArrivalProblem{ArrivalProblem::level_hole, *active - level};
    }
  }
  if (move != TransitionMove::cut && move != TransitionMove::drop_mix &&
      move != TransitionMove::drop_swap)
    return std::nullopt;
  const ArrivalProblem unknown{ArrivalProblem::downbeat_unknown, 0.0};
  if (!intel.beat_features || !finite(beat)) return unknown;
  const double r = std::round(beat);
  if (r < 0 || r > 1e9 || std::fabs(beat - r) > 0.0625) return unknown;
  const auto ri = static_cast<std::size_t>(r);
  const std::vector<float>& onset = intel.beat_features->onset_strength;
  if (ri >= onset.size() || !finite(onset[ri])) return unknown;
  if (onset[ri] < 6.0f) return ArrivalProblem{ArrivalProblem::weak_downbeat, 0.0};
  return std::nullopt;
}

std::vector<const Anchor*> TrackStructure::hook_anchors() const {
  std::vector<const Anchor*> out;
  for (const Anchor& a : anchors)
    if (a.kind == point_hook && finite(a.beat)) out.push_back(&a);
  return out;
}

}  // namespace kavrel::engine::transition
