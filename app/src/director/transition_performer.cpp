// The transition performer: one automatic transition from the outgoing to the incoming deck,
// frame by frame. Every continuous value is worked out again from the progress on every step; the
// only latched effects are one-shots the director keeps per deck (the transport taken for a
// scratch here, the brake start and the merge slam in the ramps).
#include <algorithm>
#include <cmath>

#include "autodj/brain/pro_dj_brain.h"
#include "autodj/heard_deck.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "director/transition_ramps.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

using S = DjTransitionSignature;
using M = KavrelMixMove;
using L = KavrelAiActionLevel;

const KavrelTrack* loadedTrack(const KavrelDeckState& deck) { return deck.track ? &*deck.track : nullptr; }

struct Window {
  double start, end;
};

Window scratchWindow(M move, double landing) {
  switch (move) {
    case M::dropMix: return {0.08, 0.34};
    case M::cut: return {0.58, landing};
    case M::dropSwap: return {0.70, 0.88};
    default: return {0.20, 0.36};
  }
}

}  // namespace

std::optional<QString> AiActionDirector::activeTransitionSignatureLabel() {
  if (!lastTransitionSignature_) return std::nullopt;
  return transitionSignatureLabel(*lastTransitionSignature_);
}

bool AiActionDirector::shouldScratchForTransition(const KavrelTrack* incomingTrack, L level, M move,
                                                  const KavrelTrack* outgoingTrack, std::optional<S> signature) {
  if (level == L::off || level == L::subtle) return false;
  if (!DjCraftRepertoire::isTrackScratchEligible(incomingTrack) && !DjCraftRepertoire::isTrackScratchEligible(outgoingTrack))
    return false;
  if (signature) return *signature == S::scratchInDrop;
  return move == M::cut || move == M::dropMix;
}

bool AiActionDirector::shouldFlipCrossfaderForTransition(L level, bool mashupsLayer, M move, std::optional<S> signature) {
  if (level == L::off || level == L::subtle) return false;
  if (signature) {
    switch (*signature) {
      case S::xfaderFlipCut: return true;
      case S::doubleDropSwitchUp: return level == L::wild || mashupsLayer;
      case S::grooveCircuitDrumBridge: return level == L::wild && mashupsLayer;
      default: return false;
    }
  }
  return (move == M::cut || move == M::doubleDrop) && (level == L::wild || mashupsLayer);
}

void AiActionDirector::beginTransition(KavrelDeckId incoming, KavrelDeckId outgoing) {
  if (disposed_) return;
  releaseDeckManagedControls(outgoing, true);
  releaseDeckManagedControls(incoming, true);
  transitionCrossfaderFrom_ = blendCrossfaderFrom(RoomMix::of(controller_), outgoing, incoming);
}

void AiActionDirector::completeTransition(KavrelDeckId incoming, KavrelDeckId outgoing) {
  if (disposed_) return;
  // The deck brought in is on air now, and what the DJ had set before the mix never shuts it:
  // its channel fader is never lowered to the DJ's value (a fader the DJ had closed would cut the
  // room off the track it hears), and the crossfader is not put back on the outgoing side, even
  // for the moment before the auto-DJ parks it on the incoming one. A mix that ended before its
  // landing (the outgoing track ran out, MIX NOW over a track at its end) may have left the
  // channel shut or part way up, the room hearing the track on air far below the level it was
  // played at: it comes up to the DJ's value, or all the way, where every move lands it. A
  // fader the DJ moved during the mix stays where the DJ put it.
  if (hold(incoming).fader) {
    constexpr double kShut = 0.01;
    // The engine may not have applied the mix's last step yet (a MIX NOW over a track that has
    // ended steps once and completes in the same frame): the lower of the two is what the room
    // is about to hear.
    const double left = std::min(faderReading(incoming), controller_.mixer().requested(incoming).fader);
    const double djs = hold(incoming).faderRestore.value_or(1.0);
    const double landed = djs > kShut ? djs : 1.0;
    yieldMixerHold(incoming, AiControlTarget::fader);
    if (left < landed && !isOverridden(incoming, AiControlTarget::fader))
      (void)controller_.mixer().setFader(incoming, landed, ActionSource::ai);
  }
  crossfaderHeld_ = false;
  crossfaderRestore_.reset();
  dropPair(std::nullopt, AiControlTarget::crossfader);
  releaseDeckManagedControls(outgoing, true);
  releaseDeckManagedControls(incoming, true);
  transitionCrossfaderFrom_.reset();
  statusText_ = QStringLiteral("MIX COMPLETE · Deck ") + deckLetter(incoming) + QStringLiteral(" ON AIR");
  notifyUiThrottled(true);
}

