// The brain's memory of a night (one per controller), its session form of the pair decision, and
// the deck set-up around a live transition: key lock and key shift, the outgoing loop, the coupled
// tempo ride, the emergency loop against dead air and the clean-up afterwards.
#include <algorithm>
#include <cmath>
#include <utility>

#include "autodj/brain/pro_dj_brain.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "state/telemetry/telemetry_frame.h"

namespace kavrel::app {

namespace {

template <class V>
void appendRecent(std::vector<V>& list, V value, std::size_t cap) {
  // Drops just enough of the oldest entries that the list holds cap values after the push: 8
  // entries with a cap of 8 lose one. The cap must be at least 1, since 0 would ask to erase one
  // more than the list has.
  if (list.size() >= cap) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - cap + 1));
  list.push_back(value);
}

// Runs a transport action when an engine is loaded; a failure is dropped.
void brainTransport(KavrelBindings& bindings, const std::function<void(TransportBindings&)>& action) {
  // Both the table and the handle must be there before transport() is touched, so without an
  // engine the action does not run at all.
  if (bindings.engineTable() == nullptr || bindings.engineHandle() == nullptr) return;
  try {
    action(bindings.transport());
  } catch (const std::exception&) {
  }
}

// An empty deck gives 0, which the callers' test against 40 BPM treats like a track without a
// usable tempo.
double loadedTrackBpm(const KavrelDeckState& deck) { return deck.track ? deck.track->bpm : 0.0; }

}  // namespace

// ---- Session memory ----

int ProDjSessionState::consecutivePeakTracks() const {
  // Walks back from the newest rating and stops at the first one below 9, so 9, 7, 9, 10 gives 2.
  // The list is trimmed to kRecentEnergies, which also caps the result.
  int n = 0;
  for (auto it = recentEnergyRatings.rbegin(); it != recentEnergyRatings.rend() && *it >= 9; ++it) ++n;
  return n;
}

int ProDjSessionState::consecutiveVocalTracks() const {
  int n = 0;
  for (auto it = recentVocalFlags.rbegin(); it != recentVocalFlags.rend() && *it; ++it) ++n;
  return n;
}

// Called by finishLiveTransitionDecks, so a transition that was called off leaves no trace in the
// history. The lists and counters written here are what planSessionTransition hands to the next
// decision.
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

// Leaves the emergency loop record and the key shift fields alone: releaseEmergencyLoop and
// undoLiveTransitionDecks reset those. The ramp tempos stay too, but stepCoupledTempoRamp ignores
// them without an active decision.
void ProDjSessionState::clearActiveTransition() {
  activeDecision.reset();
  transitionLoopEngaged = false;
  loopedDeckIndex = -1;
}

// Made on first use and kept in the controller's slot, so later calls for one controller share one
// state as long as the slot holds it.
ProDjSessionState& ProDjBrain::sessionFor(KavrelController& controller) {
  std::shared_ptr<ProDjSessionState>& slot = controller.proDjSessionSlot();
  if (!slot) slot = std::make_shared<ProDjSessionState>();
  return *slot;
}

// Only reads the history, so planning a pair twice before a transition finishes feeds the planner
// the same moves, counters and seed.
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
  // The tempo ramp and the final recording both read this copy, so neither does anything for a
  // transition that was not prepared here.
  s.activeDecision = decision;
  // Only the flag is reset. The emergencyLoop record stays, because finishLiveTransitionDecks
  // needs it to release a loop that still holds the outgoing deck.
  s.emergencyLoopEngaged = false;
  const double outBpm = loadedTrackBpm(outgoing) * outgoing.tempoRatio;
  // The ramp starts at the tempo the room hears: a 125 BPM track at ratio 1.02 gives 127.5. An
  // empty deck gives 0 and takes the fallback.
  s.rampFromBpm = outBpm > 40 ? outBpm : fallbackBpm;
  // The ramp ends at the incoming track's own tempo. Without one the target equals the start, and
  // the zero span keeps the ramp from running.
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
    // Remembering deck and amount lets the undo step take back this shift and not one on another
    // deck.
    s.shiftedDeckIndex = in;
    s.shiftedSemitones = decision.keyShiftSemitones;
  }
  // A deck that already loops is left as it is and not marked here.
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
  // Written as a negated comparison so that a NaN tempo also ends here. A difference of 0.25 BPM
  // or less is not ridden.
  if (!s.activeDecision || !s.activeDecision->tempoRamp || !(std::abs(s.rampToBpm - s.rampFromBpm) > 0.25))
    return std::nullopt;
  const double t = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  // From 124 to 128 BPM, progress 0.5 gives 126.
  const double bpm = s.rampFromBpm + (s.rampToBpm - s.rampFromBpm) * t;
  // Both decks are set to the same BPM in one step, each from its own track tempo, so they stay
  // matched while the tempo moves. A deck without a usable tempo keeps its ratio.
  for (KavrelDeckState* deck : {&outgoing, &incoming}) {
    const double own = loadedTrackBpm(*deck);
    if (!(own > 40)) continue;
    deck->tempoRatio = safeFoldedSyncRatio(own, bpm);
    bindings.setTempo(deckIndex(deck->id), deck->tempoRatio);
  }
  return bpm;
}

