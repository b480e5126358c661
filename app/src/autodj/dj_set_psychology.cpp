// The controller half of the set psychology: the per-controller state, choosing a shape, the
// crowd reading, the post-processing of freshly planned slots, the standby re-cue and the two
// paths of a typed instruction.
#include <QObject>

#include <algorithm>
#include <cmath>
#include <map>

#include "autodj/brain/dj_set_psychology.h"
#include "autodj/brain/pro_dj_brain.h"
#include "autodj/setplan/auto_cue_plans.h"
#include "autodj/setplan/set_brief.h"
#include "autodj/setplan/set_plan_session.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"

namespace kavrel::app {

namespace {

// The side table of psychology states by controller; an entry goes when its controller does.
std::map<const QObject*, DjSetPsychologyState>& djSetPsychologyState() {
  // Map nodes do not move when other entries come and go, so a reference from stateOf stays valid
  // until its own controller is destroyed.
  static std::map<const QObject*, DjSetPsychologyState> table;
  return table;
}

// Only decks a and b take turns here; with any deck other than a on air, the standby is a.
KavrelDeckId standbyDeckOf(KavrelDeckId onAir) { return onAir == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a; }

// No shape, no manipulation, hardly any energy or tempo steering.
bool carriesNoInstruction(const DjInstructionDirective& d) {
  // The limits are inclusive: an energy bias of 0.05 still counts as no instruction, 0.06 does
  // not. Moods, genre and BPM range are not looked at.
  return !d.shape && !d.hasManipulationChanges() && std::abs(d.energyBias) <= 0.05 && std::abs(d.bpmDelta) <= 0.5;
}

}  // namespace

DjSetPsychologyState& DjSetPsychologyService::stateOf(KavrelController& controller) {
  auto& table = djSetPsychologyState();
  const auto [it, made] = table.try_emplace(&controller);
  // Connected only when the entry is new, so each entry has one clean-up. The lambda uses the
  // pointer purely as a key, and the erase keeps a later controller at the same address from
  // inheriting this state.
  if (made) {
    const QObject* key = &controller;
    QObject::connect(&controller, &QObject::destroyed, [key] { djSetPsychologyState().erase(key); });
  }
  return it->second;
}

void DjSetPsychologyService::selectSetShape(KavrelController& controller, DjSetShape shape) {
  DjSetPsychologyState& st = stateOf(controller);
  // Makes postProcessPlannedSlots work on later plans even when neither prompt nor brief carries
  // an instruction.
  st.instructionApplied = true;
  st.shape = shape;
  // Works on a copy of the whole brief, so the fields not set here, such as genre and BPM range,
  // go back unchanged.
  KavrelSetBrief brief = controller.state().setBrief;
  brief.occasionPreset = setShapeLabel(shape);
  brief.phases = shapeStages(shape);
  brief.vibePrompt = shapeVibePrompt(shape);
  controller.updateSetBrief(brief);
}

// Builds a window of at most seven tracks in playing order: the last three played, the one on air
// and the next three planned.
DjCrowdArousalSnapshot DjSetPsychologyService::computeCrowdState(KavrelController& controller) {
  std::vector<KavrelTrack> window;
  const std::vector<KavrelTrack> played = controller.playedSetHistory();
  // The size check keeps the unsigned subtraction from wrapping: two played tracks start at index
  // 0, five start at index 2.
  for (std::size_t i = played.size() > 3 ? played.size() - 3 : 0; i < played.size(); ++i) window.push_back(played[i]);
  if (const std::optional<KavrelTrack>& onAir = controller.deck(controller.state().onAirDeck).track)
    window.push_back(*onAir);
  const std::vector<KavrelPlannedSlot> queue = controller.plannedSetQueue();
  for (std::size_t i = 0; i < queue.size() && i < 3; ++i) window.push_back(queue[i].track);
  const DjSetPsychologyState& st = stateOf(controller);
  return crowdStateOf(window, st.shape, st.posture);
}

// Runs in two passes over the slots, first the reshaping and then a move, blend length, label and
// harmonic score for each pair. The second has to follow the first, because it judges neighbours
// in their final order.
void DjSetPsychologyService::postProcessPlannedSlots(KavrelController& controller, std::vector<KavrelPlannedSlot>& planned,
                                                     bool continueFromOnAir, const QString& planningPrompt) {
  if (planned.empty()) return;
  const KavrelControllerState& cs = controller.state();
  const KavrelDeckState& onAir = controller.deck(cs.onAirDeck);
  const double referenceBpm = onAir.track && onAir.track->bpm > 40 ? onAir.track->bpm : cs.masterBpm;

  DjInstructionDirective directive = parseInstruction(planningPrompt, referenceBpm);
  // A prompt that says nothing gives way to the occasion and vibe text in the brief.
  if (carriesNoInstruction(directive))
    directive = parseInstruction(
        (cs.setBrief.occasionPreset + QLatin1Char(' ') + cs.setBrief.vibePrompt).trimmed(), referenceBpm);
  DjSetPsychologyState& st = stateOf(controller);
  // With no instruction from either text and none applied before, the planned slots stay exactly
  // as they came.
  if (!st.instructionApplied && carriesNoInstruction(directive)) return;

  if (directive.shape) st.shape = *directive.shape;
  if (directive.posture) st.posture = *directive.posture;

  const KavrelTrack* liveTrack = continueFromOnAir && onAir.track ? &*onAir.track : nullptr;
  // A single slot has no order to reshape, but it still gets its move and label below.
  if (planned.size() >= 2) {
    // The tempo as played counts here: 125 BPM at ratio 0.96 gives 120.
    const std::optional<double> liveBpm =
        liveTrack ? std::optional<double>(onAir.bpm * onAir.tempoRatio) : std::nullopt;
    _reshapeUnlockedSlots(planned, liveBpm, directive, liveTrack, st.shape);
  }

  // These options carry no session history, unlike those of planSessionTransition, so the moves
  // written into the slots do not depend on what was played tonight.
  PairTransitionOptions options;
  options.aiActionLevel = cs.aiActionLevel;
  options.stemsAvailable = cs.separateStemsMode;
  // A blend length below 1 means no user wish, and the option stays unset.
  if (cs.blendLengthBars >= 1) options.userPreferredBlendBars = cs.blendLengthBars;
  options.allowedSignatures = AiActionDirector::maybeEnabledSignaturesFor(controller, cs.aiActionLevel);
  options.preferredSignatures = directive.preferredSignatures.values();
  const KavrelTrack* onAirTrack = onAir.track ? &*onAir.track : nullptr;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const KavrelTrack* previous = i == 0 ? onAirTrack : &planned[i - 1].track;
    KavrelPlannedSlot& slot = planned[i];
    // The slot's place is the seed, so the same order of tracks starts from the same seeds when
    // planned again.
    options.transitionSeed = static_cast<int>(i);
    const ProTransitionDecision decision =
        ProDjBrain::planPairTransition(slot.track, previous, cs.transitionStyle, options);
    KavrelPlannedSlot next = slot;
    // A label that is already there is kept.
    if (next.phaseLabel.isEmpty())
      next.phaseLabel = setShapeTag(st.shape) + QStringLiteral(" · ") + trackContourLabel(classifyTrackContour(slot.track));
    next.plannedMove = decision.mixMove;
    next.blendBars = decision.blendBars;
    // Without a previous track there is no pair to score, and the slot keeps the value it had.
    if (previous) next.harmonicScore = SetPlanService::harmonicScore(previous->camelotKey, slot.track.camelotKey);
    slot = std::move(next);
  }
}

