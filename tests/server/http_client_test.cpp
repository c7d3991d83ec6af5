// The HTTP client's bounds: time limits on the head and on the whole exchange, size caps on bodies,
// same-origin redirects and calling a request off; its connections, kept, dropped and sent on
// again; answers in every framing and broken ones; TLS.
#include "server/http_client.h"

#include "support/event_loop.h"
#include "support/hostile_server.h"
#include "support/test_server.h"
#include "support/tls_files.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

HttpRequest get(const HostileServer& server, const char* path) {
    HttpRequest request;
    request.url = QUrl(server.url() + QString::fromLatin1(path));
    return request;
}

// A server on this thread's event loop that answers with exactly the bytes it is given, for
// answers no sane server sends and for the life of connections: each new connection takes the
// next script, and each request read on it (head, then a body by its content-length) the next
// answer of that script.
class RawPeer {
public:
    struct Script {
        enum class End {
            closeAfterLast,    // the connection is closed once the last answer is out
            closeAtNextRequest // a request past the last answer is read, then the connection closed
        };
        std::vector<QByteArray> answers;
        End end = End::closeAtNextRequest;
    };

    explicit RawPeer(std::vector<Script> scripts) : scripts_(scripts.begin(), scripts.end()) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                auto script = std::make_shared<Script>(scripts_.empty() ? Script{} : scripts_.front());
                if (!scripts_.empty()) {
                    scripts_.pop_front();
                }
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, script, received] { _serve(socket, *script, *received); });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    int connections() const { return connections_; }
    const std::vector<QByteArray>& bodies() const { return bodies_; }

private:
    void _serve(QTcpSocket* socket, Script& script, QByteArray& received) {
        received += socket->readAll();
        for (;;) {
            const qsizetype headEnd = received.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return;
            }
            qsizetype length = 0;
            for (const QByteArray& line : received.first(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:")) {
                    length = line.mid(15).trimmed().toLongLong();
                }
            }
            if (received.size() < headEnd + 4 + length) {
                return;
            }
            bodies_.push_back(received.mid(headEnd + 4, length));
            received.remove(0, headEnd + 4 + length);
            if (script.answers.empty()) {
                socket->disconnectFromHost();
                return;
            }
            socket->write(script.answers.front());
            script.answers.erase(script.answers.begin());
            if (script.answers.empty() && script.end == Script::End::closeAfterLast) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer server_;
    std::deque<Script> scripts_;
    int connections_ = 0;
    std::vector<QByteArray> bodies_;
};

HttpRequest get(const RawPeer& peer) {
    HttpRequest request;
    request.url = QUrl(peer.url() + QStringLiteral("/x"));
    request.timeout = 5s;
    return request;
}

