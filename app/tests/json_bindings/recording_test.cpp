// The recorder's table, the recording methods of the bindings and the recording status controller,
// over the stub layer's small recorder (a start moves it to recording, a stop to done).
#include <QSignalSpy>
#include <QtTest>

#include <cstring>

#include "ffi/ffi_json.h"
#include "json_support.h"
#include "state/kavrel_controller.h"
#include "state/recording_state_controller.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::JsonStub;
using kavrel::app::test::startedBindings;
using kavrel::app::test::StubControl;
using kavrel::app::test::stubLoader;

namespace recording_test {

// These are the raw phase bytes handed to the stub. The enum is unscoped so that they convert to
// the int that recorder() takes.
enum Phase { kIdle = 0, kRecording = 1, kFinalising = 2, kDone = 3, kFailed = 4 };

// Member order matters: the stub resets the library first, then the bindings start, then the
// controller takes a reference to them, and the spy watches the controller. Destruction runs the
// other way, so the controller goes before the bindings it refers to.
struct Rig {
  JsonStub stub;
  std::unique_ptr<KavrelBindings> bindings = startedBindings();
  RecordingStateController controller{*bindings};
  QSignalSpy spy{&controller, &RecordingStateController::changed};

  // Polls and answers whether listeners were notified.
  bool poll() {
    // Clearing first makes the count cover this poll alone, not signals left over from an earlier
    // start or poll.
    spy.clear();
    controller.poll();
    return spy.count() > 0;
  }
  QString notice() const { return controller.notice().value_or(QStringLiteral("<none>")); }
};

}  // namespace recording_test

using namespace recording_test;

// Tests that reach the library create a JsonStub first, since its constructor calls kjson_reset;
// replies and statuses set by one test would otherwise carry over to the next.
class RecordingTest : public QObject {
  Q_OBJECT
 private slots:
  void statusRecordDecodes() {
    // In the 48-byte record the phase is byte 0 and the dropped frame count is a 64-bit integer at
    // offset 24. The memcpy writes it without assuming that the buffer is aligned.
    std::uint8_t record[48] = {};
    // The value does not fit in 32 bits, so a decoder that read only half of the field would fail.
    const std::int64_t dropped = 1234567890123;
    std::memcpy(record + 24, &dropped, 8);
    // Bytes 5 to 7 name no phase and decode as idle, while the dropped count is still passed on.
    const RecordingPhase expected[] = {RecordingPhase::idle,   RecordingPhase::recording, RecordingPhase::finalising,
                                       RecordingPhase::done,   RecordingPhase::failed,    RecordingPhase::idle,
                                       RecordingPhase::idle,   RecordingPhase::idle};
    for (int byte = 0; byte < 8; ++byte) {
      record[0] = static_cast<std::uint8_t>(byte);
      QCOMPARE(decodeRecordingStatus(record), (RecordingStatusSnapshot{expected[byte], dropped}));
    }
  }

  void startSendsTheClampedFormatWith24BitsAnd320Kbps() {
    JsonStub stub;
    auto bindings = startedBindings();
    QVERIFY(bindings->recordingTable() != nullptr);
    // The format is clamped to 0..2: 5 is sent as 2, and -1 below as 0. Bit depth and bitrate go
    // along with each format, even where one of them has no use.
    QVERIFY(bindings->startRecording(QStringLiteral("/rec/a.flac"), 5));
    QVERIFY(bindings->startRecording(QStringLiteral("/rec/b.wav"), -1));
    QVERIFY(stub.logHas("recording_start(/rec/a.flac,2,24,320)"));
    QVERIFY(stub.logHas("recording_start(/rec/b.wav,0,24,320)"));
    stub.status("recording_start", -5);
    QVERIFY(!bindings->startRecording(QStringLiteral("/rec/c.wav"), 0));
    QVERIFY(!bindings->startRecording(QStringLiteral("/rec/") + QChar(u'\0') + QStringLiteral("x.wav"), 0));
    // The deck index is clamped as well: 7 arrives as 3, the highest deck.
    bindings->setRecordingDeckTrackMeta(7, QStringLiteral("Title"), QStringLiteral("Artist"));
    QVERIFY(stub.logHas("recording_set_deck_track_meta(3,Title,Artist)"));
  }

