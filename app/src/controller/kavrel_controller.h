#pragma once
// The UI's central controller: owns the engine bindings, the engine session, the deck action bus,
// the telemetry hub, the mixer, the transport session, the waveforms and the four deck states;
// keeps the monotonic clock, the frame counter, the status line and the screen state; is stepped
// once per displayed frame by the telemetry pump; and carries the deck, effect, sampler, pattern,
// lighting, learn, recording and screen actions. Each action changes the state first, then calls
// the engine, then notifies once (`changed`). UI thread only.
//
// The actions live in several files by family: deck_actions.cpp, frame_step.cpp,
// performance_actions.cpp, booth_actions.cpp and ui_actions.cpp.

#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "account/account_config.h"
#include "account/account_token_store.h"
#include "account/pending_sign_up.h"
#include "controller/controller_state.h"
#include "controller/library_maintenance_service.h"
#include "controller/music_discovery_service.h"
#include "library/discovery/track_analysis.h"
#include "controller/neighbour_ports.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/mixer_port.h"
#include "hardware/hardware_controller.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"
#include "state/deck_action_bus.h"
#include "state/deck_state.h"
#include "state/engine_session.h"
#include "state/mixer_controller.h"
#include "state/notice_board.h"
#include "state/recording_state_controller.h"
#include "state/status_notice.h"
#include "state/streaming_controller.h"
#include "state/telemetry/telemetry_hub.h"
#include "state/transport_session.h"
#include "state/value_notifier.h"
#include "state/waveform/waveform_controller.h"
#include "state/waveform/waveform_view_controller.h"
#include "settings/settings_service.h"
#include "state/accepted_devices_store.h"
#include "state/feature_availability_service.h"
#include "autodj/setplan/auto_cue_plans.h"
#include "autodj/setplan/set_plan_session.h"

namespace kavrel::app {

class LibraryLock;
struct CatalogStartInput;
struct CatalogStartRead;
struct ProDjSessionState;

struct KavrelControllerOptions {
  KavrelBindingsOptions bindings = {};
  // The platform's hook before every audio engine restart.
  std::function<void()> reactivateAudioSession = {};
  // Whether the root view starts the frame ticker by itself.
  bool autoStartTicker = true;
  // Replaces the engine session's port (tests); the bindings port otherwise.
  std::function<std::unique_ptr<EngineSessionPort>(std::shared_ptr<KavrelBindings>)> sessionPort = {};
  // Smoke mode: the sign-in gate and the first-run wizard are never shown.
  bool smokeMode = false;
  // The application data folder (the waveform cache lives below it); the shell passes it. When
  // empty, "kavreldj" in the system temporary folder (the data folder's own fallback).
  QString dataFolder = {};
  // The waveform builder; a WaveformWorker over the platform's engine library when empty.
  std::shared_ptr<WaveformBuildPort> waveformWorker = {};
  // The services around the controller (applicationNeighbours() gives the application's); see
  // ControllerNeighbours for what serves each port left empty.
  ControllerNeighbours neighbours = {};
  // The hardware showman lock mode (0 off, 1 stage safe, 2 full lock); 0 when empty.
  std::function<int()> showmanLockMode = {};
  // Why no streaming provider can go live, or none when one can.
  std::function<std::optional<QString>()> streamingUnavailableReason = {};
  // Wall-clock microseconds for tap tempo; the system clock when empty.
  std::function<std::int64_t()> wallClockMicros = {};
  // The folder that holds "assets/fx" and "assets/mc"; the shipped one beside the executable when
  // empty.
  QString assetRoot = {};
  // Allows the start-up music discovery and library analysis.
  bool autoDiscoverOnEmpty = true;
  // Told the name of each disposal step in order (tests).
  std::function<void(const QString&)> disposeTrace = {};
  // The music discovery's file chooser, cue generator, home folder and volume source (the shell
  // passes the platform's chooser).
  MusicDiscoveryOptions musicDiscovery = {};
  // Replaces the engine's track analysis of the bulk analysis run, on its worker (tests).
  TrackAnalyzer trackAnalyzer = {};

  // ---- Transition editor ----
  // The transition planner: takes the plan request, answers the plan; the engine's when empty.
  std::function<QVariantMap(const QVariantMap&)> transitionPlanner = {};
  // ---- Library catalog, streaming and set planning ----
  // (Without a `dataFolder` the settings live in a temporary folder of their own.)
  // The library catalog file in place of "library_catalog.json" in the data folder; its folder
  // also holds the settings.
  QString libraryCatalogPathOverride = {};
  // The primary library database; "kavrel_library.db" beside the catalog file when blank.
  QString crateDbPath = {};
  // Replaces the start's read of the library's two copies in the background read of a large
  // library (tests that hold the read while the controller is disposed).
  std::function<CatalogStartRead(const CatalogStartInput&)> backgroundStartRead = {};
  // The library's lock (LibraryLock), taken by the caller before the controller reads the library
  // (the app's start, the library tool's saving commands); when none is given the catalog takes it
  // at its first save. The controller keeps it to the end of its quit's saves.
  std::shared_ptr<LibraryLock> libraryLock = {};
  // The track metadata file ("track_metadata.json"); the shell passes the store's own path. When
  // empty the ratings, loves and notes live in memory only (tests, tools).
  QString trackMetadataPath = {};
  // The folder of the files earlier versions kept for streaming; the data folder when empty.
  QString streamingSupportDirectory = {};
  // Replaces the engine's set planner (tests); the engine's when its library is loaded, else a
  // planner that answers "engine_unavailable".
  std::shared_ptr<SetPlanPort> setPlanPort = {};

  // ---- Account ----
  // Where the account requests go; AccountConfig::load beside the executable when empty.
  std::optional<AccountConfig> accountConfig = {};
  // The secret store behind the account's token store; the platform's (QtKeychain) when empty.
  std::shared_ptr<SecretStore> accountSecrets = {};
};

class ControllerCatalog;
class ClubUsbManager;
class LibraryAnalysisService;

class KavrelController : public QObject {
  Q_OBJECT
  friend class ControllerCatalog;
  friend class LibraryAnalysisService;

 public:
  explicit KavrelController(KavrelControllerOptions options = {}, QObject* parent = nullptr);
  ~KavrelController() override;

