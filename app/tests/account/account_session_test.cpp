// The account session on disk: the e-mail in the account file, the token only in the secret
// store, a token left in clear by an earlier version moved out, and the first-run values the
// settings migration reads back.
#include <QTemporaryDir>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "settings/account_session_storage.h"
#include "settings/settings_service.h"
#include "settings_fixtures.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace account_session_test {

// The secret store kept in memory; `failWrites` makes every write fail.
class MemorySecrets : public SecretStore {
 public:
  QHash<QString, QString> secrets;
  bool failWrites = false;

  QFuture<std::optional<QString>> read(const QString& key) override {
    return done(secrets.contains(key) ? std::optional(secrets.value(key)) : std::nullopt);
  }
  QFuture<bool> write(const QString& key, const QString& secret) override {
    if (!failWrites) secrets.insert(key, secret);
    return done(!failWrites);
  }
  QFuture<bool> remove(const QString& key) override {
    secrets.remove(key);
    return done(true);
  }

 private:
  template <class T>
  static QFuture<T> done(T value) {
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
  }
};

template <class T>
T waitFor(const QFuture<T>& future) {
  [&] { QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 5000); }();
  return future.result();
}

}  // namespace account_session_test

using namespace account_session_test;

class AccountSessionTest : public QObject {
  Q_OBJECT
 private slots:
  void theTokenGoesToTheSecretStoreOnly() {
    QTemporaryDir dir;
    auto secrets = std::make_shared<MemorySecrets>();
    AccountSessionStorage storage(dir.path(), secrets);
    QVERIFY(!storage.storedEmail());
    QVERIFY(waitFor(storage.save({" DJ@Example.COM ", "tok-secret-1"}, {})));
    QCOMPARE(storage.storedEmail(), std::optional<QString>("dj@example.com"));
    QCOMPARE(secrets->secrets.value(AccountSessionStorage::kTokenKey), QStringLiteral("tok-secret-1"));
    QVERIFY(!readAll(storage.path()).contains("tok-secret"));
    QVERIFY(jqReads(storage.path()));
    QCOMPARE(waitFor(storage.restoreRefreshToken()), std::optional<QString>("tok-secret-1"));

    // Signing out clears both.
    QVERIFY(waitFor(storage.save({}, {})));
    QVERIFY(!storage.storedEmail());
    QVERIFY(secrets->secrets.isEmpty());
  }

  void aTokenInClearMovesToTheSecretStore() {
    QTemporaryDir dir;
    auto secrets = std::make_shared<MemorySecrets>();
    AccountSessionStorage storage(dir.path(), secrets);
    writeAll(storage.path(), R"({"email":"a@b.c","refreshToken":"old-token","stageName":"Ann"})");
    secrets->failWrites = true;
    QCOMPARE(waitFor(storage.restoreRefreshToken()), std::optional<QString>("old-token"));
    // The secret store refused it: the file keeps it for the next start.
    QVERIFY(readAll(storage.path()).contains("old-token"));
    secrets->failWrites = false;
    QCOMPARE(waitFor(storage.restoreRefreshToken()), std::optional<QString>("old-token"));
    QVERIFY(!readAll(storage.path()).contains("old-token"));
    QVERIFY(readAll(storage.path()).contains("\"stageName\": \"Ann\""));
    QCOMPARE(secrets->secrets.value(AccountSessionStorage::kTokenKey), QStringLiteral("old-token"));
  }

  void theFirstRunValuesKeptBesideTheEmailMigrateLater() {
    QTemporaryDir dir;
    auto secrets = std::make_shared<MemorySecrets>();
    AccountSessionStorage storage(dir.path(), secrets);
    QVERIFY(waitFor(storage.save({"a@b.c", "t"}, {{"stageName", "Kept Name"}, {"onboardingCompleted", true}})));
    TestEngine engine;
    SettingsServiceOptions options;
    options.tabBuilders = {buildAppearanceAccountSettings};
    options.engineSession = engine.session.get();
    options.dataFolder = dir.path();
    auto service = SettingsService::forApp(std::move(options));
    QCOMPARE(service->value(kStageNameId), QVariant(QStringLiteral("Kept Name")));
    QCOMPARE(service->value(kFirstRunCompletedId), QVariant(true));
  }
};

KAVREL_TEST_SUITE(AccountSessionTest)
#include "account_session_test.moc"
