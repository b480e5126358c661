// The set transport behind the now/next console: play or resume, pause, stop, skip back and
// next, mix now, the auto-DJ and its hold, the AI takeover, the live mashup, the drop swap and
// the AI action level. The planned set, the played history and the autonomous mix belong to the
// auto-DJ service behind AutoDjPort and StartupPort; the director's controls to DirectorPort.
// Each action changes the state, calls the engine and notifies once at its end (a track load on
// the way notifies on its own).
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "autodj/heard_deck.h"
#include "autodj/setplan/set_brief.h"
#include "controller/kavrel_controller.h"

namespace kavrel::app {

namespace {

constexpr double kSkipBackWindowS = 5.0;
const QString kSetDirector = QStringLiteral("SetDirector");

KavrelDeckId otherOfAB(KavrelDeckId deck) { return deck == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a; }

bool isAOrB(KavrelDeckId deck) { return deck == KavrelDeckId::a || deck == KavrelDeckId::b; }

}  // namespace

// The steps the set actions share; a friend of the controller.
class SetTransportSteps {
 public:
  explicit SetTransportSteps(KavrelController& c) : c_(c) {}

  KavrelControllerState& state() { return c_.state_; }
  KavrelDeckState& deck(KavrelDeckId id) { return c_.deckRef(id); }
  AutoDjPort& autoDj() { return *c_.neighbours_.autoDj; }
  StartupPort& planner() { return *c_.neighbours_.startup; }
  // The director's hand-back (nothing without a director).
  void releaseAiControls(bool restore) {
    if (DirectorPort* d = c_.aiActionDirector()) d->releaseAllControls(restore);
  }

  void play(KavrelDeckId id) {
    KavrelDeckState& d = deck(id);
    if (!d.isLoaded || d.isPlaying) return;
    d.isPlaying = true;
    c_.bindings_->playPause(deckIndex(id), true);
  }

  void pause(KavrelDeckId id) {
    KavrelDeckState& d = deck(id);
    if (!d.isPlaying) return;
    d.isPlaying = false;
    c_.bindings_->playPause(deckIndex(id), false);
  }

  // Moves the deck's playhead to `seconds` (within its length) without stopping it.
  void seek(KavrelDeckId id, double seconds) {
    KavrelDeckState& d = deck(id);
    if (!d.isLoaded) return;
    const double position = std::clamp(seconds, 0.0, std::max(d.durationS, 0.0));
    d.positionS = position;
    d.shadow.shadowPlayheadS = position;
    if (DirectorPort* director = c_.aiActionDirector()) director->onUserSeek(id, position);
    c_.bindings_->seek(deckIndex(id), position);
  }

  // Stops the deck and cues it to its start.
  void stopAndCueToStart(KavrelDeckId id) {
    KavrelDeckState& d = deck(id);
    if (!d.isLoaded) return;
    d.isPlaying = false;
    d.positionS = 0;
    d.shadow.shadowPlayheadS = 0.0;
    c_.bindings_->cue(deckIndex(id), 0.0);
  }

  void crossfaderTo(double position) { (void)c_.mixer_->setCrossfader(position, ActionSource::ai); }
  RoomMix room() const { return RoomMix::of(c_); }
  // The crossfader to the end where the room hears deck `id` (A or B) and not the other.
  void crossfaderFullyTo(KavrelDeckId id) { crossfaderTo(crossfaderToHear(room(), id, otherOfAB(id))); }

  void startEngineAutoSet() {
    state().autoDjRunning = true;
    c_.bindings_->runAutoSet(static_cast<int>(state().transitionStyle), state().setBrief.durationMinutes);
  }

  void stopEngineAutoSet() {
    state().autoDjRunning = false;
    c_.bindings_->stopAutoSet();
  }

  void clearAutonomousMix() {
    state().autoMixInProgress = false;
    state().mixProgress = 0;
    state().pendingMixApproval = false;
  }

  // The on-air deck, and the deck the auto-DJ drives, become `id` (A or B only).
  void setOnAir(KavrelDeckId id) {
    if (!isAOrB(id)) return;
    state().onAirDeck = id;
    state().aiDjDeck = id;
  }

