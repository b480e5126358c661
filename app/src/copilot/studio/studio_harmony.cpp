/*
 * Classifies the step from one Camelot key to the next and rates a transition between 0 and 1. Key
 * texts are normalised, parsed into number and letter, then compared around the twelve-step wheel,
 * and the resulting relation selects a label, a badge and a weight. The pair score blends that
 * weight with tempo and energy gaps. The energy helpers turn a track's fractional energy into the
 * whole numbers the score takes. No function keeps state between calls that affects a result.
 */
#include "copilot/studio/studio_harmony.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kavrel::app {

QString transitionRelationLabel(TransitionRelationKind kind) {
  switch (kind) {
    case TransitionRelationKind::exactMatch: return QStringLiteral("Harmonic match");
    case TransitionRelationKind::moodChange: return QStringLiteral("Mood change");
    case TransitionRelationKind::harmonicLift: return QStringLiteral("+1 Harmonic lift");
    case TransitionRelationKind::harmonicDrop: return QStringLiteral("-1 Harmonic drop");
    case TransitionRelationKind::energyBoost: return QStringLiteral("Energy boost");
    case TransitionRelationKind::keyClash: return QStringLiteral("Key clash");
    case TransitionRelationKind::neutral: break;
  }
  return QStringLiteral("Transition");
}

QString transitionRelationBadge(TransitionRelationKind kind) {
  switch (kind) {
    case TransitionRelationKind::exactMatch: return QStringLiteral("=");
    case TransitionRelationKind::moodChange: return QStringLiteral("⇄");
    case TransitionRelationKind::harmonicLift: return QStringLiteral("↗");
    case TransitionRelationKind::harmonicDrop: return QStringLiteral("↘");
    case TransitionRelationKind::energyBoost: return QStringLiteral("↑");
    case TransitionRelationKind::keyClash: return QStringLiteral("×");
    case TransitionRelationKind::neutral: break;
  }
  return QStringLiteral("→");
}

double transitionRelationWeight(TransitionRelationKind kind) {
  // Indexed by the enum value, so a new relation needs its weight at the same position. An
  // unreadable key counts as neutral and gets 0.65, well above a clash at 0.25.
  static constexpr double kWeights[] = {1.00, 0.94, 0.92, 0.90, 0.84, 0.25, 0.65};
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(kWeights) ? kWeights[index] : 0.65;
}

std::optional<QString> normalizeStudioCamelot(const QString& text) {
  // Accepts 1 to 12 with an optional leading zero and either case of A or B; "13A" and "0A" fail.
  // The number conversion below drops the zero.
  static const QRegularExpression pattern(QStringLiteral("^0?([1-9]|1[0-2])([ABab])$"));
  const QRegularExpressionMatch m = pattern.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  return QString::number(m.captured(1).toInt()) + m.captured(2).toUpper();
}

std::optional<StudioCamelot> parseStudioCamelot(const QString& text) {
  const std::optional<QString> code = normalizeStudioCamelot(text);
  if (!code || code->size() < 2) return std::nullopt;
  bool ok = false;
  const int number = code->left(code->size() - 1).toInt(&ok);
  if (!ok || number < 1 || number > 12) return std::nullopt;
  return StudioCamelot{number, code->back()};
}

TransitionRelationKind classifyCamelotRelation(const QString& fromKey, const QString& toKey) {
  const std::optional<StudioCamelot> a = parseStudioCamelot(fromKey);
  const std::optional<StudioCamelot> b = parseStudioCamelot(toKey);
  if (!a || !b) return TransitionRelationKind::neutral;
  const bool sameLetter = a->letter == b->letter;
  if (a->number == b->number)
    return sameLetter ? TransitionRelationKind::exactMatch : TransitionRelationKind::moodChange;
  // Steps upward around the wheel, 1 to 11 here. C++ keeps the sign of a remainder, hence the
  // added 12: from 12 to 1 is -11, which becomes 1, a lift.
  const int d = ((b->number - a->number) % 12 + 12) % 12;
  if (sameLetter) {
    if (d == 1) return TransitionRelationKind::harmonicLift;
    if (d == 2 || d == 7) return TransitionRelationKind::energyBoost;
    if (d == 11) return TransitionRelationKind::harmonicDrop;
  } else if (d == 1 || d == 11) {
    return TransitionRelationKind::moodChange;
  }
  // What is left is judged by the shorter way round: 8A to 10B is two steps and counts as a lift,
  // 8A to 12A is four and clashes.
  return std::min(d, 12 - d) > 2 ? TransitionRelationKind::keyClash : TransitionRelationKind::harmonicLift;
}

double studioPairScore(const QString& fromKey, int fromEnergy, const QString& toKey, int toEnergy, double fromBpm,
                       double toBpm) {
  const double w = transitionRelationWeight(classifyCamelotRelation(fromKey, toKey));
  // Tempo fit reaches 0 at a gap of 14 BPM, while energy fit never drops below 0.2. For 8A, energy
  // 5, 124 BPM to 9A, energy 7, 128 BPM the parts are 0.92, 0.714 and 0.76, giving 0.46 + 0.25 +
  // 0.114 = 0.824.
  const double tempoFit = std::clamp(1.0 - std::abs(fromBpm - toBpm) / 14.0, 0.0, 1.0);
  const double energyFit = std::clamp(1.0 - std::abs(fromEnergy - toEnergy) * 0.12, 0.2, 1.0);
  return std::clamp(0.5 * w + 0.35 * tempoFit + 0.15 * energyFit, 0.0, 1.0);
}

// The check comes first because lround has no defined result for NaN or infinity.
int roundHalfAway(double v) { return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0; }

int energyTenths(const KavrelTrack& track) { return roundHalfAway(track.energy * 10); }

int clampedEnergy(const KavrelTrack& track) { return std::clamp(energyTenths(track), 1, 10); }

}  // namespace kavrel::app
