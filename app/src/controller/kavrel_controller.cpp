// Construction, accessors and disposal of the central controller.
#include "controller/kavrel_controller.h"

#include "autodj/setplan/auto_cue_generator.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <utility>

#include "controller/controller_catalog.h"
#include "library/catalog/catalog_files.h"
#include "controller/library_analysis_service.h"
#include "copilot/assistance_copilot_service.h"
#include "copilot/copilot_port.h"
#include "crates/tools/library_tools_port.h"
#include "crates/club_usb/club_usb_manager.h"
#include "ffi/feature_bindings.h"
#include "hardware/ble_midi_controller.h"
#include "hardware/native_hardware_port.h"
#include "state/accepted_devices_store.h"
#include "controller/service_settings_writer.h"
#include "settings/settings_service.h"
#include "settings/settings_store.h"
#include "settings/tabs/appearance_account_settings.h"
#include "state/stores/durable_file.h"
#include "library/catalog/track_metadata_store.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace kavrel::app {

namespace {

// An auto-DJ or start-up port left empty is the controller without a planned set until
// `makePlannedSet` builds one; library tools left empty (and not built) are the controller's
// library tools service. The co-pilot port left empty is served by the controller's co-pilot service, the
// director is built on first use, the routine pack service while the controller is built, the
// library is the controller's catalog and the settings port follows the settings service, so none
// of them is filled here.
// What the DJ must know of a settings file the start could not use: which file, where it is now
// and what is back to its default. None when it was read whole.
std::optional<QString> settingsStartNotice(const SettingsStore& store) {
  const QString file = QDir::toNativeSeparators(store.path());
  const QString folder = QDir::toNativeSeparators(QFileInfo(store.path()).absolutePath());
  if (const std::optional<QString>& why = store.loadFailure())
    return QStringLiteral("Settings file %1 could not be read (%2): it is left as it is and nothing is saved over it in "
                          "this run; every setting is at its default, the stage name and the Getting Started Wizard too")
        .arg(file, *why);
  const SettingsLoadNotice& notice = store.loadNotice();
  if (notice.corruptFileName)
    return QStringLiteral("Settings file %1 could not be read: it was set aside as %2 in %3, and every setting is back "
                          "to its default, the stage name and the Getting Started Wizard too")
        .arg(file, *notice.corruptFileName, folder);
  if (!notice.resetKeys.isEmpty())
    return QStringLiteral("Settings file %1 held values that could not be used; back to their defaults: %2")
        .arg(file, notice.resetKeys.join(QStringLiteral(", ")));
  return std::nullopt;
}

ControllerNeighbours completed(ControllerNeighbours n) {
  if (!n.makeLibraryTools && !n.libraryTools) n.makeLibraryTools = ProLibraryEditToolsPort::factory();
  if (!n.autoDj || !n.startup) {
    auto none = std::make_shared<PlannedSetPort>();
    if (!n.autoDj) n.autoDj = none;
    if (!n.startup) n.startup = none;
  }
  return n;
}

}  // namespace

