// The diagnostics service: the speed watch on an injected clock, the bounded decision log, the
// snapshot document without an engine, and the recovery of interrupted recordings against the
// JSON stand-in engine.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "controller_rig.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "json_support.h"
#include "temp_home.h"
#include "test_registry.h"
#include "widgets/workspace/workspace_services.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::jq;
using kavrel::app::test::JsonStub;
using kavrel::app::test::TempHome;
using D = KavrelDeckId;

namespace diagnostics_test {

// Samples deck A playing at ratio 1 whose playhead advances `rate` s per second, once a second.
struct Watch {
  DiagnosticsSnapshotService& s;
  std::int64_t ms = 1000;
  double playhead = 10;
  // Moves the clock and the playhead before sampling, so the measured rate is advanceS over
  // afterMs: 1.02 s in 1000 ms is 1.02x, a 2% drift at ratio 1. The service must read its time
  // from `ms` for this to hold, so a test installs that clock before the first step.
  std::optional<SpeedwatchAlert> step(double advanceS, std::int64_t afterMs = 1000, double ratio = 1.0) {
    ms += afterMs;
    playhead += advanceS;
    return s.samplePlaybackRate(D::a, true, ratio, playhead);
  }
};

class DiagnosticsTest : public QObject {
  Q_OBJECT
 private slots:
  void speedWatchNeedsTwoStrikes() {
    ControllerRig rig("none");
    DiagnosticsSnapshotService& s = DiagnosticsSnapshotService::of(*rig.controller);
    Watch w{s};
    s.monotonicMs = [&w] { return w.ms; };
    // A rate needs two samples, so the first one can only be stored.
    QVERIFY(!w.step(0));  // the reference
    QVERIFY(!w.step(1.02));
    // The first sample off the rate is only counted; it takes a second in a row to raise the
    // alert.
    QCOMPARE(s.speedwatchStrikes(D::a), 1);
    const std::optional<SpeedwatchAlert> drift = w.step(1.02);
    QVERIFY(drift && !drift->isDoubleSpeed);
    QCOMPARE(drift->message(), QStringLiteral("Clock drift 2.0% on Deck A"));
    QCOMPARE(s.decisionLog().back().category, QStringLiteral("speedwatch"));
    QCOMPARE(s.decisionLog().back().message, drift->message());
    // The deck is logged by its letter in the detail map, apart from the message text.
    QCOMPARE(s.decisionLog().back().detail->value(QStringLiteral("deck")).toString(), QStringLiteral("A"));
    // Every further evaluation above the threshold raises again; a nominal one clears it.
    QVERIFY(w.step(1.02));
    QVERIFY(!w.step(1.0));
    QVERIFY(!s.speedwatchAlert());

    // Double speed.
    QVERIFY(!w.step(2.1));
    const std::optional<SpeedwatchAlert> fast = w.step(2.1);
    QVERIFY(fast && fast->isDoubleSpeed);
    QCOMPARE(fast->message(), QStringLiteral("Double/half-speed clock mismatch on Deck A (2.10x vs 1.00x)"));
    QCOMPARE(*s.speedwatchAlert(), *fast);
    // Stopping drops the reference and the strikes but keeps the alert.
    QVERIFY(!s.samplePlaybackRate(D::a, false, 1.0, w.playhead));
    QCOMPARE(s.speedwatchStrikes(D::a), 0);
    QVERIFY(s.speedwatchAlert());

    // A forward seek resets the strikes; so does a seek back.
    QVERIFY(!w.step(0));
    QVERIFY(!w.step(1.05));
    QCOMPARE(s.speedwatchStrikes(D::a), 1);
    // 30 s of playhead in one second of clock is taken as a jump, not as a speed: it adds no
    // strike and clears the one already counted.
    QVERIFY(!w.step(30));
    QCOMPARE(s.speedwatchStrikes(D::a), 0);
    QVERIFY(!w.step(1.05));
    QVERIFY(!w.step(-5));
    QCOMPARE(s.speedwatchStrikes(D::a), 0);

    // Samples 33 ms apart are compared across a quarter second, not frame to frame.
    s.samplePlaybackRate(D::b, true, 1.0, 0);
    int strikes = 0;
    // The playhead runs 5% fast. A quarter second is first passed after 8 samples, 264 ms, so the
    // 30 samples, 990 ms, leave room for three comparisons, enough for the two strikes an alert
    // needs.
    for (int i = 1; i <= 30; ++i) {
      w.ms += 33;
      s.samplePlaybackRate(D::b, true, 1.0, i * 0.033 * 1.05);
      // The highest count seen is kept, so the check below does not depend on what the last sample
      // leaves behind.
      strikes = std::max(strikes, s.speedwatchStrikes(D::b));
    }
    // There is one alert for all decks, not one for each, so it now names B where it named A
    // before.
    QCOMPARE(s.speedwatchAlert()->deck, D::b);
    QVERIFY(strikes >= 1);
  }