  // Of A and B, the deck the room hears (the set's first card, heard beside the other, is the
  // deck coming in); with neither loaded the on-air deck stays.
  void takeOnAirFromRoom() {
    const std::optional<KavrelTrack> card = firstSlot();
    if (const std::optional<KavrelDeckId> heard = autoDjDeckOnAir(room(), card ? card->id : QString())) setOnAir(*heard);
  }

  // The deck a mix asked for now goes out from: while an automatic mix runs, its outgoing deck;
  // otherwise the deck the room hears (the DJ may have put another deck on air by hand since the
  // auto-DJ last set it).
  KavrelDeckId mixFromDeck() {
    if (!state().autoMixInProgress) takeOnAirFromRoom();
    return state().onAirDeck;
  }

  // The director lets go of the controls the DJ touched: a mix the DJ asks for now is the AI's.
  void handMixToAi() {
    if (DirectorPort* d = c_.aiActionDirector()) d->clearHumanOverrides();
  }

  std::optional<KavrelTrack> firstSlot() {
    const std::vector<KavrelTrack> planned = autoDj().plannedSlotTracks();
    if (planned.empty()) return std::nullopt;
    return planned.front();
  }

  void log(const QString& source, const QString& message) { c_.appendDirectorLog(source, message); }

  void status(const StatusNotice& notice) { c_.setStatus(notice); }
  void notify() { c_.notifyListeners(); }
  bool engineReady() const { return c_.bindings_->engineHandle() != nullptr; }
  void load(KavrelDeckId id, const KavrelTrack& track) {
    const KavrelController::AutoDjLoad own(c_);
    c_.loadTrack(id, track);
  }
  // Loads the track and switches the deck's sync on (the load dropped it): never a toggle.
  void loadSynced(KavrelDeckId id, const KavrelTrack& track) {
    {
      const KavrelController::AutoDjLoad own(c_);
      c_.loadTrack(id, track);
    }
    c_.enableSyncDeck(id);
  }

  std::vector<double> levels(const KavrelTrack& track) { return c_.waveforms().cachedOverviewRms({track.id, track.assetPath}); }

  // Arms the incoming cue of `track` on `id` against the deck on air (the brain's own decision
  // for the pair, `move` for the mix, the fallback blend length).
  void armIncoming(KavrelDeckId id, const KavrelTrack& track, KavrelMixMove move, KavrelDeckId onAir) {
    const KavrelDeckState& out = deck(onAir);
    const std::vector<double> overview = levels(track);
    TransitionCueRequest request;
    request.incoming = &track;
    request.move = move;
    request.outgoing = out.track ? &*out.track : nullptr;
    request.setPosition = static_cast<int>(autoDj().playedSetHistory().size());
    request.style = state().transitionStyle;
    request.blendSeconds = c_.blendDurationSeconds(onAir);
    request.outgoingPlayheadS = out.positionS;
    request.levels = overview;
    (void)c_.cuePlans().armIncomingAutoCue(deckIndex(id), request);
  }

  SmartTransitionCuePlan armOpener(KavrelDeckId id, const KavrelTrack& track) {
    const std::vector<double> overview = levels(track);
    return c_.cuePlans().armOpenerAutoCue(deckIndex(id), track, SetPlanBriefAdapter::isPeakOpeningBrief(state().setBrief),
                                          state().transitionStyle, overview);
  }

  bool libraryEmpty() const { return c_.neighbours_.library->tracks().empty(); }

