/*
 * Adapts four services of one controller, and its hardware controller, to the single port that the
 * deck widgets call. Most methods forward one call and convert on the way: a deck id becomes an
 * array index, a service record becomes a small widget entry, an empty optional becomes -1. No
 * pad, loop or cue state is kept here, so each read gives what the service holds at that moment.
 * Widgets are expected to read again when `changed` fires, which relays the signals of all five
 * sources. The object hangs on the controller as a named child, and `of` finds it again by that
 * name.
 */
#include "widgets/deck/performance_deck_services.h"

#include <algorithm>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "hardware/hardware_controller.h"
#include "performance/pads/performance_pads_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"

namespace kavrel::widgets {

namespace {
// Used both by the lookup in `of` and by the constructor. If the two names differed, `of` would
// find nothing and build another adapter on each call.
constexpr const char* kAttachmentName = "performanceDeckServices";
// Index into the services' per-deck arrays. In the sampler and sequence methods a parameter of the
// same name hides this function, and there `slot` is a plain number.
std::size_t slot(KavrelDeckId deck) { return static_cast<std::size_t>(app::deckIndex(deck)); }
}  // namespace

// There is no static cache: the controller's child list is the only record of the instance, so two
// controllers get two adapters and each goes away with its own controller.
PerformanceDeckServices& PerformanceDeckServices::of(app::KavrelController& controller) {
  if (auto* existing =
          controller.findChild<PerformanceDeckServices*>(QLatin1String(kAttachmentName), Qt::FindDirectChildrenOnly))
    return *existing;
  // The bare `new` has an owner, because the constructor makes the controller its parent and a
  // QObject deletes its children.
  return *new PerformanceDeckServices(controller);
}

// The base starts without a parent and is attached in the body, so the controller does not list
// this object as a child until all the service references are bound. The references are never
// rebound, so the services must live as long as the adapter is used.
PerformanceDeckServices::PerformanceDeckServices(app::KavrelController& controller)
    : QObject(nullptr),
      controller_(controller),
      routine_(app::RoutinePackService::of(controller)),
      deckFx_(app::ProDjDeckFxService::of(controller)),
      pads_(app::PerformancePadsService::of(controller)),
      library_(app::ProLibraryEditService::of(controller)) {
  // Named before it is attached, so it can be found by `of` from the moment it becomes a child.
  setObjectName(QLatin1String(kAttachmentName));
  setParent(&controller);
  // Signal to signal, with no slot between and no merging: an action that makes two services emit
  // gives the widgets two notifications.
  connect(&routine_, &app::RoutinePackService::changed, this, &PerformanceDeckServices::changed);
  connect(&deckFx_, &app::ProDjDeckFxService::changed, this, &PerformanceDeckServices::changed);
  connect(&pads_, &app::PerformancePadsService::changed, this, &PerformanceDeckServices::changed);
  connect(&library_, &app::ProLibraryEditService::changed, this, &PerformanceDeckServices::changed);
  // The tempo ranges live in the hardware controller and not in a service, so its signal has to be
  // relayed as well.
  connect(&controller.hardware(), &app::HardwareController::changed, this, &PerformanceDeckServices::changed);
}

double PerformanceDeckServices::tempoRange(KavrelDeckId deck) { return controller_.hardware().tempoRanges()[slot(deck)]; }

void PerformanceDeckServices::cycleTempoRange(KavrelDeckId deck) {
  controller_.hardware().cycleTempoRange(app::deckIndex(deck));
}

// Reads take the service's per-deck field directly, while writes go through its methods. The other
// read and set pairs below mostly follow the same split.
ExtendedPadMode PerformanceDeckServices::padMode(KavrelDeckId deck) { return routine_.padModes[slot(deck)]; }

void PerformanceDeckServices::setExtendedPadMode(KavrelDeckId deck, ExtendedPadMode mode) {
  routine_.setExtendedPadMode(deck, mode);
}

bool PerformanceDeckServices::routinePackMounted() { return routine_.hasActivePack(); }
bool PerformanceDeckServices::packLocksCues() { return routine_.lockCues; }
int PerformanceDeckServices::keyShift(KavrelDeckId deck) { return routine_.deckKeyShift[slot(deck)]; }
void PerformanceDeckServices::setKeyShift(KavrelDeckId deck, int semitones) { routine_.setKeyShift(deck, semitones); }

// The cue's values are handed over by position, so their order must follow that of HotCueEntry. A
// pad without a cue gives nullopt.
std::optional<HotCueEntry> PerformanceDeckServices::hotCueForTrack(const KavrelTrack& track, int pad) {
  const std::optional<app::RoutineHotCue> cue = routine_.hotCueForTrack(track, pad);
  if (!cue) return std::nullopt;
  return HotCueEntry{cue->label, cue->positionS, cue->loopEndS, cue->loopBeats, cue->color};
}

void PerformanceDeckServices::triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) {
  routine_.triggerHotCuePad(deck, pad, pressed);
}