const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(SameOrigin, NeedsTheSameSchemeHostAndPort) {
    struct Case {
        const char* from;
        const char* to;
        bool same;
    };
    const Case cases[] = {
        {"http://example.com/a", "http://example.com/b?x=1", true},
        {"http://example.com/a", "http://EXAMPLE.com:80/b", true},
        {"https://example.com:443/a", "https://example.com/b", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/b", false},
        {"http://example.com/a", "http://example.com:8080/b", false},
        {"http://example.com/a", "https://example.com/b", false},
        {"https://example.com/a", "http://example.com/b", false},
        {"https://example.com/a", "https://example.org/b", false},
        {"https://example.com/a", "https://evil.example.com/b", false},
        {"ftp://example.com/a", "ftp://example.com/b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameOrigin(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to))), c.same)
            << c.from << " -> " << c.to;
    }
}

TEST(HttpClient, RedirectsToAnotherPortOfTheSameHostAreNotFollowed) {
    HostileServer elsewhere;
    elsewhere.script("GET", ".*", {Answer::json({{"taken", true}})});
    HostileServer server;
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(elsewhere.port());
    server.script("GET", "/moved", {Answer::redirect(307, otherPort + "/moved")});
    server.script("GET", "/here", {Answer::redirect(308, server.url().toStdString() + "/there")});
    server.script("GET", "/there", {Answer::json({{"here", true}})});

    HttpClient client;
    HttpRequest moved = get(server, "/moved");
    moved.headers = {{"authorization", "Bearer secret"}};
    const HttpResponse refused = await(client.send(moved));
    EXPECT_EQ(refused.status, 307);
    EXPECT_TRUE(refused.body.isEmpty());
    EXPECT_EQ(elsewhere.count("GET", ".*"), 0u);

    const HttpResponse followed = await(client.send(get(server, "/here")));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, R"({"here":true})");
}

// Each answer is held to two limits: one for its head and one for the whole exchange. A body that
// stalls after its head ends at the second like a missing head ends at the first.
TEST(HttpClient, AStalledBodyEndsAtTheLimitOfTheWholeExchange) {
    HostileServer server;
    Answer slowHead = Answer::json({{"ok", true}});
    slowHead.delay = 2s;
    server.script("GET", "/slow-head", {slowHead});
    server.script("GET", "/stalled", {Answer::stalled(100, "{")});
    server.script("GET", "/silent", {Answer::silent()});
    server.script("GET", "/fine", {Answer::json({{"ok", true}})});

    HttpClient client;
    for (const char* path : {"/slow-head", "/stalled", "/silent"}) {
        HttpRequest request = get(server, path);
        request.timeout = 300ms;
        request.exchangeTimeout = 600ms;
        EXPECT_THROW(await(client.send(request)), TimeoutError) << path;
    }
    // The exchange limit is never shorter than the head's.
    HttpRequest request = get(server, "/stalled");
    request.timeout = 300ms;
    request.exchangeTimeout = 0ms;
    EXPECT_THROW(await(client.send(request)), TimeoutError);
    // A request given up on drops its connection: more stalls than the client keeps connections
    // to one server leave it working.
    request.timeout = 100ms;
    for (int i = 0; i < 8; ++i) {
        EXPECT_THROW(await(client.send(request)), TimeoutError);
    }
    EXPECT_EQ(await(client.send(get(server, "/fine"))).status, 200);
}

TEST(HttpClient, ABodyPastItsCapIsRefusedWhileItIsRead) {
    constexpr qint64 cap = 64 * 1024;
    HostileServer server;
    server.script("GET", "/at-cap", {Answer::bytes(std::string(cap, 'a'))});
    server.script("GET", "/one-past", {Answer::bytes(std::string(cap + 1, 'a'))});
    server.script("GET", "/announced", {Answer::flood(300'000'000)});
    server.script("GET", "/endless", {Answer::endless()});
    Answer refusedWithHeaders = Answer::flood(cap * 4);
    refusedWithHeaders.status = 429;
    refusedWithHeaders.headers.push_back({"retry-after", "7"});
    server.script("GET", "/status-kept", {refusedWithHeaders});

    HttpClient client;
    const auto send = [&](const char* path) {
        HttpRequest request = get(server, path);
        request.maxBodyBytes = cap;
        return client.send(request);
    };
    EXPECT_EQ(await(send("/at-cap")).body.size(), cap);
    for (const char* path : {"/one-past", "/announced", "/endless"}) {
        try {
            await(send(path));
            ADD_FAILURE() << path << " was taken whole";
        } catch (const ResponseTooLarge& refused) {
            EXPECT_EQ(refused.status(), 200) << path;
            EXPECT_EQ(refused.limit(), cap);
            EXPECT_EQ(QString::fromUtf8(refused.what()),
                      QStringLiteral("The server's answer was larger than 65536 bytes"));
        }
    }
    try {
        await(send("/status-kept"));
        ADD_FAILURE() << "taken whole";
    } catch (const ResponseTooLarge& refused) {
        EXPECT_EQ(refused.status(), 429);
        HttpResponse head;
        head.headers = refused.headers();
        EXPECT_EQ(head.header("retry-after"), QByteArray("7"));
    }
    // Nothing near 300 MB crossed the wire: the client stopped reading at its cap. What is
    // written beyond that sits in the two sockets' buffers.
    EXPECT_LT(server.bodyBytesSent(), (8u << 20) + HostileServer::kernelBuffers()) << server.bodyBytesSent();
    EXPECT_EQ(await(send("/at-cap")).status, 200);
}

// A sink takes a successful body piece by piece, never more than the cap of it; other statuses'
// bodies are read as usual, and a failure of the sink ends the exchange with that failure.
TEST(HttpClient, ASinkTakesSuccessfulBodiesUpToTheCap) {
    constexpr qint64 cap = 256 * 1024;
    HostileServer server;
    server.script("GET", "/whole", {Answer::bytes(std::string(cap, 'a'))});
    server.script("GET", "/endless", {Answer::endless()});
    server.script("GET", "/error", {Answer::bytes("not for the sink", 503)});
    server.script("GET", "/failing", {Answer::bytes(std::string(cap, 'a'))});

    HttpClient client;
    qint64 sunk = 0;
    qint64 largestPiece = 0;
    const auto send = [&](const char* path, std::function<void(QByteArrayView)> sink = {}) {
        HttpRequest request = get(server, path);
        request.maxBodyBytes = cap;
        request.bodySink = sink ? std::move(sink) : [&](QByteArrayView piece) {
            sunk += piece.size();
            largestPiece = std::max(largestPiece, qint64{piece.size()});
        };
        return client.send(request);
    };

    const HttpResponse whole = await(send("/whole"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body.isEmpty());
    EXPECT_EQ(sunk, cap);

    sunk = 0;
    EXPECT_THROW(await(send("/endless")), ResponseTooLarge);
    EXPECT_EQ(sunk, cap);
    EXPECT_LE(largestPiece, cap);

    sunk = 0;
    const HttpResponse error = await(send("/error"));
    EXPECT_EQ(error.body, QByteArray("not for the sink"));
    EXPECT_EQ(sunk, 0);

    try {
        await(send("/failing",
                   [](QByteArrayView) { throw FileSystemError(QStringLiteral("Write file"), "/x", 28); }));
        ADD_FAILURE() << "the sink's failure was lost";
    } catch (const FileSystemError& failure) {
        EXPECT_EQ(failure.errorNumber(), 28);
    }
}

TEST(HttpClient, ARequestCalledOffEndsAtOnce) {
    HostileServer server;
    server.script("GET", "/held", {Answer::silent()});
    HttpClient client;
    auto abort = std::make_shared<RequestAbort>();

    HttpRequest held = get(server, "/held");
    held.timeout = 60s;
    held.abort = abort;
    QTimer::singleShot(100ms, abort.get(), [abort] { abort->abort(); });
    EXPECT_THROW(await(client.send(held)), RequestAborted);

    // Once called off, a request with the same abort is not even sent.
    const size_t sent = server.count("GET", "/held");
    EXPECT_THROW(await(client.send(held)), RequestAborted);
    EXPECT_EQ(server.count("GET", "/held"), sent);
}

// Every framing of a body is read to its end, and only the connections the server leaves open
// carry a second request.
TEST(HttpClient, AnswersInEveryFramingAreReadAndTheirConnectionsKeptWhenTheyMayBe) {
    struct Case {
        const char* name;
        QByteArray answer;
        QByteArray body;
        bool kept;
    };
    const Case cases[] = {
        {"sized", ok, "ok", true},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: "
         "1\r\n\r\n",
         "abc0123456789", true},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1", "1",
         true},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", "", true},
        {"bare line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", "hi", true},
        {"to the end", "HTTP/1.0 200 OK\r\n\r\nall of it", "all of it", false},
        {"closed", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nby", "by", false},
    };
    for (const Case& c : cases) {
        using End = RawPeer::Script::End;
        RawPeer peer(c.kept ? std::vector<RawPeer::Script>{{{c.answer, c.answer}, End::closeAtNextRequest}}
                            : std::vector<RawPeer::Script>{{{c.answer}, End::closeAfterLast},
                                                           {{c.answer}, End::closeAfterLast}});
        HttpClient client;
        for (int i = 0; i < 2; ++i) {
            const HttpResponse response = await(client.send(get(peer)));
            EXPECT_EQ(response.status, c.answer.mid(9, 3) == "100" ? 200 : c.answer.mid(9, 3).toInt())
                << c.name;
            EXPECT_EQ(response.body, c.body) << c.name;
        }
        EXPECT_EQ(peer.connections(), c.kept ? 1 : 2) << c.name;
    }
}

TEST(HttpClient, ABrokenAnswerIsATransportFailureAndTheClientGoesOn) {
    struct Case {
        const char* name;
        QByteArray answer;
        QNetworkReply::NetworkError code;
    };
    const Case cases[] = {
        {"no status line", "HTTP/2 200\r\n\r\n", QNetworkReply::ProtocolFailure},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
         QNetworkReply::ProtocolFailure},
        {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         QNetworkReply::ProtocolFailure},
        {"endless head", "HTTP/1.1 200 OK\r\nX: " + QByteArray(100'000, 'x'), QNetworkReply::ProtocolFailure},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         QNetworkReply::RemoteHostClosedError},
        {"nothing", "", QNetworkReply::RemoteHostClosedError},
    };
    for (const Case& c : cases) {
        using End = RawPeer::Script::End;
        RawPeer peer({{{c.answer}, End::closeAfterLast}, {{ok}, End::closeAtNextRequest}});
        HttpClient client;
        try {
            await(client.send(get(peer)));
            ADD_FAILURE() << c.name << " was taken";
        } catch (const TransportError& failure) {
            EXPECT_EQ(failure.code(), c.code) << c.name << ": " << failure.what();
        }
        // A connection that failed is never sent on again.
        EXPECT_EQ(await(client.send(get(peer))).body, "ok") << c.name;
        EXPECT_EQ(peer.connections(), 2) << c.name;
    }
}

// A kept connection may have been closed by the server just as a request goes out on it: that
// request goes once more, whole, on a new connection. A new connection that closes is a failure.
TEST(HttpClient, ARequestOnAKeptConnectionTheServerClosedGoesAgainOnANewOne) {
    using End = RawPeer::Script::End;
    RawPeer peer({{{ok}, End::closeAtNextRequest}, {{ok}, End::closeAtNextRequest}});
    HttpClient client;
    HttpRequest post = get(peer);
    post.method = "POST";
    post.body = QByteArray(100'000, 'b');
    EXPECT_EQ(await(client.send(post)).body, "ok");
    EXPECT_EQ(await(client.send(post)).body, "ok");
    EXPECT_EQ(peer.connections(), 2);
    ASSERT_EQ(peer.bodies().size(), 3u);
    EXPECT_EQ(peer.bodies().back(), *post.body);

    RawPeer closing({{{}, End::closeAtNextRequest}, {{ok}, End::closeAtNextRequest}});
    EXPECT_THROW(await(client.send(get(closing))), TransportError);
    EXPECT_EQ(closing.connections(), 1);

    // A kept connection the server closes while it waits is dropped, and the next request goes
    // on a new one at once.
    RawPeer idle({{{ok}, End::closeAfterLast}, {{ok}, End::closeAtNextRequest}});
    EXPECT_EQ(await(client.send(get(idle))).body, "ok");
    spinFor(50ms);
    EXPECT_EQ(await(client.send(get(idle))).body, "ok");
    EXPECT_EQ(idle.connections(), 2);
    EXPECT_EQ(idle.bodies().size(), 2u);
}

// A connection that cannot be made is named by its code, and its text names the host.
TEST(HttpClient, ConnectionsThatCannotBeMadeAreNamedByTheirCode) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    struct Case {
        QString url;
        QNetworkReply::NetworkError code;
        const char* text;
    };
    const Case cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort), QNetworkReply::ConnectionRefusedError,
         "refused"},
        {QStringLiteral("https://no-such-host.invalid/x"), QNetworkReply::HostNotFoundError,
         "Host no-such-host.invalid not found"},
    };
    HttpClient client;
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = QUrl(c.url);
        try {
            await(client.send(request));
            ADD_FAILURE() << c.url.toStdString() << " answered";
        } catch (const TransportError& failure) {
            EXPECT_EQ(failure.code(), c.code) << failure.what();
            EXPECT_TRUE(failure.message().contains(QLatin1String(c.text))) << failure.what();
        }
    }
}

