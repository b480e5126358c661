// The club USB manager over the stub layer, with a real folder standing in for a mounted stick:
// start-up state, estimates, refusals, drive refresh, the export's stages on the UI thread while
// the native export runs on its worker, the export's own library database, and verification.
#include <QtTest>

#include <cmath>
#include <thread>

#include "club_support.h"
#include "crates/club_usb/club_usb_manager.h"
#include "state/stores/durable_file.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

// Typed as 64-bit so that products such as 422 * kMiB compare with the byte counts without
// narrowing.
constexpr std::int64_t kMiB = 1024 * 1024;

KavrelTrack track(const QString& id, double bpm) {
  KavrelTrack t;
  t.id = id;
  t.title = id;
  t.bpm = bpm;
  t.assetPath = QStringLiteral("/music/") + id + QStringLiteral(".wav");
  return t;
}

// Ids run t0, t1 and so on. The default of 124 BPM lies below the 128 limit of the peak-time
// crate, so these tracks fall only into the crate of all tracks.
std::vector<KavrelTrack> tracks(int n, double bpm = 124) {
  std::vector<KavrelTrack> out;
  for (int i = 0; i < n; ++i) out.push_back(track(QStringLiteral("t%1").arg(i), bpm));
  return out;
}

// The defaults leave 6 of 8 GiB free, so the space check stays out of the way unless a test passes
// smaller sizes. Path and filesystem are filled in together; each later arg then takes the lowest
// marker left, so total must come before free.
QByteArray driveReply(const QString& root, const char* fs = "ex_fat", std::int64_t total = 8LL << 30,
                      std::int64_t free = 6LL << 30) {
  return QStringLiteral("{\"ok\":true,\"mountPath\":\"%1\",\"label\":\"STICK\",\"filesystem\":\"%2\","
                        "\"compatibility\":\"recommended\",\"totalBytes\":%3,\"freeBytes\":%4}")
      .arg(root, QLatin1String(fs))
      .arg(total)
      .arg(free)
      .toUtf8();
}

}  // namespace

// A manager over bindings of the stub layer (or none), one stick folder listed as mounted.
struct ClubUsbRig {
  // Builds the stick folder first, because the bindings take its path as their extra root. No
  // refresh happens here: until a test calls refreshToStick, the manager shows its demo drives.
  explicit ClubUsbRig(bool engine = true) {
    stick = dir.filePath(QStringLiteral("STICK"));
    QDir().mkpath(stick);
    bindings = engine ? clubBindings("club", {stick}) : engineLessBindings({stick});
    // The callbacks capture this, so the rig has to stay where it was built. The library goes out
    // by address, which lets a test replace its contents and then call rebuildCrates. The
    // notification callback reads the manager pointer, which is set only after the constructor
    // returns; that is why initDefaults is a separate step after the assignment.
    ClubUsbManagerHost host{bindings.get(), [this] { return &library; }, [this] {
                              ++notifications;
                              stages << manager->usbExportStage();
                            },
                            [this] {
                              // Stands for a machine where the folder of the export database
                              // cannot be created.
                              if (failFolder) throw FileSystemError(QStringLiteral("Cannot create"), QStringLiteral("/tmp"));
                              return dir.path();
                            }};
    manager = std::make_unique<ClubUsbManager>(std::move(host));
    manager->initDefaults();
    // Success is the default for import and export, and a test overrides just the reply it is
    // about. Inspection replies are keyed by mount path, so several sticks can answer differently.
    stub.reply("crate_import_file_json", "{\"ok\":true}");
    stub.reply("export_club_usb_json", "{\"ok\":true,\"report\":{\"trackCount\":2}}");
    stub.reply("inspect:" + stick.toStdString(), driveReply(stick).constData());
  }
  // Lists the stick (and selects it) and starts counting afresh.
  void refreshToStick() {
    manager->refreshUsbDrives();
    notifications = 0;
    stages.clear();
  }
  // Waits by running the event loop, which the export needs in order to report its stages on this
  // thread. False means refused, failed or timed out, so tests also check the stage or the status
  // text. The early return avoids result(), which would block on an unfinished future.
  bool exportNow() {
    QFuture<bool> f = manager->exportClubUsb();
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, 10000)) return false;
    return f.result();
  }

  // Declaration order is lifetime order. The stub comes first, so it is loaded and reset before
  // the bindings exist and closed after they are gone. The manager comes after the bindings and
  // the library it points to, so it is destroyed before them.
  ClubStub stub;
  QTemporaryDir dir;
  QString stick;
  std::unique_ptr<KavrelBindings> bindings;
  std::vector<KavrelTrack> library;
  std::unique_ptr<ClubUsbManager> manager;
  bool failFolder = false;
  int notifications = 0;
  QList<ClubUsbExportStage> stages;
};