KavrelController::KavrelController(KavrelControllerOptions options, QObject* parent)
    : QObject(parent),
      autoStartTicker_(options.autoStartTicker),
      firstRunGatesEnabled_(!options.smokeMode),
      autoDiscoverOnEmpty_(options.autoDiscoverOnEmpty),
      neighbours_(completed(std::move(options.neighbours))),
      showmanLockMode_(std::move(options.showmanLockMode)),
      streamingUnavailableReason_(std::move(options.streamingUnavailableReason)),
      wallClockMicros_(std::move(options.wallClockMicros)),
      assetRoot_(options.assetRoot.isEmpty()
                     ? QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/kavreldj"))
                     : options.assetRoot) {
  clock_.start();
  smokeMode_ = options.smokeMode;
  dataFolder_ =
      options.dataFolder.isEmpty() ? QDir::temp().absoluteFilePath(QStringLiteral("kavreldj")) : options.dataFolder;
  const QString& dataFolder = dataFolder_;
  NativeLoader hardwareLoader = options.bindings.nativeLoader.value_or(NativeLoader());
  NativeLoader planLoader = hardwareLoader;
  disposeTrace_ = std::move(options.disposeTrace);
  transitionPlanner_ = std::move(options.transitionPlanner);
  makeDirector_ = std::move(neighbours_.makeDirector);
  frameTicks_ = std::make_unique<ValueNotifier<std::int64_t>>(0);
  bindings_ = std::make_shared<KavrelBindings>(std::move(options.bindings));
  bindings_->setLoadCommittedHandler([this](int deck, bool late) { onEngineLoadCommitted(deck, late); });
  clubUsb_ = std::make_unique<ClubUsbManager>(ClubUsbManagerHost{
      bindings_.get(), [this] { return &neighbours_.library->tracks(); },
      [this] { notifyListeners(); },
      [this] { return ensureCrateDbTempDir(); }});
  bus_ = std::make_unique<DeckActionBus>([this] { return monotonicNow(); });

  // The library catalog and the track metadata store. Without a data folder of its own (tests,
  // tools) and without an override the catalog is kept in memory: the shared fallback folder is
  // never written.
  ControllerCatalogOptions catalogOptions;
  catalogOptions.catalogPathOverride = options.libraryCatalogPathOverride;
  catalogOptions.dataFolder = options.dataFolder;
  catalogOptions.crateDbPath = options.crateDbPath;
  catalogOptions.libraryLock = std::move(options.libraryLock);
  catalogOptions.trackMetadataPath = options.trackMetadataPath;
  catalogOptions.smokeMode = smokeMode_;
  catalogOptions.loader = planLoader;
  catalogOptions.ensureCuesAndSections = [](KavrelTrack track) { return AutoCueGenerator::ensureCuesAndSections(track); };
  catalogOptions.backgroundStartRead = std::move(options.backgroundStartRead);
  catalog_ = std::make_shared<ControllerCatalog>(*this, std::move(catalogOptions));
  if (!neighbours_.library) neighbours_.library = catalog_;
  // The library view state; the browse half's groups are built over the library and the
  // catalog's smart crates with the controller's search test.
  libraryView_ = std::make_unique<LibraryViewState>();
  libraryBrowse_ = std::make_unique<LibraryBrowseState>();
  libraryBrowse_->setAutoGroupBuilder([this](KavrelLibraryGroupMode mode) {
    return buildAutoGroups(
        neighbours_.library->tracks(), catalog_->smartCrates(),
        [this](const KavrelTrack& track, const QString& query) { return matchesSearchDsl(track, query); }, mode);
  });
  auto libraryStateChanged = [this] {
    if (!disposed_ && !holdLibraryNotifications_) notifyListeners();
  };
  connect(libraryView_.get(), &LibraryViewState::changed, this, libraryStateChanged);
  connect(libraryBrowse_.get(), &LibraryBrowseState::changed, this, libraryStateChanged);

  // The engine's feature registry, read once.
  featureAvailability_ = std::make_unique<FeatureAvailabilityService>(
      FeatureAvailabilityService::fromJson(NativeFeatureAvailabilityPort::fromBindings(*bindings_).registryJson()));

  std::unique_ptr<EngineSessionPort> port = options.sessionPort
                                                ? options.sessionPort(bindings_)
                                                : std::make_unique<BindingsEngineSessionPort>(bindings_);
  engineSession_ = std::make_unique<EngineSessionController>(
      std::move(port), [this](const StatusNotice& n) { postStatus(n); }, std::move(options.reactivateAudioSession));
  HardwareControllerOptions hardwareOptions;
  // The presets are looked up beside the executable whose libraries the session opens.
  const QString hardwareExecutableDir = hardwareLoader.executableDir();
  hardwareOptions.port = createHardwarePort(*bindings_, std::move(hardwareLoader));
  hardwareOptions.actions = bindHardwareActions();
  hardwareOptions.postStatus = [this](const StatusNotice& n) { postStatus(n); };
  hardwareOptions.engineRunning = [this] { return engineSession_->isRunning(); };
  // The accepted devices start as an empty list; the hardware session's start reads the file.
  acceptedDevices_ = std::make_shared<AcceptedDevicesStore>(dataFolder);
  hardwareOptions.acceptedDevices = acceptedDevices_;
  hardwareOptions.presetsDir = [hardwareExecutableDir] { return resolveControllerPresetsDir(hardwareExecutableDir); };
  if (!options.smokeMode) hardwareOptions.ble = &BleMidiController::instance();
  hardware_ = std::make_unique<HardwareController>(std::move(hardwareOptions));
  // Without a given source the showman lock is the controller session's.
  if (!showmanLockMode_) showmanLockMode_ = [this] { return hardware_->showmanLockMode().value_or(0); };

  WaveformControllerOptions waveformOptions;
  KavrelBindings* b = bindings_.get();
  waveformOptions.engineLoaded = [b] { return b->engineTable() != nullptr; };
  waveformOptions.worker = options.waveformWorker ? options.waveformWorker : std::make_shared<WaveformWorker>();
  waveformOptions.dataFolder = dataFolder;
  waveformOptions.postStatus = [this](const StatusNotice& n) { postStatus(n); };
  waveformOptions.deckTrackPaths = [this] {
    QStringList paths;
    for (const KavrelDeckState& d : decks_)
      if (d.track) paths.append(d.track->assetPath);
    return paths;
  };
  waveforms_ = std::make_unique<WaveformController>(std::move(waveformOptions));

  engineSession_->start();

  // The set planner: the engine's when its library is loaded, else one that answers
  // "engine_unavailable"; its night comes from the current set brief.
  std::shared_ptr<SetPlanPort> planPort = options.setPlanPort;
  if (!planPort) {
    if (hasEngineTable())
      planPort = std::make_shared<NativeSetPlanPort>(std::move(planLoader));
    else
      planPort = std::make_shared<UnboundSetPlanPort>();
  }
  setPlanner_ = std::make_unique<SetPlanSession>(std::make_shared<SetPlanService>(std::move(planPort)), [this] {
    return SetPlanBriefAdapter::nightFromBrief(state_.setBrief);
  });
  // The planned set over that session, when the services build one; it then serves the planned
  // queue of the auto-DJ and start-up ports.
  if (PlannedSetFactory makePlannedSet = std::exchange(neighbours_.makePlannedSet, {})) {
    std::shared_ptr<PlannedSetPort> plannedSet = makePlannedSet(*this);
    neighbours_.autoDj = plannedSet;
    neighbours_.startup = plannedSet;
  }

  waveforms_->addReadyListener([this](const QString& filePath, const std::shared_ptr<const KwvfData>& data) {
    onWaveformReady(filePath, data);
  });
  connect(engineSession_.get(), &EngineSessionController::changed, hardware_.get(), &HardwareController::engineChanged);
  connect(engineSession_.get(), &EngineSessionController::changed, this, [this] {
    if (disposed_) return;
    if (hub_) hub_->setStatus(engineSession_->status());
    notifyListeners();
  });
  // Every wholesale change of the library reaches the controller through its maintenance service.
  libraryMaintenance_ = std::make_unique<LibraryMaintenanceService>(this);
  libraryMaintenance_->onCrateMutation = [this](const CrateMutation& mutation) { applyCrateMutation(mutation); };
  // The library tools (play history and the playback-rate watch).
  if (LibraryToolsFactory makeLibraryTools = std::exchange(neighbours_.makeLibraryTools, {}); !neighbours_.libraryTools)
    neighbours_.libraryTools = makeLibraryTools(*this);
  musicDiscovery_ = std::make_unique<MusicDiscoveryService>(*this, std::move(options.musicDiscovery));
  libraryAnalysis_ = std::make_unique<LibraryAnalysisService>(*this, std::move(options.trackAnalyzer));
  // The routine pack service; smoke mode runs without one.
  RoutinePackFactory makeRoutinePacks = std::move(neighbours_.makeRoutinePacks);
  neighbours_.makeRoutinePacks = {};
  if (smokeMode_) {
    neighbours_.routinePacks.reset();
  } else if (!neighbours_.routinePacks) {
    if (makeRoutinePacks) neighbours_.routinePacks = makeRoutinePacks(*this);
  }
  (void)recording();

  mixerPort_ = std::make_unique<NativeMixerPort>(*bindings_);
  mixer_ = MixerController::forController(*this, *mixerPort_,
                                          std::make_shared<MixerFeedback>(NativeMixerPort::feedback(telemetryHub())),
                                          &decks_);
  if (!neighbours_.coPilot)
    neighbours_.coPilot = std::make_shared<AssistanceCoPilotPort>(AssistanceCoPilotService::of(*this));
  // The crate service (it reads the catalog's tracks, playlists and smart crates).
  CratesFactory makeCrates = std::move(neighbours_.makeCrates);
  neighbours_.makeCrates = {};
  if (!neighbours_.crates && makeCrates) neighbours_.crates = makeCrates(*this);
  // A change of the crates (the active one included) changes what the library shows.
  if (neighbours_.crates)
    cratesSubscription_ = neighbours_.crates->onChanged([this] {
      if (!disposed_) notifyListeners();
    });
  // The deck performance service (it listens to the mixer's channels).
  DeckFxFactory makeDeckFx = std::move(neighbours_.makeDeckFx);
  neighbours_.makeDeckFx = {};
  if (!neighbours_.deckFx && makeDeckFx) neighbours_.deckFx = makeDeckFx(*this);
  // The performance pads service (it registers its pad forwards with the routine pack service).
  PerformancePadsFactory makePerformancePads = std::move(neighbours_.makePerformancePads);
  neighbours_.makePerformancePads = {};
  if (!neighbours_.performancePads && makePerformancePads) neighbours_.performancePads = makePerformancePads(*this);
  // A director handed in is the controller's from now on; otherwise one is built on first use.
  if (neighbours_.director) DirectorPort::attachToMixer(mixer_.get(), neighbours_.director.get());
  waveformView_ = std::make_unique<WaveformViewController>([this]() -> std::optional<double> {
    if (!hub_) return std::nullopt;
    const Reading<double>& bpm = hub_->master().value().masterBpm;
    return bpm.hasValue() ? std::optional<double>(bpm.value()) : std::nullopt;
  });
  telemetryHub().setStatus(engineSession_->status());
  initFxAndVoicePacks();

  // The persisted library (not in smoke mode: nothing is read from the data folder then), with
  // the report of the streamed previews it removed.
  if (!neighbours_.persistedLibrary) neighbours_.persistedLibrary = catalog_;
  LegacyCleanupReport cleanupReport;
  if (!smokeMode_) cleanupReport = neighbours_.persistedLibrary->loadPersistedLibrarySync(*neighbours_.library);
  // A catalog that no load reads (smoke mode, or the library loaded by another port) has nothing
  // to wait for before it saves.
  if (smokeMode_ || neighbours_.persistedLibrary != catalog_) catalog_->loadNotNeeded();

  // The streaming providers take their states from the engine's feature registry; the files that
  // earlier versions kept for streaming are removed once, after the first frame. It notifies on
  // its own: the workspace listens to it beside the controller.
  streaming_ = std::make_unique<StreamingController>(
      *featureAvailability_, true, cleanupReport,
      options.streamingSupportDirectory.isEmpty() ? dataFolder : options.streamingSupportDirectory);

  // The settings, beside the catalog when its path is given. Smoke mode keeps nothing in the data
  // folder, and without a data folder of its own (tests, tools) the shared fallback folder is not
  // used for them either: the settings then live in a temporary folder that disposal deletes.
  SettingsServiceOptions settingsOptions;
  settingsOptions.tabBuilders = {&buildAppearanceAccountSettings};
  settingsOptions.controllers.add(engineSession_.get())
      .add(hardware_.get())
      .add(mixer_.get())
      .add(waveforms_.get())
      .add(waveformView_.get())
      .add(&telemetryHub())
      .add(streaming_.get());
  settingsOptions.engineSession = engineSession_.get();
  const QString catalogOverride = options.libraryCatalogPathOverride.trimmed();
  settingsOptions.temporaryFolder = smokeMode_ || (options.dataFolder.isEmpty() && catalogOverride.isEmpty());
  settingsOptions.dataFolder = dataFolder;
  if (!catalogOverride.isEmpty()) settingsOptions.baseFolder = QFileInfo(catalogOverride).absolutePath();
  settings_ = SettingsService::forApp(std::move(settingsOptions));
  if (!neighbours_.settings) neighbours_.settings = std::make_shared<ServiceSettingsWriter>(*settings_);
  // Told on the first screen, the wizard's too, and standing until the DJ dismisses it.
  if (const std::optional<QString> told = settingsStartNotice(settings_->store())) {
    statusNotice_ = *told;
    notices_.post(StatusNotice{*told, StatusKind::failure}, NoticeHome::action, false);
  }

  // The account: the stored address is known at once, so that the first build of the root
  // screen sees it; the token is read once the token store is ready (after the first frame).
  accountConfig_ = options.accountConfig ? *options.accountConfig : AccountConfig::load(QCoreApplication::applicationDirPath());
  accountTokens_ = std::make_shared<AccountTokenStore>(options.accountSecrets ? options.accountSecrets
                                                                              : std::make_shared<KeychainSecretStore>());
  if (!smokeMode_ && !catalogOverride.isEmpty())
    accountSessionPath_ = QFileInfo(catalogOverride).absolutePath() + QStringLiteral("/account_session.json");
  else if (!smokeMode_ && !options.dataFolder.isEmpty())
    accountSessionPath_ = options.dataFolder + QStringLiteral("/account_session.json");
  tokenStoreReady_ = std::make_shared<QPromise<void>>();
  tokenStoreReady_->start();
  loadAccountSession(tokenStoreReady_->future());
  rebuildAutoGroups();
  clubUsb_->initDefaults();
  syncDecksToRealSongs();
  if (!smokeMode_) hardware_->start();
  armStartupWork();
  if (cleanupReport.removedRows > 0)
    setStatus(StatusNotice{
        QStringLiteral("Removed %1 streamed previews that had been stored as tracks.").arg(cleanupReport.removedRows),
        StatusKind::progress});
}

