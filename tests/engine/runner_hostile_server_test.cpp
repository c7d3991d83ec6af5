// The engine against a broken or hostile server: whatever a poll gets back (silence, a stalled
// body, a flood, an endless body, a redirect to another port, empty answers at once), the engine
// says what is wrong, keeps its memory, and goes on polling; and a restart hands the next command
// to the new engine at once.
#include "engine/runner.h"

#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/hostile_server.h"
#include "support/printers.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

// Runs every command at once with an empty result.
class RecordingExecutor : public CommandExecutorBase {
public:
    QCoro::Task<Json> execute(AgentCommand command) override {
        ran.append(command.id);
        co_return Json::object();
    }
    QStringList ran;
};

Json command(const char* id) {
    return Json{{"id", id}, {"type", "list"}, {"payload", Json::object()}};
}

// A sane poll: held briefly, then one batch of commands or none.
Answer pollAnswer(Json commands = Json::array()) {
    Answer answer = Answer::json({{"commands", std::move(commands)}});
    answer.delay = 20ms;
    return answer;
}

class RunnerAgainstAHostileServer : public ::testing::Test {
protected:
    // Short time limits; the size caps are the real ones.
    static ApiLimits limits() {
        ApiLimits limits;
        limits.requestTimeout = 2s;
        limits.bodyTimeout = 2s;
        limits.pollMargin = 1s;
        return limits;
    }

    std::shared_ptr<AgentRunner> make(const HostileServer& server, int pollWaitSeconds = 0) {
        RunnerOptions options;
        options.pollWaitSeconds = pollWaitSeconds;
        options.executor = executor;
        // Every wait is recorded and cut short.
        clock->onSleep = [](Milliseconds) -> QCoro::Task<void> { co_await QCoro::sleepFor(5ms); };
        options.clock = clock;
        auto api = std::make_shared<AgentApi>(server.url(), QStringLiteral("tok"), limits());
        return AgentRunner::create(
            std::move(api), [this](const AgentStatus& status) { statuses.push_back(status); }, {}, options);
    }

    bool sawOffline(const QString& message) const {
        return std::any_of(statuses.begin(), statuses.end(), [&](const AgentStatus& status) {
            return status.state == AgentState::offline && status.message == message;
        });
    }

    static void stopAndFinish(AgentRunner& runner, QCoro::Task<void>& run) {
        runner.stop();
        ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    }

    std::shared_ptr<RecordingExecutor> executor = std::make_shared<RecordingExecutor>();
    std::vector<AgentStatus> statuses;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::vector<Milliseconds>& delays = clock->sleeps;
};

