#include "controller/music_discovery_service.h"

#include "library/catalog/catalog_copies.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "controller/library_analysis_service.h"
#include "ffi/ui_worker.h"
#include "library/artist_title.h"
#include "library/cached_track_meta.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/track_metadata_store.h"
#include "library/discovery/audio_tag_scanner.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/library_keys.h"

namespace kavrel::app {

namespace {

// 32-bit FNV-1a over the UTF-16 code units: the same number for the same text in every run, so
// that a re-scan gives a found file the id it had.
std::uint32_t stableTextHash(const QString& text) {
  std::uint32_t hash = 2166136261u;
  for (QChar c : text) {
    hash ^= c.unicode();
    hash *= 16777619u;
  }
  return hash;
}

// Calls `then` on the receiver's thread once `future` finished.
template <class T>
void whenFutureFinished(QObject* receiver, const QFuture<T>& future, std::function<void(QFuture<T>)> then) {
  auto* watcher = new QFutureWatcher<T>(receiver);
  QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, then = std::move(then)] {
    watcher->deleteLater();
    then(watcher->future());
  });
  watcher->setFuture(future);
}

QString discoveryErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

bool isDjLibraryOrPlaylistFile(const QString& path) {
  const QString lower = lowerText(path);
  return lower.endsWith(QStringLiteral(".xml")) || lower.endsWith(QStringLiteral(".m3u8")) ||
         lower.endsWith(QStringLiteral(".m3u"));
}

}  // namespace

struct MusicDiscoveryService::Run {
  std::shared_ptr<QPromise<int>> promise;
  bool runAnalysis = true;
  // The run's status line names what the folder rule left out (an import says it itself).
  bool tellStudioFolders = true;
  // An import of picked paths: the songs it adds are analysed once it ends.
  bool picked = false;
  int newSongs = 0;
  int newSamples = 0;
  // The ids of the tracks the run added.
  QStringList addedIds;
  // What the folder rule left out; empty when nothing.
  QString studioFolders;
};

MusicDiscoveryService::MusicDiscoveryService(KavrelController& controller, MusicDiscoveryOptions options)
    : controller_(controller), options_(std::move(options)) {}

MusicDiscoveryService::~MusicDiscoveryService() { dispose(); }

MusicDiscoveryProgress MusicDiscoveryService::progress() const {
  MusicDiscoveryProgress out;
  const LibraryAnalysisService& analysis = std::as_const(controller_).libraryAnalysis();
  if (analysis.isAnalyzingLibrary()) {
    out.analysisDone = analysis.analysisCompletedCount();
    out.analysisTotal = analysis.analysisTotalCount();
    out.analysisCurrentLabel = analysis.analysisCurrentTitle();
  }
  out.sourceSummaries = summaries_;
  return out;
}

void MusicDiscoveryService::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Paths the DJ picked are not dropped by a quit that follows the pick at once: their scan may
  // end within the time the quit gives its saves, and what it found goes into the quit's save.
  const std::shared_ptr<Run> picked = scanning_ && scanning_->picked ? scanning_ : nullptr;
  if (picked && scan_.isStarted() && !scan_.isFinished()) {
    const auto deadline = std::chrono::steady_clock::now() + controller_.catalog().quitSaveLimit();
    while (!scan_.isFinished() && std::chrono::steady_clock::now() < deadline) QThread::msleep(5);
  }
  const bool pickScanned = picked && scan_.isStarted() && scan_.isFinished();
  if (control_) control_->stop = true;
  // The worker thread must end before its owner goes.
  if (scan_.isStarted() && !scan_.isFinished()) scan_.waitForFinished();
  bool owed = std::exchange(saveOwed_, false);
  if (pickScanned) {
    try {
      (void)addFound(picked, scan_.result());
      owed = std::exchange(runChanged_, false) || owed;
    } catch (...) {
      // A scan that failed adds nothing.
    }
  }
  if (owed || watchedFoldersUnsaved_) controller_.catalog().saveAtQuit();
}

