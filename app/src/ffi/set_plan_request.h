#pragma once
// The UI's typed request to the engine's set planner and the typed outcome of a plan.

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace kavrel::app {

enum class SetPlanStyle { smooth, club, peakTime, longBlend };
enum class SetPlanPace { club, fast, longBlends };
enum class SetPlanCuration { hitsOnly, chartsAndClub, deepCrate };
enum class SetPlanMood { deep, groovy, vocal, melodic, driving, dark, disco, afro, anthems, houseParty, sensual };
enum class SetPlanPhaseKind {
  warmUp,
  floorInvite,
  floorBopping,
  peakTime,
  sensualSlowBurn,
  lateNightRollers,
  closingDescent
};

// The wire form of every enumeration: its name with each capital turned into "_" and the letter
// in lower case ("peakTime" -> "peak_time").
QString setPlanWireName(SetPlanStyle v);
QString setPlanWireName(SetPlanPace v);
QString setPlanWireName(SetPlanCuration v);
QString setPlanWireName(SetPlanMood v);
QString setPlanWireName(SetPlanPhaseKind v);
// "longBlend" -> "long_blend".
QString snakeCaseWireName(const QString& name);

struct SetPlanPhase {
  SetPlanPhaseKind kind = SetPlanPhaseKind::warmUp;
  double share = 1.0;
  double targetEnergy = 0.5;
  double bpmLift = 0.0;
};

struct SetPlanNight {
  double arcStartSecond = 0.0;
  std::vector<SetPlanMood> moods;
  std::vector<SetPlanPhase> phases;
  SetPlanCuration curation = SetPlanCuration::deepCrate;
};

struct SetPlanTrack {
  QString id;
  QString uri;
  QString title;
  QString artist;
  std::optional<QString> genre;
  std::optional<QString> camelot;
  double durationS = 0.0;
  int rating = 0;
  bool analysed = false;
  std::optional<double> bpm;
  std::optional<double> energy;
  std::optional<double> keyConfidence;
  std::optional<double> energyConfidence;
};

// Values the set-brief front end attaches to a request for the wire only.
struct SetPlanWireOverrides {
  std::optional<QString> occasion;
  QString keyStyle = QStringLiteral("balanced");
  double keyPriority = 0.5;
  double surprise = 0.0;
  std::optional<int> clockStartHour;
  std::optional<QString> pace;
};

struct SetPlanRequest {
  std::vector<SetPlanTrack> tracks;
  QString prompt;
  SetPlanStyle style = SetPlanStyle::smooth;
  SetPlanPace pace = SetPlanPace::club;
  int targetMinutes = 60;
  std::int64_t seed = 0;
  std::optional<QString> startTrackId;
  QStringList exclude;
  SetPlanNight night;
  // Attached by the front end to this request; none for a plain request.
  std::optional<SetPlanWireOverrides> wireOverrides;
};

enum class SetPlanFactGrade { measured, estimated, unknown };

struct SetPlanChapter {
  QString name;
  QStringList trackKeys;
  bool operator==(const SetPlanChapter&) const = default;
};

struct SetPlanTrackFacts {
  QString trackId;
  SetPlanFactGrade key = SetPlanFactGrade::unknown;
  bool operator==(const SetPlanTrackFacts&) const = default;
};

struct SetPlanExcluded {
  QString trackId;
  bool operator==(const SetPlanExcluded&) const = default;
};

struct SetPlanWhy {
  QString trackId;
  double linkScore = 0.0;
  QStringList reasons;
  bool operator==(const SetPlanWhy&) const = default;
};

struct SetPlanOk {
  QStringList plannedOrder;
  std::vector<SetPlanChapter> chapters;
  double score = 0.0;
  std::vector<SetPlanTrackFacts> facts;
  std::vector<SetPlanExcluded> excluded;
  std::vector<SetPlanWhy> why;
  std::vector<double> startSeconds;

  // "Set planned: 12 tracks · 3 keys estimated · 2 left out".
  QString statusLine() const;
};

struct SetPlanFailed {
  QString error;
  QString message;

  // "Set plan failed: <message> (<error>)".
  QString statusLine() const;
};

using SetPlanOutcome = std::variant<SetPlanOk, SetPlanFailed>;

QString setPlanStatusLine(const SetPlanOutcome& outcome);

}  // namespace kavrel::app
