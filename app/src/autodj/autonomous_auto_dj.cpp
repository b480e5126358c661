#include "autodj/autonomous_auto_dj.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

#include "autodj/heard_deck.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"

namespace kavrel::app {

namespace {

// Whether the blend into `incoming` raises its channel fader: with AI actions on, unless the DJ's
// hand is on that fader (the director leaves it alone for as long as the DJ's move holds).
bool blendRaisesFader(KavrelController& controller, KavrelDeckId incoming) {
  if (controller.state().aiActionLevel == KavrelAiActionLevel::off) return false;
  auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
  return director == nullptr || !director->isOverridden(incoming, AiControlTarget::fader);
}

const QString kSetDirector = QStringLiteral("SetDirector");
// A mix point reached off the beat waits at most this long for a beat boundary.
constexpr double kBeatWaitS = 0.35;
// The mix ends early when the outgoing track has no more than this left.
constexpr double kRunOutS = 0.08;
// A queue below this many slots is refilled.
constexpr std::size_t kRefillBelow = 4;
// A deck that holds the incoming track is started where it stands only with more of the track
// left than the blend takes and this much over.
constexpr double kCarryOnS = 1.0;
// The emergency loop's length in beats, and the time over it a mix waits for its incoming load.
constexpr double kEmergencyLoopBeats = 4;
constexpr double kLoadWaitMarginS = 2.0;

KavrelDeckId incomingFor(KavrelDeckId outgoing) { return outgoing == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a; }

bool beatBridged(const ProTransitionDecision& d) {
  return d.tempo.bridge == DjTempoBridge::directBeatmix || d.tempo.bridge == DjTempoBridge::stretchBeatmix ||
         d.tempo.bridge == DjTempoBridge::halfDoubleTime;
}

// Whether the deck shows the track: a load the engine refused leaves the deck with what it had.
bool holds(const KavrelDeckState& d, const QString& trackId) { return d.track && d.track->id == trackId; }

QString titleOr(const KavrelDeckState& d) {
  return d.track ? d.track->title : QStringLiteral("Deck ") + deckLetter(d.id);
}

}  // namespace

KavrelAutonomousAutoDj::KavrelAutonomousAutoDj(KavrelController& controller, KavrelSetPlanner& planner,
                                               std::function<SetPlanSituation()> situation)
    : controller_(controller), planner_(planner), situation_(std::move(situation)), hands_(controller.deckActionBus()) {}

KavrelDeckState& KavrelAutonomousAutoDj::deck(KavrelDeckId id) { return controller_.deckRef(id); }

double KavrelAutonomousAutoDj::shapeMixCurve(KavrelMixMove move, double p) {
  const double t = std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
  switch (move) {
    case KavrelMixMove::cut: return t >= 0.86 ? 1.0 : 0.0;
    case KavrelMixMove::dropMix: return t < 0.35 ? t * 0.4 : std::clamp((t - 0.35) / 0.65, 0.0, 1.0);
    case KavrelMixMove::dropSwap: return t >= 1.0 ? 1.0 : 0.0;
    default: return t * t * (3 - 2 * t);
  }
}

bool KavrelAutonomousAutoDj::allowsAutomaticPlan() { return planner_.allowsAutomaticPlan(situation_()); }

bool KavrelAutonomousAutoDj::libraryEmpty() const { return controller_.neighbours().library->tracks().empty(); }

ProTransitionDecision KavrelAutonomousAutoDj::planDecision(const KavrelTrack& incoming, const KavrelTrack* outgoing) {
  const KavrelControllerState& st = controller_.state_;
  return ProDjBrain::planSessionTransition(st.aiActionLevel, controller_, incoming, outgoing, st.separateStemsMode,
                                           st.transitionStyle,
                                           st.blendLengthBars >= 1 ? std::optional<int>(st.blendLengthBars) : std::nullopt);
}

double KavrelAutonomousAutoDj::decisionSeconds(const ProTransitionDecision& decision, const KavrelDeckState& out) const {
  return decision.blendDurationSeconds(out.bpm * out.tempoRatio, out.durationS);
}

TransitionCueRequest KavrelAutonomousAutoDj::cueRequest(const KavrelTrack& track, const ProTransitionDecision& decision,
                                                        const KavrelDeckState& outgoing, double seconds) const {
  TransitionCueRequest request;
  request.decision = &decision;
  request.incoming = &track;
  request.move = decision.mixMove;
  request.outgoing = outgoing.track ? &*outgoing.track : nullptr;
  request.setPosition = static_cast<int>(planner_.playedHistory().size());
  request.style = controller_.state_.transitionStyle;
  request.blendSeconds = seconds;
  request.outgoingPlayheadS = outgoing.positionS;
  return request;
}

SmartTransitionCuePlan KavrelAutonomousAutoDj::armIncoming(KavrelDeckId incoming, const KavrelTrack& track,
                                                           const ProTransitionDecision& decision,
                                                           const KavrelDeckState& outgoing, double seconds) {
  const std::vector<double> levels = controller_.waveforms().cachedOverviewRms({track.id, track.assetPath});
  TransitionCueRequest request = cueRequest(track, decision, outgoing, seconds);
  request.levels = levels;
  return controller_.cuePlans().armIncomingAutoCue(deckIndex(incoming), request);
}

std::optional<QString> KavrelAutonomousAutoDj::incomingLoadTooLate(KavrelDeckId outgoing, KavrelDeckId incoming) {
  if (!controller_.bindings_->isDeckSwapPending(deckIndex(incoming))) return std::nullopt;
  const KavrelDeckState& out = deck(outgoing);
  if (!(out.durationS > 0)) return std::nullopt;
  const double bpm = out.bpm * out.tempoRatio;
  const double loopS = bpm > 20 ? kEmergencyLoopBeats * 60.0 / bpm : kEmergencyLoopBeats * 0.5;
  if (std::max(out.durationS - out.positionS, 0.0) > loopS + kLoadWaitMarginS) return std::nullopt;
  return QStringLiteral("Mix called off: ") + titleOr(deck(incoming)) + QStringLiteral(" on Deck ") +
         deckLetter(incoming) + QStringLiteral(" is still loading and Deck ") + deckLetter(outgoing) +
         QStringLiteral(" is nearly over") + staysOnAir(outgoing, QStringLiteral("; "));
}

QString KavrelAutonomousAutoDj::staysOnAir(KavrelDeckId id, const QString& separator) const {
  const KavrelDeckState& d = controller_.deck(id);
  if (!d.isLoaded || !d.isPlaying || !roomHears(id)) return {};
  return separator + QStringLiteral("Deck ") + deckLetter(id) + QStringLiteral(" stays on air");
}

void KavrelAutonomousAutoDj::tellGaveWayOnceLanded(KavrelDeckId id, const KavrelTrack& card,
                                                   const std::optional<QString>& gaveWay) {
  gaveWay_.reset();
  if (!gaveWay || !holds(deck(id), card.id)) return;
  gaveWay_ = LandingNotice{id, card.id, *gaveWay};
  followPendingNotices();
}

void KavrelAutonomousAutoDj::followPendingNotices() {
  if (!gaveWay_ || controller_.bindings_->isDeckSwapPending(deckIndex(gaveWay_->deck))) return;
  const LandingNotice told = *std::exchange(gaveWay_, std::nullopt);
  // Landed: the DJ's track is gone from the deck. A card that failed left it there.
  if (!holds(deck(told.deck), told.trackId)) return;
  const KavrelController::DeckLoadWatch& watch = controller_.loadWatch_[static_cast<std::size_t>(deckIndex(told.deck))];
  if (!watch.alert.isEmpty() && watch.alertTrack && watch.alertTrack->id == told.trackId) return;
  controller_.setStatus(StatusNotice{told.text, StatusKind::failure});
  controller_.notifyListeners();
}

bool KavrelAutonomousAutoDj::roomHears(KavrelDeckId id) const {
  return roomHearsDeck(RoomMix::of(controller_), id);
}

void KavrelAutonomousAutoDj::setPlaying(KavrelDeckId id) {
  KavrelDeckState& d = deck(id);
  if (!d.isLoaded || d.isPlaying) return;
  d.isPlaying = true;
  controller_.bindings_->playPause(deckIndex(id), true);
}

SetPlanOutcome KavrelAutonomousAutoDj::replenishQueue() {
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  SetPlanRunOptions options;
  options.append = true;
  if (!queue.empty()) options.startTrackId = queue.back().track.id;
  SetPlanOutcome outcome = planner_.runSetPlan(situation_(), options);
  if (!queue.empty()) return outcome;
  std::vector<KavrelTrack>& played = planner_.playedHistory();
  if (played.empty() || controller_.neighbours().library->tracks().size() <= 1) return outcome;
  // The set has used up the library: it starts over, keeping out only the tracks on the decks.
  QSet<QString> onDecks;
  for (const KavrelDeckState& d : controller_.decks())
    if (d.isLoaded && d.track) onDecks.insert(d.track->id);
  std::erase_if(played, [&](const KavrelTrack& t) { return !onDecks.contains(t.id); });
  SetPlanRunOptions again;
  again.append = true;
  return planner_.runSetPlan(situation_(), again);
}

void KavrelAutonomousAutoDj::step(double dt) {
  KavrelControllerState& st = controller_.state_;
  hands_.observe(controller_.mixer().engineCells());
  if (!st.autoDjOn) {
    keepEmergencyLoopWhileHeard();
    unheardShown_.reset();
    wasOn_ = starting_ = false;
    startCard_.reset();
    lastSkipped_.reset();
    // A mix that never ran is answered by nothing.
    controller_.mixNowAnswer_.reset();
    gaveWay_.reset();
    showEmergencyLoop();
    return;
  }
  if (!wasOn_) starting_ = !deck(KavrelDeckId::a).isLoaded && !deck(KavrelDeckId::b).isLoaded;
  wasOn_ = true;
  showEmergencyLoop();
  // A card that loaded and plays: not every card of the set fails.
  if (deck(KavrelDeckId::a).isPlaying || deck(KavrelDeckId::b).isPlaying) lastSkipped_.reset();
  if (!st.setPaused && !st.autoDjHold) {
    takeInLoadFailures();
    followPendingNotices();
    // Whether the planner may run is asked only where a plan would run: building the planner's
    // inputs reads the whole library, too much for every frame.
    const KavrelDeckId outgoing = st.onAirDeck;
    const KavrelDeckId incoming = incomingFor(outgoing);
    if (st.autoMixInProgress)
      stepMixing(dt, outgoing, incoming);
    else if (!startOnEmptyDecks() && !offWhenNoCardLoads())
      stepWaiting(outgoing, incoming);
  }
  if (st.autoDjOn) guardTheRoom(RoomMix::of(controller_));
}

void KavrelAutonomousAutoDj::keepEmergencyLoopWhileHeard() {
  const std::optional<EmergencyLoopRecord>& loop = ProDjBrain::sessionFor(controller_).emergencyLoop;
  if (!loop) {
    emergencyWhy_.reset();
    return;
  }
  // While the room hears the deck in it, letting it go would run the deck out into silence.
  const EmergencyLoopHold hold = ProDjBrain::emergencyLoopHold(controller_);
  if ((hold == EmergencyLoopHold::holding || hold == EmergencyLoopHold::set) && roomHears(loop->deck)) {
    emergencyWhy_ = QStringLiteral("AUTO is off; it holds until you exit the loop or mix in another deck");
    return;
  }
  ProDjBrain::releaseEmergencyLoop(*controller_.bindings_, controller_);
  emergencyWhy_.reset();
}

bool KavrelAutonomousAutoDj::waitsForChannel(KavrelDeckId id) {
  const KavrelControllerState& st = controller_.state_;
  if (!st.autoDjOn || st.autoMixInProgress || st.setPaused || st.autoDjHold ||
      st.aiActionLevel != KavrelAiActionLevel::off)
    return false;
  const KavrelDeckId onAir = st.onAirDeck;
  if (id != incomingFor(onAir)) return false;
  // At AI actions None the blend leaves the faders alone: a shut fader keeps the mix from beginning.
  const RoomMix room = RoomMix::of(controller_);
  if (!room.engine || room.engine->deck(deckIndex(id)).faderGain > 0) return false;
  const std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  const KavrelDeckState& out = deck(onAir);
  auto next = queue.begin();
  if (next != queue.end() && out.track && next->track.id == out.track->id) ++next;
  return next != queue.end() && holds(deck(id), next->track.id);
}

bool KavrelAutonomousAutoDj::startOnEmptyDecks() {
  KavrelControllerState& st = controller_.state_;
  KavrelBindings& bindings = *controller_.bindings_;
  if (!starting_ || deck(KavrelDeckId::a).isPlaying || deck(KavrelDeckId::b).isPlaying) {
    starting_ = false;
    startCard_.reset();
    return false;
  }
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (startCard_) {
    const KavrelDeckId at = startCard_->deck;
    if (bindings.isDeckSwapPending(deckIndex(at))) return true;
    KavrelDeckState& d = deck(at);
    const QString id = std::exchange(startCard_, std::nullopt)->trackId;
    if (d.isLoaded && holds(d, id)) {
      // Landed: the card goes on air from the deck that holds it.
      st.onAirDeck = at;
      st.aiDjDeck = at;
      const auto slot = std::find_if(queue.begin(), queue.end(), [&](const KavrelPlannedSlot& s) { return s.track.id == id; });
      if (slot != queue.end()) queue.erase(slot);
      (void)controller_.mixer_->setCrossfader(crossfaderToHear(RoomMix::of(controller_), at, incomingFor(at)),
                                              ActionSource::ai);
      setPlaying(at);
      starting_ = false;
      if (d.bpm > 0) st.masterBpm = d.bpm * d.tempoRatio;
      controller_.setStatus(StatusNotice{QStringLiteral("Playing ") + titleOr(d) + QStringLiteral(" on Deck ") + deckLetter(at),
                                         StatusKind::progress});
      controller_.recomputeTransitionPlan();
      controller_.notifyListeners();
      return true;
    }
    // It did not load: skipped (the status line says why), and the next card is tried.
  }
  const KavrelDeckId onAir = st.onAirDeck;
  if (deck(onAir).isLoaded || bindings.isDeckSwapPending(deckIndex(onAir))) {
    // Something else took the deck on air (the DJ's load): the start is the DJ's.
    starting_ = false;
    return false;
  }
  if (queue.empty() && !libraryEmpty() && allowsAutomaticPlan()) (void)replenishQueue();
  if (queue.empty()) return false;
  const KavrelTrack card = queue.front().track;
  const KavrelDeckId other = incomingFor(onAir);
  // The other deck holding that card already (a start whose first card failed there): from it.
  if (deck(other).isLoaded && holds(deck(other), card.id)) {
    startCard_ = MixCard{other, card.id};
    return true;
  }
  {
    const KavrelController::AutoDjLoad own(controller_);
    controller_.loadTrack(onAir, card);
  }
  if (holds(deck(onAir), card.id))
    startCard_ = MixCard{onAir, card.id};
  else
    takeInLoadFailures();  // refused: the card leaves the queue, and the next frame tries the next
  return true;
}

bool KavrelAutonomousAutoDj::offWhenNoCardLoads() {
  KavrelControllerState& st = controller_.state_;
  if (!lastSkipped_ || st.autoMixInProgress) return false;
  for (const KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b})
    if (deck(id).isPlaying || controller_.bindings_->isDeckSwapPending(deckIndex(id))) return false;
  if (!planner_.queue().empty()) return false;
  const QString text = QStringLiteral("AUTO off: no card of the set loads (the last, ") + *lastSkipped_ + QLatin1Char(')');
  lastSkipped_.reset();
  // Switched off as by its key: on the screen and on the controller.
  controller_.toggleAutoDj();
  controller_.setStatus(StatusNotice{text, StatusKind::failure});
  controller_.appendDirectorLog(kSetDirector, text);
  controller_.notifyListeners();
  return true;
}

