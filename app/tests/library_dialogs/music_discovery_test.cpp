// The music discovery layer on real widgets over the controller: its frame, the counts and the
// enable rules of the analysis box, the scans each control starts (checked by what lands in the
// library from a real home folder, drive and watched folder), the source rows, the grouping,
// the rating import and the routine pack flows with the test's chooser.
#include <QtTest>

#include <QFile>
#include <QLabel>
#include <QSemaphore>

#include "state/event_wait.h"
#include "controller/library_analysis_service.h"
#include "controller/library_maintenance_service.h"
#include "discovery_rig.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/library_view_state.h"
#include "performance/routines/routine_pack_service.h"
#include "test_registry.h"
#include "theme/kavrel_theme.h"
#include "widgets/library_dialogs/music_discovery_dialog.h"

using namespace kavrel::app;
using kavrel::app::test::DialogRig;
using kavrel::widgets::library::MusicDiscoveryDialog;

namespace music_discovery_dialog_test {

// Runs the event loop until `done` holds (at most a minute).
bool waitFor(const std::function<bool()>& done) { return kavrel::app::runEventsUntil(done, 60000); }

QStringList trackPaths(const DialogRig& rig) {
  QStringList out;
  for (const KavrelTrack& t : rig.tracks()) out << QFileInfo(t.assetPath).fileName();
  out.sort();
  return out;
}

struct Open {
  DialogRig& rig;
  MusicDiscoveryDialog* dialog;
  explicit Open(DialogRig& r) : rig(r) {
    rig.controller->openMusicDiscoveryDialog();
    dialog = new MusicDiscoveryDialog(*rig.controller, rig.window.get());
    dialog->show();
    rig.settle();
  }
  QString text(const QString& key) const {
    auto* label = rig.find<QLabel>(key);
    return label ? label->text() : QString();
  }
};

class MusicDiscoveryDialogTest : public QObject {
  Q_OBJECT
 private slots:
  // Width: the window less 20 within 290..720; height at most the window less 20 within 240..600.
  void frameFollowsTheWindow() {
    DialogRig rig(test::numberedTracks(3));
    Open open(rig);
    const struct {
      QSize window;
      int width;
      int maxHeight;
    } cases[] = {{{1280, 800}, 720, 600}, {{500, 400}, 480, 380}, {{250, 200}, 290, 240}};
    for (const auto& c : cases) {
      rig.window->resize(c.window);
      rig.settle();
      const QRect card = open.dialog->card()->geometry();
      QCOMPARE(open.dialog->geometry(), QRect(QPoint(0, 0), c.window));
      QCOMPARE(card.width(), c.width);
      QVERIFY2(card.height() <= c.maxHeight && card.height() > 0, qPrintable(QString::number(card.height())));
      QCOMPARE(card.center().x(), open.dialog->rect().center().x());
    }
    // The backdrop has no action: a press on it leaves the layer open.
    QTest::mouseClick(open.dialog, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(rig.controller->state().musicDiscoveryOpen);
    rig.tap(QStringLiteral("music_discovery_close_btn"));
    QVERIFY(!rig.controller->state().musicDiscoveryOpen);
  }

  void countsAndAnalyseButtons() {
    {
      DialogRig rig({});
      Open open(rig);
      QCOMPARE(open.text(QStringLiteral("discovery_analysis_count")), QStringLiteral("0 / 0 analyzed (0 pending)"));
      QCOMPARE(rig.plate(QStringLiteral("discovery_analyze_unanalyzed_btn"))->semanticLabel(), QStringLiteral("Analyze Pending (0)"));
      QVERIFY(rig.plate(QStringLiteral("discovery_analyze_unanalyzed_btn"))->isBlocked());
      QVERIFY(rig.plate(QStringLiteral("discovery_reanalyze_all_btn"))->isBlocked());
      QVERIFY(rig.keys(QStringLiteral("discovery_source_")).isEmpty());
      // The count line is amber with nothing pending.
      QCOMPARE(rig.find<QLabel>(QStringLiteral("discovery_analysis_count"))->palette().color(QPalette::WindowText), QColor(0xE8A33D));
    }
    std::vector<KavrelTrack> tracks = test::numberedTracks(10);
    for (int i = 7; i < 10; ++i) tracks[std::size_t(i)].isAnalyzed = false;
    DialogRig rig(tracks);
    Open open(rig);
    QCOMPARE(open.text(QStringLiteral("discovery_analysis_count")), QStringLiteral("7 / 10 analyzed (3 pending)"));
    QCOMPARE(rig.find<QLabel>(QStringLiteral("discovery_analysis_count"))->palette().color(QPalette::WindowText),
             kavrel::theme::KavrelTheme::deckColor(2, false));
    auto* analyse = rig.plate(QStringLiteral("discovery_analyze_unanalyzed_btn"));
    QCOMPARE(analyse->semanticLabel(), QStringLiteral("Analyze Pending (3)"));
    QVERIFY(!analyse->isBlocked());
    QVERIFY(!rig.plate(QStringLiteral("discovery_reanalyze_all_btn"))->isBlocked());
    // The press runs the analysis of the three; the layer follows to "10 / 10".
    rig.tap(QStringLiteral("discovery_analyze_unanalyzed_btn"));
    QVERIFY(waitFor([&] { return !rig.controller->isAnalyzingLibrary(); }));
    rig.settle();
    QCOMPARE(open.text(QStringLiteral("discovery_analysis_count")), QStringLiteral("10 / 10 analyzed (0 pending)"));
    QVERIFY(rig.plate(QStringLiteral("discovery_analyze_unanalyzed_btn"))->isBlocked());
  }

  // While a run is paused the first button resumes the queue (enabled with nothing pending) and
  // the third reads "Resume"; the progress line names the track at work.
  void pausedRunResumes() {
    std::vector<KavrelTrack> tracks = test::numberedTracks(2);
    tracks[1].isAnalyzed = false;
    DialogRig rig(tracks);
    *rig.holdAnalysis = true;
    Open open(rig);
    rig.tap(QStringLiteral("discovery_analyze_unanalyzed_btn"));
    QVERIFY(rig.controller->isAnalyzingLibrary());
    QVERIFY(rig.find(QStringLiteral("discovery_analysis_progress")));
    QCOMPARE(rig.plate(QStringLiteral("discovery_analysis_pause_btn"))->semanticLabel(), QStringLiteral("Pause"));
    rig.tap(QStringLiteral("discovery_analysis_pause_btn"));
    QVERIFY(rig.controller->libraryAnalysis().isAnalysisPaused());
    auto* first = rig.plate(QStringLiteral("discovery_analyze_unanalyzed_btn"));
    QCOMPARE(first->semanticLabel(), QStringLiteral("Resume Queue"));
    QVERIFY(!first->isBlocked());
    QCOMPARE(rig.plate(QStringLiteral("discovery_analysis_pause_btn"))->semanticLabel(), QStringLiteral("Resume"));
    rig.tap(QStringLiteral("discovery_analyze_unanalyzed_btn"));
    QVERIFY(!rig.controller->libraryAnalysis().isAnalysisPaused());
    rig.analysisGate->release(10);
    QVERIFY(waitFor([&] { return !rig.controller->isAnalyzingLibrary(); }));
    rig.settle();
    QVERIFY(!rig.find(QStringLiteral("discovery_analysis_pause_btn")));
    QCOMPARE(open.text(QStringLiteral("discovery_analysis_count")), QStringLiteral("2 / 2 analyzed (0 pending)"));
  }

  // A home with Music and Downloads, a mounted drive and a watched folder, each with one song.
  void scansReachOnlyWhatWasAsked() {
    DialogRig rig({}, {QStringLiteral("GIGDRIVE")});
    const QString watched = rig.music->filePath(QStringLiteral("crates/Warmups"));
    test::writeTone(rig.homeFolder() + QStringLiteral("/Music/Artist A - Home.wav"));
    test::writeTone(rig.homeFolder() + QStringLiteral("/Downloads/Artist B - Download.wav"));
    test::writeTone(rig.volumeRoot() + QStringLiteral("/GIGDRIVE/Music/Artist C - Drive.wav"));
    test::writeTone(watched + QStringLiteral("/Artist D - Watched.wav"));
    rig.controller->catalog().replaceWatchedFolders({watched});
    Open open(rig);
    QVERIFY(!open.dialog->includeDownloads());
    QVERIFY(open.dialog->scanExternalDrives());

    // The source rows: the drive first (no Remove), then the watched folder (with Remove).
    QCOMPARE(rig.plate(QStringLiteral("discovery_source_scan_0"))->semanticLabel(), QStringLiteral("Scan SSD · GIGDRIVE"));
    QVERIFY(!rig.find(QStringLiteral("discovery_source_remove_0")));
    QCOMPARE(rig.plate(QStringLiteral("discovery_source_remove_1"))->semanticLabel(), QStringLiteral("Remove Warmups"));

    // A source's Scan walks its path alone, whatever the chips say.
    rig.tap(QStringLiteral("discovery_include_downloads_chip"));
    QVERIFY(open.dialog->includeDownloads());
    rig.tap(QStringLiteral("discovery_source_scan_1"));
    QVERIFY(waitFor([&] { return !rig.controller->isDiscoveringMusic(); }));
    QCOMPARE(trackPaths(rig), (QStringList{"Artist D - Watched.wav"}));

    // While a scan runs the scan buttons are blocked (the layer's next build, before the scan's
    // own events are handled).
    QFuture<int> running = rig.controller->discoverAllUserMusic(false, {watched});
    QCoreApplication::sendPostedEvents(open.dialog, QEvent::MetaCall);
    QCOMPARE(rig.plate(QStringLiteral("discovery_auto_scan_btn"))->property("label").toString(), QStringLiteral("Scanning..."));
    QVERIFY(rig.plate(QStringLiteral("discovery_auto_scan_btn"))->isBlocked());
    QVERIFY(rig.plate(QStringLiteral("discovery_source_scan_0"))->isBlocked());
    QVERIFY(waitFor([&] { return running.isFinished(); }));
    rig.settle();
    QVERIFY(!rig.plate(QStringLiteral("discovery_auto_scan_btn"))->isBlocked());

    // Drives off, downloads on: home Music and Downloads, never the drive.
    rig.tap(QStringLiteral("discovery_scan_external_chip"));
    QVERIFY(!open.dialog->scanExternalDrives());
    rig.tap(QStringLiteral("discovery_auto_scan_btn"));
    QVERIFY(waitFor([&] { return !rig.controller->isDiscoveringMusic(); }));
    rig.settle();
    QCOMPARE(trackPaths(rig), (QStringList{"Artist A - Home.wav", "Artist B - Download.wav", "Artist D - Watched.wav"}));
    QVERIFY(open.text(QStringLiteral("discovery_sources_indexed")).startsWith(QStringLiteral("Sources indexed: ")));

    // Remove drops the watched folder and its song.
    rig.tap(QStringLiteral("discovery_source_remove_1"));
    rig.settle();
    QVERIFY(!rig.controller->catalog().watchedFolders().contains(watched));
    QVERIFY(!trackPaths(rig).contains(QStringLiteral("Artist D - Watched.wav")));
    QVERIFY(!rig.find(QStringLiteral("discovery_source_remove_1")));
  }

  void groupAndStreamingButtonsClose() {
    DialogRig rig(test::numberedTracks(3));
    Open open(rig);
    QCOMPARE(rig.keys(QStringLiteral("discovery_group_")),
             (QStringList{"discovery_group_genres", "discovery_group_energy", "discovery_group_keys", "discovery_group_tempo",
                          "discovery_group_smartCrates"}));
    QCOMPARE(rig.plate(QStringLiteral("discovery_group_genres"))->semanticLabel(), QStringLiteral("Group by Genres"));
    rig.tap(QStringLiteral("discovery_group_genres"));
    QCOMPARE(rig.controller->libraryBrowse().libraryGroupMode(), KavrelLibraryGroupMode::genres);
    QVERIFY(!rig.controller->state().musicDiscoveryOpen);

    // "Streaming services" closes the layer and opens the hub.
    delete open.dialog;
    Open again(rig);
    rig.tap(QStringLiteral("discovery_open_streaming_btn"));
    QVERIFY(!rig.controller->state().musicDiscoveryOpen);
    QVERIFY(rig.controller->streaming().hubOpen());
  }

  // The chosen folder's rating files are imported when present; without them the notice still
  // comes. Nothing chosen does nothing.
  void ratingsImportPostsTheNotice() {
    DialogRig rig(test::numberedTracks(3));
    Open open(rig);
    QTemporaryDir empty;
    rig.answers->push_back({empty.path()});
    rig.tap(QStringLiteral("discovery_import_ratings_json_btn"));
    QCOMPARE(*rig.picks, QStringList{"folder"});
    QCOMPARE(rig.status(), QStringLiteral("Imported 0 durable ratings/loves + updated Peak Time Thumpers"));
    QVERIFY(rig.controller->state().musicDiscoveryOpen);

    QTemporaryDir full;
    QFile ratings(full.filePath(QStringLiteral("library-ratings.json")));
    QVERIFY(ratings.open(QIODevice::WriteOnly));
    ratings.write(R"({"t1": 5})");
    ratings.close();
    rig.answers->push_back({full.path()});
    rig.tap(QStringLiteral("discovery_import_ratings_json_btn"));
    QCOMPARE(rig.status(), QStringLiteral("Imported 1 durable ratings/loves + updated Peak Time Thumpers"));
    QCOMPARE(rig.controller->catalog().metadata().ratingFor(rig.tracks()[1]), 5);

    rig.controller->clearStatusNotice();
    rig.tap(QStringLiteral("discovery_import_ratings_json_btn"));
    QCOMPARE(rig.picks->size(), 3);
    QVERIFY(!rig.status().startsWith(QStringLiteral("Imported")));
  }

  // A folder that holds no pack leaves the layer open without a word; the pack's name shows
  // once one is mounted, and Unload puts the library back.
  void routinePackFlow() {
    DialogRig rig(test::numberedTracks(3));
    Open open(rig);
    QCOMPARE(rig.plate(QStringLiteral("discovery_load_routine_pack_btn"))->semanticLabel(), QStringLiteral("Load Routine Pack"));
    QCOMPARE(rig.plate(QStringLiteral("discovery_load_routine_pack_btn"))->property("label").toString(),
             QStringLiteral("Load Routine Pack (routine_v1.json)"));
    QVERIFY(!rig.find(QStringLiteral("discovery_unload_routine_pack_btn")));
    QTemporaryDir empty;
    rig.answers->push_back({empty.path()});
    rig.tap(QStringLiteral("discovery_load_routine_pack_btn"));
    QCOMPARE(*rig.picks, QStringList{"folder"});
    QVERIFY(rig.controller->state().musicDiscoveryOpen);
    QVERIFY(!rig.status().contains(QStringLiteral("pack"), Qt::CaseInsensitive));
    QCOMPARE(rig.tracks().size(), std::size_t(3));

    // A pack of one 3-second tone mounts, closes the layer, and names itself on the next showing.
    QTemporaryDir packDir;
    test::writeTone(packDir.filePath(QStringLiteral("one.wav")), 3);
    QFile manifest(packDir.filePath(QStringLiteral("routine_v1.json")));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(R"({"schema": 1, "name": "Battle", "tracks": [{"id": "z", "file": "one.wav"}]})");
    manifest.close();
    rig.answers->push_back({packDir.path()});
    rig.tap(QStringLiteral("discovery_load_routine_pack_btn"));
    QVERIFY(!rig.controller->state().musicDiscoveryOpen);
    QCOMPARE(rig.tracks().size(), std::size_t(1));
    delete open.dialog;
    Open again(rig);
    QCOMPARE(rig.plate(QStringLiteral("discovery_load_routine_pack_btn"))->property("label").toString(),
             QStringLiteral("Switch Routine Pack (Battle)"));
    QVERIFY(rig.find(QStringLiteral("discovery_unload_routine_pack_btn")));
    rig.tap(QStringLiteral("discovery_unload_routine_pack_btn"));
    QCOMPARE(rig.tracks().size(), std::size_t(3));
    rig.settle();
    QVERIFY(!rig.find(QStringLiteral("discovery_unload_routine_pack_btn")));
  }
};

const test::RegisterSuite<MusicDiscoveryDialogTest> registered;

}  // namespace music_discovery_dialog_test

#include "music_discovery_test.moc"
