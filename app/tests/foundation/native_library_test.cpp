/*
 * Opens the engine library under KAVREL_BIN_DIR and looks up exports in it, tries a folder that
 * does not exist, and checks that the --smoke-exit argument sets smokeExit.
 */
#include <QtTest>

#include "ffi/native_library.h"
#include "shell/runtime_config.h"

using kavrel::app::NativeLibrary;

class NativeLibraryTest : public QObject {
  Q_OBJECT
 private slots:
  void opensEngineAndResolvesExports() {
    QString error;
    auto lib = NativeLibrary::open(QStringLiteral(KAVREL_BIN_DIR "/lib"),
                                   QStringLiteral("kavrel_engine"), &error);
    QVERIFY2(lib != nullptr, qPrintable(error));
    QVERIFY(lib->symbol("kavrel_engine_contract_version") != nullptr);
    // An unknown export answers null and leaves the library open, so a lookup can serve as a
    // probe.
    QVERIFY(lib->symbol("kavrel_engine_no_such_export") == nullptr);
  }

  void missingLibraryReportsError() {
    QString error;
    auto lib = NativeLibrary::open(QStringLiteral("/nonexistent"), QStringLiteral("kavrel_engine"),
                                   &error);
    QVERIFY(lib == nullptr);
    // The null result comes with a reason in the out parameter, which callers can show.
    QVERIFY(!error.isEmpty());
  }

  void smokeSwitchIsRead() {
    using kavrel::app::KavrelRuntimeConfig;
    QVERIFY(KavrelRuntimeConfig::fromEnvironment({QStringLiteral("--smoke-exit")}).smokeExit);
    QVERIFY(!KavrelRuntimeConfig::fromEnvironment({}).smokeExit);
  }
};

QTEST_MAIN(NativeLibraryTest)
#include "native_library_test.moc"
