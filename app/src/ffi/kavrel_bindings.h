#pragma once
// The one object through which the UI talks to the engine library: it opens the library, owns
// the engine handle and the buffers the engine fills, starts the engine after the telemetry
// layout check, holds deck transport commands while a track load is pending and answers sensibly
// when there is no engine. UI thread only.

#include <QFuture>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ffi/club_usb_request.h"
#include "ffi/engine_room_mix.h"
#include "ffi/engine_mixer_cells.h"
#include "ffi/engine_table.h"
#include "ffi/feature_bindings.h"
#include "ffi/native_loader.h"
#include "ffi/recording_table.h"
#include "ffi/telemetry_layout.h"
#include "state/telemetry/telemetry_frame.h"

namespace kavrel::app {

// The integer results of the engine and hardware C interfaces.
enum class NativeStatus : int {
  Ok = 0,
  ErrNullPtr = -1,
  ErrInvalidArg = -2,
  ErrQueueFull = -3,
  ErrInvalidJson = -4,
  ErrBackend = -5,
  ErrValidation = -6,
};

// "Ok" … "ErrValidation", or none for a code outside the table.
std::optional<QString> nativeStatusName(int code);
// The waveform worker's form: "ErrBackend (-5)", "UnknownStatus (7)".
QString nativeStatusWorkerText(int code);
// The deck action bus's form: the name, or "Err(7)".
QString nativeStatusBusText(int code);

enum class EngineCap { core };

class MixerBindings;
class TransportBindings;

// Per-deck record of a load that the deck's telemetry has not shown yet, with the transport
// commands held until it does.
struct DeckPendingLoadSync {
  bool pending = false;
  bool settling = false;
  std::int64_t startedAtMs = 0;
  QString expectedTrackId;
  bool sameTrackReload = false;
  std::uint64_t confirmAfterSequence = 0;
  std::uint64_t replaySequence = 0;
  std::optional<bool> queuedPlay;
  std::optional<double> queuedSeekS;
  std::optional<double> queuedCueS;
  std::optional<int> queuedSyncMode;
  // The continuous sync mode set while the load was pending: the engine's track swap drops the
  // deck's sync, so it is sent after the track is there (and before a held play).
  std::optional<int> queuedContinuousSync;
  // The tempo ratio set while the load was pending. Sent at once too (but for the ratio a load
  // gives its new track), and once more after the sync mode: the old track's sync may move the
  // ratio again until the swap ends that sync.
  std::optional<double> queuedTempo;
  // The track id and file the engine was asked for (for the report of a load that fails).
  QString requestedTrackId;
  QString requestedPath;
  // The load was asked while the engine played the deck's track: until the new one lands, play
  // and pause act on the track the room hears (the new track lands paused, as the load stops the
  // deck), and the deck's view shows that track.
  bool overPlaying = false;
  // Where the engine reports the load (an engine that reports its loads' progress): the deck's
  // load counter just after the engine took it (the load is the deck's while the counter stays),
  // what it had read and decoded when last asked, and when that last grew.
  bool engineReports = false;
  std::uint64_t engineGeneration = 0;
  std::uint64_t seenWork = 0;
  int seenState = -1;
  std::int64_t progressAtMs = 0;
  // Settings the DJ changed while the load was pending: sent at once, and the new track's at its
  // commit in place of what a load gives a new track (0 key shift and pitch, the stored trim).
  std::optional<double> queuedPitchCents;
  std::optional<bool> queuedKeyLock;
  std::optional<double> queuedTrimDb;

  void cancelAll() { *this = DeckPendingLoadSync{}; }
  void resetPendingCommands() {
    queuedPlay.reset();
    queuedSeekS.reset();
    queuedCueS.reset();
    queuedSyncMode.reset();
    queuedContinuousSync.reset();
    queuedTempo.reset();
    queuedPitchCents.reset();
    queuedKeyLock.reset();
    queuedTrimDb.reset();
  }
  bool holdsCommands() const {
    return queuedPlay || queuedSeekS || queuedCueS || queuedSyncMode || queuedContinuousSync || queuedTempo;
  }
};

// A deck load that never reached the deck: the engine refused it, its loader could not read the
// file, or the deck did not show the track within the pending load's time.
struct DeckLoadFailure {
  enum class Kind { refused, failed, timedOut };
  Kind kind = Kind::failed;
  QString trackId;
  // The file as the engine was given it.
  QString path;
  // Why, in the DJ's words ("the file is not there", the decoder's own text).
  QString reason;
};

// An engine created and started off the UI thread before the bindings that take it over exist
// (the application's start, so that the UI thread does not wait for the audio device): the table
// of the worker's own load of the engine library, which keeps the library loaded, the engine and
// its start status. An engine nobody took over is destroyed with it.
class StartedEngine {
 public:
  // Loads the engine library with `loader`, creates the engine at the bindings' rate and block
  // size and starts it, as the bindings' session start does. Any thread; never throws.
  static std::shared_ptr<StartedEngine> start(const NativeLoader& loader) noexcept;
  ~StartedEngine();
  StartedEngine(const StartedEngine&) = delete;
  StartedEngine& operator=(const StartedEngine&) = delete;

