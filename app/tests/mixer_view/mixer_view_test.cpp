// The mixer face over the real mixer controller, deck action bus and simulated engine: keys and
// drags on the trim knob, the fader and CUE, the crossfader's gesture bracket, the fusion list
// with its focus moves, Escape, the AI director's marks, and the layout of the face by size.
#include <QAccessible>
#include <QtTest>

#include <cmath>

#include "design/k_buttons.h"
#include "design/k_fader.h"
#include "design/k_knob.h"
#include "mixer_rig.h"
#include "state/mixer_controls.h"
#include "widgets/mixer/channel_strip.h"
#include "widgets/mixer/crossfader_section.h"

using namespace kavrel::app;
using kavrel::app::test::MixerRig;
using kavrel::app::test::mixerFrame;
using kavrel::widgets::MixerLayout;
using kavrel::widgets::MixerSizes;
using kavrel::widgets::MixerView;
using D = KavrelDeckId;

namespace mixer_view_test {

// mixerFrame gives a trim gain of 0.5, which is about -6.02 dB.
const double kEngineTrimDb = 20 * std::log10(0.5);

// Two equal infinities subtract to NaN and would fail the tolerance test, so they are compared
// directly.
bool sameDb(double a, double b) { return (std::isinf(a) && a == b) || std::abs(a - b) < 1e-6; }

QPoint centreOf(QWidget* w) { return w->rect().center(); }

class MixerViewTest : public QObject {
  Q_OBJECT
 private slots:
  // While a request is held the knob shows it in place of the engine's reading. The steps below
  // run inside that hold, and the test then waits for it to lapse.
  void trimKnobKeysStepInSpecUnitsAndTheShownValueHolds() {
    MixerRig rig;
    rig.feed(mixerFrame(1));
    auto* trim = rig.find<kavrel::design::KKnob>(QStringLiteral("mixer.A.TRIM"));
    QVERIFY(trim);
    trim->setFocus();
    const kavrel::design::KnobTaper taper(MixerSpecs::trim());
    // The engine's reading shows while nothing holds the trim.
    QVERIFY(std::abs(taper.fromKnob(trim->value()) - kEngineTrimDb) < 0.01);

    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      double expect;
    };
    // Each row starts from the result of the one before, so the order matters: 0 + 0.5, + 0.05
    // with Shift, + 5 for a page, then - 0.5 and - 5 down to 0.05. End goes to the top of the
    // range and Home to minus infinity.
    const Step steps[] = {{Qt::Key_Up, Qt::NoModifier, 0.5},          {Qt::Key_Up, Qt::ShiftModifier, 0.55},
                          {Qt::Key_PageUp, Qt::NoModifier, 5.55},      {Qt::Key_Down, Qt::NoModifier, 5.05},
                          {Qt::Key_PageDown, Qt::NoModifier, 0.05},   {Qt::Key_End, Qt::NoModifier, 12},
                          {Qt::Key_Home, Qt::NoModifier, -INFINITY}};
    // Keys step from the requested value of the previous key: the held value is the one shown.
    rig.controller->mixer().setTrimDb(D::a, 0);
    // The setTrimDb call above has put its own events on the bus; they must not be counted with
    // those of the keys.
    rig.events.clear();
    for (const Step& s : steps) {
      QTest::keyClick(trim, s.key, s.mods);
      QVERIFY2(sameDb(rig.channel(D::a).trimDb, s.expect),
               qPrintable(QStringLiteral("%1 after key %2").arg(rig.channel(D::a).trimDb).arg(s.key)));
      QVERIFY(rig.channel(D::a).shownTrimDb.hasValue());
    }
    const std::vector<ActionPhase> phases = rig.phases(DeckActionKind::trim);
    // Seven keys, each with a requested and an accepted event, make 14 in strict alternation.
    QCOMPARE(phases.size(), std::size(steps) * 2);
    for (std::size_t i = 0; i < phases.size(); i += 2) {
      QCOMPARE(phases[i], ActionPhase::requested);
      QCOMPARE(phases[i + 1], ActionPhase::accepted);
    }
    // Minus infinity has no place on the knob's travel, so the knob rests at its lowest mark, -24
    // dB.
    QCOMPARE(taper.fromKnob(trim->value()), -24.0);
    // 250 ms after the last change the engine's reading is shown again.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.channel(D::a).shownTrimDb.hasValue() ||
                                 std::abs(rig.channel(D::a).shownTrimDb.value() - kEngineTrimDb) < 1e-6,
                             2000);
    QVERIFY(std::abs(taper.fromKnob(trim->value()) - kEngineTrimDb) < 0.01);
  }

  void trimDragHoldsWhileDraggingAndDoubleClickReturnsToZero() {
    MixerRig rig;
    rig.feed(mixerFrame(1));
    auto* trim = rig.find<kavrel::design::KKnob>(QStringLiteral("mixer.A.TRIM"));
    rig.controller->mixer().setTrimDb(D::a, 0);
    // The hold begun by setTrimDb has to run out first. Otherwise the drag would start from 0 dB
    // and not from the engine's reading.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.channel(D::a).shownTrimDb.hasValue() ||
                                 std::abs(rig.channel(D::a).shownTrimDb.value() - kEngineTrimDb) < 1e-6,
                             2000);
    // The drag starts from the shown value (the engine's -6 dB), so it takes the knob's travel.
    const kavrel::design::KnobTaper taper(MixerSpecs::trim());
    const double from = trim->value();
    const QPoint c = centreOf(trim);
    QTest::mousePress(trim, Qt::LeftButton, {}, c);
    // Eight moves of 5 pixels upwards, 40 in all. At 200 pixels for the full travel this turns the
    // knob by 0.2.
    for (int dy = 5; dy <= 40; dy += 5) QTest::mouseMove(trim, c - QPoint(0, dy));
    const double expected = taper.fromKnob(from + 40 / 200.0);
    QVERIFY2(std::abs(rig.channel(D::a).trimDb - expected) < 0.05,
             qPrintable(QStringLiteral("%1 vs %2").arg(rig.channel(D::a).trimDb).arg(expected)));
    QTest::qWait(400);  // longer than the hold: the drag keeps the requested value shown
    QVERIFY(rig.channel(D::a).shownTrimDb.hasValue());
    QVERIFY(std::abs(rig.channel(D::a).shownTrimDb.value() - rig.channel(D::a).trimDb) < 1e-9);
    QTest::mouseRelease(trim, Qt::LeftButton, {}, c - QPoint(0, 40));
    // Letting go ends the drag's hold, and the engine's value returns although the request itself
    // stays as dragged.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(rig.channel(D::a).shownTrimDb.value() - kEngineTrimDb) < 1e-6, 2000);

    // The knob's reset value is 0 dB, unlike the fader's, which is whatever it shows.
    QTest::mouseDClick(trim, Qt::LeftButton, {}, c);
    QCOMPARE(rig.channel(D::a).trimDb, 0.0);
  }

  // A screen reader's decrease steps take the fader from the engine's 0.8 all the way shut, each
  // step accepted, and the fader and its accessible value read 0.
  void readerStepsCloseTheFader() {
    MixerRig rig;
    rig.feed(mixerFrame(1));
    auto* fader = rig.find<kavrel::design::KFader>(QStringLiteral("mixer.A.fader"));
    QVERIFY(fader);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(fader);
    // Both interfaces are needed: the actions move the fader and the value is what a reader
    // speaks.
    QVERIFY(a && a->actionInterface() && a->valueInterface());
    rig.events.clear();
    int steps = 0;
    // The limit of 200 ends the loop should the steps stop taking effect.
    while (rig.channel(D::a).fader > 0 && steps < 200) {
      a->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
      ++steps;
    }
    QCOMPARE(rig.channel(D::a).fader, 0.0);
    // 0.8 in steps of 0.01 is 80, so the count also proves that stepping began at the engine's
    // value.
    QCOMPARE(steps, 80);
    const std::vector<ActionPhase> phases = rig.phases(DeckActionKind::fader);
    QCOMPARE(phases.size(), std::size_t(2 * steps));
    // The odd entries are the second of each pair.
    for (std::size_t i = 1; i < phases.size(); i += 2) QCOMPARE(phases[i], ActionPhase::accepted);
    // No new frame has been fed, so the engine still says 0.8 and this 0 is the requested value
    // being shown.
    QCOMPARE(fader->value(), 0.0);
    QCOMPARE(a->valueInterface()->currentValue().toDouble(), 0.0);
  }

  void faderDoubleClickStaysAndCueTogglesPfl() {
    MixerRig rig;
    rig.feed(mixerFrame(1));
    auto* fader = rig.find<kavrel::design::KFader>(QStringLiteral("mixer.A.fader"));
    QVERIFY(fader);
    QCOMPARE(fader->value(), 0.8);  // the engine's fader gain
    rig.events.clear();
    // The reset value is the shown value: a double click leaves the fader where it is.
    QTest::mouseDClick(fader, Qt::LeftButton, {}, centreOf(fader));
    // Staying in place means that no request is sent at all, not that the same value is sent
    // again.
    QVERIFY(rig.phases(DeckActionKind::fader).empty());
    QCOMPARE(fader->value(), 0.8);

    auto* cue = rig.find<kavrel::design::KToggle>(QStringLiteral("mixer.A.PFL"));
    QVERIFY(cue);
    QTest::mouseClick(cue, Qt::LeftButton, {}, centreOf(cue));
    QCOMPARE(rig.phases(DeckActionKind::pfl), (std::vector<ActionPhase>{ActionPhase::requested, ActionPhase::accepted}));
    // The request is set at once, but the key waits for the engine: it lights when the second
    // frame reports PFL on for deck A, and deck B keeps its own reading.
    QVERIFY(rig.controller->mixer().requested(D::a).pfl);
    // The key shows the engine's PFL reading.
    QVERIFY(!cue->value());
    TelemetryFrame f = mixerFrame(2);
    f.decks[0].pflReading = ReadingValue<bool>{true};
    rig.feed(f);
    QVERIFY(cue->value());
    QVERIFY(!rig.find<kavrel::design::KToggle>(QStringLiteral("mixer.B.PFL"))->value());
  }

  // The press opens a gesture that keeps the requested position shown until the release, however
  // long the pointer rests.
  void crossfaderDragIsBracketedByAGesture() {
    MixerRig rig;
    rig.feed(mixerFrame(1));
    auto* section = rig.view->crossfaderSection();
    QWidget* control = section->crossfader()->control();
    const QPoint c = centreOf(control);
    rig.events.clear();
    QTest::mousePress(control, Qt::LeftButton, {}, c);
    for (int dx = 5; dx <= 40; dx += 5) QTest::mouseMove(control, c + QPoint(dx, 0));
    const double requested = rig.controller->mixer().requestedCrossfader().position;
    // The drag starts at 0.5 and covers 40 pixels. The bounds allow a gain of 0.15 to 0.3, which
    // is a travel of roughly 133 to 267 pixels, so the test does not depend on the exact layout.
    QVERIFY2(requested > 0.65 && requested < 0.8, qPrintable(QString::number(requested)));
    QTest::qWait(400);
    const MixerCrossfaderState& held = rig.controller->mixer().crossfader().value();
    QCOMPARE(held.shownPosition.value(), requested);
    QTest::mouseRelease(control, Qt::LeftButton, {}, c + QPoint(40, 0));
    // The frame's crossfader reading is still 0.5, so the shown position falls back to it after
    // the release.
    QTRY_COMPARE_WITH_TIMEOUT(rig.controller->mixer().crossfader().value().shownPosition.value(), 0.5, 2000);
    const std::vector<ActionPhase> phases = rig.phases(DeckActionKind::crossfader);
    QVERIFY(!phases.empty());
    QCOMPARE(phases.front(), ActionPhase::requested);
    QCOMPARE(phases.back(), ActionPhase::accepted);
  }

  void fusionListOpensAtTheCurrentModeAndHandsTheChoiceOn() {
    MixerRig rig;
    auto* button = rig.find<kavrel::widgets::FusionSelector>(QStringLiteral("mixer.fusion"));
    QVERIFY(button);
    QCOMPARE(button->faceText(), QStringLiteral("FUSION OFF"));
    QTest::mouseClick(button, Qt::LeftButton, {}, centreOf(button));
    QVERIFY(button->isListShowing());
    auto* list = rig.find(QStringLiteral("mixer.fusion.list"));
    QVERIFY(list && list->isVisible());
    QVERIFY(list->testAttribute(Qt::WA_TransparentForMouseEvents) == false);
    // Bottom-right corner at the button's top-right, 4 units up.
    const QPoint buttonTopRight = button->mapTo(rig.window.get(), QPoint(button->width(), 0));
    // QRect::right() and bottom() are one less than the edge, hence the + 1 on both lines.
    QCOMPARE(list->geometry().right() + 1, buttonTopRight.x());
    QCOMPARE(list->geometry().bottom() + 1, buttonTopRight.y() - 4);
    // Focus may reach the row after the click has returned, so it is polled; there may be no focus
    // widget for a moment.
    QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                 QStringLiteral("xfader_fusion_off"));

    kavrel::design::KListRow* riser = button->list()->row(1);
    QCOMPARE(riser->objectName(), QStringLiteral("xfader_fusion_riser"));
    QTest::mouseClick(riser, Qt::LeftButton, {}, centreOf(riser));
    // The choice goes through the controller, which arms the mode and sets the notice; the
    // button's face then follows the controller's state.
    QCOMPARE(rig.controller->state().crossfaderFusion, KavrelCrossfaderFusion::riser);
    QCOMPARE(rig.controller->statusNotice().value_or(QString()), QStringLiteral("Crossfader Fusion: RISER Armed (RT Engine)"));
    QVERIFY(!button->isListShowing());
    QCOMPARE(QApplication::focusWidget(), button);
    QCOMPARE(button->faceText(), QStringLiteral("FUSION RISER"));
    QCOMPARE(button->semanticValue(), QStringLiteral("RISER"));

    // Escape inside the list closes it and refocuses the button.
    QTest::mouseClick(button, Qt::LeftButton, {}, centreOf(button));
    QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                 QStringLiteral("xfader_fusion_riser"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!button->isListShowing());
    QCOMPARE(QApplication::focusWidget(), button);

    // A press elsewhere closes it without moving focus.
    QTest::mouseClick(button, Qt::LeftButton, {}, centreOf(button));
    // The focus has to be inside the list before the outside press, or the check that it does not
    // return to the button would say little.
    QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                 QStringLiteral("xfader_fusion_riser"));
    QWidget* tag = rig.find(QStringLiteral("mixer.tag.A"));
    QTest::mouseClick(tag, Qt::LeftButton, {}, centreOf(tag));
    QVERIFY(!button->isListShowing());
    QVERIFY(QApplication::focusWidget() != button);

    // Pressing the button again closes an open list and refocuses it; OFF turns the plate off.
    QTest::mouseClick(button, Qt::LeftButton, {}, centreOf(button));
    // The second press lands on the button while its list is open. It must close the list and not
    // close and reopen it.
    QTest::mouseClick(button, Qt::LeftButton, {}, centreOf(button));
    QVERIFY(!button->isListShowing());
    QCOMPARE(QApplication::focusWidget(), button);
    QTest::mouseClick(button, Qt::LeftButton, {}, centreOf(button));
    QVERIFY(button->isListShowing());
    kavrel::design::KListRow* off = button->list()->row(0);
    QCOMPARE(off->objectName(), QStringLiteral("xfader_fusion_off"));
    QTest::mouseClick(off, Qt::LeftButton, {}, centreOf(off));
    QCOMPARE(rig.controller->statusNotice().value_or(QString()), QStringLiteral("Crossfader Fusion OFF"));
    QCOMPARE(button->faceText(), QStringLiteral("FUSION OFF"));
  }

  void escapeDropsKeyboardFocusInsideTheMixer() {
    MixerRig rig;
    auto* trim = rig.find(QStringLiteral("mixer.A.TRIM"));
    trim->setFocus();
    QCOMPARE(QApplication::focusWidget(), trim);
    QTest::keyClick(trim, Qt::Key_Escape);
    // Either outcome will do: no focus widget, or one outside the face.
    QVERIFY(QApplication::focusWidget() == nullptr || !rig.view->face()->isAncestorOf(QApplication::focusWidget()));
    // Other keys pass on: Up on the focused knob still steps it.
    trim->setFocus();
    QTest::keyClick(trim, Qt::Key_Up);
    QCOMPARE(QApplication::focusWidget(), trim);
    // No frame was fed in this test, so the knob steps from 0.
    QCOMPARE(rig.channel(D::a).trimDb, 0.5);
  }

  void knobReadoutShowsWhileTurningAndWhileTheDirectorHolds() {
    MixerRig rig(false, true);
    auto* strip = rig.view->strips().front();
    // The cells are numbered from the top of the strip as used here: 1 is HI, 3 is LOW and 4 is
    // the filter.
    kavrel::widgets::MixerKnobCell* hi = strip->knob(1);
    QCOMPARE(hi->lineText(), QStringLiteral("HI"));
    hi->knob()->setFocus();
    QTest::keyClick(hi->knob(), Qt::Key_Down);
    QCOMPARE(hi->lineText(), QString(QChar(0x2212)) + QStringLiteral("0.5"));
    // The readout goes back to the label by itself some time after the last step.
    QTRY_COMPARE_WITH_TIMEOUT(hi->lineText(), QStringLiteral("HI"), 3000);

    kavrel::widgets::MixerKnobCell* low = strip->knob(3);
    rig.director->hold(D::a, AiControlTarget::eqLow, true);
    // An empty deck addresses the crossfader, which belongs to no channel; the strip's mask below
    // therefore contains the low band and nothing else.
    rig.director->hold(std::nullopt, AiControlTarget::crossfader, true);
    QVERIFY(low->aiHeld());
    // A held knob shows its value in place of its name without being turned, for as long as the
    // director holds it.
    QCOMPARE(low->lineText(), QStringLiteral("0.0"));
    QCOMPARE(strip->aiMask(), int(kavrel::widgets::ChannelStrip::aiLow));
    QVERIFY(rig.view->crossfaderSection()->crossfaderAiHeld());
    QVERIFY(rig.find(QStringLiteral("mixer.crossfader"))->parentWidget()->findChild<QWidget*>(QStringLiteral("mixer.aiOutline"))->isVisible());
    rig.director->hold(D::a, AiControlTarget::eqLow, false);
    QVERIFY(!low->aiHeld());
    QCOMPARE(low->lineText(), QStringLiteral("LOW"));
    // The filter's label follows its side.
    rig.controller->mixer().setFilter(D::a, -0.5);
    QCOMPARE(strip->knob(4)->lineText(), QStringLiteral("LPF"));
  }

  void layoutFollowsTheSpace_data() {
    QTest::addColumn<bool>("fourDeck");
    QTest::addColumn<double>("uiScale");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("tooSmall");
    QTest::addColumn<double>("face");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("knob");
    QTest::addColumn<double>("meter");  // -1: no master meter
    // One unit below the least height of 536, and in the next row one below the least width of
    // 304. The zeros are fillers that are not compared.
    QTest::newRow("535 high") << false << 1.0 << 800.0 << 535.0 << true << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("303 wide") << false << 1.0 << 303.0 << 900.0 << true << 0.0 << 0.0 << 0.0 << 0.0;
    QTest::newRow("two decks at design size") << false << 1.0 << 304.0 << 536.0 << false << 304.0 << 1.0 << 32.0 << 320.0;
    // Four strips of 76 take 304. A master meter needs a face of 360, so 340 has no room for it.
    QTest::newRow("four decks in 340") << true << 1.0 << 340.0 << 536.0 << false << 304.0 << 1.0 << 32.0 << -1.0;
    // At scale 1.5 the space is 480 by about 667 units, enough for the 360 face with its meter,
    // and the knobs come out between the small 32 and the large 40.
    QTest::newRow("four decks 720x1000 at 1.5") << true << 1.5 << 720.0 << 1000.0 << false << 360.0 << 1.5 << 36.0
                                                << 320.0;
    // A UI scale below 1 does not shrink the face; the scale stays at 1.
    QTest::newRow("UI scale 0.8") << false << 0.8 << 304.0 << 536.0 << false << 304.0 << 1.0 << 32.0 << 320.0;
    QTest::newRow("tall window large sizes") << false << 1.0 << 304.0 << 800.0 << false << 304.0 << 1.0 << 40.0 << 320.0;
    // Scale 2 would need 720 for the 360 face. With 400 available the scale drops to 400 / 360,
    // about 1.11.
    QTest::newRow("width bounds the scale") << true << 2.0 << 400.0 << 1200.0 << false << 360.0 << 400.0 / 360.0
                                            << 40.0 << 320.0;
  }
  void layoutFollowsTheSpace() {
    QFETCH(bool, fourDeck);
    QFETCH(double, uiScale);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(bool, tooSmall);
    const MixerLayout l = MixerView::layoutFor(fourDeck, uiScale, width, height);
    QCOMPARE(l.tooSmall, tooSmall);
    if (tooSmall) return;
    QFETCH(double, face);
    QFETCH(double, scale);
    QFETCH(double, knob);
    QFETCH(double, meter);
    // Face, knob, meter and strip sizes are in units before scaling.
    QCOMPARE(l.faceWidth, face);
    QVERIFY(std::abs(l.scale - scale) < 1e-9);
    QCOMPARE(l.sizes.knobDiameter, knob);
    QCOMPARE(l.masterMeterHeight.value_or(-1.0), meter);
    QCOMPARE(l.stripWidth, fourDeck ? 76.0 : 120.0);
    QCOMPARE(l.decks.size(), fourDeck ? std::size_t(4) : std::size_t(2));
    // Decks A and B stay in the middle, next to each other, with C and D outside them.
    if (fourDeck) QCOMPARE(l.decks, (std::vector<D>{D::c, D::a, D::b, D::d}));
  }

  void themeAndScaleChangesRebuildTheFace() {
    // Large enough for scale 1.3, which needs about 395 by 697; in a smaller window the space
    // would bound the scale and 1.3 would not be reached.
    MixerRig rig(false, false, QSize(400, 800));
    QCOMPARE(rig.view->currentLayout().scale, 1.0);
    // The surrounding scope turns to daylight at UI scale 1.3: the face follows once the change
    // has gone round, and the old face is gone.
    kavrel::design::KavrelDesign::install(rig.window.get(), kavrel::design::KavrelPalette::daylight(), 1.3);
    QTRY_COMPARE(rig.view->currentLayout().scale, 1.3);
    // Fetched after the wait, since the rebuild replaces the face and an earlier pointer would
    // dangle.
    QWidget* face = rig.view->face();
    QCOMPARE(kavrel::design::KavrelDesign::of(face).p().id, kavrel::design::KavrelThemeId::daylight);
    QCOMPARE(face->width(), qRound(304 * 1.3));
    QCOMPARE(rig.view->strips().front()->width(), qRound(120 * 1.3));
  }

  void unboundedAndTooSmallFaces() {
    // Without bounds there is nothing to fit: four decks get the full 360 with the master meter,
    // and the small sizes.
    const MixerLayout unbounded = MixerView::layoutFor(true, 1.0, std::nullopt, std::nullopt);
    QCOMPARE(unbounded.faceWidth, 360.0);
    QCOMPARE(unbounded.scale, 1.0);
    QCOMPARE(unbounded.sizes, MixerSizes::small());
    // 360 * 1.2 = 432 fits.
    QCOMPARE(MixerView::widthFor(true) * MixerView::fitScale(1.2, 900), 432.0);

    MixerRig rig(false, false, QSize(200, 300));
    QWidget* tooSmall = rig.find(QStringLiteral("mixer.tooSmall"));
    QVERIFY(tooSmall);
    QTRY_VERIFY(rig.find(QStringLiteral("mixer.tooSmall.message"))->isVisible());
    // Smaller still, the message is hidden as well, and there is no face to find.
    rig.window->resize(159, 535);
    QTRY_VERIFY(!rig.find(QStringLiteral("mixer.tooSmall.message"))->isVisible());
    QVERIFY(!rig.find(QStringLiteral("mixer.face")));
    // Four-deck mode at the design size of two decks: four narrow strips, no master meter.
    rig.controller->setFourDeckMode(true);
    rig.window->resize(340, 536);
    // The face is built anew once the resize has been handled, so it is polled before the strips
    // are read.
    QTRY_VERIFY(rig.find(QStringLiteral("mixer.face")));
    QCOMPARE(rig.view->strips().size(), std::size_t(4));
    QVERIFY(rig.view->masterMeter() == nullptr);
    QVERIFY(!rig.view->strips().front()->isWide());
    QCOMPARE(rig.view->strips().front()->deck(), D::c);
  }
};

KAVREL_TEST_SUITE(MixerViewTest)

}  // namespace mixer_view_test

#include "mixer_view_test.moc"
