// What the account tests share: the scripted mock server (mock_account_server.py under Debian's
// python3), a secret store kept in memory, and a controller whose account requests go to a given
// configuration, with its data folder in a temporary directory.
#pragma once

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QPromise>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "account/account_token_store.h"
#include "../native_bindings/recording_neighbours.h"
#include "controller/kavrel_controller.h"
#include "state/stores/json_text.h"

namespace kavrel::app::test {

inline QByteArray readFileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFileBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Waits (running the event loop) until the future finishes; false after `ms`.
template <class T>
bool settleFuture(const QFuture<T>& future, int ms = 10000) {
  if (future.isFinished()) return true;
  QEventLoop loop;
  QFutureWatcher<T> watcher;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  watcher.setFuture(future);
  if (!future.isFinished()) loop.exec();
  return future.isFinished();
}

// A secret store in memory; `fail` makes every operation fail.
class MemorySecrets final : public SecretStore {
 public:
  QHash<QString, QString> secrets;
  bool fail = false;
  int writes = 0;

  QFuture<std::optional<QString>> read(const QString& key) override {
    if (fail) return failed<std::optional<QString>>();
    return done(secrets.contains(key) ? std::optional(secrets.value(key)) : std::nullopt);
  }
  QFuture<void> write(const QString& key, const QString& secret) override {
    ++writes;
    if (fail) return failed<void>();
    secrets.insert(key, secret);
    return doneVoid();
  }
  QFuture<void> remove(const QString& key) override {
    if (fail) return failed<void>();
    secrets.remove(key);
    return doneVoid();
  }
  std::optional<QString> token() const {
    return secrets.contains(AccountTokenStore::kTokenKey) ? std::optional(secrets.value(AccountTokenStore::kTokenKey))
                                                          : std::nullopt;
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
  static QFuture<void> doneVoid() {
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
  }
  template <class T>
  static QFuture<T> failed() {
    QPromise<T> p;
    p.start();
    p.setException(std::make_exception_ptr(SecretStoreError("secure storage is locked")));
    p.finish();
    return p.future();
  }
};

// The scripted server: `script` maps "METHOD /path" (optionally with its query) to a list of
// answers (see mock_account_server.py).
class MockAccountServer {
 public:
  explicit MockAccountServer(const QVariantMap& script, const QString& cert = {}, const QString& key = {}) {
    writeFileBytes(dir_.filePath(QStringLiteral("script.json")), encodeJsonCompact(script));
    QStringList args{QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/mock_account_server.py"),
                     dir_.filePath(QStringLiteral("script.json")),
                     logPath()};
    if (!cert.isEmpty()) args << cert << key;
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    if (process_.waitForReadyRead(10000)) port_ = process_.readLine().trimmed().toInt();
  }
  ~MockAccountServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  int port() const { return port_; }
  QString base(const char* scheme = "http") const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(QString::fromLatin1(scheme)).arg(port_);
  }
  QString logPath() const { return dir_.filePath(QStringLiteral("requests.jsonl")); }
  // Every request so far, oldest first.
  QVariantList requests() const {
    QVariantList out;
    for (const QByteArray& line : readFileBytes(logPath()).split('\n'))
      if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).toVariant());
    return out;
  }
  QStringList targets() const {
    QStringList out;
    for (const QVariant& r : requests()) out << r.toMap().value(QStringLiteral("method")).toString() + QLatin1Char(' ') +
                                                  r.toMap().value(QStringLiteral("target")).toString();
    return out;
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

inline QVariantMap answer(int status, const QVariant& json, int delayMs = 0) {
  QVariantMap a{{QStringLiteral("status"), status}, {QStringLiteral("json"), json}};
  if (delayMs > 0) a.insert(QStringLiteral("delay_ms"), delayMs);
  return a;
}

inline QVariantMap session(const char* access, const char* refresh) {
  return {{QStringLiteral("access_token"), QString::fromLatin1(access)}, {QStringLiteral("refresh_token"), QString::fromLatin1(refresh)}};
}

inline const QString kAnonKey = QStringLiteral("test-anon-key-0123456789");

inline AccountConfig configFor(const QString& base) {
  AccountConfig c;
  c.backendBaseUrl = base;
  c.webServiceBaseUrl = base;
  c.backendAnonKey = kAnonKey;
  return c;
}

// A loopback server that signs any address in with any password, named to the controllers built
// while it lives through the environment (their configuration is read at construction).
class SignInServer {
 public:
  SignInServer()
      : mock_({{"POST /auth/v1/token?grant_type=password",
                QVariantList{QVariantMap{{"status", 200}, {"json", QVariantMap{{"access_token", "acc"}, {"refresh_token", "ref"}}}}}},
               {"GET /rest/v1/profiles", QVariantList{QVariantMap{{"status", 200}, {"json", QVariantList()}}}}}) {
    qputenv("KAVREL_ACCOUNT_CONFIG", "/nonexistent/kavreldj-account.json");
    qputenv("KAVREL_BACKEND_BASE_URL", mock_.base().toUtf8());
    qputenv("KAVREL_WEB_SERVICE_BASE_URL", mock_.base().toUtf8());
    qputenv("KAVREL_BACKEND_ANON_KEY", "test-anon-key");
  }
  ~SignInServer() {
    for (const char* name : {"KAVREL_ACCOUNT_CONFIG", "KAVREL_BACKEND_BASE_URL", "KAVREL_WEB_SERVICE_BASE_URL", "KAVREL_BACKEND_ANON_KEY"})
      qunsetenv(name);
  }
  // Signs `controller` in as `email`; true once it is signed in (whether or not it could save).
  static bool signIn(KavrelController& controller, const QString& email) {
    (void)controller.signInWithAccountPassword(email, QStringLiteral("password"));
    return controller.isAccountSignedIn();
  }

 private:
  MockAccountServer mock_;
};

// A controller on recording neighbours whose account requests follow `config`, keeping its
// files in `dataFolder` and its token in `secrets`. Its music discovery looks for a home folder
// at `musicHome` and for mounted volumes in `volumes`: none unless given, so no test scans the
// machine's own folders and drives.
struct AccountRig {
  AccountRig(const AccountConfig& config, const QString& dataFolder, std::shared_ptr<SecretStore> secretStore,
             bool smoke = false, const QString& musicHome = QString(),
             ExternalVolumeSource volumes = ExternalVolumeSource{QString(), {}}) {
    fakes = std::make_shared<RecordingNeighbours>();
    KavrelControllerOptions options;
    options.neighbours = RecordingNeighbours::all(fakes);
    options.autoStartTicker = false;
    options.autoDiscoverOnEmpty = false;
    options.smokeMode = smoke;
    options.dataFolder = dataFolder;
    options.accountConfig = config;
    options.accountSecrets = std::move(secretStore);
    // The chooser answers nothing and notes what it was asked for ("folder" or "files").
    options.musicDiscovery.pickAudio = [picks = picks](bool folder, std::function<void(QStringList)> done) {
      *picks << (folder ? QStringLiteral("folder") : QStringLiteral("files"));
      done({});
    };
    options.musicDiscovery.home = musicHome;
    options.musicDiscovery.volumes = std::move(volumes);
    controller = std::make_unique<KavrelController>(std::move(options));
  }
  ~AccountRig() { controller->dispose(); }
  QString notice() const { return controller->statusNotice().value_or(QString()); }
  QVariant setting(const char* id) const { return fakes->settingValues.value(QString::fromLatin1(id)); }

  std::shared_ptr<RecordingNeighbours> fakes;
  std::shared_ptr<QStringList> picks = std::make_shared<QStringList>();
  std::unique_ptr<KavrelController> controller;
};

}  // namespace kavrel::app::test
