#pragma once
// The deck strip's services as the application serves them: pad modes, hot cues, key shift, loop
// rolls, keyboard pads, the sampler volume and quantize from the controller's routine pack service,
// saved loops, memory cues, the time and key display, user pads, sampler slots, sequences and the
// extended FX from its deck performance service, the extended pad modes from its performance pads
// service, the artwork, cue countdown and censor zones from its library tools, the tempo ranges
// from its hardware controller. One per controller, found with `of`; it notifies on every change
// of any side.

#include <QObject>

#include "widgets/deck/deck_services.h"

namespace kavrel::app {
class PerformancePadsService;
class ProLibraryEditService;
class ProDjDeckFxService;
class RoutinePackService;
}

namespace kavrel::widgets {

class PerformanceDeckServices final : public QObject, public DeckServicesPort {
  Q_OBJECT
 public:
  // The controller's, made on first use over its services.
  static PerformanceDeckServices& of(app::KavrelController& controller);

  app::Listenable changes() override { return app::Listenable::of(this, &PerformanceDeckServices::changed); }

  // ---- The routine pack service ----
  ExtendedPadMode padMode(KavrelDeckId deck) override;
  void setExtendedPadMode(KavrelDeckId deck, ExtendedPadMode mode) override;
  bool routinePackMounted() override;
  bool packLocksCues() override;
  int keyShift(KavrelDeckId deck) override;
  void setKeyShift(KavrelDeckId deck, int semitones) override;
  std::optional<HotCueEntry> hotCueForTrack(const KavrelTrack& track, int pad) override;
  void triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) override;
  int activeRollPad(KavrelDeckId deck) override;
  void setLoopRoll(KavrelDeckId deck, int pad, double beats, bool pressed) override;
  std::array<int, 8> keyboardSemitonesFor(KavrelDeckId deck, const KavrelTrack* track) override;
  void triggerKeyboardPad(KavrelDeckId deck, int pad, bool pressed) override;
  double samplerMasterVolume() override;
  void setSamplerMasterVolume(double volume) override;
  bool isDeckQuantizeOn(KavrelDeckId deck) override;
  double activeQuantizeBeatsFor(KavrelDeckId deck) override;
  double lastPositiveQuantizeBeats(KavrelDeckId deck) override;
  double lastPositiveGlobalQuantizeBeats() override;
  void setQuantizeBeats(KavrelDeckId deck, double beats) override;
  void setGlobalQuantizeBeats(double beats) override;
  void toggleGlobalQuantize() override;
  void cycleQuantize(KavrelDeckId deck) override;

  // ---- The library tools service ----
  QByteArray artworkBytesForTrack(const KavrelTrack& track) override;
  std::optional<double> nextCueCountdownBeats(KavrelDeckId deck) override;
  std::vector<CensorZoneEntry> censorZones(const KavrelTrack& track) override;
  void addActiveCensorZone(KavrelDeckId deck) override;

  // ---- The deck performance service ----
  std::vector<SavedLoopEntry> savedLoops(const KavrelTrack& track) override;
  void recallSavedLoop(KavrelDeckId deck, int index) override;
  void saveLoop(KavrelDeckId deck) override;
  std::vector<MemoryCueEntry> memoryCues(const KavrelTrack& track) override;
  void addMemoryCue(KavrelDeckId deck) override;
  QString formatDeckTime(const app::KavrelDeckState& deck) override;
  bool keyNotationCamelot() override;
  QString formatKey(const QString& keyText) override;
  std::optional<QString> samplerSlotLabel(int slot) override;
  void triggerSamplerPadWithMode(int slot, bool pressed) override;
  void releaseSamplerPadWithMode(int slot) override;
  bool extendedFxOn() override;
  int extendedFxSelectedId() override;
  void setExtendedFxAssignTarget(int deckIndex) override;
  void selectExtendedFx(int id, bool on) override;
  void setExtendedFxEnabled(bool on) override;
  std::optional<SavedSequenceEntry> savedSequence(int slot) override;
  std::optional<int> playingSequence() override;
  void playSequence(int slot) override;
  void stopSequencePlayback() override;
  QString userPadLabel(int pad) override;
  void triggerUserPad(KavrelDeckId deck, int pad, bool pressed) override;

