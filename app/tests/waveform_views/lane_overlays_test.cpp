// The overlay table of a lane: which markings exist and where, for the cases that go wrong.
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "widgets/waveform/lane_overlays.h"

using namespace kavrel::app;

namespace lane_overlays_test {

const std::set<KavrelOverlay> kAll{KavrelOverlay::beatgrid, KavrelOverlay::phrase, KavrelOverlay::cue,
                                   KavrelOverlay::loop,     KavrelOverlay::lyrics, KavrelOverlay::aiTransition};

LaneOverlayInputs inputs(double center, double span = 8, double bpm = 120, std::set<KavrelOverlay> overlays = kAll) {
  LaneOverlayInputs in;
  in.overlays = std::move(overlays);
  in.duration = 3000;
  in.bpm = bpm;
  in.view = WaveformView(TransportShade::playing, WaveformStyle::spectral3, center, span);
  return in;
}

// Fixed word widths: 10 px per character.
double tenPerChar(const QString& text, bool) { return 10.0 * text.size(); }

}  // namespace lane_overlays_test

class LaneOverlaysTest : public QObject {
  Q_OBJECT
 private slots:
  void nothingWithoutDurationOrSize() {
    using namespace lane_overlays_test;
    LaneOverlayInputs in = inputs(10);
    in.cues = {10};
    in.loop = {8, 12, 4, true};
    in.duration = 0;
    QVERIFY(computeLaneOverlays(in, 800, 100).empty());
    in.duration = 60;
    QVERIFY(computeLaneOverlays(in, 0, 100).empty());
    QVERIFY(!computeLaneOverlays(in, 800, 100).empty());
  }

  void beatGrid() {
    using namespace lane_overlays_test;
    // 120 BPM, 8 s centred on 10 s: beats 12..28 (6 s to 14 s); bars at the top.
    const auto grid = computeLaneOverlays(inputs(10, 8, 120, {KavrelOverlay::beatgrid}), 800, 100).ticks;
    QCOMPARE(grid.size(), std::size_t{17});
    QCOMPARE(grid.front().beat, 12);
    QCOMPARE(grid.back().beat, 28);
    QCOMPARE(grid.front().x, 0.0);
    QCOMPARE(grid.back().x, 800.0);
    for (const auto& tick : grid) QCOMPARE(tick.top, tick.beat % 4 == 0);
    // BPM 0 is read as 40: 1.5 s beats.
    const auto slow = computeLaneOverlays(inputs(10, 8, 0, {KavrelOverlay::beatgrid}), 800, 100).ticks;
    QCOMPARE(slow.front().beat, 4);
    QCOMPARE(slow.front().x, (6.0 - 6.0) / 8 * 800);
    QCOMPARE(slow.back().beat, 9);
    // The grid runs from 0 s: before the track no negative beats; past beat 2000 nothing.
    const auto start = computeLaneOverlays(inputs(0, 8, 120, {KavrelOverlay::beatgrid}), 800, 100).ticks;
    QCOMPARE(start.front().beat, 0);
    QCOMPARE(start.front().x, 400.0);
    QVERIFY(computeLaneOverlays(inputs(2000 * 60.0 / 128 + 10, 8, 128, {KavrelOverlay::beatgrid}), 800, 100).ticks.empty());
    const auto edge = computeLaneOverlays(inputs(2000 * 0.5, 8, 120, {KavrelOverlay::beatgrid}), 800, 100).ticks;
    QCOMPARE(edge.back().beat, 2000);
  }

  void phraseBandsAndBarMarkers() {
    using namespace lane_overlays_test;
    // 8 s over 800 px: 100 px per second, the window from 0 s.
    LaneOverlayInputs in = inputs(4, 8, 120, {KavrelOverlay::phrase});
    in.sections = {{QStringLiteral("INTRO"), 0.0, 0.1},   // 10 px: not drawn
                   {QStringLiteral("VERSE"), 1.0, 1.4},   // 40 px: band, no label
                   {QStringLiteral("Drop"), 2.0, 2.6},    // 60 px: labelled, not upper case
                   {QStringLiteral("DROP"), 3.0, 9.0}};   // clamped at the right edge
    const auto t = computeLaneOverlays(in, 800, 100);
    QCOMPARE(t.bands.size(), std::size_t{3});
    QCOMPARE(t.bands[0].colour, 0xFFE8A33Du);
    QVERIFY(!t.bands[0].labelled);
    QCOMPARE(t.bands[1].colour, 0xFF4BB884u);
    QVERIFY(t.bands[1].labelled);
    QCOMPARE(t.bands[2].colour, 0xFFE06D44u);
    QCOMPARE(t.bands[2].b, 800.0);
    QVERIFY(!computeLaneOverlays(in, 800, 15).bands[1].labelled);  // too low for a label
    // Bars 1, 5, 9 at 0, 8 and 16 s (120 BPM): B1 at x 0 is left out (under 4 px), B5 is off the lane.
    QVERIFY(t.bars.empty());
    LaneOverlayInputs later = inputs(3.95, 8, 120, {KavrelOverlay::phrase});
    const auto bars = computeLaneOverlays(later, 800, 100).bars;
    QCOMPARE(bars.size(), std::size_t{1});
    QCOMPARE(bars[0].bar, 1);
    QVERIFY(std::abs(bars[0].x - 5) < 1e-9);
    QVERIFY(!computeLaneOverlays(later, 800, 27).bars[0].labelled);
    // BPM 0 as 40: bar 5 at 24 s.
    const auto slow = computeLaneOverlays(inputs(24, 8, 0, {KavrelOverlay::phrase}), 800, 100).bars;
    QCOMPARE(slow.size(), std::size_t{1});
    QCOMPARE(slow[0].bar, 5);
  }

