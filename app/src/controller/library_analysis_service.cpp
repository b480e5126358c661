/*
 * Analyses library tracks one at a time, through a worker where there is one, and writes the
 * results back into the library. There are two routes: one queue over the whole library, held in
 * run_, which can be paused and cancelled, and runs over picked tracks, held in picked_. Both go
 * round by event loop callbacks: find the track again by its id, analyse it, take the reply, move
 * on. They share writeResult(), which also brings decks and the planned set up to date. A run ends
 * by saving, and its future finishes once the catalog persister is idle.
 */
#include "controller/library_analysis_service.h"

#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include "autodj/setplan/auto_cue_generator.h"
#include "controller/kavrel_controller.h"
#include "ffi/owned_continuation.h"
#include "library/cached_track_meta.h"
#include "library/catalog/async_catalog_persister.h"
#include "library/catalog/track_metadata_store.h"

namespace kavrel::app {

namespace {

// A short wait before each track of the whole-library queue, which gives the event loop a turn
// between tracks.
constexpr int kBeforeTrackMs = 12;
// While paused, next() looks again at this interval, so a resume is picked up within about 120 ms.
constexpr int kPausePollMs = 120;
// The least time between progress notifications, so that a fast run does not make listeners redraw
// for each track.
constexpr qint64 kNotifyEveryMs = 1500;
// Counted in handled tracks, not in time: a run of 6000 reaches a save at 2500, 5000 and 6000.
constexpr int kSaveEvery = 2500;

}  // namespace

// The state of one whole-library run. It is shared because the callbacks that end it must keep the
// promise and the worker alive after run_ has let go of them.
struct LibraryAnalysisService::Run {
  // Copies taken at the start, so changes to the library do not disturb the queue; the id in a
  // copy is what finds the live track again.
  std::vector<KavrelTrack> queue;
  std::size_t position = 0;
  // Places in the library by track id. They go stale when the library changes, so read them
  // through queuedIndex(), which checks them.
  std::map<QString, std::size_t> indexById;
  QElapsedTimer sinceNotify;
  std::unique_ptr<TrackAnalysisWorker> worker;
  bool cancelled = false;
  QPromise<void> done;
  // The file names of the tracks that could not be read, in the order they failed.
  QStringList unreadable;
};

// The state of one picked run. ids and hints run in parallel: hints[i] is where ids[i] was last
// seen.
struct LibraryAnalysisService::PickedRun {
  QStringList ids;
  qsizetype position = 0;
  // Where each track was when the analysis started.
  std::vector<std::size_t> hints;
  std::unique_ptr<TrackAnalysisWorker> worker;
  QPromise<PickedTracksAnalysis> done;
  // Grows with each reply and becomes the result of the future, also when the run is cut short by
  // disposal.
  PickedTracksAnalysis found;
  PickedSave save = PickedSave::whenAnalysed;
  // Called when the analysis is over and before anything is saved; may be empty, and is not called
  // after a disposal.
  std::function<void()> analysed;
};

namespace {

// The first three names and how many more, so that a large failed batch keeps the line short.
QString unreadableNames(const QStringList& names) {
  constexpr qsizetype kNamed = 3;
  QString out = names.mid(0, kNamed).join(QStringLiteral(", "));
  // Five names give the first three followed by " and 2 more"; with three or fewer nothing is
  // added.
  if (names.size() > kNamed) out += QStringLiteral(" and %1 more").arg(names.size() - kNamed);
  return out;
}

}  // namespace

LibraryAnalysisService::LibraryAnalysisService(KavrelController& controller, TrackAnalyzer analyzer)
    : controller_(controller), analyzer_(std::move(analyzer)) {}

LibraryAnalysisService::~LibraryAnalysisService() {
  // Set first, so that anything reached from the steps below already sees the service as gone and
  // notifies nobody.
  disposed_ = true;
  if (run_) {
    if (run_->worker) run_->worker->dispose();
    run_->done.finish();
  }
  for (const std::shared_ptr<PickedRun>& picked : picked_) {
    if (picked->worker) picked->worker->dispose();
    // This future carries a value, so what was found so far is added before it finishes; whoever
    // waits on it then has a result to read.
    picked->done.addResult(picked->found);
    picked->done.finish();
  }
}

int LibraryAnalysisService::unanalyzedTrackCount() const {
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  return int(std::count_if(tracks.begin(), tracks.end(), [](const KavrelTrack& t) { return !t.isAnalyzed; }));
}

// Does nothing after a disposal, so callers need not check before they call it.
void LibraryAnalysisService::notify() {
  if (disposed_ || controller_.isDisposed()) return;
  emit changed();
  controller_.notifyListeners();
}

// A cancel concerns the whole-library queue alone; picked runs test for disposal themselves and
// carry on through a cancel.
bool LibraryAnalysisService::stopRequested() const { return disposed_ || controller_.isDisposed() || cancelRequested_; }

QFuture<void> LibraryAnalysisService::analyzeAllLibraryTracks(bool forceReanalyze) {
  // One whole-library run at a time. A second call resumes a paused run, leaves its queue as it is
  // whatever forceReanalyze says, and returns a future that is already finished rather than the
  // one of the run. running_ stays true until the final save has settled, so this also holds while
  // a run is ending.
  if (running_) {
    if (paused_) resumeAnalysisQueue();
    QPromise<void> ready;
    ready.start();
    ready.finish();
    return ready.future();
  }
  auto run = std::make_shared<Run>();
  run->done.start();
  QFuture<void> future = run->done.future();
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  for (const KavrelTrack& track : tracks)
    if (forceReanalyze || !track.isAnalyzed) run->queue.push_back(track);
  // Nothing to do still gives a finished future, so the caller can wait on it in the same way.
  if (run->queue.empty() || disposed_ || controller_.isDisposed()) {
    if (!disposed_ && !controller_.isDisposed()) {
      controller_.setStatus(
          StatusNotice{QStringLiteral("All %1 tracks are already analyzed").arg(tracks.size()), StatusKind::progress});
      notify();
    }
    run->done.finish();
    return future;
  }
  running_ = true;
  paused_ = false;
  // Clears a cancel left over from an earlier run or made while nothing ran; otherwise this run
  // would stop at its first step.
  cancelRequested_ = false;
  completed_ = 0;
  failed_ = 0;
  total_ = int(run->queue.size());
  notify();
  run->sinceNotify.start();
  // The engine's analysis off the UI thread whenever the engine is loaded in the UI.
  if (analyzer_) {
    run->worker = std::make_unique<TrackAnalysisWorker>(analyzer_);
  } else if (controller_.hasEngineTable()) {
    // The loader is captured by value, so the function run by the worker does not reach back into
    // the controller. With neither an analyzer nor an engine table the worker stays null and
    // analyzeQueued() calls the bindings directly.
    run->worker = std::make_unique<TrackAnalysisWorker>(
        [loader = controller_.bindings().nativeLoader()](const QString& path) {
          return KavrelBindings::analyzeTrackMetadataInWorker(path, loader);
        });
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) run->indexById[tracks[i].id] = i;
  run_ = run;
  // Starts from the event loop, so the caller holds the future before the first track is handled.
  // With this as context, the timer does not fire once the service is destroyed.
  QTimer::singleShot(0, this, [this] { next(); });
  return future;
}

void LibraryAnalysisService::next() {
  if (!run_) return;
  // Tested before the pause, so a cancel or a disposal also ends a run that is paused.
  if (stopRequested() || run_->position >= run_->queue.size()) {
    finish();
    return;
  }
  if (paused_) {
    QTimer::singleShot(kPausePollMs, this, [this] { next(); });
    return;
  }
  const KavrelTrack& queued = run_->queue[run_->position];
  const std::optional<std::size_t> found = queuedIndex(queued.id);
  // Gone from the library meanwhile: nothing is analysed onto whatever holds its place now.
  if (!found) {
    // Counts as handled, so that completed_ can still reach total_. The next step goes through a
    // timer instead of a direct call, so many missing tracks in a row do not deepen the stack.
    ++run_->position;
    ++completed_;
    QTimer::singleShot(0, this, [this] { next(); });
    return;
  }
  currentTitle_ = queued.title;
  // Shares its clock with countHandled(), so both together keep to the interval.
  if (run_->sinceNotify.elapsed() >= kNotifyEveryMs) {
    run_->sinceNotify.restart();
    notify();
  }
  const std::size_t index = *found;
  // The index may be out of date by the time the reply comes; onReply() checks it against the id.
  QTimer::singleShot(kBeforeTrackMs, this, [this, index] { analyzeQueued(index); });
}

void LibraryAnalysisService::analyzeQueued(std::size_t libraryIndex) {
  if (!run_) return;
  const QString path = run_->queue[run_->position].assetPath;
  if (run_->worker) {
    // Held weakly so that a waiting reply does not keep the run alive; a reply that does not
    // belong to the current run is ignored.
    std::weak_ptr<Run> weak = run_;
    thenOn(run_->worker->analyze(KavrelBindings::resolveNativeTrackUri(path)), this,
           [this, weak, libraryIndex](const std::optional<QVariantMap>& reply) {
             if (weak.lock() != run_) return;
             onReply(libraryIndex, reply);
           });
    return;
  }
  // Without a worker this blocks the calling thread for the whole analysis. The reply still goes
  // through the event loop, so onReply() runs after this call has returned, as it does for a
  // worker.
  std::optional<QVariantMap> reply = controller_.bindings().analyzeTrack(path);
  QTimer::singleShot(0, this, [this, libraryIndex, reply = std::move(reply)] { onReply(libraryIndex, reply); });
}

void LibraryAnalysisService::onReply(std::size_t libraryIndex, const std::optional<QVariantMap>& reply) {
  // A reply that arrives after a cancel (or the disposal) is dropped.
  if (stopRequested()) {
    finish();
    return;
  }
  // A copy, since the position moves on below while the id is still needed to record a failure.
  const QString id = run_->queue[run_->position].id;
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  // Tracks that came in meanwhile (a pick) move it further down.
  if (libraryIndex >= tracks.size() || tracks[libraryIndex].id != id) libraryIndex = queuedIndex(id).value_or(tracks.size());
  // The lookup above gives tracks.size() for a track that is gone, which no valid index can equal.
  const bool stillThere = libraryIndex < tracks.size();
  // Moved on before the result is handled, whichever way it went, so an unreadable track is not
  // tried again in this run.
  ++run_->position;
  if (!stillThere) {
    ++completed_;
  } else if (analysisSucceeded(reply)) {
    applyReply(libraryIndex, *reply);
  } else {
    run_->unreadable << QFileInfo(tracks[libraryIndex].assetPath).fileName();
    recordFailure(id, reply);
  }
  next();
}

void LibraryAnalysisService::applyReply(std::size_t libraryIndex, const QVariantMap& reply) {
  writeResult(libraryIndex, reply);
  countHandled(true);
}

// Used by both kinds of run. libraryIndex must be valid for the library as it is now, so callers
// look it up right before the call.
void LibraryAnalysisService::writeResult(std::size_t libraryIndex, const QVariantMap& reply) {
  LibraryPort& library = *controller_.neighbours().library;
  // A copy, because its slot in the library is overwritten below.
  const KavrelTrack current = library.tracks()[libraryIndex];
  TrackMetadataStore& store = controller_.catalog().metadata();
  // An earlier failure no longer applies once the track could be analysed.
  if (store.unreadableTrackErrors().contains(current.id)) store.clearUnreadableTrackError(current.id);
  const KavrelTrack analysed = AutoCueGenerator::ensureCuesAndSections(applyAnalysisReply(current, reply));
  library.replaceTrackAt(libraryIndex, analysed);
  // A track a deck was given as a song that the analysis files as a sample (a truncated
  // download whose header promised minutes): that deck gets a full song again, as the
  // reconciliation after a change of the library would give it, unless it plays. Every other
  // deck keeps what the DJ put there, a sample loaded on purpose included.
  const bool nowSong = TrackMetaCache::of(analysed)->isFullSong;
  std::vector<KavrelDeckId> turnedToSample;
  for (KavrelDeckId id : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d}) {
    KavrelDeckState& deck = controller_.mutableDeck(id);
    if (!deck.track || deck.track->id != analysed.id) continue;
    // Has to come before the assignment below: it compares what the deck held until now with the
    // new result.
    if (!nowSong && !deck.isPlaying && TrackMetaCache::of(*deck.track)->isFullSong) turnedToSample.push_back(id);
    deck.track = analysed;
    deck.bpm = analysed.bpm;
    deck.keyText = analysed.camelotKey;
    deck.durationS = analysed.durationS;
  }
  // Left until all four decks have been gone through, so the sync sees none of them with the old
  // track.
  if (!turnedToSample.empty()) controller_.syncDecksToRealSongs(std::move(turnedToSample));
  if (AutoDjPort* autoDj = controller_.neighbours().autoDj.get()) {
    // A list of its own, so replacing slots in the loop does not disturb the iteration. Each slot
    // keeps its reason and only its track changes.
    const std::vector<KavrelPlannedSlot> planned = autoDj->plannedSlotDetails();
    for (std::size_t i = 0; i < planned.size(); ++i)
      if (planned[i].track.id == analysed.id) autoDj->replacePlannedSlotTrack(int(i), analysed, planned[i].aiReason);
  }
  controller_.libraryViewCache().invalidate();
}

