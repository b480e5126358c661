// Decoding hand-built telemetry frames: mask bits, dB conversions, invalid meter values, the track
// id's length and UTF-8 repair, and the readings' equality rules.
#include <QtTest>

#include <cmath>
#include <limits>

#include "state/telemetry/telemetry_frame.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::FrameBuilder;

namespace {
// Checks the decoder from raw bytes to readings: a test writes values at fixed offsets with
// FrameBuilder, decodes the frame and compares the typed result. Plain fields are read whatever
// the mask holds, while optional readings also need their bit in the mask at offset 1072, so
// several tests decode the same bytes again under another mask. Meter and track id cases are
// table-driven, each _data method feeding the test of the same name. The last two tests cover the
// equality and hashing of single readings and of whole frames.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();
// The 64-bit one matters: the tests use bits up to 38, and shifting a plain int that far is
// undefined.
constexpr std::uint64_t bit(int b) { return std::uint64_t{1} << b; }
// Start of the second deck's block: 8 + 248 * 1 = 256. Offsets written as d1 + n are relative to
// it.
const std::size_t d1 = FrameBuilder::deck(1);

std::shared_ptr<const TelemetryFrame> decode(const FrameBuilder& f) { return decodeTelemetryFrame(f.data()); }
// Copies the view into a string of its own, so the result does not depend on the frame staying
// alive.
std::string id(const DeckTelemetry& d) { return std::string(d.trackId.view()); }
}  // namespace

// QtTest runs each private slot as a test, except those ending in _data, which supply rows. As the
// Q_OBJECT class lives in a .cpp file, the .moc include at the end is needed to link.
class TelemetryFrameTest : public QObject {
  Q_OBJECT
 private slots:
  void plainFieldsIgnoreTheMask() {
    FrameBuilder f;
    // The eight bytes of the sequence all differ, so a swapped or shortened read would show.
    f.sequence(0x1122334455667788ull).mask(0).loaded(1, "deck-b", 200.5);
    f.put<std::uint8_t>(d1 + 2, 1).put<std::uint8_t>(d1 + 4, 1).put<std::uint8_t>(d1 + 6, 2);
    f.put<std::uint8_t>(d1 + 8, 8).put<std::uint8_t>(d1 + 9, 2).put<std::uint32_t>(d1 + 76, 17);
    f.put<double>(d1 + 80, 12.25).put<double>(d1 + 96, 126.0).put<double>(d1 + 104, 1.02).put<float>(d1 + 112, 0.5f);
    // Stem gains are consecutive floats from d1 + 124, so the 20 bytes added reach index 5. The
    // two floats before them are a linear meter pair: 1.0 must decode to 0 dB and 0.0 to minus
    // infinity.
    f.put<float>(d1 + 116, 1.0f).put<float>(d1 + 120, 0.0f).put<float>(d1 + 124 + 20, 0.75f);
    f.put<float>(1016, -0.25f).put<std::uint8_t>(1021, 1).put<float>(1008, 0.1f);
    const auto frame = decode(f);
    QCOMPARE(frame->sequence, 0x1122334455667788ull);
    const DeckTelemetry& b = frame->decks[1];
    QVERIFY(b.loaded && b.playing && b.pflEnabled && !b.stemsReady);
    QCOMPARE(id(b), std::string("deck-b"));
    QCOMPARE(b.durationS, 200.5);
    QCOMPARE(b.playheadS, 12.25);
    QCOMPARE(b.bpm, 126.0);
    QCOMPARE(b.phaseNorm, 0.5);
    QCOMPARE(b.phraseBar, 17);
    QCOMPARE(b.camelotNumber, 8);
    QCOMPARE(b.camelotMode, 2);
    QCOMPARE(b.stemGains[5], 0.75);
    // Comparing whole readings checks presence and value at once; an absent reading would not
    // equal one holding true.
    QVERIFY(b.pflReading == Reading<bool>(ReadingValue<bool>{true}));
    QVERIFY(b.eqModeReading == Reading<int>(ReadingValue<int>{2}));
    QCOMPARE(frame->channels[1].vu.left, 0.0);
    QCOMPARE(frame->channels[1].vu.right, -kInf);
    QCOMPARE(frame->master.crossfader, -0.25);
    QVERIFY(frame->master.crossfaderReading == Reading<double>(ReadingValue<double>{-0.25}));
    QCOMPARE(frame->master.watchdogState, 1);
    // 0.1 has no exact float form, so 20 * log10(0.1) comes out only close to -20 and needs a
    // tolerance.
    QVERIFY(std::abs(frame->master.masterVu.left - (-20.0)) < 1e-5);
    // Every masked reading is absent with a zero mask.
    QVERIFY(b.heardPlayheadS.isAbsent() && b.loop.isAbsent() && b.keyLock.isAbsent() && b.trimDb.isAbsent());
    QVERIFY(b.transportState.isAbsent() && frame->channels[1].clip.isAbsent());
    QVERIFY(frame->master.masterBpm.isAbsent() && frame->master.cueLevel.isAbsent());
  }

