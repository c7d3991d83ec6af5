// The HTTP client through real proxies on loopback: tinyproxy for plain HTTP (absolute form) and
// HTTPS (a CONNECT tunnel with TLS to the server inside it), microsocks for SOCKS5, each with and
// without credentials; the failures of a proxy that is not there or wants a password; the
// system's proxy from the environment, no_proxy included.
#include "server/connection_errors.h"
#include "server/http_client.h"
#include "server/proxy_route.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/local_proxy.h"
#include "support/printers.h"
#include "support/test_server.h"
#include "support/tls_files.h"

#include <QSslConfiguration>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

constexpr auto token = "Bearer device-token-7f3a";

ProxySettings manual(const LocalProxy& proxy, LocalProxy::Kind kind, const QString& user = {},
                     const QString& password = {}) {
    ProxySettings settings;
    settings.mode = ProxySettings::Mode::manual;
    settings.kind = kind == LocalProxy::Kind::http ? ProxySettings::Kind::http : ProxySettings::Kind::socks5;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = proxy.port();
    settings.user = user;
    settings.password = password;
    return settings;
}

// A plain and a TLS server, the TLS one trusted for the test's length; the process's proxy choice
// put back afterwards.
class ProxiedClient : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = before_;
        trusting.addCaCertificates(QString::fromStdString(certificate_.certificateFile()));
        QSslConfiguration::setDefaultConfiguration(trusting);
        for (TestServer* server : {&plain, &secure}) {
            server->script("GET", "/x", {Reply::json({{"through", "proxy"}})});
        }
    }
    void TearDown() override {
        setProcessProxy(ProxySettings{});
        QSslConfiguration::setDefaultConfiguration(before_);
    }

    // Sends a GET carrying the device token; gives the answer's status or raises.
    int fetch(const QString& url) {
        HttpClient client;
        HttpRequest request;
        request.url = QUrl(url + QStringLiteral("/x"));
        request.headers.append({QByteArray("Authorization"), QByteArray(token)});
        request.timeout = Milliseconds(10000);
        return await(client.send(request)).status;
    }

    // The line users see for the failure of a fetch, or empty when it succeeded.
    QString failureLine(const QString& url) {
        try {
            fetch(url);
        } catch (const std::exception& failure) {
            return describeConnectionError(failure, url);
        }
        return {};
    }

    SelfSignedCertificate certificate_;
    TestServer plain;
    TestServer secure{TestServer::Tls{certificate_.certificateFile(), certificate_.keyFile()}};

private:
    QSslConfiguration before_;
};

struct ProxyCase {
    const char* name;
    LocalProxy::Kind kind;
    bool tls;
    bool credentials;
};

class ThroughEachProxy : public ProxiedClient, public ::testing::WithParamInterface<ProxyCase> {};