using Stage = ClubUsbExportStage;
using Rig = ClubUsbRig;

class ClubUsbManagerTest : public QObject {
  Q_OBJECT

 private slots:
  // The peak crate takes 128 itself but not 127.9, and a track whose tempo is NaN stays out
  // because NaN passes no comparison. Of a, b, c and d that leaves a and d.
  void startUpState() {
    Rig rig;
    rig.library = {track("a", 128), track("b", 127.9), track("c", std::nan("")), track("d", 140)};
    rig.manager->rebuildCrates();
    const ClubUsbManager& m = *rig.manager;
    QCOMPARE(m.usbDrives().size(), std::size_t(3));
    QCOMPARE(m.selectedUsbDrive()->label, QStringLiteral("KAVREL CLUB 64GB"));
    QCOMPARE(m.selectedUsbCrateIds(), QStringList{"crate_demo_all"});
    QCOMPARE(m.usbExportStage(), Stage::idle);
    QCOMPARE(m.usbStatusMessage(), QStringLiteral("Select a FAT32/exFAT/HFS+ club drive to prepare."));
    QCOMPARE(m.usbCrates()[0].trackIds, QStringList({"a", "b", "c", "d"}));
    QCOMPARE(m.usbCrates()[1].name, QStringLiteral("Peak-Time 128+ BPM"));
    QCOMPARE(m.usbCrates()[1].trackIds, QStringList({"a", "d"}));
    // The two chosen crates overlap in a and d, yet each track is listed once, in library order.
    // An unknown crate id adds nothing.
    rig.manager->toggleUsbCrate("crate_peak_128");
    rig.manager->toggleUsbCrate("no_such_crate");
    QCOMPARE(m.selectedUsbTrackIds(), QStringList({"a", "b", "c", "d"}));
  }

  // The expected sizes follow 2 MiB for the run plus 14 MiB for each new track: 2 + 3 * 14 = 44.
  // Pre-rendered stems add 42 MiB a track: 2 + 3 * 56 = 170.
  void estimatesForNewTracks() {
    Rig rig;
    rig.library = tracks(3);
    rig.manager->rebuildCrates();
    QCOMPARE(rig.manager->usbSyncDiff(), (ClubUsbSyncDiff{3, 0, 0, 44 * kMiB}));
    rig.manager->setIncludePreRenderedStemEdits(true);
    QCOMPARE(rig.manager->usbSyncDiff(), (ClubUsbSyncDiff{3, 0, 0, 170 * kMiB}));
    // Switching off the only chosen crate leaves nothing to write, and then the fixed 2 MiB drop
    // out as well.
    rig.manager->toggleUsbCrate("crate_demo_all");
    QCOMPARE(rig.manager->usbSyncDiff(), ClubUsbSyncDiff{});
    QVERIFY(rig.manager->usbStorageFits());
  }

