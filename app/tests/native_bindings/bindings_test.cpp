// The bindings over the logging stand-in engine: session start, devices, and deck loads whose
// transport commands are held until the deck's telemetry shows the new track.
#include <QtTest>

#include "ffi/kavrel_bindings.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::StubControl;
using kavrel::app::test::stubLoader;

namespace {

struct Fixture {
  // Declared before the bindings and so destroyed after them: the bindings may still call the
  // engine while they are destroyed.
  StubControl stub{"full"};
  std::int64_t now = 1000000;
  // The clock captures this, so a Fixture must stay where it was built; a copy would go on reading
  // the first one's time.
  KavrelBindings bindings{{.nativeLoader = stubLoader("full"), .nowMs = [this] { return now; }}};

  bool start() {
    // The result is taken before the log is cleared, so create and start do not show up in the
    // expected texts of the tests.
    const bool ok = bindings.initializeSession();
    stub.clearLog();
    return ok;
  }
  // Serves a frame and polls it.
  std::shared_ptr<const TelemetryFrame> poll(const FrameBuilder& frame) {
    stub.setFrame(frame.data());
    return bindings.pollFrame();
  }
};

}  // namespace

// Covers the engine's life from start to dispose, then the device calls and status texts. Status 0
// is success; -5 is the start failure used throughout.
class BindingsSessionTest : public QObject {
  Q_OBJECT
 private slots:
  // Starting is repeatable: a second initializeSession on a running engine answers true and sends
  // nothing. A restart is a stop and a start of the same engine, with no second create.
  void startCreatesAtTheFixedRateAndStarts() {
    Fixture f;
    QVERIFY(f.bindings.initializeSession());
    QCOMPARE(f.stub.log(), std::string("create(48000,512)\nstart\n"));
    QVERIFY(f.bindings.isAvailable());
    QVERIFY(f.bindings.initializeSession());  // a running engine: nothing more
    QCOMPARE(f.stub.log(), std::string("create(48000,512)\nstart\n"));
    QCOMPARE(f.bindings.engineWatchdogState(), std::optional<int>(1));
    QCOMPARE(f.bindings.restartAudioEngineStatus(), std::optional<int>(0));
    QCOMPARE(f.stub.log(), std::string("create(48000,512)\nstart\nstop\nstart\n"));
  }

  // Unlike a failed first start, a failed restart does not destroy the engine, so a later restart
  // can still succeed. In between, choosing an output answers -1 and does not reach the engine, as
  // the unchanged log shows.
  void failedRestartKeepsTheEngine() {
    Fixture f;
    QVERIFY(f.start());
    f.stub.setStartStatus(-5);
    QCOMPARE(f.bindings.restartAudioEngineStatus(), std::optional<int>(-5));
    QCOMPARE(f.stub.log(), std::string("stop\nstart\n"));  // not destroyed
    QCOMPARE(f.bindings.selectOutputDeviceStatus(QStringLiteral("out")), -1);
    f.stub.setStartStatus(0);
    QCOMPARE(f.bindings.restartAudioEngineStatus(), std::optional<int>(0));
    QCOMPARE(f.stub.log(), std::string("stop\nstart\nstop\nstart\n"));
    QCOMPARE(f.bindings.selectOutputDeviceStatus(QStringLiteral("out")), 0);
  }

  void simulatedEngineOnlyWhenAsked() {
    StubControl stub("full");
    KavrelBindings bindings({.nativeLoader = stubLoader("full"), .simulatedEngine = true});
    QVERIFY(bindings.initializeSession());
    QCOMPARE(stub.log(), std::string("create_simulated(48000,512)\nstart\n"));
  }

