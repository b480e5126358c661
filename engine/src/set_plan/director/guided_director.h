// Fixes the running order of a planned set: picks an opener, then grows one path a track at a
// time, offering every remaining crate track to the cheap filters, the pair facts, the link
// sketcher, the hard gates and the link score, and committing the single best candidate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "set_plan/beam/selection.h"
#include "set_plan/beam/selection_score.h"
#include "set_plan/crate_arrays.h"
#include "set_plan/director/offline_director.h"
#include "set_plan/set_arc.h"
#include "stems/ai_config.h"

namespace kavrel::engine::set_plan {

struct ScoreContext;

struct BeamPath {
  std::vector<std::int32_t> order;
  std::vector<double> start_s;
  std::vector<double> tempo_bpm;
  std::vector<LinkSketch> sketches;
  std::vector<LinkScore> link_scores;
  std::vector<ArcPoint> arc_points;
  std::vector<std::uint32_t> chapter_of_track;
  double mean_link_score = 0.0;
};

struct SetDirector {
  std::optional<double> tempo_pivot_bpm;  // the tempo the set is steered toward
  std::uint32_t pivot_tracks = 0;         // placed tracks over which the target moves there
  bool quick_cut_first_link = false;      // the first link is gated with the quick-cut hints

  stems::AiResult<BeamPath> plan_guided(const OfflineChapterPlan& offline,
                                        std::optional<std::int32_t> start_track,
                                        const CrateArrays& crate, double set_start_s,
                                        const SetArc& arc, const ScoreContext& context,
                                        const LinkSketching& sketcher,
                                        std::optional<std::int32_t> reserved_last) const;

  // Seconds a track occupies at an arc point: a preview at least 45 s, else at most the point's
  // play length (all of it for a track without a duration).
  static double play_length(const CrateArrays& crate, std::size_t track, const ArcPoint& point);
};

}  // namespace kavrel::engine::set_plan
