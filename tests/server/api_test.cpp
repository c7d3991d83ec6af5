#include "server/api.h"

#include "support/api_access.h"
#include "support/event_loop.h"
#include "support/hostile_server.h"
#include "support/test_server.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace quillbox;
using quillbox::test::Answer;
using quillbox::test::await;
using quillbox::test::HostileServer;
using quillbox::test::Reply;
using quillbox::test::TestServer;

namespace {

// Failure is named by the caller and Task is deduced. An exception of another type is not caught
// here and fails the test by itself, so the chosen type is part of what is checked.
template <typename Failure, typename Task> QString failureOf(Task&& task) {
    try {
        await(std::forward<Task>(task));
    } catch (const Failure& failure) {
        return failure.message();
    }
    // This records a failure without stopping the test; the empty string returned next then fails
    // the caller's comparison as well.
    ADD_FAILURE() << "the call did not fail as expected";
    return {};
}

Json okHeartbeat() {
    return Json{{"pendingCommands", 2}};
}

TEST(AgentApi, TrailingSlashesAndPathPrefixesGiveTheSameUrls) {
    TestServer server;
    server.script("POST", "/api/agent/heartbeat", {Reply::json(okHeartbeat())});
    server.script("POST", "/prefix/api/agent/heartbeat", {Reply::json(okHeartbeat())});

    // One scripted reply serves all three rounds because the last reply repeats, which is why the
    // count further down is 3.
    for (const QString& suffix : {QString(), QStringLiteral("/"), QStringLiteral("///")}) {
        AgentApi api(server.url() + suffix);
        EXPECT_EQ(api.baseUrl(), server.url());
        EXPECT_EQ(await(api.heartbeat(1, Json::array(), 2)), 2);
    }
    // Only the trailing slashes go; the path prefix has to survive in front of every API path.
    AgentApi prefixed(server.url() + QStringLiteral("/prefix//"));
    await(prefixed.heartbeat(1, Json::array(), 2));
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), 3u);
    EXPECT_EQ(server.count("POST", "/prefix/api/agent/heartbeat"), 1u);
}

TEST(AgentApi, PairSendsItsBodyInOrderAndKeepsTheToken) {
    TestServer server;
    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"token", "tok-1"},
                                {"deviceId", "dev-1"},
                                {"workspaceName", "Home"},
                                {"deviceName", nullptr}})});
    server.script("POST", "/api/agent/heartbeat", {Reply::json(okHeartbeat())});

    AgentApi api(server.url());
    const PairResult withKey =
        await(api.pair(QStringLiteral("ABCD-EFGH"), QStringLiteral("hw"), QStringLiteral("Laptop")));
    EXPECT_EQ(withKey.token, QStringLiteral("tok-1"));
    EXPECT_EQ(withKey.deviceId, QStringLiteral("dev-1"));
    EXPECT_EQ(withKey.workspaceName, QStringLiteral("Home"));
    // A null name in the answer is read as no name, not as an error or an empty string.
    EXPECT_FALSE(withKey.deviceName.has_value());
    // Without a hardware key the member is missing from the body altogether, not sent as null.
    await(api.pair(QStringLiteral("ABCD"), std::nullopt, QStringLiteral("Laptop")));
    // The client was built without a token, so the bearer header checked below can only come from
    // the pairing answer.
    await(api.heartbeat(10, Json::array({{{"path", "/home/me"}, {"available", true}}}), 20));

    const auto pairs = server.requests("POST", "/api/agent/pair");
    ASSERT_EQ(pairs.size(), 2u);
    // Bodies are compared as text, so the order of members counts as well as their values. The
    // platform and agent version are part of the expected strings here and in the heartbeat below,
    // which must change along with them.
    EXPECT_EQ(
        pairs[0].body,
        R"({"code":"ABCD-EFGH","name":"Laptop","platform":"linux","agentVersion":"0.3.6","hardwareKey":"hw"})");
    EXPECT_EQ(pairs[1].body, R"({"code":"ABCD","name":"Laptop","platform":"linux","agentVersion":"0.3.6"})");
    EXPECT_FALSE(pairs[0].hasHeader("authorization"));
    EXPECT_EQ(pairs[0].header("content-type"), "application/json");

    const auto beat = server.requests("POST", "/api/agent/heartbeat").at(0);
    EXPECT_EQ(beat.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(
        beat.body,
        R"({"freeBytes":10,"totalBytes":20,"agentVersion":"0.3.6","roots":[{"path":"/home/me","available":true}]})");
}