  // ---- Accessors ----
  std::chrono::microseconds monotonicNow() const;
  // ---- Statuses ----
  // Shows one status and notifies: the status line takes its text, and its kind decides what
  // stands for the DJ (the board's rules). Every status the app posts comes through here.
  void postStatus(const StatusNotice& notice);
  // The same without a notification; the caller notifies once it is done.
  void setStatus(const StatusNotice& notice);
  // Clears the status line and the standing result or refusal; notifies.
  void clearStatusNotice();
  const std::optional<QString>& statusNotice() const { return statusNotice_; }
  // The library's notices of a read or save that failed, was refused or set a copy aside, and of
  // the decks' failed loads, oldest first: each stays in the booth's notice band until the DJ
  // dismisses it (or its cause is mended), whatever the status line says meanwhile.
  QStringList libraryAlerts() const { return notices_.texts(NoticeHome::library); }
  // Lists `text` among the library alerts, without the status line (once: a notice listed
  // already stays where it is); notifies nobody.
  void addLibraryAlert(const QString& text);
  // A library failure that is also the status line's text; notifies.
  void postLibraryAlert(const StatusNotice& notice);
  // Takes that one alert off the list, the others and the status line staying; notifies.
  void dismissLibraryAlert(const QString& text);
  // ---- What stands for the DJ ----
  // In the band's order: the DJ's newest notice first, then the transport's, the recorder's, the
  // other actions' and the library's, each oldest first.
  std::vector<StandingNotice> standingNotices() const { return notices_.ordered(); }
  // The text of the notice that leads, while one stands.
  std::optional<QString> leadNotice() const;
  // Ends one standing notice (its text leaves the status line too); notifies.
  void dismissNotice(std::uint64_t id);
  // The action about `subject` went well (a save of that store, a take): its failures end.
  // Notifies when one stood.
  void resolveStatus(const QString& subject);
  // A standing notice of `home` that is no longer true as it reads: it reads `to` in its place
  // (and on the status line, when it was that). Notifies nobody.
  void rewriteNotice(NoticeHome home, const QString& from, const QString& to);
  // The DJ pressed a key or a button: the standing result or refusal posted no later than
  // `postedUpTo` (the newest notice id when the press came) ends. Notifies when it stood.
  void notePress(std::uint64_t postedUpTo);
  std::uint64_t lastNoticeId() const { return notices_.lastId(); }
  bool firstRunGatesEnabled() const { return firstRunGatesEnabled_; }

  ValueNotifier<std::int64_t>& frameTicks() { return *frameTicks_; }
  // Frame time stepped so far (the sum of the clamped frame deltas).
  std::chrono::microseconds runningTime() const { return runningTime_; }
  double runningSeconds() const { return static_cast<double>(runningTime_.count()) / 1e6; }

  KavrelBindings& bindings() { return *bindings_; }
  const KavrelBindings& bindings() const { return *bindings_; }
  EngineSessionController& engineSession() { return *engineSession_; }
  const EngineSessionController& engineSession() const { return *engineSession_; }
  DeckActionBus& deckActionBus() { return *bus_; }
  // Built on first use.
  TelemetryHub& telemetryHub();
  // The recorder's status, built on first use; its notice becomes the status line whenever it
  // notifies.
  RecordingStateController& recording();
  bool isRecording() { return recording().isRecording(); }
  TransportSession& transportSession();
  MixerController& mixer() { return *mixer_; }
  WaveformController& waveforms() { return *waveforms_; }
  WaveformViewController& waveformView() { return *waveformView_; }
  HardwareController& hardware() { return *hardware_; }
  // The streaming providers and whether their hub is open; it notifies on its own.
  StreamingController& streaming() { return *streaming_; }
  const StreamingController& streaming() const { return *streaming_; }
  const ControllerNeighbours& neighbours() const { return neighbours_; }
  // The library catalog: tracks, catalog ratings, watched folders, smart crates, playlists, the
  // track metadata store and the catalog saves (controller_catalog.cpp).
  ControllerCatalog& catalog() { return *catalog_; }
  const ControllerCatalog& catalog() const { return *catalog_; }
  // For services that outlive the controller's members (QObject children destroyed after them).
  std::weak_ptr<ControllerCatalog> catalogHandle() const { return catalog_; }
  // The catalog rating under a track id (0 when none).
  int starRatingForTrack(const QString& trackId) const;
  // The deck strip's stars: 1..5 on the deck; with a track also the catalog rating under its id
  // and the track metadata store's rating. Notifies; the catalog is written with its next save.
  void setStarRating(KavrelDeckId deck, int stars);

  const KavrelControllerState& state() const { return state_; }
  const std::array<KavrelDeckState, 4>& decks() const { return decks_; }
  const KavrelDeckState& deck(KavrelDeckId id) const { return decks_[static_cast<std::size_t>(deckIndex(id))]; }
  // What the deck's view shows: the deck state, except while a load asked over the track the
  // engine plays is pending. Then it is that track as the engine plays it (its title, time and
  // play state, the deck's settings) with the loading track as `loadingTrack`, until the engine
  // commits the new one. The reference stays valid; which state it names may change at a notify.
  const KavrelDeckState& shownDeck(KavrelDeckId id) const;
  // The deck state for the performance services, which write some of its fields themselves (the
  // quantize flag without an engine, the key shift, hot cues, the loop shown); each writer notifies
  // its own listeners.
  KavrelDeckState& deckForServices(KavrelDeckId id) { return deckRef(id); }
  // Smoke mode: the services neither read nor write their files.
  bool smokeModeOn() const { return smokeMode_; }
  // C, A, B, D in four-deck mode; otherwise A, B.
  std::vector<KavrelDeckId> visibleDecks() const;

  // ---- Per-frame step and telemetry mirror ----
  void stepFrame(std::chrono::microseconds delta);
  void mirrorTelemetry(const TelemetryFrame& frame);
  void tapMasterTempo();
  void nudgeMasterBpm(double delta);
  const std::deque<std::int64_t>& tapTimesMicros() const { return tapTimes_; }
  // The 31 band levels of the last spectrum poll.
  const std::vector<float>& spectrum() const { return spectrum_; }

  // ---- Deck transport ----
  void loadTrack(KavrelDeckId deck, const KavrelTrack& track);
  void cueDeck(KavrelDeckId deck);
  void togglePlayPause(KavrelDeckId deck);
  void seekDeck(KavrelDeckId deck, double seconds);
  void syncDeck(KavrelDeckId deck);
  // Switch the deck's sync on or off through the deck performance service (nothing without one);
  // neither toggles nor notifies.
  void enableSyncDeck(KavrelDeckId deck);
  void disableSyncDeck(KavrelDeckId deck);
  // Whether the routine pack service keeps the deck's sync on across a load.
  bool keepsSyncOnLoad(KavrelDeckId deck) const;
  void setTempoRatio(KavrelDeckId deck, double ratio);
  void toggleKeyLock(KavrelDeckId deck);
  // False when the transport refused (no track loaded, no engine); the transport keeps its error.
  bool toggleLoop(KavrelDeckId deck, double beats);
  void doubleLoop(KavrelDeckId deck);
  void halveLoop(KavrelDeckId deck);
  void beatJumpDeck(KavrelDeckId deck, double beats);
  void scratchDeck(KavrelDeckId deck, bool touching, double velocity);
  void toggleSlipMode(KavrelDeckId deck);
  void toggleQuantizeDeck(KavrelDeckId deck);
  void cloneDeckTo(KavrelDeckId source, KavrelDeckId target);
  void ejectDeck(KavrelDeckId deck);
  void triggerHotCue(KavrelDeckId deck, int pad);
  void shiftKeySemitones(KavrelDeckId deck, int semitones);
  void doubleHalfBeatGrid(KavrelDeckId deck, bool doubleGrid);
  void adjustBeatGridOffset(KavrelDeckId deck, double ms);
  std::vector<double> fluidWarpAnchorsForDeck(KavrelDeckId deck) const;
  void addFluidWarpAnchor(KavrelDeckId deck);
  void toggleFluidBeatgrid();
  // Hands control to the AI DJ, or back to the DJ while the auto-DJ is on or a mix runs; tells
  // the auto-DJ service and notifies once (set_actions.cpp).
  void triggerSeamlessAiTakeover();
  // The auto-DJ's write-back: whether it is on, the deck it plays and whether a mix is running.
  void setAutoDjStatus(bool on, KavrelDeckId aiDeck, bool mixing);

