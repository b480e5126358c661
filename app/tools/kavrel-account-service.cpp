// The local account service: a small HTTP server on 127.0.0.1 that answers the account
// requests of KavrelDJ (sign-up, password and code sign-in, session refresh, password reset,
// the profile's stage name and the code mail) so that a machine without a hosted backend can
// sign in.
//   kavrel-account-service [--data-dir DIR] [--port N] [--config-out FILE]
// Accounts live in "accounts.db" (SQLite) in the data folder (default: kavreldj/account-service
// in the user's data folder). Passwords are kept only as salted scrypt hashes, tokens and codes
// only as SHA-256 digests. The "mail" is appended to "outbox.txt" beside the database and
// printed on standard output. --config-out writes the account configuration the app reads
// (addresses and the anonymous key made at start), readable by the user alone.
//
// Hostile input is expected: requests are limited in size (16 KiB of header, 64 KiB of body),
// time (10 s per connection) and number (64 at once); bodies must be UTF-8 JSON objects; a code
// allows five wrong tries.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "state/json_text.h"

namespace {

using kavrel::app::decodeJsonDocument;
using kavrel::app::encodeJsonCompact;

constexpr qsizetype kMaxHeader = 16 * 1024;
constexpr qsizetype kMaxBody = 64 * 1024;
constexpr int kConnectionMs = 10000;
constexpr int kMaxConnections = 64;
constexpr qint64 kCodeSeconds = 10 * 60;
constexpr int kCodeTries = 3;
constexpr qint64 kAccessSeconds = 60 * 60;
constexpr qint64 kRefreshSeconds = 30 * 24 * 60 * 60;
constexpr qint64 kCodeMailGapSeconds = 10;
constexpr int kPasswordMin = 8;
constexpr int kPasswordMax = 1024;
// scrypt: N = 2^14, r = 8, p = 1 (16 MiB per hash), 16-byte salt, 32-byte key.
constexpr std::uint64_t kScryptN = 16384, kScryptR = 8, kScryptP = 1;

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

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

QString hashPassword(const QString& password) {
  const QByteArray salt = randomBytes(16);
  const std::optional<QByteArray> key = scrypt(password, salt);
  if (!key) return {};
  return QStringLiteral("scrypt$%1$%2$%3$%4$%5")
      .arg(kScryptN)
      .arg(kScryptR)
      .arg(kScryptP)
      .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key->toBase64()));
}

bool passwordMatches(const QString& password, const QString& stored) {
  const QStringList parts = stored.split(QLatin1Char('$'));
  if (parts.size() != 6 || parts[0] != QLatin1String("scrypt")) return false;
  const QByteArray salt = QByteArray::fromBase64(parts[4].toLatin1());
  const QByteArray expected = QByteArray::fromBase64(parts[5].toLatin1());
  const std::optional<QByteArray> key = scrypt(password, salt);
  return key && key->size() == expected.size() && CRYPTO_memcmp(key->constData(), expected.constData(), static_cast<size_t>(key->size())) == 0;
}

