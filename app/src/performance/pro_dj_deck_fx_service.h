#pragma once
// The per-controller store of the DJ's deck performance settings and of the per-track data kept
// outside the library (saved loops, memory cues, hot cue names): deck options, user pads, sampler
// slots and sequences, FX and groove controls, mixer and microphone settings. Persistent members
// live in "pro_dj_prefs_v1.json" of the data folder, rewritten whole after every saving change.
// UI thread only; found through `of`, which makes it on first use and keeps it as long as the
// controller lives.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "library/kavrel_track.h"
#include "library/track_companions.h"
#include "performance/data_folder_file.h"
#include "performance/pro_dj_records.h"
#include "state/deck_action_bus.h"

class QTimer;

namespace kavrel::app {

class KavrelController;
struct KavrelDeckState;
class TransportBindings;
class MixerBindings;
class KavrelBindings;

class ProDjDeckFxService : public QObject {
  Q_OBJECT
 public:
  // The service of `controller`, made (and its file read) on the first call.
  static ProDjDeckFxService& of(KavrelController& controller);

  // Milliseconds of a monotonic clock (a QElapsedTimer); the sequencer and the FX tap tempo
  // measure their durations with it, so a change of the wall clock neither fires nor skips hits.
  std::function<std::int64_t()> monotonicMs;

  // ---- Deck options ----
  std::array<bool, 4> vinylMode{true, true, true, true};
  std::array<double, 4> jogSensitivity{1, 1, 1, 1};
  std::array<bool, 4> syncEnabled{};
  std::array<bool, 4> faderStart{};
  std::array<double, 4> lastFaderLevel{1, 1, 1, 1};
  const double brakeRampS = 0.8;
  const double startRampS = 0.0;
  bool showElapsedTime = false;
  bool autoCueEnabled = true;
  bool trackLoadLockEnabled = false;
  ProSyncPreference syncPreference = ProSyncPreference::smartBeat;
  ProKeyNotation keyNotation = ProKeyNotation::camelot;
  std::optional<KavrelDeckId> manualMasterDeck;

  // ---- Per-track data, by track key ----
  std::map<QString, std::vector<TrackMemoryCue>> memoryCues;
  std::map<QString, std::vector<TrackSavedLoop>> savedLoops;
  std::map<QString, std::map<int, CustomHotCueMeta>> hotCueMeta;

  // ---- Mixer and microphone ----
  std::array<std::array<bool, 3>, 4> eqKillActive{};
  std::array<std::array<double, 3>, 4> eqKillRestoreDb{};
  bool classicEqMode = false;
  int autoGainTargetCode = 0;
  int channelFaderCurveCode = 3;
  double crossfaderContour = 0.5;
  double crossfaderCutIn = 0;
  double headroomDb = 0;
  double boothVolume = 0.8;
  bool boothMono = false;
  double limiterCeilingDb = -1.0;
  bool splitCue = false;
  bool masterCue = false;
  bool masterMono = false;
  bool samplerCue = false;
  double micLevel = 0;
  int micRouteMask = 5;
  double micReverb = 0;

  // ---- FX and groove ----
  int fxBank = 0;
  int extendedFxId = 1;
  bool extendedFxEnabled = false;
  double extendedFxWet = 0.55;
  double extendedFxDivisionBeats = 0.5;
  double extendedFxParam = 0.55;
  double extendedFxTone = 0.5;
  int extendedFxAssignTarget = 0;
  int extendedFxStemMask = 15;
  double fxTapTempoBpm = 0;
  // The taps of the last 2400 ms, in milliseconds of the monotonic clock.
  std::vector<std::int64_t> fxTapTimes;
  int colorFxMode = 0;
  std::array<double, 4> colorFxAmount{};
  std::array<double, 4> mergeFxProgress{};
  std::array<int, 4> grooveMode{};
  std::array<int, 4> groovePattern{};
  std::array<double, 4> grooveGain{1, 1, 1, 1};
  std::array<double, 4> grooveRollBeats{};
  std::array<double, 4> grooveTransBeats{};

