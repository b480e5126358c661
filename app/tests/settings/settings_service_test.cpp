// The settings service: writes and their lanes, availability, apply passes when the engine comes
// up, first-run migration and recovery, lifecycle flushes, disposal and the stage-name rules.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "controller/service_settings_writer.h"
#include "settings/settings_service.h"
#include "settings_fixtures.h"
#include "state/stores/json_text.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace settings_service_test {

// Writes of one setting that the test completes by hand, and a log of every value written.
struct ManualWrites {
  // The promise is the handle to a future already given to the service: settling it is what ends
  // that write.
  struct Pending {
    QString value;
    std::shared_ptr<QPromise<SettingWriteResult>> promise;
  };
  // Entries stay in call order, and settled ones are not removed, so an index keeps naming the
  // same write until a test clears the list.
  std::vector<Pending> pending;
  QStringList log;

  // The writer captures this, so the ManualWrites object must outlive the service that calls it;
  // the tests declare it before the service for that reason. With manual false a write is logged
  // and done at once, and pending stays empty.
  SettingDef::Ptr setting(const QString& id, std::set<EngineCap> caps = {}, bool manual = true) {
    return SettingDef::make<QString>(
               QStringLiteral("default"), id, [](SettingsContext&) { return QString(); },
               [this, manual](SettingsContext&, const QString& v) {
                 log << v;
                 if (!manual) return settingWriteDone();
                 auto promise = std::make_shared<QPromise<SettingWriteResult>>();
                 // The promise is started before its future leaves, so the service sees a running
                 // write and not one that never began.
                 promise->start();
                 pending.push_back({v, promise});
                 return promise->future();
               })
        ->with([&](SettingDef& d) { d.requiredCapabilities = caps; });
  }
  // The result goes in before finish(), because a finished promise takes no more results. An index
  // without a write throws from at().
  void complete(std::size_t i, SettingWriteResult result = SettingWriteResult::accepted()) {
    pending.at(i).promise->addResult(result);
    pending.at(i).promise->finish();
  }
};

// The service gets a bare pointer to the engine session and works inside dir, so a Fixture has to
// be declared before the service it opens and be destroyed after it.
struct Fixture {
  QTemporaryDir dir;
  TestEngine engine;
  QString base() const { return dir.path(); }
  QString file() const { return dir.path() + "/settings/settings.json"; }
  std::unique_ptr<SettingsService> open(SettingDefList extra = {}) {
    SettingsServiceOptions options;
    options.tabBuilders = {buildAppearanceAccountSettings, [extra](SettingsContext&) { return extra; }};
    options.controllers.add(engine.session.get());
    options.engineSession = engine.session.get();
    options.dataFolder = base();
    return SettingsService::forApp(std::move(options));
  }
};

// QTRY_VERIFY_WITH_TIMEOUT leaves its function with a plain return, which a function with a result
// cannot use, hence the inner lambda. After a timeout, or for a future without a result, the
// answer is rejected("none"); asking an unfinished future for its result would block.
SettingWriteResult resultOf(const SettingWriteFuture& future) {
  [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 5000); }();
  return future.isFinished() && future.resultCount() > 0 ? future.result() : SettingWriteResult::rejected("none");
}

// Waits for the apply pass in progress. On a timeout the failure is recorded, but the calling test
// still goes on to its next line.
void settle(SettingsService& service) { QTRY_VERIFY_WITH_TIMEOUT(!service.isApplying(), 5000); }

}  // namespace settings_service_test

using namespace settings_service_test;

class SettingsServiceTest : public QObject {
  Q_OBJECT
 private slots:
  void startsWithTheDefaultsWrittenAndReadsThroughTheContext() {
    Fixture f;
    auto service = f.open();
    settle(*service);
    // No flush is called here, so the defaults must reach the disk as part of opening and
    // settling.
    QVERIFY(readAll(f.file()).contains("\"app.stageName\": \"Resident DJ\""));
    QCOMPARE(service->value(kStageNameId), QVariant(kDefaultStageName));
    // The fixture adds only the engine session to the controllers; the service is found in its own
    // context all the same.
    QCOMPARE(service->context().controller<SettingsService>(), service.get());
    QCOMPARE(service->registry().byId(kStageNameId)->read(service->context()), QVariant(kDefaultStageName));
    // Reading an unknown id throws, while writing one gives a rejected result, as the next test
    // shows.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, service->value("no.such"));
  }

