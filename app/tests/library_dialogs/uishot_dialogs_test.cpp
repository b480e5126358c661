// The screenshot tool renders the library dialog scenes under Xvfb: each picture has the asked
// size, and the probes name every control of the scene by its key, each inside the picture.
#include <QStandardPaths>
#include <QtTest>

#include "test_registry.h"
#include "uishot_shot.h"

using kavrel::app::test::UishotShot;

namespace library_dialogs_test {

// Runs the tool once for each row and compares the probes it reports with the keys the row
// expects.
class UishotDialogsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    // A skip in initTestCase skips the whole class, so a machine without Xvfb reports no failures
    // here.
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is needed");
  }

  // A row holds the tool's arguments and the keys that must be present; further keys in the
  // picture do not fail it.
  void scenes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("keys");
    // Gives nine keys, from export_target_audio to export_target_backup. Only the audio row asks
    // for them, along with its own nine controls.
    QStringList targets;
    for (const char* t : {"audio", "video", "playlist", "rekordbox", "serato", "clubUsb", "mixcloud", "ableton", "backup"})
      targets << QStringLiteral("export_target_") + QLatin1String(t);
    QTest::newRow("export audio") << QStringList{"export", "--target", "audio"}
                                  << targets + QStringList{"studio_export_dialog", "studio_export_close_btn", "studio_export_run_btn",
                                                           "export_opt_mp3", "export_opt_wav", "export_opt_flac", "export_opt_16",
                                                           "export_opt_24", "export_opt_32"};
    QTest::newRow("export video daylight")
        << QStringList{"export", "--target", "video", "--theme", "daylight"}
        << QStringList{"export_opt_1280x720", "export_opt_1920x1080", "export_opt_3840x2160", "studio_export_run_btn"};
    QTest::newRow("export rekordbox")
        << QStringList{"export", "--target", "rekordbox"}
        << QStringList{"export_rb_hot_cues", "export_rb_memory_cues", "export_add_file_numbers", "export_include_track_edits",
                       "export_opt_flac"};
    QTest::newRow("clubUsb") << QStringList{"clubUsb"}
                             << QStringList{"club_usb_drawer", "club_usb_booth_checklist", "cdj_jog_brightness_1",
                                            "cdj_jog_brightness_5", "cdj_phase_meter_0", "cdj_phase_meter_1",
                                            "club_usb_sync_btn", "club_usb_verify_btn", "club_usb_refresh_btn"};
    // Keys ending in 0 and 1 mean that the scene has to show two pending recordings.
    QTest::newRow("recovery") << QStringList{"recovery"}
                              << QStringList{"recording_recovery_dialog", "recording_recovery_close_btn",
                                             "recording_recover_finalize_0", "recording_recover_dismiss_0",
                                             "recording_recover_finalize_1", "recording_recover_dismiss_1"};
    QTest::newRow("streaming daylight")
        << QStringList{"streaming", "--theme", "daylight"}
        << QStringList{"streaming_hub_dialog", "streaming_hub_close_btn", "stream_provider_beatport",
                       "stream_provider_soundcloud", "stream_provider_tidal", "stream_provider_apple_music",
                       "stream_provider_spotify"};
  }
  void scenes() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, keys);
    std::vector<std::string> argv;
    for (const QString& a : args) argv.push_back(a.toStdString());
    // The size is added to every row's arguments and has to match the 1100 by 760 used in the
    // checks below.
    argv.insert(argv.end(), {"--size", "1100x760"});
    UishotShot shot;
    kavrel::app::test::shootUishot(argv, KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp", shot);
    // A failed check inside the helper returns only from the helper, so without this line the test
    // would go on with an unfilled shot.
    if (QTest::currentTestFailed()) return;
    QCOMPARE(shot.img.size(), QSize(1100, 760));
    for (const QString& key : keys) {
      // Checked apart from the position, so a control that was never reported is told from one
      // that lies outside the picture.
      QVERIFY2(shot.at.contains(key), qPrintable(key));
      // The whole rectangle must fit: a control 20 px wide at x 1090 would fail, since the last
      // column is 1099.
      QVERIFY2(QRect(0, 0, 1100, 760).contains(shot.at.value(key)), qPrintable(key));
    }
  }
};

KAVREL_TEST_SUITE(UishotDialogsTest)

}  // namespace library_dialogs_test

#include "uishot_dialogs_test.moc"
