/*
 * Turns the DJ's set brief into what the planner and the wire request take, and keeps the crowd
 * memories on disk. An occasion text is trimmed and lower-cased, then matched against tables that
 * give its phases, its wire code and its fallback energies; the tables are function-local statics,
 * so references to their stages stay valid. Applying a preset fills a brief's phases, and
 * converting that brief to a night maps the phases to planner kinds, tempo lifts and energies from
 * 0.2 to 0.98. The memory store loads its list once at construction and rewrites the whole file
 * after each added memory.
 */
#include "autodj/setplan/set_brief.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "autodj/setplan/crowd_memory_store.h"
#include "state/stores/durable_file.h"
#include "state/stores/ordered_json_writer.h"

namespace kavrel::app {

namespace {

using PK = KavrelPhaseKind;
using PS = KavrelPhaseShare;
using Stages = std::vector<KavrelPhaseStage>;

// The id goes through Latin-1, so ids in the tables below have to stay plain ASCII.
KavrelPhaseStage stage(const char* id, PK kind, int energy, PS share) {
  return {QString::fromLatin1(id), kind, energy, share};
}

struct OccasionStages {
  const char* label;  // set shapes match exactly, lower-cased
  Stages stages;
};

// Labels are compared with text that has already been lower-cased, so a label with a capital
// letter here would never match. The list is built on the first call and not changed afterwards,
// which lets phasesForOccasion hand out references into it.
const std::vector<OccasionStages>& setShapeStages() {
  static const std::vector<OccasionStages> shapes{
      {"arch shape (classic)",
       {stage("gp_arch_1", PK::warmUp, 4, PS::standard), stage("gp_arch_2", PK::build, 7, PS::standard),
        stage("gp_arch_3", PK::peak, 9, PS::extended), stage("gp_arch_4", PK::groove, 7, PS::standard),
        stage("gp_arch_5", PK::closing, 5, PS::short_)}},
      {"up, up & away",
       {stage("gp_up_1", PK::warmUp, 5, PS::short_), stage("gp_up_2", PK::build, 7, PS::standard),
        stage("gp_up_3", PK::groove, 8, PS::standard), stage("gp_up_4", PK::peak, 9, PS::extended),
        stage("gp_up_5", PK::peak, 10, PS::long_)}},
      {"the rollercoaster",
       {stage("gp_rc_1", PK::build, 7, PS::standard), stage("gp_rc_2", PK::peak, 9, PS::standard),
        stage("gp_rc_3", PK::reset, 4, PS::short_), stage("gp_rc_4", PK::build, 8, PS::standard),
        stage("gp_rc_5", PK::peak, 10, PS::extended)}},
      {"the work-out",
       {stage("gp_wo_1", PK::warmUp, 5, PS::standard), stage("gp_wo_2", PK::groove, 6, PS::standard),
        stage("gp_wo_3", PK::reset, 5, PS::short_), stage("gp_wo_4", PK::build, 8, PS::standard),
        stage("gp_wo_5", PK::peak, 9, PS::extended)}},
      {"riding the waves",
       {stage("gp_wv_1", PK::groove, 6, PS::standard), stage("gp_wv_2", PK::peak, 8, PS::standard),
        stage("gp_wv_3", PK::deep, 5, PS::short_), stage("gp_wv_4", PK::peak, 9, PS::standard),
        stage("gp_wv_5", PK::groove, 6, PS::standard)}},
      {"flat / tracky set",
       {stage("gp_ft_1", PK::deep, 6, PS::standard), stage("gp_ft_2", PK::groove, 7, PS::extended),
        stage("gp_ft_3", PK::groove, 7, PS::extended), stage("gp_ft_4", PK::deep, 6, PS::standard)}},
  };
  return shapes;
}

// The index is unchecked and has to be 0 to 5. The order of the lists is tied to the numbers in
// phasesForOccasion: 0 peak to closing, 1 peak favorites, 2 club night, 3 house party, 4 late
// night, 5 warm-up to peak. Moving a list means changing its number there as well.
const Stages& listed(int which) {
  static const std::array<Stages, 6> lists{{
      {stage("ptc_1", PK::peak, 9, PS::extended), stage("ptc_2", PK::groove, 7, PS::standard),
       stage("ptc_3", PK::closing, 5, PS::standard)},
      {stage("pkf_1", PK::peak, 9, PS::long_), stage("pkf_2", PK::peak, 9, PS::extended)},
      {stage("cn_1", PK::warmUp, 4, PS::standard), stage("cn_2", PK::build, 6, PS::standard),
       stage("cn_3", PK::groove, 8, PS::standard), stage("cn_4", PK::peak, 9, PS::extended),
       stage("cn_5", PK::closing, 5, PS::short_)},
      {stage("hp_1", PK::build, 6, PS::standard), stage("hp_2", PK::groove, 8, PS::standard),
       stage("hp_3", PK::peak, 9, PS::extended), stage("hp_4", PK::groove, 8, PS::short_)},
      {stage("ln_1", PK::deep, 6, PS::standard), stage("ln_2", PK::groove, 7, PS::extended),
       stage("ln_3", PK::peak, 8, PS::standard), stage("ln_4", PK::closing, 6, PS::short_)},
      {stage("wtp_1", PK::warmUp, 4, PS::standard), stage("wtp_2", PK::build, 6, PS::standard),
       stage("wtp_3", PK::groove, 8, PS::standard), stage("wtp_4", PK::peak, 9, PS::extended)},
  }};
  return lists[static_cast<std::size_t>(which)];
}

// Keys are the occasion names exactly as written, capitals and punctuation included, since the
// lookup does not normalise. The values have a second use: isDefaultVibePrompt compares against
// them to tell a preset's prompt from one typed by the user, so rewording a value makes a brief
// that holds the old wording count as user-written.
const std::map<QString, QString>& vibePrompts() {
  static const std::map<QString, QString> prompts{
      {QStringLiteral("Club Night 8PM–2AM"),
       QStringLiteral("Warm up the room smoothly, build into peak-hour club anthems, and land a clean closing descent")},
      {QStringLiteral("Warm-Up → Peak → Close"),
       QStringLiteral("Build energy gradually toward peak hour with smooth harmonic blends")},
      {QStringLiteral("House Party"),
       QStringLiteral("High-energy crowd-pleasers, sing-along grooves, and peak party bangers with tight harmonic mixes")},
      {QStringLiteral("Late Night Groove"),
       QStringLiteral("Rolling late-night deep tech and club grooves built for long harmonic blends")},
      {QStringLiteral("Warm-Up to Peak"),
       QStringLiteral("Start deep and inviting, build steady momentum, and peak hard at the top of the set")},
      {QStringLiteral("Peak to Closing"),
       QStringLiteral("Open immediately with peak-time club weapons, transition into late-night rollers, and ease into a "
                      "smooth closing")},
      {QStringLiteral("Arch Shape (Classic)"),
       QStringLiteral("Classic Arch Shape: alternate flat groove rollers with peaky mood-spikers, peaking mid-set then "
                      "tapering gracefully")},
      {QStringLiteral("Up, Up & Away"),
       QStringLiteral("Up, Up and Away upward curve: build continuous energy and tempo momentum to blast the dancefloor")},
      {QStringLiteral("The Rollercoaster"),
       QStringLiteral("The Rollercoaster: build frenetic peaks then abruptly drop tempo and energy to reset crowd "
                      "physiology")},
      {QStringLiteral("The Work-Out"),
       QStringLiteral("The Work-Out marathon pacing: shift up in stepped gears with built-in breather plateaus")},
      {QStringLiteral("Riding the Waves"),
       QStringLiteral("Riding the Waves: gently undulate energy and tempo with pacing dips so the room never burns out")},
      {QStringLiteral("Flat / Tracky Set"),
       QStringLiteral("Flat / Tracky Set: maintain a locked hypnotic steady groove with long seamless EQ and filter "
                      "blends")},
  };
  return prompts;
}

// Plain substring test with case respected: callers pass normalised text, so the words have to be
// lower case.
bool briefTextHasAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.contains(QString::fromUtf8(w))) return true;
  return false;
}

