// The remix lab: X/Y pad drags reach the engine's pad and deck A's filter through the action bus,
// the pad's painter, the mastering readout with and without telemetry, stem solo through the
// controller's mute toggles, and the producer bar's keys.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "sections_rig.h"
#include "widgets/deck/deck_keys.h"
#include "widgets/sections/remix_lab_view.h"
#include "widgets/sections/section_parts.h"
#include "widgets/waveform/layer_waveform_strip.h"

namespace remix_test {

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::RemixLabView;
using kavrel::widgets::SectionText;
using kavrel::widgets::XyFxPadPainter;

// Presses, moves and releases with the left button. The move is built by hand so that it carries
// the left button as held, and it may end outside the widget, as a real drag can while the pad
// holds the mouse. Press and release are rounded to whole pixels, so callers that need the exact
// start value must compute it from the rounded point.
void drag(QWidget* pad, QPointF from, QPointF to) {
  QTest::mousePress(pad, Qt::LeftButton, {}, from.toPoint());
  QMouseEvent move(QEvent::MouseMove, to, pad->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(pad, &move);
  QTest::mouseRelease(pad, Qt::LeftButton, {}, to.toPoint());
  QApplication::processEvents();
}

// A value as the logging engine prints it (a float with %g).
std::string g(double v) {
  // Room for any float in %g form, which prints at most six significant digits; snprintf would cut
  // a longer text instead of overrunning the buffer.
  char buf[32];
  // The value is narrowed to float before printing, because the engine's argument is a float.
  // Rounding the double directly could give a different last digit and the log line would not
  // match.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(static_cast<float>(v)));
  return buf;
}

// The three deck colours are far apart in every pair, so near() can tell which of them the painter
// used. Position and active state are the only things that vary between callers.
XyFxPadPainter padPainter(double x, double y, bool active) {
  XyFxPadPainter p;
  p.x = x;
  p.y = y;
  p.active = active;
  p.label = QStringLiteral("SPACE · X/Y PRO FX PAD");
  p.deckA = QColor(0x20, 0x80, 0xF0);
  p.deckB = QColor(0xF0, 0x60, 0x20);
  p.deckC = QColor(0x30, 0xE0, 0x80);
  p.border = QColor(0x80, 0x80, 0x80);
  return p;
}

// Paints onto plain black, so a translucent line shows up as its colour scaled by its opacity. At
// the default 200 by 100, pad position (0.25, 0.75) falls on pixel (50, 25), since y is measured
// from the bottom.
QImage render(const XyFxPadPainter& p, QSize size = QSize(200, 100)) {
  QImage img(size, QImage::Format_ARGB32);
  img.fill(Qt::black);
  QPainter painter(&img);
  p.paint(painter, QSizeF(size));
  return img;
}

// Allows each of the red, green and blue channels to differ by up to tol, which absorbs
// antialiasing and rounding. Alpha is not compared.
bool near(QRgb a, QColor b, int tol = 12) {
  return qAbs(qRed(a) - b.red()) <= tol && qAbs(qGreen(a) - b.green()) <= tol && qAbs(qBlue(a) - b.blue()) <= tol;
}

// Covers stem roles 0 to 3, the ones with a strip on the remix page. Guitar sits at index 4 and is
// checked separately in stemSolo.
std::array<bool, 4> firstFourMutes(const KavrelController& c) {
  const auto& m = c.deck(KavrelDeckId::a).stemMuted;
  return {m[0], m[1], m[2], m[3]};
}

kavrel::widgets::DeckKey* key(SectionsRig& rig, const char* name) {
  return rig.find<kavrel::widgets::DeckKey>(QString::fromLatin1(name));
}

class RemixTest : public QObject {
  Q_OBJECT
 private slots:
  void xyDragSendsThePadAndReleaseLeavesItIdle() {
    SectionsRig rig(KavrelStudioSection::remixLab);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    QWidget* pad = rig.find(QStringLiteral("xy_fx_pad_surface"));
    // The quarter-point start and the overshoot need a pad that has really been laid out; the
    // sizes are also divisors below.
    QVERIFY(pad && pad->width() > 100 && pad->height() > 60);
    const double w = pad->width(), h = pad->height();
    // A quarter in from the left and top; then out past the right edge and below the bottom.
    const QPoint start(qRound(w / 4), qRound(h / 4));
    drag(pad, start, QPointF(w + 40, h + 40));
    // Worked out from the rounded start point, not from an ideal 0.25, because the mouse event
    // carries whole pixels. Screen y grows downwards and pad y upwards, so a quarter from the top
    // is about 0.75.
    const double x = start.x() / w, y = 1 - start.y() / h;
    const std::string log = rig.engineLog();
    QVERIFY2(rig.logged("set_xy_fx_pad(1," + g(x) + "," + g(y) + ")"), log.c_str());
    // The filter follows x around the pad's centre, scaled to 0.75: x = 0.25 gives -0.375, the
    // centre gives 0 and the right edge gives 0.75.
    QVERIFY2(rig.logged("set_filter(0," + g((2 * x - 1) * 0.75) + ")"), log.c_str());
    // The drag ended 40 pixels beyond both edges, and the values are held at the ends of the
    // range: x at 1 and y at 0.
    QVERIFY2(rig.logged("set_xy_fx_pad(1,1,0)"), log.c_str());
    QVERIFY2(rig.logged("set_filter(0,0.75)"), log.c_str());
    // Release: idle where it was, the filter mirror back to 0.
    QVERIFY2(rig.logged("set_xy_fx_pad(0,1,0)"), log.c_str());
    QVERIFY2(log.rfind("set_filter(0,0)") > log.rfind("set_filter(0,0.75)"), log.c_str());
    const KavrelControllerState& st = rig.controller->state();
    // Releasing clears only the active flag. The position stays where the drag ended, so the puck
    // does not jump back.
    QVERIFY(!st.xyFxPadActive);
    QCOMPARE(st.xyFxPadX, 1.0);
    QCOMPARE(st.xyFxPadY, 0.0);
  }

  // This back end keeps no call log, so the test reads the filter actions recorded from the deck
  // action bus instead. At least two must have been accepted and none rejected.
  void xyDragIsAcceptedByTheSimulatedEngine() {
    SectionsRig rig(KavrelStudioSection::remixLab, RigEngine::simulated);
    QWidget* pad = rig.find(QStringLiteral("xy_fx_pad_surface"));
    drag(pad, QPointF(pad->width() * 0.8, pad->height() / 2.0), QPointF(pad->width() * 0.9, pad->height() / 2.0));
    const std::vector<ActionPhase> phases = rig.phases(DeckActionKind::filter);
    QVERIFY(!phases.empty());
    QVERIFY(std::count(phases.begin(), phases.end(), ActionPhase::accepted) >= 2);
    QCOMPARE(std::count(phases.begin(), phases.end(), ActionPhase::rejected), 0);
    QVERIFY(!rig.controller->state().xyFxPadActive);
    // The drag ends on a whole pixel, so 0.9 is reached only to within a fraction of a pixel's
    // share of the width.
    QVERIFY(qAbs(rig.controller->state().xyFxPadX - 0.9) < 0.02);
  }

  void padPainterDrawsTheGridCrosshairAndPuck() {
    const XyFxPadPainter active = padPainter(0.25, 0.75, true);
    const QImage img = render(active);
    // Puck at (50, 25): a white dot inside a disc in deck C's colour.
    QVERIFY(near(img.pixel(50, 25), Qt::white));
    // Four pixels to the right of the centre is outside the white dot but still inside the
    // coloured disc.
    QVERIFY(near(img.pixel(54, 25), active.deckC));
    // Crosshair through the puck at 55 %, the grid lines at 40 % of the border colour.
    // (Lines on whole pixels spread over the two pixels beside them.)
    const auto across = [&](int x, int y, int (*channel)(QRgb)) { return channel(img.pixel(x - 1, y)) + channel(img.pixel(x, y)); };
    // Deck C's green is 224, and 55 % of it over black is about 123, hence the limit of 100. Its
    // blue is 128, so blue has to stay below green.
    QVERIFY(across(50, 80, qGreen) > 100 && across(50, 80, qBlue) < across(50, 80, qGreen));
    // The border's red is 128, and 40 % of it is about 51. The range from 25 to 90 fails both for
    // a missing line and for one drawn at full strength.
    QVERIFY(across(150, 60, qRed) > 25 && across(150, 60, qRed) < 90);
    // A point on neither the crosshair nor a grid line has to stay as the image was filled: the
    // painter lays down no background there.
    QVERIFY(near(img.pixel(120, 60), Qt::black));
    // Idle: deck A's colour.
    QVERIFY(near(render(padPainter(0.25, 0.75, false)).pixel(54, 25), active.deckA));
  }

  void padPainterKeepsThePuckOffTheEdges_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QPointF>("centre");
    // The puck keeps 5 % of each side clear: 10 of 200 across and 5 of 100 down. Pad y = 0 is the
    // bottom, hence 95. Positions further in are not squeezed: 0.25 still lands on 50 in the test
    // above.
    QTest::newRow("corner low") << 0.0 << 0.0 << QPointF(10, 95);
    QTest::newRow("corner high") << 1.0 << 1.0 << QPointF(190, 5);
    // Values outside 0..1 end at the same limits as the corners: x = 3 acts like 1 and y = -2 like
    // 0.
    QTest::newRow("beyond") << 3.0 << -2.0 << QPointF(190, 95);
    QTest::newRow("inside") << 0.5 << 0.5 << QPointF(100, 50);
  }

  void padPainterKeepsThePuckOffTheEdges() {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QPointF, centre);
    // The size given to puckCentre must match render()'s default, because the computed centre is
    // then looked up as a pixel in that image.
    const XyFxPadPainter p = padPainter(x, y, true);
    QCOMPARE(p.puckCentre(QSizeF(200, 100)), centre);
    QVERIFY(near(render(p).pixel(centre.toPoint()), Qt::white));
  }

