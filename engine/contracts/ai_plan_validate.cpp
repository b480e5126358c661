/*
 * Checks the values of a request that has already been read and reports the first broken rule as a
 * field path and a message. validate goes through the settings of the whole set first and then
 * hands each track to validate_track, sharing one set of seen ids across the calls. range covers
 * the inclusive numeric limits and prints them with bound_text. The order of the checks decides
 * which error a caller sees when several rules are broken.
 */
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_set>

#include "contracts/ai_plan.h"
#include "contracts/text_util.h"

namespace kavrel::contracts {
namespace {

// The largest finite single-precision value, held as a double so that double fields can be
// compared with it before any narrowing.
constexpr double kF32Max = 3.4028234663852886e38;
// Half the smallest single-precision value: a positive tempo at or below it is 0 in f32.
constexpr double kSmallestTempo = 7.006492321624085e-46;

constexpr std::size_t kMaxTracks = 5000;
constexpr std::size_t kMaxPromptChars = 2000;
constexpr std::size_t kMaxPhases = 12;
constexpr std::size_t kMaxIdBytes = 64;

// Shortest text that reads back to the same double, written without exponent (its shortest
// digits, then zeros) and without a fraction when whole.
std::string bound_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // The scientific form always has an exponent, so 'e' is found. 720 is written as 7.2e+02, which
  // leaves digits "72" and exponent 2.
  const std::size_t e = sci.find('e');
  std::string digits;
  bool negative = false;
  for (const char c : sci.substr(0, e)) {
    if (c == '-') negative = true;
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars refuses a leading plus sign, so it is skipped; a minus sign is read as part of the
  // number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  // digits d0 d1 d2 ... stand for d0.d1d2... x 10^exponent
  std::string out = negative ? "-" : "";
  // Three layouts follow. 0.25 has digits "25" and point 0, giving "0.25"; 720 has "72" and point
  // 3, so one zero is added; 12.5 has "125" and point 2, so the decimal point falls inside the
  // digits.
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

RequestError invalid(std::string field, std::string message) {
  return RequestError{std::move(field), std::move(message)};
}

// Both ends are allowed. The float fields passed in widen to double exactly, so this gives the
// right answer at limits a float can hold exactly, such as 0.25 or 6.
std::optional<RequestError> range(std::string field, double v, double low, double high) {
  if (std::isfinite(v) && low <= v && v <= high) return std::nullopt;
  return invalid(std::move(field), "must be finite in " + bound_text(low) + "..=" + bound_text(high));
}

// For example, list "tracks", index 3 and key "bpm" give "tracks[3].bpm".
std::string indexed(std::string_view list, std::size_t i, std::string_view key) {
  return std::string(list) + "[" + std::to_string(i) + "]." + std::string(key);
}

std::optional<RequestError> validate_track(const SetPlanTrack& t, std::size_t i,
                                           std::unordered_set<std::string_view>& seen) {
  const auto field = [i](std::string_view key) { return indexed("tracks", i, key); };
  if (t.id.empty() || t.id.size() > kMaxIdBytes) {
    return invalid(field("id"), "must contain 1..=64 UTF-8 bytes");
  }
  // The set holds views into the ids of the request, so the tracks must stay unchanged while it is
  // in use. The second of two equal ids is the one reported.
  if (!seen.insert(t.id).second) return invalid(field("id"), "duplicate track id");
  if (auto e = range(field("durationS"), t.duration_s, 0.0, kF32Max)) return e;
  if (t.bpm) {
    if (auto e = range(field("bpm"), *t.bpm, -kF32Max, kF32Max)) return e;
    // Zero and negative tempos pass. 1e-46 is refused because it would turn into 0 in single
    // precision, while 1e-45 still rounds to a value above 0.
    if (*t.bpm > 0.0 && !(*t.bpm > kSmallestTempo)) {
      return invalid(field("bpm"), "positive tempo must be representable in the planner");
    }
  }
  // Pointers to the optionals let one loop apply the same 0 to 1 rule; the array order is the
  // order of reporting. In the loop, *value is the optional and **value its number.
  const std::pair<std::string_view, const std::optional<float>*> unit_values[] = {
      {"energy", &t.energy}, {"keyConfidence", &t.key_confidence}, {"energyConfidence", &t.energy_confidence}};
  for (const auto& [key, value] : unit_values) {
    if (*value) {
      if (auto e = range(field(key), **value, 0.0, 1.0)) return e;
    }
  }
  if (t.rating > 5) return invalid(field("rating"), "must be 0..=5");
  if (t.popularity_tier && *t.popularity_tier > 3) {
    return invalid(field("popularityTier"), "must be 0..=3");
  }
  if (t.vocal) {
    if (auto e = range(field("vocal.confidence"), t.vocal->confidence, 0.0, 1.0)) return e;
  }
  return std::nullopt;
}

}  // namespace

std::string RequestError::to_string() const { return field + ": " + message; }

std::optional<RequestError> SetPlanRequest::validate() const {
  if (schema_version != 1) return invalid("schemaVersion", "must be 1");
  if (tracks.empty() || tracks.size() > kMaxTracks) {
    return invalid("tracks", "must contain 1..=5000 tracks");
  }
  if (utf8_length(prompt) > kMaxPromptChars) {
    return invalid("prompt", "must contain at most 2000 characters");
  }
  if (auto e = range("targetMinutes", target_minutes, 5.0, 720.0)) return e;
  // The upper end is excluded, which range can't express: with 60 minutes, 3599.9 passes and 3600
  // doesn't. targetMinutes was checked just before, so the product is finite.
  if (!std::isfinite(arc_start_second) || arc_start_second < 0.0 ||
      !(arc_start_second < static_cast<double>(target_minutes) * 60.0)) {
    return invalid("arcStartSecond", "must be finite and in [0, targetMinutes * 60)");
  }
  {
    std::uint32_t seen = 0;
    for (const Mood m : moods) {
      // One bit per mood: Groovy has value 1 and uses bit 0b10, so meeting it again finds the bit
      // set. The 11 moods fit easily in 32 bits.
      const std::uint32_t bit = 1u << static_cast<unsigned>(m);
      if (seen & bit) return invalid("moods", "duplicates are not allowed");
      seen |= bit;
    }
  }
  if (phases.size() > kMaxPhases) return invalid("phases", "at most 12 entries");
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const SetPhase& p = phases[i];
    if (auto e = range(indexed("phases", i, "share"), p.share, 0.25, 2.0)) return e;
    if (p.target_energy) {
      const float v = *p.target_energy;
      // The limits are floats on purpose to match the field: 0.98f is slightly above the double
      // 0.98, so range would refuse a request for exactly 0.98.
      if (!std::isfinite(v) || !(0.2f <= v && v <= 0.98f)) {
        return invalid(indexed("phases", i, "targetEnergy"), "must be finite in 0.20..=0.98");
      }
    }
    if (p.bpm_lift) {
      if (auto e = range(indexed("phases", i, "bpmLift"), *p.bpm_lift, -4.0, 6.0)) return e;
    }
  }
  if (auto e = range("surprise", surprise, 0.0, 1.0)) return e;
  if (auto e = range("harmony.keyPriority", harmony.key_priority, 0.0, 1.0)) return e;
  if (auto e = range("harmony.bpmTolerance", harmony.bpm_tolerance, 1.0, 6.0)) return e;
  if (clock_start_hour && *clock_start_hour > 23) return invalid("clockStartHour", "must be 0..=23");
  // One set serves all tracks, since ids must be unique across the whole list.
  std::unordered_set<std::string_view> seen_ids;
  seen_ids.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (auto e = validate_track(tracks[i], i, seen_ids)) return e;
  }
  return std::nullopt;
}

}  // namespace kavrel::contracts
