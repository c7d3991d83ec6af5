// What the offline view says about a page that could not be loaded.
#include "ui/load_errors.h"

#include <gtest/gtest.h>

using namespace quillbox;

TEST(LoadErrors, NamesTheEngineErrorsAsTheOfflineViewShowsThem) {
    struct Case {
        int code;
        const char* name;
    };
    // Several codes may share one name, as -105 and -137 both give HostNameNotResolved, while -1
    // and -999 both end as Unknown. The names are part of the text the user sees, so renaming one
    // changes the message.
    const Case cases[] = {
        {-105, "HostNameNotResolved"},
        {-137, "HostNameNotResolved"},
        {-102, "CannotConnect"},
        {-104, "CannotConnect"},
        {-7, "Timeout"},
        {-118, "Timeout"},
        {-101, "ConnectionReset"},
        {-100, "ConnectionReset"},
        {-103, "ConnectionAborted"},
        {-106, "Disconnected"},
        {-109, "ServerUnreachable"},
        {-200, "CertificateCommonNameIsIncorrect"},
        {-201, "CertificateExpired"},
        {-206, "CertificateRevoked"},
        {-202, "CertificateIsInvalid"},
        {-207, "CertificateIsInvalid"},
        {-117, "ClientCertificateContainsErrors"},
        {-310, "RedirectFailed"},
        {-320, "ErrorHTTPInvalidServerResponse"},
        {-324, "ErrorHTTPInvalidServerResponse"},
        {-9, "UnexpectedError"},
        {-338, "ValidAuthenticationCredentialsRequired"},
        {-127, "ValidProxyAuthenticationRequired"},
        {-1, "Unknown"},
        {-999, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadErrorName(c.code), QString::fromLatin1(c.name)) << c.code;
        // The message wraps the same name that loadErrorName gives: -7 becomes "The page could not
        // be loaded (Timeout)." The code is printed on failure because the name alone may not tell
        // which row failed.
        EXPECT_EQ(loadErrorMessage(c.code), QStringLiteral("The page could not be loaded (") +
                                                QString::fromLatin1(c.name) + QStringLiteral(")."))
            << c.code;
    }
}

TEST(LoadErrors, ACancelledNavigationIsNoError) {
    // A cancelled load gives no value at all, not an empty text, so a caller can tell "show
    // nothing" from a message.
    EXPECT_EQ(loadErrorMessage(loadCancelledCode), std::nullopt);
}

TEST(LoadErrors, TheBrowserThatCannotStartSaysWhy) {
    EXPECT_EQ(browserStartError(QStringLiteral("no GPU")),
              QStringLiteral("The built-in browser could not start: no GPU"));
}