  void loopsAndCues() {
    using namespace lane_overlays_test;
    LaneOverlayInputs in = inputs(4, 8, 120, {KavrelOverlay::loop, KavrelOverlay::cue});
    in.loop = {-2, 3, 4, true};
    in.cues = {0.5, 1, 2, 3, 4, 5, 6, 20};
    const auto t = computeLaneOverlays(in, 800, 100);
    QCOMPARE(t.loop, std::make_optional(std::make_pair(0.0, 300.0)));
    QCOMPARE(t.cues.size(), std::size_t{7});  // 20 s is off the lane
    QCOMPARE(t.cues[6].colour, laneStemColours(false)[0]);
    QCOMPARE(t.cues[1].colour, laneStemColours(false)[1]);
    in.loop.active = false;
    QVERIFY(!computeLaneOverlays(in, 800, 100).loop);
    in.daylight = true;
    QCOMPARE(computeLaneOverlays(in, 800, 100).cues[0].colour, 0xFF675B12u);
  }

  void aiCurveIsTheSameOnEveryLane() {
    using namespace lane_overlays_test;
    LaneOverlayInputs a = inputs(30, 8, 128, {KavrelOverlay::aiTransition});
    LaneOverlayInputs b = inputs(170, 16, 90, {KavrelOverlay::aiTransition});
    a.mixPointLinkArmed = b.mixPointLinkArmed = true;
    a.mixTime = b.mixTime = 172.8;  // deck A 240 s × 0.72, on every lane
    const auto ta = computeLaneOverlays(a, 1000, 80), tb = computeLaneOverlays(b, 1000, 80);
    QVERIFY(ta.curve && tb.curve);
    QCOMPARE(*ta.curve, *tb.curve);
    QCOMPARE((*ta.curve)[0], std::make_pair(500.0, 76.0));
    QCOMPARE((*ta.curve)[3], std::make_pair(920.0, 6.0));
    QVERIFY(!ta.mixLine);  // off lane A's window
    QCOMPARE(*tb.mixLine, ((172.8 - 170) / 16 + 0.5) * 1000);
    b.mixPointLinkArmed = false;
    QVERIFY(!computeLaneOverlays(b, 1000, 80).mixLine);
  }

  void lyricWords() {
    using namespace lane_overlays_test;
    LaneOverlayInputs in = inputs(4, 8, 120, {});
    in.words = {{QStringLiteral("one"), 1.0, 1.2},     // x 100, 30 wide → ends 134
                {QStringLiteral("two"), 1.3, 1.5},     // x 130: would touch → skipped
                {QStringLiteral("three"), 1.39, 1.6},  // x 139: 4 px clear of "one"'s label → shown
                {QStringLiteral("four"), 7.95, 8.0}};  // x 795 > 800 − 12: skipped
    in.position = 1.45;
    QVERIFY(computeLaneOverlays(in, 800, 100, tenPerChar).words.empty());  // karaoke off
    in.lyricWordsShown = true;
    const auto t = computeLaneOverlays(in, 800, 100, tenPerChar);
    QCOMPARE(t.words.size(), std::size_t{2});
    QCOMPARE(t.words[0].text, QStringLiteral("one"));
    QVERIFY(t.words[0].active);  // within 0.3 s after its end
    QCOMPARE(t.words[1].text, QStringLiteral("three"));
    in.position = 1.55;
    QVERIFY(!computeLaneOverlays(in, 800, 100, tenPerChar).words[0].active);
    QVERIFY(computeLaneOverlays(in, 800, 33, tenPerChar).words.empty());
  }

  void signatureFollowsThePictureNotThePosition() {
    using namespace lane_overlays_test;
    LaneOverlayInputs in = inputs(10);
    in.cues = {1, 2};
    const LaneOverlayPainter base(in);
    LaneOverlayInputs moved = in;
    moved.position = 99;
    QVERIFY(!LaneOverlayPainter(moved).shouldRepaint(base));
    const auto changed = [&](auto edit) {
      LaneOverlayInputs next = in;
      edit(next);
      return LaneOverlayPainter(next).shouldRepaint(base);
    };
    QVERIFY(changed([](LaneOverlayInputs& n) { n.overlays.erase(KavrelOverlay::cue); }));
    QVERIFY(changed([](LaneOverlayInputs& n) { n.cues.push_back(3); }));
    QVERIFY(changed([](LaneOverlayInputs& n) { n.view = WaveformView(TransportShade::playing, WaveformStyle::spectral3, 10.02, 8); }));
    QVERIFY(changed([](LaneOverlayInputs& n) { n.loop.active = true; }));
    QVERIFY(changed([](LaneOverlayInputs& n) { n.trackKey = QStringLiteral("other"); }));
  }
};

KAVREL_TEST_SUITE(LaneOverlaysTest)
#include "lane_overlays_test.moc"
