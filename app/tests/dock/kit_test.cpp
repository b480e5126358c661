// The dock kit's lit and unlit looks, its taps, and where the sub-module puts its child; the pad
// tile's two looks.
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QtTest>

#include "dock_rig.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/dock/pad_tile.h"

using namespace kavrel::widgets;
using kavrel::app::test::click;
using kavrel::app::test::over;

namespace dock_kit_test {

// Checks the dock kit's widgets on their own, without a dock or controller. Looks that a key
// exposes are compared through face(), while painted parts are rendered into an image by
// renderOver and sampled pixel by pixel with near. Because the ground is opaque, translucent paint
// comes out as a blend that over() can predict. Taps are counted by the callbacks handed to the
// constructors, and widgets are shown before they are clicked.
const QColor kAccent(0x3C, 0xC8, 0xF0);
const QColor kIdle(0x9D, 0xA3, 0xAE);
const QColor kEdge(0x2E, 0x33, 0x3B);

// The widget drawn over an opaque ground.
QImage renderOver(QWidget* w, QColor ground) {
  QImage img(w->size(), QImage::Format_ARGB32);
  img.fill(ground);
  QPainter p(&img);
  // DrawChildren without DrawWindowBackground leaves the widget's background out, so the ground
  // shows wherever nothing is painted.
  w->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  return img;
}

// Compares channel by channel and ignores alpha. With the default tolerance a red of 60 matches 66
// but not 67.
bool near(QColor a, QColor b, int tol = 6) {
  return qAbs(a.red() - b.red()) <= tol && qAbs(a.green() - b.green()) <= tol && qAbs(a.blue() - b.blue()) <= tol;
}

class DockKitTest : public QObject {
  Q_OBJECT
 private slots:
  void textKeysLitAndUnlit() {
    int taps = 0;
    TrayKey tray(QStringLiteral("PLAY"), true, kAccent, kIdle, [&] { ++taps; });
    BayModeTab bay(QStringLiteral("LIVE"), true, kAccent, kIdle, kEdge, [&] { ++taps; });
    struct Row {
      DeckKey* key;
      QColor litFill, litBorder, litText, offFill, offBorder, offText;
      // The two keys name their switch differently, setLit and setSelected, so each row brings its
      // own setter.
      std::function<void(bool)> set;
    };
    const std::vector<Row> rows{
        {&tray, withOpacity(kAccent, 0.22), withOpacity(kAccent, 0.6), kAccent, Qt::transparent, Qt::transparent,
         withOpacity(kIdle, 0.88), [&](bool on) { tray.setLit(on); }},
        {&bay, withOpacity(kAccent, 0.18), withOpacity(kAccent, 0.65), kAccent, Qt::transparent, withOpacity(kEdge, 0.7),
         kIdle, [&](bool on) { bay.setSelected(on); }},
    };
    // Both keys are built lit, so the lit colours have to be checked before set(false).
    for (const Row& r : rows) {
      DeckKeyFace f = r.key->face();
      QCOMPARE(f.fill, r.litFill);
      QCOMPARE(f.border, r.litBorder);
      QCOMPARE(f.textColour, r.litText);
      QCOMPARE(f.borderWidth, 0.85);
      r.set(false);
      f = r.key->face();
      QCOMPARE(f.fill, r.offFill);
      QCOMPARE(f.border, r.offBorder);
      QCOMPARE(f.textColour, r.offText);
    }
    // The loop has left both keys off, so this pins the bold face for an unselected tab as well.
    QCOMPARE(bay.face().font.bold(), true);
    QCOMPARE(bay.face().font.family(), deckMonoFont(8.2, 700).family());
    // The tray key keeps a 1 px margin on each side of its face.
    QCOMPARE(tray.width(), static_cast<int>(std::ceil(tray.naturalWidth())) + 2);
    tray.show();
    bay.show();
    click(&tray);
    click(&bay);
    QCOMPARE(taps, 2);
  }

