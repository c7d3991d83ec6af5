#include "engine/runner.h"

#include "activity/activity_log.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/printers.h"
#include "support/test_server.h"

#include <QCoro/QCoroTimer>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::FakeClock;
using quillbox::test::Reply;
using quillbox::test::spinUntil;
using quillbox::test::TestServer;

namespace {

// A wait that lasts until `released` is set: as good as never while the test runs, and over before
// it ends, so no waiting coroutine outlives the test.
QCoro::Task<void> waitUntil(std::shared_ptr<bool> released) {
    while (!*released) {
        auto pausing = QCoro::sleepFor(10ms);
        co_await std::move(pausing);
    }
}

QCoro::Task<void> noWait() {
    co_return;
}

// Runs commands as the test tells it: a result, a failure, or holding on until released.
class FakeExecutor : public CommandExecutorBase {
public:
    // Looked up by command type. A type with no entry gets the defaults and so succeeds at once
    // with an empty object.
    struct Behaviour {
        Json result = Json::object();
        // It need not throw: a hook that returns lets the command succeed with result, which one
        // test uses to stop the runner in the middle of a command.
        std::function<void()> fail; // throws the failure
        bool hold = false;
    };

    // Works on its own copy of the behaviour, so replacing an entry while a command is held does
    // not reach that command. released is a member read on each round, which lets a test free the
    // held ones.
    QCoro::Task<Json> execute(AgentCommand command) override {
        started.append(command.id);
        const Behaviour behaviour = behaviours.value(command.type);
        while (behaviour.hold && !released) {
            // Sleeping gives the thread back to the event loop, so the runner can poll and run
            // other commands meanwhile. A plain loop would block it and released could never
            // change.
            co_await QCoro::sleepFor(5ms);
        }
        // Recorded before fail runs, so a command that throws counts as finished too. One that is
        // held shows up in started alone.
        finished.append(command.id);
        if (behaviour.fail) {
            behaviour.fail();
        }
        co_return behaviour.result;
    }

    QHash<QString, Behaviour> behaviours;
    QStringList started;
    QStringList finished;
    bool released = false;
};

Json command(const char* id, const char* type, Json payload = Json::object()) {
    return Json{{"id", id}, {"type", type}, {"payload", std::move(payload)}};
}

// A runner over the scripted server, with recorded statuses, waits and busy calls.
class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.script("POST", "/api/agent/heartbeat", {Reply::json({{"pendingCommands", 0}})});
        server.script("POST", "/api/agent/commands/.*/result", {Reply::json(Json::object())});
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        server.on("GET", "/api/agent/commands", [this](const test::RecordedRequest&) {
            // The handler and queueBatch share batches, so both take pollMutex. One poll takes one
            // batch, and once the queue is empty the answer is an empty list: with three batches
            // queued the fourth poll brings nothing.
            std::lock_guard lock(pollMutex);
            Json commands = Json::array();
            if (!batches.empty()) {
                commands = batches.front();
                batches.pop_front();
            }
            Reply reply = Reply::json({{"commands", commands}});
            // As the runner's pauses end at once here, this delay is what keeps a run of empty
            // polls from spinning at full speed.
            reply.delay = 20ms;
            return reply;
        });
    }

    void queueBatch(Json commands) {
        std::lock_guard lock(pollMutex);
        batches.push_back(std::move(commands));
    }

    std::shared_ptr<AgentRunner> make(QStringList roots = {}) {
        api = std::make_shared<AgentApi>(server.url(), QStringLiteral("tok"));
        options.executor = executor;
        clock->onSleep = [this](Milliseconds wait) {
            if (onDelay) {
                onDelay(wait);
            }
            return noWait();
        };
        options.clock = clock;
        options.onBusy = [this](bool busy) { busyCalls.push_back(busy); };
        runner = AgentRunner::create(
            api, [this](const AgentStatus& status) { statuses.push_back(status); }, std::move(roots),
            options);
        return runner;
    }

    // Starts the engine; the task completes when it has stopped.
    QCoro::Task<void> start(QStringList roots = {}) { return make(std::move(roots))->run(); }

    // stop() only asks for the end; the coroutine gets there while the event loop turns. run is
    // taken by reference because the caller keeps owning the task.
    void stopAndFinish(QCoro::Task<void>& run) {
        runner->stop();
        ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    }

    std::vector<AgentState> states() const {
        std::vector<AgentState> list;
        for (const auto& status : statuses) {
            list.push_back(status.state);
        }
        return list;
    }

    // Runs the engine to its end, which must be the unpaired status with no "stopped" after it.
    void expectRunEndsUnpaired() {
        auto run = start();
        ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
        // The run is over, but a late "stopped" could still come from something queued on the
        // event loop. These 100 ms give it time to show up before the count below.
        test::spinFor(100ms);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().state, AgentState::unpaired);
        EXPECT_EQ(statuses.back().message, disconnected());
        const auto seen = states();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), AgentState::stopped), 0);
        EXPECT_FALSE(runner->isRunning());
    }
    static QString disconnected() {
        return QStringLiteral("This device was disconnected from Pellomar. Pair it again.");
    }

    std::vector<test::RecordedRequest> results() const {
        return server.requests("POST", "/api/agent/commands/.*/result");
    }

    TestServer server;
    std::mutex pollMutex;
    std::deque<Json> batches;
    std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
    std::shared_ptr<AgentApi> api;
    std::shared_ptr<AgentRunner> runner;
    RunnerOptions options;
    std::vector<AgentStatus> statuses;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::vector<Milliseconds>& delays = clock->sleeps; // every wait of the engine
    std::vector<bool> busyCalls;
    std::function<void(Milliseconds)> onDelay;
};

