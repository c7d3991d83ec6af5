// The real programs behind real proxies on loopback: paired, polled, indexed and transferring
// through tinyproxy (with Basic authentication, taken from the proxy variables) and microsocks
// (chosen with "quillbox_cli proxy"); the background program follows a new choice while it runs;
// a proxy that is not there, or wants a password, gets its own line.
#include "e2e_fixture.h"

#include "support/environment.h"
#include "support/local_proxy.h"

#include <QUrl>

using namespace quillbox::e2e;
using quillbox::test::LocalProxy;

namespace {

class ProxyEndToEndTest : public EndToEndTest {
protected:
    // The server as the proxies' logs name it.
    QString serverAddress() const {
        return QStringLiteral("127.0.0.1:%1").arg(QUrl(QString::fromStdString(url())).port());
    }

    // Sends the file to the server and takes a copy back; both arrive whole.
    void transfer() {
        const QByteArray content(3 * 1024 * 1024 + 17, 'q');
        writeAll(shared + QStringLiteral("/through.bin"), content);
        ASSERT_TRUE(eventually([&] { return indexed(shared + QStringLiteral("/through.bin")); }));
        const Json download = adminCall("POST", "/api/admin/devices/" + device + "/downloads",
                                        {{"path", (shared + "/through.bin").toStdString()}}, 201);
        const Json sent = adminCall(
            "GET", "/api/admin/commands/" + download.at("command").at("id").get<std::string>() + "?wait=60");
        ASSERT_EQ(sent.at("state"), "succeeded") << sent.dump();
        const auto fetched = admin_->Get("/api/admin/transfers/" +
                                         download.at("transfer").at("id").get<std::string>() + "/content");
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->body.size(), static_cast<size_t>(content.size()));

        const std::string folder = (shared + "/Documents").toStdString();
        const auto uploaded = admin_->Post(
            "/api/admin/devices/" + device + "/uploads?folder=" +
                QUrl::toPercentEncoding(QString::fromStdString(folder)).toStdString() + "&name=back.bin",
            content.toStdString(), "application/octet-stream");
        ASSERT_TRUE(uploaded);
        ASSERT_EQ(uploaded->status, 201) << uploaded->body;
        const Json received = adminCall(
            "GET", "/api/admin/commands/" +
                       Json::parse(uploaded->body).at("command").at("id").template get<std::string>() +
                       "?wait=60");
        ASSERT_EQ(received.at("state"), "succeeded") << received.dump();
        EXPECT_EQ(readAll(shared + QStringLiteral("/Documents/back.bin")), content);
    }

    quillbox::test::ScopedEnvironment env;
};

// The system's proxy, with its credentials, from the proxy variables the programs inherit.
TEST_F(ProxyEndToEndTest, EverythingGoesThroughTheSystemsHttpProxyWithItsPassword) {
    if (!LocalProxy::available(LocalProxy::Kind::http)) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    LocalProxy proxy(LocalProxy::Kind::http, QStringLiteral("ann"), QStringLiteral("s3cret-pw"));
    ASSERT_TRUE(proxy.start());
    const QString withCredentials = QStringLiteral("http://ann:s3cret-pw@127.0.0.1:%1").arg(proxy.port());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}) {
        env.set(name, withCredentials);
    }
    env.unset("no_proxy");
    env.unset("NO_PROXY");

    pairAndShare();
    transfer();
    const QString log = proxy.log();
    const QString server = QStringLiteral("http://") + serverAddress();
    for (const QString& request : {QStringLiteral("POST %1/api/agent/pair").arg(server),
                                   QStringLiteral("GET %1/api/agent/commands").arg(server)}) {
        EXPECT_TRUE(log.contains(request)) << request.toStdString() << " not in\n" << log.toStdString();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("POST %1/api/agent/index").arg(server))) << log.toStdString();
}