  void ledKeyPaintsItsLed() {
    const QColor ground(10, 12, 16);
    const QColor led(0xE8, 0xA3, 0x3D);
    TrayLedKey key(QStringLiteral("REC SET"), true, led, kAccent, kIdle, [] {});
    // The middle of the LED: the inset plus half its size, cut to a whole pixel, at half the key's
    // height.
    const QPoint ledCentre(static_cast<int>(TrayLedKey::kInset + TrayLedKey::kLedSize / 2), key.height() / 2);
    QVERIFY(near(renderOver(&key, ground).pixelColor(ledCentre), led, 40));
    QCOMPARE(key.labelColour(), kAccent);
    QVERIFY(key.labelFont().bold());
    key.setLit(false);
    // An unlit LED is the idle colour at 0.3 over the ground: red is 10 x 0.7 + 157 x 0.3, about
    // 54, and the whole blend is (54, 57, 63).
    QVERIFY(near(renderOver(&key, ground).pixelColor(ledCentre), over(ground, kIdle, 0.3), 20));
    QCOMPARE(key.labelColour(), kIdle);
    QVERIFY(!key.labelFont().bold());
  }

  void separatorAndFramesPaintTheirColours() {
    const QColor ground(255, 255, 255);
    TraySep sep(QColor(0, 0, 0));
    QCOMPARE(sep.size(), QSize(7, 13));
    const QImage s = renderOver(&sep, ground);
    // Black at 0.7 over white gives about 77 in each channel.
    QVERIFY(near(s.pixelColor(3, 6), over(ground, Qt::black, 0.7), 3));
    // Tolerance 0: beside the line the separator must leave the ground untouched.
    QVERIFY(near(s.pixelColor(1, 6), ground, 0));

    auto* child = new QWidget;
    child->setFixedHeight(20);
    HardwareSubModule module(QStringLiteral("DECK A"), kAccent, QColor(20, 20, 20), kEdge, child);
    module.resize(200, 60);
    module.show();
    // Lets the layout run; the child's geometry is not settled before that.
    QApplication::processEvents();
    // The child spans the frame inside its 6 px sides, below the header row.
    QCOMPARE(child->geometry().left(), 6);
    QCOMPARE(child->width(), 200 - 12);
    QVERIFY(child->geometry().top() >= 4 + HardwareSubModule::kHeaderHeight);
    const QImage m = renderOver(&module, ground);
    QVERIFY(near(m.pixelColor(100, 45), QColor(20, 20, 20), 2));
  }

  void padTileLooks() {
    const QColor colour(0x8B, 0x5C, 0xF6);
    int taps = 0;
    PadTile tile(QStringLiteral("Pad 5"), true, colour, false, [&] { ++taps; });
    QCOMPARE(tile.face().fill, withOpacity(colour, 0.25));
    QCOMPARE(tile.face().border, colour);
    QCOMPARE(tile.face().textColour, colour);
    QCOMPARE(tile.semanticLabel(), QStringLiteral("Pad 5"));
    for (bool daylight : {false, true}) {
      tile.setLook(QStringLiteral("Pad 13"), false, colour, daylight);
      QCOMPARE(tile.face().fill, PadTile::plainFill(daylight));
      QCOMPARE(tile.face().textColour, PadTile::plainLabel(daylight));
      QCOMPARE(tile.semanticLabel(), QStringLiteral("Pad 13"));
    }
    // The loop compares the tile with PadTile's own functions, so it would pass even if both
    // themes shared one fill.
    QVERIFY(PadTile::plainFill(false) != PadTile::plainFill(true));
    tile.show();
    click(&tile);
    // The callback given to the constructor must outlive the setLook calls.
    QCOMPARE(taps, 1);
  }
};

KAVREL_TEST_SUITE(DockKitTest)

}  // namespace dock_kit_test

#include "kit_test.moc"
