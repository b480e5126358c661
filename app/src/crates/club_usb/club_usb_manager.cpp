/*
 * Turns a choice of drive and crates into one engine request, and turns the engine's reply maps
 * back into stage, progress, status and verification. Setters change the shared state and tell the
 * host through notify(); the derived queries recompute from that state on each call. An export or
 * verification checks its preconditions first, then takes one of two paths: a direct call when the
 * bindings have no engine table, or a worker whose reply comes back through deliverOnUiThread.
 * Both paths end in the same finish method, so the resulting state does not depend on the path.
 * initDefaults or rebuildCrates must run before an export, since crates start out empty and an
 * empty track list is refused.
 */
#include "crates/club_usb/club_usb_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <exception>

#include "crates/club_usb/club_usb_sync_xml.h"
#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/ui_worker.h"
#include "state/stores/durable_file.h"

namespace kavrel::app {

namespace {

// This id must stay equal to the initial value of crateSelection_ in the header; otherwise the
// crate selected by default matches nothing and contributes no tracks.
const QString kDemoAllId = QStringLiteral("crate_demo_all");
const QString kPeakId = QStringLiteral("crate_peak_128");
const QString kDatabaseFailure = QStringLiteral("Failed to initialize native crate database for Club USB export.");
const QString kBusy = QStringLiteral("A Club USB export or verification is already running.");

// Reads a byte count that may arrive as an integer, a double or numeric text. Fractions are cut
// toward zero, so 12.9 gives 12; missing, non-numeric, infinite or NaN values give 0.
std::int64_t truncatedNumber(const QVariant& v) {
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return 0;
  // Integers skip the double, which holds whole numbers exactly only up to 2^53; 2^53 + 1 would
  // come back one too small.
  if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) return v.toLongLong();
  return static_cast<std::int64_t>(std::trunc(d));
}

// Distinguishes absent from empty: a missing or null value, a map or a list gives nothing, so
// callers fall back to a default, while an empty string is returned as it is and counts as
// present.
std::optional<QString> textOf(const QVariantMap& map, const QString& key) {
  const QVariant v = map.value(key);
  if (!v.isValid() || v.isNull()) return std::nullopt;
  if (v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList) return std::nullopt;
  return v.toString();
}

ClubUsbVerificationResult failedVerification(const QString& error) {
  ClubUsbVerificationResult r;
  r.errors = {error};
  return r;
}

// Only a real boolean true counts as success. A missing key, the number 1 or the text "true" is
// treated as failure, so a malformed reply cannot mark an export as completed.
bool replyOk(const QVariantMap& reply) {
  const QVariant ok = reply.value(QStringLiteral("ok"));
  return ok.typeId() == QMetaType::Bool && ok.toBool();
}

}  // namespace

ClubUsbManager::ClubUsbManager(ClubUsbManagerHost host) : host_(std::move(host)), context_(std::make_unique<QObject>()) {}

ClubUsbManager::~ClubUsbManager() { dispose(); }

// Must be called on the UI thread, because it reads context_ and replaces pending_. There is a
// single pending_, which is enough only because running_ keeps a second run from starting.
void ClubUsbManager::deliverOnUiThread(QFuture<QVariantMap> worker,
                                       std::function<void(const QVariantMap&)> onReply) {
  // The hand-over runs on the worker right after it ends and only posts the reply to the UI
  // thread; dispose waits for the hand-over, then deletes the context, which drops a reply not
  // yet delivered. (A continuation bound to the context itself would read the context from the
  // worker while dispose may be deleting it.)
  QObject* context = context_.get();
  // pending_ is the continuation, not the worker itself, so waiting on it covers both the engine
  // call and the posting that uses the raw context pointer.
  pending_ = worker.then(QtFuture::Launch::Sync, [context, onReply = std::move(onReply)](const QVariantMap& reply) {
    QMetaObject::invokeMethod(context, [onReply, reply] { onReply(reply); }, Qt::QueuedConnection);
  });
}

// The order matters. Setting disposed_ first silences notify() and turns away new runs; waiting
// next guarantees nobody still uses the context; only then may the context go. A reply dropped
// this way never finishes its promise, and QPromise cancels the future when it is destroyed, so
// callers must not count on a result. With no run ever started, pending_ is a default future and
// the wait returns at once.
void ClubUsbManager::dispose() {
  if (disposed_) return;
  disposed_ = true;
  pending_.waitForFinished();
  context_.reset();
  running_ = false;
}

