// The library row and the column header over the real pane: stars by pointer position, the
// crate menu, the load buttons, the layouts by width and the sortable labels.
#include <QAction>
#include <QMenu>
#include <QtTest>

#include "design/menu_text.h"
#include "browser_rig.h"
#include "crates/crate_curator_service.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/library_view_state.h"
#include "test_registry.h"
#include "widgets/library/library_kit.h"
#include "widgets/library/track_row.h"

using namespace kavrel::app;
using kavrel::app::test::BrowserRig;
using kavrel::widgets::library::TrackRow;
using kavrel::widgets::library::TrackRowLayout;

namespace track_row_test {

class TrackRowTest : public QObject {
  Q_OBJECT
 private slots:
  void stars_data() {
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("expected");
    QTest::newRow("left of the first star") << 0 << "left" << 1;
    QTest::newRow("on the current third") << 3 << "third" << 0;
    QTest::newRow("on the third of a two") << 2 << "third" << 3;
    QTest::newRow("past the fifth star") << 2 << "past" << 5;
  }
  // The pointer going down on the star group rates by its position.
  void stars() {
    QFETCH(int, current);
    QFETCH(QString, where);
    BrowserRig rig(test::numberedTracks(3));
    const KavrelTrack track = rig.track(QStringLiteral("t1"));
    if (current > 0) rig.store().setRating(track, current);
    rig.settle();
    QWidget* third = rig.find(QStringLiteral("track_row_star_t1_3"));
    QVERIFY(third);
    QWidget* group = third->parentWidget();
    const int y = group->height() / 2;
    const QPoint at = where == QLatin1String("left")    ? QPoint(0, y)
                      : where == QLatin1String("third") ? third->geometry().center()
                                                        : QPoint(group->width() - 1, y);
    QTest::mousePress(group, Qt::LeftButton, {}, at);
    QTest::mouseRelease(group, Qt::LeftButton, {}, at);
    QTEST(rig.store().ratingFor(track), "expected");
  }

  void starPressRule() {
    using kavrel::widgets::library::ratingForStarPress;
    QCOMPARE(ratingForStarPress(-5, 0), 1);
    QCOMPARE(ratingForStarPress(13.4, 0), 1);
    QCOMPARE(ratingForStarPress(13.5, 0), 2);
    QCOMPARE(ratingForStarPress(200, 5), 0);
  }