  // True when the engine comes from the library `table` was bound from.
  bool sameLibraryAs(const NativeEngineTable& table) const;
  // The engine, now the caller's (null when its creation or start failed), and the start status
  // (none when the library did not load or the engine was not created).
  void* takeHandle() { return std::exchange(handle_, nullptr); }
  std::optional<int> startStatus() const { return status_; }

 private:
  StartedEngine() = default;
  std::shared_ptr<const NativeEngineTable> table_;
  void* handle_ = nullptr;
  std::optional<int> status_;
};

// The catalog copy a library database keeps, as the engine hands it over.
struct StoredCatalogText {
  enum class State {
    // No catalog is stored, and there are no track rows to build one from.
    none,
    // `text`: the stored document byte for byte (also when it is empty), or the one the engine
    // builds from its track rows.
    text,
    // The database or its stored document cannot be read (`error` says why): the database does
    // not open, a read of it fails, the stored value holds a NUL byte.
    unreadable,
  };
  State state = State::none;
  QByteArray text;
  QString error;
};

struct KavrelBindingsOptions {
  TelemetryLayout expectedTelemetryLayout = kExpectedTelemetryLayout;
  std::optional<NativeLoader> nativeLoader = {};
  // Creates the engine on the simulated back end (never renders). For tests and the screenshot
  // tool only; the application never chooses it.
  bool simulatedEngine = false;
  // Wall-clock milliseconds since the epoch; the system clock when empty.
  std::function<std::int64_t()> nowMs = {};
  // The mount table the USB drive listing reads.
  QString usbMountInfoPath = QStringLiteral("/proc/self/mountinfo");
  // Folders listed as mounted USB drives besides the mount table's (tests).
  QStringList extraUsbRoots = {};
  // An engine started ahead: the session's start takes it over in place of creating one, when it
  // comes from the same engine library and the telemetry layout matches.
  std::shared_ptr<StartedEngine> startedEngine = {};
};

class KavrelBindings {
 public:
  static constexpr std::uint32_t kSampleRate = 48000;
  static constexpr std::uint32_t kBlockFrames = 512;
  static constexpr std::int64_t kPendingLoadTimeoutMs = 8000;
  static constexpr std::int64_t kLoadFailureProbeMs = 100;
  static constexpr int kSpectrumBands = 31;

  explicit KavrelBindings(KavrelBindingsOptions options = {});
  ~KavrelBindings();
  KavrelBindings(const KavrelBindings&) = delete;
  KavrelBindings& operator=(const KavrelBindings&) = delete;

  // ---- Session ----
  bool isAvailable() const;
  // True when an engine exists and started cleanly. Throws EngineAbiMismatchError when the
  // engine's telemetry layout differs from this application's.
  bool initializeSession();
  std::optional<int> restartAudioEngineStatus();
  std::optional<int> engineWatchdogState() const;
  std::set<EngineCap> probeCapabilities() const;
  void dispose();

  std::optional<int> startStatus() const { return startStatus_; }
  const NativeLoadResult<NativeEngineTable>& engineLoadResult() const { return engineLoad_; }
  const NativeEngineTable* engineTable() const { return table_.get(); }
  // The engine handle for calls through the table, null without an engine.
  void* engineHandle() const { return disposed_ ? nullptr : handle_; }
  bool isDisposed() const { return disposed_; }

  // ---- Audio devices ----
  QString listAudioDevicesJson() const;
  QList<QVariantMap> listAudioDevices() const;
  int openAudioDevice(const std::optional<QString>& deviceId, int sampleRate, int bufferFrames);
  int selectOutputDeviceStatus(const QString& name);
  void setAudioRouting(int mode);

