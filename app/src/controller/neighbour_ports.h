#pragma once
// What the central controller needs of the services around it (library and track metadata,
// library tools, routine packs, deck performance preferences, the AI director, set planning and
// auto-DJ, the co-pilot and the settings). Each is a narrow port; the services of
// those subsystems implement them.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "controller/controller_state.h"
#include "controller/ai_action_matrix.h"
#include "library/catalog/catalog_reading.h"
#include "state/deck_state.h"
#include "state/status_notice.h"
#include "state/value_notifier.h"
#include "ffi/set_plan_request.h"
#include "autodj/setplan/set_brief.h"
#include "state/streaming_controller.h"

namespace kavrel::widgets {
class DeckServicesPort;
class WorkspaceServicesPort;
}

namespace kavrel::app {

class MixerController;
struct AiDeckTimelineSnapshot;

// A routine pack's entry for a track.
struct RoutineEntry {
  QString trackId;
  std::optional<double> memoryCueS;
  bool operator==(const RoutineEntry&) const = default;
};

// Library catalog and per-track metadata.
class LibraryPort {
 public:
  virtual ~LibraryPort() = default;
  virtual const std::vector<KavrelTrack>& tracks() const = 0;
  // The same tracks as a shared list that stays as it is while the library changes.
  virtual SharedTrackList sharedTracks() const { return std::make_shared<const std::vector<KavrelTrack>>(tracks()); }
  // Star rating 0..5.
  virtual int ratingFor(const KavrelTrack& track) = 0;
  virtual void recordPlay(const KavrelTrack& track) = 0;

  // ---- Wholesale changes of the library ----
  // Each replaces the contents of what the library holds: the list and map objects stay, so
  // whoever holds them sees the new contents.
  virtual void replaceTracks(const std::vector<KavrelTrack>& tracks) = 0;
  // Replaces the one track at `index` (an index outside the list does nothing).
  virtual void replaceTrackAt(std::size_t index, const KavrelTrack& track) {
    std::vector<KavrelTrack> next = tracks();
    if (index >= next.size()) return;
    next[index] = track;
    replaceTracks(next);
  }
  // Puts `tracks` in front of the library, in their order; the tracks already there stay as
  // they are (not copied where the library can avoid it).
  virtual void insertTracksAtFront(std::vector<KavrelTrack> tracks) {
    if (tracks.empty()) return;
    tracks.insert(tracks.end(), this->tracks().begin(), this->tracks().end());
    replaceTracks(tracks);
  }
  // The catalog ratings: stars by track id, "path:" or "song:" key.
  virtual void replaceCatalogRatings(const std::map<QString, int>& ratings) = 0;
  virtual const std::vector<KavrelSavedPlaylist>& savedPlaylists() const = 0;
  virtual void replaceSavedPlaylists(const std::vector<KavrelSavedPlaylist>& playlists) = 0;
  virtual void replaceWatchedFolders(const QStringList& folders) = 0;
  // Saves the catalog in the background; a failed save is the library's to report.
  virtual void savePersistedLibrary() = 0;
  // A save that the next one asked for stands for (work under way saves the same change once
  // more when it ends): made when no save was asked for within `limit`, and at the quit.
  virtual void savePersistedLibraryWithin(std::chrono::milliseconds limit) {
    (void)limit;
    savePersistedLibrary();
  }
};

// Library tools: play history and the playback-rate watch.
class LibraryToolsPort {
 public:
  virtual ~LibraryToolsPort() = default;
  virtual void recordHistoryPlay(KavrelDeckId deck, const KavrelTrack& track) = 0;
  virtual void samplePlaybackRate(KavrelDeckId deck, bool playing, double tempoRatio, double playheadS) = 0;
};

// Routine packs, hot-cue pads, stored quantize values and the recording path.
class RoutinePackPort {
 public:
  virtual ~RoutinePackPort() = default;
  // The mounted pack's entry for the track (by id, else by file), none without one.
  virtual std::optional<RoutineEntry> overlayForTrack(const KavrelTrack& track) = 0;
  // Whether a track load leaves the deck's sync on.
  virtual bool keepSyncOnLoad(KavrelDeckId deck) = 0;
  // The first beat in seconds the mounted pack gives for the track, none without one.
  virtual std::optional<double> firstBeatForTrack(const KavrelTrack&) { return std::nullopt; }
  virtual void onTrackLoadedToDeck(KavrelDeckId deck, const KavrelTrack& track) = 0;
  virtual void triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) = 0;
  // Clears the pad's hot cue (pad 0..7) and turns its light off.
  virtual void clearHotCuePad(KavrelDeckId deck, int pad) = 0;
  virtual void recordDeckQuantizeCommand(KavrelDeckId deck, double beats) = 0;
  // The deck's stored quantize beats (0 when none) and the default.
  virtual double storedQuantizeBeats(KavrelDeckId deck) = 0;
  virtual double defaultQuantizeBeats() = 0;
  // The path, without extension, of the next mix recording.
  virtual QString resolveRecordingOutputPath() = 0;
  // What the library catalog saves: while a pack is mounted the library as it was before it,
  // else the library's tracks.
  virtual std::vector<KavrelTrack> persistedCatalogTracks() = 0;
  // Whether a routine pack is mounted (a reorganisation of the library waits until it is not).
  virtual bool hasActivePack() { return false; }
};

