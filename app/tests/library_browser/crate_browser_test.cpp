// The library pane over the real controller: the width rule, the search debounce, the rebuild
// sources, the empty states, the drive pills and the lazily built track list.
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../library/click_track.h"
#include "../library/test_music_root.h"
#include "browser_rig.h"
#include "controller/library_analysis_service.h"
#include "controller/controller_catalog.h"
#include "hardware/hardware_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "widgets/library/track_inspector_panel.h"
#include "library/view/library_view_cache.h"
#include "library/view/library_view_state.h"
#include "test_registry.h"
#include "widgets/library/crate_track_list.h"
#include "widgets/library/track_row.h"

using namespace kavrel::app;
using kavrel::app::test::BrowserRig;
using kavrel::widgets::library::CrateBrowserLayout;
using kavrel::widgets::library::CrateTrackList;
using kavrel::widgets::library::TrackRow;

namespace crate_browser_test {

class CrateBrowserTest : public QObject {
  Q_OBJECT
 private slots:
  void widthRule_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<bool>("split");
    QTest::addColumn<bool>("sidebar");
    QTest::addColumn<bool>("inspector");
    QTest::addColumn<bool>("coPilot");
    QTest::addColumn<double>("tableWidth");
    QTest::addColumn<bool>("wideTable");
    QTest::newRow("full view at 899") << 899 << false << true << false << false << false << false << 899.0 << true;
    QTest::newRow("full view at 900") << 900 << false << true << false << true << true << false << 420.0 << false;
    QTest::newRow("full view and split at 980") << 980 << false << true << true << true << false << true << 426.0 << false;
    QTest::newRow("split alone at 1000") << 1000 << false << false << true << false << false << true << 645.0 << true;
    QTest::newRow("split alone at 979") << 979 << false << false << true << false << false << false << 979.0 << true;
    QTest::newRow("compact ignores both") << 1400 << true << true << true << false << false << false << 1400.0 << true;
  }
  // Real panes at each width: the keyed side panes are there exactly when the rule says.
  void widthRule() {
    QFETCH(int, width);
    QFETCH(bool, compact);
    QFETCH(bool, expanded);
    QFETCH(bool, split);
    BrowserRig rig(test::numberedTracks(5), QSize(width, 600), compact);
    if (expanded) rig.controller->hardware().toggleLibraryExpanded();
    if (split) rig.controller->libraryView().setShowCoPilotSplit(true);
    rig.settle();
    const CrateBrowserLayout& l = rig.browser->layoutState();
    QTEST(l.sidebar, "sidebar");
    QTEST(l.inlineInspector, "inspector");
    QTEST(l.coPilot, "coPilot");
    QTEST(l.tableWidth, "tableWidth");
    QTEST(l.wideTable, "wideTable");
    QFETCH(bool, sidebar);
    QFETCH(bool, inspector);
    QFETCH(bool, coPilot);
    QCOMPARE(rig.find(QStringLiteral("crate_sidebar_pane")) != nullptr, sidebar);
    QCOMPARE(rig.find(QStringLiteral("crate_inspector_pane")) != nullptr, inspector);
    // The pane and the panel it holds each keep their own key.
    if (inspector) {
      QWidget* pane = rig.find(QStringLiteral("crate_inspector_pane"));
      QCOMPARE(pane->width(), 274);
      QVERIFY(pane->findChild<QWidget*>(QStringLiteral("track_inspector_panel")) == rig.browser->inlineInspector());
    }
    QCOMPARE(rig.find(QStringLiteral("semi_assist_copilot_panel")) != nullptr, coPilot);
    QCOMPARE(rig.find(QStringLiteral("crate_expand_library_btn")) != nullptr, !compact);
  }

  void lowPaneScrollsTheShrinkWrappedBody() {
    const CrateBrowserLayout low = CrateBrowserLayout::of(1200, 114, false, true, false);
    QVERIFY(low.shrinkWrap && low.scrolled && !low.sidebar);
    QVERIFY(!CrateBrowserLayout::of(1200, 115, false, true, false).shrinkWrap);
    QVERIFY(!CrateBrowserLayout::of(1200, 90, true, false, false).scrolled);
    // The table width never falls below 240.
    QCOMPARE(CrateBrowserLayout::of(100, 600, false, false, false).tableWidth, 240.0);
  }