// ---- The emergency loop ----

namespace {

// The lead before the end of the track at which the emergency loop is set, beyond its own length.
constexpr double kEmergencyLeadS = 2.0;
// The engine's report trails the playhead by a frame or two.
constexpr double kReportSlackS = 0.25;

}  // namespace

// Prefers one whole bar on the beat grid and falls back to a fixed window near the end. At 120
// BPM, position 100 s in a 110.5 s track, beat 1 and phase 0.5, the current bar began at 99.25 s;
// five more bars fit, so the loop runs from 107.25 to 109.25 s.
std::optional<EmergencyLoopPlacement> ProDjBrain::placeEmergencyLoop(double positionS, double durationS, double bpm,
                                                                     int beatInBar, double beatPhase) {
  if (!std::isfinite(durationS) || !(durationS > 0)) return std::nullopt;
  const double position = std::isfinite(positionS) ? std::clamp(positionS, 0.0, durationS) : 0.0;
  if (std::isfinite(bpm) && bpm >= 40 && bpm <= 240) {
    const double beat = 60.0 / bpm;
    const double bar = 4 * beat;
    const double into = std::clamp(beatInBar, 0, 3) + (std::isfinite(beatPhase) ? std::clamp(beatPhase, 0.0, 1.0) : 0.0);
    const double barStart = position - into * beat;
    // The last whole bar that ends inside the track, a millisecond short of its end at most (the
    // engine takes no loop past the end).
    const double bars = std::floor((durationS - 0.001 - barStart) / bar);
    const double end = barStart + bars * bar;
    // A bar that would start before the track does is refused, and the fixed window below gets its
    // chance.
    if (end - bar >= 0) return EmergencyLoopPlacement{end - bar, end, 4};
  }
  // The window is two seconds long and ends half a second before the end, 57.5 to 59.5 s in a 60 s
  // track. The last value is 0 here and 4 for a whole bar.
  if (durationS < 2.5) return std::nullopt;
  return EmergencyLoopPlacement{durationS - 2.5, durationS - 0.5, 0};
}

std::optional<EmergencyLoopPlacement> ProDjBrain::engageEmergencyLoop(KavrelBindings& bindings, KavrelController& controller,
                                                                      KavrelDeckState& deck) {
  ProDjSessionState& s = sessionFor(controller);
  if (!deck.isLoaded || !deck.isPlaying || !deck.track || deck.loop.active) return std::nullopt;
  // A record for the same deck and track blocks a second loop, so this can be called repeatedly.
  // It has to be released before that track can be looped again.
  if (s.emergencyLoop && s.emergencyLoop->deck == deck.id && s.emergencyLoop->trackId == deck.track->id)
    return std::nullopt;
  const int index = deckIndex(deck.id);
  const std::shared_ptr<const TelemetryFrame>& frame = bindings.lastFrame();
  // Without a report the playhead is taken to be in the first beat of its bar.
  const int beatInBar = frame ? frame->decks[static_cast<std::size_t>(index)].phraseBeat : 0;
  const std::optional<EmergencyLoopPlacement> at =
      placeEmergencyLoop(deck.positionS, deck.durationS, deck.bpm, beatInBar, deck.beatPhase);
  if (!at) return std::nullopt;
  // Past the loop's end (less than a bar was left) the deck jumps back into it; otherwise the
  // engine takes it where the playhead meets it, without a jump.
  const bool past = deck.positionS >= at->endS;
  brainTransport(bindings, [&](TransportBindings& t) {
    if (past)
      t.recallLoop(index, at->startS, at->endS);
    else
      t.setActiveLoop(index, at->startS, at->endS);
  });
  // emergencyLoopHold compares the deck's reported loop with this placement, and the jump flag
  // tells it how long to wait for that report.
  s.emergencyLoop = EmergencyLoopRecord{deck.id, deck.track->id, *at, past};
  s.emergencyLoopEngaged = true;
  return at;
}

