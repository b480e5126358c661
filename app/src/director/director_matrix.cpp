// The director's per-level action matrix: the queries of the planners (with the steering of the
// last DJ instruction), the switches of the matrix card and their effect on the decks at the live
// level, and the matrix file.
#include <algorithm>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

// A feature switched off may be running on more than one deck, so the switches below walk all
// four.
constexpr std::array<KavrelDeckId, 4> kMatrixDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};
using L = KavrelAiActionLevel;

}  // namespace

// ---- Queries ----

std::vector<AiActionKind> AiActionDirector::enabledActionsForLevel(L level) { return matrix_.enabledActionsForLevel(level); }

std::vector<DjTransitionSignature> AiActionDirector::enabledSignaturesForLevel(L level) {
  return matrix_.enabledSignaturesForLevel(level);
}

std::vector<DjScratchChild> AiActionDirector::enabledScratchChildrenForLevel(L level) {
  return matrix_.enabledScratchChildrenForLevel(level);
}

// Level off enables nothing. Above off, mixIn and mixOut pass whatever the matrix or the DJ
// instruction says; isDimmed gates those two by Auto DJ instead. Other kinds need both a tick in
// the matrix and no avoidance in the instruction.
bool AiActionDirector::isActionEnabledForLevel(L level, AiActionKind kind) const {
  if (level == L::off) return false;
  if (kind == AiActionKind::mixIn || kind == AiActionKind::mixOut) return true;
  if (steerDirective_ && steerDirective_->avoidedActionKinds.contains(kind)) return false;
  return matrix_.isActionEnabledForLevel(level, kind);
}

// Reads the matrix alone; allowsTransition adds the DJ instruction and the companion action.
bool AiActionDirector::isSignatureEnabledForLevel(L level, DjTransitionSignature signature) const {
  return matrix_.isSignatureEnabledForLevel(level, signature);
}