  // Three letters typed within the debounce make one query with all three; emptying the field
  // applies at once.
  void searchIsDebounced() {
    BrowserRig rig(test::numberedTracks(3));
    QLineEdit* field = rig.browser->searchField();
    QSignalSpy spy(&rig.controller->libraryBrowse(), &LibraryBrowseState::changed);
    rig.window->activateWindow();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("abc"));
    QCOMPARE(rig.controller->libraryBrowse().searchQuery(), QString());
    QTRY_COMPARE(rig.controller->libraryBrowse().searchQuery(), QStringLiteral("abc"));
    QCOMPARE(spy.count(), 1);
    // The build that follows leaves the field with its focus, so typing goes on.
    rig.settle();
    QVERIFY(field->hasFocus());
    field->clear();
    QCOMPARE(rig.controller->libraryBrowse().searchQuery(), QString());
    // A query changed elsewhere shows in the field.
    rig.controller->libraryBrowse().setSearchQuery(QStringLiteral("Song 1"));
    QCOMPARE(field->text(), QStringLiteral("Song 1"));
  }

  // The view computed in the background, as for a large library: typing on while it computes
  // and a library change during it end with the pane showing the rows of the last query.
  void backgroundViewShowsTheLastQuery() {
    BrowserRig rig(test::numberedTracks(40));
    LibraryViewCache& cache = rig.controller->libraryViewCache();
    cache.setBackgroundFrom(0);
    QLineEdit* field = rig.browser->searchField();
    rig.window->activateWindow();
    field->setFocus();
    const auto shownIds = [&] {
      QStringList out;
      for (const TrackRef& t : cache.lastSnapshot()->tracks) out << t->id;
      return out;
    };
    const auto expectedIds = [&] {
      LibraryViewCache apart;
      QStringList out;
      for (const TrackRef& t : apart.resolve(rig.controller->libraryViewInputs(rig.browser->externalVolumes()))->tracks) out << t->id;
      return out;
    };
    QTest::keyClicks(field, QStringLiteral("song"));
    QTRY_COMPARE(rig.controller->libraryBrowse().searchQuery(), QStringLiteral("song"));
    // The library changes while the view of "song" may still be on its way.
    std::vector<KavrelTrack> fewer = test::numberedTracks(25);
    fewer.erase(fewer.begin(), fewer.begin() + 5);
    rig.controller->catalog().replaceTracks(fewer);
    QTest::keyClicks(field, QStringLiteral(" 1"));
    QTRY_COMPARE(rig.controller->libraryBrowse().searchQuery(), QStringLiteral("song 1"));
    const QStringList want = expectedIds();
    QVERIFY(want.contains(QStringLiteral("t10")) && !want.contains(QStringLiteral("t1")) && !want.contains(QStringLiteral("t31")));
    QTRY_COMPARE(shownIds(), want);
    QTRY_COMPARE(rig.browser->trackList()->model().rowCount, int(want.size()));
    // A view asked for before the last one may still be on its way on a loaded machine: once every
    // view has arrived, the pane still shows the last query's rows (a late one never replaces them).
    QTRY_VERIFY(!cache.isComputing());
    QCOMPARE(shownIds(), want);
    QCOMPARE(rig.browser->trackList()->model().rowCount, int(want.size()));
  }

  // A search whose view arrives from the background rebuilds only the rows in place (the list
  // keeps its region), and the pane then looks exactly as a whole build of it does: the header's
  // counts, the search's own pills, the sidebar, the rows and the inline inspector's first track.
  // A search that changes only the counts keeps the header line and the filter row, and the
  // "+ Smart Crate" there saves the search shown.
  void searchRebuildsRowsInPlaceAsAWholeBuildWould() {
    BrowserRig rig(test::numberedTracks(40));
    rig.controller->hardware().toggleLibraryExpanded();
    rig.settle();
    QVERIFY(rig.browser->layoutState().sidebar && rig.browser->layoutState().inlineInspector);
    LibraryViewCache& cache = rig.controller->libraryViewCache();
    cache.setBackgroundFrom(0);
    QLineEdit* field = rig.browser->searchField();
    rig.window->activateWindow();
    struct Step {
      const char* typed;
      int rows;
      // The header line and the filter row of the step before stay.
      bool keepsRows;
    };
    // "song" matches all 40 but turns the search's pills on; "song 3" is every title with a 3.
    for (const Step& step : {Step{"song", 40, false}, Step{" 3", 13, true}, Step{"3", 1, true}}) {
      const QString typed = field->text() + QLatin1String(step.typed);
      QPointer<QWidget> region = rig.browser->trackList()->parentWidget();
      QPointer<QWidget> header = rig.find(QStringLiteral("crate_header_line"));
      QPointer<QWidget> filters = rig.find(QStringLiteral("crate_filter_row"));
      QVERIFY(header && filters);
      field->setFocus();
      QTest::keyClicks(field, QLatin1String(step.typed));
      QTRY_COMPARE(rig.controller->libraryBrowse().searchQuery(), typed);
      QTRY_COMPARE(rig.browser->trackList()->model().rowCount, step.rows);
      rig.settle();
      QVERIFY2(region && region == rig.browser->trackList()->parentWidget(), step.typed);
      QCOMPARE(header == rig.find(QStringLiteral("crate_header_line")), step.keepsRows);
      QCOMPARE(filters == rig.find(QStringLiteral("crate_filter_row")), step.keepsRows);
      QVERIFY(rig.find(QStringLiteral("crate_save_smart_crate_btn")) && rig.find(QStringLiteral("quick_filter_clear")));
      QCOMPARE(field->text(), typed);
      QVERIFY(field->hasFocus());
      field->clearFocus();
      rig.settle();
      const QImage inPlace = rig.browser->grab().toImage();
      rig.browser->buildNow();
      rig.settle();
      QVERIFY(region.isNull());
      QVERIFY2(rig.browser->grab().toImage() == inPlace, step.typed);
    }
    // Back to "song 3" in place: the filter row made for "song 33" saves "song 3".
    QPointer<QWidget> filters = rig.find(QStringLiteral("crate_filter_row"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTRY_COMPARE(rig.browser->trackList()->model().rowCount, 13);
    rig.settle();
    QVERIFY(filters && filters == rig.find(QStringLiteral("crate_filter_row")));
    rig.tap(QStringLiteral("crate_save_smart_crate_btn"));
    QCOMPARE(rig.controller->catalog().smartCrates().front().name, QStringLiteral("song 3"));
  }

  // Playback notifies the controller every frame; the pane rebuilds only when a shown field
  // changes, and once for one rating change.
  void playbackDoesNotRebuild() {
    BrowserRig rig(test::numberedTracks(20));
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("t1")));
    c.loadTrack(KavrelDeckId::b, rig.track(QStringLiteral("t2")));
    c.togglePlayPause(KavrelDeckId::a);
    c.togglePlayPause(KavrelDeckId::b);
    rig.settle();
    const int before = rig.browser->buildCount();
    QSignalSpy notified(&c, &KavrelController::changed);
    // Frames as the ticker runs them, each with the notifications playback gives (a tempo
    // nudge, the frame's own change).
    for (int i = 0; i < 300; ++i) {
      c.stepFrame(std::chrono::milliseconds(16));
      c.setTempoRatio(KavrelDeckId::a, 1.0 + (i % 2) * 0.001);
      emit c.changed();
      QCoreApplication::processEvents();
    }
    QVERIFY(notified.count() > 0);
    QCOMPARE(rig.browser->buildCount(), before);
    rig.store().setRating(rig.track(QStringLiteral("t3")), 4);
    rig.settle();
    QCOMPARE(rig.browser->buildCount(), before + 1);
  }

  // A track analysed in place beside any run over the library (the analysis of a picked file):
  // the library's length and ends stay, and its row shows the tempo once the analysis lands.
  void aTrackAnalysedInPlaceShowsItsTempo() {
    const std::unique_ptr<QTemporaryDir> music = test::testMusicDir();
    const QString path = music->path() + QStringLiteral("/Artist - Click 128.wav");
    test::clickTrack(path, 128);
    std::vector<KavrelTrack> tracks = test::numberedTracks(6);
    KavrelTrack& picked = tracks[2];
    picked.assetPath = path;
    picked.title = QStringLiteral("Click 128");
    picked.isAnalyzed = false;
    picked.bpm = 0;
    picked.camelotKey.clear();
    BrowserRig rig(tracks);
    auto shownBpm = [&rig]() -> double {
      for (TrackRow* row : rig.window->findChildren<TrackRow*>())
        if (row->accessibleName() == QStringLiteral("Click 128")) return row->accessibleDescription().section(u' ', 0, 0).toDouble();
      return -1;
    };
    QCOMPARE(shownBpm(), 0.0);
    const QFuture<PickedTracksAnalysis> done = rig.controller->libraryAnalysis().analyzePickedTracks({QStringLiteral("t2")});
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 60000);
    QCOMPARE(done.result().analysed, 1);
    QVERIFY(!rig.controller->isAnalyzingLibrary());
    QTRY_VERIFY2(std::abs(shownBpm() - 128) <= 1, qPrintable(QString::number(shownBpm())));
  }

  void emptyStates() {
    {
      BrowserRig rig({});
      QVERIFY(rig.find(QStringLiteral("empty_library_discovery_card")));
      QVERIFY(!rig.find(QStringLiteral("play_filtered_ai_btn")));
    }
    BrowserRig rig(test::numberedTracks(3));
    QVERIFY(rig.find(QStringLiteral("play_filtered_ai_btn")));
    rig.controller->libraryBrowse().setSearchQuery(QStringLiteral("zzz"));
    rig.controller->libraryView().toggleFilterTopRated();
    rig.settle();
    auto* text = rig.find<QLabel>(QStringLiteral("crate_no_match_text"));
    QVERIFY(text);
    QCOMPARE(text->text(), QStringLiteral("No tracks found matching \"zzz\""));
    QVERIFY(rig.find(QStringLiteral("quick_filter_clear")));
    rig.tap(QStringLiteral("crate_no_match_clear"));
    QCOMPARE(rig.controller->libraryBrowse().searchQuery(), QString());
    QVERIFY(!rig.controller->libraryView().filterTopRated());
    QVERIFY(!rig.find(QStringLiteral("quick_filter_clear")));
  }

  // "Mix" hands the visible full songs that AI sets may play to the auto-DJ; with none it says so.
  void mixPlaysTheVisibleGroup() {
    auto planner = std::make_shared<test::ScriptedSetPlanPort>();
    planner->count = 0;  // the refill adds nothing: the queue is the group's
    BrowserRig rig(test::numberedTracks(3), QSize(1440, 700), false, {}, test::withPlannedSet(planner));
    rig.store().setRating(rig.track(QStringLiteral("t1")), 1);
    rig.settle();
    rig.tap(QStringLiteral("play_filtered_ai_btn"));
    // The one-star track stays out: t0 plays on A with t2 cued on B, still first in the queue.
    auto onDeck = [&](KavrelDeckId d) { return rig.controller->deck(d).track ? rig.controller->deck(d).track->id : QString(); };
    QCOMPARE(onDeck(KavrelDeckId::a), QStringLiteral("t0"));
    QCOMPARE(onDeck(KavrelDeckId::b), QStringLiteral("t2"));
    QCOMPARE(test::plannedIds(*rig.controller), QStringList{"t2"});
    rig.store().setRating(rig.track(QStringLiteral("t0")), 1);
    rig.store().setRating(rig.track(QStringLiteral("t2")), 1);
    rig.settle();
    rig.tap(QStringLiteral("play_filtered_ai_btn"));
    QCOMPARE(test::plannedIds(*rig.controller), QStringList{"t2"});
    QCOMPARE(onDeck(KavrelDeckId::a), QStringLiteral("t0"));
    QCOMPARE(rig.controller->statusNotice(),
             std::optional<QString>(QStringLiteral("No full songs in selected group to mix (1★/excluded/stems skipped)")));
  }

  // A drive without library tracks scans; while the scan runs the same pill filters instead.
  void drivePills() {
    std::vector<KavrelTrack> tracks = test::numberedTracks(2);
    BrowserRig rig(tracks, QSize(1440, 700), false, {QStringLiteral("GIG"), QStringLiteral("USB")});
    // A track on the USB drive, known once the pane detected it.
    KavrelTrack onUsb = test::libraryTrack(QStringLiteral("usb1"), QStringLiteral("Deep Song"));
    onUsb.assetPath = rig.volumeRoot() + QStringLiteral("/USB/Music/Artist - Deep Song.mp3");
    tracks.push_back(onUsb);
    rig.controller->catalog().replaceTracks(tracks);
    rig.controller->libraryBrowse().setSearchQuery(QStringLiteral(" "));
    rig.controller->libraryBrowse().setSearchQuery(QString());
    QTRY_VERIFY(rig.find(QStringLiteral("ssd_drive_pill_USB")));
    QTRY_COMPARE(rig.find(QStringLiteral("ssd_drive_pill_USB"))->accessibleName(), QStringLiteral("SSD: USB (1)"));
    QCOMPARE(rig.find(QStringLiteral("ssd_drive_pill_GIG"))->accessibleName(), QStringLiteral("Scan SSD: GIG"));

    const QString gig = rig.volumeRoot() + QStringLiteral("/GIG");
    QWidget* pill = rig.find(QStringLiteral("ssd_drive_pill_GIG"));
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
    QVERIFY(rig.controller->isDiscoveringMusic());
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
    QCOMPARE(rig.controller->libraryView().selectedDrivePath(), std::optional<QString>(gig));
    QTRY_VERIFY(!rig.controller->isDiscoveringMusic());
    rig.settle();

    const QString usb = rig.volumeRoot() + QStringLiteral("/USB");
    rig.tap(QStringLiteral("ssd_drive_pill_USB"));
    QCOMPARE(rig.controller->libraryView().selectedDrivePath(), std::optional<QString>(usb));
    rig.tap(QStringLiteral("ssd_drive_pill_USB"));
    QCOMPARE(rig.controller->libraryView().selectedDrivePath(), std::nullopt);
  }

  // A hardware browse step scrolls the list to the cursor row (35 % of the viewport above it),
  // which stays in view far down the list, and with no inspected track moves the highlight.
  void hardwareBrowseFollows() {
    BrowserRig rig(test::numberedTracks(200), QSize(1440, 700));
    CrateTrackList* list = rig.browser->trackList();
    rig.controller->hardware().stepBrowseIndex(40, 200);
    rig.settle();
    const int expected = int(std::lround(rig.controller->hardware().selectedBrowseIndex() * 40.5 - list->viewport()->height() * 0.35));
    QTRY_COMPARE(list->verticalScrollBar()->value(), expected);
    const int index = rig.controller->hardware().selectedBrowseIndex();
    const auto rows = list->liveRows();
    QVERIFY(rows.count(index));
    QVERIFY(rows.at(index)->findChild<TrackRow*>()->inputs().highlighted);
    QVERIFY(!rows.begin()->second->findChild<TrackRow*>()->inputs().highlighted || rows.begin()->first == index);
  }

  // The pane deleted while its detection of the mounted drives still runs (held on a mount table
  // that is a named pipe nobody writes yet): the detection's answer finds no pane to answer.
  void aPaneDeletedWhileItsDriveDetectionRunsTakesNoAnswer() {
    QString table;
    BrowserRig rig(test::numberedTracks(3), QSize(1440, 700), false, {}, [&table](KavrelControllerOptions& options) {
      table = options.musicDiscovery.volumes.mountInfoPath + QStringLiteral(".pipe");
      QVERIFY(::mkfifo(QFile::encodeName(table).constData(), 0600) == 0);
      options.musicDiscovery.volumes.mountInfoPath = table;
    });
    delete rig.browser;
    rig.browser = nullptr;
    rig.settle();
    // Every reader waiting on the pipe is let go by a writer; a regular table takes the pipe's
    // name before the writer closes, so that no later reader waits on it.
    const int writer = ::open(QFile::encodeName(table).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(writer >= 0);
    const QString regular = table + QStringLiteral(".file");
    QVERIFY(QFile(regular).open(QIODevice::WriteOnly));
    QVERIFY(::rename(QFile::encodeName(regular).constData(), QFile::encodeName(table).constData()) == 0);
    ::close(writer);
    // The detection ends and its answer would come due on the next turns of the event loop.
    QTest::qWait(200);
    rig.settle();
  }

  // Scrolled end to end, a 50,000-track table never holds more rows than its viewport shows
  // plus the margin, and the rows it holds show the indices in view.
  void largeLibraryKeepsFewRows() {
    BrowserRig rig(test::numberedTracks(50000), QSize(1440, 900));
    CrateTrackList* list = rig.browser->trackList();
    QVERIFY(list->model().fixedExtent.has_value());
    const int bound = int(std::ceil((list->viewport()->height() + 2.0 * CrateTrackList::kMarginPx) / 40.5)) + 1;
    QScrollBar* bar = list->verticalScrollBar();
    QVERIFY(bar->maximum() > 1900000);
    for (int y = 0; y <= bar->maximum(); y += list->viewport()->height() * 37) {
      bar->setValue(y);
      rig.settle(1);
      QVERIFY2(list->liveRowCount() <= bound, qPrintable(QString::number(list->liveRowCount())));
      QVERIFY(rig.window->findChildren<TrackRow*>().size() <= std::size_t(list->liveRowCount() + 8));
    }
    bar->setValue(bar->maximum());
    rig.settle(1);
    const auto rows = list->liveRows();
    QCOMPARE(rows.rbegin()->first, 49999);
    auto* last = rows.rbegin()->second->findChild<TrackRow*>();
    QCOMPARE(last->inputs().track.id, QStringLiteral("t49999"));
  }
};

const test::RegisterSuite<CrateBrowserTest> registered;

}  // namespace crate_browser_test

#include "crate_browser_test.moc"
