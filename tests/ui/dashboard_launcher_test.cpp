// The address the dashboard opens at in the system browser, where the window has no web engine.
#include "ui/dashboard_launcher.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

struct BrowserCase {
    const char* paired; // the pairing's server; nullptr when not paired
    const char* defaultServer;
    const char* expected; // "" when nothing may be opened
};

} // namespace

TEST(DashboardLauncher, OpensThePairedServerElseTheDefaultOneAndOnlyWebAddresses) {
    const BrowserCase cases[] = {
        {"https://eu.pellomar.example", "https://pellomar.example", "https://eu.pellomar.example"},
        {"http://127.0.0.1:8443/base/", "https://pellomar.example", "http://127.0.0.1:8443/base/"},
        {nullptr, "https://pellomar.example", "https://pellomar.example"},
        // a pairing stored without its server falls back on the default
        {"", "https://pellomar.example", "https://pellomar.example"},
        // what the browser must not get: other schemes, no host, credentials, no address at all
        {"file:///C:/Windows/System32", "https://pellomar.example", ""},
        {"javascript:alert(1)", "https://pellomar.example", ""},
        {"https://", "https://pellomar.example", ""},
        {"https://user:secret@pellomar.example", "https://pellomar.example", ""},
        {nullptr, "not an address", ""},
        {nullptr, "", ""},
    };
    for (const auto& c : cases) {
        std::optional<AgentConfig> config;
        if (c.paired) {
            config = AgentConfig{QString::fromUtf8(c.paired),
                                 QStringLiteral("dev-1"),
                                 QStringLiteral("Laptop"),
                                 QStringLiteral("Home"),
                                 {}};
        }
        const QUrl url = dashboardBrowserUrl(config, QString::fromUtf8(c.defaultServer));
        EXPECT_EQ(url.toString(), QString::fromUtf8(c.expected))
            << (c.paired ? c.paired : "(not paired)") << " / " << c.defaultServer;
    }
}

TEST(DashboardLauncher, OpensNothingWithoutAController) {
    int opened = 0;
    DashboardLauncher launcher([&opened](const QUrl&) { ++opened; });
    EXPECT_FALSE(launcher.openInBrowser(nullptr));
    EXPECT_EQ(opened, 0);
}
