// The auto-DJ console's actions: the set presets, the online director and mix approval, blend
// length and AI intensity, the planned queue (lock, move, remove, swap, pre-listen) and the crowd
// memory. The planned set belongs to the auto-DJ service behind AutoDjPort; the controller reads
// and edits it through it and keeps the console's flags in its own state. Each action notifies
// once at its end (an action it hands over to notifies for it). Also here: the jump past a silent
// intro when the waveform of a track that the auto-DJ plays becomes ready. Room steering and the
// live moves are in autodj/steering_actions.cpp, the key polish and the set exports in
// autodj/set_polish_actions.cpp.
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "ffi/binding_errors.h"
#include "ffi/transport_bindings.h"
#include "autodj/heard_deck.h"
#include "autodj/setplan/auto_cue_generator.h"

namespace kavrel::app {

namespace {

// Source name on the log entries for set plans, the skipped silent intro and applied crowd
// memories; the online director's toggle logs under its own name instead.
const QString kAutoDjSetDirector = QStringLiteral("SetDirector");
// The director log keeps its newest entries.
constexpr std::size_t kDirectorLogLimit = 80;
// A link between two keys counts as harmonic from this score on.
constexpr int kHarmonicLinkScore = 75;

// Works as a toggle for decks A and B only: A gives B, while every other deck, C and D included,
// gives A.
KavrelDeckId autoDjOtherDeck(KavrelDeckId deck) { return deck == KavrelDeckId::a ? KavrelDeckId::b : KavrelDeckId::a; }

// Layer i sets bit i, so the order of the array is the bit order the binding receives: layers 0
// and 2 on give 1 + 4 = 5, all five on give 31.
int layerMask(const std::array<bool, 5>& layers) {
  int mask = 0;
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (layers[i]) mask |= 1 << i;
  return mask;
}

}  // namespace

// ---- Readings ----

std::vector<KavrelPlannedSlot> KavrelController::plannedSetQueue() const {
  return neighbours_.autoDj->plannedSlotDetails();
}

double KavrelController::normalizedPlayhead(KavrelDeckId id) const {
  const KavrelDeckState& d = deck(id);
  // Written as a negated comparison so that a NaN duration is caught too; `durationS <= 0` would
  // be false for NaN and let it into the division.
  if (!(d.durationS > 0) || !std::isfinite(d.positionS)) return 0;
  return std::clamp(d.positionS / d.durationS, 0.0, 1.0);
}

double KavrelController::secondsUntilNextMix() const {
  const KavrelDeckState& d = deck(state_.onAirDeck);
  if (!d.track || !(d.durationS > 0)) return 0;
  const double position = std::isfinite(d.positionS) ? d.positionS : 0.0;
  // The mix is due one blend length before the end, but not before second 2. A 300 s track with a
  // 20 s blend at 250 s gives 280 - 250 = 30; a 15 s track with the same blend counts down to
  // second 2. Past that point the answer stays 0.
  return std::max(std::max(2.0, d.durationS - blendDurationSeconds(state_.onAirDeck)) - position, 0.0);
}

int KavrelController::harmonicHealthPercent() const {
  const std::vector<KavrelPlannedSlot> queue = plannedSetQueue();
  // A queue of one slot or none has no link to judge and reads as fully healthy, which also keeps
  // a zero out of the division below.
  if (queue.size() <= 1) return 100;
  // A slot without a score counts as not harmonic but stays in the divisor: scores 80, 75, 74 and
  // none give 2 good of 4, so 50.
  const auto good = std::count_if(queue.begin(), queue.end(), [](const KavrelPlannedSlot& s) {
    return s.harmonicScore && *s.harmonicScore >= kHarmonicLinkScore;
  });
  return std::clamp(static_cast<int>(std::lround(100.0 * static_cast<double>(good) / static_cast<double>(queue.size()))),
                    0, 100);
}

QString KavrelController::setBriefSummaryLabel() const { return SetPlanBriefAdapter::summaryLabel(state_.setBrief); }

std::optional<QString> KavrelController::activeTransitionSignatureLabel() const {
  // A director not built yet is not performing anything.
  if (!hasAiActionDirector()) return std::nullopt;
  return neighbours_.director->activeTransitionSignatureLabel();
}

// Puts the new entry at the front, so cutting the tail drops the oldest. It does not notify; the
// calling action does that once it has finished.
void KavrelController::appendDirectorLog(const QString& source, const QString& text) {
  auto& entries = state_.directorActivityLog;
  entries.insert(entries.begin(), KavrelDirectorLogEntry{directorLogTimeText(QTime::currentTime()), source, text});
  if (entries.size() > kDirectorLogLimit) entries.resize(kDirectorLogLimit);
}

// Builds the message for a track loaded by hand that an automatic load of `card` displaces, and
// changes nothing itself. There is no message when the deck was not loaded by hand, is empty, is
// playing or already holds the same track.
std::optional<QString> KavrelController::handLoadGivesWay(KavrelDeckId id, const KavrelTrack& card) const {
  const KavrelDeckState& d = deck(id);
  // A track the DJ plays there and whose channel they closed for the mix is theirs to let go.
  if (!handLoaded_[static_cast<std::size_t>(deckIndex(id))] || !d.track || d.track->id == card.id || d.isPlaying)
    return std::nullopt;
  const QString letter = deckLetter(id);
  const QString mine = d.track->title.isEmpty() ? d.track->id : d.track->title;
  // The three texts go in through one `arg` call, which replaces all markers in a single pass, so
  // a title that itself contains "%2" is shown as it is.
  return QStringLiteral(
             "AUTO loaded “%1” on Deck %2, its next deck: “%3”, loaded there by hand, was not kept (load it onto "
             "Deck C or D, or switch AUTO off, to play it)")
      .arg(card.title.isEmpty() ? card.id : card.title, letter, mine);
}

// Leaves the notification to the caller. An outcome of any kind other than progress keeps the
// earlier notices on its subject standing.
void KavrelController::reportSetPlanOutcome(const StatusNotice& outcome) {
  setStatus(outcome);
  // A plan made, even in the background, is the plan's success: a refill that failed is over.
  if (outcome.kind == StatusKind::progress) notices_.endSubject(outcome.subject);
  appendDirectorLog(kAutoDjSetDirector, outcome.text);
}

// For a plan that was asked for earlier and has now arrived. Unlike reportSetPlanOutcome it also
// recomputes the transition plan and notifies by itself.
void KavrelController::reportLandedSetPlan(const StatusNotice& outcome, const std::optional<QString>& statusWhenAsked) {
  // The status line is replaced only while it still reads as it did when the plan was asked for,
  // so a newer message is not overwritten by a late result. The log gets the outcome either way.
  if (statusNotice_ == statusWhenAsked) setStatus(outcome);
  if (outcome.kind == StatusKind::progress) notices_.endSubject(outcome.subject);
  appendDirectorLog(kAutoDjSetDirector, outcome.text);
  recomputeTransitionPlan();
  notifyListeners();
}

// ---- The jump past a silent intro ----

namespace {

// Whole minutes and the remaining whole seconds ("1:05"); a negative position shows as 0:00.
QString minutesSeconds(double seconds) {
  // NaN and negative values fail the comparison and give 0. The cap at 1e15 keeps an infinite or
  // huge value within the range of the integer cast. Fractions are cut: 65.9 becomes 65 and shows
  // as "1:05".
  const long long whole = seconds > 0 ? static_cast<long long>(std::floor(std::min(seconds, 1e15))) : 0;
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

void KavrelController::onWaveformReady(const QString& filePath, const std::shared_ptr<const KwvfData>& data) {
  if (!state_.autoDjOn || disposed_ || !data) return;
  // Filled when the first matching deck is found and reused for the second, so a waveform that no
  // playing deck needs is not evaluated.
  std::optional<std::vector<double>> levels;
  for (const KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b}) {
    // A seek's listeners may have switched the auto-DJ off or disposed the controller.
    if (!state_.autoDjOn || disposed_) return;
    const KavrelDeckState& d = deck(id);
    // The match is by file path, so both decks are handled when they play the same file, each from
    // its own position and tempo.
    if (!d.isLoaded || !d.isPlaying || !d.track || d.track->assetPath != filePath) continue;
    if (!levels) levels = data->overviewRms();
    // The tempo passed in is the one being played, not the track's own: 120 BPM at ratio 1.05 goes
    // in as 126.
    const std::optional<double> jump =
        AutoCueGenerator::detectLiveSilentIntroJump(*levels, d.bpm * d.tempoRatio, d.positionS, d.durationS);
    if (!jump) continue;
    // Logged first so that the seek's notification already carries the entry.
    appendDirectorLog(kAutoDjSetDirector, QStringLiteral("Skipped silent intro on ") + d.track->title +
                                        QStringLiteral(" → jumped to ") + minutesSeconds(*jump));
    seekDeck(id, *jump);
  }
}

// ---- Presets and the online director ----

void KavrelController::updateSetBrief(const KavrelSetBrief& brief) {
  KavrelSetBrief next = brief;
  // A new occasion brings its own phases only when the caller left the phases as they were; a
  // caller that changes both keeps its own. The phase editors below leave the occasion alone, so
  // their phases pass through. Both comparisons need the old brief and so must come before it is
  // overwritten.
  if (brief.occasionPreset != state_.setBrief.occasionPreset && brief.phases == state_.setBrief.phases)
    next.phases = SetPlanBriefAdapter::phasesForOccasion(brief.occasionPreset);
  state_.setBrief = std::move(next);
  // Every edit through here puts the occasion's name back as the shown label, replacing one set by
  // setSelectedSetBrief or by a preset.
  state_.selectedSetBrief = state_.setBrief.occasionPreset;
  notifyListeners();
}

void KavrelController::setSelectedSetBrief(const QString& label) {
  state_.selectedSetBrief = label;
  notifyListeners();
}

void KavrelController::updatePhaseStage(int index, const KavrelPhaseStage& stage) {
  std::vector<KavrelPhaseStage> phases = state_.setBrief.phases;
  // A bad index is dropped without a notification, since nothing changed.
  if (index < 0 || index >= static_cast<int>(phases.size())) return;
  phases[static_cast<std::size_t>(index)] = stage;
  KavrelSetBrief next = state_.setBrief;
  next.phases = std::move(phases);
  updateSetBrief(next);
}

void KavrelController::removePhaseStage(int index) {
  std::vector<KavrelPhaseStage> phases = state_.setBrief.phases;
  // The last remaining phase cannot be removed here; only clearPhaseStages empties the list.
  if (phases.size() < 2 || index < 0 || index >= static_cast<int>(phases.size())) return;
  phases.erase(phases.begin() + index);
  KavrelSetBrief next = state_.setBrief;
  next.phases = std::move(phases);
  updateSetBrief(next);
}

void KavrelController::addPhaseStage() {
  const int n = static_cast<int>(state_.setBrief.phases.size());
  // The clock has millisecond steps even though the id is written in microseconds; the running
  // number appended to it tells apart phases added within the same millisecond.
  const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
  KavrelSetBrief next = state_.setBrief;
  // `n` counts the phases before the new one, so kinds alternate and the level climbs to its cap:
  // the first is build at 6, the second peak at 7, the fifth build at 10, and later ones stay at
  // 10.
  next.phases.push_back({QStringLiteral("ph_%1_%2").arg(micros).arg(n + 1),
                         n % 2 == 0 ? KavrelPhaseKind::build : KavrelPhaseKind::peak, std::clamp(n + 6, 4, 10),
                         KavrelPhaseShare::standard});
  updateSetBrief(next);
}

void KavrelController::clearPhaseStages() {
  // The copy must be taken before updateSetBrief replaces the phases. One step is kept, for
  // undoClearPhaseStages.
  clearedPhaseStagesBackup_ = state_.setBrief.phases;
  KavrelSetBrief next = state_.setBrief;
  next.phases.clear();
  updateSetBrief(next);
}

void KavrelController::undoClearPhaseStages() {
  if (!hasClearedPhaseStagesBackup()) return;
  KavrelSetBrief next = state_.setBrief;
  // The backup replaces whatever phases were added since the clearing, and is then used up.
  next.phases = *clearedPhaseStagesBackup_;
  clearedPhaseStagesBackup_.reset();
  updateSetBrief(next);
}

void KavrelController::resetPhaseStages() {
  KavrelSetBrief next = state_.setBrief;
  // Only the phases go back to their defaults; the other fields of the brief and the backup of
  // cleared phases are kept.
  next.phases = defaultPhaseStages();
  updateSetBrief(next);
}

void KavrelController::startFullAiSet() {
  state_.selectedSetBrief = QStringLiteral("AUTO SET · ") + setBriefSummaryLabel();
  // The seed moves on before planning, so that this plan is made with the new one;
  // playPlannedPresetSet then reads how that planning ended.
  neighbours_.autoDj->advancePlannerSeed();
  neighbours_.startup->planFreshSet(false);
  playPlannedPresetSet();
}

void KavrelController::startPeakFavoritesSet() {
  state_.selectedSetBrief = QStringLiteral("PEAK 5★ CRATE");
  // The brief is written directly, not through updateSetBrief, which would replace the preset's
  // label with the occasion's name. The notification comes from playPlannedPresetSet.
  state_.setBrief.occasionPreset = QStringLiteral("Peak Favorites");
  // Raises the star minimum to 4 but keeps a stricter one: 3 becomes 4, 5 stays 5.
  state_.setBrief.minStars = std::max(state_.setBrief.minStars, 4);
  state_.setBrief.bpmMin = 122;
  state_.setBrief.bpmMax = 138;
  neighbours_.autoDj->planPresetSet(QStringLiteral("peak5"), false);
  playPlannedPresetSet();
}

void KavrelController::startClubRaveArcSet() {
  state_.selectedSetBrief = QStringLiteral("3H CLUB RAVE");
  KavrelSetBrief& brief = state_.setBrief;
  brief.occasionPreset = QStringLiteral("3H Club Rave Arc");
  brief.durationMinutes = 180;
  brief.bpmMin = 124;
  brief.bpmMax = 136;
  using PK = KavrelPhaseKind;
  using PS = KavrelPhaseShare;
  // Four fixed phases whose level rises 5, 7, 10 and falls back to 6. They are set here because
  // the direct write bypasses the phase choice in updateSetBrief.
  brief.phases = {{QStringLiteral("rv_1"), PK::warmUp, 5, PS::standard},
                  {QStringLiteral("rv_2"), PK::groove, 7, PS::extended},
                  {QStringLiteral("rv_3"), PK::peak, 10, PS::long_},
                  {QStringLiteral("rv_4"), PK::closing, 6, PS::short_}};
  neighbours_.autoDj->planPresetSet(QStringLiteral("rave3h"), true);
  playPlannedPresetSet();
}

void KavrelController::playGroupWithAiDj() {
  std::vector<KavrelTrack> source;
  // The tracks come from the last library view, whose entries may be null. Without a snapshot, or
  // with nothing in it, the filtered tracks are used.
  if (const std::shared_ptr<const LibraryViewSnapshot>& view = libraryViewCache().lastSnapshot())
    for (const TrackRef& t : view->tracks)
      if (t) source.push_back(*t);
  if (source.empty()) source = filteredTracks();
  std::vector<KavrelTrack> eligible = filterEligibleGroupTracks(source, catalog_->metadata());
  // Checked before the queue is touched, so a group with nothing to mix leaves the current set and
  // decks as they were.
  if (eligible.empty()) {
    setStatus(
        StatusNotice{QStringLiteral("No full songs in selected group to mix (1★/excluded/stems skipped)"), StatusKind::refusal});
    notifyListeners();
    return;
  }
  constexpr std::size_t kGroupSetLimit = 32;
  if (eligible.size() > kGroupSetLimit) eligible.resize(kGroupSetLimit);
  AutoDjPort& autoDj = *neighbours_.autoDj;
  // Takes the front slot until there is none left, which empties the old queue; locked slots get
  // no special treatment here.
  while (autoDj.takePlannedSlot(0)) {
  }
  // Ascending positions on an empty queue put each track at the end, so the group's order is kept.
  for (std::size_t i = 0; i < eligible.size(); ++i) autoDj.insertPlannedSlot(static_cast<int>(i), eligible[i]);
  state_.setPaused = false;
  deckRef(KavrelDeckId::a).isPlaying = false;
  deckRef(KavrelDeckId::b).isPlaying = false;
  state_.selectedSetBrief = QStringLiteral("CRATE MIX · %1 TRACKS").arg(eligible.size());
  playOrResumeSet();
}

// After a preset's plan: plays it, or shows why the planner could not plan.
void KavrelController::playPlannedPresetSet() {
  // Must be read right after the plan call of the preset, since it reports on that planning. On
  // failure nothing starts to play.
  if (const std::optional<QString> failure = neighbours_.autoDj->plannerFailure()) {
    setStatus(StatusNotice{*failure, StatusKind::refusal});
    notifyListeners();
    return;
  }
  playOrResumeSet();
}

void KavrelController::toggleOnlineDirector() {
  state_.onlineDirectorOn = !state_.onlineDirectorOn;
  // Read after the flip, so the log and the status both name the new mode.
  const bool on = state_.onlineDirectorOn;
  appendDirectorLog(QStringLiteral("Online AI"), on ? QStringLiteral("Online Director enabled (hybrid lookahead active)")
                                              : QStringLiteral("Switched to Offline SetDirector mode"));
  setStatus(StatusNotice{on ? QStringLiteral("Online AI Director Enabled") : QStringLiteral("Offline SetDirector Mode"),
                         StatusKind::result});
  notifyListeners();
}

void KavrelController::approvePendingMix() {
  // The request is settled even when the queue turns out to be empty, so no approval stays pending
  // with nothing to approve.
  state_.pendingMixApproval = false;
  if (neighbours_.autoDj->plannedSlotTracks().empty()) {
    notifyListeners();
    return;
  }
  // The first slot is already at the front: this begins the automatic mix into it.
  triggerSlotMixNow(0);
}

void KavrelController::setMixAuthority(const QString& authority) {
  // Spaces and case are ignored, and everything other than "APPROVE" falls back to AUTO, so the
  // state holds only these two values.
  const bool approve = authority.trimmed().compare(QStringLiteral("APPROVE"), Qt::CaseInsensitive) == 0;
  state_.mixAuthority = approve ? QStringLiteral("APPROVE") : QStringLiteral("AUTO");
  // In AUTO nobody is asked, so an approval still waiting is withdrawn.
  if (!approve) state_.pendingMixApproval = false;
  notifyListeners();
}

void KavrelController::setBlendLengthBars(int bars) {
  state_.blendLengthBars = std::max(bars, 0);
  // The overlap follows only a positive length and stops at 16: 24 bars store a blend length of 24
  // and an overlap of 16, while 0 leaves the overlap as it was.
  if (bars > 0) state_.transitionOverlapBars = std::clamp(bars, 1, 16);
  recomputeTransitionPlan();
  notifyListeners();
}

void KavrelController::applyWildPerformerPreset() {
  state_.aiActionLevel = KavrelAiActionLevel::wild;
  state_.aiPerformerLayers = {true, true, true, true, true};
  state_.aiLayerGainDb = 2.0;
  // The state above has to be written first. An existing director syncs the engine itself; without
  // one the same values go straight to the binding, here with mask 31 and a gain of 2 dB.
  if (DirectorPort* director = aiActionDirector())
    director->syncAiLayerAudioEngine();
  else
    bindings_->setAiLayerState(static_cast<int>(state_.aiActionLevel), layerMask(state_.aiPerformerLayers),
                               state_.aiLayerGainDb);
  setStatus(StatusNotice{QStringLiteral("AI Live Performer: WILD Preset Engaged"), StatusKind::result});
  notifyListeners();
}

// ---- Planned queue ----

void KavrelController::auditionSlotPfl(int index) {
  const std::vector<KavrelTrack> tracks = neighbours_.autoDj->plannedSlotTracks();
  if (index < 0 || index >= static_cast<int>(tracks.size())) return;
  const KavrelTrack track = tracks[static_cast<std::size_t>(index)];
  // The idle deck is the one beside the deck on air: while no automatic mix runs, the deck the room
  // hears most (the DJ may have put the other one on air by hand).
  const RoomMix room = RoomMix::of(*this);
  // The state's deck on air stands during an automatic mix, and also when no heard deck is
  // reported outside one.
  KavrelDeckId onAir = state_.onAirDeck;
  if (!state_.autoMixInProgress)
    if (const std::optional<KavrelDeckId> heard = autoDjDeckOnAir(room, track.id)) onAir = *heard;
  const KavrelDeckId cueDeck = autoDjOtherDeck(onAir);
  if (roomHearsDeck(room, cueDeck)) {
    // A pre-listen never cuts what the room hears.
    setStatus(StatusNotice{QStringLiteral("Deck ") + deckLetter(cueDeck) + QStringLiteral(" is on air: ") + track.title +
                               QStringLiteral(" is not loaded over it (stop Deck ") + deckLetter(cueDeck) +
                               QStringLiteral(" or close its channel to pre-listen it)"),
                           StatusKind::refusal});
    notifyListeners();
    return;
  }
  {
    // A card of the set, pre-listened on the auto-DJ's own deck.
    const AutoDjLoad own(*this);
    loadTrack(cueDeck, track);
  }
  // The cue is switched on only when it is off, so one the DJ already set stays as it is.
  if (!deck(cueDeck).headphoneCue) (void)mixer_->setPfl(cueDeck, true);
  setStatus(StatusNotice{QStringLiteral("PFL Cueing #%1 %2 on Deck %3").arg(index + 1).arg(track.title, deckLetter(cueDeck)),
                         StatusKind::result});
  notifyListeners();
}

void KavrelController::swapSlotWithAlternative(int index) {
  const std::vector<KavrelTrack> tracks = neighbours_.autoDj->plannedSlotTracks();
  if (index < 0 || index >= static_cast<int>(tracks.size())) return;
  const KavrelTrack& current = tracks[static_cast<std::size_t>(index)];
  // The new track has to follow the slot before it. The first slot has none, so its own current
  // key is the measure.
  const QString fromKey = index > 0 ? tracks[static_cast<std::size_t>(index - 1)].camelotKey : current.camelotKey;
  // The first of the best in library order.
  const KavrelTrack* best = nullptr;
  int bestScore = -1;
  for (const KavrelTrack& candidate : neighbours_.library->tracks()) {
    if (candidate.id == current.id) continue;
    const int score = _harmonicTransitionScore(fromKey, candidate.camelotKey);
    // Strictly greater keeps the earlier of equal scores: 70, 90, 90 picks the second track.
    // Starting at -1 lets a score of 0 still win.
    if (score > bestScore) {
      bestScore = score;
      best = &candidate;
    }
  }
  if (!best) return;
  // Copied before the queue is edited, because `best` points into the library's list.
  const KavrelTrack chosen = *best;
  neighbours_.autoDj->replacePlannedSlotTrack(index, chosen,
                                              QStringLiteral("Swapped for harmonic fit (") + chosen.camelotKey + ')', fromKey);
  setStatus(StatusNotice{QStringLiteral("Swapped slot #%1 → %2").arg(index + 1).arg(chosen.title), StatusKind::result});
  notifyListeners();
}

void KavrelController::toggleLockSlot(int index) {
  const std::vector<KavrelPlannedSlot> queue = plannedSetQueue();
  if (index < 0 || index >= static_cast<int>(queue.size())) return;
  // The service is given the new state outright, the opposite of what the queue just read holds.
  neighbours_.autoDj->setPlannedSlotLocked(index, !queue[static_cast<std::size_t>(index)].locked);
  notifyListeners();
}

void KavrelController::moveSlot(int index, int offset) {
  const int count = static_cast<int>(neighbours_.autoDj->plannedSlotTracks().size());
  const int target = index + offset;
  if (index < 0 || index >= count || target < 0 || target >= count || offset == 0) return;
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  // `order` lists old positions in their new order. With 5 slots, moving slot 1 by 2 takes 1 out
  // (0, 2, 3, 4) and puts it back at 3, giving 0, 2, 3, 1, 4. `target` is the final position, so
  // it needs no correction after the erase.
  order.erase(order.begin() + index);
  order.insert(order.begin() + target, index);
  neighbours_.autoDj->reorderPlannedSlots(order);
  recomputeTransitionPlan();
  notifyListeners();
}

void KavrelController::removeSlot(int index) {
  // The range check is left to the service; when it hands back no slot, nothing changed and nobody
  // is notified.
  if (!neighbours_.autoDj->takePlannedSlot(index)) return;
  notifyListeners();
}

// ---- Crowd memory ----

void KavrelController::rememberCurrentSetForCrowdMemory(const QString& name, const QString& venue) {
  // A blank name gets a default, while any other is stored with its spaces; the venue is trimmed,
  // and a blank one falls back to the venue in the state.
  const QString memoryName = name.trimmed().isEmpty() ? QStringLiteral("Saved Crowd Memory") : name;
  const QString memoryVenue = venue.trimmed().isEmpty() ? state_.crowdMemoryVenue : venue.trimmed();
  QStringList ids;
  for (const KavrelTrack& t : neighbours_.autoDj->plannedSlotTracks()) ids.append(t.id);
  neighbours_.autoDj->rememberSetForCrowdMemory(memoryName, memoryVenue, ids);
  setStatus(StatusNotice{QStringLiteral("Saved Crowd Memory for ") + memoryVenue, StatusKind::result});
  notifyListeners();
}

std::vector<KavrelCrowdMemoryEntry> KavrelController::crowdMemories() const { return neighbours_.autoDj->crowdMemories(); }

void KavrelController::applyCrowdMemory(const QString& memoryId) {
  const std::vector<KavrelCrowdMemoryEntry> memories = neighbours_.autoDj->crowdMemories();
  const auto memory = std::find_if(memories.begin(), memories.end(),
                                   [&](const KavrelCrowdMemoryEntry& m) { return m.id == memoryId; });
  if (memory == memories.end()) return;
  // Becomes the venue that rememberCurrentSetForCrowdMemory falls back to when none is given.
  state_.crowdMemoryVenue = memory->venue;
  QHash<QString, const KavrelTrack*> library;
  // When an id occurs twice in the library, the first track wins. An id not found there yields
  // null below and is skipped.
  for (const KavrelTrack& t : neighbours_.library->tracks())
    if (!library.contains(t.id)) library.insert(t.id, &t);
  // Slots are numbered by the queue built so far, so skipped tracks leave no gap: with the second
  // of three ids missing, the others get positions 0 and 1.
  std::vector<KavrelPlannedSlot> queue;
  for (const QString& id : memory->trackIds)
    if (const KavrelTrack* track = library.value(id))
      queue.push_back(SetPlanService::manualSlot(*track, static_cast<int>(queue.size()), state_.blendLengthBars, std::nullopt));
  // When none of the remembered tracks is in the library, the current queue is kept instead of
  // being emptied.
  if (!queue.empty()) neighbours_.autoDj->replacePlannedSlots(queue);
  setStatus(StatusNotice{QStringLiteral("Loaded Crowd Memory: ") + memory->name, StatusKind::result});
  appendDirectorLog(kAutoDjSetDirector, QStringLiteral("Applied Crowd Memory \"") + memory->name + QStringLiteral("\" (") +
                                            memory->venue + QStringLiteral(")"));
  notifyListeners();
}

}  // namespace kavrel::app