TEST_F(RunnerTest, FirstHeartbeatBacksOffUpToAMinute) {
    // Seven failures double the wait from 2 s: 2, 4, 8, 16, 32, then 64 is cut to 60 and stays
    // there. The eighth reply lets the heartbeat through.
    std::vector<Reply> replies(7, Reply::json({{"error", "down"}}, 503));
    replies.push_back(Reply::json(Json::object()));
    server.script("POST", "/api/agent/heartbeat", replies);

    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") > 0; }));
    stopAndFinish(run);

    // (The pauses after empty polls may follow.)
    ASSERT_GE(delays.size(), 7u);
    EXPECT_EQ(std::vector<Milliseconds>(delays.begin(), delays.begin() + 7),
              (std::vector<Milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    ASSERT_GE(statuses.size(), 10u);
    EXPECT_EQ(statuses[0].state, AgentState::starting);
    for (size_t i = 1; i <= 7; ++i) {
        EXPECT_EQ(statuses[i].state, AgentState::offline);
        EXPECT_EQ(statuses[i].message,
                  QStringLiteral("The Pellomar server had a problem (error 503). Retrying automatically."));
    }
    EXPECT_EQ(statuses[8], AgentStatus{AgentState::online});
    EXPECT_EQ(statuses.back().state, AgentState::stopped);
}

// The heartbeat and the root check tick on the engine's clock, and the stop ends both.
TEST_F(RunnerTest, HeartbeatsAndRootChecksRunOnTheEngineClock) {
    clock->holdTimers = true;
    options.heartbeatInterval = 45s;
    options.rootCheckInterval = 15s;
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") > 0; }));
    const auto timersOf = [this](Milliseconds interval) {
        const auto live = clock->live();
        return std::count_if(live.begin(), live.end(), [interval](const auto& timer) {
            return timer->repeating && timer->wait == interval;
        });
    };
    EXPECT_EQ(timersOf(45s), 1);
    EXPECT_EQ(timersOf(15s), 1);

    const std::size_t beats = server.count("POST", "/api/agent/heartbeat");
    ASSERT_TRUE(clock->fire(45s));
    EXPECT_TRUE(spinUntil([&] { return server.count("POST", "/api/agent/heartbeat") == beats + 1; }));
    ASSERT_TRUE(clock->fire(45s)) << "a repeating timer stays live after a tick";
    EXPECT_TRUE(spinUntil([&] { return server.count("POST", "/api/agent/heartbeat") == beats + 2; }));
    EXPECT_TRUE(clock->fire(15s));

    stopAndFinish(run);
    EXPECT_EQ(timersOf(45s), 0);
    EXPECT_EQ(timersOf(15s), 0);
}

TEST_F(RunnerTest, PollBackOffReturnsToTwoSecondsAfterASuccess) {
    const Reply down = Reply::json({{"error", "down"}}, 502);
    // The successes carry a command on purpose: an empty answer would add its own pause to delays
    // and upset the exact comparison.
    const Reply success = Reply::json({{"commands", Json::array({command("s1", "list")})}});
    // Two failures wait 2 s and 4 s, the success resets the back-off, and the next failure waits 2
    // s again. That third wait stops the runner, so the last reply is a spare.
    server.script("GET", "/api/agent/commands", {down, down, success, down, success});
    onDelay = [this](Milliseconds) {
        if (delays.size() == 3) {
            runner->stop();
        }
    };
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    EXPECT_EQ(delays, (std::vector<Milliseconds>{2s, 4s, 2s}));
    // The full scan's activity lines repeat the current state; the changes of state are these.
    auto changes = states();
    // std::unique drops only equal neighbours, so the two failures in a row become one offline
    // while the later return to online and offline stays visible.
    changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
    EXPECT_EQ(changes,
              (std::vector<AgentState>{AgentState::starting, AgentState::online, AgentState::offline,
                                       AgentState::online, AgentState::offline, AgentState::stopped}));
}

// A server restarted on the same port: the first exchange that gets through (here the next
// heartbeat) brings the engine online at once, ends the poll's back-off and asks for commands
// again, long before that back-off would have run out.
TEST_F(RunnerTest, AServerBackAfterAnOutageIsOnlineAtTheFirstExchange) {
    options.heartbeatInterval = 200ms;
    options.executor = executor;
    std::vector<Milliseconds> backOffs;
    const auto released = std::make_shared<bool>(false);
    clock->onSleep = [&backOffs, released](Milliseconds wait) -> QCoro::Task<void> {
        if (wait <= AgentRunner::emptyPollFloor) {
            return noWait();
        }
        backOffs.push_back(wait);
        return waitUntil(released);
    };
    options.clock = clock;
    api = std::make_shared<AgentApi>(server.url(), QStringLiteral("tok"));
    runner = AgentRunner::create(
        api, [this](const AgentStatus& status) { statuses.push_back(status); }, {}, options);
    auto run = runner->run();
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().state == AgentState::online; }));

    server.stop();
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().state == AgentState::offline; }, 5s));
    ASSERT_TRUE(spinUntil([&] { return !backOffs.empty(); }));
    server.restart();
    queueBatch(Json::array({command("after", "list")}));

    EXPECT_TRUE(spinUntil([&] { return runner->latestStatus().state == AgentState::online; }, 5s));
    EXPECT_TRUE(spinUntil([&] { return results().size() == 1; }, 5s)) << "commands asked for again";
    EXPECT_EQ(backOffs, std::vector<Milliseconds>{2s}) << "no back-off ran out";
    runner->stop();
    EXPECT_TRUE(spinUntil([&] { return run.isReady(); })) << "the stop ends the back-off";
    *released = true; // the back-off's own delay, cut short by the recovery, runs out too
    test::spinFor(50ms);
}

