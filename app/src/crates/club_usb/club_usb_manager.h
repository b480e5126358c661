#pragma once
// The club USB manager of the central controller: the known drives, the crates offered for export
// and the user's choice among them, the player profile and "My Settings", the estimate of an
// export, and the export and verification with their stage, progress and status line.
//
// UI thread only. The native export and verification run on a worker of their own (with its own
// engine library and database handle); their stages reach the listeners on the UI thread. One
// run at a time; dispose waits for a running one to return.

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "crates/club_usb/usb_models.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

class KavrelBindings;

struct ClubUsbManagerHost {
  KavrelBindings* bindings = nullptr;
  // The library tracks in library order: the host's own list (none: no tracks), read in place.
  std::function<const std::vector<KavrelTrack>*()> tracks;
  // Tells the controller's listeners.
  std::function<void()> notify;
  // The folder of the export's library database, made on first call; throws when it cannot be.
  std::function<QString()> databaseFolder;
};

class ClubUsbManager {
 public:
  static constexpr std::int64_t kMiB = 1024 * 1024;
  static constexpr std::int64_t kUpdateBytes = 42 * kMiB;
  static constexpr std::int64_t kNewTrackBytes = 14 * kMiB;
  static constexpr std::int64_t kNewStemTrackBytes = 56 * kMiB;
  static constexpr std::int64_t kDatabaseBytes = 2 * kMiB;

  explicit ClubUsbManager(ClubUsbManagerHost host);
  ~ClubUsbManager();
  ClubUsbManager(const ClubUsbManager&) = delete;
  ClubUsbManager& operator=(const ClubUsbManager&) = delete;

  // The three demo drives (the first selected) and the two built-in crates.
  void initDefaults();
  // The built-in crates made again from the current library; the choice stays.
  void rebuildCrates();
  // Waits for a running export or verification to return; nothing is told afterwards.
  void dispose();

  // ---- State ----
  const std::vector<ClubUsbDrive>& usbDrives() const { return drives_; }
  const std::vector<ClubCrateCollection>& usbCrates() const { return crates_; }
  const QStringList& selectedUsbCrateIds() const { return crateSelection_; }
  const std::optional<QString>& selectedUsbDriveId() const { return selectedDriveId_; }
  std::optional<ClubUsbDrive> selectedUsbDrive() const;
  ClubUsbTargetProfile usbTargetProfile() const { return profile_; }
  const CdjMySettings& cdjMySettings() const { return mySettings_; }
  bool includePreRenderedStemEdits() const { return includeStemEdits_; }
  ClubUsbExportStage usbExportStage() const { return stage_; }
  double usbExportProgress() const { return progress_; }
  const QString& usbStatusMessage() const { return status_; }
  const std::optional<ClubUsbVerificationResult>& usbVerification() const { return verification_; }
  const QHash<QString, QSet<QString>>& usbDriveContents() const { return driveContents_; }
  // The export's own library database; the library catalog keeps its primary one.
  const std::optional<QString>& exportCrateDbPath() const { return exportDbPath_; }
  bool isRunning() const { return running_; }

  // ---- Derived ----
  QStringList selectedUsbTrackIds() const;
  ClubUsbSyncDiff usbSyncDiff() const;
  bool usbStorageFits() const;
  double usbStorageAfterSyncUsedFraction() const;

  // ---- Actions (each tells the listeners) ----
  void refreshUsbDrives();
  // Replaces the drive list with `drives` (the chosen one stays when it is still there, else the
  // first is chosen; none for an empty list). Drives given here count as unreported until a
  // refresh finds them mounted.
  void setUsbDrives(std::vector<ClubUsbDrive> drives);
  // Nothing at all for an id not in the list.
  void selectUsbDrive(const QString& driveId);
  void setUsbTargetProfile(ClubUsbTargetProfile profile);
  void toggleUsbCrate(const QString& crateId);
  void setIncludePreRenderedStemEdits(bool on);
  // Brightness clamped to 1..5 and the phase meter to 0..1 first.
  void updateCdjMySettings(const CdjMySettings::Changes& changes);
  QFuture<bool> exportClubUsb();
  QFuture<ClubUsbVerificationResult> verifyClubUsb();

  // ---- The export's library database ----
  // The database holding the current library and crates, imported again when they changed; none
  // when preparing it fails. Without the engine library the path as it stands.
  std::optional<QString> ensureNativeCrateDb();
  QString buildSyncXml() const;

  static ClubUsbDrive parseUsbDriveJson(const QVariantMap& reply, int position);
  static ClubUsbFilesystem parseUsbFilesystem(const QVariant& value);

 private:
  // The host's tracks (none without a host list), not copied.
  const std::vector<KavrelTrack>& libraryTracks() const;
  void notify();
  // The drive list replaced; the choice kept when it is still listed, else the first drive.
  void replaceDrives(std::vector<ClubUsbDrive> drives);
  void fail(const QString& status);
  // No verification, stage idle at 0, the status given; tells the listeners.
  void startOver(const QString& status);
  // The refusal text for a drive that no refresh reported or that is no longer mounted.
  std::optional<QString> unmountedRefusal(const ClubUsbDrive& drive) const;
  bool hasEngineTable() const;
  void finishExport(const QVariantMap& reply, const ClubUsbDrive& drive, const QStringList& trackIds);
  ClubUsbVerificationResult finishVerification(const QVariantMap& reply);

  ClubUsbManagerHost host_;
  std::vector<ClubUsbDrive> drives_;
  QSet<QString> reportedDriveIds_;
  std::optional<QString> selectedDriveId_;
  ClubUsbTargetProfile profile_ = ClubUsbTargetProfile::pioneerDualDb;
  std::vector<ClubCrateCollection> crates_;
  QStringList crateSelection_{QStringLiteral("crate_demo_all")};
  QHash<QString, QSet<QString>> driveContents_;
  CdjMySettings mySettings_;
  bool includeStemEdits_ = false;
  ClubUsbExportStage stage_ = ClubUsbExportStage::idle;
  double progress_ = 0.0;
  QString status_ = QStringLiteral("Select a FAT32/exFAT/HFS+ club drive to prepare.");
  std::optional<ClubUsbVerificationResult> verification_;

  std::optional<QString> exportDbPath_;
  std::optional<QString> exportDbFolder_;
  std::optional<QString> exportDbFingerprint_;

  bool running_ = false;
  bool disposed_ = false;
  QFuture<void> pending_;
  // Sets `pending_` to the hand-over of `worker`'s reply to `onReply` on the UI thread.
  void deliverOnUiThread(QFuture<QVariantMap> worker, std::function<void(const QVariantMap&)> onReply);
  // The receiver of worker completions; gone once disposed, so none arrives afterwards.
  std::unique_ptr<QObject> context_;
};

}  // namespace kavrel::app