  void refusedWritesStoreNothing() {
    Fixture f;
    auto service = f.open();
    settle(*service);
    // Refusals arrive as finished futures with a message, not as exceptions. Four spaces trim to
    // an empty name, and 12 is not text.
    QCOMPARE(resultOf(service->set(kStageNameId, QStringLiteral("    "))).message, SettingsService::kInvalidValue);
    QCOMPARE(resultOf(service->set(kStageNameId, 12)).message, SettingsService::kInvalidValue);
    QCOMPARE(resultOf(service->set("no.such", true)).message, SettingsService::kNotRegistered);
    // Holds whether or not opening stored the default name; a refused value that slipped into the
    // store would fail both halves.
    QVERIFY(!service->store().hasStoredValue(kStageNameId) ||
            service->value(kStageNameId) == QVariant(kDefaultStageName));
    // The accepted value is stored in its normalised form: "  Ann " becomes "Ann".
    const auto ok = resultOf(service->set(kStageNameId, QStringLiteral("  Ann ")));
    QVERIFY(ok.ok);
    QCOMPARE(service->value(kStageNameId), QVariant(QStringLiteral("Ann")));
    // After disposal writes are answered with kClosed, yet reads still give the last accepted
    // value, and that value is in the file.
    service->dispose();
    QCOMPARE(resultOf(service->set(kStageNameId, QStringLiteral("Bob"))).message, SettingsService::kClosed);
    QCOMPARE(service->value(kStageNameId), QVariant(QStringLiteral("Ann")));
    QVERIFY(readAll(f.file()).contains("\"Ann\""));
  }

  void writesOfOneSettingRunOneAtATimeInOrder() {
    Fixture f;
    ManualWrites slow;
    ManualWrites other;
    auto service = f.open({slow.setting("test.slow"), other.setting("test.other")});
    // The start-up pass writes both settings in turn.
    QTRY_COMPARE(slow.pending.size(), 1u);
    // The pass waits for this write. Left open, it would keep isApplying() true and the next
    // setting would not be reached.
    slow.complete(0);
    QTRY_COMPARE(other.pending.size(), 1u);
    other.complete(0);
    settle(*service);
    // Both lists are emptied so that index 0 below means the first write made by the test itself.
    slow.pending.clear();
    other.pending.clear();

    const auto first = service->set("test.slow", QStringLiteral("a"));
    const auto second = service->set("test.slow", QStringLiteral("b"));
    // The stored value is already "b" while the writer still holds "a": storing happens at the
    // call, and only the writing waits in the lane.
    QCOMPARE(service->value("test.slow"), QVariant(QStringLiteral("b")));
    QCOMPARE(slow.pending.size(), 1u);
    // Another setting's lane does not wait.
    const auto elsewhere = service->set("test.other", QStringLiteral("c"));
    QCOMPARE(other.pending.size(), 1u);
    // The event loop runs for 20 ms so that a second write started too early would have time to
    // show up.
    QTest::qWait(20);
    QCOMPARE(slow.pending.size(), 1u);
    // Rejecting "a" settles only the first future. The lane moves on and hands "b" to the writer.
    slow.complete(0, SettingWriteResult::rejected("nope"));
    QCOMPARE(resultOf(first).message, QStringLiteral("nope"));
    QTRY_COMPARE(slow.pending.size(), 2u);
    QCOMPARE(slow.pending[1].value, QStringLiteral("b"));
    QVERIFY(!second.isFinished());
    slow.complete(1);
    QVERIFY(resultOf(second).ok);
    // A rejected write keeps the stored value.
    QCOMPARE(service->value("test.slow"), QVariant(QStringLiteral("b")));
    // Disposal rejects what waits and lets the write in progress finish.
    const auto third = service->set("test.other", QStringLiteral("d"));
    service->dispose();
    QCOMPARE(resultOf(third).message, SettingsService::kClosed);
    // Index 0 is the "c" write, which had reached the writer before disposal; its future still
    // carries the real result.
    other.complete(0);
    QVERIFY(resultOf(elsewhere).ok);
  }

