// The strict readers of the session's devices document, the control event, the labels, the
// layout check and the bridge statistics.
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "ffi/ffi_json.h"
#include "hardware/hardware_models.h"

using namespace kavrel::app;

namespace models_test {

// A device the reader accepts in full. The rule rows change one key of it at a time, so the rest
// has to stay valid or a row would fail for a reason other than its own. It mixes key spellings on
// purpose of the format: presetId stands beside candidate_preset, and both are read as written.
const char* const kDevice = R"({"slot":2,"id":"midi:DDJ","vendor":"Pioneer","model":null,"transport":"usb_midi",
  "presetId":"ddj","candidate_preset":"ddj-2","tier":"certified","layout_source":"preset",
  "input":{"state":"open","reason":null,"error":null},
  "output":{"state":"unsupported","reason":"no leds","error":null,"suppressed":3}})";

// A text that does not decode ends the whole run through qFatal, because it is a mistake in the
// test's own data and not a result to report.
QVariantMap parse(const QByteArray& text) {
  std::optional<QVariantMap> map = decodeJsonObject(text);
  if (!map) qFatal("fixture is not a JSON object: %s", text.constData());
  return *map;
}

// The device fixture with one key replaced (or removed, for an empty value text).
QVariantMap deviceWith(const QString& key, const QByteArray& valueJson) {
  QVariantMap device = parse(kDevice);
  // An empty value text and the text "null" are different cases: the first takes the key away, the
  // second keeps it with a null value. Other values are wrapped as {"v":2.5} and unwrapped again,
  // since the decoder takes only whole objects; this way a bare number or text passes through the
  // same decoder as a real document.
  if (valueJson.isEmpty())
    device.remove(key);
  else
    device[key] = parse("{\"v\":" + valueJson + "}").value(QStringLiteral("v"));
  return device;
}

// Most tests here pair an accepted input with near misses of it, so that a reader that grows more
// lenient fails as surely as one that grows stricter. The statistics tests go further and hold
// three ways of reading the same text against one another.
class HardwareModelsTest : public QObject {
  Q_OBJECT
 private slots:
  void readsAWholeDevice() {
    const HardwareDevice d = HardwareDevice::fromJson(parse(kDevice));
    QCOMPARE(d.slot, 2);
    QCOMPARE(d.vendor, std::optional<QString>(QStringLiteral("Pioneer")));
    // A null becomes an absent value, not an empty text.
    QVERIFY(!d.model);
    QCOMPARE(d.candidatePreset, std::optional<QString>(QStringLiteral("ddj-2")));
    QCOMPARE(d.tier, std::optional<HardwareTier>(HardwareTier::certified));
    QCOMPARE(d.output.state, HardwareOutputState::unsupported);
    QCOMPARE(d.output.suppressed, 3);
  }

