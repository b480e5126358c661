/*
 * Keeps the co-pilot's assistance mode, steering choices and booth aids in one service attached to
 * the controller, and answers questions about which deck is heard, which comes next and what tempo
 * and key it plays. Code reaches it through of(), which creates it on first use, or find(), which
 * doesn't. Mode changes run both ways: setMode switches the auto-DJ to match, and
 * syncModeFromAutoDj follows the auto-DJ when it changes by itself. Actions store their state or
 * drive the decks and mixer first, then emit changed(). The port at the end passes the
 * controller's calls on to the service.
 */
#include "copilot/assistance_copilot_service.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "autodj/heard_deck.h"
#include "controller/kavrel_controller.h"
#include "copilot/copilot_port.h"
#include "performance/routines/routine_pack_service.h"
#include "state/mixer_controller.h"
#include "theme/camelot_wheel.h"

namespace kavrel::app {

namespace service_detail {
// The object name under which find() looks the service up; the constructor must set the same one,
// or of() would build a new service on each call.
constexpr const char* kCoPilotAttachment = "assistanceCoPilotService";
constexpr std::array<KavrelDeckId, 4> kDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};
}  // namespace service_detail
using namespace service_detail;

// ---- Labels ----

QString assistanceModeShortName(AssistanceMode mode) {
  // With no default case, compilers that check enum switches can warn about a new mode without a
  // name. A value outside the enum falls through to the empty string.
  switch (mode) {
    case AssistanceMode::manual: return QStringLiteral("MANUAL");
    case AssistanceMode::coPilot: return QStringLiteral("CO-PILOT");
    case AssistanceMode::fullAi: return QStringLiteral("FULL AI");
  }
  return {};
}

QString vibeSteerLabel(CoPilotVibeSteer steer) {
  switch (steer) {
    case CoPilotVibeSteer::hold: return QStringLiteral("Hold");
    case CoPilotVibeSteer::lift: return QStringLiteral("Lift");
    case CoPilotVibeSteer::deeper: return QStringLiteral("Deeper");
    case CoPilotVibeSteer::rescue: return QStringLiteral("Rescue");
    case CoPilotVibeSteer::moreLikeThis: return QStringLiteral("More Like This");
    case CoPilotVibeSteer::changeItUp: return QStringLiteral("Change It Up");
  }
  return {};
}

QString bpmWindowLabel(CoPilotBpmWindow window) {
  switch (window) {
    case CoPilotBpmWindow::plusMinus2: return QStringLiteral("±2");
    case CoPilotBpmWindow::plusMinus4: return QStringLiteral("±4");
    case CoPilotBpmWindow::plusMinus6: return QStringLiteral("±6");
    case CoPilotBpmWindow::plusMinus8: return QStringLiteral("±8");
    case CoPilotBpmWindow::any: return QStringLiteral("Any");
  }
  return {};
}

double bpmWindowWidth(CoPilotBpmWindow window) {
  switch (window) {
    case CoPilotBpmWindow::plusMinus2: return 2;
    case CoPilotBpmWindow::plusMinus4: return 4;
    case CoPilotBpmWindow::plusMinus6: return 6;
    case CoPilotBpmWindow::plusMinus8: return 8;
    case CoPilotBpmWindow::any: break;
  }
  // Infinity stands for no limit: every finite tempo difference is below it, so the Any window
  // needs no special case in a comparison.
  return std::numeric_limits<double>::infinity();
}

QString CoPilotSuggestion::bpmDeltaLabel() const {
  // A difference that can't be worked out, NaN or infinite, shows as a dash instead of a number.
  if (!std::isfinite(bpmDeltaPct)) return QStringLiteral("—");
  // Only the plus sign is added by hand, since QString::number writes the minus itself: 2.34 gives
  // +2.3% and -1.5 gives -1.5%.
  QString text = (bpmDeltaPct >= 0 ? QStringLiteral("+") : QString()) + QString::number(bpmDeltaPct, 'f', 1) +
                 QStringLiteral("%");
  if (halfDouble) text += QStringLiteral(" (½×/2×)");
  return text;
}

