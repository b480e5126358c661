/*
 * Records how the link between two tracks was settled and writes that record as one line of JSON.
 * A receipt starts in make() with the identity of both tracks, and choose() later copies the
 * accepted plan into it; to_json() then hands each part to a small helper. An attempt's outcome is
 * a tagged value whose kind decides which of its code, codes, tier and number have meaning. The
 * factories, the comparison and the JSON writer all rely on that same pairing, so a new kind with
 * data must be added to each.
 */
#include "transition/guards/link_receipt.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kavrel::engine::transition {
namespace {

using Json = nlohmann::json;  // objects keep their keys sorted

// JSON has no NaN or infinity, so such values become null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// These tables are indexed by enum value: their order must follow the enums, and the texts end up
// in the JSON.
constexpr std::string_view via_names[] = {"call",       "sticky",   "search",
                                          "cut_family", "fallback", "safe_echo"};
constexpr std::string_view sticky_names[] = {"not_planned", "kept",
                                             "replaced",    "ruled_out",
                                             "call",        "outside_airtime_window",
                                             "not_offered", "no_way_in"};
constexpr std::string_view call_names[] = {"none", "played", "unavailable"};
constexpr std::string_view critic_names[] = {"passed", "failed_replanned", "skipped",
                                             "not_rendered"};
constexpr std::string_view no_link_names[] = {"grid_unmeasured", "no_exit"};

// N is deduced from the table, so the bound follows its size. An index past the end yields the
// first name: 9 in sticky_names reads as not_planned.
template <std::size_t N>
std::string name_of(const std::string_view (&names)[N], std::size_t i) {
  return std::string(names[i < N ? i : 0]);
}

// Writes only the fields that belong to the kind. The shared number appears as limit_beats for a
// key clash and as cost for a failed hold.
Json outcome_json(const LinkAttemptOutcome& o) {
  using O = LinkAttemptOutcome;
  Json j = Json::object();
  j["kind"] = std::string(o.kind_text());
  switch (o.kind) {
    case O::refused:
    case O::critic_failed: j["code"] = o.code; break;
    case O::keys_clash:
      j["tier"] = o.tier;
      j["limit_beats"] = number(o.number);
      break;
    case O::gate_failed: j["codes"] = o.codes; break;
    case O::hold_failed:
      j["code"] = o.code;
      j["cost"] = number(o.number);
      break;
    default: break;
  }
  return j;
}

Json attempt_json(const LinkAttempt& a) {
  Json j = Json::object();
  j["move"] = std::string(a.move.name());
  j["exit_fx"] = std::string(a.exit_fx.name());
  j["situation_index"] = a.situation_index ? Json(*a.situation_index) : Json(nullptr);
  j["exit_beat"] = number(a.exit_beat);
  j["arrival_beat"] = number(a.arrival_beat);
  j["overlap_beats"] = number(a.overlap_beats);
  j["outcome"] = outcome_json(a.outcome);
  return j;
}

Json chosen_json(const LinkChosen& c) {
  Json j = Json::object();
  // With nothing chosen, the plan's fields are left out rather than written as zeros.
  if (!c.chosen) {
    j["kind"] = "none";
    j["reason"] = name_of(no_link_names, static_cast<std::size_t>(c.reason));
    return j;
  }
  j["kind"] = "chosen";
  j["move"] = std::string(c.move.name());
  j["exit_fx"] = std::string(c.exit_fx.name());
  j["out_start_beat"] = number(c.out_start_beat);
  j["arrival_beat"] = number(c.arrival_beat);
  j["end_beat"] = number(c.end_beat);
  j["overlap_beats"] = number(c.overlap_beats);
  j["score"] = number(c.score);
  j["words"] = c.words;
  return j;
}

// Extra fields depend on the kind: a replacement names the new move and the point difference, and
// not_offered gives its code.
Json sticky_json(const StickyStatus& s) {
  Json j = Json::object();
  j["kind"] = name_of(sticky_names, s.kind);
  if (s.kind == StickyStatus::replaced) {
    j["by_move"] = std::string(s.by_move.name());
    j["delta_points"] = number(s.delta_points);
  } else if (s.kind == StickyStatus::not_offered) {
    j["code"] = s.code;
  }
  return j;
}

Json call_json(const CallStatus& c) {
  Json j = Json::object();
  j["kind"] = name_of(call_names, c.kind);
  if (c.kind == CallStatus::unavailable) j["code"] = c.code;
  return j;
}

Json critic_json(const CriticReceipt& c) {
  Json j = Json::object();
  j["outcome"] = name_of(critic_names, c.outcome);
  j["reason"] = c.reason;
  j["renders"] = c.renders;
  // Null stands both for a missing score and for one that is not finite.
  j["score"] = c.score ? number(*c.score) : Json(nullptr);
  j["findings"] = c.findings;
  return j;
}

}  // namespace

LinkAttemptOutcome LinkAttemptOutcome::with_code(Kind kind, std::string code) {
  LinkAttemptOutcome o = of(kind);
  o.code = std::move(code);
  return o;
}