  void deviceRules_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value");  // empty: key removed
    QTest::addColumn<QString>("error");     // empty: accepted
    // Tier names are matched with their case: the fixture's "certified" is read, "Certified" is
    // not. A null or missing tier is accepted as no tier.
    QTest::newRow("tier capitalised") << "tier" << QByteArray(R"("Certified")") << "Unknown hardware tier";
    QTest::newRow("tier null") << "tier" << QByteArray("null") << "";
    QTest::newRow("tier missing") << "tier" << QByteArray() << "";
    QTest::newRow("candidate missing") << "candidate_preset" << QByteArray() << "";
    QTest::newRow("output missing") << "output" << QByteArray() << "is not an object";
    QTest::newRow("slot as text") << "slot" << QByteArray(R"("2")") << "is not an integer";
    // A number with a fraction is refused rather than cut down to 2.
    QTest::newRow("slot as real") << "slot" << QByteArray("2.5") << "is not an integer";
    QTest::newRow("id missing") << "id" << QByteArray() << "is not a text";
    QTest::newRow("vendor as number") << "vendor" << QByteArray("7") << "is not a text";
    // Input and output have separate lists of states: "unsupported" is good for the fixture's
    // output but not for an input.
    QTest::newRow("input unsupported") << "input" << QByteArray(R"({"state":"unsupported"})")
                                       << "Unknown hardware input state";
    QTest::newRow("input not dispatched") << "input" << QByteArray(R"({"state":"not_dispatched"})") << "";
    QTest::newRow("output unknown") << "output" << QByteArray(R"({"state":"lit"})") << "Unknown hardware output state";
    // A null count passes, while the text "1" is refused and not converted.
    QTest::newRow("suppressed null") << "output" << QByteArray(R"({"state":"open","suppressed":null})") << "";
    QTest::newRow("suppressed text") << "output" << QByteArray(R"({"state":"open","suppressed":"1"})")
                                     << "is not an integer";
  }
  void deviceRules() {
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, error);
    // Only HardwareFormatError is caught, so a reader that throws another type fails the row as
    // well.
    try {
      (void)HardwareDevice::fromJson(deviceWith(key, value));
      QVERIFY2(error.isEmpty(), "accepted a device the rules refuse");
    } catch (const HardwareFormatError& e) {
      // The check for an empty error has to stand beside contains(): any text contains the empty
      // one, so a row that should be accepted would otherwise pass on a refusal.
      QVERIFY2(!error.isEmpty() && QString::fromUtf8(e.what()).contains(error), e.what());
    }
  }

  void snapshotRules() {
    // Two leniencies are fixed here: the unknown key "extra" is ignored, and a missing transports
    // list reads as empty. A missing devices list, by contrast, is among the refused documents
    // below.
    const HardwareSnapshot s = HardwareSnapshot::fromJson(
        parse(QByteArray(R"({"running":true,"error":null,"extra":1,"devices":[)") + kDevice + "]}"));
    QVERIFY(s.running);
    QCOMPARE(s.devices.size(), 1);
    QVERIFY(s.transports.isEmpty());
    for (const char* bad : {R"({"running":"yes","devices":[]})", R"({"running":true})",
                            R"({"running":true,"devices":[1]})", R"({"running":true,"devices":[],"transports":[1]})",
                            R"({"running":true,"error":5,"devices":[]})"})
      QVERIFY_THROWS_EXCEPTION(HardwareFormatError, HardwareSnapshot::fromJson(parse(bad)));
  }

  void devicesCompareByValue() {
    const HardwareDevice a = HardwareDevice::fromJson(parse(kDevice));
    HardwareDevice b = a;
    QCOMPARE(QList<HardwareDevice>{a}, QList<HardwareDevice>{b});
    // Changes one counter inside the nested output, so the comparison has to reach into that part
    // and not stop at the device's own fields.
    b.output.suppressed = 4;
    QVERIFY(QList<HardwareDevice>{a} != QList<HardwareDevice>{b});
  }

  void controlEventFromRecord() {
    HardwareRecord r;
    r.kind = 100;
    r.deck = 1;
    r.code = 12;
    // A value of 0.2 already counts as pressed, and 0 further down as released, so pressed does
    // not need a full 1.0.
    r.value = 0.2;
    HardwareControlEvent e = HardwareControlEvent::fromRecord(r);
    QVERIFY(e.pressed);
    QVERIFY(!e.shift);
    QCOMPARE(e.deck, std::optional<KavrelDeckId>(KavrelDeckId::b));
    r.value = 0;
    // Flag value 2 is what turns shift on; the first event had no flags and no shift. Deck 1 gave
    // deck b, and deck -1 now gives no deck at all.
    r.flags = 2;
    r.deck = -1;
    e = HardwareControlEvent::fromRecord(r);
    QVERIFY(!e.pressed);
    QVERIFY(e.shift);
    QVERIFY(!e.deck);
  }

  void recordBytesAreReadSigned() {
    // The record is 56 bytes with the low byte first: 0x01 at offset 14 and 0x80 at 15 make flags
    // 0x8001. Bytes that the test leaves alone stay zero.
    unsigned char raw[56] = {};
    raw[12] = 100;                 // kind
    raw[14] = 0x01;                // flags low
    raw[15] = 0x80;                // flags bit 15
    raw[18] = 0xFF;                // deck 255 reads -1
    raw[20] = 0xFF, raw[21] = 0xFF;  // index -1
    raw[22] = 17;                  // code
    // Four bytes FE FF FF FF are 0xFFFFFFFE, which is -2 as a signed 32-bit number.
    raw[24] = 0xFE, raw[25] = 0xFF, raw[26] = 0xFF, raw[27] = 0xFF;  // ticks -2
    const double value = 0.75;
    // Copied byte by byte because a byte array promises no alignment for a double; it fills
    // offsets 32 to 39.
    std::memcpy(raw + 32, &value, 8);
    const HardwareRecord r = HardwareRecord::fromBytes(raw);
    QCOMPARE(r.kind, 100);
    // Flags stay unsigned although index, also two bytes wide, is signed. Reading both the same
    // way would turn bit 15 into a minus sign here or make index 65535 below.
    QCOMPARE(r.flags, std::uint16_t(0x8001));
    QCOMPARE(r.deck, -1);
    QCOMPARE(r.index, -1);
    QCOMPARE(r.code, 17);
    QCOMPARE(r.ticks, -2);
    QCOMPARE(r.value, 0.75);
  }

  void labels() {
    // A code without a name of its own falls back to its number, while 216 below has one.
    QCOMPARE(HardwareLabels::control(215), QStringLiteral("Control 215"));
    QCOMPARE(HardwareLabels::control(5), QStringLiteral("Control 5"));
    QCOMPARE(HardwareLabels::unconnected(216), QStringLiteral("Showman shield on the controller is not connected in this build yet."));
    QCOMPARE(HardwareLabels::bridgeStopped(-9), QStringLiteral("The controller bridge stopped with status -9."));
    QCOMPARE(HardwareLabels::showmanChangeFailed(-6), QStringLiteral("Showman Lock could not be changed (-6)."));
  }

  void layoutsMustAgree() {
    // The fields are version, record size, two further sizes and the layout hash. The mismatch
    // text prints them in this order with the hash in decimal, so 0xABCDEF appears there as
    // 11259375.
    const HardwareRecordLayout good{1, 56, 16, 32, 0xABCDEF};
    QVERIFY(!validateHardwareLayouts(good, good));
    HardwareRecordLayout otherHash = good;
    otherHash.layoutHash = 1;
    const auto mismatch = validateHardwareLayouts(good, otherHash);
    QVERIFY(mismatch);
    QCOMPARE(mismatch->kind, HardwareUnavailableReason::Kind::layoutMismatch);
    QCOMPARE(mismatch->detail, QStringLiteral("UI command/raw/layout: 56/32/24; hardware: 1/56/16/32/11259375; engine: 1/56/16/32/1"));
    HardwareRecordLayout version2 = good;
    version2.version = 2;
    // Agreement between the two sides is not enough: both report version 2 with equal sizes and
    // hashes, and the check still refuses them.
    QVERIFY(validateHardwareLayouts(version2, version2));
  }

  void startConfigAndBridgeStats() {
    HardwareStartConfig config;
    config.presetsDir = QStringLiteral("/p");
    config.acceptedDeviceKeys = {QStringLiteral("midi:é")};
    // The presets folder is set above but is not part of this JSON. An unset profiles folder is
    // written as null instead of being left out, and é stays as it is, not as an escape.
    QCOMPARE(config.json(), QByteArray(R"({"accepted_device_keys":["midi:é"],"user_profiles_dir":null})"));
    const HardwareBridgeStats s =
        HardwareBridgeStats::fromJson(parse(R"({"attached":true,"polls":12,"app_ring_dropped":0,"engine":{}})"));
    QCOMPARE(s.polls, 12);
    // The refused texts have a number where a boolean belongs, a count with a fraction, and a
    // missing counter.
    for (const char* bad : {R"({"attached":1,"polls":1,"app_ring_dropped":0})", R"({"attached":true,"polls":1.5,"app_ring_dropped":0})",
                            R"({"attached":true,"polls":1})"})
      QVERIFY_THROWS_EXCEPTION(std::runtime_error, HardwareBridgeStats::fromJson(parse(bad)));
  }

  // The bridge's text read for its three counters alone gives what the decoded map gives: the
  // same counters, the same error, and the whole object as the same map when asked.
  void bridgeStatsFromTextAgreeWithTheMap() {
    // Covers the places where a scan of the text could part from the decoded map: a counter name
    // inside a nested object, a number beyond the signed 64-bit range, a repeated key, a real such
    // as 1.0, and objects, lists or null where a count belongs. The test does not say which of
    // them are accepted, only that both ways agree.
    const char* const docs[] = {
        R"({"app":{"17":2},"app_ring_dropped":3,"attached":true,"engine":{"100":5,"17":1},"polls":41})",
        R"({"attached":false,"polls":0,"app_ring_dropped":18446744073709551615})",
        R"({"nested":{"attached":1,"polls":"x","app_ring_dropped":[]},"attached":true,"polls":7,"app_ring_dropped":0})",
        R"({"attached":false,"polls":1,"app_ring_dropped":2,"polls":9})",  // the last of a repeated key
        R"({"attached":true,"polls":1})",
        R"({"attached":"yes","polls":1,"app_ring_dropped":0})",
        R"({"attached":true,"polls":1.0,"app_ring_dropped":0})",
        R"({"attached":true,"polls":1,"app_ring_dropped":{"n":1}})",
        R"({"attached":true,"polls":null,"app_ring_dropped":0})",
        R"({"attached":true,"polls":[1],"app_ring_dropped":0})",
    };
    for (const char* doc : docs) {
      // Stays empty when the map is refused; mapError then holds the text that the other reader
      // has to repeat.
      std::optional<HardwareBridgeStats> byMap;
      QString mapError;
      try {
        byMap = HardwareBridgeStats::fromJson(parse(doc));
      } catch (const std::runtime_error& e) {
        mapError = QString::fromUtf8(e.what());
      }
      try {
        const HardwareBridgeStats byText = HardwareBridgeStats::fromText(doc, "The controller bridge");
        // Has to come before the comparisons, which read through byMap; on failure it leaves the
        // test before an empty optional is used.
        QVERIFY2(byMap, doc);
        QCOMPARE(byText.attached, byMap->attached);
        QCOMPARE(byText.polls, byMap->polls);
        QCOMPARE(byText.appRingDropped, byMap->appRingDropped);
        QCOMPARE(byText.all(), parse(doc));
        QCOMPARE(byMap->all(), parse(doc));
      } catch (const std::runtime_error& e) {
        QVERIFY2(!byMap, doc);
        QCOMPARE(QString::fromUtf8(e.what()), mapError);
      }
    }
    // A list, an empty text, an object with something after it and an object that is never closed
    // all get the same message, which starts with the name passed in.
    for (const char* notAnObject : {"[1]", "", R"({"attached":true,"polls":1,"app_ring_dropped":0} x)", "{\"attached\":true"}) {
      try {
        (void)HardwareBridgeStats::fromText(notAnObject, "The controller bridge");
        QFAIL(notAnObject);
      } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("The controller bridge returned a document that is not a JSON object."));
      }
    }
  }

  // Read after read, the reader gives for every text what reading it in full gives (counters,
  // map, error), whether the text only changed its figures since the last one or changed shape.
  void bridgeStatsReaderAgreesWithAFullReadTextAfterText() {
    // The order is part of the test, since each text meets whatever the reader kept from the one
    // before. Going from polls 41 to 42 changes one figure, while "17" to "100" under app changes
    // digits that belong to a key. Refused texts sit between good ones to show that an error
    // leaves nothing behind that spoils the next read.
    const char* const texts[] = {
        R"({"app":{"17":2},"app_ring_dropped":3,"attached":true,"polls":41})",
        R"({"app":{"17":2},"app_ring_dropped":3,"attached":true,"polls":42})",          // one figure
        R"({"app":{"17":9},"app_ring_dropped":12,"attached":true,"polls":1000})",       // longer figures
        R"({"app":{"100":9},"app_ring_dropped":4,"attached":true,"polls":7})",          // a key's digits
        R"({"app":{"100":9},"app_ring_dropped":4,"attached":false,"polls":7})",         // not attached
        R"({"app":{"100":9,"17":1},"app_ring_dropped":4,"attached":false,"polls":8})",  // a new entry
        R"({"app":{"100":9,"17":1},"app_ring_dropped":4,"attached":false,"polls":08})", // not JSON
        R"({"app":{"100":9,"17":1},"app_ring_dropped":18446744073709551615,"attached":false,"polls":9})",
        R"({"app":{"100":9,"17":1},"app_ring_dropped":99999999999999999999,"attached":false,"polls":9})",
        R"({"app":{"100":9,"17":1},"app_ring_dropped":5,"attached":false,"polls":9})",
        R"({"app":{"100":9,"17":1},"app_ring_dropped":5,"attached":false,"polls":9.5})",
        R"({"app":{"100":9,"17":1},"app_ring_dropped":5,"attached":false,"polls":-3})",
        R"({"app":{"100":9,"17":1},"app_ring_dropped":5,"attached":false,"polls":-4})",
        R"({"polls":1,"attached":true,"app_ring_dropped":2,"polls":3})",  // the last of a repeated key
        R"({"polls":1,"attached":true,"app_ring_dropped":2,"polls":5})",
        "{\"n\\\"polls\":1,\"attached\":true,\"app_ring_dropped\":2,\"polls\":5}",  // an escape
        "{\"n\\\"polls\":1,\"attached\":true,\"app_ring_dropped\":2,\"polls\":6}",
        R"({"app_ring_dropped":1,"attached":true})",
        R"({"app_ring_dropped":1,"attached":true,"polls":2})",
        R"({"app_ring_dropped":1,"attached":true,"polls":3} 4)",
        R"({"app_ring_dropped":1,"attached":true,"polls":3})",
    };
    // One reader serves the whole loop. A new one for each text would have nothing to carry over,
    // and the test would show nothing.
    HardwareBridgeStatsReader reader;
    for (const char* text : texts) {
      std::optional<HardwareBridgeStats> full;
      QString fullError;
      try {
        // The static function takes only the text and the name, so it serves as the reference for
        // the reader, which has a past.
        full = HardwareBridgeStats::fromText(text, "The controller bridge");
      } catch (const std::runtime_error& e) {
        fullError = QString::fromUtf8(e.what());
      }
      try {
        const HardwareBridgeStats read = reader.read(text, "The controller bridge");
        QVERIFY2(full, text);
        QCOMPARE(read.attached, full->attached);
        QCOMPARE(read.polls, full->polls);
        QCOMPARE(read.appRingDropped, full->appRingDropped);
        // Compares the whole object too, so a reader that refreshed the three counters but kept an
        // old map would fail here.
        QCOMPARE(read.all(), full->all());
      } catch (const std::runtime_error& e) {
        QVERIFY2(!full, text);
        QCOMPARE(QString::fromUtf8(e.what()), fullError);
      }
    }
  }
};

KAVREL_TEST_SUITE(HardwareModelsTest)

}  // namespace models_test

#include "models_test.moc"
