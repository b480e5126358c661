// The telemetry layout check: its texts, and the bindings refusing to create an engine whose
// layout differs (kept for the life of the bindings).
#include <QtTest>

#include "ffi/kavrel_bindings.h"
#include "ffi/telemetry_layout.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::StubControl;
using kavrel::app::test::stubLoader;

namespace {
// Every mismatch message is head + differences + tail, so the rows below spell out only the middle
// part.
const QString kMismatchHead = QStringLiteral("The native audio engine does not match this app: ");
const QString kMismatchTail = QStringLiteral(". The engine was not started. Reinstall KavrelDJ.");
// The layout carries its hash as a signed 64-bit value. This one has its top bit set, so the cast
// makes it negative, while messages print the unsigned hex form.
constexpr std::int64_t kHash = static_cast<std::int64_t>(0xa5f423a0afec8c8cull);
}  // namespace

class TelemetryLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  // `decoded` is the telemetry size the app decodes; `version`, `size` and `hash` are what the
  // engine reports.
  void checkTexts_data() {
    QTest::addColumn<int>("decoded");
    QTest::addColumn<qint64>("version");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("hash");
    QTest::addColumn<QString>("differences");  // empty: no error
    QTest::newRow("equal") << 1080 << qint64(3) << qint64(1080) << qint64(kHash) << QString();
    QTest::newRow("version only") << 1080 << qint64(4) << qint64(1080) << qint64(kHash)
                                  << "ABI version 4 (app expects 3)";
    // Differences are joined with "; " in the order version, size, hash, and a zero hash is still
    // padded to 16 digits.
    QTest::newRow("all three, in order")
        << 1080 << qint64(2) << qint64(1024) << qint64(0)
        << "ABI version 2 (app expects 3); telemetry size 1024 bytes (app expects 1080); "
           "layout hash 0x0000000000000000 (app expects 0xa5f423a0afec8c8c)";
    // -1 has all 64 bits set, so it must print as sixteen f's and not as a negative number.
    QTest::newRow("top bit set prints unsigned") << 1080 << qint64(3) << qint64(1080) << qint64(-1)
                                                 << "layout hash 0xffffffffffffffff (app expects 0xa5f423a0afec8c8c)";
    // The engine's report matches in full here. The error comes from the app's own two numbers: it
    // decodes 1072 bytes but declares 1080.
    QTest::newRow("decoder size alone") << 1072 << qint64(3) << qint64(1080) << qint64(kHash)
                                        << "the app decodes 1072-byte telemetry but declares 1080 bytes";
  }
  void checkTexts() {
    QFETCH(int, decoded);
    QFETCH(qint64, version);
    QFETCH(qint64, size);
    QFETCH(qint64, hash);
    QFETCH(QString, differences);
    const auto error = checkTelemetryLayout(decoded, kExpectedTelemetryLayout, TelemetryLayout{version, size, hash});
    // Returns early because the checks below dereference the error.
    if (differences.isEmpty()) {
      QVERIFY(!error.has_value());
      return;
    }
    QVERIFY(error.has_value());
    QCOMPARE(error->message(), kMismatchHead + differences + kMismatchTail);
    QCOMPARE(error->text(), QStringLiteral("EngineAbiMismatchError: ") + error->message());
  }

  void expectedLayoutTextAndValueEquality() {
    QCOMPARE(kExpectedTelemetryLayout.toString(), QStringLiteral("ABI v3, 1080 bytes, hash 0xa5f423a0afec8c8c"));
    const TelemetryLayout copy{3, 1080, kHash};
    QVERIFY(copy == kExpectedTelemetryLayout);
    QCOMPARE(copy.hash(), kExpectedTelemetryLayout.hash());
    // Differs in the hash alone, so equality has to look at that field too.
    QVERIFY(!(TelemetryLayout{3, 1080, 1} == kExpectedTelemetryLayout));
  }

  // The library still binds without this export, so the refusal comes from initializeSession() and
  // is recorded as a layout mismatch, not as a missing symbol.
  void missingLayoutExportBlocksTheStart() {
    StubControl stub("no_layout");
    KavrelBindings bindings({.nativeLoader = stubLoader("no_layout")});
    const QString expected =
        QStringLiteral("The native audio engine does not report its telemetry layout (kavrel_engine_telemetry_layout "
                       "is missing), so it is older than this app. This app needs ABI v3, 1080 bytes, hash "
                       "0xa5f423a0afec8c8c. Reinstall KavrelDJ.");
    try {
      bindings.initializeSession();
      // QFAIL returns from the test, so the checks after the catch run only once the expected
      // error was thrown.
      QFAIL("no error");
    } catch (const EngineAbiMismatchError& e) {
      QCOMPARE(e.message(), expected);
    }
    const auto& failure = bindings.engineLoadResult().failure;
    QVERIFY(failure.has_value());
    QCOMPARE(failure->kind, NativeLoadFailure::Kind::LayoutMismatch);
    QCOMPARE(failure->detail(),
             QStringLiteral("Expected ABI v3, 1080 bytes, hash 0xa5f423a0afec8c8c; actual missing layout export"));
    QCOMPARE(stub.log(), std::string());  // no engine was created
  }

  // The stub reports version 4 while the bindings are built and 3 afterwards. Were the layout read
  // again, it would match and initializeSession() would not throw, so the error naming version 4
  // proves that the first reading is kept.
  void differingLayoutIsCachedAndRethrown() {
    StubControl stub("full");
    stub.setLayout(4, 1080, 0xa5f423a0afec8c8cull);
    KavrelBindings bindings({.nativeLoader = stubLoader("full")});
    stub.setLayout(3, 1080, 0xa5f423a0afec8c8cull);  // read once, while binding: this change is not seen
    // Stays empty if nothing is thrown, which makes the comparison below fail.
    QString first;
    try {
      bindings.initializeSession();
    } catch (const EngineAbiMismatchError& e) {
      first = e.message();
    }
    QCOMPARE(first, kMismatchHead + QStringLiteral("ABI version 4 (app expects 3)") + kMismatchTail);
    QCOMPARE(bindings.engineLoadResult().failure->actual, QStringLiteral("ABI v4, 1080 bytes, hash 0xa5f423a0afec8c8c"));
    QVERIFY_THROWS_EXCEPTION(EngineAbiMismatchError, bindings.initializeSession());
    // Polling a frame throws the same error, while the two status queries below answer with no
    // value instead of throwing.
    QVERIFY_THROWS_EXCEPTION(EngineAbiMismatchError, (void)bindings.pollFrame());
    QVERIFY(!bindings.restartAudioEngineStatus().has_value());
    QVERIFY(!bindings.engineWatchdogState().has_value());
    // Still empty after two session starts, a poll and a restart request: none of them reached the
    // engine.
    QCOMPARE(stub.log(), std::string());
  }
};

KAVREL_TEST_SUITE(TelemetryLayoutTest)
#include "layout_test.moc"
