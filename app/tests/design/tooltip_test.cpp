// Tooltip timing and placement, and the focus ring.

#include <QFontMetricsF>
#include <QtTest>

#include "design/k_buttons.h"
#include "design/k_tooltip.h"
#include "design/kavrel_design.h"
#include "kit_test.h"

using namespace kavrel::design;

namespace {

// A window with one target widget, and the pointer events a tooltip listens to.
struct TipWindow {
  QWidget window;
  QWidget* target = new QWidget(&window);
  TipWindow() {
    window.resize(300, 200);
    target->setGeometry(20, 20, 60, 30);
    window.show();
  }
  void send(QEvent::Type type) {
    if (type == QEvent::Enter) {
      QEnterEvent enter(QPointF(5, 5), QPointF(25, 25), QPointF(25, 25));
      QCoreApplication::sendEvent(target, &enter);
    } else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
      // A finger on a touch screen, as Qt hands it to widgets that do not take touches.
      static const QPointingDevice finger(QStringLiteral("finger"), 77,
                                          QInputDevice::DeviceType::TouchScreen,
                                          QPointingDevice::PointerType::Finger,
                                          QInputDevice::Capability::Position, 1, 0);
      QMouseEvent e(type, QPointF(5, 5), QPointF(25, 25), QPointF(25, 25), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier, &finger);
      QCoreApplication::sendEvent(target, &e);
    } else {
      QEvent e(type);
      QCoreApplication::sendEvent(target, &e);
    }
  }
};

}  // namespace

class TooltipTest : public QObject {
  Q_OBJECT
 private slots:
  void placement_data() {
    QTest::addColumn<QRectF>("target");
    QTest::addColumn<QSizeF>("bubble");
    QTest::addColumn<QPointF>("expected");
    const QSizeF b(100, 30);
    QTest::newRow("below, centred") << QRectF(200, 100, 40, 20) << b << QPointF(170, 126);
    QTest::newRow("near the bottom goes above") << QRectF(200, 560, 40, 20) << b << QPointF(170, 524);
    QTest::newRow("above never closer than 8 to the top") << QRectF(200, 10, 40, 585) << b << QPointF(170, 8);
    QTest::newRow("near the right edge") << QRectF(770, 100, 20, 20) << b << QPointF(692, 126);
    QTest::newRow("near the left edge") << QRectF(0, 100, 20, 20) << b << QPointF(8, 126);
  }

  void placement() {
    QFETCH(QRectF, target);
    QFETCH(QSizeF, bubble);
    QFETCH(QPointF, expected);
    QCOMPARE(placeTooltip(target, bubble, QSizeF(800, 600), 6), expected);
  }

  void wideMessagesWrapWithinTheWindow() {
    QWidget window;
    window.resize(200, 300);
    auto* target = new QWidget(&window);
    target->setGeometry(80, 40, 40, 20);
    window.show();
    KTooltip tip(target, QStringLiteral("A rather long explanation that cannot fit on one line"), false);
    tip.showFor(1000);
    QVERIFY(tip.bubble());
    QVERIFY(tip.bubble()->width() <= 200 - 16);
    QVERIFY(tip.bubble()->x() >= 8);
    // Two lines or more, in whatever font the caption resolves to here: the shipped fonts are
    // loaded only once another test has loaded them, and the fallback's lines are shorter.
    const QFontMetricsF fm(KavrelDesign::of(target).text(text_tokens::caption).font());
    const double textHeight = tip.bubble()->height() - 2 * 6.0;
    QVERIFY2(textHeight >= 2 * fm.height() - 1, qPrintable(QString::number(tip.bubble()->height())));
  }