// Deck performance preferences and their engine pushes (the deck performance service).
class DeckFxPort {
 public:
  virtual ~DeckFxPort() = default;
  virtual bool trackLoadLock() = 0;
  virtual bool autoCue() = 0;
  virtual void toggleSyncDeck(KavrelDeckId deck) = 0;
  // Switch the deck's sync on (matched to the master deck) or off; neither toggles.
  virtual void enableSyncDeck(KavrelDeckId deck) = 0;
  virtual void disableSyncDeck(KavrelDeckId deck) = 0;
  virtual void onTrackLoaded(KavrelDeckId deck, const KavrelTrack& track) = 0;
  // Right after onTrackLoaded, with the routine pack service's keep-sync flag of the deck.
  virtual void onDeckTrackLoaded(KavrelDeckId deck, bool keepSync) = 0;
  virtual void pushLiveBeatgrid(KavrelDeckId deck) = 0;
};

// The controls the AI action director can hold, in the order its held-controls signature counts
// them.
enum class AiControlTarget { trim, eqHigh, eqMid, eqLow, filter, fader, crossfader, fx0, fx1, fx2, stems, transport };
// "Trim", "High EQ" ... "Transport": what the actions lane calls each target.
QString aiControlTargetLabel(AiControlTarget target);

// The AI action director: one per controller, built by the services above the controller
// (`ControllerNeighbours::makeDirector`).
class DirectorPort {
 public:
  virtual ~DirectorPort() = default;
  // Whether the director holds `target` of `deck` (no deck: the crossfader).
  virtual bool isControlAiActive(std::optional<KavrelDeckId> deck, AiControlTarget target) = 0;
  // Whether it holds any control of the deck.
  virtual bool isDeckAiActive(KavrelDeckId deck) = 0;
  // Its one-line status ("AI Actions standing by").
  virtual QString statusText() = 0;
  // The signal that tells of a change of what the director holds or shows.
  virtual Listenable holdChanges() = 0;
  // The director attached to `mixer`, or none. The central controller attaches its director to
  // its mixer and detaches it when disposed.
  static DirectorPort* maybeForMixer(const MixerController* mixer);
  // Null detaches.
  static void attachToMixer(const MixerController* mixer, DirectorPort* director);
  virtual void stepMidTrackActions(double runningSeconds) = 0;
  // The deck's actions lane as the performer sees it now (director/deck_timeline_snapshot.h).
  virtual AiDeckTimelineSnapshot snapshotForDeck(KavrelDeckId deck) const = 0;
  virtual void syncHardwareBoothFeedback() = 0;
  // Sends the AI layer's mask, level and gain to the engine when they changed.
  virtual void syncAiLayerAudioEngine() = 0;
  virtual void onUserSeek(KavrelDeckId deck, double seconds) = 0;
  virtual void onTrackLoaded(KavrelDeckId deck) = 0;
  virtual void dispose() = 0;
  // Lets go of every control the director holds on decks A..D, putting the values it saved back
  // when `restore` is set.
  virtual void releaseAllControls(bool restore) = 0;
  virtual void clearHumanOverrides() = 0;

