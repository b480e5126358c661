#pragma once
// The per-controller service behind the extended pad modes of a deck: stem pad FX, slicer pads,
// the pad FX chain and the quick censor; melody, pitch-play and riff pads that follow the partner
// deck's key; word pads from the track's lyrics, sidecar files, the word cache, a local
// speech-to-text program or the engine's vocal slices; flips, the shared scratch bank and instant
// edits. Everything is held in memory but the word cache files ("<home>/.kavreldj/word_pads_cache").
// UI thread only; found through `of`, and it notifies `changed` after every change.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "library/kavrel_track.h"
#include "performance/pads/pad_models.h"
#include "performance/routines/routine_pack_service.h"
#include "state/deck_action_bus.h"

namespace kavrel::app {

class KavrelController;
class SpeechToTextRunner;
struct KavrelDeckState;

// A single-shot timer that is either pending (with its interval) or not; firing it by hand runs
// its action at once.
class PadTimer {
 public:
  PadTimer();
  void start(int ms, std::function<void()> action);
  void cancel();
  bool pending() const { return timer_.isActive(); }
  int intervalMs() const { return timer_.interval(); }
  void fireNow();

 private:
  QTimer timer_;
  std::function<void()> action_;
};

// The engine's riff and vocal slice analysis of an audio file; each runs on a UI worker and opens
// the engine library itself. None without the export or a reply.
struct PadsEngineCalls {
  std::function<std::optional<QVariantMap>(const QString& path)> melodyRiff;
  std::function<std::optional<QVariantMap>(const QString& path)> vocalSlices;
};

class PerformancePadsService : public QObject, public RoutinePadForwards {
  Q_OBJECT
 public:
  // The controller's service, made on first use; it takes over the routine pack service's word,
  // melody and flip forwards.
  static PerformancePadsService& of(KavrelController& controller);
  ~PerformancePadsService() override;

  // ---- Words ----
  std::map<QString, std::vector<WordPadSlice>> wordSlicesByTrackKey;
  std::array<int, 4> wordBankPage{};
  std::array<std::optional<int>, 4> activeWordPad{};
  std::array<bool, 4> wordTranscribing{};
  std::array<bool, 4> wordAutoStop{true, true, true, true};
  std::array<PadTimer, 4> wordAutoStopTimer;
  std::array<PadTimer, 4> wordFlashTimer;
  // ---- Melody ----
  std::array<bool, 4> followOtherDeck{true, true, true, true};
  std::array<MelodyFollowMode, 4> melodyFollowMode{};
  std::array<int, 4> melodyOctave{};
  std::array<std::optional<int>, 4> activeMelodyPad{};
  std::array<PadTimer, 4> melodyPadTimer;
  std::map<QString, ExtractedRiffProfile> riffProfilesByPath;
  std::set<QString> riffExtractionsInFlight;
  // ---- Slicer, pad FX chain, stem pad FX, quick censor ----
  std::array<std::optional<double>, 4> slicerOriginS{};
  std::array<std::optional<qint64>, 4> slicerPressedAtMs{};
  std::array<std::optional<int>, 4> slicerActivePad{};
  std::array<std::optional<int>, 4> padFxChainActive{};
  std::array<bool, 4> padFxChainLatched{};
  std::array<std::optional<int>, 4> stemPadFxActive{};
  std::array<std::optional<std::array<double, 6>>, 4> savedStemGains{};
  std::array<bool, 4> quickCensorOn{};
  // ---- Flips ----
  std::array<bool, 4> flipRecording{};
  std::array<bool, 4> flipPlaying{};
  std::array<bool, 4> flipLoop{};
  std::array<bool, 4> flipQuantize{true, true, true, true};
  std::array<int, 4> pitchPlayRange{1, 1, 1, 1};
  std::array<qint64, 4> flipRecordStartMs{};
  std::array<PadTimer, 4> flipTimer;

  // How long the clean edit holds the quick censor.
  int cleanEditMs = 450;
  // Wall-clock milliseconds since the epoch (tests put a clock of their own here).
  std::function<qint64()> nowMs;
  PadsEngineCalls engine;
  SpeechToTextRunner& speechToText() { return *speechToText_; }
  // Replaces the speech-to-text programs and their time limit.
  void setSpeechToText(const QStringList& candidates, int limitMs);

  // ---- Stem pad FX, slicer, pad FX chain, quick censor ----
  void triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed);
  void triggerSlicerPad(KavrelDeckId deck, int pad, bool pressed);
  void triggerPadFxChain(KavrelDeckId deck, int pad, bool pressed, bool latch = false);
  void setQuickCensor(KavrelDeckId deck, bool on);