// A request that cannot be written goes nowhere.
TEST(HttpClient, ARequestThatCannotBeWrittenIsNotSent) {
    using End = RawPeer::Script::End;
    RawPeer peer({{{ok}, End::closeAtNextRequest}});
    HttpClient client;
    struct Case {
        const char* url;
        QByteArray header;
        QByteArray value;
        QNetworkReply::NetworkError code;
    };
    const Case cases[] = {
        {"/x", "authorization", "Bearer a\r\nx-evil: 1", QNetworkReply::ProtocolInvalidOperationError},
        {"/x", "bad name", "v", QNetworkReply::ProtocolInvalidOperationError},
        {"/x", "content-length", "5", QNetworkReply::ProtocolInvalidOperationError},
        {"ftp://127.0.0.1/x", "a", "b", QNetworkReply::ProtocolUnknownError},
    };
    for (const Case& c : cases) {
        HttpRequest request = get(peer);
        if (c.url[0] != '/') {
            request.url = QUrl(QString::fromLatin1(c.url));
        }
        request.headers = {{c.header, c.value}};
        try {
            await(client.send(request));
            ADD_FAILURE() << c.value.constData() << " was sent";
        } catch (const TransportError& failure) {
            EXPECT_EQ(failure.code(), c.code) << c.header.constData();
        }
    }
    EXPECT_EQ(peer.connections(), 0);
}