  void maskBitsGateTheirReadings() {
    FrameBuilder f;
    f.put<std::uint8_t>(d1 + 152, 1).put<float>(d1 + 156, 4.0f).put<double>(d1 + 160, 1.5).put<double>(d1 + 168, 3.5);
    f.put<double>(d1 + 176, 9.0).put<double>(d1 + 184, 11.0).put<float>(d1 + 224, -2.0f).put<float>(d1 + 228, 0.0f);
    f.put<float>(d1 + 232, 0.8f).put<float>(d1 + 236, -3.0f).put<std::uint8_t>(d1 + 240, 1).put<std::uint8_t>(d1 + 241, 2);
    f.put<std::uint8_t>(d1 + 242, 1).put<std::uint8_t>(d1 + 243, 1).put<std::uint8_t>(d1 + 244, 3);
    f.put<std::uint8_t>(d1 + 245, 9).put<std::uint8_t>(d1 + 246, 1).put<std::uint8_t>(d1 + 247, 5);
    f.put<double>(1064, 128.0).put<float>(1028, -1.5f).put<float>(1032, -0.5f).put<std::uint8_t>(1026, 1);
    // Despite the name, bits 16 to 31 and 39 to 63 stay clear.
    std::uint64_t all = 0;
    for (int b = 0; b <= 15; ++b) all |= bit(b);
    for (int b = 32; b <= 38; ++b) all |= bit(b);
    const auto frame = decode(f.mask(all));
    const DeckTelemetry& d = frame->decks[1];
    QVERIFY(d.loop.hasValue());
    QCOMPARE(d.loop.value().beats, 4.0);
    QCOMPARE(d.loop.value().endS, 3.5);
    QCOMPARE(d.heardPlayheadS.value(), 9.0);
    QCOMPARE(d.slipPositionS.value(), 11.0);
    QCOMPARE(d.keyShiftSemitones.value(), -2.0);
    // A trim of zero is a real value, not a missing one: the gain stays 0.0 and only its dB form
    // goes to minus infinity.
    QCOMPARE(d.trimGain.value(), 0.0);
    QCOMPARE(d.trimDb.value(), -kInf);  // trim 0 gives minus infinity
    QCOMPARE(d.syncMode.value(), 2);
    QVERIFY(d.keyLock.value() && d.isMaster.value() && frame->channels[1].clip.value());
    QVERIFY(d.transportState.hasValue());
    const TransportState& t = d.transportState.value();
    QVERIFY(t.slipEnabled && t.transportPending && t.emergencyLoop);
    QCOMPARE(t.quantizeBeats, 4.0);  // index 9 reads as 7
    QCOMPARE(t.commandError, 5);
    // The transport state carries its own copies of both positions, which must agree with the
    // separate readings above.
    QCOMPARE(t.heardPlayheadS, 9.0);
    QCOMPARE(t.slipPositionS, 11.0);
    QCOMPARE(frame->master.masterBpm.value(), 128.0);
    QCOMPARE(frame->master.limiterGainReductionDb.value(), -1.5);
    QVERIFY(frame->master.masterClip.value());

    // The transport state needs bits 4, 9 and 15 together.
    for (std::uint64_t partial : {bit(15), bit(4) | bit(15), bit(9) | bit(15), bit(4) | bit(9)}) {
      // mask() overwrites only the eight mask bytes, so the deck's values are still there and the
      // missing bits alone make the state absent.
      const auto p = decode(f.mask(partial));
      QVERIFY(p->decks[1].transportState.isAbsent());
    }
    // Quantize index 0 is "off".
    f.put<std::uint8_t>(d1 + 245, 0);
    // The full mask has to be set again, since the loop left a partial one in the builder.
    QCOMPARE(decode(f.mask(all))->decks[1].transportState.value().quantizeBeats, 0.0);
  }