  void padPainterRepaintsOnlyOnAChange() {
    const XyFxPadPainter base = padPainter(0.3, 0.4, false);
    // shouldRepaint is asked of the new painter with the old one as its argument. Each copy below
    // differs from the base in one field only, so a field left out of the comparison shows up by
    // itself.
    QVERIFY(!base.shouldRepaint(base));
    XyFxPadPainter moved = base;
    moved.x = 0.31;
    QVERIFY(moved.shouldRepaint(base));
    XyFxPadPainter relabelled = base;
    relabelled.label = QStringLiteral("ECHO");
    QVERIFY(relabelled.shouldRepaint(base));
    XyFxPadPainter recoloured = base;
    recoloured.border = Qt::red;
    QVERIFY(recoloured.shouldRepaint(base));

    SectionsRig rig(KavrelStudioSection::remixLab);
    auto* surface = rig.find<kavrel::widgets::XyFxPadSurface>(QStringLiteral("xy_fx_pad_surface"));
    const int before = surface->repaints();
    rig.controller->toggleFourDeck();  // a change the pad does not show
    QCOMPARE(surface->repaints(), before);
    // The count must rise by exactly one for a single update, even though the active flag, x and y
    // are all passed at once.
    rig.controller->updateXyFxPad(true, 0.4, 0.4);
    QCOMPARE(surface->repaints(), before + 1);
  }