std::optional<QString> KavrelAutonomousAutoDj::whyNoMix(const RoomMix& room, KavrelDeckId onAir, KavrelDeckId incoming) {
  const KavrelControllerState& st = controller_.state_;
  const KavrelDeckState& in = deck(incoming);
  const QString inName = QStringLiteral("Deck ") + deckLetter(incoming);
  const bool loading = controller_.bindings_->isDeckSwapPending(deckIndex(incoming));
  if (st.autoMixInProgress) {
    if (loading)
      return titleOr(in) + QStringLiteral(" is still loading on ") + inName +
             QStringLiteral("; the mix begins once it has loaded");
    return std::nullopt;
  }
  const std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  const KavrelDeckState& out = deck(onAir);
  auto next = queue.begin();
  if (next != queue.end() && out.track && next->track.id == out.track->id) ++next;
  if (next == queue.end()) return QStringLiteral("no card left in the set loads; add tracks to the set");
  const KavrelTrack& card = next->track;
  if (loading)
    return card.title + QStringLiteral(" is still loading on ") + inName + QStringLiteral("; the mix begins once it has loaded");
  if (roomHearsDeck(room, incoming) && !holds(in, card.id))
    return inName + QStringLiteral(" is on air with a track of its own; stop it or close its channel to mix in ") + card.title;
  if (const std::optional<QString> shut =
          blendIntoUnheardChannel(room, incoming, onAir, blendRaisesFader(controller_, incoming))) {
    if (shut->contains(QStringLiteral("fader")))
      return inName + QStringLiteral("'s channel fader is closed; open it to mix in ") + card.title;
    return QStringLiteral("the crossfader keeps ") + inName + QStringLiteral(" out; set its side or the crossfader's shape to mix in ") +
           card.title;
  }
  if (st.pendingMixApproval) return QStringLiteral("the mix into ") + card.title + QStringLiteral(" waits for your approval");
  if (st.setPaused || st.autoDjHold) return QStringLiteral("the set is held; release the hold to mix in ") + card.title;
  return QStringLiteral("the mix into ") + card.title + QStringLiteral(" has not begun; press MIX NOW to begin it");
}