TEST_F(RunnerTest, RefusedFirstHeartbeatEndsTheRunWithOneUnpairedStatus) {
    server.script("POST", "/api/agent/heartbeat", {Reply::empty(401)});
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].state, AgentState::unpaired);
    EXPECT_EQ(statuses[1].message, disconnected());
    EXPECT_FALSE(runner->isRunning());
    test::spinFor(100ms);
    EXPECT_EQ(server.count("GET", "/api/agent/commands"), 0u);
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), 1u);
    runner->stop(); // nothing to publish once unpaired
    EXPECT_EQ(statuses.size(), 2u);
}

TEST_F(RunnerTest, RefusedPollOrHeartbeatTickUnpairsWithoutAStoppedAfterIt) {
    for (const bool onTick : {false, true}) {
        SCOPED_TRACE(onTick ? "heartbeat tick" : "poll");
        statuses.clear();
        if (onTick) {
            options.heartbeatInterval = 30ms;
            server.script("POST", "/api/agent/heartbeat", {Reply::json(Json::object()), Reply::empty(401)});
        } else {
            server.script("GET", "/api/agent/commands", {Reply::empty(401)});
        }
        expectRunEndsUnpaired();
    }
}

// A command whose own requests are refused (a transfer's chunk, say) unpairs like a refused poll,
// whether it ran in turn or beside the queue, and reports no result.
TEST_F(RunnerTest, ACommandRefusedByTheServerUnpairs) {
    for (const char* type : {"rename", "transfer_send"}) {
        SCOPED_TRACE(type);
        statuses.clear();
        // UnauthorizedException is not reported as an ordinary failure: the other exceptions
        // tested here become an ok:false result, this one ends the run.
        executor->behaviours[QString::fromLatin1(type)].fail = [] { throw UnauthorizedException(); };
        queueBatch(Json::array({command("c1", type), command("c2", "list")}));
        expectRunEndsUnpaired();
        EXPECT_EQ(server.count("POST", "/api/agent/commands/c1/result"), 0u);
        executor->behaviours.clear();
    }
}

