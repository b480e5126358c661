#pragma once
// Bulk track analysis, library side: what an engine analysis reply does to a library track, the
// failure text of a reply that did not succeed, and the background worker that analyses one
// file at a time (one worker per run, opening the engine library itself).

#include <QFuture>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "library/kavrel_track.h"

namespace kavrel::app {

// The track after a successful analysis reply (its "ok" is true): each value the reply holds
// replaces the track's, clamped into its range (bpm 40..240, durationS 1..86400, energy
// 0.15..0.99 and, without "energy", worked out from "integratedLufs", loudness -40..0); sections
// are cut to the duration; a short track becomes a sample; the genre is made canonical;
// confidences the reply lacks are cleared. Values of another type than expected count as absent.
// isAnalyzed is set; id, path, added time and filing are kept. Cues and sections are not
// completed here.
KavrelTrack applyAnalysisReply(const KavrelTrack& track, const QVariantMap& reply);

// Whether the reply marks success ("ok" true).
bool analysisSucceeded(const std::optional<QVariantMap>& reply);
// The error text of a failed analysis: the reply's "error", else "decode_failed".
QString analysisFailureText(const std::optional<QVariantMap>& reply);

// One analysis on the worker's thread: the reply map for a path, or none.
using TrackAnalyzer = std::function<std::optional<QVariantMap>(const QString& path)>;

// A background thread ("kavrel_analysis_worker") that serves one request at a time, in the
// order asked; each request has its own reply, so replies cannot be mixed up. The analyser runs
// only on the worker's thread. Disposal (also by the destructor) lets the current request end,
// answers the requests still waiting with none and joins the thread.
class TrackAnalysisWorker {
 public:
  explicit TrackAnalysisWorker(TrackAnalyzer analyzer);
  ~TrackAnalysisWorker();
  TrackAnalysisWorker(const TrackAnalysisWorker&) = delete;
  TrackAnalysisWorker& operator=(const TrackAnalysisWorker&) = delete;

  // The reply for `path`; none once disposed, or when the analyser answers none or throws.
  QFuture<std::optional<QVariantMap>> analyze(const QString& path);
  void dispose();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  class QThread* thread_ = nullptr;
};

}  // namespace kavrel::app
