#pragma once
// The live tracklist over HTTP/1.1: a listening socket that answers every request with what is
// playing, the recent plays, the crates and the master tempo, as JSON for companion apps and as a
// self-refreshing HTML page for browsers in the booth. It only reads; each answer is built from the
// state at the moment of the request. Requests are read as they arrive, on the owning (UI)
// thread between frames, and answered one at a time; a request head above 8 KiB is refused and
// its connection closed. Malformed requests get a 4xx/5xx answer saying what was wrong.

#include <QByteArray>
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

class LanTracklistServer : public QObject {
  Q_OBJECT
 public:
  // The largest request head read; a longer one is refused and its connection closed.
  static constexpr qsizetype kMaxHeadBytes = 8 * 1024;
  // The largest request body skipped over; a longer one is refused and its connection closed.
  static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
  static constexpr int kMaxConnections = 64;
  // A connection without traffic for this long is closed.
  static constexpr int kIdleMs = 30000;

  // `source` builds the view of each request; it runs on this object's thread.
  explicit LanTracklistServer(std::function<LanTracklistView()> source, QObject* parent = nullptr);
  ~LanTracklistServer() override;

  // Listens on `address` with a port the system picks; false with `error` set on failure.
  bool listen(const QHostAddress& address, QString* error);
  // Stops listening and drops every open connection at once.
  void close();
  bool isListening() const;
  quint16 port() const;
  int openConnections() const;

 private:
  struct Connection;
  void accept();
  void readFrom(Connection& c);
  // Answers the head at the front of the buffer; false when the connection was closed.
  void answer(Connection& c);
  void refuse(Connection& c, int status, const char* reason, const QByteArray& text);
  void drop(Connection* c);

  std::function<LanTracklistView()> source_;
  QTcpServer* server_ = nullptr;
  std::vector<Connection*> connections_;
  std::uint64_t lastId_ = 0;
  LanCrateJsonCache crateJson_;
};

}  // namespace kavrel::app