QString normalisedText(const QString& text) { return text.trimmed().toLower(); }

// Maps the 1 to 10 scale to a fraction kept off both ends: 4 gives 0.4, 1 gives 0.2 instead of
// 0.1, and 10 gives 0.98 instead of 1.0.
double energyOf(int targetEnergy) { return std::clamp(targetEnergy / 10.0, 0.2, 0.98); }

// Keeps moods unique in the order they were first added, so "groovy" and "groove" chosen together
// give one entry.
void addMood(std::vector<SetPlanMood>& moods, SetPlanMood mood) {
  if (std::find(moods.begin(), moods.end(), mood) == moods.end()) moods.push_back(mood);
}

}  // namespace

// The enumerator's numeric value is the index here and in the three functions below. The entries
// follow the enumerators' order, and a new enumerator needs its entry in the same place, or the
// read goes past the array.
QString phaseKindLabel(KavrelPhaseKind kind) {
  static const char* const labels[] = {"Warm-Up", "Groove", "Build", "Peak", "Deep", "Reset", "Closing"};
  return QString::fromLatin1(labels[static_cast<int>(kind)]);
}
QString phaseShareLabel(KavrelPhaseShare share) {
  static const char* const labels[] = {"Short", "Std", "Ext", "Long"};
  return QString::fromLatin1(labels[static_cast<int>(share)]);
}
// Relative length weight with the standard share as 1.0; nightFromBrief copies it into the planned
// phase, so an extended peak weighs 1.35 against 1.0 for a standard build.
double phaseShareFactor(KavrelPhaseShare share) {
  static const double factors[] = {0.75, 1.0, 1.35, 1.65};
  return factors[static_cast<int>(share)];
}
QString mixPaceLabel(KavrelMixPace pace) {
  static const char* const labels[] = {"Relaxed", "Club", "Quick"};
  return QString::fromLatin1(labels[static_cast<int>(pace)]);
}

