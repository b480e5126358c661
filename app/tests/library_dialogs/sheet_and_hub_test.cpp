// The club USB sheet over the controller's club USB manager with scripted drive lists: the sync
// difference and storage bar for new tracks with and without stem edits, no crate chosen, a drive
// players cannot read, the verification box and a profile change, the panels stacking below
// 600 px and an empty drive list. The streaming hub in the workspace: five provider cards, Close
// and Escape.
#include <QtTest>

#include "crates/club_usb/club_usb_manager.h"
#include "dialogs_rig.h"
#include "state/streaming_controller.h"
#include "test_registry.h"
#include "widgets/library_dialogs/club_usb_sync_sheet.h"
#include "widgets/library_dialogs/dialog_kit.h"
#include "widgets/library_dialogs/streaming_hub_dialog.h"

using namespace kavrel::app;
using kavrel::app::test::DialogsRig;
using kavrel::app::test::dialogTracks;
using kavrel::widgets::library_dialogs::ClubUsbSyncSheet;
using kavrel::widgets::library_dialogs::DialogColours;

namespace library_dialogs_test {

namespace {

// Builds a scripted drive of 64 GiB in total with 32 GiB free unless told otherwise. The display
// name is the id in capitals, so id "tiny" is what the refusal text below calls TINY. The LL
// suffix makes the shifts 64-bit: 32 << 30 does not fit an int.
ClubUsbDrive drive(const QString& id, ClubUsbFilesystem fs, std::int64_t freeBytes = 32LL << 30) {
  return {id, id.toUpper(), QStringLiteral("/Volumes/") + id, fs, 64LL << 30, freeBytes, std::nullopt, std::nullopt};
}

// Puts the sheet straight onto the rig's window, with no workspace overlay around it, and gives
// each test its manager through usb(). The tracks' BPM can be chosen because it decides which
// crates they fall into.
struct SheetRig : DialogsRig {
  ClubUsbSyncSheet* sheet = nullptr;
  explicit SheetRig(int tracks, QSize size = QSize(1280, 860), double bpm = 124)
      : DialogsRig(dialogTracks(tracks, bpm), false, size) {
    // The manager is opened first, so the open flag is set and settingChipsCallTheManager can see
    // the Close button clear it.
    controller->openClubUsbManager();
    sheet = new ClubUsbSyncSheet(*controller, window.get());
    // Nothing lays the sheet out inside the window, so its geometry is set by hand here and again
    // in resize().
    sheet->setGeometry(window->rect());
    sheet->show();
    settle();
  }
  ClubUsbManager& usb() { return controller->clubUsb(); }
  // The window has to change first, because the sheet takes its new rectangle from it; settling
  // then lets the sheet lay itself out before a test reads positions.
  void resize(QSize size) {
    window->resize(size);
    sheet->setGeometry(window->rect());
    settle();
  }
};

}  // namespace

class ClubUsbSheetTest : public QObject {
  Q_OBJECT
 private slots:
  void syncDiffFollowsCratesAndStemEdits() {
    // 128 BPM puts all ten tracks in the peak crate as well as in the demo crate, which the
    // overlap check further down needs.
    SheetRig rig(10, QSize(1280, 860), 128);
    QVERIFY(rig.sheet->findChild<QWidget*>(QStringLiteral("club_usb_panel"))->width() <= ClubUsbSyncSheet::kMaxWidth);
    QCOMPARE(DialogsRig::labelText("club_usb_crates_heading"), QStringLiteral("Crates & Playlists (10 tracks)"));
    QCOMPARE(DialogsRig::labelText("club_usb_sync_diff"), QStringLiteral("Sync Diff: +10 add · 0 update · 0 unchanged (~142 MB)"));
    QVERIFY(DialogsRig::find("club_usb_storage_bar")->property("fits").toBool());
    // The switch changes only the estimate, not the counts: ten tracks go from about 142 MB to
    // about 562 MB, some 42 MB more for each track.
    DialogsRig::tap("club_usb_stem_edits_switch");
    QVERIFY(rig.usb().includePreRenderedStemEdits());
    QCOMPARE(DialogsRig::labelText("club_usb_sync_diff"), QStringLiteral("Sync Diff: +10 add · 0 update · 0 unchanged (~562 MB)"));

    // Both crates hold the same ten tracks at 128 BPM or more: each counts once.
    DialogsRig::tap("club_usb_crate_crate_peak_128");
    QCOMPARE(DialogsRig::labelText("club_usb_crates_heading"), QStringLiteral("Crates & Playlists (10 tracks)"));
    QCOMPARE(DialogsRig::labelText("club_usb_sync_diff"), QStringLiteral("Sync Diff: +10 add · 0 update · 0 unchanged (~562 MB)"));
    // Crate tiles are toggles. The second tap takes the peak crate out again and the next tap
    // takes out the demo crate, which was chosen from the start, so no track is left to export.
    DialogsRig::tap("club_usb_crate_crate_peak_128");
    DialogsRig::tap("club_usb_crate_crate_demo_all");
    QCOMPARE(DialogsRig::labelText("club_usb_crates_heading"), QStringLiteral("Crates & Playlists (0 tracks)"));
    QCOMPARE(DialogsRig::labelText("club_usb_sync_diff"), QStringLiteral("Sync Diff: +0 add · 0 update · 0 unchanged (~0 MB)"));
    // The sheet shows the manager's refusal as it stands.
    DialogsRig::tap("club_usb_sync_btn");
    // The stage is polled because the refusal may arrive after the tap returns; once it shows, the
    // message is read directly.
    QTRY_COMPARE(DialogsRig::labelText("club_usb_stage"), QStringLiteral("Export Failed"));
    QCOMPARE(DialogsRig::labelText("club_usb_status_message"), QStringLiteral("Select at least one crate or playlist to export."));

    // A drive too small for the estimate: the bar turns red.
    DialogsRig::tap("club_usb_crate_crate_demo_all");
    // 100 << 20 is 104,857,600 bytes, far below the 562 MB needed while the stem edits switch is
    // still on. No tile is tapped, yet the refusal names TINY, so a replaced list has to leave its
    // drive selected.
    rig.usb().setUsbDrives({drive(QStringLiteral("tiny"), ClubUsbFilesystem::fat32, 100LL << 20)});
    DialogsRig::settle();
    QVERIFY(!DialogsRig::find("club_usb_storage_bar")->property("fits").toBool());
    DialogsRig::tap("club_usb_sync_btn");
    QTRY_COMPARE(DialogsRig::labelText("club_usb_status_message"), QStringLiteral("Insufficient free space on TINY."));
  }