void KavrelAutonomousAutoDj::guardTheRoom(const RoomMix& room) {
  KavrelControllerState& st = controller_.state_;
  const KavrelDeckId onAir = st.onAirDeck;
  const KavrelDeckId incoming = incomingFor(onAir);
  KavrelDeckState& out = deck(onAir);

  // The deck on air runs out with no mix to take the room over: it is held in its loop.
  const bool blending = st.autoMixInProgress && deck(incoming).isPlaying &&
                        !controller_.bindings_->isDeckSwapPending(deckIndex(incoming));
  if (out.isLoaded && out.isPlaying && out.track && out.durationS > 0 && !blending) {
    if (const std::optional<QString> why = whyNoMix(room, onAir, incoming)) {
      const ProDjSessionState& session = ProDjBrain::sessionFor(controller_);
      const bool ours = session.emergencyLoop && session.emergencyLoop->deck == onAir &&
                        session.emergencyLoop->trackId == out.track->id;
      if (ours) {
        emergencyWhy_ = *why;
      } else if (ProDjBrain::engageEmergencyLoopIfNeeded(*controller_.bindings_, controller_, out)) {
        emergencyWhy_ = *why;
      }
      showEmergencyLoop();
    }
  }

  // The deck on air plays and the room does not hear it: said at once, unless the DJ's own hand
  // keeps it out.
  const bool heard = roomHearsDeck(room, onAir) || (st.autoMixInProgress && roomHearsDeck(room, incoming));
  std::optional<QString> unheard;
  if (room.engine && out.isLoaded && out.isPlaying && !heard) {
    if (const std::optional<KeptOutBy> by = keptOutOfRoom(room, onAir); by && !hands_.djKeepsOut(room, onAir))
      unheard = QStringLiteral("Deck ") + deckLetter(onAir) + QStringLiteral(" plays ") + titleOr(out) +
                QStringLiteral(" but the room does not hear it: ") + RoomHands::describe(*by, deckIndex(onAir)) +
                (*by == KeptOutBy::fader ? QStringLiteral(" (open it to bring the set back)")
                                                  : QStringLiteral(" (move it to bring the set back)"));
  }
  if (unheard != unheardShown_) {
    unheardShown_ = unheard;
    // It stands while the room does not hear the deck on air, and goes once it does.
    const QString subject = QStringLiteral("autodj.unheard");
    if (!unheard) controller_.resolveStatus(subject);
    if (unheard) {
      controller_.setStatus(StatusNotice{*unheard, StatusKind::failure, subject});
      controller_.appendDirectorLog(kSetDirector, *unheard);
      controller_.notifyListeners();
    }
  }
}

