// The NEXT tab: the ranking against the reference deck with the key-match and BPM-window filters
// (driven through the tiles), the card keys that queue and load, the mode, fresh-plan and drawer
// tiles, and the card list that keys only the rows in view.
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "copilot/assistance_copilot_service.h"
#include "controller/controller_catalog.h"
#include "dock_rig.h"
#include "planned_set_seed.h"
#include "widgets/dock/next_picks_body.h"
#include "widgets/dock/pad_tile.h"

using namespace kavrel::app;
using kavrel::app::test::DockRig;
using kavrel::widgets::NextPicksDockBody;
using kavrel::widgets::NextPicksList;
using kavrel::widgets::PadTile;

namespace dock_next_picks_test {

// Small made-up libraries are ranked against a track loaded on a deck, and the resulting ids are
// compared with lists worked out by hand. Filters are changed through the tiles or directly on the
// controller, and the order is read from the list widget, from rankedNextPicks, or from both. The
// helpers reduce tracks to ids so that expectations stay readable. body() and shown() work only
// while the NEXT tab is active, so tests switch to it before using them.
KavrelTrack track(const QString& id, double bpm, const QString& key, const QString& genre = QStringLiteral("House")) {
  KavrelTrack t;
  t.id = id;
  t.title = id.toUpper();
  t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".wav");
  t.durationS = 240;
  t.bpm = bpm;
  t.camelotKey = key;
  t.genre = genre;
  return t;
}

// The reference track (8A at 124 BPM) and one track per rule of the ranking.
void fillLibrary(DockRig& rig) {
  // The order is part of the fixture: tests pick tracks by index, 0 for ref, 2 for same, 3 for
  // near, 5 for far and 6 for nobpm. Ties in the ranking also fall back to it.
  rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{
      track(QStringLiteral("ref"), 124, QStringLiteral("8A")),      // the reference deck's own track
      track(QStringLiteral("clash"), 124, QStringLiteral("3B")),    // 40: key incompatible
      track(QStringLiteral("same"), 124, QStringLiteral("8A")),     // 50 + 40
      track(QStringLiteral("near"), 126, QStringLiteral("9A")),     // 50 + 30
      track(QStringLiteral("starred"), 130, QStringLiteral("7A")),  // 50 + 0 + 5 x 5
      track(QStringLiteral("far"), 140, QStringLiteral("8B")),      // 50, 16 BPM away
      track(QStringLiteral("nobpm"), 0, QStringLiteral("8A")),      // 50, BPM unknown
  });
  // Five stars lift this track to 75, behind near at 80 and well ahead of clash at 40.
  rig.controller->catalog().setCatalogRating(QStringLiteral("starred"), 5);
}

QStringList ids(const std::vector<KavrelTrack>& tracks) {
  QStringList out;
  for (const KavrelTrack& t : tracks) out << t.id;
  return out;
}

// The cast gives null while another tab's body is up.
NextPicksDockBody* body(DockRig& rig) { return qobject_cast<NextPicksDockBody*>(rig.dock->body()); }

// Reads the tracks the list holds, including rows scrolled out of view that have no keys.
QStringList shown(DockRig& rig) { return ids(body(rig)->list()->tracks()); }

PadTile* tile(DockRig& rig, const QString& name) { return rig.find<PadTile>(name); }