// Ascending move ids. An instruction that names a technique narrows the list to that one, but
// cannot enable it: if it is unticked at this level the result is empty, not a fallback to the
// others.
std::vector<int> AiActionDirector::enabledScratchMoveIdsForLevel(L level) const {
  const std::vector<DjScratchChild> enabled = matrix_.enabledScratchChildrenForLevel(level);
  if (enabled.empty()) return {};
  if (steerDirective_ && steerDirective_->scratchChild) {
    const DjScratchChild wanted = *steerDirective_->scratchChild;
    if (std::find(enabled.begin(), enabled.end(), wanted) == enabled.end()) return {};
    return {scratchChildMoveId(wanted)};
  }
  std::vector<int> ids;
  for (DjScratchChild t : enabled) ids.push_back(scratchChildMoveId(t));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Builds no list, unlike enabledScratchMoveIdsForLevel. The first test needs the level to have
// scratching at all, the second brings in the technique the instruction asks for.
bool AiActionDirector::hasEnabledScratchMoves(L level) const {
  const std::optional<DjScratchChild> wanted =
      steerDirective_ ? steerDirective_->scratchChild : std::optional<DjScratchChild>();
  return matrix_.isScratchChildEnabledForLevel(level) && matrix_.isScratchChildEnabledForLevel(level, wanted);
}

// One veto is enough: an unticked signature, one the instruction avoids, a scratch drop without a
// usable technique, or a companion action that is disabled or avoided.
bool AiActionDirector::allowsTransition(L level, DjTransitionSignature signature) const {
  if (!isSignatureEnabledForLevel(level, signature)) return false;
  if (steerDirective_ && steerDirective_->avoidedSignatures.contains(signature)) return false;
  // Asked on every frame of a mix: the matrix answers without copying its lists.
  if (signature == DjTransitionSignature::scratchInDrop) {
    const std::optional<DjScratchChild> wanted =
        steerDirective_ ? steerDirective_->scratchChild : std::optional<DjScratchChild>();
    if (!matrix_.isScratchChildEnabledForLevel(level) || !matrix_.isScratchChildEnabledForLevel(level, wanted)) return false;
  }
  const std::optional<AiActionKind> companion = transitionSignatureCompanion(signature);
  if (!companion) return true;
  // Asks the matrix directly, not isActionEnabledForLevel, so the instruction's avoided kinds need
  // the separate check that follows.
  if (matrix_.isActionDisabledForLevel(level, *companion)) return false;
  return !(steerDirective_ && steerDirective_->avoidedActionKinds.contains(*companion));
}

std::vector<DjTransitionSignature> AiActionDirector::effectiveSignaturesForPlanning(L level) const {
  std::vector<DjTransitionSignature> out = matrix_.enabledSignaturesForLevel(level);
  // At off the matrix's list goes back as it is, without the steering filter.
  if (level == L::off) return out;
  out.erase(std::remove_if(out.begin(), out.end(), [&](DjTransitionSignature s) { return !allowsTransition(level, s); }),
            out.end());
  return out;
}

// Empty both without a director and without an instruction, so callers read it as no preference.
std::vector<DjTransitionSignature> AiActionDirector::preferredSignaturesFor(KavrelController& controller) {
  const AiActionDirector* director = maybeFor(controller);
  if (!director || !director->steerDirective_) return {};
  return director->steerDirective_->preferredSignatures.values();
}

// Null means there is no director to ask; an empty list means the director allows no signature at
// this level. Callers must keep the two apart.
std::optional<std::vector<DjTransitionSignature>> AiActionDirector::maybeEnabledSignaturesFor(KavrelController& controller,
                                                                                              L level) {
  const AiActionDirector* director = maybeFor(controller);
  if (!director) return std::nullopt;
  return director->effectiveSignaturesForPlanning(level);
}

// ---- Switches ----

void AiActionDirector::matrixChanged() {
  // The revision moves before notify, so a listener that compares it sees the change. The result
  // of the save is dropped: if writing fails, the change still holds in memory.
  ++planRevision_;
  (void)saveActionMatrixToDisk();
  notify();
}

// Matches on the hold's activeAction, which setActiveMidTrackEntry keeps in step with the running
// plan entry.
void AiActionDirector::releaseDecksRunning(AiActionKind kind) {
  for (KavrelDeckId d : kMatrixDecks)
    if (hold(d).activeAction == kind) releaseDeckManagedControls(d, true);
}

void AiActionDirector::setActionEnabledForLevel(L level, AiActionKind kind, bool enabled) {
  if (disposed_) return;
  // A false from the matrix ends the call before any release, save or notification.
  if (!matrix_.setActionEnabled(level, kind, enabled)) return;
  // Decks run by the live level only, so an edit to another level must leave their controls alone.
  if (!enabled && level == controller_.state().aiActionLevel) {
    releaseDecksRunning(kind);
    // A flip or an armed scratch can be held on a deck whose active action is of another kind,
    // which releaseDecksRunning passes over.
    for (KavrelDeckId d : kMatrixDecks) {
      if (kind == AiActionKind::xfaderChop) dropFlip(d);
      if (kind == AiActionKind::vinylScratch) disarmLiveDeckScratchCleanly(d);
    }
  }
  matrixChanged();
}

void AiActionDirector::setSignatureEnabledForLevel(L level, DjTransitionSignature signature, bool enabled) {
  if (disposed_) return;
  if (!matrix_.setSignatureEnabled(level, signature, enabled)) return;
  if (!enabled && level == controller_.state().aiActionLevel) {
    for (KavrelDeckId d : kMatrixDecks) {
      // Uses each feature's own off call. For the merge effect, the groove circuit and the slip
      // roll that call sends nothing on a deck without a hold, so visiting all four decks is
      // harmless.
      switch (signature) {
        case DjTransitionSignature::xfaderFlipCut: dropFlip(d); break;
        case DjTransitionSignature::scratchInDrop: disarmLiveDeckScratchCleanly(d); break;
        case DjTransitionSignature::mergeFxSlam: setAiMergeFx(d, 0, 0); break;
        case DjTransitionSignature::grooveCircuitDrumBridge: setAiGrooveCircuit(d, 0, 0); break;
        case DjTransitionSignature::slipRollSwitch: setAiSlipRoll(d, false, 0.5); break;
        // Other signatures have nothing stopped here; allowsTransition refuses them from the next
        // query on.
        default: break;
      }
    }
  }
  matrixChanged();
}

void AiActionDirector::setScratchChildEnabledForLevel(L level, DjScratchChild technique, bool enabled) {
  if (disposed_) return;
  if (!matrix_.setScratchChildEnabled(level, technique, enabled)) return;
  if (!enabled && level == controller_.state().aiActionLevel) {
    // Read after the change. If the last technique was just unticked, each deck is disarmed;
    // otherwise only a deck armed with that very technique is.
    const bool none = matrix_.enabledScratchChildrenForLevel(level).empty();
    for (KavrelDeckId d : kMatrixDecks)
      if (none || hold(d).liveScratchRoutine == scratchChildMoveId(technique)) disarmLiveDeckScratchCleanly(d);
  }
  matrixChanged();
}

void AiActionDirector::setAllActionsForLevel(L level, bool enabled) {
  if (disposed_ || level == L::off) return;
  (void)matrix_.setAllActions(level, enabled);
  // Releases everything at once rather than kind by kind.
  if (!enabled && level == controller_.state().aiActionLevel) releaseAllControls(true);
  matrixChanged();
}

void AiActionDirector::setAllSignaturesForLevel(L level) {
  if (disposed_ || level == L::off) return;
  (void)matrix_.setAllSignatures(level);
  matrixChanged();
}

void AiActionDirector::resetLevelMatrixDefaults(L level) {
  if (disposed_ || level == L::off) return;
  (void)matrix_.resetLevel(level);
  matrixChanged();
}

// Turns the mixer's crossfader round and keeps the flag; a running routine takes it up at the next
// setAiRtScratchRoutine call, which compares the flag with the one last sent. Neither the plan
// revision nor the matrix file changes.
void AiActionDirector::setHamsterScratchStyle(bool on) {
  if (disposed_) return;
  hamsterScratch_ = on;
  (void)controller_.mixer().setCrossfaderReverse(on, ActionSource::ai);
  notify();
}

// ---- The file ----

bool AiActionDirector::loadActionMatrixFromDisk() {
  // A failed load leaves the revision alone, so plans count as current. A successful one moves it
  // but does not notify; that is left to the caller.
  if (!matrix_.load(matrixPath_)) return false;
  ++planRevision_;
  return true;
}

bool AiActionDirector::saveActionMatrixToDisk() { return matrix_.save(matrixPath_); }

}  // namespace kavrel::app