  // ---- Effects, stems, sampler, pattern player ----
  void toggleFxSlot(KavrelDeckId deck, int slot, std::optional<KavrelFxType> type = std::nullopt,
                    std::optional<double> wetDry = std::nullopt);
  void setStemGain(KavrelDeckId deck, KavrelStemRole role, double gain);
  void toggleStemMute(KavrelDeckId deck, KavrelStemRole role);
  void applyDeckStemIsolation(KavrelDeckId deck, const QString& preset);
  void toggleSeparateStemsMode();
  void setSeparateStemsMode(bool on);
  void triggerSamplerPad(int pad, double velocity = 1.0);
  void setSamplerMasterLevel(double level);
  void setSamplerBankMode(KavrelSamplerBankMode mode);
  void setActivePadPage(int page);
  void stopAllSamplerPads();
  void setPadMode(KavrelDeckId deck, int padMode);
  std::vector<KavrelFxPackItem> fxKitAssets() const { return state_.fxKitAssets; }
  std::vector<KavrelFxPackItem> mcVoicePacks() const { return state_.mcVoicePacks; }
  void triggerVoiceDrop(const QString& label);
  void setTalkoverMode(const QString& mode);
  void setDuckDepthDb(double depthDb);
  void setCrossfaderFusion(KavrelCrossfaderFusion mode);
  void setPatternSwing(double swing);
  void toggleStudioSequencer();
  void togglePatternMatrixCell(int lane, int step);
  void setPatternKit(KavrelPatternKit kit);
  void updateXyFxPad(bool active, double x, double y);
  std::array<bool, 8> remixSliceMuted() const { return state_.remixSliceMuted; }
  void toggleRemixSliceMute(int index);
  void toggleLiveRemixSlot(int index);
  void toggleClubMaximizer();
  // The folder that holds the shipped "assets" folder; the packs' paths are relative to it.
  const QString& assetRoot() const { return assetRoot_; }

  // ---- Next picks, board strip and talkover ----
  // The library ranked as picks to play next against the reference deck (B while B plays and A
  // does not, else A): 50 for a key compatible with the deck's (_areCamelotCompatible), 40 - 5 x
  // the BPM gap (to the nearest whole) when that gap is 4 or less, 5 per star; highest first,
  // equal scores in library order. The reference deck's own track is left out, and so, while the
  // deck tells its key, is every track of an incompatible key under the harmonic-only filter, and,
  // while it tells its BPM, every track whose BPM is unknown or further than the BPM window.
  std::vector<KavrelTrack> rankedNextPicks() const;
  // Stores the given filters (the window clamped to 2..24; a window that is not a number is
  // ignored); notifies.
  void setNextPicksFilters(std::optional<double> bpmWindow = std::nullopt, std::optional<bool> harmonicOnly = std::nullopt);
  // Plans a fresh set as an explicit request, recomputes the transition plan and notifies.
  void planFreshSet();
  // Plans the set on from the track on air (the played tracks stay out), recomputes the
  // transition plan and notifies.
  void planNextSet();
  // Shows the outcome of a set plan ("Set planned: …", "Set plan failed: … (…)") and puts its
  // line in the director log as the set director's; does not notify.
  void reportSetPlanOutcome(const StatusNotice& outcome);
  // A plan made on a worker has landed in the queue: its outcome line goes to the director log
  // and is shown while the status line still shows `statusWhenAsked`, the text it showed when
  // the plan was asked for (a later text stays, as it would have followed the plan's); then the
  // transition plan is recomputed and listeners are notified.
  void reportLandedSetPlan(const StatusNotice& outcome, const std::optional<QString>& statusWhenAsked);
  // Appends a planned slot for the track, says so on the status line ("Added \"…\" to AI Set
  // Queue (#n)"), recomputes the transition plan and notifies.
  void enqueueTrackToPlannedSet(const KavrelTrack& track);
  // The co-pilot's assistance mode. Choosing the current one does nothing; full AI switches the
  // auto-DJ on, the other modes switch it off.
  AssistanceMode assistanceMode() const;
  void setAssistanceMode(AssistanceMode mode);
  // The library's co-pilot split drawer (the library view state's); notifies.
  bool coPilotSplitShown() const;
  void toggleCoPilotSplit();

  // ---- Library view (library_view_actions.cpp) ----
  // The sort, density, version grouping and sidebar filters of the library browser; its changes
  // reach the controller's listeners too.
  LibraryViewState& libraryView() { return *libraryView_; }
  const LibraryViewState& libraryView() const { return *libraryView_; }
  // The search text, grouping, automatic groups, fits-deck filters, source playlist and vibe
  // emojis; each change notifies the controller's listeners.
  LibraryBrowseState& libraryBrowse() { return *libraryBrowse_; }
  const LibraryBrowseState& libraryBrowse() const { return *libraryBrowse_; }
  // The controller's library view cache (one per controller).
  LibraryViewCache& libraryViewCache() { return LibraryViewCache::of(*this); }
  // Everything the library view is computed from as it is now, with the mounted volumes the
  // browser knows.
  LibraryViewInputs libraryViewInputs(std::vector<ExternalMusicVolume> volumes = {}) const;
  // The library browser's rows and counts; the same object while nothing it reads changed.
  std::shared_ptr<const LibraryViewSnapshot> resolveLibraryView(std::vector<ExternalMusicVolume> volumes = {});
  // The same when it is at hand; for a large library a new one is computed in the background
  // meanwhile, the last one coming back until the view cache's `updated` (LibraryViewCache::request).
  std::shared_ptr<const LibraryViewSnapshot> requestLibraryView(std::vector<ExternalMusicVolume> volumes = {});
  // The controller's own filtered list (songs, or samples and stems with the hardware switch).
  std::vector<KavrelTrack> filteredTracks() const;
  // The rows the hardware browse and load actions walk: the last resolved view's rows, else
  // filteredTracks.
  std::vector<TrackRef> libraryBrowseRows();
  // Whether the track matches the search language text (the controller's Camelot rule: an
  // unknown key never matches a key search).
  bool matchesSearchDsl(const KavrelTrack& track, const QString& query) const;
  // Fresh automatic groups for the current mode; a selected group that is gone is cleared. Does
  // not notify.
  void rebuildAutoGroups();
  // Empties the decks holding anything but a full song and loads the first eligible songs on
  // empty decks A and B (reconcileDecks). Notifies only through the loads. With `onlyDecks` the
  // other decks are neither emptied nor filled.
  void syncDecksToRealSongs(std::optional<std::vector<KavrelDeckId>> onlyDecks = std::nullopt);
  // The start-up steps that follow the catalog once it arrives after the constructor (read in
  // the background): the automatic groups, the club USB crates, the decks, the fresh set plan
  // and the start-up discovery or analysis, in the constructor's order. Does not notify.
  void startWithArrivedLibrary();
  // "Auto-Group Genres": the genre groups when nothing groups the library, the first group
  // selected and a status line ("Auto-Grouped 40 tracks (6 Genres crates)"); notifies.
  void autoOrganizeLibrary();
  // Saves the search as a smart crate at the front of the catalog's smart crates, shows the
  // smart crate groups, saves the catalog and says so on the status line; notifies once.
  void saveCurrentSearchAsSmartCrate(const QString& name);

