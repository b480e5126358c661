#pragma once
// The AI action director's per-level action matrix: which mid-track moves, which automatic
// transition signatures and which scratch techniques the director may use on each intensity level
// (subtle, balanced, wild), their built-in vocabularies with labels and minimum levels, the default
// choice per level, the switches the settings card calls, and the file that keeps the choice
// ("ai_level_action_matrix_v1.json" in the data folder).
//
// A level that was never switched uses its defaults; every set keeps the order its entries were
// added in. The level `off` holds nothing and ignores every switch.

#include <QByteArray>
#include <QString>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "controller/controller_state.h"

namespace kavrel::app {

// The director's actions, `mixIn` first and `mixOut` last (the two halves of every transition).
enum class AiActionKind {
  mixIn, bassSwap, dropImpact, loopBuild, slipRollBuild, loopHold, mergeFxBuild, xfaderChop, vinylScratch, hpfSweep,
  stemBreak, stemAcapellaLift, vocalEchoThrow, spiralLift, transGateChop, vocalFusion, echoThrow, grooveSwap,
  tonePlayLift, censorReverse, backspinWhip, flangerJet, halftimeDrop, dubWash, lpfTension, mixOut
};
inline constexpr int kAiActionKindCount = 26;

enum class DjTransitionSignature {
  bassSwap, stagedEqBlend, complementaryFilterSweep, longMelodicBlend, loopRollDropSwap, doubleDropSwitchUp,
  mergeFxSlam, echoOutBridge, dubWashFreeze, vinylBrakeDrop, backspinSlam, scratchInDrop, xfaderFlipCut,
  stemAcapellaTease, stemProgressiveSwap, infiniteLoopTexture, spiralHelixLift, grooveCircuitDrumBridge,
  slipRollSwitch, wordplayQuickDrop
};
inline constexpr int kDjTransitionSignatureCount = 20;

enum class DjScratchChild {
  baby, forward, tear, stab, chirp, flare1, flare2, orbit2, chirpFlare, crab4, boomerang, autobahn, tazer
};
inline constexpr int kDjScratchChildCount = 13;

// Declaration names ("bassSwap"), short tags ("BAS"), display labels ("BASS SWAP") and minimum levels.
QString aiActionKindName(AiActionKind kind);
QString aiActionKindTag(AiActionKind kind);
QString aiActionKindLabel(AiActionKind kind);
KavrelAiActionLevel aiActionKindMinLevel(AiActionKind kind);
// The AI performer layer of the kind (0 "BEATS" .. 4 "FX"), none for mixIn and mixOut.
std::optional<int> aiActionKindLayer(AiActionKind kind);
QString transitionSignatureName(DjTransitionSignature signature);
QString transitionSignatureLabel(DjTransitionSignature signature);
KavrelAiActionLevel transitionSignatureMinLevel(DjTransitionSignature signature);
// The action kind whose state also governs the signature (loopBuild for loopRollDropSwap), none
// for the signatures that stand alone.
std::optional<AiActionKind> transitionSignatureCompanion(DjTransitionSignature signature);
// The mix move and exit effect the signature plays, and whether it counts as a dramatic move.
KavrelMixMove transitionSignatureMixMove(DjTransitionSignature signature);
KavrelExitFx transitionSignatureExitFx(DjTransitionSignature signature);
bool transitionSignatureDramatic(DjTransitionSignature signature);
QString scratchChildName(DjScratchChild technique);
QString scratchChildLabel(DjScratchChild technique);
// The master move the technique plays (1..223).
int scratchChildMoveId(DjScratchChild technique);
KavrelAiActionLevel scratchChildMinLevel(DjScratchChild technique);

// All kinds but mixIn and mixOut (24), all signatures (20), all techniques (13), in declared order.
const std::vector<AiActionKind>& configurableActionKinds();
const std::vector<DjTransitionSignature>& allTransitionSignatures();
const std::vector<DjScratchChild>& allScratchChildren();

class AiLevelActionMatrix {
 public:
  // The three levels that hold a matrix, in file order.
  static constexpr std::array<KavrelAiActionLevel, 3> kLevels{
      KavrelAiActionLevel::subtle, KavrelAiActionLevel::balanced, KavrelAiActionLevel::wild};