bool ProDjBrain::engageEmergencyLoopIfNeeded(KavrelBindings& bindings, KavrelController& controller,
                                             KavrelDeckState& outgoing) {
  const double remaining = std::max(outgoing.durationS - outgoing.positionS, 0.0);
  // The negated test also turns away a remaining time that is not a number.
  if (!(remaining > 0)) return false;
  const std::shared_ptr<const TelemetryFrame>& frame = bindings.lastFrame();
  const int beatInBar = frame ? frame->decks[static_cast<std::size_t>(deckIndex(outgoing.id))].phraseBeat : 0;
  const std::optional<EmergencyLoopPlacement> at =
      placeEmergencyLoop(outgoing.positionS, outgoing.durationS, outgoing.bpm, beatInBar, outgoing.beatPhase);
  // With a two-second bar at 120 BPM the loop is set once four seconds or less remain. Earlier
  // calls return false and change nothing.
  if (!at || remaining > at->lengthS() + kEmergencyLeadS) return false;
  return engageEmergencyLoop(bindings, controller, outgoing).has_value();
}

// Judges the record against the deck's state but does not remove it, even when the loop is lost;
// releaseEmergencyLoop does that.
EmergencyLoopHold ProDjBrain::emergencyLoopHold(KavrelController& controller) {
  ProDjSessionState& s = sessionFor(controller);
  if (!s.emergencyLoop) return EmergencyLoopHold::none;
  EmergencyLoopRecord& r = *s.emergencyLoop;
  const KavrelDeckState& d = controller.deck(r.deck);
  if (!d.isPlaying || !d.track || d.track->id != r.trackId) return EmergencyLoopHold::lost;
  // Loop edges may differ by just under 20 ms and still count as the same loop.
  constexpr double kSame = 0.02;
  if (d.loop.active && std::abs(d.loop.startS - r.placement.startS) < kSame && std::abs(d.loop.endS - r.placement.endS) < kSame) {
    r.held = true;
    return EmergencyLoopHold::holding;
  }
  // A loop that held and holds no more was left; one set ahead that the playhead passed was not
  // taken. A jump back into it shows in the next report.
  if (r.held) return EmergencyLoopHold::lost;
  // A loop set ahead at 107.25 s counts as set until the playhead reaches 107.5 s.
  return r.jumped || d.positionS < r.placement.startS + kReportSlackS ? EmergencyLoopHold::set : EmergencyLoopHold::lost;
}

void ProDjBrain::releaseEmergencyLoop(KavrelBindings& bindings, KavrelController& controller) {
  ProDjSessionState& s = sessionFor(controller);
  if (!s.emergencyLoop) return;
  // Taking the record out first makes a second call return at once and lets engageEmergencyLoop
  // set a new loop.
  const EmergencyLoopRecord r = *std::exchange(s.emergencyLoop, std::nullopt);
  const KavrelDeckState& d = controller.deck(r.deck);
  if (!d.track || d.track->id != r.trackId) return;  // a new track took the loop away with it
  const int index = deckIndex(r.deck);
  // exitLoop is sent only if the deck reports a loop at these edges, so a different loop on the
  // deck does not trigger it.
  const bool looping = d.loop.active && std::abs(d.loop.startS - r.placement.startS) < 0.02 &&
                       std::abs(d.loop.endS - r.placement.endS) < 0.02;
  brainTransport(bindings, [&](TransportBindings& t) {
    t.clearActiveLoop(index);
    if (looping) t.exitLoop(index);
  });
}

namespace {

// What a transition set on its decks and takes back however it ends: the outgoing deck's loop and
// the incoming deck's key shift.
void undoLiveTransitionDecks(ProDjSessionState& s, KavrelBindings& bindings, KavrelDeckState& incoming,
                             KavrelDeckState& outgoing) {
  const int in = deckIndex(incoming.id);
  const int out = deckIndex(outgoing.id);
  // The loop flag is not reset here; both callers run clearActiveTransition afterwards.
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

// Gives the transition up without recording it. The undo has to come first, because clearing
// forgets which deck was looped. An emergency loop stays in place.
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
  // The mix brought the room off the loop that held the outgoing deck.
  if (s.emergencyLoop && s.emergencyLoop->deck == outgoing.id) releaseEmergencyLoop(bindings, controller);
  // Key lock goes back on whatever the decision was, since this deck may have come in earlier with
  // it switched off.
  outgoing.keyLock = true;
  bindings.setKeyLock(out, true);
  // Recording must precede the clearing below, which drops the decision.
  if (s.activeDecision && incoming.track) s.recordExecutedTransition(*s.activeDecision, *incoming.track);
  s.clearActiveTransition();
}

}  // namespace kavrel::app
