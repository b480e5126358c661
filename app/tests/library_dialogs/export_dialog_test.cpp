// The studio export dialog over a scripted export port: the opening values, the options of each
// target and the one shared audio format, the request for every target, a held export with
// Rendering... and Cancel, the status box, the reset at each opening; and over the controller's
// own port in the workspace, the Club USB target opening the club USB sheet.
#include <QtTest>

#include "dialogs_rig.h"
#include "test_registry.h"
#include "widgets/library_dialogs/studio_export_dialog.h"

using namespace kavrel::app;
using namespace kavrel::widgets;
using kavrel::app::test::DialogsRig;
using kavrel::widgets::library_dialogs::StudioExportDialog;

namespace library_dialogs_test {

// Records every request; a held export stays running until the test ends or cancels it.
class ScriptedExportPort final : public QObject, public StudioExportPort {
  Q_OBJECT
 public:
  // Listeners hear only the changed signal. The fields below are plain data, so setting one from a
  // test tells nobody until a signal follows.
  Listenable changes() override { return Listenable::of(this, &ScriptedExportPort::changed); }
  QString projectName() const override { return QStringLiteral("Friday Mix"); }
  // 124.25 is exact in binary, so it is a true tie at one decimal. The summary is expected to read
  // 124.3, which pins rounding the tie up; rounding to even would give 124.2.
  double masterBpm() const override { return 124.25; }
  QString masterKey() const override { return QStringLiteral("8A"); }
  int clipCount() const override { return 7; }
  bool isExporting() const override { return exporting; }
  double exportProgress() const override { return progress; }
  QString exportStatus() const override { return status; }
  std::optional<QString> lastExportPath() const override { return lastPath; }
  // The request is recorded before `hold` is looked at, so an export that is not held leaves the
  // port idle and the next run can follow at once. A held one sets all three values before the
  // signal, so a listener reads a complete state.
  void runExport(const StudioExportSpec& spec) override {
    requests.push_back(spec);
    if (!hold) return;
    exporting = true;
    progress = 0.45;
    status = QStringLiteral("Rendering Audio...");
    emit changed();
  }
  // Counts the call even when idle, but only a running export changes state. Progress is left
  // alone, so a cancelled export still reports 0.45.
  void cancelExport() override {
    ++cancels;
    if (!exporting) return;
    exporting = false;
    status = QStringLiteral("Export cancelled");
    emit changed();
  }
  // For tests that write the public fields themselves: set them all first, then call this once.
  void touch() { emit changed(); }

  std::vector<StudioExportSpec> requests;
  // Read at the start of each run, so it has to be set before the run button is pressed; setting
  // it later does not hold a run already made.
  bool hold = false;
  bool exporting = false;
  double progress = 0;
  QString status;
  std::optional<QString> lastPath;
  int cancels = 0;

 signals:
  void changed();
};

class StudioExportDialogTest : public QObject {
  Q_OBJECT

  static StudioExportDialog* open(DialogsRig& rig, StudioExportPort& port, QFuture<void>* closed = nullptr) {
    // The future finishes when this showing of the dialog closes. Callers that test closing take
    // it through `closed`; the others leave that null.
    QFuture<void> f = StudioExportDialog::show(rig.window.get(), *rig.controller, port);
    if (closed) *closed = f;
    DialogsRig::settle();
    // Null when the window holds no such dialog, which is why callers verify the result before
    // going on.
    return rig.window->findChild<StudioExportDialog*>();
  }