  void meterPairs_data() {
    QTest::addColumn<bool>("linear");  // false: a deck meter pair in dB; true: the cue level
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("outLeft");
    QTest::addColumn<double>("outRight");
    QTest::newRow("dB as is") << false << -6.0f << -3.0f << true << -6.0 << -3.0;
    // Minus infinity is valid in dB, as it means silence; the next two rows show that NaN and plus
    // infinity are not. One bad side makes the whole pair absent, even when the other side is
    // fine.
    QTest::newRow("dB minus infinity kept") << false << -kInfF << -3.0f << true << -kInf << -3.0;
    QTest::newRow("dB NaN absent") << false << kNanF << -3.0f << false << 0.0 << 0.0;
    QTest::newRow("dB plus infinity absent") << false << -3.0f << kInfF << false << 0.0 << 0.0;
    // Linear values go through 20 * log10(v): 0 gives minus infinity and 1 gives 0 dB. A negative
    // amplitude has no dB value, so the next row expects no reading.
    QTest::newRow("linear 0 and 1") << true << 0.0f << 1.0f << true << -kInf << 0.0;
    QTest::newRow("linear negative absent") << true << -0.5f << 1.0f << false << 0.0 << 0.0;
    QTest::newRow("linear infinite absent") << true << 0.5f << kInfF << false << 0.0 << 0.0;
  }
  void meterPairs() {
    QFETCH(bool, linear);
    QFETCH(float, left);
    QFETCH(float, right);
    QFETCH(bool, present);
    QFETCH(double, outLeft);
    QFETCH(double, outRight);
    FrameBuilder f;
    // The right value follows the left by four bytes in both places. The deck pair starts at 256 +
    // 208 = 464.
    const std::size_t at = linear ? 1036 : d1 + 208;
    f.put<float>(at, left).put<float>(at + 4, right);
    // Both bits are set for each row, so one mask serves the deck pair and the cue level alike.
    const auto frame = decode(f.mask(bit(2) | bit(35)));
    const Reading<StereoDb>& r = linear ? frame->master.cueLevel : frame->channels[1].postFaderPeak;
    QCOMPARE(r.hasValue(), present);
    // Rows that expect an absent reading hold zeros as fillers in the output columns, so these are
    // compared only when a value is present.
    if (present) {
      QCOMPARE(r.value().left, outLeft);
      QCOMPARE(r.value().right, outRight);
    }
    // Without its bit the reading is absent whatever the values.
    const auto masked = decode(f.mask(0));
    QVERIFY((linear ? masked->master.cueLevel : masked->channels[1].postFaderPeak).isAbsent());
  }