// The limit goes into the number field that hold() uses for its cost; the kind tells them apart.
LinkAttemptOutcome LinkAttemptOutcome::keys(std::string tier, double limit_beats) {
  LinkAttemptOutcome o = of(keys_clash);
  o.tier = std::move(tier);
  o.number = limit_beats;
  return o;
}

LinkAttemptOutcome LinkAttemptOutcome::gates(std::vector<std::string> codes) {
  LinkAttemptOutcome o = of(gate_failed);
  o.codes = std::move(codes);
  return o;
}

LinkAttemptOutcome LinkAttemptOutcome::hold(std::string code, double cost) {
  LinkAttemptOutcome o = of(hold_failed);
  o.code = std::move(code);
  o.number = cost;
  return o;
}

// The order must follow Kind, since the value is the index.
std::string_view LinkAttemptOutcome::kind_text() const {
  static constexpr std::string_view names[] = {
      "built_and_accepted", "refused",     "no_tease_region",     "protected_region",
      "tempo_gap",          "keys_clash",  "no_counted_downbeat", "gate_failed",
      "critic_failed",      "hold_failed", "build_budget"};
  return names[kind < kind_count ? kind : 0];
}

// Compares only the fields the kind uses, so leftovers in the others do not matter. A NaN in
// number makes an outcome unequal even to itself.
bool operator==(const LinkAttemptOutcome& a, const LinkAttemptOutcome& b) {
  using O = LinkAttemptOutcome;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case O::refused:
    case O::critic_failed: return a.code == b.code;
    case O::keys_clash: return a.number == b.number && a.tier == b.tier;
    case O::hold_failed: return a.number == b.number && a.code == b.code;
    case O::gate_failed: return a.codes == b.codes;
    default: return true;
  }
}

// Gives move/exit_fx@beat:outcome. Without a format, to_chars writes the shortest text that reads
// back as the same double, so 64.0 appears as 64, and 64 characters are ample.
std::string LinkAttempt::code_string() const {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, exit_beat);
  std::string text(move.name());
  text += '/';
  text += exit_fx.name();
  text += '@';
  text.append(buf, r.ptr);
  text += ':';
  text += outcome.kind_text();
  return text;
}

LinkReceipt LinkReceipt::make(const TrackStructure& out, const TrackStructure& in) {
  LinkReceipt r;
  r.out_track = out.intel.track_id;
  r.in_track = in.intel.track_id;
  r.out_revision = out.intel.revision;
  r.in_revision = in.intel.revision;
  return r;
}

// Fills in the accepted plan, turning its arrival from a plan beat into a beat of the incoming
// track.
void LinkReceipt::choose(const TransitionPlan& plan, std::string words, LinkVia how,
                         double score) {
  fingerprint = plan.fingerprint.value_or(0);
  vocal_safe = plan.vocal_safe;
  via = how;
  const double a = plan.arrival_beat;
  // Without cues, both values remain the plan's own arrival beat.
  double arrival = a;
  double overlap = a;
  if (!plan.cues.empty()) {
    // Picks the last cue in list order at or before the arrival, or the first cue if none
    // qualifies. With cues at plan beats 0 and 16, the second at incoming beat 64, an arrival at
    // 24 becomes 64 + 8 = 72, and the overlap is 24 - 0 = 24.
    const Cue* cue = &plan.cues.front();
    for (const Cue& c : plan.cues)
      if (c.plan_beat <= a) cue = &c;
    arrival = cue->in_beat + (a - cue->plan_beat);
    overlap = a - plan.cues.front().plan_beat;
  }
  // Starting from a fresh value keeps anything from an earlier choice out of the receipt.
  chosen = LinkChosen{};
  chosen.chosen = true;
  chosen.move = plan.move;
  chosen.exit_fx = plan.exit_fx;
  chosen.out_start_beat = plan.out_start_beat;
  chosen.arrival_beat = arrival;
  chosen.end_beat = plan.end_beat;
  // Cut-style moves report no overlap, whatever the cues give.
  chosen.overlap_beats = plan.move.is_cut_style() ? 0.0 : overlap;
  chosen.score = score;
  chosen.words = std::move(words);
}

// The object sorts its keys, so the order of these assignments does not affect the text.
std::string LinkReceipt::to_json() const {
  Json j = Json::object();
  j["out_track"] = out_track;
  j["in_track"] = in_track;
  j["out_revision"] = out_revision;
  j["in_revision"] = in_revision;
  j["fingerprint"] = fingerprint;
  Json attempts_json = Json::array();
  for (const LinkAttempt& a : attempts) attempts_json.push_back(attempt_json(a));
  j["attempts"] = std::move(attempts_json);
  j["chosen"] = chosen_json(chosen);
  // Stays null while no choice has set it.
  j["via"] = via ? Json(name_of(via_names, static_cast<std::size_t>(*via))) : Json(nullptr);
  j["sticky"] = sticky_json(sticky);
  j["call"] = call_json(call);
  j["budget_reason"] = budget_reason;
  j["vocal_safe"] = vocal_safe;
  j["builds"] = builds;
  j["compute_ms"] = number(compute_ms);
  j["critic"] = critic_json(critic);
  // Track ids are byte strings: text that is not UTF-8 is written with replacement characters
  // rather than failing the whole receipt.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kavrel::engine::transition
