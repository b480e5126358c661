#include "crates/tools/lan_tracklist_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "state/ordered_json_writer.h"

namespace kavrel::app {

namespace {

constexpr std::size_t kSummaryHistory = 25;
constexpr std::size_t kTracklistHistory = 50;
constexpr std::size_t kPageHistory = 25;

void historyEntry(OrderedJsonWriter& w, const HistoryPlayEntry& e) {
  w.beginObject();
  w.member("sessionId", e.sessionId);
  w.member("playedAtIso", e.playedAtIso);
  w.member("trackId", e.trackId);
  w.member("title", e.title);
  w.member("artist", e.artist);
  w.member("bpm", e.bpm);
  w.member("camelotKey", e.camelotKey);
  w.member("deckLabel", e.deckLabel);
  w.member("assetPath", e.assetPath);
  w.endObject();
}

void historyArray(OrderedJsonWriter& w, const std::vector<HistoryPlayEntry>& history, std::size_t count) {
  w.beginArray();
  const std::size_t n = std::min(count, history.size());
  for (std::size_t i = 0; i < n; ++i) historyEntry(w, history[i]);
  w.endArray();
}

void textArray(OrderedJsonWriter& w, const QStringList& list) {
  w.beginArray();
  for (const QString& text : list) w.value(text);
  w.endArray();
}

void crateObject(OrderedJsonWriter& w, const DjCrate& c) {
  w.beginObject();
  w.member("id", c.id);
  w.member("name", c.name);
  w.member("description", c.description);
  w.member("colorSlot", c.colorSlot);
  w.key("trackIds");
  textArray(w, c.trackIds);
  w.key("trackKeys");
  textArray(w, c.trackKeys);
  w.member("isAiCurated", c.isAiCurated);
  w.member("updatedAt", formatLocalIsoMicros(c.updatedAtMicros));
  w.endObject();
}

QByteArray oneDecimal(double v) { return QByteArray::number(v, 'f', 1); }

// Whether `token` is an HTTP method name (a token of the grammar's visible characters).
bool isToken(const QByteArray& token) {
  if (token.isEmpty()) return false;
  for (const char c : token) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  }
  return true;
}

// The path of a request target: the query and fragment cut off, an absolute form's scheme and
// authority removed.
QByteArray targetPath(QByteArray target) {
  if (target.startsWith("http://") || target.startsWith("https://")) {
    const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
    target = slash < 0 ? QByteArray("/") : target.mid(slash);
  }
  const qsizetype cut = target.indexOf('?');
  if (cut >= 0) target.truncate(cut);
  const qsizetype hash = target.indexOf('#');
  if (hash >= 0) target.truncate(hash);
  return target;
}

QByteArray responseHead(int status, const char* reason, const char* contentType, qsizetype length, bool keepAlive) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
  head += "Content-Type: ";
  head += contentType;
  head += "\r\nContent-Length: " + QByteArray::number(length);
  head += "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: ";
  head += keepAlive ? "keep-alive" : "close";
  head += "\r\n\r\n";
  return head;
}

}  // namespace

QString htmlEscaped(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\'': out += QLatin1String("&#39;"); break;
      default: out += c;
    }
  }
  return out;
}

const QByteArray& LanCrateJsonCache::json(const DjCrate& crate) {
  auto it = entries_.find(crate.id);
  if (it == entries_.end() || !(it->crate == crate)) {
    OrderedJsonWriter w;
    crateObject(w, crate);
    if (it != entries_.end()) bytes_ -= it->json.size();
    it = entries_.insert(crate.id, Entry{crate, w.take()});
    bytes_ += it->json.size();
  }
  it->used = true;
  return it->json;
}

void LanCrateJsonCache::sweep() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->used) {
      bytes_ -= it->json.size();
      it = entries_.erase(it);
    } else {
      it->used = false;
      ++it;
    }
  }
}

QByteArray lanLibrarySummaryJson(const LanTracklistView& view, LanCrateJsonCache* cache) {
  OrderedJsonWriter w;
  if (cache) w.reserve(cache->bytes() + 64 * 1024);
  w.beginObject();
  w.member("app", "KavrelDJ");
  w.member("masterBpm", view.masterBpm);
  w.member("trackCount", std::int64_t(view.trackCount));
  w.key("crates");
  w.beginArray();
  for (const DjCrate& crate : view.crates) {
    if (cache) {
      const QByteArray& json = cache->json(crate);
      w.raw(std::string_view(json.constData(), std::size_t(json.size())));
    } else {
      crateObject(w, crate);
    }
  }
  if (cache) cache->sweep();
  w.endArray();
  w.key("nowPlaying");
  w.beginObject();
  w.member("deckA", view.deckA);
  w.member("deckB", view.deckB);
  w.endObject();
  w.key("history");
  historyArray(w, view.history, kSummaryHistory);
  w.endObject();
  return w.take();
}

