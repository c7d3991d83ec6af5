#include "server/proxy_route.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxyFactory>

namespace quillbox {

namespace {

QMutex& proxyMutex() {
    static QMutex mutex;
    return mutex;
}

ProxySettings& chosenProxy() {
    static ProxySettings proxy;
    return proxy;
}

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

ProxyRoute through(QNetworkProxy proxy, const QUrl& url) {
    ProxyRoute route;
    if (proxy.type() == QNetworkProxy::Socks5Proxy) {
        // The proxy looks the server's name up: a name only the proxy's network knows still works.
        proxy.setCapabilities(proxy.capabilities() | QNetworkProxy::HostNameLookupCapability |
                              QNetworkProxy::TunnelingCapability);
        route.way = ProxyRoute::Way::tunnel;
    } else if (proxy.type() == QNetworkProxy::HttpProxy) {
        route.way = isHttps(url) ? ProxyRoute::Way::tunnel : ProxyRoute::Way::absoluteForm;
        proxy.setCapabilities(proxy.capabilities() | QNetworkProxy::TunnelingCapability);
    } else {
        return {ProxyRoute::Way::direct, QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    route.proxy = std::move(proxy);
    return route;
}

} // namespace

void setProcessProxy(const ProxySettings& proxy) {
    const QMutexLocker lock(&proxyMutex());
    chosenProxy() = proxy;
}

ProxySettings processProxy() {
    const QMutexLocker lock(&proxyMutex());
    return chosenProxy();
}

QString ProxyRoute::key() const {
    if (way == Way::direct) {
        return {};
    }
    const QString kind =
        proxy.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5") : QStringLiteral("http");
    // The user name tells apart connections made with other credentials.
    return kind + QLatin1String("://") + proxy.user() + QLatin1Char('@') + proxyName();
}

ProxyRoute routeFor(const ProxySettings& settings, const QUrl& url) {
    switch (settings.mode) {
    case ProxySettings::Mode::none:
        break;
    case ProxySettings::Mode::manual: {
        const auto type = settings.kind == ProxySettings::Kind::socks5 ? QNetworkProxy::Socks5Proxy
                                                                       : QNetworkProxy::HttpProxy;
        return through(QNetworkProxy(type, settings.host, static_cast<quint16>(settings.port), settings.user,
                                     settings.password),
                       url);
    }
    case ProxySettings::Mode::system: {
        const QNetworkProxyQuery query(url);
        const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(query);
        for (const QNetworkProxy& proxy : found) {
            // The first the agent can use; "direct" ends the search.
            if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy) {
                break;
            }
            if (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy) {
                return through(proxy, url);
            }
        }
        break;
    }
    }
    return {ProxyRoute::Way::direct, QNetworkProxy(QNetworkProxy::NoProxy)};
}

} // namespace quillbox
