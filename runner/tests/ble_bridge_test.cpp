// The Bluetooth LE MIDI bridge against a scripted central, called through the real channel layer:
// the UI's calls and answers, and every message the bridge sends to the UI.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

#include "ble/ble_midi_bridge.h"
#include "ble/ble_peripheral_id.h"
#include "ble/bluetooth_settings_launcher.h"
#include "fake_ble_central.h"
#include "test_registry.h"

namespace ble_bridge_test {

using kavrel::app::KavrelChannels;
using kavrel::app::KavrelMethodReply;
using kavrel::app::KavrelMethodResult;
using kavrel::runner::BleCentralEvents;
using kavrel::runner::BleCentralState;
using kavrel::runner::KavrelBleMidiBridge;
using kavrel::runner::test::FakeBleCentral;

// The three ids sort as kA, kB, kC, which the order checks on device lists and on power-off
// messages rely on. Their third group starts with 5 and their fourth with 8, the form that the
// last id test demands of real ids.
const QString kA = QStringLiteral("0A000000-0000-5000-8000-00000000000A");
const QString kB = QStringLiteral("0B000000-0000-5000-8000-00000000000B");
const QString kC = QStringLiteral("0C000000-0000-5000-8000-00000000000C");

// One call as the UI end received it. Arguments that are not a map end up as an empty map, so a
// check on a key then fails instead of crashing.
struct UiMessage {
  QString method;
  QVariantMap args;
};

// A bridge on a fake central, registered on a channel registry whose UI end records every message.
struct Harness {
  // Declared before the bridge, so destroyed after it: the settings file's directory and the
  // channel registry outlive the bridge that uses them.
  QTemporaryDir dir;
  KavrelChannels channels;
  // Not owned: the bridge holds the central. It stays null until the bridge asks its factory for
  // one, and tests use that to prove that a call made no central.
  FakeBleCentral* central = nullptr;
  bool settingsProgram = true;
  std::unique_ptr<KavrelBleMidiBridge> bridge;
  QList<UiMessage> ui;
  // Runs while a message is being delivered, after it is recorded and before it is answered, so a
  // test can look at the central at exactly that moment.
  std::function<void(const UiMessage&)> onUi;

  Harness() { restart(); }

  QString settingsFile() const { return dir.filePath(QStringLiteral("runner.ini")); }

  // A new bridge on the same settings file, as after a restart of the runner.
  void restart() {
    // The old bridge goes first, so two bridges never share the settings file or the channel. The
    // pointer is cleared because the new bridge makes its central later, and until then it would
    // point at the old bridge's central.
    bridge.reset();
    central = nullptr;
    bridge = std::make_unique<KavrelBleMidiBridge>(
        [this](BleCentralEvents& events) {
          // The raw pointer is taken before ownership passes to the bridge with the return.
          auto c = std::make_unique<FakeBleCentral>(events);
          central = c.get();
          return c;
        },
        [this] { return settingsProgram; }, settingsFile());
    bridge->registerOn(&channels);
    channels.setUiHandler(QString::fromLatin1(kavrel::app::kKavrelBleMidiChannel),
                          [this](const QString& method, const QVariant& args, KavrelMethodReply reply) {
                            ui.append({method, args.toMap()});
                            if (onUi) onUi(ui.back());
                            reply(KavrelMethodResult::success());
                          });
  }

  // Sends a call as the UI would and waits for the answer, which may need turns of the event loop.
  // After 100 turns without one it gives the error "NO_ANSWER", so a lost reply fails the test
  // instead of hanging it. The final pump lets messages caused by the call reach the list before
  // the caller looks.
  KavrelMethodResult call(const QString& method, const QVariant& args = {}) {
    std::optional<KavrelMethodResult> answer;
    channels.invoke(QString::fromLatin1(kavrel::app::kKavrelBleMidiChannel), method, args,
                    [&answer](KavrelMethodResult r) { answer = std::move(r); });
    for (int i = 0; i < 100 && !answer; ++i) QCoreApplication::processEvents();
    pump();
    return answer.value_or(KavrelMethodResult::error(QStringLiteral("NO_ANSWER")));
  }
  // Several turns, because handling one posted event can post the next. Each turn returns at once
  // when nothing is pending, so this does not wait for timers that are not yet due.
  void pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Empties the record, so the next take holds only what came after this one.
  QList<UiMessage> takeUi() {
    pump();
    return std::exchange(ui, {});
  }
  // The newest "onState" among the messages since the last take; the others are thrown away with
  // it. Without one the map is empty, and its missing values do not equal false, so a state that
  // was never sent cannot pass for "not scanning".
  QVariantMap lastState() {
    const QList<UiMessage> messages = takeUi();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->method == QLatin1String("onState")) return it->args;
    return {};
  }
  // Powered on, with `id` advertised under `name` and connected up to the subscription.
  void connectUp(const QString& id, const QString& name, bool writeWithoutResponse = true) {
    // The scan request comes first because it makes the central that the next lines use. Messages
    // sent on the way stay recorded; a test that wants only later ones calls takeUi() afterwards.
    call(QStringLiteral("startScan"));
    // Skipped when already on, so bringing up a second peripheral does not report another power
    // change.
    if (central->currentState != BleCentralState::poweredOn) central->setState(BleCentralState::poweredOn);
    central->events.peripheralDiscovered(id, name, -50);
    call(QStringLiteral("connect"), QVariantMap{{"id", id}});
    central->bringUp(id, writeWithoutResponse);
    pump();
  }
  // Reads the file through a separate settings object, so it checks what the bridge really stored.
  // An absent key gives an invalid value, which is how a test sees that the id was erased.
  QVariant remembered() const {
    return QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("kavreldj_ble_midi_last_uuid_v1"));
  }
};

