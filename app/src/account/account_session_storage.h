#pragma once
// The account session across restarts: the signed-in address in "account_preferences.json" (with
// the first-run values beside it while the settings file cannot be written) and the refresh token
// in the AccountTokenStore. The legacy "account_session.json" of earlier versions is only read
// (its token moves to the token store). One object per save, clear or restore; file work is
// synchronous, the token store's is not.

#include <QFuture>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "account/account_token_store.h"
#include "settings/settings_files.h"

namespace kavrel::app {

// A metadata file that is no account file ("Account metadata too large").
class AccountFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AccountSessionStorage {
 public:
  static inline const QString kSessionFileName = QStringLiteral("account_session.json");
  static inline const QString kMetadataFileName = QStringLiteral("account_preferences.json");
  static constexpr qint64 kReadLimit = 1048576;
  // The settings service's firstRunRecovery: empty normally; may throw FileSystemError.
  using Recovery = std::function<QVariantMap()>;

  // Puts a lone "account_preferences.json.bak" back (after asking `recovery`, whose failure
  // fails the construction).
  AccountSessionStorage(std::shared_ptr<AccountTokenStore> tokens, const QString& sessionPath, Recovery recovery);

  const QString& sessionFile() const { return sessionFile_; }
  const QString& metadataFile() const { return metadataFile_; }

  // Stores the token, then writes the address (and the first-run values while recovery is on).
  QFuture<void> save(const QString& email, const std::optional<QString>& refreshToken);
  // Forgets the address and the token; the file stays with the first-run values alone while
  // recovery is on.
  QFuture<void> clear();
  // {"email": text} or empty; adopts the legacy file's address when needed.
  QVariantMap loadMetadata();
  QFuture<std::optional<QString>> readRefresh();

  // The map as the metadata file, keys in the order email, stageName, onboardingCompleted.
  void write(const QVariantMap& map);
  // The "email" text of `file`: empty for a missing file, one that is no JSON or no object, or
  // whose "email" is no text; AccountFormatError beyond kReadLimit bytes.
  QVariantMap metadataOf(const QString& file) const;

 private:
  std::shared_ptr<AccountTokenStore> tokens_;
  Recovery recovery_;
  QString sessionFile_;
  QString metadataFile_;
  LocalSettingsFiles files_;
};

}  // namespace kavrel::app
