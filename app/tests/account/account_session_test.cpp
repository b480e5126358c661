// The stored account session: the address in account_preferences.json, the token in the token
// store, the first-run values beside the address while recovery is active, the .bak put back,
// the 1 MiB limit, and the legacy account_session.json adopted without leaving its token on disk.
#include <QTemporaryDir>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "account/account_session_storage.h"
#include "account_rig.h"
#include "settings/settings_service.h"
#include "settings/tabs/appearance_account_settings.h"
#include "../settings/settings_fixtures.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace {

struct Folder {
  QTemporaryDir dir;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::shared_ptr<AccountTokenStore> tokens = std::make_shared<AccountTokenStore>(secrets);
  QVariantMap recovery;
  bool recoveryFails = false;

  QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  AccountSessionStorage storage() {
    return AccountSessionStorage(tokens, file("account_session.json"), [this] {
      if (recoveryFails) throw FileSystemError(QStringLiteral("First-run settings could not be read."), QString());
      return recovery;
    });
  }
};

template <class T>
T resultOf(QFuture<T> f) {
  settleFuture(f);
  return f.result();
}

void finish(QFuture<void> f) {
  settleFuture(f);
  f.waitForFinished();
}

}  // namespace

class AccountSessionTest : public QObject {
  Q_OBJECT
 private slots:
  // What a metadata file gives, by its content: the address read exactly as stored, or none.
  void metadataTable() {
    struct Case {
      const char* name;
      QByteArray bytes;
      QVariant email;  // invalid: no address
      bool fails;
    };
    QByteArray atLimit = "{\"email\":\"big@b.c\",\"pad\":\"";
    atLimit += QByteArray(AccountSessionStorage::kReadLimit - atLimit.size() - 2, 'x') + "\"}";
    QCOMPARE(atLimit.size(), AccountSessionStorage::kReadLimit);
    const Case cases[] = {
        {"text as stored", R"({"email":" DJ@Example.org "})", QStringLiteral(" DJ@Example.org "), false},
        {"number", R"({"email":42})", {}, false},
        {"array", R"(["a@b.c"])", {}, false},
        {"syntax error", R"({"email":"a@b.c")", {}, false},
        {"malformed UTF-8", "{\"email\":\"\xff\"}", {}, false},
        {"1,048,576 bytes", atLimit, QStringLiteral("big@b.c"), false},
        {"1,048,577 bytes", atLimit + ' ', {}, true},
    };
    for (const Case& k : cases) {
      Folder f;
      writeFileBytes(f.file("account_preferences.json"), k.bytes);
      AccountSessionStorage s = f.storage();
      try {
        const QVariantMap m = s.loadMetadata();
        QVERIFY2(!k.fails, k.name);
        QVERIFY2(m.value("email") == k.email, k.name);
      } catch (const AccountFormatError& e) {
        QVERIFY2(k.fails, k.name);
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Account metadata too large"));
      }
    }
    // Too large fails the start-up restore with its notice.
    Folder f;
    writeFileBytes(f.file("account_preferences.json"), atLimit + ' ');
    AccountRig rig(configFor(QStringLiteral("http://127.0.0.1:9")), f.dir.path(), f.secrets);
    QVERIFY(!rig.controller->accountEmail());
    rig.controller->completeStartupGate();
    QTRY_COMPARE_WITH_TIMEOUT(rig.notice(), QStringLiteral("Account session could not be restored from secure storage."), 5000);
  }