TEST_F(RunnerTest, ThumbnailsRunBesideTheQueueWhileOtherCommandsRunInTurn) {
    // t1 stands first in the batch and is held. Were it run in turn, r1 would never start and the
    // second poll would never be sent.
    executor->behaviours[QStringLiteral("thumbnails")].hold = true;
    queueBatch(Json::array({command("t1", "thumbnails"), command("r1", "rename")}));
    auto run = start();

    // The rename is done and the loop polls again while the thumbnails still run.
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") >= 2; }));
    EXPECT_EQ(executor->finished, QStringList{QStringLiteral("r1")});
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].path, "/api/agent/commands/r1/result");

    executor->released = true;
    // The posted result is read straight after the count reaches 2, so the count must rise only
    // once the result has reached the server.
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().commandsRun == 2; }));
    EXPECT_EQ(results()[1].path, "/api/agent/commands/t1/result");
    EXPECT_EQ(results()[1].body, R"({"ok":true,"result":{}})");
    stopAndFinish(run);
    EXPECT_EQ(runner->latestStatus().commandsRun, 2);
}

TEST_F(RunnerTest, ACommandStillInFlightIsNotStartedTwice) {
    executor->behaviours[QStringLiteral("transfer_send")].hold = true;
    for (int i = 0; i < 3; ++i) {
        queueBatch(Json::array({command("x1", "transfer_send", {{"path", "/a"}})}));
    }
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") >= 4; }));
    EXPECT_EQ(executor->started, QStringList{QStringLiteral("x1")});
    executor->released = true;
    ASSERT_TRUE(spinUntil([&] { return results().size() == 1; }));

    // Once finished, the same identifier offered again runs again.
    executor->released = false;
    executor->behaviours[QStringLiteral("transfer_send")].hold = false;
    queueBatch(Json::array({command("x1", "transfer_send")}));
    // Counted once the server has answered the report, so no request is left under way.
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().commandsRun == 2; }));
    stopAndFinish(run);
    EXPECT_EQ(executor->started.size(), 2);
}