  // ---- Sampler and sequences ----
  bool samplerAssetsInstalled = false;
  std::array<double, 64> samplerGains;
  std::array<SamplerTriggerMode, 64> samplerModes;
  std::array<bool, 64> samplerSyncFlags{};
  std::array<bool, 64> samplerQuantizeFlags{};
  std::array<double, 64> samplerBpms;
  QString samplerOutputRoute = QStringLiteral("Master");
  bool sequenceRecording = false;
  bool sequenceOverdub = false;
  bool sequencePlaying = false;
  int sequenceSlot = 0;
  double sequenceLengthBeats = 16;
  // Milliseconds of the monotonic clock.
  std::optional<std::int64_t> sequenceStartTime;
  std::vector<SamplerSeqEvent> recordedSeqEvents;
  QTimer* sequenceTimer = nullptr;
  double lastPlayedSeqBeat = -1;

  // Copies of the lists the screens must not change in place.
  std::array<UserPadAssignment, 8> userPads() const { return userPads_; }
  std::array<std::optional<SavedSamplerSequence>, 8> savedSequences() const { return savedSequences_; }
  std::vector<ProFxPreset> fxPresets() const { return fxPresets_; }
  std::vector<GrooveCircuitPreset> savedGroovePresets() const { return savedGroovePresets_; }
  std::array<double, 3> micEqDb() const { return micEqDb_; }

  // The key per-track data is filed under: the track's asset path, else its id.
  static QString _trackKey(const KavrelTrack& track);
  // The stored saved loops of a track, in stored order.
  std::vector<TrackSavedLoop> savedLoopsFor(const KavrelTrack& track) const;

  // ---- Sync, master deck and beat grid ----
  // The manual master unless it is `deck` or empty, else the first other playing deck, else the
  // first other loaded deck.
  std::optional<KavrelDeckId> resolveMasterDeck(KavrelDeckId deck) const;
  // Aligns the deck to its master (and its tempo, folded into 0.707..1.414); nothing without one.
  void enableSyncDeck(KavrelDeckId deck);
  void disableSyncDeck(KavrelDeckId deck);
  void toggleSyncDeck(KavrelDeckId deck);
  // Sends the loaded deck's tempo and grid anchor (its offset, 0..60 s) to the engine (op 30).
  void pushLiveBeatgrid(KavrelDeckId deck);
  // Sends the loaded deck's tempo with its playhead as the first downbeat.
  void setDownbeatHere(KavrelDeckId deck);
  // None clears the manual master (the engine's master override goes off); a deck becomes the
  // master and leaves its own sync.
  void setManualMasterDeck(std::optional<KavrelDeckId> deck);
  // Stored, saved and sent to the decks in sync only.
  void setSyncPreference(ProSyncPreference preference);

  // ---- Key and display ----
  // Shifts the deck's key by the shortest way round the wheel to its master's (key lock on);
  // answers the shift, 0 without a master.
  int keySyncDeck(KavrelDeckId deck);
  // From key `from` to key `to`: fifths on the Camelot wheel as semitones, -5..+6 (a tritone +6);
  // 0 when either does not parse.
  static int _shortestSemitoneDelta(const QString& from, const QString& to);
  void resetKeyShift(KavrelDeckId deck);
  void setKeyNotation(ProKeyNotation notation);
  // The key as the notation writes it ("--" for none).
  QString formatKey(const QString& key) const;
  static std::optional<QString> _camelotToMusical(const QString& key);
  // Elapsed "mm:ss", or remaining "-mm:ss", by the display mode; at most 599:59.
  QString formatDeckTime(const KavrelDeckState& deck) const;
  void toggleTimeDisplayMode();
  void setVinylMode(KavrelDeckId deck, bool on);
  void setJogSensitivity(KavrelDeckId deck, double value);
  void setAutoCueEnabled(bool on);
  void setTrackLoadLockEnabled(bool on);

  // ---- Saved loops, memory cues and hot cue names ----
  // The deck's active loop, else 4 beats from the playhead, appended to the track's loops (as its
  // only active one when `isActiveLoop`).
  void saveLoop(KavrelDeckId deck, bool isActiveLoop = false);
  void recallSavedLoop(KavrelDeckId deck, const TrackSavedLoop& loop);
  // Makes the loop the track's only active one, or none when it was.
  void toggleSavedLoopActiveFlag(KavrelDeckId deck, const KavrelTrack& track, const QString& loopId);
  void adjustLoopEdge(KavrelDeckId deck, bool outEdge, double deltaS);
  void shiftLoop(KavrelDeckId deck, double deltaBeats);
  // The track's memory cues by position (empty for no track).
  std::vector<TrackMemoryCue> memoryCuesFor(const KavrelTrack* track) const;
  // A memory cue at the playhead, named "MEM <n>" unless named.
  void addMemoryCue(KavrelDeckId deck, const std::optional<QString>& name = std::nullopt);
  // Seeks to the next cue past the playhead (+0.05 s) or the previous one (-0.15 s), wrapping.
  void jumpMemoryCue(KavrelDeckId deck, bool forward);
  // Names the track's hot cue 1 ("CUE 1" for a blank name).
  void updateHotCueMeta(const KavrelTrack& track, const QString& name);