  // ---- Lighting, learn, recording, streaming, vinyl control, links, karaoke ----
  void toggleLightingStrobe();
  void setLightingProtocol(KavrelLightingProtocol protocol);
  // The frame request sent to the lighting bridge, as JSON text with its keys in order.
  QByteArray lightingFrameRequestJson() const;
  void openMidiLearn();
  void startMidiLearn(const QString& target);
  void bindMidiLearn(const QString& target, bool overwrite);
  void cancelMidiLearn();
  void closeMidiLearn();
  std::map<QString, int> midiLearnMappings() const { return state_.midiLearnMappings; }
  static QByteArray encodeLearnTargetJson(const QString& target);
  void toggleRecordSetArmed();
  void toggleRecording();
  void setRecordingFormat(KavrelRecordingFormat format);
  void toggleStreaming();
  void setStreamProtocol(KavrelStreamProtocol protocol);
  void setDvsPitchPlayRange(const QString& range);
  void toggleDvsSilentCue();
  void toggleDvsStickerLock();
  void captureScratchPad(KavrelDeckId deck);
  void sendScratchGesture(KavrelDeckId deck, bool moving, bool touching, double amount);
  void toggleMixPointLink();
  void toggleAbletonLink();
  void toggleKaraokeVocalMute();
  void toggleKaraokeCleanCensor();

  // ---- Transition editor and AI level matrix ----
  // (transition_actions.cpp)
  // The timeline's zoom in minutes (0 fits the whole set).
  void setTimelineZoomMinutes(int minutes);
  // Each stores the choice and asks for a new transition plan.
  void selectMixMove(KavrelMixMove move);
  void selectExitFx(KavrelExitFx fx);
  // Clamped to 1..16 bars.
  void setTransitionOverlapBars(int bars);
  // Asks the engine's transition planner for the plan from deck A into deck B with the chosen
  // move, exit effect and overlap; without an engine the plan is {"ok": false, "error":
  // "engine_unavailable"}. Does not notify.
  void recomputeTransitionPlan();
  // The last plan; the timeline editor draws its "outgoingKeys" and "incomingKeys".
  const QVariantMap& transitionPlan() const { return state_.transitionPlan; }
  // Reorders the planned set by the engine's timeline harmonizer (the slots it names first, in its
  // order, then the others in queue order), or by the harmonic polish when it gives no usable
  // answer; sets the harmonic health factor from its quality.
  void harmonizeTimelineArrangement();
  void harmonizePlannedSet() { harmonizeTimelineArrangement(); }
  // The planned set as the timeline's arrangement (project name, master BPM, one block per slot).
  QVariantMap _buildTimelineArrangementJson();
  // Swaps two planned slots; an index outside the queue or two equal ones are ignored.
  void swapTimelineSlots(int first, int second);
  // Clamped to 0.05..0.98; an index outside the points is ignored.
  void updateTimelineBezierPoint(int index, double value);
  // Up to 10 lanes.
  void addTimelineSampleLane();
  // Stores the trimmed prompt as the architect's and submits it as a booth instruction; does not
  // notify by itself.
  void runAiPromptArchitect(const QString& prompt);
  // Renders the timeline through the engine ("wav", "flac_mp3" and "mp4" on a background worker,
  // the others at once) into the private exports folder; the answer sets the export path and the
  // status line (the last answer wins; none once disposed).
  void exportTimelineAsset(const QString& label);
  // The planned set (the on-air track first) as a text tracklist, every line ending in a line feed.
  QString buildFormattedTracklist() const;
  // Sets the harmonic-match flag of every deck from its key (A and B with each other, C with A, D
  // with B).
  void _recomputeHarmonicMatches();
  void performTimelineLiveInBooth();
  // Loads the first two planned tracks on decks A and B, arms the engine's mix-point link and
  // switches to the pro booth's perform section.
  void performTimelineLive();
  // The share (0..100) of planned links whose keys match on the Camelot wheel: 100 for one slot or
  // none.
  int plannedHarmonicPercent() const;

  // ---- Screen state ----
  void setActiveSection(KavrelStudioSection section);
  void setActiveDockTab(KavrelDockTab tab);
  void setMobileFocusedDeck(KavrelDeckId deck);
  void setDualScreenMode(KavrelDualScreenMode mode);
  void setVisualizerScene(KavrelVisualizerScene scene);
  void setActiveAutomationParam(KavrelAutomationParam parameter);
  void openGridEditor(KavrelDeckId deck);
  void setCommandPaletteQuery(const QString& text);
  void openCommandPalette();
  void closeCommandPalette();
  void openOnboarding();
  void closeOnboarding();
  void openOnboardingWizard();
  void closeOnboardingWizard();
  void toggleFourDeck();
  void toggleMobileDualDeckView();
  void toggleDualScreen();
  void openMusicDiscoveryDialog();
  void closeMusicDiscoveryDialog();
  void toggleTheme();
  void toggleRailExpanded();
  void toggleCommandPalette();
  void toggleSlyPopover();
  void toggleScratchPopover();
  void toggleOverlay(KavrelOverlay overlay);
  // The set architect at `initialTab` (clamped to 0..4), the online director dialog, the expanded
  // auto-DJ workspace and its live bay, and the club USB manager.
  void openSetArchitect(int initialTab = 0);
  void closeSetArchitect();
  void openOnlineDirectorDialog();
  void closeOnlineDirectorDialog();
  void toggleAutoDjExpandedWorkspace();
  void toggleAutoDjLiveBayOpen();
  // Notifies only on a change.
  void setAutoDjLiveBayOpen(bool open);
  // Opening rebuilds the club USB crates from the library first (so does a toggle that opens).
  void openClubUsbManager();
  void closeClubUsbManager();
  void toggleClubUsbManager();
  // The club USB manager: drives, crates, player settings, export and verification.
  ClubUsbManager& clubUsb() { return *clubUsb_; }
  const ClubUsbManager& clubUsb() const { return *clubUsb_; }
  // Flips one AI performer layer; an index outside the layers is ignored.
  void toggleAiPerformerLayer(int index);
  void setLayoutMode(KavrelLayoutMode mode);
  void setFourDeckMode(bool on);
  void setDaylightTheme(bool on);
  void setMobileTab(KavrelMobileTab tab);
  void setAudioRouting(KavrelAudioRouting routing);
  void setWaveformStyle(KavrelWaveformStyle style);
  void setWaveformHeightFraction(double fraction);
  void adjustWaveformSplitByDelta(double delta, double availableHeight);
  QString stageName() const;
  void updateStageName(const QString& text);
  void completeOnboarding(const QString& stageName);
  void finishOnboardingWizard(const QString& stageName);

