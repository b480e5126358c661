// The lane view, its deck builder, the overview stripe and the track-section helpers.
#include <QAccessible>
#include <QtTest>

#include <cmath>
#include <limits>

#include "../native_bindings/test_registry.h"
#include "../waveform/synthetic_waveform.h"
#include "design/kavrel_design.h"
#include "views_rig.h"
#include "widgets/waveform/waveform_overview.h"

using namespace kavrel::app;
using kavrel::app::test::ViewsRig;

namespace lane_view_test {

WaveformState readyTone(double seconds) {
  return WaveformState::ready(kavrel::app::test::uniformWaveform(seconds, {120, 120, 60, 90, 90, 90}));
}

// A stripe in a real window with its seeks recorded. At the default width, 240 s over 600 px makes
// 2.5 px per second, so x 300 is 120 s.
struct Stripe {
  QWidget window;
  // Declared after the window, which must exist first as its parent and later deletes it.
  WaveformOverview* stripe = new WaveformOverview(&window);
  std::vector<double> seeks;
  Stripe(double duration, std::optional<double> playhead, int width = 600) {
    window.resize(1440, 200);
    // The 100 px above the stripe leave room for the hover pill, which sits higher than the stripe
    // in the same window.
    stripe->setGeometry(0, 100, width, 40);
    stripe->setOnSeek([this](double s) { seeks.push_back(s); });
    // The picture always gets a usable length, 10 s when the duration is zero, negative or not
    // finite, while the raw duration is still passed on. That lets a test combine a drawable
    // waveform with an unusable duration.
    stripe->setContent(readyTone(std::isfinite(duration) && duration > 0 ? duration : 10), playhead, duration,
                       {{QStringLiteral(" pre-drop "), 0, 30}, {QStringLiteral("Break 2"), 30, 60}});
    window.show();
  }
};

}  // namespace lane_view_test