// A followed redirect keeps the method and the body, except where browsers make it a GET; one
// that never ends is given up.
TEST(HttpClient, FollowedRedirectsKeepOrDropTheBodyAsBrowsersDo) {
    HostileServer server;
    const std::string base = server.url().toStdString();
    server.script("POST", "/found", {Answer::redirect(302, base + "/landed")});
    server.script("POST", "/see-other", {Answer::redirect(303, "/landed")});
    server.script("POST", "/temporary", {Answer::redirect(307, "/landed")});
    server.script("GET", "/loop", {Answer::redirect(302, "/loop")});
    server.on("GET", "/landed", [](const RecordedRequest&, const HostileServer::Peer&) {
        return Answer::json({{"method", "GET"}});
    });
    server.on("POST", "/landed", [](const RecordedRequest& request, const HostileServer::Peer&) {
        return Answer::json({{"method", "POST"}, {"body", request.body}});
    });

    HttpClient client;
    struct Case {
        const char* path;
        const char* answer;
    };
    for (const Case& c : {Case{"/found", R"({"method":"GET"})"}, Case{"/see-other", R"({"method":"GET"})"},
                          Case{"/temporary", R"({"method":"POST","body":"payload"})"}}) {
        HttpRequest post = get(server, c.path);
        post.method = "POST";
        post.body = QByteArray("payload");
        post.headers = {{"authorization", "Bearer t"}};
        EXPECT_EQ(await(client.send(post)).body, c.answer) << c.path;
    }
    // The headers go along, the client's name among them.
    const std::vector<RecordedRequest> landed = server.requests("POST", "/landed");
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed[0].header("authorization"), "Bearer t");
    EXPECT_EQ(landed[0].header("user-agent").rfind("Quillbox/", 0), 0u) << landed[0].header("user-agent");
    try {
        await(client.send(get(server, "/loop")));
        ADD_FAILURE() << "the loop was followed to its end";
    } catch (const TransportError& failure) {
        EXPECT_EQ(failure.code(), QNetworkReply::TooManyRedirectsError);
    }
    EXPECT_EQ(server.count("GET", "/loop"), 11u);
}