  // ---- Set transport and the AI DJ keys ----
  // Deck A or B plays while the auto-DJ is on or an automatic mix runs.
  bool isSetActivelyPlaying() const;
  // Paused by the DJ with planned slots left.
  bool canResumeSet() const;
  // Resumes a paused set that has slots left, else starts the planned set (planning one first
  // when nothing is planned).
  void playOrResumeSet();
  void pauseSet();
  // Stops and cues the four decks to their start and ends every automatic mix.
  void stopSet();
  // Within the first 5 s of the on-air track goes back to the previous track of the set, else
  // restarts the on-air track.
  void skipBackSet();
  void skipNextSet();
  // Mixes into planned slot `index` now (an index outside the queue does nothing).
  void triggerSlotMixNow(int index);
  // With nothing to mix into (no planned track, nothing loaded on the other deck) MIX NOW is
  // refused and says why; no status says a mix ran.
  void triggerAutoMixNow();
  // Switching on with nothing to play (no planned track once a plan was tried) is refused: AUTO
  // stays off, and so does the controller's AUTO light, and the status says why.
  void toggleAutoDj();
  // Why the auto-DJ has nothing to play: the planned queue is empty once a plan was tried (the
  // planner's failure, else that the library holds no track); none when a track is queued.
  std::optional<QString> nothingToPlay();
  // Starts the engine's own automatic set (the transition style, 20 minutes) or stops the one it
  // started; ignored once disposed or while a previous call runs.
  void toggleAutoSet();
  bool engineAutoSetActive() const { return engineAutoSetActive_; }
  void toggleAutoDjHold();
  void triggerLiveMashup();
  void toggleDropSwap();
  void setAiActionLevel(KavrelAiActionLevel level);
  // The grid editor for a deck, or closed with none.
  void openGridEditor(std::optional<KavrelDeckId> deck);
  const std::vector<KavrelDirectorLogEntry>& directorActivityLog() const { return state_.directorActivityLog; }
  friend class SetTransportSteps;
  friend class KavrelAutonomousAutoDj;

  // ---- Auto-DJ body ----
  // The planned slots with their details, a new copy on every call.
  std::vector<KavrelPlannedSlot> plannedSetQueue() const;
  // The deck's playhead as a fraction of its duration (0 without a positive duration).
  double normalizedPlayhead(KavrelDeckId deck) const;
  // Seconds until the next automatic mix on the on-air deck: 0 without a track or a positive
  // duration, else the larger of (duration − blend) and 2, less the position, never below 0.
  double secondsUntilNextMix() const;
  // The blend length without a pair decision: the chosen bars (else the transition overlap) at
  // the deck's playing tempo (60 BPM at least), within 2 s and 35 % of the track (16 s without a
  // duration).
  double blendDurationSeconds(KavrelDeckId deck) const;
  // The tracks the auto-DJ played out of the set, oldest first (a copy).
  std::vector<KavrelTrack> playedSetHistory() const { return neighbours_.autoDj->playedSetHistory(); }
  // The share of planned slots with a harmonic score of 75 or more, 0..100 (100 for one or none).
  int harmonicHealthPercent() const;
  // The set brief's summary (duration badge · BPM range · genre).
  QString setBriefSummaryLabel() const;
  // The label of the transition signature the AI director performs now, if any.
  std::optional<QString> activeTransitionSignatureLabel() const;
  void startFullAiSet();
  void startPeakFavoritesSet();
  void startClubRaveArcSet();
  // Queues the first 32 full songs of the library group on show (the view's rows, else the
  // filtered library) as hand-picked slots and starts them as a set on deck A.
  void playGroupWithAiDj();
  // Stores the brief; a new occasion whose stages were left as they were brings its own stages.
  // The selected brief's label becomes the occasion.
  void updateSetBrief(const KavrelSetBrief& brief);
  void setSelectedSetBrief(const QString& label);
  // The brief's phase stages: an index outside the list, or removing the only stage, is ignored.
  void updatePhaseStage(int index, const KavrelPhaseStage& stage);
  void removePhaseStage(int index);
  // Appends a build (after an even count) or peak stage of energy count + 6 (4..10).
  void addPhaseStage();
  // Empties the stages, keeping them for undoClearPhaseStages.
  void clearPhaseStages();
  void undoClearPhaseStages();
  void resetPhaseStages();
  bool hasClearedPhaseStagesBackup() const { return clearedPhaseStagesBackup_ && !clearedPhaseStagesBackup_->empty(); }
  void toggleOnlineDirector();
  void approvePendingMix();
  // "APPROVE" (any case) or else "AUTO"; AUTO drops a pending approval.
  void setMixAuthority(const QString& authority);
  // 0 is automatic; a positive length also sets the transition overlap (1..16 bars).
  void setBlendLengthBars(int bars);
  void applyWildPerformerPreset();
  // "LOOP", "REMIX", "DROP", "FADE" or "THROW" (any case) on the on-air deck; any other word
  // changes nothing. Logged either way, except a loop the transport refused.
  void triggerInstantLiveMove(const QString& word);
  // "LIFT", "HOLD", "DEEPER", "RESCUE" or "CLOSE" (any case); any other mode changes nothing.
  // Every mode is logged.
  void steerRoom(const QString& mode);
  // Plans a fresh set soon after the call returns (the call does not wait for it).
  void requestOnlineDirectorRefresh();
  // Stores the style the brain plans the next mixes in; the plan is not recomputed.
  void setAiTransitionStyle(KavrelTransitionStyle style);
  // Stores the trimmed venue as the crowd memory venue; blank is ignored.
  void setCrowdMemoryVenue(const QString& venue);
  // A typed booth instruction: the full path (brief, transition choices, steering, a new plan,
  // on from the on-air track while the auto-DJ is on or the on-air deck plays). Blank is ignored.
  void submitBoothWhisper(const QString& text);
  // Stores the trimmed whisper and steers the director by it without planning again. Blank is
  // ignored.
  void setBoothWhisper(const QString& text);
  // Whether two Camelot key texts mix: the same number, or the same letter one step apart on the
  // wheel (12 and 1 included). Letters compare case-sensitively; an absent or unparsable key never
  // matches.
  static bool _areCamelotCompatible(const std::optional<QString>& a, const std::optional<QString>& b);
  // 100 for identical texts, 92 for compatible keys, else 80, 68 or 54 by the distance of the
  // numbers round the wheel (54 when a number is missing).
  static int _harmonicTransitionScore(const QString& a, const QString& b);
  // Reorders the planned queue greedily by key fit from its first slot (a locked slot at the front
  // of what is left is taken next) and re-scores every moved link.
  void polishWeakHarmonicLinks();
  // The slot actions; an index outside the queue does nothing.
  void auditionSlotPfl(int index);
  void swapSlotWithAlternative(int index);
  void toggleLockSlot(int index);
  void moveSlot(int index, int offset);
  void removeSlot(int index);
  // Writes the 2-second silent placeholder WAV (the set itself is not rendered); its path, or none
  // when it could not be written.
  std::optional<QString> renderPlannedSetMixdownWav();
  void saveCurrentSetAsPlaylist(const QString& name);
  void copyTracklistToClipboard();
  void rememberCurrentSetForCrowdMemory(const QString& name, const QString& venue);
  // The saved crowd memories, newest first.
  std::vector<KavrelCrowdMemoryEntry> crowdMemories() const;
  // Takes the venue of the memory with that id and, when any of its tracks is still in the
  // library, makes them the planned queue as picked slots in order; an unknown id does nothing.
  void applyCrowdMemory(const QString& memoryId);

