/*
 * Turns one contract track into a crate row, a grade for each fact and, if needed, a reason for
 * exclusion. Each input is checked on its own: a missing or invalid value keeps the row's neutral
 * default and is graded Unknown, so one bad field does not spoil the others. The artist and title
 * become hashes that identify the song, using the family rule from crowd memory. Tempo and lane
 * must be settled before the lane energy, which is computed from both.
 */
#include "set_plan/grading.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "contracts/camelot.h"
#include "set_plan/crowd_memory.h"
#include "set_plan/style_lane_table.h"
#include "set_plan/text.h"

namespace kavrel::engine::set_plan {
namespace {

using contracts::FactGrade;

// Halfway between the largest float and 2^128: from here on a double rounds to infinity.
constexpr double kF32Overflow = 340282356779733661637539395458142568448.0;

// A confidence that the analysis measured, or the fallback with an estimated grade.
std::pair<float, FactGrade> confidence(const std::optional<float>& given, bool analysed,
                                       float fallback) {
  // A given confidence counts only if the track was analysed and the value lies in 0..1; otherwise
  // both the number and its grade drop to the fallback.
  if (given && std::isfinite(*given) && *given >= 0.0f && *given <= 1.0f && analysed)
    return {*given, FactGrade::Measured};
  return {fallback, FactGrade::Estimated};
}

// The search resumes behind the inserted text, so a replacement that contains the pattern cannot
// be replaced again. The pattern must not be empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Expects lower-case text, since the joiners are matched literally. "a & b feat. c" becomes "a ,
// b,c" and then a, b and c; repeated names are kept once.
std::vector<std::string> split_artists(const std::string& artist) {
  std::string copy = artist;
  replace_all(copy, "&", ",");
  for (std::string_view joiner : {" x ", " feat. ", " ft. ", " vs "}) replace_all(copy, joiner, ",");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= allows one last empty part after a trailing comma, which is ignored; start then passes
  // the size and ends the loop.
  while (start <= copy.size()) {
    std::size_t end = copy.find(',', start);
    if (end == std::string::npos) end = copy.size();
    const std::string_view part = trim(std::string_view(copy).substr(start, end - start));
    if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end())
      parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

}  // namespace

// C++ leaves converting a finite double beyond float's range undefined, so those values are
// handled by hand below. Infinity and NaN convert directly.
float to_f32(double v) noexcept {
  if (!std::isfinite(v) || std::fabs(v) <= static_cast<double>(FLT_MAX))
    return static_cast<float>(v);
  // Rounds as nearest rounding would: 3.4028235e38 becomes FLT_MAX, while 3.41e38 becomes
  // infinity.
  if (std::fabs(v) < kF32Overflow) return std::copysign(FLT_MAX, static_cast<float>(v > 0 ? 1 : -1));
  return std::copysign(INFINITY, static_cast<float>(v > 0 ? 1 : -1));
}

GradedTrack grade_track(const contracts::SetPlanTrack& t) {
  GradedTrack g;
  CrateRow& r = g.row;
  contracts::TrackFacts& f = g.facts;
  r.id = t.id;
  f.track_id = t.id;

  // Tempo.
  const float bpm = t.bpm ? to_f32(*t.bpm) : 0.0f;
  // Tests the narrowed value, so a tiny positive double that becomes 0 as a float counts as
  // unknown.
  if (t.bpm && std::isfinite(bpm) && bpm > 0.0f) {
    r.bpm = r.bpm_in = r.bpm_out = bpm;
    f.bpm = t.analysed ? FactGrade::Measured : FactGrade::Estimated;
  } else {
    f.bpm = FactGrade::Unknown;
  }

  // Key.
  std::optional<contracts::CamelotKey> key;
  if (t.camelot) {
    // Text that does not parse is treated like a missing key: key_number stays 0.
    if (auto parsed = contracts::CamelotKey::parse(*t.camelot)) key = *parsed;
  }
  if (key) {
    r.key_number = key->number;
    r.key_mode = key->mode == contracts::CamelotMode::A ? 1 : 0;
    // Number and grade are assigned together, so the row and the facts cannot disagree.
    std::tie(r.key_confidence, f.key) = confidence(t.key_confidence, t.analysed, 0.35f);
  } else {
    f.key = FactGrade::Unknown;
  }

  // Energy.
  if (t.energy && std::isfinite(*t.energy) && *t.energy >= 0.0f && *t.energy <= 1.0f) {
    // 0 is a valid energy and also the default, so only the grade tells a silent 0 from a missing
    // value.
    r.energy = *t.energy;
    std::tie(r.energy_confidence, f.energy) = confidence(t.energy_confidence, t.analysed, 0.3f);
  } else {
    f.energy = FactGrade::Unknown;
  }

  // Vocal.
  if (t.vocal && std::isfinite(t.vocal->confidence) && t.vocal->confidence >= 0.0f &&
      t.vocal->confidence <= 1.0f) {
    // The cast translates nothing: the contract's numbers must match those of VocalClass.
    r.vocal_class = static_cast<VocalClass>(t.vocal->vocal_class);
    r.vocal_confidence = t.vocal->confidence;
    f.vocal = t.vocal->confidence >= 0.7f ? FactGrade::Measured : FactGrade::Estimated;
  } else {
    r.vocal_class = VocalClass::Unknown;
    f.vocal = FactGrade::Unknown;
  }

  r.rating = std::min<std::uint8_t>(t.rating, 5);

  const float duration = to_f32(t.duration_s);
  // NaN, infinite and negative durations become 0, which the length check at the end then
  // excludes.
  r.duration_s = std::isfinite(t.duration_s) && t.duration_s >= 0.0 && std::isfinite(duration)
                     ? duration
                     : 0.0f;

  // Artists and song identity.
  const std::string artist = unicode_lower(trim(t.artist));
  const std::vector<std::string> artists = split_artists(artist);
  for (const auto& a : artists) r.artist_hashes.push_back(fnv1a32(a));
  const std::string family = crowd_memory::normalize_song_family(t.title);
  if (!artist.empty() && !family.empty() && !artists.empty()) {
    // Hashes the whole artist text, not the split names, so "a & b" and "b & a" are different
    // songs. "Losing It" and "Losing It (Extended Mix)" by one artist share a hash.
    r.song_hashes.push_back(fnv1a32(artist + "|" + family));
    r.identity_known = true;
    r.flags = 0;
  } else {
    r.identity_known = false;
    // Both branches assign flags outright, so other bits can only be added after this point.
    r.flags = track_flag::kIdentityUnknown;
  }

  // Style lane and the energy it suggests.
  r.lane = style_lane_table::lane(t.genre).lane;
  const LanePrior prior = lane_prior(r.lane);
  float lane_energy = prior.base_energy;
  // Tempo shifts the energy by 0.01 per BPM and at most 0.06: 4 BPM above the lane's centre adds
  // 0.04, 10 BPM adds 0.06.
  if (r.bpm > 0.0f) lane_energy += std::clamp(r.bpm - prior.centre_bpm, -6.0f, 6.0f) * 0.01f;
  r.lane_energy = std::clamp(lane_energy, 0.0f, 1.0f);

  r.base_score = 5.0f;
  r.familiarity = 0.5f;
  r.pitch_offset = -128;
  r.preview_flag_a = -1;
  r.preview_flag_b = -1;

  // The first reason wins, so a short track without a tempo reports "bpm_unknown". The length is
  // tested on both values because a NaN input passes the first comparison and is caught only by
  // the row's 0.
  if (!(r.bpm > 0.0f))
    g.excluded = contracts::ExcludedTrack{t.id, "bpm_unknown"};
  else if (t.duration_s < 30.0 || r.duration_s < 30.0f)
    g.excluded = contracts::ExcludedTrack{t.id, "too_short"};
  return g;
}

}  // namespace kavrel::engine::set_plan
