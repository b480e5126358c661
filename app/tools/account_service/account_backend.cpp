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
#include <vector>

#include "state/stores/json_text.h"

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

// Whom a token serves, and how its session was opened: "code", "password", or empty for one a
// refresh made.
struct TokenOwner {
  QString email;
  QString via;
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
                "expires INTEGER NOT NULL, via TEXT NOT NULL DEFAULT '')") &&
           exec("CREATE TABLE IF NOT EXISTS wrong_codes (email TEXT PRIMARY KEY, day INTEGER NOT NULL, count INTEGER NOT NULL)") &&
           upgrade();
  }
  ~Store() {
    statements_.clear();
    sqlite3_close(db_);
  }
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  std::optional<Account> account(const QString& email) {
    Statement s(statements_, "SELECT email, password_hash, confirmed, stage_name FROM accounts WHERE email = ?1");
    s.bind(1, email);
    if (!s.row()) return std::nullopt;
    return Account{s.text(0), s.isNull(1) ? QString() : s.text(1), s.integer(2) != 0, s.text(3)};
  }
  // The address is confirmed: its account is made, without a password or stage name, or marked
  // confirmed. One confirmed before keeps its password and stage name; one an earlier version
  // made unconfirmed, with what its sign-up asked for, keeps neither.
  bool confirm(const QString& email) {
    Statement s(statements_,
                "INSERT INTO accounts (email, password_hash, confirmed, stage_name, created) VALUES (?1, NULL, 1, '', ?2) "
                "ON CONFLICT(email) DO UPDATE SET password_hash = CASE WHEN confirmed = 1 THEN password_hash END, "
                "stage_name = CASE WHEN confirmed = 1 THEN stage_name ELSE '' END, confirmed = 1");
    return s.bind(1, email).bind(2, now()).run();
  }
  // Of a confirmed account only.
  bool setPassword(const QString& email, const QString& hash) {
    Statement s(statements_, "UPDATE accounts SET password_hash = ?2 WHERE email = ?1 AND confirmed = 1");
    return s.bind(1, email).bind(2, hash).run() && sqlite3_changes(db_) == 1;
  }
  bool setStageName(const QString& email, const QString& name) {
    Statement s(statements_, "UPDATE accounts SET stage_name = ?2 WHERE email = ?1 AND confirmed = 1");
    return s.bind(1, email).bind(2, name).run() && sqlite3_changes(db_) == 1;
  }

  // The address's code while it can be used: the one mailed last, until its expiry second has
  // passed.
  struct Code {
    QString hash;
    qint64 tries = 0;
  };
  std::optional<Code> liveCode(const QString& email) {
    Statement s(statements_, "SELECT code_hash, tries FROM codes WHERE email = ?1 AND expires >= ?2");
    s.bind(1, email).bind(2, now());
    if (!s.row()) return std::nullopt;
    return Code{s.text(0), s.integer(1)};
  }
  // The code just made for `email`, replacing the one before. `purpose` is the verification
  // type it answers to.
  std::optional<QString> newCode(const QString& email, const QString& purpose) {
    const QString code = randomCode();
    Statement s(statements_, "INSERT OR REPLACE INTO codes (email, code_hash, purpose, expires, tries, sent) VALUES (?1, ?2, ?3, ?4, 0, ?5)");
    s.bind(1, email).bind(2, codeDigest(email, code)).bind(3, purpose).bind(4, now() + kCodeSeconds).bind(5, now());
    if (!s.run()) return std::nullopt;
    return code;
  }
  // The address's code mailed again: valid for the full time from now on, with the tries it has left.
  bool renewCode(const QString& email) {
    Statement s(statements_, "UPDATE codes SET expires = ?2, sent = ?3 WHERE email = ?1");
    return s.bind(1, email).bind(2, now() + kCodeSeconds).bind(3, now()).run();
  }
  enum class CodeCheck { ok, wrong, none, exhausted };
  CodeCheck checkCode(const QString& email, const QString& code, const QString& purpose) {
    Statement s(statements_, "SELECT code_hash, purpose, expires, tries FROM codes WHERE email = ?1");
    s.bind(1, email);
    if (!s.row()) return CodeCheck::none;
    if (s.integer(2) < now()) return CodeCheck::none;
    if (s.integer(3) >= kCodeTries) return CodeCheck::exhausted;
    // A verification of the other kind is no try at this code: the client tries each code as
    // both kinds.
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

  QString newToken(const QString& kind, const QString& email, qint64 seconds, const QString& via) {
    const QString token = randomToken();
    Statement s(statements_, "INSERT INTO tokens (token_hash, kind, email, expires, via) VALUES (?1, ?2, ?3, ?4, ?5)");
    s.bind(1, digest(token)).bind(2, kind).bind(3, email).bind(4, now() + seconds).bind(5, via);
    return s.run() ? token : QString();
  }
  std::optional<TokenOwner> tokenOwner(const QString& token, const QString& kind) {
    Statement s(statements_, "SELECT email, via FROM tokens WHERE token_hash = ?1 AND kind = ?2 AND expires >= ?3");
    s.bind(1, digest(token)).bind(2, kind).bind(3, now());
    if (!s.row()) return std::nullopt;
    return TokenOwner{s.text(0), s.text(1)};
  }
  void dropToken(const QString& token) {
    Statement s(statements_, "DELETE FROM tokens WHERE token_hash = ?1");
    s.bind(1, digest(token)).run();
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

  // Runs `work` in one transaction (inside a trial mark, a savepoint of it): all of it is kept,
  // or none.
  template <class Work>
  bool transaction(Work&& work) {
    const bool outer = sqlite3_get_autocommit(db_) != 0;
    if (!exec(outer ? "BEGIN IMMEDIATE" : "SAVEPOINT work")) return false;
    if (work() && exec(outer ? "COMMIT" : "RELEASE work")) return true;
    if (outer) {
      exec("ROLLBACK");
    } else {
      exec("ROLLBACK TO work");
      exec("RELEASE work");
    }
    return false;
  }
  // Trial marks (`AccountBackend::mark`): savepoints around everything after them.
  bool mark() { return exec("SAVEPOINT trial"); }
  bool undo() { return exec("ROLLBACK TO trial"); }
  bool release() { return exec("RELEASE trial"); }

  void dropExpired() {
    Statement t(statements_, "DELETE FROM tokens WHERE expires < ?1");
    t.bind(1, now()).run();
    Statement c(statements_, "DELETE FROM codes WHERE expires < ?1");
    c.bind(1, now()).run();
    Statement w(statements_, "DELETE FROM wrong_codes WHERE day < ?1");
    w.bind(1, today()).run();
  }

 private:
  // A store an earlier version wrote: its sign-ups that waited for their codes become codes of
  // their addresses that confirm and sign in, nothing more (the passwords and stage names they
  // asked for are dropped with them), and tokens from before say nothing of how their session
  // was opened.
  bool upgrade() {
    bool hasVia = false, hasSignups = false;
    {
      sqlite3_stmt* probe = nullptr;
      hasVia = sqlite3_prepare_v2(db_, "SELECT via FROM tokens LIMIT 0", -1, &probe, nullptr) == SQLITE_OK;
      sqlite3_finalize(probe);
      probe = nullptr;
      hasSignups = sqlite3_prepare_v2(db_, "SELECT email FROM signups LIMIT 0", -1, &probe, nullptr) == SQLITE_OK;
      sqlite3_finalize(probe);
    }
    if (hasVia && !hasSignups) return exec("DROP TABLE IF EXISTS holds");
    return transaction([&] {
      if (!hasVia && !exec("ALTER TABLE tokens ADD COLUMN via TEXT NOT NULL DEFAULT ''")) return false;
      if (hasSignups) {
        Statement s(statements_,
                    "INSERT OR IGNORE INTO codes (email, code_hash, purpose, expires, tries, sent) "
                    "SELECT email, code_hash, 'email', expires, tries, sent FROM signups WHERE expires >= ?1 ORDER BY rowid");
        if (!s.bind(1, now()).run()) return false;
      }
      return exec("DROP TABLE IF EXISTS signups") && exec("DROP TABLE IF EXISTS holds");
    });
  }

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

// The mails of the last minute, counted in all and per address (in memory: a restart forgets
// them, and the service starts with the app). Only mails sent count, never refusals. An address's
// code requests wait for its own code requests alone: a mail a sign-up caused never makes them
// wait, and sign-ups mail an address at most once a minute.
class MailLimiter {
 public:
  struct Counts {
    std::deque<qint64> all;
    std::map<QString, std::deque<qint64>> codes;
    std::map<QString, qint64> signUps;
  };

  MailLimiter(const Limits& limits, std::function<qint64()> clockMs) : limits_(limits), clockMs_(std::move(clockMs)) {}
  // Why a code requested for `email` may not be mailed now; empty when it may.
  QString codeRefusal(const QString& email) {
    prune();
    const auto it = counts_.codes.find(email);
    if (it != counts_.codes.end() && !it->second.empty()) {
      if (clockMs_() - it->second.back() < qint64(limits_.addressMailGapSeconds) * 1000)
        return QStringLiteral("Wait a few seconds before asking for another code.");
      if (qsizetype(it->second.size()) >= limits_.addressMailsPerMinute)
        return QStringLiteral("Too many codes for this address; try again in a minute.");
    }
    return allRefusal();
  }
  // Why no mail at all may go now; empty when one may.
  QString allRefusal() {
    prune();
    if (qsizetype(counts_.all.size()) >= limits_.mailsPerMinute)
      return QStringLiteral("Too many codes were asked for just now; try again in a minute.");
    return {};
  }
  // Whether a sign-up mailed `email` within the last minute.
  bool signUpMailedLately(const QString& email) {
    prune();
    return counts_.signUps.count(email) > 0;
  }
  void sentCode(const QString& email) {
    counts_.all.push_back(clockMs_());
    counts_.codes[email].push_back(clockMs_());
  }
  void sentSignUp(const QString& email) {
    counts_.all.push_back(clockMs_());
    counts_.signUps[email] = clockMs_();
  }
  const Counts& counts() const { return counts_; }
  void restore(const Counts& counts) { counts_ = counts; }

 private:
  void prune() {
    const qint64 since = clockMs_() - 60000;
    while (!counts_.all.empty() && counts_.all.front() <= since) counts_.all.pop_front();
    for (auto it = counts_.codes.begin(); it != counts_.codes.end();) {
      while (!it->second.empty() && it->second.front() <= since) it->second.pop_front();
      it = it->second.empty() ? counts_.codes.erase(it) : std::next(it);
    }
    std::erase_if(counts_.signUps, [since](const auto& entry) { return entry.second <= since; });
  }

  const Limits& limits_;
  std::function<qint64()> clockMs_;
  Counts counts_;
};

}  // namespace

struct AccountBackend::Impl {
  Impl(const QString& databasePath, QByteArray anonKey, const Limits& limits, AccountHooks hooks)
      : hooks_(std::move(hooks)), store_(hooks_.clockMs), anonKey_(std::move(anonKey)), limits_(limits),
        mails_(limits_, hooks_.clockMs) {
    if (!store_.open(databasePath)) return;
    // What a password sign-in of an address without a password, and every sign-up, check
    // against: the same work.
    unknownPasswordHash_ = hashPassword(randomToken());
  }

  qint64 now() const { return store_.now(); }
  QString hashPassword(const QString& password) const { return hooks_.hashPassword(password); }
  bool passwordMatches(const QString& password, const QString& stored) const { return hooks_.passwordMatches(password, stored); }

  void dropExpired() {
    store_.dropExpired();
    std::erase_if(liveCodes_, [this](const auto& entry) { return !store_.liveCode(entry.first); });
  }

  struct Mark {
    MailLimiter::Counts mails;
    std::map<QString, QString> liveCodes;
  };
  void mark() {
    if (store_.mark()) marks_.push_back({mails_.counts(), liveCodes_});
  }
  void undo() {
    if (marks_.empty() || !store_.undo()) return;
    mails_.restore(marks_.back().mails);
    liveCodes_ = marks_.back().liveCodes;
  }
  void release() {
    if (!marks_.empty() && store_.release()) marks_.pop_back();
  }

  bool keyOk(const AccountRequest& r) const { return !anonKey_.isEmpty() && sameSecret(bytesOf(r.header("apikey")), anonKey_); }

  // The owner of the bearer access token the request carries.
  std::optional<TokenOwner> bearer(const AccountRequest& r) {
    const QByteArray auth = bytesOf(r.header("authorization"));
    if (!auth.startsWith("Bearer ")) return std::nullopt;
    return store_.tokenOwner(QString::fromLatin1(auth.mid(7)), QStringLiteral("access"));
  }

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

  // A session's reply. Its `user` says whether the account has a password, so that a client
  // signed in by a code with nothing of its own to set can tell the DJ that it has none.
  Response session(const QString& email, const QString& via) {
    const QString access = store_.newToken(QStringLiteral("access"), email, kAccessSeconds, via);
    const QString refresh = store_.newToken(QStringLiteral("refresh"), email, kRefreshSeconds, QString());
    if (access.isEmpty() || refresh.isEmpty()) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    const std::optional<Account> account = store_.account(email);
    const bool hasPassword = account && !account->passwordHash.isEmpty();
    // The keys of the reply's objects go in sorted order: `has_password` follows `email`.
    return json(200, QVariantMap{{QStringLiteral("access_token"), access},
                                 {QStringLiteral("refresh_token"), refresh},
                                 {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                 {QStringLiteral("expires_in"), kAccessSeconds},
                                 {QStringLiteral("user"), QVariantMap{{QStringLiteral("email"), email},
                                                                      {QStringLiteral("has_password"), hasPassword}}}});
  }

  // A code asked for the address (a sign-in code, or a password reset's): a new one, replacing
  // the one before, within the address's own code mail limits.
  Response sendCode(const QString& email, const QString& subject) {
    if (const QString refused = mails_.codeRefusal(email); !refused.isEmpty()) return mailProblem(429, refused);
    const std::optional<QString> code = store_.newCode(email, QStringLiteral("magiclink"));
    if (!code) return mailProblem(500, QStringLiteral("The account store failed."));
    liveCodes_[email] = *code;
    mails_.sentCode(email);
    hooks_.deliver(email, subject, QStringLiteral("Your KavrelDJ code is %1. It is valid for 10 minutes.").arg(*code) + codesRefused(email));
    return json(200, QVariantMap{{QStringLiteral("ok"), true}});
  }

  // Why a code mailed now does not sign in, said in its mail: too many wrong codes for the address
  // today. Empty while codes sign in. An account with a password is pointed to it; otherwise only
  // the time is given, since "Forgot password" mails a code too.
  QString codesRefused(const QString& email) {
    if (store_.wrongCodesToday(email) < kDailyWrongCodes) return {};
    const QString until = utcTime((store_.today() + 1) * kDaySeconds);
    const std::optional<Account> account = store_.account(email);
    const QString what = QStringLiteral("\n\nToo many wrong codes were typed for this address today, so no code signs in to it before "
                                        "%1, this one included.")
                             .arg(until);
    if (account && account->confirmed && !account->passwordHash.isEmpty())
      return what + QStringLiteral(" Sign in with your password meanwhile, or ask for a new code after that.");
    return what + QStringLiteral(" Ask for a new code after %1.").arg(until);
  }

  static QString utcTime(qint64 secs) {
    return QDateTime::fromSecsSinceEpoch(secs).toUTC().toString(QStringLiteral("HH:mm:ss 'UTC'"));
  }

  Response handle(const AccountRequest& r) {
    const std::string& path = r.path;
    const bool known = path == "/api/auth/otp/send" || path == "/auth/v1/signup" || path == "/auth/v1/verify" ||
                       path == "/auth/v1/token" || path == "/auth/v1/recover" || path == "/auth/v1/user" ||
                       path == "/rest/v1/profiles";
    if (!known) return problem(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
    if (path == "/rest/v1/profiles") {
      if (r.method == "GET") return profile(r);
      if (r.method == "POST") return writeProfile(r);
      return problem(405, QStringLiteral("method"), QStringLiteral("Use GET or POST."));
    }
    if (path == "/auth/v1/user") {
      if (r.method != "PUT") return problem(405, QStringLiteral("method"), QStringLiteral("Use PUT."));
      return updateUser(r);
    }
    if (r.method != "POST") return problem(405, QStringLiteral("method"), QStringLiteral("Use POST."));
    Response failure;
    if (path == "/api/auth/otp/send") {
      const std::optional<QVariantMap> body = object(r, failure);
      if (!body) return mailProblem(failure.status, QStringLiteral("Send the e-mail address as JSON."));
      const std::optional<QString> email = emailOf(*body);
      if (!email) return mailProblem(400, QStringLiteral("Enter a valid email address first."));
      // The account is made when the code comes back (`verify`), not for every address asked.
      return sendCode(*email, QStringLiteral("Your KavrelDJ sign-in code"));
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
      if (store_.account(*email)) (void)sendCode(*email, QStringLiteral("Reset your KavrelDJ password"));
      return json(200, QVariantMap());
    }
    const std::string grant = r.queryValue("grant_type");
    if (grant == "password") return passwordGrant(*body, email);
    if (grant == "refresh_token") return refreshGrant(*body);
    return problem(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant type."));
  }

  // A sign-up keeps nothing of what it asked for: it mails a code that confirms the address and
  // signs in to its account, nothing more, and the client that asked sets the password (and the
  // stage name) with the session that code opens (`updateUser`, `writeProfile`). Whoever cannot
  // read the address's mail therefore never gives the account a password, in any order of
  // requests and at any time.
  // The mail carries the address's code while one can still be used (renewed for the full time),
  // so that a code the owner holds keeps working; otherwise a new one. A sign-up mails an address
  // at most once a minute, and never makes the address's own code requests wait.
  // Every sign-up of an unconfirmed address gets the same answer and does the same work (one
  // password hash checked, as a password sign-in does), whatever was asked for the address before.
  Response signup(const QVariantMap& body, const std::optional<QString>& email) {
    if (!email) return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Enter a valid email address."));
    const QString password = textOf(body, "password");
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
      return problem(400, QStringLiteral("weak_password"), QStringLiteral("Password should be 8 to 1024 characters."));
    const std::optional<Account> existing = store_.account(*email);
    if (existing && existing->confirmed)
      return problem(400, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
    (void)passwordMatches(password, unknownPasswordHash_);
    const Response answer = json(200, QVariantMap{{QStringLiteral("email"), *email}});
    if (mails_.signUpMailedLately(*email)) return answer;
    if (const QString refused = mails_.allRefusal(); !refused.isEmpty())
      return problem(429, QStringLiteral("over_email_send_rate_limit"), refused);
    const std::optional<Store::Code> live = store_.liveCode(*email);
    const auto known = liveCodes_.find(*email);
    const bool again = live && live->tries < kCodeTries && known != liveCodes_.end() &&
                       sameSecret(codeDigest(*email, known->second).toLatin1(), live->hash.toLatin1());
    std::optional<QString> code;
    if (again) {
      if (store_.renewCode(*email)) code = known->second;
    } else {
      code = store_.newCode(*email, QStringLiteral("email"));
    }
    if (!code) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    liveCodes_[*email] = *code;
    mails_.sentSignUp(*email);
    hooks_.deliver(*email, QStringLiteral("Confirm your KavrelDJ account"),
                   QStringLiteral("Your KavrelDJ verification code is %1. It is valid for 10 minutes.").arg(*code) +
                       codesRefused(*email) +
                       QStringLiteral("\n\nThis code confirms this address and signs in to its KavrelDJ account, nothing more: the "
                                      "KavrelDJ where the account was asked for sets the password and stage name typed there once "
                                      "the code is typed into it. If you did not ask for a KavrelDJ account, ignore this mail: "
                                      "without this code nobody signs in to the account or gives it a password."));
    return answer;
  }

  // A code typed for the address: it confirms the address and opens a session, nothing more.
  // Past the day's wrong codes of the address, every code answers as an expired one until the
  // day ends; only codes checked against a live one of their kind count as wrong, so the
  // client's try of each code as both kinds counts once.
  Response verify(const QVariantMap& body, const std::optional<QString>& email) {
    const QString type = textOf(body, "type");
    const QString code = textOf(body, "token").trimmed();
    if (!email || (type != QLatin1String("magiclink") && type != QLatin1String("email")))
      return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Send type, email and token."));
    const Response expired = problem(400, QStringLiteral("otp_expired"), QStringLiteral("Invalid or expired code"));
    if (store_.wrongCodesToday(*email) >= kDailyWrongCodes) return expired;
    switch (store_.checkCode(*email, code, type)) {
      case Store::CodeCheck::ok: break;
      case Store::CodeCheck::exhausted:
        return problem(400, QStringLiteral("otp_disabled"), QStringLiteral("Too many wrong codes; request a new code."));
      case Store::CodeCheck::none:
      case Store::CodeCheck::wrong: return expired;
    }
    liveCodes_.erase(*email);
    if (!store_.confirm(*email)) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    return session(*email, QStringLiteral("code"));
  }

  Response passwordGrant(const QVariantMap& body, const std::optional<QString>& email) {
    const QString password = textOf(body, "password");
    if (password.size() > kPasswordMax)
      return problem(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid login credentials"));
    const std::optional<Account> account = email ? store_.account(*email) : std::nullopt;
    // Whatever the address, one hash is checked, so the time taken does not tell which addresses
    // have accounts.
    const QString stored = account && account->confirmed ? account->passwordHash : QString();
    const bool matches = passwordMatches(password, stored.isEmpty() ? unknownPasswordHash_ : stored) && !stored.isEmpty();
    if (!matches) return problem(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid login credentials"));
    return session(*email, QStringLiteral("password"));
  }

  Response refreshGrant(const QVariantMap& body) {
    const QString token = textOf(body, "refresh_token");
    const std::optional<TokenOwner> owner = token.isEmpty() ? std::nullopt : store_.tokenOwner(token, QStringLiteral("refresh"));
    if (!owner) return problem(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid Refresh Token"));
    // Each refresh token serves once.
    store_.dropToken(token);
    return session(owner->email, QString());
  }

  // The password of the signed-in account, set with the access token of a session that a code
  // from the address's mail opened: the one way an account gets a password.
  Response updateUser(const AccountRequest& r) {
    if (!keyOk(r)) return json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    const std::optional<TokenOwner> owner = bearer(r);
    if (!owner) return problem(401, QStringLiteral("bad_jwt"), QStringLiteral("Invalid or expired token"));
    if (owner->via != QLatin1String("code"))
      return problem(403, QStringLiteral("reauthentication_needed"),
                     QStringLiteral("Sign in with an e-mail code to set the password."));
    Response failure;
    const std::optional<QVariantMap> body = object(r, failure);
    if (!body) return failure;
    if (body->size() != 1 || !body->contains(QStringLiteral("password")))
      return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Send the password alone."));
    const QString password = textOf(*body, "password");
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
      return problem(400, QStringLiteral("weak_password"), QStringLiteral("Password should be 8 to 1024 characters."));
    const QString hash = hashPassword(password);
    if (hash.isEmpty() || !store_.setPassword(owner->email, hash))
      return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    return json(200, QVariantMap{{QStringLiteral("email"), owner->email}});
  }

  // Checks the headers a profile request carries; the owner of its access token, or the answer.
  std::optional<TokenOwner> profileOwner(const AccountRequest& r, const char* schemaHeader, Response& failure) {
    if (!keyOk(r)) {
      failure = json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
      return std::nullopt;
    }
    if (r.header(schemaHeader) != "kavreldj") {
      failure = json(406, QVariantMap{{QStringLiteral("message"), QStringLiteral("The schema must be kavreldj")}});
      return std::nullopt;
    }
    std::optional<TokenOwner> owner = bearer(r);
    if (!owner) failure = json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid or expired token")}});
    return owner;
  }

  Response profile(const AccountRequest& r) {
    Response failure;
    const std::optional<TokenOwner> owner = profileOwner(r, "accept-profile", failure);
    if (!owner) return failure;
    const std::optional<Account> account = store_.account(owner->email);
    if (!account || account->stageName.isEmpty()) return json(200, QVariantList());
    return json(200, QVariantList{QVariantMap{{QStringLiteral("stage_name"), account->stageName}}});
  }

  // The signed-in account's profile row written: its stage name.
  Response writeProfile(const AccountRequest& r) {
    Response failure;
    const std::optional<TokenOwner> owner = profileOwner(r, "content-profile", failure);
    if (!owner) return failure;
    const std::optional<QVariantMap> body = object(r, failure);
    if (!body) return failure;
    const QVariant name = body->value(QStringLiteral("stage_name"));
    if (body->size() != 1 || name.typeId() != QMetaType::QString)
      return json(400, QVariantMap{{QStringLiteral("message"), QStringLiteral("Send the stage_name alone, as text.")}});
    if (!store_.setStageName(owner->email, name.toString().trimmed().left(80)))
      return json(500, QVariantMap{{QStringLiteral("message"), QStringLiteral("The account store failed.")}});
    return {201, {}};
  }

  AccountHooks hooks_;
  Store store_;
  QByteArray anonKey_;
  Limits limits_;
  MailLimiter mails_;
  QString unknownPasswordHash_;
  // The code last mailed to each address, so that a sign-up can mail it again while it can be
  // used. Held in memory only: the database keeps codes as digests.
  std::map<QString, QString> liveCodes_;
  std::vector<Mark> marks_;
};

AccountBackend::AccountBackend(const QString& databasePath, QByteArray anonKey, const AccountLimits& limits, AccountHooks hooks)
    : impl_(std::make_unique<Impl>(databasePath, std::move(anonKey), limits, std::move(hooks))) {}
AccountBackend::~AccountBackend() = default;
bool AccountBackend::ready() const { return !impl_->unknownPasswordHash_.isEmpty(); }
AccountResponse AccountBackend::handle(const AccountRequest& request) { return impl_->handle(request); }
void AccountBackend::dropExpired() { impl_->dropExpired(); }
void AccountBackend::mark() { impl_->mark(); }
void AccountBackend::undo() { impl_->undo(); }
void AccountBackend::release() { impl_->release(); }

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
