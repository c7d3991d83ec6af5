// Where the dashboard view may go, and which addresses the page may hand to the browser.
#include "ui/navigation_policy.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

// Turns a decision into text so that a failed row prints "Browser" and "Inside" instead of bare
// numbers. The switch has no default, which lets compilers warn when an enumerator is added
// without a name here.
const char* nameOf(NavigationDecision decision) {
    switch (decision) {
    case NavigationDecision::Inside:
        return "Inside";
    case NavigationDecision::SignIn:
        return "SignIn";
    case NavigationDecision::Browser:
        return "Browser";
    case NavigationDecision::Refused:
        return "Refused";
    }
    return "?";
}

struct NavigationCase {
    const char* base;
    const char* address;
    NavigationDecision expected;
};

} // namespace

TEST(NavigationPolicy, DecidesByTheFirstMatchingRule) {
    using D = NavigationDecision;
    const NavigationCase cases[] = {
        // the dashboard's own site, any path, query or fragment
        {"https://pellomar.example", "https://pellomar.example/devices/1?x=2#files", D::Inside},
        {"https://pellomar.example/app/", "https://pellomar.example/", D::Inside},
        {"https://pellomar.example", "HTTPS://Pellomar.Example/Files", D::Inside},
        // the scheme's default port counts when none is written, on either side
        {"https://pellomar.example", "https://pellomar.example:443/x", D::Inside},
        {"https://pellomar.example:443", "https://pellomar.example/x", D::Inside},
        {"http://127.0.0.1:8470", "http://127.0.0.1:8470/#/devices", D::Inside},
        // same host, another port or scheme: another site, so the browser
        {"https://pellomar.example", "https://pellomar.example:8443/", D::Browser},
        {"http://127.0.0.1:8470", "http://127.0.0.1:8471/", D::Browser},
        {"https://pellomar.example", "http://pellomar.example/", D::Browser},
        // a look-alike host is another site
        {"https://pellomar.example", "https://pellomar.example.evil.test/", D::Browser},
        {"https://pellomar.example", "https://evil.test/?u=https://pellomar.example", D::Browser},
        {"https://pellomar.example", "https://docs.example.org/help", D::Browser},
        // pages that render inside the view
        {"https://pellomar.example", "about:blank", D::Inside},
        {"https://pellomar.example", "data:text/html,<p>hi</p>", D::Inside},
        {"https://pellomar.example", "blob:https://pellomar.example/4f1c", D::Inside},
        // sign-in pages that refuse embedded views
        {"https://pellomar.example", "https://accounts.google.com/o/oauth2/v2/auth?client_id=1", D::SignIn},
        {"https://pellomar.example", "https://login.microsoftonline.com/common/oauth2/authorize", D::SignIn},
        {"https://pellomar.example", "https://login.live.com/oauth20_authorize.srf", D::SignIn},
        {"https://pellomar.example", "https://www.dropbox.com/oauth2/authorize", D::SignIn},
        {"https://pellomar.example", "http://ACCOUNTS.GOOGLE.COM/", D::SignIn},
        // every other scheme: kept out, nothing opened
        {"https://pellomar.example", "mailto:help@pellomar.example", D::Refused},
        {"https://pellomar.example", "file:///etc/passwd", D::Refused},
        {"https://pellomar.example", "ftp://pellomar.example/", D::Refused},
        {"https://pellomar.example", "quillbox://pair?code=ABCD", D::Refused},
        {"https://pellomar.example", "javascript:alert(1)", D::Refused},
    };
    for (const auto& c : cases) {
        const QUrl address(QString::fromUtf8(c.address));
        // An address that does not parse is decided as Inside by a rule of its own, tested below,
        // so a mistyped row could pass or fail for the wrong reason.
        ASSERT_TRUE(address.isValid()) << c.address;
        // The address comes first and the base second, the reverse of the order in the table rows.
        // Both results go through nameOf, and EXPECT_STREQ then compares the characters, not the
        // pointers.
        EXPECT_STREQ(nameOf(decideNavigation(address, QUrl(QString::fromUtf8(c.base)))), nameOf(c.expected))
            << c.address << " from " << c.base;
    }
}

TEST(NavigationPolicy, AnAddressThatDoesNotParseStaysInside) {
    // A space is not allowed in a host name, so this URL is invalid; the assertion after it makes
    // sure the test really starts from an unparsed address.
    const QUrl broken(QStringLiteral("http://exa mple.com/"), QUrl::StrictMode);
    ASSERT_FALSE(broken.isValid());
    EXPECT_EQ(decideNavigation(broken, QUrl(QStringLiteral("https://pellomar.example"))),
              NavigationDecision::Inside);
}

TEST(NavigationPolicy, OnlyWebAddressesGoToTheBrowserFromThePage) {
    struct Case {
        const char* text;
        const char* expected; // empty: refused
    };
    const Case cases[] = {
        {"https://pellomar.example/help", "https://pellomar.example/help"},
        {"http://example.org/a?b=c", "http://example.org/a?b=c"},
        {"HTTPS://Example.org/", "https://example.org/"},
        {"javascript:alert(1)", ""},
        {"file:///home/me/.ssh/id_rsa", ""},
        {"mailto:someone@example.org", ""},
        {"data:text/html,hi", ""},
        {"ms-settings:privacy", ""},
        {"", ""},
        {"not a url at all", ""},
        {"https://exa mple.org/", ""},
    };
    for (const auto& c : cases) {
        const QUrl url = externalBrowserUrl(QString::fromUtf8(c.text));
        // A refusal is an empty QUrl, whose toString() is the empty text in the table, so one
        // comparison serves both outcomes.
        EXPECT_EQ(url.toString(), QString::fromUtf8(c.expected)) << c.text;
    }
}

// Scheme, host and port are kept, while path, query and fragment all give way: /app/devices?x=1#y
// turns into /api/health, and port 8470 stays in the last case. The health path therefore always
// hangs off the root, even for a base with a path of its own.
TEST(NavigationPolicy, HealthCheckReplacesThePathOfTheBase) {
    EXPECT_EQ(healthCheckUrl(QUrl(QStringLiteral("https://pellomar.example"))).toString(),
              QStringLiteral("https://pellomar.example/api/health"));
    EXPECT_EQ(healthCheckUrl(QUrl(QStringLiteral("https://pellomar.example/app/devices?x=1#y"))).toString(),
              QStringLiteral("https://pellomar.example/api/health"));
    EXPECT_EQ(healthCheckUrl(QUrl(QStringLiteral("http://127.0.0.1:8470/"))).toString(),
              QStringLiteral("http://127.0.0.1:8470/api/health"));
}