  void loadButtonsLoadTheirDeck() {
    BrowserRig rig(test::numberedTracks(3));
    rig.tap(QStringLiteral("track_row_load_a_t2"));
    QVERIFY(rig.controller->deck(KavrelDeckId::a).track);
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).track->id, QStringLiteral("t2"));
    QVERIFY(!rig.find(QStringLiteral("track_row_load_c_t2")));
    rig.controller->toggleFourDeck();
    rig.settle();
    rig.tap(QStringLiteral("track_row_load_d_t0"));
    QCOMPARE(rig.controller->deck(KavrelDeckId::d).track->id, QStringLiteral("t0"));
  }

  // "+ New Crate with this song" names the crate after the count and holds the track; the
  // button then counts the crate.
  void crateMenuNewCrate() {
    BrowserRig rig(test::numberedTracks(3));
    CrateCuratorService& crates = CrateCuratorService::of(*rig.controller);
    for (const char* name : {"Warmup", "Peak & Drive", "Closing"}) crates.createCrate(QString::fromLatin1(name));
    rig.settle();
    rig.tap(QStringLiteral("track_row_crate_t1"));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList texts;
    QAction* make = nullptr;
    for (QAction* action : menu->actions()) {
      texts << (action->isSeparator() ? QStringLiteral("--") : kavrel::design::shownMenuText(action));
      if (action->data().toString() == QLatin1String("new_with_track")) make = action;
    }
    // Every "&" reads as written, in the fixed entries and in a crate's own name.
    QCOMPARE(texts, (QStringList{"☐ Closing", "☐ Peak & Drive", "☐ Warmup", "--", "Select for Batch Sort", "+ New Crate with this song",
                                 "AI Crate Suggestions & Manager..."}));
    make->trigger();
    menu->close();
    rig.settle();
    const std::vector<DjCrate> all = crates.crates();
    const auto made = std::find_if(all.begin(), all.end(), [](const DjCrate& c) { return c.name == QLatin1String("Crate 4"); });
    QVERIFY(made != all.end());
    QVERIFY(crates.isTrackInCrate(made->id, rig.track(QStringLiteral("t1"))));
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("track_row_crate_t1"))->semanticLabel(),
             QStringLiteral("Sort Song 1 into crates"));
  }

  // Selecting for batch sort shows the bar; "+ New Crate" takes the selected tracks still in
  // the library and empties the selection.
  void batchBar() {
    BrowserRig rig(test::numberedTracks(3));
    CrateCuratorService& crates = CrateCuratorService::of(*rig.controller);
    crates.toggleTrackSelection(QStringLiteral("t0"));
    crates.toggleTrackSelection(QStringLiteral("gone"));
    rig.settle();
    QVERIFY(rig.find(QStringLiteral("batch_crate_sort_bar")));
    rig.tap(QStringLiteral("batch_crate_new"));
    QVERIFY(crates.selectedTrackIds().isEmpty());
    QCOMPARE(crates.crates().size(), std::size_t(1));
    QCOMPARE(crates.crates().front().name, QStringLiteral("Crate 1"));
    QCOMPARE(crates.tracksInCrate(crates.crates().front().id).size(), std::size_t(1));
    QVERIFY(!rig.find(QStringLiteral("batch_crate_sort_bar")));
  }

  void rebindRepaintsWhatChanged_data() {
    QTest::addColumn<QString>("change");
    for (const char* change : {"nothing", "rating", "note", "love", "crate", "highlight", "tempo", "key on air", "width"})
      QTest::newRow(change) << QString::fromLatin1(change);
  }
  // A shown row bound again (as a new view binds the rows in view) paints again when what it
  // shows changed since (the user's data about the track, the track or the row's own inputs), and
  // not when nothing did.
  void rebindRepaintsWhatChanged() {
    QFETCH(QString, change);
    BrowserRig rig(test::numberedTracks(3));
    TrackRow row(*rig.controller);
    kavrel::widgets::library::TrackRowInputs in;
    in.track = rig.track(QStringLiteral("t1"));
    in.deckA = QColor(0x3DA8E8);
    in.deckB = QColor(0xE8663D);
    in.wideTable = true;
    in.rowWidth = 900;
    row.resize(900, 40);
    row.bind(in);
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
    struct PaintCount final : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
      }
    } count;
    row.installEventFilter(&count);
    rig.settle();
    count.paints = 0;
    if (change == QLatin1String("rating")) rig.store().setRating(in.track, 4);
    else if (change == QLatin1String("note")) rig.store().setNotes(in.track, QStringLiteral("peak vocal"));
    else if (change == QLatin1String("love")) rig.store().toggleFavorite(in.track);
    else if (change == QLatin1String("crate")) CrateCuratorService::of(*rig.controller).createCrate(QStringLiteral("Warmup"), {{}, {}, {in.track}});
    else if (change == QLatin1String("highlight")) in.highlighted = true;
    else if (change == QLatin1String("tempo")) in.track.bpm += 1;
    else if (change == QLatin1String("key on air")) in.referenceKey = QStringLiteral("8A");
    else if (change == QLatin1String("width")) in.rowWidth = 700;
    rig.settle();
    count.paints = 0;
    row.bind(in);
    rig.settle();
    QCOMPARE(count.paints > 0, change != QLatin1String("nothing"));
  }

  void layoutByWidth() {
    using kavrel::widgets::library::trackRowLayoutFor;
    QCOMPARE(trackRowLayoutFor(459, true), TrackRowLayout::narrow);
    QCOMPARE(trackRowLayoutFor(617, true), TrackRowLayout::medium);
    QCOMPARE(trackRowLayoutFor(618, true), TrackRowLayout::wide);
    QCOMPARE(trackRowLayoutFor(900, false), TrackRowLayout::medium);
  }

  // The badges tell skips, the drive and the analysis: a one-star track, a do-not-play note and
  // a track on a mounted volume.
  void skipAndVolumeFacts() {
    std::vector<KavrelTrack> tracks = test::numberedTracks(3);
    tracks[2].assetPath = QStringLiteral("/media/dj/GIG/t2.mp3");
    BrowserRig rig(tracks);
    rig.store().setRating(rig.track(QStringLiteral("t0")), 1);
    rig.store().setNotes(rig.track(QStringLiteral("t1")), QStringLiteral("do not play before midnight"));
    rig.settle();
    QVERIFY(rig.store().isExcludedFromAiSets(rig.track(QStringLiteral("t0"))));
    QVERIFY(rig.store().isExcludedFromAiSets(rig.track(QStringLiteral("t1"))));
    // The row renders both without fault; the note button says a note is there.
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("track_row_note_t1"))->semanticLabel(),
             QStringLiteral("Edit DJ note for Song 1"));
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("track_row_note_t0"))->semanticLabel(),
             QStringLiteral("Add DJ note for Song 0"));
  }

  // "BPM" twice from the title sort: descending, then ascending, shown on the label.
  void headerSortsByColumn() {
    BrowserRig rig(test::numberedTracks(3));
    rig.controller->libraryView().setSort(LibrarySortColumn::title);
    rig.settle();
    rig.tap(QStringLiteral("crate_col_sort_bpm"));
    QCOMPARE(rig.controller->libraryView().sortColumn(), LibrarySortColumn::bpm);
    QCOMPARE(rig.find(QStringLiteral("crate_col_sort_bpm"))->accessibleDescription(), QStringLiteral("BPM ↓"));
    rig.tap(QStringLiteral("crate_col_sort_bpm"));
    QCOMPARE(rig.find(QStringLiteral("crate_col_sort_bpm"))->accessibleDescription(), QStringLiteral("BPM ↑"));
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("crate_col_sort_bpm"))->semanticLabel(),
             QStringLiteral("Sort by BPM"));
  }
};

const test::RegisterSuite<TrackRowTest> registered;

}  // namespace track_row_test

#include "track_row_test.moc"
