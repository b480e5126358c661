/*
 * Tells whether a path lies on a removable volume that shows no content at present. The path's
 * text alone gives the volume root, except under /media, where the mount table decides between two
 * depths. The root is then probed by listing it. The table and each answer stay in the caller's
 * VolumeCache, so a drive plugged in later is noticed only with a fresh cache.
 */
#include "library/catalog/volume_paths.h"

#include <QStringList>

#include <dirent.h>

#include "state/stores/durable_file.h"

namespace kavrel::app {

namespace {

QString decodeMountField(const QByteArray& field) {
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    // The bound leaves room for three digits after the backslash. For "\040" the octal value is
    // 32, a space, and i then skips the digits. A backslash without a valid octal number after it
    // is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      bool ok = false;
      const int code = field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out.append(char(code));
        i += 3;
        continue;
      }
    }
    out.append(field[i]);
  }
  return QString::fromUtf8(out);
}

const QSet<QString>& mountPointsOf(VolumeCache& cache) {
  if (!cache.mountPoints) {
    try {
      cache.mountPoints = parseMountPoints(readWholeFile(cache.mountInfoPath));
    } catch (...) {
      // An unreadable table is remembered as an empty set, so it is not read again and /media
      // paths fall back to the user and label form.
      cache.mountPoints = QSet<QString>();
    }
  }
  return *cache.mountPoints;
}

// True when the folder can be opened and holds at least one entry besides "." and "..".
bool listsAnEntry(const QString& root) {
  DIR* dir = ::opendir(root.toUtf8().constData());
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    found = true;
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

QSet<QString> parseMountPoints(const QByteArray& mountInfo) {
  QSet<QString> out;
  for (const QByteArray& line : mountInfo.split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() > 4) out.insert(decodeMountField(fields[4]));
  }
  return out;
}

QString volumeRootOf(const QString& path, VolumeCache& cache) {
  // Parts of "/a/b/c/file": "", "a", "b", "c", "file". A root needs a file (or folder) below it.
  const QStringList parts = path.split(QLatin1Char('/'));
  auto nonBlank = [&](int i) { return parts.size() > i && !parts[i].trimmed().isEmpty(); };
  auto join = [&](int count) { return parts.mid(0, count).join(QLatin1Char('/')); };
  if (parts.size() < 3 || !parts[0].isEmpty()) return {};
  const QString top = parts[1];
  if (top == QLatin1String("Volumes") || top == QLatin1String("mnt")) {
    if (nonBlank(2) && parts.size() > 3) return join(3);
    return {};
  }
  if (top == QLatin1String("media")) {
    if (!nonBlank(2) || parts.size() < 4) return {};
    // "/media/usb/a.mp3" has four parts and yields "/media/usb" only when that is a mount point.
    // Otherwise a fifth part is needed, as in "/media/ann/usb/a.mp3", which yields
    // "/media/ann/usb".
    if (mountPointsOf(cache).contains(join(3))) return join(3);
    if (nonBlank(3) && parts.size() > 4) return join(4);
    return {};
  }
  if (top == QLatin1String("run") && parts.size() > 5 && parts[2] == QLatin1String("media") && nonBlank(3) && nonBlank(4))
    return join(5);
  return {};
}

bool isVolumeOfflineOrDenied(const QString& path, VolumeCache& cache) {
  const QString root = volumeRootOf(path, cache);
  if (root.isEmpty()) return false;
  if (const auto it = cache.offline.constFind(root); it != cache.offline.cend()) return *it;
  const bool offline = !listsAnEntry(root);
  cache.offline.insert(root, offline);
  return offline;
}

}  // namespace kavrel::app
