#pragma once
// The account session on disk: the signed-in e-mail in "account_session.json" of the data folder
// (with the settings' first-run values beside it while the settings file cannot be written), and
// the refresh token in the platform's secret store, never in a file.

#include <QFuture>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "settings/account_session_port.h"

namespace kavrel::app {

// A store of secrets by key.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, none when there is none; a failure of the store finishes the future with none too.
  virtual QFuture<std::optional<QString>> read(const QString& key) = 0;
  virtual QFuture<bool> write(const QString& key, const QString& secret) = 0;
  // True also when there was nothing to remove.
  virtual QFuture<bool> remove(const QString& key) = 0;
};

// The platform's secret store through QtKeychain (the Secret Service on Linux, the Keychain on macOS).
class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("KavrelDJ")) : service_(std::move(service)) {}
  QFuture<std::optional<QString>> read(const QString& key) override;
  QFuture<bool> write(const QString& key, const QString& secret) override;
  QFuture<bool> remove(const QString& key) override;

 private:
  QString service_;
};

class AccountSessionStorage final : public AccountSessionPort {
 public:
  static inline const QString kFileName = QStringLiteral("account_session.json");
  static inline const QString kTokenKey = QStringLiteral("account.refreshToken");

  AccountSessionStorage(QString dataFolder, std::shared_ptr<SecretStore> secrets);

  QString path() const { return dataFolder_ + QLatin1Char('/') + kFileName; }
  std::optional<QString> storedEmail() override;
  // A token an earlier version left in the file moves to the secret store and leaves the file.
  QFuture<std::optional<QString>> restoreRefreshToken() override;
  QFuture<bool> save(const AccountSession& session, const QVariantMap& firstRunRecovery) override;

 private:
  std::optional<QVariantMap> readFile() const;
  bool writeFile(const QVariantMap& document) const;

  QString dataFolder_;
  std::shared_ptr<SecretStore> secrets_;
};

}  // namespace kavrel::app