void AiActionDirector::stepTransition(const ProTransitionDecision* decision, KavrelDeckId incoming, M move,
                                      KavrelDeckId outgoing, double progress, double curve) {
  if (disposed_) return;
  if (activeMidTrackAction(incoming) || activeMidTrackAction(outgoing)) {
    releaseDeckManagedControls(outgoing, true);
    releaseDeckManagedControls(incoming, true);
  }

  const KavrelControllerState& state = controller_.state();
  const L level = state.aiActionLevel;
  const double t = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  std::optional<S> signature = decision ? std::optional<S>(decision->signature) : std::nullopt;
  bool refused = false;
  if (signature && !allowsTransition(level, *signature)) {
    refused = true;
    if (lastTransitionSignature_) {
      releaseDeckManagedControls(outgoing, true);
      releaseDeckManagedControls(incoming, true);
    }
    signature.reset();
    move = M::phraseBlend;
    curve = t * t * (3 - 2 * t);
  }
  lastTransitionSignature_ = signature;

  const KavrelDeckState& inDeck = controller_.deck(incoming);
  const KavrelDeckState& outDeck = controller_.deck(outgoing);
  const KavrelTrack* inTrack = loadedTrack(inDeck);
  const KavrelTrack* outTrack = loadedTrack(outDeck);
  const double landing = decision ? decision->cutLanding()
                         : move == M::cut ? 0.875
                         : state.exitFx == KavrelExitFx::brake ? 0.75
                                                               : 0.5;
  const double blendSeconds =
      decision ? decision->blendDurationSeconds(outDeck.bpm * outDeck.tempoRatio, outDeck.durationS) : 8.0;
  const auto layer = [&state](std::size_t i) { return i < state.aiPerformerLayers.size() && state.aiPerformerLayers[i]; };

  const bool flipPermission = !refused && allowsTransition(level, S::xfaderFlipCut);
  const bool scratchPermission =
      !refused && hasEnabledScratchMoves(level) && allowsTransition(level, S::scratchInDrop);
  const auto raised = [level](bool permitted) { return permitted && level == L::subtle ? L::balanced : level; };
  const bool flip =
      flipPermission && shouldFlipCrossfaderForTransition(raised(flipPermission), layer(3), move, signature);
  const bool scratch =
      scratchPermission && shouldScratchForTransition(inTrack, raised(scratchPermission), move, outTrack, signature);

  double c = curve;
  if (move == M::dropSwap)
    c = t >= 1 ? 1 : 0;
  else if (move == M::cut || move == M::fxExit)
    c = t >= landing ? 1 : 0;

  const bool wild = level == L::wild;
  bool flipActive = false;
  if (flip) {
    auto window = [&](double x, bool pattern, double scale, double offset) {
      c = offset + scale * DjCraftRepertoire::evaluateCrossfaderFlip(true, pattern, x);
      flipActive = true;
    };
    const bool eqFamily = move == M::eqSwap || move == M::filterBlend || move == M::bassSwap;
    if ((move == M::cut || signature == S::xfaderFlipCut) && t >= 0.48 && t < landing)
      window((t - 0.48) / (landing - 0.48), wild, 1, 0);
    else if (move == M::dropMix && t >= 0.14 && t < 0.42)
      window((t - 0.14) / 0.28, wild, 1, 0);
    else if (move == M::dropSwap && t >= 0.52 && t < 0.84)
      window((t - 0.52) / 0.32, wild, 1, 0);
    else if (move == M::doubleDrop && t >= 0.46 && t < 0.65)
      window((t - 0.46) / 0.19, true, 1, 0);
    else if (eqFamily && t >= 0.42 && t < 0.58)
      window((t - 0.42) / 0.16, wild, 0.72, 0.14);
  }

  const bool crossfaderOverridden = isOverridden(std::nullopt, AiControlTarget::crossfader);
  setAiRtFlipRhythmFlip(outgoing, flipActive && !crossfaderOverridden ? (wild ? 2 : 1) : 0);

  stepTransitionScratch(decision, incoming, outgoing, move, t, landing, scratch, flipActive, c);

  if (!crossfaderOverridden) {
    // From the outgoing side (or where the DJ left it when the incoming deck was already heard)
    // to the end where the room hears the incoming deck.
    const RoomMix room = RoomMix::of(controller_);
    const double e = crossfaderToHear(room, incoming, outgoing);
    const double s = transitionCrossfaderFrom_.value_or(1 - e);
    setAiCrossfader(s + (e - s) * c);
  }
  if (level == L::off) return;

  RampInputs r;
  r.t = t;
  r.move = move;
  r.signature = signature;
  r.decision = decision;
  r.in = incoming;
  r.out = outgoing;
  r.level = level;
  r.g = level == L::subtle ? 0.68 : level == L::balanced ? 0.88 : 1.0;
  r.wild = wild;
  r.landing = landing;
  r.blendSeconds = blendSeconds;
  r.bass = layer(1);
  r.sounds = layer(2);
  r.fx = layer(4);
  r.flip = flip;
  r.scratch = scratch;
  r.stemMuteVocal = decision && decision->vocalProtection == VocalProtectionMode::stemMuteOutgoingVocal;
  r.inTrack = inTrack;
  r.outTrack = outTrack;
  r.exitFx = decision ? decision->exitFx : state.exitFx;
  runTransitionRamps(r);

  const QString label = decision ? decision->title : mixMoveLabel(move).toUpper();
  statusText_ = QStringLiteral("MIXING ") + deckLetter(outgoing) + QStringLiteral("→") + deckLetter(incoming) +
                QLatin1Char(' ') + QString::number(static_cast<int>(std::round(t * 100))) + QStringLiteral("% · ") + label;
  notifyUiThrottled();
}