void KavrelController::applyCrateMutation(const CrateMutation& mutation) {
  if (disposed_) return;
  LibraryPort& library = *neighbours_.library;
  StartupPort& startup = *neighbours_.startup;
  // The decks loaded on the way notify nobody: the change notifies once, at its end.
  struct Hold {
    int& holds;
    explicit Hold(int& h) : holds(h) { ++holds; }
    ~Hold() { --holds; }
  };
  std::optional<Hold> hold(std::in_place, notificationHolds_);
  const CrateMutationOptions& o = mutation.options;
  library.replaceTracks(mutation.tracks);
  if (o.ratings) library.replaceCatalogRatings(*o.ratings);
  if (o.playlistTrackIds) {
    // Only saved playlists take new track ids: an entry for any other id creates nothing.
    std::vector<KavrelSavedPlaylist> playlists = library.savedPlaylists();
    bool matched = false;
    for (KavrelSavedPlaylist& playlist : playlists) {
      const auto entry = o.playlistTrackIds->find(playlist.id);
      if (entry == o.playlistTrackIds->end()) continue;
      playlist.trackIds = entry->second;
      matched = true;
    }
    if (matched) library.replaceSavedPlaylists(playlists);
  }
  if (o.watchedFolders) library.replaceWatchedFolders(*o.watchedFolders);
  rebuildAutoGroups();
  syncDecksToRealSongs();
  if (!library.tracks().empty()) startup.planFreshSet(false);
  // Smoke mode keeps nothing in the data folder.
  const bool save = mutation.persist && !smokeMode_;
  if (save) library.savePersistedLibrary();
  if (o.statusMessage)
    setStatus(StatusNotice{save ? catalog_->withUnsavedChangeNotice(*o.statusMessage) : *o.statusMessage, StatusKind::result});
  hold.reset();
  notifyListeners();
}

