// The engine session over a scripted port: every status with its texts, start outcomes, the
// empty-poll count, restarts and device selections with their notices, the smoke wait; and the
// port over stand-in engine libraries for the load failures and the device list.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "session_fixtures.h"
#include "state/engine_session.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace {

// Wires one controller to a ScriptedPort and records what it hands back. The script is shared with
// the port, so a test can change devices, frames or statuses after construction and the next call
// sees them. Both callbacks capture this, so a Harness must stay where it was built. The session
// is declared last and therefore destroyed first, while the vector and counter its callbacks write
// to still exist.
struct Harness {
  std::shared_ptr<ScriptedPort::Script> script = std::make_shared<ScriptedPort::Script>();
  std::vector<StatusNotice> notices;
  int reactivations = 0;
  std::unique_ptr<EngineSessionController> session;

  Harness() {
    session = std::make_unique<EngineSessionController>(
        std::make_unique<ScriptedPort>(script), [this](const StatusNotice& n) { notices.push_back(n); },
        [this] { ++reactivations; });
  }
  // Matches whole log entries, arguments included: "selectOutputDevice(hw)" does not count a call
  // made with another id.
  int count(const std::string& call) const {
    return static_cast<int>(std::count(script->calls.begin(), script->calls.end(), call));
  }
};

}  // namespace

// Each private slot is one test, and Qt Test calls a slot named X_data first to fill the rows for
// X. Cases build their own Harness or bindings, so no session state carries over from one to the
// next.
class EngineSessionTest : public QObject {
  Q_OBJECT
 private slots:
  void everyStatusCarriesItsFourTexts_data() {
    // The row's position in the statuses array of the test below. Rows and array must keep the
    // same order, or a status is compared with another one's texts.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("technical");
    QTest::newRow("starting") << 0 << "starting" << "ENGINE STARTING"
                              << "Waiting for the audio engine to report its first frame."
                              << "Awaiting successful native start and telemetry poll";
    QTest::newRow("running") << 1 << "running" << "AUDIO LIVE" << "The audio engine is running on Dummy Out."
                             << "Native start=0; telemetry=0; device=Dummy Out";
    // The technical line joins every path that was tried with a comma and a space, while the user
    // message leaves the paths out.
    QTest::newRow("libraryMissing") << 2 << "libraryMissing" << "ENGINE MISSING"
                                    << "The audio engine could not be loaded; reinstall KavrelDJ."
                                    << "/a/libkavrel_engine.so, /b/libkavrel_engine.so";
    QTest::newRow("symbolMissing") << 3 << "symbolMissing" << "ENGINE MISMATCH"
                                   << "The audio engine is missing a required function; reinstall KavrelDJ."
                                   << "kavrel_engine_start";
    QTest::newRow("layoutMismatch") << 4 << "layoutMismatch" << "ENGINE MISMATCH"
                                    << "The audio engine and app versions do not match; reinstall KavrelDJ."
                                    << "Expected x; actual y";
    QTest::newRow("startFailed") << 5 << "startFailed" << "NO AUDIO DEVICE"
                                 << "The audio engine could not start; check the output device and try again."
                                 << "-5";
    // The count is part of the technical line, so two lost statuses with different counts read
    // differently.
    QTest::newRow("telemetryLost") << 6 << "telemetryLost" << "TELEMETRY LOST"
                                   << "The audio engine is not reporting its state; check the output device."
                                   << "31 consecutive failed polls";
    QTest::newRow("stopped") << 7 << "stopped" << "ENGINE STOPPED" << "The audio engine is stopped."
                             << "Session stopped";
  }
  void everyStatusCarriesItsFourTexts() {
    QFETCH(int, index);
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QFETCH(QString, message);
    QFETCH(QString, technical);
    // Order matters twice: the index column picks from this array, and the load failure check at
    // the end relies on the three load failures sitting at 2, 3 and 4.
    const EngineStatus statuses[] = {
        EngineStarting{},
        EngineRunning{QStringLiteral("Dummy Out")},
        EngineLibraryMissing{{QStringLiteral("/a/libkavrel_engine.so"), QStringLiteral("/b/libkavrel_engine.so")}},
        EngineSymbolMissing{QStringLiteral("kavrel_engine_start")},
        EngineLayoutMismatch{QStringLiteral("Expected x; actual y")},
        EngineStartFailed{-5},
        EngineTelemetryLost{31},
        EngineStopped{},
    };
    const EngineStatus& s = statuses[index];
    QCOMPARE(s.kind(), kind);
    QCOMPARE(s.shortLabel(), label);
    QCOMPARE(s.userMessage(), message);
    QCOMPARE(s.technicalLine(), technical);
    // A missing library, a missing symbol and a layout mismatch are load failures. A start that
    // answered a bad status (index 5) is not, which is why a restart can still be tried after it.
    QCOMPARE(s.isLoadFailure(), index >= 2 && index <= 4);
  }

