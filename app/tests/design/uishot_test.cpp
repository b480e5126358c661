// The screenshot tool renders the kit scene under Xvfb; a few pixels of each control are checked.

#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "../native_bindings/uishot_shot.h"
#include "design/kavrel_design.h"
#include "kit_test.h"

using namespace kavrel::design;

namespace {

// Compares red, green and blue separately and leaves alpha out. The tolerance is inclusive: at the
// default, a channel 8 steps off passes and one 9 off fails.
bool near(QRgb a, QRgb b, int tolerance = 8) {
  return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
         qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

// QRgb is laid out as AARRGGBB, so an opaque colour prints with a leading ff.
QString hex(QRgb c) { return QString::number(c, 16); }

// One screenshot of a scene with the rectangles of its named controls.
struct Shot {
  QImage img;
  // Keyed by probe name. operator[] inserts a null rectangle for an unknown name, so the names
  // used in the tests must match the probes file exactly.
  QHash<QString, QRect> at;
  // Set by the last step of shoot(), so it is still null after a failed shot; callers check for
  // failure before they dereference it.
  const KavrelPalette* palette = nullptr;
};

bool haveXvfb() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

// Renders `scene` under Xvfb; the caller returns when the test has failed.
void shoot(const char* scene, const QString& theme, double scale, Shot& shot) {
  // Removed with its contents when shoot() returns, so the PNG and the probes must both be read
  // into `shot` before then.
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("shot.png"));
  const auto r = kavrel::app::test::runUnderXvfb(
      {KAVREL_BIN_DIR "/kavrel-uishot", scene, "--theme", theme.toStdString(), "--scale",
       QString::number(scale).toStdString(), "-o", png.toStdString(), "--probes-file",
       dir.filePath(QStringLiteral("probes.txt")).toStdString()},
      {"LSAN_OPTIONS=suppressions=" KAVREL_TEST_SOURCE_DIR "/lsan.supp"});
  const std::string failure = kavrel::app::test::childFailure(r, "kavrel-uishot");
  // A failing QVERIFY2 returns from shoot() only, not from the test that called it; that is why
  // each caller asks currentTestFailed() next.
  QVERIFY2(failure.empty(), failure.c_str());
  shot.img = QImage(png);
  QVERIFY2(!shot.img.isNull(), "no PNG written");
  shot.at = kavrel::app::test::readProbes(dir.filePath(QStringLiteral("probes.txt")));
  QVERIFY2(shot.at.size() >= 10, r.output.c_str());
  shot.palette = &KavrelPalette::of(theme == QLatin1String("daylight") ? KavrelThemeId::daylight
                                                                       : KavrelThemeId::obsidian);
}


// Rows of both themes at each of `scales`.
void themeRows(std::initializer_list<double> scales) {
  // Column names and types must match the QFETCH lines of the tests. Two scales give four rows,
  // such as "obsidian 0.85".
  QTest::addColumn<QString>("theme");
  QTest::addColumn<double>("scale");
  for (const char* theme : {"obsidian", "daylight"}) {
    for (double scale : scales) {
      QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(theme)).arg(scale)))
          << QString::fromLatin1(theme) << scale;
    }
  }
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test it is named after.
class UishotTest : public QObject {
  Q_OBJECT
 private slots:
  void kitScreenshots_data() { themeRows({0.85, 1.35}); }