  // ---- Account and the first-run gates ----
  // (account_actions.cpp) The operations wait for their requests in a local event loop, so the
  // UI keeps running meanwhile; each takes `accountSessionGeneration` at its start, and one that
  // completes after the generation moved (a sign-out, another sign-in) changes nothing and gives
  // false.
  // The signed-in account's e-mail address (lower-cased and trimmed), none when signed out.
  const std::optional<QString>& accountEmail() const { return accountEmail_; }
  // The refresh token of the current session, in memory.
  const std::optional<QString>& accountRefreshToken() const { return accountRefreshToken_; }
  bool accountCodeSent() const { return accountCodeSent_; }
  bool isAccountAuthBusy() const { return accountAuthBusy_; }
  std::int64_t accountSessionGeneration() const { return accountSessionGeneration_; }
  bool isAccountSignedIn() const { return accountEmail_ && !accountEmail_->isEmpty(); }
  const AccountConfig& accountConfig() const { return accountConfig_; }
  // True when the code mail was sent.
  bool requestAccountEmailCode(const QString& email);
  // True when signed in and saved.
  bool verifyAccountEmailCode(const QString& code, const QString& email);
  // True when the account was created (signed in, or waiting for its confirmation code).
  bool signUpWithAccountPassword(const QString& email, const QString& password, const QString& stageName);
  bool signInWithAccountPassword(const QString& email, const QString& password);
  bool requestPasswordReset(const QString& email);
  // True when the session was renewed and saved.
  bool refreshAccountSession(bool silent = false);
  // Signs out, clears the stored session and drops the request to show the first-run wizard.
  void signOutAccount();
  // Saves (or, signed out, clears) the stored session; false with a notice when it could not.
  // Notifies nobody.
  bool saveAccountSession();
  // "account_session.json" in the catalog override's folder or the data folder; none without a
  // data folder of the controller's own (tests and tools keep no account on disk).
  std::optional<QString> effectiveAccountSessionPath() const { return accountSessionPath_; }
  // The sign-in screen: never while persistence is off (smoke mode); else while nobody is
  // signed in.
  bool mustShowAuthGate() const;
  // The first-run wizard: never while persistence is off or nobody is signed in; else until
  // "app.firstRun.completed" is true.
  bool mustShowOnboardingWizard() const;
  // Set by openOnboardingWizard, cleared by completing onboarding and by signing out.
  bool onboardingWizardRequested() const { return state_.onboardingWizardOpen; }

  // The start-up gate: opened once after the first drawn frame; the account's token store is
  // ready then and the stored refresh token is read.
  void completeStartupGate();
  bool startupGateOpen() const { return startupGateOpen_; }

  bool isDisposed() const { return disposed_; }
  // The files (catalog, track metadata, crates) that still could not be saved when the controller
  // was disposed; the status line then names the first.
  const std::vector<SaveFailure>& saveFailuresAtQuit() const { return saveFailuresAtQuit_; }
  // Smoke mode only: in a normal run the controller lives as long as the process.
  void dispose();

 signals:
  void changed();

