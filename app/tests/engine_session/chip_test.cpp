// The engine status chip: dot and label colours per status in both themes, the 150 ms linear
// colour change, sizes at the design scale, button and plain forms, the assistive node; and the
// screenshot tool's chip scene under Xvfb.
#include <QAccessible>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include "design/engine_status_chip.h"
#include "design/k_tooltip.h"
#include "../native_bindings/uishot_shot.h"
#include "test_registry.h"

using namespace kavrel::app;
using namespace kavrel::design;

namespace {

// Builds the engine status chip inside a host widget and checks its colours, fade, sizes, input
// handling and accessibility, then checks its painted pixels in a picture taken by a separate
// process under Xvfb. The eight statuses sit in one table and are picked by index, and the colour
// test lists its expected tones in that same order, so a status added or moved here has to be
// added or moved there too. Whether a tap handler is given decides between the button form and the
// plain form, and both are covered. The index is not checked, so callers must stay within 0 to 7.
const EngineStatus& statusAt(int i) {
  static const EngineStatus all[] = {
      EngineStarting{},
      EngineRunning{QStringLiteral("Dummy")},
      EngineLibraryMissing{{QStringLiteral("/x/libkavrel_engine.so")}},
      EngineSymbolMissing{QStringLiteral("kavrel_engine_start")},
      EngineLayoutMismatch{QStringLiteral("d")},
      EngineStartFailed{-5},
      EngineTelemetryLost{30},
      EngineStopped{},
  };
  return all[i];
}

// A chip inside its own design scope.
struct Scoped {
  // The host is the chip's parent, so destroying it deletes the chip as well; the raw pointer
  // below must not be deleted separately.
  QWidget host;
  EngineStatusChip* chip;
  // Leaving out onTap yields the plain chip, while even an empty lambda yields the button form,
  // which is why some tests pass a handler that does nothing.
  Scoped(const EngineStatus& status, const KavrelPalette& palette, double scale, std::function<void()> onTap = {}) {
    KavrelDesign::install(&host, palette, scale);
    chip = new EngineStatusChip(status, std::move(onTap), &host);
    host.resize(320, 80);
    // No layout manages the chip, so it is given its preferred size by hand.
    chip->resize(chip->sizeHint());
  }
};

// Each colour channel is compared on its own and alpha is ignored. With the default tolerance a
// red of 100 matches 110 but not 111.
bool near(QRgb a, QRgb b, int tolerance = 10) {
  return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
         qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

}  // namespace

class ChipTest : public QObject {
  Q_OBJECT
 private slots:
  void colourByStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("daylight");
    QTest::addColumn<int>("tone");
    for (bool day : {false, true}) {
      const char* theme = day ? "daylight" : "obsidian";
      // One tone per index of statusAt, where the number selects an entry in the dots and labels
      // arrays of the test below. Index 1, the running status, has tone 0 and so the accent dot;
      // index 7, the stopped status, has tone 2.
      const int tones[] = {1, 0, 3, 3, 3, 3, 3, 2};
      for (int i = 0; i < 8; ++i)
        QTest::addRow("%s %s", theme, qPrintable(statusAt(i).kind())) << i << day << tones[i];
    }
  }
  void colourByStatus() {
    QFETCH(int, status);
    QFETCH(bool, daylight);
    QFETCH(int, tone);
    const KavrelPalette& p = daylight ? KavrelPalette::daylight() : KavrelPalette::obsidian();
    Scoped s(statusAt(status), p, 1.0);
    // The enum is compared by its numeric value, so reordering the tones changes what this test
    // expects.
    QCOMPARE(static_cast<int>(EngineStatusChip::toneFor(statusAt(status))), tone);
    // Both arrays are indexed by tone. Dot and label do not run in parallel: tone 3 has a danger
    // dot but keeps the full ink for its label, just as tone 0 does.
    const QRgb dots[] = {p.accent, p.inkFaint, p.inkDim, p.danger};
    const QRgb labels[] = {p.ink, p.inkDim, p.inkDim, p.ink};
    QCOMPARE(s.chip->dotColor(), tokenColor(dots[tone]));
    QCOMPARE(s.chip->labelColor(), tokenColor(labels[tone]));
    QCOMPARE(s.chip->tooltip()->message(), statusAt(status).userMessage());
  }

