#include "phone/android_service.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_secret_store.h"
#include "support/printers.h"
#include "support/test_server.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::await;
using quillbox::test::FakeClock;
using quillbox::test::FakeSecretStore;
using quillbox::test::Reply;
using quillbox::test::spinUntil;
using quillbox::test::TestServer;

namespace {

const QString disconnected = QStringLiteral("This device was disconnected from Pellomar. Pair it again.");
const Json acquireArguments = Json{{"timeoutMs", 600000}};

class RecordingMethodChannel final : public MethodChannel {
public:
    QCoro::Task<Json> invokeMethod(QString method, Json arguments) override {
        calls.emplace_back(method, std::move(arguments));
        co_return Json(nullptr);
    }
    int count(const char* method) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
            return call.first == QLatin1String(method);
        }));
    }
    std::vector<std::pair<QString, Json>> calls;
};

class FixedConnectivity final : public Connectivity {
public:
    QCoro::Task<QList<ConnectionKind>> currentKinds() override {
        co_return QList<ConnectionKind>{ConnectionKind::mobile};
    }
};

class IdleExecutor final : public CommandExecutorBase {
public:
    QCoro::Task<Json> execute(AgentCommand) override { co_return Json::object(); }
};

// Timers the test ticks by hand: the held timers of a FakeClock. A timer lives as long as its
// handle.
class FakeTimers {
public:
    std::shared_ptr<FakeClock> clock = [] {
        auto held = std::make_shared<FakeClock>();
        held->holdTimers = true;
        return held;
    }();

    size_t alive() const { return clock->live().size(); }
    std::vector<Milliseconds> intervals() const {
        std::vector<Milliseconds> list;
        for (const auto& timer : clock->live()) {
            list.push_back(timer->wait);
        }
        return list;
    }
    void tickAll() const {
        for (const auto& timer : clock->live()) {
            const auto tick = timer->action;
            tick();
        }
    }
};

// What the handler asked of the runner factory.
struct MadeRunner {
    std::shared_ptr<AgentApi> api;
    QStringList roots;
    RunnerOptions options;
};

class AndroidServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path() + QStringLiteral("/user"));
        env.set("PELLOMAR_SERVER_URL", server.url());
        server.script("POST", "/api/agent/heartbeat", {Reply::json({{"pendingCommands", 0}})});
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        Reply noCommands = Reply::json({{"commands", Json::array()}});
        noCommands.delay = 20ms;
        server.script("GET", "/api/agent/commands", {noCommands});
        for (const char* name : {"Camera", "Documents", "Music"}) {
            QDir(temp.path()).mkpath(QString::fromLatin1(name));
            folders.append(temp.path() + QLatin1Char('/') + QString::fromLatin1(name));
        }
    }

    void TearDown() override { finish(); }

    // Stops and drops the handler and waits until every runner it made has ended its run.
    void finish() {
        if (handler) {
            handler->onDestroy();
            handler.reset();
        }
        EXPECT_TRUE(spinUntil([&] {
            return std::all_of(runners.begin(), runners.end(),
                               [](const auto& weak) { return weak.expired(); });
        }));
        runners.clear();
        made.clear();
    }

    std::shared_ptr<ConfigStore> store() { return std::make_shared<ConfigStore>(secrets); }

    AgentConfig config(QStringList roots, bool paused = false, bool allowMobileData = false) const {
        AgentConfig value{QStringLiteral("https://pellomar.example"), QStringLiteral("dev-1"),
                          QStringLiteral("Phone"), QStringLiteral("Home"), std::move(roots)};
        value.paused = paused;
        value.allowMobileData = allowMobileData;
        return value;
    }

    void pair(const AgentConfig& value) {
        store()->save(value);
        store()->writeToken(QStringLiteral("tok"));
    }

    AgentTaskHandlerOptions options() {
        AgentTaskHandlerOptions value;
        value.configStore = [this] { return store(); };
        value.connectivity = [] { return std::make_shared<FixedConnectivity>(); };
        value.makeRunner = [this](std::shared_ptr<AgentApi> api, AgentRunner::StatusCallback onStatus,
                                  QStringList roots, RunnerOptions runnerOptions) {
            made.push_back({api, roots, runnerOptions});
            runnerOptions.executor = std::make_shared<IdleExecutor>();
            auto runner = AgentRunner::create(std::move(api), std::move(onStatus), std::move(roots),
                                              std::move(runnerOptions));
            runners.push_back(runner);
            return runner;
        };
        value.clock = timers.clock;
        return value;
    }

    std::shared_ptr<AgentTaskHandler> makeHandler() {
        handler = AgentTaskHandler::create(host, native, options());
        return handler;
    }

    std::shared_ptr<AgentTaskHandler> start() {
        await(makeHandler()->onStart());
        return handler;
    }

    // The handler is running its engine and the engine came online.
    void startOnline() {
        pair(config(folders.mid(0, 2)));
        start();
        ASSERT_EQ(made.size(), 1u);
        ASSERT_TRUE(spinUntil([&] { return handler->runner()->latestStatus().state == AgentState::online; }));
    }

    std::vector<AgentState> sentStates() const {
        std::vector<AgentState> states;
        for (const Json& data : host->sentData()) {
            states.push_back(AgentStatus::fromJson(data).state);
        }
        return states;
    }

    TestServer server;
    QTemporaryDir temp;
    test::ScopedEnvironment env;
    QStringList folders;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<DesktopServiceHost> host = std::make_shared<DesktopServiceHost>();
    std::shared_ptr<RecordingMethodChannel> channel = std::make_shared<RecordingMethodChannel>();
    std::shared_ptr<PellomarNative> native = std::make_shared<PellomarNative>(channel, nullptr);
    FakeTimers timers;
    std::vector<MadeRunner> made;
    std::vector<std::weak_ptr<AgentRunner>> runners;
    std::shared_ptr<AgentTaskHandler> handler;
};

TEST_F(AndroidServiceTest, NothingToRunStopsTheServiceAtOnce) {
    struct Case {
        const char* name;
        std::optional<AgentConfig> config;
        bool token;
        std::vector<AgentState> sent; // what the window side hears
    };
    const Case cases[] = {
        {"paused", config(folders, true), true, {}},
        {"no shared folder", config({}), true, {}},
        {"no configuration", std::nullopt, true, {AgentState::unpaired}},
        {"no token", config(folders), false, {AgentState::unpaired}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(store()->clear());
        if (c.config) {
            store()->save(*c.config);
        }
        if (c.token) {
            store()->writeToken(QStringLiteral("tok"));
        }
        host = std::make_shared<DesktopServiceHost>();
        start();
        EXPECT_EQ(host->stopRequests(), 1);
        EXPECT_EQ(sentStates(), c.sent);
        if (!c.sent.empty()) {
            EXPECT_EQ(host->sentData().front(), AgentStatus::unpaired().toJson());
        }
        EXPECT_TRUE(host->notifications().empty());
        EXPECT_TRUE(made.empty()) << "no engine";
        handler->onReceiveData("status");
        EXPECT_EQ(sentStates(), c.sent) << "no engine, so no status to answer with";
        finish();
    }
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), 0u);
}

