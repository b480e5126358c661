// The brain's memory of a night (one per controller), its session form of the pair decision, and
// the deck set-up around a live transition: key lock and key shift, the outgoing loop, the coupled
// tempo ride, the emergency loop against dead air and the clean-up afterwards.
#include <algorithm>
#include <cmath>

#include "autodj/brain/pro_dj_brain.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"

namespace kavrel::app {

namespace {

template <class V>
void appendRecent(std::vector<V>& list, V value, std::size_t cap) {
  if (list.size() >= cap) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap + 1));
  list.push_back(value);
}

// Runs a transport action when an engine is loaded; a failure is dropped.
void brainTransport(KavrelBindings& bindings, const std::function<void(TransportBindings&)>& action) {
  if (bindings.engineTable() == nullptr || bindings.engineHandle() == nullptr) return;
  try {
    action(bindings.transport());
  } catch (const std::exception&) {
  }
}

double loadedTrackBpm(const KavrelDeckState& deck) { return deck.track ? deck.track->bpm : 0.0; }

}  // namespace

// ---- Session memory ----

int ProDjSessionState::consecutivePeakTracks() const {
  int n = 0;
  for (auto it = recentEnergyRatings.rbegin(); it != recentEnergyRatings.rend() && *it >= 9; ++it) ++n;
  return n;
}

int ProDjSessionState::consecutiveVocalTracks() const {
  int n = 0;
  for (auto it = recentVocalFlags.rbegin(); it != recentVocalFlags.rend() && *it; ++it) ++n;
  return n;
}

void ProDjSessionState::recordExecutedTransition(const ProTransitionDecision& decision, const KavrelTrack& incoming) {
  const bool dramatic = transitionSignatureDramatic(decision.signature) || decision.mixMove == KavrelMixMove::dropSwap ||
                        decision.mixMove == KavrelMixMove::doubleDrop || decision.exitFx == KavrelExitFx::brake;
  tracksSinceDramaticFx = dramatic ? 0 : tracksSinceDramaticFx + 1;
  ++transitionCount;
  appendRecent(recentMoves, decision.mixMove, kRecentMoves);
  appendRecent(recentSignatures, decision.signature, kRecentSignatures);
  appendRecent(recentEnergyRatings, incoming.energyRating(), kRecentEnergies);
  appendRecent(recentVocalFlags, ProDjBrain::estimateVocalDensity(&incoming) >= 0.65, kRecentVocals);
}

void ProDjSessionState::clearActiveTransition() {
  activeDecision.reset();
  transitionLoopEngaged = false;
  loopedDeckIndex = -1;
}

ProDjSessionState& ProDjBrain::sessionFor(KavrelController& controller) {
  std::shared_ptr<ProDjSessionState>& slot = controller.proDjSessionSlot();
  if (!slot) slot = std::make_shared<ProDjSessionState>();
  return *slot;
}

ProTransitionDecision ProDjBrain::planSessionTransition(KavrelAiActionLevel level, KavrelController& controller,
                                                        const KavrelTrack& incoming, const KavrelTrack* outgoing,
                                                        bool stemsAvailable, KavrelTransitionStyle style,
                                                        std::optional<int> userOverlapBars) {
  const ProDjSessionState& s = sessionFor(controller);
  PairTransitionOptions o;
  o.aiActionLevel = level;
  o.allowedSignatures = AiActionDirector::maybeEnabledSignaturesFor(controller, level);
  o.preferredSignatures = AiActionDirector::preferredSignaturesFor(controller);
  o.consecutivePeakTracks = s.consecutivePeakTracks();
  o.recentMoves = s.recentMoves;
  o.recentSignatures = s.recentSignatures;
  o.stemsAvailable = stemsAvailable;
  o.tracksSinceDramaticFx = s.tracksSinceDramaticFx;
  o.transitionSeed = s.transitionCount;
  o.userPreferredBlendBars = userOverlapBars;
  return planPairTransition(incoming, outgoing, style, o);
}

// ---- Live transition decks ----