// An id that is not listed gives an empty map, so isEmpty() on the result means "not offered to
// the UI".
QVariantMap device(const QVariantMap& snapshot, const QString& id) {
  for (const QVariant& d : snapshot.value(QStringLiteral("devices")).toList())
    if (d.toMap().value(QStringLiteral("id")).toString() == id) return d.toMap();
  return {};
}

QStringList methods(const QList<UiMessage>& messages) {
  QStringList out;
  for (const UiMessage& m : messages) out << m.method;
  return out;
}

// Takes ints because a literal such as 0x80 does not fit a signed char and would be refused in a
// braced list of char.
QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(static_cast<char>(v));
  return out;
}

// Must read the clock the bridge stamps packets with, or the bounds in the notification test mean
// nothing. Nanoseconds are cut, not rounded: 12 s and 345678 ns give 12000345.
qint64 monotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Each private slot is a test that Qt Test runs by itself. Those that need a bridge build their
// own Harness with its own directory, so no remembered id or queued packet passes from one test to
// another.
class BleBridgeTest : public QObject {
  Q_OBJECT
 private slots:
  void answersBeforeBluetoothExists() {
    Harness h;
    QCOMPARE(h.call(QStringLiteral("isSupported")).value, QVariant(true));
    const KavrelMethodResult state = h.call(QStringLiteral("state"));
    QVERIFY(state.isSuccess());
    const QVariantMap snapshot = state.value.toMap();
    // A QVariantMap lists its keys in sorted order, so this compares the exact set: an added key
    // fails as surely as a missing one.
    QCOMPARE(snapshot.keys(), (QStringList{"bluetoothState", "connectedIds", "devices", "scanning"}));
    QCOMPARE(snapshot.value("bluetoothState").toString(), QStringLiteral("idle"));
    QCOMPARE(snapshot.value("scanning"), QVariant(false));
    QVERIFY(snapshot.value("devices").toList().isEmpty());
    QVERIFY(snapshot.value("connectedIds").toList().isEmpty());
    QVERIFY(h.central == nullptr);  // only "startScan" and "connect" make the central
    QCOMPARE(h.call(QStringLiteral("noSuchMethod")).kind, KavrelMethodResult::Kind::notImplemented);
    QVERIFY(h.takeUi().isEmpty());
  }

  void openSystemBluetoothMidiAnswersTrueOrUnavailable() {
    Harness h;
    QCOMPARE(h.call(QStringLiteral("openSystemBluetoothMidi")).value, QVariant(true));
    // The same bridge now has to answer differently, which shows that the launcher is asked on
    // each call and its first result is not kept.
    h.settingsProgram = false;
    const KavrelMethodResult r = h.call(QStringLiteral("openSystemBluetoothMidi"));
    QCOMPARE(r.kind, KavrelMethodResult::Kind::error);
    QCOMPARE(r.errorCode, QStringLiteral("UNAVAILABLE"));
    QCOMPARE(r.errorMessage, QStringLiteral("Could not open system Bluetooth MIDI setup."));
  }

