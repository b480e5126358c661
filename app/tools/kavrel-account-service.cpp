// The local account service: a small HTTP server on 127.0.0.1 that answers the account
// requests of KavrelDJ (sign-up, password and code sign-in, session refresh, password reset,
// setting the password, the profile's stage name and the code mail) so that a machine without a
// hosted backend can sign in.
//   kavrel-account-service [--data-dir DIR] [--port N] [--config-out FILE]
//                          [--head-timeout-ms MS] [--mail-limit N] [--address-mail-limit N]
//                          [--address-mail-gap S] [--clock-file FILE]
// Accounts live in "accounts.db" (SQLite) in the data folder (default: kavreldj/account-service
// in the user's data folder). Passwords are kept only as salted scrypt hashes, tokens and codes
// only as SHA-256 digests (the code last mailed to an address also in memory, so that a sign-up
// can mail it again). The "mail" is appended to "outbox.txt" beside the database and printed on
// standard output. --config-out writes the account configuration the app reads (addresses and
// the anonymous key made at start), readable by the user alone. --clock-file, for tests, makes
// the service's wall clock the number of milliseconds since the epoch that FILE holds, read at
// every use.
//
// Hostile input is expected: requests are limited in size (16 KiB of header, 64 KiB of body),
// time (the head within 2 s of connecting, the whole request within 10 s) and number (64 at once;
// when every slot is taken the connection idle longest is closed to let a new one in); bodies
// must be UTF-8 JSON objects; a code allows three wrong tries, and one address ten wrong codes a
// day. An address's code requests are limited (one every 10 s, 3 a minute), a sign-up mails an
// address at most once a minute, and mails in all are limited (20 a minute).
// A sign-up keeps nothing of what it asks for: its code, like a sign-in code, confirms the address
// and opens a session, nothing more, and the app sets the password typed at sign-up with that
// session (PUT /auth/v1/user, accepted only with the access token of a session a code opened) and
// the stage name (POST /rest/v1/profiles). So an account never gets a password from anyone who
// cannot read its address's mail (account_service/account_backend.cpp). A sign-up spends the same
// hashing work and gets the same answer whatever was asked for the address before, and a password
// sign-in the same work whether or not the address has an account.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantMap>

#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "account_service/account_backend.h"
#include "account_service/account_request.h"
#include "state/stores/json_text.h"

namespace {

using kavrel::account_service::AccountBackend;
using kavrel::account_service::AccountHooks;
using kavrel::account_service::AccountRequestReader;
using Limits = kavrel::account_service::AccountLimits;
using Response = kavrel::account_service::AccountResponse;

// How long an answer may take to go out before its connection is dropped.
constexpr qint64 kLingerMs = 2000;

QByteArray randomBytes(int n) {
  QByteArray bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1) qFatal("kavrel-account-service: no random bytes");
  return bytes;
}

QByteArray reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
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

Response problem(int status, const QString& code, const QString& text) {
  const QVariantMap body{{QStringLiteral("error"), code.isEmpty() ? text : code},
                         {QStringLiteral("error_description"), text},
                         {QStringLiteral("msg"), text}};
  return {status, kavrel::app::encodeJsonCompact(body)};
}