void DjSetPsychologyService::recueStandbyDeckIfIdle(KavrelController& controller) {
  const KavrelControllerState& cs = controller.state();
  const std::vector<KavrelPlannedSlot> queue = controller.plannedSetQueue();
  const KavrelDeckId onAirId = cs.onAirDeck;
  const KavrelDeckId standbyId = standbyDeckOf(onAirId);
  const KavrelDeckState& onAir = controller.deck(onAirId);
  // Does nothing during an automatic mix, with an empty queue, while the standby deck plays, or
  // when the deck on air is stopped and auto DJ is off.
  if (cs.autoMixInProgress || queue.empty() || (!onAir.isPlaying && !cs.autoDjOn) ||
      controller.deck(standbyId).isPlaying)
    return;
  const KavrelTrack incoming = queue.front().track;
  const KavrelTrack* outgoing = onAir.track ? &*onAir.track : nullptr;
  // The session form is used, so this decision does weigh the night's recent moves and signatures.
  const ProTransitionDecision decision = ProDjBrain::planSessionTransition(
      cs.aiActionLevel, controller, incoming, outgoing, cs.separateStemsMode, cs.transitionStyle,
      cs.blendLengthBars >= 1 ? std::optional<int>(cs.blendLengthBars) : std::nullopt);
  const double blendSeconds = decision.blendDurationSeconds(onAir.bpm * onAir.tempoRatio, onAir.durationS);
  const std::vector<double> levels = controller.waveforms().cachedOverviewRms({incoming.id, incoming.assetPath});
  TransitionCueRequest request;
  // The request points at local variables here and is only good for the call below.
  request.decision = &decision;
  request.incoming = &incoming;
  request.move = decision.mixMove;
  request.outgoing = outgoing;
  request.setPosition = static_cast<int>(controller.playedSetHistory().size());
  request.style = cs.transitionStyle;
  request.blendSeconds = blendSeconds;
  request.outgoingPlayheadS = onAir.positionS;
  request.levels = levels;
  // Armed before the deck is touched, because the load branch below does not pass a cue time
  // itself.
  const SmartTransitionCuePlan plan = controller.cuePlans().armIncomingAutoCue(deckIndex(standbyId), request);

  const std::optional<KavrelTrack>& held = controller.deck(standbyId).track;
  // A deck that already holds the track is only moved to the new cue, which spares a reload.
  if (held && held->id == incoming.id)
    controller.seekDeck(standbyId, plan.incomingCueS);
  else
    controller.loadTrack(standbyId, incoming);

  const DjTempoBridge bridge = decision.tempo.bridge;
  // Sync goes on for the three bridges that match beats and for a tempo ramp. For the others it is
  // switched off, so a setting from an earlier plan does not linger.
  if (bridge == DjTempoBridge::directBeatmix || bridge == DjTempoBridge::stretchBeatmix ||
      bridge == DjTempoBridge::halfDoubleTime || decision.tempoRamp)
    controller.enableSyncDeck(standbyId);
  else
    controller.disableSyncDeck(standbyId);
  // Comes last so that it sees the new cue, track and sync setting.
  controller.recomputeTransitionPlan();
}

