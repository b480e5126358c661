// The stacked stage over the controller on the simulated engine, with engine-built waveforms:
// lane order, scrubbing, zoom by wheel, touch pinch and trackpad, the split handle, the ribbon and
// the hover readout.
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QtTest>

#include <cmath>

#include "../native_bindings/test_registry.h"
#include "design/kavrel_design.h"
#include "views_rig.h"
#include "widgets/waveform/stacked_waveform_stage.h"

using namespace kavrel::app;
using kavrel::app::test::ViewsRig;

namespace stage_test {

// Names come in the order of lanes(), so a comparison checks both which lanes exist and how they
// are stacked.
QStringList laneNames(const StackedWaveformStage& stage) {
  QStringList out;
  for (StageLane* lane : stage.lanes()) out << lane->objectName();
  return out;
}

// A stage shown at 1440 px wide, 900 px of workspace.
std::unique_ptr<StackedWaveformStage> shownStage(KavrelController& c, double available = 900) {
  auto stage = std::make_unique<StackedWaveformStage>(c, available, false);
  // Only the width is forced. The height stays the one the stage chose from the available
  // workspace, which the height tests rely on.
  stage->resize(1440, stage->height());
  stage->show();
  QCoreApplication::processEvents();
  return stage;
}

// For a zoom gesture the value is the change in scale for this event, so 0.03 means a factor of
// 1.03. sendEvent delivers at once, so the caller can check the result on the next line.
void sendNative(QWidget* w, Qt::NativeGestureType type, double value) {
  QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(50, 20), QPointF(50, 20),
                        QPointF(50, 20), value, QPointF());
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace stage_test

// Each slot builds its own ViewsRig and so starts from a fresh controller: an 8 s window, a height
// fraction of 0.18 and two decks. Expected numbers below are worked out from those starting
// values.
class StackedStageTest : public QObject {
  Q_OBJECT
 private slots:
  void lanesFollowTheVisibleDecks() {
    ViewsRig rig;
    auto stage = stage_test::shownStage(*rig.controller);
    QCOMPARE(stage_test::laneNames(*stage), (QStringList{"waveform_lane_A", "waveform_lane_B"}));
    // The pointer is kept to prove that lane A is moved from index 0 to index 1 when the decks
    // change, not destroyed and built again.
    StageLane* a = stage->lanes()[0];
    rig.controller->setFourDeckMode(true);
    QCOMPARE(stage_test::laneNames(*stage),
             (QStringList{"waveform_lane_C", "waveform_lane_A", "waveform_lane_B", "waveform_lane_D"}));
    QCOMPARE(stage->lanes()[1], a);  // lane A kept its identity
    QCOMPARE(stage->findChildren<QWidget*>(QStringLiteral("waveform_lane_divider")).size(), 3);
    QCOMPARE(stage->gestures().decks(),
             (std::vector<KavrelDeckId>{KavrelDeckId::c, KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::d}));
  }

