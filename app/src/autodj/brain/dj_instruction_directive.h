#pragma once
// The records a typed DJ instruction turns into and that the director, the transition brain and
// the set planning read: the parsed instruction, the manipulation postures and the six set
// shapes. Plain values; the parser builds a directive and nothing changes it afterwards.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "controller/ai_action_matrix.h"
#include "controller/controller_state.h"

namespace kavrel::app {

// How the DJ wants the set to be manipulated. `balancedClub` is every controller's starting
// posture; the parser never produces it.
enum class DjManipulationPosture {
  balancedClub,
  hypnoticLongBlend,
  dynamicDropReset,
  turntablistCutsAndScratch,
  stemVocalMashup,
  dubEchoSpace,
  cleanMinimal,
};
inline constexpr int kDjManipulationPostureCount = 7;
// "balancedClub" and "Club Bass-Swap & Phrase FX".
QString manipulationPostureName(DjManipulationPosture posture);
QString manipulationPostureLabel(DjManipulationPosture posture);

// The energy arc of a whole set.
enum class DjSetShape { archClassic, upwardCurve, rollercoaster, theWorkOut, ridingTheWaves, flatTracky };
inline constexpr int kDjSetShapeCount = 6;
// The name ("archClassic"), the label (also the brief's occasion name), the short tag ("ARCH")
// and the one-sentence description.
QString setShapeName(DjSetShape shape);
QString setShapeLabel(DjSetShape shape);
QString setShapeTag(DjSetShape shape);
QString setShapeDescription(DjSetShape shape);

// An insertion-ordered set of enumeration values.
template <class E>
class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(std::initializer_list<E> values) {
    for (E v : values) insert(v);
  }
  bool insert(E value) {
    if (contains(value)) return false;
    values_.push_back(value);
    return true;
  }
  bool contains(E value) const {
    for (E v : values_)
      if (v == value) return true;
    return false;
  }
  bool empty() const { return values_.empty(); }
  std::size_t size() const { return values_.size(); }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }
  const std::vector<E>& values() const { return values_; }
  bool operator==(const OrderedSet&) const = default;

 private:
  std::vector<E> values_;
};

// One parsed DJ instruction.
struct DjInstructionDirective {
  QString text;
  std::optional<DjSetShape> shape;
  std::optional<DjManipulationPosture> posture;
  // +0.16 for more energy, -0.18 for less, else 0.
  double energyBias = 0;
  double bpmDelta = 0;
  // 60..210.
  std::optional<double> targetBpm;
  // 1..32 tracks over which the target BPM is reached.
  std::optional<int> rampTracks;
  std::optional<DjScratchChild> scratchChild;
  std::optional<std::pair<double, double>> bpmRange;
  std::optional<KavrelTransitionStyle> transitionStyle;
  std::optional<KavrelMixMove> mixMove;
  std::optional<KavrelExitFx> exitFx;
  std::optional<int> blendBars;
  std::optional<KavrelAiActionLevel> actionLevel;
  OrderedSet<AiActionKind> preferredActionKinds;
  OrderedSet<AiActionKind> avoidedActionKinds;
  OrderedSet<DjTransitionSignature> preferredSignatures;
  OrderedSet<DjTransitionSignature> avoidedSignatures;
  QStringList moods;
  std::optional<QString> genrePreset;
  // 4 or 5.
  std::optional<int> minStars;

  // Whether the instruction changes how the set is played (posture, style, move, exit effect,
  // blend, level or any preferred or avoided action or signature); shape, energy, tempo, moods,
  // genre and stars do not count.
  bool hasManipulationChanges() const;
  bool operator==(const DjInstructionDirective&) const = default;
};

}  // namespace kavrel::app
