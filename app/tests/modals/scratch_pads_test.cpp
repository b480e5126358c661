// The scratch pads over the controller: the chips and what they send, the deck cards in their
// order, drags through the mouse with the gestures the engine receives (the end also when released
// outside the strip), captures answered by the JSON stand-in, and the wave painter's bars and
// repaints.
#include <QtTest>

#include "deck_tools_rig.h"
#include "json_support.h"
#include "widgets/modals/scratch_pads_popover.h"
#include "widgets/onboarding/onboarding_parts.h"

using namespace kavrel::app;
using kavrel::app::test::click;
using kavrel::app::test::DeckToolsRig;
using kavrel::app::test::JsonStub;
using kavrel::widgets::ModalKey;
using kavrel::widgets::ScratchPadsPopover;
using kavrel::widgets::ScratchStrip;
using D = KavrelDeckId;

namespace scratch_pads_test {

// Drives the scratch popover with Qt mouse events and checks the results in three places: the
// engine's call log, the controller's state and notice, and the widgets themselves. ScratchRig
// opens the popover through the controller, builds the widget over a shown window and then empties
// the logs and the notice, so a test reads just what it caused itself. Captures take their answers
// from a JsonStub, which needs the rig's "json" variant. Calls are compared as text in which deck
// A is 0 and deck B is 1.
struct ScratchRig : DeckToolsRig {
  explicit ScratchRig(const char* variant = "mix_full") : DeckToolsRig(variant) {
    controller->toggleScratchPopover();
    popover = new ScratchPadsPopover(*controller, showWindow(QSize(800, 700)));
    popover->setGeometry(window->rect());
    popover->show();
    // Pending show and layout events run before the logs are emptied; dragSendsStartMovesAndEnd
    // compares the whole log, so a call made while opening would break it.
    QApplication::processEvents();
    clearLogs();
    controller->clearStatusNotice();
  }
  ScratchPadsPopover* popover = nullptr;
};

class ScratchPadsTest : public QObject {
  Q_OBJECT
 private slots:
  // The first half pins the starting state: sticker lock on, silent cue off, pitch range MID. The
  // clicks then check that chip, controller and engine change together.
  void chipsStartAndSend() {
    ScratchRig rig;
    ModalKey* sticker = rig.popover->chip(QStringLiteral("Sticker Lock 12h"));
    ModalKey* silent = rig.popover->chip(QStringLiteral("Silent Cue"));
    QCOMPARE(sticker->objectName(), QStringLiteral("dvs_sticker_lock_chip"));
    QCOMPARE(silent->objectName(), QStringLiteral("dvs_silent_cue_chip"));
    QVERIFY(sticker->selected());
    QVERIFY(!silent->selected());
    QVERIFY(rig.popover->chip(QStringLiteral("Pitch MID"))->selected());
    QVERIFY(!rig.popover->chip(QStringLiteral("Pitch UP"))->selected());

    click(sticker);
    QVERIFY(!sticker->selected());
    QCOMPARE(rig.notice(), QStringLiteral("DVS Virtual Sticker Lock OFF"));
    click(sticker);
    QVERIFY(sticker->selected());
    // The comparison runs from the first such command to the end of the log, so it also proves
    // that nothing followed: the first click (off) sends 2, the second (on) sends 1.
    QCOMPARE(rig.engineLog().substr(rig.engineLog().find("transport(0,37")), std::string("transport(0,37,2,0)\ntransport(0,37,1,0)\n"));

    click(silent);
    QVERIFY(silent->selected());
    QVERIFY(rig.logged("set_dvs_silent_cue(0,1)"));
    // The pitch chips exclude one another: choosing UP must also release MID.
    click(rig.popover->chip(QStringLiteral("Pitch UP")));
    QCOMPARE(rig.controller->state().dvsPitchPlayRange, QStringLiteral("UP"));
    QVERIFY(rig.popover->chip(QStringLiteral("Pitch UP"))->selected());
    QVERIFY(!rig.popover->chip(QStringLiteral("Pitch MID"))->selected());
  }

  // With deck A empty the click does nothing at all: B stays empty, no notice appears and no copy
  // reaches the engine. The same click works once A holds a track.
  void instantDoublesNeedsATrackOnA() {
    ScratchRig rig;
    ModalKey* doubles = rig.popover->chip(QStringLiteral("Instant Doubles A→B"));
    click(doubles);
    QVERIFY(!rig.deck(D::b).track);
    QVERIFY(!rig.controller->statusNotice());
    QVERIFY(rig.engineLog().find("copy_deck") == std::string::npos);
    rig.load(D::a, QStringLiteral("ta"));
    click(doubles);
    QVERIFY2(rig.logged("copy_deck(0,1)"), rig.engineLog().c_str());
  }