  void engineBuiltWaveformsFillTheLanes() {
    ViewsRig rig;
    rig.controller->setFourDeckMode(true);
    const KavrelTrack t = rig.track(QStringLiteral("tone"), 12);
    rig.views->sections[t.id] = {{QStringLiteral("INTRO"), 0, 6}, {QStringLiteral("DROP"), 6, 12}};
    // The hold must be set before the track is loaded. Otherwise the build could finish before the
    // building state is checked.
    rig.builds->hold = true;
    rig.load(KavrelDeckId::b, t);
    auto stage = stage_test::shownStage(*rig.controller);
    // With four decks the order is C, A, B, D, so index 2 is deck B.
    StageLane* b = stage->lanes()[2];
    QTRY_VERIFY(b->waveform().state().kind == WaveformState::Kind::building);
    // While the waveform builds: status text, no overlays, the plate still shown.
    QCOMPARE(b->waveform().shownText(), std::make_optional(QStringLiteral("Building waveform")));
    QVERIFY(!b->overlayPainter());
    QCOMPARE(b->plateText().second, std::make_optional(QStringLiteral("tone title · 120.00")));
    rig.builds->release();
    QVERIFY(rig.waitReady(KavrelDeckId::b));
    QCoreApplication::processEvents();
    QVERIFY(b->overlayPainter().has_value());
    QVERIFY(!b->waveform().shownText());
    rig.setPlayhead(KavrelDeckId::b, 6, true);
    QCOMPARE(b->waveform().playheadSeconds(), 6.0);
    QCOMPARE(b->waveform().view()->shade(), TransportShade::playing);
    // The picture holds the engine's bins: columns at the playhead are visible.
    const QImage shot = b->grab().toImage();
    // The background is taken from the lane's own theme, so the pixel counts below don't depend on
    // a fixed colour.
    const QColor background = QColor::fromRgba(kavrel::design::KavrelDesign::of(b).p().background);
    // The window (2 s to 10 s) lies inside the 12 s tone: every column has data on the centre row;
    // the louder start of the fade rises well above it.
    int coloured = 0, tall = 0;
    // The loop covers 1420 columns, of which more than 1300 must be coloured on the centre row.
    // The tall count takes only x 10 to 199, 190 columns, and looks 6 px above the centre; more
    // than 100 of them must be drawn there.
    for (int x = 10; x < 1430; ++x) {
      coloured += shot.pixelColor(x, shot.height() / 2) != background;
      tall += x < 200 && shot.pixelColor(x, shot.height() / 2 - 6) != background;
    }
    QVERIFY2(coloured > 1300, qPrintable(QString::number(coloured)));
    QVERIFY2(tall > 100, qPrintable(QString::number(tall)));
    // An empty deck shows only its name.
    QCOMPARE(stage->lanes()[0]->plateText().first, QStringLiteral("Deck C"));
    QVERIFY(!stage->lanes()[0]->plateText().second);
    QVERIFY(!stage->lanes()[0]->overlayPainter());
  }

  void dragScrubsTheLanesDeck() {
    ViewsRig rig;
    rig.controller->setFourDeckMode(true);
    rig.load(KavrelDeckId::b, rig.track(QStringLiteral("b"), 240));
    auto stage = stage_test::shownStage(*rig.controller);
    // This moves the playhead the lanes show but leaves the controller's positionS at 0. A
    // positionS of 0 further down therefore means that no seek was made.
    rig.setPlayhead(KavrelDeckId::b, 60);
    WaveformGestureLayer& layer = stage->gestures();
    const double w = layer.width();
    // Each of the four bands is a quarter of the height, so 2.5 quarters is the middle of the
    // third one, deck B.
    const int laneB = static_cast<int>(layer.height() * 2.5 / 4);  // the third band
    QTest::mousePress(&layer, Qt::LeftButton, {}, QPoint(700, laneB));
    QTest::mouseMove(&layer, QPoint(703, laneB));
    QCOMPARE(rig.controller->deck(KavrelDeckId::b).positionS, 0.0);  // under 4 px: no scrub
    QTest::mouseMove(&layer, QPoint(600, laneB + 30));                // crosses into lane D: still B
    QTest::mouseRelease(&layer, Qt::LeftButton, {}, QPoint(600, laneB + 30));
    // The whole way from the press counts, including the first 3 px that did not scrub yet. From
    // 700 to 600 is 100 px to the left, which moves forward: at a width of 1440 that is 100 / 1440
    // * 8 = 0.56 s, so about 60.56 s. The start is the shown playhead at 60, not positionS.
    QVERIFY(std::abs(rig.controller->deck(KavrelDeckId::b).positionS - (60 + 100 / w * 8)) < 1e-9);
    QCOMPARE(rig.controller->deck(KavrelDeckId::d).positionS, 0.0);
    // A deck without a track does nothing.
    QTest::mousePress(&layer, Qt::LeftButton, {}, QPoint(700, 5));
    QTest::mouseMove(&layer, QPoint(600, 5));
    QTest::mouseRelease(&layer, Qt::LeftButton, {}, QPoint(600, 5));
    QCOMPARE(rig.controller->deck(KavrelDeckId::c).positionS, 0.0);
  }

