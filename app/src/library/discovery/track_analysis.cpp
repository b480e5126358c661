/*
 * Merges the engine's analysis replies into library tracks and runs the analyser for them on one
 * background thread. A path passed to analyze is queued with its own promise; the worker's serve
 * loop takes requests from the front, calls the analyser outside the lock and fulfils the promise.
 * Callers test the reply with analysisSucceeded before they hand it to applyAnalysisReply, which
 * does not look at "ok" itself. The queue and the stop flag are shared under one mutex, so a
 * request is either served by the worker or answered with none.
 */
#include "library/discovery/track_analysis.h"

#include <QPromise>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "library/discovery/library_discovery_engine.h"
#include "library/key_tags.h"
#include "library/library_classification.h"

namespace kavrel::app {

namespace {

// A finite number under `key`; none when absent, null or of another type.
std::optional<double> realValue(const QVariantMap& reply, const char* key) {
  const auto it = reply.constFind(QString::fromLatin1(key));
  if (it == reply.cend() || it->isNull()) return std::nullopt;
  // The stored type is checked before converting, because QVariant would also turn numeric text or
  // a boolean into a double.
  const QMetaType::Type type = static_cast<QMetaType::Type>(it->typeId());
  switch (type) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      const double v = it->toDouble();
      return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Text under `key`; none when absent, null or not text.
std::optional<QString> textValue(const QVariantMap& reply, const char* key) {
  const auto it = reply.constFind(QString::fromLatin1(key));
  if (it == reply.cend() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

QString trimmedOr(const QVariantMap& reply, const char* key, const QString& current) {
  // A blank reply text cannot erase what the track already has; the fallback is returned
  // untrimmed.
  const QString text = textValue(reply, key).value_or(QString()).trimmed();
  return text.isEmpty() ? current : text;
}

}  // namespace

KavrelTrack applyAnalysisReply(const KavrelTrack& track, const QVariantMap& reply) {
  // The fallback passes through the clamp too: a track with tempo 0 comes out at 40 when the reply
  // has no tempo.
  const double bpm = std::clamp(realValue(reply, "bpm").value_or(track.bpm), 40.0, 240.0);

  QString camelot = track.camelotKey;
  // The first key that holds text decides, even if that text is no readable key: the loop then
  // ends and the track's key stays.
  for (const char* key : {"camelotKey", "initialKeyTag", "key"}) {
    const std::optional<QString> tag = textValue(reply, key);
    if (!tag) continue;
    if (const std::optional<QString> normal = normalizeKeyTag(tag); normal && !normal->isEmpty()) camelot = *normal;
    break;
  }
  const QString musicalKey = trimmedOr(reply, "musicalKey", track.musicalKey);

  double duration = realValue(reply, "durationS").value_or(track.durationS);
  // At least 1 second, so the section bounds below always form a valid range for std::clamp.
  duration = std::isfinite(duration) ? std::clamp(duration, 1.0, 86400.0) : 1.0;

  double energy = 0;
  if (const std::optional<double> e = realValue(reply, "energy")) {
    energy = *e;
  } else {
    // Loudness -24 to -8 maps onto 0 to 1 before the clamp: -14 gives 10 / 16 = 0.625, -24 gives
    // 0.25 and -8 gives 0.96. The track's former energy is not consulted.
    const double lufs = realValue(reply, "integratedLufs").value_or(-14.0);
    energy = std::clamp((lufs + 24.0) / 16.0, 0.25, 0.96);
  }
  energy = std::clamp(energy, 0.15, 0.99);
  const double lufs = std::clamp(realValue(reply, "integratedLufs").value_or(track.integratedLufs), -40.0, 0.0);

  const QString title = trimmedOr(reply, "title", track.title);
  const QString artist = trimmedOr(reply, "artist", track.artist);
  const QString album = trimmedOr(reply, "album", track.album);
  const QString replyGenre = textValue(reply, "genre").value_or(QString()).trimmed();

  std::vector<TrackSection> sections = track.sections;
  // The track's sections are replaced only if the list yields at least one map; an empty or
  // unusable list leaves them alone.
  if (const auto it = reply.constFind(QStringLiteral("sections")); it != reply.cend() && it->typeId() == QMetaType::QVariantList) {
    std::vector<TrackSection> parsed;
    for (const QVariant& element : it->toList()) {
      if (element.typeId() != QMetaType::QVariantMap) continue;
      const QVariantMap map = element.toMap();
      TrackSection section;
      const QVariant label = map.value(QStringLiteral("label"));
      section.label = label.isValid() && !label.isNull() ? label.toString() : QStringLiteral("PART");
      // With a duration of 380, an endS of 400 becomes 380; a section without endS runs to the end
      // of the track.
      section.startS = std::clamp(realValue(map, "startS").value_or(0.0), 0.0, duration);
      section.endS = std::clamp(realValue(map, "endS").value_or(duration), 0.0, duration);
      parsed.push_back(std::move(section));
    }
    if (!parsed.empty()) sections = std::move(parsed);
  }

  std::vector<double> cues = track.cuePointsS;
  if (const auto it = reply.constFind(QStringLiteral("cuePointsS")); it != reply.cend() && it->typeId() == QMetaType::QVariantList) {
    std::vector<double> parsed;
    for (const QVariant& element : it->toList()) {
      bool ok = false;
      // Unlike realValue this accepts numeric text, so "12.5" is a cue at 12.5 seconds.
      const double v = element.toDouble(&ok);
      if (ok && std::isfinite(v)) parsed.push_back(v);
    }
    if (!parsed.empty()) cues = std::move(parsed);
  }

  LibraryUse use = track.libraryUse;
  // Being short is not enough: the id prefix or the path must also point to a sample. No branch
  // turns a sample back into a track to play.
  if (duration < 38.0 &&
      (track.id.startsWith(QStringLiteral("lib_")) || LibraryDiscoveryEngine::isLikelySampleOrSystemAudioPath(track.assetPath)))
    use = LibraryUse::samples;
  std::optional<SampleCategory> category = track.sampleCategory;
  if (use == LibraryUse::samples && !category)
    category = classifySampleCategory(track.assetPath, replyGenre, title, duration);
  // Uses the merged title and tempo, so it has to come after both are settled.
  const QString genre =
      normalizeCanonicalGenre(track.assetPath, replyGenre.isEmpty() ? track.genre : replyGenre, title, bpm);

  // The copy starts with an empty metaSlot, so the assignments below cannot leave it holding facts
  // of the old values.
  KavrelTrack out = track.copyWith(std::move(cues));
  out.bpm = bpm;
  out.camelotKey = camelot;
  out.musicalKey = musicalKey;
  out.durationS = duration;
  out.energy = energy;
  out.integratedLufs = lufs;
  out.title = title;
  out.artist = artist;
  out.album = album;
  out.genre = genre;
  out.sections = std::move(sections);
  out.libraryUse = use;
  out.sampleCategory = category;
  // Assigned even when none, since an old confidence would not describe the new key.
  out.keyConfidence = realValue(reply, "keyConfidence");
  out.energyConfidence = realValue(reply, "energyConfidence");
  out.isAnalyzed = true;
  return out;
}

bool analysisSucceeded(const std::optional<QVariantMap>& reply) {
  if (!reply) return false;
  // A missing key gives an invalid variant and fails the type test, as do the number 1 and the
  // text "true".
  const QVariant ok = reply->value(QStringLiteral("ok"));
  return ok.typeId() == QMetaType::Bool && ok.toBool();
}

QString analysisFailureText(const std::optional<QVariantMap>& reply) {
  if (reply) {
    const QVariant error = reply->value(QStringLiteral("error"));
    if (error.isValid() && !error.isNull()) {
      const QString text = error.toString();
      if (!text.isEmpty()) return text;
    }
  }
  return QStringLiteral("decode_failed");
}

// ---- The worker ----

struct TrackAnalysisWorker::Shared {
  using Reply = QPromise<std::optional<QVariantMap>>;
  struct Request {
    QString path;
    std::shared_ptr<Reply> reply;
  };
  TrackAnalyzer analyzer;
  // Guards queue and stopped; the analyser is set before the thread starts and needs no lock.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request> queue;
  bool stopped = false;

  static void answer(Reply& reply, std::optional<QVariantMap> value) {
    reply.addResult(std::move(value));
    reply.finish();
  }

  void serve() {
    for (;;) {
      Request request;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopped || !queue.empty(); });
        // Tested before the queue, so after disposal no waiting request starts an analysis.
        if (stopped) break;
        request = std::move(queue.front());
        queue.pop_front();
      }
      std::optional<QVariantMap> value;
      // An exception escaping the thread function would end the process; here it becomes an empty
      // reply and the loop goes on.
      try {
        value = analyzer(request.path);
      } catch (...) {
        value.reset();
      }
      answer(*request.reply, std::move(value));
    }
    // Requests still waiting get no analysis.
    std::deque<Request> left;
    {
      std::lock_guard lock(mutex);
      left.swap(queue);
    }
    // Answered without the lock, because a continuation on the future may run right here and call
    // analyze again.
    for (Request& request : left) answer(*request.reply, std::nullopt);
  }
};

TrackAnalysisWorker::TrackAnalysisWorker(TrackAnalyzer analyzer) : shared_(std::make_shared<Shared>()) {
  shared_->analyzer = std::move(analyzer);
  // The lambda holds its own reference to the shared state, which therefore lives as long as the
  // thread function.
  thread_ = QThread::create([shared = shared_] { shared->serve(); });
  thread_->setObjectName(QStringLiteral("kavrel_analysis_worker"));
  thread_->start();
}

TrackAnalysisWorker::~TrackAnalysisWorker() { dispose(); }

QFuture<std::optional<QVariantMap>> TrackAnalysisWorker::analyze(const QString& path) {
  auto reply = std::make_shared<Shared::Reply>();
  reply->start();
  QFuture<std::optional<QVariantMap>> future = reply->future();
  {
    std::lock_guard lock(shared_->mutex);
    // Checked under the lock that guards the push, so no request can slip in after the worker has
    // emptied the queue.
    if (!shared_->stopped) {
      shared_->queue.push_back({path, reply});
      shared_->wake.notify_one();
      return future;
    }
  }
  Shared::answer(*reply, std::nullopt);
  return future;
}

void TrackAnalysisWorker::dispose() {
  if (thread_ == nullptr) return;
  {
    // Setting the flag under the mutex keeps the worker from missing the wake-up between its test
    // and its wait.
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
  }
  shared_->wake.notify_all();
  // Waits for the running analysis however long it takes; deleting a QThread that still runs is
  // fatal.
  thread_->wait();
  delete thread_;
  thread_ = nullptr;
}

}  // namespace kavrel::app