  void saveAndClear() {
    Folder f;
    finish(f.storage().save(QStringLiteral("dj@example.org"), QStringLiteral("tok-1")));
    QCOMPARE(readFileBytes(f.file("account_preferences.json")), QByteArray(R"({"email":"dj@example.org"})"));
    QCOMPARE(f.secrets->token(), std::optional<QString>("tok-1"));
    QCOMPARE(resultOf(f.storage().readRefresh()), std::optional<QString>("tok-1"));
    QVERIFY(!QFile::exists(f.file("account_preferences.json.tmp")));

    // Recovery on: the first-run values go beside the address, in that order, and stay after
    // a sign-out.
    f.recovery = {{"stageName", "Kept Name"}, {"onboardingCompleted", true}};
    finish(f.storage().save(QStringLiteral("dj@example.org"), QStringLiteral("tok-2")));
    QCOMPARE(readFileBytes(f.file("account_preferences.json")),
             QByteArray(R"({"email":"dj@example.org","stageName":"Kept Name","onboardingCompleted":true})"));
    finish(f.storage().clear());
    QCOMPARE(readFileBytes(f.file("account_preferences.json")), QByteArray(R"({"stageName":"Kept Name","onboardingCompleted":true})"));
    QVERIFY(!f.secrets->token());

    // Recovery off: the file, its .bak and .tmp go.
    f.recovery.clear();
    writeFileBytes(f.file("account_preferences.json.bak"), "{}");
    writeFileBytes(f.file("account_preferences.json.tmp"), "{}");
    finish(f.storage().clear());
    for (const char* name : {"account_preferences.json", "account_preferences.json.bak", "account_preferences.json.tmp"})
      QVERIFY2(!QFile::exists(f.file(name)), name);

    // A failing recovery or token store fails the save, and the file is not written.
    f.recoveryFails = true;
    QVERIFY_THROWS_EXCEPTION(FileSystemError, f.storage().save(QStringLiteral("a@b.c"), QStringLiteral("t")));
    f.recoveryFails = false;
    f.secrets->fail = true;
    QFuture<void> failed = f.storage().save(QStringLiteral("a@b.c"), QStringLiteral("t"));
    settleFuture(failed);
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, failed.waitForFinished());
    QVERIFY(!QFile::exists(f.file("account_preferences.json")));
  }

  void aLoneBakIsPutBack() {
    Folder f;
    writeFileBytes(f.file("account_preferences.json.bak"), R"({"email":"bak@b.c"})");
    AccountSessionStorage s = f.storage();
    QVERIFY(QFile::exists(f.file("account_preferences.json")));
    QVERIFY(!QFile::exists(f.file("account_preferences.json.bak")));
    QCOMPARE(s.loadMetadata().value("email"), QVariant("bak@b.c"));
    // The recovery callback's failure fails the construction.
    Folder g;
    writeFileBytes(g.file("account_preferences.json.bak"), R"({"email":"bak@b.c"})");
    g.recoveryFails = true;
    QVERIFY_THROWS_EXCEPTION(FileSystemError, g.storage());
    QVERIFY(QFile::exists(g.file("account_preferences.json.bak")));
  }

  // The legacy file: its address becomes the metadata file, its token moves to the token store
  // and leaves the file, whose other members stay for the settings.
  void theLegacySessionIsAdoptedAndStripped() {
    Folder f;
    writeFileBytes(f.file("account_session.json"),
                   R"({"email":"old@b.c","refreshToken":"legacy-token","stageName":"Ann","onboardingCompleted":true})");
    QCOMPARE(f.storage().loadMetadata().value("email"), QVariant("old@b.c"));
    QCOMPARE(readFileBytes(f.file("account_preferences.json")), QByteArray(R"({"email":"old@b.c"})"));

    // The token store refuses: the file keeps the token for the next start.
    f.secrets->fail = true;
    QFuture<std::optional<QString>> refused = f.storage().readRefresh();
    settleFuture(refused);
    QVERIFY_THROWS_EXCEPTION(SecretStoreError, refused.waitForFinished());
    QVERIFY(readFileBytes(f.file("account_session.json")).contains("legacy-token"));

    f.secrets->fail = false;
    QCOMPARE(resultOf(f.storage().readRefresh()), std::optional<QString>("legacy-token"));
    const QByteArray stripped = readFileBytes(f.file("account_session.json"));
    QVERIFY(!stripped.contains("legacy-token"));
    QVERIFY(!stripped.contains("refreshToken"));
    QVERIFY(stripped.contains("\"stageName\": \"Ann\""));
    QVERIFY(stripped.contains("\"email\": \"old@b.c\""));
    QVERIFY(!QFile::exists(f.file("account_session.json.tmp")));
    // A sign-out later leaves no token anywhere.
    finish(f.storage().clear());
    QVERIFY(!f.secrets->token());

    // The settings read the first-run values from the legacy file.
    TestEngine engine;
    SettingsServiceOptions options;
    options.tabBuilders = {buildAppearanceAccountSettings};
    options.engineSession = engine.session.get();
    options.dataFolder = f.dir.path();
    auto service = SettingsService::forApp(std::move(options));
    QCOMPARE(service->value(kStageNameId), QVariant(QStringLiteral("Ann")));
    service->dispose();
  }
};

KAVREL_TEST_SUITE(AccountSessionTest)
#include "account_session_test.moc"