  void usedFractionAfterTheExport() {
    Rig rig;
    // The smaller drive has to be set before the refresh, since that is when the manager inspects
    // the stick.
    rig.stub.reply("inspect:" + rig.stick.toStdString(), driveReply(rig.stick, "fat32", 100 * kMiB, 50 * kMiB).constData());
    rig.refreshToStick();
    rig.library = tracks(1);
    rig.manager->rebuildCrates();
    // Half of the 100 MiB is used and one new track needs 2 + 14 = 16 MiB, so 66 of 100 would be
    // taken.
    QCOMPARE(rig.manager->usbStorageAfterSyncUsedFraction(), 0.66);
    QVERIFY(rig.manager->usbStorageFits());
    rig.library = tracks(4);
    rig.manager->rebuildCrates();
    rig.manager->setIncludePreRenderedStemEdits(true);
    // Four tracks with stems need 2 + 4 * 56 = 226 MiB against 50 free. The fraction would be 2.76
    // and is capped at 1.0, so whether it fits has to be asked separately. The export checks the
    // space too and refuses.
    QCOMPARE(rig.manager->usbSyncDiff().estimatedBytes, 226 * kMiB);
    QCOMPARE(rig.manager->usbStorageAfterSyncUsedFraction(), 1.0);
    QVERIFY(!rig.manager->usbStorageFits());
    QVERIFY(!rig.exportNow());
    QCOMPARE(rig.manager->usbStatusMessage(), QStringLiteral("Insufficient free space on STICK."));
  }

  void refusalsBeforeAnyWork_data() {
    QTest::addColumn<QString>("drive");
    QTest::addColumn<bool>("noCrate");
    QTest::addColumn<QString>("status");
    QTest::newRow("APFS") << "usb_mac_apfs" << false << "Incompatible filesystem (APFS). Format drive to FAT32, exFAT, or HFS+.";
    QTest::newRow("nothing chosen") << "usb_club_exfat" << true << "Select at least one crate or playlist to export.";
    // This drive passes the filesystem check and has a crate chosen, so the missing mount is the
    // one reason left to refuse it.
    QTest::newRow("demo drive not mounted")
        << "usb_club_exfat" << false << "No mounted USB drive at /Volumes/KAVREL_CLUB. Insert the drive and press Refresh Drives.";
  }
  void refusalsBeforeAnyWork() {
    QFETCH(QString, drive);
    QFETCH(bool, noCrate);
    Rig rig;
    rig.library = tracks(2);
    rig.manager->rebuildCrates();
    rig.manager->selectUsbDrive(drive);
    // The crate of all tracks is chosen from the start, so toggling it empties the selection.
    if (noCrate) rig.manager->toggleUsbCrate("crate_demo_all");
    // Choosing a drive or crate may notify too. Clearing here leaves just what the export itself
    // reports: one notification, already in the failed stage.
    rig.stages.clear();
    QVERIFY(!rig.exportNow());
    QCOMPARE(rig.stages, QList<Stage>{Stage::failed});
    QTEST(rig.manager->usbStatusMessage(), "status");
    QCOMPARE(rig.manager->usbExportProgress(), 0.0);
    // An empty log shows that the refusal came before any logged engine call, and the next check
    // that no folder was made at the demo mount path.
    QVERIFY(rig.stub.log().empty());
    QVERIFY(!QFileInfo::exists("/Volumes/KAVREL_CLUB"));
  }