  void resultAndStartErrorReadTheResultDocument() {
    JsonStub stub;
    auto bindings = startedBindings();
    // A list is valid JSON but not an object, so there is no result; the text must be released all
    // the same.
    stub.reply("recording_result_json", "[1,2]");
    QVERIFY(!bindings->recordingResult().has_value());
    QCOMPARE(stub.released(), 1);
    stub.reply("recording_result_json", R"({"startError":"","error":"disk full"})");
    QVERIFY(!bindings->recordingStartError().has_value());  // a present "startError" decides
    // A null "startError" counts as absent and lets "error" answer, unlike the empty string above,
    // which means that the start had no error.
    stub.reply("recording_result_json", R"({"startError":null,"error":"disk full"})");
    QCOMPARE(bindings->recordingStartError(), std::optional<QString>("disk full"));
    stub.reply("recording_result_json", R"({"startError":"device busy","error":"x"})");
    QCOMPARE(bindings->recordingStartError(), std::optional<QString>("device busy"));
    QCOMPARE(stub.released(), stub.handedOut());

    // Without initializeSession() there is no engine handle. The result is then the
    // engine-unavailable map, whose error also serves as the start error, while the status gives
    // no value.
    KavrelBindings stopped({.nativeLoader = stubLoader("json")});
    QCOMPARE(stopped.recordingResult(), std::optional<QVariantMap>(engineUnavailableMap()));
    QCOMPARE(stopped.recordingStartError(), std::optional<QString>("engine_unavailable"));
    QVERIFY(!stopped.pollRecordingStatus().has_value());
  }

  void recoveryWorksWithoutAnEngineHandle() {
    JsonStub stub;
    KavrelBindings bindings({.nativeLoader = stubLoader("json")});
    stub.reply("recording_recover_list", R"({"recordings":[{"audioPath":"/rec/a.wav"}],"error":null})");
    QCOMPARE(bindings.recoverableRecordings(QStringLiteral("/rec")).value("recordings").toList().size(), 1);
    // No reply is set for this call, and the caller still gets a map that carries an error.
    QCOMPARE(bindings.finalizeRecoverableRecording(QStringLiteral("/rec/a.wav.recovering")), engineUnavailableMap());
    QVERIFY(bindings.dismissRecoverableRecording(QStringLiteral("/rec/a.wav.recovering")));
    stub.status("recording_recover_dismiss", -2);
    QVERIFY(!bindings.dismissRecoverableRecording(QStringLiteral("/rec/a.wav.recovering")));
    // A blank folder is answered with an error map, so callers read "error" here instead of
    // testing for a missing value.
    QCOMPARE(bindings.recoverableRecordings(QStringLiteral(" ")).value("error").toString(),
             QStringLiteral("Invalid recording path"));
    QVERIFY(stub.logHas("recording_recover_list(/rec)"));
    QCOMPARE(stub.released(), stub.handedOut());
  }

  void aMissingRecorderExportFailsOnlyTheRecorderTable() {
    // The stub and the bindings must name the same variant, otherwise the log and the counters
    // would belong to a different library.
    JsonStub stub("json_norec");
    auto bindings = startedBindings("json_norec");
    QVERIFY(bindings->isAvailable());
    QVERIFY(bindings->recordingTable() == nullptr);
    // The recorder table loads apart from the engine table, so the missing symbol is reported here
    // while isAvailable() stays true.
    const auto& failure = bindings->recordingLoadResult().failure;
    QVERIFY(failure && failure->kind == NativeLoadFailure::Kind::SymbolMissing);
    QCOMPARE(failure->symbol, QStringLiteral("kavrel_engine_recording_recover_dismiss"));
    // The older start of the engine table still starts a take.
    QVERIFY(bindings->startRecording(QStringLiteral("/rec/a.wav"), 9));
    // The older export takes only a path and a format, so no bit depth or bitrate is logged; the
    // format is still clamped, from 9 to 2.
    QVERIFY(stub.logHas("start_recording(/rec/a.wav,2)"));
    QVERIFY(!bindings->pollRecordingStatus().has_value());
    QVERIFY(!bindings->recordingResult().has_value());
    QCOMPARE(bindings->recoverableRecordings(QStringLiteral("/rec")), engineUnavailableMap());
    QVERIFY(!bindings->dismissRecoverableRecording(QStringLiteral("/rec/a.wav.recovering")));
    RecordingStateController controller(*bindings);
    controller.poll();
    QCOMPARE(controller.notice(),
             std::optional<QString>("Recording status unavailable. Check the audio engine before starting another take."));
  }