// Changes the controller's settings first, then the brief, and plans the set last, so the new plan
// is built from all of them.
DjInstructionDirective DjSetPsychologyService::applyFullInstruction(KavrelController& controller, const QString& text,
                                                                    bool continueFromOnAir) {
  const QString trimmed = text.trimmed();
  DjSetPsychologyState& st = stateOf(controller);
  st.instructionApplied = true;

  const KavrelControllerState& cs = controller.state();
  const KavrelDeckState& onAir = controller.deck(cs.onAirDeck);
  const double onAirBpm = onAir.bpm * onAir.tempoRatio;
  const DjInstructionDirective d = parseInstruction(trimmed, onAirBpm > 40 ? onAirBpm : cs.masterBpm);

  if (d.shape) st.shape = *d.shape;
  if (d.posture) st.posture = *d.posture;

  if (d.transitionStyle) controller.setAiTransitionStyle(*d.transitionStyle);
  if (d.blendBars) controller.setBlendLengthBars(*d.blendBars);
  if (d.mixMove) controller.selectMixMove(*d.mixMove);
  if (d.exitFx) controller.selectExitFx(*d.exitFx);

  // The layer call is a toggle, so only layers that are off get it; otherwise a repeated
  // instruction would switch them off again.
  if (d.posture == DjManipulationPosture::stemVocalMashup)
    for (const int layer : {0, 3, 4})
      if (!controller.state().aiPerformerLayers[static_cast<std::size_t>(layer)])
        controller.toggleAiPerformerLayer(layer);

  KavrelSetBrief brief = controller.state().setBrief;
  if (!d.shape) {
    if (std::abs(d.energyBias) > 0.01 && !brief.phases.empty()) {
      // A bias of 0.2 shifts each stage by 3, so 6 becomes 9 and 8 stops at 10. A bias of 0.02
      // rounds to no shift.
      const int shift = static_cast<int>(std::lround(d.energyBias * 15));
      for (KavrelPhaseStage& stage : brief.phases) stage.targetEnergy = std::clamp(stage.targetEnergy + shift, 2, 10);
    }
  } else {
    brief.occasionPreset = setShapeLabel(*d.shape);
    brief.phases = shapeStages(*d.shape);
  }
  if (d.bpmRange) {
    brief.bpmMin = d.bpmRange->first;
    brief.bpmMax = d.bpmRange->second;
  }
  // Moods are added to those already chosen and none is listed twice.
  for (const QString& mood : d.moods)
    if (!brief.selectedMoods.contains(mood)) brief.selectedMoods << mood;
  // Drops a genre that came from the previous prompt, but keeps one that differs from it. This
  // must run before the new text replaces vibePrompt below.
  if (d.shape == DjSetShape::flatTracky && !d.genrePreset) {
    const DjInstructionDirective previous = parseInstruction(brief.vibePrompt);
    if (previous.genrePreset && *previous.genrePreset == brief.genrePreset) brief.genrePreset = QStringLiteral("All Genres");
  }
  if (d.genrePreset) brief.genrePreset = *d.genrePreset;
  if (d.minStars) brief.minStars = *d.minStars;
  if (!trimmed.isEmpty()) brief.vibePrompt = trimmed;
  controller.updateSetBrief(brief);

  if (!trimmed.isEmpty()) controller.setBoothWhisper(trimmed);
  if (continueFromOnAir)
    controller.planNextSet();
  else
    controller.planFreshSet();
  return d;
}

// The light path: it changes shape, posture and the director but neither touches the brief nor
// plans again, so the queue stays as it is.
void DjSetPsychologyService::applyLiveWhisperPosture(KavrelController& controller, const QString& text) {
  const DjInstructionDirective d = parseInstruction(text, controller.state().masterBpm);
  DjSetPsychologyState& st = stateOf(controller);
  if (d.shape) st.shape = *d.shape;
  if (d.posture) st.posture = *d.posture;
  if (d.hasManipulationChanges()) _applyManipulationToDirectorOnly(controller, d);
}

void DjSetPsychologyService::_applyManipulationToDirectorOnly(KavrelController& controller,
                                                              const DjInstructionDirective& d) {
  if (d.actionLevel && *d.actionLevel != controller.state().aiActionLevel) controller.setAiActionLevel(*d.actionLevel);
  // Another kind of director, or none, makes the cast give null, and the steering is skipped.
  if (auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector())) director->steerActions(d);
}

}  // namespace kavrel::app