bool sameSecret(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// ---- The store ----

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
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
                "expires INTEGER NOT NULL)");
  }
  ~Store() { sqlite3_close(db_); }
  bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
  sqlite3* db() { return db_; }

  std::optional<Account> account(const QString& email) {
    Statement s(db_, "SELECT email, password_hash, confirmed, stage_name FROM accounts WHERE email = ?1");
    s.bind(1, email);
    if (!s.row()) return std::nullopt;
    return Account{s.text(0), s.isNull(1) ? QString() : s.text(1), s.integer(2) != 0, s.text(3)};
  }
  bool putAccount(const Account& a) {
    Statement s(db_,
                "INSERT INTO accounts (email, password_hash, confirmed, stage_name, created) VALUES (?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(email) DO UPDATE SET password_hash = ?2, confirmed = ?3, stage_name = ?4");
    s.bind(1, a.email);
    if (a.passwordHash.isEmpty()) s.bindNull(2); else s.bind(2, a.passwordHash);
    s.bind(3, qint64(a.confirmed ? 1 : 0)).bind(4, a.stageName).bind(5, now());
    return s.run();
  }
  // The code just made for `email`; none while the last one is younger than the mail gap.
  std::optional<QString> newCode(const QString& email, const QString& purpose, bool& tooSoon) {
    tooSoon = false;
    {
      Statement last(db_, "SELECT sent FROM codes WHERE email = ?1");
      last.bind(1, email);
      if (last.row() && now() - last.integer(0) < kCodeMailGapSeconds) {
        tooSoon = true;
        return std::nullopt;
      }
    }
    const QString code = randomCode();
    Statement s(db_, "INSERT OR REPLACE INTO codes (email, code_hash, purpose, expires, tries, sent) VALUES (?1, ?2, ?3, ?4, 0, ?5)");
    s.bind(1, email).bind(2, digest(email + QLatin1Char(':') + code)).bind(3, purpose).bind(4, now() + kCodeSeconds).bind(5, now());
    if (!s.run()) return std::nullopt;
    return code;
  }
  enum class CodeCheck { ok, wrong, none, exhausted };
  CodeCheck checkCode(const QString& email, const QString& code, const QString& purpose) {
    Statement s(db_, "SELECT code_hash, purpose, expires, tries FROM codes WHERE email = ?1");
    s.bind(1, email);
    if (!s.row()) return CodeCheck::none;
    if (s.integer(2) < now()) return CodeCheck::none;
    if (s.integer(3) >= kCodeTries) return CodeCheck::exhausted;
    // A verification of the other kind is no try at this code.
    if (s.text(1) != purpose) return CodeCheck::wrong;
    if (sameSecret(s.text(0).toLatin1(), digest(email + QLatin1Char(':') + code).toLatin1())) {
      Statement del(db_, "DELETE FROM codes WHERE email = ?1");
      del.bind(1, email).run();
      return CodeCheck::ok;
    }
    Statement bump(db_, "UPDATE codes SET tries = tries + 1 WHERE email = ?1");
    bump.bind(1, email).run();
    // The wrong code that uses up the last try already tells that the code is gone.
    return s.integer(3) + 1 >= kCodeTries ? CodeCheck::exhausted : CodeCheck::wrong;
  }
  QString newToken(const QString& kind, const QString& email, qint64 seconds) {
    const QString token = randomToken();
    Statement s(db_, "INSERT INTO tokens (token_hash, kind, email, expires) VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, digest(token)).bind(2, kind).bind(3, email).bind(4, now() + seconds);
    return s.run() ? token : QString();
  }
  std::optional<QString> tokenOwner(const QString& token, const QString& kind) {
    Statement s(db_, "SELECT email FROM tokens WHERE token_hash = ?1 AND kind = ?2 AND expires >= ?3");
    s.bind(1, digest(token)).bind(2, kind).bind(3, now());
    if (!s.row()) return std::nullopt;
    return s.text(0);
  }
  void dropToken(const QString& token) {
    Statement s(db_, "DELETE FROM tokens WHERE token_hash = ?1");
    s.bind(1, digest(token)).run();
  }
  void dropExpired() {
    Statement t(db_, "DELETE FROM tokens WHERE expires < ?1");
    t.bind(1, now()).run();
    Statement c(db_, "DELETE FROM codes WHERE expires < ?1");
    c.bind(1, now()).run();
  }

 private:
  sqlite3* db_ = nullptr;
};

// ---- HTTP ----

struct Request {
  QByteArray method;
  QString path;
  QUrlQuery query;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

struct Response {
  int status = 200;
  QByteArray body;
};

QByteArray reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

Response json(int status, const QVariant& value) { return {status, encodeJsonCompact(value)}; }
Response problem(int status, const QString& code, const QString& text) {
  return json(status, QVariantMap{{QStringLiteral("error"), code.isEmpty() ? text : code},
                                  {QStringLiteral("error_description"), text},
                                  {QStringLiteral("msg"), text}});
}
// For the code mail, whose client shows "error" itself.
Response mailProblem(int status, const QString& text) { return json(status, QVariantMap{{QStringLiteral("error"), text}}); }

class Service : public QObject {
 public:
  Service(Store& store, QString outboxPath, QByteArray anonKey)
      : store_(store), outboxPath_(std::move(outboxPath)), anonKey_(std::move(anonKey)) {
    connect(&server_, &QTcpServer::newConnection, this, &Service::accept);
    auto* sweep = new QTimer(this);
    connect(sweep, &QTimer::timeout, this, [this] { store_.dropExpired(); });
    sweep->start(60000);
  }
  bool listen(quint16 port) { return server_.listen(QHostAddress::LocalHost, port); }
  quint16 port() const { return server_.serverPort(); }

