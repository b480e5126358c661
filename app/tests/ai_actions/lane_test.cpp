// The AI actions lane: the marker layout table, and a lane over the controller's own director
// with a loaded 360-s track on the logging stand-in engine, driven with the mouse: the hover
// delays, the move toward the popover, pinning, the outside tap, "Jump to" and a re-plan that drops
// the shown action.
#include <QtTest>

#include "deck_tools_rig.h"
#include "widgets/ai_actions/ai_action_popover.h"
#include "widgets/ai_actions/ai_actions_lane.h"
#include "widgets/modals/modal_kit.h"

using namespace kavrel::app;
using kavrel::app::test::click;
using kavrel::app::test::DeckToolsRig;
using kavrel::widgets::AiActionsLane;
using D = KavrelDeckId;

namespace lane_test {

std::vector<AiScheduledAction> actionsAt(const std::vector<double>& starts) {
  std::vector<AiScheduledAction> out;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    AiScheduledAction a;
    a.id = QStringLiteral("a%1").arg(i);
    a.startS = starts[i];
    a.endS = starts[i] + 4;
    out.push_back(a);
  }
  return out;
}

// A lane of deck A in a window 600 × 420; the lane's top at `laneTop`.
struct LaneRig : DeckToolsRig {
  explicit LaneRig(int laneTop = 300, bool loaded = true) {
    if (loaded) load(D::a, QStringLiteral("t1"), 360, 128);
    showWindow(QSize(600, 420));
    // The pointer starts well away from where the lane comes (the last test left it anywhere).
    QTest::mouseMove(window.get(), QPoint(5, 5));
    QApplication::processEvents();
    lane = new AiActionsLane(*controller, D::a, false, window.get());
    lane->setGeometry(20, laneTop, 520, lane->preferredHeight());
    lane->show();
    QApplication::processEvents();
  }
  QWidget* marker(int i) const { return lane->markers().at(static_cast<std::size_t>(i)); }
  QString markerId(int i) const;
  // Moves the pointer onto marker `i`, `dy` px from its middle.
  void hover(int i, int dy = 0) {
    QWidget* m = marker(i);
    QTest::mouseMove(m, QPoint(m->width() / 2, m->height() / 2 + dy));
    QApplication::processEvents();
  }
  void leaveLane() {
    QTest::mouseMove(window.get(), QPoint(5, 5));
    QApplication::processEvents();
  }
  AiActionsLane* lane = nullptr;
};

// Marker ids by their place: the marker's action is the one at the same index of the placements.
QString LaneRig::markerId(int i) const {
  const auto placed = AiActionsLane::layoutMarkers(lane->snapshot().actions, deck(D::a).durationS, lane->strip()->width(),
                                                   lane->markerWidth());
  return lane->snapshot().actions.at(placed.at(static_cast<std::size_t>(i)).first).id;
}

