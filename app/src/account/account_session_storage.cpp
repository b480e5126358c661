/*
 * Keeps the account's address in a metadata file and its refresh token in the token store, which
 * answers asynchronously. save, clear and loadMetadata ask recovery_ first and carry any values it
 * returns into the file. For a legacy file, readRefresh moves the address over, then has the store
 * adopt the token, and reads the token last.
 */
#include "account/account_session_storage.h"

#include <QFileInfo>

#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

const QString kEmail = QStringLiteral("email");
const QString kStageName = QStringLiteral("stageName");
const QString kOnboardingCompleted = QStringLiteral("onboardingCompleted");

}  // namespace

AccountSessionStorage::AccountSessionStorage(std::shared_ptr<AccountTokenStore> tokens, const QString& sessionPath,
                                             Recovery recovery)
    : tokens_(std::move(tokens)), recovery_(std::move(recovery)), sessionFile_(sessionPath) {
  const QString folder = QFileInfo(sessionPath).absolutePath();
  metadataFile_ = folder + QLatin1Char('/') + kMetadataFileName;
  files_ = LocalSettingsFiles{folder};
  removeStoreLeftovers(metadataFile_);
  if (files_.exists(metadataFile_)) return;
  const QString bak = metadataFile_ + QStringLiteral(".bak");
  if (!files_.isOwnBackup(bak)) return;
  (void)recovery_();
  // Reached only when recovery_ returned; its exception would have left the backup in place.
  files_.rename(bak, metadataFile_);
}

// Keys other than these three are dropped, and an absent one is skipped rather than written as
// null. A QVariantMap iterates in sorted order, which would put onboardingCompleted before
// stageName, hence the explicit list.
void AccountSessionStorage::write(const QVariantMap& map) {
  QByteArray bytes("{");
  bool first = true;
  for (const QString& key : {kEmail, kStageName, kOnboardingCompleted}) {
    if (!map.contains(key)) continue;
    if (!first) bytes += ',';
    first = false;
    bytes += encodeJsonString(key) + ':' + encodeJsonCompact(map.value(key));
  }
  bytes += '}';
  writeAtomicSettingsFile(files_, metadataFile_, bytes);
}

QVariantMap AccountSessionStorage::metadataOf(const QString& file) const {
  if (!files_.exists(file)) return {};
  if (files_.length(file) > kReadLimit) throw AccountFormatError("Account metadata too large");
  const QByteArray bytes = files_.read(file);
  // A syntax error (or malformed UTF-8) counts as no address; read errors above are passed on.
  const std::optional<QVariant> value = decodeJsonDocument(bytes);
  if (!value || value->typeId() != QMetaType::QVariantMap) return {};
  const QVariant email = value->toMap().value(kEmail);
  if (email.typeId() != QMetaType::QString) return {};
  return {{kEmail, email.toString()}};
}

QFuture<void> AccountSessionStorage::save(const QString& email, const std::optional<QString>& refreshToken) {
  // Asked before the token store is touched: an exception here leaves save directly, not through
  // the future, and the stored token is unchanged.
  const QVariantMap recovery = recovery_();
  QVariantMap map = recovery;
  map.insert(kEmail, email);
  // The storage object may be gone when the token store answers: the continuation keeps copies.
  auto self = std::make_shared<AccountSessionStorage>(*this);
  // A failed token write skips the continuation, so the metadata file then keeps its previous
  // content.
  return tokens_->write(refreshToken).then([self, map] { self->write(map); });
}

QFuture<void> AccountSessionStorage::clear() {
  const QVariantMap recovery = recovery_();
  if (!recovery.isEmpty()) write(recovery);
  auto tokens = tokens_;
  QFuture<void> adopted;
  // Clearing the store alone would not be enough: a token left in the legacy file would be adopted
  // again by the next readRefresh.
  if (files_.exists(sessionFile_)) {
    adopted = tokens->adoptLegacy(sessionFile_);
  } else {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    adopted = promise.future();
  }
  auto self = std::make_shared<AccountSessionStorage>(*this);
  const bool removeFiles = recovery.isEmpty();
  // unwrap waits for the inner future, so the files are removed only after the token was cleared
  // successfully.
  return adopted.then([tokens] { return tokens->write(std::nullopt); }).unwrap().then([self, removeFiles] {
    if (!removeFiles) return;
    // The main file goes last. If a backup outlived it, the next construction could rename that
    // backup back and the address would return.
    for (const QString& f : {self->metadataFile_ + QStringLiteral(".bak"), self->metadataFile_ + QStringLiteral(".tmp"),
                             self->metadataFile_})
      self->files_.remove(f);
  });
}

QVariantMap AccountSessionStorage::loadMetadata() {
  const QVariantMap recovery = recovery_();
  const bool legacy = files_.exists(sessionFile_);
  const bool metadata = files_.exists(metadataFile_);
  // The file is rebuilt only when a legacy file exists and either the metadata file is missing or
  // recovery has values, which then override entries of the same name.
  if (!legacy || (metadata && recovery.isEmpty())) return metadataOf(metadataFile_);
  QVariantMap m = metadataOf(metadata ? metadataFile_ : sessionFile_);
  for (auto it = recovery.cbegin(); it != recovery.cend(); ++it) m.insert(it.key(), it.value());
  write(m);
  return metadataOf(metadataFile_);
}

QFuture<std::optional<QString>> AccountSessionStorage::readRefresh() {
  (void)loadMetadata();
  auto tokens = tokens_;
  if (!files_.exists(sessionFile_)) return tokens->read();
  return tokens->adoptLegacy(sessionFile_).then([tokens] { return tokens->read(); }).unwrap();
}

}  // namespace kavrel::app