 private:
  KavrelController& c_;
};

bool KavrelController::isSetActivelyPlaying() const {
  const bool deckPlays = deck(KavrelDeckId::a).isPlaying || deck(KavrelDeckId::b).isPlaying;
  return deckPlays && (state_.autoDjOn || state_.autoMixInProgress);
}

bool KavrelController::canResumeSet() const { return state_.setPaused && !neighbours_.startup->plannedQueueEmpty(); }

double KavrelController::blendDurationSeconds(KavrelDeckId id) const {
  const KavrelDeckState& d = deck(id);
  const int bars = state_.blendLengthBars >= 1 ? state_.blendLengthBars : state_.transitionOverlapBars;
  const double playing = d.bpm * d.tempoRatio;
  const double bpm = std::isfinite(playing) ? std::max(60.0, playing) : 60.0;
  const double ceiling = d.durationS > 0 ? std::max(2.0, d.durationS * 0.35) : 16.0;
  return std::clamp(bars * 4 * 60.0 / bpm, 2.0, ceiling);
}

void KavrelController::playOrResumeSet() {
  SetTransportSteps s(*this);
  AutoDjPort& autoDj = *neighbours_.autoDj;
  StartupPort& startup = *neighbours_.startup;
  (void)autoDj.allowsAutomaticPlan();  // forgets a failure whose inputs have changed
  // Only a paused set with slots left resumes; a paused set that ran dry starts afresh.
  const bool resuming = canResumeSet();
  if (const std::optional<QString> failure = autoDj.plannerFailure(); failure && !resuming) {
    setStatus(StatusNotice{*failure, StatusKind::refusal});
    s.log(kSetDirector, *failure);
    notifyListeners();
    return;
  }
  if (startup.plannedQueueEmpty()) {
    startup.planFreshSet(false);
    if (autoDj.plannerFailure()) {
      notifyListeners();
      return;
    }
  }

  if (resuming) {
    autoDj.clearPlannerFailure();
    state_.setPaused = false;
    state_.autoDjHold = false;
    state_.autoDjOn = true;
    const KavrelDeckId onAir = state_.onAirDeck;
    const KavrelDeckId next = otherOfAB(onAir);
    s.play(onAir);
    std::optional<QString> refillFailure;
    if (startup.plannedQueueEmpty() && !s.libraryEmpty()) refillFailure = autoDj.replenishPlannedSetQueue();
    if (const std::optional<KavrelTrack> slot = s.firstSlot()) {
      if (!deck(next).isPlaying && !(deck(next).track && deck(next).track->id == slot->id)) s.loadSynced(next, *slot);
    }
    s.startEngineAutoSet();
    s.status(refillFailure ? StatusNotice{*refillFailure, StatusKind::failure, status_subject::autoPlan}
                           : StatusNotice{QStringLiteral("AI DJ Set Resumed"), StatusKind::result});
    s.log(kSetDirector, QStringLiteral("Resumed set on Deck ") + deckLetter(onAir));
    notifyListeners();
    return;
  }

  // A deck that plays something the brief would not pick stops.
  for (const KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b}) {
    const KavrelDeckState& d = deck(id);
    if (d.isPlaying && d.track && !autoDj.isSetCandidate(*d.track)) s.pause(id);
  }
  std::optional<QString> refillFailure;
  const bool aPlays = deck(KavrelDeckId::a).isPlaying;
  if (aPlays || deck(KavrelDeckId::b).isPlaying) {
    // The set goes on from the deck that plays.
    const KavrelDeckId onAir = aPlays ? KavrelDeckId::a : KavrelDeckId::b;
    const KavrelDeckId next = otherOfAB(onAir);
    s.setOnAir(onAir);
    std::vector<KavrelPlannedSlot> queue = autoDj.plannedSlotDetails();
    if (queue.size() > 1 && deck(onAir).track && queue.front().track.id == deck(onAir).track->id) {
      (void)autoDj.takePlannedSlot(0);
      queue.erase(queue.begin());
    }
    if (!queue.empty() && !deck(next).isPlaying) {
      const KavrelPlannedSlot& slot = queue.front();
      s.armIncoming(next, slot.track, slot.plannedMove.value_or(state_.mixMove), onAir);
      s.loadSynced(next, slot.track);
    }
  } else {
    // A cold start on deck A.
    const KavrelDeckId a = KavrelDeckId::a;
    s.setOnAir(a);
    s.clearAutonomousMix();
    if (const std::optional<KavrelTrack> first = autoDj.takePlannedSlot(0)) {
      const SmartTransitionCuePlan opener = s.armOpener(a, *first);
      const KavrelDeckState& d = deck(a);
      if (d.track && d.track->id == first->id) {
        if (d.positionS >= std::max(1.0, d.durationS - 1)) {
          s.load(a, *first);
        } else {
          (void)cuePlans_.consumePendingLoadPoint(deckIndex(a), first->id);
          if (d.positionS < 0.5 && opener.incomingCueS >= 1) s.seek(a, opener.incomingCueS);
        }
      } else {
        s.load(a, *first);
      }
    }
    if (autoDj.plannedSlotTracks().size() < 4 && !s.libraryEmpty()) refillFailure = autoDj.replenishPlannedSetQueue();
    std::vector<KavrelTrack> queue = autoDj.plannedSlotTracks();
    if (queue.size() > 1 && deck(a).track && queue.front().id == deck(a).track->id) {
      (void)autoDj.takePlannedSlot(0);
      queue.erase(queue.begin());
    }
    if (!queue.empty()) {
      s.armIncoming(KavrelDeckId::b, queue.front(), state_.mixMove, a);
      s.loadSynced(KavrelDeckId::b, queue.front());
    }
    s.crossfaderFullyTo(a);
    s.play(a);
    state_.masterBpm = deck(a).bpm * deck(a).tempoRatio;
  }
  state_.autoDjOn = true;
  state_.setPaused = false;
  state_.closingBlendArmed = false;
  s.startEngineAutoSet();
  s.status(refillFailure ? StatusNotice{*refillFailure, StatusKind::failure, status_subject::autoPlan}
                         : StatusNotice{QStringLiteral("AI DJ Set Playing (") + setBriefSummaryLabel() + QStringLiteral(")"),
                                        StatusKind::result});
  s.log(kSetDirector, QStringLiteral("Started autonomous AI set playback"));
  notifyListeners();
}

