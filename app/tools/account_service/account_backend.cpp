#include "account_service/account_backend.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QVariantMap>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "state/json_text.h"

namespace kavrel::account_service {

namespace {

using kavrel::app::decodeJsonDocument;
using kavrel::app::encodeJsonCompact;
using Limits = AccountLimits;
using Response = AccountResponse;

constexpr qint64 kCodeSeconds = 10 * 60;
constexpr int kCodeTries = 3;
// Wrong codes typed for one address in one day (UTC) before no code signs in to it for the rest
// of the day: at most 3,650 guesses a year at a million codes.
constexpr int kDailyWrongCodes = 10;
constexpr qint64 kDaySeconds = 24 * 60 * 60;
constexpr qint64 kAccessSeconds = 60 * 60;
constexpr qint64 kRefreshSeconds = 30 * 24 * 60 * 60;
constexpr int kPasswordMin = 8;
constexpr int kPasswordMax = 1024;
// scrypt: N = 2^14, r = 8, p = 1 (16 MiB per hash), 16-byte salt, 32-byte key.
constexpr std::uint64_t kScryptN = 16384, kScryptR = 8, kScryptP = 1;

QByteArray randomBytes(int n) {
  QByteArray bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1) qFatal("kavrel-account-service: no random bytes");
  return bytes;
}

QString randomToken() {
  return QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomCode() {
  // Uniform over 000000..999999 (values past the last whole million are drawn again).
  for (;;) {
    const QByteArray b = randomBytes(4);
    std::uint32_t v = 0;
    std::memcpy(&v, b.constData(), 4);
    if (v < 4294000000u) return QStringLiteral("%1").arg(v % 1000000u, 6, 10, QLatin1Char('0'));
  }
}

QString digest(const QString& secret) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const QByteArray in = secret.toUtf8();
  EVP_Digest(in.constData(), static_cast<size_t>(in.size()), out, &len, EVP_sha256(), nullptr);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(len)).toHex());
}

std::optional<QByteArray> scrypt(const QString& password, const QByteArray& salt) {
  const QByteArray pass = password.toUtf8();
  QByteArray key(32, '\0');
  if (EVP_PBE_scrypt(pass.constData(), static_cast<size_t>(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                     static_cast<size_t>(salt.size()), kScryptN, kScryptR, kScryptP, 64ull * 1024 * 1024,
                     reinterpret_cast<unsigned char*>(key.data()), static_cast<size_t>(key.size())) != 1)
    return std::nullopt;
  return key;
}

QString scryptHash(const QString& password) {
  const QByteArray salt = randomBytes(16);
  const std::optional<QByteArray> key = scrypt(password, salt);
  if (!key) return {};
  return QStringLiteral("scrypt$%1$%2$%3$%4$%5")
      .arg(kScryptN)
      .arg(kScryptR)
      .arg(kScryptP)
      .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key->toBase64()));
}

bool scryptMatches(const QString& password, const QString& stored) {
  const QStringList parts = stored.split(QLatin1Char('$'));
  if (parts.size() != 6 || parts[0] != QLatin1String("scrypt")) return false;
  const QByteArray salt = QByteArray::fromBase64(parts[4].toLatin1());
  const QByteArray expected = QByteArray::fromBase64(parts[5].toLatin1());
  const std::optional<QByteArray> key = scrypt(password, salt);
  return key && key->size() == expected.size() && CRYPTO_memcmp(key->constData(), expected.constData(), static_cast<size_t>(key->size())) == 0;
}

QString codeDigest(const QString& email, const QString& code) { return digest(email + QLatin1Char(':') + code); }