  // ---- Levels and the five performer layers (BEATS, BASS, SOUNDS, MASHUPS, FX) ----
  // Overwrites the first five flags with the level's pattern; fewer than five stay as they are.
  template <class Flags>
  static void applyIntensityToLayers(KavrelAiActionLevel level, Flags& flags) {
    if (flags.size() < 5) return;
    const std::array<bool, 5> pattern = layerPatternForLevel(level);
    for (std::size_t i = 0; i < 5; ++i) flags[i] = pattern[i];
  }
  // The level that the number of layers switched on gives: none off, one or two subtle, three or
  // four balanced, five or more wild.
  template <class Flags>
  static KavrelAiActionLevel intensityForLayers(const Flags& flags) {
    int on = 0;
    for (bool f : flags) on += f ? 1 : 0;
    return levelForLayerCount(on);
  }
  static std::array<bool, 5> layerPatternForLevel(KavrelAiActionLevel level);
  static KavrelAiActionLevel levelForLayerCount(int layersOn);

  // ---- What the auto-DJ console reads of the director ----
  // The display label of the transition signature the director is performing, none between
  // transitions.
  virtual std::optional<QString> activeTransitionSignatureLabel() = 0;
  // ---- Per-level action matrix and the hamster scratch style ----
  // The signal that tells of a change of the matrix or the hamster style.
  virtual Listenable matrixChanges() = 0;
  virtual std::vector<AiActionKind> enabledActionsForLevel(KavrelAiActionLevel level) = 0;
  virtual std::vector<DjTransitionSignature> enabledSignaturesForLevel(KavrelAiActionLevel level) = 0;
  virtual std::vector<DjScratchChild> enabledScratchChildrenForLevel(KavrelAiActionLevel level) = 0;
  // Each switch stores the matrix file and notifies after a change; off is ignored.
  virtual void setActionEnabledForLevel(KavrelAiActionLevel level, AiActionKind kind, bool enabled) = 0;
  virtual void setSignatureEnabledForLevel(KavrelAiActionLevel level, DjTransitionSignature signature, bool enabled) = 0;
  virtual void setScratchChildEnabledForLevel(KavrelAiActionLevel level, DjScratchChild technique, bool enabled) = 0;
  virtual void setAllActionsForLevel(KavrelAiActionLevel level, bool enabled) = 0;
  virtual void setAllSignaturesForLevel(KavrelAiActionLevel level) = 0;
  virtual void resetLevelMatrixDefaults(KavrelAiActionLevel level) = 0;
  // The hamster (reversed crossfader) scratch style.
  virtual bool hamsterScratchStyle() = 0;
  virtual void setHamsterScratchStyle(bool on) = 0;
};

// Set planning and the autonomous auto-DJ.
class AutoDjPort {
 public:
  virtual ~AutoDjPort() = default;
  // The autonomous auto-DJ runs over a planned set (the application's is KavrelPlannedSetPort). A
  // port without one has an empty queue that nothing fills, no played history and no planner: it
  // steps, begins and completes no mix, plans nothing (no automatic plan is allowed, a plan never
  // works) and keeps every track as a set candidate; the controller's own state tells the mix alone.
  virtual void stepAutonomousAutoDj(double /*dtSeconds*/) {}