void KavrelAutonomousAutoDj::stepMixing(double dt, KavrelDeckId outgoing, KavrelDeckId incoming) {
  KavrelControllerState& st = controller_.state_;
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (queue.empty() && !libraryEmpty() && allowsAutomaticPlan()) (void)replenishQueue();
  const ProDjSessionState& session = ProDjBrain::sessionFor(controller_);
  const std::optional<ProTransitionDecision> decision = session.activeDecision;
  KavrelMixMove move = st.mixMove;
  if (decision)
    move = decision->mixMove;
  else if (!queue.empty() && queue.front().plannedMove)
    move = *queue.front().plannedMove;

  KavrelDeckState& in = deck(incoming);
  KavrelDeckState& out = deck(outgoing);
  // The blend waits for the track it brings in: while the engine still loads it, the incoming
  // deck would be blended in as silence. Only as long as the deck on air has time for it.
  if (const std::optional<QString> tooLate = incomingLoadTooLate(outgoing, incoming)) {
    callOffMix(outgoing, incoming, tooLate);
    return;
  }
  if (controller_.bindings_->isDeckSwapPending(deckIndex(incoming))) return;
  // A blend into a channel the room no longer hears at its end (the DJ closed it, and at AI
  // actions None the blend leaves the faders alone) would take the room off the deck on air into
  // silence: it is called off, and the deck on air plays on.
  if (const std::optional<QString> shut = blendIntoUnheardChannel(RoomMix::of(controller_), incoming, outgoing,
                                                                  blendRaisesFader(controller_, incoming))) {
    callOffMix(outgoing, incoming,
               QStringLiteral("Mix called off: Deck ") + deckLetter(incoming) + QStringLiteral(" is not heard (") + *shut +
                   QStringLiteral(")") + staysOnAir(outgoing, QStringLiteral("; ")));
    return;
  }
  if (!in.isPlaying) {
    // An incoming deck that ran out (or lost its track) before the blend was done would take the
    // air in silence: the mix is called off instead.
    if (!in.isLoaded || in.positionS >= std::max(1.0, in.durationS - 0.5)) {
      callOffMix(outgoing, incoming);
      return;
    }
    setPlaying(incoming);
  }
  // The card has landed and the blend runs: the MIX NOW that asked for it is answered now.
  if (const std::optional<QString> answer = std::exchange(controller_.mixNowAnswer_, std::nullopt)) {
    controller_.setStatus(StatusNotice{*answer, StatusKind::result});
    controller_.notifyListeners();
  }

  double seconds = decision ? decisionSeconds(*decision, out)
                            : controller_.blendDurationSeconds(outgoing);
  if (!(seconds >= 1)) seconds = 1;
  // A blend begun late (AUTO on, or MIX NOW, past the mix point) lands before the outgoing track
  // runs out: what is left of it is played over what is left of the track, or the incoming deck
  // would come in only after the room had heard the outgoing one end.
  if (out.isPlaying && !out.loop.active && out.durationS > 0 && st.mixProgress < 1) {
    constexpr double kLandBeforeEndS = 0.25;
    const double left = std::max(out.durationS - out.positionS, 0.0) / std::max(out.tempoRatio, 0.05);
    const double fits = std::max(left - kLandBeforeEndS, 0.05);
    if ((1 - st.mixProgress) * seconds > fits) seconds = fits / (1 - st.mixProgress);
  }
  st.mixProgress = std::clamp(st.mixProgress + dt / seconds, 0.0, 1.0);
  if (const std::optional<double> bpm =
          ProDjBrain::stepCoupledTempoRamp(*controller_.bindings_, controller_, in, out, st.mixProgress))
    st.masterBpm = *bpm;
  if (auto* director = dynamic_cast<AiActionDirector*>(controller_.aiActionDirector()))
    director->stepTransition(decision ? &*decision : nullptr, incoming, move, outgoing, st.mixProgress,
                             shapeMixCurve(move, st.mixProgress));
  // A deck held in a loop near its end does not run out there.
  const bool runOut = out.durationS > 0 && !out.loop.active && std::max(out.durationS - out.positionS, 0.0) <= kRunOutS;
  if (st.mixProgress >= 1 || !out.isPlaying || runOut) completeMix(outgoing, incoming);
}

