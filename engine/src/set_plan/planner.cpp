/*
 * Turns a set-plan request into an ordered set in fixed stages: validation, grading and exclusion
 * of tracks, the crate arrays, an offline chapter plan, and a guided path built from that plan.
 * Crate indexes tie the later stages together: the path holds positions in the crate, which are
 * turned back into ids for the answer. Several stages can end the request early with a
 * SetPlanError, whose kind picks the code and the wording. The prompt reaches the guided director
 * through director_settings, which reads it with the small word and number helpers.
 */
#include "set_plan/planner.h"

#include <charconv>
#include <map>
#include <set>

#include "set_plan/brief.h"
#include "set_plan/grading.h"
#include "set_plan/reason_bits.h"
#include "set_plan/score_context.h"
#include "set_plan/text.h"

namespace kavrel::engine::set_plan {
namespace {

using contracts::unexpected;

SetPlanError planner_failure(std::string text) { return {SetPlanError::Kind::Planner, std::move(text)}; }

// The words are views into the caller's text, so that text must outlive them. Runs of whitespace
// yield no empty words.
std::vector<std::string_view> planner_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::string_view planner_strip_punct(std::string_view w) {
  while (!w.empty() && (w.back() == '.' || w.back() == ',')) w.remove_suffix(1);
  return w;
}

// Digits only, one optional leading "+", no overflow.
std::optional<std::uint64_t> planner_unsigned(std::string_view w) {
  // std::from_chars accepts no leading plus, so one is removed here; a lone "+" then counts as
  // empty and gives no value.
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  for (char ch : w)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto res = std::from_chars(w.data(), w.data() + w.size(), v);
  if (res.ec != std::errc() || res.ptr != w.data() + w.size()) return std::nullopt;
  return v;
}

std::optional<double> planner_decimal(std::string_view w) {
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty() || w.front() == '+') return std::nullopt;
  double v = 0.0;
  // The general format also reads a minus sign, exponents, "inf" and "nan", so a caller needs its
  // own range check.
  const auto res = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != w.data() + w.size()) return std::nullopt;
  return v;
}

bool planner_ends_with(std::string_view w, std::string_view tail) {
  return w.size() >= tail.size() && w.substr(w.size() - tail.size()) == tail;
}

}  // namespace

std::string SetPlanError::display() const {
  switch (kind) {
    case Kind::EmptyCrate: return "no plannable track remains after exclusions";
    case Kind::StartNotInRequest: return "startTrackId is not in tracks";
    case Kind::InvalidRequest:
    case Kind::Planner: break;
  }
  return text;
}

std::string_view SetPlanError::code() const noexcept {
  switch (kind) {
    case Kind::InvalidRequest: return "E_INVALID_REQUEST";
    case Kind::EmptyCrate: return "E_EMPTY_CRATE";
    case Kind::StartNotInRequest: return "E_START_NOT_IN_REQUEST";
    case Kind::Planner: break;
  }
  return "E_PLANNER";
}

// kept_ids and rows grow together, so position i means the same track in both, while facts has an
// entry for every input track, kept or not.
CrateBuild build_crate(const std::vector<contracts::SetPlanTrack>& tracks) {
  CrateBuild out;
  std::vector<CrateRow> rows;
  for (const auto& track : tracks) {
    GradedTrack graded = grade_track(track);
    out.facts.push_back(std::move(graded.facts));
    if (graded.excluded) {
      out.grading_exclusions.push_back(std::move(*graded.excluded));
    } else {
      out.kept_ids.push_back(track.id);
      rows.push_back(std::move(graded.row));
    }
  }
  out.crate = CrateArrays::from_rows(rows);
  return out;
}