 private:
  void accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      if (open_ >= kMaxConnections) {
        reply(socket, problem(503, QStringLiteral("busy"), QStringLiteral("Too many connections; try again.")));
        continue;
      }
      ++open_;
      connect(socket, &QObject::destroyed, this, [this] { --open_; });
      auto* timer = new QTimer(socket);
      timer->setSingleShot(true);
      connect(timer, &QTimer::timeout, socket, [this, socket] {
        reply(socket, problem(408, QStringLiteral("timeout"), QStringLiteral("The request took too long.")));
      });
      timer->start(kConnectionMs);
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  void reply(QTcpSocket* socket, const Response& r) {
    if (socket->property("answered").toBool()) return;
    socket->setProperty("answered", true);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonOf(r.status) + "\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n\r\n" + r.body;
    socket->write(out);
    socket->disconnectFromHost();
    QTimer::singleShot(2000, socket, [socket] { socket->abort(); });
  }

  void read(QTcpSocket* socket) {
    if (socket->property("answered").toBool()) {
      socket->readAll();
      return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
      if (buffer.size() > kMaxHeader)
        return reply(socket, problem(431, QStringLiteral("headers_too_large"), QStringLiteral("Request header too large.")));
      socket->setProperty("buffer", buffer);
      return;
    }
    if (end > kMaxHeader)
      return reply(socket, problem(431, QStringLiteral("headers_too_large"), QStringLiteral("Request header too large.")));
    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
      return reply(socket, problem(400, QStringLiteral("bad_request"), QStringLiteral("Malformed request line.")));
    request.method = first[0];
    const QUrl target(QString::fromLatin1(first[1]), QUrl::StrictMode);
    if (!first[1].startsWith('/') || !target.isValid())
      return reply(socket, problem(400, QStringLiteral("bad_request"), QStringLiteral("Malformed request target.")));
    request.path = target.path();
    request.query = QUrlQuery(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) return reply(socket, problem(400, QStringLiteral("bad_request"), QStringLiteral("Malformed header.")));
      request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (request.headers.contains("transfer-encoding"))
      return reply(socket, problem(411, QStringLiteral("length_required"), QStringLiteral("Send the body with a Content-Length.")));
    bool ok = true;
    const qint64 length = request.headers.contains("content-length") ? request.headers.value("content-length").toLongLong(&ok) : 0;
    if (!ok || length < 0)
      return reply(socket, problem(400, QStringLiteral("bad_request"), QStringLiteral("Malformed Content-Length.")));
    if (length > kMaxBody)
      return reply(socket, problem(413, QStringLiteral("body_too_large"), QStringLiteral("Request body too large.")));
    const QByteArray body = buffer.mid(end + 4);
    if (body.size() < length) {
      socket->setProperty("buffer", buffer);
      return;
    }
    request.body = body.left(length);
    reply(socket, handle(request));
  }

  bool keyOk(const Request& r) const { return !anonKey_.isEmpty() && sameSecret(r.headers.value("apikey"), anonKey_); }

  // The body as a JSON object, or the problem with it.
  std::optional<QVariantMap> object(const Request& r, Response& failure) const {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(r.body);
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
    const QString message = QStringLiteral("To: %1\nSubject: %2\nDate: %3\n\n%4\n\n")
                                .arg(email, subject, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), text);
    QFile outbox(outboxPath_);
    if (outbox.open(QIODevice::Append | QIODevice::Text)) {
      outbox.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      outbox.write(message.toUtf8());
    }
    std::fputs(qPrintable(QStringLiteral("mail to %1: %2: %3\n").arg(email, subject, text)), stdout);
    std::fflush(stdout);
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

  Response sendCode(const QString& email, const QString& purpose, const QString& subject) {
    bool tooSoon = false;
    const std::optional<QString> code = store_.newCode(email, purpose, tooSoon);
    if (tooSoon) return mailProblem(429, QStringLiteral("Wait a few seconds before asking for another code."));
    if (!code) return mailProblem(500, QStringLiteral("The account store failed."));
    mail(email, subject, QStringLiteral("Your KavrelDJ code is %1. It is valid for 10 minutes.").arg(*code));
    return json(200, QVariantMap{{QStringLiteral("ok"), true}});
  }

