// The native hardware port over a scripted library: the layout check and its memory, the start's
// failure texts, discard and drain bounds, the feedback record's bytes, the Bluetooth relay's
// packet list, and every returned text released.
#include <QtTest>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "../native_bindings/test_registry.h"
#include "hardware/hardware_controller.h"
#include "hardware/native_hardware_port.h"
#include "state/status_notice.h"
#include "support/temp_dir.h"

using namespace kavrel::app;

namespace port_test {

// For "full" this gives lib/libkavrel_hardware.so below the variant's folder. portOver() hands the
// loader a program path in that same folder, so the port and the test's script end up at one file.
QString stubPath(const char* variant) {
  return QStringLiteral(KAVREL_HW_STUB_ROOT "/%1/lib/libkavrel_hardware.so").arg(QLatin1String(variant));
}

// The scripting side of one stub variant (the same loaded object the port uses).
struct Stub {
  void* handle;
  explicit Stub(const char* variant = "full") {
    // Opening a library that is already loaded gives the same object again, so what a test sets
    // here is what the port sees. The handle is not closed, so the stub's state lives on from test
    // to test, which is why the reset follows.
    handle = dlopen(stubPath(variant).toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) qFatal("stub missing: %s", dlerror());
    fn<void (*)()>("kstubhw_reset")();
  }
  template <class F>
  F fn(const char* name) const {
    // Nothing checks the cast: F has to match the signature the stub exports under that name.
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  // Texts the library handed out and has not got back. Tests compare it with 0 at their end.
  int outstanding() const { return fn<int (*)()>("kstubhw_texts_outstanding")(); }
};

// The engine's library is opened from the same stub file, so one script sets both sides of the
// layout check. The engine address comes from a callback, which lets a test change it while the
// port lives.
std::unique_ptr<NativeHardwarePort> portOver(const char* variant, std::function<std::uintptr_t()> engine) {
  QString error;
  std::shared_ptr<NativeLibrary> engineLibrary = NativeLibrary::openPath(stubPath(variant), &error);
  if (!engineLibrary) qFatal("%s", qPrintable(error));
  return std::make_unique<NativeHardwarePort>(
      engineLibrary, std::move(engine),
      NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_HW_STUB_ROOT "/%1/KavrelDJ").arg(QLatin1String(variant))));
}

// Tests that attach pass the same 0x77, so the port finds the engine it was built with.
std::unique_ptr<NativeHardwarePort> portOver(const char* variant, std::uintptr_t engine = 0x77) {
  return portOver(variant, [engine] { return engine; });
}

