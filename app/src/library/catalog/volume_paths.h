#pragma once
// Removable volumes of catalog paths. A track on a drive that is not plugged in keeps its catalog
// entry: its file is never tested while the drive cannot be listed.

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace kavrel::app {

// The answers of one read of a track list: each volume root is probed at most once.
struct VolumeCache {
  // Where the mount table is read from (tests give their own).
  QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");
  QHash<QString, bool> offline;
  std::optional<QSet<QString>> mountPoints;
};

// The mount points of a mountinfo text (field five of each line, octal escapes decoded).
QSet<QString> parseMountPoints(const QByteArray& mountInfo);

// The root of the removable volume `path` lies on: "/Volumes/<x>", "/media/<user>/<label>" (or
// "/media/<label>" when that folder is a mount point), "/run/media/<user>/<label>" or
// "/mnt/<label>"; empty for a path on no such volume.
QString volumeRootOf(const QString& path, VolumeCache& cache);

// True when `path` lies on such a volume and the volume cannot be reached: its root is missing,
// cannot be listed or lists no entry (an unplugged drive leaves an empty mount folder).
bool isVolumeOfflineOrDenied(const QString& path, VolumeCache& cache);

}  // namespace kavrel::app