void ClubUsbManager::notify() {
  if (!disposed_ && host_.notify) host_.notify();
}

// Decides between the worker path and the direct path. A true result also proves that
// host_.bindings is not null, which the code behind it relies on when it dereferences the pointer.
bool ClubUsbManager::hasEngineTable() const { return host_.bindings != nullptr && host_.bindings->engineTable() != nullptr; }

void ClubUsbManager::initDefaults() {
  drives_ = {
      {QStringLiteral("usb_club_exfat"), QStringLiteral("KAVREL CLUB 64GB"), QStringLiteral("/Volumes/KAVREL_CLUB"),
       ClubUsbFilesystem::exfat, 68719476736LL, 62277025792LL, std::nullopt, std::nullopt},
      {QStringLiteral("usb_backup_fat32"), QStringLiteral("BOOTH BACKUP 32GB"), QStringLiteral("/Volumes/BOOTH_32G"),
       ClubUsbFilesystem::fat32, 34359738368LL, 25769803776LL, std::nullopt, std::nullopt},
      {QStringLiteral("usb_mac_apfs"), QStringLiteral("WORKSTATION APFS"), QStringLiteral("/Volumes/WORK_APFS"),
       ClubUsbFilesystem::apfs, 137438953472LL, 42949672960LL, std::nullopt, std::nullopt},
  };
  // With no reported ids, unmountedRefusal turns down the demo drives, so they can be shown and
  // selected but not written to.
  reportedDriveIds_.clear();
  selectedDriveId_ = drives_.front().id;
  rebuildCrates();
}

// The empty static list lets this return a reference even when the host has no tracks. Otherwise
// the reference points into the host's own list, so use it within the call and don't keep it.
const std::vector<KavrelTrack>& ClubUsbManager::libraryTracks() const {
  static const std::vector<KavrelTrack> none;
  const std::vector<KavrelTrack>* tracks = host_.tracks ? host_.tracks() : nullptr;
  return tracks != nullptr ? *tracks : none;
}

// The crate ids are fixed, which is why crateSelection_ still matches after a rebuild. Does not
// tell the listeners; that is left to the caller.
void ClubUsbManager::rebuildCrates() {
  crates_.clear();
  const std::vector<KavrelTrack>& tracks = libraryTracks();
  ClubCrateCollection all{kDemoAllId, QStringLiteral("Main Room Crate"), {}};
  ClubCrateCollection peak{kPeakId, QStringLiteral("Peak-Time 128+ BPM"), {}};
  all.trackIds.reserve(static_cast<qsizetype>(tracks.size()));
  for (const KavrelTrack& t : tracks) {
    all.trackIds.append(t.id);
    // The limit is inclusive: a track at exactly 128 is in both crates, one at 127 only in the
    // first.
    if (t.bpm >= 128) peak.trackIds.append(t.id);
  }
  crates_.push_back(std::move(all));
  crates_.push_back(std::move(peak));
}

// Returns a copy, so a run can keep its target while the list changes. An unset or unlisted
// selection falls back to the first drive; only an empty list gives nothing.
std::optional<ClubUsbDrive> ClubUsbManager::selectedUsbDrive() const {
  if (drives_.empty()) return std::nullopt;
  if (selectedDriveId_)
    for (const ClubUsbDrive& d : drives_)
      if (d.id == *selectedDriveId_) return d;
  return drives_.front();
}

// Walks the crates in their own order, not in the order the user picked them, and keeps the first
// occurrence of each track. With both built-in crates selected the result equals the first crate,
// as the second is a subset. Selected ids without a crate add nothing.
QStringList ClubUsbManager::selectedUsbTrackIds() const {
  QStringList out;
  QSet<QString> seen;
  for (const ClubCrateCollection& c : crates_) {
    if (!crateSelection_.contains(c.id)) continue;
    for (const QString& id : c.trackIds)
      if (!seen.contains(id)) {
        seen.insert(id);
        out.append(id);
      }
  }
  return out;
}

