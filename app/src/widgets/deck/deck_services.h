#pragma once
// What the deck strip and its pads read of the performance services around the central
// controller (routine packs, performance pads, deck FX and player preferences, library edits,
// track metadata, hardware tempo ranges), as one narrow port.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "controller/controller_state.h"
#include "performance/pads/pad_models.h"
#include "performance/routines/extended_pad_mode.h"
#include "state/deck_state.h"
#include "state/value_notifier.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

using app::KavrelDeckId;
using app::KavrelTrack;

// The 24 pad modes in declaration order, and the chip row's order.
using ExtendedPadMode = app::ExtendedPadMode;
inline constexpr int kPadModeCount = app::kExtendedPadModeCount;
using app::padModeChipOrder;
QString padModeLabel(ExtendedPadMode mode);
// The enumeration name ("hotCue"), used in view keys.
QString padModeName(ExtendedPadMode mode);
// Word pads, melody pads, keyboard and sampler need a mode bar.
bool isHeavyPadMode(ExtendedPadMode mode);

using app::MelodyFollowMode;
using app::melodyFollowModeLabel;

struct HotCueEntry {
  QString label;
  double positionS = 0;
  std::optional<double> loopEndS;
  std::optional<double> loopBeats;
  std::optional<QString> colorHex;
};
struct WordSlice {
  QString word;
  double startS = 0;
};
struct MelodyNote {
  QString name;
  QString interval;
  bool lit = false;
};
struct SavedLoopEntry {
  QString name;
  double lengthBeats = 4;
  bool active = false;
};
struct SavedSequenceEntry {
  QString name;
  int events = 0;
};
struct CensorZoneEntry {
  QString label;
  QString mode;
  double startS = 0;
};
struct MemoryCueEntry {
  QString name;
  double positionS = 0;
};

// What the application's own services serve of the deck strip: the routine pack service's pad
// modes, hot cues, key shift, loop rolls, keyboard pads, sampler volume and quantize, the deck
// performance service's time and key display, and the performance pads service's pad modes.
class DeckWiredServices {
 public:
  virtual ~DeckWiredServices() = default;

  // ---- Library tools: the picture embedded in the track's file (empty without one), the
  // countdown to the next cue and the censor zones ----
  virtual QByteArray artworkBytesForTrack(const KavrelTrack& track) = 0;
  // Beats to the next cue of a loaded deck; none when no cue lies ahead.
  virtual std::optional<double> nextCueCountdownBeats(KavrelDeckId deck) = 0;
  virtual std::vector<CensorZoneEntry> censorZones(const KavrelTrack& track) = 0;
  // A two-beat zone of the default mode at the deck's playhead.
  virtual void addActiveCensorZone(KavrelDeckId deck) = 0;