TEST_F(AndroidServiceTest, RunsThePhoneEngineAndReportsToWindowAndNotification) {
    startOnline();
    const MadeRunner& runner = made.front();
    EXPECT_EQ(runner.api->baseUrl(), server.url());
    EXPECT_EQ(runner.api->token(), QStringLiteral("tok"));
    EXPECT_EQ(runner.roots, folders.mid(0, 2));
    EXPECT_EQ(runner.options.pollWaitSeconds, 50);
    EXPECT_EQ(runner.options.heartbeatInterval, 600s);
    EXPECT_EQ(runner.options.rootCheckInterval, 60s);
    EXPECT_TRUE(runner.options.onBusy);

    ASSERT_TRUE(spinUntil([&] { return server.count("GET", "/api/agent/commands") > 0; }));
    EXPECT_EQ(server.requests("GET", "/api/agent/commands").front().param("wait"), "50");

    // Starting, online, then the first full scan's activity lines while online.
    const std::vector<AgentState> sent = sentStates();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], AgentState::starting);
    EXPECT_TRUE(
        std::all_of(sent.begin() + 1, sent.end(), [](AgentState s) { return s == AgentState::online; }));
    const std::vector<ServiceNotification> notifications = host->notifications();
    ASSERT_GE(notifications.size(), 2u);
    EXPECT_EQ(notifications[0], (ServiceNotification{QStringLiteral("Pellomar: starting"),
                                                     QStringLiteral("Sharing 2 folder(s)")}));
    EXPECT_EQ(notifications[1], (ServiceNotification{QStringLiteral("Pellomar is connected"),
                                                     QStringLiteral("Sharing 2 folder(s)")}));
    // Activity replaces the folder count in the text.
    EXPECT_TRUE(spinUntil(
        [&] { return host->notifications().back().text.startsWith(QStringLiteral("Scan finished: ")); }));
    EXPECT_EQ(host->stopRequests(), 0);

    handler->onDestroy();
    EXPECT_FALSE(handler->runner()->isRunning());
    EXPECT_EQ(sentStates().back(), AgentState::stopped);
    ASSERT_FALSE(channel->calls.empty());
    EXPECT_EQ(channel->calls.back().first, QStringLiteral("releaseWakeLock"));
}

TEST_F(AndroidServiceTest, TransfersWaitForWifiUnlessMobileDataIsAllowed) {
    for (const bool allowMobileData : {false, true}) {
        SCOPED_TRACE(allowMobileData ? "mobile data allowed" : "mobile data off");
        pair(config(folders, false, allowMobileData));
        start();
        ASSERT_EQ(made.size(), 1u);
        ASSERT_TRUE(made.front().options.network);
        const auto reason = await(made.front().options.network->blockReason());
        if (allowMobileData) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            EXPECT_EQ(reason, QStringLiteral("Waiting for Wi-Fi (mobile data is off for transfers)"));
        }
        finish();
    }
}

TEST(ServiceNotification, TitleFromStateTextFromActivityElseMessageElseFolderCount) {
    struct Case {
        AgentStatus status;
        qsizetype roots;
        ServiceNotification expected;
    };
    const QString activity = QStringLiteral("delete ✓");
    const QString message =
        QStringLiteral("The Pellomar server had a problem (error 503). Retrying automatically.");
    const Case cases[] = {
        {{AgentState::online, message, activity}, 3, {QStringLiteral("Pellomar is connected"), activity}},
        {{AgentState::offline, message}, 3, {QStringLiteral("Pellomar: offline"), message}},
        {{AgentState::offline},
         3,
         {QStringLiteral("Pellomar: offline"), QStringLiteral("Sharing 3 folder(s)")}},
        {{AgentState::starting},
         1,
         {QStringLiteral("Pellomar: starting"), QStringLiteral("Sharing 1 folder(s)")}},
        {{AgentState::unpaired, disconnected}, 2, {QStringLiteral("Pellomar: unpaired"), disconnected}},
        {{AgentState::stopped, std::nullopt, activity}, 2, {QStringLiteral("Pellomar: stopped"), activity}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serviceNotification(c.status, c.roots), c.expected) << c.status.toJson().dump();
    }
}

