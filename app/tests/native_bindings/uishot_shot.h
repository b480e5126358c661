// Runs kavrel-uishot under Xvfb and reads back its picture and the probes it writes to a file of
// their own (its output shares a pipe with libraries' messages): each keyed control's rectangle,
// one "probe <key> x y w h" line each, and its accessible description where it has one
// ("detail <key> <text>").
#pragma once

#include <QFile>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "xvfb_child.h"

namespace kavrel::app::test {

struct UishotShot {
  QImage img;
  QHash<QString, QRect> at;
  QHash<QString, QString> detail;
};

inline bool rgbNear(QRgb a, QRgb b, int tolerance) {
  return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
         qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The probes of a --probes-file file.
inline QHash<QString, QRect> readProbes(const QString& path, QHash<QString, QString>* detail = nullptr) {
  QHash<QString, QRect> at;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return at;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
    const QStringList f = line.split(' ');
    if (f.size() == 6 && f[0] == QLatin1String("probe"))
      at.insert(f[1], QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt()));
    else if (detail != nullptr && f.size() >= 3 && f[0] == QLatin1String("detail"))
      detail->insert(f[1], line.section(QLatin1Char(' '), 2));
  }
  return at;
}

// `sceneArgs` are the scene name and its options; `lsanSuppressions` is the suppression file the
// tool's run uses.
inline void shootUishot(const std::vector<std::string>& sceneArgs, const char* lsanSuppressions, UishotShot& shot) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("shot.png"));
  std::vector<std::string> argv{KAVREL_BIN_DIR "/kavrel-uishot"};
  argv.insert(argv.end(), sceneArgs.begin(), sceneArgs.end());
  const QString probes = dir.filePath(QStringLiteral("probes.txt"));
  argv.insert(argv.end(), {"-o", png.toStdString(), "--probes-file", probes.toStdString()});
  const auto r = runUnderXvfb(argv, {std::string("LSAN_OPTIONS=suppressions=") + lsanSuppressions});
  const std::string failure = childFailure(r, "kavrel-uishot");
  QVERIFY2(failure.empty(), failure.c_str());
  shot.img = QImage(png);
  QVERIFY2(!shot.img.isNull(), "no PNG written");
  shot.at = readProbes(probes, &shot.detail);
}

}  // namespace kavrel::app::test
