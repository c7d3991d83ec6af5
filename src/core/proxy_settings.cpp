#include "core/proxy_settings.h"

#include <QUrl>

namespace quillbox {

QString proxyModeName(ProxySettings::Mode mode) {
    switch (mode) {
    case ProxySettings::Mode::none:
        return QStringLiteral("none");
    case ProxySettings::Mode::manual:
        return QStringLiteral("manual");
    case ProxySettings::Mode::system:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ProxySettings::Mode> proxyModeFromName(const QString& name) {
    for (const auto mode :
         {ProxySettings::Mode::system, ProxySettings::Mode::none, ProxySettings::Mode::manual}) {
        if (proxyModeName(mode) == name) {
            return mode;
        }
    }
    return std::nullopt;
}

std::variant<ProxySettings, QString> parseProxyUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    // "proxy.example:3128" alone is an HTTP proxy, as the proxy variables of shells take it.
    const QUrl url(trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("http://") + trimmed,
                   QUrl::StrictMode);
    const QString example =
        QStringLiteral(" Write it like http://proxy.example:3128 or socks5://127.0.0.1:1080.");
    if (trimmed.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        return QStringLiteral("Not a proxy address: %1.").arg(trimmed) + example;
    }
    ProxySettings proxy;
    proxy.mode = ProxySettings::Mode::manual;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        proxy.kind = ProxySettings::Kind::http;
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        proxy.kind = ProxySettings::Kind::socks5;
    } else {
        return QStringLiteral("Proxies of the kind %1 are not supported: only http and socks5.").arg(scheme);
    }
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        return QStringLiteral("A proxy address has a host and a port, nothing after them.") + example;
    }
    proxy.host = url.host();
    proxy.port = url.port(proxy.kind == ProxySettings::Kind::http ? 3128 : 1080);
    if (proxy.port <= 0 || proxy.port > 65535) {
        return QStringLiteral("Not a port: %1.").arg(proxy.port);
    }
    proxy.user = url.userName();
    proxy.password = url.password();
    if (proxy.user.isEmpty() && !proxy.password.isEmpty()) {
        return QStringLiteral("A proxy password needs a user name before it.") + example;
    }
    return proxy;
}

QString proxyHostPort(const QString& host, int port) {
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

QString proxyUrlText(const ProxySettings& proxy) {
    QUrl url;
    url.setScheme(proxy.kind == ProxySettings::Kind::http ? QStringLiteral("http")
                                                          : QStringLiteral("socks5"));
    url.setHost(proxy.host);
    url.setPort(proxy.port);
    url.setUserName(proxy.user);
    return url.toString(QUrl::RemovePassword);
}

} // namespace quillbox