  void startTurnsTheResultIntoAStatus_data() {
    QTest::addColumn<int>("failure");  // -1 none, else NativeLoadFailure::Kind
    QTest::addColumn<int>("status");   // 999 stands for none
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("technical");
    QTest::addColumn<bool>("running");
    // The last column also decides what is expected of the capabilities, the device list and the
    // selection, which are filled only when it is true.
    QTest::newRow("clean start") << -1 << 0 << "starting" << "Awaiting successful native start and telemetry poll" << true;
    QTest::newRow("start status") << -1 << -5 << "startFailed" << "-5" << false;
    // Neither a failure nor a status: the session ends up stopped rather than failed.
    QTest::newRow("no engine") << -1 << 999 << "stopped" << "Session stopped" << false;
    QTest::newRow("library") << 0 << 999 << "libraryMissing" << "/x/libkavrel_engine.so, /y/libkavrel_engine.so" << false;
    QTest::newRow("symbol") << 1 << 999 << "symbolMissing" << "kavrel_engine_poll_telemetry" << false;
    // The failure wins over the status: a 0 that comes with a layout mismatch must not count as a
    // started engine.
    QTest::newRow("layout despite status 0") << 2 << 0 << "layoutMismatch" << "Expected E; actual A" << false;
  }
  void startTurnsTheResultIntoAStatus() {
    QFETCH(int, failure);
    QFETCH(int, status);
    QFETCH(QString, kind);
    QFETCH(QString, technical);
    QFETCH(bool, running);
    Harness h;
    // The virtual device comes first on purpose. Taking simply the first entry would give "v", so
    // the expected "hw" shows that a real device is preferred over list order.
    h.script->devices = {device("v", "Virtual", true), device("hw", "Speakers")};
    if (status != 999) h.script->start.status = status;
    else h.script->start.status.reset();
    if (failure == 0)
      h.script->start.failure = NativeLoadFailure::libraryMissing(
          QStringLiteral("kavrel_engine"), {QStringLiteral("/x/libkavrel_engine.so"), QStringLiteral("/y/libkavrel_engine.so")});
    if (failure == 1)
      h.script->start.failure =
          NativeLoadFailure::symbolMissing(QStringLiteral("kavrel_engine"), QStringLiteral("kavrel_engine_poll_telemetry"));
    if (failure == 2) h.script->start.failure = NativeLoadFailure::layoutMismatch(QStringLiteral("E"), QStringLiteral("A"));
    // Attached before start(), as the spy only sees signals emitted after it is connected.
    QSignalSpy changed(h.session.get(), &EngineSessionController::changed);
    h.session->start();
    QCOMPARE(h.session->status().kind(), kind);
    QCOMPARE(h.session->status().technicalLine(), technical);
    QCOMPARE(h.session->isRunning(), running);
    QCOMPARE(h.session->capabilities().empty(), !running);
    // Devices only while running; the first real, live device is chosen without an engine call.
    QCOMPARE(h.session->audioDevices().size(), running ? 2 : 0);
    QCOMPARE(h.session->selectedDeviceId(), running ? QStringLiteral("hw") : QString());
    // The initial choice is only the session's own record. Sending it to the port would be an
    // explicit device selection, which nobody asked for.
    QCOMPARE(h.count("selectOutputDevice(hw)"), 0);
    // A clean start emits nothing, although the devices and the selection are filled in. The other
    // outcomes emit exactly once.
    QCOMPARE(changed.count(), kind == QLatin1String("starting") ? 0 : 1);
  }