void KavrelController::startWithArrivedLibrary() {
  if (disposed_) return;
  rebuildAutoGroups();
  clubUsb_->rebuildCrates();
  syncDecksToRealSongs();
  // The window is up by now: the plan is made at once, and the caller's notification shows it.
  armStartupWork(false);
}

void KavrelController::armStartupWork(bool deferLargePlan) {
  StartupPort& startup = *neighbours_.startup;
  const std::size_t trackCount = neighbours_.library->tracks().size();
  // A fresh set plan: at once for a library of up to 500 tracks, 80 ms later for a larger one
  // (and then only while nothing is planned yet), so that the first frame comes first.
  // A large library's plan is made on a worker and shows when it lands.
  if (trackCount > 0 && (trackCount <= 500 || !deferLargePlan)) {
    startup.planFreshSetInBackground(false);
  } else if (trackCount > 500) {
    QTimer::singleShot(80, this, [this] {
      if (disposed_ || !neighbours_.startup->plannedQueueEmpty()) return;
      neighbours_.startup->planFreshSetInBackground(true);
      notifyListeners();
    });
  }
  recomputeTransitionPlan();

  // Start-up discovery or analysis, for a signed-in account past the first run.
  if (!autoDiscoverOnEmpty_ || smokeMode_) return;
  const bool signedIn = accountEmail_ && !accountEmail_->isEmpty();
  const QVariant completed = neighbours_.settings->value(QStringLiteral("app.firstRun.completed"));
  const bool firstRunDone = completed.typeId() == QMetaType::Bool && completed.toBool();
  if (!signedIn || !firstRunDone || catalog_->hydrating()) return;
  if (trackCount == 0) {
    QTimer::singleShot(220, this, [this] {
      if (disposed_ || !neighbours_.library->tracks().empty() || isDiscoveringMusic()) return;
      (void)discoverAllUserMusic(true);
    });
    return;
  }
  const QStringList volumes = libraryMaintenance_->unindexedExternalVolumes();
  if (!volumes.isEmpty()) {
    QTimer::singleShot(280, this, [this, volumes] {
      if (disposed_ || isDiscoveringMusic()) return;
      (void)discoverAllUserMusic(true, volumes);
    });
    return;
  }
  const int unanalysed = unanalyzedTrackCount();
  if (unanalysed >= 1 && unanalysed <= 250) {
    QTimer::singleShot(350, this, [this] {
      if (disposed_ || unanalyzedTrackCount() <= 0 || isAnalyzingLibrary()) return;
      (void)analyzeAllLibraryTracks();
    });
  }
}

