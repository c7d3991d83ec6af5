#include "server/http_client.h"

#include "core/platform_info.h"
#include "core/qobject_ptr.h"
#include "server/pacing.h"
#include "server/proxy_route.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <deque>
#include <exception>
#include <utility>

namespace quillbox {

namespace {

// The charset parameter of a Content-Type value, lower-cased, or empty.
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray value = trimmed.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value.toLower();
        }
    }
    return {};
}

// How much is read from a connection ahead of the answer's reader: the body is taken out as it
// arrives, so this is the most that waits in the socket's buffer beside what was taken.
constexpr qint64 readAhead = 1 << 20;
// A request body up to this size goes out in one piece with its head.
constexpr qsizetype joinedBodyBytes = 64 * 1024;
constexpr int maxRedirects = 10;
// Connections kept between requests, to all servers together; the oldest goes first.
constexpr size_t maxKeptConnections = 6;

// Whether the answer is a redirect, and where to: resolved against the address that gave it. It is
// followed only to the same origin (see sameOrigin): requests carry the device token, which goes
// along.
bool isRedirect(const HttpResponse& response, const QUrl& from, QUrl* to) {
    if (response.status < 300 || response.status >= 400 || response.status == 304) {
        return false;
    }
    const std::optional<QByteArray> location = response.header("location");
    if (!location) {
        return false;
    }
    *to = from.resolved(QUrl::fromEncoded(*location));
    return true;
}

QString originOf(const QUrl& url) {
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(http::defaultPort(url)));
}

QNetworkReply::NetworkError codeOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// Wakes a coroutine that waits for its connection to do something: bytes, its end, a time limit,
// a call-off. A wake while nobody waits is kept for the next wait. The waiter resumes from the
// event loop, never inside the socket's or the timer's signal that woke it (it may close them),
// and never once the Wake is gone.
class Wake {
public:
    Wake() = default;
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    void operator()() {
        woken_ = true;
        if (!waiter_ || scheduled_) {
            return;
        }
        scheduled_ = true;
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                scheduled_ = false;
                if (const std::coroutine_handle<> waiter = std::exchange(waiter_, {})) {
                    waiter.resume();
                }
            },
            Qt::QueuedConnection);
    }

    // Resumes the waiter at once, inside the caller: for a signal of the request's owner (a call
    // to stop), which ends the request before the call returns as the owner expects. A wake that
    // was scheduled as well finds nobody waiting, or is one more look that changes nothing.
    void now() {
        woken_ = true;
        if (const std::coroutine_handle<> waiter = std::exchange(waiter_, {})) {
            waiter.resume();
        }
    }

    auto operator co_await() noexcept {
        struct Awaiter {
            Wake& wake;
            bool await_ready() const noexcept { return wake.woken_; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { wake.waiter_ = waiter; }
            void await_resume() const noexcept { wake.woken_ = false; }
        };
        return Awaiter{*this};
    }

private:
    bool woken_ = false;
    bool scheduled_ = false;
    std::coroutine_handle<> waiter_;
    QObject context_;
};

// The time limits of one request, across its redirects and a second attempt: the head's until
// the first head is in, then the whole exchange's.
struct Clock {
    QElapsedTimer elapsed;
    Milliseconds headLimit;
    Milliseconds exchangeLimit;
    bool headSeen = false;
    // Time spent waiting for a bandwidth cap: added to the limits, which are for the peer's pace.
    Milliseconds paced{0};

    Milliseconds left() const {
        const Milliseconds limit = (headSeen ? exchangeLimit : headLimit) + paced;
        return std::max(limit - Milliseconds(elapsed.elapsed()), Milliseconds(0));
    }
};

// A paced body goes out in pieces of this size, with no more than pacedBacklog waiting in the
// socket, so that the bytes leave at the cap's pace rather than in one burst into the buffer.
constexpr qint64 pacedPiece = 16 * 1024;
constexpr qint64 pacedBacklog = 64 * 1024;

// A kept connection the server had closed before the request reached it: it goes again on a new one.
struct StaleConnection {};