  // An engine started ahead on a worker is taken over by the session's start, not made again,
  // and destroyed once by the bindings; one whose start failed is gone before it is handed over;
  // one nobody took goes with its last holder.
  void engineStartedAheadIsTakenOverOnce_data() {
    // startStatus is what the engine answers to start; taken tells whether a session is started on
    // the engine handed over.
    QTest::addColumn<int>("startStatus");
    QTest::addColumn<bool>("taken");
    QTest::newRow("started, taken over") << 0 << true;
    QTest::newRow("start failed") << -5 << true;
    QTest::newRow("started, never taken") << 0 << false;
  }
  void engineStartedAheadIsTakenOverOnce() {
    QFETCH(int, startStatus);
    QFETCH(bool, taken);
    StubControl stub("full");
    stub.setStartStatus(startStatus);
    std::shared_ptr<StartedEngine> started = StartedEngine::start(stubLoader("full"));
    QVERIFY(started);
    // After a failed start the engine is destroyed within StartedEngine::start itself, so the
    // destroy is in the log before any bindings exist.
    const std::string ahead = startStatus == 0 ? "create(48000,512)\nstart\n" : "create(48000,512)\nstart\ndestroy\n";
    QCOMPARE(stub.log(), ahead);
    // The status outlives the engine: -5 can still be read after the destroy, which lets the
    // session report why it has none.
    QCOMPARE(started->startStatus(), std::optional<int>(startStatus));
    {
      // The pointer is moved, so the test keeps no share that would delay the destroy. The inner
      // block ends the bindings before the log is read again.
      KavrelBindings bindings({.nativeLoader = stubLoader("full"), .startedEngine = std::move(started)});
      if (taken) {
        // With a failed engine the session answers false and passes on its -5; it does not try to
        // create a second one.
        QCOMPARE(bindings.initializeSession(), startStatus == 0);
        QCOMPARE(bindings.startStatus(), std::optional<int>(startStatus));
        QCOMPARE(bindings.isAvailable(), startStatus == 0);
        QCOMPARE(stub.log(), ahead);  // nothing created again
      }
    }
    const std::string& log = stub.log();
    // The first and the last match being the same place means exactly one create.
    QCOMPARE(log.find("create"), log.rfind("create"));
    if (startStatus == 0) QCOMPARE(log, ahead + "destroy\n");
    else QCOMPARE(log, ahead);
  }

  // A first start that fails leaves nothing to restart, so the engine is destroyed at once. Its
  // status stays readable.
  void failedStartDestroysTheEngine() {
    Fixture f;
    f.stub.setStartStatus(-5);
    QVERIFY(!f.bindings.initializeSession());
    QCOMPARE(f.stub.log(), std::string("create(48000,512)\nstart\ndestroy\n"));
    QCOMPARE(f.bindings.startStatus(), std::optional<int>(-5));
    QVERIFY(!f.bindings.isAvailable());
    QCOMPARE(f.bindings.selectOutputDeviceStatus(QStringLiteral("out")), -1);
  }

  // Dispose is final and may be called twice: the engine is destroyed once, the pending load is
  // dropped, and a new initializeSession is refused instead of creating another engine. The start
  // status becomes empty.
  void disposeDestroysOnceAndEndsEverything() {
    Fixture f;
    QVERIFY(f.start());
    f.bindings.loadTrack(0, "t", "/x.wav", 120, 0, 0);
    f.bindings.dispose();
    f.bindings.dispose();
    QVERIFY(f.stub.log().ends_with("destroy\n"));
    QCOMPARE(f.stub.log().find("destroy"), f.stub.log().rfind("destroy"));
    QVERIFY(!f.bindings.isDeckSwapPending(0));
    QVERIFY(!f.bindings.isAvailable());
    QVERIFY(!f.bindings.initializeSession());
    QVERIFY(!f.bindings.startStatus().has_value());
    QVERIFY(f.bindings.pollFrame() == nullptr);
  }

