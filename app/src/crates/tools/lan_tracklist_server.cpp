#include "crates/tools/lan_tracklist_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <tuple>

#include "crates/tools/lan_http_request.h"
#include "state/stores/ordered_json_writer.h"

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

namespace {

// How much is read from a socket at a time, and how much Qt holds read ahead of us: past it the
// socket stops reading, and the client's sending waits on TCP's own flow control.
constexpr qint64 kReadChunk = 16 * 1024;
constexpr qint64 kReadAhead = 64 * 1024;
// Requests answered in one go before the event loop gets its turn.
constexpr int kAnswersPerTurn = 16;
// How long a last answer may take to go out before its connection is dropped.
constexpr qint64 kLingerMs = 2000;

}  // namespace

struct LanTracklistServer::Connection {
  std::uint64_t id = 0;
  QTcpSocket* socket = nullptr;
  LanRequestReader reader;
  // Monotonic times (`nowMs`) of the last traffic either way; of the start of the head being read
  // (-1: no head under way); of the unsent answers rising above the bound (-1: below it).
  qint64 lastTrafficMs = 0;
  qint64 headSinceMs = -1;
  qint64 backlogSinceMs = -1;
  // Refused or answered for the last time: further input is read and thrown away until this time.
  bool closing = false;
  qint64 closeByMs = 0;
  // A turn of `serve` is queued.
  bool servePending = false;
};

LanTracklistServer::LanTracklistServer(std::function<LanTracklistView()> source, QObject* parent, LanServerLimits limits)
    : QObject(parent), source_(std::move(source)), limits_(limits), server_(new QTcpServer(this)), sweep_(new QTimer(this)) {
  limits_.maxConnections = std::max(1, limits_.maxConnections);
  clock_.start();
  connect(server_, &QTcpServer::newConnection, this, &LanTracklistServer::accept);
  // A tenth of the shortest limit: a limit is kept to within 10 %.
  sweep_->setInterval(std::clamp(int(std::min<qint64>({limits_.headMs, limits_.idleMs, kLingerMs}) / 10), 10, 250));
  connect(sweep_, &QTimer::timeout, this, &LanTracklistServer::sweep);
}

LanTracklistServer::~LanTracklistServer() { close(); }

qint64 LanTracklistServer::nowMs() const { return clock_.elapsed(); }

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
QHostAddress LanTracklistServer::address() const { return server_->serverAddress(); }
int LanTracklistServer::openConnections() const { return int(connections_.size()); }

LanTracklistServer::Connection* LanTracklistServer::find(std::uint64_t id) const {
  const auto it = std::find_if(connections_.begin(), connections_.end(), [id](Connection* k) { return k->id == id; });
  return it == connections_.end() ? nullptr : *it;
}

void LanTracklistServer::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (connections_.size() >= std::size_t(limits_.maxConnections)) {
      // Every slot is taken: the connection that has waited longest without traffic makes room,
      // one already closing first, then one with no answer still going out, so that clients
      // that hold connections open without using them cannot keep a new one out.
      const qint64 now = nowMs();
      const auto rank = [now](const Connection* k) {
        return std::tuple(k->closing, k->socket->bytesToWrite() == 0, now - k->lastTrafficMs);
      };
      drop(*std::max_element(connections_.begin(), connections_.end(),
                             [&rank](const Connection* x, const Connection* y) { return rank(x) < rank(y); }));
    }
    auto* c = new Connection;
    c->id = ++lastId_;
    c->socket = socket;
    c->lastTrafficMs = c->headSinceMs = nowMs();
    socket->setParent(this);
    socket->setReadBufferSize(kReadAhead);
    connections_.push_back(c);
    connect(socket, &QTcpSocket::readyRead, this, [this, c] {
      c->lastTrafficMs = nowMs();
      serve(*c);
    });
    // Queued: the socket can report the end from inside a read or write of `serve`. By then the
    // connection may be gone already, so it is looked up by its number.
    connect(
        socket, &QTcpSocket::disconnected, this,
        [this, id = c->id] {
          if (Connection* k = find(id)) drop(k);
        },
        Qt::QueuedConnection);
    connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
      c->lastTrafficMs = nowMs();
      if (c->closing) {
        // Once a last answer has gone out, the sending side is shut so that the client sees the
        // end while whatever it still sends is read and thrown away (closing with unread input
        // would reset the connection and could lose the answer).
        if (c->socket->bytesToWrite() == 0) ::shutdown(int(c->socket->socketDescriptor()), SHUT_WR);
        return;
      }
      // Reading waits while the answers back up; it goes on once they have drained below the bound.
      if (c->backlogSinceMs >= 0 && c->socket->bytesToWrite() <= limits_.maxUnsentBytes) serve(*c);
    });
    if (!sweep_->isActive()) sweep_->start();
    if (socket->bytesAvailable() > 0) serve(*c);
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
  if (connections_.empty()) sweep_->stop();
}