QString CoPilotSuggestion::energyDeltaLabel() const {
  return QString::number(energyNow) + QStringLiteral(" → ") + QString::number(energyNext);
}

// ---- The service ----

AssistanceCoPilotService* AssistanceCoPilotService::find(KavrelController& controller) {
  // Searches direct children only, by type and name; the result is null while no service has been
  // created.
  return controller.findChild<AssistanceCoPilotService*>(QLatin1String(kCoPilotAttachment), Qt::FindDirectChildrenOnly);
}

AssistanceCoPilotService& AssistanceCoPilotService::of(KavrelController& controller) {
  if (AssistanceCoPilotService* found = find(controller)) return *found;
  // Not a leak: the constructor makes the controller the parent, so Qt deletes the service with
  // it, and the next find() returns this object.
  return *new AssistanceCoPilotService(controller);
}

AssistanceCoPilotService::AssistanceCoPilotService(KavrelController& controller)
    : QObject(nullptr), controller_(controller), judge_(&ProDjBrain::planPairTransition) {
  // The starting mode mirrors the auto-DJ at creation, full AI if it is running and co-pilot
  // otherwise; manual is only ever chosen later.
  mode = controller.state().autoDjOn ? AssistanceMode::fullAi : AssistanceMode::coPilot;
  setObjectName(QLatin1String(kCoPilotAttachment));
  setParent(&controller);
  memory_ = new SelectionMemory(SelectionMemory::resolveFilePath(controller.smokeModeOn()), {}, this);
}

AssistanceCoPilotService::~AssistanceCoPilotService() = default;

// Stores without emitting or touching the auto-DJ, so setMode and the port can each decide what
// follows. Going manual also releases an engaged emergency loop.
void AssistanceCoPilotService::storeMode(AssistanceMode next) {
  mode = next;
  if (next == AssistanceMode::manual) emergencyLoopEngaged = false;
}

void AssistanceCoPilotService::setMode(AssistanceMode next) {
  if (next == mode) return;
  // Stored first: the auto-DJ's call back into syncModeFromAutoDj then finds nothing to change.
  storeMode(next);
  const bool autoDjOn = controller_.state().autoDjOn;
  // Full AI and a running auto-DJ must go together, and only a toggle is available, so it is
  // called just when they disagree. Full AI to manual with the auto-DJ on toggles it; co-pilot to
  // manual with it off does not.
  if ((next == AssistanceMode::fullAi) != autoDjOn) controller_.toggleAutoDj();
  emit changed();
}

void AssistanceCoPilotService::syncModeFromAutoDj(bool autoDjOn) {
  AssistanceMode next = mode;
  if (autoDjOn)
    next = AssistanceMode::fullAi;
  else if (mode == AssistanceMode::fullAi)
    next = AssistanceMode::coPilot;
  if (next == mode) return;
  mode = next;
  emit changed();
}

// ---- Deck readings ----

std::optional<KavrelDeckId> AssistanceCoPilotService::resolveOnAirDeckId() const {
  return deckOnAir(RoomMix::of(controller_), {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d});
}

// The doubled optional separates two cases: outer empty means the caller has not looked, so the
// deck on air is resolved here; outer set with an empty inner means the caller knows no deck is
// heard.
KavrelDeckId AssistanceCoPilotService::resolveTargetDeckId(std::optional<std::optional<KavrelDeckId>> onAir) const {
  const std::optional<KavrelDeckId> heard = onAir ? *onAir : resolveOnAirDeckId();
  // With nothing heard, the target is deck B if A already holds a track, otherwise A.
  if (!heard) return controller_.deck(KavrelDeckId::a).isLoaded ? KavrelDeckId::b : KavrelDeckId::a;
  // Decks work in pairs, A with B and C with D, so the next track goes to the partner of the heard
  // deck.
  switch (*heard) {
    case KavrelDeckId::a: return KavrelDeckId::b;
    case KavrelDeckId::b: return KavrelDeckId::a;
    case KavrelDeckId::c: return KavrelDeckId::d;
    case KavrelDeckId::d: return KavrelDeckId::c;
  }
  return KavrelDeckId::a;
}

