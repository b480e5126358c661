// The screenshot tool renders the AI actions lane with a pinned popover, the grid editor and the
// scratch pads under Xvfb in both themes; the probes give each keyed control's rectangle.
#include <QStandardPaths>
#include <QtTest>

#include "design/kavrel_design.h"
#include "test_registry.h"
#include "uishot_shot.h"

using kavrel::app::test::UishotShot;
using kavrel::design::KavrelPalette;

namespace uishot_scenes_test {

void shoot(const std::vector<std::string>& args, UishotShot& shot) {
  kavrel::app::test::shootUishot(args, KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
}

QRect withPrefix(const UishotShot& shot, const QString& prefix) {
  for (auto it = shot.at.begin(); it != shot.at.end(); ++it)
    if (it.key().startsWith(prefix)) return it.value();
  return {};
}

class UishotScenesTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void scenes_data() {
    QTest::addColumn<QString>("theme");
    for (const char* theme : {"obsidian", "daylight"}) QTest::newRow(theme) << QString::fromLatin1(theme);
  }
  void scenes() {
    QFETCH(QString, theme);
    const std::string t = theme.toStdString();
    const KavrelPalette& p = theme == QLatin1String("daylight") ? KavrelPalette::daylight() : KavrelPalette::obsidian();

    // The lane in the lower half: its markers, and the pinned popover above it.
    UishotShot lane;
    shoot({"lane", "--theme", t, "--size", "640x300", "--popover"}, lane);
    if (QTest::currentTestFailed()) return;
    const QRect strip = lane.at.value(QStringLiteral("ai_actions_lane_A"));
    QVERIFY(strip.isValid());
    QVERIFY(withPrefix(lane, QStringLiteral("ai_marker_A_")).isValid());
    const QRect popover = withPrefix(lane, QStringLiteral("ai_action_popover_region_A_"));
    QVERIFY2(popover.isValid() && popover.bottom() < strip.top() && popover.width() <= 292, qPrintable(lane.at.keys().join(' ')));
    QVERIFY(withPrefix(lane, QStringLiteral("ai_action_seek_A_")).isValid());

    // The grid editor: the panel at most 500 wide over a scrim darker than the background.
    UishotShot grid;
    shoot({"grid", "--theme", t, "--size", "900x760"}, grid);
    if (QTest::currentTestFailed()) return;
    const QRect panel = grid.at.value(QStringLiteral("grid_editor_dialog_panel"));
    QVERIFY(panel.isValid() && panel.width() <= 500 && panel.height() <= 620);
    QVERIFY(panel.contains(grid.at.value(QStringLiteral("grid_set_downbeat_btn"))));
    const QRgb corner = grid.img.pixel(3, 3);
    QVERIFY2(qGray(corner) < qGray(p.background), qPrintable(QString::number(corner, 16)));

    // The scratch pads in four-deck mode: the cards in the order C, A, B, D.
    UishotShot scratch;
    shoot({"scratch", "--theme", t, "--decks", "4", "--size", "900x900"}, scratch);
    if (QTest::currentTestFailed()) return;
    int y = -1;
    for (const char* deck : {"C", "A", "B", "D"}) {
      const QRect capture = scratch.at.value(QStringLiteral("capture_scratch_") + QLatin1String(deck));
      QVERIFY2(capture.isValid() && capture.y() > y, deck);
      y = capture.y();
    }
    QVERIFY(scratch.at.value(QStringLiteral("scratch_pads_popover_panel")).width() <= 560);
  }
};

KAVREL_TEST_SUITE(UishotScenesTest)

}  // namespace uishot_scenes_test

#include "uishot_scenes_test.moc"
