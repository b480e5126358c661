// Opening libraries by base name and binding the engine export table against stand-in libraries
// that each lack some exports.
#include <QtTest>

#include "ffi/engine_table.h"
#include "ffi/kavrel_bindings.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::StubControl;
using kavrel::app::test::stubLibraryPath;
using kavrel::app::test::stubLoader;

class NativeLoaderTest : public QObject {
  Q_OBJECT
 private slots:
  // The platform and the executable's path are plain strings given to the loader, so every
  // platform's rule is checked on whichever host runs the test.
  void candidatesFollowThePlatform_data() {
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("linux") << "linux" << "/opt/kavreldj/bin/KavrelDJ"
                           << QStringList{"/opt/kavreldj/bin/lib/libkavrel_engine.so"};
    // The Frameworks folder is a sibling of MacOS, and the expected path is already resolved:
    // Contents/Frameworks, not Contents/MacOS/../Frameworks.
    QTest::newRow("macos bundle, no ..") << "macos" << "/Applications/K.app/Contents/MacOS/KavrelDJ"
                                         << QStringList{"/Applications/K.app/Contents/Frameworks/libkavrel_engine.dylib"};
    QTest::newRow("windows") << "windows" << "C:/K/KavrelDJ.exe" << QStringList{"C:/K/kavrel_engine.dll"};
    // The only row with two candidates. Their order counts: the running process comes first, then
    // the framework inside the bundle.
    QTest::newRow("ios") << "ios" << "/var/app/K.app/KavrelDJ"
                         << QStringList{"<process>", "/var/app/K.app/Frameworks/kavrel_engine.framework/kavrel_engine"};
    // A bare file name: the executable's path plays no part here.
    QTest::newRow("android") << "android" << "/data/app/KavrelDJ" << QStringList{"libkavrel_engine.so"};
  }
  void candidatesFollowThePlatform() {
    QFETCH(QString, os);
    QFETCH(QString, exe);
    QFETCH(QStringList, candidates);
    QCOMPARE(NativeLoader(os, exe).candidates(QStringLiteral("kavrel_engine")), candidates);
  }

  // A library that cannot be opened comes back as a failure in the result, not as an exception.
  // The single candidate leaves one attempt with a reason, and no absent optional names are listed
  // because no symbol was looked up.
  void missingFileNamesItsOneCandidate() {
    const NativeLoader loader(QStringLiteral("linux"), QStringLiteral("/nonexistent/bin/KavrelDJ"));
    const auto result = loader.load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind);
    QVERIFY(!result.value);
    QVERIFY(result.failure.has_value());
    QCOMPARE(result.failure->kind, NativeLoadFailure::Kind::LibraryMissing);
    QCOMPARE(result.failure->candidates, QStringList{"/nonexistent/bin/lib/libkavrel_engine.so"});
    QCOMPARE(result.failure->text(), QStringLiteral("kavrel_engine: /nonexistent/bin/lib/libkavrel_engine.so"));
    QVERIFY(!result.resolvedPath.has_value());
    QCOMPARE(result.attempts.size(), std::size_t{1});
    QVERIFY(!result.attempts[0].reason.isEmpty());
    QVERIFY(result.absentOptionalSymbols.isEmpty());

