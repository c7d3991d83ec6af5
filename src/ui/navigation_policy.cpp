/*
 * Decides where an address may open by comparing it with a base address, its host with a fixed
 * list and its scheme with the known ones. The functions keep no changing state, and the order of
 * the tests in decideNavigation settles addresses that fit several rules.
 */
#include "ui/navigation_policy.h"

#include <QStringList>

namespace quillbox {

namespace {

int defaultPort(const QString& scheme) {
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        return 80;
    }
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        return 443;
    }
    if (scheme == QLatin1String("ftp")) {
        return 21;
    }
    // QUrl::port also uses -1 for "no port", so two addresses of an unlisted scheme without ports
    // still compare equal.
    return -1;
}

bool isWebScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

bool sameSite(const QUrl& address, const QUrl& base) {
    if (!address.isValid() || !base.isValid()) {
        return false;
    }
    // One default serves both sides because the schemes must match anyway: an https address
    // without a port equals the same host with port 443.
    const QString scheme = address.scheme();
    return scheme == base.scheme() && address.host() == base.host() &&
           address.port(defaultPort(scheme)) == base.port(defaultPort(scheme));
}

bool isSignInHost(const QString& host) {
    static const QStringList hosts = {
        QStringLiteral("accounts.google.com"),
        QStringLiteral("login.microsoftonline.com"),
        QStringLiteral("login.live.com"),
        QStringLiteral("www.dropbox.com"),
    };
    return hosts.contains(host.toLower());
}

NavigationDecision decideNavigation(const QUrl& address, const QUrl& base) {
    if (!address.isValid()) {
        return NavigationDecision::Inside;
    }
    if (sameSite(address, base)) {
        return NavigationDecision::Inside;
    }
    const QString scheme = address.scheme();
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") ||
        scheme == QLatin1String("blob")) {
        return NavigationDecision::Inside;
    }
    // Must come before the web scheme test, which would send an https sign-in page straight to the
    // browser without the offer.
    if (isSignInHost(address.host())) {
        return NavigationDecision::SignIn;
    }
    if (isWebScheme(scheme)) {
        return NavigationDecision::Browser;
    }
    return NavigationDecision::Refused;
}

QUrl externalBrowserUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !isWebScheme(url.scheme())) {
        return {};
    }
    return url;
}

QUrl healthCheckUrl(const QUrl& base) {
    return base.resolved(QUrl(QStringLiteral("/api/health")));
}

} // namespace quillbox
