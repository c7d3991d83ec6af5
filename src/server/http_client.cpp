#include "server/http_client.h"

#include "core/qobject_ptr.h"
#include "server/low_delay.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>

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

// How much Qt reads ahead of the reader: the body is taken out as it arrives, so this is the most
// that waits in Qt's buffers beside what was taken.
constexpr qint64 readAhead = 1 << 20;

bool isRedirect(int status) {
    return status >= 300 && status < 400;
}

} // namespace

// Requests carry the device token, which Qt copies onto a followed redirect: it is followed only
// to the same origin, and any other ends the exchange with the redirect as the answer.
bool sameOrigin(const QUrl& from, const QUrl& to) {
    const QString scheme = from.scheme().toLower();
    if (scheme != to.scheme().toLower()) {
        return false;
    }
    const int defaultPort =
        scheme == QLatin1String("https") ? 443 : (scheme == QLatin1String("http") ? 80 : -1);
    return defaultPort > 0 && from.host().compare(to.host(), Qt::CaseInsensitive) == 0 &&
           from.port(defaultPort) == to.port(defaultPort);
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

HttpClient::HttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::close() {
    if (manager_) {
        manager_->clearConnectionCache();
    }
}

void HttpClient::_sendWithoutDelay(const QUrl& url) {
    const QString host = url.host();
    const auto port = static_cast<quint16>(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    if (QHostAddress literal; literal.setAddress(host)) {
        sendWithoutDelay({literal}, port);
        return;
    }
    if (const auto known = peers_.constFind(host); known != peers_.cend()) {
        sendWithoutDelay(*known, port);
        return;
    }
    // A name is looked up once (Qt's own look-up for the connection has just filled the cache this
    // asks); the connection is seen to when the answer is in.
    peers_.insert(host, {});
    QHostInfo::lookupHost(host, manager_.get(), [this, host, port](const QHostInfo& info) {
        peers_.insert(host, info.addresses());
        sendWithoutDelay(info.addresses(), port);
    });
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    if (request.abort && request.abort->isAborted()) {
        throw RequestAborted();
    }
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    // A 401 is an answer for the caller to read, not a prompt for credentials.
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    LaterPtr<QNetworkReply> reply(
        request.body ? manager_->sendCustomRequest(networkRequest, request.method, *request.body)
                     : manager_->sendCustomRequest(networkRequest, request.method));
    QNetworkReply* const r = reply.get();
    const qint64 maxBody = std::max<qint64>(request.maxBodyBytes, 0);
    r->setReadBufferSize(std::min(maxBody + 1, readAhead));

    // Why the exchange was cut short, if it was; the first reason counts.
    enum class Cut { no, redirect, timeout, tooLarge, aborted, sinkFailed };
    Cut cut = Cut::no;
    const auto cutShort = [&cut, r](Cut why) {
        if (cut == Cut::no) {
            cut = why;
        }
        r->abort();
    };

    QObject::connect(r, &QNetworkReply::redirected, r, [&cutShort, r, from = request.url](const QUrl& to) {
        if (sameOrigin(from, to)) {
            emit r->redirectAllowed();
        } else {
            cutShort(Cut::redirect);
        }
    });

    // One timer for both limits: first the head's, then, once a head is in, the rest of the whole
    // exchange's.
    const Milliseconds exchangeLimit = request.timeoutCovers == HttpRequest::TimeoutCovers::exchange
                                           ? request.timeout
                                           : std::max(request.timeout, request.exchangeTimeout);
    QElapsedTimer elapsed;
    elapsed.start();
    LaterPtr<QTimer> timer(new QTimer);
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, r, [&cutShort] { cutShort(Cut::timeout); });
    bool headSeen = false;
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [&, r] {
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            return;
        }
        if (!headSeen) {
            headSeen = true;
            const Milliseconds left = exchangeLimit - Milliseconds(elapsed.elapsed());
            timer->start(std::max(left, Milliseconds(0)));
        }
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        if (!isRedirect(status.toInt()) && length.isValid() && length.toLongLong() > maxBody) {
            cutShort(Cut::tooLarge);
        }
    });

    // The body goes to `body` or to the request's sink, never more than maxBody bytes of it; one
    // byte past that tells that the answer is too large.
    QByteArray body;
    qint64 taken = 0;
    std::exception_ptr sinkFailure;
    const auto take = [&, r, maxBody]() -> Cut {
        const QByteArray piece = r->read(maxBody + 1 - taken);
        taken += piece.size();
        const QByteArrayView kept =
            QByteArrayView(piece).first(piece.size() - std::max<qint64>(0, taken - maxBody));
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (request.bodySink && status >= 200 && status < 300) {
            try {
                if (!kept.isEmpty()) {
                    request.bodySink(kept);
                }
            } catch (...) {
                sinkFailure = std::current_exception();
                return Cut::sinkFailed;
            }
        } else {
            body.append(kept);
        }
        return taken <= maxBody ? Cut::no : Cut::tooLarge;
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, [&take, &cutShort] {
        if (const Cut why = take(); why != Cut::no) {
            cutShort(why);
        }
    });

    // A new connection gets TCP_NODELAY once it is up (see sendWithoutDelay).
    bool connected = false;
    QObject::connect(r, &QNetworkReply::socketStartedConnecting, r, [&connected] { connected = true; });

    QMetaObject::Connection abortConnection;
    if (request.abort) {
        abortConnection = QObject::connect(request.abort.get(), &RequestAbort::aborted, r,
                                           [&cutShort] { cutShort(Cut::aborted); });
    }
    timer->start(request.timeout);

    co_await r;
    timer->stop();
    QObject::disconnect(abortConnection);
    if (connected) {
        _sendWithoutDelay(request.url);
    }
    // This runs inside the reply's finished(). An aborted reply tells its network thread to drop
    // the connection only after that signal, and that must still reach the thread (the reply is
    // disconnected once this routine ends): the rest waits for the event loop.
    auto later = QCoro::sleepFor(Milliseconds(0));
    co_await std::move(later);
    if (cut == Cut::no) {
        cut = take();
    }

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    switch (cut) {
    case Cut::timeout:
        throw TimeoutError();
    case Cut::aborted:
        throw RequestAborted();
    case Cut::sinkFailed:
        std::rethrow_exception(sinkFailure);
    case Cut::tooLarge:
        throw ResponseTooLarge(status.toInt(), r->rawHeaderPairs(), maxBody);
    case Cut::redirect:
        if (status.isValid()) {
            HttpResponse response;
            response.status = status.toInt();
            response.headers = r->rawHeaderPairs();
            co_return response;
        }
        break;
    case Cut::no:
        break;
    }
    // Codes below 200 are failures of the connection itself (also after the head arrived, when the
    // body was cut off); codes from 200 up describe an HTTP answer, which the caller reads.
    const auto error = r->error();
    if (!status.isValid() || (error != QNetworkReply::NoError && error < 200)) {
        throw TransportError(error, r->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.headers = r->rawHeaderPairs();
    response.body = std::move(body);
    co_return response;
}

} // namespace quillbox