  void aFailingWriteIsRejectedWithTheRetryMessage() {
    Fixture f;
    // The start-up pass writes the default, false, which succeeds; the writer throws only for
    // true, so the service settles first.
    auto throwing = SettingDef::make<bool>(
        false, "test.throws", [](SettingsContext&) { return false; },
        [](SettingsContext&, const bool& v) -> SettingWriteFuture {
          // The exception leaves the writer before any future exists, and the service has to turn
          // it into a result.
          if (v) throw std::runtime_error("device gone");
          return settingWriteDone();
        });
    auto service = f.open({throwing});
    settle(*service);
    QCOMPARE(resultOf(service->set("test.throws", true)).message, SettingsService::kApplyFailed);
    // The new value stays stored although applying it failed; the result alone tells the caller.
    QCOMPARE(service->value("test.throws"), QVariant(true));
  }

  void settingsThatNeedTheEngineWaitForIt() {
    Fixture f;
    ManualWrites engineWrites;
    // With manual false the writes complete by themselves, so the log is the record of what
    // reached the writer.
    auto service = f.open({engineWrites.setting("test.engine", {EngineCap::core}, false)});
    settle(*service);
    // The start-up pass has ended without calling the writer, because the engine is not running
    // yet.
    QVERIFY(engineWrites.log.isEmpty());
    const auto refused = resultOf(service->set("test.engine", QStringLiteral("x")));
    // The refusal carries the session's own status text, and nothing is stored.
    QCOMPARE(refused.message, f.engine.session->status().userMessage());
    QVERIFY(!service->store().hasStoredValue("test.engine"));
    QCOMPARE(service->availabilityOf(*service->registry().byId("test.engine")).reason,
             std::optional(UnavailableReason::engineOffline));

    // Goes straight to the store, past the availability check that has just refused the same
    // setting. The value then waits there for the engine.
    service->store().set("test.engine", QStringLiteral("kept"));
    f.engine.run();
    QTRY_COMPARE(engineWrites.log, QStringList{"kept"});
    settle(*service);
    // A stop and a new start bring a second pass that writes the same stored value again, hence
    // two equal entries in the log.
    f.engine.stop();
    f.engine.run();
    QTRY_COMPARE(engineWrites.log, (QStringList{"kept", "kept"}));
    f.engine.session->poll();  // still running: no new pass
    settle(*service);
    QCOMPARE(engineWrites.log.size(), 2);
    QVERIFY(resultOf(service->set("test.engine", QStringLiteral("now"))).ok);
  }

  void applyPassesNeverOverlap() {
    Fixture f;
    ManualWrites slow;
    auto service = f.open({slow.setting("test.slow")});
    // The start-up pass cannot have ended here, since its write has not been completed. The pass
    // asked for now must wait: its write appears as pending[1] only after pending[0] is completed.
    const auto second = service->applyAll();
    QTRY_COMPARE(slow.pending.size(), 1u);
    slow.complete(0);
    QTRY_COMPARE(slow.pending.size(), 2u);
    QVERIFY(!second.isFinished());
    slow.complete(1);
    QTRY_VERIFY(second.isFinished());
    QVERIFY(!service->isApplying());
  }