  // The engine may answer with a bare list or with an object holding "devices". Entries that are
  // not objects are skipped; another shape or broken JSON gives an empty list, not an error.
  void deviceListShapes_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("bare list, non-objects skipped") << QByteArray("[{\"id\":\"a\"},3,\"x\",{\"id\":\"b\"}]") << QStringList{"a", "b"};
    QTest::newRow("devices object") << QByteArray("{\"devices\":[{\"id\":\"c\"},null]}") << QStringList{"c"};
    QTest::newRow("other object") << QByteArray("{\"list\":[{\"id\":\"c\"}]}") << QStringList{};
    QTest::newRow("not JSON") << QByteArray("[{") << QStringList{};
  }
  void deviceListShapes() {
    QFETCH(QByteArray, json);
    QFETCH(QStringList, ids);
    Fixture f;
    QVERIFY(f.start());
    f.stub.setDevicesJson(json.constData());
    QStringList got;
    for (const QVariantMap& d : f.bindings.listAudioDevices()) got << d.value("id").toString();
    QCOMPARE(got, ids);
    // The engine's string must be given back exactly once in each row, also when it could not be
    // parsed.
    QCOMPARE(f.stub.stringsFreed(), 1);
  }

  // Device names go into JSON, so the quotes in JACK "x" must arrive escaped, and a missing device
  // id must arrive as null, not as an empty text.
  void deviceCallsAndRouting() {
    Fixture f;
    QVERIFY(f.start());
    QCOMPARE(f.bindings.listAudioDevicesJson(), QStringLiteral("[]"));  // the engine answered null
    QCOMPARE(f.bindings.openAudioDevice(QStringLiteral("JACK \"x\""), 48000, 256), 0);
    QCOMPARE(f.bindings.openAudioDevice(std::nullopt, 44100, 512), 0);
    QCOMPARE(f.bindings.selectOutputDeviceStatus(QStringLiteral("pulse")), 0);
    // Routing modes are held within 0 to 2: 7 is sent as 2 and -1 as 0.
    f.bindings.setAudioRouting(7);
    f.bindings.setAudioRouting(-1);
    QCOMPARE(f.stub.log(),
             std::string("open_audio_device_json({\"deviceId\":\"JACK \\\"x\\\"\",\"sampleRate\":48000,\"bufferFrames\":256,\"shareMode\":\"shared\"})"
                         "\n"
                         "open_audio_device_json({\"deviceId\":null,\"sampleRate\":44100,\"bufferFrames\":512,\"shareMode\":\"shared\"})"
                         "\nselect_output_device(pulse)\nset_audio_routing(2)\nset_audio_routing(0)\n"));
  }

  // The worker text gives the name and the number, the bus text the name alone. An unknown code
  // keeps its number in both, as UnknownStatus (-7) or Err(-9), so that it can still be traced.
  void statusTexts() {
    QCOMPARE(nativeStatusWorkerText(-5), QStringLiteral("ErrBackend (-5)"));
    QCOMPARE(nativeStatusWorkerText(3), QStringLiteral("UnknownStatus (3)"));
    QCOMPARE(nativeStatusWorkerText(-7), QStringLiteral("UnknownStatus (-7)"));
    QCOMPARE(nativeStatusBusText(-6), QStringLiteral("ErrValidation"));
    QCOMPARE(nativeStatusBusText(-9), QStringLiteral("Err(-9)"));
    QCOMPARE(nativeStatusBusText(0), QStringLiteral("Ok"));
  }
};