TEST_F(AndroidServiceTest, RefusedTokenClearsTheStoreAndStopsTheService) {
    server.script("POST", "/api/agent/heartbeat", {Reply::empty(401)});
    pair(config(folders));
    secrets->value = QStringLiteral("tok");
    start();
    ASSERT_TRUE(spinUntil([&] { return host->stopRequests() > 0 && secrets->removes > 0; }));
    EXPECT_EQ(host->stopRequests(), 1);
    EXPECT_EQ(sentStates(), (std::vector<AgentState>{AgentState::starting, AgentState::unpaired}));
    EXPECT_EQ(AgentStatus::fromJson(host->sentData().back()).message, disconnected);
    EXPECT_EQ(store()->load(), std::nullopt);
    EXPECT_EQ(store()->settings().readToken(), std::nullopt);
    EXPECT_EQ(secrets->value, std::nullopt);
    ASSERT_FALSE(host->notifications().empty());
    EXPECT_EQ(host->notifications().back().title, QStringLiteral("Pellomar: unpaired"));
}

TEST_F(AndroidServiceTest, StatusRequestAnswersWithTheLatestStatus) {
    startOnline();
    host->clearSentData();
    for (const Json& other : {Json("Status"), Json("status "), Json(1), Json(nullptr), Json{{"status", true}},
                              Json::array({"status"})}) {
        handler->onReceiveData(other);
    }
    EXPECT_TRUE(host->sentData().empty()) << "only the text \"status\" asks";

    handler->onReceiveData("status");
    ASSERT_EQ(host->sentData().size(), 1u);
    EXPECT_EQ(host->sentData().front(), handler->runner()->latestStatus().toJson());
    EXPECT_EQ(sentStates(), std::vector<AgentState>{AgentState::online});

    host->setWindowListening(false);
    handler->onReceiveData("status"); // dropped by the host, without error
    EXPECT_EQ(host->sentData().size(), 1u);
}

TEST_F(AndroidServiceTest, BusyHandlerHoldsOneWakeLockRenewedEveryFiveMinutes) {
    startOnline();
    const auto onBusy = made.front().options.onBusy;
    channel->calls.clear();

    onBusy(true);
    onBusy(true);
    EXPECT_EQ(timers.alive(), 1u) << "the second call replaces the first timer";
    EXPECT_EQ(timers.intervals(), std::vector<Milliseconds>{300s});
    EXPECT_EQ(channel->count("acquireWakeLock"), 2);
    timers.tickAll();
    EXPECT_EQ(channel->count("acquireWakeLock"), 3);
    for (const auto& call : channel->calls) {
        EXPECT_EQ(call.second, acquireArguments);
    }

    onBusy(false);
    EXPECT_EQ(timers.alive(), 0u);
    ASSERT_EQ(channel->calls.size(), 4u);
    EXPECT_EQ(channel->calls.back().first, QStringLiteral("releaseWakeLock"));
    EXPECT_TRUE(channel->calls.back().second.is_null());
}

TEST_F(AndroidServiceTest, DestroyWhileBusyReleasesTheLockAndIgnoresTheEngineAfterwards) {
    startOnline();
    const auto onBusy = made.front().options.onBusy;
    onBusy(true);
    ASSERT_EQ(timers.alive(), 1u);
    channel->calls.clear();

    handler->onDestroy();
    EXPECT_EQ(timers.alive(), 0u);
    ASSERT_EQ(channel->calls.size(), 1u);
    EXPECT_EQ(channel->calls.front().first, QStringLiteral("releaseWakeLock"));
    EXPECT_FALSE(handler->runner()->isRunning());

    // Work that ends after the service went: no new lock, no status, no notification.
    const size_t sent = host->sentData().size();
    const size_t notified = host->notifications().size();
    onBusy(true);
    handler->onRunnerStatus({AgentState::online, std::nullopt, QStringLiteral("rename ✓")});
    EXPECT_EQ(timers.alive(), 0u);
    EXPECT_EQ(channel->calls.size(), 1u);
    EXPECT_EQ(host->sentData().size(), sent);
    EXPECT_EQ(host->notifications().size(), notified);
}

