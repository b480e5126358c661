#pragma once
// The account's refresh token in the platform's secret store: QtKeychain over the Secret Service
// (libsecret) on Linux and the Keychain on macOS, with the insecure plain-file fallback off. The
// token never lands in a file of ours.

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace kavrel::app {

// A failure of the secret store; its text says what failed, never the secret.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A store of secrets by key. The futures finish on the UI thread; a failure finishes them with a
// SecretStoreError.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, none when there is none.
  virtual QFuture<std::optional<QString>> read(const QString& key) = 0;
  virtual QFuture<void> write(const QString& key, const QString& secret) = 0;
  // Succeeds also when there was nothing to remove.
  virtual QFuture<void> remove(const QString& key) = 0;
};

class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("KavrelDJ")) : service_(std::move(service)) {}
  QFuture<std::optional<QString>> read(const QString& key) override;
  QFuture<void> write(const QString& key, const QString& secret) override;
  QFuture<void> remove(const QString& key) override;

 private:
  QString service_;
};

// At most one refresh token. Lives as long as the application; `start` makes it ready (the
// controller starts it after the first frame).
class AccountTokenStore {
 public:
  static inline const QString kTokenKey = QStringLiteral("account.refreshToken");

  explicit AccountTokenStore(std::shared_ptr<SecretStore> secrets) : secrets_(std::move(secrets)) {}

  // The token, or none.
  QFuture<std::optional<QString>> read() { return secrets_->read(kTokenKey); }
  // Stores the token; none (or an empty one) clears it.
  QFuture<void> write(const std::optional<QString>& token);
  // Takes over the refresh token an earlier version kept in clear in `legacyPath` (its member
  // "refreshToken"): once the secret store holds it, the file is rewritten without that member
  // (its other members stay). A file without a token is left alone.
  QFuture<void> adoptLegacy(const QString& legacyPath);

 private:
  std::shared_ptr<SecretStore> secrets_;
};

}  // namespace kavrel::app
