/*
 * Leads from a mixer to the director attached to it, and holds the fixed mappings between action
 * levels and five layer switches, and from control targets to display names. Attaching and looking
 * up share one process-wide map keyed by the mixer's address. The map keeps plain pointers and
 * deletes nothing, so a director has to be detached, by attaching null for its mixer, before it is
 * destroyed.
 */
#include <map>

#include "controller/neighbour_ports.h"

namespace kavrel::app {

namespace {

std::map<const MixerController*, DirectorPort*>& directorsByMixer() {
  static std::map<const MixerController*, DirectorPort*> attached;
  return attached;
}

}  // namespace

QString aiControlTargetLabel(AiControlTarget target) {
  switch (target) {
    case AiControlTarget::trim: return QStringLiteral("Trim");
    case AiControlTarget::eqHigh: return QStringLiteral("High EQ");
    case AiControlTarget::eqMid: return QStringLiteral("Mid EQ");
    case AiControlTarget::eqLow: return QStringLiteral("Low EQ");
    case AiControlTarget::filter: return QStringLiteral("Filter");
    case AiControlTarget::fader: return QStringLiteral("Channel Fader");
    case AiControlTarget::crossfader: return QStringLiteral("Crossfader");
    case AiControlTarget::fx0: return QStringLiteral("Echo FX");
    case AiControlTarget::fx1: return QStringLiteral("Reverb FX");
    case AiControlTarget::fx2: return QStringLiteral("Phaser FX");
    case AiControlTarget::stems: return QStringLiteral("Stems");
    case AiControlTarget::transport: return QStringLiteral("Transport");
  }
  return {};
}

// The levels switch on 0, 2, 4 and 5 layers. levelForLayerCount turns those counts back into the
// same levels, so the two must change together.
std::array<bool, 5> DirectorPort::layerPatternForLevel(KavrelAiActionLevel level) {
  switch (level) {
    case KavrelAiActionLevel::off: return {false, false, false, false, false};
    case KavrelAiActionLevel::subtle: return {false, true, false, false, true};
    case KavrelAiActionLevel::balanced: return {true, true, true, false, true};
    case KavrelAiActionLevel::wild: return {true, true, true, true, true};
  }
  return {false, false, false, false, false};
}

// Counts between the patterns go to the level above: 1 layer is subtle like 2, and 3 are balanced
// like 4.
KavrelAiActionLevel DirectorPort::levelForLayerCount(int layersOn) {
  if (layersOn <= 0) return KavrelAiActionLevel::off;
  if (layersOn <= 2) return KavrelAiActionLevel::subtle;
  if (layersOn <= 4) return KavrelAiActionLevel::balanced;
  return KavrelAiActionLevel::wild;
}

DirectorPort* DirectorPort::maybeForMixer(const MixerController* mixer) {
  const auto& attached = directorsByMixer();
  // find() rather than operator[], so that asking for an unknown mixer adds no entry.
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