// Deck tests run on a ViewsRig and stripe tests on a Stripe. Each slot builds its own, so no
// playhead, load or seek carries over into another slot.
class LaneViewTest : public QObject {
  Q_OBJECT
 private slots:
  // The heard reading wins only when it is present and finite. Absent, stale or NaN falls back to
  // the plain playhead, and a NaN there as well ends at 0.
  void playheadPrefersTheHeardReading() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
      Reading<double> heard;
      double playhead, expected;
    } table[] = {{ReadingValue<double>{42.5}, 43.0, 42.5},
                 {Absent{}, 43.0, 43.0},
                 {Stale{}, 43.0, 43.0},
                 {ReadingValue<double>{nan}, 43.0, 43.0},
                 {Absent{}, nan, 0.0}};
    for (const auto& row : table) {
      TransportTelemetry t;
      t.heardPlayheadS = row.heard;
      t.playheadS = row.playhead;
      QCOMPARE(playheadSecondsOf(t), row.expected);
    }
  }

  // Labels are trimmed and put in upper case, and "break" is widened to BREAKDOWN with its number
  // kept. An empty label reads SECTION and shares the colour of an intro.
  void sectionHelpers() {
    const struct {
      const char* label;
      const char* shown;
      QRgb colour;
    } table[] = {{" pre-drop ", "PRE-DROP", 0xFFFB7185}, {"Break 2", "BREAKDOWN 2", 0xFF818CF8},
                 {"break", "BREAKDOWN", 0xFF818CF8},     {"Prechorus", "PRECHORUS", 0xFFE87956},
                 {"Intro", "INTRO", 0xFF60A5FA},         {"", "SECTION", 0xFF60A5FA},
                 {"build up", "BUILD UP", 0xFFF59E0B},   {"Outro", "OUTRO", 0xFF94A3B8}};
    for (const auto& row : table) {
      QCOMPARE(formatTrackSectionDisplayLabel(QString::fromUtf8(row.label)), QString::fromUtf8(row.shown));
      QCOMPARE(trackSectionAccentColor(QString::fromUtf8(row.label)), row.colour);
    }
    // The sections leave 0 to 10 s and everything after 60 s uncovered. A time in such a gap
    // resolves to the nearest section, 5 to A and 75 to B, and the shared border at 30 belongs to
    // the section that starts there.
    const std::vector<TrackSection> sections{{QStringLiteral("A"), 10, 30}, {QStringLiteral("B"), 30, 60}};
    QCOMPARE(resolveTrackSectionAt(sections, 75)->label, QStringLiteral("B"));
    QCOMPARE(resolveTrackSectionAt(sections, 30)->label, QStringLiteral("B"));
    QCOMPARE(resolveTrackSectionAt(sections, 5)->label, QStringLiteral("A"));
    // Only a NaN time or an empty list gives no section, so callers have to check the result
    // before using it.
    QVERIFY(!resolveTrackSectionAt(sections, std::numeric_limits<double>::quiet_NaN()));
    QVERIFY(!resolveTrackSectionAt({}, 5));
    // The clock cuts fractions instead of rounding, lets minutes run past 59 without an hour part,
    // and shows negative times as zero.
    QCOMPARE(waveformClockText(75.9), QStringLiteral("1:15"));
    QCOMPARE(waveformClockText(3600), QStringLiteral("60:00"));
    QCOMPARE(waveformClockText(-3), QStringLiteral("0:00"));
  }

  void laneTextAndShade() {
    ViewsRig rig;
    KavrelWaveformView lane(KavrelDeckId::a);
    lane.resize(600, 80);
    const WaveformView view(TransportShade::playing, WaveformStyle::spectral3, 10, 8);
    // The status text is what counts as shown here, although a label is passed as well.
    lane.setContent(WaveformState::building(), view, 10, QStringLiteral("label"));
    QCOMPARE(lane.shownText(), std::make_optional(QStringLiteral("Building waveform")));
    lane.setContent(WaveformState::unavailable(WaveformFailure::fileMissing), view, 10, QStringLiteral("label"));
    QCOMPARE(lane.shownText(), std::make_optional(QStringLiteral("Waveform unavailable: file not found")));
    lane.setContent(lane_view_test::readyTone(30), view, 10);
    QVERIFY(!lane.shownText());
    QCOMPARE(lane.accessibleName(), QStringLiteral("Deck A waveform"));
    // Building: background, accent edge and playhead, no waveform.
    lane.setContent(WaveformState::building(), view, 10);
    // The grab renders 600 px: x 1 hits the accent edge, x 300 the playhead at half the width, x
    // 500 plain background. The expected colours come from the lane's own palette, with alpha
    // forced to opaque to match the image.
    const QImage building = lane.grab().toImage();
    const auto& p = kavrel::design::KavrelDesign::of(&lane).p();
    QCOMPARE(building.pixel(1, 5), p.deckA | 0xFF000000u);
    QCOMPARE(building.pixel(300, 5), p.ink | 0xFF000000u);
    QCOMPARE(building.pixel(500, 5), p.background | 0xFF000000u);
    // Checked after the grab has painted, so a mesh built during painting would be noticed.
    QVERIFY(lane.meshCache().current() == nullptr);

    // Telemetry that says playing on an unloaded deck still shades it unloaded.
    rig.setPlayhead(KavrelDeckId::c, 5, true);
    DeckWaveformBuilder builder(*rig.controller, KavrelDeckId::c);
    QCOMPARE(builder.read().shade, TransportShade::unloaded);
    rig.load(KavrelDeckId::c, rig.track(QStringLiteral("c"), 12));
    // The playhead is not set again after the load: the same telemetry now counts because the deck
    // holds a track.
    QCOMPARE(builder.read().shade, TransportShade::playing);
    QCOMPARE(builder.read().playheadSeconds, 5.0);
  }

  void hiddenLanesDoNotListen() {
    ViewsRig rig;
    rig.load(KavrelDeckId::a, rig.track(QStringLiteral("a"), 12));
    QWidget host;
    host.resize(600, 80);
    // The host owns the lane and deletes it. The callback builds the view from each record,
    // centred on the playhead with an 8 s span.
    auto* lane = new DeckWaveformLane(*rig.controller, KavrelDeckId::a, [](const DeckWaveformRecord& r) {
      return WaveformView(r.shade, WaveformStyle::spectral3, r.playheadSeconds, 8);
    }, {}, &host);
    lane->resize(600, 80);
    host.show();
    // Waits for the waveform first, so that its arrival does not disturb the paint counts below.
    QVERIFY(rig.waitReady(KavrelDeckId::a));
    rig.setPlayhead(KavrelDeckId::a, 3, true);
    QCOMPARE(lane->playheadSeconds(), 3.0);
    QVERIFY(lane->builder().isListening());
    lane->hide();
    QVERIFY(!lane->builder().isListening());
    // The deck moves on while the lane is hidden; the lane must still hold 3.
    rig.setPlayhead(KavrelDeckId::a, 4, true);
    QCOMPARE(lane->playheadSeconds(), 3.0);
    // Showing reads the deck at once: the check follows without a turn of the event loop.
    lane->show();
    QCOMPARE(lane->playheadSeconds(), 4.0);
    // A steady deck costs no repaint; each frame repaints the lane alone.
    QCoreApplication::processEvents();
    // The baseline is taken after pending events have run, otherwise the paint caused by showing
    // the lane would be counted.
    const int before = lane->paintCount();
    rig.setPlayhead(KavrelDeckId::a, 4, true);
    QCoreApplication::processEvents();
    QCOMPARE(lane->paintCount(), before);
    rig.setPlayhead(KavrelDeckId::a, 4.02, true);
    // Painting goes through the event loop, hence the retrying compare. The 0.02 s step is 1.5 px
    // at 75 px per second, and it must cost exactly one paint.
    QTRY_COMPARE(lane->paintCount(), before + 1);
  }

  // A click maps x to time, 300 / 600 × 240 = 120. A drag past either end stays within the track:
  // x 700 gives 240 and x -50 gives 0.
  void stripeSeeksByTapDragAndAccessibility() {
    lane_view_test::Stripe s(240, 3.0);
    QTest::mouseClick(s.stripe, Qt::LeftButton, {}, QPoint(300, 20));
    QCOMPARE(s.seeks.back(), 120.0);
    QTest::mousePress(s.stripe, Qt::LeftButton, {}, QPoint(300, 20));
    QTest::mouseMove(s.stripe, QPoint(700, 20));
    QCOMPARE(s.seeks.back(), 240.0);
    QTest::mouseMove(s.stripe, QPoint(-50, 20));
    QCOMPARE(s.seeks.back(), 0.0);
    QTest::mouseRelease(s.stripe, Qt::LeftButton, {}, QPoint(-50, 20));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s.stripe);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Slider);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Track overview"));
    // Still 0:03 after the seeks above: a seek only calls back, and the playhead changes when new
    // content is set.
    QCOMPARE(a->text(QAccessible::Value), QStringLiteral("0:03 of 4:00"));
    QAccessibleActionInterface* actions = a->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->localizedActionDescription(QAccessibleActionInterface::decreaseAction()), QStringLiteral("0:00 of 4:00"));
    QCOMPARE(actions->localizedActionDescription(QAccessibleActionInterface::increaseAction()), QStringLiteral("0:08 of 4:00"));
    // Both actions step 5 s from the playhead at 3, not from the last seek: down gives -2, held at
    // 0, and up gives 8, not 5.
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    QCOMPARE(s.seeks.back(), 0.0);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    QCOMPARE(s.seeks.back(), 8.0);
  }

  // Zero, negative and NaN durations leave no scale to map x to a time, so clicks, hovering and
  // the slider role all drop out together.
  void stripeWithoutDurationIgnoresInput() {
    for (double duration : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
      lane_view_test::Stripe s(duration, 3.0);
      QTest::mouseClick(s.stripe, Qt::LeftButton, {}, QPoint(300, 20));
      QTest::mouseMove(s.stripe, QPoint(310, 20));
      QVERIFY(s.seeks.empty());
      QVERIFY(!s.stripe->pill());
      QCOMPARE(s.stripe->cursor().shape(), Qt::ArrowCursor);
      QVERIFY(QAccessible::queryAccessibleInterface(s.stripe)->role() != QAccessible::Slider);
      // Still painted: the waveform shows without a played part.
      const QImage shot = s.stripe->grab().toImage();
      QVERIFY(shot.pixel(300, 20) != (kavrel::design::KavrelDesign::of(s.stripe).p().background | 0xFF000000u));
    }
  }

  void stripeHoverPill() {
    lane_view_test::Stripe s(240, 3.0);
    // 60 / 600 = 0.1 of the track.
    QTest::mouseMove(s.stripe, QPoint(60, 20));  // 24 s: the first section
    QWidget* pill = s.stripe->pill();
    QVERIFY(pill);
    QCOMPARE(pill->objectName(), QStringLiteral("waveform_hover_section_pill"));
    QCOMPARE(pill->pos(), QPoint(8, 72));  // clamped to 8 from the left, 28 above the stripe
    QCOMPARE(*s.stripe->hoverFraction(), 0.1);
    // At the window's right edge the pill sits at screen width − 176.
    s.stripe->setGeometry(0, 100, 1440, 40);
    // This is close to 240 s, far behind the last section's end at 60 s, yet a pill is still
    // expected.
    QTest::mouseMove(s.stripe, QPoint(1439, 20));
    QCOMPARE(s.stripe->pill()->x(), 1440 - 176);
    QEvent leave(QEvent::Leave);
    // Sent directly, so the leave is handled before the checks; it must clear both the pill and
    // the hover fraction.
    QCoreApplication::sendEvent(s.stripe, &leave);
    QVERIFY(!s.stripe->pill());
    QVERIFY(!s.stripe->hoverFraction());
  }
};

KAVREL_TEST_SUITE(LaneViewTest)
#include "lane_view_test.moc"
