/*
 * Holds the provider list and the open state of the streaming hub, and removes what streamed
 * tracks left in the data folder and the catalog document. The constructor fills the list from the
 * feature registry and, when file cleanup is requested, schedules one run through the after-frame
 * hook or the event loop; that run updates the report, emits changed() and finishes the future.
 * The static functions work on their arguments alone: one recognises a streamed row, another
 * prunes a catalog document with it, a third writes the document back. After disposal, calls that
 * would change the controller do nothing.
 */
#include "state/streaming_controller.h"

#include <QDir>
#include <QSet>
#include <QTimer>
#include <QVariantList>

#include "state/stores/durable_file.h"
#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

// The text form of a JSON value as ids are compared.
QString textForm(const QVariant& value) {
  // A string stands for itself and other values for their JSON text, so the number 42 and the
  // string "42" compare as equal ids.
  if (value.typeId() == QMetaType::QString) return value.toString();
  return QString::fromUtf8(encodeJsonCompact(value));
}

// Matches three shapes: a bare id, an object with a "trackId", and an object with a "track"
// holding an "id". An object's own "id" is not compared, so a playlist that happens to share a
// dropped track's id stays.
bool isDroppedItem(const QVariant& item, const QSet<QString>& dropped) {
  if (item.typeId() == QMetaType::QString) return dropped.contains(item.toString());
  if (item.typeId() != QMetaType::QVariantMap) return false;
  const QVariantMap map = item.toMap();
  if (map.contains(QStringLiteral("trackId")) && dropped.contains(textForm(map.value(QStringLiteral("trackId")))))
    return true;
  const QVariant track = map.value(QStringLiteral("track"));
  if (track.typeId() == QMetaType::QVariantMap) {
    const QVariantMap t = track.toMap();
    if (t.contains(QStringLiteral("id")) && dropped.contains(textForm(t.value(QStringLiteral("id"))))) return true;
  }
  return false;
}

// Only list elements are removed; an object keeps its members and is searched for lists deeper
// down. With "7" dropped, ["7", {"trackId": 7}, "8"] becomes ["8"].
QVariant pruned(const QVariant& value, const QSet<QString>& dropped) {
  if (value.typeId() == QMetaType::QVariantList) {
    QVariantList out;
    for (const QVariant& item : value.toList())
      if (!isDroppedItem(item, dropped)) out.append(pruned(item, dropped));
    return out;
  }
  if (value.typeId() == QMetaType::QVariantMap) {
    QVariantMap out = value.toMap();
    for (auto it = out.begin(); it != out.end(); ++it) it.value() = pruned(it.value(), dropped);
    return out;
  }
  return value;
}

bool isNullish(const QVariant& v) { return !v.isValid() || v.typeId() == QMetaType::Nullptr; }

}  // namespace

QString streamingRegistryKey(StreamingProviderId id) {
  switch (id) {
    case StreamingProviderId::beatport: return QStringLiteral("beatport");
    case StreamingProviderId::soundcloud: return QStringLiteral("soundcloud");
    case StreamingProviderId::tidal: return QStringLiteral("tidal");
    case StreamingProviderId::appleMusic: return QStringLiteral("apple_music");
    case StreamingProviderId::spotify: return QStringLiteral("spotify");
  }
  return {};
}

QString streamingDisplayName(StreamingProviderId id) {
  switch (id) {
    case StreamingProviderId::beatport: return QStringLiteral("Beatport");
    case StreamingProviderId::soundcloud: return QStringLiteral("SoundCloud");
    case StreamingProviderId::tidal: return QStringLiteral("TIDAL");
    case StreamingProviderId::appleMusic: return QStringLiteral("Apple Music");
    case StreamingProviderId::spotify: return QStringLiteral("Spotify");
  }
  return {};
}

QString streamingRegistryId(StreamingProviderId id) { return QStringLiteral("streaming.") + streamingRegistryKey(id); }
QString streamingHubRowKey(StreamingProviderId id) { return QStringLiteral("stream_provider_") + streamingRegistryKey(id); }

StreamingController::StreamingController(const FeatureAvailabilityService& availability, bool cleanupFiles,
                                         LegacyCleanupReport report, QString dataFolder, AfterFrame afterFrame,
                                         QObject* parent)
    : QObject(parent),
      report_(std::move(report)),
      dataFolder_(std::move(dataFolder)),
      cleanupDone_(std::make_shared<QPromise<void>>()),
      alive_(std::make_shared<bool>(true)) {
  // Started before anything can finish it: without file cleanup that happens a few lines below,
  // still inside the constructor.
  cleanupDone_->start();
  for (const StreamingProviderId id : kStreamingProviders) {
    const std::optional<FeatureAvailability> entry = availability.maybeOf(streamingRegistryId(id));
    // A provider missing from the registry is still listed, as not configured and with the
    // fallback message.
    StreamingProviderStatus status{id, StreamingProviderState::notConfigured,
                                   entry ? entry->reason : QStringLiteral("Not available in this build.")};
    if (entry && entry->state == FeatureState::partnerApprovalPending)
      status.state = StreamingProviderState::partnerApprovalPending;
    providers_.append(status);
  }
  if (!cleanupFiles) {
    signalCleanupDone();
    return;
  }
  // The hook may keep this callback longer than the controller lives. The weak pointer tells it so
  // before `this` is used, and does not itself keep `alive_` alive.
  std::function<void()> run = [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) runCleanup();
  };
  if (afterFrame)
    afterFrame(std::move(run));
  else
    QTimer::singleShot(0, this, std::move(run));
}

// Disposing first finishes the future for waiters if the cleanup never ran; dropping `alive_` then
// disarms a callback still held by the hook.
StreamingController::~StreamingController() {
  dispose();
  alive_.reset();
}