void LibraryAnalysisService::recordFailure(const QString& trackId, const std::optional<QVariantMap>& reply) {
  controller_.catalog().metadata().setUnreadableTrackError(trackId, analysisFailureText(reply));
  // A failure counts in failed_ and, through countHandled(), in completed_ too, which is why the
  // final status subtracts one from the other.
  ++failed_;
  countHandled(false);
}

void LibraryAnalysisService::countHandled(bool saveDue) {
  ++completed_;
  const bool last = completed_ == total_;
  // Failures ask for no save here, as they leave the library's tracks unchanged; finish() saves
  // once more however the last track went.
  if (saveDue && (completed_ % kSaveEvery == 0 || last) && !controller_.smokeMode_)
    controller_.neighbours().library->savePersistedLibrary();
  // The last track notifies whatever the clock says, so the progress shown reaches the total.
  if (run_->sinceNotify.elapsed() >= kNotifyEveryMs || last) {
    run_->sinceNotify.restart();
    notify();
  }
}

void LibraryAnalysisService::finish() {
  // Emptying run_ first makes a second call return at once, and steps still waiting in the event
  // loop find no run.
  std::shared_ptr<Run> run = std::move(run_);
  if (!run) return;
  const bool stoppedByDisposal = disposed_ || controller_.isDisposed();
  // Kept now, because cancelRequested_ can still change while the save is being waited for, and
  // the status must tell how the run itself ended.
  const bool cancelled = cancelRequested_;
  // The one way out for every ending. The state is reset before notify(), so listeners see the
  // queue as stopped, and the future finishes last.
  auto end = [this, run] {
    if (run->worker) run->worker->dispose();
    running_ = false;
    paused_ = false;
    currentTitle_.reset();
    notify();
    run->done.finish();
  };
  // After a disposal nothing is planned, saved or shown; the future is still finished.
  if (stoppedByDisposal) {
    end();
    return;
  }
  // Groups and the set are brought up to date after a cancel as well, since the tracks analysed
  // before it keep their results. This comes before the save.
  controller_.rebuildAutoGroups();
  LibraryPort& library = *controller_.neighbours().library;
  if (!library.tracks().empty()) controller_.neighbours().startup->planFreshSet(false);
  if (!controller_.smokeMode_) library.savePersistedLibrary();
  // Waits until the save has settled, because the unsaved-change notice in the status depends on
  // how it went.
  controller_.catalog().persister().whenIdle(this, [this, cancelled, end, unreadable = run->unreadable] {
    if (!disposed_ && !controller_.isDisposed()) {
      QString status;
      // With 10 handled and 2 failed the text reads "Analyzed 8 of 10 tracks · 2 unreadable:" and
      // then the names. A cancel is reported as such even if some tracks failed.
      if (cancelled)
        status = QStringLiteral("Analysis stopped (%1/%2)").arg(completed_).arg(total_);
      else if (failed_ == 0)
        status = QStringLiteral("Analyzed %1 tracks · BPM, Camelot Keys & Energy ready").arg(completed_);
      else  // failures are told apart, and named: a run where every track failed must not read as success
        status = QStringLiteral("Analyzed %1 of %2 tracks · %3 unreadable: %4")
                     .arg(completed_ - failed_)
                     .arg(completed_)
                     .arg(failed_)
                     .arg(unreadableNames(unreadable));
      // The results live in memory only while saves are held or when their save failed: the
      // status line says so. A run is progress; files it could not read are a failure to tell.
      controller_.setStatus(StatusNotice{controller_.catalog().withUnsavedChangeNotice(status),
                                         failed_ == 0 || cancelled ? StatusKind::progress : StatusKind::failure});
    }
    end();
  });
}