QByteArray lanTracklistJson(const LanTracklistView& view) {
  OrderedJsonWriter w;
  historyArray(w, view.history, kTracklistHistory);
  return w.take();
}

QByteArray liveTracklistPage(const LanTracklistView& view) {
  const auto shown = [](const QString& title) {
    return title.isEmpty() ? QByteArray("--") : htmlEscaped(title).toUtf8();
  };
  QByteArray page;
  page.reserve(1024 + 256 * qsizetype(std::min(kPageHistory, view.history.size())));
  page += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"5\">"
          "<title>KavrelDJ Live Tracklist &amp; LAN Sync</title>"
          "<style>body{background:rgb(14,16,18);color:rgb(242,241,236);font-family:sans-serif;padding:24px;}"
          "h1{color:rgb(232,163,61);}li{margin:8px 0;}</style></head>\n<body><h1>KavrelDJ Live Tracklist &amp; Mobile "
          "Sync</h1>\n<p>Master BPM: ";
  page += oneDecimal(view.masterBpm);
  page += " · Deck A: ";
  page += shown(view.deckA);
  page += " · Deck B: ";
  page += shown(view.deckB);
  page += "</p>\n<ol>";
  const std::size_t n = std::min(kPageHistory, view.history.size());
  for (std::size_t i = 0; i < n; ++i) {
    const HistoryPlayEntry& e = view.history[i];
    if (i > 0) page += '\n';
    page += "<li><b>";
    page += htmlEscaped(e.artist).toUtf8();
    page += "</b> &mdash; ";
    page += htmlEscaped(e.title).toUtf8();
    page += " (";
    page += oneDecimal(e.bpm);
    page += " BPM · ";
    page += htmlEscaped(e.camelotKey).toUtf8();
    page += ")</li>";
  }
  page += "</ol>\n</body></html>\n";
  return page;
}

// ---- The server ----

struct LanTracklistServer::Connection {
  std::uint64_t id = 0;
  QTcpSocket* socket = nullptr;
  QTimer idle;
  QByteArray buffer;
  // The head read last, answered once its body has been skipped.
  QByteArray method;
  QByteArray target;
  bool keepAlive = true;
  qint64 bodyLeft = 0;
  bool inBody = false;
  // Refused or answered for the last time: further input is read and thrown away.
  bool closing = false;
};

LanTracklistServer::LanTracklistServer(std::function<LanTracklistView()> source, QObject* parent)
    : QObject(parent), source_(std::move(source)), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &LanTracklistServer::accept);
}

LanTracklistServer::~LanTracklistServer() { close(); }

bool LanTracklistServer::listen(const QHostAddress& address, QString* error) {
  close();
  if (server_->listen(address, 0)) return true;
  if (error) *error = server_->errorString();
  return false;
}

void LanTracklistServer::close() {
  server_->close();
  while (!connections_.empty()) drop(connections_.back());
}

bool LanTracklistServer::isListening() const { return server_->isListening(); }
quint16 LanTracklistServer::port() const { return server_->serverPort(); }
int LanTracklistServer::openConnections() const { return int(connections_.size()); }

void LanTracklistServer::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (connections_.size() >= std::size_t(kMaxConnections)) {
      const QByteArray text = "Too many open connections; try again shortly.\n";
      socket->write(responseHead(503, "Service Unavailable", "text/plain; charset=utf-8", text.size(), false) + text);
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      socket->disconnectFromHost();
      continue;
    }
    auto* c = new Connection;
    c->id = ++lastId_;
    c->socket = socket;
    socket->setParent(this);
    c->idle.setSingleShot(true);
    c->idle.setInterval(kIdleMs);
    connections_.push_back(c);
    connect(&c->idle, &QTimer::timeout, this, [this, c] { drop(c); });
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { readFrom(*c); });
    // Queued: the socket can report the end from inside a read or write of `readFrom`. By then the
    // connection may be gone already, so it is looked up by its number.
    connect(
        socket, &QTcpSocket::disconnected, this,
        [this, id = c->id] {
          const auto it = std::find_if(connections_.begin(), connections_.end(), [id](Connection* k) { return k->id == id; });
          if (it != connections_.end()) drop(*it);
        },
        Qt::QueuedConnection);
    // Once a last answer has gone out, the sending side is shut so that the client sees the end
    // while whatever it still sends is read and thrown away (closing with unread input would
    // reset the connection and could lose the answer).
    connect(socket, &QTcpSocket::bytesWritten, this, [c] {
      if (c->closing && c->socket->bytesToWrite() == 0) ::shutdown(int(c->socket->socketDescriptor()), SHUT_WR);
    });
    c->idle.start();
    if (socket->bytesAvailable() > 0) readFrom(*c);
  }
}