// The request reaches the server through the proxy, whose log shows the way it took; the proxy
// never sees the token of an HTTPS request, and one that asks for credentials turns a request
// without them away with its own line.
TEST_P(ThroughEachProxy, CarriesTheRequestAndTheLogShowsTheWay) {
    const ProxyCase c = GetParam();
    if (!LocalProxy::available(c.kind)) {
        GTEST_SKIP() << "tinyproxy or microsocks is not installed";
    }
    const QString user = c.credentials ? QStringLiteral("ann") : QString();
    const QString password = c.credentials ? QStringLiteral("p4ss-word") : QString();
    LocalProxy proxy(c.kind, user, password);
    ASSERT_TRUE(proxy.start());
    TestServer& server = c.tls ? secure : plain;
    const QString target = QStringLiteral("127.0.0.1:%1").arg(server.port());

    if (c.credentials) {
        setProcessProxy(manual(proxy, c.kind));
        if (c.kind == LocalProxy::Kind::http) {
            EXPECT_EQ(failureLine(server.url()),
                      QStringLiteral("The proxy asks for a user name and password"));
        } else {
            // A SOCKS5 proxy offers no way in without credentials.
            EXPECT_FALSE(failureLine(server.url()).isEmpty());
        }
        EXPECT_TRUE(server.requests().empty());
    }

    setProcessProxy(manual(proxy, c.kind, user, password));
    EXPECT_EQ(fetch(server.url()), 200);
    EXPECT_EQ(fetch(server.url()), 200);
    ASSERT_GE(server.requests().size(), 2u);
    EXPECT_EQ(server.requests().front().header("authorization"), token);
    EXPECT_FALSE(server.requests().front().hasHeader("proxy-authorization"));

    const QString log = proxy.log();
    if (c.kind == LocalProxy::Kind::socks5) {
        EXPECT_TRUE(log.contains(QStringLiteral("connected to ") + target)) << log.toStdString();
    } else if (c.tls) {
        EXPECT_TRUE(log.contains(QStringLiteral("CONNECT ") + target)) << log.toStdString();
    } else {
        EXPECT_TRUE(log.contains(QStringLiteral("GET http://%1/x HTTP/1.1").arg(target)))
            << log.toStdString();
    }
    if (c.tls) {
        EXPECT_FALSE(log.contains(QLatin1String("device-token"))) << log.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughEachProxy,
    ::testing::Values(ProxyCase{"HttpAbsoluteForm", LocalProxy::Kind::http, false, false},
                      ProxyCase{"HttpAbsoluteFormWithBasicAuth", LocalProxy::Kind::http, false, true},
                      ProxyCase{"ConnectTunnel", LocalProxy::Kind::http, true, false},
                      ProxyCase{"ConnectTunnelWithBasicAuth", LocalProxy::Kind::http, true, true},
                      ProxyCase{"Socks5", LocalProxy::Kind::socks5, false, false},
                      ProxyCase{"Socks5Tls", LocalProxy::Kind::socks5, true, false},
                      ProxyCase{"Socks5WithPassword", LocalProxy::Kind::socks5, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// SOCKS5 hands the server's name to the proxy, which looks it up itself.
TEST_F(ProxiedClient, Socks5LeavesTheNameLookupToTheProxy) {
    if (!LocalProxy::available(LocalProxy::Kind::socks5)) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    LocalProxy proxy(LocalProxy::Kind::socks5);
    ASSERT_TRUE(proxy.start());
    setProcessProxy(manual(proxy, LocalProxy::Kind::socks5));
    EXPECT_EQ(fetch(QStringLiteral("http://localhost:%1").arg(plain.port())), 200);
    EXPECT_TRUE(proxy.log().contains(QStringLiteral("connected to localhost:%1").arg(plain.port())))
        << proxy.log().toStdString();
}

// A proxy that is not there is named as the one at fault, whatever kind and whatever the server.
TEST_F(ProxiedClient, AProxyThatIsNotThereIsNamed) {
    const int port = unusedLoopbackPort();
    const QString line = QStringLiteral("The proxy at 127.0.0.1:%1 refused the connection").arg(port);
    for (const auto kind : {ProxySettings::Kind::http, ProxySettings::Kind::socks5}) {
        ProxySettings settings;
        settings.mode = ProxySettings::Mode::manual;
        settings.kind = kind;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port;
        setProcessProxy(settings);
        EXPECT_EQ(failureLine(plain.url()), line);
        EXPECT_EQ(failureLine(secure.url()), line);
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(secure.requests().empty());
}

// The system's proxy comes from the proxy variables, and no_proxy names what goes directly; "none"
// ignores them.
TEST_F(ProxiedClient, TheSystemProxyFollowsTheVariablesAndNoProxy) {
    if (!LocalProxy::available(LocalProxy::Kind::http)) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    LocalProxy proxy(LocalProxy::Kind::http);
    ASSERT_TRUE(proxy.start());
    ScopedEnvironment env;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.set(name, proxy.url());
    }
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    setProcessProxy(ProxySettings{});
    EXPECT_EQ(fetch(plain.url()), 200);
    EXPECT_EQ(fetch(secure.url()), 200);
    EXPECT_TRUE(proxy.log().contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(secure.port())))
        << proxy.log().toStdString();
    EXPECT_TRUE(proxy.log().contains(QStringLiteral("GET http://127.0.0.1:%1/x").arg(plain.port())));

    // Pointed at a proxy that is not there: only what no_proxy names still goes through.
    const QString gone = QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort());
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.set(name, gone);
    }
    EXPECT_TRUE(failureLine(plain.url()).startsWith(QLatin1String("The proxy at 127.0.0.1:")));
    env.set("no_proxy", QStringLiteral("127.0.0.1"));
    env.set("NO_PROXY", QStringLiteral("127.0.0.1"));
    EXPECT_EQ(fetch(plain.url()), 200);
    EXPECT_EQ(fetch(secure.url()), 200);

    env.unset("no_proxy");
    env.unset("NO_PROXY");
    ProxySettings none;
    none.mode = ProxySettings::Mode::none;
    setProcessProxy(none);
    EXPECT_EQ(fetch(plain.url()), 200);
}

} // namespace
