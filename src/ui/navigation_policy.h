#pragma once

#include <QString>
#include <QUrl>

namespace quillbox {

// Where an address of the dashboard view may go. The view keeps the user on the service's own
// site; other web sites open in the system browser, and the sign-in pages that refuse embedded
// views lead to a dialog that moves the user to the browser.
enum class NavigationDecision {
    Inside,  // the view shows it
    SignIn,  // not shown; offer to continue in the system browser
    Browser, // not shown; opened in the system browser
    Refused, // not shown, and nothing is opened
};

// Scheme, host and port equal; a missing port counts as the scheme's default one.
bool sameSite(const QUrl& address, const QUrl& base);

// The sign-in hosts of Google, Microsoft (work and school, personal accounts) and Dropbox.
bool isSignInHost(const QString& host);

// `_allowInside`'s rules, first match deciding: an address that does not parse stays inside; so
// does one on the base's own site, and about:, data: and blob: addresses; a sign-in host brings
// the browser offer; any other http(s) address goes to the browser; everything else is refused.
NavigationDecision decideNavigation(const QUrl& address, const QUrl& base);

// The address that "openExternal" may hand to the system browser: one that parses with the
// scheme http or https. Anything else gives an invalid QUrl.
QUrl externalBrowserUrl(const QString& text);

// The address the health check asks: "/api/health" resolved against the base, whatever its path.
QUrl healthCheckUrl(const QUrl& base);

} // namespace quillbox
