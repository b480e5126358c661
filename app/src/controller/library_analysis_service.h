#pragma once
// The controller's bulk track analysis: one run at a time walks the queued library tracks, one
// track at a time, through the engine's analysis in a background worker of its own (in place
// when the engine is not loaded in the UI), and writes each result into the library, the loaded
// decks and the planned set. Pause, resume and cancel take effect before the next track; the
// tracks that fail are listed in the metadata store with their error. UI thread only.

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "library/discovery/track_analysis.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

class KavrelController;

// What an analysis of picked tracks came to.
struct PickedTracksAnalysis {
  int analysed = 0;
  // The file names of the picked tracks it could not read, in the order they failed.
  QStringList unreadable;
};

// When an analysis of picked tracks saves the library: once it analysed one of them, or
// whatever it came to (tracks just put into the library, which wait for that save).
enum class PickedSave { whenAnalysed, always };

class LibraryAnalysisService final : public QObject {
  Q_OBJECT
 public:
  // `analyzer` replaces the engine's analysis on the worker (tests); the worker then runs even
  // without the engine in the UI.
  LibraryAnalysisService(KavrelController& controller, TrackAnalyzer analyzer = {});
  ~LibraryAnalysisService() override;

  // Starts a run over the unanalysed tracks (every track when `forceReanalyze`), newest first;
  // completes when the run ends. While a run is going on it only resumes a paused run.
  QFuture<void> analyzeAllLibraryTracks(bool forceReanalyze = false);
  // Analyses the tracks with these ids that are still unanalysed, beside the run going on (which
  // runs on, or stays paused, as it is), with a worker of its own; the results go where a run's
  // go. Sets the status line a run over just these tracks would set and completes with what it
  // came to once its save has ended (at once when none of them needs it and `save` asks for none).
  // `analysed` runs once the results are in, before the save.
  QFuture<PickedTracksAnalysis> analyzePickedTracks(const QStringList& ids, PickedSave save = PickedSave::whenAnalysed,
                                                    std::function<void()> analysed = {});
  void pauseAnalysisQueue();
  void resumeAnalysisQueue();
  // Also clears a pause; asked for without a run, it is forgotten when the next run starts.
  void cancelAnalysisQueue();

  bool isAnalyzingLibrary() const { return running_; }
  bool isAnalysisPaused() const { return paused_; }
  bool analysisCancelRequested() const { return cancelRequested_; }
  int analysisCompletedCount() const { return completed_; }
  int analysisTotalCount() const { return total_; }
  const std::optional<QString>& analysisCurrentTitle() const { return currentTitle_; }
  // Library tracks whose isAnalyzed is false.
  int unanalyzedTrackCount() const;

  // Ends a run after its current track, without further notifications.
  void dispose();

 signals:
  void changed();

 private:
  struct Run;
  struct PickedRun;
  void nextPicked(const std::shared_ptr<PickedRun>& picked);
  void onPickedReply(const std::shared_ptr<PickedRun>& picked, const std::optional<QVariantMap>& reply);
  void finishPicked(const std::shared_ptr<PickedRun>& picked);
  // The library index of the track with `id`, looked for at `hint` first; none when it is gone.
  std::optional<std::size_t> indexOfTrack(const QString& id, std::size_t hint) const;
  // Writes an analysis result into the library, the loaded decks and the planned set.
  void writeResult(std::size_t libraryIndex, const QVariantMap& reply);
  // The library index of the run's queued track `id`; none when it is gone from the library.
  std::optional<std::size_t> queuedIndex(const QString& id);
  void next();
  void analyzeQueued(std::size_t libraryIndex);
  void onReply(std::size_t libraryIndex, const std::optional<QVariantMap>& reply);
  void applyReply(std::size_t libraryIndex, const QVariantMap& reply);
  void recordFailure(const QString& trackId, const std::optional<QVariantMap>& reply);
  // Counts a handled track; notifies every 1.5 s and for the last track.
  void countHandled(bool saveDue);
  void finish();
  bool stopRequested() const;
  void notify();

  KavrelController& controller_;
  TrackAnalyzer analyzer_;
  std::shared_ptr<Run> run_;
  // The analyses of picked tracks going on.
  std::vector<std::shared_ptr<PickedRun>> picked_;
  bool running_ = false;
  bool paused_ = false;
  bool cancelRequested_ = false;
  bool disposed_ = false;
  int completed_ = 0;
  int total_ = 0;
  int failed_ = 0;
  std::optional<QString> currentTitle_;
};

}  // namespace kavrel::app