  void incompatibleDriveIsRedAndCannotSync() {
    SheetRig rig(3);
    rig.usb().setUsbDrives({drive(QStringLiteral("club"), ClubUsbFilesystem::exfat),
                            drive(QStringLiteral("work"), ClubUsbFilesystem::apfs)});
    DialogsRig::settle();
    const DialogColours c = DialogColours::of(false);
    QWidget* club = DialogsRig::find("club_usb_drive_club");
    QWidget* work = DialogsRig::find("club_usb_drive_work");
    QVERIFY(club && work);
    QCOMPARE(club->property("badge").toString(), QStringLiteral("exFAT · Club Compatible"));
    // An exFAT drive is labelled compatible but still carries the warning colour; danger is kept
    // for the file system that blocks the sync.
    QCOMPARE(club->property("badgeColour").value<QColor>(), c.warning);
    QCOMPARE(work->property("badge").toString(), QStringLiteral("APFS · Warning: Check filesystem and player compatibility"));
    QCOMPARE(work->property("badgeColour").value<QColor>(), c.danger);
    // Sync is open while the APFS drive is merely listed and closes once its tile is tapped. The
    // block therefore follows the selected drive, and this check has to come before the tap.
    QVERIFY(!DialogsRig::blocked("club_usb_sync_btn"));
    DialogsRig::tap("club_usb_drive_work");
    QCOMPARE(DialogsRig::selected("club_usb_drive_work"), std::optional<bool>(true));
    QVERIFY(DialogsRig::blocked("club_usb_sync_btn"));
    QCOMPARE(DialogsRig::labelText("club_usb_status_message"), QStringLiteral("Check the selected drive before use."));
  }