// A tempo pivot needs both a track count and a tempo; with one missing, neither setting is
// touched. "Pivot to 128 BPM over 8 tracks" finds "over", "8", "tracks" for the count, then "128"
// before "bpm" for the tempo.
SetDirector director_settings(std::string_view prompt, bool anchored) {
  SetDirector d;
  const std::string lowered = ascii_lower(trim(prompt));
  d.quick_cut_first_link = anchored && lowered.size() >= 9 && lowered.rfind("pivot to ", 0) == 0 &&
                           (lowered.find("quick-cut") != std::string::npos ||
                            lowered.find("quick cut") != std::string::npos);
  const std::vector<std::string_view> words = planner_words(lowered);
  std::optional<std::uint64_t> count;
  // Adding 2 to i, rather than subtracting it from size(), keeps the bound right for prompts under
  // two words, where the unsigned size would wrap.
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    if (words[i] != "over") continue;
    const std::string_view unit = planner_strip_punct(words[i + 2]);
    if (unit != "tracks" && unit != "songs") continue;
    const auto n = planner_unsigned(words[i + 1]);
    // A count outside 1 to 32 does not end the search, so a later "over N tracks" can still supply
    // one.
    if (n && *n >= 1 && *n <= 32) {
      count = n;
      break;
    }
  }
  if (!count) return d;
  for (std::size_t j = 0; j < words.size(); ++j) {
    const std::string_view w = planner_strip_punct(words[j]);
    std::optional<double> reading;
    // "128 bpm" takes the word before, "128bpm" the front of the word itself. A "bpm" that opens
    // the prompt falls to the second branch, where the empty front gives no value.
    if (j > 0 && w == "bpm")
      reading = planner_decimal(words[j - 1]);
    else if (planner_ends_with(w, "bpm"))
      reading = planner_decimal(w.substr(0, w.size() - 3));
    // NaN and infinity fail these comparisons too, so such readings are passed over and the search
    // goes on.
    if (reading && *reading >= 60.0 && *reading <= 210.0) {
      d.tempo_pivot_bpm = *reading;
      d.pivot_tracks = static_cast<std::uint32_t>(*count);
      break;
    }
  }
  return d;
}

contracts::SetPlanChapter chapter(const DirectorChapter& c) {
  contracts::SetPlanChapter out;
  out.name = c.name;
  out.role = ascii_lower(chapter_role_name(c.role));
  out.target_energy = c.target_energy;
  out.target_bpm = c.target_bpm;
  for (StyleLane lane : c.preferred_lanes) out.preferred_lanes.emplace_back(lane_name(lane));
  out.track_keys = c.track_keys;
  out.alternatives = c.alternatives;
  out.reset_before = c.reset_before;
  out.moment_tags = c.moment_tags;
  return out;
}

