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