  void aTakeFromStartToSaved() {
    Rig rig;
    QVERIFY(!rig.poll());  // idle stays idle: nobody notified
    rig.spy.clear();
    // start() updates the state itself: a single notification, and isRecording() holds before any
    // further poll.
    rig.controller.start(0, QStringLiteral("/rec/take.wav"));
    QCOMPARE(rig.spy.count(), 1);
    QVERIFY(rig.controller.isRecording());
    QCOMPARE(rig.notice(), QStringLiteral("<none>"));

    rig.stub.recorder(kRecording, 12);
    QVERIFY(rig.poll());  // only the dropped frames changed
    QCOMPARE(rig.notice(), QStringLiteral("Recording: 12 frames dropped. Check the recording drive."));
    // Phase and dropped count are both unchanged, so this poll stays silent.
    QVERIFY(!rig.poll());

    rig.stub.recorder(kFinalising, 12);
    QVERIFY(rig.poll());
    QCOMPARE(rig.notice(), QStringLiteral("Finalising recording… 12 frames dropped."));
    rig.spy.clear();
    rig.controller.start(0, QStringLiteral("/rec/other.wav"));  // finalising: nothing happens
    QCOMPARE(rig.spy.count(), 0);
    QVERIFY(!rig.stub.logHas("recording_start(/rec/other.wav,0,24,320)"));

    // The result still names another take until the engine has this one.
    rig.stub.reply("recording_result_json", R"({"state":"failed","path":"/rec/old.wav"})");
    // The document names /rec/old.wav but the take started was /rec/take.wav, so its failure must
    // not be shown for this take; a loading notice stands in.
    rig.stub.recorder(kDone, 0);
    QVERIFY(rig.poll());
    QCOMPARE(rig.notice(), QStringLiteral("Recording finished. Loading file details…"));
    rig.stub.reply("recording_result_json", R"({"state":"done","path":"/rec/take.wav","error":null})");
    // Phase and count are the same as in the last poll, yet listeners are notified: the controller
    // goes on reading the result until its path matches the take.
    QVERIFY(rig.poll());
    QCOMPARE(rig.notice(), QStringLiteral("Recording saved: /rec/take.wav."));
    QVERIFY(!rig.controller.error().has_value());
    QCOMPARE(rig.stub.released(), rig.stub.handedOut());
  }

  void noticesOfFinishedTakes_data() {
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("error");
    QTest::newRow("done without audio") << int(kDone) << R"({"state":"done","path":""})"
                                        << "Recording finished without audio; no file was saved." << "<none>";
    QTest::newRow("failed with partial file") << int(kFailed) << R"({"state":"failed","path":"/r/p.wav","error":"disk full"})"
                                              << "Recording failed: disk full. Partial file: /r/p.wav." << "disk full";
    // With no "error" in the document, a fixed text fills both the notice and error(), and a null
    // path leaves out the partial file sentence.
    QTest::newRow("failed without details") << int(kFailed) << R"({"state":"failed","path":null})"
                                            << "Recording failed: Error details unavailable." << "Error details unavailable";
  }
  void noticesOfFinishedTakes() {
    QFETCH(int, phase);
    QFETCH(QString, result);
    QFETCH(QString, notice);
    QFETCH(QString, error);
    // No take is started through this controller, so it has no path of its own to compare, and the
    // document is accepted as it stands.
    Rig rig;
    rig.stub.reply("recording_result_json", result.toUtf8().constData());
    rig.stub.recorder(phase, 0);
    QVERIFY(rig.poll());
    QCOMPARE(rig.notice(), notice);
    QCOMPARE(rig.controller.error().value_or(QStringLiteral("<none>")), error);
  }