QFuture<PickedTracksAnalysis> LibraryAnalysisService::analyzePickedTracks(const QStringList& ids, PickedSave save,
                                                                          std::function<void()> analysed) {
  auto picked = std::make_shared<PickedRun>();
  picked->save = save;
  picked->analysed = std::move(analysed);
  picked->done.start();
  QFuture<PickedTracksAnalysis> future = picked->done.future();
  if (disposed_ || controller_.isDisposed()) {
    picked->done.addResult(picked->found);
    picked->done.finish();
    return future;
  }
  // One pass over the library finds them all, however large it is.
  const QSet<QString> wanted(ids.begin(), ids.end());
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  for (std::size_t i = 0; i < tracks.size() && picked->ids.size() < wanted.size(); ++i) {
    // Tracks that are already analysed are passed over. The ids end up in library order, not in
    // the order they were given.
    if (tracks[i].isAnalyzed || !wanted.contains(tracks[i].id) || picked->ids.contains(tracks[i].id)) continue;
    picked->ids << tracks[i].id;
    picked->hints.push_back(i);
  }
  if (picked->ids.isEmpty()) {
    auto end = [picked] {
      picked->done.addResult(picked->found);
      picked->done.finish();
    };
    // Here the callback runs before analyzePickedTracks() returns, unlike in a run that has tracks
    // to analyse.
    if (picked->analysed) picked->analysed();
    if (save == PickedSave::whenAnalysed) {
      end();
      return future;
    }
    // PickedSave::always asks for a save even with nothing analysed; the future then waits for it.
    if (!controller_.smokeMode_) controller_.neighbours().library->savePersistedLibrary();
    controller_.catalog().persister().whenIdle(this, end);
    return future;
  }
  if (analyzer_) {
    picked->worker = std::make_unique<TrackAnalysisWorker>(analyzer_);
  } else if (controller_.hasEngineTable()) {
    picked->worker = std::make_unique<TrackAnalysisWorker>(
        [loader = controller_.bindings().nativeLoader()](const QString& path) {
          return KavrelBindings::analyzeTrackMetadataInWorker(path, loader);
        });
  }
  // Being in picked_ marks the run as unfinished: finishPicked() takes it out, and the destructor
  // settles those still there.
  picked_.push_back(picked);
  QTimer::singleShot(0, this, [this, picked] { nextPicked(picked); });
  return future;
}