// The failure a finished future carries, as the reason of a HardwareFailure or a state error's text.
QString failureOf(QFuture<void> f) {
  // Waits with the event loop running, because a result that a worker posts needs it to arrive.
  // After five seconds a marker text comes back, so a start or stop that never ends fails a
  // comparison instead of blocking the run.
  if (!QTest::qWaitFor([&] { return f.isFinished(); }, 5000)) return QStringLiteral("<still running>");
  try {
    // Throws again whatever the future carries. A HardwareFailure becomes its kind and detail,
    // such as "3: presets folder path is empty"; other errors give their bare text, and success
    // gives an empty one.
    f.waitForFinished();
  } catch (const HardwareFailure& e) {
    return QStringLiteral("%1: %2").arg(static_cast<int>(e.reason().kind)).arg(e.reason().detail);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

bool started(NativeHardwarePort& port) { return failureOf(port.start({})).isEmpty() && port.hasSession(); }

// The tests share one loaded stub and its counters, so they create a Stub, and with it a reset,
// before they build a port. Work that runs on a worker is awaited through failureOf() or
// qWaitFor().
class NativeHardwarePortTest : public QObject {
  Q_OBJECT
 private slots:
  void layoutCheckIsRememberedPerPort() {
    Stub stub;
    // The arguments are the version, the hardware's hash and the engine's hash: 1, 5, 6 shows up
    // in the expected text as 5 on one side and 6 on the other.
    stub.fn<void (*)(std::uint32_t, std::uint64_t, std::uint64_t)>("kstubhw_set_layouts")(1, 5, 6);
    auto port = portOver("full");
    const auto first = port->checkLayout();
    QVERIFY(first);
    QCOMPARE(first->kind, HardwareUnavailableReason::Kind::layoutMismatch);
    QCOMPARE(first->detail, QStringLiteral("UI command/raw/layout: 56/32/24; hardware: 1/56/16/32/5; engine: 1/56/16/32/6"));
    // The two sides agree from here on, yet the same port keeps its first answer, and start()
    // fails with it too. A new port is needed to look again.
    stub.fn<void (*)(std::uint32_t, std::uint64_t, std::uint64_t)>("kstubhw_set_layouts")(1, 5, 5);
    QCOMPARE(port->checkLayout(), first);  // never retried
    QCOMPARE(failureOf(port->start({})), QStringLiteral("2: ") + first->detail);

    stub.fn<void (*)(std::uint32_t, std::uint64_t, std::uint64_t)>("kstubhw_set_layouts")(2, 5, 5);
    QCOMPARE(portOver("full")->checkLayout()->kind, HardwareUnavailableReason::Kind::layoutMismatch);
    QCOMPARE(portOver("no_last_error")->checkLayout(), HardwareUnavailableReason::symbolMissing());
    NativeHardwarePort noLibrary(nullptr, [] { return std::uintptr_t(0); },
                                 NativeLoader(QStringLiteral("linux"), QStringLiteral("/nonexistent/KavrelDJ")));
    QCOMPARE(noLibrary.checkLayout(), HardwareUnavailableReason::libraryMissing());
    // The hardware library can be found this time; the engine's library is the one that is null,
    // and the answer is the same as when the hardware library is absent.
    NativeHardwarePort noEngine(nullptr, [] { return std::uintptr_t(0); },
                                NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_HW_STUB_ROOT "/full/KavrelDJ")));
    QCOMPARE(noEngine.checkLayout(), HardwareUnavailableReason::libraryMissing());
  }

  void startFailuresCarryTheLibrarysText() {
    Stub stub;
    auto setStart = stub.fn<void (*)(int, const char*)>("kstubhw_set_start");
    struct Case {
      const char* error;
      QString expected;
    };
    // A text of the timeout form gives kind 4 with only the time as detail: "timed out in 5s;"
    // becomes "4: 5s", and an empty time leaves the detail empty. Other texts are passed on whole
    // as kind 3, and a null text gets the port's own sentence.
    const Case cases[] = {
        {"hardware session start timed out in 5s; worker cancelled and detached", QStringLiteral("4: 5s")},
        {"hardware session start timed out in ; worker cancelled and detached", QStringLiteral("4: ")},
        {"presets folder path is empty", QStringLiteral("3: presets folder path is empty")},
        {nullptr, QStringLiteral("3: The hardware session returned no handle.")},
    };
    for (const Case& c : cases) {
      setStart(0, c.error);
      auto port = portOver("full");
      QCOMPARE(failureOf(port->start({})), c.expected);
      QVERIFY(!port->hasSession());
      // A failed start leaves the port ready for another.
      setStart(1, nullptr);
      QVERIFY(started(*port));
      // The refusal has no kind number, as it is a state error and not a HardwareFailure. The
      // running session is untouched, and the stop after it succeeds.
      QCOMPARE(failureOf(port->start({})), QStringLiteral("Hardware session is already active."));
      QVERIFY(failureOf(port->stop()).isEmpty());
    }
    QCOMPARE(stub.outstanding(), 0);
  }

  void stopRules() {
    Stub stub;
    auto port = portOver("full");
    QVERIFY(port->stop().isFinished());  // no session: at once
    QVERIFY(started(*port));
    QCOMPARE(port->attach(0x77), 0);
    // The refused stop leaves both bridge and session in place, so the detach below still has
    // something to release.
    QCOMPARE(failureOf(port->stop()), QStringLiteral("Detach the bridge before stopping its session."));
    QVERIFY_THROWS_EXCEPTION(StateError, port->attach(0x77));
    QCOMPARE(port->detach(), 0);
    // A second detach is harmless and reports 0 again.
    QCOMPARE(port->detach(), 0);
    stub.fn<void (*)(std::int32_t)>("kstubhw_set_stop_status")(-4);
    QFuture<void> first = port->stop();
    QFuture<void> second = port->stop();  // the same pending stop
    QVERIFY(!port->hasSession());         // dropped before the native stop runs
    QCOMPARE(failureOf(first), QStringLiteral("3: The hardware session stopped with status -4."));
    // Both futures carry the one outcome, and reading a failure does not use it up: first is read
    // a second time here.
    QCOMPARE(failureOf(second), failureOf(first));
    QVERIFY_THROWS_EXCEPTION(StateError, port->devices());
  }

  // A port that goes away (the application quits, the controller is rebuilt) leaves no session
  // running, whatever moment of a start or stop it goes at: at once, or when the worker still
  // under way answers. Each session the stub starts holds memory until its stop, so one left
  // running also fails the leak check at exit.
  void aPortGoneAtAnyMomentLeavesNoSessionRunning() {
    Stub stub;
    auto live = stub.fn<int (*)()>("kstubhw_live_sessions");
    auto stops = stub.fn<int (*)()>("kstubhw_stops");
    auto detaches = stub.fn<int (*)()>("kstubhw_detaches");
    auto startDelay = stub.fn<void (*)(int)>("kstubhw_set_start_delay_ms");
    auto stopDelay = stub.fn<void (*)(int)>("kstubhw_set_stop_delay_ms");
    // The order matters: the check for moments from started onwards uses >=, so a moment whose
    // start has completed has to come after started.
    enum class Moment { startRunning, startAnswered, started, bridgeAttached, bridgeEngineGone, stopRunning };
    const struct {
      const char* name;
      Moment moment;
      int detaches;  // calls into the engine's bridge on the way out
    } cases[] = {
        {"the start worker still runs", Moment::startRunning, 0},
        {"the worker answered, its result not delivered", Moment::startAnswered, 0},
        {"the start completed", Moment::started, 0},
        {"the engine's bridge holds the session", Moment::bridgeAttached, 1},
        {"the bridge's engine has gone", Moment::bridgeEngineGone, 0},
        {"the stop worker still runs", Moment::stopRunning, 0},
    };
    for (const auto& c : cases) {
      // The stop and detach counters run on until a reset, and the checks below count from zero
      // for each case.
      stub.fn<void (*)()>("kstubhw_reset")();
      // Declared before the port because the callback holds a reference to it; it is destroyed
      // after the port and so is still there when the port asks on its way out.
      std::uintptr_t engine = 0x77;
      auto port = portOver("full", [&engine] { return engine; });
      // A delay of 300 ms keeps the worker busy well past the moment the port is dropped.
      startDelay(c.moment == Moment::startRunning ? 300 : 0);
      QFuture<void> start = port->start({});
      // qSleep() blocks without handling events, unlike qWait(), so the answer is ready but cannot
      // be delivered.
      if (c.moment == Moment::startAnswered) QTest::qSleep(300);  // answered; the event loop never ran
      if (c.moment >= Moment::started) QVERIFY2(failureOf(start).isEmpty(), c.name);
      if (c.moment == Moment::bridgeAttached || c.moment == Moment::bridgeEngineGone) QCOMPARE(port->attach(0x77), 0);
      // With address 0 there is no engine to call, so the port has to stop the session without a
      // detach; the table expects 0 for it.
      if (c.moment == Moment::bridgeEngineGone) engine = 0;
      if (c.moment == Moment::stopRunning) {
        stopDelay(300);
        (void)port->stop();
      }
      port.reset();
      // Only these two moments get time to finish, since their worker answers after the port is
      // gone. In the other cases the stop has to be done by the time reset() returns, so the
      // checks run at once.
      if (c.moment == Moment::startRunning || c.moment == Moment::stopRunning)
        QVERIFY2(QTest::qWaitFor([&] { return stops() == 1; }, 5000), c.name);
      QVERIFY2(live() == 0, c.name);
      QVERIFY2(stops() == 1, c.name);
      QVERIFY2(detaches() == c.detaches, c.name);
    }
  }

  // The controller over the port: one dropped at any moment of its start, with or without a stop
  // deferred behind that start, leaves no session running.
  void aControllerGoneDuringItsStartLeavesNoSession() {
    Stub stub;
    auto live = stub.fn<int (*)()>("kstubhw_live_sessions");
    auto stops = stub.fn<int (*)()>("kstubhw_stops");
    enum class Moment { starting, disposedWhileStarting, ready };
    for (const Moment moment : {Moment::starting, Moment::disposedWhileStarting, Moment::ready}) {
      stub.fn<void (*)()>("kstubhw_reset")();
      stub.fn<void (*)(int)>("kstubhw_set_start_delay_ms")(moment == Moment::ready ? 0 : 300);
      // After a reset the stub reports a list, which loadReport() refuses, as feedbackRecordBytes
      // shows. An object is set here instead.
      stub.fn<void (*)(const char*)>("kstubhw_set_load_report")(R"({"loaded":[]})");
      HardwareControllerOptions options;
      options.port = portOver("full");
      options.engineRunning = [] { return false; };
      auto controller = std::make_unique<HardwareController>(std::move(options));
      (void)controller->start();
      if (moment == Moment::disposedWhileStarting) controller->dispose();  // its stop waits for the start
      if (moment == Moment::ready) QTRY_VERIFY(controller->isReady());
      controller.reset();
      // Taken right after the controller is gone: a ready session is already stopped, while a
      // start under way has not answered yet and has nothing to stop.
      QCOMPARE(stops(), moment == Moment::ready ? 1 : 0);
      QVERIFY(QTest::qWaitFor([&] { return stops() == 1; }, 5000));  // a start under way: when it answers
      QCOMPARE(live(), 0);
    }
  }

  void discardIsBoundedAndOnlyBeforeTheBridge() {
    Stub stub;
    auto setPolls = stub.fn<void (*)(const std::int32_t*, int)>("kstubhw_set_polls");
    auto polls = stub.fn<int (*)()>("kstubhw_polls");
    auto port = portOver("full");
    QVERIFY(started(*port));
    // A full batch of 1024 means more may be waiting, so polling goes on; the batch of 3 is short
    // and ends it after the third poll.
    const std::int32_t three[] = {1024, 1024, 3};
    setPolls(three, 3);
    port->discardCommands();
    QCOMPARE(polls(), 3);
    // More full batches than the port will take: it gives up after 64 polls, or 65536 records, and
    // does not loop for as long as the queue is refilled.
    std::vector<std::int32_t> full(100, 1024);
    setPolls(full.data(), 100);
    try {
      port->discardCommands();
      QFAIL("a queue that never drains was accepted");
    } catch (const HardwareFailure& e) {
      QCOMPARE(e.reason().detail, QStringLiteral("The controller command queue did not drain before attach."));
    }
    QCOMPARE(polls(), 64);
    // A negative count is an error status and fails at once.
    const std::int32_t broken[] = {-6};
    setPolls(broken, 1);
    QVERIFY_THROWS_EXCEPTION(HardwareFailure, port->discardCommands());
    // A session that has had its bridge attached does not go back to the discarding stage, even
    // after the detach.
    QCOMPARE(port->attach(0x77), 0);
    QCOMPARE(port->detach(), 0);
    QVERIFY_THROWS_EXCEPTION(StateError, port->discardCommands());  // until the next start
  }

  void drainKeepsEveryRecordAndRefusesBadCounts() {
    Stub stub;
    auto setDrain = stub.fn<void (*)(std::int32_t)>("kstubhw_set_drain");
    auto drains = stub.fn<int (*)()>("kstubhw_drains");
    auto port = portOver("full");
    QVERIFY(started(*port));
    QVERIFY(port->drainApp().empty());
    QCOMPARE(drains(), 0);  // nothing attached: no native call
    QCOMPARE(port->attach(0x77), 0);
    // 1024 is the largest count accepted, and the last record is checked to show that none is cut
    // off. One more is refused below, because it would claim more than a batch can hold.
    setDrain(1024);
    // This is a reference to what the port returns, so its records are checked before the next
    // drain.
    const std::vector<HardwareRecord>& all = port->drainApp();
    QCOMPARE(all.size(), std::size_t(1024));
    QCOMPARE(all[1023].code, 1023);
    QCOMPARE(all[0].deck, -1);
    setDrain(1025);
    try {
      (void)port->drainApp();
      QFAIL("an impossible count was accepted");
    } catch (const HardwareFailure& e) {
      QCOMPARE(e.reason().detail, QStringLiteral("Drain controller events failed (1025)."));
    }
    const HardwareBridgeStats stats = port->bridgeStats();
    QCOMPARE(stats.appRingDropped, 2);
    QCOMPARE(port->detach(), 0);
    QCOMPARE(stub.outstanding(), 0);
  }

  void feedbackRecordBytes() {
    Stub stub;
    auto port = portOver("full");
    // Without a session the answer is -1 and the library is not called, as the counter below
    // confirms.
    QCOMPARE(port->sendFeedback(37, 0, -1, false, 0.1), -1);  // no session
    QCOMPARE(stub.fn<int (*)()>("kstubhw_feedback_calls")(), 0);
    QVERIFY(started(*port));
    // The signed -1 has to fit unsigned fields: deck becomes 255 in one byte and index 0xFFFF in
    // two. A true "on" sets flags to 1.
    QCOMPARE(port->sendFeedback(9, -1, -1, true, 0.5), 1);
    KavrelHwFeedback record;
    stub.fn<void (*)(KavrelHwFeedback*)>("kstubhw_feedback")(&record);
    QCOMPARE(record.kind, std::uint16_t(9));
    QCOMPARE(record.flags, std::uint16_t(1));
    QCOMPARE(record.deck, std::uint8_t(255));
    QCOMPARE(record.reserved, std::uint8_t(0));
    QCOMPARE(record.index, std::uint16_t(0xFFFF));
    QCOMPARE(record.value, 0.5);
    // A slot or mode out of range is a mistake of the caller and throws, where a native call would
    // return a status.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, port->selectPreset(40000, std::nullopt));
    QVERIFY_THROWS_EXCEPTION(ArgumentError, port->setShowmanLock(3));
    QCOMPARE(port->selectPreset(7, QStringLiteral("p")), 7);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, port->loadReport());  // a list, not an object
    QCOMPARE(port->capabilities().value(QStringLiteral("hid")), QVariant(true));
    QCOMPARE(stub.outstanding(), 0);
  }

  void bluetoothRelay() {
    Stub stub;
    auto setDrain = stub.fn<void (*)(const char*)>("kstubhw_set_ble_drain");
    auto port = portOver("full");
    QCOMPARE(port->bleConnect(QStringLiteral("x"), QStringLiteral("n")), -1);  // no session
    QVERIFY(started(*port));
    // An empty packet is refused before the library sees it, so the fed length stays 0.
    QCOMPARE(port->bleFeedPacket(QStringLiteral("x"), QByteArray(), 1), -1);
    QCOMPARE(stub.fn<intptr_t (*)()>("kstubhw_fed_length")(), intptr_t(0));
    QCOMPARE(port->bleFeedPacket(QStringLiteral("x"), QByteArray(1, '\xF8'), 1), 1);
    QCOMPARE(stub.fn<intptr_t (*)()>("kstubhw_fed_length")(), intptr_t(1));
    QVERIFY(port->bleDrainOutboundPackets(QStringLiteral("x")).isEmpty());  // null text
    // Numbers are cut to their low byte: 300 is 0x12C and gives 2c. The empty packet and the text
    // entry are skipped, and 1.0 counts as the byte 01, so four entries leave two packets.
    setDrain(R"([[128,129,144,300],[],"text",[1.0]])");
    const QList<QByteArray> packets = port->bleDrainOutboundPackets(QStringLiteral("x"));
    QCOMPARE(packets, (QList<QByteArray>{QByteArray::fromHex("8081902c"), QByteArray::fromHex("01")}));
    setDrain(R"({"not":"a list"})");
    QVERIFY(port->bleDrainOutboundPackets(QStringLiteral("x")).isEmpty());
    // An entry that is no list is skipped, but a packet with something other than a number in it
    // throws, since dropping one byte would change the message.
    setDrain(R"([[1,"two"]])");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, port->bleDrainOutboundPackets(QStringLiteral("x")));
    QCOMPARE(stub.outstanding(), 0);

    // Without these exports the port still starts, and the calls answer as if there were no
    // session: -1, or an empty list.
    auto bare = portOver("no_ble");
    QVERIFY(!bare->checkLayout());  // the Bluetooth exports are optional
    QVERIFY(started(*bare));
    QCOMPARE(bare->bleConnect(QStringLiteral("x"), QStringLiteral("n")), -1);
    QCOMPARE(bare->bleFeedPacket(QStringLiteral("x"), QByteArray(1, '\x01'), 0), -1);
    QVERIFY(bare->bleDrainOutboundPackets(QStringLiteral("x")).isEmpty());
  }

  void presetsFolderSearch() {
    kavrel::test_support::TempDir dir("kavrel-presets");
    namespace fs = std::filesystem;
    const fs::path exe = dir.path / "bin";
    fs::create_directories(exe);
    // An existing folder is not enough: this one is passed over as long as it holds no preset
    // file.
    fs::create_directories(dir.path / "share/kavreldj/presets/controllers");  // exists, no preset
    fs::create_directories(exe / "share/kavreldj/presets/controllers/vendor");
    // Found although it lies one folder deeper and its extension is in capitals, so the search
    // goes into subfolders and ignores the extension's case. The result is the controllers folder,
    // not the vendor's.
    std::ofstream(exe / "share/kavreldj/presets/controllers/vendor/DDJ.TOML") << "id = \"x\"\n";
    const QString found = resolveControllerPresetsDir(QString::fromStdString(exe.string())).value_or(QString());
    QCOMPARE(found, QString::fromStdString((exe / "share/kavreldj/presets/controllers").string()));
    // With a preset of its own, the share folder beside bin wins over the one inside bin, so it
    // comes first in the search.
    std::ofstream(dir.path / "share/kavreldj/presets/controllers/a.toml") << "id = \"y\"\n";
    QCOMPARE(resolveControllerPresetsDir(QString::fromStdString(exe.string())),
             std::optional<QString>(QString::fromStdString((dir.path / "share/kavreldj/presets/controllers").string())));
  }
};

KAVREL_TEST_SUITE(NativeHardwarePortTest)

}  // namespace port_test

#include "port_test.moc"
