/*
 * Stores one refresh token through a SecretStore and moves a token found in an old JSON file into
 * it. KeychainSecretStore runs its QtKeychain jobs through runJob, which turns each job's outcome
 * into a future. AccountTokenStore adds the fixed key and treats an empty token as a removal.
 */
#include "account/account_token_store.h"

#include <QPromise>
#include <QVariantMap>

#include <qt6keychain/keychain.h>

#include "state/stores/durable_file.h"
#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

// The members in which earlier versions kept the token in clear.
const QStringList kLegacyTokenKeys{QStringLiteral("refreshToken"), QStringLiteral("refresh_token")};
constexpr qint64 kLegacyFileLimit = 1048576;

// An already finished future lets file errors reach the caller by the same route as keychain
// errors, instead of being thrown out of adoptLegacy.
template <class T>
QFuture<T> failed(const QString& why) {
  QPromise<T> promise;
  promise.start();
  promise.setException(std::make_exception_ptr(SecretStoreError(why.toStdString())));
  promise.finish();
  return promise.future();
}

QFuture<void> done() {
  QPromise<void> promise;
  promise.start();
  promise.finish();
  return promise.future();
}

// Starts a QtKeychain job and finishes the future with `answer(job)` (which may throw).
template <class T, class Job, class Answer>
QFuture<T> runJob(Job* job, Answer answer) {
  // QPromise cannot be copied, so the lambda shares it; the connection keeps it alive after this
  // function has returned.
  auto promise = std::make_shared<QPromise<T>>();
  promise->start();
  // The job deletes itself once finished, so the callers create it with new and never delete it.
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  QObject::connect(job, &QKeychain::Job::finished, [promise, answer](QKeychain::Job* finished) {
    // An exception must not escape into the event loop: it is stored and rethrown where the result
    // is taken. finish() follows on both paths, or a waiter would hang.
    try {
      if constexpr (std::is_void_v<T>) {
        answer(static_cast<Job*>(finished));
      } else {
        promise->addResult(answer(static_cast<Job*>(finished)));
      }
    } catch (...) {
      promise->setException(std::current_exception());
    }
    promise->finish();
  });
  job->start();
  return promise->future();
}

[[noreturn]] void throwJobError(QKeychain::Job* job) {
  throw SecretStoreError(QStringLiteral("Secure storage failed: %1").arg(job->errorString()).toStdString());
}

}  // namespace

QFuture<std::optional<QString>> KeychainSecretStore::read(const QString& key) {
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setKey(key);
  return runJob<std::optional<QString>>(job, [](QKeychain::ReadPasswordJob* j) -> std::optional<QString> {
    // Must precede the general check, which would turn a missing entry into an exception.
    if (j->error() == QKeychain::EntryNotFound) return std::nullopt;
    if (j->error() != QKeychain::NoError) throwJobError(j);
    return j->textData();
  });
}

QFuture<void> KeychainSecretStore::write(const QString& key, const QString& secret) {
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setKey(key);
  job->setTextData(secret);
  return runJob<void>(job, [](QKeychain::WritePasswordJob* j) {
    if (j->error() != QKeychain::NoError) throwJobError(j);
  });
}

QFuture<void> KeychainSecretStore::remove(const QString& key) {
  auto* job = new QKeychain::DeletePasswordJob(service_);
  job->setKey(key);
  return runJob<void>(job, [](QKeychain::DeletePasswordJob* j) {
    if (j->error() != QKeychain::NoError && j->error() != QKeychain::EntryNotFound) throwJobError(j);
  });
}

QFuture<void> AccountTokenStore::write(const std::optional<QString>& token) {
  if (!token || token->isEmpty()) return secrets_->remove(kTokenKey);
  return secrets_->write(kTokenKey, *token);
}

QFuture<void> AccountTokenStore::adoptLegacy(const QString& legacyPath) {
  QVariantMap document;
  QString token;
  try {
    if (!pathExists(legacyPath)) return done();
    if (fileLength(legacyPath) > kLegacyFileLimit) return failed<void>(QStringLiteral("Legacy session file too large"));
    const std::optional<QVariant> value = decodeJsonDocument(readWholeFile(legacyPath));
    if (!value || value->typeId() != QMetaType::QVariantMap) return done();
    document = value->toMap();
  } catch (const FileSystemError& e) {
    return failed<void>(e.message());
  }
  for (const QString& key : kLegacyTokenKeys) {
    const QVariant v = document.value(key);
    // The first non-empty text wins in list order: "refreshToken" as "" and "refresh_token" as
    // "abc" give "abc". A number or null is passed over.
    if (token.isEmpty() && v.typeId() == QMetaType::QString) token = v.toString();
  }
  // Kept apart from the token's value: a member that is empty or no text gives no token, but the
  // file is still rewritten without it.
  bool holdsToken = false;
  for (const QString& key : kLegacyTokenKeys) holdsToken = holdsToken || document.contains(key);
  if (!holdsToken) return done();
  // Captures copies, because it may run after adoptLegacy has returned; mutable lets it edit its
  // own copy of the document.
  auto strip = [legacyPath, document]() mutable {
    // The secret store holds the token now: the file keeps everything else (the settings read
    // its first-run values) but no token in clear.
    for (const QString& key : kLegacyTokenKeys) document.remove(key);
    try {
      writeStoreFile(legacyPath, encodeJsonIndented(document) + '\n');
    } catch (const FileSystemError& e) {
      throw SecretStoreError(e.message().toStdString());
    }
  };
  if (token.isEmpty()) {
    try {
      strip();
    } catch (...) {
      return failed<void>(QStringLiteral("Legacy session file could not be rewritten"));
    }
    return done();
  }
  // strip runs only after a successful write. If the write fails, its exception passes to the
  // returned future and the file still holds the token for another attempt.
  return secrets_->write(kTokenKey, token).then(strip);
}

}  // namespace kavrel::app