std::optional<std::size_t> LibraryAnalysisService::queuedIndex(const QString& id) {
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  auto found = run_->indexById.find(id);
  if (found != run_->indexById.end() && found->second < tracks.size() && tracks[found->second].id == id) return found->second;
  // The index covered every queued track when it was made, so an id missing from it belongs to a
  // track that an earlier rebuild no longer found.
  if (found == run_->indexById.end()) return std::nullopt;
  // The library changed since the index was made (tracks came in or went): made again, once for
  // each change.
  run_->indexById.clear();
  // Say a new track came in at the front: the entry that said 4 should now say 5. One rebuild puts
  // all later entries right too, so the following lookups are direct again.
  for (std::size_t i = 0; i < tracks.size(); ++i) run_->indexById[tracks[i].id] = i;
  found = run_->indexById.find(id);
  if (found == run_->indexById.end()) return std::nullopt;
  return found->second;
}

std::optional<std::size_t> LibraryAnalysisService::indexOfTrack(const QString& id, std::size_t hint) const {
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  // Usually right at once; the scan below runs when the library has shifted or the track is gone.
  if (hint < tracks.size() && tracks[hint].id == id) return hint;
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].id == id) return i;
  return std::nullopt;
}

void LibraryAnalysisService::nextPicked(const std::shared_ptr<PickedRun>& picked) {
  if (disposed_ || controller_.isDisposed() || picked->position >= picked->ids.size()) {
    finishPicked(picked);
    return;
  }
  const qsizetype at = picked->position;
  const std::optional<std::size_t> index = indexOfTrack(picked->ids[at], picked->hints[std::size_t(at)]);
  const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
  // Gone from the library meanwhile, or analysed by then: nothing to do for it.
  if (!index || tracks[*index].isAnalyzed) {
    // A track skipped here enters neither count in found, so the status does not mention it.
    ++picked->position;
    QTimer::singleShot(0, this, [this, picked] { nextPicked(picked); });
    return;
  }
  // Refreshed so that the lookup after the reply starts from the latest known place.
  picked->hints[std::size_t(at)] = *index;
  const QString path = tracks[*index].assetPath;
  if (picked->worker) {
    thenOn(picked->worker->analyze(KavrelBindings::resolveNativeTrackUri(path)), this,
           [this, picked](const std::optional<QVariantMap>& reply) { onPickedReply(picked, reply); });
    return;
  }
  std::optional<QVariantMap> reply = controller_.bindings().analyzeTrack(path);
  QTimer::singleShot(0, this, [this, picked, reply = std::move(reply)] { onPickedReply(picked, reply); });
}