// Seven transfers and three preview commands at once: four transfers and two previews run, the
// others wait in the order they came and say so; a stop hands the waiting ones back deferred.
TEST_F(RunnerTest, TransfersAndPreviewsRunAFewAtATimeInTheOrderTheyCame) {
    executor->behaviours[QStringLiteral("transfer_send")].hold = true;
    executor->behaviours[QStringLiteral("transfer_receive")].hold = true;
    executor->behaviours[QStringLiteral("thumbnails")].hold = true;
    Json batch = Json::array();
    for (int i = 1; i <= 7; ++i) {
        const std::string id = "x" + std::to_string(i);
        batch.push_back(command(id.c_str(), i % 2 == 0 ? "transfer_receive" : "transfer_send"));
    }
    for (int i = 1; i <= 3; ++i) {
        const std::string id = "t" + std::to_string(i);
        batch.push_back(command(id.c_str(), "thumbnails"));
    }
    queueBatch(batch);
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return executor->started.size() == 6; }));
    test::spinFor(100ms);
    EXPECT_EQ(executor->started,
              (QStringList{QStringLiteral("x1"), QStringLiteral("x2"), QStringLiteral("x3"),
                           QStringLiteral("x4"), QStringLiteral("t1"), QStringLiteral("t2")}));
    const auto said = [this](const QString& text) {
        return std::any_of(statuses.begin(), statuses.end(), [&](const AgentStatus& status) {
            return status.lastActivity.value_or(QString()) == text;
        });
    };
    EXPECT_TRUE(
        said(QStringLiteral("transfer_send waits its turn: 4 transfers running, 2 waiting before it")));
    EXPECT_TRUE(
        said(QStringLiteral("thumbnails waits its turn: 2 preview commands running, 0 waiting before it")));

    // Each one that ends lets the next in line start.
    executor->behaviours[QStringLiteral("transfer_send")].hold = false;
    executor->behaviours[QStringLiteral("transfer_receive")].hold = false;
    executor->behaviours[QStringLiteral("thumbnails")].hold = false;
    executor->released = true;
    ASSERT_TRUE(spinUntil([&] { return executor->finished.size() == 10; }));
    QStringList later = executor->started.mid(6);
    EXPECT_TRUE(later.removeOne(QStringLiteral("t3")));
    EXPECT_EQ(later, (QStringList{QStringLiteral("x5"), QStringLiteral("x6"), QStringLiteral("x7")}));
    ASSERT_TRUE(spinUntil([&] { return results().size() == 10; }));

    // Those still waiting when the engine stops go back to the server, deferred.
    executor->released = false;
    executor->behaviours[QStringLiteral("transfer_send")].hold = true;
    Json more = Json::array();
    for (int i = 11; i <= 16; ++i) {
        const std::string id = "x" + std::to_string(i);
        more.push_back(command(id.c_str(), "transfer_send"));
    }
    queueBatch(more);
    ASSERT_TRUE(spinUntil([&] { return executor->started.size() == 14; }));
    runner->stop();
    ASSERT_TRUE(spinUntil([&] { return results().size() == 12; }));
    for (const auto& posted : results()) {
        if (posted.path == "/api/agent/commands/x15/result" ||
            posted.path == "/api/agent/commands/x16/result") {
            EXPECT_EQ(posted.json()["defer"], true) << posted.body;
        }
    }
    // The four under way run to their end and report, and nothing of the engine is left running.
    executor->released = true;
    ASSERT_TRUE(spinUntil([&] { return run.isReady() && results().size() == 16; }));
    test::spinFor(100ms);
}

