#pragma once
// Where the account requests go: the backend's base address and anonymous key, the code-mail
// service's base address and the request time-outs. Read from "kavreldj-account.json" beside the
// executable (or the file KAVREL_ACCOUNT_CONFIG names); each value can be overridden by the
// environment. No address or key is built in: without a configuration the requests fail with
// a clear error before anything is sent.

#include <QString>

namespace kavrel::app {

struct AccountConfig {
  static inline const QString kFileName = QStringLiteral("kavreldj-account.json");

  QString backendBaseUrl;
  QString backendAnonKey;
  QString webServiceBaseUrl;
  int connectTimeoutMs = 12000;
  int responseTimeoutMs = 15000;
  int profileTimeoutMs = 8000;

  bool configured() const { return !backendBaseUrl.isEmpty() && !webServiceBaseUrl.isEmpty(); }

  // The file (KAVREL_ACCOUNT_CONFIG, else kFileName in `applicationDir`), then the environment:
  // KAVREL_BACKEND_BASE_URL, KAVREL_BACKEND_ANON_KEY, KAVREL_WEB_SERVICE_BASE_URL,
  // KAVREL_ACCOUNT_CONNECT_TIMEOUT_MS, KAVREL_ACCOUNT_RESPONSE_TIMEOUT_MS,
  // KAVREL_ACCOUNT_PROFILE_TIMEOUT_MS. A file that cannot be read or parsed is skipped with a
  // warning that names the file (never a value from it).
  static AccountConfig load(const QString& applicationDir);
  // The values of a JSON object: "backendBaseUrl", "backendAnonKey", "webServiceBaseUrl",
  // "connectTimeoutMs", "responseTimeoutMs", "profileTimeoutMs"; members of another type are
  // ignored. False when the bytes are not a JSON object.
  bool readJson(const QByteArray& bytes);
};

}  // namespace kavrel::app
