/*
 * Builds the JSON document for a finished set plan. serialize fills the top-level object and
 * passes each list of records through records, which calls the matching *_json function per item;
 * strings go through texts and reals through real, so empty lists and non-finite numbers come out
 * alike at every level.
 */
#include "contracts/ai_plan.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace kavrel::contracts {
namespace {

using Json = nlohmann::json;

// NaN and the infinities have no JSON number form, so null is stored in the document itself.
Json real(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Starting from Json::array() matters: a default-built Json is null, and an empty list would come
// out as null instead of [].
Json texts(const std::vector<std::string>& items) {
  Json arr = Json::array();
  for (const auto& s : items) arr.push_back(s);
  return arr;
}

template <class T, class Fn>
Json records(const std::vector<T>& items, Fn&& fn) {
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(fn(item));
  return arr;
}

Json chapter_json(const SetPlanChapter& c) {
  Json o = Json::object();
  o["name"] = c.name;
  o["role"] = c.role;
  o["targetEnergy"] = real(c.target_energy);
  // A missing tempo and a non-finite one both become null, so a reader can't tell them apart.
  o["targetBpm"] = c.target_bpm ? real(*c.target_bpm) : Json(nullptr);
  o["preferredLanes"] = texts(c.preferred_lanes);
  o["trackKeys"] = texts(c.track_keys);
  o["alternatives"] = texts(c.alternatives);
  o["resetBefore"] = c.reset_before;
  o["momentTags"] = texts(c.moment_tags);
  return o;
}

Json facts_json(const TrackFacts& f) {
  Json o = Json::object();
  o["trackId"] = f.track_id;
  o["bpm"] = to_text(f.bpm);
  o["key"] = to_text(f.key);
  o["energy"] = to_text(f.energy);
  o["vocal"] = to_text(f.vocal);
  return o;
}

Json excluded_json(const ExcludedTrack& e) {
  Json o = Json::object();
  o["trackId"] = e.track_id;
  o["reason"] = e.reason;
  return o;
}

Json reason_json(const PlanReason& r) {
  Json o = Json::object();
  o["trackId"] = r.track_id;
  o["linkScore"] = real(r.link_score);
  o["reasons"] = texts(r.reasons);
  return o;
}

}  // namespace

std::string_view to_text(FactGrade grade) noexcept {
  switch (grade) {
    case FactGrade::Measured: return "measured";
    case FactGrade::Estimated: return "estimated";
    case FactGrade::Unknown: break;
  }
  // Reached for Unknown and also for a value outside the enumeration, so the function returns a
  // text in every case.
  return "unknown";
}

nlohmann::json SetPlanResponse::serialize() const {
  Json o = Json::object();
  o["plannedOrder"] = texts(planned_order);
  o["chapters"] = records(chapters, chapter_json);
  o["score"] = real(score);
  o["facts"] = records(facts, facts_json);
  o["excluded"] = records(excluded, excluded_json);
  o["why"] = records(why, reason_json);
  Json starts = Json::array();
  for (double s : start_seconds) starts.push_back(real(s));
  o["startSeconds"] = std::move(starts);
  return o;
}

}  // namespace kavrel::contracts
