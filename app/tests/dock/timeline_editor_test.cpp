// The TIMELINE body of the dock: each pad with the controller state and call it leads to, the
// transition planner asked again on every move, exit and overlap choice, values no pad offers, the
// staggered strip of planned tracks (hidden while nothing is planned, rebuilt only when the queue
// changes), harmonizing and bridging the queue to the decks, and the curve painter's geometry and
// drawing order.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <functional>

#include "dock_rig.h"
#include "widgets/dock/pad_tile.h"
#include "widgets/dock/timeline_editor_body.h"

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::PadTile;
using kavrel::widgets::TimelineTransitionEditorBody;
using kavrel::widgets::TransitionCurvePainter;

namespace dock_timeline_test {

QVariantMap key(QVariant beat, QVariant gain) {
  QVariantMap m;
  if (beat.isValid()) m.insert(QStringLiteral("beat"), beat);
  if (gain.isValid()) m.insert(QStringLiteral("gain"), gain);
  return m;
}

KavrelTrack track(const QString& id, const QString& camelot, double seconds = 200, double bpm = 120) {
  KavrelTrack t;
  t.id = id;
  t.title = id + QStringLiteral(" title");
  t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".wav");
  t.camelotKey = camelot;
  t.durationS = seconds;
  t.bpm = bpm;
  return t;
}

// The dock on the TIMELINE tab over the logging stand-in engine, with a transition planner that
// records each request and answers `plan`.
struct TimelineRig {
  TimelineRig() : stub("mix_full"), mix("mix_full"), dir("kavrel-timeline") {
    KavrelControllerOptions options;
    options.bindings.nativeLoader = stubLoader("mix_full");
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.dataFolder = QString::fromStdString(dir.path.string());
    options.neighbours = RecordingNeighbours::all(fakes);
    options.neighbours.director = director;
    kavrel::app::test::usePlannedSet(options);
    options.transitionPlanner = [this](const QVariantMap& request) {
      requests.push_back(request);
      return plan;
    };
    controller = std::make_unique<KavrelController>(std::move(options));
    pump = controller->telemetryHub().createPump();
    if (stub.ok()) {
      stub.setFrame(FrameBuilder().data());
      pump->debugTick(std::chrono::microseconds(0));
    }
    controller->setActiveDockTab(KavrelDockTab::timeline);
    window = std::make_unique<QWidget>();
    kavrel::design::KavrelDesign::install(window.get(), kavrel::design::KavrelPalette::obsidian(), 1.0);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new kavrel::widgets::PerformanceDock(*controller, false, window.get()));
    window->resize(1200, 420);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
    stub.clearLog();
    mix.clear();
    fakes->calls.clear();
    requests.clear();
  }
  ~TimelineRig() {
    window.reset();
    pump.reset();
    controller->dispose();
  }
  template <class W = QWidget>
  W* find(const QString& name) const {
    return findShown<W>(window.get(), name);
  }
  PadTile* pad(const QString& name) const { return find<PadTile>(name); }
  TimelineTransitionEditorBody* body() const {
    return find<TimelineTransitionEditorBody>(QStringLiteral("dock_timeline_editor_panel"));
  }
  void tap(const QString& name) {
    QWidget* w = find(name);
    QVERIFY2(w != nullptr, qPrintable(name));
    kavrel::app::test::click(w);
    QApplication::processEvents();
  }
  bool logged(const std::string& line) const {
    return (stub.log() + mix.log()).find(line + "\n") != std::string::npos;
  }
  QStringList litPads(const QString& prefix) const {
    QStringList out;
    for (PadTile* p : window->findChildren<PadTile*>())
      if (p->objectName().startsWith(prefix) && p->isVisibleTo(window.get()) && p->lit()) out << p->objectName();
    return out;
  }
  const KavrelControllerState& state() const { return controller->state(); }

  StubControl stub;
  kavrel::app::test::MixStub mix;
  kavrel::test_support::TempDir dir;
  std::shared_ptr<RecordingNeighbours> fakes = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<kavrel::app::test::RecordingDirector> director =
      std::make_shared<kavrel::app::test::RecordingDirector>(fakes);
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<QWidget> window;
  QVariantMap plan{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("engine_unavailable")}};
  std::vector<QVariantMap> requests;
};

