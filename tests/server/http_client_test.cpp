// The HTTP client's bounds: time limits on the head and on the whole exchange, size caps on bodies,
// same-origin redirects and calling a request off.
#include "server/http_client.h"

#include "support/event_loop.h"
#include "support/hostile_server.h"

#include <QTimer>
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

TEST(SizeText, NamesWholeMebibytesAndElseBytes) {
    EXPECT_EQ(sizeText(4 << 20), QStringLiteral("4 MiB"));
    EXPECT_EQ(sizeText(1000), QStringLiteral("1000 bytes"));
    EXPECT_EQ(sizeText((1 << 20) + 1), QStringLiteral("1048577 bytes"));
}

} // namespace
