// The strip's smaller parts on their own: the jog's readouts and rotation, the cue overlay's
// lines, the stem tiles' level bars, the tempo-range labels and the quantize control in its
// placements with the division menu, the menu's marked cell and the menu key's open left side.
#include <QMenu>
#include <QtTest>

#include <cmath>

#include "deck_rig.h"
#include "uishot_shot.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/deck/jog_platter.h"
#include "widgets/deck/quantize_control.h"
#include "widgets/deck/deck_strip.h"

using namespace kavrel::app;
using kavrel::app::test::DeckRig;
using kavrel::widgets::QuantizeControl;
using kavrel::widgets::QuantizeControlOptions;
using D = KavrelDeckId;

namespace deck_parts_test {

class DeckPartsTest : public QObject {
  Q_OBJECT
 private slots:
  void jogReadouts() {
    using kavrel::widgets::jogRemainingText;
    QCOMPARE(jogRemainingText(83.9), QStringLiteral("-01:23"));
    QCOMPARE(jogRemainingText(6000), QStringLiteral("-100:00"));
    QCOMPARE(jogRemainingText(-4), QStringLiteral("-00:00"));
    QCOMPARE(jogRemainingText(NAN), QStringLiteral("-00:00"));
    DeckVisuals v;
    v.loopActive = true;
    v.loopBeats = 0.5;
    QCOMPARE(kavrel::widgets::jogModeBadge(v), QStringLiteral("LOOP 0B"));
    v.loopBeats = 7.9;
    QCOMPARE(kavrel::widgets::jogModeBadge(v), QStringLiteral("LOOP 7B"));
    v.loopActive = false;
    v.slip = true;
    v.keyLock = true;
    QCOMPARE(kavrel::widgets::jogModeBadge(v), QStringLiteral("SLIP"));
    v.slip = false;
    QCOMPARE(kavrel::widgets::jogModeBadge(v), QStringLiteral("KEY LOCK"));
    v.keyLock = false;
    QCOMPARE(kavrel::widgets::jogModeBadge(v), QStringLiteral("VINYL"));
    // Without telemetry only the scratch angle turns the platter.
    v.positionS = 30;
    v.effectiveBpm = 120;
    v.platterAngleDeg = 90;
    QCOMPARE(kavrel::widgets::jogRotation(v), M_PI / 2);
    v.hasTelemetry = true;
    QVERIFY(std::abs(kavrel::widgets::jogRotation(v) - (60 * 0.55 * M_PI + M_PI / 2)) < 1e-9);
    // The remaining time and badge show from a diameter of 96.
    kavrel::widgets::KavrelJogPlatter jog;
    v.loaded = true;
    v.durationS = 113.9;
    jog.setDeck(v, Qt::red, false, 9);
    jog.setDiameter(95);
    QCOMPARE(jog.centreTexts().size(), 3);
    jog.setDiameter(96);
    QCOMPARE(jog.centreTexts().mid(3), (QStringList{QStringLiteral("-01:23"), QStringLiteral("VINYL")}));
  }

  void cueLinesAndStemBars() {
    using kavrel::widgets::OverviewCueOverlay;
    const auto xs = OverviewCueOverlay::lineXs({-5, 50, 250}, 100, 200);
    QCOMPARE(xs, (std::vector<double>{0, 100, 200}));
    QVERIFY(OverviewCueOverlay::lineXs({10}, 0, 200).empty());
    QWidget host;
    OverviewCueOverlay overlay(&host);
    QVERIFY(overlay.setCues({1, 2}, 10, false));
    QVERIFY(!overlay.setCues({1, 2}, 10, false));
    QVERIFY(overlay.setCues({1, 2}, 10, true));
    QVERIFY(overlay.setCues({1, 2, 3}, 10, true));
    QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    using kavrel::widgets::DeckQuickStemBay;
    QCOMPARE(DeckQuickStemBay::levelFraction(1, false), 1.0 / 1.5);
    QCOMPARE(DeckQuickStemBay::levelFraction(1.5, false), 1.0);
    QCOMPARE(DeckQuickStemBay::levelFraction(2, false), 1.0);
    QCOMPARE(DeckQuickStemBay::levelFraction(2, true), 0.0);
    QCOMPARE(kavrel::widgets::tempoRangeLabel(0.06), QStringLiteral("±6%"));
    QCOMPARE(kavrel::widgets::tempoRangeLabel(0.16), QStringLiteral("±16%"));
    QCOMPARE(kavrel::widgets::tempoRangeLabel(0.5), QStringLiteral("WIDE"));
    QCOMPARE(kavrel::widgets::nextTempoRange(0.5), 0.06);
    QCOMPARE(kavrel::widgets::nextTempoRange(0.3), 0.08);
  }