  void badPeripheralIdsAreRefusedPerMethod() {
    // No arguments, a bare string, a map without the key and ids that are not usable text. The
    // number 5 matters: it must be refused, not turned into the text "5". Only "connect" answers
    // with an error; "disconnect" says false and "sendPackets" counts 0.
    const QList<QVariant> bad = {QVariant(), QVariant(QStringLiteral("id")), QVariantMap{},
                                 QVariantMap{{"id", 5}}, QVariantMap{{"id", QString()}},
                                 QVariantMap{{"id", QStringLiteral("")}}};
    Harness h;
    for (const QVariant& args : bad) {
      const KavrelMethodResult c = h.call(QStringLiteral("connect"), args);
      QCOMPARE(c.kind, KavrelMethodResult::Kind::error);
      QCOMPARE(c.errorCode, QStringLiteral("INVALID_ARGS"));
      QCOMPARE(c.errorMessage, QStringLiteral("Missing peripheral id"));
      QVERIFY(c.errorDetails.isNull());
      QCOMPARE(h.call(QStringLiteral("disconnect"), args).value, QVariant(false));
      QCOMPARE(h.call(QStringLiteral("sendPackets"), args).value, QVariant(qint64(0)));
    }
    // The arguments are checked before a central is made; otherwise the refused "connect" calls
    // would have created one.
    QVERIFY(h.central == nullptr);
  }

  void scanWaitsForPowerOnAndStops() {
    Harness h;
    const QVariantMap before = h.call(QStringLiteral("startScan")).value.toMap();
    // The request made a central, whose state is still "unknown", where a bridge without one says
    // "idle".
    QCOMPARE(before.value("bluetoothState").toString(), QStringLiteral("unknown"));
    QCOMPARE(before.value("scanning"), QVariant(false));
    h.central->setState(BleCentralState::poweredOff);
    QCOMPARE(h.call(QStringLiteral("startScan")).value.toMap().value("bluetoothState").toString(), QStringLiteral("poweredOff"));
    // With Bluetooth off the request is only remembered. Passing it on to the central now would be
    // too early.
    QVERIFY(!h.central->calls.contains(QStringLiteral("startScan")));
    h.takeUi();

    h.central->setState(BleCentralState::poweredOn);
    // Two requests were made while waiting, yet power-on starts one scan.
    QCOMPARE(h.central->calls.count(QStringLiteral("startScan")), 1);
    QVariantMap state = h.lastState();
    QCOMPARE(state.value("scanning"), QVariant(true));
    QCOMPARE(state.value("bluetoothState").toString(), QStringLiteral("poweredOn"));

    // Bluetooth going off and on again restarts the scan the UI still wants.
    h.central->setState(BleCentralState::poweredOff);
    // "scanning" tells whether a scan runs, not whether the UI wants one: it turns false here
    // although the wish is kept.
    QCOMPARE(h.lastState().value("scanning"), QVariant(false));
    h.central->setState(BleCentralState::poweredOn);
    QCOMPARE(h.central->calls.count(QStringLiteral("startScan")), 2);

    QCOMPARE(h.call(QStringLiteral("stopScan")).value, QVariant(true));
    // The count of one also shows that the power-off above did not call stopScan on the central.
    QCOMPARE(h.central->calls.count(QStringLiteral("stopScan")), 1);
    QCOMPARE(h.lastState().value("scanning"), QVariant(false));
    h.central->setState(BleCentralState::poweredOff);
    h.central->setState(BleCentralState::poweredOn);
    // stopScan withdrew the wish, so this power cycle leaves the count at the two earlier starts.
    QCOMPARE(h.central->calls.count(QStringLiteral("startScan")), 2);
  }

  void deferredConnectWinsOverThePendingScan() {
    Harness h;
    h.call(QStringLiteral("startScan"));
    // False means the connection was put off until power-on, not refused. Only one such request is
    // kept, so the one for kB replaces this one.
    QCOMPARE(h.call(QStringLiteral("connect"), QVariantMap{{"id", kA}}).value, QVariant(false));
    QCOMPARE(h.call(QStringLiteral("connect"), QVariantMap{{"id", kB}}).value, QVariant(false));
    // Made retrievable only after the requests, so the lookup has to happen at power-on.
    h.central->retrievable[kA] = QStringLiteral("A");
    h.central->retrievable[kB] = QStringLiteral("B");
    h.central->setState(BleCentralState::poweredOn);
    // The whole list is compared: neither the replaced kA nor the waiting scan reached the
    // central.
    QCOMPARE(h.central->calls, QStringList{QStringLiteral("connect ") + kB});
    const QVariantMap state = h.lastState();
    QCOMPARE(state.value("scanning"), QVariant(false));
    QCOMPARE(device(state, kB).value("connecting"), QVariant(true));
    // kA could have been retrieved too; its absence shows that the replaced request was dropped
    // entirely.
    QVERIFY(device(state, kA).isEmpty());
  }

