// The first-run wizard and the setup dialogs as kavrel-uishot draws them under Xvfb in both
// themes, and the visualizer's strobe limit: its frames, rendered by Mesa's software OpenGL at
// clock steps of 1/60 s with the beat of 240 BPM, hold at most three full-field flashes in any
// second (counted by flash_check.py with numpy).
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "../native_bindings/uishot_shot.h"
#include "support/run_process.h"
#include "theme/kavrel_theme.h"

using kavrel::app::test::UishotShot;

namespace {

// The list of leaks to ignore belongs to the mixer view tests and is shared from there. Each run
// of kavrel-uishot in this suite gets it.
const char* const kSupp = KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp";

// The colour is built from the red, green and blue of the pixel alone, so an alpha channel in the
// image can't make two equal colours differ.
QColor pixelAt(const UishotShot& shot, const QPoint& p) { return QColor(shot.img.pixel(p)); }

// Runs the flash check over a frame file; answers its exit status and fills `line` with its report.
int flashCheck(const QString& raw, int w, int h, int n, std::string& line) {
  const auto r = kavrel::test_support::run({"/usr/bin/python3", KAVREL_TEST_SOURCE_DIR "/flash_check.py", raw.toStdString(),
                                            std::to_string(w), std::to_string(h), std::to_string(n)});
  line = r.output;
  return r.status;
}

}  // namespace