void KavrelController::pauseSet() {
  SetTransportSteps s(*this);
  for (const KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d}) s.pause(id);
  state_.setPaused = true;
  state_.autoDjOn = false;
  s.stopEngineAutoSet();
  s.status({QStringLiteral("AI DJ Set Paused — Ready to Resume"), StatusKind::result});
  s.log(kSetDirector, QStringLiteral("Paused active set playback"));
  notifyListeners();
}

void KavrelController::stopSet() {
  SetTransportSteps s(*this);
  for (const KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d})
    s.stopAndCueToStart(id);
  state_.autoDjOn = false;
  state_.setPaused = false;
  state_.closingBlendArmed = false;
  s.clearAutonomousMix();
  s.stopEngineAutoSet();
  s.releaseAiControls(true);
  s.status({QStringLiteral("Set Stopped"), StatusKind::result});
  s.log(kSetDirector, QStringLiteral("Stopped set and cued decks to start"));
  notifyListeners();
}

void KavrelController::skipBackSet() {
  SetTransportSteps s(*this);
  const KavrelDeckId onAir = state_.onAirDeck;
  const KavrelDeckState& d = deck(onAir);
  if (d.positionS <= kSkipBackWindowS) {
    if (const std::optional<KavrelTrack> previous = neighbours_.autoDj->takeLastPlayedTrack()) {
      // The current track goes back to the front of the queue: no reason of its own, scored
      // after the track that returns.
      if (const std::optional<KavrelTrack> current = d.track) {
        neighbours_.autoDj->insertPlannedSlot(0, *current);
        neighbours_.autoDj->replacePlannedSlotTrack(0, *current, QString(), previous->camelotKey);
      }
      s.load(onAir, *previous);
      s.play(onAir);
      s.status({QStringLiteral("Returned to ") + previous->title, StatusKind::result});
      notifyListeners();
      return;
    }
  }
  s.seek(onAir, 0.0);
  s.status({QStringLiteral("Restarted ") + (d.track ? d.track->title : QStringLiteral("Deck ") + deckLetter(onAir)),
            StatusKind::result});
  notifyListeners();
}