  // An empty column means that the account file is not created at all, which differs from a file
  // with empty or broken content.
  void firstRunValuesMigrateFromTheAccountFiles_data() {
    QTest::addColumn<QByteArray>("preferences");
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QString>("stageName");
    QTest::addColumn<bool>("completed");
    QTest::newRow("padded name") << QByteArray(R"({"stageName":"  DJ Old  ","onboardingCompleted":true})")
                                 << QByteArray() << QByteArray() << "DJ Old" << true;
    // The .bak file stands in when the preferences file itself is missing.
    QTest::newRow("backup of preferences") << QByteArray() << QByteArray(R"({"stageName":"Bak","onboardingCompleted":true})")
                                           << QByteArray() << "Bak" << true;
    // The sources are merged value by value: the name comes from the session because the
    // preferences have none, while their false wins over the session's true.
    QTest::newRow("session fills the gap") << QByteArray(R"({"onboardingCompleted":false})") << QByteArray()
                                           << QByteArray(R"({"stageName":"Sess","onboardingCompleted":true})") << "Sess"
                                           << false;
    // The preferences text breaks off after the colon. The session supplies the name but has no
    // completed flag, so that stays false.
    QTest::newRow("malformed preferences skipped") << QByteArray("{\"stageName\":") << QByteArray()
                                                   << QByteArray(R"({"stageName":"S2"})") << "S2" << false;
    // Three spaces are no name and "yes" is not a boolean, so both values fall back to their
    // defaults.
    QTest::newRow("blank names ignored") << QByteArray(R"({"stageName":"   ","onboardingCompleted":"yes"})")
                                         << QByteArray() << QByteArray() << kDefaultStageName << false;
    // Migration shortens a name that is too long instead of dropping it: 90 letters become 80.
    QTest::newRow("long name cut") << QByteArray("{\"stageName\":\"" + QByteArray(90, 'n') + "\"}") << QByteArray()
                                   << QByteArray() << QString(80, 'n') << false;
  }
  void firstRunValuesMigrateFromTheAccountFiles() {
    QFETCH(QByteArray, preferences);
    QFETCH(QByteArray, backup);
    QFETCH(QByteArray, session);
    QFETCH(QString, stageName);
    QFETCH(bool, completed);
    Fixture f;
    if (!preferences.isEmpty()) writeAll(f.base() + "/account_preferences.json", preferences);
    if (!backup.isEmpty()) writeAll(f.base() + "/account_preferences.json.bak", backup);
    if (!session.isEmpty()) writeAll(f.base() + "/account_session.json", session);
    auto service = f.open();
    // Read without settling first: the migrated values, and the file holding them, must be there
    // when forApp() returns.
    QCOMPARE(service->value(kStageNameId), QVariant(stageName));
    QCOMPARE(service->value(kFirstRunCompletedId), QVariant(completed));
    const QByteArray written = readAll(f.file());
    QVERIFY(written.contains("\"app.stageName\": " + encodeJsonString(stageName)));
    QVERIFY(written.contains(completed ? "\"app.firstRun.completed\": true" : "\"app.firstRun.completed\": false"));
    // An empty map means that there is nothing to hand over, as the values are safely in the
    // settings file.
    QCOMPARE(service->firstRunRecovery(), QVariantMap());
  }

  void storedFirstRunValuesLeaveTheAccountFilesUnread() {
    Fixture f;
    writeAll(f.file(), R"({"schema":1,"values":{"app.firstRun.completed":true,"app.stageName":"Kept"}})");
    // Reading this would fail: a folder in place of the file.
    QVERIFY(QDir().mkpath(f.base() + "/account_preferences.json"));
    auto service = f.open();
    QCOMPARE(service->value(kStageNameId), QVariant(QStringLiteral("Kept")));
    QCOMPARE(service->firstRunRecovery(), QVariantMap());
  }

  void unreadableAccountFilesDeferTheFirstRunDefaults() {
    Fixture f;
    // A folder at the file's path makes reading fail, which is a different case from a missing
    // file.
    QVERIFY(QDir().mkpath(f.base() + "/account_preferences.json"));
    auto service = f.open();
    QVERIFY_THROWS_EXCEPTION(FileSystemError, service->firstRunRecovery());
    try {
      service->firstRunRecovery();
    } catch (const FileSystemError& e) {
      QCOMPARE(e.message(), SettingsService::kFirstRunUnreadable);
    }
    // Even a forced flush must leave the first-run ids out. Once written, the defaults would count
    // as stored values, and a later start would leave the account files unread.
    service->store().flush();
    const QByteArray written = readAll(f.file());
    QVERIFY(written.contains("app.stageNameOwner"));
    // The closing quote in the pattern keeps app.stageNameOwner from matching.
    QVERIFY(!written.contains("app.stageName\""));
    QVERIFY(!written.contains("app.firstRun.completed"));
  }