  // Follows one session through first frame, gap, loss and recovery. The running total of changed
  // signals shows which polls listeners hear about: 1 for the first frame, 2 for the first empty
  // poll, 3 and 4 for polls 30 and 31, 5 for the recovery.
  void emptyPollsCountUpToTelemetryLost() {
    Harness h;
    h.script->devices = {device("hw", "Speakers")};
    QVERIFY(!h.session->poll());  // before start: nothing happens
    QCOMPARE(h.count("poll"), 0);
    h.session->start();
    // The script hands out one queued frame per poll and then falls back to pollDefault, which is
    // null here, so the polls after this frame come back empty.
    h.script->frames = {frameWith(1)};
    QSignalSpy changed(h.session.get(), &EngineSessionController::changed);
    QVERIFY(h.session->poll());
    QCOMPARE(h.session->status().technicalLine(), QStringLiteral("Native start=0; telemetry=0; device=Speakers"));
    QVERIFY(h.session->hasTelemetry());
    QCOMPARE(changed.count(), 1);

    // One short of the limit of 30. The status must still be running after poll 29, although the
    // telemetry flag has been down since the first empty poll.
    for (int i = 1; i <= 29; ++i) QVERIFY(!h.session->poll());
    QVERIFY(h.session->status().is<EngineRunning>());
    QVERIFY(!h.session->hasTelemetry());
    QCOMPARE(changed.count(), 2);  // the first empty poll only
    QVERIFY(!h.session->poll());
    QCOMPARE(h.session->status().kind(), QStringLiteral("telemetryLost"));
    QCOMPARE(h.session->status().as<EngineTelemetryLost>().failedPolls, 30);
    QCOMPARE(changed.count(), 3);
    QVERIFY(!h.session->poll());
    QCOMPARE(h.session->status().as<EngineTelemetryLost>().failedPolls, 31);
    // Once lost, a further empty poll notifies again, because the count held in the status moved
    // from 30 to 31.
    QCOMPARE(changed.count(), 4);

    // A single new frame is enough to leave the lost state; no restart is needed.
    h.script->frames = {frameWith(2)};
    QVERIFY(h.session->poll());
    QVERIFY(h.session->status().is<EngineRunning>());
    QCOMPARE(changed.count(), 5);
    // Running after a gap on the same device still notifies.
    QVERIFY(!h.session->poll());
    h.script->frames = {frameWith(3)};
    // Taken after the empty poll, so that the signal for losing telemetry is not counted with the
    // one for getting it back.
    const int before = changed.count();
    QVERIFY(h.session->poll());
    QCOMPARE(changed.count(), before + 1);
    // A frame after a frame notifies nobody.
    h.script->frames = {frameWith(4)};
    QVERIFY(h.session->poll());
    QCOMPARE(changed.count(), before + 1);
  }