  void masteringReadout_data() {
    QTest::addColumn<bool>("telemetry");
    QTest::addColumn<double>("reduction");
    QTest::addColumn<QString>("text");
    // Without telemetry only the loudness is replaced by a dash; true peak and gain reduction are
    // still shown.
    QTest::newRow("no telemetry: no loudness") << false << 2.5 << "MASTER – · TP -1.2 dBTP · GR -2.5 dB";
    QTest::newRow("live") << true << 2.5 << "MASTER -8.3 LUFS · TP -1.2 dBTP · GR -2.5 dB";
    // A reduction is printed as negative whichever sign it is stored with, so 2.5 and -2.5 give
    // the same text.
    QTest::newRow("reduction stored negative") << true << -2.5 << "MASTER -8.3 LUFS · TP -1.2 dBTP · GR -2.5 dB";
  }

  void masteringReadout() {
    QFETCH(bool, telemetry);
    QFETCH(double, reduction);
    QFETCH(QString, text);
    // No rig is needed, since the text depends on nothing but the three arguments. The stored
    // -8.34 and -1.24 are shown with one decimal, as -8.3 and -1.2.
    KavrelControllerState s;
    s.masterLufs = -8.34;
    s.masterTruePeakDb = -1.24;
    QCOMPARE(kavrel::widgets::masteringReadoutText(s, reduction, telemetry), text);
  }