TEST(AgentApi, PairRejectsAnAnswerWithoutItsRequiredMembers) {
    TestServer server;
    // The device id is missing here, although a token is present.
    server.script("POST", "/api/agent/pair", {Reply::json({{"token", "t"}, {"workspaceName", "W"}})});
    AgentApi api(server.url());
    EXPECT_THROW(await(api.pair(QStringLiteral("C"), std::nullopt, QStringLiteral("N"))), TypeError);
    // A rejected answer must leave no trace: storing its token before checking the other members
    // would leave the client half paired.
    EXPECT_FALSE(api.token().has_value());
}

TEST(AgentApi, MapsErrorStatusesToTheirMessages) {
    struct Case {
        Reply reply;
        int status;
        const char* message;
    };
    // A string in "error" is shown as it stands, even for a 5xx. Anything else, such as the number
    // 7 or an HTML page, falls back to a text chosen by status. That is more lenient than
    // putChunk, which rejects an "error" that is not a string. A 200 that is not JSON fails too,
    // and the exception keeps its status of 200.
    const Case cases[] = {
        {Reply::json({{"error", "Pairing code expired"}}, 403), 403, "Pairing code expired"},
        {Reply::json({{"error", 7}}, 403), 403, "The server refused this (error 403)."},
        {Reply::text("<html>Forbidden</html>", 403), 403, "The server refused this (error 403)."},
        {Reply::text("<html>nope</html>", 404), 404,
         "That address doesn't have a Pellomar server. Check the server address."},
        {Reply::empty(502), 502, "Pellomar had a problem on its side (error 502). Try again in a minute."},
        {Reply::json({{"error", "Queue is down"}}, 503), 503, "Queue is down"},
        {Reply::text("<html>Welcome</html>", 200), 200,
         "That address didn't answer like a Pellomar server. Check the server address."},
    };
    for (const Case& c : cases) {
        TestServer server;
        server.script("POST", "/api/agent/index", {c.reply});
        AgentApi api(server.url(), QStringLiteral("tok"));
        try {
            await(api.index(Json::array()));
            ADD_FAILURE() << "no failure for " << c.message;
        } catch (const ApiException& e) {
            EXPECT_EQ(e.statusCode(), c.status);
            EXPECT_EQ(e.message().toStdString(), c.message);
        }
    }
}

TEST(AgentApi, A401IsAlwaysUnauthorized) {
    // The server's own text is ignored for a 401, whether the body is empty, JSON or HTML, so
    // callers can rely on one exception type and one message.
    for (const Reply& reply :
         {Reply::empty(401), Reply::json({{"error", "bad token"}}, 401), Reply::text("<b>", 401)}) {
        TestServer server;
        server.script("GET", "/api/agent/commands", {reply});
        AgentApi api(server.url(), QStringLiteral("tok"));
        EXPECT_EQ(failureOf<UnauthorizedException>(api.pollCommands(0)),
                  QStringLiteral("This device was disconnected from Pellomar. Pair it again."));
    }
}

TEST(AgentApi, EmptyBodiesAreFineOnlyWhereNoAnswerIsRead) {
    TestServer server;
    server.script("POST", ".*", {Reply::empty(200)});
    server.script("GET", ".*", {Reply::empty(200)});
    AgentApi api(server.url(), QStringLiteral("tok"));
    EXPECT_NO_THROW(await(api.reportResult(QStringLiteral("c1"), Done{})));
    EXPECT_NO_THROW(await(api.index(Json::array())));
    EXPECT_THROW(await(api.heartbeat(0, Json::array(), 0)), TypeError);
    EXPECT_THROW(await(api.pollCommands(0)), TypeError);
    EXPECT_THROW(await(api.pair(QStringLiteral("c"), std::nullopt, QStringLiteral("n"))), TypeError);
}

TEST(AgentApi, HeartbeatReadsPendingCommandsLeniently) {
    struct Case {
        Json body;
        std::int64_t expected;
    };
    // A missing or null count means nothing is pending, and a fraction is cut: 4.7 gives 4.
    const Case cases[] = {
        {Json::object(), 0}, {Json{{"pendingCommands", nullptr}}, 0}, {Json{{"pendingCommands", 4.7}}, 4}};
    for (const Case& c : cases) {
        TestServer server;
        server.script("POST", "/api/agent/heartbeat", {Reply::json(c.body)});
        AgentApi api(server.url());
        EXPECT_EQ(await(api.heartbeat(0, Json::array(), 0)), c.expected) << c.body.dump();
    }
}