// Works on a copy and leaves the stage itself alone; an absent argument keeps the old value, and
// id and share carry over. A new energy is limited to 1 to 10, so 12 becomes 10, while an existing
// one is not checked again.
KavrelPhaseStage KavrelPhaseStage::with(std::optional<KavrelPhaseKind> newKind, std::optional<int> newEnergy) const {
  KavrelPhaseStage next = *this;
  if (newKind) next.kind = *newKind;
  if (newEnergy) next.targetEnergy = std::clamp(*newEnergy, 1, 10);
  return next;
}

const std::vector<KavrelPhaseStage>& defaultPhaseStages() {
  static const Stages stages{stage("ph_1", PK::warmUp, 4, PS::standard), stage("ph_2", PK::build, 6, PS::standard),
                             stage("ph_3", PK::peak, 9, PS::extended), stage("ph_4", PK::closing, 5, PS::short_)};
  return stages;
}

// The first match wins, so the order of the tests matters. Set shapes need the full label; the
// later tests mostly look for a part of the text. "Warm-Up to Peak to Closing" contains both "peak
// to closing" and "warm-up to peak" and gets list 0, because that test comes first. "Warm-Up →
// Peak → Close" matches none of them and takes the default stages, as does an empty text.
const std::vector<KavrelPhaseStage>& SetPlanBriefAdapter::phasesForOccasion(const QString& occasion) {
  const QString o = normalisedText(occasion);
  for (const OccasionStages& shape : setShapeStages())
    if (o == QLatin1String(shape.label)) return shape.stages;
  if (briefTextHasAny(o, {"peak to closing", "peak_to_close"})) return listed(0);
  if (o.contains(QLatin1String("peak favorites")) || o == QLatin1String("peak5")) return listed(1);
  if (o.contains(QLatin1String("club night"))) return listed(2);
  if (o.contains(QLatin1String("house party"))) return listed(3);
  if (o.contains(QLatin1String("late night"))) return listed(4);
  if (briefTextHasAny(o, {"warm-up to peak", "warm to peak"})) return listed(5);
  return defaultPhaseStages();
}

QString SetPlanBriefAdapter::defaultVibePromptForOccasion(const QString& occasion) {
  const auto it = vibePrompts().find(occasion);
  if (it != vibePrompts().end()) return it->second;
  // The same text as the "Warm-Up → Peak → Close" entry of the table. It has to remain one of the
  // table's values: otherwise isDefaultVibePrompt would take it for the user's own words and the
  // next preset would no longer replace it.
  return QStringLiteral("Build energy gradually toward peak hour with smooth harmonic blends");
}

