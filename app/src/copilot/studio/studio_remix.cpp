// The stem house-remix bounce: deck A's track (else the first library track) goes to the engine's
// remix renderer on a worker of its own, the rendered file lands in the mashup vault and, as a new
// library track, first in the library. Bounces run one at a time.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/extensions/phase12_controller_ext.h"
#include "copilot/studio/studio_mashup_service.h"
#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"
#include "library/json_fields.h"

namespace kavrel::app {

namespace {

using json_fields::utf8;

// The number as a whole, as the texts and file names show it.
QString wholeBpm(double bpm) { return QString::number(std::lround(bpm)); }

// Returns a copy, so a bounce that waits is not affected when deck A loads another track. Nothing
// comes back only when deck A is empty and the library is too.
std::optional<KavrelTrack> remixSource(KavrelController& controller) {
  if (const std::optional<KavrelTrack>& a = controller.deck(KavrelDeckId::a).track) return a;
  const std::vector<KavrelTrack>& library = controller.catalog().crateTracks();
  if (!library.empty()) return library.front();
  return std::nullopt;
}

// The controller's library database, else "$HOME/.kavreldj/kavrel_library.db".
QString remixCrateDbPath(KavrelController& controller) {
  if (const std::optional<QString> catalog = controller.catalog().effectiveLibraryCatalogPath())
    return controller.catalog().primaryCrateDbPathForCatalog(*catalog);
  return StudioMashupService::dataFolderPath() + QStringLiteral("/kavrel_library.db");
}

std::optional<QString> textIn(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  // The type is checked because toString() would also turn numbers into text. Missing, wrongly
  // typed and empty values all give none, so value_or at the call keeps the earlier value.
  if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) return std::nullopt;
  return v.toString();
}

std::optional<double> numberIn(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  // Infinity and NaN count as missing, so they never reach the track's duration or loudness.
  if (!isNumberVariant(v) || !std::isfinite(v.toDouble())) return std::nullopt;
  return v.toDouble();
}

}  // namespace

void StudioMashupService::setRemixGrooveTemplate(const QString& name) {
  remixGrooveTemplate_ = name;
  emit changed();
}

void StudioMashupService::setRemixTargetBpm(double bpm) {
  // A value that isn't finite keeps the present tempo, others are held to 90..175: 200 becomes
  // 175. The signal goes out in each case.
  if (std::isfinite(bpm)) remixTargetBpm_ = std::clamp(bpm, 90.0, 175.0);
  emit changed();
}

QString StudioMashupService::mashupVaultFinalFolder() { return dataFolderPath() + QStringLiteral("/MashupVault/FINAL"); }

QString StudioMashupService::remixBaseName(const QString& title) {
  return widgets::studioFileBaseName(title, QStringLiteral("deck_a"));
}

// The request is fixed here, at the press, and then queued; later changes to deck A, groove or
// tempo only affect later bounces. The future reports the end but not the outcome, which is read
// from remixStatusText().
QFuture<void> StudioMashupService::bounceStemHouseRemix() {
  auto bounce = std::make_shared<PendingBounce>();
  QFuture<void> future = bounce->promise.future();
  bounce->promise.start();
  prepareBounce(*bounce);
  waitingBounces_.push_back(bounce);
  if (!bounceRunning_) startNextBounce();
  return future;
}

void StudioMashupService::prepareBounce(PendingBounce& bounce) {
  const std::optional<KavrelTrack> source = remixSource(controller_);
  const QString sourceTitle = source ? source->title : QStringLiteral("Deck A Groove");
  const QString sourceArtist = source ? source->artist : QStringLiteral("KavrelDJ");
  const QString folder = mashupVaultFinalFolder();
  QDir().mkpath(folder);
  // The name carries the title and the rounded tempo: "Night Drive" at 127.6 gives
  // night_drive_128bpm_remix.wav. The groove is not part of it.
  const QString outputPath =
      folder + QLatin1Char('/') + remixBaseName(sourceTitle) + u'_' + wholeBpm(remixTargetBpm_) + QStringLiteral("bpm_remix.wav");
  const QString title = sourceTitle + QStringLiteral(" (") + remixGrooveTemplate_ + u' ' + wholeBpm(remixTargetBpm_) +
                        QStringLiteral(" BPM Remix)");
  bounce.status = QStringLiteral("Rendering beat-warped stems + ") + remixGrooveTemplate_ + QStringLiteral(" @ ") +
                  wholeBpm(remixTargetBpm_) + QStringLiteral(" BPM...");

  // The ordered type writes the keys in the order they are set below; a plain json object would
  // sort them.
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["sourcePath"] = source ? utf8(source->assetPath) : std::string();
  request["outputPath"] = utf8(outputPath);
  // A source tempo of 40 or less counts as unknown and is sent as 126.
  request["sourceBpm"] = source && source->bpm > 40 ? source->bpm : 126.0;
  // Sent as set, while the texts and the file name show it rounded.
  request["targetBpm"] = remixTargetBpm_;
  request["grooveTemplate"] = utf8(remixGrooveTemplate_);
  request["format"] = "wav";
  request["title"] = utf8(title);
  request["artist"] = utf8(sourceArtist);
  // Left out altogether when the key is unknown, rather than sent as empty text.
  if (source && !source->camelotKey.isEmpty()) request["camelotKey"] = utf8(source->camelotKey);
  request["crateDbPath"] = utf8(remixCrateDbPath(controller_));
  bounce.request = QByteArray::fromStdString(request.dump());

  // What the track is built from once the engine answers.
  KavrelTrack& bounced = bounce.track;
  // These are starting values: the engine's report may replace path, title, duration and loudness
  // on success. The id and the time added are set only then.
  bounced.title = title;
  bounced.artist = sourceArtist;
  bounced.genre = remixGrooveTemplate_.contains(QStringLiteral("Afro")) ? QStringLiteral("Afro House")
                                                                        : QStringLiteral("Tech House");
  bounced.bpm = remixTargetBpm_;
  // The master key is used only when there is no source; a source without a key passes its empty
  // key on.
  bounced.camelotKey = source ? source->camelotKey : masterKey_;
  bounced.durationS = source && source->durationS > 0 ? source->durationS : 64;
  bounced.assetPath = outputPath;
  bounced.cuePointsS = {0.0};
  bounced.energy = 0.86;
  bounced.integratedLufs = -9.2;
  bounced.isAnalyzed = true;
  bounced.libraryUse = LibraryUse::play;
  bounced.autoFiled = true;
}

