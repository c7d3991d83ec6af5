#include "core/http_client.h"

#include "core/qobject_ptr.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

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

// Requests carry the device token, which Qt copies onto a followed redirect. A redirect is followed
// only to the same host and never from https to plain http; any other ends the exchange with the
// redirect as the answer.
bool mayFollow(const QUrl& from, const QUrl& to) {
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    if (toScheme != QLatin1String("https") &&
        (toScheme != QLatin1String("http") || fromScheme == QLatin1String("https"))) {
        return false;
    }
    return from.host().compare(to.host(), Qt::CaseInsensitive) == 0;
}

} // namespace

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

HttpClient::HttpClient() : manager_(std::make_unique<QNetworkAccessManager>()) {
    manager_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::close() {
    if (manager_) {
        manager_->clearConnectionCache();
    }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(name, value);
    }
    // A 401 is an answer for the caller to read, not a prompt for credentials.
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    LaterPtr<QNetworkReply> reply(
        request.body ? manager_->sendCustomRequest(networkRequest, request.method, *request.body)
                     : manager_->sendCustomRequest(networkRequest, request.method));

    bool redirectRefused = false;
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(),
                     [&redirectRefused, r = reply.get(), from = request.url](const QUrl& to) {
                         if (mayFollow(from, to)) {
                             emit r->redirectAllowed();
                         } else {
                             redirectRefused = true;
                             r->abort();
                         }
                     });

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    if (request.timeoutCovers == HttpRequest::TimeoutCovers::head) {
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &timer, [&timer, r = reply.get()] {
            if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                timer.stop();
            }
        });
    }
    timer.start(request.timeout);

    co_await reply.get();
    timer.stop();

    if (timedOut) {
        throw TimeoutError();
    }
    // Codes below 200 are failures of the connection itself (also after the head arrived, when the
    // body was cut off); codes from 200 up describe an HTTP answer, which the caller reads.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    if (redirectRefused && status.isValid()) {
        HttpResponse response;
        response.status = status.toInt();
        response.headers = reply->rawHeaderPairs();
        co_return response;
    }
    if (!status.isValid() || (error != QNetworkReply::NoError && error < 200)) {
        throw TransportError(reply->error(), reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.headers = reply->rawHeaderPairs();
    response.body = reply->readAll();
    co_return response;
}

} // namespace quillbox