void LanTracklistServer::drop(Connection* c) {
  const auto it = std::find(connections_.begin(), connections_.end(), c);
  if (it == connections_.end()) return;
  connections_.erase(it);
  c->socket->disconnect(this);
  c->socket->abort();
  c->socket->deleteLater();
  delete c;
}

void LanTracklistServer::refuse(Connection& c, int status, const char* reason, const QByteArray& text) {
  const QByteArray body = text + '\n';
  c.socket->write(responseHead(status, reason, "text/plain; charset=utf-8", body.size(), false) + body);
  c.closing = true;
  c.buffer.clear();
  c.idle.start(2000);
}

void LanTracklistServer::readFrom(Connection& c) {
  c.buffer += c.socket->readAll();
  if (c.closing) {
    c.buffer.clear();
    return;
  }
  c.idle.start(kIdleMs);
  while (!c.closing) {
    if (c.inBody) {
      const qint64 skip = std::min<qint64>(c.bodyLeft, c.buffer.size());
      c.buffer.remove(0, qsizetype(skip));
      c.bodyLeft -= skip;
      if (c.bodyLeft > 0) return;
      c.inBody = false;
      answer(c);
      continue;
    }
    // Blank lines before a request line are allowed and skipped.
    qsizetype lead = 0;
    while (lead < c.buffer.size() && (c.buffer[lead] == '\r' || c.buffer[lead] == '\n')) ++lead;
    if (lead > 0) c.buffer.remove(0, lead);
    qsizetype end = c.buffer.indexOf("\r\n\r\n");
    qsizetype separator = 4;
    const qsizetype bare = c.buffer.indexOf("\n\n");
    if (bare >= 0 && (end < 0 || bare < end)) end = bare, separator = 2;
    if (end < 0 ? c.buffer.size() > kMaxHeadBytes : end + separator > kMaxHeadBytes)
      return refuse(c, 431, "Request Header Fields Too Large", "The request head is larger than 8 KiB.");
    if (end < 0) return;
    const QByteArray head = c.buffer.left(end);
    c.buffer.remove(0, end + separator);

    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
      if (line.endsWith('\r')) line.chop(1);
    const QList<QByteArray> parts = lines.front().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
      return refuse(c, 400, "Bad Request", "The request line is not \"METHOD target HTTP/1.1\".");
    const QByteArray& version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
      if (version.startsWith("HTTP/")) return refuse(c, 505, "HTTP Version Not Supported", "Only HTTP/1.0 and HTTP/1.1 are served.");
      return refuse(c, 400, "Bad Request", "The request line is not \"METHOD target HTTP/1.1\".");
    }
    bool keepAlive = version == "HTTP/1.1";
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray& line = lines[i];
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0 || line.front() == ' ' || line.front() == '\t' || line.left(colon).contains(' '))
        return refuse(c, 400, "Bad Request", "A header line is not \"Name: value\".");
      const QByteArray name = line.left(colon).toLower();
      const QByteArray value = line.mid(colon + 1).trimmed();
      if (name == "content-length") {
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        if (!ok || n < 0 || !std::all_of(value.begin(), value.end(), [](char d) { return d >= '0' && d <= '9'; }) ||
            (length && *length != n))
          return refuse(c, 400, "Bad Request", "The Content-Length header is not one whole number.");
        length = n;
      } else if (name == "transfer-encoding") {
        return refuse(c, 501, "Not Implemented", "Transfer-Encoding is not supported; send a Content-Length instead.");
      } else if (name == "connection") {
        for (const QByteArray& token : value.toLower().split(',')) {
          if (token.trimmed() == "close") keepAlive = false;
          if (token.trimmed() == "keep-alive") keepAlive = true;
        }
      }
    }
    if (length && *length > kMaxBodyBytes) return refuse(c, 413, "Content Too Large", "The request body is larger than 1 MiB.");
    c.method = parts[0];
    c.target = parts[1];
    c.keepAlive = keepAlive;
    c.bodyLeft = length.value_or(0);
    c.inBody = true;
  }
}

void LanTracklistServer::answer(Connection& c) {
  const QByteArray path = targetPath(c.target);
  QByteArray body;
  const char* type = "application/json; charset=utf-8";
  try {
    const LanTracklistView view = source_();
    if (path == "/api/library" || path == "/api/sync") {
      body = lanLibrarySummaryJson(view, &crateJson_);
    } else if (path == "/api/tracklist") {
      body = lanTracklistJson(view);
    } else {
      body = liveTracklistPage(view);
      type = "text/html; charset=utf-8";
    }
  } catch (const std::exception& e) {
    return refuse(c, 500, "Internal Server Error", QByteArray("The answer could not be built: ") + e.what());
  }
  QByteArray out = responseHead(200, "OK", type, body.size(), c.keepAlive);
  if (c.method != "HEAD") out += body;
  c.socket->write(out);
  if (!c.keepAlive) {
    c.closing = true;
    c.buffer.clear();
    c.idle.start(2000);
  }
}

}  // namespace kavrel::app
