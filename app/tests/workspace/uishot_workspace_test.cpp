// The screenshot tool renders the workspace scene under Xvfb at the desktop, compact and wide
// sizes in both themes: the picture has the asked size and shows the theme's background and
// surface colours.
#include <QStandardPaths>
#include <QtTest>

#include "design/kavrel_design.h"
#include "theme/console_palette.h"
#include "test_registry.h"
#include "uishot_shot.h"

using kavrel::app::test::UishotShot;
using kavrel::design::KavrelPalette;
using kavrel::design::KavrelThemeId;

namespace uishot_workspace_test {

bool hasColour(const QImage& img, QRgb colour) {
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3)
      if (kavrel::app::test::rgbNear(img.pixel(x, y), colour, 4)) return true;
  return false;
}

// The workspace scene in `theme` at `size`.
void shootWorkspace(const QString& theme, QSize size, UishotShot& shot) {
  kavrel::app::test::shootUishot({"workspace", "--theme", theme.toStdString(), "--size",
                                  QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString()},
                                 KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp", shot);
}

class UishotWorkspaceTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is needed");
  }

  void shots_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QSize>("size");
    for (const char* theme : {"obsidian", "daylight"})
      for (const QSize size : {QSize(1440, 900), QSize(1280, 800), QSize(959, 700), QSize(1521, 900)})
        QTest::addRow("%s %dx%d", theme, size.width(), size.height()) << QString::fromLatin1(theme) << size;
  }
  void shots() {
    QFETCH(QString, theme);
    QFETCH(QSize, size);
    UishotShot shot;
    shootWorkspace(theme, size, shot);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(shot.img.size(), size);
    const KavrelPalette& p = KavrelPalette::of(theme == QLatin1String("daylight") ? KavrelThemeId::daylight : KavrelThemeId::obsidian);
    QVERIFY(hasColour(shot.img, p.background));
    QVERIFY(hasColour(shot.img, p.surface));
  }

  // Where REC lies beyond the top bar's right edge, the edge shows its chevron plate over the
  // bar's backdrop; a bar whose groups spread shows no end.
  void topBarEnds_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QSize>("size");
    for (const char* theme : {"obsidian", "daylight"})
      for (const QSize size : {QSize(1280, 800), QSize(1440, 900), QSize(1920, 1080)})
        QTest::addRow("%s %dx%d", theme, size.width(), size.height()) << QString::fromLatin1(theme) << size;
  }
  void topBarEnds() {
    QFETCH(QString, theme);
    QFETCH(QSize, size);
    UishotShot shot;
    shootWorkspace(theme, size, shot);
    if (QTest::currentTestFailed()) return;
    QVERIFY(!shot.at.contains(QStringLiteral("topbar_scroll_left_btn")));
    const QRect rec = shot.at.value(QStringLiteral("master_rec_btn"));
    QVERIFY(!rec.isEmpty());
    if (size.width() >= 1920) {
      QVERIFY(!shot.at.contains(QStringLiteral("topbar_scroll_right_btn")));
      QVERIFY(rec.right() < size.width());
      return;
    }
    const QRect edge = shot.at.value(QStringLiteral("topbar_scroll_right_btn"));
    QCOMPARE(edge.right(), size.width() - 1);
    QVERIFY2(rec.left() >= edge.left(), "REC stands in view: nothing to show");
    // The plate: the bay's fill above the chevron, ringed by the bay's edge.
    const bool daylight = theme == QLatin1String("daylight");
    const kavrel::theme::ConsolePalette c = kavrel::theme::ConsolePalette::of(daylight);
    const QPoint plate(edge.right() - 4 - 10, edge.center().y());
    QVERIFY2(kavrel::app::test::rgbNear(shot.img.pixel(plate + QPoint(0, -6)), c.bay.rgb(), 12),
             qPrintable(QColor(shot.img.pixel(plate + QPoint(0, -6))).name()));
    // The chevron itself, in ink, at the plate's middle row.
    bool ink = false;
    for (int dx = -4; dx <= 4; ++dx) ink = ink || kavrel::app::test::rgbNear(shot.img.pixel(plate + QPoint(dx, 0)), c.ink.rgb(), 60);
    QVERIFY(ink);
  }

  // The probes name every named control shown: the AI studio layout's keys and, in the library's
  // full view, the inline inspector's pane and the panel it holds.
  void probesNameEveryControl_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("ai studio") << QStringList{"layout", "--mode", "aiStudio", "--size", "1440x900"}
                               << QStringList{"ai_studio_prompt_band", "ai_prompt_architect_field", "ai_prompt_build_btn",
                                              "ai_studio_editor_band", "ai_studio_camelot_wheel", "ai_studio_whisper_panel",
                                              "ai_booth_whisper_field", "studio_mode_toggle_btn", "timeline_harmonize_btn",
                                              "timeline_perform_live_btn"};
    QTest::newRow("library full view") << QStringList{"library", "--form", "full", "--size", "1280x720"}
                                       << QStringList{"crate_sidebar_pane", "crate_track_list_pane", "crate_inspector_pane",
                                                      "track_inspector_panel", "inspector_load_a_btn", "inspector_fav_btn"};
  }
  void probesNameEveryControl() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, keys);
    std::vector<std::string> argv;
    for (const QString& a : args) argv.push_back(a.toStdString());
    UishotShot shot;
    kavrel::app::test::shootUishot(argv, KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp", shot);
    if (QTest::currentTestFailed()) return;
    for (const QString& key : keys) QVERIFY2(shot.at.contains(key), qPrintable(key));
    if (shot.at.contains(QStringLiteral("crate_inspector_pane")))
      QVERIFY(shot.at.value(QStringLiteral("crate_inspector_pane")).contains(shot.at.value(QStringLiteral("track_inspector_panel"))));
  }
};

KAVREL_TEST_SUITE(UishotWorkspaceTest)

}  // namespace uishot_workspace_test

#include "uishot_workspace_test.moc"