bool SetPlanBriefAdapter::isDefaultVibePrompt(const QString& text) {
  const QString t = text.trimmed();
  // A blank prompt counts as default, so choosing a preset fills it in.
  if (t.isEmpty()) return true;
  return std::any_of(vibePrompts().begin(), vibePrompts().end(), [&](const auto& entry) { return entry.second == t; });
}

// Returns a changed copy. The phases are replaced even if the user had edited them, while a prompt
// survives when it differs from every preset text.
KavrelSetBrief SetPlanBriefAdapter::applyOccasionPreset(const KavrelSetBrief& brief, const QString& occasion) {
  KavrelSetBrief next = brief;
  next.occasionPreset = occasion;
  next.phases = phasesForOccasion(occasion);
  if (isDefaultVibePrompt(brief.vibePrompt)) next.vibePrompt = defaultVibePromptForOccasion(occasion);
  return next;
}

// The first phase decides when there is one; the occasion text is read for a brief without phases.
// A first stage of energy 4 gives 0.4 whatever the occasion says, and "Warm-Up to Peak" without
// phases falls to 0.42 because it does not start with "peak".
double SetPlanBriefAdapter::openingEnergyTarget(const KavrelSetBrief& brief) {
  if (!brief.phases.empty()) return energyOf(brief.phases.front().targetEnergy);
  const QString o = normalisedText(brief.occasionPreset);
  if (o.startsWith(QLatin1String("peak")) || o.contains(QLatin1String("peak to closing"))) return 0.9;
  if (o.contains(QLatin1String("house party"))) return 0.68;
  if (o.contains(QLatin1String("late night"))) return 0.62;
  return 0.42;
}

// Unlike openingEnergyTarget, a first phase can only turn the answer to true here; if it is no
// peak, the occasion text still decides. A brief named "Peak to Closing" whose first stage was
// changed to a warm-up of energy 4 still counts as a peak opening, though its energy target is
// 0.4.
bool SetPlanBriefAdapter::isPeakOpeningBrief(const KavrelSetBrief& brief) {
  if (!brief.phases.empty()) {
    const KavrelPhaseStage& first = brief.phases.front();
    if (first.kind == PK::peak || first.targetEnergy > 7) return true;
  }
  const QString o = normalisedText(brief.occasionPreset);
  return o.startsWith(QLatin1String("peak")) || briefTextHasAny(o, {"peak to closing", "peak favorites"});
}