QFuture<void> KavrelController::analyzeAllLibraryTracks(bool forceReanalyze) {
  return libraryAnalysis_->analyzeAllLibraryTracks(forceReanalyze);
}

bool KavrelController::isAnalyzingLibrary() const { return libraryAnalysis_->isAnalyzingLibrary(); }

int KavrelController::unanalyzedTrackCount() const { return libraryAnalysis_->unanalyzedTrackCount(); }

void KavrelController::completeStartupGate() {
  if (startupGateOpen_ || disposed_) return;
  startupGateOpen_ = true;
  // The token store is ready from the first frame on.
  tokenStoreReady_->finish();
}

KavrelController::~KavrelController() { dispose(); }

std::chrono::microseconds KavrelController::monotonicNow() const {
  if (stoppedAt_) return *stoppedAt_;
  return std::chrono::microseconds(clock_.nsecsElapsed() / 1000);
}

void KavrelController::postStatus(const StatusNotice& notice) {
  setStatus(notice);
  notifyListeners();
}

void KavrelController::setStatus(const StatusNotice& notice) {
  statusNotice_ = notice.text;
  notices_.post(notice);
}

void KavrelController::clearStatusNotice() {
  statusNotice_.reset();
  notices_.endAnswer();
  notifyListeners();
}

void KavrelController::addLibraryAlert(const QString& text) {
  notices_.post(StatusNotice{text, StatusKind::failure}, NoticeHome::library, false);
}