void KavrelAutonomousAutoDj::stepWaiting(KavrelDeckId outgoing, KavrelDeckId incoming) {
  KavrelControllerState& st = controller_.state_;
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  KavrelDeckState& out = deck(outgoing);
  if (!out.isLoaded || !(out.durationS > 0)) return;

  if (!out.isPlaying) {
    if (deck(incoming).isLoaded && deck(incoming).isPlaying) {
      completeMix(outgoing, incoming);
      return;
    }
    if (out.positionS < std::max(1.0, out.durationS - 0.5)) return;
    // The track ran out: cut into the next slot.
    if (queue.empty() && allowsAutomaticPlan()) controller_.neighbours_.startup->planFreshSet(false);
    if (queue.empty()) return;
    const KavrelTrack next = queue.front().track;
    if (beginMixToIncoming(outgoing, incoming, next)) completeMix(outgoing, incoming);
    return;
  }

  if (queue.empty() && allowsAutomaticPlan()) (void)replenishQueue();
  // With no card left, the guard holds the deck on air in its loop.
  if (queue.empty()) return;
  if (out.track && queue.front().track.id == out.track->id && queue.size() > 1) queue.erase(queue.begin());
  const KavrelTrack next = queue.front().track;

  const int revision = [&] {
    auto* director = AiActionDirector::maybeFor(controller_);
    return director ? director->planRevision() : 0;
  }();
  const QString key = QStringList{out.track ? out.track->id : QString(), next.id,
                                  QString::number(static_cast<int>(st.transitionStyle)),
                                  QString::number(st.blendLengthBars),
                                  QString::number(planner_.playedHistory().size()),
                                  QString::number(static_cast<int>(st.aiActionLevel)), QString::number(revision)}
                          .join(QLatin1Char('|'));
  if (key != decisionCacheKey_ || !cachedDecision_) {
    cachedCuePlan_.reset();
    decisionCacheKey_ = key;
    cachedDecision_ = planDecision(next, out.track ? &*out.track : nullptr);
  }
  const ProTransitionDecision decision = *cachedDecision_;
  const double seconds = decisionSeconds(decision, out);

  KavrelDeckState& in = deck(incoming);
  const int inIndex = deckIndex(incoming);
  // A deck that does not play is not heard: the next track may go onto it.
  if (!in.isPlaying && !(in.track && in.track->id == next.id) && !controller_.bindings_->isDeckSwapPending(inIndex)) {
    (void)armIncoming(incoming, next, decision, out, seconds);
    cachedCuePlan_.reset();
    const std::optional<QString> gaveWay = controller_.handLoadGivesWay(incoming, next);
    {
      const KavrelController::AutoDjLoad own(controller_);
      controller_.loadTrack(incoming, next);
    }
    // Refused: the card leaves the queue, and the next frame takes the one after it.
    if (!holds(in, next.id)) {
      takeInLoadFailures();
      return;
    }
    // The DJ's own track on that deck is gone: said once the card has landed, never dropped unsaid.
    tellGaveWayOnceLanded(incoming, next, gaveWay);
    controller_.enableSyncDeck(incoming);
  }

  SmartTransitionCuePlan plan;
  if (const std::optional<SmartTransitionCuePlan> armed = controller_.cuePlans().planForDeck(inIndex)) {
    plan = *armed;
  } else if (cachedCuePlan_) {
    plan = *cachedCuePlan_;
  } else {
    plan = AutoCuePlans::selectTransitionCues(cueRequest(next, decision, out, seconds));
    cachedCuePlan_ = plan;
  }

  const double mixStart =
      out.track && out.durationS >= 45 ? plan.outgoingExitS : std::max(2.0, out.durationS - seconds);
  const double t = mixStart - out.positionS;
  if (st.closingBlendArmed && t <= 0.1) {
    st.closingBlendArmed = false;
    controller_.stopSet();
    return;
  }
  if (st.mixAuthority == QLatin1String("APPROVE") && t > 0 && t <= 8 && !st.pendingMixApproval) {
    st.pendingMixApproval = true;
    controller_.notifyListeners();
  }
  if (!(t <= 0)) return;  // also waits while t is not a number
  const double phase = out.beatPhase;
  if (phase > 0.16 && phase < 0.9 && t > -kBeatWaitS) return;
  if (st.mixAuthority == QLatin1String("AUTO") || !st.pendingMixApproval) beginMixToIncoming(outgoing, incoming, next);
}