  void refreshReplacesTheDemoDrives() {
    ClubStub stub;
    const auto nothingMounted = clubBindings("club");
    // The library, notification and folder callbacks are left empty, so the manager has to cope
    // without them during start-up and refresh.
    ClubUsbManager bare({nothingMounted.get(), {}, {}, {}});
    bare.initDefaults();
    bare.refreshUsbDrives();
    // A refresh that finds no drive keeps the three demo drives. The second half also ends with
    // three drives, so there the ids tell the two cases apart.
    QCOMPARE(bare.usbDrives().size(), std::size_t(3));

    QTemporaryDir dir;
    QStringList roots;
    for (const char* name : {"FIRST", "SECOND", "THIRD"}) {
      roots << dir.filePath(QLatin1String(name));
      QDir().mkpath(roots.back());
      stub.reply("inspect:" + roots.back().toStdString(), driveReply(roots.back()).constData());
    }
    // Replaces the good reply set in the loop. A drive whose inspection fails is still listed.
    stub.reply("inspect:" + roots[2].toStdString(), "{\"ok\":false,\"error\":\"busy\"}");
    const auto threeMounted = clubBindings("club", roots);
    ClubUsbManager m({threeMounted.get(), {}, {}, {}});
    m.initDefaults();
    m.refreshUsbDrives();
    QCOMPARE(m.usbDrives().size(), std::size_t(3));
    QCOMPARE(m.usbDrives()[0].id, QStringLiteral("usb_0"));
    QCOMPARE(m.usbDrives()[1].id, QStringLiteral("usb_1"));
    QCOMPARE(m.selectedUsbDrive()->id, QStringLiteral("usb_0"));
    QCOMPARE(m.usbDrives()[0].compatibility, ClubUsbCompatibility::recommended);
    const ClubUsbDrive failed = m.usbDrives()[2];
    QCOMPARE(failed, (ClubUsbDrive{"usb_2", "USB Drive", "/Volumes/USB_2", ClubUsbFilesystem::unknown, 0, 0, std::nullopt, std::nullopt}));
  }

  void driveReplyFields() {
    // The filesystem is found under whatever key the map uses, and surrounding spaces and letter
    // case do not matter. Text that is not recognised, an empty map or a number gives unknown.
    QCOMPARE(ClubUsbManager::parseUsbFilesystem(QVariantMap{{"other", " HFS "}}), ClubUsbFilesystem::hfsPlus);
    QCOMPARE(ClubUsbManager::parseUsbFilesystem(QVariantMap{{"x", "msdos"}}), ClubUsbFilesystem::fat32);
    QCOMPARE(ClubUsbManager::parseUsbFilesystem(QVariantMap{}), ClubUsbFilesystem::unknown);
    QCOMPARE(ClubUsbManager::parseUsbFilesystem(QStringLiteral("ext4")), ClubUsbFilesystem::unknown);
    QCOMPARE(ClubUsbManager::parseUsbFilesystem(7), ClubUsbFilesystem::unknown);
    // Without a label the name is used, a fractional byte count is cut to 10, and the verdict is
    // matched regardless of case.
    const ClubUsbDrive d = ClubUsbManager::parseUsbDriveJson(
        {{"name", "Named"}, {"totalBytes", 10.9}, {"compatibility", "SUPPORTED_WITH_WARNING"}, {"warning", "slow"}}, 4);
    QCOMPARE(d.label, QStringLiteral("Named"));
    QCOMPARE(d.totalBytes, 10);
    QCOMPARE(d.compatibility, ClubUsbCompatibility::supportedWithWarning);
    QCOMPARE(d.warning, std::optional<QString>("slow"));
    // An unknown verdict decodes to no verdict at all, not to one of the known ones.
    QCOMPARE(ClubUsbManager::parseUsbDriveJson({{"compatibility", "great"}}, 0).compatibility, std::nullopt);
  }

  void settingsAndSelection() {
    Rig rig;
    // Out-of-range values are pulled to the nearest limit: 9 becomes 5 and -1 becomes 0.
    rig.manager->updateCdjMySettings({.jogLcdBrightness = 9, .phaseMeterType = -1});
    QCOMPARE(rig.manager->cdjMySettings().jogLcdBrightness, 5);
    QCOMPARE(rig.manager->cdjMySettings().phaseMeterType, 0);
    rig.notifications = 0;
    // An unknown drive id is ignored without a notification, and the previous choice stays.
    rig.manager->selectUsbDrive("usb_nowhere");
    QCOMPARE(rig.notifications, 0);
    QCOMPARE(rig.manager->selectedUsbDrive()->id, QStringLiteral("usb_club_exfat"));
    rig.manager->selectUsbDrive("usb_backup_fat32");
    // Changing the drive or the profile replaces the status text with a request to check again, so
    // an earlier result does not seem to cover the new choice.
    QCOMPARE(rig.manager->usbStatusMessage(), QStringLiteral("Check the selected drive before use."));
    rig.manager->setUsbTargetProfile(ClubUsbTargetProfile::pioneerDualDb);
    QCOMPARE(rig.manager->usbStatusMessage(), QStringLiteral("Check the drive for the selected player profile."));
  }