  // The planned set (see StartupPort for planning and emptiness): the tracks of its slots in
  // order; taking a slot out (none outside the queue); a new slot for a track at `index`
  // (clamped into the queue).
  virtual std::vector<KavrelTrack> plannedSlotTracks() { return {}; }
  virtual std::optional<KavrelTrack> takePlannedSlot(int /*index*/) { return std::nullopt; }
  virtual void insertPlannedSlot(int /*index*/, const KavrelTrack& /*track*/) {}
  // The tracks the auto-DJ played out of the set, oldest first.
  virtual std::vector<KavrelTrack> playedSetHistory() { return {}; }
  // The most recent track of the played set history, taken out of it; none when it is empty.
  virtual std::optional<KavrelTrack> takeLastPlayedTrack() { return std::nullopt; }
  // Why the last plan failed ("the planner's failure line"), none after a plan that worked.
  virtual std::optional<QString> plannerFailure() { return std::nullopt; }
  // Begins the automatic mix from `from` into `to` with `incoming` (the first planned slot): the
  // director takes the decks, the incoming deck is cued or loaded, synced and started, and the
  // status line tells the mix; the auto-DJ step then runs it. Whether the mix began: a track is
  // never loaded over a deck the room hears, so a mix that would need that does not begin (the
  // status line says why) and nothing else changes.
  virtual bool beginAutonomousMix(KavrelDeckId /*from*/, KavrelDeckId /*to*/, const KavrelTrack& /*incoming*/) {
    return false;
  }
  // The same mix performing the move and exit effect the DJ picked in place of the planned ones.
  virtual bool beginAutonomousMixWithMove(KavrelDeckId from, KavrelDeckId to, const KavrelTrack& incoming,
                                          KavrelMixChoice /*chosen*/) {
    return beginAutonomousMix(from, to, incoming);
  }
  // Completes the mix from `from` into `to` now: `to` is on air, `from` stopped, its track played,
  // the queue refilled and the next slot's track loaded onto `from`.
  virtual void completeAutonomousMix(KavrelDeckId /*from*/, KavrelDeckId /*to*/) {}
  // Whether the set's next mix waits for the DJ to open the deck's channel fader (AUTO on at AI
  // actions None, no mix running, the deck holding the card the mix brings in, its fader shut):
  // opening it begins that mix and hands nothing over to the DJ.
  virtual bool setWaitsForChannel(KavrelDeckId /*deck*/) { return false; }

  // Whether an automatic plan may run with the planner's inputs as they are now; a failure whose
  // inputs have changed is forgotten on the way.
  virtual bool allowsAutomaticPlan() { return false; }
  // Refills the queue with a plan that appends to it (starting the library over once the set
  // has played it all); the failed plan's status line, none when it worked.
  virtual std::optional<QString> replenishPlannedSetQueue() { return std::nullopt; }
  // Whether the set brief's filter keeps the track for a set.
  virtual bool isSetCandidate(const KavrelTrack& /*track*/) { return true; }

  // ---- The planned-set queue key ----
  // Forgets why the last plan failed (a slot the DJ queued by hand makes the set playable).
  virtual void clearPlannerFailure() {}
  // ---- The auto-DJ console: planned slots, presets and set exports ----
  // The planned slots with their plan details, in queue order (the tracks of plannedSlotTracks).
  virtual std::vector<KavrelPlannedSlot> plannedSlotDetails() { return {}; }
  // An index outside the queue is ignored.
  virtual void setPlannedSlotLocked(int /*index*/, bool /*locked*/) {}
  // Puts the slots in the order of `order`, a permutation of the queue's indices (anything else
  // is ignored); each slot keeps its details.
  virtual void reorderPlannedSlots(const std::vector<int>& /*order*/) {}
  // Replaces the whole queue by `queue` in that order, each slot with its details.
  virtual void replacePlannedSlots(const std::vector<KavrelPlannedSlot>& /*queue*/) {}
  // Puts `track` in the slot at `index` with `reason` as the planner's reason; its harmonic score
  // follows `previousKey` when given, else the key before the slot.
  virtual void replacePlannedSlotTrack(int /*index*/, const KavrelTrack& /*track*/, const QString& /*reason*/,
                                       const std::optional<QString>& /*previousKey*/ = std::nullopt) {}
  // Moves the planner to its next seed, so the next plan differs from the last.
  virtual void advancePlannerSeed() {}
  // Plans the set on from the track on air, keeping the played tracks out of it; true when the
  // plan worked.
  virtual bool planNextSet() { return false; }
  // Plans a fresh set for a preset ("peak5", "rave3h") without telling the planner's listeners.
  virtual void planPresetSet(const QString& /*presetKind*/, bool /*keepCuratedOrder*/) {}
  // Stores a crowd memory of the planned set's tracks at the front.
  virtual void rememberSetForCrowdMemory(const QString& /*name*/, const QString& /*venue*/, const QStringList& /*trackIds*/) {}
  // The crowd memories kept, newest first.
  virtual std::vector<KavrelCrowdMemoryEntry> crowdMemories() const { return {}; }
};