TEST_F(RunnerTest, CommandsOnAMissingRootAreDeferred) {
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("present"));
    const QString missing = dir.filePath(QStringLiteral("usb"));
    ASSERT_TRUE(QDir().mkpath(present));

    queueBatch(
        Json::array({command("d1", "delete", {{"path", toUtf8(missing + QStringLiteral("/photos/a.jpg"))}}),
                     command("m1", "move",
                             {{"from", toUtf8(present + QStringLiteral("/a"))},
                              {"to", toUtf8(missing + QStringLiteral("/b"))}}),
                     command("l1", "list", {{"path", "relative/usb"}})}));
    auto activity = std::make_shared<ActivityLog>(dir.filePath(QStringLiteral("state")));
    options.activity = activity;
    options.shares[present].readOnly = true;
    auto run = start({present, missing});
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().commandsRun == 1; }));
    stopAndFinish(run);

    const QString waiting = QStringLiteral("Waiting for %1 to be plugged in again").arg(missing);
    EXPECT_EQ(statuses[0].missingRoots, QStringList{missing}); // published before "starting"
    EXPECT_EQ(statuses[1].state, AgentState::starting);
    const auto posted = results();
    EXPECT_EQ(posted[0].json(), (Json{{"ok", false}, {"defer", true}, {"error", toUtf8(waiting)}}));
    EXPECT_EQ(posted[1].json(), (Json{{"ok", false}, {"defer", true}, {"error", toUtf8(waiting)}}));
    EXPECT_EQ(posted[2].json()["ok"], true);
    EXPECT_EQ(executor->started, QStringList{QStringLiteral("l1")});
    EXPECT_EQ(runner->latestStatus().commandsRun, 1);

    const auto beat = server.requests("POST", "/api/agent/heartbeat").at(0).json();
    // A read-only root says so; the others are as they always were.
    EXPECT_EQ(beat["roots"],
              (Json::array({{{"path", toUtf8(present)}, {"available", true}, {"readOnly", true}},
                            {{"path", toUtf8(missing)}, {"available", false}}})));
    EXPECT_GT(beat["totalBytes"].get<std::int64_t>(), 0);

    // The deferrals are recorded by the engine, as they never reach the executor.
    std::vector<ActivityRecord> deferred;
    for (const ActivityRecord& record : readActivity(*activity)) {
        if (record.outcome == ActivityRecord::Outcome::deferred) {
            deferred.push_back(record);
        }
    }
    ASSERT_EQ(deferred.size(), 2u);
    EXPECT_EQ(deferred[0].kind, QStringLiteral("delete"));
    EXPECT_EQ(deferred[0].path, missing + QStringLiteral("/photos/a.jpg"));
    EXPECT_EQ(deferred[1].kind, QStringLiteral("move"));
    EXPECT_EQ(deferred[1].target, missing + QStringLiteral("/b"));
    EXPECT_EQ(deferred[1].message, waiting);
}

TEST_F(RunnerTest, FailuresAreReportedWithTheirTextAndCode) {
    // Three kinds of failure: text alone, text with a code, and an exception from outside the
    // command code. The last is reported by its what().
    executor->behaviours[QStringLiteral("mkdir")].fail = [] {
        throw CommandFailure(QStringLiteral("Folder already exists"));
    };
    executor->behaviours[QStringLiteral("restore")].fail = [] {
        throw CommandFailure(QStringLiteral("Item is not in the trash"), QStringLiteral("not_in_trash"));
    };
    executor->behaviours[QStringLiteral("list")].fail = [] { throw std::runtime_error("disk on fire"); };
    queueBatch(Json::array({command("a", "mkdir"), command("b", "restore"), command("c", "list")}));
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().commandsRun == 3; }));
    stopAndFinish(run);

    const auto posted = results();
    EXPECT_EQ(posted[0].body, R"({"ok":false,"error":"Folder already exists"})");
    // The code travels as result.code; without one the result key is left out, as in the first
    // body.
    EXPECT_EQ(posted[1].body,
              R"({"ok":false,"result":{"code":"not_in_trash"},"error":"Item is not in the trash"})");
    EXPECT_EQ(posted[2].body, R"({"ok":false,"error":"disk on fire"})");
    EXPECT_EQ(runner->latestStatus().commandsRun, 3);
    EXPECT_EQ(runner->latestStatus().lastActivity, QStringLiteral("list failed: disk on fire"));
}

TEST_F(RunnerTest, SuccessesCountAndNameTheirType) {
    executor->behaviours[QStringLiteral("mkdir")].result = Json{{"path", "/x"}};
    queueBatch(Json::array({command("a", "mkdir")}));
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().commandsRun == 1; }));
    EXPECT_EQ(runner->latestStatus(),
              (AgentStatus{AgentState::online, {}, QStringLiteral("mkdir ✓"), 1, 0, {}}));
    EXPECT_EQ(results()[0].body, R"({"ok":true,"result":{"path":"/x"}})");
    stopAndFinish(run);
}