void KavrelController::postLibraryAlert(const StatusNotice& notice) {
  statusNotice_ = notice.text;
  notices_.post(notice, NoticeHome::library, false);
  notifyListeners();
}

void KavrelController::dismissLibraryAlert(const QString& text) {
  if (notices_.dismissText(NoticeHome::library, text)) notifyListeners();
}

std::optional<QString> KavrelController::leadNotice() const {
  if (const std::optional<StandingNotice> lead = notices_.lead()) return lead->text;
  return std::nullopt;
}

void KavrelController::dismissNotice(std::uint64_t id) {
  for (const StandingNotice& n : notices_.ordered())
    if (n.id == id && statusNotice_ == n.text) statusNotice_.reset();
  notices_.dismiss(id);
  notifyListeners();
}

void KavrelController::resolveStatus(const QString& subject) {
  if (notices_.endSubject(subject)) notifyListeners();
}

void KavrelController::rewriteNotice(NoticeHome home, const QString& from, const QString& to) {
  if (!notices_.rewrite(home, from, to)) return;
  if (statusNotice_ == from) statusNotice_ = to;
}

void KavrelController::notePress(std::uint64_t postedUpTo) {
  if (notices_.endAnswer(postedUpTo)) notifyListeners();
}

void KavrelController::followRecording() {
  const std::optional<QString> notice = recording_->notice();
  // The recorder notifies on every change of its status: only a new notice is news.
  if (!notice || notice == std::exchange(recordingNoticeSeen_, notice)) return;
  statusNotice_ = notice;
  // A take that saves ends what an earlier take's failure said; a failed take replaces it.
  const StatusKind kind = recording_->noticeKind();
  const QString take = kind == StatusKind::progress ? QString() : QString(status_subject::recordingTake);
  notices_.post(StatusNotice{*notice, kind, take}, NoticeHome::recording);
}