// TLS is verified against the trusted certificates and the server's name.
TEST(HttpClient, HttpsIsVerifiedAgainstTrustedCertificatesAndTheServerName) {
    test::SelfSignedCertificate certificate;
    TestServer server(TestServer::Tls{certificate.certificateFile(), certificate.keyFile()});
    server.script("GET", ".*", {Reply::json({{"secure", true}})});
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificates(QString::fromStdString(certificate.certificateFile()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    HttpClient client;
    HttpRequest request;
    request.url = QUrl(server.url() + QStringLiteral("/x"));
    EXPECT_EQ(await(client.send(request)).body, R"({"secure":true})");
    EXPECT_EQ(await(client.send(request)).status, 200);

    // The certificate names 127.0.0.1, not localhost.
    request.url = QUrl(QStringLiteral("https://localhost:%1/x").arg(server.port()));
    try {
        await(client.send(request));
        ADD_FAILURE() << "a certificate for another name was taken";
    } catch (const TransportError& failure) {
        EXPECT_EQ(failure.code(), QNetworkReply::SslHandshakeFailedError) << failure.what();
    }
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(SizeText, NamesWholeMebibytesAndElseBytes) {
    EXPECT_EQ(sizeText(4 << 20), QStringLiteral("4 MiB"));
    EXPECT_EQ(sizeText(1000), QStringLiteral("1000 bytes"));
    EXPECT_EQ(sizeText((1 << 20) + 1), QStringLiteral("1048577 bytes"));
}

} // namespace
