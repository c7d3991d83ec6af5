#include "server/connection_errors.h"

#include "server/api.h"
#include "server/http_client.h"
#include "server/proxy_route.h"

#include <QRegularExpression>
#include <QUrl>

namespace quillbox {

namespace {

// Host and port of the server address, or the whole address when it does not parse as one.
QString hostOf(const QString& serverUrl) {
    const QUrl url(serverUrl, QUrl::StrictMode);
    // An address without a scheme can parse and still have no host: "localhost:8080" reads as
    // scheme "localhost" with path "8080", so it is shown whole.
    if (!url.isValid() || url.host().isEmpty()) {
        return serverUrl;
    }
    QString host = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without brackets. They are put back so that the port stays distinct:
    // "::1" with port 8080 becomes "[::1]:8080".
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']'); // IPv6 literal
    }
    // -1 means the address names no port; the scheme's default is not filled in.
    return url.port() == -1 ? host : host + QLatin1Char(':') + QString::number(url.port());
}

QString hostNotFound(const QString& host) {
    return QStringLiteral("Can't find %1. Check your internet connection. Retrying automatically.").arg(host);
}
QString refused(const QString& host) {
    return QStringLiteral(
               "The Pellomar server at %1 isn't running or can't be reached. Retrying automatically.")
        .arg(host);
}
QString noNetwork() {
    return QStringLiteral("No network connection. Retrying automatically.");
}
QString insecure(const QString& host) {
    return QStringLiteral("Couldn't make a secure connection to %1. Check the server address.").arg(host);
}
QString tooSlow(const QString& host) {
    return QStringLiteral("The Pellomar server at %1 is taking too long to respond. Retrying automatically.")
        .arg(host);
}

// A failure on the way through a proxy: the proxy is named, the server behind it is not at fault.
QString byProxyCode(QNetworkReply::NetworkError code, const QString& proxy) {
    switch (code) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("The proxy asks for a user name and password");
    case QNetworkReply::ProxyNotFoundError:
        return QStringLiteral("Can't find the proxy %1. Check the proxy settings.").arg(proxy);
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("The proxy at %1 is taking too long to respond. Retrying automatically.")
            .arg(proxy);
    case QNetworkReply::ProxyConnectionClosedError:
        return QStringLiteral("The proxy at %1 closed the connection. Retrying automatically.").arg(proxy);
    case QNetworkReply::ProxyConnectionRefusedError:
    default:
        return QStringLiteral("The proxy at %1 refused the connection").arg(proxy);
    }
}

// Qt names the failure by its code; these are decided by the code alone.
std::optional<QString> byTransportCode(QNetworkReply::NetworkError code, const QString& host) {
    // Codes not listed give nothing, which sends the caller on to the text search rather than to a
    // general line.
    switch (code) {
    case QNetworkReply::HostNotFoundError:
        return hostNotFound(host);
    case QNetworkReply::ConnectionRefusedError:
        return refused(host);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return noNetwork();
    case QNetworkReply::SslHandshakeFailedError:
        return insecure(host);
    case QNetworkReply::TimeoutError:
        return tooSlow(host);
    default:
        return std::nullopt;
    }
}

// The first match wins, so the order of the checks decides for a text that fits several. The
// needles are lower case because the text is lowered first.
QString byText(const QString& failureText, const QString& host) {
    const QString text = failureText.toLower();
    const auto any = [&text](std::initializer_list<const char*> needles) {
        return std::any_of(needles.begin(), needles.end(),
                           [&text](const char* needle) { return text.contains(QLatin1String(needle)); });
    };
    // The word boundary keeps longer numbers out: "errno = 111" matches, "errno = 1110" does not.
    static const QRegularExpression refusedCode(QStringLiteral("errno = (1225|111|61)\\b"));
    if (any({"failed host lookup", "no such host", "nodename nor servname"})) {
        return hostNotFound(host);
    }
    if (text.contains(QLatin1String("refused")) || refusedCode.match(text).hasMatch()) {
        return refused(host);
    }
    // Qt words the POSIX codes as "Network unreachable" / "Host unreachable".
    if (any({"network is unreachable", "no route to host", "errno = 1231", "network unreachable",
             "host unreachable"})) {
        return noNetwork();
    }
    if (any({"handshake", "certificate"})) {
        return insecure(host);
    }
    // Also the result for an empty text, which matches none of the checks.
    return QStringLiteral("Can't reach the Pellomar server at %1. Retrying automatically.").arg(host);
}

} // namespace

QString describeConnectionError(const std::exception& failure, const QString& serverUrl) {
    const QString host = hostOf(serverUrl);
    if (const auto* api = dynamic_cast<const ApiException*>(&failure)) {
        if (api->statusCode() >= 500) {
            return QStringLiteral("The Pellomar server had a problem (error %1). Retrying automatically.")
                .arg(api->statusCode());
        }
        if (api->statusCode() == 429) {
            return QStringLiteral("The Pellomar server is busy. Retrying shortly.");
        }
        return api->message();
    }
    if (dynamic_cast<const TimeoutError*>(&failure)) {
        return tooSlow(host);
    }
    if (const auto* proxied = dynamic_cast<const ProxyError*>(&failure)) {
        return byProxyCode(proxied->code(), proxied->proxy());
    }
    if (const auto* transport = dynamic_cast<const TransportError*>(&failure)) {
        if (auto text = byTransportCode(transport->code(), host)) {
            return *text;
        }
    }
    return byText(describeFailure(failure), host);
}

// `failure` must hold an exception, since rethrowing a null pointer is undefined.
QString describeConnectionError(std::exception_ptr failure, const QString& serverUrl) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return describeConnectionError(e, serverUrl);
    } catch (...) {
        // An exception outside std::exception offers no text to search, so it gets the general
        // line.
        return byText(QString(), hostOf(serverUrl));
    }
}

} // namespace quillbox