  void decisionLogKeepsTheLatest250() {
    ControllerRig rig("none");
    DiagnosticsSnapshotService& s = DiagnosticsSnapshotService::of(*rig.controller);
    // One entry more than the log holds: the oldest, "1", is dropped from the front and the newest
    // stays at the back.
    for (int i = 1; i <= 251; ++i) s.recordDecision(QStringLiteral("test"), QString::number(i));
    QCOMPARE(s.decisionLog().size(), std::size_t(250));
    QCOMPARE(s.decisionLog().front().message, QStringLiteral("2"));
    QCOMPARE(s.decisionLog().back().message, QStringLiteral("251"));
  }

  void snapshotWithoutAnEngine() {
    TempHome home;
    ControllerRig rig("none");
    DiagnosticsSnapshotService& s = DiagnosticsSnapshotService::of(*rig.controller);
    // A fixed wall clock makes the output predictable. The same instant gives the file name and
    // capturedAtUtc; in the name the colons and the dot turn into hyphens, so 21:14:03.512Z is
    // written 21-14-03-512Z.
    s.epochMs = [] { return std::int64_t(1777670043512); };
    QSignalSpy changed(&s, &DiagnosticsSnapshotService::changed);
    const std::optional<QString> path = s.captureSnapshot();
    QVERIFY(path);
    QCOMPARE(*path, home.root() + QStringLiteral("/.kavreldj/diagnostics/snapshot-2026-05-01T21-14-03-512Z.json"));
    QCOMPARE(s.lastSnapshotPath(), path);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(s.decisionLog().back().message, QStringLiteral("Exported diagnostics snapshot to ") + *path);
    const QByteArray text = TempHome::read(*path);
    // The raw bytes are compared because jq would reformat them and hide the two-space indent.
    QVERIFY(text.startsWith("{\n  \"schema\": \"kavrel-diagnostics-snapshot/1\",\n"));
    // keys_unsorted lists the keys as they stand in the file, where keys would sort them, so this
    // pins the order of writing too.
    QCOMPARE(jq(text, QStringLiteral("keys_unsorted")),
             QByteArray("[\"schema\",\"redacted\",\"capturedAtUtc\",\"platform\",\"engineAvailable\",\"assistanceMode\","
                        "\"speedwatchAlert\",\"masterRingWavPath\",\"pendingRecoveriesCount\",\"library\",\"mixer\",\"decks\","
                        "\"decisionLog\"]"));
    QCOMPARE(jq(text, QStringLiteral("[.capturedAtUtc, .platform, .engineAvailable, .masterRingWavPath, .speedwatchAlert]")),
             QByteArray("[\"2026-05-01T21:14:03.512Z\",\"linux\",false,null,null]"));
    // All four decks are listed even with nothing loaded. The key order is checked on the first
    // one.
    QCOMPARE(jq(text, QStringLiteral("[.decks[] | .id] + (.decks[0] | keys_unsorted)")),
             QByteArray("[\"A\",\"B\",\"C\",\"D\",\"id\",\"isLoaded\",\"isPlaying\",\"title\",\"bpm\",\"key\","
                        "\"keyShiftSemitones\",\"playheadS\",\"durationS\",\"loopActive\",\"loopBeats\",\"fader\",\"eqLowDb\"]"));
    QCOMPARE(jq(text, QStringLiteral("[(.library | keys_unsorted), (.mixer | keys_unsorted)]")),
             QByteArray("[[\"totalEntries\",\"playlists\",\"watchedFolders\",\"unreadableCount\"],[\"crossfader\",\"autoDjOn\"]]"));
    QVERIFY(!QFile::exists(*path + QStringLiteral(".tmp")));
  }