// -1 stands for no active pad.
int PerformanceDeckServices::activeRollPad(KavrelDeckId deck) { return routine_.activeRollPad[slot(deck)].value_or(-1); }

// The port takes beats before pressed, the service pressed before beats. The swap matters because
// C++ converts between bool and double without an error: in the wrong order, 0.25 beats would
// arrive as true and a press as 1.0 beat.
void PerformanceDeckServices::setLoopRoll(KavrelDeckId deck, int pad, double beats, bool pressed) {
  routine_.setLoopRoll(deck, pad, pressed, beats);
}

std::array<int, 8> PerformanceDeckServices::keyboardSemitonesFor(KavrelDeckId deck, const KavrelTrack* track) {
  return routine_.keyboardSemitonesFor(deck, track);
}

void PerformanceDeckServices::triggerKeyboardPad(KavrelDeckId deck, int pad, bool pressed) {
  routine_.triggerKeyboardPad(deck, pad, pressed);
}

double PerformanceDeckServices::samplerMasterVolume() { return routine_.samplerMasterVolume; }
void PerformanceDeckServices::setSamplerMasterVolume(double volume) { routine_.setSamplerMasterVolume(volume); }
bool PerformanceDeckServices::isDeckQuantizeOn(KavrelDeckId deck) { return routine_.isDeckQuantizeOn(deck); }
double PerformanceDeckServices::activeQuantizeBeatsFor(KavrelDeckId deck) { return routine_.activeQuantizeBeatsFor(deck); }
// QuantizeControl uses this only when it is above 0, and otherwise falls back on the global value
// below.
double PerformanceDeckServices::lastPositiveQuantizeBeats(KavrelDeckId deck) { return routine_.lastDeckQuantizeBeats[slot(deck)]; }
double PerformanceDeckServices::lastPositiveGlobalQuantizeBeats() { return routine_.lastQuantizeBeats; }
void PerformanceDeckServices::setQuantizeBeats(KavrelDeckId deck, double beats) { routine_.setQuantizeBeats(deck, beats); }
void PerformanceDeckServices::setGlobalQuantizeBeats(double beats) { routine_.setGlobalQuantizeBeats(beats); }
void PerformanceDeckServices::toggleGlobalQuantize() { routine_.toggleGlobalQuantize(); }
void PerformanceDeckServices::cycleQuantize(KavrelDeckId deck) { routine_.cycleQuantize(deck); }

// Keeps the service's order, because recallSavedLoop takes a position in this same list. Sorting
// or filtering here would make a tap recall another loop.
std::vector<SavedLoopEntry> PerformanceDeckServices::savedLoops(const KavrelTrack& track) {
  std::vector<SavedLoopEntry> out;
  for (const app::TrackSavedLoop& l : deckFx_.savedLoopsFor(track)) out.push_back({l.name, l.beats, l.isActiveLoop});
  return out;
}

// The index is looked up in a list fetched anew for the track that is loaded now, not in the list
// the widget was drawn from. If the track or its loops changed in between, the index applies to
// the new list. With three loops, 0 to 2 are recalled, and -1 or 3 does nothing.
void PerformanceDeckServices::recallSavedLoop(KavrelDeckId deck, int index) {
  const std::optional<KavrelTrack>& track = controller_.deck(deck).track;
  // Without a loaded track there is no list to index.
  if (!track) return;
  const std::vector<app::TrackSavedLoop> loops = deckFx_.savedLoopsFor(*track);
  if (index >= 0 && index < int(loops.size())) deckFx_.recallSavedLoop(deck, loops[std::size_t(index)]);
}

void PerformanceDeckServices::saveLoop(KavrelDeckId deck) { deckFx_.saveLoop(deck); }

std::vector<MemoryCueEntry> PerformanceDeckServices::memoryCues(const KavrelTrack& track) {
  std::vector<MemoryCueEntry> out;
  for (const app::TrackMemoryCue& c : deckFx_.memoryCuesFor(&track)) out.push_back({c.name, c.positionS});
  return out;
}

