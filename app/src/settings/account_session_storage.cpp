/*
 * Keeps the session in two places: a JSON file for the e-mail and first-run values, and a secret
 * store for the refresh token. Secret store calls are asynchronous jobs wrapped into futures,
 * while the file is read and written at once on the calling thread. Saving writes the file first
 * and touches the secret store only when that succeeded. Restoring normally asks the secret store
 * alone, but a token still found in the file is first copied there and then removed from the file.
 */
#include "settings/account_session_storage.h"

#include <QFutureWatcher>
#include <QPromise>

#include <qt6keychain/keychain.h>

#include "settings/settings_files.h"
#include "state/json_text.h"

namespace kavrel::app {

namespace {

const QString kEmail = QStringLiteral("email");
// The member in which earlier versions kept the token in clear.
const QString kLegacyToken = QStringLiteral("refreshToken");

// The future shares its state with the promise, so it stays valid after the local promise is gone.
template <class T>
QFuture<T> ready(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

// Starts a QtKeychain job and answers `answer(job)` when it finishes.
template <class T, class Job, class Answer>
QFuture<T> runJob(Job* job, Answer answer) {
  // QPromise can't be copied, so a shared pointer lets the finished handler own it after this
  // function has returned.
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  job->setAutoDelete(true);
  // Connected before the job starts, so its end can't be missed. The cast holds because this
  // handler serves only the job passed in.
  QObject::connect(job, &QKeychain::Job::finished, [promise, answer](QKeychain::Job* finished) {
    promise->addResult(answer(static_cast<Job*>(finished)));
    promise->finish();
  });
  job->start();
  return promise->future();
}

}  // namespace

QFuture<std::optional<QString>> KeychainSecretStore::read(const QString& key) {
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setKey(key);
  return runJob<std::optional<QString>>(job, [](QKeychain::ReadPasswordJob* j) -> std::optional<QString> {
    // Every error becomes none, so callers can't tell a missing entry from a store that refused to
    // answer.
    if (j->error() != QKeychain::NoError) return std::nullopt;
    return j->textData();
  });
}

QFuture<bool> KeychainSecretStore::write(const QString& key, const QString& secret) {
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setKey(key);
  job->setTextData(secret);
  return runJob<bool>(job, [](QKeychain::WritePasswordJob* j) { return j->error() == QKeychain::NoError; });
}

QFuture<bool> KeychainSecretStore::remove(const QString& key) {
  auto* job = new QKeychain::DeletePasswordJob(service_);
  job->setKey(key);
  return runJob<bool>(job, [](QKeychain::DeletePasswordJob* j) {
    return j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
  });
}

AccountSessionStorage::AccountSessionStorage(QString dataFolder, std::shared_ptr<SecretStore> secrets)
    : dataFolder_(std::move(dataFolder)), secrets_(std::move(secrets)) {}

// None stands alike for a missing file, a file system error and JSON whose top level is not an
// object, such as an array.
std::optional<QVariantMap> AccountSessionStorage::readFile() const {
  try {
    if (!pathExists(path())) return std::nullopt;
    const std::optional<QVariant> document = decodeJsonDocument(readWholeFile(path()));
    if (!document || document->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return document->toMap();
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
}

bool AccountSessionStorage::writeFile(const QVariantMap& document) const {
  try {
    writeAtomicSettingsFile(LocalSettingsFiles{dataFolder_}, path(), encodeJsonIndented(document) + '\n');
    return true;
  } catch (const FileSystemError&) {
    return false;
  }
}

std::optional<QString> AccountSessionStorage::storedEmail() {
  const std::optional<QVariantMap> document = readFile();
  if (!document) return std::nullopt;
  const QVariant email = document->value(kEmail);
  if (email.typeId() != QMetaType::QString || email.toString().trimmed().isEmpty()) return std::nullopt;
  return email.toString().trimmed().toLower();
}

QFuture<std::optional<QString>> AccountSessionStorage::restoreRefreshToken() {
  std::optional<QVariantMap> document = readFile();
  const QVariant legacy = document ? document->value(kLegacyToken) : QVariant();
  // The usual path: no token text in the file, so the secret store answers directly.
  if (legacy.typeId() != QMetaType::QString || legacy.toString().isEmpty()) return secrets_->read(kTokenKey);
  // Move the token out of the file; the file keeps it until the secret store has it.
  const QString token = legacy.toString();
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  auto* watcher = new QFutureWatcher<bool>();
  QObject::connect(watcher, &QFutureWatcherBase::finished, [this, watcher, promise, token, document]() mutable {
    const bool stored = watcher->future().resultCount() > 0 && watcher->future().result();
    watcher->deleteLater();
    // When the store refuses the token, the file stays as it was and the next restore tries the
    // move again. The caller gets the token either way.
    if (stored) {
      document->remove(kLegacyToken);
      writeFile(*document);
    }
    promise->addResult(std::optional<QString>(token));
    promise->finish();
  });
  watcher->setFuture(secrets_->write(kTokenKey, token));
  return promise->future();
}

QFuture<bool> AccountSessionStorage::save(const AccountSession& session, const QVariantMap& firstRunRecovery) {
  const QString email = session.email.trimmed().toLower();
  // The document is built afresh instead of merged with the old file, so a token left there goes
  // too. The e-mail goes in last and wins over a member of the same name.
  QVariantMap document = firstRunRecovery;
  if (!email.isEmpty()) document.insert(kEmail, email);
  if (!writeFile(document)) return ready(false);
  // An e-mail without a token keeps the e-mail in the file but drops any earlier token.
  if (email.isEmpty() || session.refreshToken.isEmpty()) return secrets_->remove(kTokenKey);
  return secrets_->write(kTokenKey, session.refreshToken);
}

}  // namespace kavrel::app