bool KavrelAutonomousAutoDj::beginMixToIncoming(KavrelDeckId outgoing, KavrelDeckId incoming, const KavrelTrack& slot,
                                                std::optional<KavrelMixChoice> chosen) {
  KavrelControllerState& st = controller_.state_;
  KavrelDeckState& out = deck(outgoing);
  KavrelDeckState& in = deck(incoming);
  // Its load still under way this late, the mix would only be called off again.
  if (const std::optional<QString> tooLate = incomingLoadTooLate(outgoing, incoming)) {
    if (controller_.leadNotice() != *tooLate) {
      controller_.setStatus(StatusNotice{*tooLate, StatusKind::refusal, status_subject::autoMix});
      controller_.notifyListeners();
    }
    return false;
  }
  ProTransitionDecision decision = planDecision(slot, out.track ? &*out.track : nullptr);
  if (chosen) {
    decision.mixMove = chosen->move;
    decision.exitFx = chosen->exitFx;
  }
  const double seconds = decisionSeconds(decision, out);
  // A deck that holds the track keeps the place the DJ cued it to, unless too little of the track
  // is left there to carry the blend (or it was played to its end): it would run out and the
  // blend end in silence, so the track is loaded again.
  const bool playedOut = in.positionS >= std::max(1.0, in.durationS - 1);
  const bool carries = std::max(in.durationS - in.positionS, 0.0) > seconds + kCarryOnS;
  const bool keep = in.track && in.track->id == slot.id && !playedOut && carries;
  if (!keep && roomHears(incoming)) {
    // Loading would cut what the room hears on that deck.
    const QString held = QStringLiteral("Deck ") + deckLetter(incoming) + QStringLiteral(" is on air: ") + slot.title +
                         QStringLiteral(" is not loaded over it (stop Deck ") + deckLetter(incoming) +
                         QStringLiteral(" or close its channel to mix it in)");
    if (controller_.leadNotice() != held) {
      controller_.setStatus(StatusNotice{held, StatusKind::refusal, status_subject::autoMix});
      controller_.notifyListeners();
    }
    return false;
  }
  // A blend into a channel the room cannot hear would end in silence: the deck on air plays on.
  // With the AI actions off the blend moves the crossfader alone, never a channel fader.
  if (const std::optional<QString> shut = blendIntoUnheardChannel(RoomMix::of(controller_), incoming, outgoing,
                                                                  blendRaisesFader(controller_, incoming))) {
    const QString held = QStringLiteral("Deck ") + deckLetter(incoming) + QStringLiteral(" is not heard: ") + slot.title +
                         QStringLiteral(" is not mixed in (") + *shut + QStringLiteral(")") +
                         staysOnAir(outgoing, QStringLiteral("; "));
    if (controller_.leadNotice() != held) {
      controller_.setStatus(StatusNotice{held, StatusKind::refusal, status_subject::autoMix});
      controller_.notifyListeners();
    }
    return false;
  }

  auto* director = dynamic_cast<AiActionDirector*>(controller_.aiActionDirector());
  if (director) director->beginTransition(incoming, outgoing);
  st.autoMixInProgress = true;
  st.mixProgress = 0;
  st.pendingMixApproval = false;
  mixCard_.reset();

  const SmartTransitionCuePlan plan = armIncoming(incoming, slot, decision, out, seconds);
  if (keep) {
    if (in.positionS < 0.5 && plan.incomingCueS >= 1) controller_.seekDeck(incoming, plan.incomingCueS);
  } else {
    const std::optional<QString> gaveWay = controller_.handLoadGivesWay(incoming, slot);
    {
      const KavrelController::AutoDjLoad own(controller_);
      controller_.loadTrack(incoming, slot);
    }
    tellGaveWayOnceLanded(incoming, slot, gaveWay);
    if (!holds(in, slot.id)) {
      takeInLoadFailures();
      // The deck kept what it had: started, it would play that in place of the card. The status
      // line says why the card did not load.
      st.autoMixInProgress = false;
      st.mixProgress = 0;
      controller_.notifyListeners();
      return false;
    }
  }
  mixCard_ = MixCard{incoming, slot.id};
  ProDjBrain::prepareLiveTransitionDecks(*controller_.bindings_, controller_, decision, deck(incoming), deck(outgoing),
                                         st.masterBpm);
  if (beatBridged(decision) || decision.tempoRamp) controller_.enableSyncDeck(incoming);
  setPlaying(incoming);
  st.mixMove = decision.mixMove;
  st.exitFx = decision.exitFx;

  const QString at = plan.incomingCueLabel + QStringLiteral(" (") + SmartTransitionCuePlan::formatCueTime(plan.incomingCueS) +
                     QStringLiteral(")");
  // A mix runs: what said none could, or that the deck on air stays, is over.
  controller_.notices_.endSubject(status_subject::autoMix);
  if (skipOnAir_) controller_.rewriteNotice(NoticeHome::action, skipOnAir_->first, skipOnAir_->second);
  skipOnAir_.reset();
  controller_.setStatus(StatusNotice{
      QStringLiteral("Auto-Mixing (") + decision.title + QStringLiteral(") → ") + slot.title + QStringLiteral(" @ ") + at,
      StatusKind::progress, status_subject::autoMix});
  controller_.appendDirectorLog(kSetDirector, QStringLiteral("Deck ") + deckLetter(outgoing) + QStringLiteral(" → Deck ") +
                                                  deckLetter(incoming) + QStringLiteral(": ") + slot.title +
                                                  QStringLiteral(" @ ") + at + QStringLiteral(" · ") + decision.reason);
  controller_.notifyListeners();
  return true;
}