void PerformanceDeckServices::addMemoryCue(KavrelDeckId deck) { deckFx_.addMemoryCue(deck); }

// A track without artwork gives an empty byte array, so callers test for emptiness.
QByteArray PerformanceDeckServices::artworkBytesForTrack(const KavrelTrack& track) {
  return library_.artworkBytesForTrack(&track).value_or(QByteArray());
}

// Only the beats are passed on. No countdown stays nullopt, which callers can tell apart from a
// countdown that has reached 0.
std::optional<double> PerformanceDeckServices::nextCueCountdownBeats(KavrelDeckId deck) {
  const auto countdown = library_.nextCueCountdown(deck);
  if (!countdown) return std::nullopt;
  return countdown->beatsRemaining;
}

std::vector<CensorZoneEntry> PerformanceDeckServices::censorZones(const KavrelTrack& track) {
  std::vector<CensorZoneEntry> out;
  for (const app::ActiveCensorZone& z : library_.censorZonesFor(&track)) out.push_back({z.label, z.mode, z.startS});
  return out;
}

void PerformanceDeckServices::addActiveCensorZone(KavrelDeckId deck) { library_.addActiveCensorZone(deck); }

QString PerformanceDeckServices::formatDeckTime(const app::KavrelDeckState& deck) { return deckFx_.formatDeckTime(deck); }
// False stands for every notation other than camelot.
bool PerformanceDeckServices::keyNotationCamelot() { return deckFx_.keyNotation == app::ProKeyNotation::camelot; }
QString PerformanceDeckServices::formatKey(const QString& keyText) { return deckFx_.formatKey(keyText); }

std::optional<QString> PerformanceDeckServices::samplerSlotLabel(int slot) { return deckFx_.samplerSlotLabel(slot); }

// The service has separate calls for press and release, so the flag picks one here and is not
// passed on as it is for hot cues. Calling this with false does the same as
// releaseSamplerPadWithMode.
void PerformanceDeckServices::triggerSamplerPadWithMode(int slot, bool pressed) {
  if (pressed)
    deckFx_.triggerSamplerPadWithMode(slot);
  else
    deckFx_.releaseSamplerPadWithMode(slot);
}

void PerformanceDeckServices::releaseSamplerPadWithMode(int slot) { deckFx_.releaseSamplerPadWithMode(slot); }
bool PerformanceDeckServices::extendedFxOn() { return deckFx_.extendedFxEnabled; }
int PerformanceDeckServices::extendedFxSelectedId() { return deckFx_.extendedFxId; }
void PerformanceDeckServices::setExtendedFxAssignTarget(int deckIndex) { deckFx_.setExtendedFxAssignTarget(deckIndex); }
void PerformanceDeckServices::selectExtendedFx(int id, bool on) { deckFx_.selectExtendedFx(id, on); }
void PerformanceDeckServices::setExtendedFxEnabled(bool on) { deckFx_.setExtendedFxEnabled(on); }

// Both a slot outside 0 to 7 and an empty slot give nullopt.
std::optional<SavedSequenceEntry> PerformanceDeckServices::savedSequence(int slot) {
  // Has to come before the cast: -1 as std::size_t would be a huge index.
  if (slot < 0 || slot > 7) return std::nullopt;
  const std::optional<app::SavedSamplerSequence> seq = deckFx_.savedSequences()[static_cast<std::size_t>(slot)];
  if (!seq) return std::nullopt;
  return SavedSequenceEntry{seq->name, static_cast<int>(seq->events.size())};
}

// The slot number counts only while a sequence plays. When playback is off the result is nullopt,
// whatever sequenceSlot still holds.
std::optional<int> PerformanceDeckServices::playingSequence() {
  return deckFx_.sequencePlaying ? std::optional<int>(deckFx_.sequenceSlot) : std::nullopt;
}

void PerformanceDeckServices::playSequence(int slot) { deckFx_.playSequence(slot); }
void PerformanceDeckServices::stopSequencePlayback() { deckFx_.stopSequencePlayback(); }

// Out of range pads are clamped where savedSequence rejects them, since a label must always be
// returned: -1 reads pad 0 and 9 reads pad 7.
QString PerformanceDeckServices::userPadLabel(int pad) {
  return deckFx_.userPads()[static_cast<std::size_t>(std::clamp(pad, 0, 7))].label;
}