  // Every entry whose minimum level is at or below the level, in declared order; no scratch
  // techniques below balanced; nothing for off.
  static std::vector<AiActionKind> defaultActionsForLevel(KavrelAiActionLevel level);
  static std::vector<DjTransitionSignature> defaultSignaturesForLevel(KavrelAiActionLevel level);
  static std::vector<DjScratchChild> defaultScratchChildrenForLevel(KavrelAiActionLevel level);

  // ---- Queries ----
  // Empty for off.
  std::vector<AiActionKind> enabledActionsForLevel(KavrelAiActionLevel level) const;
  // For off: the subtle defaults, whatever subtle holds.
  std::vector<DjTransitionSignature> enabledSignaturesForLevel(KavrelAiActionLevel level) const;
  // Empty for off.
  std::vector<DjScratchChild> enabledScratchChildrenForLevel(KavrelAiActionLevel level) const;
  std::vector<AiActionKind> promotedActionsForLevel(KavrelAiActionLevel level) const;
  // The same questions without copying a list (asked on every displayed frame).
  bool isActionPromotedForLevel(KavrelAiActionLevel level, AiActionKind kind) const;
  std::size_t promotedActionCountForLevel(KavrelAiActionLevel level) const;
  std::vector<AiActionKind> disabledActionsForLevel(KavrelAiActionLevel level) const;
  // mixIn and mixOut are on at every level but off.
  bool isActionEnabledForLevel(KavrelAiActionLevel level, AiActionKind kind) const;
  // False at off.
  bool isSignatureEnabledForLevel(KavrelAiActionLevel level, DjTransitionSignature signature) const;
  bool isActionDisabledForLevel(KavrelAiActionLevel level, AiActionKind kind) const;
  // Whether enabledScratchChildrenForLevel holds `child` (any child when none is given).
  bool isScratchChildEnabledForLevel(KavrelAiActionLevel level, std::optional<DjScratchChild> child = std::nullopt) const;

  // ---- Switches: each answers whether the stored choice changed (the owner then saves and
  // tells its listeners) ----
  // Ignores off, mixIn and mixOut. Enabling promotes the kind, disabling marks it disabled, even
  // when the enabled set already was as asked. Enabling vinylScratch on a level whose scratch set
  // is empty, unless the user emptied it, fills it with the balanced techniques.
  bool setActionEnabled(KavrelAiActionLevel level, AiActionKind kind, bool enabled);
  // Enabling scratchInDrop fills an empty scratch set as above (also when it was already on).
  bool setSignatureEnabled(KavrelAiActionLevel level, DjTransitionSignature signature, bool enabled);
  // Remembers a level whose techniques the user unchecked down to none.
  bool setScratchChildEnabled(KavrelAiActionLevel level, DjScratchChild technique, bool enabled);
  // Enable: all 24 kinds enabled and promoted, an empty scratch set filled (all 13 on wild, else
  // the balanced techniques). Disable: all 24 disabled, the scratch techniques untouched.
  bool setAllActions(KavrelAiActionLevel level, bool enabled);
  bool setAllSignatures(KavrelAiActionLevel level);
  bool resetLevel(KavrelAiActionLevel level);

  // ---- The file ----
  // The document: schemaVersion 1, then actions, promotedActions, disabledActions, signatures
  // and scratchChildren, each a map from the level names to lists of value names.
  QByteArray toJson() const;
  // Reads a document written by toJson. False (and nothing changed) for bytes that are not a
  // JSON object; unknown names are skipped, a missing or malformed entry keeps the level's set.
  bool readJson(const QByteArray& bytes);
  // False when there is no readable file; the matrix stays as it was.
  bool load(const QString& path);
  // Replaces the file atomically (its folder created when missing); false when that failed.
  bool save(const QString& path) const;

  bool operator==(const AiLevelActionMatrix&) const = default;

 private:
  std::map<KavrelAiActionLevel, std::vector<AiActionKind>> enabledActions_;
  std::map<KavrelAiActionLevel, std::vector<AiActionKind>> promotedActions_;
  std::map<KavrelAiActionLevel, std::vector<AiActionKind>> disabledActions_;
  std::map<KavrelAiActionLevel, std::vector<DjTransitionSignature>> signatures_;
  std::map<KavrelAiActionLevel, std::vector<DjScratchChild>> scratchChildren_;
  std::set<KavrelAiActionLevel> scratchClearedLevels_;

  std::vector<DjScratchChild>& scratchSet(KavrelAiActionLevel level);
  void fillEmptyScratch(KavrelAiActionLevel level);
};

}  // namespace kavrel::app
