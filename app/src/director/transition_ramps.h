#pragma once
// What one transition step hands to the control ramps of its move.

#include <optional>

#include "director/ai_action_director.h"

namespace kavrel::app {

struct AiActionDirector::RampInputs {
  double t = 0;
  KavrelMixMove move = KavrelMixMove::fade;
  std::optional<DjTransitionSignature> signature;
  const ProTransitionDecision* decision = nullptr;
  KavrelDeckId in = KavrelDeckId::b;
  KavrelDeckId out = KavrelDeckId::a;
  KavrelAiActionLevel level = KavrelAiActionLevel::balanced;
  // The level's gain: 0.68 subtle, 0.88 balanced, 1.0 wild.
  double g = 0.88;
  bool wild = false;
  double landing = 0.5;
  double blendSeconds = 8;
  bool bass = false, sounds = false, fx = false;
  bool flip = false, scratch = false;
  bool stemMuteVocal = false;
  const KavrelTrack* inTrack = nullptr;
  const KavrelTrack* outTrack = nullptr;
  // The decision's exit effect, else the controller's selected one.
  KavrelExitFx exitFx = KavrelExitFx::echo;
};

}  // namespace kavrel::app