  void profileChangeRemovesTheVerificationBox() {
    SheetRig rig(3);
    DialogsRig::tap("club_usb_verify_btn");
    // The demonstration drive is not mounted here: the verification fails and says so.
    QTRY_VERIFY(DialogsRig::find("club_usb_verification_box"));
    // A failed verification shows its box with "passed" false and shares the "Export Failed" stage
    // with a refused sync.
    QVERIFY(!DialogsRig::find("club_usb_verification_box")->property("passed").toBool());
    QCOMPARE(DialogsRig::labelText("club_usb_stage"), QStringLiteral("Export Failed"));
    QVERIFY(DialogsRig::labelText("club_usb_verification_box").startsWith(QStringLiteral("Pioneer CDJ-3000 / NXS2 file check · ")));
    // A result belongs to the profile it was checked against, so another profile drops the box and
    // takes the stage from "Export Failed" back to "Ready".
    DialogsRig::tap("club_usb_profile_denon_engine_dj");
    QVERIFY(!DialogsRig::find("club_usb_verification_box"));
    QCOMPARE(DialogsRig::labelText("club_usb_stage"), QStringLiteral("Ready"));
    QCOMPARE(DialogsRig::selected("club_usb_profile_denon_engine_dj"), std::optional<bool>(true));
    // A chosen chip pressed again keeps its choice.
    DialogsRig::tap("club_usb_profile_denon_engine_dj");
    QCOMPARE(rig.usb().usbTargetProfile(), ClubUsbTargetProfile::denonEngineDj);
  }

  void settingChipsCallTheManager() {
    SheetRig rig(3);
    // The tap flips the current value, so the test first makes sure that quantize starts switched
    // on.
    QVERIFY(rig.usb().cdjMySettings().quantize);
    DialogsRig::tap("cdj_quantize");
    QVERIFY(!rig.usb().cdjMySettings().quantize);
    // The number ending the key is the value the manager receives: the chip ending in 5 sets the
    // brightness to 5 and then shows itself as selected.
    DialogsRig::tap("cdj_jog_brightness_5");
    QCOMPARE(rig.usb().cdjMySettings().jogLcdBrightness, 5);
    QCOMPARE(DialogsRig::selected("cdj_jog_brightness_5"), std::optional<bool>(true));
    DialogsRig::tap("cdj_phase_meter_0");
    QCOMPARE(rig.usb().cdjMySettings().phaseMeterType, 0);
    DialogsRig::tap("club_usb_close_btn");
    QVERIFY(!rig.controller->state().clubUsbManagerOpen);
  }

  void panelsStackBelowSixHundredPixels() {
    SheetRig rig(3, QSize(1100, 860));
    QWidget* crates = DialogsRig::find("club_usb_crates_panel");
    QWidget* settings = DialogsRig::find("club_usb_settings_panel");
    QCOMPARE(crates->y(), settings->y());
    QVERIFY(settings->x() > crates->x());
    // 560 is under the 600 px limit, while the 1100 px window before it leaves room for two
    // columns.
    rig.resize(QSize(560, 860));
    // Both panels are looked up again because a new width can rebuild them, and the earlier
    // pointers would then no longer be valid.
    crates = DialogsRig::find("club_usb_crates_panel");
    settings = DialogsRig::find("club_usb_settings_panel");
    // The settings may touch the crates but not overlap them: with crates at y 100 and height 200,
    // a y of 300 passes and 299 fails.
    QVERIFY(settings->y() > crates->y() + crates->height() - 1);
  }