  // A dead output keeps answering its last frame: repeats count as empty polls, quietly while
  // short (blocks longer than a displayed frame), and reach the lost status at 30. Sequence 0
  // (nothing rendered yet) always counts as a frame.
  void repeatedFramesCountAsEmptyPolls() {
    Harness h;
    h.session->start();
    // Three equal sequence numbers in a row would be two repeats for any other value. With 0 the
    // failed count stays at 0.
    h.script->frames = {frameWith(0), frameWith(0), frameWith(0)};
    for (int i = 0; i < 3; ++i) QVERIFY(h.session->poll());
    QVERIFY(h.session->status().is<EngineRunning>());
    QCOMPARE(h.session->failedPolls(), 0);

    h.script->frames = {frameWith(7)};
    // After the queued frame 7 every poll answers 7 again, so the first one is new and the five
    // after it are repeats.
    h.script->pollDefault = frameWith(7);
    // Attached once the session is already running, so the change from starting to running stays
    // out of the count.
    QSignalSpy changed(h.session.get(), &EngineSessionController::changed);
    QVERIFY(h.session->poll());
    for (int i = 1; i <= 5; ++i) QVERIFY(h.session->poll());  // the frame is still handed on
    QCOMPARE(h.session->failedPolls(), 5);
    QVERIFY(h.session->status().is<EngineRunning>());
    // Unlike an empty poll, a repeat leaves the telemetry flag up until the lost status is
    // reached.
    QVERIFY(h.session->hasTelemetry());
    // A sequence that differs from the last one ends the run and sets the count from 5 back to 0.
    h.script->frames = {frameWith(8)};
    QVERIFY(h.session->poll());
    QCOMPARE(h.session->failedPolls(), 0);
    QCOMPARE(changed.count(), 0);  // a short run of repeats changes nothing listeners see

    h.script->pollDefault = frameWith(8);
    // Polls 1 to 29 repeat frame 8 and keep the running status. The next one is number 30 and tips
    // it over, the same limit as for empty polls.
    for (int i = 1; i <= 29; ++i) (void)h.session->poll();
    QVERIFY(h.session->status().is<EngineRunning>());
    (void)h.session->poll();
    QCOMPARE(h.session->status().kind(), QStringLiteral("telemetryLost"));
    QCOMPARE(h.session->status().as<EngineTelemetryLost>().failedPolls, 30);
    QVERIFY(!h.session->hasTelemetry());
    // A mix of repeats and empty polls counts as one run.
    h.script->frames = {frameWith(9)};
    QVERIFY(h.session->poll());
    QVERIFY(h.session->status().is<EngineRunning>());
    h.script->pollDefault = nullptr;
    // Nothing, a repeat of 9, nothing: the count goes 1, 2, 3. The repeat in the middle must not
    // restart the count just because a frame arrived.
    h.script->frames = {nullptr, frameWith(9), nullptr};
    for (int i = 0; i < 3; ++i) (void)h.session->poll();
    QCOMPARE(h.session->failedPolls(), 3);
    QVERIFY(!h.session->hasTelemetry());
    h.script->frames = {frameWith(10)};
    const int before = changed.count();
    QVERIFY(h.session->poll());
    QVERIFY(h.session->hasTelemetry());
    QCOMPARE(changed.count(), before + 1);  // telemetry is back
    // A restarted engine may number its frames afresh: its first frame counts.
    QCOMPARE(h.session->restartAudioEngine(), 0);
    // Sequence 10 was also the last one seen before the restart. Had the session kept that number,
    // this frame would count as a repeat and the failed count would be 1.
    h.script->frames = {frameWith(10)};
    QVERIFY(h.session->poll());
    QVERIFY(h.session->status().is<EngineRunning>());
    QCOMPARE(h.session->failedPolls(), 0);
  }

  // The script lists no devices, so nothing is selected and the message falls back to a fixed
  // name.
  void runningWithoutADeviceNamesSystemOutput() {
    Harness h;
    h.session->start();
    h.script->frames = {frameWith(1)};
    h.session->poll();
    QCOMPARE(h.session->status().userMessage(), QStringLiteral("The audio engine is running on System output."));
  }