  void trackIdLengthAndRepair_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lengthByte");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray sixtyFour(64, 'a');
    // The length byte decides, not the bytes after it: "abc" is in the frame, yet the id is empty.
    QTest::newRow("empty") << QByteArray("abc") << 0 << QByteArray();
    QTest::newRow("length above 64 reads 64") << sixtyFour << 200 << sixtyFour;
    QTest::newRow("multi-byte kept") << QByteArray("caf\xc3\xa9") << 5 << QByteArray("caf\xc3\xa9");
    // Length 4 keeps the lead byte c3 and leaves out a9, which is still in the frame but must not
    // be read. The lone lead byte becomes U+FFFD, the bytes ef bf bd.
    QTest::newRow("cut inside a two-byte letter") << QByteArray("caf\xc3\xa9") << 4 << QByteArray("caf\xef\xbf\xbd");
    // Here f0 9f is a valid start cut short, so the two bytes together give one replacement, while
    // the stray bytes in the next row give one each.
    QTest::newRow("cut inside a four-byte sign") << QByteArray("x\xf0\x9f\x8e\xb5") << 3 << QByteArray("x\xef\xbf\xbd");
    QTest::newRow("stray bytes each replaced") << QByteArray("a\xff\x80z") << 4 << QByteArray("a\xef\xbf\xbd\xef\xbf\xbdz");
    // These bytes would spell U+D800, which UTF-8 forbids. After ed only 80 to 9f may follow, so
    // none of the three fits and each is replaced: 3 bytes become 9.
    QTest::newRow("surrogate encoding malformed") << QByteArray("\xed\xa0\x80") << 3
                                                  << QByteArray("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  }
  void trackIdLengthAndRepair() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, lengthByte);
    QFETCH(QByteArray, expected);
    FrameBuilder f;
    // The explicit length byte overrides the true size, which is how a row can claim 200 for 64
    // bytes.
    f.trackId(2, bytes.toStdString(), lengthByte);
    const auto frame = decode(f);
    QCOMPARE(QByteArray::fromStdString(id(frame->decks[2])), expected);
    // Every stray byte of a full 64-byte id may grow to three: still held whole.
    FrameBuilder worst;
    worst.trackId(0, std::string(64, '\xff'), 64);
    // 64 bytes times 3 is 192, so the id's storage must have room for the repaired text, not just
    // the raw bytes.
    QCOMPARE(decode(worst)->decks[0].trackId.view().size(), std::size_t{192});
  }

  void readingEqualityAndHashes() {
    // States without a value compare equal across value types, but absent and stale differ from
    // each other, and a stored 0 equals neither.
    QVERIFY(Reading<double>(Absent{}) == Reading<StereoDb>(Absent{}));
    QVERIFY(Reading<int>(Stale{}) == Reading<bool>(Stale{}));
    QVERIFY(!(Reading<double>(Absent{}) == Reading<double>(Stale{})));
    QVERIFY(!(Reading<double>(ReadingValue<double>{0}) == Reading<double>(Absent{})));
    QVERIFY(!(Reading<double>(ReadingValue<double>{0}) == Reading<double>(Stale{})));
    QVERIFY(Reading<double>(ReadingValue<double>{2}) == Reading<double>(ReadingValue<double>{2}));
    // The hash of an empty state is a fixed number. It must not depend on the value type, because
    // such readings compare equal across types.
    QCOMPARE(Reading<double>(Absent{}).hash(), std::size_t{6382195});
    QCOMPARE(Reading<StereoDb>(Stale{}).hash(), std::size_t{7566433});
    const Reading<double> doubled = Reading<int>(ReadingValue<int>{21}).map([](int v) { return v * 2.0; });
    QCOMPARE(doubled.value(), 42.0);
    // Mapping a reading without a value keeps its state and changes only the type; 21 above
    // becomes 42.0.
    QVERIFY(Reading<int>(Stale{}).map([](int v) { return v > 0; }).isStale());
  }

  void identicalBytesDecodeToEqualFrames() {
    FrameBuilder f;
    // With all 64 mask bits set, the optional readings take part in the comparison too.
    f.sequence(9).mask(~std::uint64_t{0}).loaded(0, "same", 30).loaded(3, "other", 31);
    f.put<float>(d1 + 192, -1.0f).put<float>(1044, 0.5f).put<float>(1048, 0.25f);
    const auto a = decode(f);
    const auto b = decode(f);
    QVERIFY(*a == *b);
    QCOMPARE(hashValue(*a), hashValue(*b));
    // Changes one field, the playhead of the last deck, from 0 to 1. The first frame was decoded
    // before this, so it must still hold the old value for the frames to differ.
    f.put<double>(FrameBuilder::deck(3) + 80, 1.0);
    const auto c = decode(f);
    // Only equality is checked here, since unequal frames may still share a hash.
    QVERIFY(!(*a == *c));
  }
};

// Defines a static object whose constructor adds the suite to the registry, from which
// runRegisteredSuites later creates and runs it.
KAVREL_TEST_SUITE(TelemetryFrameTest)
#include "telemetry_frame_test.moc"
