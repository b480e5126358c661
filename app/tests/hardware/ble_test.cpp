// The Bluetooth LE MIDI relay against a fake runner on the in-process method channels: state
// payloads, connections joining the session, packets fed in, the 20 ms pump draining the real
// hardware library's outbound packets, and the runner's three kinds of answer.
#include <QtTest>

#include <fstream>

#include "../native_bindings/test_registry.h"
#include "fake_hardware_port.h"
#include "fake_runner.h"
#include "hardware/ble_midi_controller.h"
#include "hardware/hardware_future.h"
#include "hardware/native_hardware_port.h"
#include "shell/method_channel.h"
#include "support/temp_dir.h"

using namespace kavrel::app;
using kavrel::app::test::FakeHardwarePort;
using kavrel::app::test::FakeRunner;

namespace ble_test {

QVariantMap device(const QString& id, const QString& name, int rssi, bool connected) {
  return {{"id", id}, {"name", name}, {"rssi", rssi}, {"connected", connected}, {"connecting", false}};
}

QVariantMap packetCall(const QString& id, QByteArray bytes, qint64 stamp = 0) {
  return {{"id", id}, {"bytes", bytes}, {"timestampUs", stamp}};
}

// Takes ints because bytes above 0x7F would be narrowing errors in a list of signed char; the cast
// keeps their bits.
QByteArray bytesOf(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

class BleMidiControllerTest : public QObject {
  Q_OBJECT
 private slots:
  void stateOrdersDevicesAndKeepsNamesApart() {
    FakeRunner runner;
    BleMidiController ble(&runner.channels);
    // Of the five entries, 7 is not a map and is dropped, and d brings nothing but an id, so it
    // gets the default name and an rssi of -60. c leads as the connected one, b passes a on its
    // controller name despite -90 against -40, and a beats d on signal. The connected ids lose the
    // empty one and the duplicate.
    runner.send(QStringLiteral("onState"),
                QVariantMap{{"bluetoothState", "poweredOn"},
                            {"scanning", true},
                            {"devices", QVariantList{device("a", "Generic", -40, false), device("b", "DDJ-FLX4", -90, false),
                                                     7, device("c", "Other", -70, true), QVariantMap{{"id", "d"}}}},
                            {"connectedIds", QVariantList{"c", "", "c"}}});
    QCOMPARE(ble.bluetoothState(), QStringLiteral("poweredOn"));
    QVERIFY(ble.scanning());
    QStringList order;
    for (const BleMidiDevice& d : ble.devices()) order << d.id;
    QCOMPARE(order, (QStringList{"c", "b", "a", "d"}));
    QCOMPARE(ble.devices().last().name, QStringLiteral("BLE-MIDI Controller"));
    QCOMPARE(ble.devices().last().rssi, -60);
    QCOMPARE(ble.connectedIds(), QStringList{"c"});
    QCOMPARE(ble.primaryConnectedLabel(), QStringLiteral("Other"));
    // A payload without devices keeps them; one that is not a map is ignored.
    runner.send(QStringLiteral("onState"), QVariantMap{{"scanning", false}});
    QCOMPARE(ble.devices().size(), 4);
    QCOMPARE(ble.bluetoothState(), QStringLiteral("poweredOn"));
    runner.send(QStringLiteral("onState"), QVariantList{});
    QVERIFY(!ble.scanning());
    // Matching ignores case, the missing hyphen and the text around the model name.
    QCOMPARE(BleMidiController::recognizedControllerLabel(QStringLiteral("my ddj200")),
             std::optional<QString>(QStringLiteral("Pioneer DJ DDJ-200")));
  }

  void connectionsJoinThePortAndThePumpFollowsThem() {
    FakeRunner runner;
    BleMidiController ble(&runner.channels);
    FakeHardwarePort port;
    QList<StatusNotice> notices;
    // Connected before the session starts: joins it on attach.
    runner.send(QStringLiteral("onConnected"), QVariantMap{{"id", "p1"}, {"name", "DDJ-FLX4 BT"}});
    QVERIFY(!ble.pumpRunning());
    // No port is attached yet, so this packet is dropped and not held back: right after attaching,
    // the port has logged the connect and nothing else, and the bleFeed count below leaves this
    // packet out.
    runner.send(QStringLiteral("onMidiPacket"), packetCall("p1", bytesOf({0x80, 0x80, 0x90, 0x3C, 0x64})));
    ble.attachPort(&port, [&](const StatusNotice& n) { notices << n; });
    QCOMPARE(port.calls, QStringList{QStringLiteral("bleConnect p1 DDJ-FLX4 BT")});
    QVERIFY(ble.pumpRunning());
    QCOMPARE(ble.primaryConnectedLabel(), QStringLiteral("FLX4"));

    // Edge-case packets of the codec and hand-made ones reach the session unchanged; empty ones,
    // texts and missing ids do not.
    const QList<QByteArray> packets = {
        bytesOf({0x80, 0x80, 0x90, 0x3C, 0x64}),
        bytesOf({0x80, 0x81, 0xB0, 0x07, 0x10, 0x82, 0x08, 0x20}),
        bytesOf({0x80, 0x81, 0xB0, 0x07, 0x10, 0x08, 0x20}),
        bytesOf({0xC0}),
        bytesOf({0x80, 0x80, 0xF0, 0x01, 0x02}),
        bytesOf({0x80, 0x05, 0x06, 0x80, 0xF7}),
    };
    // The relay does not judge the MIDI content: the header-only packet 0xC0 and the unfinished
    // sysex pass through like the others. The 42 is the timestamp, which the fake port logs after
    // the bytes; in the log line below the bytes are hex and the 42 is decimal.
    for (const QByteArray& p : packets) runner.send(QStringLiteral("onMidiPacket"), packetCall("p1", p, 42));
    runner.send(QStringLiteral("onMidiPacket"), packetCall("p1", QByteArray()));
    runner.send(QStringLiteral("onMidiPacket"), QVariantMap{{"id", "p1"}, {"bytes", "text"}});
    runner.send(QStringLiteral("onMidiPacket"), packetCall("", bytesOf({0x80, 0x80, 0xF8})));
    QCOMPARE(port.count(QStringLiteral("bleFeed")), packets.size());
    QCOMPARE(port.calls[1], QStringLiteral("bleFeed p1 80 80 90 3c 64 42"));

    // The pump sends what the session queued, per peripheral.
    port.outbound[QStringLiteral("p1")] = {bytesOf({0x80, 0x80, 0x90, 0x0B, 0x7F})};
    // The pump runs on a timer, so the packet goes out once the event loop turns; a plain QCOMPARE
    // would look too early.
    QTRY_COMPARE(runner.callsOf(QStringLiteral("sendPackets")).size(), 1);
    const QVariantMap sent = runner.callsOf(QStringLiteral("sendPackets")).first();
    QCOMPARE(sent.value("id").toString(), QStringLiteral("p1"));
    QCOMPARE(sent.value("packets").toList().first().toByteArray(), bytesOf({0x80, 0x80, 0x90, 0x0B, 0x7F}));

    // p1 was the last connection, so the pump stops with it. The link error is kept in error() and
    // joined to the name in the notice, whose key ble:p1 is built from the id.
    runner.send(QStringLiteral("onDisconnected"), QVariantMap{{"id", "p1"}, {"name", "DDJ-FLX4 BT"}, {"error", "Link lost"}});
    QVERIFY(!ble.pumpRunning());
    QCOMPARE(ble.error(), std::optional<QString>(QStringLiteral("Link lost")));
    QCOMPARE(port.calls.last(), QStringLiteral("bleDisconnect p1"));
    QCOMPARE(notices.last(), (StatusNotice{QStringLiteral("Bluetooth disconnected (DDJ-FLX4 BT): Link lost"), StatusKind::failure,
                                           QStringLiteral("ble:p1")}));

    // Detached: connections are kept but nothing reaches the session and no pump runs.
    ble.detachPort(&port);
    runner.send(QStringLiteral("onConnected"), QVariantMap{{"id", "p2"}});
    QVERIFY(!ble.pumpRunning());
    // The count of 1 is p1's connect from the attach; p2 is recorded in the controller without a
    // call to the port.
    QCOMPARE(port.count(QStringLiteral("bleConnect")), 1);
    QCOMPARE(ble.connectedName(QStringLiteral("p2")), QStringLiteral("BLE-MIDI Controller"));
  }

  void openSystemBluetoothMidiAnswers() {
    struct Case {
      std::function<KavrelMethodResult(const QString&)> answer;
      bool runner;
      bool expected;
      QString error;
    };
    // The boolean true counts as a yes; the number 1 is a no, but without an error text. A runner
    // error shows its message, or a fixed text when it has none, and the code E is not shown. A
    // call with no handler gets a text of its own.
    const QList<Case> cases = {
        {[](const QString&) { return KavrelMethodResult::success(true); }, true, true, {}},
        {[](const QString&) { return KavrelMethodResult::success(1); }, true, false, {}},
        {{}, false, false, QStringLiteral("System Bluetooth MIDI setup is unavailable in this environment.")},
        {[](const QString&) { return KavrelMethodResult::error(QStringLiteral("E"), QStringLiteral("Window failed")); },
         true, false, QStringLiteral("Window failed")},
        {[](const QString&) { return KavrelMethodResult::error(QStringLiteral("E")); }, true, false,
         QStringLiteral("Could not open system Bluetooth MIDI setup.")},
    };
    for (const Case& c : cases) {
      FakeRunner runner;
      if (c.runner)
        runner.answer = c.answer;
      else
        runner.channels.setHandler(kavrel::app::test::kBleChannel, {});
      BleMidiController ble(&runner.channels);
      // Starts empty so the wait can tell a pending answer from a false one.
      std::optional<bool> answer;
      ble.openSystemBluetoothMidi([&](bool ok) { answer = ok; });
      QTRY_VERIFY(answer.has_value());
      QCOMPARE(*answer, c.expected);
      QCOMPARE(ble.error().value_or(QString()), c.error);
    }
  }

  void scanAndConnectFailures() {
    FakeRunner missing;
    // With the handler removed the call has nobody to answer it; the controller then reports the
    // state as unsupported along with the error.
    missing.channels.setHandler(kavrel::app::test::kBleChannel, {});
    BleMidiController ble(&missing.channels);
    ble.startScan();
    QTRY_COMPARE(ble.bluetoothState(), QStringLiteral("unsupported"));
    QCOMPARE(ble.error(), std::optional<QString>(QStringLiteral("Bluetooth MIDI bridge is unavailable in this environment.")));

    FakeRunner failing;
    failing.answer = [](const QString&) { return KavrelMethodResult::error(QStringLiteral("INVALID_ARGS")); };
    BleMidiController other(&failing.channels);
    other.connectDevice(QString());
    QTRY_COMPARE(other.error(), std::optional<QString>(QStringLiteral("Failed to connect Bluetooth controller.")));
  }

  // The relay over the real hardware library: a peripheral matched by a generated preset opens in
  // the session, its packets are taken, and the LED refresh comes back through the pump as
  // BLE-MIDI packets of at most 20 bytes.
  void realSessionRelaysBothWays() {
    kavrel::test_support::TempDir dir("kavrel-ble-relay");
    // The temporary stream is closed at the end of this statement, so the preset is complete on
    // disk before start gets the folder.
    std::ofstream(dir.path / "pad.toml") << kavrel::app::test::demoPresetToml("pad-one", "ble_midi", "Pad One");
    QString error;
    std::shared_ptr<NativeLibrary> engine =
        NativeLibrary::openPath(QStringLiteral(KAVREL_BIN_DIR "/lib/libkavrel_engine.so"), &error);
    QVERIFY2(engine, qPrintable(error));
    NativeHardwarePort port(engine, [] { return std::uintptr_t(0); },
                            NativeLoader(QStringLiteral("linux"), QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ")));
    QVERIFY(!port.checkLayout());
    HardwareStartConfig config;
    config.presetsDir = QString::fromStdString(dir.path.string());
    // The key is ble: followed by the peripheral id, so it must match the id that onConnected
    // sends below.
    config.acceptedDeviceKeys = {QStringLiteral("ble:one")};
    QFuture<void> started = port.start(config);
    // QTRY keeps the event loop running while the session starts, which a bare waitForFinished
    // would block. The later waitForFinished returns at once and rethrows an exception the future
    // holds.
    QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 10000);
    started.waitForFinished();
    QVERIFY(port.hasSession());

    FakeRunner runner;
    BleMidiController ble(&runner.channels);
    ble.attachPort(&port, {});
    runner.send(QStringLiteral("onConnected"), QVariantMap{{"id", "one"}, {"name", "Pad One"}});
    const QVariantList devices = port.devices().value(QStringLiteral("devices")).toList();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().toMap().value("presetId").toString(), QStringLiteral("pad-one"));
    // 0x80 and 0x81 are the BLE-MIDI header and timestamp, followed by a note-on for note 11 at
    // velocity 127. The port itself answers 1 for it and -1 for an empty packet, which the
    // controller would have dropped earlier.
    QCOMPARE(port.bleFeedPacket(QStringLiteral("one"), bytesOf({0x80, 0x81, 0x90, 11, 127}), 5), 1);
    QCOMPARE(port.bleFeedPacket(QStringLiteral("one"), QByteArray(), 5), -1);
    // Two control changes in one packet: 0x82 is a new timestamp, and 08 20 reuses the status
    // 0xB0.
    runner.send(QStringLiteral("onMidiPacket"), packetCall("one", bytesOf({0x80, 0x81, 0xB0, 0x07, 0x10, 0x82, 0x08, 0x20})));

    QTRY_VERIFY_WITH_TIMEOUT(!runner.callsOf(QStringLiteral("sendPackets")).isEmpty(), 5000);
    for (const QVariantMap& call : runner.callsOf(QStringLiteral("sendPackets"))) {
      QCOMPARE(call.value("id").toString(), QStringLiteral("one"));
      for (const QVariant& packet : call.value("packets").toList()) {
        const QByteArray bytes = packet.toByteArray();
        // 20 bytes is what a notification carries at the default ATT MTU of 23, after 3 bytes of
        // header.
        QVERIFY(!bytes.isEmpty() && bytes.size() <= 20);
        QVERIFY2(static_cast<unsigned char>(bytes[0]) & 0x80, "a BLE-MIDI header byte");
      }
    }
    // Sent while the port is still attached, so the session hears of it and the device leaves its
    // list.
    runner.send(QStringLiteral("onDisconnected"), QVariantMap{{"id", "one"}, {"name", "Pad One"}});
    QVERIFY(!ble.pumpRunning());
    QVERIFY(port.devices().value(QStringLiteral("devices")).toList().isEmpty());
    ble.detachPort(&port);
    QFuture<void> stopped = port.stop();
    QTRY_VERIFY_WITH_TIMEOUT(stopped.isFinished(), 10000);
    stopped.waitForFinished();
    // Once stopped, the port refuses a connect with -1.
    QCOMPARE(port.bleConnect(QStringLiteral("one"), {}), -1);
  }
};

KAVREL_TEST_SUITE(BleMidiControllerTest)

}  // namespace ble_test

#include "ble_test.moc"