  void bandsOfTheLayer() {
    ViewsRig rig;
    WaveformGestureLayer layer(*rig.controller);
    layer.resize(400, 200);
    layer.setDecks({KavrelDeckId::a, KavrelDeckId::b});
    // Two decks over 200 px give bands of 100 px. The border row 100 belongs to the lower band,
    // and a y outside the layer goes to the nearest band: 250 to B, -5 to A. A drag that leaves
    // the layer thus still maps to a deck.
    QCOMPARE(layer.deckAt(99), std::make_optional(KavrelDeckId::a));
    QCOMPARE(layer.deckAt(100), std::make_optional(KavrelDeckId::b));
    QCOMPARE(layer.deckAt(250), std::make_optional(KavrelDeckId::b));
    QCOMPARE(layer.deckAt(-5), std::make_optional(KavrelDeckId::a));
  }

  void wheelZoomsEveryLane() {
    ViewsRig rig;
    auto stage = stage_test::shownStage(*rig.controller);
    WaveformViewController& view = rig.controller->waveformView();
    QCOMPARE(view.seconds(), 8.0);
    WaveformGestureLayer& layer = stage->gestures();
    // Only the vertical angle is set and the pixel delta stays empty, as with a mouse wheel that
    // has notches.
    const auto notch = [&](int angle) {
      QWheelEvent e(QPointF(100, 20), layer.mapToGlobal(QPointF(100, 20)), QPoint(), QPoint(0, angle), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(&layer, &e);
    };
    notch(-120);  // one notch down widens the window by e^(120 ÷ 400)
    // 8 * e^0.3 is about 10.8 s.
    QVERIFY(std::abs(view.seconds() - 8 * std::exp(0.3)) < 1e-9);
    for (StageLane* lane : stage->lanes()) QCOMPARE(lane->waveform().view()->seconds(), view.seconds());
    // Unlimited, twenty more notches would reach thousands of seconds, so the window must stop at
    // its upper limit of 64 s. Forty notches the other way then stop at the lower limit of 2 s.
    for (int i = 0; i < 20; ++i) notch(-120);
    QCOMPARE(view.seconds(), 64.0);
    for (int i = 0; i < 40; ++i) notch(120);
    QCOMPARE(view.seconds(), 2.0);
    const double before = view.seconds();
    // A purely horizontal wheel move must leave the window as it is.
    QWheelEvent sideways(QPointF(100, 20), QPointF(), QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&layer, &sideways);
    QCOMPARE(view.seconds(), before);
  }

  void touchPinchZooms() {
    ViewsRig rig;
    auto stage = stage_test::shownStage(*rig.controller);
    rig.load(KavrelDeckId::a, rig.track(QStringLiteral("a"), 240));
    rig.setPlayhead(KavrelDeckId::a, 60);
    WaveformGestureLayer& layer = stage->gestures();
    // Static, so the touch device is registered once and outlives the events sent through it.
    static QPointingDevice* screen = QTest::createTouchDevice();
    QTest::touchEvent(&layer, screen).press(0, QPoint(400, 10));
    // The first finger is repeated as stationary so that the event carries both points. The second
    // press turns the touch into a pinch, with 100 px as its starting distance.
    QTest::touchEvent(&layer, screen).stationary(0).press(1, QPoint(500, 10));
    QVERIFY(layer.zooming());
    QTest::touchEvent(&layer, screen).move(0, QPoint(350, 10)).move(1, QPoint(550, 10));
    QCOMPARE(rig.controller->waveformView().seconds(), 4.0);  // 100 px apart → 200: half the span
    QTest::touchEvent(&layer, screen).release(1, QPoint(550, 10)).stationary(0);
    // One finger still down: no scrubbing until it is lifted.
    QTest::touchEvent(&layer, screen).move(0, QPoint(200, 10));
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).positionS, 0.0);
    QTest::touchEvent(&layer, screen).release(0, QPoint(200, 10));
    QVERIFY(!layer.zooming());
    // A new press after every finger is lifted scrubs again. The window is now 4 s, so 100 px to
    // the left moves forward by about 0.28 s at a width of 1440, from the shown playhead at 60.
    QTest::touchEvent(&layer, screen).press(2, QPoint(400, 10));
    QTest::touchEvent(&layer, screen).move(2, QPoint(300, 10));
    QTest::touchEvent(&layer, screen).release(2, QPoint(300, 10));
    QVERIFY(rig.controller->deck(KavrelDeckId::a).positionS > 60);
  }