  // The answer is the port's own status, or -1 when there is none or the engine never loaded.
  // Status, device list and notice follow from that same result.
  void restartAnswersAndPostsItsNotice() {
    {
      Harness h;
      h.script->start.failure = NativeLoadFailure::symbolMissing(QStringLiteral("kavrel_engine"), QStringLiteral("x"));
      h.session->start();
      // After a load failure there is nothing to restart or select on, so both calls answer -1
      // before reaching the port, with no notice and no reactivation.
      QCOMPARE(h.session->restartAudioEngine(), -1);
      QCOMPARE(h.session->selectAudioOutputDevice(QStringLiteral("hw")), -1);
      QCOMPARE(h.count("restartAudioEngine"), 0);
      QCOMPARE(h.count("selectOutputDevice(hw)"), 0);
      QCOMPARE(h.reactivations, 0);
      QVERIFY(h.notices.empty());
    }
    Harness h;
    h.script->devices = {device("hw", "Speakers")};
    h.session->start();
    // Thirty empty polls bring the session to the lost status, from which a restart must lead back
    // to starting with the count cleared.
    for (int i = 0; i < 30; ++i) h.session->poll();
    QVERIFY(h.session->status().is<EngineTelemetryLost>());

    h.script->restartStatus = 0;
    QCOMPARE(h.session->restartAudioEngine(), 0);
    QCOMPARE(h.reactivations, 1);
    QVERIFY(h.session->status().is<EngineStarting>());
    QCOMPARE(h.session->failedPolls(), 0);
    QCOMPARE(h.notices.back(),
             (StatusNotice{QStringLiteral("Waiting for the audio engine to report its first frame."), StatusKind::progress}));

    h.script->restartStatus = -5;
    // A failed restart passes the status through, here -5, and drops the devices, since the list
    // is only kept while the engine runs.
    QCOMPARE(h.session->restartAudioEngine(), -5);
    QVERIFY(h.session->status().is<EngineStartFailed>());
    QVERIFY(h.session->audioDevices().isEmpty());
    QCOMPARE(h.notices.back().kind, StatusKind::failure);

    h.script->restartStatus.reset();
    // No status at all becomes -1 for the caller and a stopped session. The call still went
    // through from the start failed status, so only load failures block a restart.
    QCOMPARE(h.session->restartAudioEngine(), -1);
    QVERIFY(h.session->status().is<EngineStopped>());
    QCOMPARE(h.notices.back(), (StatusNotice{QStringLiteral("The audio engine is stopped."), StatusKind::failure}));
    // One reactivation for each of the three restarts above, the two unsuccessful ones included.
    QCOMPARE(h.reactivations, 3);
  }

  // Walks through the four outcomes of a selection: accepted, refused while running, refused with
  // the engine stopped, and accepted while not running.
  void deviceSelection() {
    Harness h;
    h.script->devices = {device("hw", "Speakers"), device("usb", "USB Interface")};
    h.session->start();
    h.script->frames = {frameWith(1)};
    h.session->poll();

    QCOMPARE(h.session->selectAudioOutputDevice(QStringLiteral("usb")), 0);
    QCOMPARE(h.session->selectedDeviceId(), QStringLiteral("usb"));
    // The status goes back to starting until a frame arrives, so a frame from before the switch is
    // not taken as proof that the new device works.
    QVERIFY(h.session->status().is<EngineStarting>());
    QCOMPARE(h.notices.back().kind, StatusKind::progress);
    // The one call is the one made by start(). The new device's name therefore comes from the list
    // already held.
    QCOMPARE(h.count("listAudioDevices"), 1);  // no refresh after a good selection
    h.script->frames = {frameWith(2)};
    h.session->poll();
    QCOMPARE(h.session->status().technicalLine(), QStringLiteral("Native start=0; telemetry=0; device=USB Interface"));

    // Failure while the engine keeps running: a notice, the status stays.
    h.script->selectStatus = -5;
    QSignalSpy changed(h.session.get(), &EngineSessionController::changed);
    QCOMPARE(h.session->selectAudioOutputDevice(QStringLiteral("gone")), -5);
    QVERIFY(h.session->status().is<EngineRunning>());
    QCOMPARE(h.notices.back(),
             (StatusNotice{QStringLiteral("Could not select the audio output device. Choose an available device and try again."),
                           StatusKind::failure}));
    // Listeners are told once even though the status is still running.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(h.session->audioDevices().size(), 2);

    // Failure that stopped the engine: start failed with the result, no devices.
    h.script->stopped = true;
    // The same -5 as before, but now the script reports the engine as stopped, so the result
    // becomes the start failed status instead of just a notice.
    QCOMPARE(h.session->selectAudioOutputDevice(QStringLiteral("gone")), -5);
    QCOMPARE(h.session->status().technicalLine(), QStringLiteral("-5"));
    QVERIFY(!h.session->isRunning());
    QVERIFY(h.session->audioDevices().isEmpty());
    QVERIFY(!h.session->poll());

    // A good selection while not running changes nothing.
    h.script->selectStatus = 0;
    // The caller still gets the scripted 0, yet the recorded selection stays "usb" and the notice
    // count must not grow.
    const std::size_t notices = h.notices.size();
    QCOMPARE(h.session->selectAudioOutputDevice(QStringLiteral("hw")), 0);
    QCOMPARE(h.session->selectedDeviceId(), QStringLiteral("usb"));
    QCOMPARE(h.notices.size(), notices);
  }