 private slots:
  void opensOnAudioAndSharesTheFormatAcrossTargets() {
    DialogsRig rig;
    ScriptedExportPort port;
    StudioExportDialog* dialog = open(rig, port);
    QVERIFY(dialog);
    QVERIFY(dialog->card()->width() <= StudioExportDialog::kMaxWidth && dialog->card()->height() <= StudioExportDialog::kMaxHeight);
    QCOMPARE(DialogsRig::selected("export_opt_wav"), std::optional<bool>(true));
    QCOMPARE(DialogsRig::selected("export_opt_24"), std::optional<bool>(true));
    QCOMPARE(DialogsRig::text("studio_export_run_btn"), QStringLiteral("Export Audio"));
    QCOMPARE(DialogsRig::text("export_opt_16"), QStringLiteral("16-bit"));
    QCOMPARE(DialogsRig::labelText("studio_export_title"), QStringLiteral("Export · Friday Mix"));
    QCOMPARE(DialogsRig::labelText("studio_export_summary_master"), QStringLiteral("MASTER: 124.3 BPM · 8A"));
    QCOMPARE(DialogsRig::labelText("studio_export_summary_clips"), QStringLiteral("TRACKS / CLIPS: 7"));
    // Nothing exported yet: no status box.
    QVERIFY(!DialogsRig::find("studio_export_status"));

    // MP3 hides the bit depth row but the request keeps 24.
    DialogsRig::tap("export_opt_mp3");
    QVERIFY(!DialogsRig::find("export_opt_24"));
    // Read from the dialog's state, since the hidden row can no longer show the value.
    QCOMPARE(dialog->spec().bitDepth, 24);
    QCOMPARE(dialog->spec().audioFormat, QStringLiteral("mp3"));

    // FLAC chosen for rekordbox's edits shows under Audio too.
    DialogsRig::tap("export_target_rekordbox");
    QVERIFY(DialogsRig::find("export_rb_hot_cues") && DialogsRig::find("export_rb_memory_cues"));
    DialogsRig::tap("export_opt_flac");
    DialogsRig::tap("export_target_audio");
    QCOMPARE(DialogsRig::selected("export_opt_flac"), std::optional<bool>(true));
    // The MP3 tapped under Audio earlier has been replaced, not remembered: the format is one
    // value, and the last tap wins whichever target it was made under.
    QCOMPARE(DialogsRig::selected("export_opt_mp3"), std::optional<bool>(false));

    // The video resolutions.
    DialogsRig::tap("export_target_video");
    QCOMPARE(DialogsRig::text("export_opt_1280x720"), QStringLiteral("1280X720"));
    QCOMPARE(DialogsRig::selected("export_opt_1920x1080"), std::optional<bool>(true));
    DialogsRig::tap("export_opt_1280x720");
    // One option carries both numbers, so a single tap has to move width and height together from
    // 1920 by 1080 to 1280 by 720.
    QCOMPARE(dialog->spec().width, 1280);
    QCOMPARE(dialog->spec().height, 720);
    QCOMPARE(DialogsRig::text("studio_export_run_btn"), QStringLiteral("Export Video (MP4)"));
  }

  // Qt Test calls the slot below once per row. `shown` may only name keys from that slot's probe
  // list; any other key would never be looked up, so a new option has to be added in both places.
  void optionsShownPerTarget_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("audio") << QStringLiteral("audio") << QStringList{"export_opt_mp3", "export_opt_16"};
    QTest::newRow("video") << QStringLiteral("video") << QStringList{"export_opt_1280x720"};
    QTest::newRow("playlist") << QStringLiteral("playlist") << QStringList{"export_add_file_numbers"};
    QTest::newRow("rekordbox") << QStringLiteral("rekordbox")
                               << QStringList{"export_opt_mp3", "export_rb_hot_cues", "export_add_file_numbers",
                                              "export_include_track_edits", "studio_export_closed_program_warning"};
    QTest::newRow("serato") << QStringLiteral("serato")
                            << QStringList{"export_opt_mp3", "export_add_file_numbers", "export_include_track_edits",
                                           "studio_export_closed_program_warning"};
    // An empty list is still a full check: all seven probed keys have to be absent for these
    // targets.
    for (const char* bare : {"clubUsb", "mixcloud", "ableton", "backup"}) QTest::newRow(bare) << QString::fromLatin1(bare) << QStringList{};
  }
  void optionsShownPerTarget() {
    QFETCH(QString, target);
    QFETCH(QStringList, shown);
    DialogsRig rig;
    ScriptedExportPort port;
    QVERIFY(open(rig, port));
    DialogsRig::tap(QStringLiteral("export_target_") + target);
    // The comparison works both ways, so an option that shows where it should not fails just like
    // a missing one. For rekordbox, `export_opt_mp3` has to be found and `export_opt_16` has to be
    // absent, as it offers formats but no bit depth.
    for (const char* key : {"export_opt_mp3", "export_opt_16", "export_opt_1280x720", "export_rb_hot_cues",
                            "export_add_file_numbers", "export_include_track_edits", "studio_export_closed_program_warning"})
      QVERIFY2(bool(DialogsRig::find(QLatin1String(key))) == shown.contains(QLatin1String(key)), key);
    QVERIFY(DialogsRig::find("studio_export_summary"));
  }