  void trackpadPinchIgnoresPanning() {
    ViewsRig rig;
    auto stage = stage_test::shownStage(*rig.controller);
    WaveformGestureLayer& layer = stage->gestures();
    WaveformViewController& view = rig.controller->waveformView();
    stage_test::sendNative(&layer, Qt::BeginNativeGesture, 0);
    stage_test::sendNative(&layer, Qt::ZoomNativeGesture, 0.01);  // scale 1.01: ignored
    QCOMPARE(view.seconds(), 8.0);
    stage_test::sendNative(&layer, Qt::EndNativeGesture, 0);
    // A new begin event resets the scale to 1. Without the reset, the 0.01 of the gesture before
    // would be multiplied into this one.
    stage_test::sendNative(&layer, Qt::BeginNativeGesture, 0);
    stage_test::sendNative(&layer, Qt::ZoomNativeGesture, 0.03);  // scale 1.03
    // The window is the span at the start of the gesture divided by the scale: 8 / 1.03 is about
    // 7.77 s.
    QVERIFY(std::abs(view.seconds() - 8 / 1.03) < 1e-9);
    // Steps multiply: 1.03 * (1.01 / 1.03) = 1.01. That scale was ignored at the start of a
    // gesture, but once zooming has begun small scales count too, so the window goes to 8 / 1.01,
    // about 7.92 s.
    stage_test::sendNative(&layer, Qt::ZoomNativeGesture, 1.01 / 1.03 - 1);  // back to 1.01
    QVERIFY(std::abs(view.seconds() - 8 / 1.03 * (1.03 / 1.01)) < 1e-9);
    QVERIFY(layer.zooming());
    stage_test::sendNative(&layer, Qt::EndNativeGesture, 0);
    QVERIFY(!layer.zooming());
  }