void KavrelController::skipNextSet() {
  if (neighbours_.startup->plannedQueueEmpty()) neighbours_.startup->planFreshSet(false);
  if (neighbours_.autoDj->plannedSlotTracks().empty()) {
    notifyListeners();
    return;
  }
  triggerSlotMixNow(0);
}

void KavrelController::triggerSlotMixNow(int index) {
  SetTransportSteps s(*this);
  AutoDjPort& autoDj = *neighbours_.autoDj;
  if (index < 0 || index >= static_cast<int>(autoDj.plannedSlotTracks().size())) return;
  if (index > 0) autoDj.insertPlannedSlot(0, *autoDj.takePlannedSlot(index));
  const KavrelTrack slot = *s.firstSlot();
  const KavrelDeckId onAir = s.mixFromDeck();
  const KavrelDeckId next = otherOfAB(onAir);
  if (deck(onAir).isPlaying || state_.autoDjOn) {
    const bool wasOn = state_.autoDjOn, wasPaused = state_.setPaused;
    state_.autoDjOn = true;
    state_.setPaused = false;
    if (!autoDj.beginAutonomousMix(onAir, next, slot)) {
      // The status line says why; a mix already running goes on.
      state_.autoDjOn = wasOn;
      state_.setPaused = wasPaused;
      notifyListeners();
      return;
    }
    s.handMixToAi();
    // Without an engine nothing would run the mix: it completes at once.
    if (!s.engineReady()) autoDj.completeAutonomousMix(onAir, next);
    notifyListeners();
    return;
  }
  (void)s.armOpener(onAir, slot);
  s.load(onAir, slot);
  s.play(onAir);
  (void)autoDj.takePlannedSlot(0);
  s.status({QStringLiteral("Playing ") + slot.title + QStringLiteral(" on Deck ") + deckLetter(onAir), StatusKind::result});
  notifyListeners();
}

void KavrelController::triggerAutoMixNow() {
  SetTransportSteps s(*this);
  AutoDjPort& autoDj = *neighbours_.autoDj;
  if (neighbours_.startup->plannedQueueEmpty() && !s.libraryEmpty()) (void)autoDj.replenishPlannedSetQueue();
  const KavrelDeckId onAir = s.mixFromDeck();
  const KavrelDeckId next = otherOfAB(onAir);
  const std::optional<KavrelTrack> slot = s.firstSlot();
  // The DJ asked for this mix with the move and exit effect picked now: the mix performs them and
  // the status line names them (finishing a mix prepares the next one with moves of its own).
  const KavrelMixChoice chosen{state_.mixMove, state_.exitFx};
  const QString executed = QStringLiteral("Mix Now executed via ") + mixMoveLabel(chosen.move) + QStringLiteral(" (") +
                           exitFxLabel(chosen.exitFx) + QStringLiteral(")");
  if (!state_.autoMixInProgress && slot && s.engineReady()) {
    const bool wasOn = state_.autoDjOn, wasPaused = state_.setPaused;
    state_.autoDjOn = true;
    state_.setPaused = false;
    if (!autoDj.beginAutonomousMixWithMove(onAir, next, *slot, chosen)) {
      // Nothing changed; the status line says why.
      state_.autoDjOn = wasOn;
      state_.setPaused = wasPaused;
      notifyListeners();
      return;
    }
    s.handMixToAi();
    if (bindings_->isDeckSwapPending(deckIndex(next))) {
      // The card still loads: the mix runs once it lands, and only then is it said to.
      mixNowAnswer_ = executed;
      s.status({slot->title + QStringLiteral(" is still loading on Deck ") + deckLetter(next) +
                    QStringLiteral("; the mix begins once it has loaded"),
                StatusKind::result});
    } else {
      mixNowAnswer_.reset();
      s.status({executed, StatusKind::result});
    }
    notifyListeners();
    return;
  }
  // A cut. With no planned track and nothing loaded on the other deck there is nothing to cut to.
  const KavrelDeckState& incoming = deck(next);
  if (!slot && !incoming.isLoaded && !state_.autoMixInProgress) {
    const QString why = nothingToPlay().value_or(QStringLiteral("Deck ") + deckLetter(next) + QStringLiteral(" holds no track"));
    s.status({QStringLiteral("MIX NOW has nothing to mix into: ") + why, StatusKind::refusal, status_subject::autoMix});
    notifyListeners();
    return;
  }
  if (slot && (!incoming.isLoaded || (!incoming.isPlaying && !(incoming.track && incoming.track->id == slot->id))))
    s.loadSynced(next, *slot);
  s.play(next);
  if (state_.autoDjOn || slot) {
    autoDj.completeAutonomousMix(onAir, next);
  } else {
    s.crossfaderFullyTo(next);
    recomputeTransitionPlan();
  }
  s.status({executed, StatusKind::result});
  notifyListeners();
}