// Follows a load through its states: pending while commands are held, settling once the frame with
// the track has released them, then idle. Sequence numbers are set by hand, as both confirming and
// settling count in them.
class PendingLoadTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives the commands issued during the load, the duration shown by the confirming
  // frame, and the calls expected on landing.
  void heldCommandsReplayAfterConfirmation_data() {
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<double>("duration");
    QTest::addColumn<QString>("replay");
    // The replay has its own order, not that of the requests: cue, sync, seek, and play last, so
    // the deck is in position before it starts. The later seek to 100 wins over the cue's 30.
    QTest::newRow("all four, fixed order") << QStringList{"cue 30", "seek 100", "sync 1", "play 1"} << 240.0
                                           << "cue(0,30,0)\nsync(0,1)\nseek(0,100)\nplay_pause(0,1)\n";
    // A cue also holds a seek to its point and a pause, so it overrides the earlier play. In the
    // next row the play comes later and overrides that pause.
    QTest::newRow("cue after play pauses") << QStringList{"play 1", "cue 30"} << 240.0
                                           << "cue(0,30,0)\nseek(0,30)\nplay_pause(0,0)\n";
    QTest::newRow("play after cue plays") << QStringList{"cue 30", "play 1"} << 240.0
                                          << "cue(0,30,0)\nseek(0,30)\nplay_pause(0,1)\n";
    // Order matters between these two: a seek removes a sync asked before it, while in the first
    // row the sync came after the seek and both were kept.
    QTest::newRow("seek drops a held sync") << QStringList{"sync 2", "seek 12"} << 240.0 << "seek(0,12)\n";
    // The limit is the duration in the confirming frame, as it is not known when the seek is
    // asked: 500 becomes 240. A duration of 0 counts as unknown and sets no upper limit.
    QTest::newRow("seek clamped to the duration") << QStringList{"seek 500"} << 240.0 << "seek(0,240)\n";
    QTest::newRow("no duration: only the lower bound") << QStringList{"seek 500"} << 0.0 << "seek(0,500)\n";
    QTest::newRow("bad positions become 0") << QStringList{"seek -4"} << 240.0 << "seek(0,0)\n";
    // 300 - 256 = 44: the value wraps, it is not clamped.
    QTest::newRow("sync mode narrowed to 8 bits") << QStringList{"sync 300"} << 240.0 << "sync(0,44)\n";
    QTest::newRow("later play replaces earlier") << QStringList{"play 1", "play 0"} << 240.0 << "play_pause(0,0)\n";
    // The swap drops the deck's sync: the mode is set on the new track, before it plays.
    QTest::newRow("sync mode before play") << QStringList{"play 1", "syncmode 2"} << 240.0
                                           << "set_sync_mode(0,2)\nplay_pause(0,1)\n";
    // Unlike a held sync, the mode survives the seek. Mode 9 replaces mode 2 and is sent as 3.
    QTest::newRow("a seek keeps the sync mode, the last one counts")
        << QStringList{"syncmode 2", "seek 12", "syncmode 9"} << 240.0 << "seek(0,12)\nset_sync_mode(0,3)\n";
  }
  void heldCommandsReplayAfterConfirmation() {
    QFETCH(QStringList, commands);
    QFETCH(double, duration);
    QFETCH(QString, replay);
    Fixture f;
    QVERIFY(f.start());
    f.bindings.loadTrack(0, "track-1", "/music/a.wav", 124.0, 8, 2);
    // The request itself goes out at once; only the commands after it are held. Key 8 with mode 2
    // is sent as 8B.
    QCOMPARE(f.stub.log(), std::string("load_track_async(0,track-1,/music/a.wav,124,8B,nan)\n"));
    f.stub.clearLog();
    QVERIFY(f.bindings.isDeckSwapPending(0));
    for (const QString& c : commands) {
      // A command is a name and a number: "cue 30" cues at 30, "play 0" pauses.
      const QStringList parts = c.split(' ');
      const double v = parts[1].toDouble();
      if (parts[0] == "cue") f.bindings.cue(0, v);
      if (parts[0] == "seek") f.bindings.seek(0, v);
      if (parts[0] == "sync") f.bindings.syncDeck(0, static_cast<int>(v));
      if (parts[0] == "play") f.bindings.playPause(0, v != 0);
      if (parts[0] == "syncmode") f.bindings.setSyncMode(0, static_cast<int>(v));
    }
    // Frames that do not show the track yet send nothing.
    QVERIFY(f.poll(FrameBuilder().sequence(1)));
    // A frame with another track's id still shows the deck before the swap; replaying now would
    // act on the old track.
    QVERIFY(f.poll(FrameBuilder().sequence(2).loaded(0, "track-0", duration)));
    QCOMPARE(f.stub.log(), std::string());
    QVERIFY(f.bindings.isDeckSwapPending(0));

    // The poll that sees the expected id sends the held commands itself, before it returns.
    f.poll(FrameBuilder().sequence(3).loaded(0, "track-1", duration));
    QCOMPARE(QString::fromStdString(f.stub.log()), replay);
    QVERIFY(!f.bindings.isDeckSwapPending(0));
    QVERIFY(f.bindings.pendingLoad(0).settling);
    // Settling ends two sequence numbers after the replay; nothing is sent again.
    f.poll(FrameBuilder().sequence(4).loaded(0, "track-1", duration));
    QVERIFY(f.bindings.pendingLoad(0).settling);
    // Released at sequence 3, settled at 3 + 2 = 5; the frame with sequence 4 was still too early.
    f.poll(FrameBuilder().sequence(5).loaded(0, "track-1", duration));
    QVERIFY(!f.bindings.pendingLoad(0).settling);
    QVERIFY(!f.bindings.pendingLoad(0).holdsCommands());
    QCOMPARE(QString::fromStdString(f.stub.log()), replay);
  }

  // Holding is per deck: the play for deck 2 reaches the engine before the seek that was asked
  // earlier on deck 1. Once deck 1 has landed, a play goes straight out and ends the settling
  // without waiting for two more sequences.
  void directCommandEndsSettlingAndOtherDecksAreUntouched() {
    Fixture f;
    QVERIFY(f.start());
    f.bindings.loadTrack(1, "b", "/b.wav", 0, 0, 0);
    f.bindings.seek(1, 20);
    f.bindings.playPause(2, true);  // deck c has no pending load: sent at once
    f.poll(FrameBuilder().sequence(7).loaded(1, "b", 100));
    f.bindings.playPause(1, true);
    QCOMPARE(f.stub.log(), std::string("load_track_async(1,b,/b.wav,0,,nan)\nplay_pause(2,1)\nseek(1,20)\nplay_pause(1,1)\n"));
    QVERIFY(!f.bindings.pendingLoad(1).settling);
    QVERIFY(!f.bindings.pendingLoad(1).queuedSeekS.has_value());
  }

  // When the deck already shows the id being loaded, a matching id proves nothing, as the frame
  // may still be of the old copy. The sequence number decides instead: frame 11, the first after
  // the request, sets the mark at 11 + 2 = 13, so 12 is too early and 13 releases the play.
  void sameTrackReloadWaitsTwoSequences() {
    Fixture f;
    QVERIFY(f.start());
    f.poll(FrameBuilder().sequence(10).loaded(0, "same", 60));
    f.bindings.loadTrack(0, "same", "/s.wav", 0, 0, 0);
    f.bindings.playPause(0, true);
    f.stub.clearLog();
    f.poll(FrameBuilder().sequence(11).loaded(0, "same", 60));
    QCOMPARE(f.bindings.pendingLoad(0).confirmAfterSequence, std::uint64_t{13});
    f.poll(FrameBuilder().sequence(12).loaded(0, "same", 60));
    QVERIFY(f.bindings.isDeckSwapPending(0));
    QCOMPARE(f.stub.log(), std::string());
    f.poll(FrameBuilder().sequence(13).loaded(0, "same", 60));
    QVERIFY(!f.bindings.isDeckSwapPending(0));
    QCOMPARE(f.stub.log(), std::string("play_pause(0,1)\n"));
  }

  // For an engine that reports no progress the limit counts from the request. 8000 ms is still
  // within it, 8001 is past it.
  void unconfirmedLoadIsGivenUpAfter8000Ms() {
    Fixture f;
    QVERIFY(f.start());
    f.bindings.loadTrack(0, "never", "/n.wav", 0, 0, 0);
    f.bindings.playPause(0, true);
    f.bindings.seek(0, 5);
    f.stub.clearLog();
    f.now += 8000;
    f.poll(FrameBuilder().sequence(1));
    QVERIFY(f.bindings.isDeckSwapPending(0));
    f.now += 1;
    // The limit is tested when a frame arrives, so a failed poll leaves the load pending although
    // its time is up; the next good frame ends it.
    f.stub.setPollStatus(-5);  // no frame: the time-out is not tested
    QVERIFY(f.bindings.pollFrame() == nullptr);
    QVERIFY(!f.bindings.frameReceived());
    QVERIFY(f.bindings.isDeckSwapPending(0));
    f.stub.setPollStatus(0);
    f.poll(FrameBuilder().sequence(2));
    QVERIFY(!f.bindings.isDeckSwapPending(0));
    QVERIFY(!f.bindings.pendingLoad(0).holdsCommands());
    // Given up in the engine too; the track showing up late replays nothing: the held commands
    // were dropped.
    f.poll(FrameBuilder().sequence(3).loaded(0, "never", 60));
    QCOMPARE(f.stub.log(), std::string("cancel_track_load(0)\n"));
  }

  // An engine that reports its loads: a load is waited for while what it reads grows, however
  // long that takes, and given up (in the engine too, with why) 8 s after it last grew.
  void aLoadIsWaitedForWhileItProgressesAndGivenUpWhenItStalls() {
    // waitsForRead selects what the engine reports as the cause of the stall; reason is the full
    // text the user-facing failure must carry.
    struct Row {
      const char* name;
      bool waitsForRead;
      const char* reason;
    };
    for (const Row& row : {Row{"a read that does not return", false,
                               "reading it made no progress for 8 seconds (the drive or share does not answer)"},
                           Row{"a request at the engine's bound of hung reads", true,
                               "the engine waited 8 seconds for a free reader, as 8 earlier reads do not return (5 "
                               "on Deck B, 3 on Deck C)"}}) {
      // A new fixture for each row, so that neither the clock nor the engine's reports carry over.
      Fixture f;
      QVERIFY(f.start());
      f.poll(FrameBuilder().sequence(1));
      // Set before loadTrack, as the bindings take the engine's generation, here 7, when the
      // request is made.
      f.stub.setLoadProgress(1, 2, 7, 7, 0, row.waitsForRead);
      if (row.waitsForRead) {
        // Five hung reads on deck 1 and three on deck 2 are the 8 reads, on Deck B and Deck C,
        // named in the expected reason.
        f.stub.setAbandonedReads(1, 5);
        f.stub.setAbandonedReads(2, 3);
      }
      f.bindings.loadTrack(1, "long", "/long.flac", 0, 0, 0);
      QCOMPARE(f.bindings.pendingLoad(1).engineGeneration, std::uint64_t{7});
      std::uint64_t seq = 2;
      // Each step of 7000 ms stays under the limit and the byte count grows each time, so the load
      // is still pending after 35 s. A limit counted from the request would have ended it at the
      // second step.
      for (std::uint64_t bytes = 1; bytes <= 5; ++bytes) {  // 35 s of a slow read
        f.now += 7000;
        f.stub.setLoadProgress(1, 2, 7, 7, bytes * 65536, row.waitsForRead);
        f.poll(FrameBuilder().sequence(seq++));
        QVERIFY2(f.bindings.isDeckSwapPending(1), row.name);
      }
      // The bytes stand still from here: exactly 8000 ms after the last growth the load is still
      // pending, and one more millisecond ends it.
      f.now += 8000;
      f.poll(FrameBuilder().sequence(seq++));
      QVERIFY2(f.bindings.isDeckSwapPending(1), row.name);
      f.now += 1;
      f.poll(FrameBuilder().sequence(seq++));
      QVERIFY2(!f.bindings.isDeckSwapPending(1), row.name);
      QVERIFY2(f.stub.log().ends_with("cancel_track_load(1)\n"), f.stub.log().c_str());
      // The failure is fetched from the bindings after the poll; it tells a time-out apart from a
      // refused request.
      const std::optional<DeckLoadFailure> failure = f.bindings.takeLoadFailure(1);
      QVERIFY(failure && failure->kind == DeckLoadFailure::Kind::timedOut);
      QCOMPARE(failure->reason, QString::fromUtf8(row.reason));
    }
  }

  // A second load the engine refuses leaves the first one the engine is making: it is still
  // waited for, with what was held for it, unless the engine says it dropped that one too.
  void aRefusedLoadLeavesTheLoadTheEngineMakes() {
    // Deck 1 holds song2, song1 is on its way, and the request for "gone" is refused. The bindings
    // must go on expecting song1, or its held tempo would be lost when it lands.
    Fixture f;
    QVERIFY(f.start());
    f.poll(FrameBuilder().sequence(1).loaded(1, "song2", 200));
    f.stub.setLoadProgress(1, 2, 4, 4);
    f.bindings.loadTrack(1, "song1", "/song1.flac", 0, 0, 0);
    f.bindings.setTempoForLoadedTrack(1, 1.0);
    f.stub.setLoadStatus(-5);
    f.bindings.loadTrack(1, "gone", "/gone.flac", 0, 0, 0);
    QVERIFY(f.bindings.isDeckSwapPending(1));
    QCOMPARE(f.bindings.pendingLoad(1).expectedTrackId, QStringLiteral("song1"));
    // The refusal is still reported, although a load is pending on the deck.
    QVERIFY(f.bindings.takeLoadFailure(1)->kind == DeckLoadFailure::Kind::refused);
    f.stub.clearLog();
    f.poll(FrameBuilder().sequence(2).loaded(1, "song1", 300));
    QVERIFY(!f.bindings.isDeckSwapPending(1));
    QCOMPARE(f.bindings.pendingLoad(1).queuedTempo, std::optional<double>(1.0));  // sent with the landing

    // The engine took the refused request after all (and so dropped the first): nothing is waited for.
    f.stub.setLoadStatus(0);
    f.bindings.loadTrack(1, "song3", "/song3.flac", 0, 0, 0);
    f.stub.setLoadStatus(-3);
    // The report now has 0 in place of 2 and generation 5 in place of 4, so song3's load no longer
    // stands. Waiting for it would hold the deck's commands for a track that will not come.
    f.stub.setLoadProgress(1, 0, 5, 5);
    f.bindings.loadTrack(1, "busy", "/busy.flac", 0, 0, 0);
    QVERIFY(!f.bindings.isDeckSwapPending(1));
  }

  // A load asked while the engine plays the deck's track: until the new track lands, play and
  // pause go to the engine at once (they act on the track the room hears) and none is held for
  // the new track; over a paused deck a PLAY waits for the new track.
  void playAndPauseOverThePlayingTrackAreSentAtOnce() {
    Fixture f;
    QVERIFY(f.start());
    FrameBuilder playing = FrameBuilder().sequence(1).loaded(0, "old", 200);
    // Sets the playing byte of deck 0 by its offset. The frames built below leave it out and so
    // show a paused deck.
    playing.put<std::uint8_t>(FrameBuilder::deck(0) + 2, 1);
    f.poll(playing);
    f.bindings.loadTrack(0, "new", "/new.wav", 0, 0, 0);
    // Decided when the load is asked, from the last polled frame; that is why the playing frame
    // had to be polled first.
    QVERIFY(f.bindings.pendingLoad(0).overPlaying);
    f.stub.clearLog();
    f.bindings.playPause(0, false);
    f.bindings.playPause(0, true);
    f.bindings.playPause(0, false);
    QCOMPARE(f.stub.log(), std::string("play_pause(0,0)\nplay_pause(0,1)\nplay_pause(0,0)\n"));
    // Had the last pause been queued as well, it would be sent a second time on landing and stop
    // the new track. The frame below checks that the log does not grow.
    QVERIFY(!f.bindings.pendingLoad(0).queuedPlay);
    f.poll(FrameBuilder().sequence(2).loaded(0, "new", 100));
    QVERIFY(!f.bindings.isDeckSwapPending(0));
    QCOMPARE(f.stub.log(), std::string("play_pause(0,0)\nplay_pause(0,1)\nplay_pause(0,0)\n"));

    f.bindings.loadTrack(0, "next", "/next.wav", 0, 0, 0);
    // The frame with "new" showed a paused deck, so the same play is now held: sent at once it
    // would start the track that is about to be replaced.
    QVERIFY(!f.bindings.pendingLoad(0).overPlaying);
    f.stub.clearLog();
    f.bindings.playPause(0, true);
    QCOMPARE(f.stub.log(), std::string());
    QCOMPARE(f.bindings.pendingLoad(0).queuedPlay, std::optional<bool>(true));
  }

  // Pitch, key lock and trim set while a load is pending are kept with it (and sent at once):
  // readable when the deck shows the new track, gone after.
  void settingsSetWhileALoadIsPendingAreKeptWithIt() {
    // The values are read inside the commit handler, as that is the moment between the track
    // showing up and the held values being cleared.
    Fixture f;
    QVERIFY(f.start());
    f.bindings.setPitchCents(2, 100);  // no load pending: not kept
    QVERIFY(!f.bindings.pendingLoad(2).queuedPitchCents);
    f.bindings.loadTrack(2, "t", "/t.wav", 0, 0, 0);
    f.bindings.setPitchCents(2, 200);
    f.bindings.setKeyLock(2, false);
    f.bindings.noteTrimSet(2, -3);
    std::optional<double> pitch, trim;
    std::optional<bool> keyLock;
    // Runs within the poll that confirms the load. The reference to the held state is used just
    // inside the handler; the values are copied out for the checks below.
    f.bindings.setLoadCommittedHandler([&](int deck, bool) {
      const DeckPendingLoadSync& held = f.bindings.pendingLoad(deck);
      pitch = held.queuedPitchCents;
      keyLock = held.queuedKeyLock;
      trim = held.queuedTrimDb;
    });
    f.poll(FrameBuilder().sequence(1).loaded(2, "t", 60));
    QCOMPARE(pitch, std::optional<double>(200));
    QCOMPARE(keyLock, std::optional<bool>(false));
    QCOMPARE(trim, std::optional<double>(-3));
    QVERIFY(!f.bindings.pendingLoad(2).queuedPitchCents && !f.bindings.pendingLoad(2).queuedTrimDb);
  }

  // With no earlier load on the deck, a refused request must leave nothing pending: a play held
  // for it would have no landing to release it, so it goes to the engine directly.
  void refusedLoadHoldsNothing() {
    Fixture f;
    QVERIFY(f.start());
    f.stub.setLoadStatus(-3);
    f.bindings.loadTrack(3, "x", "/x.wav", 0, 0, 0);
    QVERIFY(!f.bindings.isDeckSwapPending(3));
    f.bindings.playPause(3, true);
    QVERIFY(f.stub.log().ends_with("play_pause(3,1)\n"));
  }

  // Deck 9 is clamped to 3, but a bad position is not corrected: -1 and infinity send nothing, as
  // the log shows. Unloading ends the pending load without a cancel call.
  void unloadAndLoadPoint() {
    Fixture f;
    QVERIFY(f.start());
    f.bindings.setDeckLoadPoint(9, 12.5);  // deck clamped to d
    f.bindings.setDeckLoadPoint(0, -1);
    f.bindings.setDeckLoadPoint(0, std::numeric_limits<double>::infinity());
    f.bindings.loadTrack(0, "x", "/x.wav", 0, 0, 0);
    f.bindings.unloadDeck(0);
    QVERIFY(!f.bindings.isDeckSwapPending(0));
    QCOMPARE(f.stub.log(), std::string("set_deck_load_point(3,12.5)\nload_track_async(0,x,/x.wav,0,,nan)\nunload_deck(0)\n"));
  }

  // Numbers 1 to 12 are valid and mode 1 gives A, while 2 and 0 give B. A number outside the range
  // gives an empty text, so the engine gets no key instead of a wrong one.
  void camelotText_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    QTest::newRow("8B") << 8 << 2 << "8B";
    QTest::newRow("12A") << 12 << 1 << "12A";
    QTest::newRow("mode 0 is B") << 1 << 0 << "1B";
    QTest::newRow("0 unknown") << 0 << 1 << "";
    QTest::newRow("13 unknown") << 13 << 1 << "";
  }
  void camelotText() {
    QFETCH(int, number);
    QFETCH(int, mode);
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.start());
    f.bindings.loadTrack(0, "k", "/k.wav", 128, number, mode);
    QCOMPARE(QString::fromStdString(f.stub.log()), QStringLiteral("load_track_async(0,k,/k.wav,128,%1,nan)\n").arg(text));
  }

  // Telemetry shows a track id cut to 64 bytes, so the expected id must be cut the same way;
  // compared in full, a 70-letter id would never match and its load would never be confirmed.
  void expectedIdIsTheEnginesCut() {
    const QString seventy(70, QLatin1Char('x'));
    QCOMPARE(KavrelBindings::expectedNativeTrackId(seventy), QString(64, QLatin1Char('x')));
    // 63 ASCII bytes then a two-byte letter: the cut splits it.
    const QString split = QString(63, QLatin1Char('a')) + QStringLiteral("é") + QStringLiteral("zz");
    // The cut counts UTF-8 bytes, not letters: byte 64 is the first half of the é, and half a
    // letter decodes to the replacement character U+FFFD.
    QCOMPARE(KavrelBindings::expectedNativeTrackId(split), QString(63, QLatin1Char('a')) + QChar(0xFFFD));
    QCOMPARE(KavrelBindings::expectedNativeTrackId(QStringLiteral("short")), QStringLiteral("short"));
  }

  // An empty path and a path to no file come back unchanged; an existing file becomes absolute.
  void resolvesExistingFilesToAbsolutePaths() {
    QCOMPARE(KavrelBindings::resolveNativeTrackUri(QString()), QString());
    QCOMPARE(KavrelBindings::resolveNativeTrackUri(QStringLiteral("no/such/file.wav")), QStringLiteral("no/such/file.wav"));
    QTemporaryDir dir;
    QFile file(dir.filePath("t.wav"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString resolved = KavrelBindings::resolveNativeTrackUri(QStringLiteral("t.wav"));
    // The working directory belongs to the whole process, so it is put back before the comparison:
    // a failed QCOMPARE returns at once and would leave it changed for later tests.
    QDir::setCurrent(cwd);
    QCOMPARE(resolved, QFileInfo(dir.filePath("t.wav")).absoluteFilePath());

    // A packaged asset found from a build folder below the source tree.
    QVERIFY(QDir(dir.path()).mkpath("app/assets/demo") && QDir(dir.path()).mkpath("build/test"));
    QFile asset(dir.filePath("app/assets/demo/d.wav"));
    QVERIFY(asset.open(QIODevice::WriteOnly));
    asset.close();
    QDir::setCurrent(dir.filePath("build/test"));
    // Neither build/test nor build holds demo/d.wav, so the search has to climb to the folder
    // above them and look in its app/assets.
    const QString fromBuild = KavrelBindings::resolveNativeTrackUri(QStringLiteral("demo/d.wav"));
    QDir::setCurrent(cwd);
    QCOMPARE(fromBuild, QFileInfo(dir.filePath("app/assets/demo/d.wav")).canonicalFilePath());
  }

  // Without a started engine no frame would ever arrive to release held commands, so load and play
  // are dropped, not queued, and nothing is logged.
  void withoutEngineNothingIsHeld() {
    StubControl stub("full");
    KavrelBindings bindings({.nativeLoader = stubLoader("full")});  // bound, never started
    bindings.loadTrack(0, "x", "/x.wav", 0, 0, 0);
    bindings.playPause(0, true);
    QVERIFY(!bindings.isDeckSwapPending(0));
    QVERIFY(!bindings.pendingLoad(0).holdsCommands());
    QVERIFY(bindings.pollFrame() == nullptr);
    QCOMPARE(stub.log(), std::string());
  }
};

// Both classes use Q_OBJECT in a source file, so the moc output has to be included here, after
// their definitions.
KAVREL_TEST_SUITE(BindingsSessionTest)
KAVREL_TEST_SUITE(PendingLoadTest)
#include "bindings_test.moc"