TEST(AgentApi, PollBuildsCommandsAndRejectsIllTypedOnes) {
    TestServer server;
    // Three answers for three polls: a good list, a command whose payload is a string instead of
    // an object, and a null list. The last two must fail the poll, not come back as an empty or
    // shortened list.
    server.script(
        "GET", "/api/agent/commands",
        {Reply::json(
             {{"commands", Json::array({{{"id", "c1"}, {"type", "list"}, {"payload", {{"path", "/x"}}}},
                                        {{"id", "c2"}, {"type", "mkdir"}, {"payload", Json::object()}}})}}),
         Reply::json({{"commands", Json::array({{{"id", "c1"}, {"type", "list"}, {"payload", "x"}}})}}),
         Reply::json({{"commands", nullptr}})});
    AgentApi api(server.url(), QStringLiteral("tok"));
    const auto commands = await(api.pollCommands(25));
    // Has to stop the test on a mismatch, since the lines below index into the list.
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0].id, QStringLiteral("c1"));
    EXPECT_EQ(commands[0].type, QStringLiteral("list"));
    EXPECT_EQ(commands[0].payload.dump(), R"({"path":"/x"})");
    EXPECT_EQ(commands[1].type, QStringLiteral("mkdir"));
    EXPECT_THROW(await(api.pollCommands(25)), TypeError);
    EXPECT_THROW(await(api.pollCommands(25)), TypeError);

    const auto first = server.requests("GET", "/api/agent/commands").at(0);
    EXPECT_EQ(first.param("wait"), "25");
    // Unlike a chunk download, a poll sends a content type although it has no body.
    EXPECT_EQ(first.header("content-type"), "application/json");
    EXPECT_EQ(first.header("authorization"), "Bearer tok");
    EXPECT_TRUE(first.body.empty());
}

// The JSON library copies a command's payload recursively: 100,000 nested arrays used to exhaust the
// stack and crash the agent. Such an answer is no answer of this server's API.
TEST(AgentApi, AnAnswerNestedTooDeepIsRefusedBeforeItIsParsed) {
    const int depth = 100000;
    // The brackets balance and the text around them is valid JSON, so only the depth can be the
    // reason for the refusal.
    const std::string payload = std::string(depth, '[') + std::string(depth, ']');
    TestServer server;
    server.script("GET", "/api/agent/commands",
                  {Reply::text(R"({"commands":[{"id":"c1","type":"list","payload":{"x":)" + payload + "}}]}",
                               200, "application/json")});
    AgentApi api(server.url(), QStringLiteral("tok"));
    try {
        await(api.pollCommands(0));
        ADD_FAILURE() << "a deep answer was taken";
    } catch (const ApiException& e) {
        // The caller sees the same message as for an answer that is not JSON at all.
        EXPECT_EQ(e.message().toStdString(),
                  "That address didn't answer like a Pellomar server. Check the server address.");
    }
}

TEST(AgentApi, ReportResultWritesOnlyWhatIsGivenAndCutsLongErrors) {
    TestServer server;
    server.script("POST", "/api/agent/commands/.*/result", {Reply::json(Json::object())});
    AgentApi api(server.url(), QStringLiteral("tok"));
    await(api.reportResult(QStringLiteral("c1"), Done{Json{{"items", Json::array()}}}));
    await(api.reportResult(QStringLiteral("c2"), Deferred{QStringLiteral("Waiting")}));
    await(api.reportResult(QStringLiteral("c3"), Failed{QString(2001, QLatin1Char('e'))}));
    await(api.reportResult(QStringLiteral("c4"), Failed{QString(2000, QLatin1Char('f'))}));
    // A cut never leaves half of a surrogate pair behind.
    await(api.reportResult(QStringLiteral("c5"), Failed{QString(1999, QLatin1Char('g')) +
                                                        QString::fromUtf8("😀") + QStringLiteral("tail")}));

    const auto posts = server.requests("POST", "/api/agent/commands/.*/result");
    ASSERT_EQ(posts.size(), 5u);
    EXPECT_EQ(posts[0].path, "/api/agent/commands/c1/result");
    EXPECT_EQ(posts[0].body, R"({"ok":true,"result":{"items":[]}})");
    EXPECT_EQ(posts[1].body, R"({"ok":false,"defer":true,"error":"Waiting"})");
    EXPECT_EQ(posts[2].json()["error"].get<std::string>(), std::string(2000, 'e'));
    EXPECT_EQ(posts[3].json()["error"].get<std::string>(), std::string(2000, 'f'));
    EXPECT_EQ(posts[4].json()["error"].get<std::string>(), std::string(1999, 'g'));
}

