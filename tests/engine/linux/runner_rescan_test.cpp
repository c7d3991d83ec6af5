// The engine over a real inotify subscription that stands in a small watch limit: the folders it
// refuses, and only those, are compared now and then, and what changed in them reaches the server.
#include "engine/runner.h"

#include "index/linux/watcher_inotify.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/printers.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::Reply;
using quillbox::test::spinUntil;
using quillbox::test::TestServer;

namespace {

void write(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

class RunnerRescanTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/docs");
        for (const char* folder : {"a/in", "b/in", "c/in"}) {
            ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QString::fromUtf8(folder)));
        }
        server.script("POST", "/api/agent/heartbeat", {Reply::json(Json::object())});
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        Reply idle = Reply::json({{"commands", Json::array()}});
        idle.delay = 30ms;
        server.script("GET", "/api/agent/commands", {idle});
    }

    void TearDown() override {
        if (runner) {
            runner->stop();
            ASSERT_TRUE(spinUntil([&] { return run->isReady(); }));
            run.reset();
            ASSERT_TRUE(test::releaseAndWait(runner));
        }
    }

    void start() {
        RunnerOptions options;
        options.clock = std::make_shared<test::FakeClock>();
        options.thumbnailCacheDir = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/cache");
        options.unwatchedRescanInterval = 300ms;
        // Two watches at most (the root and one folder); the events of the watched folders are
        // dropped, so only the comparison can find a change, and only where it looks.
        options.watchBackend = [this](const QString& path,
                                      WatchSink sink) -> std::unique_ptr<WatchSubscription> {
            sink.onEvent = [](const FileEvent&) {};
            auto watch = std::make_unique<InotifyWatch>(path, std::move(sink), 2);
            subscription = watch.get();
            return watch;
        };
        runner = AgentRunner::create(
            std::make_shared<AgentApi>(server.url(), QStringLiteral("tok")),
            [this](const AgentStatus& status) { statuses.push_back(status); }, {root}, options);
        run.emplace(runner->run());
    }

    bool indexed(const QString& path) const {
        for (const auto& request : server.requests("POST", "/api/agent/index")) {
            const Json body = request.json();
            for (const Json& entry : body["entries"]) {
                if (entry["path"] == toUtf8(path)) {
                    return true;
                }
            }
        }
        return false;
    }

    bool reportedRemoved(const QString& path) const {
        for (const auto& request : server.requests("POST", "/api/agent/index")) {
            const Json body = request.json();
            for (const Json& removed : body.value("removedPaths", Json::array())) {
                if (removed == toUtf8(path)) {
                    return true;
                }
            }
        }
        return false;
    }

    QString firstNotice() const {
        const QStringList& notices = runner->latestStatus().notices;
        return notices.isEmpty() ? QString() : notices.first();
    }

    QTemporaryDir dir;
    QString root;
    TestServer server;
    std::shared_ptr<AgentRunner> runner;
    std::optional<QCoro::Task<void>> run;
    std::vector<AgentStatus> statuses;
    InotifyWatch* subscription = nullptr;
};

TEST_F(RunnerRescanTest, OnlyTheFoldersNotWatchedAreComparedAndTheirChangesSent) {
    start();
    // Whichever of a, b and c is watched, its "in" and the two other trees are not: 5 folders.
    const QString counted = QStringLiteral(
        "5 folders are not watched for changes (the system's limit of 2 watches was reached); they are "
        "checked every minute. To watch them all: sudo sysctl fs.inotify.max_user_watches=524288");
    ASSERT_TRUE(spinUntil([&] { return firstNotice() == counted; }, 10s)) << firstNotice().toStdString();
    // The status file carries the number as well.
    EXPECT_EQ(AgentStatus::fromJson(runner->latestStatus().toJson()).unwatchedFolders, 5);
    ASSERT_NE(subscription, nullptr);
    QString watched;
    for (const char* top : {"a", "b", "c"}) {
        const QString folder = root + QLatin1Char('/') + QString::fromUtf8(top);
        if (!subscription->unwatchedFolders().contains(folder)) {
            watched = folder;
        }
    }
    ASSERT_FALSE(watched.isEmpty());
    QStringList others;
    for (const char* top : {"a", "b", "c"}) {
        const QString folder = root + QLatin1Char('/') + QString::fromUtf8(top);
        if (folder != watched) {
            others.append(folder);
        }
    }
    const std::size_t requestsBefore = server.requests("POST", "/api/agent/index").size();

    // A new file in a folder not watched, a folder removed from another, and a new file in a
    // watched folder, whose event was dropped.
    write(others[0] + QStringLiteral("/in/new.txt"));
    ASSERT_TRUE(QDir(others[1] + QStringLiteral("/in")).removeRecursively());
    write(watched + QStringLiteral("/seen-by-no-one.txt"));

    EXPECT_TRUE(spinUntil([&] { return indexed(others[0] + QStringLiteral("/in/new.txt")); }, 10s));
    EXPECT_TRUE(spinUntil([&] { return reportedRemoved(others[1] + QStringLiteral("/in")); }, 10s));
    EXPECT_TRUE(
        spinUntil([&] { return firstNotice() == QString(counted).replace(0, 1, QStringLiteral("4")); }));
    test::spinFor(700ms); // two more looks
    EXPECT_FALSE(indexed(watched + QStringLiteral("/seen-by-no-one.txt")));
    // Only the differences went: the listing of the folder that changed, of the one above it (the
    // changed folder's time) and of the one that lost its subfolder, and the removal; nothing of
    // the folders that stayed as they were.
    QStringList listed;
    const auto requests = server.requests("POST", "/api/agent/index");
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        const Json body = requests[i].json();
        for (const Json& folder : body.value("completedDirs", Json::array())) {
            listed.append(fromUtf8(folder.get<std::string>()));
        }
    }
    listed.sort();
    QStringList expected{others[0], others[0] + QStringLiteral("/in"), others[1]};
    expected.sort();
    EXPECT_EQ(listed, expected);
}

} // namespace