  void deckQuantizeControl() {
    DeckRig rig;
    // Off with a remembered quarter beat.
    rig.showQuantize(D::a, 0, 0.25);
    QuantizeControlOptions o;
    o.deck = D::a;
    o.compact = true;
    o.divisionMenu = true;
    o.toggleKey = QStringLiteral("touch_quantize_A");
    o.menuKey = QStringLiteral("touch_quantize_div_A");
    QuantizeControl q(*rig.controller, o, rig.window.get());
    q.resize(q.sizeHint());
    q.show();
    QCOMPARE(q.toggleText(), QStringLiteral("Q"));
    QVERIFY(q.tooltipText().startsWith(QStringLiteral("Quantize OFF · Quantize — keeps")));
    QCOMPARE(q.accessibilityLabel(), QStringLiteral("Quantize off"));
    QCOMPARE(q.label(), QStringLiteral("1/4"));
    // Choosing 1/8 from the menu turns it on at 1/8.
    QMenu* menu = q.openMenu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 8);
    QVERIFY(menu->actions().last()->isChecked());  // "OFF" marked while off
    rig.clearLogs();
    menu->actions()[1]->trigger();
    QVERIFY2(rig.logged("transport(0,12,0.125,0)"), rig.engineLog().c_str());
    QCOMPARE(rig.routine().deckQuantizeBeats[0], 0.125);
    rig.showQuantize(D::a, 0.125, 0.125);  // the engine reports it on
    QCOMPARE(q.toggleText(), QStringLiteral("Q 1/8"));
    QCOMPARE(q.accessibilityLabel(), QStringLiteral("Quantize on (1/8)"));
    menu->close();
    // A division that is not positive counts as off; a 1/16 beat from the engine reads "1/16".
    rig.showQuantize(D::a, -1, 0.125);
    QVERIFY(!q.isOn());
    rig.showQuantize(D::a, 0.0625, 0.0625);
    QCOMPARE(q.label(), QStringLiteral("1/16"));
    QMenu* again = q.openMenu();
    QVERIFY(again->actions().first()->isChecked());
    again->close();
    // The toggle goes through the controller (which records the division with the routine port).
    rig.clearLogs();
    QTest::mouseClick(q.toggleKey(), Qt::LeftButton, {}, q.toggleKey()->rect().center());
    QVERIFY2(rig.logged("transport(0,12,0,0)"), rig.engineLog().c_str());
    QCOMPARE(rig.routine().deckQuantizeBeats[0], 0.0);
    // A division outside the set never reaches the service.
    rig.clearLogs();
    q.chooseDivision(3);
    QCOMPARE(rig.engineLog(), std::string());
    QCOMPARE(rig.routine().deckQuantizeBeats[0], 0.0);
  }

  void globalQuantizeControlWatchesAllDecksButListensToAAndB() {
    DeckRig rig;
    rig.showQuantize(D::a, 0.25, 0.25);
    rig.showQuantize(D::b, 0, 1);
    rig.showQuantize(D::c, 0.5, 0.5);
    rig.showQuantize(D::d, 0, 1);
    QuantizeControlOptions o;
    o.fullLabel = true;
    o.divisionMenu = true;
    o.toggleKey = QStringLiteral("stage_quantize_toggle_btn");
    o.menuKey = QStringLiteral("stage_quantize_div_btn");
    QuantizeControl q(*rig.controller, o, rig.window.get());
    q.resize(q.sizeHint());
    q.show();
    // Decks A and C on at different divisions: the first positive one in A, B, C, D order.
    QCOMPARE(q.toggleText(), QStringLiteral("QUANTIZE 1/4"));
    QTest::mouseClick(q.toggleKey(), Qt::LeftButton, {}, q.toggleKey()->rect().center());
    QCOMPARE(rig.routine().deckQuantizeBeats, (std::array<double, 4>{0, 0, 0, 0}));
    for (D d : {D::a, D::b, D::c, D::d}) rig.showQuantize(d, 0, rig.routine().lastDeckQuantizeBeats[std::size_t(deckIndex(d))]);
    QCOMPARE(q.toggleText(), QStringLiteral("QUANTIZE"));
    q.chooseDivision(0.125);
    QCOMPARE(rig.routine().deckQuantizeBeats, (std::array<double, 4>{0.125, 0.125, 0.125, 0.125}));
    for (D d : {D::a, D::b, D::c, D::d}) rig.showQuantize(d, 0.125, 0.125);
    QCOMPARE(q.toggleText(), QStringLiteral("QUANTIZE 1/8"));
  }