TEST_F(AndroidServiceTest, DestroyWhileReadingTheTokenStartsNoEngine) {
    store()->save(config(folders));
    secrets->value = QStringLiteral("tok"); // no token file: the secret store is asked
    secrets->hold = true;
    auto starting = makeHandler()->onStart();
    ASSERT_FALSE(starting.isReady());
    handler->onDestroy();
    secrets->hold = false;
    ASSERT_TRUE(spinUntil([&] { return starting.isReady(); }));
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(host->sentData().empty());
    EXPECT_EQ(host->stopRequests(), 0) << "the service is already being stopped";
}

TEST_F(AndroidServiceTest, UnreadableSettingsStopTheServiceAndTellTheWindowWhy) {
    store()->save(config(folders));
    secrets->readFailure =
        std::make_exception_ptr(SecretStoreError(QStringLiteral("The secret store refused access")));
    start();
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(host->stopRequests(), 1);
    ASSERT_EQ(host->sentData().size(), 1u);
    const AgentStatus sent = AgentStatus::fromJson(host->sentData().front());
    EXPECT_EQ(sent.state, AgentState::stopped);
    EXPECT_EQ(sent.message, QStringLiteral("The secret store refused access"));
}

// A host whose every call fails, as a facility whose service is already gone may.
class GoneHost final : public ServiceHost {
public:
    void setTaskHandler(std::shared_ptr<TaskHandler>) override {}
    void sendDataToWindow(const Json&) override {}
    QCoro::Task<void> updateNotification(QString, QString) override {
        throw std::runtime_error("not running");
    }
    QCoro::Task<void> stopService() override { throw std::runtime_error("not running"); }
};

TEST_F(AndroidServiceTest, FailingNotificationUpdatesAndStopsAreIgnored) {
    auto gone = std::make_shared<GoneHost>();
    auto quiet = AgentTaskHandler::create(gone, native, options());
    EXPECT_NO_THROW(quiet->onRunnerStatus(AgentStatus{AgentState::unpaired, disconnected}));
    EXPECT_NO_THROW(await(quiet->onStart())); // no configuration: unpaired, then a stop that fails
}

TEST_F(AndroidServiceTest, ServiceCallbackInstallsAHandlerThatTheHostOwns) {
    std::weak_ptr<TaskHandler> installed;
    {
        auto owner = std::make_shared<DesktopServiceHost>();
        agentServiceCallback(owner, native, options());
        installed = owner->taskHandler();
        ASSERT_NE(std::dynamic_pointer_cast<AgentTaskHandler>(owner->taskHandler()), nullptr);
        owner->taskHandler()->onRepeatEvent();
        owner->taskHandler()->onNotificationPressed();
        owner->taskHandler()->onNotificationButtonPressed(QStringLiteral("stop"));
        owner->taskHandler()->onNotificationDismissed();
        EXPECT_TRUE(owner->sentData().empty());
        EXPECT_EQ(owner->stopRequests(), 0);
    }
    EXPECT_TRUE(installed.expired()) << "the handler holds its host only weakly";
}

TEST(QtRepeatingTimer, TicksUntilItsHandleIsDestroyed) {
    int ticks = 0;
    auto timer = qtRepeatingTimer()(5ms, [&] { ++ticks; });
    ASSERT_TRUE(spinUntil([&] { return ticks >= 3; }));
    timer.reset();
    const int seen = ticks;
    test::spinFor(30ms);
    EXPECT_EQ(ticks, seen);

    // A tick may end its own timer.
    std::unique_ptr<RepeatingTimer> self;
    int selfTicks = 0;
    self = qtRepeatingTimer()(1ms, [&] {
        ++selfTicks;
        self.reset();
    });
    ASSERT_TRUE(spinUntil([&] { return self == nullptr; }));
    test::spinFor(20ms);
    EXPECT_EQ(selfTicks, 1);
}

} // namespace
