// A director for view tests: holds nothing, answers every level's matrix defaults and ignores the
// switches. Tests derive from it and override what they look at.
#pragma once

#include "controller/ai_action_matrix.h"
#include "controller/neighbour_ports.h"
#include "director/deck_timeline_snapshot.h"

namespace kavrel::app::test {

// Keeps one piece of state, `matrix`, which the three enabled…ForLevel queries read. Everything
// else answers a constant or does nothing, so a view under test sees an idle director. An override
// that should change what the view reads can write to `matrix` and leave the queries alone.
class DirectorPortFake : public DirectorPort {
 public:
  bool isControlAiActive(std::optional<KavrelDeckId>, AiControlTarget) override { return false; }
  bool isDeckAiActive(KavrelDeckId) override { return false; }
  QString statusText() override { return QStringLiteral("AI Actions standing by"); }
  // A default-constructed Listenable with no tie to `matrix`: a test that changes the matrix and
  // expects the view to notice must override this or matrixChanges().
  Listenable holdChanges() override { return {}; }
  void stepMidTrackActions(double) override {}
  AiDeckTimelineSnapshot snapshotForDeck(KavrelDeckId) const override { return {}; }
  void syncHardwareBoothFeedback() override {}
  void syncAiLayerAudioEngine() override {}
  void onUserSeek(KavrelDeckId, double) override {}
  void onTrackLoaded(KavrelDeckId) override {}
  void dispose() override {}
  void releaseAllControls(bool) override {}
  void clearHumanOverrides() override {}
  std::optional<QString> activeTransitionSignatureLabel() override { return std::nullopt; }
  Listenable matrixChanges() override { return {}; }
  std::vector<AiActionKind> enabledActionsForLevel(KavrelAiActionLevel l) override { return matrix.enabledActionsForLevel(l); }
  std::vector<DjTransitionSignature> enabledSignaturesForLevel(KavrelAiActionLevel l) override {
    return matrix.enabledSignaturesForLevel(l);
  }
  std::vector<DjScratchChild> enabledScratchChildrenForLevel(KavrelAiActionLevel l) override {
    return matrix.enabledScratchChildrenForLevel(l);
  }
  // The setters and the reset drop their arguments. After setActionEnabledForLevel(l, k, false),
  // enabledActionsForLevel(l) still gives the same list, and resetLevelMatrixDefaults() does not
  // undo edits made directly to `matrix`.
  void setActionEnabledForLevel(KavrelAiActionLevel, AiActionKind, bool) override {}
  void setSignatureEnabledForLevel(KavrelAiActionLevel, DjTransitionSignature, bool) override {}
  void setScratchChildEnabledForLevel(KavrelAiActionLevel, DjScratchChild, bool) override {}
  void setAllActionsForLevel(KavrelAiActionLevel, bool) override {}
  void setAllSignaturesForLevel(KavrelAiActionLevel) override {}
  void resetLevelMatrixDefaults(KavrelAiActionLevel) override {}
  bool hamsterScratchStyle() override { return false; }
  void setHamsterScratchStyle(bool) override {}

  // Public so that a test can edit it in place.
  AiLevelActionMatrix matrix;
};

}  // namespace kavrel::app::test
