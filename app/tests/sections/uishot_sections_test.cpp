// The screenshot tool renders the studio, remix lab, vocal booth and booth settings pages under Xvfb
// in both themes, over the controller's own mashup studio; the probes give each keyed control's
// rectangle.
#include <QStandardPaths>
#include <QtTest>

#include "design/kavrel_design.h"
#include "test_registry.h"
#include "theme/console_palette.h"
#include "theme/kavrel_theme.h"
#include "uishot_shot.h"

namespace uishot_sections_test {

using kavrel::app::test::UishotShot;
using namespace kavrel::design;

void shootSection(const QString& name, const QString& theme, UishotShot& shot) {
  kavrel::app::test::shootUishot({"section", "--name", name.toStdString(), "--theme", theme.toStdString(), "--size",
                                  "1440x900"},
                                 KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", shot);
}

// Any pixel of `r` near `colour`.
bool shows(const QImage& img, const QRect& r, QColor colour, int tolerance = 10) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (kavrel::app::test::rgbNear(img.pixel(x, y), colour.rgb(), tolerance)) return true;
  return false;
}

class UishotSectionsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void pages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("theme");
    for (const char* name : {"studio", "remixLab", "vocalBooth"})
      for (const char* theme : {"obsidian", "daylight"})
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(name), QLatin1String(theme))))
            << QString::fromLatin1(name) << QString::fromLatin1(theme);
  }

  void pages() {
    QFETCH(QString, name);
    QFETCH(QString, theme);
    UishotShot shot;
    shootSection(name, theme, shot);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(shot.img.size(), QSize(1440, 900));
    const bool daylight = theme == QLatin1String("daylight");
    const QColor deckA = kavrel::theme::KavrelTheme::deckColor(0, daylight);
    const QColor deckB = kavrel::theme::KavrelTheme::deckColor(1, daylight);
    const QImage& img = shot.img;
    if (name == QLatin1String("studio")) {
      // The scene runs the pattern: the play key reads Stop, filled with deck B's colour.
      const QRect play = shot.at.value(QStringLiteral("studio_play_pattern_btn"));
      QVERIFY(play.isValid());
      QVERIFY(shows(img, play.adjusted(3, 3, -3, -3), deckB));
      // All 128 cells are on the page and inside it; the library pane sits below the grid.
      for (int lane = 0; lane < 8; ++lane)
        for (int step = 0; step < 16; ++step) {
          const QRect cell = shot.at.value(QStringLiteral("pattern_cell_%1_%2").arg(lane).arg(step));
          QVERIFY2(cell.isValid() && QRect(0, 0, 1440, 900).contains(cell), qPrintable(QString::number(lane * 16 + step)));
        }
      const QRect library = shot.at.value(QStringLiteral("crate_browser"));
      QVERIFY(library.isValid());
      QVERIFY(library.top() > shot.at.value(QStringLiteral("pattern_cell_7_0")).bottom());
      QVERIFY(shot.at.contains(QStringLiteral("studio_clip_slot_0")));
    } else if (name == QLatin1String("vocalBooth")) {
      // The studio's voice effects as they start: de-ess, comp, AI clean and vox swap on, the
      // plate and the doubler off.
      const QColor deckC = kavrel::theme::KavrelTheme::deckColor(2, daylight);
      for (const char* id : {"deess", "comp", "verb", "doubler", "aiclean", "voxswap"}) {
        const QRect chip = shot.at.value(QStringLiteral("vocal_fx_") + QLatin1String(id));
        QVERIFY2(chip.isValid(), id);
        const bool on = QByteArray(id) != "verb" && QByteArray(id) != "doubler";
        QVERIFY2(shows(img, chip.adjusted(2, 2, -2, -2), deckC) == on, id);
      }
      QVERIFY(shot.at.contains(QStringLiteral("vocal_record_dry_take_btn")));
    } else {
      const QRect bounce = shot.at.value(QStringLiteral("remix_bounce_vault_btn"));
      QVERIFY(bounce.isValid());
      QVERIFY(shows(img, bounce.adjusted(3, 3, -3, -3), deckA));
      // At this width the capture block and the pad share one 152-unit row.
      const QRect pad = shot.at.value(QStringLiteral("xy_fx_pad_surface"));
      const QRect slot = shot.at.value(QStringLiteral("live_remix_slot_0"));
      QVERIFY(pad.isValid() && slot.isValid());
      QCOMPARE(pad.height(), 152);
      QVERIFY(pad.left() > slot.right());
      QVERIFY(shot.at.contains(QStringLiteral("remix_mastering_meter_readout")));
      QVERIFY(shot.at.contains(QStringLiteral("remix_stem_strip_3")));
    }
  }

  // The booth settings with the AI level matrix card: every chip on the page, enabled moves in
  // amber, moves that are off without it.
  void settingsWithTheMatrixCard_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("obsidian") << QStringLiteral("obsidian");
    QTest::newRow("daylight") << QStringLiteral("daylight");
  }

  void settingsWithTheMatrixCard() {
    QFETCH(QString, theme);
    UishotShot shot;
    shootSection(QStringLiteral("settings"), theme, shot);
    if (QTest::currentTestFailed()) return;
    const QRect card = shot.at.value(QStringLiteral("settings_ai_level_matrix_card"));
    QVERIFY(card.isValid() && QRect(0, 0, 1440, 900).contains(card));
    const QColor amber = kavrel::theme::ConsolePalette::of(theme == QLatin1String("daylight")).amber;
    const QRect on = shot.at.value(QStringLiteral("settings_ai_action_balanced_bassSwap"));
    const QRect off = shot.at.value(QStringLiteral("settings_ai_action_balanced_grooveSwap"));
    QVERIFY(on.isValid() && off.isValid() && card.contains(on) && card.contains(off));
    QVERIFY(shows(shot.img, on.adjusted(2, 2, -2, -2), amber));
    QVERIFY(!shows(shot.img, off.adjusted(2, 2, -2, -2), amber));
    QVERIFY(card.contains(shot.at.value(QStringLiteral("settings_ai_scratch_balanced_tazer"))));
    QVERIFY(card.contains(shot.at.value(QStringLiteral("settings_ai_hamster_toggle"))));
  }
};

KAVREL_TEST_SUITE(UishotSectionsTest)

}  // namespace uishot_sections_test

#include "uishot_sections_test.moc"