std::vector<KavrelDeckId> KavrelController::visibleDecks() const {
  if (state_.fourDeck) return {KavrelDeckId::c, KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::d};
  return {KavrelDeckId::a, KavrelDeckId::b};
}

TelemetryHub& KavrelController::telemetryHub() {
  if (!hub_) {
    hub_ = std::make_unique<TelemetryHub>(
        *bus_, [this] { return monotonicNow(); },
        [this](TelemetryHub& hub) {
          TelemetryPump::Hooks hooks;
          hooks.status = [this] { return engineSession_->status(); };
          hooks.frameStep = [this](std::chrono::microseconds d) { stepFrame(d); };
          hooks.telemetryMirror = [this](const TelemetryFrame& f) { mirrorTelemetry(f); };
          hooks.endOfTick = [this] {
            if (!disposed_) frameTicks_->set(frameTicks_->value() + 1);
          };
          return std::make_unique<TelemetryPump>(engineSession_.get(), &hub, std::move(hooks));
        },
        autoStartTicker_);
  }
  return *hub_;
}

RecordingStateController& KavrelController::recording() {
  if (!recording_) {
    recording_ = std::make_unique<RecordingStateController>(*bindings_);
    connect(recording_.get(), &RecordingStateController::changed, this, [this] {
      if (disposed_) return;
      followRecording();
      notifyListeners();
    });
  }
  return *recording_;
}

TransportSession& KavrelController::transportSession() {
  // The session's poster shows a status without a notification: `run` notifies once.
  if (!transport_) {
    TransportSession::Hooks hooks;
    hooks.statusText = [this] { return statusNotice_; };
    hooks.notifyListeners = [this] { notifyListeners(); };
    hooks.setStatus = [this](const StatusNotice& notice) {
      statusNotice_ = notice.text;
      notices_.post(notice, NoticeHome::transport);
    };
    transport_ = std::make_unique<TransportSession>(std::move(hooks));
  }
  return *transport_;
}

void KavrelController::initFxAndVoicePacks() {
  const auto fx = QStringLiteral("fx");
  const auto mc = QStringLiteral("mc");
  state_.fxKitAssets = {
      {QStringLiteral("fx_club_riser"), QStringLiteral("Club Riser Sweep"), fx, QStringLiteral("assets/fx/club_riser_fx.wav"), 4.0},
      {QStringLiteral("fx_air_horn"), QStringLiteral("Arena Air Horn"), fx, QStringLiteral("assets/fx/air_horn_fx.wav"), 1.6},
      {QStringLiteral("fx_siren_sweep"), QStringLiteral("Dub Siren Sweep"), fx, QStringLiteral("assets/fx/siren_sweep_fx.wav"), 2.5},
      {QStringLiteral("fx_impact_drop"), QStringLiteral("Sub Impact Drop"), fx, QStringLiteral("assets/fx/impact_drop_fx.wav"), 2.0},
  };
  state_.mcVoicePacks = {
      {QStringLiteral("mc_hands_up"), QStringLiteral("Hands Up Hype"), mc, QStringLiteral("assets/mc/mc_hands_up_voice.wav"), 2.2},
      {QStringLiteral("mc_drop_countdown"), QStringLiteral("3-2-1 Drop Countdown"), mc,
       QStringLiteral("assets/mc/mc_drop_countdown_voice.wav"), 3.0},
  };
}

bool KavrelController::mustShowAuthGate() const {
  if (!firstRunGatesEnabled_) return false;
  return !accountEmail_ || accountEmail_->isEmpty();
}

bool KavrelController::mustShowOnboardingWizard() const {
  if (!firstRunGatesEnabled_ || !accountEmail_ || accountEmail_->isEmpty()) return false;
  // The registry keeps this setting boolean; anything else counts as not completed.
  const QVariant completed = neighbours_.settings->value(QStringLiteral("app.firstRun.completed"));
  return !(completed.typeId() == QMetaType::Bool && completed.toBool());
}