void ProDjBrain::prepareLiveTransitionDecks(KavrelBindings& bindings, KavrelController& controller,
                                            const ProTransitionDecision& decision, KavrelDeckState& incoming,
                                            KavrelDeckState& outgoing, double fallbackBpm) {
  ProDjSessionState& s = sessionFor(controller);
  s.activeDecision = decision;
  s.emergencyLoopEngaged = false;
  const double outBpm = loadedTrackBpm(outgoing) * outgoing.tempoRatio;
  s.rampFromBpm = outBpm > 40 ? outBpm : fallbackBpm;
  s.rampToBpm = loadedTrackBpm(incoming) > 40 ? loadedTrackBpm(incoming) : s.rampFromBpm;
  const int in = deckIndex(incoming.id);
  const int out = deckIndex(outgoing.id);
  incoming.keyLock = decision.keyLock;
  bindings.setKeyLock(in, decision.keyLock);
  if (decision.keyShiftSemitones != 0) {
    const double cents = std::clamp(decision.keyShiftSemitones * 100.0, -200.0, 200.0);
    incoming.keyShiftCents = cents;
    incoming.keyShiftSemitones = decision.keyShiftSemitones;
    bindings.setPitchCents(in, cents);
    s.shiftedDeckIndex = in;
    s.shiftedSemitones = decision.keyShiftSemitones;
  }
  if (decision.loopOutgoing && !outgoing.loop.active) {
    brainTransport(bindings, [out](TransportBindings& t) { t.autoLoop(out, 16); });
    s.transitionLoopEngaged = true;
    s.loopedDeckIndex = out;
  }
}

std::optional<double> ProDjBrain::stepCoupledTempoRamp(KavrelBindings& bindings, KavrelController& controller,
                                                       KavrelDeckState& incoming, KavrelDeckState& outgoing,
                                                       double progress) {
  const ProDjSessionState& s = sessionFor(controller);
  if (!s.activeDecision || !s.activeDecision->tempoRamp || !(std::abs(s.rampToBpm - s.rampFromBpm) > 0.25))
    return std::nullopt;
  const double t = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  const double bpm = s.rampFromBpm + (s.rampToBpm - s.rampFromBpm) * t;
  for (KavrelDeckState* deck : {&outgoing, &incoming}) {
    const double own = loadedTrackBpm(*deck);
    if (!(own > 40)) continue;
    deck->tempoRatio = safeFoldedSyncRatio(own, bpm);
    bindings.setTempo(deckIndex(deck->id), deck->tempoRatio);
  }
  return bpm;
}

bool ProDjBrain::engageEmergencyLoopIfNeeded(KavrelBindings& bindings, KavrelController& controller,
                                             KavrelDeckState& outgoing) {
  ProDjSessionState& s = sessionFor(controller);
  const double remaining = std::max(outgoing.durationS - outgoing.positionS, 0.0);
  if (!(remaining > 0 && remaining <= 1.5) || outgoing.loop.active || s.emergencyLoopEngaged) return false;
  s.emergencyLoopEngaged = true;
  const int out = deckIndex(outgoing.id);
  brainTransport(bindings, [out](TransportBindings& t) { t.autoLoop(out, 4); });
  return true;
}

namespace {

// What a transition set on its decks and takes back however it ends: the outgoing deck's loop and
// the incoming deck's key shift.
void undoLiveTransitionDecks(ProDjSessionState& s, KavrelBindings& bindings, KavrelDeckState& incoming,
                             KavrelDeckState& outgoing) {
  const int in = deckIndex(incoming.id);
  const int out = deckIndex(outgoing.id);
  if (s.transitionLoopEngaged && s.loopedDeckIndex == out)
    brainTransport(bindings, [out](TransportBindings& t) { t.exitLoop(out); });
  if (s.shiftedDeckIndex == in && s.shiftedSemitones != 0) {
    incoming.keyShiftCents = 0;
    incoming.keyShiftSemitones = 0;
    bindings.setPitchCents(in, 0);
    s.shiftedDeckIndex = -1;
    s.shiftedSemitones = 0;
  }
}

}  // namespace

void ProDjBrain::callOffLiveTransitionDecks(KavrelBindings& bindings, KavrelController& controller,
                                            KavrelDeckState& incoming, KavrelDeckState& outgoing) {
  ProDjSessionState& s = sessionFor(controller);
  undoLiveTransitionDecks(s, bindings, incoming, outgoing);
  s.clearActiveTransition();
}

void ProDjBrain::finishLiveTransitionDecks(KavrelBindings& bindings, KavrelController& controller,
                                           KavrelDeckState& incoming, KavrelDeckState& outgoing) {
  ProDjSessionState& s = sessionFor(controller);
  const int out = deckIndex(outgoing.id);
  undoLiveTransitionDecks(s, bindings, incoming, outgoing);
  outgoing.keyLock = true;
  bindings.setKeyLock(out, true);
  if (s.activeDecision && incoming.track) s.recordExecutedTransition(*s.activeDecision, *incoming.track);
  s.clearActiveTransition();
}

}  // namespace kavrel::app