// Estimates by track count, not by real file sizes. Example: three tracks selected, one already on
// the drive. Without stem edits that is 2 added and 1 unchanged, 2 * 14 + 2 = 30 MiB. With them it
// is 2 added and 1 updated, 42 + 2 * 56 + 2 = 156 MiB.
ClubUsbSyncDiff ClubUsbManager::usbSyncDiff() const {
  const std::optional<ClubUsbDrive> drive = selectedUsbDrive();
  // The known contents are what finishExport recorded for this drive id during this manager's
  // lifetime; the drive itself is not read here.
  const QSet<QString> known = drive ? driveContents_.value(drive->id) : QSet<QString>();
  std::int64_t onDrive = 0;
  std::int64_t fresh = 0;
  for (const QString& id : selectedUsbTrackIds()) (known.contains(id) ? onDrive : fresh) += 1;
  ClubUsbSyncDiff diff;
  diff.addCount = fresh;
  diff.updateCount = includeStemEdits_ ? onDrive : 0;
  diff.unchangedCount = includeStemEdits_ ? 0 : onDrive;
  // With nothing to add or update the estimate stays at its default and not even the database
  // share is counted.
  if (diff.addCount != 0 || diff.updateCount != 0)
    diff.estimatedBytes = diff.updateCount * kUpdateBytes +
                          diff.addCount * (includeStemEdits_ ? kNewStemTrackBytes : kNewTrackBytes) + kDatabaseBytes;
  return diff;
}

// An estimate exactly equal to the free space still fits. An empty selection can pass here, which
// is why exportClubUsb checks for tracks separately.
bool ClubUsbManager::usbStorageFits() const {
  const std::optional<ClubUsbDrive> drive = selectedUsbDrive();
  return drive && drive->freeBytes >= usbSyncDiff().estimatedBytes;
}

// Example: the first demo drive has 64 GiB with 58 GiB free; a 30 MiB export gives (6144 + 30) /
// 65536, about 0.094. The guard on totalBytes avoids a division by zero when the size is unknown,
// and the clamp keeps an export larger than the free space at 1.0.
double ClubUsbManager::usbStorageAfterSyncUsedFraction() const {
  const std::optional<ClubUsbDrive> drive = selectedUsbDrive();
  if (!drive || drive->totalBytes <= 0) return 0.0;
  const double used = static_cast<double>(drive->totalBytes - drive->freeBytes + usbSyncDiff().estimatedBytes) /
                      static_cast<double>(drive->totalBytes);
  return std::clamp(used, 0.0, 1.0);
}

// ---- Actions ----------------------------------------------------------------------------------

void ClubUsbManager::refreshUsbDrives() {
  const QList<QVariantMap> replies = host_.bindings ? host_.bindings->inspectUsbDrives() : QList<QVariantMap>{};
  // An empty answer keeps the previous list and its reported ids. A drive pulled out since then
  // can still be listed, but unmountedRefusal asks again about its mount path before a run.
  if (!replies.isEmpty()) {
    std::vector<ClubUsbDrive> drives;
    for (int i = 0; i < replies.size(); ++i) drives.push_back(parseUsbDriveJson(replies[i], i));
    replaceDrives(std::move(drives));
    reportedDriveIds_.clear();
    for (const ClubUsbDrive& d : drives_) reportedDriveIds_.insert(d.id);
  }
  notify();
}

void ClubUsbManager::setUsbDrives(std::vector<ClubUsbDrive> drives) {
  replaceDrives(std::move(drives));
  notify();
}

// Changes the list and the selection only; stage, status and verification stay, and telling the
// listeners is left to the caller.
void ClubUsbManager::replaceDrives(std::vector<ClubUsbDrive> drives) {
  drives_ = std::move(drives);
  const bool keeps = selectedDriveId_ && std::any_of(drives_.begin(), drives_.end(),
                                                     [&](const ClubUsbDrive& d) { return d.id == *selectedDriveId_; });
  if (!keeps) selectedDriveId_ = drives_.empty() ? std::nullopt : std::optional<QString>(drives_.front().id);
}

// Selecting the drive that is already selected also starts over, discarding its verification.
void ClubUsbManager::selectUsbDrive(const QString& driveId) {
  if (std::none_of(drives_.begin(), drives_.end(), [&](const ClubUsbDrive& d) { return d.id == driveId; })) return;
  selectedDriveId_ = driveId;
  startOver(QStringLiteral("Check the selected drive before use."));
}