class TimelineEditorTest : public QObject {
  Q_OBJECT
 private slots:
  void padsReachTheControllerAndReplan() {
    TimelineRig rig;
    QVERIFY(rig.body() != nullptr);
    // The initial choices: fit, EQ swap, echo, 8 bars.
    QCOMPARE(rig.litPads(QStringLiteral("dock_timeline_zoom_")), QStringList{QStringLiteral("dock_timeline_zoom_fit")});
    QCOMPARE(rig.litPads(QStringLiteral("dock_timeline_move_")), QStringList{QStringLiteral("dock_timeline_move_eq_swap")});
    QCOMPARE(rig.litPads(QStringLiteral("dock_timeline_exit_")), QStringList{QStringLiteral("dock_timeline_exit_echo")});
    QCOMPARE(rig.litPads(QStringLiteral("dock_timeline_overlap_")), QStringList{QStringLiteral("dock_timeline_overlap_8")});
    QCOMPARE(rig.pad(QStringLiteral("dock_timeline_move_phrase_blend"))->label(), mixMoveLabel(KavrelMixMove::phraseBlend));

    struct Row {
      const char* pad;
      const char* litPrefix;
      std::function<bool()> stored;
      // The request key and value the planner must see next; none when no plan is asked for.
      const char* requestKey;
      QVariant requestValue;
    };
    const KavrelControllerState& s = rig.state();
    const std::vector<Row> rows{
        {"dock_timeline_zoom_5", "dock_timeline_zoom_", [&] { return s.timelineZoomMinutes == 5; }, nullptr, {}},
        {"dock_timeline_zoom_fit", "dock_timeline_zoom_", [&] { return s.timelineZoomMinutes == 0; }, nullptr, {}},
        {"dock_timeline_move_drop_swap", "dock_timeline_move_", [&] { return s.mixMove == KavrelMixMove::dropSwap; }, "moveKind",
         QStringLiteral("drop_swap")},
        {"dock_timeline_move_tease", "dock_timeline_move_", [&] { return s.mixMove == KavrelMixMove::tease; }, "moveKind",
         QStringLiteral("tease")},
        {"dock_timeline_exit_wash", "dock_timeline_exit_", [&] { return s.exitFx == KavrelExitFx::wash; }, "exitFx",
         QStringLiteral("wash")},
        {"dock_timeline_exit_none", "dock_timeline_exit_", [&] { return s.exitFx == KavrelExitFx::none; }, "exitFx",
         QStringLiteral("none")},
        {"dock_timeline_overlap_16", "dock_timeline_overlap_", [&] { return s.transitionOverlapBars == 16; }, "overlapBars", 16},
        {"dock_timeline_overlap_4", "dock_timeline_overlap_", [&] { return s.transitionOverlapBars == 4; }, "overlapBars", 4},
    };
    for (const Row& row : rows) {
      rig.requests.clear();
      const QString name = QString::fromLatin1(row.pad);
      rig.tap(name);
      QVERIFY2(row.stored(), row.pad);
      QCOMPARE(rig.litPads(QString::fromLatin1(row.litPrefix)), QStringList{name});
      if (row.requestKey) {
        QCOMPARE(rig.requests.size(), std::size_t{1});
        QCOMPARE(rig.requests.front().value(QString::fromLatin1(row.requestKey)), row.requestValue);
      } else {
        QVERIFY2(rig.requests.empty(), row.pad);
      }
    }
    // An empty deck reads as 180 s in the request.
    rig.tap(QStringLiteral("dock_timeline_move_fade"));
    QCOMPARE(rig.requests.back().value(QStringLiteral("inDurationS")).toDouble(), 180.0);

    rig.tap(QStringLiteral("dock_timeline_copy_list_btn"));
    QCOMPARE(QGuiApplication::clipboard()->text(), rig.controller->buildFormattedTracklist());
    QVERIFY(rig.controller->statusNotice().value_or(QString()).startsWith(QStringLiteral("Copied ")));
  }