  Response handle(const Request& r) {
    const bool post = r.method == "POST";
    const bool known = r.path == QLatin1String("/api/auth/otp/send") || r.path == QLatin1String("/auth/v1/signup") ||
                       r.path == QLatin1String("/auth/v1/verify") || r.path == QLatin1String("/auth/v1/token") ||
                       r.path == QLatin1String("/auth/v1/recover") || r.path == QLatin1String("/rest/v1/profiles");
    if (!known) return problem(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
    if (r.path == QLatin1String("/rest/v1/profiles")) {
      if (r.method != "GET") return problem(405, QStringLiteral("method"), QStringLiteral("Use GET."));
      return profile(r);
    }
    if (!post) return problem(405, QStringLiteral("method"), QStringLiteral("Use POST."));
    Response failure;
    if (r.path == QLatin1String("/api/auth/otp/send")) {
      const std::optional<QVariantMap> body = object(r, failure);
      if (!body) return mailProblem(failure.status, QStringLiteral("Send the e-mail address as JSON."));
      const std::optional<QString> email = emailOf(*body);
      if (!email) return mailProblem(400, QStringLiteral("Enter a valid email address first."));
      if (!store_.account(*email)) store_.putAccount(Account{*email, {}, false, {}});
      return sendCode(*email, QStringLiteral("magiclink"), QStringLiteral("Your KavrelDJ sign-in code"));
    }
    if (!keyOk(r)) return json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    const std::optional<QVariantMap> body = object(r, failure);
    if (!body) return failure;
    const std::optional<QString> email = emailOf(*body);
    if (r.path == QLatin1String("/auth/v1/signup")) return signup(*body, email);
    if (r.path == QLatin1String("/auth/v1/verify")) return verify(*body, email);
    if (r.path == QLatin1String("/auth/v1/recover")) {
      if (!email) return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Enter a valid email address."));
      // The same answer whether or not the account exists.
      if (store_.account(*email))
        (void)sendCode(*email, QStringLiteral("magiclink"), QStringLiteral("Reset your KavrelDJ password"));
      return json(200, QVariantMap());
    }
    const QString grant = r.query.queryItemValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("password")) return passwordGrant(*body, email);
    if (grant == QLatin1String("refresh_token")) return refreshGrant(*body);
    return problem(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Unsupported grant type."));
  }

  Response signup(const QVariantMap& body, const std::optional<QString>& email) {
    if (!email) return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Enter a valid email address."));
    const QString password = textOf(body, "password");
    if (password.size() < kPasswordMin || password.size() > kPasswordMax)
      return problem(400, QStringLiteral("weak_password"), QStringLiteral("Password should be 8 to 1024 characters."));
    QString stage;
    const QVariant data = body.value(QStringLiteral("data"));
    if (data.typeId() == QMetaType::QVariantMap) stage = data.toMap().value(QStringLiteral("stage_name")).toString().trimmed().left(80);
    std::optional<Account> existing = store_.account(*email);
    if (existing && existing->confirmed)
      return problem(400, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));
    Account account{*email, hashPassword(password), false, stage.isEmpty() && existing ? existing->stageName : stage};
    if (account.passwordHash.isEmpty() || !store_.putAccount(account))
      return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    bool tooSoon = false;
    if (const std::optional<QString> code = store_.newCode(*email, QStringLiteral("email"), tooSoon))
      mail(*email, QStringLiteral("Confirm your KavrelDJ account"),
           QStringLiteral("Your KavrelDJ verification code is %1. It is valid for 10 minutes.").arg(*code));
    return json(200, QVariantMap{{QStringLiteral("email"), *email},
                                 {QStringLiteral("confirmation_sent_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}});
  }

  Response verify(const QVariantMap& body, const std::optional<QString>& email) {
    const QString type = textOf(body, "type");
    const QString code = textOf(body, "token").trimmed();
    if (!email || (type != QLatin1String("magiclink") && type != QLatin1String("email")))
      return problem(400, QStringLiteral("validation_failed"), QStringLiteral("Send type, email and token."));
    switch (store_.checkCode(*email, code, type)) {
      case Store::CodeCheck::ok: break;
      case Store::CodeCheck::exhausted:
        return problem(400, QStringLiteral("otp_disabled"), QStringLiteral("Too many wrong codes; request a new code."));
      case Store::CodeCheck::none:
      case Store::CodeCheck::wrong:
        return problem(400, QStringLiteral("otp_expired"), QStringLiteral("Invalid or expired code"));
    }
    std::optional<Account> account = store_.account(*email);
    if (!account) account = Account{*email, {}, false, {}};
    account->confirmed = true;
    if (!store_.putAccount(*account)) return problem(500, QStringLiteral("store"), QStringLiteral("The account store failed."));
    return session(*email);
  }

  Response passwordGrant(const QVariantMap& body, const std::optional<QString>& email) {
    const QString password = textOf(body, "password");
    const std::optional<Account> account = email ? store_.account(*email) : std::nullopt;
    const bool matches = account && !account->passwordHash.isEmpty() && password.size() <= kPasswordMax &&
                         passwordMatches(password, account->passwordHash);
    if (!matches) return problem(400, QStringLiteral("invalid_grant"), QStringLiteral("Invalid login credentials"));
    if (!account->confirmed) return problem(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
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

  Response profile(const Request& r) {
    if (!keyOk(r)) return json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    if (r.headers.value("accept-profile") != "kavreldj")
      return json(406, QVariantMap{{QStringLiteral("message"), QStringLiteral("The schema must be kavreldj")}});
    const QByteArray auth = r.headers.value("authorization");
    const std::optional<QString> owner =
        auth.startsWith("Bearer ") ? store_.tokenOwner(QString::fromLatin1(auth.mid(7)), QStringLiteral("access")) : std::nullopt;
    if (!owner) return json(401, QVariantMap{{QStringLiteral("message"), QStringLiteral("Invalid or expired token")}});
    const std::optional<Account> account = store_.account(*owner);
    if (!account || account->stageName.isEmpty()) return json(200, QVariantList());
    return json(200, QVariantList{QVariantMap{{QStringLiteral("stage_name"), account->stageName}}});
  }

  Store& store_;
  QString outboxPath_;
  QByteArray anonKey_;
  QTcpServer server_;
  int open_ = 0;
};

bool writePrivateFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(bytes);
  return file.commit();
}

}  // namespace

int main(int argc, char** argv) {
  umask(077);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kavrel-account-service"));
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("data-dir"), QStringLiteral("folder of accounts.db and outbox.txt"), QStringLiteral("dir")});
  parser.addOption({QStringLiteral("port"), QStringLiteral("port on 127.0.0.1 (0 picks a free one)"), QStringLiteral("port"),
                    QStringLiteral("0")});
  parser.addOption({QStringLiteral("config-out"), QStringLiteral("write the app's account configuration here"),
                    QStringLiteral("file")});
  parser.process(app);

  QString dataDir = parser.value(QStringLiteral("data-dir"));
  if (dataDir.isEmpty())
    dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kavreldj/account-service");
  if (!QDir().mkpath(dataDir)) {
    std::fprintf(stderr, "kavrel-account-service: cannot create %s\n", qPrintable(dataDir));
    return 1;
  }
  QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  bool ok = false;
  const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "kavrel-account-service: --port must be 0..65535\n");
    return 2;
  }
  Store store;
  if (!store.open(dataDir + QStringLiteral("/accounts.db"))) {
    std::fprintf(stderr, "kavrel-account-service: cannot open the account database in %s\n", qPrintable(dataDir));
    return 1;
  }
  // The anonymous key identifies the app to this service; a new one each start.
  const QByteArray anonKey = randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  Service service(store, dataDir + QStringLiteral("/outbox.txt"), anonKey);
  if (!service.listen(static_cast<quint16>(port))) {
    std::fprintf(stderr, "kavrel-account-service: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(service.port());
  if (parser.isSet(QStringLiteral("config-out"))) {
    const QVariantMap config{{QStringLiteral("backendBaseUrl"), base},
                             {QStringLiteral("webServiceBaseUrl"), base},
                             {QStringLiteral("backendAnonKey"), QString::fromLatin1(anonKey)}};
    if (!writePrivateFile(parser.value(QStringLiteral("config-out")), kavrel::app::encodeJsonIndented(config) + '\n')) {
      std::fprintf(stderr, "kavrel-account-service: cannot write %s\n", qPrintable(parser.value(QStringLiteral("config-out"))));
      return 1;
    }
  }
  std::printf("kavrel-account-service: listening on %s (data in %s)\n", qPrintable(base), qPrintable(dataDir));
  std::fflush(stdout);
  return app.exec();
}