  // Four-deck mode puts C to the left of A and D to the right of B, so the order is not
  // alphabetical. The cards must follow the switch while the popover is open.
  void cardsFollowTheVisibleDecks() {
    ScratchRig rig;
    QCOMPARE(rig.popover->cardDecks(), (std::vector<D>{D::a, D::b}));
    QCOMPARE(rig.popover->cardTitle(D::a), QStringLiteral("Deck A — Empty"));
    QVERIFY(rig.popover->findChild<QWidget*>(QStringLiteral("capture_scratch_A")));
    rig.controller->toggleFourDeck();
    QCOMPARE(rig.popover->cardDecks(), (std::vector<D>{D::c, D::a, D::b, D::d}));
    QVERIFY(rig.popover->findChild<QWidget*>(QStringLiteral("capture_scratch_D")));
    // Checked with four cards showing, the larger of the two layouts.
    QVERIFY(rig.popover->panel()->height() <= ScratchPadsPopover::kPanelMaxHeight);
    QVERIFY(rig.popover->panel()->width() <= ScratchPadsPopover::kPanelMaxWidth);
  }

  // Speed comes from the horizontal step since the previous event, not from the distance to the
  // press. From x 40 to 50 is +10, giving 120; from 50 to 47 is -3, giving -36, and the 3 pixels
  // downwards add nothing. Measured from the press, the second move would have given 84.
  void dragSendsStartMovesAndEnd() {
    ScratchRig rig;
    ScratchStrip* strip = rig.popover->strip(D::a);
    QVERIFY(strip);
    const QPoint start(40, 20);
    QTest::mousePress(strip, Qt::LeftButton, {}, start);
    QVERIFY(rig.deck(D::a).scratchTouch);
    QTest::mouseMove(strip, start + QPoint(10, 0));
    QTest::mouseMove(strip, start + QPoint(7, 3));
    // Released where the last move ended; the end gesture carries touching 0, moving 0 and speed
    // 0.
    QTest::mouseRelease(strip, Qt::LeftButton, {}, start + QPoint(7, 3));
    QVERIFY(!rig.deck(D::a).scratchTouch);
    // deck, touching, moving, speed (pixels × 12), then the stand-in's fixed last value.
    QCOMPARE(rig.engineLog(), std::string("scratch_gesture(0,1,0,0,1)\n"
                                          "scratch_gesture(0,1,1,120,1)\n"
                                          "scratch_gesture(0,1,1,-36,1)\n"
                                          "scratch_gesture(0,0,0,0,1)\n"));
  }

