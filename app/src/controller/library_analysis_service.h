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

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "library/discovery/track_analysis.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

class KavrelController;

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
  void pauseAnalysisQueue();
  void resumeAnalysisQueue();
  // Also clears a pause; asked for without a run, it is forgotten when the next run starts.
  void cancelAnalysisQueue();

  bool isAnalyzingLibrary() const { return running_; }
  // Completes when the run going on ends (at once when none runs).
  QFuture<void> currentRunEnd() const;
  bool isAnalysisPaused() const { return paused_; }
  bool analysisCancelRequested() const { return cancelRequested_; }
  int analysisCompletedCount() const { return completed_; }
  int analysisTotalCount() const { return total_; }
  const std::optional<QString>& analysisCurrentTitle() const { return currentTitle_; }
  // Library tracks whose isAnalyzed is false.
  int unanalyzedTrackCount() const;
  // The file names of the tracks the last run that ended could not read (its status line names
  // them); empty while a run goes on, or when the last one read them all.
  const QStringList& lastRunUnreadable() const { return lastRunUnreadable_; }

  // Ends a run after its current track, without further notifications.
  void dispose();

 signals:
  void changed();

 private:
  struct Run;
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
  // The end of the run going on, from its start to its end.
  QFuture<void> runEnd_;
  QStringList lastRunUnreadable_;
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