double AssistanceCoPilotService::effectiveBpmForDeck(KavrelDeckId deck) const {
  const KavrelDeckState& d = controller_.deck(deck);
  const double r = d.bpm * d.tempoRatio;
  // A playing tempo counts only from 40 to 240: 128 at ratio 1.02 gives 130.56 and is used. At
  // ratio 0.25 it gives 32, so the unscaled tempo below is tried. NaN fails both comparisons and
  // falls through too.
  if (r >= 40 && r <= 240) return r;
  const double b = d.track ? d.track->bpm : d.bpm;
  if (b >= 40 && b <= 240) return b;
  // Zero means no usable tempo, so callers must test for it before dividing.
  return 0;
}

QString AssistanceCoPilotService::audibleKeyForDeck(KavrelDeckId deck) const {
  const KavrelDeckState& d = controller_.deck(deck);
  // The track's own key is preferred; the deck's key text is the fallback when there is no track
  // or its key is empty.
  QString key = d.track && !d.track->camelotKey.isEmpty() ? d.track->camelotKey : d.keyText;
  key = key.trimmed();
  if (key.isEmpty()) return {};
  // Unshifted, the key reads exactly as the track gives it.
  if (d.keyShiftSemitones == 0) return key;
  return theme::CamelotWheel::shiftBySemitones(key, d.keyShiftSemitones);
}

// ---- Steering and booth aids ----

void AssistanceCoPilotService::setVibeSteer(CoPilotVibeSteer steer) {
  if (steer == vibeSteer) return;
  vibeSteer = steer;
  emit changed();
}

void AssistanceCoPilotService::setBpmWindow(CoPilotBpmWindow window) {
  if (window == bpmWindow) return;
  bpmWindow = window;
  emit changed();
}

void AssistanceCoPilotService::setPromptFilter(const QString& text) {
  const QString trimmed = text.trimmed();
  // Compared after trimming, so added spaces at the ends don't count as a change. Blank text
  // clears the filter.
  if (trimmed == promptFilter) return;
  promptFilter = trimmed;
  emit changed();
}

void AssistanceCoPilotService::shuffleSuggestions() {
  // Listeners need a new value to order by, so the seed moves even though no other choice has
  // changed.
  ++shuffleSeed;
  emit changed();
}

void AssistanceCoPilotService::toggleSoftBassGuard() {
  softBassGuardEnabled = !softBassGuardEnabled;
  emit changed();
}

void AssistanceCoPilotService::toggleEmergencyDeadAirLoop() {
  emergencyDeadAirLoopEnabled = !emergencyDeadAirLoopEnabled;
  // Switching the aid off releases a loop it is holding; switching it on only allows one and
  // engages nothing here.
  if (!emergencyDeadAirLoopEnabled) emergencyLoopEngaged = false;
  emit changed();
}

void AssistanceCoPilotService::toggleHeadphoneSandbox(KavrelDeckId deck) {
  MixerController& mixer = controller_.mixer();
  // The first call saves the deck's position, play state, fader and headphone cue, then takes the
  // deck out of the room; the second puts all four back.
  if (!headphoneSandboxActive) {
    const KavrelDeckState& d = controller_.deck(deck);
    const MixerChannelState& channel = mixer.channel(deck).value();
    sandboxDeck_ = deck;
    sandboxPositionS_ = d.positionS;
    sandboxPlaying_ = d.isPlaying;
    // The fader and cue must be copied before the mixer calls below, or the restore would bring
    // back the silenced fader and the forced cue.
    sandboxFader_ = channel.fader;
    sandboxPfl_ = channel.pfl;
    mixer.setFader(deck, 0);
    mixer.setPfl(deck, true);
    headphoneSandboxActive = true;
  } else {
    // The deck saved on entry wins over the argument, so leaving the sandbox from another deck's
    // button still restores the right one.
    const KavrelDeckId id = sandboxDeck_.value_or(deck);
    headphoneSandboxActive = false;
    sandboxDeck_.reset();
    controller_.seekDeck(id, sandboxPositionS_);
    // Playback can only be toggled, so the call is made just when the deck differs from its saved
    // state. A deck that was playing and still is stays untouched.
    if (controller_.deck(id).isPlaying != sandboxPlaying_) controller_.togglePlayPause(id);
    mixer.setFader(id, sandboxFader_);
    mixer.setPfl(id, sandboxPfl_);
  }
  emit changed();
}