SetPlanNight SetPlanBriefAdapter::nightFromBrief(const KavrelSetBrief& brief) {
  SetPlanNight night;
  night.arcStartSecond = 0;
  static const std::vector<std::pair<const char*, SetPlanMood>> moodWords{
      {"deep", SetPlanMood::deep},          {"groovy", SetPlanMood::groovy},         {"groove", SetPlanMood::groovy},
      {"vocal", SetPlanMood::vocal},        {"vocals", SetPlanMood::vocal},          {"melodic", SetPlanMood::melodic},
      {"driving", SetPlanMood::driving},    {"peak", SetPlanMood::driving},          {"energy", SetPlanMood::driving},
      {"dark", SetPlanMood::dark},          {"warehouse", SetPlanMood::dark},        {"disco", SetPlanMood::disco},
      {"funky", SetPlanMood::disco},        {"afro", SetPlanMood::afro},             {"amapiano", SetPlanMood::afro},
      {"anthems", SetPlanMood::anthems},    {"hits", SetPlanMood::anthems},          {"house party", SetPlanMood::houseParty},
      {"house_party", SetPlanMood::houseParty}, {"party", SetPlanMood::houseParty}, {"sensual", SetPlanMood::sensual},
      {"date night", SetPlanMood::sensual},
  };
  for (const QString& mood : brief.selectedMoods) {
    const QString m = normalisedText(mood);
    // Whole-text matches, not substrings: "deep" adds a mood and "deep house" adds none. Unknown
    // moods are dropped silently.
    for (const auto& [word, planned] : moodWords)
      if (m == QLatin1String(word)) addMood(night.moods, planned);
  }
  const QString occasion = normalisedText(brief.occasionPreset);
  // House party is tested first, so an occasion naming both it and a peak adds one mood from here,
  // houseParty. Moods the user picked keep their place in front.
  if (occasion.contains(QLatin1String("house party")))
    addMood(night.moods, SetPlanMood::houseParty);
  else if (occasion.contains(QLatin1String("peak")))
    addMood(night.moods, SetPlanMood::driving);

  // At most six phases reach the night; later ones are left out, and a brief without phases gives
  // a night without phases.
  for (std::size_t i = 0; i < brief.phases.size() && i < 6; ++i) {
    const KavrelPhaseStage& s = brief.phases[i];
    SetPlanPhase phase;
    switch (s.kind) {
      case PK::warmUp: phase.kind = SetPlanPhaseKind::warmUp, phase.bpmLift = -1.5; break;
      case PK::groove:
        // Energy splits one brief kind into two planner kinds: a groove of 7 becomes
        // lateNightRollers and one of 8 floorBopping. For a build the border is one lower, so 6
        // gives floorInvite and 7 gives floorBopping.
        phase.kind = s.targetEnergy < 8 ? SetPlanPhaseKind::lateNightRollers : SetPlanPhaseKind::floorBopping;
        phase.bpmLift = 1.0;
        break;
      case PK::build:
        phase.kind = s.targetEnergy < 7 ? SetPlanPhaseKind::floorInvite : SetPlanPhaseKind::floorBopping;
        phase.bpmLift = 0.5;
        break;
      case PK::peak: phase.kind = SetPlanPhaseKind::peakTime, phase.bpmLift = 2.5; break;
      case PK::deep: phase.kind = SetPlanPhaseKind::sensualSlowBurn, phase.bpmLift = -1.0; break;
      case PK::reset: phase.kind = SetPlanPhaseKind::floorInvite, phase.bpmLift = -0.5; break;
      case PK::closing: phase.kind = SetPlanPhaseKind::closingDescent, phase.bpmLift = -2.0; break;
    }
    phase.share = phaseShareFactor(s.share);
    phase.targetEnergy = energyOf(s.targetEnergy);
    night.phases.push_back(phase);
  }
  // Exact, case-sensitive comparison; any other text, an empty one included, means deepCrate.
  night.curation = brief.curationMode == QLatin1String("Hits Only") ? SetPlanCuration::hitsOnly
                   : brief.curationMode == QLatin1String("Curated") ? SetPlanCuration::chartsAndClub
                                                                     : SetPlanCuration::deepCrate;
  return night;
}

// Test order decides for texts that match twice. "Warm-Up → Peak → Close" lacks the phrase
// "warm-up to peak", so it passes that test and is caught by the one for "warm-up" with "close".
// Occasions without a code, such as "The Rollercoaster" or "Late Night Groove", give none and
// leave the override unset.
std::optional<QString> SetPlanBriefAdapter::wireOccasion(const QString& occasion) {
  const QString o = normalisedText(occasion);
  if (o.contains(QLatin1String("club night"))) return QStringLiteral("club_night_8_to_2");
  if (briefTextHasAny(o, {"peak to closing", "peak_to_close"})) return QStringLiteral("peak_to_close");
  if (briefTextHasAny(o, {"warm-up to peak", "warm to peak"})) return QStringLiteral("warm_to_peak");
  if (o.contains(QLatin1String("warm-up")) && o.contains(QLatin1String("close")))
    return QStringLiteral("warm_to_peak_to_close");
  if (o.contains(QLatin1String("house party"))) return QStringLiteral("house_party");
  if (briefTextHasAny(o, {"sensual", "date night"})) return QStringLiteral("date_night_sensual");
  return std::nullopt;
}

// Builds a fresh set of overrides and assigns it whole, so any the request held before are lost.
// The brief's pace is sent when there is no preset kind; the club pace sets nothing in either
// case.
void SetPlanBriefAdapter::attachWireOverrides(SetPlanRequest& request, const KavrelSetBrief& brief,
                                              const std::optional<QString>& presetKind) {
  SetPlanWireOverrides o;
  if (!presetKind) {
    if (brief.pace == KavrelMixPace::quick) o.pace = QStringLiteral("fast");
    if (brief.pace == KavrelMixPace::relaxed) o.pace = QStringLiteral("long_blends");
  }
  o.occasion = wireOccasion(brief.occasionPreset);
  o.keyStyle = brief.harmonizePriority ? QStringLiteral("safe") : QStringLiteral("balanced");
  o.keyPriority = brief.harmonizePriority ? 0.8 : 0.5;
  // The finite check has to come before the clamp, since clamping NaN returns NaN. Infinity also
  // becomes 0 here, not 1.
  o.surprise = std::isfinite(brief.surpriseAmount) ? std::clamp(brief.surpriseAmount, 0.0, 1.0) : 0.0;
  if (brief.useClockSchedule) o.clockStartHour = KavrelSetBrief::clockStartHour;
  request.wireOverrides = o;
}

