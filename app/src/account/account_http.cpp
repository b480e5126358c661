/*
 * Sends one HTTP request, waits for it in a nested event loop and turns the outcome into a map.
 * sendAccountJson encodes the body, calls sendAccountRequest and hands the received bytes to
 * decodeAccountBody. A refused address, a time-out, a transport error and an undecodable body all
 * end as status 0 with a text, whereas an HTTP error such as a 404 with a JSON object body is
 * returned with its own status and entries.
 */
#include "account/account_http.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "state/stores/json_text.h"

namespace kavrel::app {

namespace {

const QString kReplyStatusKey = QStringLiteral("_httpStatus");
const QString kReplyErrorKey = QStringLiteral("error");

// Accepts the name localhost or a literal address. setAddress does no DNS lookup, so another name
// that merely resolves to this machine is not loopback here.
bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

}  // namespace

QString accountUrlRefusal(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (url.trimmed().isEmpty()) return QStringLiteral("No account server is configured.");
  if (!parsed.isValid() || parsed.host().isEmpty()) return QStringLiteral("The account server address is not valid.");
  const QString scheme = parsed.scheme().toLower();
  if (scheme == QLatin1String("https")) return {};
  if (scheme == QLatin1String("http") && isLoopbackHost(parsed.host())) return {};
  return QStringLiteral("The account server address must use https.");
}

AccountHttpResponse sendAccountRequest(const QByteArray& method, const QString& url, const QByteArray& body,
                                       const QMap<QString, QString>& headers, const AccountHttpTimeouts& timeouts) {
  AccountHttpResponse response;
  if (const QString refusal = accountUrlRefusal(url); !refusal.isEmpty()) {
    response.error = refusal;
    return response;
  }
  // A manager of its own per request: nothing (connections, cookies, credentials) carries over.
  QNetworkAccessManager manager;
  // Redirects are not followed, so the headers and body go only to the address checked above; a
  // 3xx comes back as an ordinary status.
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // A proxy would look for the loopback address on its own machine and miss the server on this
  // one.
  if (isLoopbackHost(QUrl(url).host())) manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // A method other than POST or PUT goes out as GET, without the body.
  QNetworkReply* reply = method == "POST"  ? manager.post(request, body)
                         : method == "PUT" ? manager.put(request, body)
                                           : manager.get(request);
  // Declared after the manager, so the reply is deleted before it. The loop below goes earlier
  // still, which cuts the connections whose lambdas capture locals by reference.
  std::unique_ptr<QNetworkReply> owner(reply);

  QEventLoop loop;
  bool headersArrived = false;
  QString timeoutText;
  QTimer connectTimer;
  connectTimer.setSingleShot(true);
  QTimer responseTimer;
  responseTimer.setSingleShot(true);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
    headersArrived = true;
    connectTimer.stop();
  });
  QObject::connect(&connectTimer, &QTimer::timeout, &loop, [&] {
    if (headersArrived) return;
    // The text is set before abort(), because abort() makes the reply emit finished, which quits
    // the loop, and the text is what later tells a time-out from a transport error.
    timeoutText = QStringLiteral("The account server did not answer within %1 s.").arg(timeouts.connectMs / 1000.0);
    reply->abort();
  });
  QObject::connect(&responseTimer, &QTimer::timeout, &loop, [&] {
    timeoutText = QStringLiteral("The account server's response did not arrive within %1 s.").arg(timeouts.responseMs / 1000.0);
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  connectTimer.start(timeouts.connectMs);
  // Counts from the start of the request, not from the headers: with the defaults 12000 and 15000
  // it fires after 27000 ms, however early the headers came.
  responseTimer.start(timeouts.connectMs + timeouts.responseMs);
  // If the reply has already finished, no further signal would come to quit the loop. User input
  // waits until the loop returns, while timers and network events go on.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  connectTimer.stop();
  responseTimer.stop();

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Tested before the status, because an aborted reply can already carry one when its headers
  // arrived but its body did not.
  if (!timeoutText.isEmpty()) {
    response.error = timeoutText;
  } else if (!status.isValid()) {
    response.error = reply->errorString();
  } else {
    response.status = status.toInt();
    response.body = reply->readAll();
  }
  return response;
}

std::optional<QVariant> decodeAccountBody(const QByteArray& body, QString& error) {
  // Stateless makes a multi-byte character cut off at the end of the body an error, rather than a
  // state kept for a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(body);
  if (utf8.hasError()) {
    error = QStringLiteral("The response is not valid UTF-8.");
    return std::nullopt;
  }
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QVariant(QVariantMap());
  QString decodeError;
  std::optional<QVariant> value = decodeJsonDocument(trimmed.toUtf8(), &decodeError);
  if (!value) {
    error = decodeError.isEmpty() ? QStringLiteral("The response is not JSON.") : decodeError;
    return std::nullopt;
  }
  return value;
}

QVariantMap postAccountJson(const QString& url, const QVariantMap& body, const QMap<QString, QString>& headers,
                            const AccountHttpTimeouts& timeouts) {
  return sendAccountJson("POST", url, body, headers, timeouts);
}

QVariantMap sendAccountJson(const QByteArray& method, const QString& url, const QVariantMap& body,
                            const QMap<QString, QString>& headers, const AccountHttpTimeouts& timeouts) {
  const AccountHttpResponse response = sendAccountRequest(method, url, encodeJsonCompact(body), headers, timeouts);
  if (response.status == 0) return {{kReplyStatusKey, 0}, {kReplyErrorKey, response.error}};
  QString error;
  const std::optional<QVariant> value = decodeAccountBody(response.body, error);
  // The received status gives way to 0, so a 200 that carries an HTML page reads as a failure.
  if (!value) return {{kReplyStatusKey, 0}, {kReplyErrorKey, error}};
  QVariantMap reply{{kReplyStatusKey, response.status}};
  // An array or a scalar is valid JSON without entries to copy: a 200 with the body [1] yields the
  // status alone.
  if (value->typeId() == QMetaType::QVariantMap) {
    const QVariantMap object = value->toMap();
    for (auto it = object.cbegin(); it != object.cend(); ++it) reply.insert(it.key(), it.value());
  }
  return reply;
}

}  // namespace kavrel::app