  // ---- Melody and pitch-play pads ----
  static std::optional<KeyInfo> parseKeyInfo(const std::optional<QString>& keyText);
  static KavrelDeckId partnerDeck(KavrelDeckId deck);
  std::array<MelodyPadNote, 8> melodyPadsForDeck(KavrelDeckId deck) const;
  void triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) override;
  void shiftMelodyOctave(KavrelDeckId deck, int delta) override;
  bool followsOtherDeck(KavrelDeckId deck) const override { return followOtherDeck[slot(deck)]; }
  void setMelodyMode(KavrelDeckId deck, MelodyFollowMode mode);
  void setFollowOtherDeck(KavrelDeckId deck, bool on);
  QString melodyFollowSummary(KavrelDeckId deck) const;
  // The partner deck's riff: at once when known, else analysed by the engine on a UI worker.
  // None for no track or file, an analysis already running, or a riff of other than 8 notes.
  QFuture<std::optional<ExtractedRiffProfile>> extractOtherDeckRiff(KavrelDeckId deck);
  void triggerPitchPlayPad(KavrelDeckId deck, int pad, bool pressed);
  void cyclePitchPlayRange(KavrelDeckId deck);

  // ---- Word pads ----
  std::vector<WordPadSlice> wordSlicesForDeck(KavrelDeckId deck);
  int wordBankCount(KavrelDeckId deck);
  std::array<std::optional<WordPadSlice>, 8> visibleWordPads(KavrelDeckId deck);
  void setWordBankPage(KavrelDeckId deck, int page);
  void toggleWordAutoStop(KavrelDeckId deck);
  void triggerWordPad(KavrelDeckId deck, int pad, bool pressed) override;
  QFuture<std::vector<WordPadSlice>> transcribeDeckVocal(KavrelDeckId deck, bool forceRefresh = false);
  std::vector<WordPadSlice> alignLyricsToDeck(KavrelDeckId deck, const QString& text);
  // The key words are filed under: the lower-cased path, else the id.
  static QString _trackCacheKey(const KavrelTrack& track);
  // "<home>/.kavreldj/word_pads_cache/words_<sha-256 of the key>.json"; none without a home folder.
  static std::optional<QString> _wordCacheFileFor(const KavrelTrack& track);
  static std::optional<std::vector<WordPadSlice>> _loadWordSidecarOrCacheSync(const KavrelTrack& track);
  static void _saveWordCacheSync(const KavrelTrack& track, const std::vector<WordPadSlice>& words);

  // ---- Flips, scratch bank, instant edits ----
  void startFlipRecord(KavrelDeckId deck);
  void stopFlipRecord(KavrelDeckId deck);
  void recordFlipCueTrigger(KavrelDeckId deck, double positionS) override;
  std::vector<FlipCueEvent> flipEvents(KavrelDeckId deck) const { return flipEvents_[slot(deck)]; }
  void playFlip(KavrelDeckId deck);
  void stopFlip(KavrelDeckId deck);
  void toggleFlipLoop(KavrelDeckId deck);
  void toggleFlipQuantize(KavrelDeckId deck);
  std::array<std::optional<ScratchBankSlot>, 8> scratchBankSlots() const { return scratchBank_; }
  void assignScratchBankSlot(int slot, const KavrelTrack& track, double positionS);
  bool triggerScratchBankSlot(KavrelDeckId deck, int slot);
  void applyInstantEdit(KavrelDeckId deck, FlipInstantEdit edit);

 signals:
  void changed();

 private:
  explicit PerformancePadsService(KavrelController& controller);
  static std::size_t slot(KavrelDeckId deck) { return static_cast<std::size_t>(deckIndex(deck)); }
  bool engineAvailable() const;
  KavrelDeckState& deckState(KavrelDeckId deck) const;
  // The deck's key text: the deck state's, else its track's Camelot key.
  QString deckKeyText(KavrelDeckId deck) const;
  double deckTempo(KavrelDeckId deck) const;
  void flipStep(KavrelDeckId deck, std::vector<FlipCueEvent> events, std::size_t k);
  void storeWords(const KavrelTrack& track, KavrelDeckId deck, std::vector<WordPadSlice> words, bool save);

  KavrelController& controller_;
  SpeechToTextRunner* speechToText_ = nullptr;
  std::array<std::vector<FlipCueEvent>, 4> flipEvents_{};
  std::array<std::optional<ScratchBankSlot>, 8> scratchBank_{};
};

}  // namespace kavrel::app