void ClubUsbManager::setUsbTargetProfile(ClubUsbTargetProfile profile) {
  profile_ = profile;
  startOver(QStringLiteral("Check the drive for the selected player profile."));
}

// The id is not checked against the crates. New choices go to the end, and that order becomes the
// order of playlistIds in the export request.
void ClubUsbManager::toggleUsbCrate(const QString& crateId) {
  if (crateSelection_.contains(crateId))
    crateSelection_.removeAll(crateId);
  else
    crateSelection_.append(crateId);
  notify();
}

void ClubUsbManager::setIncludePreRenderedStemEdits(bool on) {
  includeStemEdits_ = on;
  notify();
}

// Works on a copy because the changes come in as const. Fields not set stay unset, so clamping
// never adds a change; a brightness of 9 becomes 5 and 0 becomes 1.
void ClubUsbManager::updateCdjMySettings(const CdjMySettings::Changes& changes) {
  CdjMySettings::Changes clamped = changes;
  if (clamped.jogLcdBrightness) clamped.jogLcdBrightness = std::clamp<std::int64_t>(*clamped.jogLcdBrightness, 1, 5);
  if (clamped.phaseMeterType) clamped.phaseMeterType = std::clamp<std::int64_t>(*clamped.phaseMeterType, 0, 1);
  mySettings_ = mySettings_.copyWith(clamped);
  notify();
}

void ClubUsbManager::startOver(const QString& status) {
  verification_.reset();
  stage_ = ClubUsbExportStage::idle;
  progress_ = 0.0;
  status_ = status;
  notify();
}

// Leaves progress_ where the run stopped, for example at 0.2 when preparing the database fails.
// Use startOver to return to 0.
void ClubUsbManager::fail(const QString& status) {
  stage_ = ClubUsbExportStage::failed;
  status_ = status;
  notify();
}

// Needs both signs: the id was in the last refresh that returned drives, and the bindings confirm
// the path as a mounted USB root right now. Without bindings each drive is refused.
std::optional<QString> ClubUsbManager::unmountedRefusal(const ClubUsbDrive& drive) const {
  const bool mounted = reportedDriveIds_.contains(drive.id) && host_.bindings != nullptr &&
                       host_.bindings->isMountedUsbRoot(drive.mountPath);
  if (mounted) return std::nullopt;
  return QStringLiteral("No mounted USB drive at ") + drive.mountPath +
         QStringLiteral(". Insert the drive and press Refresh Drives.");
}

