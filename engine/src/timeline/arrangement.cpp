/*
 * Reads a timeline document from JSON, lays its tracks out on a phrase grid and turns the result
 * into JSON, a live deck handoff, a tracklist or a video manifest. Reading descends from the root
 * object through one reader per element type, and an element's error is passed up to the caller.
 * Key relation and energy feed one pair score that both the ordering and the transitions use.
 * harmonize_sequence() orders the tracks and then calls auto_align_phrases(), which rewrites start
 * times and transitions, so exports show the new layout only when made afterwards.
 */
#include "timeline/arrangement.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "contracts/json/reader.h"
#include "contracts/json/writer.h"
#include "core/numeric.h"
#include "io/atomic_file.h"
#include "timeline/camelot_field.h"

namespace kavrel::engine::timeline {

namespace json = contracts::json;

namespace {

using FieldResult = std::optional<json::Error>;

// Starts from an empty list, so the result holds just the strings of this array and none of the
// earlier contents.
FieldResult read_string_list(json::Value v, std::vector<std::string>& out) {
  out.clear();
  return json::read_elements(v, [&](std::size_t, json::Value e) -> FieldResult {
    auto s = e.to_string();
    if (!s) return std::move(s.error());
    out.push_back(std::move(*s));
    return std::nullopt;
  });
}

// Reads exactly four values through `get`. Extra and missing elements are caught in different
// places: the callback refuses a fifth one, and the count after the loop refuses a short or empty
// array.
template <class T, class Get>
FieldResult read_fixed_four(json::Value v, std::array<T, 4>& out, Get get) {
  std::size_t n = 0;
  auto failure = json::read_elements(v, [&](std::size_t i, json::Value e) -> FieldResult {
    // The bound is tested before `out` is touched, since out[4] would write past the array. A
    // fifth element has i = 4 and is reported as length 5.
    if (i >= 4) return e.invalid_length(i + 1, "an array of 4 values");
    auto r = get(e);
    if (!r) return std::move(r.error());
    out[i] = *r;
    n = i + 1;
    return std::nullopt;
  });
  if (failure) return failure;
  // With three elements n ends at 3 and the error names that length. Slots already written keep
  // their new values, so the caller has to drop the block on failure.
  if (n != 4) return v.invalid_length(n, "an array of 4 values");
  return std::nullopt;
}

FieldResult not_negative(json::Value v, double value, std::string_view name) {
  // Written as a test for the good case, so NaN, which fails every comparison, is refused along
  // with negative numbers. Zero passes.
  if (value >= 0.0) return std::nullopt;
  return v.custom(std::string(name) + " must not be negative");
}

// Fills a block that starts with its member defaults, so an absent optional field keeps its
// default. The mix-out offset is the exception, because its default depends on the duration and
// can be worked out only once the fields have been read.
json::Result<TimelineTrackBlock> read_track_block(json::Value v) {
  // A name's position is both its bit in shape.optional and its case number in the switch below.
  // Inserting a name in the middle shifts the later ones, and the mask and the cases must move
  // with it.
  static constexpr std::string_view kFields[] = {
      "trackId",      "title",        "artist",        "filePath",         "bpm",          "camelotKey",
      "energy",       "startS",       "trimInS",       "durationS",        "mixOutOffsetS", "mixInOffsetS",
      "laneIndex",    "bpmChangePct", "keyShiftSemitones", "stemExpanded", "stemGains",    "stemMuted",
      "clipFx",       "loopEnabled"};
  json::Shape shape;
  shape.fields = kFields;
  shape.description = "struct TimelineTrackBlock";
  shape.allow_array = false;
  // Required: trackId, filePath, startS, durationS.
  shape.optional = ~std::uint64_t{0} & ~((1ull << 0) | (1ull << 3) | (1ull << 7) | (1ull << 9));
  TimelineTrackBlock t;
  bool mix_out_given = false;
  auto failure = json::read_fields(v, shape, [&](std::size_t f, json::Value x) -> FieldResult {
    switch (f) {
      case 0: return json::assign(t.track_id, x.to_string());
      case 1: return json::assign(t.title, x.to_string());
      case 2: return json::assign(t.artist, x.to_string());
      case 3: return json::assign(t.file_path, x.to_string());
      case 4: return json::assign(t.bpm, x.to_f64());
      case 5: {
        // A null key leaves both the key and its text unset, which writes out as null again.
        if (x.is_null()) return std::nullopt;
        // The text is kept as it was given, so saving returns the user's own spelling and not a
        // normalised one.
        if (x.kind() == json::Kind::string) t.camelot_text = std::string(x.string());
        auto key = deserialize_opt_camelot_key(x);
        if (!key) return std::move(key.error());
        t.camelot = *key;
        // Only a key that did not come as a string gets here without text. It is built from the
        // number and the mode letter, so number 8 in mode A gives "8A".
        if (!t.camelot_text && t.camelot)
          t.camelot_text = std::to_string(t.camelot->number) + contracts::camelot_letter(t.camelot->mode);
        return std::nullopt;
      }
      case 6: return json::assign(t.energy, x.to_f64());
      case 7:
        // The value is stored first and checked afterwards, so the sign test runs only on a number
        // that was read successfully.
        if (auto e = json::assign(t.start_s, x.to_f64())) return e;
        return not_negative(x, t.start_s, "startS");
      case 8:
        if (auto e = json::assign(t.trim_in_s, x.to_f64())) return e;
        return not_negative(x, t.trim_in_s, "trimInS");
      case 9:
        if (auto e = json::assign(t.duration_s, x.to_f64())) return e;
        return not_negative(x, t.duration_s, "durationS");
      // The flag is what tells an offset given in the document from the member default, whatever
      // value was given.
      case 10: mix_out_given = true; return json::assign(t.mix_out_offset_s, x.to_f64());
      case 11: return json::assign(t.mix_in_offset_s, x.to_f64());
      case 12: return json::assign(t.lane_index, x.to_u32());
      case 13: return json::assign(t.bpm_change_pct, x.to_f64());
      case 14: return json::assign(t.key_shift_semitones, x.to_i32());
      case 15: return json::assign(t.stem_expanded, x.to_bool());
      case 16: return read_fixed_four(x, t.stem_gains, [](json::Value e) { return e.to_f32(); });
      case 17: return read_fixed_four(x, t.stem_muted, [](json::Value e) { return e.to_bool(); });
      case 18: return read_string_list(x, t.clip_fx);
      default: return json::assign(t.loop_enabled, x.to_bool());
    }
  });
  if (failure) return contracts::unexpected(std::move(*failure));
  // Twelve seconds before the end, but at least 8: a 200 s block gets 188 and a 15 s block gets 8.
  // For a block shorter than 8 s this lies beyond its end, so users of the offset clamp it to the
  // duration.
  if (!mix_out_given) t.mix_out_offset_s = std::max(t.duration_s - 12.0, 8.0);
  return t;
}

json::Result<TimelineTransition> read_transition(json::Value v) {
  static constexpr std::string_view kFields[] = {"id",        "fromTrackId", "toTrackId",    "move", "relation",
                                                 "mixOutBeat", "mixInBeat",  "overlapBeats", "score"};
  json::Shape shape;
  shape.fields = kFields;
  shape.description = "struct TimelineTransition";
  shape.allow_array = false;
  // Clears bits 1 and 2, which makes fromTrackId and toTrackId the required fields. The others may
  // be absent and keep their defaults.
  shape.optional = ~std::uint64_t{0} & ~((1ull << 1) | (1ull << 2));
  TimelineTransition t;
  auto failure = json::read_fields(v, shape, [&](std::size_t f, json::Value x) -> FieldResult {
    switch (f) {
      case 0: return json::assign(t.id, x.to_string());
      case 1: return json::assign(t.from_track_id, x.to_string());
      case 2: return json::assign(t.to_track_id, x.to_string());
      case 3: return json::assign(t.move, x.to_string());
      case 4: return json::assign(t.relation, x.to_string());
      case 5: return json::assign(t.mix_out_beat, x.to_f64());
      case 6: return json::assign(t.mix_in_beat, x.to_f64());
      case 7: return json::assign(t.overlap_beats, x.to_f64());
      default: return json::assign(t.score, x.to_f64());
    }
  });
  if (failure) return contracts::unexpected(std::move(*failure));
  return t;
}

// Reads one curve and leaves its points sorted by time, which value_at() depends on for its binary
// search.
json::Result<AutomationCurve> read_automation(json::Value v) {
  static constexpr std::string_view kFields[] = {"param", "targetTrackId", "points"};
  static constexpr std::string_view kPointFields[] = {"timeS",      "value",       "inHandleDt",
                                                      "inHandleDv", "outHandleDt", "outHandleDv"};
  json::Shape shape;
  shape.fields = kFields;
  shape.description = "struct AutomationCurve";
  shape.allow_array = false;
  shape.optional = 1ull << 1;
  json::Shape point_shape;
  point_shape.fields = kPointFields;
  point_shape.description = "struct AutomationPoint";
  point_shape.allow_array = false;
  // The mask ~3 clears bits 0 and 1, so a point needs timeS and value while its four handle fields
  // may be left out.
  point_shape.optional = ~std::uint64_t{0} & ~3ull;
  AutomationCurve c;
  auto failure = json::read_fields(v, shape, [&](std::size_t f, json::Value x) -> FieldResult {
    if (f == 0) return json::assign(c.param, x.to_string());
    if (f == 1) {
      // A null target is treated like an absent one, and the member keeps its default.
      if (x.is_null()) return std::nullopt;
      return json::assign(c.target_track_id, x.to_string());
    }
    return json::read_elements(x, [&](std::size_t, json::Value pv) -> FieldResult {
      AutomationPoint p;
      auto pf = json::read_fields(pv, point_shape, [&](std::size_t k, json::Value y) -> FieldResult {
        // The slots follow the order of kPointFields, since the field index picks the slot.
        // Reordering one list without the other would store values in the wrong members.
        double* slots[] = {&p.time_s, &p.value, &p.in_handle_dt, &p.in_handle_dv, &p.out_handle_dt, &p.out_handle_dv};
        return json::assign(*slots[k], y.to_f64());
      });
      if (pf) return pf;
      c.points.push_back(p);
      return std::nullopt;
    });
  });
  if (failure) return contracts::unexpected(std::move(*failure));
  // The sort is stable so that points sharing a time keep their document order. That order carries
  // meaning: two points at 4 s form a jump from the first value to the second.
  std::stable_sort(c.points.begin(), c.points.end(),
                   [](const AutomationPoint& a, const AutomationPoint& b) { return a.time_s < b.time_s; });
  return c;
}

json::Result<SampleLaneClip> read_sample_clip(json::Value v) {
  static constexpr std::string_view kFields[] = {"id", "label", "sourcePath", "startS", "durationS", "muted", "lane"};
  json::Shape shape;
  shape.fields = kFields;
  shape.description = "struct SampleLaneClip";
  shape.allow_array = false;
  // Bits 1, 5 and 6 make label, muted and lane optional. The id, the source path and both times
  // must be present.
  shape.optional = (1ull << 1) | (1ull << 5) | (1ull << 6);
  SampleLaneClip c;
  auto failure = json::read_fields(v, shape, [&](std::size_t f, json::Value x) -> FieldResult {
    switch (f) {
      case 0: return json::assign(c.id, x.to_string());
      case 1: return json::assign(c.label, x.to_string());
      case 2: return json::assign(c.source_path, x.to_string());
      case 3:
        if (auto e = json::assign(c.start_s, x.to_f64())) return e;
        return not_negative(x, c.start_s, "startS");
      case 4:
        if (auto e = json::assign(c.duration_s, x.to_f64())) return e;
        return not_negative(x, c.duration_s, "durationS");
      case 5: return json::assign(c.muted, x.to_bool());
      default: return json::assign(c.lane, x.to_u8());
    }
  });
  if (failure) return contracts::unexpected(std::move(*failure));
  return c;
}

// Applies one element reader to an array. An element's error is returned with the earlier items
// still in `out`, which does no harm as the caller then discards the whole arrangement.
template <class T, class Reader>
FieldResult read_list(json::Value v, std::vector<T>& out, Reader reader) {
  out.clear();
  return json::read_elements(v, [&](std::size_t, json::Value e) -> FieldResult {
    auto item = reader(e);
    if (!item) return std::move(item.error());
    out.push_back(std::move(*item));
    return std::nullopt;
  });
}

// Numbers that are whole print as integers (energy, lane), others in their shortest form.
nlohmann::ordered_json number_value(double v) {
  // The finite test comes first because casting an infinity to an integer is undefined. The bound
  // lies just under 2^53, up to which a double holds each whole number exactly. So 7.0 prints as
  // 7, while 7.5 stays a double.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
  return v;
}

// Builds the document in a fixed key order, as ordered_json keeps insertion order where plain json
// sorts by key. The names must match those the readers accept, or a saved file would not load
// again.
nlohmann::ordered_json ordered_document(const TimelineArrangement& a) {
  using OJ = nlohmann::ordered_json;
  OJ tracks = OJ::array();
  for (const auto& t : a.tracks) {
    // The arrays are created explicitly so that they are arrays from the start and not null
    // values.
    OJ gains = OJ::array(), muted = OJ::array();
    for (float g : t.stem_gains) gains.push_back(static_cast<double>(g));
    for (bool m : t.stem_muted) muted.push_back(m);
    tracks.push_back(OJ{{"trackId", t.track_id},
                        {"title", t.title},
                        {"artist", t.artist},
                        {"filePath", t.file_path},
                        {"bpm", t.bpm},
                        {"camelotKey", t.camelot_text ? OJ(*t.camelot_text) : OJ(nullptr)},
                        {"energy", number_value(t.energy)},
                        {"startS", t.start_s},
                        {"trimInS", t.trim_in_s},
                        {"durationS", t.duration_s},
                        {"mixOutOffsetS", t.mix_out_offset_s},
                        {"mixInOffsetS", t.mix_in_offset_s},
                        {"laneIndex", t.lane_index},
                        {"bpmChangePct", t.bpm_change_pct},
                        {"keyShiftSemitones", t.key_shift_semitones},
                        {"stemExpanded", t.stem_expanded},
                        {"stemGains", gains},
                        {"stemMuted", muted},
                        {"clipFx", t.clip_fx},
                        {"loopEnabled", t.loop_enabled}});
  }
  OJ transitions = OJ::array();
  for (const auto& t : a.transitions)
    transitions.push_back(OJ{{"id", t.id},
                             {"fromTrackId", t.from_track_id},
                             {"toTrackId", t.to_track_id},
                             {"move", t.move},
                             {"relation", t.relation},
                             {"mixOutBeat", t.mix_out_beat},
                             {"mixInBeat", t.mix_in_beat},
                             {"overlapBeats", t.overlap_beats},
                             {"score", t.score}});
  OJ automation = OJ::array();
  for (const auto& c : a.automation) {
    OJ points = OJ::array();
    for (const auto& p : c.points)
      points.push_back(OJ{{"timeS", p.time_s},
                          {"value", p.value},
                          {"inHandleDt", p.in_handle_dt},
                          {"inHandleDv", p.in_handle_dv},
                          {"outHandleDt", p.out_handle_dt},
                          {"outHandleDv", p.out_handle_dv}});
    automation.push_back(OJ{{"param", c.param}, {"targetTrackId", c.target_track_id}, {"points", points}});
  }
  OJ clips = OJ::array();
  for (const auto& c : a.sample_clips)
    clips.push_back(OJ{{"id", c.id},
                       {"label", c.label},
                       {"sourcePath", c.source_path},
                       {"startS", c.start_s},
                       {"durationS", c.duration_s},
                       {"muted", c.muted},
                       {"lane", c.lane}});
  return OJ{{"projectName", a.project_name},
            {"masterBpm", a.master_bpm},
            {"mashupMode", a.mashup_mode},
            {"masterKey", a.master_key ? OJ(*a.master_key) : OJ(nullptr)},
            {"tracks", tracks},
            {"transitions", transitions},
            {"automation", automation},
            {"sampleClips", clips}};
}

double energy_match(double a, double b) {
  // A value that is not finite counts as 5. The match falls in a straight line from 1 for equal
  // energies to 0 at a difference of 9 or more; energies 5 and 7 give 1 - 2/9, about 0.778.
  const double d = std::fabs((std::isfinite(a) ? a : 5.0) - (std::isfinite(b) ? b : 5.0));
  return std::clamp(1.0 - d / 9.0, 0.0, 1.0);
}

// Key and energy together: what the greedy ordering maximises and each transition scores.
double pair_compatibility(const TimelineTrackBlock& a, const TimelineTrackBlock& b) {
  // Both parts lie in 0..1 and the weights add up to 1, so the score does too. An adjacent key
  // with energies 5 and 7 gives 0.75 * 0.9 + 0.25 * 0.778, about 0.869. Swapping the arguments can
  // change the result, because the key part depends on direction.
  return 0.75 * key_compatibility(a.camelot, b.camelot) + 0.25 * energy_match(a.energy, b.energy);
}

std::string clock_text(double seconds) {
  // Negative times show as zero and fractions are cut off, not rounded: 75.9 s gives "01:15". From
  // one hour on the hours come first, so 3725 s gives "1:02:05".
  const auto total = static_cast<long long>(std::floor(std::max(seconds, 0.0)));
  char buf[32];
  if (total >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", total / 60, total % 60);
  return buf;
}

}  // namespace

// Interpolates in a straight line between the neighbouring points; the handle fields play no part.
// Outside the curve the nearest end value holds, and an empty curve gives 1.0. Points must be
// sorted by time.
double AutomationCurve::value_at(double time_s) const {
  if (points.empty()) return 1.0;
  if (time_s <= points.front().time_s) return points.front().value;
  if (time_s >= points.back().time_s) return points.back().value;
  // Finds the first point strictly later than time_s. The two returns above guarantee that such a
  // point exists and has a predecessor, so both `it` and `it - 1` are valid. At a time shared by
  // two inner points, the later one becomes `a` and its value is returned.
  const auto it = std::upper_bound(points.begin(), points.end(), time_s,
                                   [](double t, const AutomationPoint& p) { return t < p.time_s; });
  const AutomationPoint& b = *it;
  const AutomationPoint& a = *(it - 1);
  const double span = b.time_s - a.time_s;
  if (!(span > 0.0)) return b.value;
  // With points (0 s, 0.0) and (10 s, 1.0), a time of 2.5 s gives 0.25.
  return a.value + (b.value - a.value) * (time_s - a.time_s) / span;
}

// Names the step from key a to key b on the twelve-position wheel. The labels are more than
// display text: key_compatibility() compares them as strings, so renaming one here without
// changing it there would drop the pair to the clash score.
std::string relation_label(const std::optional<contracts::CamelotKey>& a,
                           const std::optional<contracts::CamelotKey>& b) {
  if (!a || !b) return "unknown_key";
  // The remainder of a negative number is negative in C++, so 12 is added and the remainder taken
  // again. From 12 to 1 the difference is -11, which becomes step 1, and from 1 to 12 it is step
  // 11; both are neighbours.
  const int step = ((static_cast<int>(b->number) - static_cast<int>(a->number)) % 12 + 12) % 12;
  if (a->mode == b->mode) {
    if (step == 0) return "same_key";
    if (step == 1 || step == 11) return "adjacent_key";
    // Only the upward step counts. From 8 to 10 is step 2, but from 10 to 8 is step 10 and ends as
    // a clash.
    if (step == 2) return "energy_boost";
    return "key_clash";
  }
  if (step == 0) return "relative_key";
  // The two cases are one relation seen from either side: 8A to 11B is step 3 from mode A, and 11B
  // back to 8A is step 9 from mode B.
  if ((a->mode == contracts::CamelotMode::A && step == 3) || (a->mode == contracts::CamelotMode::B && step == 9))
    return "mood_shift";
  return "key_clash";
}

double key_compatibility(const std::optional<contracts::CamelotKey>& a,
                         const std::optional<contracts::CamelotKey>& b) {
  const std::string label = relation_label(a, b);
  // A missing key scores above a known clash (0.15) but below each of the matching relations, so
  // the ordering prefers an unknown key to a bad one.
  if (label == "unknown_key") return 0.325;
  if (label == "same_key") return 1.0;
  if (label == "adjacent_key") return 0.9;
  if (label == "relative_key") return 0.85;
  if (label == "energy_boost") return 0.6;
  if (label == "mood_shift") return 0.5;
  return 0.15;
}

json::Result<TimelineArrangement> TimelineArrangement::from_value(json::Value root) {
  {
    static constexpr std::string_view kFields[] = {"projectName", "masterBpm",   "mashupMode", "masterKey",
                                                   "tracks",      "transitions", "automation", "sampleClips"};
    json::Shape shape;
    shape.fields = kFields;
    shape.description = "struct TimelineArrangement";
    shape.allow_array = false;
    // Bits 2, 3, 5, 6 and 7 are optional, which leaves projectName, masterBpm and tracks as
    // required. A file without transitions, automation or sample clips loads with those lists at
    // their defaults.
    shape.optional = (1ull << 2) | (1ull << 3) | (1ull << 5) | (1ull << 6) | (1ull << 7);
    TimelineArrangement a;
    auto failure = json::read_fields(root, shape, [&](std::size_t f, json::Value x) -> FieldResult {
      switch (f) {
        case 0: return json::assign(a.project_name, x.to_string());
        case 1: return json::assign(a.master_bpm, x.to_f64());
        case 2: return json::assign(a.mashup_mode, x.to_bool());
        case 3:
          if (x.is_null()) return std::nullopt;
          return json::assign(a.master_key, x.to_string());
        case 4: return read_list(x, a.tracks, read_track_block);
        case 5: return read_list(x, a.transitions, read_transition);
        case 6: return read_list(x, a.automation, read_automation);
        default: return read_list(x, a.sample_clips, read_sample_clip);
      }
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    // Values are taken over as read: no start time is moved and no transition is made until
    // auto_align_phrases() is called.
    return a;
  }
}

json::Result<TimelineArrangement> TimelineArrangement::from_json(std::string_view text) {
  return json::read(text, [](json::Value root) { return from_value(root); });
}

// dump() throws for strings that are not valid UTF-8, so the names and paths held here have to be
// valid text.
std::string TimelineArrangement::to_json_text() const { return ordered_document(*this).dump(); }

// Goes through the text so that the value carries the same number forms as the saved file. The
// plain json type sorts its keys, so the document's order is lost here.
nlohmann::json TimelineArrangement::to_json_value() const { return nlohmann::json::parse(to_json_text()); }

double TimelineArrangement::render_bpm() const {
  // The tempo used for all beat arithmetic. It always lies in 60..240, so 60 / render_bpm() is
  // between 0.25 and 1 s and never divides by zero. A tempo of 300 becomes 240, while zero,
  // negative and non-finite values become 120.
  return std::isfinite(master_bpm) && master_bpm > 0.0 ? std::clamp(master_bpm, 60.0, 240.0) : 120.0;
}

// The end of the last block or unmuted clip, or 0 when there is none. Muted clips are left out, so
// muting the last clip can shorten the result.
double TimelineArrangement::length_s() const {
  double end = 0.0;
  for (const auto& t : tracks) end = std::max(end, t.end_s());
  for (const auto& c : sample_clips)
    if (!c.muted) end = std::max(end, c.start_s + c.duration_s);
  return end;
}

// Walks the tracks in list order, not in order of start time, and places each one against its
// predecessor. Since the predecessor was moved in the previous round, one change carries through
// the rest of the chain. Transitions are rebuilt from nothing, one per neighbouring pair.
void TimelineArrangement::auto_align_phrases(std::uint32_t phrase_beats) {
  const double beat_s = 60.0 / render_bpm();
  // A phrase has at least one beat, which keeps the divisions by phrase_s valid when 0 is passed.
  // At 120 BPM, 16 beats last 8 s.
  const double phrase_s = std::max<std::uint32_t>(phrase_beats, 1) * beat_s;
  // Cleared before the early return, so an arrangement without tracks does not keep old
  // transitions.
  transitions.clear();
  if (tracks.empty()) return;
  // Snaps to the nearest phrase: with 8 s phrases, 13 s moves to 16 s.
  tracks.front().start_s = std::max(0.0, std::round(tracks.front().start_s / phrase_s) * phrase_s);
  for (std::size_t i = 1; i < tracks.size(); ++i) {
    TimelineTrackBlock& out = tracks[i - 1];
    TimelineTrackBlock& in = tracks[i];
    const double out_end = out.end_s();
    // The incoming block enters at the outgoing one's mix-out point, on a phrase boundary of the
    // master grid; it never enters before the outgoing block starts nor after it ends.
    const double mix_out = std::clamp(out.mix_out_offset_s, 0.0, out.duration_s);
    // With 8 s phrases and a 200 s block starting at 0 with its mix-out at 188 s, 188 / 8 = 23.5
    // rounds up to 24, so the entry is 192 s. The order of the three corrections that follow
    // matters, as each works on the result of the one before.
    double entry = std::round((out.start_s + mix_out) / phrase_s) * phrase_s;
    // An early mix-out can round back to the block's own start. A mix-out at 2 s in a 30 s block
    // gives 0, which becomes the next phrase at 8 s.
    if (entry <= out.start_s) entry = std::min(out.start_s + phrase_s, out_end);
    // Rounding up can pass the end. For a 22 s block starting at 0 with its mix-out at 21 s, the
    // entry of 24 s falls back to 16 s, the last boundary inside the block.
    if (entry > out_end) entry = std::max(std::floor(out_end / phrase_s) * phrase_s, out.start_s);
    // Catches a block with no phrase boundary between its start and its end. A 5 s block starting
    // at 0 rounds to 8 s, falls back to 0 and ends here at 5 s, so the next track follows without
    // overlap.
    if (entry <= out.start_s) entry = out_end;
    in.start_s = entry;
    TimelineTransition t;
    t.id = "transition-" + std::to_string(i);
    t.from_track_id = out.track_id;
    t.to_track_id = in.track_id;
    t.relation = relation_label(out.camelot, in.camelot);
    // Whatever is left of the outgoing block after the entry. In the 200 s example that is 8 s, or
    // 16 beats at 120 BPM; an entry exactly at the end leaves 0 and makes the move a cut.
    const double overlap_s = std::max(out_end - entry, 0.0);
    t.move = overlap_s > 0.0 ? "phrase_blend" : "cut";
    // Counted from the outgoing block's start and taken from the snapped entry, not from the
    // stored offset: 192 s at 120 BPM is beat 384. mix_in_beat, by contrast, comes from the
    // incoming block's own offset.
    t.mix_out_beat = (entry - out.start_s) / beat_s;
    t.mix_in_beat = std::max(in.mix_in_offset_s, 0.0) / beat_s;
    t.overlap_beats = overlap_s / beat_s;
    t.score = pair_compatibility(out, in);
    transitions.push_back(std::move(t));
  }
}

// Scores the tracks in their current order without reading the transitions, so it is valid before
// any alignment. Fewer than two tracks have no pair to score and give 1.
float TimelineArrangement::harmonic_score() const {
  if (tracks.size() < 2) return 1.0f;
  double sum = 0.0;
  for (std::size_t i = 1; i < tracks.size(); ++i) sum += pair_compatibility(tracks[i - 1], tracks[i]);
  return static_cast<float>(sum / static_cast<double>(tracks.size() - 1));
}

// Orders the tracks greedily: it starts with the calmest one and repeatedly appends the best match
// for the last track placed. Each choice is final, so the total need not be the best possible.
// Fewer than three tracks keep their order, but are still aligned.
float TimelineArrangement::harmonize_sequence() {
  if (tracks.size() >= 3) {
    // NaN compares false with everything, which would break the ordering min_element requires, so
    // such values are replaced before comparing.
    const auto finite_or = [](double v, double fallback) { return std::isfinite(v) ? v : fallback; };
    std::vector<TimelineTrackBlock> rest = std::move(tracks);
    tracks.clear();
    // The lowest energy opens the set and a tie goes to the lower tempo. If that ties as well, the
    // earlier track wins, as min_element returns the first minimum.
    auto first = std::min_element(rest.begin(), rest.end(), [&](const auto& a, const auto& b) {
      const double ea = finite_or(a.energy, 5.0), eb = finite_or(b.energy, 5.0);
      if (ea != eb) return ea < eb;
      return finite_or(a.bpm, 0.0) < finite_or(b.bpm, 0.0);
    });
    // The order is replayed from time 0: each block keeps its length, the alignment below sets
    // the entries.
    double start = std::min_element(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
                     return a.start_s < b.start_s;
                   })->start_s;
    // The block is moved out before its emptied slot is erased. The erase invalidates iterators
    // into `rest`, so both `first` and the search for the earliest start must be finished with by
    // then.
    tracks.push_back(std::move(*first));
    rest.erase(first);
    while (!rest.empty()) {
      const TimelineTrackBlock& last = tracks.back();
      auto best = rest.begin();
      // Lies below each possible score, so the first candidate is always accepted and `best`
      // points at a scored track.
      double best_score = -1.0;
      for (auto it = rest.begin(); it != rest.end(); ++it) {
        const double s = pair_compatibility(last, *it);
        // The strict comparison lets the earlier track win a tie, which makes the result
        // repeatable for the same input order.
        if (s > best_score) {
          best_score = s;
          best = it;
        }
      }
      tracks.push_back(std::move(*best));
      rest.erase(best);
    }
    // The new opener takes over the earliest start of the old layout, whichever track held it. The
    // alignment then snaps it, so 5 s becomes 8 s at 120 BPM.
    tracks.front().start_s = start;
  }
  // Needed after each reordering, because start times and transitions still describe the old
  // sequence. It also fills the scores averaged below.
  auto_align_phrases(16);
  if (transitions.empty()) return 1.0f;
  double sum = 0.0;
  for (const auto& t : transitions) sum += t.score;
  return static_cast<float>(sum / static_cast<double>(transitions.size()));
}

// Maps the arrangement onto four decks: the first two tracks in list order go to A and B, later
// ones are queued, and the first two unmuted clips go to C and D. Decks without content stay
// unset. The master tempo is passed on as stored, while beats are counted at render_bpm().
LiveDeckHandoff TimelineArrangement::build_perform_live_bridge() const {
  LiveDeckHandoff h;
  h.master_bpm = master_bpm;
  if (!tracks.empty()) h.deck_a_track_id = tracks[0].track_id;
  if (tracks.size() > 1) h.deck_b_track_id = tracks[1].track_id;
  for (std::size_t i = 2; i < tracks.size(); ++i) h.queued_track_ids.push_back(tracks[i].track_id);
  // Pointers into sample_clips spare copying the clips. They are used only inside this call,
  // during which the list does not change.
  std::vector<const SampleLaneClip*> live;
  for (const auto& c : sample_clips)
    if (!c.muted) live.push_back(&c);
  if (!live.empty()) h.deck_c_sample_id = live[0]->id;
  if (live.size() > 1) h.deck_d_sample_id = live[1]->id;
  const double beat_s = 60.0 / render_bpm();
  // Stays null when no transition joins these two tracks, for instance before the first alignment.
  // It points into `transitions` and must not outlive this call.
  const TimelineTransition* first = nullptr;
  if (h.deck_a_track_id && h.deck_b_track_id)
    for (const auto& t : transitions)
      if (t.from_track_id == *h.deck_a_track_id && t.to_track_id == *h.deck_b_track_id) {
        first = &t;
        break;
      }
  if (first) {
    h.mix_out_beat_a = first->mix_out_beat;
    h.mix_in_beat_b = first->mix_in_beat;
    h.transition_move = first->move;
  } else if (!tracks.empty()) {
    // Without a transition the beat comes from the stored offset, limited to the block, and not
    // from a snapped entry. An offset of 188 s at 120 BPM gives beat 376.
    h.mix_out_beat_a = std::clamp(tracks[0].mix_out_offset_s, 0.0, tracks[0].duration_s) / beat_s;
    h.mix_in_beat_b = tracks.size() > 1 ? std::max(tracks[1].mix_in_offset_s, 0.0) / beat_s : 0.0;
    h.transition_move = tracks.size() > 1 ? "phrase_blend" : "none";
  } else {
    h.transition_move = "none";
  }
  return h;
}

// Writes a title line and then one line per track, such as "01:15 02. Title (124.0 BPM, 8A)". An
// empty title falls back to the track id, so no line is left without a name.
std::string TimelineArrangement::export_timestamped_tracklist() const {
  std::string out = (project_name.empty() ? std::string("Untitled mix") : project_name) + "\n";
  std::vector<std::size_t> order(tracks.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices and not tracks: the list order has its own meaning for alignment and decks and
  // must not change here. Tracks with equal starts keep their list order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tracks[a].start_s < tracks[b].start_s; });
  std::size_t number = 0;
  for (std::size_t i : order) {
    const auto& t = tracks[i];
    char head[64];
    std::snprintf(head, sizeof head, "%s %02zu. ", clock_text(t.start_s).c_str(), ++number);
    char tempo[48];
    // snprintf cuts the text at the buffer size, so an extremely large tempo is shortened and
    // cannot overrun the buffer.
    std::snprintf(tempo, sizeof tempo, "%.1f BPM", std::isfinite(t.bpm) ? t.bpm : 0.0);
    out += head + (t.title.empty() ? t.track_id : t.title) + " (" + tempo + ", " +
           (t.camelot_text ? *t.camelot_text : std::string("key unknown")) + ")\n";
  }
  return out;
}

// Describes a video without rendering it. Size, frame rate and scene are copied from the arguments
// unchecked, so the caller has to pass usable values.
TimelineVideoExportManifest TimelineArrangement::build_video_export_manifest(std::uint32_t width, std::uint32_t height,
                                                                             std::uint32_t fps,
                                                                             TimelineVideoScene scene) const {
  TimelineVideoExportManifest m;
  m.project_name = project_name;
  m.width = width;
  m.height = height;
  m.fps = fps;
  // Covers unmuted sample clips as well as tracks, so the video can run on after the last track
  // has ended.
  m.duration_s = length_s();
  m.scene = scene;
  std::vector<std::size_t> order(tracks.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return tracks[a].start_s < tracks[b].start_s; });
  for (std::size_t i : order) {
    const auto& t = tracks[i];
    const std::string name = t.title.empty() ? t.track_id : t.title;
    // Each chapter starts where its track starts, even if the previous one is still fading under
    // it. The label is "Artist - Title", or the name alone when no artist is known.
    m.chapter_markers.emplace_back(t.start_s, t.artist.empty() ? name : t.artist + " - " + name);
  }
  return m;
}

// ---- Report forms --------------------------------------------------------------------------------

namespace {
// An unset value becomes an explicit null, so the key is present in the report either way.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
}  // namespace

nlohmann::json LiveDeckHandoff::to_json() const {
  return nlohmann::json{{"deckATrackId", optional_text(deck_a_track_id)},
                        {"deckBTrackId", optional_text(deck_b_track_id)},
                        {"deckCSampleId", optional_text(deck_c_sample_id)},
                        {"deckDSampleId", optional_text(deck_d_sample_id)},
                        {"queuedTrackIds", queued_track_ids},
                        {"masterBpm", master_bpm},
                        {"mixOutBeatA", mix_out_beat_a},
                        {"mixInBeatB", mix_in_beat_b},
                        {"transitionMove", transition_move}};
}

// The speed factor goes through finite_or_zero() because JSON has no number form for infinity or
// NaN.
nlohmann::json TimelineRenderReport::to_json() const {
  return nlohmann::json{{"outputPath", output_path},
                        {"durationS", duration_s},
                        {"sampleRate", sample_rate},
                        {"bitsPerSample", bits_per_sample},
                        {"peakAmplitude", static_cast<double>(peak_amplitude)},
                        {"tracksMixed", tracks_mixed},
                        {"sampleClipsMixed", sample_clips_mixed},
                        {"realtimeSpeedFactor", finite_or_zero(realtime_speed_factor)}};
}

nlohmann::json TimelineAudioBundleReport::to_json() const {
  return nlohmann::json{{"outputPath", output_path},
                        {"flacPath", optional_text(flac_path)},
                        {"mp3Path", optional_text(mp3_path)},
                        {"encodedWithFfmpeg", encoded_with_ffmpeg},
                        {"encoder", encoder},
                        {"sampleRate", sample_rate},
                        {"durationS", duration_s},
                        {"bytesWritten", bytes_written},
                        {"realtimeSpeedFactor", finite_or_zero(realtime_speed_factor)}};
}

namespace {
// The order has to follow the numeric values of TimelineVideoScene, because the functions below
// convert between index and scene by casting. The names are also what scene_from_name() accepts,
// so a renamed scene is no longer found under its old name.
constexpr std::string_view kSceneNames[] = {"obsidian_prism_tunnel", "liquid_chrome_cymatics", "kinetic_laser_grid",
                                            "spectral_horizon", "synced_lyrics_stage"};
}

// The remainder keeps the index inside the five names even for a value cast from outside the
// enumeration. Adding a scene means changing the 5 here and in the loop below.
std::string_view scene_name(TimelineVideoScene scene) { return kSceneNames[static_cast<std::size_t>(scene) % 5]; }

// Matches the exact name, including case. An unknown name gives nullopt, which leaves the choice
// of a fallback to the caller.
std::optional<TimelineVideoScene> scene_from_name(std::string_view name) {
  for (std::size_t i = 0; i < 5; ++i)
    if (kSceneNames[i] == name) return static_cast<TimelineVideoScene>(i);
  return std::nullopt;
}

nlohmann::json TimelineVideoExportManifest::to_json() const {
  nlohmann::json markers = nlohmann::json::array();
  // Each marker is a two-element array of start time and label, such as [75.0, "Artist - Title"].
  for (const auto& [s, label] : chapter_markers) markers.push_back(nlohmann::json::array({s, label}));
  return nlohmann::json{{"projectName", project_name}, {"width", width},
                        {"height", height},            {"fps", fps},
                        {"durationS", duration_s},     {"scene", std::string(scene_name(scene))},
                        {"chapterMarkers", markers}};
}

// Holds the same fields as to_json(), but ordered_json keeps them in the order written here. A
// field added to one of the two has to be added to the other by hand.
std::string TimelineVideoExportManifest::to_pretty_text() const {
  nlohmann::ordered_json markers = nlohmann::ordered_json::array();
  for (const auto& [s, label] : chapter_markers) markers.push_back(nlohmann::ordered_json::array({s, label}));
  const nlohmann::ordered_json doc{{"projectName", project_name}, {"width", width},
                                   {"height", height},            {"fps", fps},
                                   {"durationS", duration_s},     {"scene", std::string(scene_name(scene))},
                                   {"chapterMarkers", markers}};
  return doc.dump(2) + "\n";
}

// Embeds the whole manifest next to the render result, so a reader of the report needs no second
// file. manifestPath is null when no path is set.
nlohmann::json TimelineVideoRenderReport::to_json() const {
  return nlohmann::json{{"outputPath", output_path},
                        {"manifestPath", optional_text(manifest_path)},
                        {"renderedMp4", rendered_mp4},
                        {"encoder", encoder},
                        {"width", width},
                        {"height", height},
                        {"fps", fps},
                        {"durationS", duration_s},
                        {"bytesWritten", bytes_written},
                        {"scene", std::string(scene_name(scene))},
                        {"manifest", manifest.to_json()}};
}

// Creates the folder, then writes through an AtomicFile. Each failure returns at once, so
// commit(), which puts the file in place at `path`, is reached only after the whole text has been
// written. The messages name the step and the path.
io::IoStatus write_timeline_text_file(const std::string& path, std::string_view text) {
  if (auto ec = io::create_parent_folders(path)) return io::IoError::os(ec, "cannot create the folder of " + path + ": " + ec.message());
  io::AtomicFile file;
  if (auto ec = file.open(path)) return io::IoError::os(ec, "cannot create " + path + ": " + ec.message());
  if (auto ec = file.write(text.data(), text.size())) return io::IoError::os(ec, "cannot write " + path + ": " + ec.message());
  if (auto ec = file.commit()) return io::IoError::os(ec, "cannot replace " + path + ": " + ec.message());
  return io::Ok{};
}

}  // namespace kavrel::engine::timeline