  void masteringReadoutOnThePage() {
    {
      // The simulated engine is never polled here: no telemetry, so no loudness is claimed.
      SectionsRig rig(KavrelStudioSection::remixLab, RigEngine::simulated);
      QVERIFY(!rig.controller->engineSession().hasTelemetry());
      QCOMPARE(rig.find<SectionText>(QStringLiteral("remix_mastering_meter_readout"))->text(),
               QStringLiteral("MASTER – · TP -2.0 dBTP · GR -0.0 dB"));
    }
    SectionsRig rig(KavrelStudioSection::remixLab);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    // Pumping one frame gives the session its telemetry, which the readout needs before it shows a
    // loudness.
    rig.nextFrame();
    QVERIFY(rig.controller->engineSession().hasTelemetry());
    TelemetryFrame f;
    f.sequence = 99;
    f.master.masterLufs = -7.96;
    f.master.truePeakDb = -0.5;
    f.master.limiterGainReductionDb = ReadingValue<double>{1.26};
    // Hands the frame straight to the controller, bypassing the pump, so the readings are exactly
    // those set above. The frame tick that follows lets the page take them up before the text is
    // read: -7.96 rounds to -8.0 and 1.26 to -1.3.
    rig.controller->mirrorTelemetry(f);
    rig.frameTick();
    QCOMPARE(rig.find<SectionText>(QStringLiteral("remix_mastering_meter_readout"))->text(),
             QStringLiteral("MASTER -8.0 LUFS · TP -0.5 dBTP · GR -1.3 dB"));
  }

  void stemSolo_data() {
    QTest::addColumn<QList<bool>>("before");
    QTest::addColumn<int>("solo");
    QTest::addColumn<QList<bool>>("after");
    QTest::newRow("all playing: solo mutes the others") << QList<bool>{false, false, false, false} << 0 << QList<bool>{false, true, true, true};
    // Pressing S on the stem that is already alone is the way back: all four play again. It is
    // told apart from a first solo only by the mutes before the press.
    QTest::newRow("solo again un-mutes all") << QList<bool>{false, true, true, true} << 0 << QList<bool>{false, false, false, false};
    QTest::newRow("solo moves") << QList<bool>{false, true, true, true} << 2 << QList<bool>{true, true, false, true};
    QTest::newRow("muted stem soloed") << QList<bool>{false, true, false, false} << 1 << QList<bool>{true, false, true, true};
  }

