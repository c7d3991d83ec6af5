// Bodies under a bandwidth cap: what goes out and what comes in arrives whole, also when the cap
// changes midway and when the server closes the connection right after its answer.
#include "server/http_client.h"
#include "server/pacing.h"

#include "support/event_loop.h"
#include "support/test_server.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    return bytes;
}

TEST(PacedHttpClient, SendsAndReceivesWholeBodiesUnderACapThatChanges) {
    const QByteArray content = pattern(600 * 1024);
    TestServer server;
    server.on("PUT", "/up", [](const RecordedRequest&) { return Reply::json({{"ok", true}}); });
    server.on("GET", "/down", [&](const RecordedRequest&) {
        return Reply::text(content.toStdString(), 200, "application/octet-stream");
    });
    auto pace = std::make_shared<TokenBucket>();
    pace->setRate(4'000'000);
    // Raised midway, as a user would while a transfer runs.
    QTimer::singleShot(40, [pace] { pace->setRate(8'000'000); });

    HttpClient client;
    HttpRequest put;
    put.method = "PUT";
    put.url = QUrl(server.url() + QStringLiteral("/up"));
    put.body = content;
    put.sendPace = pace;
    EXPECT_EQ(await(client.send(put)).status, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests().front().body == content.toStdString());

    HttpRequest get;
    get.url = QUrl(server.url() + QStringLiteral("/down"));
    get.receivePace = pace;
    get.maxBodyBytes = content.size();
    QByteArray received;
    get.bodySink = [&](QByteArrayView piece) { received.append(piece); };
    EXPECT_EQ(await(client.send(get)).status, 200);
    EXPECT_EQ(received, content);
}

} // namespace