  void refusedAndUnconfirmedStarts() {
    {
      Rig rig;
      rig.stub.status("recording_start", -5);
      rig.stub.reply("recording_result_json", R"({"startError":"output device busy"})");
      rig.controller.start(1, QStringLiteral("/rec/a.mp3"));
      QCOMPARE(rig.notice(), QStringLiteral("Recording could not start: output device busy"));
      QCOMPARE(rig.controller.error(), std::optional<QString>("output device busy"));
      // The phase was idle before the refusal and still is, so the poll neither notifies nor wipes
      // the reason.
      QVERIFY(!rig.poll());  // kept while the phase stays
    }
    {
      Rig rig;
      // No result document is set this time, so the notice falls back to a general reason.
      rig.stub.status("recording_start", -2);
      rig.controller.start(0, QStringLiteral("/rec/a.wav"));
      QCOMPARE(rig.notice(), QStringLiteral("Recording could not start: The engine refused the recording"));
    }
    {
      Rig rig;
      // recording_start has no failure status here, but the recorder does not move to recording.
      // The controller therefore needs the phase as well as the return value before it treats a
      // take as running.
      rig.stub.status("recording_start_ignored", 1);
      rig.controller.start(0, QStringLiteral("/rec/a.wav"));
      QCOMPARE(rig.notice(), QStringLiteral("Recording could not start: Recording start was not confirmed by the engine"));
    }
  }

  void stopSendsOnlyWhileRecordingOrWithoutStatus() {
    Rig rig;
    rig.controller.stop();
    QVERIFY(!rig.stub.logHas("stop_recording"));
    rig.stub.recorder(kIdle, 0, -1);  // the status cannot be read
    QVERIFY(rig.poll());
    QCOMPARE(rig.notice(), QStringLiteral("Recording status unavailable. Check the audio engine before starting another take."));
    QCOMPARE(rig.controller.error(), std::optional<QString>("Recording status unavailable"));
    // With the status unreadable a take may still be running, so the stop is sent; in the known
    // idle phase above it was held back.
    rig.controller.stop();
    QVERIFY(rig.stub.logHas("stop_recording"));
  }

  void theCentralControllerPollsEveryFrameAndShowsTheNotice() {
    JsonStub stub;
    // With the ticker off, stepFrame() is what drives the controller, so exactly one frame is
    // polled.
    KavrelController controller({.bindings = {.nativeLoader = stubLoader("json")}, .autoStartTicker = false});
    // No start went through this controller: the running take is picked up from the status alone.
    stub.recorder(kRecording, 12);
    controller.stepFrame(std::chrono::milliseconds(16));
    QCOMPARE(controller.statusNotice(),
             std::optional<QString>("Recording: 12 frames dropped. Check the recording drive."));
    QVERIFY(controller.recording().isRecording());
    controller.dispose();
  }

  void aLayoutMismatchLeavesNoStatus() {
    JsonStub stub;
    // The layout is set through the "full" stub although the bindings load "json"; the mismatch
    // raised below shows that both see the same layout state.
    StubControl full("full");
    full.setLayout(3, 1024, 0x1234);
    // A failing QVERIFY returns from the test early, so the layout is put back in a destructor;
    // left changed, it would make later sessions in this process fail too.
    struct Restore {
      StubControl& stub;
      ~Restore() { stub.setLayout(3, 1080, 0xA5F423A0AFEC8C8Cull); }
    } restore{full};
    KavrelBindings bindings({.nativeLoader = stubLoader("json")});
    QVERIFY_THROWS_EXCEPTION(EngineAbiMismatchError, bindings.initializeSession());
    // The controller can be built over bindings whose session failed, and poll() reports the
    // missing status without throwing.
    RecordingStateController controller(bindings);
    controller.poll();
    QVERIFY(!controller.snapshot().has_value());
    QVERIFY(controller.notice()->startsWith(QStringLiteral("Recording status unavailable.")));
    // startRecording() raises the mismatch again instead of returning false, so callers cannot
    // take it for an ordinary refusal.
    QVERIFY_THROWS_EXCEPTION(EngineAbiMismatchError, bindings.startRecording(QStringLiteral("/r.wav"), 0));
  }
};

KAVREL_TEST_SUITE(RecordingTest)
#include "recording_test.moc"
