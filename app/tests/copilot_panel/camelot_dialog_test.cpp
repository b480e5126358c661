// The Camelot wheel key filter: the hit test of the wheel, the sector shading (as computed and as
// painted in the screenshot scene), the audible keys of the loaded decks, and taps and mode
// buttons driving the library's key filter.
#include <QtTest>

#include <cmath>

#include "deck_tools_rig.h"
#include "uishot_shot.h"
#include "design/k_pressable.h"
#include "library/view/library_view_state.h"
#include "theme/camelot_wheel.h"
#include "widgets/copilot/camelot_wheel_filter_dialog.h"
#include "widgets/copilot/copilot_scene.h"
#include "widgets/library/library_kit.h"

using namespace kavrel::app;
using kavrel::app::test::click;
using kavrel::app::test::DeckToolsRig;
using kavrel::widgets::CamelotWheelFilterDialog;
using D = KavrelDeckId;

namespace camelot_dialog_test {

// A point `r` from the centre at a screen angle in degrees (0 right, clockwise).
QPointF polar(double r, double deg) {
  const double rad = deg * M_PI / 180;
  return {138 + r * std::cos(rad), 138 + r * std::sin(rad)};
}

class CamelotDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void hitTest_data() {
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QString>("code");  // "" for nothing
    QTest::newRow("centre") << QPointF(138, 138) << QString();
    QTest::newRow("r 30") << polar(30, 0) << QString();
    QTest::newRow("r 83.4624 is B") << polar(83.4624, 0) << QStringLiteral("04B");
    QTest::newRow("r 132.48 is B") << polar(132.48, 0) << QStringLiteral("04B");
    QTest::newRow("past R") << polar(133, 0) << QString();
    QTest::newRow("up, inner") << polar(60, -90) << QStringLiteral("01A");
    QTest::newRow("up, outer") << polar(110, -90) << QStringLiteral("01B");
    QTest::newRow("right, inner") << polar(60, 0) << QStringLiteral("04A");
    QTest::newRow("3|4 boundary") << polar(60, -15.5) << QStringLiteral("03A");
    QTest::newRow("4|5 boundary") << polar(60, 15.5) << QStringLiteral("05A");
    QTest::newRow("bottom") << polar(60, 90) << QStringLiteral("07A");
    QTest::newRow("left") << polar(110, 180) << QStringLiteral("10B");
    QTest::newRow("just left of top") << polar(60, -106) << QStringLiteral("12A");
  }
  void hitTest() {
    QFETCH(QPointF, at);
    QFETCH(QString, code);
    QCOMPARE(CamelotWheelFilterDialog::codeAt(at).value_or(QString()), code);
  }