TEST(AgentApi, EachOutcomeHasItsOwnShapeOnTheWire) {
    TestServer server;
    server.script("POST", "/api/agent/commands/.*/result", {Reply::json(Json::object())});
    AgentApi api(server.url(), QStringLiteral("tok"));
    await(api.reportResult(QStringLiteral("c1"), Done{}));
    await(api.reportResult(QStringLiteral("c2"),
                           Failed{QStringLiteral("Gone"), QStringLiteral("not_in_trash")}));
    await(api.reportResult(QStringLiteral("c3"), Failed{QStringLiteral("Refused")}));
    await(api.reportResult(QStringLiteral("c4"), Deferred{QString(2001, QLatin1Char('d'))}));

    const auto posts = server.requests("POST", "/api/agent/commands/.*/result");
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0].body, R"({"ok":true})");
    EXPECT_EQ(posts[1].body, R"({"ok":false,"result":{"code":"not_in_trash"},"error":"Gone"})");
    EXPECT_EQ(posts[2].body, R"({"ok":false,"error":"Refused"})");
    EXPECT_EQ(posts[3].json()["defer"], true);
    EXPECT_EQ(posts[3].json()["error"].get<std::string>(), std::string(2000, 'd'));
}

TEST(AgentApi, IndexSendsOptionalKeysOnlyWhenGiven) {
    TestServer server;
    server.script("POST", "/api/agent/index", {Reply::empty(204)});
    AgentApi api(server.url(), QStringLiteral("tok"));
    await(api.index(Json::array()));
    await(api.index(Json::array({{{"path", "/a"}}}), {.scanId = QStringLiteral("s1"),
                                                      .completedDirs = {QStringLiteral("/a")},
                                                      .removedPaths = {QStringLiteral("/b")}}));
    const auto posts = server.requests("POST", "/api/agent/index");
    ASSERT_EQ(posts.size(), 2u);
    // The entries are sent even when the list is empty; only the other members are optional.
    EXPECT_EQ(posts[0].body, R"({"entries":[]})");
    // Members come in the order the API writes them, which is not the order of the options above:
    // the removed paths precede the scan id.
    EXPECT_EQ(posts[1].body,
              R"({"entries":[{"path":"/a"}],"removedPaths":["/b"],"scanId":"s1","completedDirs":["/a"]})");
}

TEST(AgentApi, DecodesBodiesByTheirCharset) {
    struct Case {
        std::string body;
        std::string contentType;
        const char* expected;
    };
    // The byte e9 is é in Latin-1, while UTF-8 needs c3 a9. JSON without a charset is read as
    // UTF-8 and plain text without one as Latin-1. A quoted charset name works like a bare one,
    // and an unknown name falls back to Latin-1 instead of failing the call.
    const Case cases[] = {
        {"{\"error\":\"caf\xc3\xa9\"}", "application/json", "café"},
        {"{\"error\":\"caf\xe9\"}", "application/json; charset=ISO-8859-1", "café"},
        {"{\"error\":\"caf\xc3\xa9\"}", "application/json; charset=\"utf-8\"", "café"},
        {"{\"error\":\"caf\xe9\"}", "text/plain", "café"},
        {"{\"error\":\"caf\xe9\"}", "application/json; charset=no-such-charset", "café"},
    };
    for (const Case& c : cases) {
        TestServer server;
        // An error status makes the decoded text visible: the "error" member becomes the
        // exception's message.
        Reply reply = Reply::text(c.body, 409, c.contentType);
        server.script("POST", "/api/agent/index", {reply});
        AgentApi api(server.url());
        EXPECT_EQ(failureOf<ApiException>(api.index(Json::array())), QString::fromUtf8(c.expected))
            << c.contentType;
    }
}