  void recoveryOfInterruptedRecordings() {
    TempHome home;
    ControllerRig rig("json");
    JsonStub json;
    // Three records, of which two are usable. The first has no format and no frame count; the
    // second names no file at all; the third has only a marker path, with spaces round it.
    json.reply("recording_recover_list",
               R"({"recordings":[{"path":"/rec/a.wav.part","outputPath":"/rec/a.wav"},{"format":"flac"},)"
               R"({"markerPath":" /rec/b.marker ","format":"wav","playableFrames":96000,"sampleRate":48000,"bytes":384044}]})");
    DiagnosticsSnapshotService& s = DiagnosticsSnapshotService::of(*rig.controller);
    const std::vector<RecoverableRecordingEntry> found = s.checkRecoverableRecordings();
    QCOMPARE(found.size(), std::size_t(2));
    // A missing format falls back to WAV, and missing frames and bytes give 0.
    QCOMPARE(found[0], (RecoverableRecordingEntry{QStringLiteral("/rec/a.wav.part"), QStringLiteral("/rec/a.wav"),
                                                  QStringLiteral("WAV"), 0, 0}));
    // The trimmed marker path serves as both path and output path, the format is put in capitals,
    // and the length is 96000 frames / 48000 Hz = 2.0 s.
    QCOMPARE(found[1], (RecoverableRecordingEntry{QStringLiteral("/rec/b.marker"), QStringLiteral("/rec/b.marker"),
                                                  QStringLiteral("WAV"), 2.0, 384044}));
    QVERIFY(s.showRecoveryDialog());
    QCOMPARE(s.decisionLog().back().message, QStringLiteral("Detected 2 interrupted recording(s)"));
    QVERIFY(json.logHas(("recording_recover_list(" + home.root().toStdString() + "/.kavreldj/recordings)")));
    // Once per run.
    json.reply("recording_recover_list", R"({"recordings":[]})");
    QCOMPARE(s.checkRecoverableRecordings().size(), std::size_t(2));

    // A refused finalise keeps the entry and the dialog.
    json.reply("recording_recover_finalize", R"({"ok":false,"error":"recording_in_progress"})");
    s.finalizeRecovery(QStringLiteral("/rec/a.wav.part"));
    QCOMPARE(s.pendingRecoveries().size(), std::size_t(2));
    QCOMPARE(s.decisionLog().back().message, QStringLiteral("Finalize failed for /rec/a.wav.part: recording_in_progress"));
    // A successful finalise takes its entry off the list, but the dialog stays open while b.marker
    // is still pending.
    json.reply("recording_recover_finalize", R"({"ok":true,"outputPath":"/rec/a.wav"})");
    QCOMPARE(s.finalizeRecovery(QStringLiteral("/rec/a.wav.part")).value(QStringLiteral("ok")), QVariant(true));
    QCOMPARE(s.decisionLog().back().message, QStringLiteral("Finalized recording /rec/a.wav.part"));
    QVERIFY(s.showRecoveryDialog());
    // A negative status counts as a refusal: the entry stays, which lets the same path be
    // dismissed again below.
    json.status("recording_recover_dismiss", -2);
    QVERIFY(!s.dismissRecovery(QStringLiteral("/rec/b.marker")));
    QCOMPARE(s.decisionLog().back().message, QStringLiteral("Dismiss failed for /rec/b.marker"));
    json.status("recording_recover_dismiss", 0);
    QVERIFY(s.dismissRecovery(QStringLiteral("/rec/b.marker")));
    // Removing the last entry closes the dialog without a separate call.
    QVERIFY(!s.hasPendingRecoveries() && !s.showRecoveryDialog());
  }

  void theWorkspaceReadsTheService() {
    TempHome home;
    ControllerRig rig("json");
    JsonStub json;
    json.reply("recording_recover_list", R"({"recordings":[{"path":"/rec/a.wav.part"}]})");
    // The port and the service work on the same state: the test acts through one and reads the
    // result through the other.
    kavrel::widgets::WorkspaceServicesPort& w = kavrel::widgets::workspaceServicesOf(*rig.controller);
    DiagnosticsSnapshotService& s = DiagnosticsSnapshotService::of(*rig.controller);
    QSignalSpy changed(w.changes().object, w.changes().signal);
    w.checkRecoverableRecordings();
    QVERIFY(w.recoveryDialogOpen() && w.hasPendingRecoveries());
    // The scan fills the list and opens the dialog, yet listeners are told once.
    QCOMPARE(changed.count(), 1);
    w.closeRecoveryDialog();
    // Closing only hides the dialog. The recording stays pending, and the snapshot below still
    // counts it.
    QVERIFY(!w.recoveryDialogOpen() && w.hasPendingRecoveries());
    QVERIFY(!w.lastSnapshotPath());
    const QString path = w.captureSnapshot();
    QVERIFY(QFile::exists(path));
    QCOMPARE(w.lastSnapshotPath(), std::optional<QString>(path));
    QCOMPARE(jq(TempHome::read(path), QStringLiteral(".pendingRecoveriesCount")), QByteArray("1"));
    std::int64_t ms = 0;
    // The clock is captured by reference, so the loop can move it between samples.
    s.monotonicMs = [&ms] { return ms; };
    // Three samples a second apart, each 2.1 s further on: the first is the reference, the second
    // a strike, and the third raises the alert.
    for (double p : {0.0, 2.1, 4.2}) {
      s.samplePlaybackRate(D::c, true, 1.0, p);
      ms += 1000;
    }
    // The port hands out the alert as its message text, not as the SpeedwatchAlert itself.
    QCOMPARE(w.speedWatchAlert(), std::optional<QString>(QStringLiteral("Double/half-speed clock mismatch on Deck C (2.10x vs 1.00x)")));
  }
};

KAVREL_TEST_SUITE(DiagnosticsTest)

}  // namespace diagnostics_test

#include "diagnostics_test.moc"