std::int64_t MusicDiscoveryService::nowMs() const {
  return options_.nowMs ? options_.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

void MusicDiscoveryService::setStatus(const QString& text, StatusKind kind) { controller_.postStatus(StatusNotice{text, kind}); }

void MusicDiscoveryService::notify() {
  if (!controller_.isDisposed()) emit controller_.changed();
}

QFuture<int> MusicDiscoveryService::discoverAllUserMusic(bool includeExternalVolumes, const QStringList& explicitRoots,
                                                         bool includeDownloads, bool runAnalysis) {
  auto run = std::make_shared<Run>();
  run->runAnalysis = runAnalysis;
  return startRun(run, includeExternalVolumes, explicitRoots, includeDownloads);
}

QFuture<int> MusicDiscoveryService::startRun(const std::shared_ptr<Run>& run, bool includeExternalVolumes,
                                             const QStringList& explicitRoots, bool includeDownloads) {
  if (discovering_ || disposed_ || controller_.isDisposed()) return completedUiResult(0);
  discovering_ = true;
  setStatus(QStringLiteral("Discovering music across library folders..."), StatusKind::progress);

  run->promise = std::make_shared<QPromise<int>>();
  run->promise->start();
  QFuture<int> answer = run->promise->future();

  try {
    const TrackMetadataStore& store = controller_.catalog().metadata();
    DiscoveryRequest request;
    request.excludedFolders = store.excludedFolders();
    if (!explicitRoots.isEmpty()) request.explicitRoots = explicitRoots;
    request.includeDownloads = includeDownloads;
    request.includeExternalVolumes = includeExternalVolumes;
    const QSet<QString> aliases = store.ownArtistAliases();
    request.ownArtistAliases = QStringList(aliases.begin(), aliases.end());
    request.home = options_.home;
    request.volumes = options_.volumes;
    control_ = std::make_shared<DiscoveryRunControl>();
    request.control = control_;
    scan_ = LibraryDiscoveryEngine::discoverMusicInBackground(std::move(request));
    scanning_ = run;
  } catch (...) {
    failRun(run, std::current_exception());
    return answer;
  }
  whenFutureFinished<LibraryDiscoveryScanResult>(this, scan_, [this, run](QFuture<LibraryDiscoveryScanResult> scan) {
    if (scanning_ == run) scanning_.reset();
    if (disposed_ || controller_.isDisposed()) {
      discovering_ = false;
      run->promise->addResult(0);
      run->promise->finish();
      return;
    }
    try {
      merge(run, scan.result());
    } catch (...) {
      failRun(run, std::current_exception());
    }
  });
  return answer;
}

void MusicDiscoveryService::merge(const std::shared_ptr<Run>& run, const LibraryDiscoveryScanResult& result) {
  const bool added = addFound(run, result);
  const bool changed = std::exchange(runChanged_, false);
  QString skipped = LibraryDiscoveryEngine::skippedNamesStatus(result);
  run->studioFolders = LibraryDiscoveryEngine::studioFoldersClause(result);
  if (run->tellStudioFolders && !run->studioFolders.isEmpty()) skipped += QStringLiteral(" · ") + run->studioFolders;
  settleLibrary(
      added, changed,
      [this, run, added, changed, skipped] {
        afterSave([this, run, added, changed, skipped] {
          // A large library's save frees much more than it keeps: given back to the system, it
          // does not stay resident for the rest of the run.
          if (changed) (void)startUiWorker<bool>([] {
            returnFreedMemory();
            return true;
          });
          reportRun(run, added, skipped);
        });
      },
      [this, run](std::exception_ptr error) { failRun(run, error); }, run->picked && run->newSongs > 0);
}

bool MusicDiscoveryService::addFound(const std::shared_ptr<Run>& run, const LibraryDiscoveryScanResult& result) {
  ControllerCatalog& catalog = controller_.catalog();
  LibraryPort& library = *controller_.neighbours().library;
  const std::vector<KavrelTrack>& current = library.tracks();

  // The library's paths that a found entry may name in another letter case: only those are
  // lower-cased, picked by their length, which a record holds in itself (lower-casing keeps the
  // length of a text, but for each "İ", which becomes the two units "i̇").
  QSet<QString> known;
  if (!result.entries.empty()) {
    QSet<qsizetype> lengths;
    for (const DiscoveredAudioEntry& entry : result.entries) {
      const QString key = lowerText(entry.path);
      const qsizetype dotted = key.count(QStringLiteral("i\u0307"));
      for (qsizetype fewer = 0; fewer <= dotted; ++fewer) lengths.insert(key.size() - fewer);
    }
    for (const KavrelTrack& track : current)
      if (lengths.contains(track.assetPath.size())) known.insert(lowerText(track.assetPath));
  }
  const std::int64_t now = nowMs();
  std::vector<KavrelTrack> batch;
  for (const DiscoveredAudioEntry& entry : result.entries) {
    const QString key = lowerText(entry.path);
    if (known.contains(key)) continue;
    known.insert(key);
    const auto i = std::int64_t(batch.size());
    KavrelTrack track;
    track.id = QStringLiteral("lib_%1_%2").arg(stableTextHash(entry.path)).arg(i);
    track.title = entry.title;
    track.artist = entry.artist;
    track.genre = entry.genre;
    track.album = entry.album;
    track.bpm = entry.bpm.value_or(0);
    track.camelotKey = entry.camelotKey.value_or(QString());
    track.durationS = entry.durationS.value_or(0);
    track.assetPath = entry.path;
    track.libraryUse = entry.libraryUse;
    track.sampleCategory = entry.sampleCategory;
    if (!entry.folderId.isEmpty()) track.folderId = entry.folderId;
    track.autoFiled = true;
    track.addedEpochMs = now + i;
    const bool sample = entry.libraryUse == LibraryUse::samples;
    if (track.durationS >= 30 && !sample && options_.generateForTrack) {
      auto [cues, sections] = options_.generateForTrack(track.genre, track.bpm >= 60 ? track.bpm : 126, track.durationS);
      track.cuePointsS = std::move(cues);
      track.sections = std::move(sections);
    }
    if (entry.rating && *entry.rating > 0) {
      catalog.metadata().setRating(track, *entry.rating);
      catalog.setCatalogRating(track.id, *entry.rating);
    }
    (sample ? run->newSamples : run->newSongs) += 1;
    run->addedIds << track.id;
    batch.push_back(std::move(track));
  }
  const bool added = !batch.empty();

  // The new tracks go in front of the library, the last found first: with addedEpochMs rising
  // through the batch the library stays newest first. The tracks already there are neither
  // copied nor replaced: a large library that a scan adds little or nothing to costs the UI
  // thread only the scan's own entries.
  if (added) {
    std::reverse(batch.begin(), batch.end());
    library.insertTracksAtFront(std::move(batch));
  }

  bool playlistAdded = false;
  if (!result.playlistPaths.empty()) {
    // The ids of the library's tracks that the playlists name, found in one pass over it.
    QSet<QString> listed;
    for (const auto& [name, paths] : result.playlistPaths)
      for (const QString& path : paths) listed.insert(path);
    QHash<QString, QString> idByPath;
    for (const KavrelTrack& track : library.tracks())
      if (listed.contains(track.assetPath)) idByPath.insert(track.assetPath, track.id);
    std::vector<KavrelSavedPlaylist> playlists = library.savedPlaylists();
    QSet<QString> names;
    for (const KavrelSavedPlaylist& playlist : playlists) names.insert(playlist.name);
    for (const auto& [name, paths] : result.playlistPaths) {
      QStringList ids;
      for (const QString& path : paths)
        if (const auto it = idByPath.constFind(path); it != idByPath.cend()) ids << *it;
      if (ids.isEmpty() || names.contains(name)) continue;
      names.insert(name);
      playlists.push_back(KavrelSavedPlaylist{QStringLiteral("pl_imp_%1").arg(stableTextHash(name)), name, ids});
      playlistAdded = true;
    }
    if (playlistAdded) library.replaceSavedPlaylists(playlists);
  }
  summaries_ = result.sourceSummaries;
  // A run that changed nothing (a stick plugged in at every start, whose songs the library holds
  // or that holds none) leaves the groups, the set plan and the catalog on disk as they are; a
  // folder the import has just watched is saved with the run.
  runChanged_ = added || playlistAdded || std::exchange(watchedFoldersUnsaved_, false);
  return added;
}

void MusicDiscoveryService::reportRun(const std::shared_ptr<Run>& run, bool added, const QString& skipped) {
  if (controller_.isDisposed()) {
    finishRun(run, 0);
    return;
  }
  const int unanalyzed = unanalyzedTrackCount();
  const bool analysisDue = run->runAnalysis && unanalyzed >= 1 && unanalyzed <= 250;
  QString status;
  if (!added) {
    status = QStringLiteral("Scan complete (%1 songs ready)").arg(controller_.neighbours().library->tracks().size());
  } else {
    status = QStringLiteral("Discovered %1 songs").arg(run->newSongs);
    if (run->newSamples > 0) status += QStringLiteral(" + %1 samples filed").arg(run->newSamples);
    status += analysisDue ? QStringLiteral(" — Analyzing BPM & Keys...") : QStringLiteral(" — Ready to mix");
  }
  status += skipped;
  // What was found lives in memory only while saves are held or when its save failed: the status
  // line says so.
  // A scan is routine; songs it left out, or names it could not read, the DJ must learn of.
  const bool leftOut = !skipped.isEmpty();
  setStatus(controller_.catalog().withUnsavedChangeNotice(status), leftOut ? StatusKind::refusal : StatusKind::progress);
  if (analysisDue) analyzeLibrary();
  finishRun(run, run->newSongs);
}

void MusicDiscoveryService::settleLibrary(bool tracksAdded, bool save, std::function<void()> saved, Failed failed,
                                          bool analysisFollows) {
  LibraryPort& library = *controller_.neighbours().library;
  if (tracksAdded) controller_.rebuildAutoGroups();
  if (!library.tracks().empty()) controller_.syncDecksToRealSongs();
  if (!save) {
    if (saved) saved();
    return;
  }
  // Until the turns below ask for it, a quit saves the change itself.
  saveOwed_ = true;
  // The set plan and the save each take a copy of a large library on this thread: each gets an
  // event-loop turn of its own.
  QTimer::singleShot(0, this, [this, tracksAdded, saved = std::move(saved), failed = std::move(failed), analysisFollows]() mutable {
    try {
      if (tracksAdded && !controller_.isDisposed() && !controller_.neighbours().library->tracks().empty())
        controller_.neighbours().startup->planFreshSetInBackground(false);
    } catch (...) {
      failed(std::current_exception());
      return;
    }
    QTimer::singleShot(0, this, [this, saved = std::move(saved), failed = std::move(failed), analysisFollows] {
      try {
        if (!controller_.isDisposed() && !controller_.smokeModeOn()) {
          saveOwed_ = false;
          LibraryPort& library = *controller_.neighbours().library;
          if (analysisFollows)
            library.savePersistedLibraryWithin(options_.pickedSaveWait);
          else
            library.savePersistedLibrary();
        }
        if (saved) saved();
      } catch (...) {
        failed(std::current_exception());
      }
    });
  });
}

void MusicDiscoveryService::afterSave(std::function<void()> next) {
  controller_.catalog().persister().whenIdle(this, std::move(next));
}

void MusicDiscoveryService::finishRun(const std::shared_ptr<Run>& run, int newSongs) {
  discovering_ = false;
  notify();
  run->promise->addResult(newSongs);
  run->promise->finish();
}

void MusicDiscoveryService::failRun(const std::shared_ptr<Run>& run, std::exception_ptr error) {
  discovering_ = false;
  notify();
  run->promise->setException(error);
  run->promise->finish();
}

int MusicDiscoveryService::unanalyzedTrackCount() const { return controller_.unanalyzedTrackCount(); }

void MusicDiscoveryService::analyzeLibrary() { (void)controller_.analyzeAllLibraryTracks(); }

void MusicDiscoveryService::afterAnalysis(const QStringList& ids, std::function<void()> analysed,
                                          std::function<void(const PickedTracksAnalysis&)> next) {
  // Only what came in: a run over the rest of the library goes on, or stays paused, as it is.
  whenFutureFinished<PickedTracksAnalysis>(this, controller_.libraryAnalysis().analyzePickedTracks(ids, PickedSave::always, std::move(analysed)),
                                           [next = std::move(next)](QFuture<PickedTracksAnalysis> done) {
                                             next(done.isResultReadyAt(0) ? done.result() : PickedTracksAnalysis{});
                                           });
}

void MusicDiscoveryService::loadFirstTrack(std::optional<KavrelDeckId> deck) {
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  if (deck && !tracks.empty() && !controller_.isDisposed()) controller_.loadTrack(*deck, KavrelTrack(tracks.front()));
}

std::optional<QString> MusicDiscoveryService::libraryDatabasePath() const {
  ControllerCatalog& catalog = controller_.catalog();
  const std::optional<QString> catalogPath = catalog.effectiveLibraryCatalogPath();
  if (!catalogPath) return std::nullopt;
  const QString database = catalog.primaryCrateDbPathForCatalog(*catalogPath);
  // A name that is no library database of the library's own is left as it is.
  if (libraryDatabaseRefusal(database, catalog.holdsLibraryLockNow())) return std::nullopt;
  return database;
}

QFuture<void> MusicDiscoveryService::pickLocalAudioViaNativeDialog(bool folder, std::optional<KavrelDeckId> loadIntoDeck) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> answer = promise->future();
  setStatus(folder ? QStringLiteral("Opening Linux folder picker...") : QStringLiteral("Opening Linux audio file picker..."),
            StatusKind::progress);
  auto fail = [this, promise](const QString& text) {
    if (!controller_.isDisposed()) setStatus(QStringLiteral("Linux file picker unavailable: ") + text, StatusKind::failure);
    promise->finish();
  };
  QPointer<MusicDiscoveryService> self(this);
  try {
    if (!options_.pickAudio) throw std::runtime_error("no file chooser on this system");
    options_.pickAudio(folder, [self, promise, loadIntoDeck, fail](QStringList chosen) {
      if (!self || self->disposed_ || self->controller_.isDisposed()) {
        promise->finish();
        return;
      }
      if (chosen.isEmpty()) {
        self->setStatus(QStringLiteral("Import canceled"), StatusKind::progress);
        promise->finish();
        return;
      }
      self->setStatus(QStringLiteral("Importing tracks into KavrelDJ library..."), StatusKind::progress);
      whenFutureFinished<int>(self, self->importAudioFilePaths(chosen, loadIntoDeck), [promise, fail](QFuture<int> done) {
        try {
          (void)done.result();
          promise->finish();
        } catch (...) {
          fail(discoveryErrorText(std::current_exception()));
        }
      });
    });
  } catch (...) {
    fail(discoveryErrorText(std::current_exception()));
  }
  return answer;
}