  // After the engine load request: sends the track's first active saved loop as the deck's active loop.
  void onTrackLoaded(KavrelDeckId deck, const KavrelTrack& track);
  // Right after onTrackLoaded: unless the deck keeps its sync, a synced deck leaves sync.
  void onDeckTrackLoaded(KavrelDeckId deck, bool keepSync);
  // The channel fader of a deck moved (every change of the mixer's channel state).
  void onChannelFaderMoved(KavrelDeckId deck, double level);

  // ---- Mixer and microphone ----
  void setCrossfaderCutIn(double lag);
  // Also hands the matching curve (below 0.33 smooth, below 0.67 club, else cut) to the mixer.
  void setCrossfaderContour(double contour);
  void setBoothVolume(double gain);
  void setBoothMono(bool on);
  void setMasterMono(bool on);
  void setMasterCue(bool on);
  void setSplitCue(bool on);
  // Fader start measures the next move from the channel's present fader.
  void setFaderStart(KavrelDeckId deck, bool on);
  // Above -0.65 dB (or not a number) -0.3 dB, else -1.0 dB.
  void setLimiterCeilingDb(double db);
  void setHeadroomDb(double db);
  // Sent to the four channels, each call on its own.
  void setChannelFaderCurve(int code);
  void setAutoGainTarget(int code);
  // Band 0 high, 1 mid, 2 low: kills the band (-60 dB) or gives it back its gain from before.
  void toggleEqKill(KavrelDeckId deck, int band);
  void setClassicEqMode(bool on);
  // Level and routes always go to the engine together.
  void setMicLevel(double level);
  void toggleMicRouteBit(int bit);
  void setMicEq(double lowDb);
  void setMicReverb(double amount);
  // Sends the persisted mixer settings (limiter ceiling, headroom, fader curve, auto gain,
  // classic EQ mode, split cue); runs each time the engine session reaches Running.
  void _sendPersistedMixerSettings();

  // ---- User pads and sampler slots ----
  void triggerUserPad(KavrelDeckId deck, int pad, bool pressed);
  void updateUserPad(int pad, const UserPadAssignment& assignment);
  void triggerSamplerPadWithMode(int slot);
  void releaseSamplerPadWithMode(int slot);
  // The title of the built-in sound the slot holds (the controller's FX kit and voice packs), or
  // none.
  std::optional<QString> samplerSlotLabel(int slot) const;
  double samplerSlotGain(int slot) const;
  bool samplerSlotSync(int slot) const;
  bool samplerSlotQuantize(int slot) const;
  void setSamplerSlotGain(int slot, double gain);
  void setSamplerSlotMode(int slot, SamplerTriggerMode mode);
  void setSamplerSlotSyncQuantize(int slot, std::optional<bool> sync, std::optional<bool> quantize);
  // "Master", "Master + Cue" or "Cue Only"; the last two turn the sampler cue on.
  void setSamplerOutputRoute(const QString& route);
  void setSamplerCue(bool on);
  // Copies 4 beats of the deck into the slot, which takes the deck's tempo (40..240).
  void captureLoopToSampler(KavrelDeckId deck, int slot);
  // Once per service: copies the built-in sounds into "<home>/.kavreldj/bundled_sampler" and loads
  // them into their slots, on the UI thread's event loop once the engine runs.
  void ensureBundledSamplerAssetsLoaded();
  // The folder of the built-in sounds.
  static QString _bundledSamplerFolder();
  // The copying and loading itself (runs once the engine runs).
  void _installBundledSamples();

