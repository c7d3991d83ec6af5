/*
 * Runs the chunk download and upload calls of AgentApi against scripted local HTTP servers and
 * checks both the recorded requests and what the caller gets back. A test scripts the replies for
 * a route, drives the calls to their end with await, then compares results, exception messages or
 * request fields. Replies scripted for one route are handed out in order, one per call, so
 * reordering the calls of a test changes what they receive. The last test pins the digest text
 * that uploads carry as a header.
 */
#include "server/api.h"

#include "support/api_access.h"
#include "support/event_loop.h"
#include "support/hostile_server.h"
#include "support/test_server.h"
#include "transfer/digest.h"

#include <gtest/gtest.h>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::await;
using quillbox::test::Reply;
using quillbox::test::TestServer;

namespace {

const std::string data = "/api/agent/transfers/t-1/data";

Reply bytes(std::string body, std::string digest) {
    Reply reply = Reply::text(std::move(body), 200, "application/octet-stream");
    // An empty digest leaves the header out altogether instead of sending it empty, so tests can
    // show what getChunk makes of a missing one.
    if (!digest.empty()) {
        reply.headers.emplace_back("x-chunk-sha256", std::move(digest));
    }
    return reply;
}

TEST(ChunkCalls, GetChunkReadsBytesAndDigestOrNothing) {
    TestServer server;
    // One answer for each of the three downloads below: a chunk with a digest, a chunk without
    // one, and a 204, which comes back as an empty optional and not as an error.
    server.script("GET", data, {bytes("hello", "abc"), bytes("x", ""), Reply::empty(204)});
    // The trailing slash must not double up in the request path, or the scripted route would not
    // match.
    AgentApi api(server.url() + QStringLiteral("/"), QStringLiteral("tok"));

    const auto first = await(api.getChunk(QStringLiteral("t-1"), 1024));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->bytes, QByteArray("hello"));
    EXPECT_EQ(first->sha256, QByteArray("abc"));
    EXPECT_EQ(await(api.getChunk(QStringLiteral("t-1"), 0))->sha256, QByteArray());
    EXPECT_FALSE(await(api.getChunk(QStringLiteral("t-1"), 0)).has_value());

    const auto request = server.requests("GET", data).at(0);
    // The caller gives only the offset; the wait of 20 is added by getChunk itself.
    EXPECT_EQ(request.query, "offset=1024&wait=20");
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    EXPECT_FALSE(request.hasHeader("content-type"));
}

TEST(ChunkCalls, PutChunkSendsBytesWithTheirDigest) {
    TestServer server;
    // A fractional offset is cut, not rounded: 8.9 must give 8.
    server.script("PUT", data, {Reply::json({{"nextOffset", 8.9}})});
    AgentApi api(server.url(), QStringLiteral("tok"));
    // The length has to be given because the data starts with a zero byte: read as a C string it
    // would be empty. Two control bytes and the seven letters of "payload" make 9.
    const QByteArray chunk("\x00\x01payload", 9);
    const ChunkPut answer = await(api.putChunk(QStringLiteral("t-1"), 0, chunk, sha256Hex(chunk)));
    EXPECT_EQ(answer.nextOffset, 8);
    EXPECT_FALSE(answer.retryAfter.has_value());

    const auto request = server.requests("PUT", data).at(0);
    EXPECT_EQ(request.query, "offset=0");
    EXPECT_EQ(request.body, chunk.toStdString());
    EXPECT_EQ(request.header("content-type"), "application/octet-stream");
    EXPECT_EQ(request.header("x-chunk-sha256"), sha256Hex(chunk).toStdString());
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
}