void LanTracklistServer::sweep() {
  const qint64 now = nowMs();
  std::vector<Connection*> expired;
  for (Connection* c : connections_) {
    if (c->closing) {
      if (now >= c->closeByMs) expired.push_back(c);
    } else if (c->headSinceMs >= 0 && now - c->headSinceMs >= limits_.headMs) {
      refuse(*c, 408, "Request Timeout",
             "The request head did not arrive within " + QByteArray::number(limits_.headMs / 1000.0) + " s.");
    } else if (now - c->lastTrafficMs >= limits_.idleMs ||
               (c->backlogSinceMs >= 0 && now - c->backlogSinceMs >= limits_.idleMs)) {
      expired.push_back(c);
    }
  }
  for (Connection* c : expired) drop(c);
}

void LanTracklistServer::finish(Connection& c) {
  c.closing = true;
  c.closeByMs = nowMs() + kLingerMs;
  c.headSinceMs = c.backlogSinceMs = -1;
  c.socket->readAll();
  if (c.socket->bytesToWrite() == 0) ::shutdown(int(c.socket->socketDescriptor()), SHUT_WR);
}

void LanTracklistServer::refuse(Connection& c, int status, const char* reason, const QByteArray& text) {
  const QByteArray body = text + '\n';
  c.socket->write(responseHead(status, reason, "text/plain; charset=utf-8", body.size(), false) + body);
  finish(c);
}

void LanTracklistServer::serve(Connection& c) {
  c.servePending = false;
  int answered = 0;
  for (;;) {
    if (c.closing) {
      c.socket->readAll();
      return;
    }
    if (c.socket->bytesToWrite() > limits_.maxUnsentBytes) {
      if (c.backlogSinceMs < 0) c.backlogSinceMs = nowMs();
      return;
    }
    c.backlogSinceMs = -1;
    switch (c.reader.next()) {
      case LanRequestReader::Step::request:
        answer(c);
        c.headSinceMs = c.reader.inHead() ? nowMs() : -1;
        if (++answered >= kAnswersPerTurn && !c.closing) {
          // Pipelined requests wait for the next turn of the event loop: the booth goes first.
          c.servePending = true;
          QMetaObject::invokeMethod(
              this,
              [this, id = c.id] {
                if (Connection* k = find(id); k && k->servePending) serve(*k);
              },
              Qt::QueuedConnection);
          return;
        }
        continue;
      case LanRequestReader::Step::refused: {
        const LanRefusal& r = c.reader.refusal();
        return refuse(c, r.status, QByteArray(r.reason.data(), qsizetype(r.reason.size())).constData(),
                      QByteArray(r.text.data(), qsizetype(r.text.size())));
      }
      case LanRequestReader::Step::more: break;
    }
    if (c.socket->bytesAvailable() <= 0) return;
    const QByteArray bytes = c.socket->read(kReadChunk);
    c.reader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (c.headSinceMs < 0 && c.reader.inHead()) c.headSinceMs = nowMs();
  }
}

void LanTracklistServer::answer(Connection& c) {
  const LanRequestHead& request = c.reader.head();
  const QByteArray path = targetPath(QByteArray::fromStdString(request.target));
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
  QByteArray out = responseHead(200, "OK", type, body.size(), request.keepAlive);
  if (request.method != "HEAD") out += body;
  c.socket->write(out);
  if (!request.keepAlive) finish(c);
}

}  // namespace kavrel::app