  // ---- Track loading and the per-frame poll ----
  void loadTrack(int deck, const QString& trackId, const QString& path, double bpm, int camelotNumber,
                 int camelotMode);
  void setDeckLoadPoint(int deck, double positionS);
  void unloadDeck(int deck);
  // Another deck is copied onto this one: the engine gives up the deck's load still under way
  // (its record goes), and its load given up at the time-out is forgotten, so that the deck
  // reporting that track later (the copy may bring the very same one) is not taken for the load
  // landing after all. The track id of the load that was called off, if one was pending.
  std::optional<QString> deckCopiedOver(int deck);
  // The DJ set the trim of the deck's channel: while a load is pending it is the new track's too.
  void noteTrimSet(int deck, double db);
  bool isDeckSwapPending(int deck) const;
  const DeckPendingLoadSync& pendingLoad(int deck) const;
  // The failure of the deck's newest load, kept until the deck's next load or unload: the load
  // the engine refused, the reason its loader gave, or the time-out. Only once the engine's
  // telemetry runs (a frame with a sequence number above 0) is it known what the deck holds
  // instead, so only then is it handed out; `takeLoadFailure` hands it out once.
  std::optional<DeckLoadFailure> takeLoadFailure(int deck);
  // Called from `pollFrame` when the deck shows the track of its newest load, before the commands
  // held for it are sent (they are still readable in `pendingLoad`); `late` for a load given up
  // at the time-out that landed after all (its held PLAY, cue and seek stay dropped, its held
  // ratio and sync mode are sent).
  void setLoadCommittedHandler(std::function<void(int deck, bool late)> handler) { loadCommitted_ = std::move(handler); }
  bool hasLiveTelemetry() const { return lastFrame_ && lastFrame_->sequence > 0; }
  // The decoded frame of this poll, or null when none arrived. Throws a cached layout error.
  std::shared_ptr<const TelemetryFrame> pollFrame();
  bool frameReceived() const { return frameReceived_; }
  const std::shared_ptr<const TelemetryFrame>& lastFrame() const { return lastFrame_; }
  // 31 band levels, or an empty list without engine, export or answer.
  std::vector<float> pollSpectrum();

  // The id as the engine reports it: at most 64 bytes of UTF-8, a sequence broken by the cut
  // replaced by U+FFFD.
  static QString expectedNativeTrackId(const QString& trackId);
  // An absolute path for the track when a file is found, else the path unchanged.
  static QString resolveNativeTrackUri(const QString& path);

  // ---- Deck transport (held while a load is pending) ----
  void playPause(int deck, bool play);
  void cue(int deck, double positionS);
  void seek(int deck, double positionS);
  void syncDeck(int deck, int mode);

  // ---- Mixer setters (clamp, -1 without an engine; kavrel_bindings_mixer.cpp) ----
  int setCrossfader(double position);
  int setCrossfaderCurve(int curve);
  int setFilter(int deck, double value);
  int setEq(int deck, double highDb, double midDb, double lowDb);
  int setEqMode(int deck, int mode);
  int setHeadphonePfl(int deck, bool on);
  void setCrossfaderFusion(int mode);
  void setTalkover(bool on, double depthDb);
  void setClubMaximizer(bool on);
  // The strict families, built on first use over a live engine; a StateError without one.
  MixerBindings& mixer();
  TransportBindings& transport();