  void valuesNoPadOffersLightNothing() {
    TimelineRig rig;
    rig.controller->setTransitionOverlapBars(12);
    rig.controller->setTimelineZoomMinutes(7);
    QApplication::processEvents();
    QVERIFY(rig.litPads(QStringLiteral("dock_timeline_overlap_")).isEmpty());
    QVERIFY(rig.litPads(QStringLiteral("dock_timeline_zoom_")).isEmpty());
    // Overlaps outside 1..16 are clamped.
    rig.controller->setTransitionOverlapBars(40);
    QCOMPARE(rig.state().transitionOverlapBars, 16);
    rig.controller->setTransitionOverlapBars(0);
    QCOMPARE(rig.state().transitionOverlapBars, 1);
  }

  void trackStripStaggersAndHidesWhenEmpty() {
    TimelineRig rig;
    // Nothing planned: no strip, the moves row follows the top row directly.
    QVERIFY(rig.find(QStringLiteral("dock_timeline_slot_strip_scroller")) == nullptr);
    const QWidget* zoom = rig.pad(QStringLiteral("dock_timeline_zoom_fit"));
    const QWidget* fade = rig.pad(QStringLiteral("dock_timeline_move_fade"));
    const int zoomBottom = zoom->mapTo(rig.body(), QPoint(0, zoom->height())).y();
    const int movesTop = fade->mapTo(rig.body(), QPoint(0, 0)).y();
    QVERIFY2(movesTop - zoomBottom >= 6 && movesTop - zoomBottom <= 8, qPrintable(QString::number(movesTop - zoomBottom)));

    std::vector<KavrelTrack> planned{track(QStringLiteral("t1"), QStringLiteral("8A")),
                                     track(QStringLiteral("a much longer second title"), QStringLiteral("9A")),
                                     track(QStringLiteral("t3"), QStringLiteral("10B")), track(QStringLiteral("t4"), QStringLiteral("3B"))};
    kavrel::app::test::seedPlannedSet(*rig.controller, planned);
    rig.controller->setTimelineZoomMinutes(2);  // any notification
    auto* body = rig.body();
    const int builds = body->stripBuilds();
    QVERIFY(rig.find(QStringLiteral("dock_timeline_slot_strip_scroller")) != nullptr);
    auto* strip = body->slotStrip();
    QCOMPARE(strip->chipTexts().front(), QStringLiteral("#1 t1 title · 8A"));
    QCOMPARE(strip->chipTexts().at(2), QStringLiteral("#3 t3 title · 10B"));
    const auto& r = strip->chipRects();
    QCOMPARE(r.size(), std::size_t{4});
    for (std::size_t i = 0; i < r.size(); ++i) {
      // Even chips along the top, odd along the bottom, each later than the one before.
      QCOMPARE(r[i].top(), i % 2 == 0 ? 0.0 : 44.0 - 20.0);
      if (i > 0) QVERIFY(r[i].left() > r[i - 1].left());
      // No chip runs into the one before it in its lane, however long its title.
      if (i > 1) QVERIFY(r[i].left() >= r[i - 2].right());
    }
    // Restyles leave the strip alone; a change of the queue rebuilds it, once.
    rig.tap(QStringLiteral("dock_timeline_zoom_10"));
    QCOMPARE(body->stripBuilds(), builds);
    planned.pop_back();
    kavrel::app::test::seedPlannedSet(*rig.controller, planned);
    rig.controller->setTimelineZoomMinutes(5);
    QCOMPARE(body->stripBuilds(), builds + 1);
    QCOMPARE(strip->chipRects().size(), std::size_t{3});
  }