// Checks run before any stage change and each refusal returns an already finished future holding
// false. The busy check comes before verification_ is cleared and changes only the status line, so
// the running job keeps its stage and progress.
QFuture<bool> ClubUsbManager::exportClubUsb() {
  if (disposed_) return completedUiResult(false);
  if (running_) {
    status_ = kBusy;
    notify();
    return completedUiResult(false);
  }
  verification_.reset();
  const std::optional<ClubUsbDrive> drive = selectedUsbDrive();
  if (!drive) {
    fail(QStringLiteral("No USB drive selected."));
    return completedUiResult(false);
  }
  if (!drive->isClubCompatible()) {
    fail(QStringLiteral("Incompatible filesystem (") + clubUsbFilesystemLabel(drive->filesystem) +
         QStringLiteral("). Format drive to FAT32, exFAT, or HFS+."));
    return completedUiResult(false);
  }
  if (!usbStorageFits()) {
    fail(QStringLiteral("Insufficient free space on ") + drive->label + QLatin1Char('.'));
    return completedUiResult(false);
  }
  const QStringList trackIds = selectedUsbTrackIds();
  if (trackIds.isEmpty()) {
    fail(QStringLiteral("Select at least one crate or playlist to export."));
    return completedUiResult(false);
  }
  if (const auto refusal = unmountedRefusal(*drive)) {
    fail(*refusal);
    return completedUiResult(false);
  }

  // This stage and the two below are announced one after another on the UI thread before the
  // single engine call that does the export; they are not reported by the engine.
  stage_ = ClubUsbExportStage::analyzing;
  progress_ = 0.2;
  status_ = QStringLiteral("Checking ") + clubUsbFilesystemLabel(drive->filesystem) + QStringLiteral(" & incremental diff...");
  notify();

  const bool engine = hasEngineTable();
  std::optional<QString> dbPath;
  if (engine) {
    // The import into the database runs here on the UI thread, before the worker starts, so the
    // worker receives a path to a finished database.
    dbPath = ensureNativeCrateDb();
    if (!dbPath) {
      fail(kDatabaseFailure);
      return completedUiResult(false);
    }
  }
  QStringList playlistIds;
  // With the engine, playlists are addressed by an id derived from the crate's name, because the
  // database was filled by a rekordbox import. Without it, or for a selection with no matching
  // crate, the crate id is passed unchanged.
  for (const QString& id : crateSelection_) {
    const auto crate = std::find_if(crates_.begin(), crates_.end(), [&](const ClubCrateCollection& c) { return c.id == id; });
    playlistIds.append(engine && crate != crates_.end() ? KavrelBindings::rekordboxPlaylistId(crate->name) : id);
  }

  stage_ = ClubUsbExportStage::transcoding;
  progress_ = 0.45;
  status_ = includeStemEdits_ ? QStringLiteral("Preparing club PCM audio + pre-rendered Stem Edits...")
                              : QStringLiteral("Preparing club-safe PCM audio...");
  notify();
  stage_ = ClubUsbExportStage::writingDatabase;
  progress_ = 0.72;
  status_ = QStringLiteral("Writing CDJ & Denon club databases...");
  notify();

  ClubUsbExportRequest request;
  request.dbPath = dbPath;
  request.includeStemEdits = includeStemEdits_;
  request.mySettings = cdjMySettingsForEngine(mySettings_);
  request.playlistIds = playlistIds;
  request.targetProfile = clubUsbTargetProfileId(profile_);
  request.usbRoot = drive->mountPath;

  // On the direct path the call blocks until the reply is there, so finishExport has already set
  // the final stage when the result is read from it. running_ is not needed.
  if (!engine) {
    finishExport(host_.bindings ? host_.bindings->exportClubUsb(request) : engineUnavailableMap(), *drive, trackIds);
    return completedUiResult(stage_ == ClubUsbExportStage::completed);
  }

  running_ = true;
  // The promise is shared because QPromise can only be moved, while std::function needs a callback
  // it can copy.
  auto promise = std::make_shared<QPromise<bool>>();
  QFuture<bool> result = promise->future();
  promise->start();
  // The loader is fetched here and captured by value, as is the request, so the worker never
  // touches the manager or its state.
  const NativeLoader loader = host_.bindings->nativeLoader();
  QFuture<QVariantMap> worker = startUiWorker<QVariantMap>([request, loader]() -> QVariantMap {
    // Each failure has to become a reply map. An exception leaving the worker would skip the
    // continuation, the reply would never be posted, and running_ would stay true and block later
    // runs.
    try {
      return KavrelBindings::exportClubUsbInWorker(request, loader);
    } catch (...) {
      return ffiErrorMap(QStringLiteral("Native export failed: unknown error"));
    }
  });
  // Drive and track ids are those of the start of the run; the user may change the selection
  // before the reply arrives.
  const ClubUsbDrive target = *drive;
  deliverOnUiThread(worker, [this, promise, target, trackIds](const QVariantMap& reply) {
    // Cleared before finishExport tells the listeners, so they already see the manager as free
    // when the final stage appears.
    running_ = false;
    finishExport(reply, target, trackIds);
    promise->addResult(stage_ == ClubUsbExportStage::completed);
    promise->finish();
  });
  return result;
}

// Common end of both export paths. The drive's contents are recorded only after a successful
// reply, so a failed export still counts its tracks as new in the next estimate. Failure text
// comes from the reply when it has a non-empty error.
void ClubUsbManager::finishExport(const QVariantMap& reply, const ClubUsbDrive& drive, const QStringList& trackIds) {
  if (!replyOk(reply)) {
    const QVariant error = reply.value(QStringLiteral("error"));
    fail(error.isValid() && !error.isNull() && !error.toString().isEmpty() ? error.toString()
                                                                            : QStringLiteral("USB export failed."));
    return;
  }
  stage_ = ClubUsbExportStage::writingAnlz;
  progress_ = 0.92;
  status_ = QStringLiteral("Writing ANLZ waveforms, Hot Cues A-H, & DEVSETTING.DAT...");
  notify();
  QSet<QString>& contents = driveContents_[drive.id];
  for (const QString& id : trackIds) contents.insert(id);
  stage_ = ClubUsbExportStage::completed;
  progress_ = 1.0;
  status_ = describeClubUsbExport(reply, drive, trackIds.size());
  notify();
}

