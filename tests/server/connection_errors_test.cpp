/*
 * Checks the sentence that describeConnectionError builds from a failure and the server's address.
 * The first tests provoke real failures: lineFor sends a heartbeat through AgentApi, catches what
 * comes out and has it described. The later ones construct exceptions by hand, so statuses,
 * message texts and transport codes can be tried without a network. Expected sentences are spelled
 * out in full, so a change of wording has to be made here too.
 */
#include "server/connection_errors.h"

#include "server/api.h"
#include "support/api_access.h"
#include "support/event_loop.h"
#include "support/test_server.h"
#include "support/tls_files.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace quillbox;
using quillbox::test::await;
using quillbox::test::Reply;
using quillbox::test::TestServer;

namespace {

// The line users would see for the failure of a heartbeat to `url`.
QString lineFor(const QString& url, Milliseconds timeout = Milliseconds(30000)) {
    // The same url goes to the client and to the description, so the sentence names the address
    // that was really contacted.
    AgentApi api(url);
    try {
        await(AgentApiAccess::request(api, "POST", QStringLiteral("/api/agent/heartbeat"), Json::object(),
                                      {.timeout = timeout}));
    } catch (const std::exception& failure) {
        // Catching by reference keeps the exception's own type, which a copy into std::exception
        // would cut off.
        return describeConnectionError(failure, url);
    }
    // ADD_FAILURE records the problem without leaving the function, so an empty line is returned
    // and the caller's comparison fails as well.
    ADD_FAILURE() << "no failure for " << url.toStdString();
    return {};
}

// Gets a port that nothing listens on: binding to port 0 lets the system pick a free one, and
// closing the probe gives it up again. The number has to be read before close(), since a closed
// QTcpServer reports port 0.
int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

TEST(DescribeConnectionError, RefusedConnection) {
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    EXPECT_EQ(lineFor(url),
              QStringLiteral("The Pellomar server at 127.0.0.1:%1 isn't running or can't be reached. "
                             "Retrying automatically.")
                  .arg(url.section(QLatin1Char(':'), -1)));
}

TEST(DescribeConnectionError, UnresolvableHost) {
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails whatever
    // network the test runs on.
    EXPECT_EQ(
        lineFor(QStringLiteral("https://no-such-host.invalid")),
        QStringLiteral(
            "Can't find no-such-host.invalid. Check your internet connection. Retrying automatically."));
}

TEST(DescribeConnectionError, Timeout) {
    TestServer server;
    Reply slow = Reply::json(Json::object());
    // The answer comes after 1500 ms and the request gives up after 200 ms. With lineFor's default
    // of 30 seconds the answer would arrive and there would be no failure to describe.
    slow.delay = std::chrono::milliseconds(1500);
    server.script("POST", ".*", {slow});
    EXPECT_EQ(
        lineFor(server.url(), Milliseconds(200)),
        QStringLiteral(
            "The Pellomar server at 127.0.0.1:%1 is taking too long to respond. Retrying automatically.")
            .arg(server.port()));
}

TEST(DescribeConnectionError, SelfSignedCertificate) {
    test::SelfSignedCertificate certificate;
    TestServer server(TestServer::Tls{certificate.certificateFile(), certificate.keyFile()});
    // A good answer is scripted so that a client accepting the certificate would succeed, and
    // lineFor would then report the missing failure.
    server.script("POST", ".*", {Reply::json(Json::object())});
    EXPECT_EQ(lineFor(server.url()),
              QStringLiteral("Couldn't make a secure connection to 127.0.0.1:%1. Check the server address.")
                  .arg(server.port()));
    EXPECT_EQ(server.requests().size(), 0u); // nothing was sent over the unverified connection
}

TEST(DescribeConnectionError, ServerStatuses) {
    // The address has a port and a path to show what is kept: the sentence for the timeout below
    // names pellomar.example:8443, without the scheme or /base.
    const QString url = QStringLiteral("https://pellomar.example:8443/base");
    struct Case {
        ApiException failure;
        const char* expected;
    };
    // For 500, 503 and 429 the exception's own text is replaced by a fixed sentence, while the
    // text of the 403 is passed on unchanged.
    const Case cases[] = {
        {ApiException(503, QStringLiteral("own text")),
         "The Pellomar server had a problem (error 503). Retrying automatically."},
        {ApiException(500, QStringLiteral("x")),
         "The Pellomar server had a problem (error 500). Retrying automatically."},
        {ApiException(429, QStringLiteral("x")), "The Pellomar server is busy. Retrying shortly."},
        {ApiException(403, QStringLiteral("Pairing code expired")), "Pairing code expired"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeConnectionError(c.failure, url).toStdString(), c.expected);
    }
    EXPECT_EQ(describeConnectionError(TimeoutError(), url),
              QStringLiteral("The Pellomar server at pellomar.example:8443 is taking too long to respond. "
                             "Retrying automatically."));
}

TEST(DescribeConnectionError, TextRulesForOtherFailures) {
    const QString url = QStringLiteral("https://pellomar.example");
    struct Case {
        const char* text;
        const char* expected;
    };
    // Texts are matched without regard to case, as "REFUSED" shows. An errno must match as a whole
    // number: 111 means refused, and so does 61 followed by a bracket, but 1111 gets the general
    // sentence although it begins with 111. A reset connection matches no special rule and gets
    // the general sentence too.
    const Case cases[] = {
        {"SocketException: Failed host lookup: 'x'",
         "Can't find pellomar.example. Check your internet connection. Retrying automatically."},
        {"getaddrinfo: nodename nor servname provided",
         "Can't find pellomar.example. Check your internet connection. Retrying automatically."},
        {"Connection REFUSED by peer", "The Pellomar server at pellomar.example isn't running or can't be "
                                       "reached. Retrying automatically."},
        {"OS Error: something, errno = 111", "The Pellomar server at pellomar.example isn't running or can't "
                                             "be reached. Retrying automatically."},
        {"OS Error: something, errno = 61)", "The Pellomar server at pellomar.example isn't running or can't "
                                             "be reached. Retrying automatically."},
        {"OS Error: something, errno = 1111",
         "Can't reach the Pellomar server at pellomar.example. Retrying automatically."},
        {"Network is unreachable", "No network connection. Retrying automatically."},
        {"connect: errno = 1231", "No network connection. Retrying automatically."},
        {"HandshakeException: wrong version",
         "Couldn't make a secure connection to pellomar.example. Check the server address."},
        {"CERTIFICATE_VERIFY_FAILED",
         "Couldn't make a secure connection to pellomar.example. Check the server address."},
        {"Connection reset by peer",
         "Can't reach the Pellomar server at pellomar.example. Retrying automatically."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeConnectionError(std::runtime_error(c.text), url).toStdString(), c.expected)
            << c.text;
    }
    // An address that does not parse is named whole.
    EXPECT_EQ(describeConnectionError(std::runtime_error("reset"), QStringLiteral("not a url")),
              QStringLiteral("Can't reach the Pellomar server at not a url. Retrying automatically."));
}

TEST(DescribeConnectionError, TransportCodesDecideFirst) {
    const QString url = QStringLiteral("http://10.0.0.1:8470");
    // The text "whatever" holds no clue, so the sentence can only come from the code.
    EXPECT_EQ(
        describeConnectionError(TransportError(QNetworkReply::HostNotFoundError, QStringLiteral("whatever")),
                                url),
        QStringLiteral("Can't find 10.0.0.1:8470. Check your internet connection. Retrying automatically."));
    EXPECT_EQ(describeConnectionError(
                  TransportError(QNetworkReply::TemporaryNetworkFailureError, QStringLiteral("x")), url),
              QStringLiteral("No network connection. Retrying automatically."));
    // UnknownNetworkError settles nothing by itself, so here the text decides.
    EXPECT_EQ(
        describeConnectionError(
            TransportError(QNetworkReply::UnknownNetworkError, QStringLiteral("Network unreachable")), url),
        QStringLiteral("No network connection. Retrying automatically."));
    // Neither this code nor its text has a sentence of its own, which leaves the general one.
    EXPECT_EQ(describeConnectionError(
                  TransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("closed")), url),
              QStringLiteral("Can't reach the Pellomar server at 10.0.0.1:8470. Retrying automatically."));
}

} // namespace
