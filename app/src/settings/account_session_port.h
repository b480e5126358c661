#pragma once
// What the settings need of the account session storage: the signed-in e-mail and the refresh
// token. The storage keeps the token in the platform's secret store and only the e-mail (with the
// first-run values while the settings file cannot be written) in its own file; neither the
// settings file nor the account file ever holds the token.

#include <QFuture>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kavrel::app {

struct AccountSession {
  // Lower-cased and trimmed.
  QString email;
  QString refreshToken;
  bool operator==(const AccountSession&) const = default;
};

class AccountSessionPort {
 public:
  virtual ~AccountSessionPort() = default;
  // The stored e-mail, read at once; none when nobody is signed in.
  virtual std::optional<QString> storedEmail() = 0;
  // The stored refresh token from the secret store; none when there is none.
  virtual QFuture<std::optional<QString>> restoreRefreshToken() = 0;
  // Saves the session (an empty e-mail clears it). `firstRunRecovery` is the settings service's
  // first-run map, kept beside the e-mail while the settings file cannot be written. True on success.
  virtual QFuture<bool> save(const AccountSession& session, const QVariantMap& firstRunRecovery) = 0;
};

}  // namespace kavrel::app