  // ---- Sampler sequences ----
  void startSequenceRecord(bool overdub = false);
  void stopSequenceRecordAndSave();
  void playSequence(int slot);
  void stopSequencePlayback();
  // The sequence clock in beats: whole milliseconds since its start at the master tempo (60..200),
  // modulo the loop length.
  double _currentSeqBeat() const;
  // One playback step (the 20 ms timer's).
  void _sequenceTick();

  // ---- FX and groove ----
  void selectExtendedFx(int id, bool enabled);
  void setExtendedFxEnabled(bool on);
  void setExtendedFxWet(double wet);
  void setExtendedFxDivision(double beats);
  void setExtendedFxParams(std::optional<double> param, std::optional<double> tone);
  // 0..3 a deck, 4 decks A and B, 5 all four.
  void setExtendedFxAssignTarget(int target);
  // Switching off the only stem left selects all four again.
  void toggleExtendedFxStemBit(int bit);
  // Appends the current settings under the trimmed name (nothing for a blank one) and saves.
  void saveCurrentFxPreset(const QString& name);
  void applyFxPreset(const ProFxPreset& preset);
  void applyGroovePreset(KavrelDeckId deck, const GrooveCircuitPreset& preset);
  void triggerSceneOrRmxFx(KavrelDeckId deck, const QString& scene);
  void triggerReleaseFx(int kind);
  void triggerMergeFxDrop(KavrelDeckId deck);
  void setMergeFxProgress(KavrelDeckId deck, double progress);
  void setColorFxMode(int mode);
  // Mode 0 moves the mixer's channel filter instead of an engine colour effect.
  void setDeckColorFxAmount(KavrelDeckId deck, double amount);
  // Taps 240..1600 ms apart on average (within 2400 ms) set the FX tempo of the four decks.
  void tapFxTempo();
  void clearFxTapTempoOverride();
  void selectFxBank(int bank);
  void setGrooveCircuitMode(KavrelDeckId deck, int mode, std::optional<int> preset = std::nullopt);
  void setGrooveCircuitGain(KavrelDeckId deck, double gain);
  void setGrooveDrumRoll(KavrelDeckId deck, double beats);
  void setGrooveDrumTrans(KavrelDeckId deck, double beats);
  void triggerGrooveDrumRelease(KavrelDeckId deck, int kind);
  void captureGrooveDrums(KavrelDeckId deck);
  // The decks the assign target covers.
  std::vector<KavrelDeckId> _fxTargetDecks() const;
  // Sends the extended FX to all four decks (off on the decks outside the target).
  void _pushExtendedFx();

  // "<prefix><microseconds since the epoch>".
  static QString _timeId(const char* prefix);

  // The preferences file, or none without a home folder.
  const std::optional<QString>& _prefsFile() const { return file_.path(); }
  // The document a save writes now (compact JSON, 23 keys in order).
  QByteArray encodePersisted() const;
  // Rewrites the whole file; failures are dropped.
  void _savePersisted();

  // Run one call over the live engine's transport or mixer bindings; no engine or any failure
  // skips it silently.
  void _tryTransport(const std::function<void(TransportBindings&)>& call);
  void _tryMixer(const std::function<void(MixerBindings&)>& call);
  void _tryEngine(const std::function<void(KavrelBindings&)>& call);

 signals:
  void changed();

 private:
  explicit ProDjDeckFxService(KavrelController& controller);
  void _loadPersisted();
  void _onEngineSession();

  KavrelController& controller_;
  DataFolderFile file_{QStringLiteral("pro_dj_prefs_v1.json")};
  std::array<UserPadAssignment, 8> userPads_;
  std::array<std::optional<SavedSamplerSequence>, 8> savedSequences_{};
  std::vector<ProFxPreset> fxPresets_;
  std::vector<GrooveCircuitPreset> savedGroovePresets_;
  std::array<double, 3> micEqDb_{};
  // The active saved loop of a track whose load the engine has not confirmed yet, by deck: sent
  // once the deck shows the track (the engine drops a loop set on the track it replaces).
  struct PendingActiveLoop {
    QString trackKey;
    double startS = 0, endS = 0;
  };
  std::array<std::optional<PendingActiveLoop>, 4> pendingActiveLoops_{};
  void _sendPendingActiveLoops();
  bool _deckLoadPending(KavrelDeckId deck);
  QTimer* activeLoopTimer_ = nullptr;
  bool engineWasRunning_ = false;
  bool samplesWaitForEngine_ = false;
};

}  // namespace kavrel::app