 private:
  KavrelDeckState& deckRef(KavrelDeckId id) { return decks_[static_cast<std::size_t>(deckIndex(id))]; }
  void notifyListeners() {
    if (notificationHolds_ == 0) emit changed();
  }
  bool hasEngineTable() const { return bindings_->engineTable() != nullptr; }
  // The deck commands of the transport family, or a StateError without an engine.
  TransportBindings& transportOps() { return bindings_->transport(); }
  // Runs one transport operation outside the transport session; the status text of a failure.
  std::optional<QString> tryTransport(const std::function<void(TransportBindings&)>& operation);
  void retempoPlayingDecks();
  // Stops and unloads the deck in the engine and leaves its state empty (stopped, position 0, no
  // track); notifies nobody.
  void emptyDeck(KavrelDeckId id);
  // ---- A load that never reaches its deck (deck_actions.cpp) ----
  // Per deck: the track the engine held before the loads still in flight, the tracks asked for
  // since (newest last), the load point sent with the newest load, and, once the newest load has
  // failed, that the deck shows what the engine reports it holds (until the deck's next load,
  // eject or copy) and the notice that says so.
  struct DeckLoadWatch {
    std::optional<KavrelTrack> held;
    std::vector<KavrelTrack> asked;
    double loadPointS = 0;
    bool followEngine = false;
    QString alert;
    // The loads asked of the deck so far, and the one `alert` is of (its number and track): a
    // failure is known by its load, never by its words.
    std::uint64_t loads = 0;
    std::uint64_t alertLoad = 0;
    std::optional<KavrelTrack> alertTrack;
    // What `alert` says before it tells what the deck holds, and the load it says goes on: once
    // that load lands, the alert says so.
    QString alertOpening;
    std::optional<KavrelTrack> alertUnderWay;
    // The track of the deck's newest load until the engine commits it: its play, its history
    // entry and the load's followers wait for the commit (a load that fails leaves the kept
    // track as it was). Kept past a time-out, for a load that lands late.
    std::optional<KavrelTrack> landing;
    double landingLoadPointS = 0;
  };
  // The deck shows the track asked for, at its load point, before the engine has it.
  void showLoadedTrack(KavrelDeckState& d, const KavrelTrack& track, double loadPointS);
  // What a load does once the engine has the track: the play count and history, and the settings the routine pack and the deck FX give a new track (a
  // load that fails leaves the kept track's key shift, pitch, key lock, trim and sync).
  void completeTrackLoad(KavrelDeckId id, const KavrelTrack& track);
  // From the bindings: the deck shows the track of its newest load (`late` after its time-out).
  void onEngineLoadCommitted(int deck, bool late);
  // Says in the notices band which file the deck could not load, why, and what the deck holds
  // instead; from now on the deck follows the engine. Notifies.
  void reportLoadFailure(KavrelDeckId id, const DeckLoadFailure& failure, const DeckTelemetry& t);
  // The track of the load the engine is still making for the deck, when one is pending.
  std::optional<KavrelTrack> loadUnderWay(KavrelDeckId id) const;
  // Puts on the deck the track the engine reports (a track of this deck's loads, of another deck
  // or of the library), or empties it; true when the deck changed. Notifies nobody.
  bool followEngineTrack(KavrelDeckId id, const DeckTelemetry& t);
  std::optional<KavrelTrack> knownTrack(KavrelDeckId id, const QString& nativeTrackId) const;
  static void rememberAsked(DeckLoadWatch& watch, const KavrelTrack& track);
  // Takes the deck's watch off the engine and its failure notice out of the band.
  void endLoadWatch(KavrelDeckId id);
  std::array<DeckLoadWatch, 4> loadWatch_;
  // Per deck while a load over the track the engine plays is pending: that track as the engine
  // plays it (shownDeck). Follows the bindings' record and the engine's telemetry.
  std::array<std::optional<KavrelDeckState>, 4> heard_;
  void refreshHeardDeck(std::size_t index);
  void refreshLightingFrame();
  void sendPatternPlayer();
  void sendPatternMatrix(double onLevel);
  void applyVocalMute(bool muted);
  void initFxAndVoicePacks();
  void requestWaveform(const KavrelTrack& track);
  // A waveform became ready: while the auto-DJ is on, deck A or B playing that file jumps past
  // its silent intro (auto_dj_actions.cpp).
  void onWaveformReady(const QString& filePath, const std::shared_ptr<const KwvfData>& data);
  // The account members (account_actions.cpp).
  bool completeSupabaseSignIn(const QString& accessToken, const QString& email, const std::optional<QString>& refreshToken,
                              const std::optional<QString>& preferredStageName, bool silent, std::int64_t generation);
  void loadAccountSession(QFuture<void> ready);
  QVariantMap postAccount(const QString& url, const QVariantMap& body, bool withKey);
  void setAccountNotice(const StatusNotice& notice);
  // Sets the refusal text, notifies, gives false.
  bool refuseAccount(const QString& text);
  // Sets the busy flag and the progress text, notifies.
  void beginAccountRequest(const QString& progress);
  // Clears the busy flag and notifies (unless disposed); gives `result`.
  bool endAccountRequest(bool result);
  // Ends a code verification or password sign-in by its reply.
  bool finishSessionReply(const QVariantMap& reply, const QString& email, std::int64_t generation,
                          const QString& fallbackError, const std::optional<QString>& preferredStageName = std::nullopt);
  // Sets the password and stage name typed at sign-up with the session a code opened; what could
  // not be set, said as the end of the sign-in's notice (empty when all was).
  QString setSignedUpValues(const QString& accessToken, const PendingSignUp::Typed& typed, std::int64_t generation);
  bool accountMoved(std::int64_t generation) const { return disposed_ || accountSessionGeneration_ != generation; }
  // The auto-DJ body's helpers (auto_dj_actions.cpp).
  // Puts a line at the front of the director activity log (at most 80 kept); does not notify.
  void appendDirectorLog(const QString& source, const QString& text);
  // The auto-DJ's own loads (its cards, the set's steps) run inside one of these; any other load
  // is the DJ's.
  struct AutoDjLoad {
    explicit AutoDjLoad(KavrelController& c) : c_(c) { ++c_.autoDjLoads_; }
    ~AutoDjLoad() { --c_.autoDjLoads_; }
    AutoDjLoad(const AutoDjLoad&) = delete;
    AutoDjLoad& operator=(const AutoDjLoad&) = delete;
    KavrelController& c_;
  };
  int autoDjLoads_ = 0;
  // Per deck: its last load was the DJ's (made outside an AutoDjLoad).
  std::array<bool, 4> handLoaded_{};
  // The answer of a MIX NOW whose mix waits for its card to land: told once the mix runs, never
  // when the card's failure calls the mix off.
  std::optional<QString> mixNowAnswer_;
  // The auto-DJ is about to load its card over the deck `id`: when the deck holds, stopped, a track
  // the DJ loaded, the notice that says it was not kept, and why (else none).
  std::optional<QString> handLoadGivesWay(KavrelDeckId id, const KavrelTrack& card) const;
  void playPlannedPresetSet();
  HardwareAppActions bindHardwareActions();
  // `deferLargePlan`: the set plan of a library above 500 tracks waits 80 ms (the constructor's
  // start, before the first frame); else it is made at once, without a notification.
  void armStartupWork(bool deferLargePlan = true);
  // A wholesale change of the library (the maintenance service's handler): replaces the tracks
  // and whatever else the change carries, rebuilds the automatic groups, reconciles the decks,
  // plans a fresh set, shows the change's status text, saves the catalog when asked (not while
  // persistence is off) and notifies once. Ignored once disposed.
  void applyCrateMutation(const CrateMutation& mutation);
  void traceDispose(const char* step) {
    if (disposeTrace_) disposeTrace_(QString::fromLatin1(step));
  }