void LibraryAnalysisService::onPickedReply(const std::shared_ptr<PickedRun>& picked, const std::optional<QVariantMap>& reply) {
  if (disposed_ || controller_.isDisposed()) {
    finishPicked(picked);
    return;
  }
  // at keeps the place of this track, as the position already points to the next one.
  const qsizetype at = picked->position++;
  const QString id = picked->ids[at];
  // The library may have changed during the analysis. If the track has gone, its reply is dropped
  // and not counted.
  if (const std::optional<std::size_t> index = indexOfTrack(id, picked->hints[std::size_t(at)])) {
    if (analysisSucceeded(reply)) {
      writeResult(*index, *reply);
      ++picked->found.analysed;
    } else {
      picked->found.unreadable << QFileInfo(controller_.neighbours().library->tracks()[*index].assetPath).fileName();
      controller_.catalog().metadata().setUnreadableTrackError(id, analysisFailureText(reply));
    }
  }
  nextPicked(picked);
}

void LibraryAnalysisService::finishPicked(const std::shared_ptr<PickedRun>& picked) {
  // A run that is no longer listed has been ended already, so its callback and its future are not
  // served twice.
  const auto listed = std::find(picked_.begin(), picked_.end(), picked);
  if (listed == picked_.end()) return;
  // picked must not refer to an element of picked_, or it would dangle from here on; the callers
  // pass on the pointer captured by their callbacks.
  picked_.erase(listed);
  if (picked->worker) picked->worker->dispose();
  auto end = [picked] {
    picked->done.addResult(picked->found);
    picked->done.finish();
  };
  if (disposed_ || controller_.isDisposed()) {
    end();
    return;
  }
  if (picked->analysed) picked->analysed();
  const PickedTracksAnalysis& found = picked->found;
  // The analysed tracks may move to other groups; a planned set holds their results already. A set
  // that could not be planned without them (the library's first analysed songs) is planned now.
  if (found.analysed > 0) {
    controller_.rebuildAutoGroups();
    StartupPort& startup = *controller_.neighbours().startup;
    const std::vector<KavrelTrack>& tracks = controller_.neighbours().library->tracks();
    const QSet<QString> ids(picked->ids.begin(), picked->ids.end());
    // True when no analysed track lies outside this run. With 3 picked from 20 unanalysed songs it
    // is true; one song analysed earlier makes it false, and the set is left alone.
    const bool firstAnalysed =
        std::none_of(tracks.begin(), tracks.end(), [&ids](const KavrelTrack& t) { return t.isAnalyzed && !ids.contains(t.id); });
    if (firstAnalysed && startup.plannedQueueEmpty()) startup.planFreshSetInBackground(false);
  }
  if ((found.analysed > 0 || picked->save == PickedSave::always) && !controller_.smokeMode_)
    controller_.neighbours().library->savePersistedLibrary();
  controller_.catalog().persister().whenIdle(this, [this, picked, end] {
    if (!disposed_ && !controller_.isDisposed()) {
      // Read again from picked, which this callback keeps alive; the reference of the same name
      // outside is not captured.
      const PickedTracksAnalysis& found = picked->found;
      // With 3 analysed and 1 unreadable this is 4, and the status says "Analyzed 3 of 4 tracks".
      const int handled = found.analysed + int(found.unreadable.size());
      QString status;
      if (found.unreadable.isEmpty())
        status = QStringLiteral("Analyzed %1 tracks · BPM, Camelot Keys & Energy ready").arg(handled);
      else
        status = QStringLiteral("Analyzed %1 of %2 tracks · %3 unreadable: %4")
                     .arg(found.analysed)
                     .arg(handled)
                     .arg(found.unreadable.size())
                     .arg(unreadableNames(found.unreadable));
      controller_.setStatus(StatusNotice{controller_.catalog().withUnsavedChangeNotice(status),
                                         found.unreadable.isEmpty() ? StatusKind::progress : StatusKind::failure});
      notify();
    }
    // Also reached after a disposal, so the future finishes in either case.
    end();
  });
}

// Takes effect between tracks: the one being analysed is finished and its result written.
void LibraryAnalysisService::pauseAnalysisQueue() {
  if (!running_) return;
  paused_ = true;
  notify();
}

// Only clears the flag; the timer that next() keeps going while paused finds it and carries on.
void LibraryAnalysisService::resumeAnalysisQueue() {
  if (!running_) return;
  paused_ = false;
  notify();
}

// The run ends at its next step or reply, and a reply that was under way is dropped. Results
// already written stay.
void LibraryAnalysisService::cancelAnalysisQueue() {
  cancelRequested_ = true;
  paused_ = false;
  notify();
}

// Only raises the flag. Steps and replies still to come see it and settle their futures; runs
// still held at destruction are settled there.
void LibraryAnalysisService::dispose() { disposed_ = true; }

}  // namespace kavrel::app