// The result is both kept in verification_ and delivered through the future. While another run is
// active the caller gets the last stored result, or a default one if there is none, and nothing is
// started.
QFuture<ClubUsbVerificationResult> ClubUsbManager::verifyClubUsb() {
  if (disposed_) return completedUiResult(failedVerification(QStringLiteral("Club USB verification failed.")));
  if (running_) {
    status_ = kBusy;
    notify();
    return completedUiResult(verification_.value_or(ClubUsbVerificationResult{}));
  }
  const std::optional<ClubUsbDrive> drive = selectedUsbDrive();
  const QString root = drive ? drive->mountPath : QString();
  // Covers a missing drive as well as one with an empty mount path. Past this point the drive is
  // known to exist, so it can be dereferenced below.
  if (root.isEmpty()) {
    verification_ = failedVerification(QStringLiteral("No USB drive selected for verification."));
    notify();
    return completedUiResult(*verification_);
  }
  if (const auto refusal = unmountedRefusal(*drive)) {
    verification_ = failedVerification(*refusal);
    stage_ = ClubUsbExportStage::failed;
    progress_ = 0.0;
    status_ = *refusal;
    notify();
    return completedUiResult(*verification_);
  }
  stage_ = ClubUsbExportStage::verifying;
  status_ = QStringLiteral("Running round-trip binary verification on ") + root + QStringLiteral("...");
  notify();
  const QString profile = clubUsbTargetProfileId(profile_);
  // Without the engine table the verification runs in the calling thread and its future is already
  // finished on return.
  if (!hasEngineTable()) {
    const QVariantMap reply = host_.bindings ? host_.bindings->verifyClubUsb(root, profile) : engineUnavailableMap();
    return completedUiResult(finishVerification(reply));
  }
  running_ = true;
  auto promise = std::make_shared<QPromise<ClubUsbVerificationResult>>();
  QFuture<ClubUsbVerificationResult> result = promise->future();
  promise->start();
  const NativeLoader loader = host_.bindings->nativeLoader();
  QFuture<QVariantMap> worker = startUiWorker<QVariantMap>([root, profile, loader]() -> QVariantMap {
    try {
      return KavrelBindings::verifyClubUsbInWorker(root, profile, loader);
    } catch (...) {
      return ffiErrorMap(QStringLiteral("Native verify failed: unknown error"));
    }
  });
  deliverOnUiThread(worker, [this, promise](const QVariantMap& reply) {
    running_ = false;
    promise->addResult(finishVerification(reply));
    promise->finish();
  });
  return result;
}

// Common end of both verification paths. It shares the completed and failed stages with the
// export, so the stage alone does not tell which of the two ended. The copy returned matches the
// stored result.
ClubUsbVerificationResult ClubUsbManager::finishVerification(const QVariantMap& reply) {
  ClubUsbVerificationResult result = decodeClubUsbVerification(reply);
  verification_ = result;
  stage_ = result.passed ? ClubUsbExportStage::completed : ClubUsbExportStage::failed;
  progress_ = result.passed ? 1.0 : 0.0;
  status_ = result.summary();
  notify();
  return result;
}

// ---- The export's library database ------------------------------------------------------------

QString ClubUsbManager::buildSyncXml() const {
  // Yields the same document that ensureNativeCrateDb writes for its import, without writing a
  // file.
  return buildClubUsbSyncXml(libraryTracks(), crates_);
}