  // ---- Routine packs: pad mode, hot cues, key shift, loop rolls, keyboard, sampler volume ----
  virtual ExtendedPadMode padMode(KavrelDeckId deck) = 0;
  virtual void setExtendedPadMode(KavrelDeckId deck, ExtendedPadMode mode) = 0;
  virtual bool routinePackMounted() = 0;
  virtual bool packLocksCues() = 0;
  virtual int keyShift(KavrelDeckId deck) = 0;
  virtual void setKeyShift(KavrelDeckId deck, int semitones) = 0;
  virtual std::optional<HotCueEntry> hotCueForTrack(const KavrelTrack& track, int pad) = 0;
  virtual void triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual int activeRollPad(KavrelDeckId deck) = 0;
  virtual void setLoopRoll(KavrelDeckId deck, int pad, double beats, bool pressed) = 0;
  virtual std::array<int, 8> keyboardSemitonesFor(KavrelDeckId deck, const KavrelTrack* track) = 0;
  virtual void triggerKeyboardPad(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual double samplerMasterVolume() = 0;
  virtual void setSamplerMasterVolume(double volume) = 0;
  // Quantize: the deck's division while on (0 off), the last positive divisions, the global view.
  virtual bool isDeckQuantizeOn(KavrelDeckId deck) = 0;
  virtual double activeQuantizeBeatsFor(KavrelDeckId deck) = 0;
  virtual double lastPositiveQuantizeBeats(KavrelDeckId deck) = 0;
  virtual double lastPositiveGlobalQuantizeBeats() = 0;
  virtual void setQuantizeBeats(KavrelDeckId deck, double beats) = 0;
  virtual void setGlobalQuantizeBeats(double beats) = 0;
  virtual void toggleGlobalQuantize() = 0;
  virtual void cycleQuantize(KavrelDeckId deck) = 0;

  // ---- Deck performance service: saved loops and memory cues of the track, time and key display ----
  virtual std::vector<SavedLoopEntry> savedLoops(const KavrelTrack& track) = 0;
  virtual void recallSavedLoop(KavrelDeckId deck, int index) = 0;
  virtual void saveLoop(KavrelDeckId deck) = 0;
  virtual std::vector<MemoryCueEntry> memoryCues(const KavrelTrack& track) = 0;
  virtual void addMemoryCue(KavrelDeckId deck) = 0;
  // Elapsed or remaining ("-") time as mm:ss, by the user's preference.
  virtual QString formatDeckTime(const app::KavrelDeckState& deck) = 0;
  virtual bool keyNotationCamelot() = 0;
  virtual QString formatKey(const QString& keyText) = 0;
  // User pads, sampler slots, sequences and the extended FX.
  virtual std::optional<QString> samplerSlotLabel(int slot) = 0;
  virtual void triggerSamplerPadWithMode(int slot, bool pressed) = 0;
  virtual void releaseSamplerPadWithMode(int slot) = 0;
  virtual bool extendedFxOn() = 0;
  virtual int extendedFxSelectedId() = 0;
  virtual void setExtendedFxAssignTarget(int deckIndex) = 0;
  virtual void selectExtendedFx(int id, bool on) = 0;
  virtual void setExtendedFxEnabled(bool on) = 0;
  virtual std::optional<SavedSequenceEntry> savedSequence(int slot) = 0;
  virtual std::optional<int> playingSequence() = 0;
  virtual void playSequence(int slot) = 0;
  virtual void stopSequencePlayback() = 0;
  virtual QString userPadLabel(int pad) = 0;
  virtual void triggerUserPad(KavrelDeckId deck, int pad, bool pressed) = 0;

  // ---- Performance pads service: word, melody, pitch-play, slicer, stem FX, pad FX chain, flip,
  // scratch bank and instant-edit pads ----
  virtual int wordSliceCount(KavrelDeckId deck) = 0;
  // Eight slots of the current word page; none for an empty slot.
  virtual std::array<std::optional<WordSlice>, 8> visibleWordPads(KavrelDeckId deck) = 0;
  virtual int activeWordPad(KavrelDeckId deck) = 0;
  virtual void triggerWordPad(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual void transcribeDeckVocal(KavrelDeckId deck, bool forceRefresh) = 0;
  virtual bool isTranscribing(KavrelDeckId deck) = 0;
  virtual bool wordAutoStop(KavrelDeckId deck) = 0;
  virtual void toggleWordAutoStop(KavrelDeckId deck) = 0;
  virtual int wordBankPage(KavrelDeckId deck) = 0;
  virtual int wordBankCount(KavrelDeckId deck) = 0;
  virtual void setWordBankPage(KavrelDeckId deck, int page) = 0;
  virtual void alignLyricsToDeck(KavrelDeckId deck, const QString& text) = 0;
  virtual std::vector<MelodyNote> melodyPadsForDeck(KavrelDeckId deck) = 0;
  virtual int activeMelodyPad(KavrelDeckId deck) = 0;
  virtual void triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual bool followOtherDeck(KavrelDeckId deck) = 0;
  virtual void setFollowOtherDeck(KavrelDeckId deck, bool on) = 0;
  virtual MelodyFollowMode melodyMode(KavrelDeckId deck) = 0;
  virtual void setMelodyMode(KavrelDeckId deck, MelodyFollowMode mode) = 0;
  virtual int melodyOctave(KavrelDeckId deck) = 0;
  virtual void shiftMelodyOctave(KavrelDeckId deck, int step) = 0;
  virtual QString melodyFollowSummary(KavrelDeckId deck) = 0;
  virtual void extractOtherDeckRiff(KavrelDeckId deck) = 0;
  virtual int activePadFxChain(KavrelDeckId deck) = 0;
  virtual void triggerPadFxChain(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual int activeSlicerPad(KavrelDeckId deck) = 0;
  virtual void triggerSlicerPad(KavrelDeckId deck, int pad, bool pressed) = 0;
  // 0 "DN", 1 "MID", 2 "UP".
  virtual int pitchPlayRange(KavrelDeckId deck) = 0;
  virtual void triggerPitchPlayPad(KavrelDeckId deck, int pad, bool pressed) = 0;
  virtual int activeStemFxPad(KavrelDeckId deck) = 0;
  virtual void triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) = 0;
  // The stored track title of scratch-bank slot `pad`; none when empty.
  virtual std::optional<QString> scratchBankSlot(KavrelDeckId deck, int pad) = 0;
  virtual void assignScratchBankSlot(KavrelDeckId deck, int pad, const KavrelTrack& track, double positionS) = 0;
  virtual void triggerScratchBankSlot(KavrelDeckId deck, int pad) = 0;
  virtual void applyInstantEdit(KavrelDeckId deck, int edit) = 0;
  virtual bool flipRecording(KavrelDeckId deck) = 0;
  virtual int flipEventCount(KavrelDeckId deck) = 0;
  virtual void startFlipRecord(KavrelDeckId deck) = 0;
  virtual void stopFlipRecord(KavrelDeckId deck) = 0;
  virtual bool flipPlaying(KavrelDeckId deck) = 0;
  virtual void playFlip(KavrelDeckId deck) = 0;
  virtual void stopFlip(KavrelDeckId deck) = 0;
  virtual bool quickCensor(KavrelDeckId deck) = 0;
  virtual void setQuickCensor(KavrelDeckId deck, bool on) = 0;

};

// What the deck strip reads of the hardware controller (its tempo ranges).
class DeckTempoRangeServices {
 public:
  virtual ~DeckTempoRangeServices() = default;
  // Told of every change of what the services hold.
  virtual app::Listenable changes() = 0;

  // ---- Hardware tempo ranges (fraction of the tempo: 0.06, 0.08, 0.1, 0.16, 0.5) ----
  virtual double tempoRange(KavrelDeckId deck) = 0;
  virtual void cycleTempoRange(KavrelDeckId deck) = 0;
};

// Everything the deck strip and its pads read: the routine pack service and the rest.
class DeckServicesPort : public DeckWiredServices, public DeckTempoRangeServices {
 public:
  ~DeckServicesPort() override = default;
};

// "±n%" below 50 %, else "WIDE".
QString tempoRangeLabel(double range);
// The range after `range` in 0.06, 0.08, 0.1, 0.16, 0.5 (within 0.005; unknown → 0.08).
double nextTempoRange(double range);
// "OFF", "1/16", "1/8", "1/4", "1/2", or whole beats and "B".
QString formatQuantizeLabel(double beats);

// The controller's deck services: its neighbours' port, else PerformanceDeckServices.
DeckServicesPort& deckServicesOf(app::KavrelController& controller);

}  // namespace kavrel::widgets