  void connectWhilePoweredOn() {
    Harness h;
    h.call(QStringLiteral("startScan"));
    h.central->setState(BleCentralState::poweredOn);
    h.central->events.peripheralDiscovered(kA, QStringLiteral("Pad"), -40);
    h.takeUi();
    // A running scan stops for the connection.
    QCOMPARE(h.call(QStringLiteral("connect"), QVariantMap{{"id", kA}}).value, QVariant(true));
    // mid(1) skips the startScan that power-on caused. The scan has to stop before the connection
    // begins.
    QCOMPARE(h.central->calls.mid(1), (QStringList{QStringLiteral("stopScan"), QStringLiteral("connect ") + kA}));
    // Stopping the scan and starting to connect are reported together in one state message.
    QCOMPARE(methods(h.takeUi()), QStringList{QStringLiteral("onState")});
    // Ids that name no peripheral are dropped without a message, also when they are no UUID.
    for (const QString& id : {kC, QStringLiteral("not-a-uuid")}) {
      QCOMPARE(h.call(QStringLiteral("connect"), QVariantMap{{"id", id}}).value, QVariant(true));
      QVERIFY(h.takeUi().isEmpty());
    }
    // Still startScan, stopScan and the connect for kA: the unknown ids were answered with true
    // but led to no call.
    QCOMPARE(h.central->calls.size(), 3);
    // A retrievable one joins the devices; after the link comes up, its service is looked for.
    h.central->retrievable[kB] = QString();
    // The null name given for kB is replaced by the default one in the device list.
    h.call(QStringLiteral("connect"), QVariantMap{{"id", kB}});
    QCOMPARE(device(h.lastState(), kB).value("name").toString(), QStringLiteral("BLE-MIDI Controller"));
    h.central->events.peripheralConnected(kB);
    QCOMPARE(h.central->calls.last(), QStringLiteral("discoverService ") + kB);
    QCOMPARE(methods(h.takeUi()), QStringList{QStringLiteral("onState")});
  }

  void advertisementsSetNamesAndPlausibleRssi() {
    Harness h;
    h.call(QStringLiteral("startScan"));
    h.central->setState(BleCentralState::poweredOn);
    h.central->events.peripheralDiscovered(kC, QStringLiteral("Pads"), 127);
    // The first reading is not plausible and there is no earlier one to keep, so the default of
    // -60 is stored.
    QCOMPARE(device(h.lastState(), kC).value("rssi"), QVariant(qint64(-60)));
    struct Step {
      int rssi;
      qint64 stored;
    };
    // The accepted range is -119 to -1. The order matters: after -119 is stored, 0, -120 and 127
    // lie outside and leave it in place, and then -1, the upper bound, replaces it.
    for (const Step& s : {Step{-119, -119}, Step{0, -119}, Step{-120, -119}, Step{127, -119}, Step{-1, -1}}) {
      h.central->events.peripheralDiscovered(kC, QStringLiteral("Pads"), s.rssi);
      QCOMPARE(device(h.lastState(), kC).value("rssi"), QVariant(s.stored));
    }
    // Without an advertised name: the peripheral's own name, else the default.
    h.central->names[kA] = QStringLiteral("System name");
    h.central->events.peripheralDiscovered(kA, QString(), -70);
    h.central->events.peripheralDiscovered(kB, QString(), -70);
    const QVariantMap state = h.lastState();
    const QVariantList devices = state.value("devices").toList();
    QCOMPARE(devices.size(), 3);
    QStringList order;
    for (const QVariant& d : devices) order << d.toMap().value("id").toString();
    // Sorted by id: kC was seen first yet comes last, and sorting by name would have put kB first.
    QCOMPARE(order, (QStringList{kA, kB, kC}));
    QCOMPARE(devices[0].toMap().keys(), (QStringList{"connected", "connecting", "id", "name", "rssi"}));
    QCOMPARE(device(state, kA).value("name").toString(), QStringLiteral("System name"));
    QCOMPARE(device(state, kB).value("name").toString(), QStringLiteral("BLE-MIDI Controller"));
    QCOMPARE(device(state, kC).value("connected"), QVariant(false));
  }

  void subscribedPeripheralIsConnectedAndRemembered() {
    Harness h;
    h.connectUp(kA, QStringLiteral("Pads"));
    // The filter drops the scan calls, which carry no id. The steps are strictly ordered, each
    // asked for once the one before it has succeeded, with the read ahead of the subscription.
    QCOMPARE(h.central->calls.filter(kA),
             (QStringList{"connect " + kA, "discoverService " + kA, "discoverCharacteristic " + kA, "read " + kA,
                          "subscribe " + kA}));
    const QList<UiMessage> ui = h.takeUi();
    // Searched for, not expected at a fixed place, because state messages surround it.
    const auto connected = std::find_if(ui.begin(), ui.end(), [](const UiMessage& m) { return m.method == "onConnected"; });
    QVERIFY(connected != ui.end());
    QCOMPARE(connected->args, (QVariantMap{{"id", kA}, {"name", QStringLiteral("Pads")}}));
    // The last message must be a state that already shows the finished connection.
    const QVariantMap state = ui.last().args;
    QCOMPARE(state.value("connectedIds").toList(), QVariantList{kA});
    QCOMPARE(device(state, kA).value("connected"), QVariant(true));
    QCOMPARE(device(state, kA).value("connecting"), QVariant(false));
    QCOMPARE(h.remembered().toString(), kA);
    // No DDJ-FLX4: nothing is written on its own.
    QVERIFY(h.central->writes().isEmpty());
  }