std::optional<QString> ClubUsbManager::ensureNativeCrateDb() {
  if (!hasEngineTable()) return exportDbPath_;
  const std::vector<KavrelTrack>& tracks = libraryTracks();
  const QString fingerprint = clubUsbCrateFingerprint(tracks, crates_);
  // Reuse needs all three: a known path, a file still there and an unchanged fingerprint. A
  // deleted database is therefore imported again even when the library has not changed.
  if (exportDbPath_ && QFileInfo::exists(*exportDbPath_) && exportDbFingerprint_ == fingerprint) return exportDbPath_;
  try {
    // Folder and path are settled once and kept, even if the import below fails, so a retry uses
    // the same file and does not ask the host for another folder.
    if (!exportDbPath_) {
      if (!exportDbFolder_) {
        if (!host_.databaseFolder) return std::nullopt;
        exportDbFolder_ = host_.databaseFolder();
      }
      exportDbPath_ = *exportDbFolder_ + QStringLiteral("/kavrel_crate.db");
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The folder is set whenever the path is, since the path is only ever built from it.
  const QString xmlPath = *exportDbFolder_ + QStringLiteral("/kavrel_crate_sync.xml");
  std::optional<QString> result;
  try {
    writeStoreFile(xmlPath, buildClubUsbSyncXml(tracks, crates_).toUtf8());
    const QVariantMap reply = host_.bindings->crateImportFile(*exportDbPath_, xmlPath, QStringLiteral("rekordbox"));
    if (replyOk(reply)) {
      // Stored only after a successful import, so a failed one is not taken for current and the
      // next call tries again.
      exportDbFingerprint_ = fingerprint;
      result = exportDbPath_;
    }
  } catch (const std::exception&) {
    result.reset();
  }
  // The XML serves only as input for the import and is removed after success and failure alike.
  deleteQuietly(xmlPath);
  return result;
}

// ---- Drive replies ----------------------------------------------------------------------------

ClubUsbDrive ClubUsbManager::parseUsbDriveJson(const QVariantMap& reply, int position) {
  ClubUsbDrive d;
  d.id = QStringLiteral("usb_%1").arg(position);
  // Prefers label, then name, then a fixed text. The fallbacks apply to absent values only; an
  // empty label is kept.
  d.label = textOf(reply, QStringLiteral("label")).value_or(textOf(reply, QStringLiteral("name")).value_or(QStringLiteral("USB Drive")));
  d.mountPath = textOf(reply, QStringLiteral("mountPath")).value_or(QStringLiteral("/Volumes/USB_%1").arg(position));
  d.filesystem = parseUsbFilesystem(reply.value(QStringLiteral("filesystem")));
  d.totalBytes = truncatedNumber(reply.value(QStringLiteral("totalBytes")));
  d.freeBytes = truncatedNumber(reply.value(QStringLiteral("freeBytes")));
  // Case is ignored. A missing or unfamiliar verdict leaves compatibility at the default of
  // ClubUsbDrive.
  const QString verdict = textOf(reply, QStringLiteral("compatibility")).value_or(QString()).toLower();
  if (verdict == QLatin1String("recommended"))
    d.compatibility = ClubUsbCompatibility::recommended;
  else if (verdict == QLatin1String("supported_with_warning"))
    d.compatibility = ClubUsbCompatibility::supportedWithWarning;
  else if (verdict == QLatin1String("incompatible"))
    d.compatibility = ClubUsbCompatibility::incompatible;
  d.warning = textOf(reply, QStringLiteral("warning"));
  return d;
}

// Accepts plain text or a map that wraps the name. In a map the key "other" wins, else the value
// of the smallest key is used, as QVariantMap is sorted. Example: {"other": " MSDOS "} is trimmed
// and lowered to msdos and gives fat32. Other value types and unfamiliar names give unknown.
ClubUsbFilesystem ClubUsbManager::parseUsbFilesystem(const QVariant& value) {
  QString name = QStringLiteral("unknown");
  if (value.typeId() == QMetaType::QString) {
    name = value.toString().trimmed().toLower();
  } else if (value.typeId() == QMetaType::QVariantMap) {
    const QVariantMap m = value.toMap();
    if (m.contains(QStringLiteral("other")))
      name = m.value(QStringLiteral("other")).toString().trimmed().toLower();
    else if (!m.isEmpty())
      name = m.first().toString().trimmed().toLower();
  }
  if (name == QLatin1String("fat32") || name == QLatin1String("msdos") || name == QLatin1String("vfat")) return ClubUsbFilesystem::fat32;
  if (name == QLatin1String("ex_fat") || name == QLatin1String("exfat")) return ClubUsbFilesystem::exfat;
  if (name == QLatin1String("hfs_plus") || name == QLatin1String("hfsplus") || name == QLatin1String("hfs+") ||
      name == QLatin1String("hfs"))
    return ClubUsbFilesystem::hfsPlus;
  if (name == QLatin1String("apfs")) return ClubUsbFilesystem::apfs;
  if (name == QLatin1String("ntfs")) return ClubUsbFilesystem::ntfs;
  return ClubUsbFilesystem::unknown;
}

}  // namespace kavrel::app
