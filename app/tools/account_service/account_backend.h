#pragma once
// The local account service's accounts: the answer to each request (sign-up, code and password
// sign-in, refresh, reset, setting the password, the profile's stage name and the code mail) over
// its SQLite store, apart from the connections that carry them (kavrel-account-service.cpp). The
// clock, the password hash and where mail goes are taken from `AccountHooks`, so that a test can
// run the very same rules on a clock of its own, with a cheap hash and a mailbox in memory.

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
  // Code mails in all in any minute; and the code requests of one address: mails in any minute,
  // and the least time between two (a mail a sign-up causes is not one of them).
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
  // Forgets what has expired (tokens, codes, counts of wrong codes); the service runs it every
  // minute.
  void dropExpired();

  // Trial marks, for a test that walks many orders of requests from shared beginnings: `mark`
  // notes the whole state (the store and the counts of mails), `undo` brings back the latest
  // mark's state and keeps the mark, `release` drops the latest mark and keeps the state. Marks
  // nest. The service itself never sets one.
  void mark();
  void undo();
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrel::account_service