    // The bindings over a missing library still construct and answer as without engine.
    KavrelBindings bindings({.nativeLoader = loader});
    QVERIFY(!bindings.isAvailable());
    // Answers false here, whereas a library that loads with a differing layout makes the same call
    // throw.
    QVERIFY(!bindings.initializeSession());
    QVERIFY(bindings.listAudioDevices().isEmpty());
    QCOMPARE(bindings.selectOutputDeviceStatus(QStringLiteral("x")), -1);
    QVERIFY(bindings.pollFrame() == nullptr);
    QVERIFY(!bindings.restartAudioEngineStatus().has_value());
    QVERIFY(bindings.probeCapabilities().empty());
  }

  void exportTableFailuresAndAbsentNames_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("missingRequired");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("all present") << "full" << QString() << QStringList{};
    QTest::newRow("optional spectrum missing") << "no_poll_spectrum" << QString()
                                               << QStringList{"kavrel_engine_poll_spectrum"};
    // One missing required export fails the whole table, even if nothing would ever call it.
    QTest::newRow("required export nobody calls") << "no_kwvf_build" << "kavrel_engine_kwvf_build" << QStringList{};
    // Only one name is reported, the first that the table looks up and does not find.
    QTest::newRow("first missing in table order") << "no_create_destroy" << "kavrel_engine_create" << QStringList{};
    // The layout export counts as optional at this stage; its absence is turned into an error
    // later, when a session starts.
    QTest::newRow("layout export missing still binds") << "no_layout" << QString()
                                                       << QStringList{"kavrel_engine_telemetry_layout"};
  }
  void exportTableFailuresAndAbsentNames() {
    QFETCH(QString, variant);
    QFETCH(QString, missingRequired);
    QFETCH(QStringList, absent);
    // Kept in a named variable because constData() points into it and is used twice below.
    const QByteArray v = variant.toLatin1();
    const auto result = stubLoader(v.constData()).load<NativeEngineTable>(QStringLiteral("kavrel_engine"),
                                                                           &NativeEngineTable::bind);
    // The path is set even when a required export is missing: the file itself opened, which is
    // also why there are no failed attempts.
    QCOMPARE(result.resolvedPath.value_or(QString()), stubLibraryPath(v.constData()));
    QVERIFY(result.attempts.empty());
    QCOMPARE(result.absentOptionalSymbols, absent);
    if (missingRequired.isEmpty()) {
      // The message reads the failure only if there is one; on success the optional is empty.
      QVERIFY2(!result.failure, qPrintable(result.failure ? result.failure->text() : QString()));
      QVERIFY(result.value);
      QCOMPARE(result.value->telemetryLayout.has_value(), variant != QStringLiteral("no_layout"));
    } else {
      QVERIFY(!result.value);
      QVERIFY(result.failure.has_value());
      QCOMPARE(result.failure->kind, NativeLoadFailure::Kind::SymbolMissing);
      QCOMPARE(result.failure->symbol, missingRequired);
      QCOMPARE(result.failure->text(), QStringLiteral("kavrel_engine: ") + missingRequired);
    }
  }

  // A missing optional export costs only its own feature: the session starts and the spectrum is
  // empty. The second half runs the same calls on the full library, where 31 bands arrive and the
  // last, at index 30, holds 30.0, so the empty answer above comes from the missing export.
  void absentOptionalSpectrumAnswersEmpty() {
    StubControl stub("no_poll_spectrum");
    QVERIFY(stub.ok());
    KavrelBindings bindings({.nativeLoader = stubLoader("no_poll_spectrum")});
    QVERIFY(bindings.initializeSession());
    QVERIFY(bindings.pollSpectrum().empty());

    StubControl full("full");
    KavrelBindings withSpectrum({.nativeLoader = stubLoader("full")});
    QVERIFY(withSpectrum.initializeSession());
    const auto bands = withSpectrum.pollSpectrum();
    QCOMPARE(bands.size(), std::size_t{31});
    QCOMPARE(bands[30], 30.0f);
    QCOMPARE(withSpectrum.probeCapabilities(), std::set<EngineCap>{EngineCap::core});
  }

  // Asking for a name records it if it is absent. The four queries here ask for one missing name
  // twice, one present name and a second missing name, so the list holds two entries in the order
  // first asked.
  void absentNameIsListedOnce() {
    auto lib = std::shared_ptr<NativeLibrary>(NativeLibrary::openPath(stubLibraryPath("full"), nullptr));
    QVERIFY(lib);
    NativeSymbols symbols = NativeSymbols::fromLibrary(lib);
    QVERIFY(!symbols.providesSymbol("kavrel_engine_not_here"));
    QVERIFY(symbols.providesSymbol("kavrel_engine_seek"));
    QVERIFY(!symbols.providesSymbol("kavrel_engine_not_here"));
    QVERIFY(!symbols.providesSymbol("kavrel_engine_also_not_here"));
    QCOMPARE(symbols.absentOptionalSymbols(), (QStringList{"kavrel_engine_not_here", "kavrel_engine_also_not_here"}));
    // Looking up an absent name throws instead of handing back a null function pointer, so
    // optional exports have to be tested with providesSymbol() first.
    QVERIFY_THROWS_EXCEPTION(NativeLoadError, (void)symbols.lookup<void (*)()>("kavrel_engine_not_here"));
  }

  void failureTextsAndWithFailure() {
    QCOMPARE(NativeLoadFailure::libraryMissing("kavrel_hardware", {"/a/lib/libkavrel_hardware.so", "b"}).text(),
             QStringLiteral("kavrel_hardware: /a/lib/libkavrel_hardware.so, b"));
    QCOMPARE(NativeLoadFailure::layoutMismatch("X", "Y").detail(), QStringLiteral("Expected X; actual Y"));

    // This variant binds but lacks one optional export, so the list compared below is not empty
    // and losing it would show.
    const auto bound = stubLoader("no_poll_spectrum")
                           .load<NativeEngineTable>(QStringLiteral("kavrel_engine"), &NativeEngineTable::bind);
    // Gives a new result without the bound table but with the path and absent names kept; `bound`
    // stays as it was and serves for the comparison.
    const auto failed = bound.withFailure(NativeLoadFailure::layoutMismatch("X", "Y"));
    QVERIFY(!failed.value);
    QCOMPARE(failed.failure->kind, NativeLoadFailure::Kind::LayoutMismatch);
    QCOMPARE(failed.resolvedPath, bound.resolvedPath);
    QCOMPARE(failed.absentOptionalSymbols, bound.absentOptionalSymbols);
  }
};

KAVREL_TEST_SUITE(NativeLoaderTest)
#include "loader_test.moc"
