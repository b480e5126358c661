#pragma once
// The studio's own view of harmony: Camelot codes as the studio reads them, the relation from one
// key to the next, and the pair score that rates a transition by key relation, tempo gap and
// energy gap. Separate from the theme's Camelot wheel on purpose: the studio's rules differ.

#include <QString>

#include <optional>

#include "library/kavrel_track.h"

namespace kavrel::app {

// The declaration order is the relation's weight index.
enum class TransitionRelationKind { exactMatch, moodChange, harmonicLift, harmonicDrop, energyBoost, keyClash, neutral };

QString transitionRelationLabel(TransitionRelationKind kind);
QString transitionRelationBadge(TransitionRelationKind kind);
double transitionRelationWeight(TransitionRelationKind kind);

struct StudioCamelot {
  int number = 0;  // 1..12
  QChar letter;    // 'A' or 'B'
};

// "08a" -> "8A", " 11b " -> "11B"; none for anything else.
std::optional<QString> normalizeStudioCamelot(const QString& text);
std::optional<StudioCamelot> parseStudioCamelot(const QString& text);
TransitionRelationKind classifyCamelotRelation(const QString& fromKey, const QString& toKey);
// 0..1; energies as whole numbers (energy × 10).
double studioPairScore(const QString& fromKey, int fromEnergy, const QString& toKey, int toEnergy, double fromBpm,
                       double toBpm);

// Rounding to the nearest integer with halves away from zero.
int roundHalfAway(double v);
// A track's energy (0..1) as a whole number 0..10, unclamped.
int energyTenths(const KavrelTrack& track);
// The same clamped to 1..10.
int clampedEnergy(const KavrelTrack& track);

struct HarmonizedTrackRow {
  KavrelTrack track;
  int position = 0;
  int energy = 1;
  double bpm = 0;
  double bpmDeltaPct = 0;
  bool bigTempoJump = false;
  TransitionRelationKind relation = TransitionRelationKind::exactMatch;
  QString label;
};

}  // namespace kavrel::app
