#include <map>

#include "controller/neighbour_ports.h"

namespace kavrel::app {

namespace {

std::map<const MixerController*, DirectorPort*>& directorsByMixer() {
  static std::map<const MixerController*, DirectorPort*> attached;
  return attached;
}

}  // namespace

bool DirectorPort::isControlAiActive(std::optional<KavrelDeckId>, AiControlTarget) { return false; }

Listenable DirectorPort::holdChanges() { return {}; }

void DirectorPort::releaseAllAiControls() {}

void DirectorPort::clearHumanOverrides() {}

Listenable DirectorPort::matrixChanges() { return {}; }

std::vector<AiActionKind> DirectorPort::enabledActionsForLevel(KavrelAiActionLevel level) {
  return AiLevelActionMatrix{}.enabledActionsForLevel(level);
}

std::vector<DjTransitionSignature> DirectorPort::enabledSignaturesForLevel(KavrelAiActionLevel level) {
  return AiLevelActionMatrix{}.enabledSignaturesForLevel(level);
}

std::vector<DjScratchChild> DirectorPort::enabledScratchChildrenForLevel(KavrelAiActionLevel level) {
  return AiLevelActionMatrix{}.enabledScratchChildrenForLevel(level);
}

void DirectorPort::setActionEnabledForLevel(KavrelAiActionLevel, AiActionKind, bool) {}
void DirectorPort::setSignatureEnabledForLevel(KavrelAiActionLevel, DjTransitionSignature, bool) {}
void DirectorPort::setScratchChildEnabledForLevel(KavrelAiActionLevel, DjScratchChild, bool) {}
void DirectorPort::setAllActionsForLevel(KavrelAiActionLevel, bool) {}
void DirectorPort::setAllSignaturesForLevel(KavrelAiActionLevel) {}
void DirectorPort::resetLevelMatrixDefaults(KavrelAiActionLevel) {}
bool DirectorPort::hamsterScratchStyle() { return false; }
void DirectorPort::setHamsterScratchStyle(bool) {}

DirectorPort* DirectorPort::maybeForMixer(const MixerController* mixer) {
  const auto& attached = directorsByMixer();
  const auto it = attached.find(mixer);
  return it == attached.end() ? nullptr : it->second;
}

void DirectorPort::attachToMixer(const MixerController* mixer, DirectorPort* director) {
  if (!mixer) return;
  if (director)
    directorsByMixer()[mixer] = director;
  else
    directorsByMixer().erase(mixer);
}

}  // namespace kavrel::app