  void colourChangesLinearlyOver150ms() {
    const KavrelPalette& p = KavrelPalette::obsidian();
    Scoped s(EngineStarting{}, p, 1.0);
    s.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.host));
    QCOMPARE(s.chip->colorTransition()->state(), QAbstractAnimation::Stopped);  // the first build shows at once
    s.chip->setStatus(EngineRunning{QStringLiteral("Dummy")});
    QVariantAnimation* fade = s.chip->colorTransition();
    QCOMPARE(fade->state(), QAbstractAnimation::Running);
    QCOMPARE(fade->duration(), 150);
    QCOMPARE(fade->easingCurve().type(), QEasingCurve::Linear);
    // While paused, the fade moves only through setCurrentTime, so the colours read at 0 and 75 ms
    // do not depend on how fast the machine runs.
    fade->pause();
    fade->setCurrentTime(0);
    QCOMPARE(s.chip->dotColor(), tokenColor(p.inkFaint));
    fade->setCurrentTime(75);
    const QColor from = tokenColor(p.inkFaint), to = tokenColor(p.accent);
    const QColor mid = s.chip->dotColor();
    // Halfway through a linear fade each channel lies at the mean of its two ends. The allowance
    // of 1 absorbs rounding: ends of 40 and 101 give 70 in integer division, and a painted 71
    // still passes.
    QVERIFY(qAbs(mid.red() - (from.red() + to.red()) / 2) <= 1);
    QVERIFY(qAbs(mid.green() - (from.green() + to.green()) / 2) <= 1);
    QVERIFY(qAbs(mid.blue() - (from.blue() + to.blue()) / 2) <= 1);
    // The remaining half runs in real time, and QTRY_COMPARE keeps the event loop turning until
    // the end colour is reached.
    fade->resume();
    QTRY_COMPARE(s.chip->dotColor(), to);
    QCOMPARE(s.chip->labelColor(), tokenColor(p.ink));
    // A status of the same tone starts no fade.
    s.chip->setStatus(EngineRunning{QStringLiteral("Other")});
    QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
    QVERIFY(!EngineStatusChip::platformReducedMotion());
  }

  void sizesFollowTheDesignScale_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("dot");
    QTest::addColumn<double>("text");
    // The dot scales freely (8 x 0.85 = 6.8), but the text stays at 11 here instead of shrinking
    // to 9.35. At scale 2 both double.
    QTest::newRow("0.85") << 0.85 << 6.8 << 11.0;
    QTest::newRow("1") << 1.0 << 8.0 << 11.0;
    QTest::newRow("2") << 2.0 << 16.0 << 22.0;
  }
  void sizesFollowTheDesignScale() {
    QFETCH(double, scale);
    QFETCH(double, dot);
    QFETCH(double, text);
    Scoped button(EngineTelemetryLost{30}, KavrelPalette::obsidian(), scale, [] {});
    QCOMPARE(button.chip->dotDiameter(), dot);
    QCOMPARE(button.chip->labelStyle().size, text);
    QCOMPARE(button.chip->dot()->objectName(), QStringLiteral("EngineStatusChip.dot"));
    // The dot's widget needs whole pixels, so a diameter of 6.8 is rounded up to a width of 7.
    QCOMPARE(button.chip->dot()->width(), static_cast<int>(std::ceil(dot)));
    // The button is at least 32 design units high. The half pixel of slack lets a whole-number
    // hint pass: at 0.85 the limit is 27.2 - 0.5 = 26.7, so 27 is enough.
    QVERIFY(button.chip->sizeHint().height() >= 32 * scale - 0.5);
    Scoped plain(EngineTelemetryLost{30}, KavrelPalette::obsidian(), scale);
    QVERIFY(plain.chip->sizeHint().width() < button.chip->sizeHint().width());
  }

  void buttonFormTapsOnClickAndKeys() {
    int taps = 0;
    Scoped s(EngineStopped{}, KavrelPalette::obsidian(), 1.0, [&] { ++taps; });
    QCOMPARE(s.chip->objectName(), QStringLiteral("audio_engine_status_btn"));
    QCOMPARE(s.chip->focusPolicy(), Qt::StrongFocus);
    s.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s.host));
    // The click lands near the corner, away from the dot and the label, so the chip's whole area
    // has to react.
    QTest::mouseClick(s.chip, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(taps, 1);
    QTest::keyClick(s.chip, Qt::Key_Return);
    QTest::keyClick(s.chip, Qt::Key_Space);
    QTest::keyClick(s.chip, Qt::Key_Enter, Qt::KeypadModifier);
    // One click plus Return, Space and the keypad's Enter.
    QCOMPARE(taps, 4);
    // Only a press is sent, with no release, and the auto-repeat that follows stands for a key
    // held down. Together they may add a single tap, taking the count from 4 to 5.
    QTest::keyEvent(QTest::Press, s.chip, Qt::Key_Space, Qt::NoModifier, -1);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), /*autorep=*/true);
    QApplication::sendEvent(s.chip, &repeat);
    // The repeat is swallowed even though it does not tap; an unaccepted key event would travel on
    // to the parent widget.
    QVERIFY(repeat.isAccepted());
    QCOMPARE(taps, 5);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(s.chip, &other);
    QCOMPARE(taps, 5);

    s.chip->setFocus(Qt::TabFocusReason);
    // Focus arrives only once the window is active, so it is waited for instead of being checked
    // at once.
    QTRY_VERIFY(s.chip->hasFocus());
    QVERIFY(s.chip->focusFrame()->isFocused());
    s.chip->clearFocus();
    QVERIFY(!s.chip->focusFrame()->isFocused());
  }

  void plainFormIgnoresKeysAndFocus() {
    Scoped s(EngineStopped{}, KavrelPalette::obsidian(), 1.0);
    QCOMPARE(s.chip->focusPolicy(), Qt::NoFocus);
    QVERIFY(!s.chip->focusFrame());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(s.chip, &enter);
    // Qt offers a key that the chip declines to its parent, and the host does not take it either,
    // so the event ends up unaccepted.
    QVERIFY(!enter.isAccepted());
  }

  void assistiveNode() {
    Scoped button(EngineRunning{QStringLiteral("Dummy")}, KavrelPalette::obsidian(), 1.0, [] {});
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button.chip);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Audio engine: The audio engine is running on Dummy."));
    QCOMPARE(node->role(), QAccessible::Button);
    // The dot and the label are not exposed as separate nodes; a screen reader meets a single
    // element that carries the whole sentence.
    QCOMPARE(node->childCount(), 0);
    QVERIFY(node->state().focusable);
    button.chip->setStatus(EngineTelemetryLost{30});
    // The interface fetched before the status change is asked again, so the name has to follow the
    // status without a new query.
    QCOMPARE(node->text(QAccessible::Name),
             QStringLiteral("Audio engine: The audio engine is not reporting its state; check the output device."));
    QCOMPARE(button.chip->accessibleName(), EngineStatusChip::semanticsLabelFor(EngineTelemetryLost{30}));

    Scoped plain(EngineStopped{}, KavrelPalette::obsidian(), 1.0);
    QAccessibleInterface* still = QAccessible::queryAccessibleInterface(plain.chip);
    QCOMPARE(still->role(), QAccessible::StaticText);
    QVERIFY(!still->state().focusable);
    QCOMPARE(still->text(QAccessible::Name), QStringLiteral("Audio engine: The audio engine is stopped."));
  }

  void screenshotShowsEveryStatusInBothThemes_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("obsidian") << "obsidian";
    QTest::newRow("daylight") << "daylight";
  }
  void screenshotShowsEveryStatusInBothThemes() {
    QFETCH(QString, theme);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
      QSKIP("Xvfb is not installed (scripts/setup.sh installs it)");
    // The picture and the probes file live in this directory, which is removed with its contents
    // when the test function returns.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("chip.png"));
    const auto r = kavrel::app::test::runUnderXvfb({KAVREL_BIN_DIR "/kavrel-uishot", "chip", "--theme", theme.toStdString(),
                                                    "--size", "520x420", "-o", png.toStdString(), "--probes-file",
                                                    dir.filePath(QStringLiteral("probes.txt")).toStdString()},
                                                   {"LSAN_OPTIONS=suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"});
    const std::string failure = kavrel::app::test::childFailure(r, "kavrel-uishot");
    // The child's result is checked before its output is read, so a crash is reported with its own
    // message and not as an unreadable picture.
    QVERIFY2(failure.empty(), failure.c_str());
    const QImage img(png);
    QVERIFY(!img.isNull());
    const QHash<QString, QRect> at = kavrel::app::test::readProbes(dir.filePath(QStringLiteral("probes.txt")));
    // Eight statuses, each as a button and as a plain chip (the probes also name the chips' parts).
    QCOMPARE(at.keys().filter(QRegularExpression(QStringLiteral("^chip\\."))).size(), 16);
    const KavrelPalette& p = theme == QLatin1String("daylight") ? KavrelPalette::daylight() : KavrelPalette::obsidian();
    // The dot's centre: 4 px into the face, whose left edge is 10 px (button) or 2 px (plain) in.
    auto dotAt = [&](const QString& name, int inset) {
      const QRect r = at.value(name);
      // For a button probe starting at x = 100 the sample is taken at x = 114, halfway down the
      // chip.
      return img.pixel(r.x() + inset + 4, r.y() + r.height() / 2);
    };
    // Each of these statuses stands for one of the tones with a filled dot; the stopped status is
    // checked separately below because its centre is not filled.
    for (const char* kind : {"running", "telemetryLost", "starting"}) {
      const QRgb expected = QString::fromLatin1(kind) == QLatin1String("running")
                                ? p.accent
                                : (QString::fromLatin1(kind) == QLatin1String("starting") ? p.inkFaint : p.danger);
      const QString name = QStringLiteral("chip.") + QLatin1String(kind);
      QVERIFY2(near(dotAt(name, 10), expected), qPrintable(name));
      QVERIFY2(near(dotAt(name + QStringLiteral(".plain"), 2), expected), qPrintable(name));
    }
    // The stopped chip's dot is a ring: its centre shows what lies behind it.
    QVERIFY(near(dotAt(QStringLiteral("chip.stopped.plain"), 2), p.background));
    // The button paints a plate of its own behind the ring, so here the plate colour shows through
    // and not the page background.
    QVERIFY(near(dotAt(QStringLiteral("chip.stopped"), 10), p.plate));
  }
};

KAVREL_TEST_SUITE(ChipTest)
#include "chip_test.moc"