// 45 gives "45M", 120 gives "2H" and 100 gives "1.7H". Rounding to one decimal can reach a full
// hour, so 119 reads "2.0H" while 120 reads "2H".
QString SetPlanBriefAdapter::durationBadge(int minutes) {
  if (minutes < 60) return QString::number(minutes) + QStringLiteral("M");
  if (minutes % 60 == 0) return QString::number(minutes / 60) + QStringLiteral("H");
  return QString::number(minutes / 60.0, 'f', 1) + QStringLiteral("H");
}

QString SetPlanBriefAdapter::summaryLabel(const KavrelSetBrief& brief) {
  // Converting NaN or infinity to an integer is undefined, so such a tempo is shown as 0. Two
  // hours from 121.6 to 128 BPM in all genres reads "2H · 122–128 · ALL".
  const auto rounded = [](double v) { return QString::number(static_cast<long long>(std::round(std::isfinite(v) ? v : 0))); };
  const QString genre = brief.genrePreset == QLatin1String("All Genres") ? QStringLiteral("ALL") : brief.genrePreset.toUpper();
  return durationBadge(brief.durationMinutes) + QStringLiteral(" · ") + rounded(brief.bpmMin) + QStringLiteral("–") +
         rounded(brief.bpmMax) + QStringLiteral(" · ") + genre;
}

// ---- Crowd memories ----
namespace {

constexpr int kCrowdMemorySchema = 1;

const QString& defaultMemoryName() {
  static const QString name = QStringLiteral("Saved Crowd Memory");
  return name;
}

const QString& defaultMemoryVenue() {
  static const QString venue = QStringLiteral("Main Room Residency");
  return venue;
}

// The value has to be a JSON string, because get_ref throws on another type; callers test
// is_string first. The returned text is a copy and does not depend on the parsed document.
QString memoryText(const nlohmann::json& value) {
  const std::string& s = value.get_ref<const std::string&>();
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The trimmed text of a member, `fallback` when it is missing, not a text or blank.
QString memoryTextOr(const nlohmann::json& object, const char* key, const QString& fallback, bool& damaged) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  // Only a wrong type counts as damage; a missing or blank text takes the fallback quietly. The
  // flag is never reset here, so one bad member marks the whole file.
  if (!it->is_string()) {
    damaged = true;
    return fallback;
  }
  const QString text = memoryText(*it).trimmed();
  return text.isEmpty() ? fallback : text;
}

}  // namespace

// Loading runs in the constructor body, after the members have their initial values, so what it
// sets in the entries and the keep-aside flag stands.
CrowdMemoryStore::CrowdMemoryStore(bool persist) : persist_(persist), file_(QString::fromLatin1(kFileName)) {
  if (persist_) load();
}

const std::optional<QString>& CrowdMemoryStore::path() const {
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  static const std::optional<QString> none;
  return persist_ ? file_.path() : none;
}