  // The native export runs on a worker: the UI thread keeps ticking and sees every stage in
  // order; a second run meanwhile is refused.
  void exportRunsOffTheUiThread() {
    Rig rig;
    rig.library = tracks(2);
    rig.manager->rebuildCrates();
    rig.refreshToStick();
    // Has to be set before the export starts. It parks the native call inside the stub, so the
    // state during a run can be examined without racing against its end.
    rig.stub.holdExports(true);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(4);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QFuture<bool> f = rig.manager->exportClubUsb();
    QVERIFY(QTest::qWaitFor([&] { return rig.stub.exportWaiting(); }, 10000));
    // The count is taken once the worker is known to be parked, so further ticks prove that the
    // event loop runs during the native call and not merely before it.
    const int before = ticks;
    QTest::qWait(50);
    QVERIFY(ticks > before);
    QCOMPARE(rig.manager->usbExportStage(), Stage::writingDatabase);
    QVERIFY(rig.manager->isRunning());
    // The refusal comes back as an already finished future and changes the status text only; the
    // first run keeps its stage and still succeeds.
    QFuture<bool> second = rig.manager->exportClubUsb();
    QVERIFY(second.isFinished() && !second.result());
    QCOMPARE(rig.manager->usbStatusMessage(), QStringLiteral("A Club USB export or verification is already running."));
    rig.stub.holdExports(false);
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, 10000));
    QVERIFY(f.result());
    // One entry is recorded per notification, not per stage change, so the repeated
    // writingDatabase means two notifications within that stage.
    QCOMPARE(rig.stages, (QList<Stage>{Stage::analyzing, Stage::transcoding, Stage::writingDatabase, Stage::writingDatabase,
                                       Stage::writingAnlz, Stage::completed}));
    QCOMPARE(rig.manager->usbStatusMessage(), QStringLiteral("Exported 2 tracks to STICK."));
    QCOMPARE(rig.manager->usbExportProgress(), 1.0);
    QCOMPARE(QString::fromStdString(rig.stub.exportThread()), QStringLiteral("kavrel-uiwork"));
    // The request names the playlist by the id the bindings derive from the crate's name, so both
    // sides must use the same derivation.
    QVERIFY(rig.stub.lastRequest().find(KavrelBindings::rekordboxPlaylistId("Main Room Crate").toStdString()) != std::string::npos);
    // No database handle may stay open after the run, and every string the engine handed out must
    // have been given back.
    QCOMPARE(rig.stub.openDatabases(), 0);
    QCOMPARE(rig.stub.released(), rig.stub.handedOut());
  }

  // The stub's report says 2 tracks although 10 are sent. The counts below are 10, so the manager
  // keeps its own record of what it exported instead of relying on the report.
  void exportedTracksCountAsOnTheDrive() {
    Rig rig;
    rig.library = tracks(10);
    rig.manager->rebuildCrates();
    rig.refreshToStick();
    QVERIFY(rig.exportNow());
    // The fields are new, updated and unchanged tracks, then bytes. With nothing to write, the
    // estimate is 0.
    QCOMPARE(rig.manager->usbSyncDiff(), (ClubUsbSyncDiff{0, 0, 10, 0}));
    rig.manager->setIncludePreRenderedStemEdits(true);
    // Asking for stems turns all ten tracks into updates. Only the stems are charged, as the audio
    // is already there: 2 + 10 * 42 = 422 MiB.
    QCOMPARE(rig.manager->usbSyncDiff(), (ClubUsbSyncDiff{0, 10, 0, 422 * kMiB}));
    // A refresh keeps what this run wrote under the drive's id.
    rig.manager->refreshUsbDrives();
    QCOMPARE(rig.manager->usbSyncDiff().updateCount, 10);
  }

  void exportDatabaseImportedOnlyOnChange() {
    Rig rig;
    rig.library = tracks(2);
    rig.manager->rebuildCrates();
    rig.refreshToStick();
    QVERIFY(rig.exportNow());
    QVERIFY(rig.exportNow());
    // Two exports of the same library share one import; the second reuses the database.
    QCOMPARE(rig.stub.count("crate_import_file_json("), 1);
    const QString db = rig.dir.filePath("kavrel_crate.db");
    QCOMPARE(rig.manager->exportCrateDbPath(), std::optional<QString>(db));
    // The library reaches the database through an XML file in the host's folder, which is deleted
    // once the import is over.
    QVERIFY(rig.stub.logHas("crate_import_file_json(" + rig.dir.filePath("kavrel_crate_sync.xml").toStdString() + ",rekordbox)"));
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("kavrel_crate_sync.xml")));
    // The new track counts only after rebuildCrates has put it into the crate. The changed content
    // then forces a second import.
    rig.library.push_back(track("late", 130));
    rig.manager->rebuildCrates();
    QVERIFY(rig.exportNow());
    QCOMPARE(rig.stub.count("crate_import_file_json("), 2);
  }

  void exportFailures_data() {
    QTest::addColumn<bool>("failFolder");
    QTest::addColumn<QString>("importReply");
    QTest::addColumn<QString>("exportReply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("progress");
    const QString dbFailure = QStringLiteral("Failed to initialize native crate database for Club USB export.");
    // The progress value shows how far a run got: 0.2 when the library database could not be
    // prepared, 0.72 when the engine refused the export itself. Both database failures give the
    // same general text, so the import's own error is not shown, while an export error is passed
    // on word for word.
    QTest::newRow("no folder for the database") << true << "{\"ok\":true}" << "{\"ok\":true}" << dbFailure << 0.2;
    QTest::newRow("import refused") << false << "{\"ok\":false,\"error\":\"bad xml\"}" << "{\"ok\":true}" << dbFailure << 0.2;
    QTest::newRow("engine refuses") << false << "{\"ok\":true}" << "{\"ok\":false,\"error\":\"Drive is read-only\"}"
                                    << "Drive is read-only" << 0.72;
    QTest::newRow("engine fails without text") << false << "{\"ok\":true}" << "{\"ok\":false}" << "USB export failed." << 0.72;
  }
  void exportFailures() {
    QFETCH(bool, failFolder);
    QFETCH(QString, importReply);
    QFETCH(QString, exportReply);
    QFETCH(double, progress);
    Rig rig;
    rig.failFolder = failFolder;
    rig.library = tracks(2);
    rig.manager->rebuildCrates();
    rig.refreshToStick();
    rig.stub.reply("crate_import_file_json", importReply.toUtf8().constData());
    rig.stub.reply("export_club_usb_json", exportReply.toUtf8().constData());
    QVERIFY(!rig.exportNow());
    QCOMPARE(rig.manager->usbExportStage(), Stage::failed);
    QTEST(rig.manager->usbStatusMessage(), "status");
    QCOMPARE(rig.manager->usbExportProgress(), progress);
    // A failed run must not be recorded as written, or the next estimate would treat its tracks as
    // already on the drive.
    QVERIFY(rig.manager->usbDriveContents().isEmpty());
  }

  void exportWithoutAnEngine() {
    // Just the bindings lack an engine. The rig's stub is still loaded and holds an inspection
    // reply for the stick, but these bindings do not reach it.
    Rig rig(false);
    rig.library = tracks(2);
    rig.manager->rebuildCrates();
    // No inspection without the engine: the stick is never reported, so it is refused as well.
    rig.refreshToStick();
    QVERIFY(!rig.exportNow());
    QCOMPARE(rig.manager->usbStatusMessage(),
             QStringLiteral("No mounted USB drive at /Volumes/KAVREL_CLUB. Insert the drive and press Refresh Drives."));
  }

  void verification() {
    Rig rig;
    rig.manager->verifyClubUsb();
    // The refusal is readable as soon as the call returns, without running the event loop, and its
    // reason is stored as the single verification error.
    QCOMPARE(rig.manager->usbVerification()->errors,
             QStringList{"No mounted USB drive at /Volumes/KAVREL_CLUB. Insert the drive and press Refresh Drives."});
    QVERIFY(rig.stub.log().find("verify_club_usb") == std::string::npos);
    rig.refreshToStick();
    rig.stub.reply("verify_club_usb_json", "{\"ok\":true,\"verifyReport\":{\"passed\":true,\"verifiedTracks\":2,"
                                           "\"verifiedHotCues\":5,\"verifiedStemEdits\":0}}");
    QFuture<ClubUsbVerificationResult> f = rig.manager->verifyClubUsb();
    // The stage changes before verifyClubUsb returns, so the UI shows the check at once. The
    // result arrives later through the event loop.
    QCOMPARE(rig.manager->usbExportStage(), Stage::verifying);
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, 10000));
    QVERIFY(f.result().passed);
    QCOMPARE(rig.manager->usbExportStage(), Stage::completed);
    QCOMPARE(rig.manager->usbStatusMessage(), QStringLiteral("Verified 2 tracks (5 hot cues, 0 stem edits) with 0 errors."));
    // The engine receives the real stick path and the id of the current target profile.
    QVERIFY(rig.stub.logHas("verify_club_usb(" + rig.stick.toStdString() + ",pioneer_dual_db)"));
    rig.stub.reply("verify_club_usb_json", "{\"ok\":false,\"error\":\"export.pdb is missing\"}");
    // A failed check after a good one has to replace its outcome: the stage turns to failed,
    // progress returns to 0 and the engine's error becomes the status.
    f = rig.manager->verifyClubUsb();
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, 10000));
    QCOMPARE(rig.manager->usbExportStage(), Stage::failed);
    QCOMPARE(rig.manager->usbExportProgress(), 0.0);
    QCOMPARE(rig.manager->usbStatusMessage(), QStringLiteral("export.pdb is missing"));
  }

  // dispose blocks this thread until the native export has returned, because the worker still uses
  // the bindings and the database.
  void disposeWaitsForTheRunningExport() {
    Rig rig;
    rig.library = tracks(2);
    rig.manager->rebuildCrates();
    rig.refreshToStick();
    rig.stub.holdExports(true);
    QFuture<bool> f = rig.manager->exportClubUsb();
    QVERIFY(QTest::qWaitFor([&] { return rig.stub.exportWaiting(); }, 10000));
    // The hold has to be lifted from another thread, as this one is stuck in dispose; lifting it
    // afterwards would never happen. The delay lets dispose begin while the export is still
    // parked.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      rig.stub.holdExports(false);
    });
    rig.manager->dispose();
    // Joined before the next check, since a failing QVERIFY returns from the function and
    // destroying an unjoined thread ends the process.
    release.join();
    QVERIFY(!rig.stub.exportWaiting());
    QCOMPARE(rig.stub.openDatabases(), 0);
    // The wait runs the event loop, so a late stage report would be delivered and counted here.
    // After dispose none may arrive.
    const int told = rig.notifications;
    QTest::qWait(50);
    QCOMPARE(rig.notifications, told);
    // The future still finishes after dispose, so a caller waiting on it does not hang.
    QVERIFY(QTest::qWaitFor([&] { return f.isFinished(); }, 10000));
  }
};

KAVREL_TEST_SUITE(ClubUsbManagerTest)

}  // namespace kavrel::app::test

#include "manager_test.moc"