  void kitScreenshots() {
    QFETCH(QString, theme);
    QFETCH(double, scale);
    if (!haveXvfb()) QSKIP("Xvfb is not installed (scripts/setup.sh installs it)");
    Shot shot;
    shoot("kit1", theme, scale, shot);
    if (QTest::currentTestFailed()) return;
    const QImage& img = shot.img;
    auto& at = shot.at;
    const KavrelPalette& p = *shot.palette;
    // A failed check leaves only this lambda, so the later checks still run and one run can report
    // several wrong pixels.
    auto expect = [&](const char* what, QPoint pt, QRgb want) {
      const QRgb got = img.pixel(pt);
      QVERIFY2(near(got, want), qPrintable(QStringLiteral("%1 at %2,%3: %4, want %5")
                                               .arg(what)
                                               .arg(pt.x())
                                               .arg(pt.y())
                                               .arg(hex(got), hex(want))));
    };
    // The 5 pixel inset is not scaled: a control at 40,20 is sampled at 45,25 whatever the scale.
    auto fillPoint = [](const QRect& r) { return QPoint(r.left() + 5, r.top() + 5); };
    auto edgePoint = [](const QRect& r) { return QPoint(r.left(), r.center().y()); };

    expect("background", QPoint(img.width() - 5, img.height() - 5), p.background);
    expect("primary fill", fillPoint(at["kit1.primary"]), p.accent);
    expect("primary edge", edgePoint(at["kit1.primary"]), p.accent);
    expect("secondary fill", fillPoint(at["kit1.secondary"]), p.plate);
    expect("secondary edge", edgePoint(at["kit1.secondary"]), p.edge);
    expect("quiet fill", fillPoint(at["kit1.quiet"]), p.background);
    expect("toggle fill", fillPoint(at["kit1.toggle_on"]), p.plate);
    expect("selected row edge", edgePoint(at["kit1.row_selected"]), p.ink);
    expect("row fill", fillPoint(at["kit1.row"]), p.surface);  // flat on the panel
    expect("raised panel fill", fillPoint(at["kit1.mark_panel"]), p.plate);

    // Focus ring: the gap band just outside the plate, the accent ring beyond it.
    const double ring = 2 * scale;
    // The gap and the ring are each `ring` pixels wide, so 1.5 * ring is the middle of the ring.
    // At scale 1.35 the ring spans 2.7 to 5.4 px beyond the edge, and ceil(4.05) samples the fifth
    // pixel out; at 0.85 it is the third.
    const QRect focus = at["kit1.focus"];
    expect("focus gap", QPoint(focus.left() - 1, focus.center().y()), p.background);
    expect("focus ring", QPoint(focus.left() - int(std::ceil(1.5 * ring)), focus.center().y()), p.accent);
    expect("unfocused key has no ring", QPoint(at["kit1.secondary"].left() - int(std::ceil(1.5 * ring)),
                                               at["kit1.secondary"].center().y()),
           p.background);

    // A blocked key: transparent fill with a dashed edge (edge and gaps alternate along the top).
    const QRect blocked = at["kit1.blocked"];
    expect("blocked fill", fillPoint(blocked), p.background);
    // Both counts are needed: a solid edge would leave too few gaps, a missing edge too few
    // dashes. Blended pixels that are close to neither colour count for neither.
    int dashes = 0, gaps = 0;
    for (int x = blocked.left() + 8; x < blocked.right() - 8; ++x) {
      const QRgb c = img.pixel(x, blocked.top());
      if (near(c, p.edge, 24)) ++dashes;
      if (near(c, p.background, 4)) ++gaps;
    }
    QVERIFY2(dashes > 10 && gaps > 10, qPrintable(QStringLiteral("%1 dash, %2 gap pixels").arg(dashes).arg(gaps)));

    // Segmented controls show one accent selection bar; the mark one accent layer.
    for (const char* name : {"kit1.segmented_row", "kit1.segmented_column", "kit1.mark"}) {
      const QRect r = at[name];
      int accent = 0;
      // right() and bottom() of a QRect are its last pixels, hence the inclusive bounds. The
      // comparison is exact, so anti-aliased accent pixels do not count, and a single full match
      // is enough.
      for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) accent += img.pixel(x, y) == p.accent ? 1 : 0;
      }
      QVERIFY2(accent > 0, name);
    }
  }

  void kit2Screenshots_data() { themeRows({1.0, 1.35}); }

  void kit2Screenshots() {
    QFETCH(QString, theme);
    QFETCH(double, scale);
    if (!haveXvfb()) QSKIP("Xvfb is not installed (scripts/setup.sh installs it)");
    Shot shot;
    shoot("kit2", theme, scale, shot);
    if (QTest::currentTestFailed()) return;
    const QImage& img = shot.img;
    auto& at = shot.at;
    const KavrelPalette& p = *shot.palette;
    // Thin anti-aliased arcs get a wider tolerance.
    auto expect = [&](const char* what, QPointF pt, QRgb want, int tolerance = 8) {
      // toPoint() rounds to the nearest pixel, while the failure message prints the unrounded
      // position.
      const QRgb got = img.pixel(pt.toPoint());
      QVERIFY2(near(got, want, tolerance), qPrintable(QStringLiteral("%1 at %2,%3: %4, want %5")
                                               .arg(what)
                                               .arg(pt.x())
                                               .arg(pt.y())
                                               .arg(hex(got), hex(want))));
    };
    const double s = scale;
    expect("background", QPointF(img.width() - 5, img.height() - 5), p.background);

    // Fader cap at 0.25 of a 160-unit travel, sampled between its centre line and a grip line.
    const QRect fader = at["kit2.fader_low"];
    // bottom() is the last row, so + 1 gives the true lower edge. The cap's centre lies 11 + 0.25
    // * 160 = 51 units above it, which is 68.85 px at scale 1.35.
    const QPointF cap(fader.center().x() + 0.5, fader.bottom() + 1 - (11 * s + 0.25 * 160 * s));
    expect("fader cap", cap + QPointF(0, 0.15 * 22 * s), p.dark ? p.outline : p.plate);
    expect("fader track", QPointF(cap.x(), fader.top() + 20 * s), p.background);

    // Knob faces; the centred knob shows no value arc, the full one shows it on the right.
    const QRect knob = at["kit2.knob_centre"];
    // Halving the width as a double avoids the integer rounding of QRect::center(): with left 100
    // and width 54 this gives 127, center() gives 126.
    const QPointF o(knob.left() + knob.width() / 2.0, knob.top() + knob.height() / 2.0);
    expect("knob face", o + QPointF(6 * s, 6 * s), p.plate);
    // Radius of the middle of the arc's stroke, for a 40-unit circle with the stroke inside it. At
    // scale 1 the stroke is 2.5 px and the radius (40 - 2.5) / 2 = 18.75.
    const double arcRadius = (40 * s - std::max(2.0, 2.5 * s)) / 2;
    expect("centred knob track", o + QPointF(arcRadius, 0), p.edge, 20);
    const QRect full = at["kit2.knob_max"];
    const QPointF fo(full.left() + full.width() / 2.0, full.top() + full.height() / 2.0);
    expect("full knob arc", fo + QPointF(arcRadius, 0), p.accent, 20);

    // Meters: one 14-unit column, centred, 11 units below the meter's top.
    auto column = [&](const char* name, double level) {
      // Maps a level in dB to a point on the column's centre line. The scale runs from +6 at the
      // top to -60 at the bottom, 66 dB over 160 units: level 3 lies 160 * 3 / 66 = 7.3 units
      // below the top of the column.
      const QRect m = at[name];
      const double left = m.left() + (m.width() - 20 * s) / 2;
      const double y = m.top() + 11 * s + 160 * s * (1 - (level + 60) / 66);
      return QPointF(left + 7 * s, y);
    };
    expect("+6 over zone", column("kit2.meter_over", 3), p.danger);
    expect("0 dBFS accent zone", column("kit2.meter_zero", -3), p.accent);
    // Same height as the accent check above, but on a meter whose level is lower, so the fill must
    // have stopped beneath this point.
    expect("-6 trough above the level", column("kit2.meter_minus6", -3), p.background);
    expect("-60 empty trough", column("kit2.meter_floor", -30), p.background);
    // Level 6 is the top of the column, 11 units down; going 7 units up lands 4 units below the
    // meter's top, in the lamp.
    expect("lit clip lamp", column("kit2.meter_over", 6) - QPointF(0, 7 * s), p.danger);
  }

  void rejectsBadArguments() {
    // An unknown scene, an unknown theme, a scale that is not a number, and a call without -o.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"nosuchscene", "-o", "/tmp/x.png"},
             {"kit1", "--theme", "sepia", "-o", "/tmp/x.png"},
             {"kit1", "--scale", "abc", "-o", "/tmp/x.png"},
             {"kit1"}}) {
      // The offscreen platform needs no X server, so this test runs without Xvfb too.
      std::vector<std::string> argv{KAVREL_BIN_DIR "/kavrel-uishot", "-platform", "offscreen"};
      argv.insert(argv.end(), args.begin(), args.end());
      const auto r = kavrel::test_support::run(argv);
      // The exact status together with the tool's own message prefix tells a refusal from a crash
      // or a failed start.
      QCOMPARE(r.status, 2);
      QVERIFY(r.output.find("kavrel-uishot:") != std::string::npos);
    }
  }
};

KIT_TEST(UishotTest)
#include "uishot_test.moc"