// The head has its limit, and the whole exchange one of its own: a body may take its time, but
// not for ever.
TEST(AgentApi, TheHeadAndTheWholeExchangeHaveTimeLimits) {
    TestServer server;
    Reply slowHead = Reply::json(Json::object());
    slowHead.delay = std::chrono::milliseconds(1500);
    Reply slowBody = Reply::json({{"padding", std::string(4096, 'x')}});
    slowBody.bodyDelay = std::chrono::milliseconds(400);
    Reply stalledBody = Reply::json({{"padding", std::string(4096, 'x')}});
    stalledBody.bodyDelay = std::chrono::milliseconds(5000);
    server.script("GET", "/slow-head", {slowHead});
    server.script("GET", "/slow-body", {slowBody});
    server.script("GET", "/stalled-body", {stalledBody});

    ApiLimits limits;
    // The delays are set around these two limits. A head after 1500 ms misses the 300 ms. A body
    // after 400 ms passes, which shows that the head's limit no longer applies once the head is
    // in. A body after 5000 ms runs past the 1500 ms for the whole exchange.
    limits.requestTimeout = std::chrono::milliseconds(300);
    limits.bodyTimeout = std::chrono::milliseconds(1500);
    AgentApi api(server.url(), std::nullopt, limits);
    EXPECT_THROW(await(AgentApiAccess::request(api, "GET", QStringLiteral("/slow-head"), std::nullopt)),
                 TimeoutError);
    const auto value = await(AgentApiAccess::request(api, "GET", QStringLiteral("/slow-body"), std::nullopt));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["padding"].get<std::string>().size(), 4096u);
    EXPECT_THROW(await(AgentApiAccess::request(api, "GET", QStringLiteral("/stalled-body"), std::nullopt)),
                 TimeoutError);
}

// An answer larger than any the agent API gives is refused while it is read; its status still
// decides what the caller hears.
TEST(AgentApi, AnswersPastTheSizeCapFailByTheirStatus) {
    constexpr qint64 cap = 1000;
    const auto flood = [](int status) {
        Answer answer = Answer::flood(cap * 10);
        answer.status = status;
        return answer;
    };
    // A heartbeat answer of exactly the cap is taken.
    Json atCap{{"pendingCommands", 3}, {"padding", ""}};
    // Each x adds one byte to the dump, so the padding fills the answer to exactly the cap. With
    // empty padding the dump has 34 bytes, which leaves 966 of the 1000.
    atCap["padding"] = std::string(cap - atCap.dump().size(), 'x');
    ASSERT_EQ(atCap.dump().size(), static_cast<size_t>(cap));

    HostileServer server;
    // One answer for each of the five heartbeats below, in this order.
    server.script("POST", "/api/agent/heartbeat",
                  {Answer::json(atCap), flood(200), Answer::endless(), flood(401), flood(503)});
    ApiLimits limits;
    limits.maxAnswerBytes = cap;
    AgentApi api(server.url(), QStringLiteral("tok"), limits);
    // Starts a new heartbeat each time it is called, and so takes the next scripted answer.
    const auto beat = [&] { return api.heartbeat(0, Json::array(), 0); };

    EXPECT_EQ(await(beat()), 3);
    const QString tooLarge = QStringLiteral("The server sent an answer larger than 1000 bytes, which no "
                                            "Pellomar server sends. Check the server address.");
    EXPECT_EQ(failureOf<ApiException>(beat()), tooLarge);
    // This body never ends, so the refusal has to come while reading; waiting for the complete
    // answer before measuring it would end in a timeout instead.
    EXPECT_EQ(failureOf<ApiException>(beat()), tooLarge);
    // Being over the cap does not hide the 401: the caller still learns that the device is no
    // longer paired.
    EXPECT_THROW(await(beat()), UnauthorizedException);
    EXPECT_EQ(failureOf<ApiException>(beat()),
              QStringLiteral("Pellomar had a problem on its side (error 503). Try again in a minute."));
}

// The engine calls its open poll off when it stops.
TEST(AgentApi, APollCanBeCalledOff) {
    HostileServer server;
    // The server never answers, so without the abort this poll would last until its own limit, 25
    // s of wait plus 15.
    server.script("GET", "/api/agent/commands", {Answer::silent()});
    AgentApi api(server.url(), QStringLiteral("tok"));
    auto abort = std::make_shared<RequestAbort>();
    // The lambda holds its own reference, which keeps the abort object alive until the timer
    // fires. The timer needs a running event loop, which it gets while await waits for the poll.
    QTimer::singleShot(std::chrono::milliseconds(100), abort.get(), [abort] { abort->abort(); });
    EXPECT_THROW(await(api.pollCommands(25, abort)), RequestAborted);
}