TEST_F(RunnerTest, BusyIsToldOnceForOverlappingWork) {
    executor->behaviours[QStringLiteral("thumbnails")].hold = true;
    auto run = start();
    // The first full scan is busy work of its own; let it end first.
    ASSERT_TRUE(spinUntil([&] { return busyCalls == std::vector<bool>{true, false}; }));
    busyCalls.clear();
    queueBatch(
        Json::array({command("t1", "thumbnails"), command("t2", "thumbnails"), command("r", "rename")}));

    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().commandsRun == 1; }));
    EXPECT_EQ(executor->started.size(), 3);
    // The end of the rename gives no false, as the thumbnails are still at work; false comes when
    // the last overlapping command ends.
    EXPECT_EQ(busyCalls, std::vector<bool>{true});
    executor->released = true;
    ASSERT_TRUE(spinUntil([&] { return busyCalls.size() == 2; }));
    EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(results().size(), 3u);
    stopAndFinish(run);
}

TEST_F(RunnerTest, StopPublishesStoppedEachTimeButNotWhenUnpaired) {
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") > 0; }));
    runner->stop();
    runner->stop();
    ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 1].state, AgentState::stopped);
    EXPECT_EQ(statuses[statuses.size() - 2].state, AgentState::stopped);
    // No heartbeat or poll follows a stop.
    const size_t requests = server.requests().size();
    test::spinFor(100ms);
    EXPECT_EQ(server.requests().size(), requests);
}

// A command that reaches an engine after its stop is handed back to the server: deferred, so the
// server offers it again (to the next engine) instead of waiting out its lease.
TEST_F(RunnerTest, CommandsLeftWhenTheEngineStopsAreDeferred) {
    // This hook throws nothing. It stops the runner while r1 is running, and r1 still ends as a
    // success; l1 and l2 are left in the same batch.
    executor->behaviours[QStringLiteral("rename")].fail = [this] { runner->stop(); };
    queueBatch(Json::array({command("r1", "rename"), command("l1", "list"), command("l2", "list")}));
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    EXPECT_EQ(executor->started, QStringList{QStringLiteral("r1")});
    const auto posted = results();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].path, "/api/agent/commands/r1/result");
    EXPECT_EQ(posted[0].json()["ok"], true);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(posted[i].path, "/api/agent/commands/l" + std::to_string(i) + "/result");
        EXPECT_EQ(posted[i].json(),
                  (Json{{"ok", false},
                        {"defer", true},
                        {"error", "The agent was stopping; the command runs once it is back"}}));
    }
}

// An empty poll answered at once is followed by a pause; one that brings commands is not.
TEST_F(RunnerTest, OnlyEmptyPollsAnsweredAtOnceArePaced) {
    const Reply empty = Reply::json({{"commands", Json::array()}});
    const Reply work = Reply::json({{"commands", Json::array({command("a", "list")})}});
    server.script("GET", "/api/agent/commands", {work, work, empty});
    // The first wait of any kind ends the run. Three polls therefore prove that no pause followed
    // either of the two answers with work.
    onDelay = [this](Milliseconds) { runner->stop(); };
    auto run = start();
    ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    EXPECT_EQ(server.count("GET", "/api/agent/commands"), 3u);
    EXPECT_EQ(delays, std::vector<Milliseconds>{AgentRunner::emptyPollFloor});
    EXPECT_EQ(AgentRunner::emptyPollFloor, 1s);
}

TEST_F(RunnerTest, StopFromTheStatusCallbackStartsNoTimers) {
    options.heartbeatInterval = 10ms;
    // Called for the client and the hooks it puts into options. Its runner is never run; the one
    // made below takes its place, with a status callback that stops it.
    make();
    auto innerRunner = runner;
    runner = AgentRunner::create(
        api,
        [this](const AgentStatus& status) {
            statuses.push_back(status);
            if (status.state == AgentState::online) {
                // The stop comes from inside the runner's own publishing of online, before the
                // heartbeat timer and the first poll would start. runner is read through the
                // fixture, so it is the second one.
                runner->stop();
            }
        },
        {}, options);
    auto run = runner->run();
    ASSERT_TRUE(spinUntil([&] { return run.isReady(); }));
    test::spinFor(100ms);
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), 1u);
    EXPECT_EQ(server.count("GET", "/api/agent/commands"), 0u);
}

} // namespace