std::optional<QString> KavrelController::nothingToPlay() {
  StartupPort& startup = *neighbours_.startup;
  if (startup.plannedQueueEmpty()) startup.planFreshSet(false);
  if (!startup.plannedQueueEmpty()) return std::nullopt;
  return neighbours_.autoDj->plannerFailure().value_or(QStringLiteral("the library holds no track to play"));
}

void KavrelController::toggleAutoDj() {
  SetTransportSteps s(*this);
  // Nothing loaded on A or B and nothing to plan: AUTO would leave the room silent.
  if (!state_.autoDjOn && !deck(KavrelDeckId::a).isLoaded && !deck(KavrelDeckId::b).isLoaded) {
    if (const std::optional<QString> why = nothingToPlay()) {
      // The key stays as it was: AUTO off, on the screen and on the controller.
      s.status({QStringLiteral("AUTO stays off: ") + *why, StatusKind::refusal});
      s.log(kSetDirector, QStringLiteral("AUTO refused: ") + *why);
      neighbours_.coPilot->syncAssistanceMode(false);
      if (DirectorPort* director = aiActionDirector()) director->syncHardwareBoothFeedback();
      notifyListeners();
      return;
    }
  }
  state_.autoDjOn = !state_.autoDjOn;
  if (state_.autoDjOn) {
    state_.setPaused = false;
    state_.autoDjHold = false;
    s.takeOnAirFromRoom();
    if (DirectorPort* director = aiActionDirector()) director->clearHumanOverrides();
    if (neighbours_.startup->plannedQueueEmpty()) neighbours_.startup->planFreshSet(false);
    // Its current position is the engine's: a DJ controller moves it without the app.
    if (const std::optional<double> x = s.room().crossfader()) s.crossfaderTo(*x);
    s.startEngineAutoSet();
  } else {
    s.clearAutonomousMix();
    s.releaseAiControls(false);
    s.stopEngineAutoSet();
  }
  neighbours_.coPilot->syncAssistanceMode(state_.autoDjOn);
  if (DirectorPort* director = aiActionDirector()) director->syncHardwareBoothFeedback();
  notifyListeners();
}

void KavrelController::toggleAutoSet() {
  if (disposed_ || autoSetToggleBusy_) return;
  autoSetToggleBusy_ = true;
  if (engineAutoSetActive_) {
    engineAutoSetActive_ = false;
    bindings_->stopAutoSet();
  } else {
    engineAutoSetActive_ = true;
    bindings_->runAutoSet(static_cast<int>(state_.transitionStyle), 20);
  }
  autoSetToggleBusy_ = false;
  notifyListeners();
}