// How much the co-pilot does on its own, in order.
enum class AssistanceMode { manual, coPilot, fullAi };
// The labels the mode switchers show: "0 · MANUAL", "1 · CO-PILOT", "2 · FULL AI".
inline QString assistanceModeLabel(AssistanceMode mode) {
  switch (mode) {
    case AssistanceMode::manual: return QStringLiteral("0 · MANUAL");
    case AssistanceMode::coPilot: return QStringLiteral("1 · CO-PILOT");
    case AssistanceMode::fullAi: return QStringLiteral("2 · FULL AI");
  }
  return {};
}

// Where a pre-trigger fires, and what it does then.
enum class PreTriggerBoundary { nextBar, next4Bars, next8Bars, nextSection };
enum class PreTriggerKind { startDeck, engageLoop, exitLoop, stemMute, stemUnmute, restoreBassEq, echoOut, jumpSection };
struct PreTriggerOptions {
  // `engageLoop`: the loop's length (4 when none) and how often it plays.
  std::optional<double> loopBeats;
  int loopCycles = 0;
  // `jumpSection`: where the deck jumps.
  std::optional<double> sectionStartS;
};

// The co-pilot's quantized pre-triggers and the limiter reading it keeps.
class CoPilotPort {
 public:
  virtual ~CoPilotPort() = default;
  // Arms a pre-trigger of `kind` on the deck for the boundary.
  virtual void armPreTrigger(PreTriggerBoundary boundary, KavrelDeckId deck, const QString& label, PreTriggerKind kind,
                             const PreTriggerOptions& options) = 0;
  // Appends a jump to `startS` to the deck's section chain, armed for the next bar.
  virtual void queueSectionChain(KavrelDeckId deck, const QString& label, double startS) = 0;
  virtual void processQuantizedBoundaryTick(KavrelDeckId deck, int barIndex) = 0;
  virtual void clearDeckPreTriggersOnTrackSwap(KavrelDeckId deck) = 0;
  // Once per frame while telemetry flows, after the decks' ticks (the dead-air watch).
  virtual void stepFrame() {}
  // The most audible deck, or none when the co-pilot cannot tell.
  virtual std::optional<KavrelDeckId> resolveOnAirDeck() = 0;
  // The Camelot key heard on the deck (its key shift applied), "" when there is none; none when
  // the co-pilot cannot tell (the caller then has no key to compare with).
  virtual std::optional<QString> audibleKeyForDeck(KavrelDeckId) { return std::nullopt; }
  // Brings the assistance mode in line with whether the auto-DJ is on.
  virtual void syncAssistanceMode(bool autoDjOn) = 0;

  // ---- The assistance mode ----
  virtual AssistanceMode assistanceMode() = 0;
  // Stores the mode (manual also disarms the co-pilot); the controller switches the auto-DJ.
  virtual void setAssistanceMode(AssistanceMode mode) = 0;
};

// The one place the controller writes settings: the stage name and the first-run flag.
class SettingsWriter {
 public:
  virtual ~SettingsWriter() = default;
  // Spaces trimmed at both ends, then at most 80 code points; may be empty.
  virtual QString normalizeStageName(const QString& text) const;
  virtual QString stageName() const = 0;
  // Writes one setting ("app.stageName", "app.firstRun.completed"); the result is not awaited.
  virtual void set(const QString& id, const QVariant& value) = 0;
  // The stored value of a setting ("app.firstRun.completed"); null when unknown.
  virtual QVariant value(const QString& id) const = 0;
};

// User crates as the library view reads them.
class CratesPort {
 public:
  virtual ~CratesPort() = default;
  // The crate the library shows; none while the whole library shows.
  virtual std::optional<QString> activeCrateId() const = 0;
  // Rises by 1 on every change the crate service announces (selection included).
  virtual int changeCounter() const = 0;
  // The tracks of `tracks` (in their order) that belong to the crate; empty for an unknown crate.
  virtual std::vector<KavrelTrack> tracksInCrate(const QString& crateId, const std::vector<KavrelTrack>& tracks) = 0;
  // Calls `listener` after every change; the returned token ends the subscription when dropped.
  virtual std::shared_ptr<void> onChanged(std::function<void()> listener) = 0;
  // Writes a change still waiting for its delayed save; the controller calls this when disposed.
  virtual void flushPendingSave() {}
  // The crate file's last save that failed (and has not succeeded since); none when all went.
  virtual std::optional<SaveFailure> lastSaveFailure() const { return std::nullopt; }