  void theRequestIsTheDialogStateForEveryTarget() {
    DialogsRig rig;
    ScriptedExportPort port;
    StudioExportDialog* dialog = open(rig, port);
    QVERIFY(dialog);
    // Options away from their opening values, set where each is shown.
    DialogsRig::tap("export_opt_32");
    // The target comes before its options because a control can be tapped only while its target
    // shows it.
    DialogsRig::tap("export_target_video");
    DialogsRig::tap("export_opt_3840x2160");
    DialogsRig::tap("export_target_rekordbox");
    DialogsRig::tap("export_rb_memory_cues");
    // This and the next tap are toggles that start from opposite values: file numbers go from on
    // to off, track edits from off to on.
    DialogsRig::tap("export_add_file_numbers");
    DialogsRig::tap("export_include_track_edits");
    DialogsRig::tap("export_opt_flac");
    // Starts from the default values, so whatever is not overridden here, such as `fps`, is
    // expected to reach the port at its default.
    StudioExportSpec expected;
    expected.bitDepth = 32;
    expected.width = 3840;
    expected.height = 2160;
    expected.cueMode = QStringLiteral("memory");
    expected.addFileNumbers = false;
    expected.includeTrackEdits = true;
    expected.audioFormat = QStringLiteral("flac");
    for (const StudioExportTarget target : kStudioExportTargets) {
      DialogsRig::tap(QStringLiteral("export_target_") + studioExportTargetName(target));
      DialogsRig::tap("studio_export_run_btn");
      expected.target = target;
      // The whole spec is compared, including values the target does not show: the playlist
      // request still carries width 3840 and cue mode "memory". A dialog that cleared or filtered
      // fields on a target change would fail here.
      QVERIFY2(!port.requests.empty() && port.requests.back() == expected, qPrintable(studioExportTargetName(target)));
      QCOMPARE(port.requests.back(), dialog->spec());
    }
    // Comparing only the last request would miss a press that fires twice; the total shows one
    // request per target.
    QCOMPARE(port.requests.size(), std::size(kStudioExportTargets));
    QCOMPARE(port.requests.back().fps, 30);
  }