void StreamingController::runCleanup() {
  if (disposed_) return;
  // Set before the work so that a dispose() from a slot of changed() leaves finishing the future
  // to the end of this function.
  cleanupStarted_ = true;
  // The current report is handed in because the result replaces it whole; rows and errors noted
  // earlier would be lost otherwise.
  LegacyCleanupReport report = cleanupLegacyStreaming(dataFolder_, report_);
  report_ = std::move(report);
  if (!disposed_) emit changed();
  signalCleanupDone();
}

void StreamingController::signalCleanupDone() {
  // Several paths lead here, and the promise is to be finished once.
  if (cleanupDone_->future().isFinished()) return;
  cleanupDone_->finish();
}

void StreamingController::noteLibraryCleanup(const LegacyCleanupReport& report) {
  if (disposed_) return;
  report_.removedRows += report.removedRows;
  report_.errors += report.errors;
  emit changed();
}

void StreamingController::openHub() {
  if (disposed_ || hubOpen_) return;
  hubOpen_ = true;
  emit changed();
}

void StreamingController::closeHub() {
  if (disposed_ || !hubOpen_) return;
  hubOpen_ = false;
  emit changed();
}

void StreamingController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // A scheduled run returns early once disposed and would never finish the future, so it is
  // finished here. A run already started does that itself.
  if (!cleanupStarted_) signalCleanupDone();
}

bool StreamingController::isLegacyStreamRow(const QVariantMap& row, const QString& dataFolder) {
  const QVariant provider = row.value(QStringLiteral("streamProvider"));
  // A null or empty provider does not mark a row as streamed.
  if (!isNullish(provider) && !textForm(provider).isEmpty()) return true;
  const QVariant id = row.value(QStringLiteral("id"));
  if (id.typeId() == QMetaType::QString && id.toString().startsWith(QLatin1String("stream_"))) return true;
  const QVariant asset = row.value(QStringLiteral("assetPath"));
  if (asset.typeId() != QMetaType::QString) return false;
  const QString path = asset.toString();
  if (path.startsWith(QLatin1String("asset:cache/"))) return true;
  // Only the application's own cache: a user's music folder may have a folder of the same name.
  if (dataFolder.isEmpty() || !QDir::isAbsolutePath(path)) return false;
  // Cleaning both paths resolves "..", so "/d/stream_cache/../music/a.mp3" is not taken for a
  // cached file. The closing slash keeps out siblings such as "/d/stream_cache_old".
  const QString cache = QDir::cleanPath(dataFolder) + QStringLiteral("/stream_cache/");
  return QDir::cleanPath(path).startsWith(cache);
}

// Works in two passes: the rows are filtered while the ids of removed ones are collected, then
// those ids are taken out of the other sections. A document whose "tracks" is no list is left
// unchanged.
int StreamingController::pruneLegacyLibrary(QVariantMap& document, const QString& dataFolder) {
  const QVariant tracks = document.value(QStringLiteral("tracks"));
  if (tracks.typeId() != QMetaType::QVariantList) return 0;
  QVariantList kept;
  QSet<QString> dropped;
  int removed = 0;
  for (const QVariant& item : tracks.toList()) {
    if (item.typeId() == QMetaType::QVariantMap && isLegacyStreamRow(item.toMap(), dataFolder)) {
      ++removed;
      const QVariantMap row = item.toMap();
      // A streamed row without an id still counts as removed, but leaves nothing to look for
      // elsewhere.
      if (row.contains(QStringLiteral("id"))) dropped.insert(textForm(row.value(QStringLiteral("id"))));
    } else {
      kept.append(item);
    }
  }
  document.insert(QStringLiteral("tracks"), kept);
  if (removed == 0) return 0;
  // Sections the document lacks are not added.
  for (const QString& key : {QStringLiteral("crates"), QStringLiteral("playlists"), QStringLiteral("plannedSetQueue")})
    if (document.contains(key)) document.insert(key, pruned(document.value(key), dropped));
  const QVariant ratings = document.value(QStringLiteral("ratings"));
  if (ratings.typeId() == QMetaType::QVariantMap) {
    QVariantMap map = ratings.toMap();
    // Ratings are keyed by id, and object keys are strings; the collected text form therefore fits
    // even when the row's id was a number.
    for (const QString& id : dropped) map.remove(id);
    document.insert(QStringLiteral("ratings"), map);
  }
  return removed;
}

void StreamingController::saveCleanedLibrarySync(const QString& path, const QVariantMap& document) {
  // The catalog's name may be a link to the file kept elsewhere: that file is replaced, not the link.
  const QString target = resolveLinkedFile(path);
  writeStoreFile(target, encodeJsonCompact(document));
}

QString StreamingController::legacyCleanupError(const QString& path, const FileSystemError& error) {
  QString text = path + QStringLiteral(": ") + error.message();
  if (error.osError() != 0) text += QStringLiteral(" (") + error.osErrorText() + QLatin1Char(')');
  return text;
}

LegacyCleanupReport StreamingController::cleanupLegacyStreaming(const QString& folder, const LegacyCleanupReport& report) {
  // Starts from the given report, so the errors below are appended to earlier ones and the row
  // count passes through unchanged.
  LegacyCleanupReport out{report.removedRows, report.errors};
  try {
    deleteFileIfPresent(folder + QStringLiteral("/streaming_accounts.json"));
  } catch (const FileSystemError& e) {
    out.errors.append(legacyCleanupError(e.path(), e));
  }
  // A separate try block, so that a failure to delete the account file does not keep the cache
  // folder from being removed.
  try {
    removeTree(folder + QStringLiteral("/stream_cache"));
  } catch (const FileSystemError& e) {
    out.errors.append(legacyCleanupError(e.path(), e));
  }
  return out;
}

}  // namespace kavrel::app