QFuture<int> MusicDiscoveryService::importAudioFilePaths(const QStringList& given, std::optional<KavrelDeckId> deck) {
  // Each path made absolute and clean first: the folder rule reads the folders a path names, and
  // "../x.wav" names no folder called "..".
  QStringList paths;
  for (const QString& path : given) paths << (path.trimmed().isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
  LibraryPort& library = *controller_.neighbours().library;
  const bool allFiles =
      !paths.isEmpty() && std::all_of(paths.begin(), paths.end(), [](const QString& p) { return QFileInfo(p).isFile(); });
  QStringList watched = controller_.catalog().watchedFolders();
  auto watch = [&](const QString& path) {
    const QString folder = path.trimmed();
    if (folder.isEmpty() || watched.contains(folder)) return;
    watched << folder;
    library.replaceWatchedFolders(watched);
    watchedFoldersUnsaved_ = true;
    notify();
  };
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (info.isDir()) {
      watch(path);
    } else if (info.isFile() && isDjLibraryOrPlaylistFile(path)) {
      watch(path);
      // The engine's own library import; discovery reads the same file whatever it answers.
      if (const std::optional<QString> database = libraryDatabasePath()) {
        try {
          (void)controller_.bindings().crateImportFile(*database, path);
        } catch (...) {
        }
      }
    }
  }

  auto promise = std::make_shared<QPromise<int>>();
  promise->start();
  QFuture<int> answer = promise->future();
  auto run = std::make_shared<Run>();
  run->runAnalysis = false;
  run->tellStudioFolders = false;
  run->picked = true;
  whenFutureFinished<int>(this, startRun(run, false, paths, false), [this, promise, paths, deck, allFiles, run](QFuture<int> discovered) {
    try {
      const int n = discovered.result();
      if (controller_.isDisposed()) {
        promise->addResult(n);
        promise->finish();
        return;
      }
      // The analysis of what came in, then the deck (without waiting for the save of a large
      // library) and, once the save has ended, the status.
      auto analysedThen = [this, promise, deck](const QStringList& ids, int count,
                                                std::function<void(const PickedTracksAnalysis&)> status) {
        afterAnalysis(
            ids, [this, deck] { loadFirstTrack(deck); },
            [this, promise, count, status = std::move(status)](const PickedTracksAnalysis& found) {
              if (!controller_.isDisposed()) {
                if (status) status(found);
                notify();
              }
              promise->addResult(count);
              promise->finish();
            });
      };
      // Picked files that the library's read and save would drop (below a folder of studio or work
      // material) are not imported: the status line names the folder, as the scan does.
      const QString leftOut = allFiles ? studioFoldersOfPicked(paths) : QString();
      if (n == 0 && allFiles) {
        // The files imported directly are the first tracks of the library once inserted.
        auto importedIds = std::make_shared<QStringList>();
        const int imported = importFilesDirectly(
            paths,
            [this, analysedThen, importedIds, leftOut](int count) {
              analysedThen(*importedIds, count, [this, count, leftOut](const PickedTracksAnalysis& found) {
                if (leftOut.isEmpty() || !found.unreadable.isEmpty()) return;
                setStatus(
                    controller_.catalog().withUnsavedChangeNotice(
                        QStringLiteral("Imported %1 track%2 · %3").arg(count).arg(QLatin1String(count == 1 ? "" : "s"), leftOut)),
                    StatusKind::result);
              });
            },
            [promise](std::exception_ptr error) {
              promise->setException(error);
              promise->finish();
            });
        const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
        for (std::size_t i = 0; i < std::size_t(std::max(imported, 0)) && i < tracks.size(); ++i) *importedIds << tracks[i].id;
        if (imported > 0) return;
      }
      if (n > 0) {
        // What came in lives in memory only while saves are held or when its save failed: the
        // status line says so.
        analysedThen(run->addedIds, n, [this, n, leftOut](const PickedTracksAnalysis& found) {
          // An analysis that could not read some of them has named them on the status line: that
          // stays, or the DJ would never learn of them.
          if (!found.unreadable.isEmpty()) return;
          const QString imported = QStringLiteral("Imported & analyzed %1 track%2").arg(n).arg(n == 1 ? "" : "s");
          setStatus(controller_.catalog().withUnsavedChangeNotice(leftOut.isEmpty() ? imported
                                                                                    : imported + QStringLiteral(" · ") + leftOut),
                    StatusKind::result);
        });
        return;
      }
      const bool empty = controller_.neighbours().library->tracks().empty();
      if (const QString folders = allFiles ? leftOut : run->studioFolders; !folders.isEmpty()) {
        // Songs below a folder of studio or work material: the folder rule, not the sample
        // filter, left them out.
        setStatus(QStringLiteral("No music tracks imported — ") + folders, StatusKind::refusal);
      } else if (empty || allFiles) {
        setStatus(QStringLiteral("No full-length music tracks imported (samples <35s filtered)"), StatusKind::refusal);
      }
      notify();
      promise->addResult(n);
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  return answer;
}

QString MusicDiscoveryService::studioFoldersOfPicked(const QStringList& paths) {
  LibraryDiscoveryScanResult result;
  for (const QString& path : paths) {
    if (!isExcludedStudioOrWipPath(path)) continue;
    const QString folder = excludedStudioFolderOf(path);
    ++result.studioFolderFiles;
    if (result.firstStudioFolder.isEmpty())
      result.firstStudioFolder = folder.isEmpty() ? QFileInfo(path).absolutePath() : folder;
    else if (folder != result.firstStudioFolder)
      result.moreStudioFolders = true;
  }
  return LibraryDiscoveryEngine::studioFoldersClause(result);
}

int MusicDiscoveryService::importFilesDirectly(const QStringList& paths, std::function<void(int)> imported, Failed failed) {
  // The paths the library already holds, found in one pass over it.
  QSet<QString> known;
  const QSet<QString> picked(paths.begin(), paths.end());
  for (const KavrelTrack& track : controller_.neighbours().library->tracks())
    if (picked.contains(track.assetPath)) known.insert(track.assetPath);
  std::vector<KavrelTrack> added;
  const std::int64_t micros = QDateTime::currentMSecsSinceEpoch() * 1000;
  for (const QString& path : paths) {
    // The library's read drops a track below a folder of studio or work material.
    if (!QFileInfo::exists(path) || known.contains(path) || isExcludedStudioOrWipPath(path)) continue;
    known.insert(path);
    const AudioHeaderProbeResult tags = AudioTagScanner::probeFile(path);
    const auto [artist, title] = resolveArtistAndTitle(path, tags.artist, tags.title);
    const TrackClassification c = classifyTrack(artist, path, tags.genre.value_or(QString()), title, tags.durationS.value_or(0),
                                                ClassifyOptions{.album = {}, .bpm = tags.bpm.value_or(0)});
    KavrelTrack track;
    track.id = QStringLiteral("local_%1_%2").arg(micros).arg(added.size());
    track.title = title;
    track.artist = artist;
    track.genre = c.canonicalGenre;
    track.bpm = tags.bpm.value_or(0);
    track.durationS = tags.durationS.value_or(0);
    track.camelotKey = normalizeKeyTag(tags.musicalKey).value_or(QString());
    track.album = tags.album.value_or(QString());
    track.assetPath = path;
    track.addedEpochMs = nowMs();
    track.libraryUse = c.libraryUse;
    track.sampleCategory = c.sampleCategory;
    if (!c.folderId.isEmpty()) track.folderId = c.folderId;
    track.autoFiled = true;
    // The library's save leaves non-music out of the catalog.
    if (TrackMetaCache::of(track)->isNonMusic) continue;
    added.push_back(std::move(track));
  }
  if (added.empty()) return 0;
  // Each file goes to the front in turn: the last imported is first.
  const int count = int(added.size());
  std::reverse(added.begin(), added.end());
  controller_.neighbours().library->insertTracksAtFront(std::move(added));
  notify();
  settleLibrary(true, true, [imported = std::move(imported), count] { imported(count); }, std::move(failed), true);
  return count;
}

}  // namespace kavrel::app