bool sameSecret(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// ---- The store ----

// Prepared statements kept for the store's life, one per text of SQL: preparing costs more than
// most of the service's queries run for.
class StatementCache {
 public:
  explicit StatementCache(sqlite3*& db) : db_(db) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  // The statement of `sql` (a literal, known by its address), or null when it will not prepare.
  // One in use is not handed out twice: a second at once is prepared apart and finalized after.
  sqlite3_stmt* take(const char* sql, bool& owned) {
    owned = false;
    Entry& e = entries_[sql];
    if (e.stmt != nullptr && !e.inUse) {
      e.inUse = true;
      return e.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    if (e.stmt == nullptr) {
      e.stmt = stmt;
      e.inUse = true;
    } else {
      owned = true;
    }
    return stmt;
  }
  void give(const char* sql, sqlite3_stmt* stmt, bool owned) {
    if (owned) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    entries_[sql].inUse = false;
  }
  void clear() {
    for (auto& [sql, e] : entries_) sqlite3_finalize(e.stmt);
    entries_.clear();
  }

 private:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };
  sqlite3*& db_;
  std::unordered_map<const char*, Entry> entries_;
};

class Statement {
 public:
  Statement(StatementCache& cache, const char* sql) : cache_(cache), sql_(sql) { stmt_ = cache.take(sql, owned_); }
  ~Statement() {
    if (stmt_) cache_.give(sql_, stmt_, owned_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt_, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, qint64 v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  bool row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
  bool run() {
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  QString text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt_, col)) : QString();
  }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  qint64 integer(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  StatementCache& cache_;
  const char* sql_;
  bool owned_ = false;
  sqlite3_stmt* stmt_ = nullptr;
};

struct Account {
  QString email;
  QString passwordHash;
  bool confirmed = false;
  QString stageName;
};

class Store {
 public:
  explicit Store(std::function<qint64()> clockMs) : clockMs_(std::move(clockMs)) {}
  qint64 now() const { return clockMs_() / 1000; }
  bool open(const QString& path) {
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      return false;
    sqlite3_busy_timeout(db_, 2000);
    return exec("PRAGMA journal_mode=DELETE") && exec("PRAGMA secure_delete=ON") &&
           exec("CREATE TABLE IF NOT EXISTS accounts (email TEXT PRIMARY KEY, password_hash TEXT, "
                "confirmed INTEGER NOT NULL DEFAULT 0, stage_name TEXT NOT NULL DEFAULT '', created INTEGER NOT NULL)") &&
           exec("CREATE TABLE IF NOT EXISTS codes (email TEXT PRIMARY KEY, code_hash TEXT NOT NULL, purpose TEXT NOT NULL, "
                "expires INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0, sent INTEGER NOT NULL)") &&
           exec("CREATE TABLE IF NOT EXISTS tokens (token_hash TEXT PRIMARY KEY, kind TEXT NOT NULL, email TEXT NOT NULL, "
                "expires INTEGER NOT NULL)") &&
           exec("CREATE TABLE IF NOT EXISTS signups (email TEXT NOT NULL, code_hash TEXT NOT NULL, password_hash TEXT NOT NULL, "
                "stage_name TEXT NOT NULL DEFAULT '', expires INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0, "
                "sent INTEGER NOT NULL)") &&
           exec("CREATE INDEX IF NOT EXISTS signups_email ON signups (email)") &&
           exec("CREATE TABLE IF NOT EXISTS holds (email TEXT PRIMARY KEY, until INTEGER NOT NULL)") &&
           exec("CREATE TABLE IF NOT EXISTS wrong_codes (email TEXT PRIMARY KEY, day INTEGER NOT NULL, count INTEGER NOT NULL)");
  }
  ~Store() {
    statements_.clear();
    sqlite3_close(db_);
  }
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db() { return db_; }

  std::optional<Account> account(const QString& email) {
    Statement s(statements_, "SELECT email, password_hash, confirmed, stage_name FROM accounts WHERE email = ?1");
    s.bind(1, email);
    if (!s.row()) return std::nullopt;
    return Account{s.text(0), s.isNull(1) ? QString() : s.text(1), s.integer(2) != 0, s.text(3)};
  }
  bool putAccount(const Account& a) {
    Statement s(statements_,
                "INSERT INTO accounts (email, password_hash, confirmed, stage_name, created) VALUES (?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(email) DO UPDATE SET password_hash = ?2, confirmed = ?3, stage_name = ?4");
    s.bind(1, a.email);
    if (a.passwordHash.isEmpty()) s.bindNull(2); else s.bind(2, a.passwordHash);
    s.bind(3, qint64(a.confirmed ? 1 : 0)).bind(4, a.stageName).bind(5, now());
    return s.run();
  }
  // The code just made for `email`, replacing the one before.
  std::optional<QString> newCode(const QString& email, const QString& purpose) {
    const QString code = randomCode();
    Statement s(statements_, "INSERT OR REPLACE INTO codes (email, code_hash, purpose, expires, tries, sent) VALUES (?1, ?2, ?3, ?4, 0, ?5)");
    s.bind(1, email).bind(2, codeDigest(email, code)).bind(3, purpose).bind(4, now() + kCodeSeconds).bind(5, now());
    if (!s.run()) return std::nullopt;
    return code;
  }
  // A sign-up waiting for its code: the password (hashed) and stage name it asked for, taken
  // only when that code comes back. An address has one at a time: while it waits, a sign-up with
  // its password changes nothing of it, and one with another password drops it (see
  // `Service::signup`).
  struct WaitingSignup {
    qint64 row = 0;
    QString codeHash;
    QString passwordHash;
    qint64 tries = 0;
  };
  // The address's waiting sign-up: the oldest one not yet expired (a database of an earlier
  // version may hold several).
  std::optional<WaitingSignup> waitingSignup(const QString& email) {
    Statement s(statements_,
                "SELECT rowid, code_hash, password_hash, tries FROM signups WHERE email = ?1 AND expires >= ?2 "
                "ORDER BY rowid LIMIT 1");
    s.bind(1, email).bind(2, now());
    if (!s.row()) return std::nullopt;
    return WaitingSignup{s.integer(0), s.text(1), s.text(2), s.integer(3)};
  }
  // A new waiting sign-up with a new code; the row it was stored in goes to `row`.
  std::optional<QString> newSignup(const QString& email, const QString& passwordHash, const QString& stageName, qint64& row) {
    const QString code = randomCode();
    Statement s(statements_,
                "INSERT INTO signups (email, code_hash, password_hash, stage_name, expires, tries, sent) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6)");
    s.bind(1, email).bind(2, codeDigest(email, code)).bind(3, passwordHash).bind(4, stageName).bind(5, now() + kCodeSeconds);
    s.bind(6, now());
    if (!s.run()) return std::nullopt;
    row = sqlite3_last_insert_rowid(db_);
    return code;
  }
  // The waiting sign-up `row` mailed again: its code is valid for the full time from now on. With
  // `freshCode` it gets that code in place of its own, with all its tries. Its password and stage
  // name stay, and any later sign-up of the address left by an earlier version goes.
  bool renewSignup(const QString& email, qint64 row, const std::optional<QString>& freshCode) {
    Statement s(statements_,
                freshCode ? "UPDATE signups SET expires = ?3, sent = ?4, code_hash = ?5, tries = 0 WHERE email = ?1 AND rowid = ?2"
                          : "UPDATE signups SET expires = ?3, sent = ?4 WHERE email = ?1 AND rowid = ?2");
    s.bind(1, email).bind(2, row).bind(3, now() + kCodeSeconds).bind(4, now());
    if (freshCode) s.bind(5, codeDigest(email, *freshCode));
    if (!s.run()) return false;
    Statement later(statements_, "DELETE FROM signups WHERE email = ?1 AND rowid > ?2");
    return later.bind(1, email).bind(2, row).run();
  }
  // Drops every sign-up of the address, with the codes mailed for them.
  bool dropSignups(const QString& email) {
    Statement s(statements_, "DELETE FROM signups WHERE email = ?1");
    return s.bind(1, email).run();
  }
  // Until when no sign-up of the address waits for its code, while that is still to come.
  std::optional<qint64> heldUntil(const QString& email) {
    Statement s(statements_, "SELECT until FROM holds WHERE email = ?1 AND until > ?2");
    s.bind(1, email).bind(2, now());
    if (!s.row()) return std::nullopt;
    return s.integer(0);
  }
  // No sign-up of the address waits for its code until a code's lifetime from now.
  bool hold(const QString& email) {
    Statement s(statements_, "INSERT INTO holds (email, until) VALUES (?1, ?2) ON CONFLICT(email) DO UPDATE SET until = max(until, ?2)");
    return s.bind(1, email).bind(2, now() + kCodeSeconds).run();
  }
  qint64 today() const { return now() / kDaySeconds; }
  // The wrong codes typed for the address today.
  int wrongCodesToday(const QString& email) {
    Statement s(statements_, "SELECT count FROM wrong_codes WHERE email = ?1 AND day = ?2");
    s.bind(1, email).bind(2, today());
    return s.row() ? int(s.integer(0)) : 0;
  }
  bool countWrongCode(const QString& email) {
    Statement s(statements_,
                "INSERT INTO wrong_codes (email, day, count) VALUES (?1, ?2, 1) ON CONFLICT(email) DO UPDATE SET "
                "count = CASE WHEN day = ?2 THEN count + 1 ELSE 1 END, day = ?2");
    return s.bind(1, email).bind(2, today()).run();
  }
  // Runs `work` in one transaction: all of it is kept, or none.
  template <class Work>
  bool transaction(Work&& work) {
    if (!exec("BEGIN IMMEDIATE")) return false;
    if (work() && exec("COMMIT")) return true;
    exec("ROLLBACK");
    return false;
  }
  struct Signup {
    QString passwordHash;
    QString stageName;
  };
  enum class CodeCheck { ok, wrong, none, exhausted };
  // Checks `code` against the address's waiting sign-ups; the sign-up it belongs to on success,
  // after which none of the address's sign-ups waits any longer. The tries count for all of them.
  CodeCheck checkSignup(const QString& email, const QString& code, Signup& signup) {
    Statement s(statements_, "SELECT code_hash, password_hash, stage_name, tries FROM signups WHERE email = ?1 AND expires >= ?2");
    s.bind(1, email).bind(2, now());
    const QByteArray given = codeDigest(email, code).toLatin1();
    bool any = false, matched = false;
    qint64 tries = 0;
    while (s.row()) {
      any = true;
      tries = std::max(tries, s.integer(3));
      if (!matched && sameSecret(s.text(0).toLatin1(), given)) {
        matched = true;
        signup = Signup{s.text(1), s.text(2)};
      }
    }
    if (!any) return CodeCheck::none;
    if (tries >= kCodeTries) return CodeCheck::exhausted;
    if (matched) {
      dropSignups(email);
      return CodeCheck::ok;
    }
    // The try and the day's count of wrong codes go together.
    transaction([&] {
      Statement bump(statements_, "UPDATE signups SET tries = tries + 1 WHERE email = ?1");
      return bump.bind(1, email).run() && countWrongCode(email);
    });
    return tries + 1 >= kCodeTries ? CodeCheck::exhausted : CodeCheck::wrong;
  }
  CodeCheck checkCode(const QString& email, const QString& code, const QString& purpose) {
    Statement s(statements_, "SELECT code_hash, purpose, expires, tries FROM codes WHERE email = ?1");
    s.bind(1, email);
    if (!s.row()) return CodeCheck::none;
    if (s.integer(2) < now()) return CodeCheck::none;
    if (s.integer(3) >= kCodeTries) return CodeCheck::exhausted;
    // A verification of the other kind is no try at this code.
    if (s.text(1) != purpose) return CodeCheck::wrong;
    if (sameSecret(s.text(0).toLatin1(), codeDigest(email, code).toLatin1())) {
      Statement del(statements_, "DELETE FROM codes WHERE email = ?1");
      del.bind(1, email).run();
      return CodeCheck::ok;
    }
    // The try and the day's count of wrong codes go together.
    transaction([&] {
      Statement bump(statements_, "UPDATE codes SET tries = tries + 1 WHERE email = ?1");
      return bump.bind(1, email).run() && countWrongCode(email);
    });
    // The wrong code that uses up the last try already tells that the code is gone.
    return s.integer(3) + 1 >= kCodeTries ? CodeCheck::exhausted : CodeCheck::wrong;
  }
  QString newToken(const QString& kind, const QString& email, qint64 seconds) {
    const QString token = randomToken();
    Statement s(statements_, "INSERT INTO tokens (token_hash, kind, email, expires) VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, digest(token)).bind(2, kind).bind(3, email).bind(4, now() + seconds);
    return s.run() ? token : QString();
  }
  std::optional<QString> tokenOwner(const QString& token, const QString& kind) {
    Statement s(statements_, "SELECT email FROM tokens WHERE token_hash = ?1 AND kind = ?2 AND expires >= ?3");
    s.bind(1, digest(token)).bind(2, kind).bind(3, now());
    if (!s.row()) return std::nullopt;
    return s.text(0);
  }
  void dropToken(const QString& token) {
    Statement s(statements_, "DELETE FROM tokens WHERE token_hash = ?1");
    s.bind(1, digest(token)).run();
  }
  void dropExpired() {
    Statement t(statements_, "DELETE FROM tokens WHERE expires < ?1");
    t.bind(1, now()).run();
    Statement c(statements_, "DELETE FROM codes WHERE expires < ?1");
    c.bind(1, now()).run();
    Statement u(statements_, "DELETE FROM signups WHERE expires < ?1");
    u.bind(1, now()).run();
    Statement h(statements_, "DELETE FROM holds WHERE until <= ?1");
    h.bind(1, now()).run();
    Statement w(statements_, "DELETE FROM wrong_codes WHERE day < ?1");
    w.bind(1, today()).run();
  }

 private:
  std::function<qint64()> clockMs_;
  sqlite3* db_ = nullptr;
  StatementCache statements_{db_};
};

Response json(int status, const QVariant& value) { return {status, encodeJsonCompact(value)}; }
Response problem(int status, const QString& code, const QString& text) {
  return json(status, QVariantMap{{QStringLiteral("error"), code.isEmpty() ? text : code},
                                  {QStringLiteral("error_description"), text},
                                  {QStringLiteral("msg"), text}});
}
// For the code mail, whose client shows "error" itself.
Response mailProblem(int status, const QString& text) { return json(status, QVariantMap{{QStringLiteral("error"), text}}); }

QByteArray bytesOf(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

// The code mails of the last minute, counted in all and per address (in memory: a restart
// forgets them, and the service starts with the app). Only mails sent count, never refusals.// The code mails of the last minute, counted in all and per address (in memory: a restart
// forgets them, and the service starts with the app). Only mails sent count, never refusals.
class MailLimiter {
 public:
  MailLimiter(const Limits& limits, std::function<qint64()> clockMs) : limits_(limits), clockMs_(std::move(clockMs)) {}
  // Why a mail to `email` may not go now; empty when it may.
  QString refusal(const QString& email) {
    prune();
    const auto it = byAddress_.find(email);
    if (it != byAddress_.end() && !it->second.empty()) {
      if (clockMs_() - it->second.back() < qint64(limits_.addressMailGapSeconds) * 1000)
        return QStringLiteral("Wait a few seconds before asking for another code.");
      if (qsizetype(it->second.size()) >= limits_.addressMailsPerMinute)
        return QStringLiteral("Too many codes for this address; try again in a minute.");
    }
    if (qsizetype(all_.size()) >= limits_.mailsPerMinute)
      return QStringLiteral("Too many codes were asked for just now; try again in a minute.");
    return {};
  }
  void sent(const QString& email) {
    all_.push_back(clockMs_());
    byAddress_[email].push_back(clockMs_());
  }

 private:
  void prune() {
    const qint64 since = clockMs_() - 60000;
    while (!all_.empty() && all_.front() <= since) all_.pop_front();
    for (auto it = byAddress_.begin(); it != byAddress_.end();) {
      while (!it->second.empty() && it->second.front() <= since) it->second.pop_front();
      it = it->second.empty() ? byAddress_.erase(it) : std::next(it);
    }
  }

  const Limits& limits_;
  std::function<qint64()> clockMs_;
  std::deque<qint64> all_;
  std::map<QString, std::deque<qint64>> byAddress_;
};

}  // namespace

struct AccountBackend::Impl {
  Impl(const QString& databasePath, QByteArray anonKey, const Limits& limits, AccountHooks hooks)
      : hooks_(std::move(hooks)), store_(hooks_.clockMs), anonKey_(std::move(anonKey)), limits_(limits),
        mails_(limits_, hooks_.clockMs) {
    if (!store_.open(databasePath)) return;
    // What a password sign-in of an address without a password, and a sign-up of an address where
    // none waits, check against: the same work.
    unknownPasswordHash_ = hashPassword(randomToken());
  }

  qint64 now() const { return store_.now(); }
  QString hashPassword(const QString& password) const { return hooks_.hashPassword(password); }
  bool passwordMatches(const QString& password, const QString& stored) const { return hooks_.passwordMatches(password, stored); }

  void dropExpired() {
    store_.dropExpired();
    std::erase_if(signupCodes_, [this](const auto& entry) { return entry.second.expires < now(); });
  }

  bool keyOk(const AccountRequest& r) const { return !anonKey_.isEmpty() && sameSecret(bytesOf(r.header("apikey")), anonKey_); }

  // The body as a JSON object, or the problem with it.
  std::optional<QVariantMap> object(const AccountRequest& r, Response& failure) const {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytesOf(r.body));
    if (utf8.hasError()) {
      failure = problem(400, QStringLiteral("invalid_utf8"), QStringLiteral("Request body is not valid UTF-8."));
      return std::nullopt;
    }
    const std::optional<QVariant> value = decodeJsonDocument(text.toUtf8());
    if (!value || value->typeId() != QMetaType::QVariantMap) {
      failure = problem(400, QStringLiteral("invalid_json"), QStringLiteral("Request body must be a JSON object."));
      return std::nullopt;
    }
    return value->toMap();
  }

  static std::optional<QString> emailOf(const QVariantMap& body) {
    const QVariant v = body.value(QStringLiteral("email"));
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    const QString email = v.toString().trimmed().toLower();
    if (email.size() > 254 || email.count(QLatin1Char('@')) != 1 || email.startsWith(QLatin1Char('@')) ||
        email.endsWith(QLatin1Char('@')))
      return std::nullopt;
    for (const QChar c : email)
      if (c.isSpace() || c.category() == QChar::Other_Control) return std::nullopt;
    return email;
  }

  static QString textOf(const QVariantMap& body, const char* key) {
    const QVariant v = body.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
  }

  void mail(const QString& email, const QString& subject, const QString& text) {
    mails_.sent(email);
    hooks_.deliver(email, subject, text);
  }

  Response session(const QString& email) {
    const QString access = store_.newToken(QStringLiteral("access"), email, kAccessSeconds);
    const QString refresh = store_.newToken(QStringLiteral("refresh"), email, kRefreshSeconds);
    if (access.isEmpty() || refresh.isEmpty()) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    return json(200, QVariantMap{{QStringLiteral("access_token"), access},
                                 {QStringLiteral("refresh_token"), refresh},
                                 {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                 {QStringLiteral("expires_in"), kAccessSeconds},
                                 {QStringLiteral("user"), QVariantMap{{QStringLiteral("email"), email}}}});
  }

  // A code that signs in. It ends a sign-up waiting for the address, and no sign-up of the
  // address waits for its code for the code's lifetime, whether or not the code can still be
  // used: both codes reach the same mailbox, and the client types a code first as a sign-in code
  // and then as a sign-up's, so the owner typing the wrong one of the two would confirm a
  // stranger's sign-up and its password. The code's mail says so.
  Response sendCode(const QString& email, const QString& purpose, const QString& subject) {
    if (const QString refused = mails_.refusal(email); !refused.isEmpty()) return mailProblem(429, refused);
    const bool ended = store_.waitingSignup(email).has_value();
    std::optional<QString> code;
    if (!store_.transaction([&] {
          return store_.dropSignups(email) && store_.hold(email) && (code = store_.newCode(email, purpose)).has_value();
        }))
      return mailProblem(500, QStringLiteral("The account store failed."));
    signupCodes_.erase(email);
    QString text = QStringLiteral("Your KavrelDJ code is %1. It is valid for 10 minutes.").arg(*code) + codesRefused(email);
    if (ended)
      text += QStringLiteral("\n\nA sign-up waiting for this address was ended when this code was asked for: the verification "
                             "code mailed for it no longer works, and no account gets the password it chose. If that sign-up "
                             "was yours, sign in with this code (the account then has no password; sign in with an e-mail code "
                             "each time), or leave this code unused and sign up again after %1, when it has expired.")
                  .arg(utcTime(now() + kCodeSeconds));
    mail(email, subject, text);
    return json(200, QVariantMap{{QStringLiteral("ok"), true}});
  }

  // Why a code mailed now does not sign in, said in its mail: too many wrong codes for the address
  // today. Empty while codes sign in.
  QString codesRefused(const QString& email) {
    if (store_.wrongCodesToday(email) < kDailyWrongCodes) return {};
    return QStringLiteral("\n\nToo many wrong codes were typed for this address today, so no code signs in to it before %1, "
                          "this one included. Sign in with your password meanwhile, or ask for a new code after that.")
        .arg(utcTime((store_.today() + 1) * kDaySeconds));
  }

  static QString utcTime(qint64 secs) {
    return QDateTime::fromSecsSinceEpoch(secs).toUTC().toString(QStringLiteral("HH:mm:ss 'UTC'"));
  }

  Response handle(const AccountRequest& r) {
    const bool post = r.method == "POST";
    const std::string& path = r.path;
    const bool known = path == "/api/auth/otp/send" || path == "/auth/v1/signup" || path == "/auth/v1/verify" ||
                       path == "/auth/v1/token" || path == "/auth/v1/recover" || path == "/rest/v1/profiles";
    if (!known) return problem(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
    if (path == "/rest/v1/profiles") {
      if (r.method != "GET") return problem(405, QStringLiteral("method"), QStringLiteral("Use GET."));
      return profile(r);
    }
    if (!post) return problem(405, QStringLiteral("method"), QStringLiteral("Use POST."));
    Response failure;
    if (path == "/api/auth/otp/send") {
      const std::optional<QVariantMap> body = object(r, failure);
      if (!body) return mailProblem(failure.status, QStringLiteral("Send the e-mail address as JSON."));
      const std::optional<QString> email = emailOf(*body);
      if (!email) return mailProblem(400, QStringLiteral("Enter a valid email address first."));
      // The account is made when the code comes back (`verify`), not for every address asked.
      return sendCode(*email, QStringLiteral("magiclink"), QStringLiteral("Your KavrelDJ sign-in code"));
    }
    if (!keyOk(r)) return json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    const std::optional<QVariantMap> body = object(r, failure);
    if (!body) return failure;
    const std::optional<QString> email = emailOf(*body);
    if (path == "/auth/v1/signup") return signup(*body, email);
    if (path == "/auth/v1/verify") return verify(*body, email);
    if (path == "/auth/v1/recover") {
      if (!email) return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Enter a valid email address."));
      // The same answer whether or not the account exists, and whether or not a mail went out.
      if (store_.account(*email))
        (void)sendCode(*email, QStringLiteral("magiclink"), QStringLiteral("Reset your KavrelDJ password"));
      return json(200, QVariantMap());
    }
    const std::string grant = r.queryValue("grant_type");
    if (grant == "password") return passwordGrant(*body, email);
    if (grant == "refresh_token") return refreshGrant(*body);
    return problem(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant type."));
  }

  // A sign-up makes nothing yet: its password and stage name wait beside the code mailed for it,
  // and the account is made (or an unconfirmed one takes them) when that code comes back. A code
  // shows only that its reader has the mailbox, not which request they made, so a sign-up waits
  // only while it is the one request of the address within a code's lifetime:
  //  - a sign-up again with the waiting one's password (a retry) is the same sign-up: it changes
  //    nothing of it and mails its code again (within the mail limits);
  //  - a sign-up with another password ends the waiting one and waits itself neither, and so does
  //    every sign-up of the address until a code's lifetime after the last of them, and after the
  //    last sign-in code asked for the address (`sendCode`), used up or not. Each is told in one
  //    mail to the address.
  // Wrong codes use up the waiting sign-up's tries but never end it, and a sign-in code can be
  // asked for at any time: the owner can always sign in.
  // Every sign-up gets the same answer whatever waited, and the same work: its password is hashed
  // and checked against the waiting sign-up's hash, or against a stand-in where none waits.
  Response signup(const QVariantMap& body, const std::optional<QString>& email) {
    if (!email) return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Enter a valid email address."));
    const QString password = textOf(body, "password");
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
      return problem(400, QStringLiteral("weak_password"), QStringLiteral("Password should be 8 to 1024 characters."));
    QString stage;
    const QVariant data = body.value(QStringLiteral("data"));
    if (data.typeId() == QMetaType::QVariantMap) stage = data.toMap().value(QStringLiteral("stage_name")).toString().trimmed().left(80);
    const std::optional<Account> existing = store_.account(*email);
    if (existing && existing->confirmed)
      return problem(400, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
    if (const QString refused = mails_.refusal(*email); !refused.isEmpty())
      return problem(429, QStringLiteral("over_email_send_rate_limit"), refused);
    const QString hash = hashPassword(password);
    if (hash.isEmpty()) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    const std::optional<Store::WaitingSignup> waiting = store_.waitingSignup(*email);
    const bool held = store_.heldUntil(*email).has_value();
    const bool retry = passwordMatches(password, waiting ? waiting->passwordHash : unknownPasswordHash_) && waiting;
    const Response answer = json(200, QVariantMap{{QStringLiteral("email"), *email}});
    if (held || (waiting && !retry)) {
      if (!store_.transaction([&] { return store_.dropSignups(*email) && store_.hold(*email); }))
        return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
      signupCodes_.erase(*email);
      const QString after = utcTime(now() + kCodeSeconds);
      mail(*email, QStringLiteral("Your KavrelDJ account was not created"),
           waiting ? QStringLiteral("Two sign-ups with different passwords were asked for this address, so neither was made, and no "
                                    "code mailed for them works. If one of them was yours, sign in with an e-mail code (the "
                                    "account then has no password; sign in with an e-mail code each time), or sign up again after "
                                    "%1: no sign-up of this address is made before then.")
                         .arg(after)
                   : QStringLiteral("A sign-up was asked for this address within 10 minutes of another sign-up or of a sign-in "
                                    "code mailed to it, so it was not made, and no code was mailed for it. If you asked for a "
                                    "sign-in code, sign in with it. If the sign-up was yours, sign in with an e-mail code (the "
                                    "account then has no password; sign in with an e-mail code each time), or sign up again "
                                    "after %1, when 10 minutes have passed without another sign-up or code.")
                         .arg(after));
      return answer;
    }
    std::optional<QString> code;
    qint64 row = 0;
    if (waiting) {
      row = waiting->row;
      // Its code again while it can still be used; a fresh one when its tries are used up or the
      // code was made before this service started (only its digest is stored).
      const auto known = signupCodes_.find(*email);
      const bool reusable = known != signupCodes_.end() && known->second.row == row && waiting->tries < kCodeTries &&
                            sameSecret(codeDigest(*email, known->second.code).toLatin1(), waiting->codeHash.toLatin1());
      code = reusable ? known->second.code : randomCode();
      if (!store_.renewSignup(*email, row, reusable ? std::nullopt : code)) code.reset();
    } else {
      code = store_.newSignup(*email, hash, stage, row);
    }
    if (!code) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    signupCodes_[*email] = PendingCode{row, *code, now() + kCodeSeconds};
    mail(*email, QStringLiteral("Confirm your KavrelDJ account"),
         QStringLiteral("Your KavrelDJ verification code is %1. It is valid for 10 minutes.").arg(*code) + codesRefused(*email) +
             QStringLiteral("\n\nIf you did not ask for a KavrelDJ account, ignore this mail and do not type this code anywhere: "
                            "it would make the account with the password of whoever asked for it."));
    return answer;
  }

  // A code typed for the address: a sign-in code, or a waiting sign-up's. Past the day's wrong
  // codes of the address, every code answers as an expired one until the day ends; only codes
  // checked against a live one count as wrong, so the client's sign-in try of a sign-up's code
  // (none live then) does not.
  Response verify(const QVariantMap& body, const std::optional<QString>& email) {
    const QString type = textOf(body, "type");
    const QString code = textOf(body, "token").trimmed();
    if (!email || (type != QLatin1String("magiclink") && type != QLatin1String("email")))
      return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Send type, email and token."));
    const Response expired = problem(400, QStringLiteral("otp_expired"), QStringLiteral("Invalid or expired code"));
    if (store_.wrongCodesToday(*email) >= kDailyWrongCodes) return expired;
    Store::Signup signup;
    Store::CodeCheck check = type == QLatin1String("email") ? store_.checkSignup(*email, code, signup) : Store::CodeCheck::none;
    const bool signedUp = check == Store::CodeCheck::ok;
    if (signedUp) signupCodes_.erase(*email);
    // A code sign-in, or the confirmation code of a sign-up made before sign-ups waited apart.
    if (check == Store::CodeCheck::none) check = store_.checkCode(*email, code, type);
    switch (check) {
      case Store::CodeCheck::ok: break;
      case Store::CodeCheck::exhausted:
        return problem(400, QStringLiteral("otp_disabled"), QStringLiteral("Too many wrong codes; request a new code."));
      case Store::CodeCheck::none:
      case Store::CodeCheck::wrong: return expired;
    }
    std::optional<Account> account = store_.account(*email);
    if (!account) account = Account{*email, {}, false, {}};
    account->confirmed = true;
    if (signedUp) {
      account->passwordHash = signup.passwordHash;
      if (!signup.stageName.isEmpty()) account->stageName = signup.stageName;
    }
    if (!store_.putAccount(*account)) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    return session(*email);
  }

  Response passwordGrant(const QVariantMap& body, const std::optional<QString>& email) {
    const QString password = textOf(body, "password");
    if (password.size() > kPasswordMax)
      return problem(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid login credentials"));
    const std::optional<Account> account = email ? store_.account(*email) : std::nullopt;
    // An unconfirmed address answers for its waiting sign-up's password. Whatever the address, one
    // hash is checked, so the time taken does not tell which addresses have accounts.
    QString stored = account ? account->passwordHash : QString();
    if (stored.isEmpty() && email && !(account && account->confirmed))
      if (const std::optional<Store::WaitingSignup> waiting = store_.waitingSignup(*email)) stored = waiting->passwordHash;
    const bool matches = passwordMatches(password, stored.isEmpty() ? unknownPasswordHash_ : stored) && !stored.isEmpty();
    if (!matches) return problem(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid login credentials"));
    if (!account || !account->confirmed || account->passwordHash != stored)
      return problem(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    return session(*email);
  }

  Response refreshGrant(const QVariantMap& body) {
    const QString token = textOf(body, "refresh_token");
    const std::optional<QString> owner = token.isEmpty() ? std::nullopt : store_.tokenOwner(token, QStringLiteral("refresh"));
    if (!owner) return problem(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid Refresh Token"));
    // Each refresh token serves once.
    store_.dropToken(token);
    return session(*owner);
  }

  Response profile(const AccountRequest& r) {
    if (!keyOk(r)) return json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    if (r.header("accept-profile") != "kavreldj")
      return json(406, QVariantMap{{QStringLiteral("message"), QStringLiteral("The schema must be kavreldj")}});
    const QByteArray auth = bytesOf(r.header("authorization"));
    const std::optional<QString> owner =
        auth.startsWith("Bearer ") ? store_.tokenOwner(QString::fromLatin1(auth.mid(7)), QStringLiteral("access")) : std::nullopt;
    if (!owner) return json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid or expired token")}});
    const std::optional<Account> account = store_.account(*owner);
    if (!account || account->stageName.isEmpty()) return json(200, QVariantList());
    return json(200, QVariantList{QVariantMap{{QStringLiteral("stage_name"), account->stageName}}});
  }

  AccountHooks hooks_;
  Store store_;
  QByteArray anonKey_;
  Limits limits_;
  MailLimiter mails_;
  QString unknownPasswordHash_;
  // The code of each address's waiting sign-up, so that a later sign-up can mail it again. Held
  // in memory only: the database keeps codes as digests.
  struct PendingCode {
    qint64 row = 0;
    QString code;
    qint64 expires = 0;
  };
  std::map<QString, PendingCode> signupCodes_;
};

AccountBackend::AccountBackend(const QString& databasePath, QByteArray anonKey, const AccountLimits& limits, AccountHooks hooks)
    : impl_(std::make_unique<Impl>(databasePath, std::move(anonKey), limits, std::move(hooks))) {}
AccountBackend::~AccountBackend() = default;
bool AccountBackend::ready() const { return !impl_->unknownPasswordHash_.isEmpty(); }
AccountResponse AccountBackend::handle(const AccountRequest& request) { return impl_->handle(request); }
void AccountBackend::dropExpired() { impl_->dropExpired(); }

AccountHooks AccountHooks::real(const QString& outboxPath) {
  AccountHooks hooks;
  hooks.clockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
  hooks.hashPassword = scryptHash;
  hooks.passwordMatches = scryptMatches;
  hooks.deliver = [outboxPath](const QString& to, const QString& subject, const QString& text) {
    const QString message = QStringLiteral("To: %1\nSubject: %2\nDate: %3\n\n%4\n\n")
                                .arg(to, subject, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), text);
    QFile outbox(outboxPath);
    if (outbox.open(QIODevice::Append | QIODevice::Text)) {
      outbox.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      outbox.write(message.toUtf8());
    }
    std::fputs(qPrintable(QStringLiteral("mail to %1: %2: %3\n").arg(to, subject, text)), stdout);
    std::fflush(stdout);
  };
  return hooks;
}

}  // namespace kavrel::account_service