contracts::Expected<contracts::SetPlanResponse, SetPlanError> plan(const contracts::SetPlanRequest& request) {
  // 1-3. Validation, start track, anchor.
  if (auto err = request.validate()) return unexpected(SetPlanError{SetPlanError::Kind::InvalidRequest, err->to_string()});
  const auto& start_id = request.start_track_id;
  if (start_id) {
    bool found = false;
    for (const auto& t : request.tracks) found = found || t.id == *start_id;
    if (!found) return unexpected(SetPlanError{SetPlanError::Kind::StartNotInRequest, {}});
  }
  const std::set<std::string, std::less<>> excluded_ids(request.exclude.begin(), request.exclude.end());
  // A start track that the request also excludes becomes an anchor: it takes part in planning so
  // that the first answered track has a link to be scored against, but is left out of the planned
  // order.
  const bool anchored = start_id && excluded_ids.count(*start_id) != 0;

  // 4-6. Grading, exclusions, curation floor.
  contracts::SetPlanResponse response;
  std::vector<GradedTrack> graded;
  graded.reserve(request.tracks.size());
  for (const auto& t : request.tracks) {
    graded.push_back(grade_track(t));
    // The facts are copied before any exclusion is decided, so the answer has one entry per
    // requested track, in request order.
    response.facts.push_back(graded.back().facts);
  }
  // A higher curation value lowers the bar: value 0 gives a floor of 2 and drops tiers 0 and 1,
  // value 2 gives a floor of 0. Tracks without a tier are not held to it.
  const int floor = 2 - static_cast<int>(request.curation);
  std::vector<CrateRow> kept;
  for (std::size_t i = 0; i < request.tracks.size(); ++i) {
    const auto& t = request.tracks[i];
    GradedTrack& g = graded[i];
    std::optional<std::string> reason;
    // The first reason that applies is the one reported: the request's own exclusion, then the
    // grading, then the curation floor.
    if (excluded_ids.count(t.id))
      reason = "excluded";
    else if (g.excluded)
      reason = g.excluded->reason;
    else if (t.popularity_tier && static_cast<int>(*t.popularity_tier) < floor)
      reason = "below_curation";
    if (!reason) {
      kept.push_back(std::move(g.row));
      continue;
    }
    response.excluded.push_back({t.id, *reason});
    // The anchor is listed as excluded and still enters the crate, unless its grading failed. The
    // row is moved at most once, since the kept branch above has already continued.
    if (anchored && t.id == *start_id && !g.excluded) kept.push_back(std::move(g.row));
  }
  // With an anchor, a single row is not enough, because the answer leaves out the first entry of
  // the path.
  if (kept.empty() || (kept.size() == 1 && anchored)) return unexpected(SetPlanError{SetPlanError::Kind::EmptyCrate, {}});

  // 8-9. Crate and start index.
  const CrateArrays crate = CrateArrays::from_rows(kept);
  std::optional<std::int32_t> start_index;
  if (start_id) {
    const auto it = crate.index_of.find(*start_id);
    // Reached when the start track failed its grading or fell below the curation floor, since
    // neither puts it in the crate.
    if (it == crate.index_of.end()) return unexpected(planner_failure("startTrackId was excluded"));
    start_index = static_cast<std::int32_t>(it->second);
  }

  // 10-12. Brief, score context, chapters.
  const PlanBrief brief = brief_from_request(request);
  const ScoreContext context = ScoreContext::make(brief, brief.lane_policy, crate, request.seed, ScoreConfig{});
  const OfflineChapterPlan offline = OfflineDeterministicDirector::plan_from_arrays(crate, brief, brief.arc);

  // 13-14. Guided path.
  const SetDirector director = director_settings(request.prompt, anchored);
  const DefaultLinkSketcher sketcher;
  auto path = director.plan_guided(offline, start_index, crate, request.arc_start_second, brief.arc, context,
                                   sketcher, std::nullopt);
  if (!path) return unexpected(planner_failure(path.error().display()));

  // 15-18. The answer.
  const std::size_t k = anchored ? 1 : 0;
  for (std::size_t i = k; i < path->order.size(); ++i)
    response.planned_order.push_back(crate.ids[static_cast<std::size_t>(path->order[i])]);
  if (response.planned_order.empty()) return unexpected(planner_failure("no candidate passed the planner gates"));
  for (std::size_t i = 0; i < response.planned_order.size(); ++i) {
    contracts::PlanReason why;
    why.track_id = response.planned_order[i];
    // index is the position in the full path, and link_scores[index - 1] is the link leading into
    // it. With an anchor the first answered track has index 1 and shows its link from the anchor;
    // without one it has index 0 and no link.
    const std::size_t index = i + k;  // m + 1
    if (index == 0) {
      why.link_score = 0.0;
      why.reasons = {"start"};
    } else {
      const LinkScore& link = path->link_scores[index - 1];
      why.link_score = link.score;
      why.reasons = reason_names(link.reasons);
    }
    response.why.push_back(std::move(why));
  }
  for (const auto& c : offline.chapters) response.chapters.push_back(chapter(c));
  response.start_seconds.assign(path->start_s.begin() + static_cast<std::ptrdiff_t>(k), path->start_s.end());
  response.score = path->mean_link_score;
  return response;
}

}  // namespace kavrel::engine::set_plan
