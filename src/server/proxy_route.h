#pragma once

#include "core/proxy_settings.h"
#include "server/http_client.h"

#include <QNetworkProxy>
#include <QUrl>

namespace quillbox {

// The proxy choice every HttpClient of this process follows, read anew for each connection it
// makes: the front ends and the background program set it from the settings (and again whenever
// they change). Until then it is the system's proxy. Safe to call from any thread.
void setProcessProxy(const ProxySettings& proxy);
ProxySettings processProxy();

// How one connection to a server is made.
struct ProxyRoute {
    enum class Way {
        direct,
        absoluteForm, // plain HTTP to an HTTP proxy: the request names the whole URL
        tunnel,       // HTTPS through an HTTP proxy (CONNECT), or anything through SOCKS5
    };
    Way way = Way::direct;
    QNetworkProxy proxy; // the proxy, with its credentials; NoProxy when direct

    // Tells routes apart for the connections kept between requests; empty when direct. Holds no
    // password.
    QString key() const;
    // "host:port" of the proxy, as failures name it.
    QString proxyName() const { return proxyHostPort(proxy.hostName(), proxy.port()); }
};

// The route to the URL under the choice: the system's proxy as the desktop sets it
// (QNetworkProxyFactory: the proxy variables and no_proxy on Linux, the Internet settings on
// Windows), none, or the manual one. SOCKS5 leaves name lookups to the proxy.
ProxyRoute routeFor(const ProxySettings& settings, const QUrl& url);

// A failure on the way through a proxy, naming it ("proxy.example:3128").
class ProxyError : public TransportError {
public:
    ProxyError(QNetworkReply::NetworkError code, QString text, QString proxy)
        : TransportError(code, std::move(text)), proxy_(std::move(proxy)) {}
    const QString& proxy() const noexcept { return proxy_; }

private:
    QString proxy_;
};

} // namespace quillbox