TEST(ChunkCalls, PutChunkAnswers) {
    struct Case {
        Reply reply;
        // In every row exactly one of the two optionals is set: the server either names the next
        // offset or asks for a pause.
        std::optional<std::int64_t> nextOffset;
        std::optional<Milliseconds> retryAfter;
    };
    auto slowDown = [](const char* value) {
        Reply reply = Reply::empty(429);
        // A null value gives a 429 without the header, which must fall back to the default pause
        // of 2 s.
        if (value) {
            reply.headers.emplace_back("retry-after", value);
        }
        return reply;
    };
    // A 409 is an answer here, not a failure: its "resumeFrom" becomes the next offset. Only whole
    // seconds count as a pause; fractions, words and HTTP dates give 2 s. The last row guards the
    // overflow check: 92233720368547765 s times 1000 wraps around 64 bits to 6920, so testing the
    // product for a negative value would let it through as a believable 6.92 s.
    const Case cases[] = {
        {Reply::json({{"nextOffset", 4096}}), 4096, {}},
        {Reply::json({{"resumeFrom", 3 * 1024}, {"error", "behind"}}, 409), 3 * 1024, {}},
        {slowDown("5"), {}, 5s},
        {slowDown(nullptr), {}, 2s},
        {slowDown("soon"), {}, 2s},
        {slowDown("1.5"), {}, 2s},
        {slowDown("Wed, 21 Oct 2026 07:28:00 GMT"), {}, 2s},
        // the most seconds that milliseconds can count, and the first that they cannot
        {slowDown("9223372036854775"), {}, Milliseconds(9223372036854775000)},
        {slowDown("9223372036854776"), {}, 2s},
        {slowDown("92233720368547765"), {}, 2s},
    };
    for (const Case& c : cases) {
        TestServer server;
        server.script("PUT", data, {c.reply});
        AgentApi api(server.url());
        const ChunkPut answer =
            await(api.putChunk(QStringLiteral("t-1"), 0, QByteArray("x"), QByteArray("d")));
        // Comparing whole optionals also proves that the member a row leaves empty stays unset.
        EXPECT_EQ(answer.nextOffset, c.nextOffset) << c.reply.status;
        EXPECT_EQ(answer.retryAfter, c.retryAfter) << c.reply.status;
    }
}

TEST(ChunkCalls, FailuresOfBothDirections) {
    struct Case {
        Reply reply;
        const char* download; // what getChunk raises
        const char* upload;   // what putChunk raises
    };
    // A null message means that direction does not fail on the reply, so its call is skipped.
    // Downloads report most errors by status alone, while uploads prefer the server's "error"
    // text, as with 413. The HTML row fails only for uploads: any bytes make a valid chunk, but an
    // upload answer has to hold a numeric "nextOffset".
    const Case cases[] = {
        {Reply::empty(401), "This device was disconnected from Pellomar. Pair it again.",
         "This device was disconnected from Pellomar. Pair it again."},
        {Reply::empty(410), "Transfer was canceled", "Transfer was canceled"},
        {Reply::empty(503), "Download failed (HTTP 503)", "Upload failed (HTTP 503)"},
        {Reply::json({{"error", "Too large"}}, 413), "Download failed (HTTP 413)", "Too large"},
        {Reply::empty(429), "Download failed (HTTP 429)", nullptr}, // a slow-down answer for uploads
        {Reply::text("<html>", 200), nullptr,
         "Invalid response from the server: \"nextOffset\" must be a number"},
        {Reply::json({{"error", 5}}, 400), "Download failed (HTTP 400)",
         "Invalid response from the server: \"error\" must be a string"},
    };
    for (const Case& c : cases) {
        TestServer server;
        server.script("GET", data, {c.reply});
        server.script("PUT", data, {c.reply});
        AgentApi api(server.url());
        auto messageOf = [](auto&& task) -> std::string {
            try {
                await(std::move(task));
            } catch (const std::exception& e) {
                return e.what();
            }
            // A call that does not throw gives an empty string, which matches none of the expected
            // messages and so fails the comparison.
            return {};
        };
        if (c.download) {
            EXPECT_EQ(messageOf(api.getChunk(QStringLiteral("t-1"), 0)), c.download) << c.reply.status;
        }
        if (c.upload) {
            EXPECT_EQ(messageOf(api.putChunk(QStringLiteral("t-1"), 0, "x", "d")), c.upload)
                << c.reply.status;
        }
    }
}