void KavrelController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  bindings_->setLoadCommittedHandler(nullptr);
  libraryAnalysis_->dispose();
  musicDiscovery_->dispose();
  traceDispose("director");
  if (neighbours_.director) neighbours_.director->dispose();
  DirectorPort::attachToMixer(mixer_.get(), nullptr);
  traceDispose("catalog");
  // A migration still running in the background stops before the catalog's last saves, and
  // before the library's lock goes with them.
  if (!libraryMaintenance_->dispose(catalog_->quitSaveLimit())) catalog_->keepLockUntilExit();
  catalog_->dispose();
  traceDispose("crates");
  if (neighbours_.crates) neighbours_.crates->flushPendingSave();
  // Saves that still failed after their last try: said on the status line and on stderr, since
  // the window may be gone.
  saveFailuresAtQuit_ = catalog_->saveFailuresAtQuit();
  if (neighbours_.crates)
    if (std::optional<SaveFailure> failure = neighbours_.crates->lastSaveFailure())
      if (std::none_of(saveFailuresAtQuit_.begin(), saveFailuresAtQuit_.end(),
                       [&](const SaveFailure& known) { return known.path == failure->path; }))
        saveFailuresAtQuit_.push_back(*failure);
  for (const SaveFailure& failure : saveFailuresAtQuit_)
    qWarning("%s", qPrintable(saveFailureAtQuitNotice(failure.path, failure.reason, failure.keptIn)));
  // The status names every file whose changes are lost.
  if (!saveFailuresAtQuit_.empty()) setStatus(StatusNotice{savesLostAtQuitNotice(saveFailuresAtQuit_), StatusKind::failure});
  traceDispose("settings");
  settings_->dispose();
  traceDispose("streaming");
  streaming_->dispose();
  traceDispose("hardware");
  hardware_->dispose();
  traceDispose("mixer");
  mixer_->dispose();
  traceDispose("actions");
  (void)bus_->dispose();
  traceDispose("clock");
  stoppedAt_ = monotonicNow();
  traceDispose("engineSession");
  engineSession_->disconnect(this);
  engineSession_->dispose();
  traceDispose("waveformView");
  traceDispose("waveforms");
  waveforms_->dispose();
  traceDispose("telemetry");
  if (hub_) hub_->dispose();
  traceDispose("frameTicks");
  traceDispose("recording");
  if (recording_) recording_->disconnect(this);
  traceDispose("clubUsb");
  clubUsb_->dispose();
  traceDispose("bindings");
  bindings_->dispose();
  traceDispose("crateDbTempDir");
  if (crateDbTempDir_) {
    try {
      removeTree(*crateDbTempDir_);
    } catch (const FileSystemError&) {
      // Left for the system's own clean-up of its temporary folder.
    }
  }
  // Every store has been written: another process may save the library now.
  traceDispose("libraryLock");
  catalog_->releaseLibraryLock();
  traceDispose("listeners");
  disconnect(this, nullptr, nullptr, nullptr);
}

DirectorPort* KavrelController::aiActionDirector() {
  if (!neighbours_.director && makeDirector_ && !disposed_) {
    neighbours_.director = std::exchange(makeDirector_, {})(*this);
    if (neighbours_.director) DirectorPort::attachToMixer(mixer_.get(), neighbours_.director.get());
  }
  return neighbours_.director.get();
}

int KavrelController::starRatingForTrack(const QString& trackId) const { return catalog_->starRatingForTrack(trackId); }

void KavrelController::setStarRating(KavrelDeckId id, int stars) {
  stars = std::clamp(stars, 1, 5);
  KavrelDeckState& d = deckRef(id);
  d.starRating = stars;
  if (d.track) {
    const KavrelTrack track = *d.track;
    catalog_->setCatalogRating(track.id, stars);
    catalog_->metadata().setRating(track, stars);
  }
  notifyListeners();
}

QString KavrelController::ensureCrateDbTempDir() {
  if (crateDbTempDir_) return *crateDbTempDir_;
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kavrel_crate_XXXXXX"));
  if (!dir.isValid())
    throw FileSystemError(QStringLiteral("Cannot create the temporary library database folder"), QDir::tempPath());
  dir.setAutoRemove(false);
  crateDbTempDir_ = dir.path();
  return *crateDbTempDir_;
}

}  // namespace kavrel::app
