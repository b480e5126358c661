#pragma once
// The local account service's accounts: the answer to each request (sign-up, code and password
// sign-in, refresh, reset, the stage name and the code mail) over its SQLite store, apart from the
// connections that carry them (kavrel-account-service.cpp). The clock, the password hash and
// where mail goes are taken from `AccountHooks`, so that a test can run the very same rules on a
// clock of its own, with a cheap hash and a mailbox in memory.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include "account_service/account_request.h"

namespace kavrel::account_service {

struct AccountResponse {
  int status = 200;
  QByteArray body;
};

struct AccountLimits {
  // A connection must send its whole request head within `headMs` of connecting, and the whole
  // request within `requestMs`.
  int headMs = 2000;
  int requestMs = 10000;
  int maxConnections = 64;
  // Code mails in all, and to one address, in any minute; and the least time between two mails
  // to one address.
  int mailsPerMinute = 20;
  int addressMailsPerMinute = 3;
  int addressMailGapSeconds = 10;
};

struct AccountHooks {
  // Milliseconds since the epoch.
  std::function<qint64()> clockMs;
  // A password's stored form (empty when it could not be made), and whether a password matches a
  // stored form.
  std::function<QString(const QString& password)> hashPassword;
  std::function<bool(const QString& password, const QString& stored)> passwordMatches;
  // Sends one mail.
  std::function<void(const QString& to, const QString& subject, const QString& text)> deliver;

  // The system clock, salted scrypt, and mail appended to `outboxPath` and printed on standard
  // output.
  static AccountHooks real(const QString& outboxPath);
};

class AccountBackend {
 public:
  // Opens (or makes) the store at `databasePath`; `anonKey` is the key the app must send.
  AccountBackend(const QString& databasePath, QByteArray anonKey, const AccountLimits& limits, AccountHooks hooks);
  ~AccountBackend();
  AccountBackend(const AccountBackend&) = delete;
  AccountBackend& operator=(const AccountBackend&) = delete;

  // Whether the store opened and the service can answer.
  bool ready() const;
  AccountResponse handle(const AccountRequest& request);
  // Forgets what has expired (tokens, codes, sign-ups); the service runs it every minute.
  void dropExpired();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::account_service
