#pragma once
// The account requests over HTTP: one QNetworkAccessManager per request, JSON bodies in UTF-8,
// a connection time-out (the request is aborted when no response header has arrived in time) and
// a wait for the whole response. Failures never throw: they come back as a reply whose
// "_httpStatus" is 0 and whose "error" tells why. TLS errors are never ignored, and a base
// address that is not https (other than a loopback host) is refused before anything is sent.
//
// The calls wait in a local event loop, so the UI keeps running meanwhile; callers check after
// the call whether their state is still the one they started from.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace kavrel::app {

struct AccountHttpTimeouts {
  int connectMs = 12000;
  int responseMs = 15000;
};

// A raw response: status 0 and `error` when none was obtained.
struct AccountHttpResponse {
  int status = 0;
  QByteArray body;
  QString error;
};

// Null when `url` may carry account data: https, or http to a loopback host (127.0.0.0/8, ::1,
// "localhost"); otherwise the refusal text.
QString accountUrlRefusal(const QString& url);

// Sends one request and waits for its response. `body` is sent when `method` is "POST" or "PUT".
AccountHttpResponse sendAccountRequest(const QByteArray& method, const QString& url, const QByteArray& body,
                                       const QMap<QString, QString>& headers, const AccountHttpTimeouts& timeouts);

// The body as strict UTF-8 JSON, trimmed; an empty body is {}. Sets `error` and gives none for
// malformed UTF-8 or a body that is not JSON.
std::optional<QVariant> decodeAccountBody(const QByteArray& body, QString& error);

// POSTs `body` as JSON and answers the reply map: "_httpStatus" first, then the entries of a JSON
// object body (a body "_httpStatus" replaces the status); after a failure "_httpStatus" 0 and
// "error".
QVariantMap postAccountJson(const QString& url, const QVariantMap& body, const QMap<QString, QString>& headers,
                            const AccountHttpTimeouts& timeouts);
// The same with another method that carries a body ("PUT").
QVariantMap sendAccountJson(const QByteArray& method, const QString& url, const QVariantMap& body,
                            const QMap<QString, QString>& headers, const AccountHttpTimeouts& timeouts);

}  // namespace kavrel::app