  void emptyDriveListShowsNoTileAndCannotSync() {
    SheetRig rig(3);
    // Counts how often the sheet has built its contents, so an unneeded rebuild shows even when
    // the result looks the same.
    const int before = rig.sheet->builds();
    // A notification that changes nothing shown builds nothing.
    rig.controller->setDaylightTheme(false);
    // The signal is also sent by hand, so the sheet is notified even if setting the theme to the
    // same value sends nothing.
    emit rig.controller->changed();
    QCOMPARE(rig.sheet->builds(), before);
    rig.usb().setUsbDrives({});
    DialogsRig::settle();
    // An empty list leaves no selected drive behind either, so the sync button is blocked although
    // crates are still chosen.
    QVERIFY(DialogsRig::names(QStringLiteral("club_usb_drive_")).isEmpty());
    QVERIFY(DialogsRig::blocked("club_usb_sync_btn"));
  }
};

// Drives the hub through the streaming controller's open flag: the workspace raises and lowers its
// overlay to follow that flag, and both ways of closing must clear it.
class StreamingHubTest : public QObject {
  Q_OBJECT
 private slots:
  void fiveCardsClosedByCloseAndEscape() {
    DialogsRig rig({}, true);
    rig.controller->streaming().openHub();
    QTRY_VERIFY(rig.workspace->overlay(QStringLiteral("streaming")) != nullptr);
    QWidget* panel = DialogsRig::find("streaming_hub_panel");
    QVERIFY(panel && panel->width() <= 640 && panel->height() <= 700);
    // The state and reason labels share the cards' prefix, so the two lookbehinds drop names such
    // as stream_provider_tidal_state while stream_provider_apple_music stays. The comparison also
    // fixes the order of the cards.
    QCOMPARE(DialogsRig::names(QStringLiteral("stream_provider_")).filter(QRegularExpression(QStringLiteral("^stream_provider_[a-z_]+(?<!_state)(?<!_reason)$"))),
             (QStringList{"stream_provider_beatport", "stream_provider_soundcloud", "stream_provider_tidal",
                          "stream_provider_apple_music", "stream_provider_spotify"}));
    // The expected texts come from the controller's own provider list, so the check holds whatever
    // state each provider is in.
    for (const StreamingProviderStatus& s : rig.controller->streaming().providers()) {
      const QString key = streamingHubRowKey(s.id);
      QCOMPARE(DialogsRig::labelText(key + QStringLiteral("_state")),
               kavrel::widgets::library_dialogs::StreamingHubDialog::stateText(s.state));
      QCOMPARE(DialogsRig::labelText(key + QStringLiteral("_reason")), s.message);
    }
    DialogsRig::tap("streaming_hub_close_btn");
    // The flag must be clear as soon as the tap returns, whereas the overlay may go a little later
    // and is polled.
    QVERIFY(!rig.controller->streaming().hubOpen());
    QTRY_VERIFY(rig.workspace->overlay(QStringLiteral("streaming")) == nullptr);

    rig.controller->streaming().openHub();
    // Waits until a card exists, so that Escape is not sent before the reopened hub is there to
    // take it.
    QTRY_VERIFY(DialogsRig::find("stream_provider_apple_music"));
    // The key goes to the workspace and not to the panel, so the workspace has to pass it on to
    // the open hub.
    QTest::keyClick(rig.workspace, Qt::Key_Escape);
    QTRY_VERIFY(!rig.controller->streaming().hubOpen());
    QTRY_VERIFY(rig.workspace->overlay(QStringLiteral("streaming")) == nullptr);
  }
};

KAVREL_TEST_SUITE(ClubUsbSheetTest)
KAVREL_TEST_SUITE(StreamingHubTest)

}  // namespace library_dialogs_test

#include "sheet_and_hub_test.moc"