  void stageHeightAndSplitHandle() {
    // The height is fraction * available, cut at maxHeight: 0.4 * 1000 = 400 becomes 300. In
    // compact mode a low result can be raised: 0.14 * 400 = 56 becomes 68, while 0.14 * 460 = 64.4
    // stays, so 68 is not a fixed minimum for every workspace.
    const struct {
      double fraction, available;
      bool compact;
      double maxHeight, height;
    } table[] = {{0.18, 1000, false, INFINITY, 180}, {0.4, 1000, false, 300, 300}, {0.18, 400, true, INFINITY, 72},
                 {0.14, 400, true, INFINITY, 68},    {0.14, 460, true, INFINITY, 64.4}, {0.18, 900, false, INFINITY, 162},
                 {0.4, 900, false, INFINITY, 360}};
    for (const auto& row : table)
      QVERIFY(std::abs(StackedWaveformStage::heightFor(row.fraction, row.available, row.compact, row.maxHeight) - row.height) < 1e-9);
    ViewsRig rig;
    auto stage = stage_test::shownStage(*rig.controller, 1000);
    QCOMPARE(stage->height(), 180);
    // The minimum for two lanes is 35 px of fixed height plus one lane line for each lane.
    QVERIFY(std::abs(StackedWaveformStage::minHeightFor(stage.get(), 2) - (1 + 34 + 2 * StackedWaveformStage::laneLine(stage.get()))) < 1e-9);

    WaveformSplitHandle handle(*rig.controller, 1000, INFINITY, 11);
    // The grip's thickness follows the handle's: 3 px in a handle of 11 px, 2 px in one of 3 px.
    // Its width stays 56.
    QCOMPARE(handle.gripSize(), QSizeF(56, 3));
    QCOMPARE(WaveformSplitHandle(*rig.controller, 1000, INFINITY, 3).gripSize(), QSizeF(56, 2));
    // Pixels become a fraction by dividing by the available height. From 0.18, 500 px down would
    // give 0.68, which stops at the upper limit of 0.4; a further drag must not move it beyond
    // that.
    for (double dy : {500.0, 5000.0}) {
      handle.dragBy(dy);
      QCOMPARE(rig.controller->state().waveformHeightFraction, 0.4);
    }
    // The stage follows the controller's fraction without being told by the handle: 0.4 * 1000 =
    // 400.
    QCOMPARE(stage->height(), 400);
    // The fraction asks for 400 but the stage may take 300: down removes the excess, up shrinks.
    handle.setLimits(1000, 300);
    // The drag starts from the height in effect, 300, not from the 400 asked for. 310 is over the
    // limit, so the fraction becomes 300 / 1000 = 0.3.
    handle.dragBy(10);
    QVERIFY(std::abs(rig.controller->state().waveformHeightFraction - 0.3) < 1e-9);
    rig.controller->setWaveformHeightFraction(0.4);
    // Also from the height in effect: 300 - 10 = 290, so 0.29. Counting from 400 would give 0.39,
    // and the user would see no movement until the excess was used up.
    handle.dragBy(-10);
    QVERIFY(std::abs(rig.controller->state().waveformHeightFraction - 0.29) < 1e-9);
    handle.setLimits(1000, INFINITY);
    handle.dragBy(-5000);
    QCOMPARE(rig.controller->state().waveformHeightFraction, 0.14);
    // The spy is created after the drag to the lower limit of 0.14, so it counts only what the
    // tiny drag below causes. That one changes the fraction by 0.0000005, too little to be
    // announced.
    QSignalSpy changed(rig.controller.get(), &KavrelController::changed);
    handle.dragBy(0.0005);
    QCOMPARE(changed.count(), 0);
    // Dragged with the mouse.
    handle.resize(400, 11);
    // 50 px down from 0.14 adds 50 / 1000, giving 0.19.
    QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseMove(&handle, QPoint(10, 55));
    QVERIFY(std::abs(rig.controller->state().waveformHeightFraction - 0.19) < 1e-9);
  }

  void ribbonKeys() {
    ViewsRig rig;
    auto stage = stage_test::shownStage(*rig.controller);
    // The cue overlay is on at the start, so the click below switches it off and the Space key
    // switches it on again.
    StageRibbonKey* cue = stage->overlayKey(KavrelOverlay::cue);
    QCOMPARE(cue->active(), std::make_optional(true));
    QTest::mouseClick(cue, Qt::LeftButton);
    QVERIFY(!rig.controller->state().overlays.count(KavrelOverlay::cue));
    QCOMPARE(cue->active(), std::make_optional(false));
    cue->setFocus();
    QTest::keyClick(cue, Qt::Key_Space);
    QVERIFY(rig.controller->state().overlays.count(KavrelOverlay::cue));
    // The lyric line shows only while the lyrics overlay is on.
    QCOMPARE(stage->lyricLine(), QStringLiteral("Lyrics: Instrumental / No timed lyrics"));
    QVERIFY(stage->lyricLineShown());
    QTest::mouseClick(stage->overlayKey(KavrelOverlay::lyrics), Qt::LeftButton);
    QVERIFY(!stage->lyricLineShown());
    auto* link = stage->findChild<StageRibbonKey*>(QStringLiteral("mix_point_link_btn"));
    QCOMPARE(link->text(), QStringLiteral("MPL ARMED"));
    // The link starts armed; a click disarms it, which shows in the key's text.
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(link->text(), QStringLiteral("Mix Link"));
    QTest::mouseClick(stage->findChild<StageRibbonKey*>(QStringLiteral("waveform_style_mono")), Qt::LeftButton);
    // The key sets the style on the controller's shared view, and the next check makes sure that
    // the lane's own view took it over.
    QCOMPARE(rig.controller->waveformView().style(), KavrelWaveformStyle::mono);
    QCOMPARE(stage->lanes()[0]->waveform().view()->style(), WaveformStyle::mono);
    QTest::mouseClick(stage->findChild<StageRibbonKey*>(QStringLiteral("waveform_zoom_in")), Qt::LeftButton);
    QVERIFY(rig.controller->waveformView().seconds() < 8);
  }

