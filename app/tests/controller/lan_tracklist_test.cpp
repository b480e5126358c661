// The live tracklist server of the library tools: the page and JSON bodies against nlohmann's dump
// of the records, and the real server on 127.0.0.1 read by QNetworkAccessManager, curl and raw
// sockets (every method and path, bad and oversized requests, keep-alive), where it listens (ss),
// the all-interfaces switch, hostile clients (a flood of pipelined requests never read, heads sent
// a byte at a time) and the page checked by tidy and drawn by headless Chromium.
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller_rig.h"
#include "crates/crate_curator_service.h"
#include "crates/tools/lan_tracklist_server.h"
#include "crates/tools/pro_library_edit_service.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::jq;
using kavrel::app::test::TempHome;
using D = KavrelDeckId;

namespace lan_tracklist_test {

// The code stays -1 when the program did not start, ran past its time limit or crashed, so one
// comparison with 0 covers all of these. Only standard output is kept in out, not the error
// stream.
struct Run {
  int code = -1;
  QByteArray out;
};

// Runs a program while this thread's event loop keeps serving (the server lives on it).
Run runServing(const QString& program, const QStringList& args, int timeoutMs = 30000) {
  QProcess p;
  QSignalSpy done(&p, &QProcess::finished);
  p.start(program, args);
  if (!p.waitForStarted(5000)) return {};
  // This wait turns the event loop, which the child needs when it is a client of the server on
  // this thread. A blocking waitForFinished here would leave both sides waiting for each other
  // until the time ran out.
  if (!done.wait(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1
  // instead of passing on whatever exitCode() holds.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// A status of 0 means that no HTTP answer came at all, since the missing attribute converts to 0.
struct Fetched {
  int status = 0;
  QByteArray type;
  QByteArray allowOrigin;
  QByteArray body;
};

// Only POST carries a body here, so the server also has to get past a request body; the other
// verbs are sent with an empty one. A proxy set on the machine is bypassed, because the request
// has to reach this host's own loopback.
Fetched fetch(quint16 port, const QString& path, const QByteArray& verb = "GET") {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
  QNetworkReply* reply = manager.sendCustomRequest(request, verb, verb == "POST" ? QByteArray("{\"a\":1}") : QByteArray());
  QSignalSpy finished(reply, &QNetworkReply::finished);
  // The reply is asked first whether it is done: a finished signal that has already gone by would
  // not come again, and the wait would then use up its whole 10 seconds.
  if (!reply->isFinished()) finished.wait(10000);
  Fetched out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->rawHeader("Access-Control-Allow-Origin"),
              reply->readAll()};
  reply->deleteLater();
  return out;
}

// Sends `bytes` on a raw connection and answers everything received until the server closes it
// (or `waitMs` passes with the connection still open; `closed` tells which).
QByteArray exchange(quint16 port, const QByteArray& bytes, bool* closed = nullptr, int waitMs = 5000) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  // This works although the server shares this thread and cannot run meanwhile: the kernel
  // completes the handshake for a listening socket before the program accepts the connection.
  if (!socket.waitForConnected(5000)) return {};
  socket.write(bytes);
  QByteArray received;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
  QSignalSpy gone(&socket, &QTcpSocket::disconnected);
  // The server can only read and answer once this wait turns the event loop, so the handler and
  // the spy above are in place before the first byte can come back. A timeout is not an error: it
  // is how a connection that stays open is reported.
  const bool ended = gone.wait(waitMs);
  // Picks up bytes still buffered in the socket that the readyRead handler has not taken.
  received += socket.readAll();
  if (closed) *closed = ended;
  return received;
}

// The lines of `ss -ltn` listening on `port`.
QString listeners(quint16 port) {
  // With -H there is no heading line, and simplified() squeezes the column padding so that field
  // 3, counted from 0, is the local address. The space after the port in the filter keeps port
  // 4000 from matching 40001. Several listeners are joined by commas, so comparing with a single
  // address also fails when there is a second one.
  QProcess p;
  p.start(QStringLiteral("ss"), {QStringLiteral("-ltnH")});
  p.waitForFinished(10000);
  QStringList out;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
    if (line.contains(QStringLiteral(":%1 ").arg(port))) out << line.simplified().section(QLatin1Char(' '), 3, 3);
  return out.join(QLatin1Char(','));
}

// The tempo differs per play to make list items distinguishable: play(1) has 120.3 BPM and play(2)
// 120.6, the figures expected in the page text.
HistoryPlayEntry play(int n, const QString& title = {}) {
  HistoryPlayEntry e;
  e.sessionId = QStringLiteral("2026-12-20");
  // The minute wraps at 60, so play(60) carries minute 00, earlier than play(59). The row checks
  // still expect t60 first, which means the bodies keep the order of the list and do not sort by
  // time.
  e.playedAtIso = QStringLiteral("2026-12-20T01:%1:00.000").arg(n % 60, 2, 10, QLatin1Char('0'));
  e.trackId = QStringLiteral("t%1").arg(n);
  e.title = title.isEmpty() ? QStringLiteral("Title %1").arg(n) : title;
  e.artist = QStringLiteral("Artist %1").arg(n);
  e.bpm = 120 + n * 0.3;
  e.camelotKey = QStringLiteral("8A");
  e.deckLabel = QStringLiteral("A");
  e.assetPath = QStringLiteral("/music/t%1.flac").arg(n);
  return e;
}

KavrelTrack track(int n, const QString& title = {}) {
  KavrelTrack t;
  t.id = QStringLiteral("t%1").arg(n);
  t.title = title.isEmpty() ? QStringLiteral("Title %1").arg(n) : title;
  t.artist = QStringLiteral("Artist %1").arg(n);
  t.bpm = 124;
  t.camelotKey = QStringLiteral("8A");
  t.assetPath = QStringLiteral("/music/t%1.flac").arg(n);
  return t;
}

// Gives the port only when the status text and lanServerPort name the same number, and 0 when the
// server is offline or the two disagree. Callers can therefore test the result for 0 and print the
// status text as the reason.
quint16 livePort(const ProLibraryEditService& s) {
  static const QRegularExpression live(QStringLiteral("^Live on http://localhost:(\\d+)/$"));
  const QRegularExpressionMatch m = live.match(s.lanServerStatus);
  if (!m.hasMatch() || !s.lanServerPort || m.captured(1).toInt() != *s.lanServerPort) return 0;
  return quint16(*s.lanServerPort);
}

qint64 residentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  // The second field of statm is the resident size in pages, hence the multiplication by the page
  // size.
  return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// A client on its own thread that writes `requests` pipelined library requests as fast as the
// server takes them and never reads; it ends when the server closes the connection (or after 40 s).
class Flood {
 public:
  Flood(quint16 port, int requests) {
    const std::string one = "GET /api/library HTTP/1.1\r\nHost: booth\r\n\r\n";
    for (int i = 0; i < requests; ++i) bytes_ += one;
    // The thread starts in the constructor body, after the request bytes are complete and all
    // members, including the atomics declared below thread_, are initialised. From here on bytes_
    // is only read, so it needs no lock.
    thread_ = std::thread([this, port] { run(port); });
  }
  // The flag has to be set before the join, or the join could last until the 40 second deadline.
  // Destroying a std::thread that is still joinable would end the whole program.
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  qint64 sentBytes() const { return sent_; }
  qint64 totalBytes() const { return qint64(bytes_.size()); }
  bool ended() const { return ended_; }
  bool closedByServer() const { return closedByServer_; }

 private:
  void run(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection leaves sent_ at 0, so the test stops at its wait for the first sent
    // bytes.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ended_ = true;
      return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The socket is non-blocking by now, so a server that has stopped reading cannot hold the
    // thread inside send(), and the loop keeps coming back to this deadline and to stop_.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    std::size_t at = 0;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      // Once all requests are sent, no event is asked for: a writable socket would otherwise make
      // the loop spin. poll() reports POLLERR and POLLHUP even when they are not requested, so the
      // close is still noticed.
      pollfd p{fd, short(at < bytes_.size() ? POLLOUT : 0), 0};
      ::poll(&p, 1, 50);
      if (p.revents & (POLLERR | POLLHUP)) {
        closedByServer_ = true;
        break;
      }
      if (at < bytes_.size() && (p.revents & POLLOUT)) {
        // Writing to a connection closed by the other side raises SIGPIPE, which would end the
        // test program; MSG_NOSIGNAL turns it into an error return. A partial send is normal here,
        // and at moves on by what the kernel took.
        const ssize_t n = ::send(fd, bytes_.data() + at, bytes_.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
          at += std::size_t(n);
          sent_ = qint64(at);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          // Errors other than "try again" and an interrupted call, a reset connection for example,
          // count as the server having closed.
          closedByServer_ = true;
          break;
        }
      }
    }
    ::close(fd);
    // Set last, so a reader that sees ended() true also sees the final value of closedByServer().
    ended_ = true;
  }

  std::string bytes_;
  std::thread thread_;
  std::atomic<qint64> sent_{0};
  // Written on one thread and read on the other, hence atomic.
  std::atomic<bool> ended_{false}, closedByServer_{false}, stop_{false};
};

// The servers under test run on the test's own thread and answer only while its event loop turns.
// A client in a slot must therefore wait through a spy, QTRY or qWait, or live on another thread
// as Flood does; a plain blocking wait for an answer would never get one.
class LanTracklistTest : public QObject {
  Q_OBJECT
 private slots:
  void bodiesOfThePageAndTheJson() {
    LanTracklistView view;
    view.masterBpm = 124;
    view.trackCount = 3;
    // Holds all five characters that the page must escape. The JSON body needs a backslash only
    // before the double quotes and keeps the others as they are.
    view.deckA = QStringLiteral("Rock & <Roll> \"Live\" 'Edit'");
    DjCrate crate;
    crate.id = QStringLiteral("c1");
    crate.name = QStringLiteral("Peak \"Time\" ü");
    crate.colorSlot = 2;
    crate.trackIds = {QStringLiteral("t1"), QStringLiteral("t2")};
    crate.trackKeys = {QStringLiteral("/music/t1.flac"), QStringLiteral("/music/t2.flac")};
    crate.updatedAtMicros = 1777670043512345;
    // The second crate is default-built, to cover empty fields in the JSON.
    view.crates = {crate, DjCrate{}};
    view.history = {play(2, QStringLiteral("Fish & Chips")), play(1)};

    // Deck B is left unset: the page shows it as two dashes, while the JSON below carries an empty
    // string.
    QCOMPARE(liveTracklistPage(view),
             QByteArray("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"5\">"
                        "<title>KavrelDJ Live Tracklist &amp; LAN Sync</title><style>body{background:rgb(14,16,18);"
                        "color:rgb(242,241,236);font-family:sans-serif;padding:24px;}h1{color:rgb(232,163,61);}"
                        "li{margin:8px 0;}</style></head>\n<body><h1>KavrelDJ Live Tracklist &amp; Mobile Sync</h1>\n"
                        "<p>Master BPM: 124.0 · Deck A: Rock &amp; &lt;Roll&gt; &quot;Live&quot; &#39;Edit&#39; · "
                        "Deck B: --</p>\n<ol><li><b>Artist 2</b> &mdash; Fish &amp; Chips (120.6 BPM · 8A)</li>\n"
                        "<li><b>Artist 1</b> &mdash; Title 1 (120.3 BPM · 8A)</li></ol>\n</body></html>\n"));

    // The JSON is byte for byte nlohmann's dump of the records' own JSON forms.
    nlohmann::ordered_json crates = nlohmann::ordered_json::array();
    for (const DjCrate& c : view.crates) crates.push_back(c.toJson());
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const HistoryPlayEntry& e : view.history) history.push_back(e.toJson());
    // An ordered_json keeps keys in the order given here; the plain json type would sort them by
    // name and the byte comparison would fail. The tempo is written as a double because nlohmann
    // dumps it as 124.0, and as 124 for an integer.
    const nlohmann::ordered_json summary{{"app", "KavrelDJ"},
                                         {"masterBpm", 124.0},
                                         {"trackCount", 3},
                                         {"crates", crates},
                                         {"nowPlaying", {{"deckA", "Rock & <Roll> \"Live\" 'Edit'"}, {"deckB", ""}}},
                                         {"history", history}};
    QCOMPARE(lanLibrarySummaryJson(view), QByteArray::fromStdString(summary.dump()));
    // The server's crate cache gives the same bytes, and follows a changed crate.
    LanCrateJsonCache cache;
    // The first round starts from an empty cache and the second from what the first left in it, so
    // both ways of producing the bytes are compared.
    for (int round = 0; round < 2; ++round) QCOMPARE(lanLibrarySummaryJson(view, &cache), QByteArray::fromStdString(summary.dump()));
    view.crates[0] = view.crates[0].copyWith({QStringLiteral("t9")}, {QStringLiteral("/music/t9.flac")}, 1);
    QCOMPARE(jq(lanLibrarySummaryJson(view, &cache), QStringLiteral("[.crates[0].trackIds, (.crates | length)]")),
             QByteArray("[[\"t9\"],2]"));
    // With one crate fewer than the cache last saw, the answer must have one entry, with nothing
    // left over from the removed crate.
    view.crates.pop_back();
    QCOMPARE(jq(lanLibrarySummaryJson(view, &cache), QStringLiteral(".crates | length")), QByteArray("1"));
    QCOMPARE(lanTracklistJson(view), QByteArray::fromStdString(history.dump()));