// A SOCKS5 proxy chosen on the command line before the pairing; then, while the background
// program runs, an HTTP one, which it takes without a restart; then one that is not there.
TEST_F(ProxyEndToEndTest, TheCommandLineChoosesTheProxyAndTheServiceFollowsWithoutARestart) {
    if (!LocalProxy::available(LocalProxy::Kind::http) || !LocalProxy::available(LocalProxy::Kind::socks5)) {
        GTEST_SKIP() << "tinyproxy or microsocks is not installed";
    }
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env.unset(name);
    }
    LocalProxy socks(LocalProxy::Kind::socks5);
    ASSERT_TRUE(socks.start());
    const CliRun chosen = cli({QStringLiteral("proxy"), QStringLiteral("set"), socks.url()});
    ASSERT_EQ(chosen.code, 0) << chosen.err.toStdString();
    EXPECT_EQ(chosen.out, QStringLiteral("Proxy: %1\n").arg(socks.url()));

    pairAndShare();
    transfer();
    EXPECT_TRUE(socks.log().contains(QStringLiteral("connected to ") + serverAddress()))
        << socks.log().toStdString();
    const qint64 pid = servicePids().value(0);

    LocalProxy http(LocalProxy::Kind::http);
    ASSERT_TRUE(http.start());
    ASSERT_EQ(cli({QStringLiteral("proxy"), QStringLiteral("set"), http.url()}).code, 0);
    writeAll(shared + QStringLiteral("/Documents/later.txt"), "after the change\n");
    EXPECT_TRUE(eventually([&] { return indexed(shared + QStringLiteral("/Documents/later.txt")); }));
    EXPECT_TRUE(eventually([&] {
        return http.log().contains(QStringLiteral("POST http://%1/api/agent/index").arg(serverAddress()));
    })) << http.log().toStdString();
    EXPECT_EQ(servicePids(), QList<qint64>{pid});

    // A proxy that went away: the status says which, and the way back is "none".
    const int gone = quillbox::test::unusedLoopbackPort();
    ASSERT_EQ(
        cli({QStringLiteral("proxy"), QStringLiteral("set"), QStringLiteral("127.0.0.1:%1").arg(gone)}).code,
        0);
    const std::string line =
        QStringLiteral("The proxy at 127.0.0.1:%1 refused the connection").arg(gone).toStdString();
    EXPECT_TRUE(eventually([&] {
        const Json status = serviceStatus();
        return status.is_object() && status.value("message", Json()).is_string() &&
               status.at("message").get<std::string>() == line;
    })) << serviceStatus().dump();
    ASSERT_EQ(cli({QStringLiteral("proxy"), QStringLiteral("none")}).code, 0);
    EXPECT_TRUE(eventually([&] {
        const Json status = serviceStatus();
        return status.is_object() && status.value("state", "") == "online";
    })) << serviceStatus().dump();
    EXPECT_EQ(cli({QStringLiteral("proxy")}).out, QStringLiteral("Proxy: no proxy\n"));
}

// Pairing fails with the proxy's own line: one that is not there, one that wants a password.
TEST_F(ProxyEndToEndTest, PairingNamesTheProxyThatStandsInTheWay) {
    const int gone = quillbox::test::unusedLoopbackPort();
    ASSERT_EQ(
        cli({QStringLiteral("proxy"), QStringLiteral("set"), QStringLiteral("http://127.0.0.1:%1").arg(gone)})
            .code,
        0);
    const QStringList pairing{QStringLiteral("pair"), QString::fromStdString(newPairingCode())};
    CliRun pair = cli(pairing);
    EXPECT_EQ(pair.code, 1);
    EXPECT_EQ(pair.err, QStringLiteral("The proxy at 127.0.0.1:%1 refused the connection\n").arg(gone));

    if (!LocalProxy::available(LocalProxy::Kind::http)) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    LocalProxy guarded(LocalProxy::Kind::http, QStringLiteral("ann"), QStringLiteral("s3cret-pw"));
    ASSERT_TRUE(guarded.start());
    ASSERT_EQ(cli({QStringLiteral("proxy"), QStringLiteral("set"), guarded.url()}).code, 0);
    pair = cli(pairing);
    EXPECT_EQ(pair.code, 1);
    EXPECT_EQ(pair.err, QStringLiteral("The proxy asks for a user name and password\n"));
    EXPECT_TRUE(adminCall("GET", "/api/admin/devices").at("devices").empty());
}

} // namespace