  // ---- The AI-set crate scope ----
  // The tracks of `pool` the scope admits (the pool itself without a scope).
  virtual SharedTrackList aiSetCandidatePool(const SharedTrackList& pool) { return pool; }
  // The scope's summary label; none without a scope.
  virtual std::optional<QString> aiSetScopeLabel() const { return std::nullopt; }
  // Rises with every change of the scope.
  virtual int aiSetScopeRevision() const { return 0; }
};

// Start-up work of the services around the controller: set planning (the music discovery and the
// library analysis are the controller's own).
class StartupPort {
 public:
  virtual ~StartupPort() = default;
  // Plans a fresh set from the library; `notify` tells the planner's listeners.
  // Without a planned set (see AutoDjPort) nothing is planned and the queue stays empty.
  virtual void planFreshSet(bool /*notify*/) {}
  // The same plan made on a worker when the library is large (the queue stays as it is until the
  // plan lands; a plan asked for meanwhile supersedes it), at once otherwise.
  virtual void planFreshSetInBackground(bool notify) { planFreshSet(notify); }
  virtual bool plannedQueueEmpty() { return true; }
};

// What the waveform views read of the library's track metadata, set planning, the AI action
// director and the co-pilot's stem separation.
class WaveformViewsPort {
 public:
  virtual ~WaveformViewsPort() = default;
  // The track's own sections, in start order.
  virtual std::vector<TrackSection> sectionsFor(const KavrelTrack& track) = 0;
  // The sections to show: the track's own when the last ends after 65 % of the track, else the
  // automatic cue generator's (kept per track).
  virtual std::vector<TrackSection> sectionsForDisplay(const KavrelTrack& track) = 0;
  // The timed lyric words of the track; empty without timed lyrics.
  virtual std::vector<TimedLyricWord> lyricWordsFor(const KavrelTrack& track) = 0;
  // Stem separation queries; false and none for no track.
  virtual bool hasSeparatedStemsOnDisk(const KavrelTrack* track) = 0;
  virtual bool isSeparatingStemsFor(const KavrelTrack* track) = 0;
  virtual std::optional<KavrelTrack> separatedStemWaveformTrackFor(const KavrelTrack& track, int stemRole) = 0;
};

// The planned set queue and its planning, served by one object for both ports. This class itself
// is the controller without a planned set: an empty queue that nothing fills and no planner.
class PlannedSetPort : public AutoDjPort, public StartupPort {};

// ---- Start-up: the persisted library, the set brief and the AI action director ----

class KavrelController;

// The library catalog's load at start-up.
class PersistedLibraryPort {
 public:
  virtual ~PersistedLibraryPort() = default;
  // Loads the persisted library catalog into `library` (the controller's); answers what the
  // one-time removal of streamed previews stored as tracks removed (and the errors of rewriting
  // the catalog).
  virtual LegacyCleanupReport loadPersistedLibrarySync(LibraryPort& library) = 0;
};

// The performance pads as the controller's hardware records reach them.
class PerformancePadsPort {
 public:
  virtual ~PerformancePadsPort() = default;
  // Stem pad FX pads 0..3 (others clamped).
  virtual void triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) = 0;
};

// Builds the controller's AI action director; called once, on the director's first use.
using DirectorFactory = std::function<std::shared_ptr<DirectorPort>(KavrelController&)>;
// Builds the controller's routine pack service; called once, while the controller is built.
using RoutinePackFactory = std::function<std::shared_ptr<RoutinePackPort>(KavrelController&)>;
// Builds the controller's deck performance service; called once, while the controller is built.
using DeckFxFactory = std::function<std::shared_ptr<DeckFxPort>(KavrelController&)>;
// Builds the controller's library tools; called once, while the controller is built.
using LibraryToolsFactory = std::function<std::shared_ptr<LibraryToolsPort>(KavrelController&)>;
// Builds the controller's crate service; called once, while the controller is built.
using CratesFactory = std::function<std::shared_ptr<CratesPort>(KavrelController&)>;
// Builds the controller's performance pads service; called once, while the controller is built.
using PerformancePadsFactory = std::function<std::shared_ptr<PerformancePadsPort>(KavrelController&)>;