  // ---- Deck performance (clamp, nothing without an engine; kavrel_bindings_performance.cpp) ----
  void setSyncMode(int deck, int mode);
  void setTempo(int deck, double ratio);
  // The ratio a load gives its new track: while the load is pending it waits for that track
  // (sent with the replay), otherwise it is sent as setTempo sends it.
  void setTempoForLoadedTrack(int deck, double ratio);
  void setPitchCents(int deck, double cents);
  void setKeyLock(int deck, bool on);
  void setTempoRange(int deck, double percent);
  void setStemGain(int deck, int stem, double gain);
  void setFx(int deck, int slot, int effect, bool enabled, double amount);
  bool setFxOwned(int deck, int slot, int effect, bool enabled, int owner, double amount);
  void releaseFxOwner(int deck, int slot, int owner);
  void scratchMove(int deck, bool touching, double velocity);
  void pushScratchGesture(int deck, bool moving, bool touching, double value);
  void setDvsSilentCue(bool on);
  void setAiLayerState(int deck, int state, double gainDb);
  bool queuePreTrigger(int deck, int boundary, int action, bool flag, int stemSlot, double value, double targetBeat);
  void clearPreTriggers(int deck);
  // The three per-deck readers answer -1 when the engine cannot be asked.
  std::int64_t deckPreTriggerFiredCount(int deck) const;
  double deckPlaybackElapsedS(int deck) const;
  double deckShadowPlayheadS(int deck) const;
  // The engine's room mix of its newest block; none without an engine that reports one (no such
  // export, no block rendered yet, a failed poll).
  std::optional<EngineRoomMix> pollRoomMix() const;
  // The mixer's controls as the engine applies them; none without an engine that reports them.
  std::optional<EngineMixerCells> pollMixerCells() const;
  // The crossfader gain `deck` would get at `position` (before reverse) under the law the report
  // was made with, as the engine answers it; none when it cannot.
  std::optional<double> roomMixSideGain(const EngineRoomMix& mix, int deck, double position) const;
  void triggerSampler(int pad, double level);
  void stopSamplerPad(int pad);
  void setSamplerPadLoop(int pad, bool on);
  void setSamplerPadConfig(int pad, int mode, bool loop, double level);
  void configureSamplerSlot(int pad, bool cueSend, bool loop, double bpm, double trimBeats = 0);
  bool loadSamplerWav(int pad, const QString& path);
  void setSamplerMasterLevel(double level);
  void setSamplerPadSyncQuantize(int pad, bool sync, double bpm);
  void captureDeckLoopToSamplerPad(int deck, int pad, double beats);
  void setMicVoiceFxMask(int mask);
  void setMicControlSafe(int controlMask);
  void armMixPointLink(double time);
  void disarmMixPointLink();
  void setPatternPlayer(bool on, int kit, double swing);
  void setPatternStep(int row, int step, double velocity);
  void setPatternStepProb(int row, int step, double probability);
  void setXyFxPad(bool active, double x, double y);
  // Ends the target deck's pending load when its telemetry shows the copied track; otherwise a
  // StateError.
  void confirmDeckCopy(int targetDeck, const DeckTelemetry& telemetry, const QString& trackId);

  // ---- Recording and recovery (recording_bindings.cpp) ----
  // Throws a cached layout error. True when the engine accepted the start; the format is
  // clamped to 0..2.
  bool startRecording(const QString& path, int format);
  void stopRecording();
  // Throws a cached layout error; none without engine, table or recording table, or when the
  // engine refuses the poll.
  std::optional<RecordingStatusSnapshot> pollRecordingStatus();
  std::optional<QVariantMap> recordingResult() const;
  std::optional<QString> recordingStartError() const;
  void setRecordingDeckTrackMeta(int deck, const QString& title, const QString& artist);
  QVariantMap recoverableRecordings(const QString& directory) const;
  QVariantMap finalizeRecoverableRecording(const QString& path) const;
  bool dismissRecoverableRecording(const QString& path) const;
  const NativeRecordingTable* recordingTable() const { return recording_.get(); }
  const NativeLoadResult<NativeRecordingTable>& recordingLoadResult() const { return recordingLoad_; }