void AssistanceCoPilotService::duckOutgoingVocal(KavrelDeckId deck) {
  // Sets a fixed gain of 0.15 rather than scaling the current one, so repeated calls don't push
  // the vocal lower.
  controller_.setStemGain(deck, KavrelStemRole::vocals, 0.15);
  emit changed();
}

void AssistanceCoPilotService::applyKeyMatchNudge(KavrelDeckId deck, int semitones) {
  // The nudge adds to the current shift and stops at an octave either way: +10 nudged by +4 gives
  // +12, not +14.
  const int next = std::clamp(controller_.deck(deck).keyShiftSemitones + semitones, -12, 12);
  RoutinePackService::of(controller_).setKeyShift(deck, next);
  emit changed();
}

void AssistanceCoPilotService::togglePflDropAudition(const KavrelTrack& track) {
  // One track at most is under audition: the same track again ends it, another track replaces it.
  if (pflDropAuditionTrackId == track.id)
    pflDropAuditionTrackId.reset();
  else
    pflDropAuditionTrackId = track.id;
  emit changed();
}

void AssistanceCoPilotService::hideForTonight(const KavrelTrack& track) {
  hiddenForTonight.insert(track.id);
  ++hideCounter;
  // Besides hiding the track, this lowers its prior in the selection memory by 4, so the choice
  // also reaches the memory.
  memory_->adjustRecordPrior(track, -4);
  emit changed();
}

// ---- The controller's port ----

void AssistanceCoPilotPort::armPreTrigger(PreTriggerBoundary boundary, KavrelDeckId deck, const QString& label,
                                          PreTriggerKind kind, const PreTriggerOptions& options) {
  // The fields are carried over one by one, so an option added to PreTriggerOptions has no effect
  // until it is copied here as well.
  PreTriggerArming arming;
  arming.loopBeats = options.loopBeats;
  arming.loopCycles = options.loopCycles;
  arming.sectionStartS = options.sectionStartS;
  (void)service_.armPreTrigger(boundary, deck, label, kind, arming);
}

void AssistanceCoPilotPort::queueSectionChain(KavrelDeckId deck, const QString& label, double startS) {
  (void)service_.queueSectionChain(deck, label, startS);
}

void AssistanceCoPilotPort::processQuantizedBoundaryTick(KavrelDeckId deck, int barIndex) {
  (void)service_.processQuantizedBoundaryTick(deck, barIndex);
}

void AssistanceCoPilotPort::clearDeckPreTriggersOnTrackSwap(KavrelDeckId deck) {
  service_.clearDeckPreTriggersOnTrackSwap(deck);
}

// The emergency loop has no timer of its own here; it advances once for each frame step.
void AssistanceCoPilotPort::stepFrame() { service_.runEmergencyDeadAirLoop(); }

std::optional<KavrelDeckId> AssistanceCoPilotPort::resolveOnAirDeck() { return service_.resolveOnAirDeckId(); }

std::optional<QString> AssistanceCoPilotPort::audibleKeyForDeck(KavrelDeckId deck) {
  // The returned optional is always set. An unknown key arrives as an empty string, so callers
  // must test the text, not just the optional.
  return service_.audibleKeyForDeck(deck);
}

void AssistanceCoPilotPort::syncAssistanceMode(bool autoDjOn) { service_.syncModeFromAutoDj(autoDjOn); }

AssistanceMode AssistanceCoPilotPort::assistanceMode() { return service_.mode; }

void AssistanceCoPilotPort::setAssistanceMode(AssistanceMode mode) {
  // Unlike setMode, this leaves the auto-DJ alone and notifies even when the mode is unchanged.
  service_.storeMode(mode);
  service_.notify();
}

}  // namespace kavrel::app