void PerformanceDeckServices::triggerUserPad(KavrelDeckId deck, int pad, bool pressed) { deckFx_.triggerUserPad(deck, pad, pressed); }

// ---- The performance pads service ----

namespace {
// Turns "no pad" into -1 for the active-pad reads below, the same value that activeRollPad gives.
int orNone(const std::optional<int>& v) { return v.value_or(-1); }
}  // namespace

// Counts the whole list of slices for the deck, which can be longer than the eight that
// visibleWordPads returns.
int PerformanceDeckServices::wordSliceCount(KavrelDeckId deck) { return int(pads_.wordSlicesForDeck(deck).size()); }

// Index i of the result is pad i. An empty pad stays empty in its place and the later words do not
// move up, so the index can go straight to triggerWordPad.
std::array<std::optional<WordSlice>, 8> PerformanceDeckServices::visibleWordPads(KavrelDeckId deck) {
  std::array<std::optional<WordSlice>, 8> out;
  const auto words = pads_.visibleWordPads(deck);
  for (std::size_t i = 0; i < 8; ++i)
    if (words[i]) out[i] = WordSlice{words[i]->word, words[i]->startS};
  return out;
}

int PerformanceDeckServices::activeWordPad(KavrelDeckId deck) { return orNone(pads_.activeWordPad[slot(deck)]); }
void PerformanceDeckServices::triggerWordPad(KavrelDeckId deck, int pad, bool pressed) { pads_.triggerWordPad(deck, pad, pressed); }
// The call's result is dropped, so the caller learns nothing of the outcome here. isTranscribing
// reads the deck's flag.
void PerformanceDeckServices::transcribeDeckVocal(KavrelDeckId deck, bool forceRefresh) {
  (void)pads_.transcribeDeckVocal(deck, forceRefresh);
}
bool PerformanceDeckServices::isTranscribing(KavrelDeckId deck) { return pads_.wordTranscribing[slot(deck)]; }
bool PerformanceDeckServices::wordAutoStop(KavrelDeckId deck) { return pads_.wordAutoStop[slot(deck)]; }
void PerformanceDeckServices::toggleWordAutoStop(KavrelDeckId deck) { pads_.toggleWordAutoStop(deck); }
int PerformanceDeckServices::wordBankPage(KavrelDeckId deck) { return pads_.wordBankPage[slot(deck)]; }
int PerformanceDeckServices::wordBankCount(KavrelDeckId deck) { return pads_.wordBankCount(deck); }
void PerformanceDeckServices::setWordBankPage(KavrelDeckId deck, int page) { pads_.setWordBankPage(deck, page); }
void PerformanceDeckServices::alignLyricsToDeck(KavrelDeckId deck, const QString& text) {
  (void)pads_.alignLyricsToDeck(deck, text);
}

// Joins two services: the notes come from the pads service, the deck's key shift from the routine
// service. The last value of each entry is true when the note's semitones equal that shift. With a
// shift of 3 and notes at 0, 3 and 5, only the second is lit; with a shift of 4, none is. A change
// in either service can therefore alter the result.
std::vector<MelodyNote> PerformanceDeckServices::melodyPadsForDeck(KavrelDeckId deck) {
  std::vector<MelodyNote> out;
  // Read once, so that all notes of one list are compared with the same shift.
  const int shift = routine_.deckKeyShift[slot(deck)];
  for (const app::MelodyPadNote& note : pads_.melodyPadsForDeck(deck))
    out.push_back({note.noteName, note.label, note.semitones == shift});
  return out;
}

int PerformanceDeckServices::activeMelodyPad(KavrelDeckId deck) { return orNone(pads_.activeMelodyPad[slot(deck)]); }
void PerformanceDeckServices::triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) {
  pads_.triggerMelodyPad(deck, pad, pressed);
}
bool PerformanceDeckServices::followOtherDeck(KavrelDeckId deck) { return pads_.followOtherDeck[slot(deck)]; }
void PerformanceDeckServices::setFollowOtherDeck(KavrelDeckId deck, bool on) { pads_.setFollowOtherDeck(deck, on); }
MelodyFollowMode PerformanceDeckServices::melodyMode(KavrelDeckId deck) { return pads_.melodyFollowMode[slot(deck)]; }
void PerformanceDeckServices::setMelodyMode(KavrelDeckId deck, MelodyFollowMode mode) { pads_.setMelodyMode(deck, mode); }
int PerformanceDeckServices::melodyOctave(KavrelDeckId deck) { return pads_.melodyOctave[slot(deck)]; }
void PerformanceDeckServices::shiftMelodyOctave(KavrelDeckId deck, int step) { pads_.shiftMelodyOctave(deck, step); }
QString PerformanceDeckServices::melodyFollowSummary(KavrelDeckId deck) { return pads_.melodyFollowSummary(deck); }
void PerformanceDeckServices::extractOtherDeckRiff(KavrelDeckId deck) { (void)pads_.extractOtherDeckRiff(deck); }

