/*
 * Turns a crate into chapters without any search: it sorts the usable tracks by energy, cuts the
 * sorted list into consecutive blocks and pairs each block with a fixed template. Targets mix the
 * template with the averages of the block, and the summary and moments are then derived from the
 * finished chapters. A crate without usable tracks gives a plan with no chapters, which
 * plan_guided refuses.
 */
#include "set_plan/director/offline_director.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "set_plan/text.h"
#include "transition/float_order.h"

namespace kavrel::engine::set_plan {
namespace {

struct ChapterTemplate {
  std::string_view name;
  ChapterRole role;
  double energy;
  bool reset_before;
};

// Order matters: blocks are handed out from the low-energy end in this order, and the last row
// takes whatever remains.
constexpr std::array<ChapterTemplate, 4> kChapterTemplates{{
    {"Warmup", ChapterRole::Warmup, 0.38, false},
    {"Build", ChapterRole::Build, 0.58, false},
    {"Peak", ChapterRole::Peak, 0.82, false},
    {"Reset & Close", ChapterRole::Closer, 0.48, true},
}};

// Applied after the sort, so a larger crate keeps its 180 tracks of lowest energy.
constexpr std::size_t kChapteredTracks = 180;

// A value with exactly two decimals, whatever the process locale.
std::string offline_two_decimals(double v) {
  // A number too long for the buffer makes to_chars fail, and the text then reads "nan" as it does
  // for a real NaN.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("nan");
}

}  // namespace

std::string_view chapter_role_name(ChapterRole role) noexcept {
  // Indexed by the enum's value, so the names must keep the order of ChapterRole. A value beyond
  // the table gives an empty name.
  static constexpr std::array<std::string_view, 8> names{"Opener", "Warmup", "Build", "Peak",
                                                         "Release", "Reset", "Groove", "Closer"};
  const auto i = static_cast<std::size_t>(role);
  return i < names.size() ? names[i] : std::string_view();
}

OfflineChapterPlan OfflineDeterministicDirector::plan_from_arrays(const CrateArrays& crate,
                                                                  const PlanBrief& brief,
                                                                  const SetArc& arc) {
  OfflineChapterPlan plan;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < crate.count; ++i)
    if (!crate.excluded[i] && !crate.ids[i].empty()) order.push_back(i);
  if (order.empty()) {
    plan.summary = "single-arc";
    plan.note = "empty catalog";
    return plan;
  }
  // total_cmp also ranks NaN, which keeps the comparison consistent as sorting requires. Ids
  // settle equal energies, so rows with distinct ids land in the same order however the crate was
  // arranged.
  std::stable_sort(order.begin(), order.end(), [&crate](std::size_t a, std::size_t b) {
    const auto by_energy = transition::total_cmp(crate.energy[a], crate.energy[b]);
    if (by_energy != 0) return by_energy < 0;
    return crate.ids[a] < crate.ids[b];  // byte order; a prefix sorts first
  });
  const std::size_t e = std::min(order.size(), kChapteredTracks);
  order.resize(e);
  // At least one track per block. Ten tracks give h = 2 and blocks of 2, 2, 2 and 4; three tracks
  // give h = 1 and only three chapters, because the loop ends before the closer.
  const std::size_t h = std::max<std::size_t>(e / 4, 1);

  std::size_t start = 0;
  for (std::size_t k = 0; k < kChapterTemplates.size(); ++k) {
    if (start >= e) break;
    const std::size_t end = k == kChapterTemplates.size() - 1 ? e : std::min(start + h, e);
    const ChapterTemplate& tpl = kChapterTemplates[k];
    DirectorChapter ch;
    ch.name = std::string(tpl.name);
    ch.role = tpl.role;
    double energy_sum = 0.0;
    double bpm_sum = 0.0;
    for (std::size_t i = start; i < end; ++i) {
      const std::size_t t = order[i];
      energy_sum += crate.energy[t];
      bpm_sum += crate.bpm_in[t];
      // Lanes are listed once each, in the order they first appear in the block.
      if (std::find(ch.preferred_lanes.begin(), ch.preferred_lanes.end(), crate.lane[t]) == ch.preferred_lanes.end())
        ch.preferred_lanes.push_back(crate.lane[t]);
      ch.track_keys.push_back(crate.ids[t]);
    }
    const double n = static_cast<double>(end - start);
    const double u = energy_sum / n;
    const double w = bpm_sum / n;
    // Half template, half measured: 0.82 with a mean of 0.70 gives 0.76. A mean of 0, as when no
    // energy is known, leaves the template's value alone.
    ch.target_energy = u > 0.0 ? std::min(std::max(0.5 * tpl.energy + 0.5 * u, 0.05), 0.99) : tpl.energy;
    ch.target_bpm = std::min(std::max(w, 60.0), 200.0);
    // Takes the first tracks of the sorted list outside this block: with ten tracks, the block at
    // positions 2 and 3 gets those at 0, 1 and 4. When the block covers the whole list there are
    // none.
    for (std::size_t i = 0; i < e && ch.alternatives.size() < 3; ++i)
      if (i < start || i >= end) ch.alternatives.push_back(crate.ids[order[i]]);
    ch.reset_before = tpl.reset_before;
    ch.moment_tags.push_back(ascii_lower(chapter_role_name(tpl.role)));
    plan.chapters.push_back(std::move(ch));
    start = end;
  }

  const std::string count_text = std::to_string(plan.chapters.size());
  if (arc.points.empty()) {
    plan.summary = brief.prompt + " (" + count_text + " chapters)";
  } else {
    // Starting at 0 and skipping NaN keeps the printed peak a real number, even if no point has a
    // usable energy.
    double peak = 0.0;
    for (const ArcPoint& p : arc.points)
      if (!std::isnan(p.target_energy) && p.target_energy > peak) peak = p.target_energy;
    plan.summary = brief.prompt + " -> peak " + offline_two_decimals(peak) + " (" + count_text + " chapters)";
  }
  // Runs after the chapters are complete, so that chapter_index matches the final positions.
  for (std::size_t i = 0; i < plan.chapters.size(); ++i) {
    DirectorMoment m;
    m.chapter_name = plan.chapters[i].name;
    m.label = "target " + offline_two_decimals(plan.chapters[i].target_energy);
    m.chapter_index = i;
    m.is_reset = plan.chapters[i].role == ChapterRole::Reset;
    plan.moments.push_back(std::move(m));
  }
  plan.note = "deterministic-offline-plan";
  return plan;
}

}  // namespace kavrel::engine::set_plan
