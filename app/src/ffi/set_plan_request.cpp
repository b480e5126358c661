/*
 * Turns the planner's enumerations into their wire names and a plan's outcome into one status line
 * for display. Each enumeration has a table of names indexed by the enumerator's value, and the
 * entry found there goes through one shared snake-case conversion. The status line is picked by
 * the alternative the outcome holds.
 */
#include "ffi/set_plan_request.h"

#include <algorithm>

namespace kavrel::app {

// Each capital gets its own underscore, a leading one included: "PeakTime" would give
// "_peak_time". The four extra characters are only reserved room, and longer results still grow.
QString snakeCaseWireName(const QString& name) {
  QString out;
  out.reserve(name.size() + 4);
  for (QChar c : name) {
    if (c.isUpper()) {
      out.append(QLatin1Char('_'));
      out.append(c.toLower());
    } else {
      out.append(c);
    }
  }
  return out;
}

// The table must keep the order of the enum in the header, since the value is the index; a new
// enumerator needs its entry at the same position.
QString setPlanWireName(SetPlanStyle v) {
  static const char* const names[] = {"smooth", "club", "peakTime", "longBlend"};
  return snakeCaseWireName(QString::fromLatin1(names[static_cast<int>(v)]));
}

QString setPlanWireName(SetPlanPace v) {
  static const char* const names[] = {"club", "fast", "longBlends"};
  return snakeCaseWireName(QString::fromLatin1(names[static_cast<int>(v)]));
}

QString setPlanWireName(SetPlanCuration v) {
  static const char* const names[] = {"hitsOnly", "chartsAndClub", "deepCrate"};
  return snakeCaseWireName(QString::fromLatin1(names[static_cast<int>(v)]));
}

QString setPlanWireName(SetPlanMood v) {
  static const char* const names[] = {"deep",  "groovy", "vocal",   "melodic",    "driving", "dark",
                                      "disco", "afro",   "anthems", "houseParty", "sensual"};
  return snakeCaseWireName(QString::fromLatin1(names[static_cast<int>(v)]));
}

QString setPlanWireName(SetPlanPhaseKind v) {
  static const char* const names[] = {"warmUp",          "floorInvite",      "floorBopping",  "peakTime",
                                      "sensualSlowBurn", "lateNightRollers", "closingDescent"};
  return snakeCaseWireName(QString::fromLatin1(names[static_cast<int>(v)]));
}

QString SetPlanOk::statusLine() const {
  // Only facts about planned tracks count, so an estimated key on a track that was left out does
  // not raise the number.
  const auto estimated = std::count_if(facts.begin(), facts.end(), [this](const SetPlanTrackFacts& f) {
    return f.key == SetPlanFactGrade::estimated && plannedOrder.contains(f.trackId);
  });
  return QStringLiteral("Set planned: %1 tracks · %2 keys estimated · %3 left out")
      .arg(plannedOrder.size())
      .arg(estimated)
      .arg(excluded.size());
}

QString SetPlanFailed::statusLine() const {
  return QStringLiteral("Set plan failed: ") + message + QStringLiteral(" (") + error + QStringLiteral(")");
}

QString setPlanStatusLine(const SetPlanOutcome& outcome) {
  return std::visit([](const auto& o) { return o.statusLine(); }, outcome);
}

}  // namespace kavrel::app
