// Screenshots of the stage through the screenshot tool under Xvfb: the OpenGL lanes and the
// software lanes draw the same columns.
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "../native_bindings/xvfb_child.h"

namespace stage_shot_test {

// Renders the stage scene; an empty image when the tool or Xvfb failed.
QImage shoot(const QString& folder, const QString& size, int decks, bool software) {
  // Size, deck count and renderer all go into the name, so the four shots that share one folder
  // don't overwrite each other.
  const QString out = folder + QStringLiteral("/stage_%1_%2_%3.png").arg(size).arg(decks).arg(software ? "sw" : "gl");
  std::vector<std::string> command{KAVREL_BIN_DIR "/kavrel-uishot", "stage", "--size", size.toStdString(), "--decks",
                                   std::to_string(decks), "-o", out.toStdString()};
  if (software) command.push_back("--software");
  const auto r = kavrel::app::test::runUnderXvfb(
      command, {"QT_QPA_PLATFORM=xcb", "LSAN_OPTIONS=suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"});
  // A failed or timed-out run prints the tool's output and yields a null image. The caller's
  // isNull check then fails the test, and the printed text tells why.
  if (r.status != 0 || r.timed_out) {
    qWarning("%s", r.output.c_str());
    return {};
  }
  // Also null when the tool reported success but left no readable PNG at this path.
  return QImage(out);
}

}  // namespace stage_shot_test

class StageShotTest : public QObject {
  Q_OBJECT
 private slots:
  void glAndSoftwareLanesAgree() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
    QTemporaryDir dir;
    const struct {
      const char* size;
      int decks;
      int height;
    } shots[] = {{"1440x162", 2, 162}, {"1440x360", 4, 360}};
    // Both renderers are run with the same size and deck count, so any difference in the pixels
    // comes from the lanes' drawing path.
    for (const auto& shot : shots) {
      const QImage gl = stage_shot_test::shoot(dir.path(), QString::fromLatin1(shot.size), shot.decks, false);
      const QImage sw = stage_shot_test::shoot(dir.path(), QString::fromLatin1(shot.size), shot.decks, true);
      QVERIFY(!gl.isNull() && !sw.isNull());
      QCOMPARE(gl.size(), QSize(1440, shot.height));
      QCOMPARE(sw.size(), gl.size());
      // A column right of the playheads crosses every lane's waveform.
      for (int x : {1000, 1200}) {
        int same = 0, drawn = 0;
        // One pixel of the software shot, at y 40 in the same column, serves as the background
        // colour. Rows that differ from it count as drawn.
        const QRgb background = sw.pixel(x, 40);
        for (int y = 34; y < shot.height - 1; ++y) {
          const QColor a = gl.pixelColor(x, y), b = sw.pixelColor(x, y);
          // Up to 3 steps of difference per colour channel still count as the same, which leaves
          // room for rounding between the two renderers.
          same += std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
          drawn += sw.pixel(x, y) != background;
        }
        // The loop runs from y 34 to height - 2, which is height - 35 rows. At 162 px that is 127
        // rows, so more than 25 must be drawn and at least 125 must agree. Without the drawn
        // check, two blank pictures would pass.
        const int rows = shot.height - 35;
        QVERIFY2(drawn > rows / 5, qPrintable(QStringLiteral("%1 drawn of %2").arg(drawn).arg(rows)));
        QVERIFY2(same >= rows - 2, qPrintable(QStringLiteral("%1 of %2 rows agree at x %3").arg(same).arg(rows).arg(x)));
      }
    }
  }
};

KAVREL_TEST_SUITE(StageShotTest)
#include "stage_shot_test.moc"