  void aHeldExportRendersUntilCancelled() {
    DialogsRig rig;
    ScriptedExportPort port;
    port.hold = true;
    QVERIFY(open(rig, port));
    DialogsRig::tap("studio_export_run_btn");
    QCOMPARE(port.requests.size(), std::size_t(1));
    QCOMPARE(DialogsRig::text("studio_export_run_btn"), QStringLiteral("Rendering..."));
    QVERIFY(DialogsRig::blocked("studio_export_run_btn"));
    // Pressing it again starts nothing; the options still change.
    DialogsRig::tap("studio_export_run_btn");
    QCOMPARE(port.requests.size(), std::size_t(1));
    // Changing the target in mid-render matters at the end of the test too, where the run button
    // takes the name of the new target.
    DialogsRig::tap("export_target_serato");
    QVERIFY(DialogsRig::find("export_add_file_numbers"));
    QCOMPARE(DialogsRig::labelText("studio_export_status_text"), QStringLiteral("Rendering Audio..."));

    DialogsRig::tap("studio_export_cancel_btn");
    QCOMPARE(port.cancels, 1);
    QCOMPARE(DialogsRig::labelText("studio_export_status_text"), QStringLiteral("Export cancelled"));
    QVERIFY(!DialogsRig::find("studio_export_cancel_btn"));
    // The bar outlives the cancel and keeps the fraction the port last reported, because the
    // status text is still there to show.
    QCOMPARE(DialogsRig::find("studio_export_progress")->property("fraction").toDouble(), 0.45);
    QVERIFY(!DialogsRig::blocked("studio_export_run_btn"));
    QCOMPARE(DialogsRig::text("studio_export_run_btn"), QStringLiteral("Export Serato"));
  }

  void everyOpeningStartsAfreshWhileTheStatusStays() {
    DialogsRig rig;
    ScriptedExportPort port;
    QFuture<void> closed;
    QVERIFY(open(rig, port, &closed));
    DialogsRig::tap("export_target_backup");
    // Plays the end of an export by hand: no run was started, so the dialog has only the port's
    // values and the signal from `touch()` to go by.
    port.status = QStringLiteral("Exported Project Backup (3.0× speed)");
    port.progress = 1;
    port.lastPath = QStringLiteral("/home/dj/.kavreldj/exports/friday_mix.kavrelproj.json");
    port.touch();
    DialogsRig::settle();
    QCOMPARE(DialogsRig::labelText("studio_export_last_path"), *port.lastPath);
    DialogsRig::tap("studio_export_close_btn");
    // Polls with the event loop running, so it does not matter whether the close completes within
    // the tap or some turns later.
    QTRY_VERIFY(closed.isFinished());
    QVERIFY(!DialogsRig::find("studio_export_dialog"));

    // `closed` is overwritten with the second showing's future; the wait at the end would
    // otherwise pass at once on the first, already finished one.
    QVERIFY(open(rig, port, &closed));
    QCOMPARE(DialogsRig::text("studio_export_run_btn"), QStringLiteral("Export Audio"));
    QCOMPARE(DialogsRig::selected("export_opt_wav"), std::optional<bool>(true));
    // The status belongs to the port, not to the dialog, so it survives while the target and
    // options return to their opening values.
    QCOMPARE(DialogsRig::labelText("studio_export_status_text"), port.status);
    // A tap on the barrier closes it too.
    StudioExportDialog* dialog = rig.window->findChild<StudioExportDialog*>();
    // The click goes to the dialog widget itself, near its top left corner and clear of the card.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QTRY_VERIFY(closed.isFinished());
  }

  void clubUsbTargetOpensTheSheetUnderTheDialog() {
    DialogsRig rig(kavrel::app::test::dialogTracks(3), true);
    StudioExportPort& port = studioExportPortOf(*rig.controller);
    // No port is passed, so the dialog uses the controller's own, the same one held in `port` for
    // the checks below.
    QFuture<void> closed = StudioExportDialog::show(rig.window.get(), *rig.controller);
    DialogsRig::settle();
    // The studio's canvas was filled from the library: its first track sets the master.
    QCOMPARE(DialogsRig::labelText("studio_export_summary_master"), QStringLiteral("MASTER: 124.0 BPM · 4A"));
    QCOMPARE(DialogsRig::labelText("studio_export_title"), QStringLiteral("Export · Mega Mashup Final"));
    DialogsRig::tap("export_target_clubUsb");
    DialogsRig::tap("studio_export_run_btn");
    QVERIFY(rig.controller->state().clubUsbManagerOpen);
    // This target hands over to the sheet instead of rendering, so the port never leaves idle and
    // its empty status keeps the status box hidden.
    QVERIFY(!port.isExporting() && port.exportStatus().isEmpty());
    QVERIFY(!DialogsRig::find("studio_export_status"));
    QVERIFY(DialogsRig::find("studio_export_dialog"));
    DialogsRig::tap("studio_export_close_btn");
    QTRY_VERIFY(closed.isFinished());
    QTRY_VERIFY(rig.workspace->overlay(QStringLiteral("clubUsb")) != nullptr);
    QVERIFY(DialogsRig::find("club_usb_drawer"));
  }