void KavrelAutonomousAutoDj::callOffMix(KavrelDeckId outgoing, KavrelDeckId incoming, const std::optional<QString>& why,
                                        const QString& subject) {
  KavrelControllerState& st = controller_.state_;
  mixCard_.reset();
  ProDjBrain::callOffLiveTransitionDecks(*controller_.bindings_, controller_, deck(incoming), deck(outgoing));
  // The mix is over: the director puts back what it moved for the blend, the crossfader and the
  // outgoing deck's channel go back to where they were before it.
  st.autoMixInProgress = false;
  if (DirectorPort* director = controller_.aiActionDirector()) director->releaseAllControls(true);
  st.mixProgress = 0;
  st.pendingMixApproval = false;
  const QString notice = why ? *why
                             : QStringLiteral("Mix called off: ") + titleOr(deck(incoming)) + QStringLiteral(" on Deck ") +
                                   deckLetter(incoming) + QStringLiteral(" ended before the blend was done") +
                                   staysOnAir(outgoing, QStringLiteral("; "));
  // The MIX NOW that asked for this mix never saw it run.
  controller_.mixNowAnswer_.reset();
  // It stands until a mix of the auto-DJ's runs: then it would say the opposite of what the room
  // hears.
  controller_.setStatus(StatusNotice{notice, StatusKind::failure, subject});
  controller_.appendDirectorLog(kSetDirector, notice);
  controller_.recomputeTransitionPlan();
  controller_.notifyListeners();
}

void KavrelAutonomousAutoDj::completeMix(KavrelDeckId outgoing, KavrelDeckId incoming) {
  KavrelControllerState& st = controller_.state_;
  KavrelBindings& bindings = *controller_.bindings_;
  mixCard_.reset();
  controller_.mixNowAnswer_.reset();
  ProDjBrain::finishLiveTransitionDecks(bindings, controller_, deck(incoming), deck(outgoing));
  const std::optional<KavrelTrack> wentOut = deck(outgoing).track;

  {
    KavrelDeckState& out = deck(outgoing);
    if (out.track) planner_.playedHistory().push_back(*out.track);
    out.isPlaying = false;
    out.positionS = 0;
    out.shadow.shadowPlayheadS = 0.0;
    bindings.playPause(deckIndex(outgoing), false);
    bindings.cue(deckIndex(outgoing), 0.0);
    if (!controller_.keepsSyncOnLoad(outgoing)) controller_.disableSyncDeck(outgoing);
  }
  setPlaying(incoming);

  st.onAirDeck = incoming;
  st.aiDjDeck = incoming;
  if (auto* director = dynamic_cast<AiActionDirector*>(controller_.aiActionDirector()))
    director->completeTransition(incoming, outgoing);
  (void)controller_.mixer_->setCrossfader(crossfaderToHear(RoomMix::of(controller_), incoming, outgoing),
                                          ActionSource::ai);

  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  if (!queue.empty()) {
    const KavrelDeckState& in = deck(incoming);
    auto it = std::find_if(queue.begin(), queue.end(),
                           [&](const KavrelPlannedSlot& s) { return in.track && s.track.id == in.track->id; });
    if (it == queue.end()) it = queue.begin();
    const KavrelTrack played = it->track;
    queue.erase(it);
    if (played.bpm > 40) {
      st.masterBpm = played.bpm;
      deck(incoming).tempoRatio = 1;
      bindings.setTempo(deckIndex(incoming), 1.0);
    }
  }
  // Cards planned for the track that just went out (played by the DJ's hand before the set took
  // it over) or for the one now on air: taken next, they would start the deck that just ended
  // again, or play the track on air a second time on the other deck. A plan that cannot be made
  // below leaves the set with the cards it has; none of them brings a heard track back.
  {
    const std::optional<KavrelTrack>& onAir = deck(incoming).track;
    std::erase_if(queue, [&](const KavrelPlannedSlot& s) {
      return (wentOut && s.track.id == wentOut->id) || (onAir && s.track.id == onAir->id);
    });
  }

  std::optional<QString> refillFailure;
  if (queue.size() < kRefillBelow && !libraryEmpty() && allowsAutomaticPlan()) {
    const SetPlanOutcome outcome = replenishQueue();
    if (const auto* failed = std::get_if<SetPlanFailed>(&outcome)) refillFailure = setPlanStatusLine(*failed);
  }

  if (!queue.empty()) {
    const KavrelTrack next = queue.front().track;
    const KavrelDeckState& in = deck(incoming);
    const ProTransitionDecision decision = planDecision(next, in.track ? &*in.track : nullptr);
    const double seconds = decisionSeconds(decision, in);
    const SmartTransitionCuePlan plan = armIncoming(outgoing, next, decision, in, seconds);
    // The outgoing deck was stopped above, and the engine takes the stop before the load: the
    // track it played is never swapped while the room hears it.
    {
      const KavrelController::AutoDjLoad own(controller_);
      controller_.loadTrack(outgoing, next);
    }
    // A refused card leaves the queue and the status line names it; the next frame loads the one
    // after it.
    if (!holds(deck(outgoing), next.id)) {
      takeInLoadFailures();
    } else {
      // The load has just dropped the deck's sync (unless the routine pack keeps it): switch it
      // on, never toggle it.
      if (beatBridged(decision)) controller_.enableSyncDeck(outgoing);
      st.mixMove = decision.mixMove;
      st.exitFx = decision.exitFx;
      const QString playing = QStringLiteral("Playing ") + titleOr(deck(incoming)) + QStringLiteral(" · Next (") +
                              decision.title + QStringLiteral("): ") + next.title + QStringLiteral(" @ ") +
                              plan.incomingCueLabel + QStringLiteral(" (") +
                              SmartTransitionCuePlan::formatCueTime(plan.incomingCueS) + QStringLiteral(")");
      controller_.setStatus(refillFailure ? StatusNotice{*refillFailure, StatusKind::failure, status_subject::autoPlan}
                                          : StatusNotice{playing, StatusKind::progress});
    }
  } else if (refillFailure) {
    controller_.setStatus(StatusNotice{*refillFailure, StatusKind::failure, status_subject::autoPlan});
  }

  st.autoMixInProgress = false;
  st.mixProgress = 0;
  st.pendingMixApproval = false;
  controller_.recomputeTransitionPlan();
  controller_.notifyListeners();
}