// A long poll's limit is its wait plus fifteen seconds; a wait of 0 gives up after fifteen.
TEST(AgentApi, ALongPollGivesUpFifteenSecondsAfterItsWait) {
    TestServer server;
    Reply late = Reply::json({{"commands", Json::array()}});
    // The answer must come later than the 15 s limit, or the poll would succeed. The same 17.5 s
    // is the upper bound below, so the time-out is shown to come before the answer could.
    late.delay = std::chrono::milliseconds(17500);
    server.script("GET", "/api/agent/commands", {late});
    AgentApi api(server.url());
    // A steady clock keeps changes of the system time out of the measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(await(api.pollCommands(0)), TimeoutError);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Five per cent off 15 s is 14.25 s, which still lies above this bound.
    EXPECT_GE(waited, std::chrono::milliseconds(14000)); // Qt's coarse timers may fire 5 % early
    EXPECT_LT(waited, std::chrono::milliseconds(17500));
}

TEST(AgentApi, ADroppedConnectionIsATransportFailure) {
    TestServer server;
    server.script("POST", "/api/agent/heartbeat", {Reply::dropped()});
    AgentApi api(server.url());
    // With no answer there is no status to map, so the failure has a type of its own instead of
    // being an ApiException.
    EXPECT_THROW(await(api.heartbeat(0, Json::array(), 0)), TransportError);
}

// The token must never reach another host through a redirect; the same host may move the API.
TEST(AgentApi, RedirectsAreFollowedOnlyOnTheSameHost) {
    TestServer elsewhere;
    // This server would answer any path with a valid body, so a client that did follow the
    // redirect would succeed and the expected exception would not come.
    elsewhere.script("GET", ".*", {Reply::json({{"commands", Json::array()}})});
    elsewhere.script("POST", ".*", {Reply::json(okHeartbeat())});
    TestServer server;
    // The redirect must name another host than server.url() does, not just another port; the test
    // depends on that URL not using "localhost".
    const std::string otherHost = "http://localhost:" + std::to_string(elsewhere.port());
    // 307 and 308 keep the method and body, while clients commonly turn a POST into a GET after
    // 301 or 302. Both a heartbeat and a poll are tried with each status.
    for (const int status : {301, 302, 307, 308}) {
        server.script("POST", "/api/agent/heartbeat",
                      {Reply{.status = status, .body = "", .headers = {{"Location", otherHost + "/x"}}}});
        server.script("GET", "/api/agent/commands",
                      {Reply{.status = status, .body = "", .headers = {{"Location", otherHost + "/x"}}}});
        AgentApi api(server.url(), QStringLiteral("secret"));
        EXPECT_EQ(
            failureOf<ApiException>(api.heartbeat(0, Json::array(), 0)),
            QStringLiteral("That address didn't answer like a Pellomar server. Check the server address."))
            << status;
        EXPECT_THROW(await(api.pollCommands(0)), ApiException) << status;
    }
    // The exceptions alone would not prove that the token stayed here; that no request at all
    // arrived does.
    EXPECT_TRUE(elsewhere.requests().empty());

    server.script("GET", "/api/agent/commands",
                  {Reply{.status = 307,
                         .body = "",
                         .headers = {{"Location", server.url().toStdString() + "/v2/commands"}}}});
    server.script("GET", "/v2/commands", {Reply::json({{"commands", Json::array()}})});
    AgentApi api(server.url(), QStringLiteral("secret"));
    EXPECT_TRUE(await(api.pollCommands(0)).empty());
    const auto moved = server.requests("GET", "/v2/commands");
    ASSERT_EQ(moved.size(), 1u);
    // On the same host the token has to travel along to the new path, or the moved API would turn
    // the agent away.
    EXPECT_EQ(moved[0].header("authorization"), "Bearer secret");
}

TEST(AgentApi, AuthHeadersFollowTheToken) {
    // Nothing is sent here, so the host need not exist. Without a token the list is empty; there
    // is no bearer header with a blank value.
    EXPECT_TRUE(AgentApi(QStringLiteral("http://x")).authHeaders().isEmpty());
    const HttpHeaders headers = AgentApi(QStringLiteral("http://x"), QStringLiteral("t")).authHeaders();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0].first, "authorization");
    EXPECT_EQ(headers[0].second, "Bearer t");
}

} // namespace