  void hoverShowsAfterDelayAndStaysUntilLeave() {
    TipWindow w;
    KTooltip tip(w.target, QStringLiteral("Sync to master"), true);

    // Leaving before the delay shows nothing.
    w.send(QEvent::Enter);
    QTest::qWait(100);
    w.send(QEvent::Leave);
    QTest::qWait(KTooltip::kHoverDelayMs + 100);
    QVERIFY(!tip.isShowing());

    QElapsedTimer clock;
    clock.start();
    w.send(QEvent::Enter);
    QTRY_VERIFY_WITH_TIMEOUT(tip.isShowing(), 3000);
    QVERIFY2(clock.elapsed() >= KTooltip::kHoverDelayMs - 1, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(200);
    QVERIFY(tip.isShowing());  // stays while hovering
    QCOMPARE(tip.bubble()->objectName(), QStringLiteral("KTooltip.bubble"));
    QVERIFY(tip.bubble()->geometry().top() >= w.target->geometry().bottom());  // below the target
    w.send(QEvent::Leave);
    QVERIFY(!tip.isShowing());
  }

  void touchShowsAfterHoldAndLingers() {
    TipWindow w;
    KTooltip tip(w.target, QStringLiteral("Sync to master"), true);
    // A mouse press and release neither shows nor hides anything.
    QTest::mouseClick(w.target, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::qWait(KTooltip::kPressDelayMs + 100);
    QVERIFY(!tip.isShowing());
    w.send(QEvent::MouseButtonPress);  // a short touch shows nothing
    QTest::qWait(100);
    w.send(QEvent::MouseButtonRelease);
    QTest::qWait(KTooltip::kPressDelayMs + 100);
    QVERIFY(!tip.isShowing());

    w.send(QEvent::MouseButtonPress);
    QTRY_VERIFY_WITH_TIMEOUT(tip.isShowing(), 3000);
    QElapsedTimer clock;
    clock.start();
    w.send(QEvent::MouseButtonRelease);
    QVERIFY(tip.isShowing());
    QTRY_VERIFY_WITH_TIMEOUT(!tip.isShowing(), 5000);
    QVERIFY(clock.elapsed() >= KTooltip::kLingerAfterReleaseMs - 1);
  }

  void showForTimesOutAndRestarts() {
    TipWindow w;
    QWidget* target = w.target;
    KTooltip tip(target, QStringLiteral("No input device"), false);
    w.send(QEvent::Enter);
    QTest::qWait(KTooltip::kHoverDelayMs + 100);
    QVERIFY(!tip.isShowing());  // not reactive: hovering does nothing

    QElapsedTimer clock;
    clock.start();
    tip.showFor(300);
    QVERIFY(tip.isShowing());
    QTest::qWait(200);
    tip.showFor(300);  // restarts
    clock.restart();
    QTRY_VERIFY_WITH_TIMEOUT(!tip.isShowing(), 3000);
    QVERIFY(clock.elapsed() >= 299);

    KTooltip empty(target, QString(), true);
    empty.showFor(300);
    QVERIFY(!empty.isShowing());
  }

  void focusRingBands() {
    QWidget host;
    host.resize(200, 120);
    KavrelDesign::install(&host, KavrelPalette::obsidian(), 1.5);
    auto* target = new QWidget(&host);
    target->setGeometry(50, 40, 60, 30);
    KFocusFrame outside(target, false, false);
    KFocusFrame* tight = new KFocusFrame(target, false, true);
    KFocusFrame* inset = new KFocusFrame(target, true, false);
    QCOMPARE(outside.ringWidth(), 3.0);
    QCOMPARE(outside.gapWidth(), 3.0);
    QCOMPARE(tight->gapWidth(), 0.0);
    for (KFocusFrame* f : {&outside, tight, inset}) f->setFocused(true);
    QCOMPARE(outside.geometry(), QRect(44, 34, 72, 42));  // grows by gap + ring
    QCOMPARE(inset->parentWidget(), target);              // drawn inside the target
    host.show();
    const QImage img = host.grab().toImage();
    const QRgb accent = KavrelPalette::obsidian().accent;
    const QRgb background = KavrelPalette::obsidian().background;
    // Outside: gap band at 0..3 px beyond the edge, accent ring at 3..6.
    QCOMPARE(img.pixel(50 - 2, 55), background);
    QCOMPARE(img.pixel(50 - 5, 55), accent);
    // Inset: the accent ring lies 3..6 px inside the edge.
    QCOMPARE(img.pixel(50 + 4, 55), accent);
    delete tight;
    delete inset;
  }
};

KIT_TEST(TooltipTest)
#include "tooltip_test.moc"