// Safe to call at any time: it returns at once when a bounce is running or none waits.
void StudioMashupService::startNextBounce() {
  if (bounceRunning_ || waitingBounces_.empty()) return;
  std::shared_ptr<PendingBounce> bounce = std::move(waitingBounces_.front());
  waitingBounces_.pop_front();
  // Set before changed is emitted, so a listener that presses bounce from that signal only joins
  // the queue instead of starting a second render.
  bounceRunning_ = true;
  remixStatus_ = bounce->status;
  emit changed();
  auto* watcher = new QFutureWatcher<std::optional<QVariantMap>>(this);
  // The lambda's copy of the shared pointer keeps the bounce alive after it has left the queue.
  // With this as the context object, Qt drops the connection if the service is destroyed first.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, bounce] {
    KavrelTrack& bounced = bounce->track;
    std::optional<QVariantMap> reply;
    try {
      // result() throws again what the worker threw. The reply then stays empty and the bounce
      // ends as engine_error.
      reply = watcher->result();
    } catch (const std::exception&) {
    }
    watcher->deleteLater();
    // Only a real boolean true counts as success; a missing value, a 1 or the text "true" goes to
    // the failure branch.
    if (reply && reply->value(QStringLiteral("ok")).typeId() == QMetaType::Bool &&
        reply->value(QStringLiteral("ok")).toBool()) {
      const QVariant given = reply->value(QStringLiteral("report"));
      // A report that isn't a map becomes an empty one, so each lookup below falls back to the
      // prepared value.
      const QVariantMap report = given.typeId() == QMetaType::QVariantMap ? given.toMap() : QVariantMap();
      // Comes before the id, whose fallback is derived from this final path.
      bounced.assetPath = textIn(report, QStringLiteral("outputPath")).value_or(bounced.assetPath);
      bounced.id = textIn(report, QStringLiteral("trackId"))
                       .value_or(KavrelBindings::deterministicTrackId(QStringLiteral("remix"), bounced.assetPath));
      bounced.title = textIn(report, QStringLiteral("title")).value_or(bounced.title);
      bounced.durationS = numberIn(report, QStringLiteral("durationS")).value_or(bounced.durationS);
      bounced.integratedLufs = numberIn(report, QStringLiteral("integratedLufs")).value_or(bounced.integratedLufs);
      bounced.addedEpochMs = QDateTime::currentMSecsSinceEpoch();
      lastOutputPath_ = bounced.assetPath;
      remixStatus_ = QStringLiteral("Bounced \"") + bounced.title + QStringLiteral("\" → ") + bounced.assetPath;
      KavrelPhase12ControllerExt::registerBouncedTrackInCrate(controller_, bounced, remixStatus_);
    } else {
      const std::optional<QString> error = reply ? textIn(*reply, QStringLiteral("error")) : std::nullopt;
      remixStatus_ = QStringLiteral("Bounce failed: ") + error.value_or(QStringLiteral("engine_error"));
    }
    emit changed();
    // Cleared after the signal, so bounces queued by its listeners wait their turn, but before the
    // promise finishes and the next one starts, since startNextBounce returns while it is set.
    // Failed bounces pass here too, so one failure doesn't hold up the queue.
    bounceRunning_ = false;
    bounce->promise.finish();
    startNextBounce();
  });
  // Set after connecting, so that a future that finishes quickly can't have its signal missed.
  watcher->setFuture(controller_.bindings().bounceStemRemixJsonTextAsync(bounce->request));
}

}  // namespace kavrel::app
