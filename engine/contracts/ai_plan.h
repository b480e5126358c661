#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/enum_text.h"
#include "contracts/expected.h"

namespace kavrel::contracts {

namespace json {
struct Error;
}

// ---- Set-plan request ----

enum class Mood : std::uint8_t {
  Deep, Groovy, Vocal, Melodic, Driving, Dark, Disco, Afro, Anthems, HouseParty, Sensual
};
enum class PhaseKind : std::uint8_t {
  WarmUp, FloorInvite, FloorBopping, PeakTime, HousePartyRock, SensualSlowBurn, IntimateHeat,
  LateNightRollers, ClosingDescent
};
enum class PlanStyle : std::uint8_t { Smooth, Club, PeakTime, LongBlend };
enum class PlanPace : std::uint8_t { Fast, Club, LongBlends };
enum class Occasion : std::uint8_t {
  ClubNight8To2, WarmToPeakToClose, HouseParty, DateNightSensual, WarmToPeak, PeakToClose
};
enum class Curation : std::uint8_t { HitsOnly, ChartsAndClub, DeepCrate };
enum class KeyStyle : std::uint8_t { Safe, Balanced, Mood };
enum class VocalKind : std::uint8_t { None, Light, Vocal, Lead };

template <>
struct EnumTexts<Mood> {
  static constexpr std::array<std::string_view, 11> texts{
      "deep", "groovy", "vocal", "melodic", "driving", "dark", "disco", "afro", "anthems",
      "house_party", "sensual"};
};
template <>
struct EnumTexts<PhaseKind> {
  static constexpr std::array<std::string_view, 9> texts{
      "warm_up", "floor_invite", "floor_bopping", "peak_time", "house_party_rock",
      "sensual_slow_burn", "intimate_heat", "late_night_rollers", "closing_descent"};
};
template <>
struct EnumTexts<PlanStyle> {
  static constexpr std::array<std::string_view, 4> texts{"smooth", "club", "peak_time", "long_blend"};
};
template <>
struct EnumTexts<PlanPace> {
  static constexpr std::array<std::string_view, 3> texts{"fast", "club", "long_blends"};
};
template <>
struct EnumTexts<Occasion> {
  static constexpr std::array<std::string_view, 6> texts{
      "club_night_8_to_2", "warm_to_peak_to_close", "house_party", "date_night_sensual",
      "warm_to_peak", "peak_to_close"};
};
template <>
struct EnumTexts<Curation> {
  static constexpr std::array<std::string_view, 3> texts{"hits_only", "charts_and_club", "deep_crate"};
};
template <>
struct EnumTexts<KeyStyle> {
  static constexpr std::array<std::string_view, 3> texts{"safe", "balanced", "mood"};
};
template <>
struct EnumTexts<VocalKind> {
  static constexpr std::array<std::string_view, 4> texts{"none", "light", "vocal", "lead"};
};

struct VocalFact {
  VocalKind vocal_class = VocalKind::None;  // key "class"
  float confidence = 0.0f;
};

struct SetPhase {
  PhaseKind kind = PhaseKind::WarmUp;
  float share = 1.0f;
  std::optional<float> target_energy;
  std::optional<float> bpm_lift;
};

struct Harmony {
  KeyStyle key_style = KeyStyle::Balanced;
  float key_priority = 0.5f;
  float bpm_tolerance = 6.0f;
};

struct SetPlanTrack {
  std::string id;
  std::string uri;
  std::string title;
  std::string artist;
  std::optional<std::string> genre;
  double duration_s = 0.0;
  std::optional<double> bpm;
  std::optional<std::string> camelot;  // as the library holds it; not parsed here
  std::optional<float> energy;
  std::uint8_t rating = 0;
  bool analysed = false;
  std::optional<float> key_confidence;
  std::optional<float> energy_confidence;
  std::optional<VocalFact> vocal;
  std::optional<std::uint8_t> popularity_tier;
};

// The first rule a request breaks: a path into the document and what is wrong.
struct RequestError {
  std::string field;
  std::string message;

  // field, ": ", message
  std::string to_string() const;
};

// Input of the set planner: candidate tracks and the brief for the set.
struct SetPlanRequest {
  std::uint16_t schema_version = 1;
  std::vector<SetPlanTrack> tracks;
  std::optional<std::string> start_track_id;
  std::vector<std::string> exclude;
  std::string prompt;
  float target_minutes = 0.0f;
  PlanStyle style = PlanStyle::Smooth;
  PlanPace pace = PlanPace::Fast;
  std::uint64_t seed = 0;
  double arc_start_second = 0.0;
  std::vector<Mood> moods;
  std::vector<SetPhase> phases;
  Curation curation = Curation::HitsOnly;
  float surprise = 0.25f;
  Harmony harmony;
  std::optional<Occasion> occasion;
  std::optional<std::uint8_t> clock_start_hour;

  // Reads the request document (types only; ranges are validate's). A failure's message names
  // every key on the way to the value that failed ("tracks: bpm: invalid type: ...").
  static Expected<SetPlanRequest, json::Error> deserialize(std::string_view text);

  // The first broken rule, in the documented order; nothing when the request may be planned.
  std::optional<RequestError> validate() const;
};

// ---- Set-plan response ----

// How a fact about a track is known.
enum class FactGrade : unsigned char { Measured, Estimated, Unknown };

std::string_view to_text(FactGrade grade) noexcept;

struct SetPlanChapter {
  std::string name;
  std::string role;
  double target_energy = 0.0;
  std::optional<double> target_bpm;
  std::vector<std::string> preferred_lanes;
  std::vector<std::string> track_keys;
  std::vector<std::string> alternatives;
  bool reset_before = false;
  std::vector<std::string> moment_tags;
};

struct TrackFacts {
  std::string track_id;
  FactGrade bpm = FactGrade::Unknown;
  FactGrade key = FactGrade::Unknown;
  FactGrade energy = FactGrade::Unknown;
  FactGrade vocal = FactGrade::Unknown;
};

struct ExcludedTrack {
  std::string track_id;
  std::string reason;  // snake_case reason code of the planner
};

struct PlanReason {
  std::string track_id;
  double link_score = 0.0;
  std::vector<std::string> reasons;
};

// Result of one successful set-planning run.
struct SetPlanResponse {
  std::vector<std::string> planned_order;
  std::vector<SetPlanChapter> chapters;
  double score = 0.0;
  std::vector<TrackFacts> facts;
  std::vector<ExcludedTrack> excluded;
  std::vector<PlanReason> why;
  std::vector<double> start_seconds;

  // The response as a document object (keys sorted by the document model; every key present,
  // empty arrays as [], a missing target tempo and every non-finite real as null).
  nlohmann::json serialize() const;
};

}  // namespace kavrel::contracts
