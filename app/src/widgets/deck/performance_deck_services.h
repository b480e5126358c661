#pragma once
// The deck strip's services as the application serves them: pad modes, hot cues, key shift, loop
// rolls, keyboard pads, the sampler volume and quantize from the controller's routine pack service,
// saved loops, memory cues, the time and key display, user pads, sampler slots, sequences and the
// extended FX from its deck performance service, everything else from the stand-in until its
// service is wired. One per controller, found with
// `of`; it notifies on every change of either side.

#include <QObject>

#include "widgets/deck/deck_services.h"

namespace kavrel::app {
class ProDjDeckFxService;
class RoutinePackService;
}

namespace kavrel::widgets {

class PerformanceDeckServices final : public QObject, public DeckServicesPort {
  Q_OBJECT
 public:
  // The controller's, made on first use over its routine pack service and `rest`.
  static PerformanceDeckServices& of(app::KavrelController& controller, DeckStandInServices& rest);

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

  // ---- The stand-in ----
  int wordSliceCount(KavrelDeckId deck) override { return rest_.wordSliceCount(deck); }
  std::array<std::optional<WordSlice>, 8> visibleWordPads(KavrelDeckId deck) override { return rest_.visibleWordPads(deck); }
  int activeWordPad(KavrelDeckId deck) override { return rest_.activeWordPad(deck); }
  void triggerWordPad(KavrelDeckId deck, int pad, bool pressed) override { rest_.triggerWordPad(deck, pad, pressed); }
  void transcribeDeckVocal(KavrelDeckId deck, bool forceRefresh) override { rest_.transcribeDeckVocal(deck, forceRefresh); }
  bool isTranscribing(KavrelDeckId deck) override { return rest_.isTranscribing(deck); }
  bool wordAutoStop(KavrelDeckId deck) override { return rest_.wordAutoStop(deck); }
  void toggleWordAutoStop(KavrelDeckId deck) override { rest_.toggleWordAutoStop(deck); }
  int wordBankPage(KavrelDeckId deck) override { return rest_.wordBankPage(deck); }
  int wordBankCount(KavrelDeckId deck) override { return rest_.wordBankCount(deck); }
  void setWordBankPage(KavrelDeckId deck, int page) override { rest_.setWordBankPage(deck, page); }
  void alignLyricsToDeck(KavrelDeckId deck, const QString& text) override { rest_.alignLyricsToDeck(deck, text); }
  std::vector<MelodyNote> melodyPadsForDeck(KavrelDeckId deck) override { return rest_.melodyPadsForDeck(deck); }
  int activeMelodyPad(KavrelDeckId deck) override { return rest_.activeMelodyPad(deck); }
  void triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) override { rest_.triggerMelodyPad(deck, pad, pressed); }
  bool followOtherDeck(KavrelDeckId deck) override { return rest_.followOtherDeck(deck); }
  void setFollowOtherDeck(KavrelDeckId deck, bool on) override { rest_.setFollowOtherDeck(deck, on); }
  MelodyFollowMode melodyMode(KavrelDeckId deck) override { return rest_.melodyMode(deck); }
  void setMelodyMode(KavrelDeckId deck, MelodyFollowMode mode) override { rest_.setMelodyMode(deck, mode); }
  int melodyOctave(KavrelDeckId deck) override { return rest_.melodyOctave(deck); }
  void shiftMelodyOctave(KavrelDeckId deck, int step) override { rest_.shiftMelodyOctave(deck, step); }
  QString melodyFollowSummary(KavrelDeckId deck) override { return rest_.melodyFollowSummary(deck); }
  void extractOtherDeckRiff(KavrelDeckId deck) override { rest_.extractOtherDeckRiff(deck); }
  int activePadFxChain(KavrelDeckId deck) override { return rest_.activePadFxChain(deck); }
  void triggerPadFxChain(KavrelDeckId deck, int pad, bool pressed) override { rest_.triggerPadFxChain(deck, pad, pressed); }
  int activeSlicerPad(KavrelDeckId deck) override { return rest_.activeSlicerPad(deck); }
  void triggerSlicerPad(KavrelDeckId deck, int pad, bool pressed) override { rest_.triggerSlicerPad(deck, pad, pressed); }
  int pitchPlayRange(KavrelDeckId deck) override { return rest_.pitchPlayRange(deck); }
  void triggerPitchPlayPad(KavrelDeckId deck, int pad, bool pressed) override { rest_.triggerPitchPlayPad(deck, pad, pressed); }
  int activeStemFxPad(KavrelDeckId deck) override { return rest_.activeStemFxPad(deck); }
  void triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) override { rest_.triggerStemPadFx(deck, pad, pressed); }
  std::optional<QString> scratchBankSlot(KavrelDeckId deck, int pad) override { return rest_.scratchBankSlot(deck, pad); }
  void assignScratchBankSlot(KavrelDeckId deck, int pad, const KavrelTrack& track, double positionS) override { rest_.assignScratchBankSlot(deck, pad, track, positionS); }
  void triggerScratchBankSlot(KavrelDeckId deck, int pad) override { rest_.triggerScratchBankSlot(deck, pad); }
  void applyInstantEdit(KavrelDeckId deck, int edit) override { rest_.applyInstantEdit(deck, edit); }
  bool flipRecording(KavrelDeckId deck) override { return rest_.flipRecording(deck); }
  int flipEventCount(KavrelDeckId deck) override { return rest_.flipEventCount(deck); }
  void startFlipRecord(KavrelDeckId deck) override { rest_.startFlipRecord(deck); }
  void stopFlipRecord(KavrelDeckId deck) override { rest_.stopFlipRecord(deck); }
  bool flipPlaying(KavrelDeckId deck) override { return rest_.flipPlaying(deck); }
  void playFlip(KavrelDeckId deck) override { rest_.playFlip(deck); }
  void stopFlip(KavrelDeckId deck) override { rest_.stopFlip(deck); }
  bool quickCensor(KavrelDeckId deck) override { return rest_.quickCensor(deck); }
  void setQuickCensor(KavrelDeckId deck, bool on) override { rest_.setQuickCensor(deck, on); }
  QByteArray artworkBytesForTrack(const KavrelTrack& track) override { return rest_.artworkBytesForTrack(track); }
  std::optional<double> nextCueCountdownBeats(KavrelDeckId deck) override { return rest_.nextCueCountdownBeats(deck); }
  std::vector<CensorZoneEntry> censorZones(const KavrelTrack& track) override { return rest_.censorZones(track); }
  void addActiveCensorZone(KavrelDeckId deck) override { rest_.addActiveCensorZone(deck); }
  void pickLocalAudio(KavrelDeckId deck) override { rest_.pickLocalAudio(deck); }
  double tempoRange(KavrelDeckId deck) override { return rest_.tempoRange(deck); }
  void cycleTempoRange(KavrelDeckId deck) override { rest_.cycleTempoRange(deck); }

 signals:
  void changed();

 private:
  PerformanceDeckServices(app::KavrelController& controller, DeckStandInServices& rest);
  app::KavrelController& controller_;
  app::RoutinePackService& routine_;
  app::ProDjDeckFxService& deckFx_;
  DeckStandInServices& rest_;
};

}  // namespace kavrel::widgets