void KavrelAutonomousAutoDj::showEmergencyLoop() {
  const EmergencyLoopHold hold = ProDjBrain::emergencyLoopHold(controller_);
  if (hold == EmergencyLoopHold::none) emergencyWhy_.reset();
  if (hold == emergencyShown_ && emergencyWhy_ == emergencyShownWhy_) return;
  emergencyShown_ = hold;
  emergencyShownWhy_ = emergencyWhy_;
  const std::optional<EmergencyLoopRecord>& loop = ProDjBrain::sessionFor(controller_).emergencyLoop;
  // Each of its notices replaces the one before; with no loop any more the last one goes.
  const QString subject = QStringLiteral("autodj.emergencyLoop");
  if (hold == EmergencyLoopHold::none || !loop) {
    controller_.resolveStatus(subject);
    return;
  }
  const QString why = emergencyWhy_ ? QStringLiteral(": ") + *emergencyWhy_ : QString();
  const QString name = loop->placement.beats == 4 ? QStringLiteral("Emergency 4-Beat Loop") : QStringLiteral("Emergency Loop");
  const QString deckName = QStringLiteral("Deck ") + deckLetter(loop->deck);
  QString text;
  switch (hold) {
    case EmergencyLoopHold::set:
      text = name + QStringLiteral(" set on ") + deckName + QStringLiteral(" — it engages at ") +
             SmartTransitionCuePlan::formatCueTime(loop->placement.startS) + why;
      break;
    case EmergencyLoopHold::holding:
      text = name + QStringLiteral(" engaged on ") + deckName + QStringLiteral(" — preventing dead air") + why;
      break;
    default:
      text = name + QStringLiteral(" on ") + deckName + QStringLiteral(" no longer holds");
      break;
  }
  // The set has run dry: the DJ must know.
  controller_.setStatus(StatusNotice{text, StatusKind::failure, subject});
  controller_.appendDirectorLog(kSetDirector, text);
  controller_.notifyListeners();
}

void KavrelAutonomousAutoDj::takeInLoadFailures() {
  for (std::size_t i = 0; i < failureSeen_.size(); ++i) {
    const KavrelController::DeckLoadWatch& watch = controller_.loadWatch_[i];
    // A failure is known by its load: two cards whose notices read the same are two failures.
    if (watch.alert.isEmpty() || watch.alertLoad == 0 || watch.alertLoad == failureSeen_[i]) continue;
    failureSeen_[i] = watch.alertLoad;
    if (watch.alertTrack) skipCard(static_cast<KavrelDeckId>(i), *watch.alertTrack, watch.alert);
  }
}

void KavrelAutonomousAutoDj::skipCard(KavrelDeckId id, const KavrelTrack& asked, const QString& alert) {
  KavrelControllerState& st = controller_.state_;
  const QString wanted = KavrelBindings::expectedNativeTrackId(asked.id);
  const auto same = [&wanted](const QString& other) { return KavrelBindings::expectedNativeTrackId(other) == wanted; };
  std::vector<KavrelPlannedSlot>& queue = planner_.queue();
  const bool queued = std::any_of(queue.begin(), queue.end(), [&](const KavrelPlannedSlot& s) { return same(s.track.id); });
  const bool mixingIt = st.autoMixInProgress && mixCard_ && mixCard_->deck == id && same(mixCard_->trackId);
  // A track the DJ loaded that is no card of the set is the DJ's business.
  if (!queued && !mixingIt) return;
  std::erase_if(queue, [&](const KavrelPlannedSlot& s) { return same(s.track.id); });
  planner_.keepOutUnloadable(asked.id);
  decisionCacheKey_.reset();
  cachedDecision_.reset();
  cachedCuePlan_.reset();

  // The controller's notice reads "Could not load “<file>” on Deck <letter>: <why>. Deck <letter>
  // keeps …": the status line names the card, its file and why.
  const QString file = QFileInfo(asked.assetPath).fileName();
  const QString letter = deckLetter(id);
  const QString opening = QStringLiteral("Could not load “") + file + QStringLiteral("” on Deck ") + letter + QStringLiteral(": ");
  QString why = alert;
  if (alert.startsWith(opening)) {
    why = alert.mid(opening.size());
    const qsizetype keeps = why.lastIndexOf(QStringLiteral(". Deck ") + letter + QLatin1Char(' '));
    if (keeps >= 0) why.truncate(keeps);
  }
  lastSkipped_ = QStringLiteral("“") + (file.isEmpty() ? asked.title : file) + QStringLiteral("”: ") + why;
  QString notice = QStringLiteral("Skipped “") + (file.isEmpty() ? asked.title : file) + QStringLiteral("”");
  if (!file.isEmpty() && !asked.title.isEmpty()) notice += QStringLiteral(" (") + asked.title + QStringLiteral(")");
  notice += QStringLiteral(": ") + why;
  if (!queue.empty()) notice += QStringLiteral(" · the set goes on with ") + queue.front().track.title;
  if (mixingIt) {
    // The card is gone for good: its notice stands until dismissed, whatever mix runs next (that
    // mix ends the part that says the deck on air stays there).
    const QString onAir = staysOnAir(st.onAirDeck, QStringLiteral(" · "));
    if (!onAir.isEmpty()) skipOnAir_.emplace(notice + onAir, notice);
    callOffMix(st.onAirDeck, id, notice + onAir, QString());
    return;
  }
  controller_.setStatus(StatusNotice{notice, StatusKind::failure});
  controller_.appendDirectorLog(kSetDirector, notice);
  controller_.recomputeTransitionPlan();
  controller_.notifyListeners();
}

}  // namespace kavrel::app