class NextPicksTest : public QObject {
  Q_OBJECT
 private slots:
  void filterTilesNarrowTheRanking_data() {
    QTest::addColumn<QStringList>("taps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("litBpmTile");
    // clash drops out by key and far by distance, 16 against a window of 8. nobpm is missing from
    // all these rows although its key fits: a track without a BPM passes no window while the
    // reference has one.
    QTest::newRow("start: key match on, ±8") << QStringList{} << QStringList{"same", "near", "starred"} << "8";
    // With the key filter off, clash still scores only 40, so it joins at the end.
    QTest::newRow("key match off lets the clash in")
        << QStringList{"next_picks_key_match_btn"} << QStringList{"same", "near", "starred", "clash"} << "8";
    // The window includes its edge: far is 140 - 124 = 16 away and gets in, last with 50.
    QTest::newRow("±16 reaches the far track")
        << QStringList{"next_picks_bpm_16_btn"} << QStringList{"same", "near", "starred", "far"} << "16";
    // starred is 6 BPM away and falls outside; near, at 2, stays.
    QTest::newRow("±4 leaves the starred one out")
        << QStringList{"next_picks_bpm_4_btn"} << QStringList{"same", "near"} << "4";
    QTest::newRow("key match off and back on")
        << QStringList{"next_picks_key_match_btn", "next_picks_key_match_btn"} << QStringList{"same", "near", "starred"}
        << "8";
  }

  void filterTilesNarrowTheRanking() {
    QFETCH(QStringList, taps);
    QFETCH(QStringList, expected);
    QFETCH(QString, litBpmTile);
    DockRig rig;
    fillLibrary(rig);
    // Index 0 is ref, so deck A becomes the reference with 8A at 124.
    rig.controller->loadTrack(KavrelDeckId::a, rig.controller->catalog().crateTracks()[0]);
    rig.controller->setActiveDockTab(KavrelDockTab::next);
    QVERIFY(body(rig) != nullptr);
    for (const QString& name : taps) rig.tap(name);
    QCOMPARE(shown(rig), expected);
    // The widget and the controller must agree, or the cards would show another order than the one
    // the controller ranks by.
    QCOMPARE(ids(rig.controller->rankedNextPicks()), expected);
    for (const char* w : {"4", "8", "16"})
      QCOMPARE(tile(rig, QStringLiteral("next_picks_bpm_%1_btn").arg(QLatin1String(w)))->lit(), litBpmTile == QLatin1String(w));
    // Label and light are checked against the state, so the rows that turn key match off cover the
    // other wording too.
    const bool keyMatch = rig.state().nextPicksHarmonicOnly;
    QCOMPARE(tile(rig, QStringLiteral("next_picks_key_match_btn"))->lit(), keyMatch);
    QCOMPARE(tile(rig, QStringLiteral("next_picks_key_match_btn"))->label(),
             keyMatch ? QStringLiteral("KEY MATCH ON") : QStringLiteral("KEY MATCH OFF"));
  }

  void referenceDeckAndEdges() {
    DockRig rig;
    fillLibrary(rig);
    rig.controller->setActiveDockTab(KavrelDockTab::next);
    // No deck tells a key or a BPM: every track, by stars only, the rest in library order.
    QCOMPARE(shown(rig), (QStringList{"starred", "ref", "clash", "same", "near", "far", "nobpm"}));
    // Deck B playing alone is the reference: its own track is left out and the others rank by it.
    rig.controller->loadTrack(KavrelDeckId::b, rig.controller->catalog().crateTracks()[5]);  // far: 8B at 140
    // Loading is not enough here: deck B has to be playing, with A stopped, to become the
    // reference.
    rig.controller->togglePlayPause(KavrelDeckId::b);
    QVERIFY(rig.controller->deck(KavrelDeckId::b).isPlaying);
    // nullopt leaves the key filter as it is; only the window changes.
    rig.controller->setNextPicksFilters(16.0, std::nullopt);
    // Against 8B at 140, ref and same are exactly 16 away and tie, so library order decides. near
    // and starred are closer in BPM, but 9A and 7A do not match 8B.
    QCOMPARE(shown(rig), (QStringList{"ref", "same"}));
    // Deck A playing too: A is the reference again.
    rig.controller->loadTrack(KavrelDeckId::a, rig.controller->catalog().crateTracks()[2]);
    rig.controller->togglePlayPause(KavrelDeckId::a);
    // Only the reference deck's own track is left out: same is gone, while far is listed although
    // deck B is playing it.
    QCOMPARE(shown(rig), (QStringList{"ref", "near", "starred", "far"}));
    // The window stays within 2..24 and ignores a value that is not a number.
    rig.controller->setNextPicksFilters(1.0, std::nullopt);
    QCOMPARE(rig.state().nextPicksBpmWindow, 2.0);
    rig.controller->setNextPicksFilters(std::nan(""), std::nullopt);
    // The window keeps the 2 from the call before, so a NaN neither resets it nor gets stored.
    QCOMPARE(rig.state().nextPicksBpmWindow, 2.0);
    rig.controller->setNextPicksFilters(99.0, std::nullopt);
    QCOMPARE(rig.state().nextPicksBpmWindow, 24.0);
    // 24 belongs to none of the tiles, and the nearest one must not light up for it.
    QVERIFY(!tile(rig, QStringLiteral("next_picks_bpm_16_btn"))->lit());
    // An unusable BPM reads as a dash.
    QCOMPARE(NextPicksList::detailLine(rig.controller->catalog().crateTracks()[6]), QStringLiteral("— · 8A · House"));
    // A usable BPM is written with two decimals.
    QCOMPARE(NextPicksList::detailLine(rig.controller->catalog().crateTracks()[3]), QStringLiteral("126.00 · 9A · House"));
    // A library holding only the reference track: the tiles and no cards.
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{rig.controller->catalog().crateTracks()[2]});
    rig.controller->setNextPicksFilters(8.0, std::nullopt);
    // The one track left is the one on deck A, and the reference never recommends itself.
    QVERIFY(shown(rig).isEmpty());
    // The list is as tall as its rows, so without rows it takes no space.
    QCOMPARE(body(rig)->list()->height(), 0);
    QVERIFY(tile(rig, QStringLiteral("next_picks_fresh_btn")) != nullptr);
  }