    // Counts: 30 plays give 30 in the tracklist, 25 in the summary and the page; 60 give 50.
    struct Row {
      int plays, tracklist, summary, items;
    } rows[] = {{0, 0, 0, 0}, {30, 30, 25, 25}, {60, 50, 25, 25}};
    for (const Row& row : rows) {
      view.history.clear();
      // Filled from the highest number down, so the newest play comes first and the caps cut off
      // the oldest. For 60 plays the tracklist check expects [50,"t60"]; for none, jq answers null
      // for the missing first entry.
      for (int i = row.plays; i >= 1; --i) view.history.push_back(play(i));
      QCOMPARE(jq(lanTracklistJson(view), QStringLiteral("[length, .[0].trackId]")),
               QStringLiteral("[%1,%2]").arg(row.tracklist).arg(row.plays ? QStringLiteral("\"t%1\"").arg(row.plays) : QStringLiteral("null")).toUtf8());
      QCOMPARE(jq(lanLibrarySummaryJson(view), QStringLiteral(".history | length")), QByteArray::number(row.summary));
      QCOMPARE(liveTracklistPage(view).count("<li>"), row.items);
    }
  }

  void serverOnLoopback() {
    TempHome home;
    ControllerRig rig("none");
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    QCOMPARE(s.lanServerStatus, QStringLiteral("Offline"));
    QVERIFY(!s.lanServerOnAllInterfaces());
    CrateCuratorService::of(*rig.controller).createCrate(QStringLiteral("Warm Up"), {.initialTracks = {track(1)}});
    rig.controller->deckForServices(D::a).track = track(7, QStringLiteral("Salt & Vinegar"));
    // The last of the 30 plays gets the title with the ampersand, so it is the newest and appears
    // first in both the JSON and the page.
    for (int i = 1; i <= 30; ++i) s.recordHistoryPlay(D::a, track(i, i == 30 ? QStringLiteral("Salt & Vinegar") : QString()));

    QSignalSpy changed(&s, &ProLibraryEditService::changed);
    s.toggleLanAndLiveTracklistServer();
    QCOMPARE(changed.count(), 1);
    const quint16 port = livePort(s);
    QVERIFY2(port != 0, qPrintable(s.lanServerStatus));
    QCOMPARE(listeners(port), QStringLiteral("127.0.0.1:%1").arg(port));

    const Fetched summary = fetch(port, QStringLiteral("/api/library"));
    QCOMPARE(summary.status, 200);
    QCOMPARE(summary.allowOrigin, QByteArray("*"));
    QCOMPARE(summary.type, QByteArray("application/json; charset=utf-8"));
    // keys_unsorted lists the keys in document order, while jq's plain keys would sort them and
    // hide a change of order.
    QCOMPARE(jq(summary.body, QStringLiteral("keys_unsorted")),
             QByteArray("[\"app\",\"masterBpm\",\"trackCount\",\"crates\",\"nowPlaying\",\"history\"]"));
    QCOMPARE(jq(summary.body, QStringLiteral("[.app, .masterBpm, (.crates | map(.name)), .nowPlaying, (.history | length), .history[0].title]")),
             QByteArray("[\"KavrelDJ\",124,[\"Warm Up\"],{\"deckA\":\"Salt & Vinegar\",\"deckB\":\"\"},25,\"Salt & Vinegar\"]"));

    // A change between two requests shows in the second.
    CrateCuratorService& crates = CrateCuratorService::of(*rig.controller);
    // The server has already answered once with t1 alone in the crate, so this shows that a cached
    // crate is not served after it changes.
    crates.addTrackToCrate(crates.crates().front().id, track(2));
    QCOMPARE(jq(fetch(port, QStringLiteral("/api/sync")).body, QStringLiteral(".crates[0].trackIds")), QByteArray("[\"t1\",\"t2\"]"));

    // Every method and path gets 200: the path alone picks the body.
    struct Row {
      const char* verb;
      const char* path;
      const char* type;
    } rows[] = {{"POST", "/api/tracklist", "application/json"}, {"GET", "/api/sync?since=3", "application/json"},
                {"DELETE", "/index.html", "text/html"},        {"GET", "/api/library/", "text/html"},
                {"OPTIONS", "/", "text/html"}};
    // The rows fix how a path is matched: a query string is ignored, so /api/sync?since=3 still
    // gives JSON, while a trailing slash makes /api/library/ a different path, which gets the HTML
    // page.
    for (const Row& row : rows) {
      const Fetched f = fetch(port, QString::fromLatin1(row.path), row.verb);
      QVERIFY2(f.status == 200 && f.allowOrigin == "*" && f.type.startsWith(row.type), row.path);
    }
    const Fetched tracklist = fetch(port, QStringLiteral("/api/tracklist"));
    QCOMPARE(jq(tracklist.body, QStringLiteral("length")), QByteArray("30"));
    const QByteArray page = fetch(port, QStringLiteral("/index.html")).body;
    QVERIFY(page.contains("Deck A: Salt &amp; Vinegar · Deck B: --"));
    QVERIFY(page.contains("&mdash; Salt &amp; Vinegar (124.0 BPM · 8A)"));
    QCOMPARE(page.count("<li>"), 25);

    // curl, with a body: the head says 200 and carries the header.
    const Run curl = runServing(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--noproxy"),
                                                         QStringLiteral("*"), QStringLiteral("-X"), QStringLiteral("POST"),
                                                         QStringLiteral("--data"), QStringLiteral("x=1"),
                                                         QStringLiteral("http://127.0.0.1:%1/api/tracklist").arg(port)});
    QCOMPARE(curl.code, 0);
    QVERIFY(curl.out.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(curl.out.contains("\r\nAccess-Control-Allow-Origin: *\r\n"));

    if (!QStandardPaths::findExecutable(QStringLiteral("tidy")).isEmpty()) {
      QTemporaryDir dir;
      QFile file(dir.filePath(QStringLiteral("page.html")));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(page);
      // Closing flushes the page to disk before tidy opens the file.
      file.close();
      QProcess tidy;
      tidy.setProcessChannelMode(QProcess::MergedChannels);
      tidy.start(QStringLiteral("tidy"), {QStringLiteral("-q"), QStringLiteral("-e"), file.fileName()});
      QVERIFY(tidy.waitForFinished(10000));
      // tidy exits with 1 for warnings and 2 for errors, so 0 asks for markup without either. Its
      // messages go to the error stream, which the merged channels make readable for the failure
      // text.
      QVERIFY2(tidy.exitCode() == 0, tidy.readAll().constData());
    } else {
      qWarning("tidy is not installed: the page's markup check is skipped");
    }

    // 600 plays: the history keeps 500, the tracklist serves 50.
    for (int i = 31; i <= 600; ++i) s.recordHistoryPlay(D::b, track(i));
    QCOMPARE(s.history().size(), std::size_t(500));
    QCOMPARE(jq(fetch(port, QStringLiteral("/api/tracklist")).body, QStringLiteral("[length, .[0].trackId]")),
             QByteArray("[50,\"t600\"]"));

    // Raw requests: HEAD has no body; two pipelined requests on one connection; bad ones.
    bool closed = false;
    const QByteArray head = exchange(port, "HEAD /api/library HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", &closed);
    // A JSON body would end in a brace, so ending on the blank line shows that only the head was
    // sent.
    QVERIFY(closed && head.startsWith("HTTP/1.1 200 OK\r\n") && head.endsWith("\r\n\r\n"));
    // The five bytes of the first body must be consumed by their Content-Length. Were they left in
    // the buffer, the second request would start with "helloGET" and fail.
    const QByteArray two = exchange(port,
                                    "POST /api/tracklist HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                                    "GET /api/sync HTTP/1.1\r\nConnection: close\r\n\r\n",
                                    &closed);
    QVERIFY(closed);
    QCOMPARE(two.count("HTTP/1.1 200 OK\r\n"), 2);
    QVERIFY(two.endsWith("}"));
    struct Bad {
      QByteArray request;
      const char* status;
    } bad[] = {{"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
               {"GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 "},
               {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 "},
               {"POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\n", "HTTP/1.1 400 "},
               {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 "},
               {"POST / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413 "},
               {"GET / HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
               {"GET / HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'a'), "HTTP/1.1 431 "}};
    // The last two rows differ only in the final blank line: a head that is too long must be
    // refused even while its end has not arrived. The 413 row likewise sends none of its announced
    // body. The connection must close after each refusal.
    for (const Bad& b : bad) {
      const QByteArray answer = exchange(port, b.request, &closed);
      QVERIFY2(closed && answer.startsWith(b.status), answer.left(60).constData());
    }
    // A connection left open is kept (keep-alive) and a request after it still answers.
    const QByteArray kept = exchange(port, "GET /api/sync HTTP/1.1\r\n\r\n", &closed, 300);
    QVERIFY(!closed && kept.startsWith("HTTP/1.1 200 OK\r\n") && kept.contains("Connection: keep-alive"));

    // Stop, then start again.
    changed.clear();
    s.toggleLanAndLiveTracklistServer();
    QCOMPARE(s.lanServerStatus, QStringLiteral("Offline"));
    QVERIFY(!s.lanServerPort && !s.lanServerRunning());
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!refused.waitForConnected(2000) || refused.state() != QAbstractSocket::ConnectedState);
    s.toggleLanAndLiveTracklistServer();
    // The port is read again because the new listener need not get the same one.
    const quint16 again = livePort(s);
    QVERIFY2(again != 0, qPrintable(s.lanServerStatus));
    QCOMPARE(fetch(again, QStringLiteral("/api/library")).status, 200);
    QCOMPARE(changed.count(), 2);
  }

  void allInterfacesOnlyWhileSwitchedOn() {
    TempHome home;
    ControllerRig rig("none");
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    s.toggleLanAndLiveTracklistServer();
    QVERIFY(livePort(s));
    QVERIFY(s.lanServerNetworkAddresses().isEmpty());
    s.setLanServerOnAllInterfaces(true);
    QVERIFY(s.lanServerRunning());
    // Still reachable here as localhost; other devices get this computer's own addresses.
    const quint16 port = livePort(s);
    QVERIFY2(port != 0, qPrintable(s.lanServerStatus));
    QCOMPARE(listeners(port), QStringLiteral("0.0.0.0:%1").arg(port));
    // A machine without a network gives an empty list, and the loop then passes with nothing to
    // check.
    for (const QString& address : s.lanServerNetworkAddresses())
      QVERIFY2(QRegularExpression(QStringLiteral("^http://\\d+\\.\\d+\\.\\d+\\.\\d+:%1/$").arg(port)).match(address).hasMatch() &&
                   !address.startsWith(QStringLiteral("http://127.")),
               qPrintable(address));
    QCOMPARE(fetch(port, QStringLiteral("/api/tracklist")).body, QByteArray("[]"));
    s.setLanServerOnAllInterfaces(false);
    // Switching back leaves the server running but may change its port, so it is looked up again
    // before the listener is checked.
    const quint16 local = livePort(s);
    QVERIFY(local);
    QCOMPARE(listeners(local), QStringLiteral("127.0.0.1:%1").arg(local));
    QVERIFY(s.lanServerNetworkAddresses().isEmpty());

    // A new service (the next start) is back on loopback.
    s.toggleLanAndLiveTracklistServer();
    ControllerRig next("none");
    QVERIFY(!ProLibraryEditService::of(*next.controller).lanServerOnAllInterfaces());
  }

  // One client pipelines 20,000 requests for the library and never reads an answer. The server
  // stops reading while its unsent answers are above the bound, so it grows by a few megabytes
  // instead of gigabytes; the booth's event loop keeps turning and answers another client; and
  // once the answers have not drained for the idle limit, the connection is closed.
  void unreadAnswersStayBounded() {
    LanTracklistView view;
    for (int c = 0; c < 20; ++c) {
      DjCrate crate;
      crate.id = QStringLiteral("crate-%1").arg(c);
      crate.name = QStringLiteral("Crate %1").arg(c);
      for (int t = 0; t < 100; ++t) {
        crate.trackIds << QStringLiteral("track-%1-%2").arg(c).arg(t);
        crate.trackKeys << QStringLiteral("/music/some artist/some album/%1 - %2.flac").arg(c).arg(t);
      }
      view.crates.push_back(crate);
    }
    // The server calls the lambda for the current data, and the lambda refers to view, so view
    // must outlive the server; declaring it first ensures that. The short idle limit lets the test
    // see the close after about 3 seconds without draining.
    LanTracklistServer server([&view] { return view; }, nullptr, LanServerLimits{.idleMs = 3000});
    QString error;
    QVERIFY2(server.listen(QHostAddress::LocalHost, &error), qPrintable(error));
    const qsizetype answerBytes = lanLibrarySummaryJson(view).size();
    // Makes sure the load is large enough to prove something: 20,000 answers of over 60,000 bytes
    // would come to more than 1.2 GB if they were all held in memory.
    QVERIFY(answerBytes > 60000);

    const qint64 before = residentBytes();
    qint64 peak = before, longestGap = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer tick;
    // The timer shares the event loop with the server, so the longest gap between two ticks shows
    // how long the loop was held up. The same tick samples memory, to catch a peak that is gone
    // again by the end.
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestGap = std::max(longestGap, sinceTick.restart());
      peak = std::max(peak, residentBytes());
    });
    tick.start(10);

    Flood flood(server.port(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(flood.sentBytes() > 0, 10000);
    // Gives the server time to run into its bound, so that the second client arrives in the middle
    // of the flood.
    QTest::qWait(500);
    // Another client of the booth is answered meanwhile.
    const Fetched other = fetch(server.port(), QStringLiteral("/api/tracklist"));
    QCOMPARE(other.status, 200);
    // The 30 seconds are shorter than the flood's own 40 second deadline, so a server that never
    // closes the connection fails here.
    QTRY_VERIFY_WITH_TIMEOUT(flood.ended(), 30000);
    tick.stop();
    QVERIFY2(flood.closedByServer(), "the flooding connection was not closed by the server");
    QTRY_COMPARE(server.openConnections(), 0);
    const QString figures = QStringLiteral("grew %1 MB (answers %2 KB, %3 of %4 request bytes sent), longest turn %5 ms")
                                .arg((peak - before) / 1e6, 0, 'f', 1)
                                .arg(answerBytes / 1024)
                                .arg(flood.sentBytes())
                                .arg(flood.totalBytes())
                                .arg(longestGap);
    qInfo("%s", qPrintable(figures));
    // 64 MiB is far above the few megabytes expected and far below the 1.2 GB of unbounded
    // answers, so allocator noise does not decide the result.
    QVERIFY2(peak - before < 64 * 1024 * 1024, qPrintable(figures));
    QVERIFY2(longestGap < 2000, qPrintable(figures));
  }

  // 64 clients each send a request head a byte at a time. A new client is answered at once (the
  // connection idle longest makes room), and each slow one is answered 408 within the head limit.
  void tricklingClientsKeepNoOneOut() {
    const int headMs = 1500;
    LanTracklistServer server([] { return LanTracklistView{}; }, nullptr, LanServerLimits{.headMs = headMs});
    QString error;
    QVERIFY2(server.listen(QHostAddress::LocalHost, &error), qPrintable(error));
    QElapsedTimer since;
    since.start();
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    std::vector<QByteArray> got(64);
    for (int i = 0; i < 64; ++i) {
      slow.push_back(std::make_unique<QTcpSocket>());
      QTcpSocket* socket = slow.back().get();
      QObject::connect(socket, &QTcpSocket::readyRead, [socket, &got, i] { got[std::size_t(i)] += socket->readAll(); });
      socket->connectToHost(QHostAddress::LocalHost, server.port());
    }
    // There is no blank line in this text, so the head stays unfinished even if the drip starts
    // over from the beginning. At one byte per 100 ms its 48 bytes take 4.8 seconds, well past the
    // 1.5 second limit.
    const QByteArray head = "GET /api/library HTTP/1.1\r\nHost: booth\r\nX-Slow: ";
    int dripped = 0;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
      for (const auto& socket : slow)
        if (socket->state() == QAbstractSocket::ConnectedState) socket->write(head.mid(dripped % head.size(), 1));
      ++dripped;
    });
    drip.start(100);
    // The new client may only come once all 64 connections are held, or no slow one would have to
    // give way.
    QTRY_COMPARE(server.openConnections(), 64);

    QElapsedTimer clock;
    clock.start();
    bool closed = false;
    const QByteArray answer = exchange(server.port(), "GET /api/tracklist HTTP/1.1\r\nConnection: close\r\n\r\n", &closed);
    const qint64 waited = clock.elapsed();
    QVERIFY2(closed && answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(60).constData());
    // The wait must be shorter than the head limit, to show that the client was let in by making
    // room and not by the slow heads timing out.
    QVERIFY2(waited < headMs, qPrintable(QStringLiteral("the new client waited %1 ms").arg(waited)));

    const auto allGone = [&] {
      return std::all_of(slow.begin(), slow.end(), [](const auto& k) { return k->state() == QAbstractSocket::UnconnectedState; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allGone(), 3 * headMs);
    drip.stop();
    // Bytes keep arriving every 100 ms, so a limit that restarted with each byte would never close
    // these clients. Measured from before the first connection, all must be gone within 3.5
    // seconds, tighter than the 4.5 seconds allowed for the wait above.
    QVERIFY2(since.elapsed() < headMs + 2000, qPrintable(QStringLiteral("the slow clients lasted %1 ms").arg(since.elapsed())));
    // One made room for the new client; the others were told why they were closed.
    const auto timedOut = std::count_if(got.begin(), got.end(), [](const QByteArray& a) {
      return a.startsWith("HTTP/1.1 408 Request Timeout\r\n") && a.endsWith("\r\n\r\nThe request head did not arrive within 1.5 s.\n");
    });
    // 64 slow clients less the one that made room.
    QCOMPARE(timedOut, 63);
    QTRY_COMPARE(server.openConnections(), 0);
  }

  void pageInHeadlessChromium() {
    QString browser;
    // The names are tried in this order and the first one found is used.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
      if (browser.isEmpty()) browser = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (browser.isEmpty()) QSKIP("no Chromium installed");
    TempHome home;
    ControllerRig rig("none");
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    s.recordHistoryPlay(D::a, track(1));
    s.toggleLanAndLiveTracklistServer();
    const quint16 port = livePort(s);
    QVERIFY(port);
    QTemporaryDir dir;
    const QString shot = dir.filePath(QStringLiteral("page.png"));
    // The browser loads the page from the server on this thread, so it has to be run with the
    // event loop turning. Its profile goes into the temporary directory, apart from the user's
    // own.
    const Run run = runServing(browser, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                         QStringLiteral("--no-proxy-server"), QStringLiteral("--window-size=800,600"),
                                         QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
                                         QStringLiteral("--screenshot=") + shot, QStringLiteral("http://127.0.0.1:%1/").arg(port)},
                               60000);
    QCOMPARE(run.code, 0);
    const QImage image(shot);
    // A screenshot that was not written loads as a null image of size 0 by 0, so this check also
    // catches a missing file and keeps the pixel reads below within range.
    QCOMPARE(image.size(), QSize(800, 600));
    // The page's dark background, and the amber heading somewhere in the top band.
    QCOMPARE(image.pixelColor(790, 590), QColor(14, 16, 18));
    // Font and exact position vary between machines, so the heading is found by searching for one
    // pixel of its pure colour. The blended edges of the letters do not match, but the inside of a
    // thick stroke does.
    bool amber = false;
    for (int y = 0; y < 120 && !amber; ++y)
      for (int x = 0; x < 400 && !amber; ++x) amber = image.pixelColor(x, y) == QColor(232, 163, 61);
    QVERIFY(amber);
  }
};

KAVREL_TEST_SUITE(LanTracklistTest)

}  // namespace lan_tracklist_test

#include "lan_tracklist_test.moc"