  QElapsedTimer clock_;
  std::optional<std::chrono::microseconds> stoppedAt_;
  bool autoStartTicker_;
  bool firstRunGatesEnabled_;
  // The start-up discovery and analysis are allowed (the constructor's option).
  bool autoDiscoverOnEmpty_ = true;
  std::shared_ptr<KavrelBindings> bindings_;
  std::unique_ptr<DeckActionBus> bus_;
  std::unique_ptr<EngineSessionController> engineSession_;
  std::unique_ptr<TelemetryHub> hub_;
  std::unique_ptr<RecordingStateController> recording_;
  std::unique_ptr<TransportSession> transport_;
  std::unique_ptr<ValueNotifier<std::int64_t>> frameTicks_;
  std::array<KavrelDeckState, 4> decks_{KavrelDeckState(KavrelDeckId::a), KavrelDeckState(KavrelDeckId::b),
                                        KavrelDeckState(KavrelDeckId::c), KavrelDeckState(KavrelDeckId::d)};
  std::unique_ptr<NativeMixerPort> mixerPort_;
  std::unique_ptr<MixerController> mixer_;
  std::unique_ptr<WaveformController> waveforms_;
  std::unique_ptr<WaveformViewController> waveformView_;
  ControllerNeighbours neighbours_;
  std::shared_ptr<ControllerCatalog> catalog_;
  std::function<int()> showmanLockMode_;
  std::function<std::optional<QString>()> streamingUnavailableReason_;
  std::function<std::int64_t()> wallClockMicros_;
  QString assetRoot_;
  QString dataFolder_;
  KavrelControllerState state_;
  std::optional<QString> statusNotice_;
  NoticeBoard notices_;
  // The recorder's last notice taken in: the same one again is no news.
  std::optional<QString> recordingNoticeSeen_;
  void followRecording();
  std::vector<SaveFailure> saveFailuresAtQuit_;
  std::chrono::microseconds runningTime_{0};
  FrameCadence meterCadence_{std::chrono::milliseconds(33)};
  FrameCadence stepCadence_{std::chrono::milliseconds(112)};
  bool meterDue_ = true;
  std::deque<std::int64_t> tapTimes_;
  std::vector<float> spectrum_;
  bool disposed_ = false;
  std::optional<QString> accountEmail_;
  std::optional<QString> accountRefreshToken_;
  bool accountCodeSent_ = false;
  bool accountAuthBusy_ = false;
  std::int64_t accountSessionGeneration_ = 0;
  AccountConfig accountConfig_;
  std::shared_ptr<AccountTokenStore> accountTokens_;
  std::optional<QString> accountSessionPath_;
  // The password and stage name typed at the last sign-up, until a code's session sets them.
  PendingSignUp accountSignUp_;
  std::shared_ptr<QPromise<void>> tokenStoreReady_;
  bool smokeMode_ = false;
  bool startupGateOpen_ = false;
  std::unique_ptr<HardwareController> hardware_;
  std::unique_ptr<StreamingController> streaming_;
  std::function<void(const QString&)> disposeTrace_;

  // ---- Transition editor ----
  std::function<QVariantMap(const QVariantMap&)> transitionPlanner_;
 public:
  // ---- Services built with the controller ----
  // The engine's feature registry as read at construction.
  const FeatureAvailabilityService& featureAvailability() const { return *featureAvailability_; }
  // The controller devices the user accepted (loaded by the hardware session's start).
  AcceptedDevicesStore& acceptedDevices() { return *acceptedDevices_; }
  SetPlanSession& setPlanner() { return *setPlanner_; }
  // The cue plans armed for decks A and B and the load points they leave.
  AutoCuePlans& cuePlans() { return cuePlans_; }
  SettingsService& settings() { return *settings_; }
  // The library's maintenance service: every wholesale change of the library reaches the
  // controller through it.
  LibraryMaintenanceService& libraryMaintenance() { return *libraryMaintenance_; }
  // ---- Music discovery and import (discovery_actions.cpp) ----
  MusicDiscoveryService& musicDiscovery() { return *musicDiscovery_; }
  bool isDiscoveringMusic() const { return musicDiscovery_->isDiscoveringMusic(); }
  QStringList discoveredSourceSummaries() const { return musicDiscovery_->discoveredSourceSummaries(); }
  MusicDiscoveryProgress musicDiscoveryProgress() const { return musicDiscovery_->progress(); }
  // Scans and merges what it finds into the library; the number of new songs.
  QFuture<int> discoverAllUserMusic(bool includeExternalVolumes, const QStringList& explicitRoots = {},
                                    bool includeDownloads = false, bool runAnalysis = true);
  // The chooser for a folder or a file, then the import of the choice (loaded onto the deck when
  // one is given).
  QFuture<void> pickLocalAudioViaNativeDialog(bool folder = false, std::optional<KavrelDeckId> loadIntoDeck = std::nullopt);
  QFuture<int> importAudioFilePaths(const QStringList& paths, std::optional<KavrelDeckId> deck = std::nullopt);
  // ---- Bulk track analysis ----
  LibraryAnalysisService& libraryAnalysis() { return *libraryAnalysis_; }
  const LibraryAnalysisService& libraryAnalysis() const { return *libraryAnalysis_; }
  // Analyses the unanalysed library tracks (every track when `forceReanalyze`); completes when
  // the run ends. A run going on is only resumed when paused.
  QFuture<void> analyzeAllLibraryTracks(bool forceReanalyze = false);
  bool isAnalyzingLibrary() const;
  // Removes every sample, stem and non-song from the library, the planned set and the decks;
  // the number removed (the status line tells it).
  int purgeSampleAndDemoTracks();
  int unanalyzedTrackCount() const;
  // The tracks the library catalog file keeps: never those of a mounted routine pack.
  std::vector<KavrelTrack> persistedCatalogTracks() const {
    return neighbours_.routinePacks ? neighbours_.routinePacks->persistedCatalogTracks() : neighbours_.library->tracks();
  }
  // The AI action director, built on first use by the neighbours' factory (never during
  // construction unless one was given); none without a director or a factory, or once disposed.
  DirectorPort* aiActionDirector();
  bool hasAiActionDirector() const { return neighbours_.director != nullptr; }
  // The deck state for the director's writes (slip, loop, stems, effect slots).
  KavrelDeckState& mutableDeck(KavrelDeckId id) { return deckRef(id); }
  // The application data folder (the AI level matrix file lives in it).
  const QString& dataFolder() const { return dataFolder_; }
  // The transition brain's memory of this controller's night, made by the brain on first use.
  std::shared_ptr<ProDjSessionState>& proDjSessionSlot() { return proDjSession_; }
  // The folder of the club USB export's temporary library database: made on first call
  // ("kavrel_crate_" and a unique suffix in the system's temporary folder) and deleted by dispose;
  // FileSystemError when it cannot be made.
  QString ensureCrateDbTempDir();
  const std::optional<QString>& crateDbTempDir() const { return crateDbTempDir_; }

 private:
  std::unique_ptr<FeatureAvailabilityService> featureAvailability_;
  std::shared_ptr<AcceptedDevicesStore> acceptedDevices_;
  std::unique_ptr<SetPlanSession> setPlanner_;
  AutoCuePlans cuePlans_;
  std::optional<std::vector<KavrelPhaseStage>> clearedPhaseStagesBackup_;
  DirectorFactory makeDirector_;
  std::optional<QString> crateDbTempDir_;
  std::unique_ptr<SettingsService> settings_;
  std::unique_ptr<LibraryMaintenanceService> libraryMaintenance_;
  std::unique_ptr<ClubUsbManager> clubUsb_;
  std::unique_ptr<MusicDiscoveryService> musicDiscovery_;
  std::unique_ptr<LibraryAnalysisService> libraryAnalysis_;
  std::unique_ptr<LibraryViewState> libraryView_;
  std::unique_ptr<LibraryBrowseState> libraryBrowse_;
  // Holds back the library state's notifications while an action notifies once itself.
  bool holdLibraryNotifications_ = false;
  // While above 0 the listeners are not told; a wholesale change of the library (which loads
  // decks on the way) tells them once at its end.
  int notificationHolds_ = 0;
  std::shared_ptr<void> cratesSubscription_;
  std::shared_ptr<ProDjSessionState> proDjSession_;
  bool engineAutoSetActive_ = false;
  bool autoSetToggleBusy_ = false;
};

}  // namespace kavrel::app