class LaneTest : public QObject {
  Q_OBJECT
 private slots:
  void markerLayout_data() {
    QTest::addColumn<std::vector<double>>("starts");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("width");
    QTest::addColumn<std::vector<double>>("lefts");
    QTest::addColumn<std::vector<int>>("shown");  // indices of the shown actions
    QTest::newRow("the example") << std::vector<double>{10, 12, 100, 200} << 240.0 << 300.0
                                 << std::vector<double>{2, 27, 113.5, 275} << std::vector<int>{0, 1, 2, 3};
    // Every further marker slides 25 px right; the last stays at 275 and pushes out 252.
    QTest::newRow("dense") << std::vector<double>{10, 12, 20, 30, 40, 50, 60, 70, 80, 90, 100, 230} << 240.0 << 300.0
                           << std::vector<double>{2, 27, 52, 77, 102, 127, 152, 177, 202, 227, 275}
                           << std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    // Markers that no longer fit before the end are left out.
    QTest::newRow("overflow") << std::vector<double>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 239} << 240.0
                              << 300.0 << std::vector<double>{113.5, 138.5, 163.5, 188.5, 213.5, 238.5, 275}
                              << std::vector<int>{0, 1, 2, 3, 4, 5, 11};
    QTest::newRow("one action at the end") << std::vector<double>{5} << 240.0 << 300.0 << std::vector<double>{275}
                                           << std::vector<int>{0};
    // An action that clamps to the right end gives way to the last one.
    QTest::newRow("late action gives way") << std::vector<double>{239, 240} << 240.0 << 300.0 << std::vector<double>{275}
                                           << std::vector<int>{1};
    QTest::newRow("lane no wider than a marker") << std::vector<double>{10} << 240.0 << 23.0 << std::vector<double>{}
                                                 << std::vector<int>{};
    QTest::newRow("no duration") << std::vector<double>{10} << 0.0 << 300.0 << std::vector<double>{} << std::vector<int>{};
    QTest::newRow("no actions") << std::vector<double>{} << 240.0 << 300.0 << std::vector<double>{} << std::vector<int>{};
  }
  void markerLayout() {
    QFETCH(std::vector<double>, starts);
    QFETCH(double, duration);
    QFETCH(double, width);
    QFETCH(std::vector<double>, lefts);
    QFETCH(std::vector<int>, shown);
    const auto placed = AiActionsLane::layoutMarkers(actionsAt(starts), duration, width, 23);
    std::vector<double> gotLefts;
    std::vector<int> gotShown;
    for (const auto& [i, left] : placed) {
      gotShown.push_back(static_cast<int>(i));
      gotLefts.push_back(left);
    }
    QCOMPARE(gotShown, shown);
    QCOMPARE(gotLefts, lefts);
  }

  void emptyDeckShowsTheDirectorsText() {
    LaneRig rig(300, false);
    QVERIFY(rig.lane->markers().empty());
    QVERIFY(!rig.lane->playheadX());
    QCOMPARE(rig.lane->objectName(), QStringLiteral("ai_actions_lane_A"));
    rig.controller->setAiActionLevel(KavrelAiActionLevel::balanced);
    QCOMPARE(rig.lane->statusText(), QStringLiteral("Load a track to map AI actions"));
    rig.controller->setAiActionLevel(KavrelAiActionLevel::off);
    QCOMPARE(rig.lane->statusText(), QStringLiteral("Manual mixing · AI Actions off"));
  }

  void markersFollowThePlanAndOnlyThePlayheadMoves() {
    LaneRig rig;
    QVERIFY2(rig.lane->markers().size() >= 3, qPrintable(rig.lane->statusText()));
    const auto& actions = rig.lane->snapshot().actions;
    // The mix-out is the plan's last action and sits at the right end.
    QCOMPARE(actions.back().kind, AiActionKind::mixOut);
    const double maxLeft = rig.lane->strip()->width() - rig.lane->markerWidth() - 2;
    QCOMPARE(rig.lane->markers().back()->objectName(), QStringLiteral("ai_marker_A_OUT"));
    QCOMPARE(rig.lane->markers().back()->x(), static_cast<int>(maxLeft));
    QVERIFY(rig.lane->markers().front()->objectName().startsWith(QStringLiteral("ai_marker_A_")));
    kavrel::design::KPressable* first = rig.lane->markers().front();
    QVERIFY2(first->semanticLabel().startsWith(QStringLiteral("Deck A ")) && first->semanticLabel().contains(QStringLiteral(" at ")),
             qPrintable(first->semanticLabel()));
    QCOMPARE(rig.lane->playheadX(), std::optional<double>(0.0));
    const int builds = rig.lane->markerBuilds();
    rig.controller->seekDeck(D::a, 90);
    rig.tick();
    QApplication::processEvents();
    QVERIFY(rig.lane->playheadX() && *rig.lane->playheadX() > 100);
    const double expected = 90.0 / 360 * rig.lane->strip()->width();
    QVERIFY(std::abs(*rig.lane->playheadX() - expected) < 0.01);
    // Only the statuses the seek passed change a marker; a second tick rebuilds nothing.
    const int afterSeek = rig.lane->markerBuilds();
    QVERIFY(afterSeek <= builds + 1);
    rig.tick();
    rig.tick();
    QCOMPARE(rig.lane->markerBuilds(), afterSeek);
  }

  void hoverMovesToAnotherMarkerAfterTheDelay() {
    LaneRig rig;
    rig.hover(0);
    QCOMPARE(rig.lane->shownActionId(), std::optional<QString>(rig.markerId(0)));
    QVERIFY(rig.lane->popover() && rig.lane->popover()->isVisible());
    QVERIFY(rig.lane->popoverAbove());
    QVERIFY(rig.lane->popover()->geometry().bottom() < rig.lane->y());
    rig.hover(1);
    // Not at once: 90 ms later.
    QCOMPARE(rig.lane->shownActionId(), std::optional<QString>(rig.markerId(0)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.lane->shownActionId(), std::optional<QString>(rig.markerId(1)), 1000);
    QVERIFY(!rig.lane->pinned());
  }

  void aQuickMoveTowardThePopoverKeepsIt() {
    LaneRig rig;
    rig.hover(0, 3);
    // Up by 3 px (toward the popover above) while crossing the next marker.
    rig.hover(1, 0);
    QTest::qWait(static_cast<int>(AiActionsLane::kShowDelayMs) + 60);
    QCOMPARE(rig.lane->shownActionId(), std::optional<QString>(rig.markerId(0)));
  }

  void leavingHidesUnlessReentered() {
    LaneRig rig;
    rig.hover(0);
    rig.leaveLane();
    QVERIFY(rig.lane->shownActionId());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.lane->shownActionId(), 1500);
    QVERIFY(!rig.lane->popover()->isVisible());
    rig.hover(0);
    rig.leaveLane();
    QTest::qWait(100);
    rig.hover(0);
    QTest::qWait(static_cast<int>(AiActionsLane::kHideDelayMs) + 80);
    QCOMPARE(rig.lane->shownActionId(), std::optional<QString>(rig.markerId(0)));
  }

  void aPinnedPopoverIgnoresHoverAndClosesOnPressOrOutsideTap() {
    LaneRig rig;
    rig.hover(0);
    click(rig.marker(0));
    QVERIFY(rig.lane->pinned());
    rig.hover(1);
    rig.leaveLane();
    QTest::qWait(static_cast<int>(AiActionsLane::kHideDelayMs) + 80);
    QCOMPARE(rig.lane->shownActionId(), std::optional<QString>(rig.markerId(0)));
    // The same marker again closes it.
    click(rig.marker(0));
    QVERIFY(!rig.lane->shownActionId());
    // A tap anywhere outside the lane and the popover closes it.
    click(rig.marker(1));
    QVERIFY(rig.lane->pinned());
    auto* elsewhere = new QWidget(rig.window.get());
    elsewhere->setGeometry(0, 0, 100, 100);
    elsewhere->show();
    QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(50, 50));
    QVERIFY(!rig.lane->shownActionId());
    // CLOSE closes a pinned popover too.
    click(rig.marker(1));
    const QString tag = aiActionKindTag(rig.lane->popover()->action()->kind);
    auto* close = rig.window->findChild<kavrel::widgets::ModalKey*>(QStringLiteral("ai_action_close_A_") + tag);
    QVERIFY(close);
    QCOMPARE(close->semanticLabel(), QStringLiteral("Close action details"));
    click(close);
    QVERIFY(!rig.lane->shownActionId());
  }

  void jumpToSeeksTheDeckAndCloses() {
    LaneRig rig;
    click(rig.marker(1));
    const AiScheduledAction action = *rig.lane->popover()->action();
    const QString tag = aiActionKindTag(action.kind);
    QVERIFY(rig.window->findChild<QWidget*>(QStringLiteral("ai_action_popover_region_A_") + tag));
    QVERIFY(rig.window->findChild<QWidget*>(QStringLiteral("ai_action_popover_A_") + tag));
    auto* seek = rig.window->findChild<kavrel::widgets::ModalKey*>(QStringLiteral("ai_action_seek_A_") + tag);
    QVERIFY(seek);
    QCOMPARE(seek->text(), QStringLiteral("Jump to ") + AiScheduledAction::formatTimestamp(action.startS));
    QCOMPARE(seek->semanticLabel(), QStringLiteral("Seek Deck A to ") + aiActionKindLabel(action.kind));
    rig.clearLogs();
    click(seek);
    QVERIFY2(rig.logged("seek(0," + QString::number(action.startS, 'g', 6).toStdString() + ")"), rig.engineLog().c_str());
    QCOMPARE(rig.deck(D::a).positionS, action.startS);
    QVERIFY(!rig.lane->shownActionId());
  }

  void aReplanDroppingTheShownActionClosesIt() {
    LaneRig rig;
    click(rig.marker(1));
    QVERIFY(rig.lane->shownActionId());
    // Another track: every id of the plan changes.
    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("t2"), 300));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.lane->shownActionId(), 1000);
    QVERIFY(!rig.lane->popover()->isVisible());
  }

  void aLaneNearTheTopOpensItsPopoverBelow() {
    LaneRig rig(40);
    rig.hover(0);
    QVERIFY(!rig.lane->popoverAbove());
    QVERIFY(rig.lane->popover()->y() >= rig.lane->geometry().bottom());
    QVERIFY(rig.lane->popover()->width() <= AiActionsLane::kPopoverMaxWidth);
  }
};

KAVREL_TEST_SUITE(LaneTest)

}  // namespace lane_test

#include "lane_test.moc"