class Service : public QObject {
 public:
  Service(AccountBackend& backend, Limits limits) : backend_(backend), limits_(limits) {
    limits_.maxConnections = std::max(1, limits_.maxConnections);
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, &Service::accept);
    auto* sweep = new QTimer(this);
    connect(sweep, &QTimer::timeout, this, [this] { backend_.dropExpired(); });
    sweep->start(60000);
    connect(&deadlines_, &QTimer::timeout, this, &Service::sweepConnections);
    deadlines_.setInterval(std::clamp(std::min(limits_.headMs, limits_.requestMs) / 10, 10, 100));
  }
  bool listen(quint16 port) { return backend_.ready() && server_.listen(QHostAddress::LocalHost, port); }
  quint16 port() const { return server_.serverPort(); }

 private:
  struct Connection {
    std::uint64_t id = 0;
    QTcpSocket* socket = nullptr;
    AccountRequestReader reader;
    qint64 openedMs = 0;
    qint64 lastTrafficMs = 0;
    // Answered: the answer goes out, later input is thrown away, and the connection is dropped
    // by `closeByMs` at the latest.
    bool answered = false;
    qint64 closeByMs = 0;
  };

  void accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      if (connections_.size() >= std::size_t(limits_.maxConnections)) {
        // Every slot is taken: the connection idle longest makes room (an answered one first),
        // so that sockets held open without a request cannot keep a real one out.
        const qint64 now = clock_.elapsed();
        const auto rank = [now](const std::unique_ptr<Connection>& c) { return std::tuple(c->answered, now - c->lastTrafficMs); };
        drop(std::max_element(connections_.begin(), connections_.end(),
                              [&rank](const auto& a, const auto& b) { return rank(a) < rank(b); })
                 ->get());
      }
      auto owned = std::make_unique<Connection>();
      Connection* c = owned.get();
      c->id = ++lastId_;
      c->socket = socket;
      c->openedMs = c->lastTrafficMs = clock_.elapsed();
      socket->setParent(this);
      connections_.push_back(std::move(owned));
      connect(socket, &QTcpSocket::readyRead, this, [this, c] { read(*c); });
      connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { c->lastTrafficMs = clock_.elapsed(); });
      // Queued: the end can be reported from inside a write; the connection is looked up again.
      connect(
          socket, &QTcpSocket::disconnected, this,
          [this, id = c->id] {
            for (const auto& k : connections_)
              if (k->id == id) return drop(k.get());
          },
          Qt::QueuedConnection);
      if (!deadlines_.isActive()) deadlines_.start();
      if (socket->bytesAvailable() > 0) read(*c);
    }
  }

  void drop(Connection* c) {
    const auto it = std::find_if(connections_.begin(), connections_.end(), [c](const auto& k) { return k.get() == c; });
    if (it == connections_.end()) return;
    c->socket->disconnect(this);
    c->socket->abort();
    c->socket->deleteLater();
    connections_.erase(it);
    if (connections_.empty()) deadlines_.stop();
  }

  void sweepConnections() {
    const qint64 now = clock_.elapsed();
    std::vector<Connection*> expired;
    for (const auto& c : connections_) {
      if (c->answered) {
        if (now >= c->closeByMs) expired.push_back(c.get());
      } else if (!c->reader.headComplete() && now - c->openedMs >= limits_.headMs) {
        reply(*c, problem(408, QStringLiteral("timeout"), QStringLiteral("The request head took too long.")));
      } else if (now - c->openedMs >= limits_.requestMs) {
        reply(*c, problem(408, QStringLiteral("timeout"), QStringLiteral("The request took too long.")));
      }
    }
    for (Connection* c : expired) drop(c);
  }

  void reply(Connection& c, const Response& r) {
    if (c.answered) return;
    c.answered = true;
    c.closeByMs = clock_.elapsed() + kLingerMs;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonOf(r.status) + "\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n\r\n" + r.body;
    c.socket->write(out);
    c.socket->disconnectFromHost();
  }

  void read(Connection& c) {
    c.lastTrafficMs = clock_.elapsed();
    const QByteArray bytes = c.socket->readAll();
    if (c.answered) return;
    switch (c.reader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
      case AccountRequestReader::Step::more: return;
      case AccountRequestReader::Step::refused: {
        const auto& r = c.reader.refusal();
        return reply(c, problem(r.status, QString::fromLatin1(r.code.data(), qsizetype(r.code.size())),
                                QString::fromLatin1(r.text.data(), qsizetype(r.text.size()))));
      }
      case AccountRequestReader::Step::request: return reply(c, backend_.handle(c.reader.request()));
    }
  }

  AccountBackend& backend_;
  Limits limits_;
  QTcpServer server_;
  QTimer deadlines_;
  QElapsedTimer clock_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::uint64_t lastId_ = 0;
};

// A wall clock a test sets: the milliseconds since the epoch in a file.
struct FileClock {
  explicit FileClock(QString path_) : path(std::move(path_)) {}
  bool read() {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool whole = false;
    const qint64 ms = file.read(64).trimmed().toLongLong(&whole);
    if (!whole || ms < 0) return false;
    lastMs = ms;
    return true;
  }
  QString path;
  qint64 lastMs = 0;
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
  const Limits defaults;
  struct LimitOption {
    const char* name;
    const char* help;
    int Limits::*field;
    int least;
  };
  const LimitOption limitOptions[] = {
      {"head-timeout-ms", "time for a connection's request head", &Limits::headMs, 1},
      {"mail-limit", "code mails in all per minute", &Limits::mailsPerMinute, 0},
      {"address-mail-limit", "code mails to one address per minute", &Limits::addressMailsPerMinute, 0},
      {"address-mail-gap", "seconds between two code mails to one address", &Limits::addressMailGapSeconds, 0},
  };
  for (const LimitOption& o : limitOptions)
    parser.addOption({QString::fromLatin1(o.name), QStringLiteral("%1 (default %2)").arg(QString::fromLatin1(o.help)).arg(defaults.*o.field),
                      QStringLiteral("n"), QString::number(defaults.*o.field)});
  parser.addOption({QStringLiteral("clock-file"),
                    QStringLiteral("(for tests) the wall clock: the milliseconds since the epoch this file holds"),
                    QStringLiteral("file")});
  parser.process(app);
  Limits limits;
  for (const LimitOption& o : limitOptions) {
    bool whole = false;
    const int value = parser.value(QString::fromLatin1(o.name)).toInt(&whole);
    if (!whole || value < o.least) {
      std::fprintf(stderr, "kavrel-account-service: --%s must be a whole number of at least %d\n", o.name, o.least);
      return 2;
    }
    limits.*o.field = value;
  }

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
  // The anonymous key identifies the app to this service; a new one each start.
  const QByteArray anonKey = randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  AccountHooks hooks = AccountHooks::real(dataDir + QStringLiteral("/outbox.txt"));
  if (parser.isSet(QStringLiteral("clock-file"))) {
    // Read at every use; a file that does not hold a time at some moment leaves the last one.
    auto clock = std::make_shared<FileClock>(parser.value(QStringLiteral("clock-file")));
    if (!clock->read()) {
      std::fprintf(stderr, "kavrel-account-service: %s holds no time in milliseconds since the epoch\n",
                   qPrintable(parser.value(QStringLiteral("clock-file"))));
      return 2;
    }
    hooks.clockMs = [clock] {
      (void)clock->read();
      return clock->lastMs;
    };
  }
  AccountBackend backend(dataDir + QStringLiteral("/accounts.db"), anonKey, limits, std::move(hooks));
  if (!backend.ready()) {
    std::fprintf(stderr, "kavrel-account-service: cannot open the account database in %s\n", qPrintable(dataDir));
    return 1;
  }
  Service service(backend, limits);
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
