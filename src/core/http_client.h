#pragma once

#include "core/delay.h"
#include "core/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillbox {

// A failure of the transport (name resolution, refused connection, TLS, reset connection).
// Carries Qt's error code and Qt's text.
class TransportError : public Error {
public:
    TransportError(QNetworkReply::NetworkError code, QString text) : Error(std::move(text)), code_(code) {}
    QNetworkReply::NetworkError code() const noexcept { return code_; }

private:
    QNetworkReply::NetworkError code_;
};

// The request's time limit ran out.
class TimeoutError : public Error {
public:
    TimeoutError() : Error(QStringLiteral("The request timed out")) {}
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    enum class TimeoutCovers {
        head,    // sending the request and receiving the response head; the body may take its time
        exchange // the whole exchange, body included
    };

    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body; // no content when absent
    Milliseconds timeout{30000};
    TimeoutCovers timeoutCovers = TimeoutCovers::head;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or absent.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The body as text, decoded by the content type's charset: UTF-8 for application/json without
    // one, the named charset when it is known, Latin-1 otherwise.
    QString bodyText() const;
};

// One HTTP client for one owner: keeps its connections open between requests; TLS verification is
// always on. Transport failures raise TransportError, an expired time limit TimeoutError; any
// HTTP status is a response. A redirect is followed only to the same host and never from https to
// http (requests carry the device token); any other comes back as the answer, a 3xx with no body.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request);
    void close();

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
};

} // namespace quillbox