// The picture slots share one path: shootUishot runs the program, then fills the image and a map
// from widget keys to their rectangles. A key is in the map only if its widget was drawn, so
// contains() checks what is shown. Each slot must return when the test has failed, because a
// failed check inside the helper leaves only the helper.
class SetupUishotTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // A skip in initTestCase skips the whole suite, so no slot needs its own check for the display
    // server.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is not installed");
  }

  void wizardSteps_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("theme");
    // The dark theme covers each of the five steps. The light theme covers the first and the last,
    // which are the two cases of the button colour tested below.
    for (int step = 0; step < 5; ++step) QTest::newRow(qPrintable(QStringLiteral("%1 obsidian").arg(step))) << step << "obsidian";
    QTest::newRow("0 daylight") << 0 << "daylight";
    QTest::newRow("4 daylight") << 4 << "daylight";
  }
  void wizardSteps() {
    QFETCH(int, step);
    QFETCH(QString, theme);
    UishotShot shot;
    kavrel::app::test::shootUishot(
        {"wizard", "--step", std::to_string(step), "--theme", theme.toStdString(), "--size", "1000x760"}, kSupp, shot);
    if (QTest::currentTestFailed()) return;
    const bool daylight = theme == QLatin1String("daylight");
    const QRect next = shot.at.value(QStringLiteral("wizard_next_btn"));
    QVERIFY(!next.isEmpty());
    // Continue on deck A's colour; Launch on the amber accent.
    const QColor fill = pixelAt(shot, next.center() + QPoint(next.width() / 2 - 8, 0));
    const QColor want = step == 4 ? (daylight ? QColor(0xA2, 0x6A, 0x02) : QColor(0xE8, 0xA3, 0x3D))
                                  : kavrel::theme::KavrelTheme::deckColor(0, daylight);
    // Each channel may be off by 30, which allows for shading in the drawn button while keeping
    // the two fills apart.
    QVERIFY2(kavrel::app::test::rgbNear(fill.rgb(), want.rgb(), 30), qPrintable(fill.name()));
    for (int i = 0; i < 5; ++i) QVERIFY(shot.at.contains(QStringLiteral("wizard_step_pill_%1").arg(i)));
    // The step decides which buttons exist: back from step 1 on, skip up to step 3, and the name
    // field on step 0 only.
    QCOMPARE(shot.at.contains(QStringLiteral("wizard_back_btn")), step > 0);
    QCOMPARE(shot.at.contains(QStringLiteral("wizard_skip_to_booth_btn")), step < 4);
    QCOMPARE(shot.at.contains(QStringLiteral("wizard_stage_name_field")), step == 0);
    if (step == 2) QVERIFY(shot.at.contains(QStringLiteral("wizard_routing_splitMono")));
    // The ground follows the theme.
    QCOMPARE(qGray(pixelAt(shot, {4, 4}).rgb()) > 128, daylight);
  }

  void bluetoothForms_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("theme");
    QTest::newRow("none obsidian") << "none" << "obsidian";
    QTest::newRow("devices obsidian") << "devices" << "obsidian";
    QTest::newRow("devices daylight") << "devices" << "daylight";
  }
  void bluetoothForms() {
    QFETCH(QString, form);
    QFETCH(QString, theme);
    UishotShot shot;
    kavrel::app::test::shootUishot(
        {"bluetooth", "--form", form.toStdString(), "--theme", theme.toStdString(), "--size", "900x760"}, kSupp, shot);
    if (QTest::currentTestFailed()) return;
    QVERIFY(shot.at.contains(QStringLiteral("bt_scan_toggle")) && shot.at.contains(QStringLiteral("bt_system_midi_btn")));
    const bool devices = form == QLatin1String("devices");
    // The two forms exclude each other: connect buttons appear with devices, and the error box
    // appears without them.
    QCOMPARE(shot.at.contains(QStringLiteral("bt_connect_flx4")), devices);
    QCOMPARE(shot.at.contains(QStringLiteral("bt_error_box")), !devices);
    // The card is 560 wide and centred.
    const QRect close = shot.at.value(QStringLiteral("bt_dialog_close"));
    // The window is 900 wide, so its centre is at 450 and the card's right edge at 450 + 280 =
    // 730. The close button has to end within the last 80 pixels before that edge.
    QVERIFY(close.right() <= 450 + 280 && close.right() > 450 + 200);
  }

  // The pairing dialog over the booth: beside the card the booth shows through, dimmed by the
  // barrier (its brightest pixels at 46 % of the same booth drawn alone), never blacked out; the
  // card and its texts stand inside the window.
  void bluetoothOverTheBooth_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("size");
    for (const char* theme : {"obsidian", "daylight"})
      for (const char* size : {"1280x800", "1440x900"}) QTest::addRow("%s %s", theme, size) << theme << size;
  }
  void bluetoothOverTheBooth() {
    QFETCH(QString, theme);
    QFETCH(QString, size);
    UishotShot dialog, booth;
    // Both pictures use the same theme and size, so a rectangle taken from the dialog's map marks
    // the same place in the picture of the booth alone.
    kavrel::app::test::shootUishot({"bluetooth", "--form", "devices", "--theme", theme.toStdString(), "--size", size.toStdString()},
                                   kSupp, dialog);
    if (QTest::currentTestFailed()) return;
    kavrel::app::test::shootUishot({"workspace", "--theme", theme.toStdString(), "--size", size.toStdString()}, kSupp, booth);
    if (QTest::currentTestFailed()) return;
    const QRect card = dialog.at.value(QStringLiteral("bt_dialog_card"));
    QVERIFY(!card.isEmpty() && dialog.img.rect().contains(card));
    // The booth's top bar is there under the barrier.
    const QRect bar = dialog.at.value(QStringLiteral("top_bar"));
    // The bar has to be clear of the card, or the brightness measured in it could come from the
    // card instead of the booth.
    QVERIFY2(!bar.isEmpty() && !bar.intersects(card), qPrintable(QStringLiteral("%1 %2").arg(bar.y()).arg(card.y())));
    const auto brightest = [](const QImage& img, const QRect& r) {
      int best = 0;
      // bottom() and right() of a QRect are the last row and column inside it, hence the <= in
      // both loops.
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, qGray(img.pixel(x, y)));
      return best;
    };
    // Counting distinct colours tells a dimmed picture from a plain dark area, which could match
    // in brightness but would hold few colours.
    const auto colours = [](const QImage& img, const QRect& r) {
      QSet<QRgb> seen;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) seen.insert(img.pixel(x, y));
      return seen.size();
    };
    const int shown = brightest(dialog.img, bar), alone = brightest(booth.img, bar);
    // If the brightest pixel of the bar is 200 without the dialog, it must be 92 under the
    // barrier, give or take 8. The bar needs a pixel above 150 to begin with, or the comparison
    // would say little.
    QVERIFY2(alone > 150 && std::abs(shown - alone * 0.46) <= 8, qPrintable(QStringLiteral("%1 of %2").arg(shown).arg(alone)));
    QVERIFY2(colours(dialog.img, bar) > 40, "the booth's top bar is not in sight");
    // Nothing beside the card is brighter than the dimmed booth.
    const QRect below(0, card.bottom() + 2, dialog.img.width(), dialog.img.height() - card.bottom() - 2);
    // Even pure white under the barrier gives 255 * 0.46, about 117, so anything above 125 was not
    // dimmed.
    QVERIFY(brightest(dialog.img, below) <= 255 * 0.46 + 8);
    // Every text of the card stands inside it.
    for (const QString& key : {QStringLiteral("bt_pairing_help"), QStringLiteral("bt_status_text"), QStringLiteral("bt_scan_toggle"),
                               QStringLiteral("bt_system_midi_btn"), QStringLiteral("bt_detail_flx4"), QStringLiteral("bt_connect_pad"),
                               QStringLiteral("bt_dialog_close")})
      QVERIFY2(card.contains(dialog.at.value(key)), qPrintable(key));
  }

  void midiLearnForms_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("theme");
    for (const char* f : {"idle", "learning", "conflict"}) QTest::newRow(f) << f << "obsidian";
    QTest::newRow("conflict daylight") << "conflict" << "daylight";
  }
  void midiLearnForms() {
    QFETCH(QString, form);
    QFETCH(QString, theme);
    UishotShot shot;
    kavrel::app::test::shootUishot(
        {"midilearn", "--form", form.toStdString(), "--theme", theme.toStdString(), "--size", "900x700"}, kSupp, shot);
    if (QTest::currentTestFailed()) return;
    // The conflict form is a later stage of listening, so it shows the listening box too; only the
    // conflict box sets it apart.
    QCOMPARE(shot.at.contains(QStringLiteral("midi_learn_listening_box")), form != QLatin1String("idle"));
    QCOMPARE(shot.at.contains(QStringLiteral("midi_learn_conflict_box")), form == QLatin1String("conflict"));
    QVERIFY(shot.at.contains(QStringLiteral("midi_learn_bt_pair_btn")) && shot.at.contains(QStringLiteral("midi_learn_pad_editor_btn")));
    // The 65 % scrim darkens the corners.
    QVERIFY(qGray(pixelAt(shot, {4, 4}).rgb()) < 100);
  }

  void dualScreenModes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("layer");
    // A filled-in layer is a key that must be drawn, and an empty one asks for nothing more.
    // "rings" is no key: it selects the pixel check for the picture drawn without shaders.
    QTest::newRow("visualizer") << QStringList{"--mode", "visualizer"} << "";
    QTest::newRow("karaoke") << QStringList{"--mode", "karaoke"} << "dual_screen_karaoke_box";
    QTest::newRow("video") << QStringList{"--mode", "video"} << "dual_screen_video_label";
    QTest::newRow("karaoke partytv daylight") << QStringList{"--mode", "karaoke", "--partytv", "--theme", "daylight"} << "party_tv_overlay";
    QTest::newRow("no-shader obsidian") << QStringList{"--no-shader"} << "rings";
    QTest::newRow("no-shader daylight") << QStringList{"--no-shader", "--theme", "daylight"} << "rings";
  }
  void dualScreenModes() {
    QFETCH(QStringList, args);
    QFETCH(QString, layer);
    std::vector<std::string> argv{"dualscreen", "--size", "900x640"};
    for (const QString& a : args) argv.push_back(a.toStdString());
    UishotShot shot;
    kavrel::app::test::shootUishot(argv, kSupp, shot);
    if (QTest::currentTestFailed()) return;
    QVERIFY(shot.at.contains(QStringLiteral("dual_screen_strobe_guard_badge")));
    QVERIFY(shot.at.contains(QStringLiteral("dual_screen_party_tv_toggle")));
    // The scene buttons belong to the visualizer. The --no-shader rows name no mode and still
    // expect them, so the visualizer is the mode used by default.
    QCOMPARE(shot.at.contains(QStringLiteral("dual_screen_scene_0")), args.contains(QStringLiteral("visualizer")) ||
                                                                          args.contains(QStringLiteral("--no-shader")));
    const QRect preview = shot.at.value(QStringLiteral("dual_screen_preview"));
    QVERIFY(!preview.isEmpty());
    if (layer == QLatin1String("rings")) {
      const bool daylight = args.contains(QStringLiteral("daylight"));
      // The centre of the preview must have the exact ground colour of the theme, with no
      // tolerance.
      QCOMPARE(pixelAt(shot, preview.center()), daylight ? QColor(0xF4, 0xF3, 0xEF) : QColor(0x0E, 0x10, 0x12));
    } else if (!layer.isEmpty()) {
      QVERIFY2(shot.at.contains(layer), qPrintable(layer));
    }
    if (layer != QLatin1String("party_tv_overlay")) QVERIFY(!shot.at.contains(QStringLiteral("party_tv_overlay")));
  }

  void strobeLimit_data() {
    QTest::addColumn<int>("scene");
    QTest::addColumn<QString>("theme");
    // Five scenes in two themes give ten rows, and each runs the program on its own.
    for (int s = 0; s < 5; ++s)
      for (const char* t : {"obsidian", "daylight"}) QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(s).arg(t))) << s << t;
  }
  void strobeLimit() {
    QFETCH(int, scene);
    QFETCH(QString, theme);
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("frames.raw"));
    // At 1/60 s a step, 150 frames make 2.5 seconds, or ten beats at 240 BPM. That is longer than
    // the one second over which flashes are counted.
    const int frames = 150;
    const auto r = kavrel::app::test::runUnderXvfb(
        {KAVREL_BIN_DIR "/kavrel-uishot", "dualscreen", "--scene-index", std::to_string(scene), "--theme", theme.toStdString(),
         "--size", "360x320", "--dump-frames", std::to_string(frames), "--bpm", "240", "-o", raw.toStdString()},
        {std::string("LSAN_OPTIONS=suppressions=") + kSupp});
    const std::string failure = kavrel::app::test::childFailure(r, "kavrel-uishot");
    QVERIFY2(failure.empty(), failure.c_str());
    // The program reports "frames", width, height and count on a line of its own among its other
    // output. Without such a line n stays 0 and the comparison below fails, so an empty dump can't
    // pass for one without flashes.
    int w = 0, h = 0, n = 0;
    for (const QString& line : QString::fromStdString(r.output).split('\n')) {
      const QStringList f = line.split(' ');
      if (f.size() == 4 && f[0] == QLatin1String("frames")) {
        w = f[1].toInt();
        h = f[2].toInt();
        n = f[3].toInt();
      }
    }
    QCOMPARE(n, frames);
    // Four bytes a pixel, so a frame of 360x320 takes 460800 bytes and 150 of them 69120000. The
    // size must match exactly, since the flash check cuts the raw file into frames by these
    // numbers alone. qint64 keeps the product from overflowing an int.
    QCOMPARE(QFile(raw).size(), qint64(w) * h * 4 * n);
    std::string report;
    QVERIFY2(flashCheck(raw, w, h, n, report) == 0, report.c_str());
    // The strobe scene does flash (the count is not empty by accident), within the limit.
    if (scene == 3) QVERIFY2(QString::fromStdString(report).contains(QStringLiteral("max_per_second 3")) ||
                                 QString::fromStdString(report).contains(QStringLiteral("max_per_second 2")),
                             report.c_str());
  }

  // The counterpart of strobeLimit: it feeds the checker frames that break the limit, so a checker
  // that accepted everything would be noticed.
  void flashCheckCatchesAFourHertzStrobe() {
    // Black and white halves of a beat at 240 BPM: four flashes a second.
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("strobe.raw"));
    QFile f(raw);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const int w = 8, h = 8, n = 120;
    for (int i = 0; i < n; ++i) {
      // The pattern repeats after 15 frames, a quarter of a second at 60 frames a second: 7 white
      // frames, then 8 black ones. The 120 frames last two seconds and hold eight such periods.
      const char v = (i % 15) < 7 ? char(0xFF) : char(0x00);
      f.write(QByteArray(w * h * 4, v));
    }
    // The file is closed before the check because the checker is another process and would miss
    // bytes still held in the write buffer.
    f.close();
    std::string report;
    // The status must be exactly 1 and not just nonzero, and the report must name four flashes. A
    // script that failed to start or stopped with an error would not meet both.
    QCOMPARE(flashCheck(raw, w, h, n, report), 1);
    QVERIFY2(QString::fromStdString(report).contains(QStringLiteral("max_per_second 4")), report.c_str());
  }
};

KAVREL_TEST_SUITE(SetupUishotTest)
#include "setup_uishot_test.moc"
