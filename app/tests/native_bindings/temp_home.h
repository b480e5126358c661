// A home folder of its own for one test or rig (the performance services read and write their
// files under it): HOME points at a temporary folder (USERPROFILE is
// cleared) and both come back when it goes; the data folder's files are read and written by name.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace kavrel::app::test {

struct TempHome {
  TempHome() : oldHome(qgetenv("HOME")), oldProfile(qgetenv("USERPROFILE")) {
    qputenv("HOME", dir.path().toUtf8());
    qunsetenv("USERPROFILE");
  }
  ~TempHome() {
    qputenv("HOME", oldHome);
    if (oldProfile.isNull()) qunsetenv("USERPROFILE");
    else qputenv("USERPROFILE", oldProfile);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  QString root() const { return dir.path(); }
  // A file of the data folder "<home>/.kavreldj".
  QString file(const QString& name) const { return root() + QStringLiteral("/.kavreldj/") + name; }
  void write(const QString& name, const QByteArray& bytes) const {
    QDir().mkpath(root() + QStringLiteral("/.kavreldj"));
    QFile f(file(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Every byte of a file; empty when it cannot be read.
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/kavrel-home-XXXXXX")};
  QByteArray oldHome, oldProfile;
};

}  // namespace kavrel::app::test