  void anUnwritableSettingsFileHandsTheFirstRunValuesToTheAccountStorage() {
    Fixture f;
    writeAll(f.base() + "/account_preferences.json", R"({"stageName":"Ann","onboardingCompleted":true})");
    // A plain file with the folder's name prevents the settings folder from being created, so the
    // migrated values cannot be saved.
    writeAll(f.base() + "/settings", "a file where the folder belongs");
    auto service = f.open();
    // The keys are those of the account files, not the setting ids.
    const QVariantMap expected{{"stageName", "Ann"}, {"onboardingCompleted", true}};
    QCOMPARE(service->firstRunRecovery(), expected);
    // Asking twice gives the same map: handing the values out does not use them up.
    QCOMPARE(service->firstRunRecovery(), expected);
    QVERIFY(QFile::remove(f.base() + "/settings"));
    // With the obstacle gone, this call itself gets the values written, since no event loop runs
    // in between; after that there is nothing left to recover.
    QCOMPARE(service->firstRunRecovery(), QVariantMap());
    QVERIFY(readAll(f.file()).contains("\"Ann\""));
    QCOMPARE(service->firstRunRecovery(), QVariantMap());
  }

  void suspendingTheApplicationFlushes() {
    Fixture f;
    auto service = f.open();
    settle(*service);
    QVERIFY(resultOf(service->set(kStageNameId, QStringLiteral("Late"))).ok);
    // An accepted write is only in memory at first, which is why suspension has to force it out.
    QVERIFY(service->store().isDirty());
    // Becoming active must not flush. The signals are emitted by hand, and the flush on suspension
    // has to happen inside the emit, as the next check follows at once.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(service->store().isDirty());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
    QVERIFY(!service->store().isDirty());
    QVERIFY(readAll(f.file()).contains("\"Late\""));
  }

  void aTemporaryFolderGoesWithTheService() {
    TestEngine engine;
    SettingsServiceOptions options;
    options.tabBuilders = {buildAppearanceAccountSettings};
    options.engineSession = engine.session.get();
    options.temporaryFolder = true;
    auto service = SettingsService::forApp(std::move(options));
    // The store's directory is the "settings" folder inside the temporary one; section() drops
    // that last part to get the parent.
    const QString folder = service->store().files().directory.section('/', 0, -2);
    QVERIFY(QFileInfo(folder).fileName().startsWith("kavrel-settings-"));
    QVERIFY(QFileInfo::exists(folder + "/settings/settings.json"));
    service->dispose();
    QVERIFY(!QFileInfo::exists(folder));
  }

  void stageNameRules() {
    // Only spaces are trimmed. The two after the tab go, and the tab itself stops the trimming and
    // stays.
    QCOMPARE(trimStageName("  DJ\t  "), QStringLiteral("DJ\t"));
    QCOMPARE(normalizeStageName("     "), QString());
    QString astral;
    // This character takes two UTF-16 units, so 90 of them have a size of 180. The limit counts
    // code points: 80 of them are 160 units.
    for (int i = 0; i < 90; ++i) astral += QString::fromUcs4(U"\U0001F3A7", 1);
    QCOMPARE(normalizeStageName(astral), astral.left(160));
    QVERIFY(stageNameNormaliser(normalizeStageName(astral)).has_value());
    QVERIFY(stageNameNormaliser(astral.left(160)).has_value());
    // 162 units are 81 code points. normalizeStageName() shortens such a name, whereas
    // stageNameNormaliser() refuses it.
    QVERIFY(!stageNameNormaliser(astral.left(162)).has_value());
    QVERIFY(!stageNameNormaliser(5).has_value());
    QVERIFY(!stageNameNormaliser(QString()).has_value());
  }

  // The controller's onboarding port writes through the service and reads its stored value.
  void controllerPortWritesThroughTheService() {
    Fixture f;
    auto service = f.open();
    settle(*service);
    ServiceSettingsWriter port(*service);
    QCOMPARE(port.stageName(), QStringLiteral("Resident DJ"));
    port.set("app.stageName", port.normalizeStageName("  DJ Kavrel  "));
    QTRY_COMPARE_WITH_TIMEOUT(port.stageName(), QStringLiteral("DJ Kavrel"), 5000);
    service->dispose();
  }
};

KAVREL_TEST_SUITE(SettingsServiceTest)
#include "settings_service_test.moc"