  void lyricLineAndBeatIndicator() {
    const std::vector<TimedLyricWord> words{{QStringLiteral("hello"), 10.0, 10.4}, {QStringLiteral("world"), 11.0, 11.5}};
    // The word starts at 10.0 and is already shown 0.4 s ahead, while "world" at 11.0 is still too
    // far off. Later, at 12.8, "hello" is kept though it ended 2.4 s before, and at 20 the last
    // words stay although both are over. Only an empty list gives the instrumental text.
    QCOMPARE(activeLyricText(words, 9.6, true), QStringLiteral("Lyrics: hello"));
    QCOMPARE(activeLyricText(words, 12.8, true), QStringLiteral("Lyrics: hello world"));
    QCOMPARE(activeLyricText(words, 20, true), QStringLiteral("Lyrics: hello world"));
    QCOMPARE(activeLyricText({}, 20, true), QStringLiteral("Lyrics: Instrumental / No timed lyrics"));
    ViewsRig rig;
    rig.load(KavrelDeckId::a, rig.track(QStringLiteral("a"), 60, 120));
    // At 120 beats a minute a beat lasts 0.5 s, so two full beats lie before 1.0 s and the
    // indicator stands at 2.
    rig.controller->seekDeck(KavrelDeckId::a, 1.0);
    auto stage = stage_test::shownStage(*rig.controller);
    QCOMPARE(stage->beatBox(), 2);
  }

  void hoverReadout() {
    ViewsRig rig;
    rig.load(KavrelDeckId::b, rig.track(QStringLiteral("b"), 240));
    rig.views->sections[QStringLiteral("b")] = {{QStringLiteral("DROP"), 60, 90}};
    auto stage = stage_test::shownStage(*rig.controller);
    rig.setPlayhead(KavrelDeckId::b, 65);
    WaveformGestureLayer& layer = stage->gestures();
    // The middle of the layer is the playhead at 65 s, shown as 1:05. The 8 s window reaches 4 s
    // to each side, so x 0 is 61 s, shown as 1:01. Both lie inside the section from 60 to 90.
    const int mid = layer.width() / 2;
    // Three quarters of the height is the middle of the lower of two bands, deck B.
    QTest::mouseMove(&layer, QPoint(mid, layer.height() * 3 / 4));
    QCOMPARE(layer.hoverText(), std::make_optional(QStringLiteral("Deck B · DROP · 1:05")));
    QVERIFY(stage->findChild<QWidget*>(QStringLiteral("stage_hover_section_pill_B"))->isVisible());
    QTest::mouseMove(&layer, QPoint(0, layer.height() * 3 / 4));
    QCOMPARE(layer.hoverText(), std::make_optional(QStringLiteral("Deck B · DROP · 1:01")));
    // Moving onto a deck without a track must also clear the text left from deck B.
    QTest::mouseMove(&layer, QPoint(mid, 2));  // deck A has no track
    QVERIFY(!layer.hoverText());
  }
};

KAVREL_TEST_SUITE(StackedStageTest)
#include "stage_test.moc"