int PerformanceDeckServices::activePadFxChain(KavrelDeckId deck) { return orNone(pads_.padFxChainActive[slot(deck)]); }
void PerformanceDeckServices::triggerPadFxChain(KavrelDeckId deck, int pad, bool pressed) {
  pads_.triggerPadFxChain(deck, pad, pressed);
}
int PerformanceDeckServices::activeSlicerPad(KavrelDeckId deck) { return orNone(pads_.slicerActivePad[slot(deck)]); }
void PerformanceDeckServices::triggerSlicerPad(KavrelDeckId deck, int pad, bool pressed) {
  pads_.triggerSlicerPad(deck, pad, pressed);
}
int PerformanceDeckServices::pitchPlayRange(KavrelDeckId deck) { return pads_.pitchPlayRange[slot(deck)]; }
void PerformanceDeckServices::triggerPitchPlayPad(KavrelDeckId deck, int pad, bool pressed) {
  pads_.triggerPitchPlayPad(deck, pad, pressed);
}
int PerformanceDeckServices::activeStemFxPad(KavrelDeckId deck) { return orNone(pads_.stemPadFxActive[slot(deck)]); }
void PerformanceDeckServices::triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) {
  pads_.triggerStemPadFx(deck, pad, pressed);
}

// The deck is ignored because the service keeps one bank for all decks: pad 2 has the same title
// whichever deck asks. A pad outside 0 to 7 or an empty slot gives nullopt.
std::optional<QString> PerformanceDeckServices::scratchBankSlot(KavrelDeckId, int pad) {
  if (pad < 0 || pad > 7) return std::nullopt;
  const std::optional<app::ScratchBankSlot> stored = pads_.scratchBankSlots()[static_cast<std::size_t>(pad)];
  if (!stored) return std::nullopt;
  return stored->trackTitle;
}
// Storing ignores the deck too, so a slot filled from deck A also shows on deck B.
void PerformanceDeckServices::assignScratchBankSlot(KavrelDeckId, int pad, const KavrelTrack& track, double positionS) {
  pads_.assignScratchBankSlot(pad, track, positionS);
}
// Here the deck does count and is passed on with the pad. The call's result is dropped.
void PerformanceDeckServices::triggerScratchBankSlot(KavrelDeckId deck, int pad) { (void)pads_.triggerScratchBankSlot(deck, pad); }
void PerformanceDeckServices::applyInstantEdit(KavrelDeckId deck, int edit) {
  // Clamped to 0 to 3 before the cast to the enum: -1 becomes 0 and 7 becomes 3, so an odd number
  // still applies an edit.
  pads_.applyInstantEdit(deck, static_cast<app::FlipInstantEdit>(std::clamp(edit, 0, 3)));
}
bool PerformanceDeckServices::flipRecording(KavrelDeckId deck) { return pads_.flipRecording[slot(deck)]; }
int PerformanceDeckServices::flipEventCount(KavrelDeckId deck) { return int(pads_.flipEvents(deck).size()); }
void PerformanceDeckServices::startFlipRecord(KavrelDeckId deck) { pads_.startFlipRecord(deck); }
void PerformanceDeckServices::stopFlipRecord(KavrelDeckId deck) { pads_.stopFlipRecord(deck); }
bool PerformanceDeckServices::flipPlaying(KavrelDeckId deck) { return pads_.flipPlaying[slot(deck)]; }
void PerformanceDeckServices::playFlip(KavrelDeckId deck) { pads_.playFlip(deck); }
void PerformanceDeckServices::stopFlip(KavrelDeckId deck) { pads_.stopFlip(deck); }
bool PerformanceDeckServices::quickCensor(KavrelDeckId deck) { return pads_.quickCensorOn[slot(deck)]; }
void PerformanceDeckServices::setQuickCensor(KavrelDeckId deck, bool on) { pads_.setQuickCensor(deck, on); }

}  // namespace kavrel::widgets