void CrowdMemoryStore::load() {
  nlohmann::json doc;
  if (!file_.load(doc)) return;
  bool damaged = false;
  const auto version = doc.find("schemaVersion");
  // A file without a version is read as the current schema. The type test comes first, so a
  // version written as text counts as another schema and is not converted.
  if (version != doc.end() && !(version->is_number_integer() && version->get<std::int64_t>() == kCrowdMemorySchema)) {
    // Another schema (a later version's file, say) is never read as this one nor written over.
    keepAsideBeforeSave_ = true;
    return;
  }
  const auto list = doc.find("memories");
  if (list == doc.end()) return;
  if (!list->is_array()) {
    // Nothing can be read from such a list. The store starts empty, and the flag makes the next
    // save keep the old file.
    keepAsideBeforeSave_ = true;
    return;
  }
  QSet<QString> ids;
  for (const nlohmann::json& item : *list) {
    const auto id = item.is_object() ? item.find("id") : item.end();
    // The order of these tests matters: memoryText may only run once the id is known to be a
    // string. For a repeated id the earlier entry stays, which is the newer one as the list runs
    // newest first.
    if (!item.is_object() || id == item.end() || !id->is_string() || memoryText(*id).isEmpty() ||
        ids.contains(memoryText(*id))) {
      damaged = true;
      continue;
    }
    KavrelCrowdMemoryEntry entry;
    entry.id = memoryText(*id);
    entry.name = memoryTextOr(item, "name", defaultMemoryName(), damaged);
    entry.venue = memoryTextOr(item, "venue", defaultMemoryVenue(), damaged);
    if (const auto tracks = item.find("trackIds"); tracks != item.end()) {
      if (tracks->is_array()) {
        for (const nlohmann::json& t : *tracks) {
          if (t.is_string())
            entry.trackIds << memoryText(t);
          else
            damaged = true;
        }
      } else {
        // The entry itself is kept, with an empty track list.
        damaged = true;
      }
    }
    ids.insert(entry.id);
    entries_.push_back(std::move(entry));
  }
  // Set after the whole list has been read, so one skipped entry or dropped track id is enough to
  // have the file kept aside.
  keepAsideBeforeSave_ = damaged;
}

const KavrelCrowdMemoryEntry* CrowdMemoryStore::find(const QString& id) const {
  for (const KavrelCrowdMemoryEntry& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

// The returned reference, like pointers from find, holds until the next call: inserting at the
// front shifts every entry and may reallocate the vector.
const KavrelCrowdMemoryEntry& CrowdMemoryStore::remember(const QString& name, const QString& venue,
                                                         const QStringList& trackIds) {
  using namespace std::chrono;
  long long micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // The clock alone does not make ids unique, as two calls can share a microsecond or the clock
  // can be set back. If "mem_1000" is held and the clock gives 1000, the loop settles on
  // "mem_1001".
  QString id = QStringLiteral("mem_%1").arg(micros);
  while (find(id)) id = QStringLiteral("mem_%1").arg(++micros);
  const QString trimmedName = name.trimmed();
  const QString trimmedVenue = venue.trimmed();
  entries_.insert(entries_.begin(),
                  KavrelCrowdMemoryEntry{id, trimmedName.isEmpty() ? defaultMemoryName() : trimmedName,
                                         trimmedVenue.isEmpty() ? defaultMemoryVenue() : trimmedVenue, trackIds});
  // The entry is already in the list, so a failed write does not lose it for this session;
  // lastSaveWorked tells the caller about the failure.
  save();
  return entries_.front();
}

void CrowdMemoryStore::save() {
  // Without a path this is not a failure: lastSaveWorked_ keeps its value.
  if (!path()) return;
  OrderedJsonWriter w;
  w.beginObject();
  w.member("schemaVersion", kCrowdMemorySchema);
  w.key("memories");
  w.beginArray();
  for (const KavrelCrowdMemoryEntry& e : entries_) {
    w.beginObject();
    w.member("id", e.id);
    w.member("name", e.name);
    w.member("venue", e.venue);
    w.key("trackIds");
    w.beginArray();
    for (const QString& t : e.trackIds) w.value(t);
    w.endArray();
    w.endObject();
  }
  w.endArray();
  w.endObject();
  // The old file has to be moved before the new one is written, or its unread content would be
  // overwritten. A file that no longer exists needs no move, and the flag is cleared just the
  // same.
  if (keepAsideBeforeSave_) {
    try {
      if (pathExists(*file_.path())) setFileAside(*file_.path());
      keepAsideBeforeSave_ = false;
    } catch (const FileSystemError&) {
      // The flag stays set and nothing is written, so the old file remains in place and the next
      // remember tries the move again.
      lastSaveWorked_ = false;
      return;
    }
  }
  // If this write fails after the move, the next save needs no second move: it writes the full
  // list from memory again.
  lastSaveWorked_ = file_.save(w.take());
}

}  // namespace kavrel::app
