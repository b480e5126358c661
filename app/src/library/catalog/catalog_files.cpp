#include "library/catalog/catalog_files.h"

#include <QFileInfo>
#include <QThread>

#include <unistd.h>

#include "state/durable_file.h"

namespace kavrel::app {

QString setAsideName(const QString& path, const QDateTime& utc) {
  const QFileInfo info(path);
  QString stem = info.fileName();
  if (stem.endsWith(QStringLiteral(".json"))) stem.chop(5);
  const QString folder = info.path();
  const QString base = folder + QLatin1Char('/') + stem + QStringLiteral(".corrupt-") +
                       utc.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString candidate = base + QStringLiteral(".json");
  for (int n = 2; pathExists(candidate); ++n) candidate = base + QStringLiteral("-%1.json").arg(n);
  return candidate;
}

QString setFileAsideStamped(const QString& path) {
  if (!pathExists(path)) return {};
  const QString target = setAsideName(path, QDateTime::currentDateTimeUtc());
  renameFile(path, target);
  return target;
}

void writeTextAtomic(const QString& path, const QByteArray& text) {
  using namespace std::chrono;
  const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  replaceFileAtomically(path, path + QStringLiteral(".tmp.%1_%2").arg(qint64(::getpid())).arg(micros), text);
}

bool waitForFuture(const QFuture<bool>& future, std::chrono::steady_clock::time_point deadline) {
  while (!future.isFinished()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QThread::msleep(1);
  }
  return true;
}

}  // namespace kavrel::app