void AiActionDirector::stepTransitionScratch(const ProTransitionDecision* decision, KavrelDeckId incoming,
                                             KavrelDeckId outgoing, M move, double t, double landing, bool scratch,
                                             bool flipActive, double& c) {
  DeckHolds& h = hold(incoming);
  const int i = deckIndex(incoming);
  KavrelBindings& bindings = controller_.bindings();
  const bool library = bindings.engineTable() != nullptr;
  if (!scratch || isOverridden(incoming, AiControlTarget::transport)) {
    setAiRtScratchRoutine(incoming, 0);
    return;
  }
  const Window w = scratchWindow(move, landing);
  if (!(t >= w.start && t < w.end)) {
    setAiRtScratchRoutine(incoming, 0);
    if (!h.liveScratch) return;
    h.liveScratch = false;
    h.liveScratchRoutine.reset();
    h.liveScratchTechnique.reset();
    if (!library) bindings.scratchMove(i, false, 1.0);
    if (std::exchange(h.scratchSlip, false)) {
      dropPair(incoming, AiControlTarget::transport);
      if (!h.slipRoll && !h.slipReverse) {
        deckState(incoming).slipOn = false;
        (void)tryTransport([i](TransportBindings& tb) { tb.slip(i, false); });
      }
    }
    return;
  }
  const KavrelDeckState& inDeck = controller_.deck(incoming);
  const KavrelDeckState& outDeck = controller_.deck(outgoing);
  const KavrelTrack* inTrack = loadedTrack(inDeck);
  const KavrelTrack* outTrack = loadedTrack(outDeck);
  const L level = controller_.state().aiActionLevel;
  const double x = std::clamp((t - w.start) / (w.end - w.start), 0.0, 1.0);
  const bool tempoJump = decision && (decision->tempo.bridge == DjTempoBridge::echoOutOrCut ||
                                      decision->tempo.bridge == DjTempoBridge::polyrhythm34or43);
  const std::int64_t hash = DjCraftRepertoire::stableHash((outTrack ? outTrack->id : QString()) + QLatin1Char('|') +
                                                          (inTrack ? inTrack->id : QString()));
  const DjScratchTechnique technique =
      steerDirective_ && steerDirective_->scratchChild == DjScratchChild::chirp
          ? DjScratchTechnique::chirp
          : DjCraftRepertoire::selectScratchTechnique(level, hash, inTrack ? inTrack : outTrack, tempoJump);
  const double rate = inTrack && outTrack && inTrack->bpm > 40 ? std::clamp(outTrack->bpm / inTrack->bpm, 0.65, 1.45) : 1.0;
  const double intensity = level == L::wild ? 1.0 : 0.85;
  const ScratchFrameSample frame = DjCraftRepertoire::evaluateScratchFrame(technique, intensity, rate, x);
  const std::vector<int> ids = enabledScratchMoveIdsForLevel(level);
  if (ids.empty()) return;
  const int routine = ids[static_cast<std::size_t>(hash % static_cast<std::int64_t>(ids.size()))];
  h.liveScratchTechnique = technique;
  holdPair(incoming, AiControlTarget::transport);
  armLiveScratch(incoming, routine, true);
  if (library && bindings.engineHandle() != nullptr) {
    setAiRtScratchRoutine(incoming, routine, intensity);
    if (!flipActive) c = move == M::cut || move == M::dropSwap ? 0.42 : 0.48;
  } else {
    bindings.scratchMove(i, true, frame.velocity);
    if (!flipActive) c = frame.crossfaderOpen ? 0.52 : 0.0;
  }
}

}  // namespace kavrel::app