  void divisionMenuMarksItsCellAndTheMenuKeyIsOpenOnTheLeft() {
    DeckRig rig;
    const auto c = kavrel::widgets::DeckColours::of(0, false);
    auto near = [](QRgb a, QColor b, int tol) { return kavrel::app::test::rgbNear(a, b.rgb(), tol); };
    QuantizeControlOptions o;
    o.deck = D::a;
    o.divisionMenu = true;
    o.toggleKey = QStringLiteral("stage_deck_quantize_A");
    o.menuKey = QStringLiteral("stage_deck_quantize_div_A");
    QuantizeControl q(*rig.controller, o, rig.window.get());
    q.resize(q.sizeHint());
    q.show();
    // The menu key's border runs along the top, right and bottom only: off in the border colour
    // over the base fill, on in the accent over the accent at 22 %.
    for (const double beats : {0.0, 0.25}) {
      rig.showQuantize(D::a, beats, 0.25);
      const bool on = beats > 0;
      // The key's own painting over nothing.
      QImage key(q.menuKey()->size(), QImage::Format_ARGB32_Premultiplied);
      key.fill(Qt::transparent);
      q.menuKey()->render(&key, {}, {}, QWidget::DrawChildren);
      key = key.convertToFormat(QImage::Format_ARGB32);
      const int w = key.width(), h = key.height();
      const QColor border = on ? c.accent : c.outline;
      const QString at = QStringLiteral("quantize %1").arg(on ? "on" : "off");
      QVERIFY2(near(key.pixel(w - 1, h / 2), border, 8) && qAlpha(key.pixel(w - 1, h / 2)) > 220, qPrintable(at));
      QVERIFY2(near(key.pixel(w / 2, 0), border, 8) && near(key.pixel(w / 2, h - 1), border, 8), qPrintable(at));
      // On the left edge and just inside it only the fill: the 22 % accent, or the base fill.
      for (const int x : {0, 1}) {
        const QRgb left = key.pixel(x, h / 2);
        if (on) QVERIFY2(qAlpha(left) < 100, qPrintable(at));
        else QVERIFY2(near(left, QColor::fromRgba(0xFF070A0F), 8), qPrintable(at));
      }
    }
    // Items 30 pixels high; only the marked one (1/4) shows its short text in the accent.
    QMenu* menu = q.openMenu();
    QVERIFY(menu);
    QApplication::processEvents();
    const QImage shot = menu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QList<QAction*> items = menu->actions();
    QCOMPARE(items.size(), 8);
    QCOMPARE(items[2]->iconText(), QStringLiteral("1/4 Beat (fast cues & FX)"));
    for (int i = 0; i < items.size(); ++i) {
      const QRect r = menu->actionGeometry(items[i]);
      QCOMPARE(r.height(), 30);
      int accent = 0, ink = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x < r.left() + 8 + 34; ++x) {
          if (near(shot.pixel(x, y), c.accent, 40)) ++accent;
          if (near(shot.pixel(x, y), c.ink, 40)) ++ink;
        }
      if (i == 2) QVERIFY2(accent > 8 && ink == 0, qPrintable(QStringLiteral("marked item: %1 accent px").arg(accent)));
      else QVERIFY2(accent == 0 && ink > 8, qPrintable(QStringLiteral("item %1: %2 accent px").arg(i).arg(accent)));
    }
    menu->close();
  }
};

KAVREL_TEST_SUITE(DeckPartsTest)

}  // namespace deck_parts_test

#include "deck_parts_test.moc"
