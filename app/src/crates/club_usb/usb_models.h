#pragma once
// The values of the club USB export as the app knows them: drives, crates offered for export, the
// players' "My Settings", the estimate of an export, the decoded verification and the texts the
// user reads. Immutable; nothing here is stored.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ffi/club_usb_request.h"

namespace kavrel::app {

enum class ClubUsbFilesystem { fat32, exfat, hfsPlus, apfs, ntfs, unknown };
QString clubUsbFilesystemLabel(ClubUsbFilesystem fs);
bool isClubCompatibleFilesystem(ClubUsbFilesystem fs);

enum class ClubUsbTargetProfile { pioneerDualDb, denonEngineDj, universalBoth };
QString clubUsbTargetProfileLabel(ClubUsbTargetProfile profile);
QString clubUsbTargetProfileId(ClubUsbTargetProfile profile);

enum class ClubUsbCompatibility { recommended, supportedWithWarning, incompatible };
QString clubUsbCompatibilityText(ClubUsbCompatibility verdict);

enum class ClubUsbExportStage { idle, analyzing, transcoding, writingDatabase, writingAnlz, verifying, completed, failed };
QString clubUsbExportStageLabel(ClubUsbExportStage stage);

enum class CdjWaveformDisplayMode { threeBand };
QString cdjWaveformDisplayModeId(CdjWaveformDisplayMode mode);

struct ClubUsbDrive {
  QString id;
  QString label;
  QString mountPath;
  ClubUsbFilesystem filesystem = ClubUsbFilesystem::unknown;
  std::int64_t totalBytes = 0;
  std::int64_t freeBytes = 0;
  std::optional<ClubUsbCompatibility> compatibility;
  std::optional<QString> warning;

  // False for the verdict `incompatible`; otherwise whether players read the filesystem.
  bool isClubCompatible() const;
  // "<fs> · Club Compatible", else "<fs> · Warning: <warning or the reformat hint>".
  QString compatibilityBadge() const;
  bool operator==(const ClubUsbDrive&) const = default;
};

// The line of a drive in the drive list.
QString clubUsbDriveDisplay(const ClubUsbDrive& drive);
// The short name of a profile in the profile chooser.
QString clubUsbProfileDisplay(ClubUsbTargetProfile profile);

struct ClubCrateCollection {
  QString id;
  QString name;
  QStringList trackIds;
  bool operator==(const ClubCrateCollection&) const = default;
};

struct CdjMySettings {
  bool quantize = true;
  bool masterTempo = true;
  CdjWaveformDisplayMode waveformMode = CdjWaveformDisplayMode::threeBand;
  bool hotCueAutoLoad = true;
  bool keyDisplay = true;
  std::int64_t vinylSpeedAdjust = 0;
  std::int64_t jogLcdBrightness = 3;
  bool needleLock = true;
  bool autoCue = true;
  std::int64_t phaseMeterType = 1;

  struct Changes {
    std::optional<bool> autoCue = std::nullopt;
    std::optional<bool> autoLoadHotCues = std::nullopt;
    std::optional<std::int64_t> jogLcdBrightness = std::nullopt;
    std::optional<bool> masterTempo = std::nullopt;
    std::optional<bool> needleLock = std::nullopt;
    std::optional<std::int64_t> phaseMeterType = std::nullopt;
    std::optional<bool> quantize = std::nullopt;
  };
  // The given fields replaced, nothing clamped; the fixed fields at their only values.
  CdjMySettings copyWith(const Changes& changes) const;
  // The ten keys in the players' order.
  OrderedJsonFields toJson() const;
  bool operator==(const CdjMySettings&) const = default;
};

struct ClubUsbSyncDiff {
  std::int64_t addCount = 0;
  std::int64_t updateCount = 0;
  std::int64_t unchangedCount = 0;
  std::int64_t estimatedBytes = 0;
  bool operator==(const ClubUsbSyncDiff&) const = default;
};

struct ClubUsbVerificationResult {
  bool passed = false;
  QStringList errors;
  QStringList warnings;
  std::int64_t verifiedTracks = 0;
  std::int64_t verifiedHotCues = 0;
  std::int64_t verifiedStemEdits = 0;

  QString summary() const;
  bool operator==(const ClubUsbVerificationResult&) const = default;
};

// The settings as the engine's export reads them: `toJson` with the vinyl speed adjust and the
// phase meter counted from 1, as the engine numbers them (it refuses 0).
OrderedJsonFields cdjMySettingsForEngine(const CdjMySettings& settings);

// A verification reply map as a result; anything malformed never decodes as passed.
ClubUsbVerificationResult decodeClubUsbVerification(const QVariantMap& reply);
// "Exported N tracks to <label>." and each warning on a line of its own.
QString describeClubUsbExport(const QVariantMap& reply, const ClubUsbDrive& drive, std::int64_t fallbackTrackCount);

}  // namespace kavrel::app