  // ---- JSON and worker entry points (json_entry_points.cpp) ----
  // Built over the engine library on first use and kept. Throws StateError without an engine
  // library or once disposed.
  std::shared_ptr<const AvailabilityBindings> availability();
  std::optional<QVariantMap> exportTimelineJson(const QVariantMap& request) const;
  std::optional<QVariantMap> harmonizeTimelineJson(const QVariantMap& request) const;
  std::optional<QVariantMap> evaluateLightingFrameJson(const QVariantMap& request) const;
  QVariantMap planTransition(const QVariantMap& request) const;
  std::optional<QVariantMap> analyzeTrack(const QString& path) const;
  // The tags and duration ("durationS") the engine reads from an audio file's header; none
  // without the export or a reply.
  std::optional<QVariantMap> probeAudioHeader(const QString& path) const;
  std::optional<QVariantMap> extractMelodyRiff(const QString& path) const;
  std::optional<QVariantMap> extractVocalSlices(const QString& path) const;
  std::optional<QVariantMap> crateLoadCatalog(const QString& databasePath) const;
  // The catalog document the library database keeps, as the engine answers it (the text as it
  // was stored); none without the engine or the database file; unreadable when the database or
  // its stored document cannot be read.
  StoredCatalogText crateLoadCatalogText(const QString& databasePath) const;
  QVariantMap crateImportFile(const QString& databasePath, const QString& importPath,
                              const QString& format = QStringLiteral("auto")) const;
  // Stores the catalog document (JSON text, kept byte for byte as the database's copy) in the
  // library database at `databasePath`, making its folder (that folder only) when missing. False
  // without the engine or its catalog-sync export, for a blank path or one holding a NUL, when
  // the database cannot be opened or when the engine's reply is not {"ok": true}; why it failed
  // goes to `error` when given.
  bool crateSyncCatalog(const QString& databasePath, const QByteArray& catalogJson, QString* error = nullptr) const;
  QFuture<std::optional<QVariantMap>> exportTimelineJsonAsync(const QVariantMap& request) const;
  QFuture<std::optional<QVariantMap>> vetTransitionJsonAsync(const QVariantMap& request) const;
  // The same two workers over request text that is sent as it is (its key order kept).
  QFuture<std::optional<QVariantMap>> exportTimelineJsonTextAsync(const QByteArray& request) const;
  QFuture<std::optional<QVariantMap>> vetTransitionJsonTextAsync(const QByteArray& request) const;
  QFuture<std::optional<QVariantMap>> bounceStemRemixJsonAsync(const QVariantMap& request) const;
  QFuture<std::optional<QVariantMap>> bounceStemRemixJsonTextAsync(const QByteArray& request) const;
  // The deck's scratch capture (deck clamped to 0..3); the engine-unavailable map without the
  // export, an engine or a reply.
  QVariantMap captureScratchDeck(int deck) const;
  std::optional<QVariantMap> exportMasterRingWav(const QString& path) const;
  std::optional<QVariantMap> stopDryMicTakeWav(const QString& path) const;
  bool startDryMicTake() const;
  bool startAuditionWavPfl(const QString& path) const;
  bool stopAuditionWavPfl() const;
  void runAutoSet(int style, int minutes) const;
  void stopAutoSet() const;
  // Run inside the caller's own worker thread: each opens the engine library with `loader`.
  static std::optional<QVariantMap> analyzeTrackMetadataInWorker(const QString& path,
                                                                 const NativeLoader& loader = NativeLoader());
  static std::optional<QVariantMap> crateLoadCatalogInWorker(const QString& databasePath,
                                                             const NativeLoader& loader = NativeLoader());
  // crateLoadCatalogText over an engine library of the worker's own (unreadable when that library
  // does not load).
  static StoredCatalogText crateLoadCatalogTextInWorker(const QString& databasePath,
                                                        const NativeLoader& loader = NativeLoader());
  // crateSyncCatalog over an engine library of the worker's own; why it failed goes to `error`
  // when given.
  static bool crateSyncCatalogInWorker(const QString& databasePath, const QByteArray& catalogJson,
                                       const NativeLoader& loader = NativeLoader(), QString* error = nullptr);
  static std::optional<QVariantMap> aiSeparateStemsInWorker(const QString& inputPath, const QString& outputDir,
                                                            const NativeLoader& loader = NativeLoader());
  // The engine's riff and vocal slice analysis of an audio file (no engine handle needed).
  static std::optional<QVariantMap> extractMelodyRiffInWorker(const QString& path, const NativeLoader& loader = NativeLoader());
  static std::optional<QVariantMap> extractVocalSlicesInWorker(const QString& path, const NativeLoader& loader = NativeLoader());
  // The loader the engine library was opened with (workers open their own copy with it).
  const NativeLoader& nativeLoader() const { return *options_.nativeLoader; }

