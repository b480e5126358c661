#pragma once
// The live tracklist over HTTP/1.1: a listening socket that answers every request with what is
// playing, the recent plays, the crates and the master tempo, as JSON for companion apps and as a
// self-refreshing HTML page for browsers in the booth. It only reads; each answer is built from the
// state at the moment of the request. Requests are read as they arrive, on the owning (UI)
// thread between frames, and answered one at a time (lan_http_request.h reads them); a request
// head above 8 KiB is refused and its connection closed. Malformed requests get a 4xx/5xx answer
// saying what was wrong.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "crates/dj_crate.h"
#include "crates/tools/library_tools_records.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace kavrel::app {

// What one request reads (the texts and lists are shared copies, cheap to take).
struct LanTracklistView {
  double masterBpm = 0;
  qint64 trackCount = 0;
  std::vector<DjCrate> crates;
  // The titles on decks A and B; empty when none is loaded.
  QString deckA;
  QString deckB;
  // Newest first.
  std::vector<HistoryPlayEntry> history;
};

// The JSON text of each crate last written, kept while the crate stays equal (an unchanged crate
// shares its lists with the crate service's, so the comparison is cheap): a summary then copies
// the crates it has written before instead of encoding them again.
class LanCrateJsonCache {
 public:
  // The crate's JSON object.
  const QByteArray& json(const DjCrate& crate);
  // Forgets the crates not asked for since the last call.
  void sweep();
  qsizetype bytes() const { return bytes_; }

 private:
  struct Entry {
    DjCrate crate;
    QByteArray json;
    bool used = false;
  };
  QHash<QString, Entry> entries_;
  qsizetype bytes_ = 0;
};

// {"app","masterBpm","trackCount","crates","nowPlaying":{"deckA","deckB"},"history"(25)}.
QByteArray lanLibrarySummaryJson(const LanTracklistView& view, LanCrateJsonCache* cache = nullptr);
// The 50 newest history entries.
QByteArray lanTracklistJson(const LanTracklistView& view);
// The HTML page: 5 s refresh, the tempo and deck titles, the 25 newest plays.
QByteArray liveTracklistPage(const LanTracklistView& view);
// &, <, >, " and ' as character references.
QString htmlEscaped(const QString& text);

// How far the server trusts one client. A client that never reads its answers, sends a head a
// byte at a time or holds connections open without asking for anything costs a bounded amount of
// memory and time and never keeps another client out for long.
struct LanServerLimits {
  int maxConnections = 64;
  // A request head must be in whole within this time of its first byte (a new connection's first
  // head, of the connection's start); else the connection is answered 408 and closed.
  int headMs = 10000;
  // A connection without traffic either way for this long is closed, and so is one whose unsent
  // answers stay above `maxUnsentBytes` for this long.
  int idleMs = 30000;
  // While more than this many bytes of answers wait to be sent, no further request is read.
  qint64 maxUnsentBytes = 1024 * 1024;
};

class LanTracklistServer : public QObject {
  Q_OBJECT
 public:
  // `source` builds the view of each request; it runs on this object's thread.
  explicit LanTracklistServer(std::function<LanTracklistView()> source, QObject* parent = nullptr,
                              LanServerLimits limits = {});
  ~LanTracklistServer() override;

  // Listens on `address` with a port the system picks; false with `error` set on failure.
  bool listen(const QHostAddress& address, QString* error);
  // Stops listening and drops every open connection at once.
  void close();
  bool isListening() const;
  quint16 port() const;
  QHostAddress address() const;
  int openConnections() const;
  const LanServerLimits& limits() const { return limits_; }

 private:
  struct Connection;
  void accept();
  // Reads and answers what the connection has sent, while its unsent answers stay below the bound.
  void serve(Connection& c);
  void answer(Connection& c);
  void refuse(Connection& c, int status, const char* reason, const QByteArray& text);
  // Ends the exchange: the last answer goes out, later input is thrown away.
  void finish(Connection& c);
  void drop(Connection* c);
  Connection* find(std::uint64_t id) const;
  // Closes connections past their time limits.
  void sweep();
  qint64 nowMs() const;

  std::function<LanTracklistView()> source_;
  LanServerLimits limits_;
  QTcpServer* server_ = nullptr;
  QTimer* sweep_ = nullptr;
  QElapsedTimer clock_;
  std::vector<Connection*> connections_;
  std::uint64_t lastId_ = 0;
  LanCrateJsonCache crateJson_;
};

}  // namespace kavrel::app