  void deviceRefreshKeepsOrChoosesTheSelection() {
    Harness h;
    // The last two arguments are virtual and alive. "v1" is virtual and "dead" is not alive, so
    // neither qualifies as a real live device.
    h.script->devices = {device("v1", "Loopback", true), device("dead", "Gone", false, false)};
    h.session->start();
    QCOMPARE(h.session->selectedDeviceId(), QStringLiteral("v1"));  // no real live one: the first
    h.script->devices = {};
    h.session->refreshAudioDevices();
    // An empty list does not clear the selected id, but no active device can be looked up for it.
    QCOMPARE(h.session->selectedDeviceId(), QStringLiteral("v1"));
    QVERIFY(!h.session->activeAudioDevice());
    h.script->devices = {device("v2", "Other", true), device("hw", "Speakers")};
    h.session->refreshAudioDevices();
    // "v1" is gone from a list that is not empty, so a new choice is made: the real "hw", not the
    // virtual "v2" listed before it.
    QCOMPARE(h.session->selectedDeviceId(), QStringLiteral("hw"));
  }

  void deviceEntriesFromTheEngine_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("isVirtual");
    QTest::addColumn<bool>("alive");
    // Channel counts are cut, not rounded: 6.9 gives 6.
    QTest::newRow("full") << R"({"id":"a","name":"Out","outputChannels":6.9,"transport":"usb","isVirtual":true,"isAlive":true})"
                          << true << "Out" << 6 << "usb" << true << true;
    // Only the id is required. A device that says nothing about being alive counts as alive, while
    // isVirtual defaults to false.
    QTest::newRow("bare") << R"({"id":"a"})" << true << "" << 0 << "" << false << true;
    QTest::newRow("nulls") << R"({"id":"a","name":null,"outputChannels":null,"transport":null,"isAlive":null})" << true
                           << "" << 0 << "" << false << true;
    // Only real booleans count for the flags: the text "true" does not make the device virtual,
    // and the number 0 does not make it dead. A number as name is turned into text.
    QTest::newRow("number name") << R"({"id":"a","name":42,"isVirtual":"true","isAlive":0})" << true << "42" << 0 << ""
                                 << false << true;
    QTest::newRow("dead") << R"({"id":"a","isAlive":false})" << true << "" << 0 << "" << false << false;
    QTest::newRow("text channels") << R"({"id":"a","outputChannels":"2"})" << true << "" << 0 << "" << false << true;
    // The id must be a non-empty string; a number is not converted as it is for the name. The
    // columns after "kept" are placeholders in these two rows, because the test returns before
    // reading them.
    QTest::newRow("empty id") << R"({"id":""})" << false << "" << 0 << "" << false << true;
    QTest::newRow("number id") << R"({"id":7})" << false << "" << 0 << "" << false << true;
  }
  void deviceEntriesFromTheEngine() {
    QFETCH(QString, json);
    QFETCH(bool, kept);
    const QVariantMap entry = QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
    const auto d = AudioDeviceSummary::fromEngine(entry);
    QCOMPARE(d.has_value(), kept);
    // A rejected entry has no fields to compare, and reading through the empty optional would be
    // undefined.
    if (!d) return;
    QTEST(d->name, "name");
    QTEST(d->outputChannels, "channels");
    QTEST(d->transport, "transport");
    QTEST(d->isVirtual, "isVirtual");
    QTEST(d->isAlive, "alive");
  }

  // The wait settles in three ways: at once when the start already failed, on the first frame, or
  // by timeout with exit code 3.
  void smokeResult() {
    QCOMPARE(EngineSmokeResult::fromStatus(EngineRunning{QStringLiteral("x")}), (EngineSmokeResult{0, std::nullopt}));
    // The carriage return and the line feed each become one space, hence the two spaces in the
    // expected text. That keeps the message on a single line.
    QCOMPARE(EngineSmokeResult::fromStatus(EngineLayoutMismatch{QStringLiteral("Expected a\r\nactual b")}).message,
             std::optional<QString>(QStringLiteral("ENGINE_UNAVAILABLE layoutMismatch Expected a  actual b")));
    {
      Harness h;
      h.script->start.status = -5;
      h.session->start();
      auto settled = h.session->waitForSmokeResult();
      // Finished without any event loop turn, so a caller need not wait for an engine that is
      // already known to have failed.
      QVERIFY(settled.isFinished());
      QCOMPARE(settled.result().message, std::optional<QString>(QStringLiteral("ENGINE_UNAVAILABLE startFailed -5")));
    }
    {
      // Answers when the first frame arrives.
      Harness h;
      h.session->start();
      auto waiting = h.session->waitForSmokeResult();
      QVERIFY(!waiting.isFinished());
      h.script->frames = {frameWith(1)};
      h.session->poll();
      // The poll that brings the first frame settles the future within the same call.
      QVERIFY(waiting.isFinished());
      QCOMPARE(waiting.result().exitCode, 0);
    }
    Harness h;
    h.session->start();
    QElapsedTimer timer;
    // Started before the wait begins, so the measured time covers all of it.
    timer.start();
    auto waiting = h.session->waitForSmokeResult();
    // This macro keeps the event loop running while it checks, which the session's timeout needs
    // in order to fire. The limit of 8000 ms leaves room on a slow machine, and the check below
    // rejects an answer that comes before 4990 ms.
    QTRY_VERIFY_WITH_TIMEOUT(waiting.isFinished(), 8000);
    QVERIFY(timer.elapsed() >= 4990);
    QCOMPARE(waiting.result(), (EngineSmokeResult{3, QStringLiteral("ENGINE_UNAVAILABLE timeout")}));
  }

  void disposeStopsEverything() {
    Harness h;
    h.session->start();
    QSignalSpy changed(h.session.get(), &EngineSessionController::changed);
    h.session->dispose();
    QVERIFY(h.session->status().is<EngineStopped>());
    QCOMPARE(changed.count(), 1);
    // A second dispose and a later start must both do nothing. The single "initializeSession" in
    // the log comes from the start before the disposal, and no poll ever reaches the port.
    h.session->dispose();
    h.session->start();
    QVERIFY(!h.session->poll());
    QCOMPARE(h.session->restartAudioEngine(), -1);
    QCOMPARE(h.session->selectAudioOutputDevice(QStringLiteral("hw")), -1);
    QCOMPARE(h.count("initializeSession"), 1);
    QCOMPARE(h.count("poll"), 0);
  }

  // ---- The port over stand-in engine libraries ----

  void portReportsLoadFailuresAndStartStatus() {
    {
      // No library can be found under this directory, and the path must show up in the technical
      // line so that a user's report tells where the engine was looked for.
      auto bindings = std::make_shared<KavrelBindings>(KavrelBindingsOptions{
          .nativeLoader = NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/dir/KavrelDJ"))});
      EngineSessionController session(std::make_unique<BindingsEngineSessionPort>(bindings), {}, {});
      session.start();
      QVERIFY(session.status().is<EngineLibraryMissing>());
      QVERIFY(session.status().technicalLine().contains(QStringLiteral("/nonexistent/dir")));
    }
    {
      auto bindings = std::make_shared<KavrelBindings>(KavrelBindingsOptions{.nativeLoader = stubLoader("no_create_destroy")});
      EngineSessionController session(std::make_unique<BindingsEngineSessionPort>(bindings), {}, {});
      session.start();
      // The line names one missing function by its exported name.
      QCOMPARE(session.status().technicalLine(), QStringLiteral("kavrel_engine_create"));
    }
    // Sets what the stub library answers. The values stay in force across the blocks below, so
    // each block changes only what it needs and the order of the blocks matters.
    StubControl stub;
    QVERIFY(stub.ok());
    {
      // The size agrees with the expected 1080 bytes, while version 2 differs from the expected 3,
      // so a matching size alone is not enough to be accepted.
      stub.setLayout(2, 1080, 0x1234);
      auto bindings = std::make_shared<KavrelBindings>(KavrelBindingsOptions{.nativeLoader = stubLoader("full")});
      EngineSessionController session(std::make_unique<BindingsEngineSessionPort>(bindings), {}, {});
      session.start();
      QVERIFY(session.status().is<EngineLayoutMismatch>());
      QVERIFY(session.status().technicalLine().startsWith(QStringLiteral("Expected ABI v3, 1080 bytes")));
      QCOMPARE(session.restartAudioEngine(), -1);
    }
    // Values the bindings accept. They must be set before the remaining blocks, which would
    // otherwise stop at the layout mismatch and never reach the start status.
    stub.setLayout(3, 1080, 0xa5f423a0afec8c8cull);
    {
      stub.setStartStatus(-5);
      auto bindings = std::make_shared<KavrelBindings>(KavrelBindingsOptions{.nativeLoader = stubLoader("full")});
      EngineSessionController session(std::make_unique<BindingsEngineSessionPort>(bindings), {}, {});
      session.start();
      QCOMPARE(session.status().technicalLine(), QStringLiteral("-5"));
    }
    stub.setStartStatus(0);
    // The second entry has no id and is dropped, which leaves one device. The first does not say
    // whether it is alive, so it counts as alive and, being real, is selected.
    stub.setDevicesJson(R"([{"id":"pa:dummy","name":"Dummy","outputChannels":2,"isVirtual":false},{"name":"no id"}])");
    auto bindings = std::make_shared<KavrelBindings>(KavrelBindingsOptions{.nativeLoader = stubLoader("full")});
    EngineSessionController session(std::make_unique<BindingsEngineSessionPort>(bindings), {}, {});
    session.start();
    QVERIFY(session.status().is<EngineStarting>());
    QCOMPARE(session.audioDevices().size(), 1);
    QCOMPARE(session.selectedDeviceId(), QStringLiteral("pa:dummy"));
    // A failing poll answers no frame; a good one runs on the selected device.
    stub.setPollStatus(-5);
    // The library loaded and started, so a failing poll is just an empty one and not a failure of
    // the session.
    QVERIFY(!session.poll());
    stub.setPollStatus(0);
    FrameBuilder frame;
    frame.sequence(9);
    stub.setFrame(frame.data());
    const auto polled = session.poll();
    // Must come before the read of the sequence: on an empty result it ends the test instead of
    // letting the next line dereference null.
    QVERIFY(polled);
    QCOMPARE(polled->sequence, std::uint64_t{9});
    QCOMPARE(session.status().technicalLine(), QStringLiteral("Native start=0; telemetry=0; device=Dummy"));
  }
};

KAVREL_TEST_SUITE(EngineSessionTest)
#include "engine_session_test.moc"