  void keyCompatibilityWrapsAroundTheWheel() {
    DockRig rig;
    // All share 124 BPM, so the key alone decides who stays. From 12A the neighbours are 1A, where
    // the wheel wraps, 11A, and 12B with the same number and the other letter. 1B and 11B change
    // both number and letter, 2A is two steps away, and "Am" and the empty key are no wheel
    // positions.
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{track("ref", 124, "12A"), track("w1A", 124, "1A"),   track("w1B", 124, "1B"),
                                track("w11B", 124, "11B"), track("w12B", 124, "12B"), track("w11A", 124, "11A"),
                                track("w2A", 124, "2A"),   track("bad", 124, "Am"),   track("none", 124, "")});
    rig.controller->loadTrack(KavrelDeckId::a, rig.controller->catalog().crateTracks()[0]);
    // The three matches tie and so keep their library order. The controller is asked directly,
    // which needs no NEXT tab.
    QCOMPARE(ids(rig.controller->rankedNextPicks()), (QStringList{"w1A", "w12B", "w11A"}));
  }

  void cardKeysQueueAndLoad() {
    auto planner = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    // The scripted refusal gives the test a standing failure, so that queueing a card by hand can
    // be seen to clear it.
    planner->failure = SetPlanFailed{QStringLiteral("E_NO_FIT"), QStringLiteral("No track fits the brief")};
    DockRig rig("mix_full", false, QSize(1200, 320), kavrel::app::test::withPlannedSet(planner));
    fillLibrary(rig);
    rig.controller->loadTrack(KavrelDeckId::a, rig.controller->catalog().crateTracks()[0]);
    rig.controller->setActiveDockTab(KavrelDockTab::next);
    // A refused plan leaves the queue empty and the failure standing.
    rig.controller->planFreshSet();
    QVERIFY(rig.controller->neighbours().autoDj->plannerFailure());
    QVERIFY(rig.controller->plannedSetQueue().empty());
    // Zeroed here so that the count of 2 further down covers just the two cards queued next.
    rig.fakes->transitionPlans = 0;
    rig.tap(QStringLiteral("next_pick_set_near"));
    QCOMPARE(kavrel::app::test::plannedIds(*rig.controller), QStringList{"near"});
    // Queueing a track by hand withdraws the planner's failure.
    QCOMPARE(rig.controller->neighbours().autoDj->plannerFailure(), std::nullopt);
    // The notice quotes the title, which track() makes from the id in capitals, and the place in
    // the queue.
    QCOMPARE(rig.controller->statusNotice(), std::optional<QString>(QStringLiteral("Added \"NEAR\" to AI Set Queue (#1)")));
    rig.tap(QStringLiteral("next_pick_set_same"));
    QCOMPARE(kavrel::app::test::plannedIds(*rig.controller), (QStringList{"near", "same"}));
    QCOMPARE(rig.controller->statusNotice(), std::optional<QString>(QStringLiteral("Added \"SAME\" to AI Set Queue (#2)")));
    // One transition plan for each track queued.
    QCOMPARE(rig.fakes->transitionPlans, 2);

    // Deck A still holds ref, so loading B leaves the reference alone and the cards tapped next
    // are still there.
    rig.tap(QStringLiteral("next_pick_load_b_starred"));
    QCOMPARE(rig.controller->deck(KavrelDeckId::b).track->id, QStringLiteral("starred"));
    // Loading onto the reference deck re-ranks against the new track and drops it from the list.
    rig.tap(QStringLiteral("next_pick_load_a_same"));
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).track->id, QStringLiteral("same"));
    QVERIFY(!shown(rig).contains(QStringLiteral("same")));
    QVERIFY(shown(rig).contains(QStringLiteral("ref")));
    // The row's keys must go with its track; a key left behind would load a track no longer
    // listed.
    QVERIFY(rig.find(QStringLiteral("next_pick_load_a_same")) == nullptr);
    QVERIFY(rig.find(QStringLiteral("next_pick_load_a_ref")) != nullptr);
    // No card key is ever lit.
    for (PadTile* t : body(rig)->list()->findChildren<PadTile*>()) QVERIFY(!t->lit());
  }

  void modeFreshAndDrawerTiles() {
    auto planner = std::make_shared<kavrel::app::test::ScriptedSetPlanPort>();
    DockRig rig("mix_full", false, QSize(1200, 320), kavrel::app::test::withPlannedSet(planner));
    rig.controller->setActiveDockTab(KavrelDockTab::next);
    auto lit = [&](const char* mode) { return tile(rig, QStringLiteral("next_picks_mode_%1_btn").arg(QLatin1String(mode)))->lit(); };
    QCOMPARE(tile(rig, QStringLiteral("next_picks_mode_fullAi_btn"))->label(), QStringLiteral("2 · FULL AI"));
    QVERIFY(lit("coPilot") && !lit("manual") && !lit("fullAi"));
    // A track on deck A: full AI has something to play (with nothing, AUTO stays off).
    KavrelTrack onA;
    onA.id = QStringLiteral("a1");
    onA.title = QStringLiteral("One");
    onA.assetPath = QStringLiteral("/music/a1.wav");
    onA.durationS = 240;
    // Loaded before the tap on FULL AI, since AUTO stays off when there is nothing to play.
    rig.controller->loadTrack(KavrelDeckId::a, onA);
    rig.tap(QStringLiteral("next_picks_mode_fullAi_btn"));
    QVERIFY(rig.state().autoDjOn);
    QVERIFY(lit("fullAi") && !lit("coPilot"));
    // The current mode again changes nothing.
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
    QCOMPARE(coPilot.mode, AssistanceMode::fullAi);
    // Attached after the first switch to full AI, so it counts only what the repeated tap causes.
    QSignalSpy modeChanges(&coPilot, &AssistanceCoPilotService::changed);
    rig.tap(QStringLiteral("next_picks_mode_fullAi_btn"));
    QCOMPARE(modeChanges.count(), 0);
    QCOMPARE(coPilot.mode, AssistanceMode::fullAi);
    QVERIFY(rig.state().autoDjOn);
    rig.tap(QStringLiteral("next_picks_mode_manual_btn"));
    QVERIFY(!rig.state().autoDjOn);
    QVERIFY(lit("manual"));
    rig.tap(QStringLiteral("next_picks_mode_coPilot_btn"));
    // Co-pilot does not bring AUTO back after manual has switched it off.
    QVERIFY(!rig.state().autoDjOn);
    QCOMPARE(coPilot.mode, AssistanceMode::coPilot);

    // A fresh set, asked for: the planner moves to its next seed and plans the library.
    fillLibrary(rig);
    // Read before the tap, because the fresh plan moves the session on to the next seed.
    const std::int64_t seed = kavrel::app::test::plannedSetOf(*rig.controller).planner().session().seed;
    // The mode changes above may have left entries behind; with all three records emptied, the
    // checks below see the fresh tap alone.
    rig.fakes->calls.clear();
    rig.fakes->transitionPlans = 0;
    planner->requests.clear();
    rig.tap(QStringLiteral("next_picks_fresh_btn"));
    QCOMPARE(planner->requests.size(), std::size_t{1});
    // The request must already carry the new seed, so the seed advances before planning rather
    // than after it.
    QCOMPARE(planner->requests.front().seed, seed + 1);
    QVERIFY(!rig.controller->plannedSetQueue().empty());
    QVERIFY(rig.fakes->calls.isEmpty());
    QCOMPARE(rig.fakes->transitionPlans, 1);
    // Asking for a fresh set is a one-off action, so its tile does not stay lit.
    QVERIFY(!tile(rig, QStringLiteral("next_picks_fresh_btn"))->lit());

    QVERIFY(!tile(rig, QStringLiteral("next_picks_split_drawer_btn"))->lit());
    rig.tap(QStringLiteral("next_picks_split_drawer_btn"));
    QVERIFY(rig.controller->libraryView().showCoPilotSplit());
    QVERIFY(tile(rig, QStringLiteral("next_picks_split_drawer_btn"))->lit());
  }

  void onlyRowsInViewHaveKeys_data() {
    // The two rows differ in who scrolls: the dock's body column, or the list's own area when the
    // dock is embedded.
    QTest::addColumn<bool>("embedded");
    QTest::newRow("dock body scrolls") << false;
    QTest::newRow("embedded dock: the list scrolls") << true;
  }

  void onlyRowsInViewHaveKeys() {
    QFETCH(bool, embedded);
    DockRig rig("mix_full", embedded);
    std::vector<KavrelTrack> library;
    // The 400 tracks share one key and BPM and no deck is loaded, so nothing is filtered and the
    // list keeps library order: row 399 is t399.
    for (int i = 0; i < 400; ++i)
      library.push_back(track(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), 124, QStringLiteral("8A")));
    rig.controller->catalog().replaceTracks(library);
    rig.controller->setActiveDockTab(KavrelDockTab::next);
    QApplication::processEvents();
    QCOMPARE(body(rig)->scrollsOnItsOwn(), embedded);
    if (embedded) QVERIFY(rig.dock->height() < 400);
    NextPicksList* list = body(rig)->list();
    QCOMPARE(list->tracks().size(), std::size_t{400});
    // The list takes its full height although few rows have keys; that gives the scroll bar its
    // range and each row a fixed place.
    QCOMPARE(list->height(), 400 * NextPicksList::kRowHeight);
    std::vector<int> rows = list->keyedRows();
    QVERIFY(!rows.empty());
    QCOMPARE(rows.front(), 0);
    QVERIFY2(rows.size() < 20, qPrintable(QString::number(rows.size())));
    // findChildren also counts hidden tiles, so spare ones kept for reuse are in this baseline.
    const qsizetype tilesBefore = list->findChildren<PadTile*>().size();

    // Scrolled to the end: the last rows have their keys, the first ones lost theirs, and the
    // keys were reused rather than made anew.
    QAbstractScrollArea* area = nullptr;
    // Climbs from the list to the nearest scroll area that has something to scroll. One without
    // range is passed over, so the same search serves the plain and the embedded dock.
    for (QWidget* w = list->parentWidget(); w && !area; w = w->parentWidget()) {
      auto* a = qobject_cast<QAbstractScrollArea*>(w);
      if (a && a->verticalScrollBar()->maximum() > 0) area = a;
    }
    QVERIFY(area != nullptr);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    rows = list->keyedRows();
    QCOMPARE(rows.back(), 399);
    QVERIFY(rows.front() > 300);
    // A card has three tiles: set, load A and load B. The bound leaves room for kOverscanRows + 1
    // further cards; making new tiles for each row passed on the way would go far beyond it.
    QVERIFY(list->findChildren<PadTile*>().size() <= tilesBefore + 3 * (NextPicksList::kOverscanRows + 1));
    // A reused key must act for the row it now stands on, not for the one it was first made for.
    rig.tap(QStringLiteral("next_pick_load_b_t399"));
    QCOMPARE(rig.controller->deck(KavrelDeckId::b).track->id, QStringLiteral("t399"));
  }
};

KAVREL_TEST_SUITE(NextPicksTest)

}  // namespace dock_next_picks_test

#include "next_picks_test.moc"
