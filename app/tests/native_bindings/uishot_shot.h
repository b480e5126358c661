// Runs kavrel-uishot under Xvfb and reads back its picture and the probes it prints: each keyed
// control's rectangle, one "probe <key> x y w h" line each, and its accessible description where
// it has one ("detail <key> <text>").
#pragma once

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

// `sceneArgs` are the scene name and its options; `lsanSuppressions` is the suppression file the
// tool's run uses.
inline void shootUishot(const std::vector<std::string>& sceneArgs, const char* lsanSuppressions, UishotShot& shot) {
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("shot.png"));
  std::vector<std::string> argv{KAVREL_BIN_DIR "/kavrel-uishot"};
  argv.insert(argv.end(), sceneArgs.begin(), sceneArgs.end());
  argv.insert(argv.end(), {"-o", png.toStdString(), "--probes"});
  const auto r = runUnderXvfb(argv, {std::string("LSAN_OPTIONS=suppressions=") + lsanSuppressions});
  const std::string failure = childFailure(r, "kavrel-uishot");
  QVERIFY2(failure.empty(), failure.c_str());
  shot.img = QImage(png);
  QVERIFY2(!shot.img.isNull(), "no PNG written");
  for (const QString& line : QString::fromStdString(r.output).split('\n')) {
    const QStringList f = line.split(' ');
    if (f.size() == 6 && f[0] == QLatin1String("probe"))
      shot.at.insert(f[1], QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt()));
    else if (f.size() >= 3 && f[0] == QLatin1String("detail"))
      shot.detail.insert(f[1], line.section(QLatin1Char(' '), 2));
  }
}

}  // namespace kavrel::app::test