  // ---- Club USB (club_usb_bindings.cpp) ----
  // Failures answer {"ok": false, "error": text}; nothing here raises. Each call opens and closes
  // its own library database handle and releases every engine text it receives.
  QVariantMap exportClubUsb(const ClubUsbExportRequest& request) const;
  // The same export over an engine library the calling worker opens itself with `loader`.
  static QVariantMap exportClubUsbInWorker(const ClubUsbExportRequest& request, const NativeLoader& loader);
  // The verification reply: the engine's report, or a failed report.
  QVariantMap verifyClubUsb(const QString& usbRoot, const QString& targetProfile) const;
  static QVariantMap verifyClubUsbInWorker(const QString& usbRoot, const QString& targetProfile,
                                           const NativeLoader& loader);
  // One inspection reply per mounted USB volume (usbVolumeRoots); empty without the export.
  QList<QVariantMap> inspectUsbDrives() const;
  QVariantMap inspectUsbDrive(const QString& mountPath) const;
  // The mount points of removable volumes: "/media/<user>/<x>", "/run/media/<user>/<x>",
  // "/media/<x>" and "/mnt/<x>" of the mount table, hidden names left out, sorted; then the
  // extra roots that are folders.
  QStringList usbVolumeRoots() const;
  // True when `path` is one of usbVolumeRoots.
  bool isMountedUsbRoot(const QString& path) const;
  // prefix + "_" + the first 8 bytes of SHA-256(prefix + ":" + value) in lower-case hex.
  static QString deterministicTrackId(const QString& prefix, const QString& value);
  static QString rekordboxPlaylistId(const QString& playlistName);

 private:
  bool hasEngine() const { return handle_ != nullptr && table_ != nullptr; }
  std::int64_t nowMs() const;
  void replayPendingPostLoadCommands(int deck, DeckPendingLoadSync& record, double durationS);
  // Per deck, the reason the engine's loader gave for the failure of the deck's newest queued
  // load; asked at most every kLoadFailureProbeMs while a load is pending.
  struct LoaderReport {
    std::array<std::optional<QString>, 4> failures;
    // Per deck whether the engine still reads, decodes or commits that load.
    std::array<bool, 4> inProgress{};
    // False when it was not asked this time (it was asked less than kLoadFailureProbeMs ago).
    bool asked = false;
  };
  LoaderReport probeLoadFailures();
  // Where the engine stands with the deck's newest queued load; none when it cannot say.
  struct EngineLoadProgress {
    int state = 0;  // 0 none under way, 1 queued, 2 reading, 3 decoded, 4 failed
    std::uint64_t generation = 0;
    std::uint64_t loadGeneration = 0;
    std::uint64_t work = 0;  // bytes read and frames decoded
    bool waitsForRead = false;
    int abandonedReads = 0;
  };
  std::optional<EngineLoadProgress> engineLoadProgress(int deck) const;
  // How many reads of given-up loads the engine keeps that do not return, and on which decks
  // ("8 earlier reads do not return (5 on Deck B, 3 on Deck C)").
  QString hungReads() const;
  // The pending load of the deck made no progress for kPendingLoadTimeoutMs, or never showed:
  // given up in the engine too, so that it never lands later; says so.
  void giveUpPendingLoad(int deck, const QString& reason);
  void failPendingLoad(int deck, DeckLoadFailure::Kind kind, const QString& reason);
  // Runs before a direct transport command: ends the settling window of a replayed load.
  void endSettling(DeckPendingLoadSync& record);
  template <class Hold, class Send>
  void holdOrSend(int deck, Hold&& hold, Send&& send);

  KavrelBindingsOptions options_;
  NativeLoadResult<NativeEngineTable> engineLoad_;
  std::shared_ptr<const NativeEngineTable> table_;
  std::optional<EngineAbiMismatchError> layoutError_;
  void* handle_ = nullptr;
  std::optional<int> startStatus_;
  bool disposed_ = false;
  bool frameReceived_ = false;
  std::shared_ptr<const TelemetryFrame> lastFrame_;
  std::unique_ptr<std::uint8_t[]> telemetryBuffer_;
  std::unique_ptr<float[]> spectrumBuffer_;
  std::array<DeckPendingLoadSync, 4> pending_;
  std::array<std::optional<DeckLoadFailure>, 4> loadFailures_;
  // A load given up at the time-out that the engine may still commit: what was held for it.
  std::array<std::optional<DeckPendingLoadSync>, 4> givenUp_;
  std::function<void(int deck, bool late)> loadCommitted_;
  std::int64_t lastFailureProbeMs_ = 0;
  std::shared_ptr<MixerBindings> mixer_;
  std::shared_ptr<TransportBindings> transport_;

  NativeLoadResult<NativeRecordingTable> recordingLoad_;
  std::shared_ptr<const NativeRecordingTable> recording_;
  std::shared_ptr<const AvailabilityBindings> availability_;
};

}  // namespace kavrel::app