  void curveFollowsThePlan() {
    TimelineRig rig;
    auto* box = rig.body()->curveBox();
    // The planner's answer without an engine: nothing to draw.
    QVERIFY(box->painter().outgoing().isEmpty() && box->painter().incoming().isEmpty());
    const QVariantList out{key(0, 1), key(32, 0)};
    const QVariantList in{key(0, 0), key(32, 1)};
    rig.plan = {{QStringLiteral("ok"), true}, {QStringLiteral("outgoingKeys"), out}, {QStringLiteral("incomingKeys"), in}};
    const int before = box->repaints();
    rig.tap(QStringLiteral("dock_timeline_overlap_16"));
    QCOMPARE(box->painter().outgoing(), out);
    QCOMPARE(box->painter().incoming(), in);
    QCOMPARE(box->repaints(), before + 1);
    // The same lanes again do not repaint; a plan without lanes empties the box.
    rig.tap(QStringLiteral("dock_timeline_overlap_8"));
    QCOMPARE(box->repaints(), before + 1);
    rig.plan = {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("engine_unavailable")}};
    rig.tap(QStringLiteral("dock_timeline_exit_brake"));
    QVERIFY(box->painter().outgoing().isEmpty() && box->painter().incoming().isEmpty());
    QCOMPARE(box->repaints(), before + 2);
    // Arming the drop swap elsewhere changes the move: the plan is asked for again and the pad follows.
    rig.requests.clear();
    rig.controller->toggleDropSwap();
    QApplication::processEvents();
    QCOMPARE(rig.requests.size(), std::size_t{1});
    QCOMPARE(rig.requests.front().value(QStringLiteral("moveKind")).toString(), QStringLiteral("drop_swap"));
    QCOMPARE(rig.litPads(QStringLiteral("dock_timeline_move_")), QStringList{QStringLiteral("dock_timeline_move_drop_swap")});
  }

  void harmonizeReordersByKeyWithoutAnEngineAnswer() {
    TimelineRig rig;
    kavrel::app::test::seedPlannedSet(*rig.controller, {track(QStringLiteral("a"), QStringLiteral("8A")), track(QStringLiteral("b"), QStringLiteral("3B")),
                                                        track(QStringLiteral("c"), QStringLiteral("9A")), track(QStringLiteral("d"), QStringLiteral("4B"))});
    QCOMPARE(rig.controller->plannedHarmonicPercent(), 25);
    rig.tap(QStringLiteral("dock_timeline_harmonize_btn"));
    const QStringList order = kavrel::app::test::plannedIds(*rig.controller);
    // The harmonic polish: from 8A its neighbour 9A, then of the two equally far keys the earlier.
    QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("d")}));
    // Two of four links score 75 or more (9A after 8A, 4B after 3B).
    QCOMPARE(rig.controller->statusNotice().value_or(QString()),
             QStringLiteral("Camelot Harmonize: 50% Harmonic Match · Phrase-Aligned Transitions Updated"));
    QCOMPARE(rig.state().timelineHarmonicMatch, 0.5);
  }

  void performLiveBridgesTheFirstTwoTracks() {
    TimelineRig rig;
    // An empty timeline bridges nothing and says so.
    rig.controller->setLayoutMode(KavrelLayoutMode::stage);
    rig.tap(QStringLiteral("dock_timeline_perform_live_btn"));
    QVERIFY(!rig.controller->deck(KavrelDeckId::a).track);
    QCOMPARE(rig.state().layoutMode, KavrelLayoutMode::stage);

    kavrel::app::test::seedPlannedSet(*rig.controller, {track(QStringLiteral("a"), QStringLiteral("8A"), 300, 125),
                                                        track(QStringLiteral("b"), QStringLiteral("9A"))});
    rig.controller->setActiveSection(KavrelStudioSection::settings);
    rig.tap(QStringLiteral("dock_timeline_perform_live_btn"));
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).track->id, QStringLiteral("a"));
    QCOMPARE(rig.controller->deck(KavrelDeckId::b).track->id, QStringLiteral("b"));
    // 72 % of 300 s at 125 BPM: 216 s, 450 beats.
    QVERIFY2(rig.logged("arm_mix_point_link(0,1,450,0)"), (rig.stub.log() + rig.mix.log()).c_str());
    QCOMPARE(rig.state().layoutMode, KavrelLayoutMode::proBooth);
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::perform);
    QCOMPARE(rig.controller->statusNotice().value_or(QString()),
             QStringLiteral("Timeline Bridged Live → Decks A/B Armed with Mix Point Link"));
  }

  void curveGeometry_data() {
    QTest::addColumn<QVariantList>("keys");
    QTest::addColumn<QList<QPointF>>("points");
    // A 320 × 56 box: full gain at y 4, silence at y 52.
    QTest::newRow("empty lane draws nothing") << QVariantList{} << QList<QPointF>{};
    QTest::newRow("span is the last beat, list order kept")
        << QVariantList{key(0, 1), key(16, 0), key(8, 0.5), key(32, 0.5)}
        << QList<QPointF>{{0, 4}, {160, 52}, {80, 28}, {320, 28}};
    QTest::newRow("last point without beat spans 32 beats")
        << QVariantList{key(8, 1), key(QVariant(), 0)} << QList<QPointF>{{80, 4}, {0, 52}};
    QTest::newRow("last beat 0 spans 32 beats") << QVariantList{key(16, 1), key(0, 1)} << QList<QPointF>{{160, 4}, {0, 4}};
    QTest::newRow("beats outside the span clamp to the edges")
        << QVariantList{key(-4, 1), key(40, 1), key(16, 1)} << QList<QPointF>{{0, 4}, {320, 4}, {320, 4}};
    QTest::newRow("gain above 1 and missing gain are full height")
        << QVariantList{key(0, 3.5), key(16, QVariant())} << QList<QPointF>{{0, 4}, {320, 4}};
    QTest::newRow("negative gain is silence") << QVariantList{key(0, -1), key(16, 0)} << QList<QPointF>{{0, 52}, {320, 52}};
    QTest::newRow("entries that are not maps or numbers are skipped")
        << QVariantList{QStringLiteral("x"), key(QStringLiteral("a"), 1), key(4, QStringLiteral("loud")), key(8, 1), key(16, 0)}
        << QList<QPointF>{{160, 4}, {320, 52}};
  }

  void curveGeometry() {
    QFETCH(QVariantList, keys);
    QFETCH(QList<QPointF>, points);
    const std::vector<QPointF> got = TransitionCurvePainter::lanePoints(keys, QSizeF(320, 56));
    QCOMPARE(QList<QPointF>(got.begin(), got.end()), points);
  }

  void curvePainterDrawsBothLanesIncomingOnTop() {
    const QColor out(255, 0, 0), in(0, 0, 255);
    // Both lanes run flat at full gain over the same beats: the incoming lane is drawn last.
    const QVariantList flat{key(0, 1), key(32, 1)};
    const QVariantList falling{key(0, 1), key(32, 0)};
    auto render = [&](const QVariantList& o, const QVariantList& i) {
      QImage img(320, 56, QImage::Format_ARGB32);
      img.fill(Qt::black);
      QPainter p(&img);
      TransitionCurvePainter(o, i, out, in).paint(p, img.size());
      return img;
    };
    const QImage both = render(flat, flat);
    QCOMPARE(both.pixelColor(160, 4), in);
    QCOMPARE(both.pixelColor(160, 30), QColor(Qt::black));
    // A falling outgoing lane: mid-way it sits half down, in its own colour; nothing else is drawn.
    const QImage fall = render(falling, {});
    QCOMPARE(fall.pixelColor(160, 28), out);
    QCOMPARE(fall.pixelColor(160, 4), QColor(Qt::black));
    // Equal lanes and colours need no repaint; another list does.
    const TransitionCurvePainter a(flat, falling, out, in);
    QVERIFY(!TransitionCurvePainter(flat, falling, out, in).shouldRepaint(a));
    QVERIFY(TransitionCurvePainter(falling, falling, out, in).shouldRepaint(a));
  }
};

KAVREL_TEST_SUITE(TimelineEditorTest)

}  // namespace dock_timeline_test

#include "timeline_editor_test.moc"
