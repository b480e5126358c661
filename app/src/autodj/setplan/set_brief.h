#pragma once
// The DJ's description of the night that sets are planned from (occasion, length, tempo window,
// genre, moods, curation, song source, star filter, pace, surprise, harmony flags and the energy
// journey as phase stages), the built-in occasions with their stages and vibe prompts, and the
// adapter that turns a brief into what the engine's set planner reads: the night with its phases
// and moods, and the wire overrides of a request. UI thread; plain values.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "ffi/set_plan_request.h"

namespace kavrel::app {

enum class KavrelPhaseKind { warmUp, groove, build, peak, deep, reset, closing };
enum class KavrelPhaseShare { short_, standard, extended, long_ };
enum class KavrelMixPace { relaxed, club, quick };

// "Warm-Up" ... "Closing"; "Short", "Std", "Ext", "Long"; "Relaxed", "Club", "Quick".
QString phaseKindLabel(KavrelPhaseKind kind);
QString phaseShareLabel(KavrelPhaseShare share);
// The planner's share factor: 0.75, 1.0, 1.35, 1.65.
double phaseShareFactor(KavrelPhaseShare share);
QString mixPaceLabel(KavrelMixPace pace);

struct KavrelPhaseStage {
  QString id;
  KavrelPhaseKind kind = KavrelPhaseKind::build;
  // 1..10.
  int targetEnergy = 5;
  KavrelPhaseShare share = KavrelPhaseShare::standard;

  // The stage with another kind and/or target energy (clamped to 1..10); id and share stay.
  KavrelPhaseStage with(std::optional<KavrelPhaseKind> newKind, std::optional<int> newEnergy) const;
  bool operator==(const KavrelPhaseStage&) const = default;
};

// The four stages of a new brief: warm-up 4, build 6, peak 9 (extended), closing 5 (short).
const std::vector<KavrelPhaseStage>& defaultPhaseStages();

struct KavrelSetBrief {
  // The clock schedule runs from 20:00 to 02:00; not settable.
  static constexpr int clockStartHour = 20;
  static constexpr int clockEndHour = 2;

  QString occasionPreset = QStringLiteral("Warm-Up → Peak → Close");
  bool useClockSchedule = false;
  int durationMinutes = 120;
  QString vibePrompt = QStringLiteral("Build energy gradually toward peak hour with smooth harmonic blends");
  std::vector<KavrelPhaseStage> phases = defaultPhaseStages();
  // "All", "Curated" or "Hits Only".
  QString curationMode = QStringLiteral("All");
  // "All Songs" or "Originals".
  QString songSource = QStringLiteral("All Songs");
  int minStars = 0;
  bool includeUnrated = true;
  // Mood words in the order first added, each once.
  QStringList selectedMoods;
  double bpmMin = 118.0;
  double bpmMax = 136.0;
  QString genrePreset = QStringLiteral("All Genres");
  KavrelMixPace pace = KavrelMixPace::club;
  // 0..1.
  double surpriseAmount = 0.35;
  bool harmonizePriority = true;
  bool autoPitchLock = true;

  bool operator==(const KavrelSetBrief&) const = default;
};

// Saved planned queue of a night at a venue, newest first on the controller.
struct KavrelCrowdMemoryEntry {
  // "mem_" and the microseconds since the epoch at creation.
  QString id;
  QString name;
  QString venue;
  QStringList trackIds;
  bool operator==(const KavrelCrowdMemoryEntry&) const = default;
};

class SetPlanBriefAdapter {
 public:
  SetPlanBriefAdapter() = delete;

  // The stages of an occasion or set-shape name (trimmed, any case); the default stages for any
  // other text.
  static const std::vector<KavrelPhaseStage>& phasesForOccasion(const QString& occasion);
  static QString defaultVibePromptForOccasion(const QString& occasion);
  // Blank, or one of the built-in vibe prompts.
  static bool isDefaultVibePrompt(const QString& text);
  // The brief with the occasion and its stages; its vibe prompt follows only while it is a
  // built-in one.
  static KavrelSetBrief applyOccasionPreset(const KavrelSetBrief& brief, const QString& occasion);
  static double openingEnergyTarget(const KavrelSetBrief& brief);
  static bool isPeakOpeningBrief(const KavrelSetBrief& brief);
  // The planner's night: arc start 0, the mapped moods, the first six stages, the curation.
  static SetPlanNight nightFromBrief(const KavrelSetBrief& brief);
  // The planner's occasion code ("club_night_8_to_2"), none for other occasions.
  static std::optional<QString> wireOccasion(const QString& occasion);
  // The wire overrides of a request made from `brief` (replacing any it carries).
  static void attachWireOverrides(SetPlanRequest& request, const KavrelSetBrief& brief,
                                  const std::optional<QString>& presetKind);
  // "45M", "2H", "1.5H".
  static QString durationBadge(int minutes);
  // "2H · 118–136 · ALL".
  static QString summaryLabel(const KavrelSetBrief& brief);
};

}  // namespace kavrel::app