  void sectorShading_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("selected");  // "" for none
    QTest::addColumn<bool>("harmonic");
    QTest::addColumn<double>("opacity");
    QTest::newRow("selected") << "08A" << "08A" << true << 0.92;
    QTest::newRow("neighbour, harmonic") << "09A" << "08A" << true << 0.62;
    QTest::newRow("relative, harmonic") << "08B" << "08A" << true << 0.62;
    QTest::newRow("neighbour, exact") << "09A" << "08A" << false << 0.22;
    QTest::newRow("far") << "03A" << "08A" << true << 0.22;
    QTest::newRow("none, outer") << "03B" << "" << false << 0.36;
    QTest::newRow("none, inner") << "03A" << "" << true << 0.52;
    // A filter in another form shades its neighbours but selects no sector.
    QTest::newRow("short form") << "08A" << "8A" << true << 0.62;
  }
  void sectorShading() {
    QFETCH(QString, code);
    QFETCH(QString, selected);
    QFETCH(bool, harmonic);
    QFETCH(double, opacity);
    QCOMPARE(CamelotWheelFilterDialog::sectorOpacity(code, selected.isEmpty() ? std::nullopt : std::optional(selected), harmonic),
             opacity);
  }

  // The scene selects 08A in the harmonic mode: 09A is a neighbour, 03A is far. Each sector is
  // sampled near its inner edge, off its centre line, away from its label, its dot and its outline.
  void sceneSectorsArePaintedAtTheirOpacity_data() {
    QTest::addColumn<bool>("daylight");
    QTest::newRow("obsidian") << false;
    QTest::newRow("daylight") << true;
  }
  void sceneSectorsArePaintedAtTheirOpacity() {
    QFETCH(bool, daylight);
    using kavrel::design::KavrelPalette;
    std::unique_ptr<QWidget> scene(
        kavrel::widgets::buildCamelotScene(daylight ? KavrelPalette::daylight() : KavrelPalette::obsidian(), 1.0));
    scene->resize(640, 640);
    scene->show();
    QVERIFY(QTest::qWaitForWindowExposed(scene.get()));
    QApplication::processEvents();
    auto* dialog = scene->findChild<CamelotWheelFilterDialog*>();
    QVERIFY(dialog);
    const QImage shot = scene->grab().toImage();
    const QColor ground = kavrel::widgets::library::LibraryColours::of(daylight).surface;
    const double side = CamelotWheelFilterDialog::kWheelSide;
    const double inner = 0.26 * 0.48 * side;
    for (const auto& [number, opacity] : {std::pair{8, 0.92}, std::pair{9, 0.62}, std::pair{3, 0.22}}) {
      const QString code = QStringLiteral("%1A").arg(number, 2, 10, QChar('0'));
      const double rad = ((number - 1) * 30.0 - 90.0 + 9.0) * M_PI / 180;
      const QPointF local(side / 2 + (inner + 6) * std::cos(rad), side / 2 + (inner + 6) * std::sin(rad));
      QCOMPARE(CamelotWheelFilterDialog::codeAt(local).value_or(QString()), code);
      const QColor got = shot.pixelColor(dialog->wheel()->mapTo(scene.get(), local.toPoint()));
      const QColor fill = kavrel::theme::CamelotWheel::vividColorFor(code, daylight);
      const double a = std::round(opacity * 255) / 255;
      const auto blend = [a](int c, int g) { return int(std::lround(a * c + (1 - a) * g)); };
      const QColor want(blend(fill.red(), ground.red()), blend(fill.green(), ground.green()), blend(fill.blue(), ground.blue()));
      // The opacity the pixel shows, read on the channel where fill and ground differ most.
      const int channel = [&] {
        const int d[] = {std::abs(fill.red() - ground.red()), std::abs(fill.green() - ground.green()),
                         std::abs(fill.blue() - ground.blue())};
        return int(std::max_element(d, d + 3) - d);
      }();
      const auto at = [channel](const QColor& c) { return channel == 0 ? c.red() : channel == 1 ? c.green() : c.blue(); };
      const double shown = double(at(got) - at(ground)) / (at(fill) - at(ground));
      QVERIFY2(kavrel::app::test::rgbNear(got.rgb(), want.rgb(), 3),
               qPrintable(QStringLiteral("%1: %2 where %3 was wanted (opacity %4, not %5)")
                              .arg(code, got.name(), want.name())
                              .arg(shown, 0, 'f', 3)
                              .arg(opacity)));
    }
  }

  void activeKeysFollowAudibleKeys() {
    DeckToolsRig rig;
    rig.load(D::a, QStringLiteral("a"));  // 8A
    rig.load(D::c, QStringLiteral("c"));  // 8A too: one dot
    QCOMPARE(CamelotWheelFilterDialog::activeKeys(*rig.controller), std::set<QString>{QStringLiteral("08A")});
    rig.controller->deckForServices(D::c).keyShiftSemitones = 1;
    // One semitone up is seven numbers clockwise.
    QCOMPARE(CamelotWheelFilterDialog::activeKeys(*rig.controller),
             (std::set<QString>{QStringLiteral("08A"), QStringLiteral("03A")}));
  }

  void tapsAndModesDriveTheFilter() {
    DeckToolsRig rig;
    rig.showWindow(QSize(700, 600));
    LibraryViewState& view = rig.controller->libraryView();
    auto* dialog = CamelotWheelFilterDialog::open(rig.window.get(), *rig.controller, view);
    QApplication::processEvents();
    const auto tap = [&](QPointF at) {
      QTest::mouseClick(dialog->wheel(), Qt::LeftButton, {}, at.toPoint());
      QApplication::processEvents();
    };
    tap(polar(60, 0));
    QCOMPARE(view.selectedCamelotKeyFilter().value_or(QString()), QStringLiteral("04A"));
    QVERIFY(!view.harmonicNeighborhood());
    // The harmonic mode sets the present filter again with the flag on.
    click(dialog->findChild<QWidget*>(QStringLiteral("camelot_mode_harmonic")));
    QVERIFY(dialog->harmonicMode());
    QVERIFY(view.harmonicNeighborhood());
    // The same sector clears: no filter, flag off, the dialog keeps its mode.
    tap(polar(60, 0));
    QVERIFY(!view.selectedCamelotKeyFilter());
    QVERIFY(!view.harmonicNeighborhood());
    QVERIFY(dialog->harmonicMode());
    QVERIFY(!dialog->findChild<QWidget*>(QStringLiteral("camelot_clear_btn")));
    tap(polar(110, -90));
    QCOMPARE(view.selectedCamelotKeyFilter().value_or(QString()), QStringLiteral("01B"));
    QVERIFY(view.harmonicNeighborhood());
    click(dialog->findChild<QWidget*>(QStringLiteral("camelot_clear_btn")));
    QVERIFY(!view.selectedCamelotKeyFilter());
    // A press outside the box dismisses the layer.
    QPointer<CamelotWheelFilterDialog> alive = dialog;
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive);
  }
};

KAVREL_TEST_SUITE(CamelotDialogTest)

}  // namespace camelot_dialog_test

#include "camelot_dialog_test.moc"