  void flx4GetsTheHandshakeFirstAndBeforeOnConnected() {
    // The second name shows that the match ignores case and accepts further text after the model.
    for (const QString& name : {QStringLiteral("DDJ-FLX4"), QStringLiteral("ddj-flx4 midi")}) {
      Harness h;
      h.call(QStringLiteral("startScan"));
      h.central->setState(BleCentralState::poweredOn);
      h.central->events.peripheralDiscovered(kA, name, -50);
      h.call(QStringLiteral("connect"), QVariantMap{{"id", kA}});
      // The steps are played by hand here, because the test has to queue a packet between finding
      // the characteristic and the active subscription. The link is marked up first, since packets
      // for a link that is down are not accepted.
      h.central->linksUp.insert(kA);
      h.central->events.peripheralConnected(kA);
      h.central->events.midiServiceDiscovered(kA, std::nullopt, true);
      h.central->events.midiCharacteristicDiscovered(kA, std::nullopt, true, true);
      // The UI manages to queue a packet before the subscription is active; the link is busy.
      h.central->writeWithoutResponseBudget = 0;
      QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", QVariantList{bytes({0x80, 0x80, 0x90, 0x3C, 0x7F})}}}).value,
               QVariant(qint64(1)));
      // Minus one cannot be a count of writes, so it shows up if "onConnected" never arrives.
      int writesAtOnConnected = -1;
      h.onUi = [&](const UiMessage& m) {
        if (m.method == QLatin1String("onConnected")) writesAtOnConnected = static_cast<int>(h.central->writes().size());
      };
      // Room for exactly one write: whichever packet the bridge puts first goes out, and the other
      // has to wait.
      h.central->writeWithoutResponseBudget = 1;
      h.central->events.midiNotificationStateChanged(kA, std::nullopt, true);
      h.pump();
      QCOMPARE(writesAtOnConnected, 1);
      h.central->writeWithoutResponseBudget = 10;
      h.central->events.readyToWriteWithoutResponse(kA);
      // The UI's packet was queued earlier but leaves second, so the handshake goes to the front
      // of the queue. The final "n" marks a write without response, "r" one with response.
      QCOMPARE(h.central->writes(),
               (QStringList{"write " + kA + " 8080f00040050000040500500280f7 n", "write " + kA + " 8080903c7f n"}));
    }
  }

  void outboundQueueKeepsTheNewest96() {
    Harness h;
    h.connectUp(kA, QStringLiteral("Pads"));
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kB}, {"packets", QVariantList{bytes({1})}}}).value,
             QVariant(qint64(0)));  // not discovered
    // With no room to write, packets pile up in the queue and its limit can be seen.
    h.central->writeWithoutResponseBudget = 0;
    QVariantList packets;
    // The last byte numbers the packets from 1 to 97, so the writes show which ones were kept.
    for (int i = 1; i <= 97; ++i) packets << bytes({0x80, 0x80, 0xB0, 0x01, i});
    // The answer counts the packets accepted, even though one of them is pushed out of the full
    // queue again.
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", packets}}).value, QVariant(qint64(97)));
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", QVariantList{QByteArray(), QByteArray()}}}).value,
             QVariant(qint64(0)));
    h.central->writeWithoutResponseBudget = 1000;
    h.central->events.readyToWriteWithoutResponse(kA);
    const QStringList writes = h.central->writes();
    QCOMPARE(writes.size(), 96);
    // Of 97 packets the oldest, number 1, was dropped: the first write ends in 02 and the last in
    // 61, which is 97 in hexadecimal.
    QCOMPARE(writes.first(), "write " + kA + " 8080b00102 n");
    QCOMPARE(writes.last(), "write " + kA + " 8080b00161 n");
    // Three packets of which one is empty count two; a list holding something else counts none.
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", QVariantList{bytes({0x80, 0x80}), QByteArray(), bytes({0x80, 0x81})}}}).value,
             QVariant(qint64(2)));
    // One element of the wrong type refuses the whole list, including the valid packet before it.
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", QVariantList{bytes({0x80}), QStringLiteral("x")}}}).value,
             QVariant(qint64(0)));
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", bytes({0x80})}}).value, QVariant(qint64(0)));
    // The 96 from the queue and the two just accepted make 98, so nothing of the refused calls was
    // written.
    QCOMPARE(h.central->writes().size(), 98);
    // Nothing is queued once the link is down.
    h.central->linksUp.erase(kA);
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", QVariantList{bytes({0x80, 0x80})}}}).value,
             QVariant(qint64(0)));
  }

  void writesWithResponseWaitForEachConfirmation() {
    Harness h;
    // The characteristic does not offer writes without response, so the bridge has to fall back to
    // writes with response.
    h.connectUp(kA, QStringLiteral("Pads"), false);
    QVariantList packets{bytes({0x80, 0x80, 1}), bytes({0x80, 0x80, 2}), bytes({0x80, 0x80, 3})};
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", packets}}).value, QVariant(qint64(3)));
    // Three packets are queued but one is out: the next leaves only when this one is confirmed.
    QCOMPARE(h.central->writes(), QStringList{"write " + kA + " 808001 r"});
    h.central->events.midiWriteConfirmed(kA, std::nullopt);
    QCOMPARE(h.central->writes().size(), 2);
    h.central->events.midiWriteConfirmed(kA, QStringLiteral("write failed"));  // errors do not stop the queue
    QCOMPARE(h.central->writes().last(), "write " + kA + " 808003 r");
    h.central->events.midiWriteConfirmed(kA, std::nullopt);
    // The last confirmation finds an empty queue, and nothing is written again.
    QCOMPARE(h.central->writes().size(), 3);
  }

  void notificationsOfTwoBytesOrMoreReachTheUi() {
    Harness h;
    h.connectUp(kA, QStringLiteral("Pads"));
    h.takeUi();
    const qint64 before = monotonicMicros();
    // Of these five only the last may pass. The others have a single byte, no value, an error, and
    // a third argument of false; the last has exactly the two bytes that are the minimum.
    h.central->events.midiValueUpdated(kA, std::nullopt, true, bytes({0x80}));
    h.central->events.midiValueUpdated(kA, std::nullopt, true, std::nullopt);
    h.central->events.midiValueUpdated(kA, QStringLiteral("read failed"), true, bytes({0x80, 0x80, 0x90}));
    h.central->events.midiValueUpdated(kA, std::nullopt, false, bytes({0x80, 0x80, 0x90}));
    h.central->events.midiValueUpdated(kA, std::nullopt, true, bytes({0x80, 0x81}));
    const qint64 after = monotonicMicros();
    const QList<UiMessage> ui = h.takeUi();
    QCOMPARE(methods(ui), QStringList{QStringLiteral("onMidiPacket")});
    QCOMPARE(ui[0].args.keys(), (QStringList{"bytes", "id", "timestampUs"}));
    QCOMPARE(ui[0].args.value("id").toString(), kA);
    // The type is checked by itself because toByteArray() would also convert a string, hiding a
    // packet sent in the wrong form.
    QCOMPARE(ui[0].args.value("bytes").typeId(), QMetaType::QByteArray);
    QCOMPARE(ui[0].args.value("bytes").toByteArray(), bytes({0x80, 0x81}));
    const qint64 at = ui[0].args.value("timestampUs").toLongLong();
    QVERIFY(at >= before && at <= after);
  }

  void powerOffDisconnectsEverySubscription() {
    Harness h;
    h.connectUp(kA, QStringLiteral("Pads"));
    h.central->events.peripheralDiscovered(kB, QString(), -50);
    h.central->names[kB] = QStringLiteral("System only");  // not used: power-off names skip it
    h.call(QStringLiteral("connect"), QVariantMap{{"id", kB}});
    h.central->bringUp(kB, true);
    h.takeUi();
    h.central->setState(BleCentralState::poweredOff);
    const QList<UiMessage> ui = h.takeUi();
    // One message per subscribed peripheral, in id order, and a single state after them that
    // already shows both gone.
    QCOMPARE(methods(ui), (QStringList{"onDisconnected", "onDisconnected", "onState"}));
    // The whole map is compared, so losing power must not add an "error" key.
    QCOMPARE(ui[0].args, (QVariantMap{{"id", kA}, {"name", QStringLiteral("Pads")}}));
    QCOMPARE(ui[1].args, (QVariantMap{{"id", kB}, {"name", QStringLiteral("BLE-MIDI Controller")}}));
    QVERIFY(ui[2].args.value("connectedIds").toList().isEmpty());
    QCOMPARE(ui[2].args.value("bluetoothState").toString(), QStringLiteral("poweredOff"));
    QCOMPARE(h.call(QStringLiteral("sendPackets"), QVariantMap{{"id", kA}, {"packets", QVariantList{bytes({0x80, 0x80})}}}).value,
             QVariant(qint64(0)));
  }

  void disconnectionMessagesPerCause() {
    // One way for a connection to end and what the UI must then be told. `subscribed` completes
    // the set-up before the cause, `sent` says whether "onDisconnected" is due, and `cancels`
    // whether the bridge has to close the link itself.
    struct Case {
      const char* name;
      std::function<void(FakeBleCentral&)> cause;
      bool subscribed;
      std::optional<QString> error;  // of the expected "onDisconnected"; absent key when null
      bool sent;
      bool cancels;
    };
    const QString failed = QStringLiteral("Connection failed");
    const QString boom = QStringLiteral("Peer refused");
    // Two rules show in the table. "onDisconnected" is due when the peripheral was subscribed or
    // an error is given; a link that closes quietly before that yields only a state. The bridge
    // cancels where a set-up step fails on a link that is still up, not where the link itself
    // failed or was lost.
    const std::vector<Case> cases = {
        {"connect failed, no text", [&](FakeBleCentral& c) { c.events.peripheralConnectFailed(kA, std::nullopt); }, false, failed, true, false},
        {"connect failed, text", [&](FakeBleCentral& c) { c.events.peripheralConnectFailed(kA, boom); }, false, boom, true, false},
        {"link lost while subscribed", [&](FakeBleCentral& c) { c.events.peripheralDisconnected(kA, std::nullopt); }, true, std::nullopt, true, false},
        {"link lost with error", [&](FakeBleCentral& c) { c.events.peripheralDisconnected(kA, boom); }, false, boom, true, false},
        {"link closed before subscription", [&](FakeBleCentral& c) { c.events.peripheralDisconnected(kA, std::nullopt); }, false, std::nullopt, false, false},
        {"service discovery failed", [&](FakeBleCentral& c) { c.events.midiServiceDiscovered(kA, boom, false); }, false, boom, true, true},
        {"characteristic discovery failed", [&](FakeBleCentral& c) { c.events.midiCharacteristicDiscovered(kA, boom, false, false); }, false, boom, true, true},
        {"subscription failed", [&](FakeBleCentral& c) { c.events.midiNotificationStateChanged(kA, boom, false); }, false, boom, true, true},
    };
    for (const Case& tc : cases) {
      Harness h;
      h.call(QStringLiteral("startScan"));
      h.central->setState(BleCentralState::poweredOn);
      h.central->events.peripheralDiscovered(kA, QStringLiteral("Pads"), -50);
      h.call(QStringLiteral("connect"), QVariantMap{{"id", kA}});
      h.central->linksUp.insert(kA);
      h.central->events.peripheralConnected(kA);
      if (tc.subscribed) {
        h.central->events.midiServiceDiscovered(kA, std::nullopt, true);
        h.central->events.midiCharacteristicDiscovered(kA, std::nullopt, true, true);
        h.central->events.midiNotificationStateChanged(kA, std::nullopt, true);
      }
      // Drops the messages of the set-up, so that the list below holds only the effects of the
      // cause.
      h.takeUi();
      tc.cause(*h.central);
      const QList<UiMessage> ui = h.takeUi();
      QVERIFY2(!ui.isEmpty() && ui.last().method == QLatin1String("onState"), tc.name);
      const QVariantMap state = ui.last().args;
      QVERIFY2(state.value("connectedIds").toList().isEmpty(), tc.name);
      QCOMPARE(device(state, kA).value("connecting"), QVariant(false));
      QCOMPARE(h.central->calls.contains("cancel " + kA), tc.cancels);
      if (!tc.sent) {
        QVERIFY2(methods(ui) == QStringList{QStringLiteral("onState")}, tc.name);
        continue;
      }
      QVERIFY2(methods(ui) == (QStringList{"onDisconnected", "onState"}), tc.name);
      QVariantMap expected{{"id", kA}, {"name", QStringLiteral("Pads")}};
      // Without an expected error the key must be missing, not present with a null value, since
      // the maps are compared whole.
      if (tc.error) expected.insert(QStringLiteral("error"), *tc.error);
      QCOMPARE(ui[0].args, expected);
    }
  }

  void rememberedPeripheralOutlivesLostLinksAndRestarts() {
    Harness h;
    h.connectUp(kA, QStringLiteral("DDJ-FLX4"));
    QCOMPARE(h.remembered().toString(), kA);
    h.central->linksUp.erase(kA);
    h.central->events.peripheralDisconnected(kA, QStringLiteral("Timed out"));
    QCOMPARE(h.remembered().toString(), kA);

    // After a restart the remembered peripheral is offered again, under "DDJ-FLX4" when it has no
    // name, together with the system's connected BLE-MIDI peripherals.
    h.restart();
    // The new bridge has no central yet; this call makes it, so that the lines below can prepare
    // it.
    h.call(QStringLiteral("startScan"));
    h.central->retrievable[kA] = QString();
    h.central->systemConnected = {{kB, QString()}, {kC, QStringLiteral("Keys")}};
    // Set directly, without announcing a change, so the "state" call itself has to collect the
    // remembered and the connected peripherals.
    h.central->currentState = BleCentralState::poweredOn;
    QVariantMap state = h.call(QStringLiteral("state")).value.toMap();
    QCOMPARE(device(state, kA).value("name").toString(), QStringLiteral("DDJ-FLX4"));
    QCOMPARE(device(state, kB).value("name").toString(), QStringLiteral("BLE-MIDI Controller"));
    QCOMPARE(device(state, kC).value("name").toString(), QStringLiteral("Keys"));

    // A UI disconnect of another id keeps it; of the remembered one erases it, without
    // "onDisconnected" even when the system then reports the closed link.
    h.call(QStringLiteral("connect"), QVariantMap{{"id", kA}});
    h.central->bringUp(kA, true);
    h.takeUi();
    // True is the answer to any usable id, even one such as kC that was never connected through
    // the bridge.
    QCOMPARE(h.call(QStringLiteral("disconnect"), QVariantMap{{"id", kC}}).value, QVariant(true));
    QCOMPARE(h.remembered().toString(), kA);
    QCOMPARE(h.call(QStringLiteral("disconnect"), QVariantMap{{"id", kA}}).value, QVariant(true));
    QVERIFY(!h.remembered().isValid());
    QVERIFY(h.central->calls.contains("cancel " + kA));
    // The system's late report of the link the UI closed. It carries no error, and the peripheral
    // no longer counts as subscribed.
    h.central->events.peripheralDisconnected(kA, std::nullopt);
    const QList<UiMessage> ui = h.takeUi();
    QVERIFY(!methods(ui).contains(QStringLiteral("onDisconnected")));
    QVERIFY(ui.last().args.value("connectedIds").toList().isEmpty());
  }

  void unregisteredBridgeSendsNothing() {
    Harness h;
    h.bridge->registerOn(nullptr);
    QVERIFY(!h.channels.hasHandler(QString::fromLatin1(kavrel::app::kKavrelBleMidiChannel)));
    // Called directly, because the channel no longer has a handler. It still makes the central,
    // which the next line needs.
    h.bridge->handleMethodCall(QStringLiteral("startScan"), {}, [](KavrelMethodResult) {});
    h.central->setState(BleCentralState::poweredOn);
    QVERIFY(h.takeUi().isEmpty());
  }

  void peripheralIdsAreStableVersion5Uuids() {
    using kavrel::runner::blePeripheralIdForAddress;
    // Upper case throughout, version digit 5, and a fourth group that starts with 8, 9, A or B as
    // the UUID variant requires.
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    const QString id = blePeripheralIdForAddress(QStringLiteral("AA:BB:CC:DD:EE:FF"));
    QVERIFY(form.match(id).hasMatch());
    // Pinned: a changed namespace or name form would orphan every remembered peripheral.
    QCOMPARE(id, QStringLiteral("E05DC47D-43A9-5287-B8C5-CB604006FC2B"));
    // The case of the address must not matter, or one peripheral could get two ids.
    QCOMPARE(blePeripheralIdForAddress(QStringLiteral("aa:bb:cc:dd:ee:ff")), id);
    QVERIFY(blePeripheralIdForAddress(QStringLiteral("AA:BB:CC:DD:EE:FE")) != id);
  }

  void settingsProgramIsStartedWithoutAShell() {
    QTemporaryDir bin, out;
    // The directory is still empty, so no settings program is found and the answer is false.
    QVERIFY(!kavrel::runner::openBluetoothSettings({bin.path()}));
    const QString marker = out.filePath(QStringLiteral("args"));
    const QString script = bin.filePath(QStringLiteral("gnome-control-center"));
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The script stands for the settings program and writes its arguments to the marker, one per
    // line. arg() fills in only %1; the %s stays for the shell's printf.
    f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(marker).toUtf8());
    // Closed before it is started: this flushes the script, and Linux refuses to execute a file
    // that is still open for writing.
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(kavrel::runner::openBluetoothSettings({bin.path()}));
    // The program runs on its own, so its output has to be waited for. The size is polled, not the
    // existence, because the shell creates the file before printf fills it. "bluetooth" and the
    // line end make 10 bytes.
    QTRY_COMPARE(QFileInfo(marker).size(), qint64(10));
    QFile args(marker);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // Exactly one argument arrived; a second would have added a line.
    QCOMPARE(args.readAll(), QByteArray("bluetooth\n"));
  }
};

KAVREL_TEST_SUITE(BleBridgeTest)

}  // namespace ble_bridge_test

#include "ble_bridge_test.moc"