// Builds the controller's planned set; called once while the controller is built, after its set
// plan session.
using PlannedSetFactory = std::function<std::shared_ptr<PlannedSetPort>(KavrelController&)>;

// Every neighbour the controller talks to.
struct ControllerNeighbours {
  // The library; the controller's own catalog when empty.
  std::shared_ptr<LibraryPort> library;
  // The library tools: this port when given, else the one `makeLibraryTools` builds, else the
  // controller's library tools service (ProLibraryEditToolsPort).
  std::shared_ptr<LibraryToolsPort> libraryTools;
  // The routine pack service: this one when given, else the one `makeRoutinePacks` builds, else
  // none. Smoke mode runs without one (neither is used then). Without it the hot-cue pads,
  // stored quantize values and pack entries are missing and their actions do nothing.
  std::shared_ptr<RoutinePackPort> routinePacks;
  // The deck performance service: this one when given, else the one `makeDeckFx` builds, else
  // none (no load lock, no auto cue, sync and beat-grid pushes do nothing).
  std::shared_ptr<DeckFxPort> deckFx;
  std::shared_ptr<DirectorPort> director;
  // The auto-DJ and start-up ports: the planned set `makePlannedSet` builds (which serves both),
  // else these when given, else none (a PlannedSetPort of its own: an empty queue, no planner).
  std::shared_ptr<AutoDjPort> autoDj;
  std::shared_ptr<CoPilotPort> coPilot;
  std::shared_ptr<SettingsWriter> settings;
  std::shared_ptr<StartupPort> startup;
  // The waveform views' services; the controller's own (waveformViewsOf) when empty.
  std::shared_ptr<WaveformViewsPort> waveformViews = {};
  // The deck strip's performance services: this port when given; otherwise the controller's own
  // (deckServicesOf).
  std::shared_ptr<widgets::DeckServicesPort> deckServices = {};
  // The workspace's services (diagnostics, library tools, deck FX, command brain, outside
  // dialogs); the workspace falls back to the controller's own (workspaceServicesOf).
  std::shared_ptr<widgets::WorkspaceServicesPort> workspaceServices = {};

  // ---- Start-up services ----
  // (An empty `settings` port above follows the controller's own settings service.)
  // The library catalog's start-up load; the controller's catalog when empty.
  std::shared_ptr<PersistedLibraryPort> persistedLibrary = {};
  // Builds the AI action director on first use when `director` is empty; without either the
  // controller has no director. A given `director` is the controller's from construction.
  DirectorFactory makeDirector = {};
  // Builds the routine pack service while the controller is built, when `routinePacks` is empty.
  RoutinePackFactory makeRoutinePacks = {};
  // Builds the deck performance service while the controller is built, when `deckFx` is empty.
  DeckFxFactory makeDeckFx = {};
  // User crates; built by `makeCrates` when empty. Without either (tests, tools) the controller
  // has no crates port: no crate is active then.
  std::shared_ptr<CratesPort> crates = {};
  // Builds the library tools while the controller is built, when `libraryTools` is empty.
  LibraryToolsFactory makeLibraryTools = {};
  CratesFactory makeCrates = {};
  // Builds the performance pads service while the controller is built, when `performancePads` is empty.
  PerformancePadsFactory makePerformancePads = {};
  // The performance pads service: this one when given, else the one `makePerformancePads` builds,
  // else none (stem pad FX records from the hardware are then refused as unconnected).
  std::shared_ptr<PerformancePadsPort> performancePads = {};
  // Builds the planned set queue and its planning over the controller's set plan session; it then
  // serves `autoDj` and `startup`. Without it the controller has no planned set: an empty queue
  // that nothing fills and no planner (see AutoDjPort), unless the ports given serve one
  // themselves.
  PlannedSetFactory makePlannedSet = {};
};

}  // namespace kavrel::app
