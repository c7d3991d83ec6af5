// Proxy addresses as people write them, and as the agent shows them (never with the password).
#include "core/proxy_settings.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(ProxyUrl, ReadsTheAddressesPeopleWrite) {
    using Kind = ProxySettings::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* shown;
    };
    for (const Case& c : {
             Case{"http://proxy.example:3128", Kind::http, "proxy.example", 3128, "", "",
                  "http://proxy.example:3128"},
             Case{"proxy.example:8080", Kind::http, "proxy.example", 8080, "", "",
                  "http://proxy.example:8080"},
             Case{"http://proxy.example", Kind::http, "proxy.example", 3128, "", "",
                  "http://proxy.example:3128"},
             Case{"socks5://127.0.0.1", Kind::socks5, "127.0.0.1", 1080, "", "", "socks5://127.0.0.1:1080"},
             Case{"socks5h://ann:pa%3Ass@10.0.0.1:9050", Kind::socks5, "10.0.0.1", 9050, "ann", "pa:ss",
                  "socks5://ann@10.0.0.1:9050"},
             Case{" http://ann:secret@proxy.example:3128/ ", Kind::http, "proxy.example", 3128, "ann",
                  "secret", "http://ann@proxy.example:3128"},
             Case{"http://[::1]:3128", Kind::http, "::1", 3128, "", "", "http://[::1]:3128"},
         }) {
        auto parsed = parseProxyUrl(QString::fromUtf8(c.text));
        ASSERT_TRUE(std::holds_alternative<ProxySettings>(parsed))
            << c.text << ": " << std::get<QString>(parsed).toStdString();
        const ProxySettings& proxy = std::get<ProxySettings>(parsed);
        EXPECT_EQ(proxy.mode, ProxySettings::Mode::manual) << c.text;
        EXPECT_EQ(proxy.kind, c.kind) << c.text;
        EXPECT_EQ(proxy.host, QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(proxy.port, c.port) << c.text;
        EXPECT_EQ(proxy.user, QString::fromUtf8(c.user)) << c.text;
        EXPECT_EQ(proxy.password, QString::fromUtf8(c.password)) << c.text;
        EXPECT_EQ(proxyUrlText(proxy), QString::fromUtf8(c.shown)) << c.text;
    }
}

TEST(ProxyUrl, RefusesWhatIsNoProxyAddressWithAReason) {
    for (const char* text :
         {"", "   ", "ftp://proxy.example:21", "http://proxy.example:3128/path", "http://proxy.example:99999",
          "http://:secret@proxy.example:3128", "http://", "https://proxy.example"}) {
        auto parsed = parseProxyUrl(QString::fromUtf8(text));
        ASSERT_TRUE(std::holds_alternative<QString>(parsed)) << text;
        EXPECT_FALSE(std::get<QString>(parsed).isEmpty()) << text;
        EXPECT_FALSE(std::get<QString>(parsed).contains(QLatin1String("secret"))) << text;
    }
}

TEST(ProxyMode, NamesGoBothWays) {
    for (const auto mode :
         {ProxySettings::Mode::system, ProxySettings::Mode::none, ProxySettings::Mode::manual}) {
        EXPECT_EQ(proxyModeFromName(proxyModeName(mode)), mode);
    }
    EXPECT_EQ(proxyModeFromName(QStringLiteral("pac")), std::nullopt);
}

} // namespace
