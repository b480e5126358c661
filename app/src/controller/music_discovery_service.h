#pragma once
// The controller's music discovery and import: a discovery run (the scan on a worker of its own,
// the merge of what it found into the library, the save, the bulk analysis when due) and the
// import of files and folders the user picks. One per controller; UI thread only.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "library/discovery/library_discovery_engine.h"
#include "library/kavrel_track.h"
#include "state/deck_state.h"
#include "state/status_notice.h"

namespace kavrel::app {

struct PickedTracksAnalysis;

class KavrelController;

// Offers the system's chooser (a folder when `folder`, else an audio file or playlist) and calls
// `done` with at most one path (none when nothing was chosen). May throw when no chooser can be
// shown.
using AudioPicker = std::function<void(bool folder, std::function<void(QStringList)> done)>;

// The cue points and sections the set planner generates for a new track (genre, tempo,
// duration); none until the planner serves them.
using CueSectionGenerator =
    std::function<std::pair<std::vector<double>, std::vector<TrackSection>>(const QString& genre, double bpm, double durationS)>;

// What the discovery and the background analysis show of their progress (whether a discovery
// runs is isDiscoveringMusic's to tell).
struct MusicDiscoveryProgress {
  // The bulk analysis's count of handled tracks of its total and the track it works on; 0 of 0
  // and none while no analysis runs.
  int analysisDone = 0;
  int analysisTotal = 0;
  std::optional<QString> analysisCurrentLabel;
  // One line per source the last discovery found ("~/Music (120)").
  QStringList sourceSummaries;
  bool operator==(const MusicDiscoveryProgress&) const = default;
};

struct MusicDiscoveryOptions {
  // The file chooser; without one every pick reports the chooser unavailable.
  AudioPicker pickAudio;
  CueSectionGenerator generateForTrack;
  // Where the scans find the home folder and mounted volumes (tests give their own).
  std::optional<QString> home;
  ExternalVolumeSource volumes;
  // The wall clock in milliseconds since the epoch; the system's when empty.
  std::function<std::int64_t()> nowMs;
  // How long the save asked for when picked files come in waits for the one after their
  // analysis, which holds them too: an analysis that takes longer (a long file, a slow drive) lets
  // it go first, so that a crash meanwhile cannot lose them. A quit saves them in any case.
  std::chrono::milliseconds pickedSaveWait{10000};
};

class MusicDiscoveryService final : public QObject {
  Q_OBJECT
 public:
  MusicDiscoveryService(KavrelController& controller, MusicDiscoveryOptions options);
  ~MusicDiscoveryService() override;

  bool isDiscoveringMusic() const { return discovering_; }
  // Where the scans find the mounted volumes.
  const ExternalVolumeSource& volumeSource() const { return options_.volumes; }
  // The system's chooser the imports use (empty when this system has none).
  const AudioPicker& picker() const { return options_.pickAudio; }
  // One line per source that yielded tracks in the last completed run.
  QStringList discoveredSourceSummaries() const { return summaries_; }
  // The sources of the last run and, while the bulk analysis runs, its counts and current track.
  MusicDiscoveryProgress progress() const;

  // Scans and merges; answers the number of new songs (0 when a run is going on already or the
  // controller was disposed meanwhile).
  QFuture<int> discoverAllUserMusic(bool includeExternalVolumes, const QStringList& explicitRoots = {},
                                    bool includeDownloads = false, bool runAnalysis = true);
  // The chooser, then the import of what was chosen (onto `loadIntoDeck` when given).
  QFuture<void> pickLocalAudioViaNativeDialog(bool folder = false, std::optional<KavrelDeckId> loadIntoDeck = std::nullopt);
  // Watches picked folders and playlists, discovers the paths and, when discovery finds nothing
  // and every path is a file, imports the files directly; answers the number of tracks imported.
  QFuture<int> importAudioFilePaths(const QStringList& paths, std::optional<KavrelDeckId> deck = std::nullopt);

  // Stops a running scan at its next yield point and waits for its worker; no run changes the
  // library afterwards. The scan of picked paths is first given the quit's time for saves to end:
  // what it found, and a change of a run whose save was not asked for yet, go into the quit's save.
  void dispose();
  // Folder entries the running (or last) scan has listed.
  std::int64_t listedEntries() const { return control_ ? control_->listedEntries.load() : 0; }

 private:
  struct Run;
  // A discovery run whose state `run` holds; 0 when one is going on already.
  QFuture<int> startRun(const std::shared_ptr<Run>& run, bool includeExternalVolumes, const QStringList& explicitRoots,
                        bool includeDownloads);
  void merge(const std::shared_ptr<Run>& run, const LibraryDiscoveryScanResult& result);
  // Puts what the scan found and the library lacks into the library (its tracks, its playlists);
  // whether it added tracks. runChanged_ tells whether it changed the library at all.
  bool addFound(const std::shared_ptr<Run>& run, const LibraryDiscoveryScanResult& result);
  // The run's status line, the analysis when due and the run's end, once its save has ended.
  void reportRun(const std::shared_ptr<Run>& run, bool added, const QString& skipped);
  void finishRun(const std::shared_ptr<Run>& run, int newSongs);
  void failRun(const std::shared_ptr<Run>& run, std::exception_ptr error);
  using Failed = std::function<void(std::exception_ptr)>;
  // What follows a run: the automatic groups (only with new tracks) and the decks at once; then,
  // when `save`, each in an event-loop turn of its own, a fresh set plan (only with new tracks;
  // made on a worker for a large library) and the catalog save. `saved` runs after the save was
  // asked for (at once without one); an error in the later turns goes to `failed`. With
  // `analysisFollows` (picked files, whose analysis saves the library again) the save waits for
  // that one, for a while.
  void settleLibrary(bool tracksAdded, bool save, std::function<void()> saved, Failed failed, bool analysisFollows = false);
  void afterSave(std::function<void()> next);
  void setStatus(const QString& text, StatusKind kind);
  void notify();
  std::int64_t nowMs() const;
  std::optional<QString> libraryDatabasePath() const;
  void analyzeLibrary();
  // Runs `analysed` once the tracks with these ids have been analysed, and `next` once the
  // library has been saved after it, with what that came to.
  void afterAnalysis(const QStringList& ids, std::function<void()> analysed, std::function<void(const PickedTracksAnalysis&)> next);
  int unanalyzedTrackCount() const;
  // Inserts the picked files the library does not hold; `imported` gets their number once their
  // save was asked for (it is not called when none was new). Answers that number.
  int importFilesDirectly(const QStringList& paths, std::function<void(int)> imported, Failed failed);
  // What the folder rule leaves out of the picked `paths` (files below a folder of studio or work
  // material, which the library's read drops), in the scan's words; empty when it leaves none.
  static QString studioFoldersOfPicked(const QStringList& paths);
  void loadFirstTrack(std::optional<KavrelDeckId> deck);

  KavrelController& controller_;
  MusicDiscoveryOptions options_;
  bool discovering_ = false;
  bool disposed_ = false;
  // The run whose scan runs (none between runs).
  std::shared_ptr<Run> scanning_;
  // The last addFound() changed the library.
  bool runChanged_ = false;
  // A run changed the library and its save has not been asked for yet.
  bool saveOwed_ = false;
  QStringList summaries_;
  // The import watched a new folder; the discovery run that follows saves it.
  bool watchedFoldersUnsaved_ = false;
  std::shared_ptr<DiscoveryRunControl> control_;
  QFuture<LibraryDiscoveryScanResult> scan_;
};

}  // namespace kavrel::app