  void stemSolo() {
    QFETCH(QList<bool>, before);
    QFETCH(int, solo);
    QFETCH(QList<bool>, after);
    SectionsRig rig(KavrelStudioSection::remixLab);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    rig.controller->loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
    // Guitar is muted beforehand so that a solo touching it would be noticed. It has to stay muted
    // even in the row where the other stems are all un-muted.
    rig.controller->toggleStemMute(KavrelDeckId::a, KavrelStemRole::guitar);
    for (int k = 0; k < 4; ++k)
      if (before[k]) rig.controller->toggleStemMute(KavrelDeckId::a, static_cast<KavrelStemRole>(k));
    // The toggles above send stem gains of their own, which would otherwise satisfy the log checks
    // below.
    rig.clearLogs();
    auto* view = rig.find<RemixLabView>(QStringLiteral("remix_lab_view"));
    LayerWaveformStrip* strip = view->stemStrip(solo);
    StemButton* soloKey = nullptr;
    // A strip holds more than one StemButton, and the solo key is recognised by its text "S".
    for (StemButton* b : strip->findChildren<StemButton*>())
      if (b->text() == QLatin1String("S")) soloKey = b;
    QVERIFY(soloKey);
    soloKey->click();
    QApplication::processEvents();
    const std::array<bool, 4> m = firstFourMutes(*rig.controller);
    for (int k = 0; k < 4; ++k) QCOMPARE(m[static_cast<std::size_t>(k)], after[k]);
    // Each changed stem went to the engine with its gain; guitar and keys were left alone.
    for (int k = 0; k < 4; ++k)
      if (before[k] != after[k])
        QVERIFY2(rig.logged("set_stem_gain(0," + std::to_string(k) + "," + (after[k] ? "0" : "1") + ")"), rig.engineLog().c_str());
    QVERIFY(!rig.loggedAny("set_stem_gain(0,4") && !rig.loggedAny("set_stem_gain(0,5"));
    QVERIFY(rig.controller->deck(KavrelDeckId::a).stemMuted[4]);
    // The strips show the solo of the stem that is now alone.
    for (int k = 0; k < 4; ++k)
      QCOMPARE(view->stemStrip(k)->spec().solo, kavrel::widgets::isDeckAStemSoloed(*rig.controller, k));
  }

  void producerBarKeys() {
    SectionsRig rig(KavrelStudioSection::remixLab);
    click(key(rig, "remix_tpl_afro_percussive"));
    click(key(rig, "remix_bpm_up_btn"));
    QCOMPARE(rig.studio().remixGrooveTemplate(), QStringLiteral("Afro Percussive"));
    QCOMPARE(rig.studio().remixTargetBpm(), 130.0);
    QCOMPARE(rig.find<SectionText>(QStringLiteral("remix_target_bpm_readout"))->text(), QStringLiteral("130 BPM"));
    // The logging engine renders nothing: the bounce fails and says so.
    click(key(rig, "remix_bounce_vault_btn"));
    // The bounce does not finish within the click, so the status is polled while events are
    // processed until the failure text appears or the wait runs out.
    QTRY_VERIFY(rig.studio().remixStatusText().startsWith(QStringLiteral("Bounce failed: ")));
    QCOMPARE(rig.find<SectionText>(QStringLiteral("remix_bounce_status"))->text(), rig.studio().remixStatusText());
    QVERIFY(rig.find<SectionText>(QStringLiteral("remix_bounce_status"))->isVisible());
    // The keys stop at the ends of 90..175.
    rig.studio().setRemixTargetBpm(175);
    click(key(rig, "remix_bpm_up_btn"));
    QCOMPARE(rig.studio().remixTargetBpm(), 175.0);
  }

  void captureSlotsAndSlicerReachTheController() {
    SectionsRig rig(KavrelStudioSection::remixLab);
    if (!rig.engineReady()) QSKIP("the logging stand-in engine is not built");
    // The number in a key's name is the zero-based index read back from the controller: slot 3
    // here and slice 5 below.
    click(key(rig, "live_remix_slot_3"));
    QVERIFY(rig.controller->state().liveRemixSlots[3]);
    QVERIFY2(rig.logged("trigger_sampler(51,0.95)"), rig.engineLog().c_str());
    click(key(rig, "remix_slice_5"));
    QVERIFY(rig.controller->remixSliceMuted()[5]);
  }
};

KAVREL_TEST_SUITE(RemixTest)

}  // namespace remix_test

#include "remix_test.moc"