  void theStudioPortReportsTheRenderOutcome() {
    // The controller's port is its studio: the outcome arrives as the status.
    DialogsRig rig;
    StudioExportPort& port = studioExportPortOf(*rig.controller);
    StudioExportSpec spec;
    spec.target = StudioExportTarget::playlist;
    port.runExport(spec);
    // The call returns with the export still running; the outcome needs the event loop, which the
    // timed wait below keeps turning for up to ten seconds.
    QVERIFY(port.isExporting());
    QCOMPARE(port.exportStatus(), QStringLiteral("Rendering Playlist (.m3u8)..."));
    QTRY_VERIFY_WITH_TIMEOUT(!port.isExporting(), 10000);
    // Both outcomes are accepted, so the test pins the form of the final status and not whether
    // the render succeeds.
    QVERIFY2(port.exportStatus().startsWith(QStringLiteral("Export failed: ")) ||
                 port.exportStatus().startsWith(QStringLiteral("Exported ")),
             qPrintable(port.exportStatus()));
    // Outer spaces and the exclamation marks go, inner spaces become underscores and letters turn
    // lower case. A name with nothing usable left, like "***", falls back to `kavrel_mix`.
    QCOMPARE(studioExportFileName(QStringLiteral("  Mega Mashup Final!! "), QStringLiteral("m3u8")),
             QStringLiteral("mega_mashup_final.m3u8"));
    QCOMPARE(studioExportFileName(QStringLiteral("***"), QStringLiteral("wav")), QStringLiteral("kavrel_mix.wav"));
  }

  void aCancelledRunsAnswerChangesNothing() {
    // Without the engine library every answer is "no answer", delivered on the next turn of the
    // event loop; the answer of a cancelled run changes nothing.
    KavrelControllerOptions options;
    options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/kavrel/KavrelDJ"));
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    // Declared before the controller and so destroyed after it: the folder exists for as long as
    // the controller may use it.
    QTemporaryDir data;
    options.dataFolder = data.path();
    auto fakes = std::make_shared<RecordingNeighbours>();
    options.neighbours = RecordingNeighbours::all(fakes);
    KavrelController controller(std::move(options));
    StudioExportPort& port = studioExportPortOf(controller);
    StudioExportSpec spec;
    port.runExport(spec);
    // Cancelled before the event loop turns, so the first run's answer is still on its way. The
    // settle that follows delivers it; without that the checks would pass with the late answer
    // untested.
    port.cancelExport();
    DialogsRig::settle();
    QCOMPARE(port.exportStatus(), QStringLiteral("Export cancelled"));
    QVERIFY(!port.isExporting());
    // A second run, left to finish, shows that the cancel does not block later runs and that an
    // answer which does count ends in the failure status.
    port.runExport(spec);
    QVERIFY(port.isExporting());
    QTRY_VERIFY(!port.isExporting());
    QCOMPARE(port.exportStatus(), QStringLiteral("Export failed: native_engine_unavailable"));
    QCOMPARE(port.exportProgress(), 0.0);
    QVERIFY(!port.lastExportPath());
    // No rig owns this controller, so the test disposes of it before its destructor runs.
    controller.dispose();
  }
};

KAVREL_TEST_SUITE(StudioExportDialogTest)

}  // namespace library_dialogs_test

#include "export_dialog_test.moc"
