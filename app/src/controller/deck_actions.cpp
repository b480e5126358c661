// The deck transport actions: load with its lock and load point, cue, play and pause, seek, sync,
// tempo, key lock, loops and jumps, scratch, slip, quantize, instant doubles, eject, hot cues, key
// shift and beat-grid edits. Direct setters go through the bindings; loops, jumps, slip, quantize
// and deck copies run inside the transport session, which turns a failure into the status line.
#include <QFileInfo>

#include <cmath>
#include <utility>

#include "controller/kavrel_controller.h"
#include "ffi/binding_errors.h"
#include "ffi/transport_bindings.h"
#include "state/telemetry/legacy_mirror.h"

namespace kavrel::app {

namespace {

// A position clamped to 0..duration (NaN lands on the start).
double clampPosition(double seconds, double durationS) {
  if (std::isnan(seconds)) return 0;
  return std::clamp(seconds, 0.0, std::max(durationS, 0.0));
}

}  // namespace

void KavrelController::rememberAsked(DeckLoadWatch& watch, const KavrelTrack& track) {
  ++watch.loads;
  watch.asked.push_back(track);
  if (watch.asked.size() > 4) watch.asked.erase(watch.asked.begin());
}

void KavrelController::requestWaveform(const KavrelTrack& track) { waveforms_->request({track.id, track.assetPath}); }

void KavrelController::setAutoDjStatus(bool on, KavrelDeckId aiDeck, bool mixing) {
  state_.autoDjOn = on;
  state_.aiDjDeck = aiDeck;
  if (aiDeck == KavrelDeckId::a || aiDeck == KavrelDeckId::b) state_.onAirDeck = aiDeck;
  state_.autoMixInProgress = mixing;
  notifyListeners();
}

void KavrelController::loadTrack(KavrelDeckId id, const KavrelTrack& track) {
  KavrelDeckState& d = deckRef(id);
  const int index = deckIndex(id);
  const bool showmanLocked = showmanLockMode_ && showmanLockMode_() != 0;
  DeckFxPort* deckFx = neighbours_.deckFx.get();
  if (d.isPlaying && ((deckFx && deckFx->trackLoadLock()) || showmanLocked)) {
    setStatus(StatusNotice{QStringLiteral("Track Load Lock active on Deck %1 — pause deck to load").arg(deckLetter(id)),
                           StatusKind::refusal});
    notifyListeners();
    return;
  }
  handLoaded_[static_cast<std::size_t>(index)] = autoDjLoads_ == 0;

  // Without a routine pack service (smoke mode) no pack entry applies.
  RoutinePackPort* routine = neighbours_.routinePacks.get();
  std::optional<double> loadPoint;
  if (const std::optional<RoutineEntry> overlay = routine ? routine->overlayForTrack(track) : std::nullopt)
    loadPoint = overlay->memoryCueS;
  // The armed point is taken only by the load of the track it was made for; any other load drops it.
  if (!loadPoint) loadPoint = cuePlans_.consumePendingLoadPoint(index, track.id);
  if (!loadPoint && deckFx && deckFx->autoCue() && !track.cuePointsS.empty()) loadPoint = track.cuePointsS.front();
  const bool sendsLoadPoint = loadPoint && *loadPoint > 0;  // false for NaN too

  DeckLoadWatch& watch = loadWatch_[static_cast<std::size_t>(index)];
  const bool loadInFlight = bindings_->isDeckSwapPending(index);
  if (sendsLoadPoint) bindings_->setDeckLoadPoint(index, *loadPoint);
  bindings_->loadTrack(index, track.id, track.assetPath, track.bpm, track.camelotNumber(), track.camelotMode());

  // The engine refused the load: the deck keeps what it holds and shows, nothing is recorded as
  // played, and the notice says why. A load the engine was already making for the deck goes on
  // and is still waited for (the bindings follow the engine on that). (Before the engine's
  // telemetry runs, what the deck holds is not known yet; the deck shows the track asked for
  // until the first frame tells.)
  if (bindings_->hasLiveTelemetry()) {
    if (std::optional<DeckLoadFailure> refusal = bindings_->takeLoadFailure(index)) {
      const bool stillLoading = loadInFlight && bindings_->isDeckSwapPending(index);
      // The engine keeps a load point for the deck's next track: this one's must not outlive it.
      if (sendsLoadPoint) bindings_->setDeckLoadPoint(index, stillLoading ? watch.loadPointS : 0.0);
      if (!stillLoading) {
        watch.loadPointS = 0;
        watch.landing.reset();
      }
      rememberAsked(watch, track);
      reportLoadFailure(id, *refusal, bindings_->lastFrame()->decks[static_cast<std::size_t>(index)]);
      return;
    }
  }

  if (!loadInFlight) watch.held = d.isLoaded ? d.track : std::nullopt;
  endLoadWatch(id);
  rememberAsked(watch, track);
  watch.loadPointS = sendsLoadPoint ? *loadPoint : 0.0;
  watch.landing.reset();
  showLoadedTrack(d, track, watch.loadPointS);
  refreshHeardDeck(static_cast<std::size_t>(index));

  // The engine keeps a deck's tempo across a track swap: unless the routine pack keeps the
  // deck's sync, the new track starts at the ratio 1 the deck state shows (the old one keeps its
  // own until the swap).
  if (!(routine && routine->keepSyncOnLoad(id))) bindings_->setTempoForLoadedTrack(index, 1.0);

  // What concerns the track coming in follows at once, so that what the caller sets up for it
  // next is not undone: the recorder names it, the deck FX hold its saved loop until the engine
  // has it, the director starts the deck's plan afresh, and the pre-triggers armed for the old
  // track go.
  bindings_->setRecordingDeckTrackMeta(index, track.title, track.artist);
  if (deckFx) deckFx->onTrackLoaded(id, track);
  _recomputeHarmonicMatches();
  if (DirectorPort* director = aiActionDirector()) director->onTrackLoaded(id);
  neighbours_.coPilot->clearDeckPreTriggersOnTrackSwap(id);

  if (bindings_->isDeckSwapPending(index)) {
    // Counted, entered and given its settings once the engine commits it.
    watch.landing = track;
    watch.landingLoadPointS = watch.loadPointS;
    d.loading = true;
  } else if (bindings_->engineHandle() == nullptr || !hasEngineTable()) {
    completeTrackLoad(id, track);
  }

  notifyListeners();
  requestWaveform(track);
}

void KavrelController::showLoadedTrack(KavrelDeckState& d, const KavrelTrack& track, double loadPointS) {
  d.track = track;
  d.isLoaded = true;
  d.isPlaying = false;
  d.positionS = loadPointS;
  d.shadow.shadowPlayheadS = loadPointS;
  d.shadow.playbackElapsedS = 0.0;
  d.durationS = track.durationS;
  d.bpm = track.bpm;
  d.tempoRatio = 1;
  d.keyText = track.camelotKey;
  d.starRating = neighbours_.library->ratingFor(track);
  d.barIndex = 1;
  d.beatPhase = 0;
  d.remainingWarning = false;
  d.loop = KavrelLoopRegion{};
}

void KavrelController::completeTrackLoad(KavrelDeckId id, const KavrelTrack& track) {
  KavrelDeckState& d = deckRef(id);
  const int index = deckIndex(id);
  neighbours_.library->recordPlay(track);
  neighbours_.libraryTools->recordHistoryPlay(id, track);
  transportSession().resetTrack(d);

  RoutinePackPort* routine = neighbours_.routinePacks.get();
  if (routine) routine->onTrackLoadedToDeck(id, track);
  // A sync mode chosen for the new track while it loaded (the auto DJ's, the DJ's) is its own:
  // the load does not switch it off again.
  const bool syncChosen = bindings_->pendingLoad(index).queuedContinuousSync.has_value();
  if (DeckFxPort* deckFx = neighbours_.deckFx.get(); deckFx && !syncChosen)
    deckFx->onDeckTrackLoaded(id, routine && routine->keepSyncOnLoad(id));
}

void KavrelController::onEngineLoadCommitted(int deck, bool late) {
  if (disposed_ || deck < 0 || deck > 3) return;
  const KavrelDeckId id = decks_[static_cast<std::size_t>(deck)].id;
  DeckLoadWatch& watch = loadWatch_[static_cast<std::size_t>(deck)];
  KavrelDeckState& d = deckRef(id);
  d.loading = false;
  refreshHeardDeck(static_cast<std::size_t>(deck));
  if (!watch.landing || !bindings_->lastFrame()) return;
  const DeckTelemetry& t = bindings_->lastFrame()->decks[static_cast<std::size_t>(deck)];
  const QString reported = QString::fromUtf8(t.trackId.view().data(), static_cast<qsizetype>(t.trackId.view().size()));
  if (KavrelBindings::expectedNativeTrackId(watch.landing->id) != reported) return;
  const KavrelTrack track = *std::exchange(watch.landing, std::nullopt);
  if (late) {
    // The notice said the deck kept its track: it has this one now, at its own load point (the
    // engine's was taken back at the time-out).
    endLoadWatch(id);
    showLoadedTrack(d, track, watch.landingLoadPointS);
    if (watch.landingLoadPointS > 0) bindings_->seek(deck, watch.landingLoadPointS);
    // Its saved loop and the director's plan went with the flip back to the kept track.
    if (DeckFxPort* deckFx = neighbours_.deckFx.get()) deckFx->onTrackLoaded(id, track);
    _recomputeHarmonicMatches();
    if (DirectorPort* director = aiActionDirector()) director->onTrackLoaded(id);
    requestWaveform(track);
  } else if (!watch.alert.isEmpty() && watch.alertUnderWay && watch.alertUnderWay->id == track.id) {
    // The failure's notice said this load went on: it has landed now.
    const QString landed = watch.alertOpening + QStringLiteral("Deck %1 has loaded “%2”.")
                                                    .arg(deckLetter(id), track.title.isEmpty() ? track.id : track.title);
    rewriteNotice(NoticeHome::library, watch.alert, landed);
    watch.alert = landed;
    watch.alertUnderWay.reset();
  }
  completeTrackLoad(id, track);
  notifyListeners();
}

void KavrelController::endLoadWatch(KavrelDeckId id) {
  DeckLoadWatch& watch = loadWatch_[static_cast<std::size_t>(deckIndex(id))];
  watch.followEngine = false;
  if (!watch.alert.isEmpty()) notices_.dismissText(NoticeHome::library, std::exchange(watch.alert, QString()));
}

std::optional<KavrelTrack> KavrelController::knownTrack(KavrelDeckId id, const QString& nativeTrackId) const {
  const auto is = [&](const KavrelTrack& t) { return KavrelBindings::expectedNativeTrackId(t.id) == nativeTrackId; };
  const DeckLoadWatch& watch = loadWatch_[static_cast<std::size_t>(deckIndex(id))];
  if (watch.held && is(*watch.held)) return watch.held;
  for (auto it = watch.asked.rbegin(); it != watch.asked.rend(); ++it)
    if (is(*it)) return *it;
  // A buffer the engine took over from another deck, or a track of the library.
  for (const KavrelDeckState& other : decks_)
    if (other.track && is(*other.track)) return other.track;
  for (const KavrelTrack& t : neighbours_.library->tracks())
    if (is(t)) return t;
  return std::nullopt;
}

std::optional<KavrelTrack> KavrelController::loadUnderWay(KavrelDeckId id) const {
  const DeckLoadWatch& watch = loadWatch_[static_cast<std::size_t>(deckIndex(id))];
  if (!bindings_->isDeckSwapPending(deckIndex(id))) return std::nullopt;
  return watch.landing;
}

void KavrelController::reportLoadFailure(KavrelDeckId id, const DeckLoadFailure& failure, const DeckTelemetry& t) {
  const int index = deckIndex(id);
  DeckLoadWatch& watch = loadWatch_[static_cast<std::size_t>(index)];
  endLoadWatch(id);
  watch.followEngine = true;
  refreshHeardDeck(static_cast<std::size_t>(index));
  // A refused load leaves the load the engine is still making: it is waited for as before.
  const std::optional<KavrelTrack> underWay = loadUnderWay(id);
  // Only a load given up at the time-out may still land.
  if (failure.kind != DeckLoadFailure::Kind::timedOut && !underWay) watch.landing.reset();
  const std::optional<KavrelTrack> failed = knownTrack(id, KavrelBindings::expectedNativeTrackId(failure.trackId));
  const QString path = failed && !failed->assetPath.isEmpty() ? failed->assetPath : failure.path;
  QString file = QFileInfo(path).fileName();
  if (file.isEmpty()) file = failed && !failed->title.isEmpty() ? failed->title : failure.trackId;
  const QString letter = deckLetter(id);
  QString holds;
  if (!t.loaded) {
    holds = QStringLiteral("Deck %1 stays empty.").arg(letter);
  } else {
    const QString reported = QString::fromUtf8(t.trackId.view().data(), static_cast<qsizetype>(t.trackId.view().size()));
    const std::optional<KavrelTrack> kept = knownTrack(id, reported);
    holds = kept ? QStringLiteral("Deck %1 keeps “%2”.").arg(letter, kept->title.isEmpty() ? kept->id : kept->title)
                 : QStringLiteral("Deck %1 keeps the track it had.").arg(letter);
  }
  if (underWay)
    holds += QStringLiteral(" It goes on loading “%1”.").arg(underWay->title.isEmpty() ? underWay->id : underWay->title);
  watch.alertOpening = QStringLiteral("Could not load “%1” on Deck %2: %3. ").arg(file, letter, failure.reason);
  watch.alertUnderWay = underWay;
  watch.alert = watch.alertOpening + holds;
  // The load it is of: the newest one asked of the failed track, else the newest load.
  const QString failedId = KavrelBindings::expectedNativeTrackId(failure.trackId);
  std::size_t back = 0;  // the loads asked after it
  for (std::size_t k = 0; k < watch.asked.size(); ++k) {
    if (KavrelBindings::expectedNativeTrackId(watch.asked[watch.asked.size() - 1 - k].id) == failedId) {
      back = k;
      break;
    }
  }
  watch.alertLoad = watch.loads - std::min<std::uint64_t>(back, watch.loads);
  watch.alertTrack = watch.asked.empty() ? failed : std::optional(watch.asked[watch.asked.size() - 1 - back]);
  // The DJ's load (or the auto-DJ's) failed: it leads the band while it stands.
  statusNotice_ = watch.alert;
  notices_.post(StatusNotice{watch.alert, StatusKind::failure}, NoticeHome::library);
  notifyListeners();
}

bool KavrelController::followEngineTrack(KavrelDeckId id, const DeckTelemetry& t) {
  const int index = deckIndex(id);
  KavrelDeckState& d = deckRef(id);
  if (!t.loaded) {
    if (!d.track && !d.isLoaded) return false;
    d.track.reset();
    d.isLoaded = false;
    d.isPlaying = false;
    d.positionS = 0;
    d.durationS = 0;
    d.bpm = 128;
    d.keyText = QStringLiteral("--");
    d.loop = KavrelLoopRegion{};
    d.remainingWarning = false;
    bindings_->setRecordingDeckTrackMeta(index, QString(), QString());
    _recomputeHarmonicMatches();
    return true;
  }
  const QString reported = QString::fromUtf8(t.trackId.view().data(), static_cast<qsizetype>(t.trackId.view().size()));
  if (d.track && KavrelBindings::expectedNativeTrackId(d.track->id) == reported) return false;
  const std::optional<KavrelTrack> track = knownTrack(id, reported);
  if (!track) {
    // A track no load of this window named: the deck does not claim a title for it.
    loadWatch_[static_cast<std::size_t>(index)].followEngine = false;
    if (!d.track) return false;
    d.track.reset();
    d.keyText = QStringLiteral("--");
    _recomputeHarmonicMatches();
    return true;
  }
  d.track = *track;
  d.isLoaded = true;
  d.durationS = t.durationS > 0 ? t.durationS : track->durationS;
  d.bpm = mirroredDeckBpm(t.bpm, d.track);
  d.keyText = track->camelotKey;
  d.starRating = neighbours_.library->ratingFor(*track);
  // The recording's track list names what the deck plays.
  bindings_->setRecordingDeckTrackMeta(index, track->title, track->artist);
  _recomputeHarmonicMatches();
  requestWaveform(*track);
  return true;
}

void KavrelController::cueDeck(KavrelDeckId id) {
  KavrelDeckState& d = deckRef(id);
  if (!d.isLoaded) return;
  const double first = d.track && !d.track->cuePointsS.empty() ? d.track->cuePointsS.front() : 0.0;
  const double position = clampPosition(first, d.durationS);
  const bool wasPlaying = d.isPlaying;
  d.positionS = position;
  d.shadow.shadowPlayheadS = position;
  if (DirectorPort* director = aiActionDirector()) director->onUserSeek(id, position);
  d.isPlaying = false;
  bindings_->cue(deckIndex(id), position);
  if (wasPlaying && state_.autoDjOn && (id == state_.aiDjDeck || state_.autoMixInProgress)) {
    triggerSeamlessAiTakeover();
    return;
  }
  notifyListeners();
}

void KavrelController::togglePlayPause(KavrelDeckId id) {
  if (std::optional<KavrelDeckState>& heard = heard_[static_cast<std::size_t>(deckIndex(id))]) {
    // The room hears the track the engine plays until the new one lands: the key acts on it (a
    // pause stops it now, and the new track then lands paused).
    const bool wasPlaying = heard->isPlaying;
    heard->isPlaying = !wasPlaying;
    bindings_->playPause(deckIndex(id), heard->isPlaying);
    if (wasPlaying && state_.autoDjOn && (id == state_.aiDjDeck || state_.autoMixInProgress)) {
      triggerSeamlessAiTakeover();
      return;
    }
    notifyListeners();
    return;
  }
  KavrelDeckState& d = deckRef(id);
  if (!d.isLoaded) return;
  const bool wasPlaying = d.isPlaying;
  d.isPlaying = !wasPlaying;
  bindings_->playPause(deckIndex(id), d.isPlaying);
  if (wasPlaying && state_.autoDjOn && (id == state_.aiDjDeck || state_.autoMixInProgress)) {
    triggerSeamlessAiTakeover();
    return;
  }
  notifyListeners();
}

void KavrelController::seekDeck(KavrelDeckId id, double seconds) {
  KavrelDeckState& d = deckRef(id);
  if (!d.isLoaded) return;
  const double position = clampPosition(seconds, d.durationS);
  d.positionS = position;
  d.shadow.shadowPlayheadS = position;
  if (DirectorPort* director = aiActionDirector()) director->onUserSeek(id, position);
  bindings_->seek(deckIndex(id), position);
  notifyListeners();
}

void KavrelController::syncDeck(KavrelDeckId id) {
  if (neighbours_.deckFx) neighbours_.deckFx->toggleSyncDeck(id);
  notifyListeners();
}

void KavrelController::enableSyncDeck(KavrelDeckId id) {
  if (neighbours_.deckFx) neighbours_.deckFx->enableSyncDeck(id);
}

void KavrelController::disableSyncDeck(KavrelDeckId id) {
  if (neighbours_.deckFx) neighbours_.deckFx->disableSyncDeck(id);
}

bool KavrelController::keepsSyncOnLoad(KavrelDeckId id) const {
  return neighbours_.routinePacks && neighbours_.routinePacks->keepSyncOnLoad(id);
}

void KavrelController::setTempoRatio(KavrelDeckId id, double ratio) {
  KavrelDeckState& d = deckRef(id);
  d.tempoRatio = clampHigh(ratio, 0.5, 2.0);
  bindings_->setTempo(deckIndex(id), d.tempoRatio);
  notifyListeners();
}

void KavrelController::toggleKeyLock(KavrelDeckId id) {
  KavrelDeckState& d = deckRef(id);
  d.keyLock = !d.keyLock;
  bindings_->setKeyLock(deckIndex(id), d.keyLock);
  notifyListeners();
}

bool KavrelController::toggleLoop(KavrelDeckId id, double beats) {
  const KavrelDeckState& d = deck(id);
  return transportSession().run([&] {
    if (!d.isLoaded)
      throw StateError(QStringLiteral("Bad state: Load a track on Deck %1 before looping").arg(deckLetter(id)).toStdString());
    if (d.loop.active && std::abs(d.loop.lengthBeats - beats) < 0.01)
      transportOps().exitLoop(deckIndex(id));
    else
      transportOps().autoLoop(deckIndex(id), beats);
  });
}

void KavrelController::doubleLoop(KavrelDeckId id) {
  if (!deck(id).isLoaded) return;
  transportSession().run([&] { transportOps().doubleLoop(deckIndex(id)); });
}

void KavrelController::halveLoop(KavrelDeckId id) {
  if (!deck(id).isLoaded) return;
  transportSession().run([&] { transportOps().halveLoop(deckIndex(id)); });
}

void KavrelController::beatJumpDeck(KavrelDeckId id, double beats) {
  if (!deck(id).isLoaded) return;
  transportSession().run([&] { transportOps().beatJump(deckIndex(id), beats); });
}

void KavrelController::scratchDeck(KavrelDeckId id, bool touching, double velocity) {
  KavrelDeckState& d = deckRef(id);
  d.scratchTouch = touching;
  double angle = std::fmod(d.platterAngleDeg + 18 * velocity, 360.0);
  if (std::isnan(angle)) angle = d.platterAngleDeg;
  if (angle < 0) angle += 360.0;
  d.platterAngleDeg = angle;
  bindings_->scratchMove(deckIndex(id), touching, velocity);
  notifyListeners();
}

void KavrelController::toggleSlipMode(KavrelDeckId id) {
  const bool next = !deck(id).slipOn;
  transportSession().run([&] { transportOps().slip(deckIndex(id), next); });
}

void KavrelController::toggleQuantizeDeck(KavrelDeckId id) {
  // Without a routine pack service (smoke mode) quantize comes back on at one beat and is not kept.
  RoutinePackPort* routine = neighbours_.routinePacks.get();
  double value = 0;
  if (!deck(id).quantizeOn) {
    value = 1.0;
    if (routine) {
      const double stored = routine->storedQuantizeBeats(id);
      value = stored > 0 ? stored : routine->defaultQuantizeBeats();
    }
  }
  transportSession().run([&] { transportOps().quantize(deckIndex(id), value); });
  if (routine) routine->recordDeckQuantizeCommand(id, value);
}

void KavrelController::cloneDeckTo(KavrelDeckId source, KavrelDeckId target) {
  const KavrelDeckState& from = deck(source);
  if (!from.track || source == target) return;
  if (bindings_->isDeckSwapPending(deckIndex(source))) {
    setStatus(StatusNotice{QStringLiteral("Wait for track loading before instant doubles"), StatusKind::refusal});
    notifyListeners();
    return;
  }
  // A load still under way on the target is called off: the copy is the DJ's newer request, and
  // the engine drops that load so that it never lands over the copy.
  std::optional<QString> calledOff;
  if (const std::optional<KavrelTrack> underWay = loadUnderWay(target))
    calledOff = underWay->title.isEmpty() ? underWay->id : underWay->title;
  const KavrelTrack track = *from.track;
  const MixerChannelState channel = mixer_->requested(source);
  const int keySemitones = from.keyShiftSemitones;
  const double pitchCents = from.keyShiftCents;
  const std::array<double, 6> stemGains = from.stemGains;
  const std::array<KavrelFxSlot, 3> fx = from.fx;
  const QString calledOffText =
      calledOff ? QStringLiteral(" (the load of “%1” on Deck %2 was called off)").arg(*calledOff, deckLetter(target))
                : QString();
  const bool copied = transportSession().run([&] {
    transportSession().copy(*bindings_, deckIndex(source), deckIndex(target), track.id,
                            [this, source, target, track, channel, keySemitones, pitchCents, stemGains, fx,
                             calledOffText] {
                              if (disposed_) return;
                              KavrelDeckState& to = deckRef(target);
                              endLoadWatch(target);
                              loadWatch_[static_cast<std::size_t>(deckIndex(target))].landing.reset();
                              to.track = track;
                              to.loading = false;
                              mixer_->acceptDeckCopy(target, channel);
                              to.keyShiftSemitones = keySemitones;
                              to.keyShiftCents = pitchCents;
                              to.stemGains = stemGains;
                              to.fx = fx;
                              setStatus(StatusNotice{QStringLiteral("Instant doubles applied: Deck %1 → Deck %2")
                                                             .arg(deckLetter(source), deckLetter(target)) +
                                                         calledOffText,
                                                     StatusKind::result, status_subject::instantDoubles});
                              requestWaveform(track);
                            });
  });
  if (copied && calledOff) {
    // Called off at once: the deck no longer waits for that track.
    DeckLoadWatch& watch = loadWatch_[static_cast<std::size_t>(deckIndex(target))];
    watch.landing.reset();
    deckRef(target).loading = false;
    refreshHeardDeck(static_cast<std::size_t>(deckIndex(target)));
    setStatus(StatusNotice{
        QStringLiteral("Instant doubles: Deck %1 → Deck %2").arg(deckLetter(source), deckLetter(target)) + calledOffText,
        StatusKind::result});
    notifyListeners();
  }
}

const KavrelDeckState& KavrelController::shownDeck(KavrelDeckId id) const {
  const auto i = static_cast<std::size_t>(deckIndex(id));
  return heard_[i] ? *heard_[i] : decks_[i];
}

void KavrelController::refreshHeardDeck(std::size_t i) {
  const DeckPendingLoadSync& record = bindings_->pendingLoad(static_cast<int>(i));
  const std::shared_ptr<const TelemetryFrame>& frame = bindings_->lastFrame();
  const KavrelDeckState& d = decks_[i];
  const DeckTelemetry* t = frame ? &frame->decks[i] : nullptr;
  std::optional<KavrelTrack> playing;
  if (record.pending && record.overPlaying && t && t->loaded) {
    const QString reported = QString::fromUtf8(t->trackId.view().data(), static_cast<qsizetype>(t->trackId.view().size()));
    // The track the engine still plays, not the one on its way (which it would report once swapped).
    if (reported != record.expectedTrackId) playing = knownTrack(d.id, reported);
  }
  if (!playing) {
    heard_[i].reset();
    return;
  }
  // The deck's settings (key lock, key shift, stems, FX) as the DJ has them; the track and its
  // transport as the engine plays them.
  KavrelDeckState shown = d;
  shown.loadingTrack = d.track;
  shown.loading = true;
  shown.track = playing;
  shown.isLoaded = true;
  shown.isPlaying = t->playing;
  shown.positionS = t->playheadS;
  shown.shadow.shadowPlayheadS = t->playheadS;
  shown.durationS = t->durationS > 0 ? t->durationS : playing->durationS;
  shown.bpm = mirroredDeckBpm(t->bpm, playing);
  shown.tempoRatio = t->tempoRatio > 0 ? t->tempoRatio : 1.0;
  shown.keyText = playing->camelotKey;
  shown.starRating = neighbours_.library->ratingFor(*playing);
  shown.beatPhase = t->phaseNorm;
  shown.barIndex = std::max(t->phraseBar, 1);
  shown.remainingWarning = t->remainingWarning;
  shown.levelLeft = legacyAmplitude(frame->channels[i].vu.left);
  shown.levelRight = legacyAmplitude(frame->channels[i].vu.right);
  shown.loop = KavrelLoopRegion{};
  if (t->loop.hasValue() && t->loop.value().active && t->loop.value().endS > t->loop.value().startS)
    shown.loop = KavrelLoopRegion{t->loop.value().startS, t->loop.value().endS, t->loop.value().beats, true};
  if (heard_[i]) *heard_[i] = std::move(shown);
  else heard_[i].emplace(std::move(shown));
}

void KavrelController::emptyDeck(KavrelDeckId id) {
  endLoadWatch(id);
  loadWatch_[static_cast<std::size_t>(deckIndex(id))].landing.reset();
  KavrelDeckState& d = deckRef(id);
  d.isPlaying = false;
  d.isLoaded = false;
  d.positionS = 0;
  d.track.reset();
  bindings_->playPause(deckIndex(id), false);
  bindings_->unloadDeck(deckIndex(id));
}

void KavrelController::ejectDeck(KavrelDeckId id) {
  transportSession().cancel(deckIndex(id));
  emptyDeck(id);
  setStatus(StatusNotice{QStringLiteral("Ejected Deck %1").arg(deckLetter(id)), StatusKind::result});
  notifyListeners();
}

void KavrelController::triggerHotCue(KavrelDeckId id, int pad) {
  if (neighbours_.routinePacks) neighbours_.routinePacks->triggerHotCuePad(id, pad, true);
}

void KavrelController::shiftKeySemitones(KavrelDeckId id, int semitones) {
  KavrelDeckState& d = deckRef(id);
  d.keyShiftSemitones = std::clamp(d.keyShiftSemitones + semitones, -12, 12);
  d.keyShiftCents = d.keyShiftSemitones * 100.0;
  bindings_->setPitchCents(deckIndex(id), d.keyShiftCents);
  notifyListeners();
}

void KavrelController::doubleHalfBeatGrid(KavrelDeckId id, bool doubleGrid) {
  KavrelDeckState& d = deckRef(id);
  d.bpm = clampHigh(d.bpm * (doubleGrid ? 2.0 : 0.5), 40.0, 240.0);
  if (neighbours_.deckFx) neighbours_.deckFx->pushLiveBeatgrid(id);
  notifyListeners();
}

void KavrelController::adjustBeatGridOffset(KavrelDeckId id, double ms) {
  KavrelDeckState& d = deckRef(id);
  d.beatGridOffsetMs = clampHigh(d.beatGridOffsetMs + ms, -500.0, 500.0);
  if (neighbours_.deckFx) neighbours_.deckFx->pushLiveBeatgrid(id);
  notifyListeners();
}

std::vector<double> KavrelController::fluidWarpAnchorsForDeck(KavrelDeckId id) const {
  return state_.warpAnchors[static_cast<std::size_t>(deckIndex(id))];
}

void KavrelController::addFluidWarpAnchor(KavrelDeckId id) {
  const KavrelDeckState& d = deck(id);
  std::vector<double>& anchors = state_.warpAnchors[static_cast<std::size_t>(deckIndex(id))];
  if (anchors.empty()) anchors.push_back(0.0);
  const double a = QString::number(d.positionS, 'f', 2).toDouble();
  const bool near = std::any_of(anchors.begin(), anchors.end(), [a](double x) { return std::abs(x - a) < 0.25; });
  if (!near) {
    anchors.push_back(a);
    std::sort(anchors.begin(), anchors.end());
  }
  state_.fluidBeatgridOn = true;
  std::optional<QString> failure;
  if (bindings_->engineHandle() != nullptr)
    {
    const double bpm = d.bpm * d.tempoRatio;
    const double first = anchors.front();
    const int index = deckIndex(id);
    failure = tryTransport([&](TransportBindings& t) { t.setLiveBeatgrid(index, bpm, first); });
  }
  setStatus(failure ? StatusNotice{*failure, StatusKind::failure}
                    : StatusNotice{QStringLiteral("Added Fluid Warp Anchor @ %1s on Deck %2 (%3 anchors)")
                                       .arg(QString::number(a, 'f', 2), deckLetter(id))
                                       .arg(anchors.size()),
                                   StatusKind::result});
  notifyListeners();
}

void KavrelController::toggleFluidBeatgrid() {
  state_.fluidBeatgridOn = !state_.fluidBeatgridOn;
  std::optional<QString> failure;
  if (bindings_->engineHandle() != nullptr) {
    const KavrelDeckState& a = deck(KavrelDeckId::a);
    const std::vector<double>& anchors = state_.warpAnchors[0];
    const double bpm = state_.fluidBeatgridOn ? a.bpm * a.tempoRatio : a.bpm;
    const double first = anchors.empty() ? 0.0 : anchors.front();
    failure = tryTransport([&](TransportBindings& t) { t.setLiveBeatgrid(0, bpm, first); });
  }
  setStatus(failure ? StatusNotice{*failure, StatusKind::failure}
                    : StatusNotice{state_.fluidBeatgridOn ? QStringLiteral("Fluid Beatgrid Elastic Tempo Tracking ON")
                                                          : QStringLiteral("Constant Beatgrid Mode"),
                                   StatusKind::result});
  notifyListeners();
}

}  // namespace kavrel::app
