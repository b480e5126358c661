// The screenshot tool renders the dock under Xvfb in both themes on each tab; the probes give
// each keyed control's rectangle.
#include <QImage>
#include <QStandardPaths>
#include <QtTest>

#include <initializer_list>

#include "test_registry.h"
#include "uishot_shot.h"
#include "theme/console_palette.h"

using kavrel::theme::ConsolePalette;

namespace uishot_dock_test {

using Shot = kavrel::app::test::UishotShot;

QColor blend(QColor ground, QColor colour, double opacity) {
  auto m = [&](int g, int c) { return static_cast<int>(std::lround(g * (1 - opacity) + c * opacity)); };
  return QColor(m(ground.red(), colour.red()), m(ground.green(), colour.green()), m(ground.blue(), colour.blue()));
}

// Both themes on each of `tabs`, one row each.
void themeAndTabRows(std::initializer_list<const char*> tabs) {
  QTest::addColumn<QString>("theme");
  QTest::addColumn<QString>("tab");
  for (const char* theme : {"obsidian", "daylight"})
    for (const char* tab : tabs)
      QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(theme), QLatin1String(tab))))
          << QString::fromLatin1(theme) << QString::fromLatin1(tab);
}

// The dock scene at 1440 x 260 on `tab`.
void shootDock(const QString& theme, const QString& tab, Shot& shot) {
  kavrel::app::test::shootUishot(
      {"dock", "--theme", theme.toStdString(), "--tab", tab.toStdString(), "--size", "1440x260"},
      KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
}

class UishotDockTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void dockOnTwoTabs_data() { themeAndTabRows({"sampler", "autoDj"}); }

  void dockOnTwoTabs() {
    QFETCH(QString, theme);
    QFETCH(QString, tab);
    Shot shot;
    shootDock(theme, tab, shot);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(shot.img.size(), QSize(1440, 260));
    const kavrel::theme::ConsolePalette pal = kavrel::theme::ConsolePalette::of(theme == QLatin1String("daylight"));
    // The shown tab's key is lit in deck A over the bay.
    const QRect key = shot.at.value(QStringLiteral("dock_tab_") + tab);
    QVERIFY(key.isValid());
    const QColor fill = shot.img.pixelColor(key.left() + 3, key.center().y());
    QVERIFY2(kavrel::app::test::rgbNear(fill.rgb(), blend(pal.bay, pal.deckA, 0.18).rgb(), 12),
             qPrintable(fill.name()));
    const QRect other = shot.at.value(QStringLiteral("dock_tab_mic"));
    QVERIFY(kavrel::app::test::rgbNear(shot.img.pixel(other.left() + 3, other.center().y()), pal.bay.rgb(), 6));
    // Beside the header keys the dock's own panel shows (the header row paints no ground of its own).
    const QRect full = shot.at.value(QStringLiteral("toggle_expand_autodj_btn"));
    QVERIFY(full.isValid());
    const int y = full.center().y();
    const QColor panel = blend(kavrel::theme::dockGradient(pal.daylight).top, kavrel::theme::dockGradient(pal.daylight).bottom, y / 259.0);
    const QColor beside = shot.img.pixelColor(full.right() + 40, y);
    QVERIFY2(kavrel::app::test::rgbNear(beside.rgb(), panel.rgb(), 6), qPrintable(beside.name() + " " + panel.name()));
    const bool sampler = tab == QLatin1String("sampler");
    QCOMPARE(shot.at.contains(QStringLiteral("dock_quick_64pad")), !sampler);
    QCOMPARE(shot.at.contains(QStringLiteral("dock_quick_broadcast")), !sampler);
    QVERIFY(shot.at.contains(QStringLiteral("toggle_expand_autodj_btn")));
    if (sampler) {
      // The scene fired the air horn on page 2 of 64 pads: its tile is lit in its stem colour.
      QVERIFY(shot.at.contains(QStringLiteral("sampler_page_2")));
      const QRect pad = shot.at.value(QStringLiteral("sampler_pad_tile_1"));
      QVERIFY(pad.isValid() && pad.bottom() < 260);
    } else {
      const QRect body = shot.at.value(QStringLiteral("dock_auto_dj_panel"));
      const QRect strip = shot.at.value(QStringLiteral("dock_quick_rec_wav"));
      QVERIFY(body.isValid() && strip.isValid());
      QVERIFY(strip.top() > body.bottom());
    }
  }

  // The NEXT tab of the scene shows its crate ranked under the board strip; the mic tab its
  // talkover tiles with OFF lit.
  void nextAndMicBodies_data() { themeAndTabRows({"next", "mic"}); }

  void nextAndMicBodies() {
    QFETCH(QString, theme);
    QFETCH(QString, tab);
    Shot shot;
    shootDock(theme, tab, shot);
    if (QTest::currentTestFailed()) return;
    const ConsolePalette pal = ConsolePalette::of(theme == QLatin1String("daylight"));
    if (tab == QLatin1String("next")) {
      const QRect panel = shot.at.value(QStringLiteral("dock_next_picks_panel"));
      const QRect strip = shot.at.value(QStringLiteral("booth_board_sync_strip"));
      QVERIFY(panel.isValid() && strip.isValid());
      QVERIFY(strip.bottom() < panel.top());
      // The strip's bay beyond its last key, and the first card's well under the tile row.
      QVERIFY(kavrel::app::test::rgbNear(shot.img.pixel(strip.right() - 20, strip.center().y()), pal.bay.rgb(), 4));
      const QColor card = shot.img.pixelColor(panel.left() + 3, panel.top() + 30 + 6 + 20);
      QVERIFY2(kavrel::app::test::rgbNear(card.rgb(), pal.well.rgb(), 4), qPrintable(card.name()));
    } else {
      const QRect panel = shot.at.value(QStringLiteral("dock_mic_panel"));
      QVERIFY(panel.isValid());
      const int y = panel.top() + 15;
      const QColor ground = blend(kavrel::theme::dockGradient(pal.daylight).top,
                                  kavrel::theme::dockGradient(pal.daylight).bottom, y / 259.0);
      const QColor off = shot.img.pixelColor(panel.left() + 4, y);
      QVERIFY2(kavrel::app::test::rgbNear(off.rgb(), blend(ground, pal.deckB, 0.25).rgb(), 12), qPrintable(off.name()));
    }
  }

  // The TIMELINE body: the scene's planned tracks in their two lanes and the plan's curves, the
  // outgoing lane from full gain in deck A, the incoming lane from silence in deck B.
  void timelineTab_data() { themeAndTabRows({"timeline"}); }

  void timelineTab() {
    QFETCH(QString, theme);
    QFETCH(QString, tab);
    Shot shot;
    shootDock(theme, tab, shot);
    if (QTest::currentTestFailed()) return;
    const ConsolePalette pal = ConsolePalette::of(theme == QLatin1String("daylight"));
    QVERIFY(shot.at.contains(QStringLiteral("dock_timeline_editor_panel")));
    const QRect strip = shot.at.value(QStringLiteral("dock_timeline_slot_strip"));
    const QRect moves = shot.at.value(QStringLiteral("dock_timeline_move_fade"));
    QVERIFY(strip.isValid() && moves.isValid() && moves.top() > strip.bottom());
    const QRect curve = shot.at.value(QStringLiteral("dock_timeline_transition_curve"));
    QVERIFY(curve.isValid() && curve.bottom() < 260);
    auto near = [&](int x, int y, QColor want) {
      const QColor got = shot.img.pixelColor(x, y);
      return kavrel::app::test::rgbNear(got.rgb(), want.rgb(), 40);
    };
    const int x = curve.left() + 8;
    // The rows just inside each 2-unit line: full gain 4 units below the top, silence 4 above the bottom.
    const int full = curve.top() + 4, silence = curve.top() + curve.height() - 5;
    QVERIFY2(near(x, full, pal.deckA), qPrintable(shot.img.pixelColor(x, full).name()));
    QVERIFY2(near(x, silence, pal.deckB), qPrintable(shot.img.pixelColor(x, silence).name()));
  }

  // After the engine's harmonizer the TIMELINE strip holds the new order (the scene plans 8A, 9A,
  // 9B, 10A, 11A) and the readout beside the set actions its harmonic match.
  void timelineAfterHarmonize() {
    Shot shot;
    kavrel::app::test::shootUishot({"dock", "--tab", "timeline", "--harmonized", "--size", "1440x260"},
                                   KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(shot.detail.value(QStringLiteral("dock_timeline_slot_strip")),
             QStringLiteral("#1 Midnight Circuit · 8A, #2 Solar Drift · 9A, #3 Afterglow Run · 10A, #4 Neon Tide · 11A, "
                            "#5 Velvet Room · 9B"));
    QCOMPARE(shot.detail.value(QStringLiteral("dock_timeline_harmonic_match")), QStringLiteral("HARMONIC MATCH 78%"));
    const QRect health = shot.at.value(QStringLiteral("dock_timeline_harmonic_match"));
    const QRect copy = shot.at.value(QStringLiteral("dock_timeline_copy_list_btn"));
    QVERIFY(health.isValid() && copy.isValid());
    QVERIFY(health.left() > copy.right() && health.intersects(QRect(0, copy.top(), 1440, copy.height())));
  }
};

KAVREL_TEST_SUITE(UishotDockTest)

}  // namespace uishot_dock_test

#include "uishot_dock_test.moc"