  // ---- The performance pads service ----
  int wordSliceCount(KavrelDeckId deck) override;
  std::array<std::optional<WordSlice>, 8> visibleWordPads(KavrelDeckId deck) override;
  int activeWordPad(KavrelDeckId deck) override;
  void triggerWordPad(KavrelDeckId deck, int pad, bool pressed) override;
  void transcribeDeckVocal(KavrelDeckId deck, bool forceRefresh) override;
  bool isTranscribing(KavrelDeckId deck) override;
  bool wordAutoStop(KavrelDeckId deck) override;
  void toggleWordAutoStop(KavrelDeckId deck) override;
  int wordBankPage(KavrelDeckId deck) override;
  int wordBankCount(KavrelDeckId deck) override;
  void setWordBankPage(KavrelDeckId deck, int page) override;
  void alignLyricsToDeck(KavrelDeckId deck, const QString& text) override;
  // The note's name and interval; lit while the deck plays at the note's key shift.
  std::vector<MelodyNote> melodyPadsForDeck(KavrelDeckId deck) override;
  int activeMelodyPad(KavrelDeckId deck) override;
  void triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) override;
  bool followOtherDeck(KavrelDeckId deck) override;
  void setFollowOtherDeck(KavrelDeckId deck, bool on) override;
  MelodyFollowMode melodyMode(KavrelDeckId deck) override;
  void setMelodyMode(KavrelDeckId deck, MelodyFollowMode mode) override;
  int melodyOctave(KavrelDeckId deck) override;
  void shiftMelodyOctave(KavrelDeckId deck, int step) override;
  QString melodyFollowSummary(KavrelDeckId deck) override;
  void extractOtherDeckRiff(KavrelDeckId deck) override;
  int activePadFxChain(KavrelDeckId deck) override;
  void triggerPadFxChain(KavrelDeckId deck, int pad, bool pressed) override;
  int activeSlicerPad(KavrelDeckId deck) override;
  void triggerSlicerPad(KavrelDeckId deck, int pad, bool pressed) override;
  int pitchPlayRange(KavrelDeckId deck) override;
  void triggerPitchPlayPad(KavrelDeckId deck, int pad, bool pressed) override;
  int activeStemFxPad(KavrelDeckId deck) override;
  void triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) override;
  std::optional<QString> scratchBankSlot(KavrelDeckId deck, int pad) override;
  void assignScratchBankSlot(KavrelDeckId deck, int pad, const KavrelTrack& track, double positionS) override;
  void triggerScratchBankSlot(KavrelDeckId deck, int pad) override;
  void applyInstantEdit(KavrelDeckId deck, int edit) override;
  bool flipRecording(KavrelDeckId deck) override;
  int flipEventCount(KavrelDeckId deck) override;
  void startFlipRecord(KavrelDeckId deck) override;
  void stopFlipRecord(KavrelDeckId deck) override;
  bool flipPlaying(KavrelDeckId deck) override;
  void playFlip(KavrelDeckId deck) override;
  void stopFlip(KavrelDeckId deck) override;
  bool quickCensor(KavrelDeckId deck) override;
  void setQuickCensor(KavrelDeckId deck, bool on) override;

  // ---- The hardware controller ----
  double tempoRange(KavrelDeckId deck) override;
  void cycleTempoRange(KavrelDeckId deck) override;

 signals:
  void changed();

 private:
  explicit PerformanceDeckServices(app::KavrelController& controller);
  app::KavrelController& controller_;
  app::RoutinePackService& routine_;
  app::ProDjDeckFxService& deckFx_;
  app::PerformancePadsService& pads_;
  app::ProLibraryEditService& library_;
};

}  // namespace kavrel::widgets
