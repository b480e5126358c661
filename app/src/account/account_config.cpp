/*
 * Builds the account settings in layers: the defaults in the struct, then a JSON file, then
 * environment variables. Both sources pass through the same two helpers, which leave the target
 * alone when a value does not qualify, so a bad entry falls back to the layer below. The file must
 * be read before the environment, because the later write wins.
 */
#include "account/account_config.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>
#include <QtGlobal>

#include <type_traits>

#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

// Time-outs from 1 ms to ten minutes; anything else keeps the default.
void readTimeout(const QVariant& value, int& target) {
  bool ok = false;
  const qlonglong ms = value.toLongLong(&ok);
  // The type test is needed on top of `ok`, since QVariant also converts doubles and booleans:
  // 1500.5 or true is refused, while the text "1500", the form environment values take, passes.
  if (ok && (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::QString) && ms > 0 && ms <= 600000)
    target = static_cast<int>(ms);
}

void readText(const QVariant& value, QString& target) {
  if (value.typeId() == QMetaType::QString) target = value.toString().trimmed();
}

}  // namespace

bool AccountConfig::readJson(const QByteArray& bytes) {
  const std::optional<QVariant> doc = decodeJsonDocument(bytes);
  // No field has been assigned yet, so a refused document leaves the defaults whole.
  if (!doc || doc->typeId() != QMetaType::QVariantMap) return false;
  const QVariantMap m = doc->toMap();
  readText(m.value(QStringLiteral("backendBaseUrl")), backendBaseUrl);
  readText(m.value(QStringLiteral("backendAnonKey")), backendAnonKey);
  readText(m.value(QStringLiteral("webServiceBaseUrl")), webServiceBaseUrl);
  readTimeout(m.value(QStringLiteral("connectTimeoutMs")), connectTimeoutMs);
  readTimeout(m.value(QStringLiteral("responseTimeoutMs")), responseTimeoutMs);
  readTimeout(m.value(QStringLiteral("profileTimeoutMs")), profileTimeoutMs);
  return true;
}

AccountConfig AccountConfig::load(const QString& applicationDir) {
  AccountConfig config;
  QString path = qEnvironmentVariable("KAVREL_ACCOUNT_CONFIG");
  if (path.isEmpty() && !applicationDir.isEmpty()) path = QDir(applicationDir).absoluteFilePath(kFileName);
  if (!path.isEmpty() && QFile::exists(path)) {
    QFile file(path);
    // A configuration is a few hundred bytes; a larger file is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536 || !config.readJson(file.readAll()))
      qWarning("Account configuration %s could not be read; it is ignored.", qPrintable(QDir::toNativeSeparators(path)));
  }
  // The deduced type of `target` picks the helper at compile time. A variable that is set but
  // empty blanks a text field, yet leaves a time-out as it was, since an empty string is no
  // number.
  auto env = [](const char* name, auto& target) {
    if (qEnvironmentVariableIsSet(name)) {
      if constexpr (std::is_same_v<std::decay_t<decltype(target)>, int>)
        readTimeout(qEnvironmentVariable(name), target);
      else
        readText(qEnvironmentVariable(name), target);
    }
  };
  env("KAVREL_BACKEND_BASE_URL", config.backendBaseUrl);
  env("KAVREL_BACKEND_ANON_KEY", config.backendAnonKey);
  env("KAVREL_WEB_SERVICE_BASE_URL", config.webServiceBaseUrl);
  env("KAVREL_ACCOUNT_CONNECT_TIMEOUT_MS", config.connectTimeoutMs);
  env("KAVREL_ACCOUNT_RESPONSE_TIMEOUT_MS", config.responseTimeoutMs);
  env("KAVREL_ACCOUNT_PROFILE_TIMEOUT_MS", config.profileTimeoutMs);
  return config;
}

}  // namespace kavrel::app