TEST(ChunkCalls, TheTimeLimitCoversTheWholeExchange) {
    // The head arrives at once and the body is slow; a chunk call still gives up.
    TestServer server;
    Reply slow = bytes(std::string(1 << 16, 'x'), "");
    slow.bodyDelay = 3s;
    server.script("GET", data, {slow});
    AgentApi api(server.url());
    HttpRequest request;
    request.url = AgentApiAccess::url(api, QStringLiteral("/api/agent/transfers/t-1/data"));
    request.timeout = 300ms;
    // If the limit covered only the head, which arrives at once, the 3 s body would be read to its
    // end and nothing would be thrown.
    request.timeoutCovers = HttpRequest::TimeoutCovers::exchange;
    EXPECT_THROW(await(AgentApiAccess::http(api).send(request)), TimeoutError);
}

// A chunk longer than the caller allows (or than any chunk may be) is refused while it arrives;
// an error status is read by its status whatever follows it.
TEST(ChunkCalls, AnswersPastTheirCapAreRefused) {
    using quillbox::test::Answer;
    const auto flood = [](int status, std::uint64_t length) {
        Answer answer = Answer::flood(length);
        answer.status = status;
        return answer;
    };
    quillbox::test::HostileServer server;
    // The order belongs to the five downloads below: exactly at the cap, one byte over it, one
    // byte over a caller's limit of 1000, a body without end, and an oversized 503.
    server.script("GET", data,
                  {Answer::bytes(std::string(4096, 'a')), Answer::bytes(std::string(4097, 'a')),
                   Answer::bytes(std::string(1001, 'a')), Answer::endless(), flood(503, 100000)});
    Answer slowDown = flood(429, 100000);
    slowDown.headers.push_back({"retry-after", "7"});
    server.script("PUT", data, {flood(200, 100000), slowDown});
    ApiLimits limits;
    // The two caps are separate: a chunk of 4096 bytes is accepted although other answers may have
    // only 1000.
    limits.maxChunkBytes = 4096;
    limits.maxAnswerBytes = 1000;
    AgentApi api(server.url(), QStringLiteral("tok"), limits);
    const auto downloadFailure = [&](std::optional<std::int64_t> maxBytes) {
        try {
            await(api.getChunk(QStringLiteral("t-1"), 0, maxBytes));
        } catch (const ApiException& failure) {
            return failure.message();
        }
        return QStringLiteral("no failure");
    };

    EXPECT_EQ(await(api.getChunk(QStringLiteral("t-1"), 0))->bytes.size(), 4096);
    EXPECT_EQ(downloadFailure(std::nullopt),
              QStringLiteral("Download failed: the server sent a chunk of more than 4096 bytes"));
    EXPECT_EQ(downloadFailure(1000),
              QStringLiteral("Download failed: the server sent a chunk of more than 1000 bytes"));
    // The smaller limit wins. A caller can lower the cap, as with 1000 above, but asking for
    // 1048576 bytes does not raise it past 4096.
    EXPECT_EQ(downloadFailure(1 << 20),
              QStringLiteral("Download failed: the server sent a chunk of more than 4096 bytes"));
    EXPECT_EQ(downloadFailure(std::nullopt), QStringLiteral("Download failed (HTTP 503)"));

    try {
        await(api.putChunk(QStringLiteral("t-1"), 0, "x", "d"));
        ADD_FAILURE() << "an answer past the cap was read";
    } catch (const ApiException& failure) {
        EXPECT_EQ(failure.statusCode(), 200);
        EXPECT_EQ(failure.message(),
                  QStringLiteral("Upload failed: the server's answer was larger than 1000 bytes"));
    }
    // The body of this 429 is over the cap too, yet the pause is still read from its header.
    EXPECT_EQ(await(api.putChunk(QStringLiteral("t-1"), 0, "x", "d")).retryAfter, 7s);
}

TEST(Digest, IsLowerCaseHexSha256) {
    // Empty input has a digest of its own and is not a special case. The comparison is by bytes,
    // so upper-case hex would fail.
    EXPECT_EQ(sha256Hex(QByteArray()),
              QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(sha256Hex("abc"),
              QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

} // namespace