void KavrelController::triggerSeamlessAiTakeover() {
  SetTransportSteps s(*this);
  if (state_.autoDjOn || state_.autoMixInProgress) {
    state_.autoDjOn = false;
    // The DJ has the decks: no automatic mix goes on under their hands.
    s.clearAutonomousMix();
    s.releaseAiControls(false);
    s.stopEngineAutoSet();
    neighbours_.coPilot->syncAssistanceMode(false);
    s.status({QStringLiteral("Manual Control Active — press Takeover or Smart Fader anytime to hand back to AI DJ"),
              StatusKind::result});
  } else {
    s.takeOnAirFromRoom();
    const bool playing = deck(KavrelDeckId::a).isPlaying || deck(KavrelDeckId::b).isPlaying;
    if (!playing && !deck(state_.onAirDeck).isLoaded)
      if (const std::optional<QString> why = nothingToPlay()) {
        // Nothing would play: the AI DJ stays off, and so does the controller's AUTO light.
        s.status({QStringLiteral("AUTO stays off: ") + *why, StatusKind::refusal});
        if (DirectorPort* director = aiActionDirector()) director->syncHardwareBoothFeedback();
        notifyListeners();
        return;
      }
    if (DirectorPort* director = aiActionDirector()) director->clearHumanOverrides();
    state_.autoDjOn = true;
    state_.setPaused = false;
    state_.autoDjHold = false;
    const KavrelDeckId onAir = state_.onAirDeck;
    if (!deck(KavrelDeckId::a).isPlaying && !deck(KavrelDeckId::b).isPlaying) s.play(onAir);
    s.startEngineAutoSet();
    recomputeTransitionPlan();
    neighbours_.coPilot->syncAssistanceMode(true);
    s.status({QStringLiteral("AI DJ Takeover Engaged (Deck ") + deckLetter(onAir) +
                  QStringLiteral(") — touch faders or press Manual anytime"),
              StatusKind::result});
  }
  if (DirectorPort* director = aiActionDirector()) director->syncHardwareBoothFeedback();
  notifyListeners();
}

void KavrelController::toggleAutoDjHold() {
  state_.autoDjHold = !state_.autoDjHold;
  setStatus(
      StatusNotice{state_.autoDjHold ? QStringLiteral("Auto DJ Held on Current Phrase") : QStringLiteral("Auto DJ Hold Released"),
                   StatusKind::result});
  notifyListeners();
}

void KavrelController::triggerLiveMashup() {
  SetTransportSteps s(*this);
  const bool aPlays = deck(KavrelDeckId::a).isPlaying;
  const KavrelDeckId lead = aPlays ? KavrelDeckId::a : KavrelDeckId::b;
  const KavrelDeckId partner = otherOfAB(lead);
  s.play(partner);
  // Vocals, drums, bass, melody: the lead keeps its beat under the partner's vocal.
  const std::array<double, 4> leadGains{0.15, 1.0, 1.0, 1.0};
  const std::array<double, 4> partnerGains{1.0, 0.2, 0.2, 0.2};
  for (const auto& [id, gains] : {std::pair{lead, leadGains}, std::pair{partner, partnerGains}}) {
    KavrelDeckState& d = deckRef(id);
    for (std::size_t stem = 0; stem < gains.size(); ++stem) {
      d.stemMuted[stem] = false;
      d.stemGains[stem] = gains[stem];
      bindings_->setStemGain(deckIndex(id), static_cast<int>(stem), gains[stem]);
    }
  }
  s.crossfaderTo(0.5);
  setStatus(StatusNotice{QStringLiteral("Live Harmonic Mashup Active"), StatusKind::result});
  notifyListeners();
}

void KavrelController::toggleDropSwap() {
  state_.dropSwapArmed = !state_.dropSwapArmed;
  if (state_.dropSwapArmed) {
    state_.mixMove = KavrelMixMove::dropSwap;
    recomputeTransitionPlan();
    setStatus(StatusNotice{QStringLiteral("Drop Swap armed for upcoming build"), StatusKind::result});
  } else {
    setStatus(StatusNotice{QStringLiteral("Drop Swap disarmed"), StatusKind::result});
  }
  notifyListeners();
}

void KavrelController::openGridEditor(std::optional<KavrelDeckId> deck) {
  state_.gridEditorDeck = deck;
  notifyListeners();
}

void KavrelController::setAiActionLevel(KavrelAiActionLevel level) {
  state_.aiActionLevel = level;
  DirectorPort::applyIntensityToLayers(level, state_.aiPerformerLayers);
  if (DirectorPort* director = aiActionDirector()) {
    if (level == KavrelAiActionLevel::off) director->releaseAllControls(true);
    director->syncAiLayerAudioEngine();
  }
  notifyListeners();
}

}  // namespace kavrel::app
