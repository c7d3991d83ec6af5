#pragma once

#include "core/errors.h"
#include "core/timing.h"
#include "server/http_wire.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace quillbox {

class TokenBucket;

// A failure of the transport (name resolution, refused connection, TLS, reset connection).
// Carries the code of Qt's network errors that names it, and a text.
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

// The answer's body was longer than the request allowed; reading stopped at the limit (or at once,
// when the head announced more). Carries the status and the headers, which did arrive.
class ResponseTooLarge : public Error {
public:
    ResponseTooLarge(int status, HttpHeaders headers, qint64 limit);
    int status() const noexcept { return status_; }
    const HttpHeaders& headers() const noexcept { return headers_; }
    qint64 limit() const noexcept { return limit_; }

private:
    int status_;
    HttpHeaders headers_;
    qint64 limit_;
};

// The request was called off by its owner (RequestAbort).
class RequestAborted : public Error {
public:
    RequestAborted() : Error(QStringLiteral("The request was called off")) {}
};

// Calls off the requests that were given it: one under way fails with RequestAborted at once, and
// one sent after abort() fails before it goes out. Lives on the thread of the requests.
class RequestAbort : public QObject {
    Q_OBJECT
public:
    void abort();
    bool isAborted() const noexcept { return aborted_; }

signals:
    void aborted();

private:
    bool aborted_ = false;
};

// Whether two URLs share their origin: the same scheme (http or https), host and port, a port
// left out counting as the scheme's own. The only redirects HttpClient follows.
bool sameOrigin(const QUrl& from, const QUrl& to);

// "4 MiB" for whole mebibytes, else "N bytes"; for messages about size limits.
QString sizeText(qint64 bytes);

struct HttpRequest {
    enum class TimeoutCovers {
        head,    // `timeout` covers sending the request and receiving the response head
        exchange // `timeout` covers the whole exchange, body included
    };

    static constexpr qint64 defaultMaxBodyBytes = 4 << 20;

    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body; // no content when absent
    Milliseconds timeout{30000};
    TimeoutCovers timeoutCovers = TimeoutCovers::head;
    // With `head`: the limit for the whole exchange, body included, counted from the start like
    // `timeout` (never shorter than it). A body that stalls ends there with TimeoutError.
    Milliseconds exchangeTimeout{60000};
    // The most body bytes taken; a longer answer fails with ResponseTooLarge while it is read, so
    // no more than this (and a read-ahead of 1 MiB) is ever held.
    qint64 maxBodyBytes = defaultMaxBodyBytes;
    // Takes the body of a successful answer (status 200 to 299) piece by piece as it arrives, instead
    // of HttpResponse::body, which then stays empty; at most maxBodyBytes reach it, so no more than
    // the read-ahead is ever held. A failure it raises ends the exchange and is raised by
    // send(). Bodies of other statuses are read as usual.
    std::function<void(QByteArrayView)> bodySink;
    // Calls the request off when it fires; absent for a request that always runs to its end.
    std::shared_ptr<RequestAbort> abort;
    // Bandwidth caps: the request's body goes out at the pace of `sendPace`, and every byte of the
    // answer is read at the pace of `receivePace` (the socket's buffer then holds the rest back
    // from the network). Time spent waiting for them does not count against the time limits.
    std::shared_ptr<TokenBucket> sendPace;
    std::shared_ptr<TokenBucket> receivePace;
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

// One HTTP/1.1 client for one owner: keeps its connections open between requests, sends without
// delay (TCP_NODELAY), and always verifies TLS. Transport failures raise TransportError, an expired
// time limit TimeoutError, a body past its cap ResponseTooLarge, a called-off request
// RequestAborted; any HTTP status is a response. A redirect is followed only to the same origin
// (scheme, host and port: requests carry the device token); any other comes back as the answer, a
// 3xx with no body. A request that finds its kept connection closed by the server is sent once
// more on a new one.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    QCoro::Task<HttpResponse> send(HttpRequest request);
    // Closes the connections kept for later requests.
    void close();

    class Pool; // the connections kept between requests; shared with requests under way

private:
    std::shared_ptr<Pool> pool_;
};

} // namespace quillbox