// Whether a socket's failure is the proxy's: any of Qt's proxy errors, and for a request in absolute
// form (whose connection is to the proxy itself) not reaching it at all.
std::optional<QNetworkReply::NetworkError> proxyFailure(const ProxyRoute& route,
                                                        QAbstractSocket::SocketError error) {
    if (route.way == ProxyRoute::Way::direct) {
        return std::nullopt;
    }
    switch (error) {
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return codeOf(error);
    case QAbstractSocket::ConnectionRefusedError:
        // Through a tunnel too: the proxy did not let the connection through.
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError:
        if (route.way == ProxyRoute::Way::absoluteForm) {
            return QNetworkReply::ProxyNotFoundError;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

bool sameOrigin(const QUrl& from, const QUrl& to) {
    if (from.scheme().compare(to.scheme(), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const int port = http::defaultPort(from);
    return port > 0 && from.host().compare(to.host(), Qt::CaseInsensitive) == 0 &&
           from.port(port) == to.port(port);
}

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QString HttpResponse::bodyText() const {
    const QByteArray contentType = header("content-type").value_or(QByteArray());
    const QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty()) {
        const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
        return mediaType == "application/json" ? QString::fromUtf8(body) : QString::fromLatin1(body);
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) {
        return QString::fromLatin1(body);
    }
    return decoder.decode(body);
}

ResponseTooLarge::ResponseTooLarge(int status, HttpHeaders headers, qint64 limit)
    : Error(QStringLiteral("The server's answer was larger than %1").arg(sizeText(limit))), status_(status),
      headers_(std::move(headers)), limit_(limit) {}

void RequestAbort::abort() {
    if (!aborted_) {
        aborted_ = true;
        emit aborted();
    }
}

QString sizeText(qint64 bytes) {
    constexpr qint64 mebibyte = 1 << 20;
    if (bytes >= mebibyte && bytes % mebibyte == 0) {
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Connections whose last answer was whole and left them open, for the next request to the same
// origin. One the server closes, or sends anything to unasked, is dropped.
class HttpClient::Pool {
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    LaterPtr<QTcpSocket> take(const QString& origin) {
        for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
            if (kept->origin != origin) {
                continue;
            }
            LaterPtr<QTcpSocket> socket = std::move(kept->socket);
            kept_.erase(std::next(kept).base());
            socket->disconnect(&context_);
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
                return socket;
            }
            socket->abort();
            return nullptr;
        }
        return nullptr;
    }

    void keep(const QString& origin, LaterPtr<QTcpSocket> socket) {
        QTcpSocket* const kept = socket.get();
        const auto drop = [this, kept] {
            const auto it = std::find_if(kept_.begin(), kept_.end(),
                                         [kept](const Kept& entry) { return entry.socket.get() == kept; });
            if (it != kept_.end()) {
                // Out of the list first: closing it emits the signals that led here once more.
                const LaterPtr<QTcpSocket> dropped = std::move(it->socket);
                kept_.erase(it);
                dropped->disconnect(&context_);
                dropped->abort();
            }
        };
        QObject::connect(kept, &QIODevice::readyRead, &context_, drop);
        QObject::connect(kept, &QAbstractSocket::disconnected, &context_, drop);
        QObject::connect(kept, &QAbstractSocket::errorOccurred, &context_, drop);
        kept_.push_back({origin, std::move(socket)});
        if (kept_.size() > maxKeptConnections) {
            kept_.front().socket->disconnect(&context_);
            kept_.front().socket->abort();
            kept_.pop_front();
        }
    }

    void clear() {
        for (Kept& kept : kept_) {
            kept.socket->disconnect(&context_);
            kept.socket->abort();
        }
        kept_.clear();
    }

    ~Pool() { clear(); }

private:
    struct Kept {
        QString origin;
        LaterPtr<QTcpSocket> socket;
    };
    std::deque<Kept> kept_; // oldest first
    QObject context_;       // receives the kept sockets' signals
};

namespace {

// One exchange over one connection, new or kept: connects (and shakes hands for TLS) when it is
// new, sends the head and the body, and reads the answer within the clock's limits and the
// request's caps. A redirect's answer ends at its head. The connection goes back to the pool when
// the answer was whole and the server lets it carry another.
QCoro::Task<HttpResponse> exchangeOver(std::shared_ptr<HttpClient::Pool> pool, QString origin,
                                       LaterPtr<QTcpSocket> socket, bool reused, const HttpRequest& request,
                                       QUrl url, QByteArray head, Clock& clock, const ProxyRoute& route) {
    QTcpSocket* const s = socket.get();
    // Whatever way this ends, a connection not given back is closed at once.
    struct CloseUnlessKept {
        LaterPtr<QTcpSocket>& socket;
        ~CloseUnlessKept() {
            if (socket) {
                socket->abort();
            }
        }
    } closeUnlessKept{socket};

    Wake wake;
    bool timedOut = false;
    bool aborted = false;
    bool ended = false;
    std::optional<QAbstractSocket::SocketError> failure;
    QString failureText;
    // The receiver of this exchange's connections: gone with it, and before the socket is closed.
    QObject context;
    QObject::connect(s, &QIODevice::readyRead, &context, [&wake] { wake(); });
    QObject::connect(s, &QAbstractSocket::connected, &context, [&wake] { wake(); });
    QObject::connect(s, &QAbstractSocket::disconnected, &context, [&] {
        ended = true;
        wake();
    });
    QObject::connect(s, &QAbstractSocket::errorOccurred, &context, [&](QAbstractSocket::SocketError error) {
        if (!failure) {
            failure = error;
            // The socket's own text leaves the name out.
            const QString named =
                route.way == ProxyRoute::Way::absoluteForm ? route.proxy.hostName() : url.host();
            failureText = error == QAbstractSocket::HostNotFoundError
                              ? QStringLiteral("Host %1 not found").arg(named)
                              : s->errorString();
        }
        wake();
    });
    auto* const tls = qobject_cast<QSslSocket*>(s);
    if (tls) {
        QObject::connect(tls, &QSslSocket::encrypted, &context, [&wake] { wake(); });
    }
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &context, [&] {
        timedOut = true;
        wake();
    });
    timer.start(clock.left());
    // Wakes the exchange when a bandwidth cap lets more bytes go.
    QTimer paceTimer;
    paceTimer.setSingleShot(true);
    QObject::connect(&paceTimer, &QTimer::timeout, &context, [&wake] { wake(); });
    const auto waitForPace = [&](const TokenBucket& pace, qint64 bytes) {
        if (paceTimer.isActive()) {
            return;
        }
        const auto wait = std::chrono::ceil<Milliseconds>(pace.waitFor(bytes));
        const Milliseconds at = std::max(wait, Milliseconds(1));
        clock.paced += at;
        timer.start(clock.left());
        paceTimer.start(at);
    };
    const bool pacedSend = request.sendPace && request.body && !request.body->isEmpty();
    if (pacedSend) {
        // A paced body is written piece by piece as the socket takes them.
        QObject::connect(s, &QIODevice::bytesWritten, &context, [&wake] { wake(); });
        if (tls) {
            QObject::connect(tls, &QSslSocket::encryptedBytesWritten, &context, [&wake] { wake(); });
        }
    }
    const bool pacedReceive = request.receivePace != nullptr;
    qsizetype bodySent = 0;
    if (request.abort) {
        QObject::connect(request.abort.get(), &RequestAbort::aborted, &context, [&] {
            aborted = true;
            wake.now();
        });
    }

    const bool bodiless = request.method == "HEAD";
    http::AnswerReader reader(bodiless);
    HttpResponse response;
    bool headTaken = false;
    bool redirect = false;
    const qint64 maxBody = std::max<qint64>(request.maxBodyBytes, 0);
    const auto sunk = [&] { return request.bodySink && response.status >= 200 && response.status < 300; };
    // Once the head is in: the whole exchange's limit from now on, and a body announced past the
    // cap refused before any of it is read.
    const auto takeHead = [&] {
        if (headTaken || !reader.headDone()) {
            return;
        }
        headTaken = true;
        response.status = reader.status();
        response.headers = reader.headers();
        if (!clock.headSeen) {
            clock.headSeen = true;
            timer.start(clock.left());
        }
        QUrl to;
        redirect = isRedirect(response, url, &to);
        if (!redirect && reader.bodyLength() && *reader.bodyLength() > maxBody) {
            throw ResponseTooLarge(response.status, response.headers, maxBody);
        }
        if (!redirect && !sunk() && reader.bodyLength()) {
            response.body.reserve(static_cast<qsizetype>(*reader.bodyLength()));
        }
    };
    qint64 taken = 0;
    const auto takeBody = [&](QByteArrayView piece) {
        takeHead();
        if (redirect) {
            return; // not read on (see below)
        }
        const QByteArrayView kept =
            piece.first(std::min<qint64>(piece.size(), std::max<qint64>(maxBody - taken, 0)));
        taken += piece.size();
        if (kept.isEmpty()) {
            return;
        }
        if (sunk()) {
            request.bodySink(kept);
        } else {
            response.body.append(kept);
        }
    };
    const auto transportFailure = [&]() -> std::exception_ptr {
        if (failure) {
            if (const auto code = proxyFailure(route, *failure)) {
                return std::make_exception_ptr(ProxyError(*code, failureText, route.proxyName()));
            }
            return std::make_exception_ptr(TransportError(codeOf(*failure), failureText));
        }
        return std::make_exception_ptr(
            TransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed")));
    };

    bool sent = false;
    bool extraBytes = false;
    for (;;) {
        if (aborted) {
            throw RequestAborted();
        }
        if (timedOut) {
            throw TimeoutError();
        }
        if (!sent && (tls ? tls->isEncrypted() : s->state() == QAbstractSocket::ConnectedState)) {
            sent = true;
            if (!reused) {
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            }
            const std::optional<QByteArray>& body = request.body;
            if (pacedSend) {
                s->write(head); // the body follows at the cap's pace, below
            } else if (body && body->size() <= joinedBodyBytes) {
                s->write(head + *body);
            } else {
                s->write(head);
                if (body) {
                    s->write(*body);
                }
            }
            s->flush();
        }
        while (pacedSend && sent && bodySent < request.body->size() && s->bytesToWrite() < pacedBacklog) {
            const qint64 piece = std::min<qint64>(pacedPiece, request.body->size() - bodySent);
            const qint64 granted = request.sendPace->take(piece);
            if (granted == 0) {
                waitForPace(*request.sendPace, piece);
                break;
            }
            s->write(request.body->constData() + bodySent, granted);
            bodySent += granted;
        }
        while (sent && s->bytesAvailable() > 0 && !reader.done()) {
            qint64 readable = readAhead;
            if (pacedReceive) {
                const qint64 piece = std::min<qint64>(s->bytesAvailable(), readAhead);
                readable = request.receivePace->take(piece);
                if (readable == 0) {
                    waitForPace(*request.receivePace, piece);
                    break;
                }
            }
            const QByteArray bytes = s->read(readable);
            qsizetype used = 0;
            try {
                used = reader.feed(bytes, takeBody);
            } catch (const http::MalformedAnswer& malformed) {
                throw TransportError(QNetworkReply::ProtocolFailure, malformed.message());
            }
            extraBytes = extraBytes || used < bytes.size();
            takeHead();
            if (taken > maxBody) {
                throw ResponseTooLarge(response.status, response.headers, maxBody);
            }
            if (redirect) {
                // Its body is of no use: the connection is kept only when there is none.
                if (!reader.done()) {
                    co_return response;
                }
                break;
            }
        }
        if (reader.done()) {
            break;
        }
        // What arrived before the end is read first, also when a cap holds it back for a while.
        if ((ended || failure) && (!pacedReceive || s->bytesAvailable() == 0)) {
            if (reused && !reader.started() && sent) {
                throw StaleConnection();
            }
            if (!reader.started()) {
                std::rethrow_exception(transportFailure());
            }
            try {
                reader.finish();
            } catch (const http::MalformedAnswer& cut) {
                throw TransportError(QNetworkReply::RemoteHostClosedError, cut.message());
            }
            break;
        }
        co_await wake;
    }
    // An answer that came before the whole request went out leaves the rest of the request to be
    // read as the next one: such a connection is not kept.
    if (reader.reusable() && !extraBytes && s->state() == QAbstractSocket::ConnectedState &&
        s->bytesAvailable() == 0 && s->bytesToWrite() == 0) {
        s->disconnect(&context);
        pool->keep(origin, std::move(socket));
    }
    co_return response;
}

// A new connection to the URL's server, still connecting: directly, to the proxy that takes the
// request in absolute form, or through the proxy's tunnel (TLS with the server itself inside it).
LaterPtr<QTcpSocket> connectTo(const QUrl& url, const ProxyRoute& route) {
    const auto port = static_cast<quint16>(url.port(http::defaultPort(url)));
    const bool tls = http::defaultPort(url) == 443;
    LaterPtr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    socket->setReadBufferSize(readAhead);
    if (route.way == ProxyRoute::Way::absoluteForm) {
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->connectToHost(route.proxy.hostName(), route.proxy.port());
        return socket;
    }
    socket->setProxy(route.proxy);
    if (tls) {
        static_cast<QSslSocket*>(socket.get())->connectToHostEncrypted(url.host(), port);
    } else {
        socket->connectToHost(url.host(), port);
    }
    return socket;
}

} // namespace

HttpClient::HttpClient() : pool_(std::make_shared<Pool>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::close() {
    pool_->clear();
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    if (request.abort && request.abort->isAborted()) {
        throw RequestAborted();
    }
    const std::shared_ptr<Pool> pool = pool_;
    Clock clock;
    clock.elapsed.start();
    clock.headLimit = request.timeout;
    clock.exchangeLimit = request.timeoutCovers == HttpRequest::TimeoutCovers::exchange
                              ? request.timeout
                              : std::max(request.timeout, request.exchangeTimeout);

    // Servers and the proxies before them may turn away requests that do not name their client.
    const bool named = std::any_of(request.headers.cbegin(), request.headers.cend(), [](const auto& header) {
        return header.first.compare("user-agent", Qt::CaseInsensitive) == 0;
    });
    if (!named) {
        request.headers.append({"User-Agent", "Quillbox/" + agentVersion().toLatin1()});
    }

    QUrl url = request.url;
    for (int redirects = 0;; ++redirects) {
        const ProxyRoute route = routeFor(processProxy(), url);
        const bool absoluteForm = route.way == ProxyRoute::Way::absoluteForm;
        HttpHeaders headers = request.headers;
        if (absoluteForm && !route.proxy.user().isEmpty()) {
            const QByteArray credentials =
                (route.proxy.user() + QLatin1Char(':') + route.proxy.password()).toUtf8();
            headers.append({"Proxy-Authorization", "Basic " + credentials.toBase64()});
        }
        QByteArray head;
        try {
            head = http::requestHead(
                request.method, url, headers,
                request.body ? std::optional<qint64>(request.body->size()) : std::nullopt, absoluteForm);
        } catch (const http::UnfitRequest& unfit) {
            throw TransportError(http::defaultPort(url) > 0 ? QNetworkReply::ProtocolInvalidOperationError
                                                            : QNetworkReply::ProtocolUnknownError,
                                 unfit.message());
        }
        // Connections through a proxy are kept apart from direct ones and from other proxies'.
        const QString origin = route.key() + QLatin1Char('|') + originOf(url);
        HttpResponse response;
        for (int attempt = 0;; ++attempt) {
            LaterPtr<QTcpSocket> socket = attempt == 0 ? pool->take(origin) : nullptr;
            const bool reused = socket != nullptr;
            if (!socket) {
                socket = connectTo(url, route);
            }
            try {
                auto exchange =
                    exchangeOver(pool, origin, std::move(socket), reused, request, url, head, clock, route);
                response = co_await std::move(exchange);
                break;
            } catch (const StaleConnection&) {
                // Sent again, once, on a new connection.
            }
        }

        if (absoluteForm && response.status == 407) {
            throw ProxyError(QNetworkReply::ProxyAuthenticationRequiredError,
                             QStringLiteral("The proxy asks for a user name and password"),
                             route.proxyName());
        }
        QUrl to;
        if (!isRedirect(response, url, &to) || !sameOrigin(url, to)) {
            co_return response;
        }
        if (redirects == maxRedirects) {
            throw TransportError(QNetworkReply::TooManyRedirectsError,
                                 QStringLiteral("More than %1 redirects").arg(maxRedirects));
        }
        // As browsers do: a POST redirected by 301 or 302, and anything but HEAD by 303, becomes a GET.
        const bool toGet = (response.status == 303 && request.method != "HEAD") ||
                           ((response.status == 301 || response.status == 302) && request.method == "POST");
        if (toGet) {
            request.method = "GET";
            request.body.reset();
        }
        url = to;
    }
}

} // namespace quillbox