// Each case: the first poll misbehaves, the second brings a command. The engine reports the first
// with a clear line, runs the command and polls on; what it took of a body stayed near its cap.
TEST_F(RunnerAgainstAHostileServer, AMisbehavingPollIsReportedAndPollingGoesOn) {
    const QString tooLarge = QStringLiteral("The server sent an answer larger than 4 MiB, which no Pellomar "
                                            "server sends. Check the server address.");
    HostileServer elsewhere;
    elsewhere.answerAgentBasics();
    elsewhere.script("GET", "/api/agent/commands", {pollAnswer(Json::array({command("stolen")}))});
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(elsewhere.port());

    struct Case {
        const char* what;
        Answer first;
        QString message; // %1: the server's host and port
    };
    const Case cases[] = {
        {"no head at all", Answer::silent(),
         QStringLiteral("The Pellomar server at %1 is taking too long to respond. Retrying automatically.")},
        {"a head, one byte of 100, then silence", Answer::stalled(100, "{"),
         QStringLiteral("The Pellomar server at %1 is taking too long to respond. Retrying automatically.")},
        {"300 MB announced", Answer::flood(300'000'000), tooLarge},
        {"an endless chunked body", Answer::endless(), tooLarge},
        {"an error page without end",
         [] {
             Answer answer = Answer::endless();
             answer.status = 502;
             return answer;
         }(),
         QStringLiteral("The Pellomar server had a problem (error 502). Retrying automatically.")},
        {"a redirect to another port", Answer::redirect(307, otherPort + "/api/agent/commands?wait=0"),
         QStringLiteral("That address didn't answer like a Pellomar server. Check the server address.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        statuses.clear();
        executor->ran.clear();
        HostileServer server;
        server.answerAgentBasics();
        server.script("GET", "/api/agent/commands",
                      {c.first, pollAnswer(Json::array({command("c1")})), pollAnswer()});
        const auto runner = make(server);
        auto run = runner->run();

        ASSERT_TRUE(
            spinUntil([&] { return server.count("POST", "/api/agent/commands/c1/result") == 1; }, 20s));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        EXPECT_TRUE(sawOffline(c.message.contains(QLatin1String("%1")) ? c.message.arg(host) : c.message))
            << (statuses.empty() ? std::string("no status")
                                 : statuses.back().message.value_or("").toStdString());
        EXPECT_EQ(executor->ran, QStringList{QStringLiteral("c1")});
        const size_t polls = server.count("GET", "/api/agent/commands");
        ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") > polls; }));
        EXPECT_TRUE(runner->isRunning());
        EXPECT_EQ(runner->latestStatus().state, AgentState::online);
        // What crossed the wire stayed near the 4 MiB cap (the rest of the slack is Qt's
        // read-ahead and the kernel's buffers); an agent that took it all would have read 300 MB
        // or run on for ever.
        EXPECT_LT(server.bodyBytesSent(), (8u << 20) + HostileServer::kernelBuffers())
            << server.bodyBytesSent();
        stopAndFinish(*runner, run);
    }
    EXPECT_EQ(elsewhere.count("GET", ".*"), 0u) << "the token went to another port";
}

// A server that answers every poll at once with nothing is asked again only after a pause.
TEST_F(RunnerAgainstAHostileServer, EmptyPollsAnsweredAtOnceArePaced) {
    HostileServer server;
    server.answerAgentBasics();
    server.script("GET", "/api/agent/commands", {Answer::json({{"commands", Json::array()}})});
    const auto runner = make(server, 25);
    auto run = runner->run();
    ASSERT_TRUE(spinUntil([&] { return delays.size() >= 5; }));
    stopAndFinish(*runner, run);
    EXPECT_TRUE(std::all_of(delays.begin(), delays.end(),
                            [](Milliseconds wait) { return wait == AgentRunner::emptyPollFloor; }));
    EXPECT_LE(server.count("GET", "/api/agent/commands"), delays.size() + 1);
}

// A download whose data endpoint floods the agent fails with a clear line, writes nothing into the
// shared folder, and the engine polls on.
TEST_F(RunnerAgainstAHostileServer, AFloodingDownloadFailsClearlyAndPollingGoesOn) {
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/share");
    ASSERT_TRUE(QDir().mkpath(root));
    const Json receive{
        {"id", "t1"},
        {"type", "transfer_receive"},
        {"payload",
         {{"transferId", "x"}, {"totalBytes", 1000}, {"folder", toUtf8(root)}, {"name", "a.bin"}}}};
    Answer oversized = Answer::bytes(std::string(1050, 'a'));
    oversized.headers.push_back({"x-chunk-sha256", "whatever"});
    struct Case {
        const char* what;
        Answer data;
    };
    const Case cases[] = {
        {"a chunk longer than the file", oversized},
        {"300 MB announced", Answer::flood(300'000'000)},
        {"an endless body", Answer::endless()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostileServer server;
        server.answerAgentBasics();
        server.script("GET", "/api/agent/commands", {pollAnswer(Json::array({receive})), pollAnswer()});
        server.script("GET", "/api/agent/transfers/x/data", {c.data});
        RunnerOptions options;
        options.pollWaitSeconds = 0;
        options.thumbnailCacheDir = dir.filePath(QStringLiteral("cache"));
        const auto shortWaits = std::make_shared<FakeClock>();
        shortWaits->onSleep = [](Milliseconds) -> QCoro::Task<void> { co_await QCoro::sleepFor(5ms); };
        options.clock = shortWaits;
        const auto runner = AgentRunner::create(
            std::make_shared<AgentApi>(server.url(), QStringLiteral("tok"), limits()),
            [](const AgentStatus&) {}, {root}, options);
        auto run = runner->run();

        ASSERT_TRUE(
            spinUntil([&] { return server.count("POST", "/api/agent/commands/t1/result") == 1; }, 20s));
        const Json result = server.requests("POST", "/api/agent/commands/t1/result")[0].json();
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["error"], "Download failed: the server sent a chunk of more than 1000 bytes");
        EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        const size_t polls = server.count("GET", "/api/agent/commands");
        ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") > polls; }));
        EXPECT_LT(server.bodyBytesSent(), (8u << 20) + HostileServer::kernelBuffers())
            << server.bodyBytesSent();
        stopAndFinish(*runner, run);
    }
}

// A server that hands a command to whichever poll is open, as long as its client is still there:
// after a restart the old engine's poll is gone at once, so a command queued right after it goes
// to the new engine rather than to a poll nobody reads.
TEST_F(RunnerAgainstAHostileServer, ACommandQueuedRightAfterARestartRunsAtOnce) {
    HostileServer server;
    server.answerAgentBasics();
    std::mutex mutex;
    std::deque<Json> queue;
    std::atomic<int> pollsLeftByTheirClient{0};
    server.on("GET", "/api/agent/commands",
              [&](const RecordedRequest& request, const HostileServer::Peer& peer) {
                  const auto until = std::chrono::steady_clock::now() +
                                     std::chrono::seconds(std::stoi(request.param("wait")));
                  while (std::chrono::steady_clock::now() < until) {
                      {
                          std::lock_guard lock(mutex);
                          if (!queue.empty() && !peer.leftWithin(0ms)) {
                              Json commands = Json::array({queue.front()});
                              queue.pop_front();
                              return Answer::json({{"commands", commands}});
                          }
                      }
                      if (peer.leftWithin(10ms)) {
                          ++pollsLeftByTheirClient;
                          return Answer::silent();
                      }
                  }
                  return Answer::json({{"commands", Json::array()}});
              });

    const auto first = make(server, 25);
    auto firstRun = first->run();
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") == 1; }));
    first->stop();
    // The open poll was called off: the engine ended without waiting for the server's answer.
    ASSERT_TRUE(spinUntil([&] { return firstRun.isReady(); }, 5s));
    ASSERT_TRUE(spinUntil([&] { return pollsLeftByTheirClient == 1; }, 5s));

    const auto second = make(server, 25);
    auto secondRun = second->run();
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") == 2; }));
    {
        std::lock_guard lock(mutex);
        queue.push_back(command("c1"));
    }
    ASSERT_TRUE(spinUntil([&] { return server.count("POST", "/api/agent/commands/c1/result") == 1; }, 5s));
    EXPECT_EQ(server.requests("POST", "/api/agent/commands/c1/result")[0].json()["ok"], true);
    stopAndFinish(*second, secondRun);
}

} // namespace