  // A lost release would leave the deck touched after the drag, so the end must not depend on
  // where the pointer is.
  void dragReleasedOutsideStillEnds() {
    ScratchRig rig;
    ScratchStrip* strip = rig.popover->strip(D::b);
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(30, 20));
    // The pointer leaves the strip and the panel; the release lands on the window far away.
    const QPoint outside = strip->mapFrom(rig.window.get(), QPoint(5, rig.window->height() - 5));
    QTest::mouseMove(strip, outside);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, outside);
    QVERIFY(!rig.deck(D::b).scratchTouch);
    QVERIFY2(rig.logged("scratch_gesture(1,0,0,0,1)"), rig.engineLog().c_str());
    // A grab left behind would keep sending later mouse events to the strip.
    QVERIFY(QWidget::mouseGrabber() == nullptr);
  }

  // A good reply replaces the strip's waveform; a failed one puts the engine's error text in the
  // notice and leaves the earlier waveform as it was.
  void captureStoresTheWaveformOrKeepsTheOld() {
    JsonStub json;
    QVERIFY(json.ok());
    ScratchRig rig("json");
    ScratchStrip* strip = rig.popover->strip(D::a);
    QVERIFY(strip->waveform().empty());
    // 0.01 and 1.4 lie outside the range that bars() draws. They must still be stored unchanged,
    // as the clamping belongs to the drawing.
    json.reply("scratch_capture_deck_json", R"({"ok":true,"waveform":[0.5,0.01,1.4,0.25]})");
    click(rig.popover->findChild<QWidget*>(QStringLiteral("capture_scratch_A")));
    QCOMPARE(rig.notice(), QStringLiteral("Captured 4.0s scratch slip loop from Deck A"));
    QCOMPARE(strip->waveform(), (std::vector<double>{0.5, 0.01, 1.4, 0.25}));
    json.reply("scratch_capture_deck_json", R"({"ok":false,"error":"deck empty"})");
    click(rig.popover->findChild<QWidget*>(QStringLiteral("capture_scratch_A")));
    QCOMPARE(rig.notice(), QStringLiteral("Scratch capture failed: deck empty"));
    QCOMPARE(strip->waveform(), (std::vector<double>{0.5, 0.01, 1.4, 0.25}));
  }

  // Values 0.0, 0.5 and 2.0 are drawn as 0.04, 0.5 and 1, so silence still shows a small bar. The
  // strokes fit 0.72 of a bar's slot held within 1 to 3: a slot of 30 / 3 = 10 would give 7.2 and
  // becomes 3, a slot of 1 would give 0.72 and becomes 1, and a slot of 2 gives 1.44.
  void barsClampAndStrokeWidths_data() {
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<double>("width");
    QTest::addColumn<std::vector<double>>("halves");
    QTest::addColumn<double>("stroke");
    // H = 40: a half height is 0.44 · v · 40 with v clamped to 0.04..1.
    QTest::newRow("clamped values, wide bars") << std::vector<double>{0.0, 0.5, 2.0} << 30.0
                                               << std::vector<double>{0.704, 8.8, 17.6} << 3.0;
    QTest::newRow("narrow bars") << std::vector<double>{1, 1, 1, 1} << 4.0 << std::vector<double>{17.6, 17.6, 17.6, 17.6}
                                 << 1.0;
    QTest::newRow("in between") << std::vector<double>{0.25, 0.25} << 4.0 << std::vector<double>{4.4, 4.4} << 1.44;
  }
  void barsClampAndStrokeWidths() {
    QFETCH(std::vector<double>, values);
    QFETCH(double, width);
    QFETCH(std::vector<double>, halves);
    QFETCH(double, stroke);
    const auto bars = ScratchStrip::bars(values, width, ScratchStrip::kHeight);
    QCOMPARE(bars.size(), values.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
      // Each bar stands in the middle of its slot: three values over a width of 30 lie at 5, 15
      // and 25. qFuzzyCompare is unreliable against zero, but no expected value here is zero.
      QVERIFY(qFuzzyCompare(bars[i].x, (i + 0.5) * width / values.size()));
      QVERIFY2(qFuzzyCompare(bars[i].halfHeight, halves[i]), qPrintable(QString::number(bars[i].halfHeight)));
      QVERIFY2(qFuzzyCompare(bars[i].stroke, stroke), qPrintable(QString::number(bars[i].stroke)));
    }
    // No values give no bars, whatever the width.
    QVERIFY(ScratchStrip::bars({}, width, 40).empty());
  }

  // Paints are counted, as a strip that repainted on each controller notification would look the
  // same and just cost time.
  void stripRepaintsOnlyForANewLook() {
    JsonStub json;
    ScratchRig rig("json");
    ScratchStrip* strip = rig.popover->strip(D::a);
    // Paints still due from opening must happen before the count is taken, or they would be blamed
    // on the notifications below.
    QApplication::processEvents();
    const int before = strip->paintCount();
    QCOMPARE(ScratchStrip::hintText(), QStringLiteral("Click \"Capture 4.0s\" then drag across surface to scratch"));
    // Notifications that change nothing of the strip repaint nothing.
    rig.controller->toggleDvsSilentCue();
    rig.controller->setDvsPitchPlayRange(QStringLiteral("DOWN"));
    // Gives a repaint that was wrongly requested the chance to run; without this the count would
    // stay equal in any case.
    QApplication::processEvents();
    QCOMPARE(strip->paintCount(), before);
    json.reply("scratch_capture_deck_json", R"({"ok":true,"waveform":[0.5,0.5]})");
    // Called on the controller and not through the button, so the strip has to learn of the new
    // waveform from the notification. The repaint may come later from the event loop, hence the
    // wait.
    rig.controller->captureScratchPad(D::a);
    QTRY_VERIFY(strip->paintCount() > before);
  }
};

KAVREL_TEST_SUITE(ScratchPadsTest)

}  // namespace scratch_pads_test

#include "scratch_pads_test.moc"
