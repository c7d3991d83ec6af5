// The runner with the engine it assembles itself, over real folders and the scripted server.
#include "engine/runner.h"

#include "activity/activity_log.h"
#include "files/file_system.h"
#include "files/rooted.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/printers.h"
#include "support/scratch_mount.h"
#include "support/test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

using namespace quillbox;
using namespace std::chrono_literals;
using quillbox::test::Reply;
using quillbox::test::spinUntil;
using quillbox::test::TestServer;

namespace {

class RunnerEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = QFileInfo(dir.path()).canonicalFilePath();
        present = base + QStringLiteral("/docs");
        missing = base + QStringLiteral("/usb 100%2"); // a "%2" in a name must reach the texts as it is
        ASSERT_TRUE(QDir().mkpath(present));
        roots = {present, missing};
        QFile file(present + QStringLiteral("/a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        server.script("POST", "/api/agent/heartbeat", {Reply::json(Json::object())});
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        server.script("POST", "/api/agent/commands/.*/result", {Reply::json(Json::object())});
        Reply idle = Reply::json({{"commands", Json::array()}});
        idle.delay = 30ms;
        server.script("GET", "/api/agent/commands", {idle});
    }

    void start(Milliseconds heartbeatInterval = Milliseconds(30000)) {
        RunnerOptions options;
        options.rootCheckInterval = 50ms;
        options.heartbeatInterval = heartbeatInterval;
        options.clock = std::make_shared<quillbox::test::FakeClock>();
        options.thumbnailCacheDir = base + QStringLiteral("/cache");
        options.activity = activity;
        options.onIndexSent = [this] { ++indexSent; };
        if (tweak) {
            tweak(options);
        }
        runner = AgentRunner::create(
            std::make_shared<AgentApi>(server.url(), QStringLiteral("tok")),
            [this](const AgentStatus& status) { statuses.push_back(status); }, roots, options);
        run.emplace(runner->run());
    }

    // The engine's work may outlive its stop (a scan or a change report runs to its end and reports
    // its activity): the fixture, which its callbacks write into, ends only once the engine is gone.
    void TearDown() override {
        // Null when a test skipped itself before start(), since TearDown runs then too.
        if (runner) {
            runner->stop();
            ASSERT_TRUE(spinUntil([&] { return run->isReady(); }));
            run.reset();
            ASSERT_TRUE(test::releaseAndWait(runner));
        }
    }

    // Searches every status received so far, so a message that has already been replaced by a
    // later one still counts. The text must match exactly.
    bool sawActivity(const QString& activity) const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const AgentStatus& status) { return status.lastActivity == activity; });
    }

    // Whether some index request reported the path removed.
    bool reportedRemoved(const QString& path) const {
        for (const auto& request : server.requests("POST", "/api/agent/index")) {
            const Json body = request.json();
            for (const Json& removed : body.value("removedPaths", Json::array())) {
                if (removed.is_string() && fromUtf8(removed.get<std::string>()).startsWith(path)) {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether some index request carried an entry for the path.
    bool indexed(const QString& path) const {
        for (const auto& request : server.requests("POST", "/api/agent/index")) {
            const Json body = request.json();
            // A lookup in a const Json does not add an absent key, so this relies on every index
            // request having "entries".
            for (const Json& entry : body["entries"]) {
                if (entry["path"] == toUtf8(path)) {
                    return true;
                }
            }
        }
        return false;
    }

    QTemporaryDir dir;
    QString base, present, missing;
    TestServer server;
    std::shared_ptr<AgentRunner> runner;
    std::optional<QCoro::Task<void>> run;
    std::vector<AgentStatus> statuses;
    int indexSent = 0;                         // index requests the engine was told reached the server
    std::function<void(RunnerOptions&)> tweak; // what a test changes of the engine's options
    QStringList roots;                         // {present, missing} unless a test says otherwise
    std::shared_ptr<ActivityLog> activity =
        std::make_shared<ActivityLog>(QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/state"));
};

TEST_F(RunnerEngineTest, AMissingRootIsReportedAndScannedWhenItComesBack) {
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 2 items")); }));
    EXPECT_EQ(statuses.front().missingRoots, QStringList{missing});
    EXPECT_TRUE(indexed(present + QStringLiteral("/a.txt")));
    // Roots keep the order in which start() passed them, so index 1 is the missing one.
    const Json beat = server.requests("POST", "/api/agent/heartbeat").front().json();
    EXPECT_EQ(beat["roots"][1], (Json{{"path", toUtf8(missing)}, {"available", false}}));

    ASSERT_TRUE(QDir().mkpath(missing));
    // The folder comes back empty, so the one item is the folder itself.
    ASSERT_TRUE(spinUntil([&] { return sawActivity(missing + QStringLiteral(" scanned: 1 items")); }));
    EXPECT_TRUE(sawActivity(missing + QStringLiteral(" is back. Scanning it…")));
    EXPECT_TRUE(runner->latestStatus().missingRoots.isEmpty());
    EXPECT_TRUE(indexed(missing));

    // The activity log tells the same story: the root went missing, the full scan, the root
    // came back and was scanned.
    QStringList story;
    for (const ActivityRecord& record : readActivity(*activity)) {
        // The four-argument arg() fills all places in one pass, so the "%2" inside the missing
        // root's name is not taken for a placeholder. The full scan has an empty path, hence the
        // two spaces in "scan done  2".
        story.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(record.kind, ActivityRecord::outcomeName(record.outcome), record.path,
                              record.items ? QString::number(*record.items) : QStringLiteral("-")));
    }
    EXPECT_EQ(story,
              (QStringList{QStringLiteral("root_missing done %1 -").arg(missing),
                           QStringLiteral("scan done  2"), QStringLiteral("root_back done %1 -").arg(missing),
                           QStringLiteral("scan done %1 1").arg(missing)}));
}

// A drive unmounted under a mount point that stays: the folder left behind is empty and on
// another file system. The root counts as missing within a root check, nothing of it is reported
// removed, commands for it wait, and it comes back once its own file system is mounted again.
TEST_F(RunnerEngineTest, AnUnmountedDriveIsMissingNotEmptied) {
    const QString drive = base + QStringLiteral("/drive");
    ASSERT_TRUE(QDir().mkpath(drive));
    test::ScratchMount mount(drive, "size=1m");
    if (!mount.mounted()) {
        GTEST_SKIP() << "mounting a drive needs root";
    }
    for (const char* name : {"/photo.jpg", "/notes.txt"}) {
        QFile file(drive + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    roots = {present, drive};
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 5 items")); }));
    ASSERT_TRUE(indexed(drive + QStringLiteral("/photo.jpg")));

    mount.unmount();
    ASSERT_TRUE(QFileInfo(drive).isDir()) << "the mount point stays";
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().missingRoots == QStringList{drive}; }, 5s));
    const Json beat = server.requests("POST", "/api/agent/heartbeat").back().json();
    EXPECT_EQ(beat["roots"][1], (Json{{"path", toUtf8(drive)}, {"available", false}}));
    // Whatever the watcher saw of the unmount is not reported as files removed.
    test::spinFor(2500ms);
    EXPECT_FALSE(reportedRemoved(drive));

    ASSERT_TRUE(mount.remount("size=1m"));
    QFile back(drive + QStringLiteral("/back.txt"));
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    back.close();
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().missingRoots.isEmpty(); }, 5s));
    EXPECT_TRUE(spinUntil([&] { return indexed(drive + QStringLiteral("/back.txt")); }, 5s));
}

// The same through the seam over file-system identities, where no drive can be mounted: a root
// on another file system than recorded is missing until its own is back.
TEST_F(RunnerEngineTest, ARootOnAnotherFileSystemThanRecordedIsMissing) {
    auto device = std::make_shared<std::uint64_t>(7);
    QHash<QString, VolumeIdentity> told;
    tweak = [&](RunnerOptions& options) {
        options.rootVolumes = {{present, VolumeIdentity{7, QString(), QStringLiteral("/media/usb")}}};
        options.volumeIdentityOf = [this, device](const QString& folder) -> std::optional<VolumeIdentity> {
            if (!QFileInfo(folder).isDir()) {
                return std::nullopt;
            }
            if (folder == present) {
                return VolumeIdentity{*device, QString(), *device == 7 ? QStringLiteral("/media/usb") : base};
            }
            return VolumeIdentity{1, QString(), QStringLiteral("/")};
        };
        options.onRootVolume = [&told](const QString& root, const VolumeIdentity& identity) {
            told.insert(root, identity);
        };
    };
    *device = 2; // unmounted before the engine starts: not scanned as an empty folder
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 0 items")); }));
    EXPECT_FALSE(indexed(present + QStringLiteral("/a.txt")));
    EXPECT_EQ(runner->latestStatus().missingRoots, (QStringList{present, missing}));
    EXPECT_TRUE(told.isEmpty()) << "nothing recorded over the folder left behind";

    *device = 7;
    ASSERT_TRUE(spinUntil([&] { return sawActivity(present + QStringLiteral(" scanned: 2 items")); }));
    EXPECT_EQ(runner->latestStatus().missingRoots, QStringList{missing});
    ASSERT_TRUE(QDir().mkpath(missing)); // seen for the first time: recorded
    ASSERT_TRUE(spinUntil([&] { return told.contains(missing); }));
    EXPECT_EQ(told.value(missing), (VolumeIdentity{1, QString(), QStringLiteral("/")}));
}

// A walk cut at its most entries is said in the status, to the end of the scan, and in the
// activity log, not only in a passing activity line.
TEST_F(RunnerEngineTest, AWalkCutAtTheCapIsSaidInTheStatusAndTheActivity) {
    for (const char* name : {"/b.txt", "/c.txt", "/d.txt"}) {
        QFile file(present + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    roots = {present};
    tweak = [](RunnerOptions& options) { options.maxIndexEntries = 3; };
    start();
    const QString notice =
        QStringLiteral("Indexed the first 3 items of %1; the rest is not visible in Pellomar").arg(present);
    ASSERT_TRUE(spinUntil([&] {
        return runner->latestStatus().lastActivity.value_or(QString()).startsWith(
            QStringLiteral("Scan finished: 3 items"));
    }));
    const AgentStatus& status = runner->latestStatus();
    EXPECT_EQ(status.lastActivity, QStringLiteral("Scan finished: 3 items. ") + notice);
    EXPECT_EQ(status.notices, QStringList{notice});
    EXPECT_TRUE(sawActivity(notice));
    bool recorded = false;
    for (const ActivityRecord& record : readActivity(*activity)) {
        recorded = recorded || record.message == notice;
    }
    EXPECT_TRUE(recorded) << "in the activity log too";
}

TEST_F(RunnerEngineTest, NamesTheIndexCannotCarryAreCountedAndListed) {
    const QByteArray bad = (present + QStringLiteral("/caf")).toUtf8() + "\xe9.txt";
    const int fd = ::creat(bad.constData(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    roots = {present};
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 2 items")); }));
    EXPECT_EQ(runner->latestStatus().skippedCount, 1);
    EXPECT_EQ(runner->latestStatus().skipped, QStringList{present + QStringLiteral("/caf\uFFFD.txt")});
    EXPECT_TRUE(runner->latestStatus().notices.isEmpty());
    ::unlink(bad.constData());
}

// A name the index cannot carry that appears later is counted too: the watcher tells its folder.
TEST_F(RunnerEngineTest, ANameTheIndexCannotCarryThatAppearsLaterIsCounted) {
    if (!RootWatcher::supported()) {
        GTEST_SKIP() << "no change notifications on this platform";
    }
    roots = {present};
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 2 items")); }));
    EXPECT_EQ(runner->latestStatus().skippedCount, 0);
    const QByteArray bad = (present + QStringLiteral("/caf")).toUtf8() + "\xe9.txt";
    const int fd = ::creat(bad.constData(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The quiet period (2 s) and a moment.
    EXPECT_TRUE(spinUntil([&] { return runner->latestStatus().skippedCount == 1; }, 8000ms));
    EXPECT_EQ(runner->latestStatus().skipped, QStringList{present + QStringLiteral("/caf\uFFFD.txt")});
    ::unlink(bad.constData());
}

// The system refuses the watches: the status says so and how to raise the limit, and the folders
// left unwatched are compared now and then with how they were, so a change still reaches the server.
TEST_F(RunnerEngineTest, WhereTheSystemRefusesWatchesChangesAreFoundByLookingAgain) {
    class Refused final : public WatchSubscription {
    public:
        explicit Refused(QString root) : root_(std::move(root)) {}
        QStringList unwatchedFolders() const override { return {root_}; }
        std::optional<std::int64_t> watchLimit() const override { return 8192; }

    private:
        QString root_;
    };
    const QString refusal = QStringLiteral("Too many folders to watch in ") + present +
                            QStringLiteral(": changes in some of them will be missed. Raise the system "
                                           "setting fs.inotify.max_user_watches to watch them all.");
    roots = {present};
    tweak = [&refusal](RunnerOptions& options) {
        options.unwatchedRescanInterval = 200ms;
        options.watchBackend = [refusal](const QString& root,
                                         WatchSink sink) -> std::unique_ptr<WatchSubscription> {
            QTimer::singleShot(0, [sink, refusal] { sink.onNotice(refusal); });
            return std::make_unique<Refused>(root);
        };
    };
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 2 items")); }));
    // Until the first look has counted the folders, the status gives the system's notice.
    const QStringList interim{refusal +
                              QStringLiteral(" Until then, Pellomar looks for changes in the folders "
                                             "it cannot watch every minute.")};
    ASSERT_TRUE(spinUntil([&] { return !runner->latestStatus().notices.isEmpty(); }));
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                            [&](const AgentStatus& status) { return status.notices == interim; }));
    const auto counted = [&](int folders) {
        return QStringLiteral("%1 not watched for changes (the system's limit of 8192 watches was reached); "
                              "%2 checked every minute. To watch them all: sudo sysctl "
                              "fs.inotify.max_user_watches=524288")
            .arg(folders == 1 ? QStringLiteral("1 folder is") : QStringLiteral("%1 folders are").arg(folders),
                 folders == 1 ? QStringLiteral("it is") : QStringLiteral("they are"));
    };
    ASSERT_TRUE(spinUntil([&] { return runner->latestStatus().notices == QStringList{counted(1)}; }))
        << runner->latestStatus().notices.join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(QDir().mkpath(present + QStringLiteral("/later")));
    QFile file(present + QStringLiteral("/later/new.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(spinUntil([&] { return indexed(present + QStringLiteral("/later/new.txt")); }, 5s));
    EXPECT_TRUE(
        spinUntil([&] { return sawActivity(QStringLiteral("Updated 2 folders that cannot be watched")); }));
    EXPECT_TRUE(spinUntil([&] { return runner->latestStatus().notices == QStringList{counted(2)}; }));
}

TEST_F(RunnerEngineTest, AWatchedChangeReachesTheServer) {
    if (!RootWatcher::supported()) {
        GTEST_SKIP() << "no change notifications on this platform";
    }
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 2 items")); }));
    QFile file(present + QStringLiteral("/new.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("fresh");
    file.close();
    // The quiet period (2 s) and a moment.
    ASSERT_TRUE(spinUntil([&] { return indexed(present + QStringLiteral("/new.txt")); }, 8000ms));
    EXPECT_TRUE(
        spinUntil([&] { return sawActivity(QStringLiteral("Updated 1 changed folder: ") + present); }));
    // Every index request is told, the change reports' as the scan's.
    EXPECT_TRUE(
        spinUntil([&] { return indexSent == static_cast<int>(server.count("POST", "/api/agent/index")); }));
    EXPECT_GE(indexSent, 2);
}

TEST_F(RunnerEngineTest, ManyRemovedPathsReachTheServerInSlicesOfFiveHundred) {
    if (!RootWatcher::supported()) {
        GTEST_SKIP() << "no change notifications on this platform";
    }
    QStringList bulk;
    // 750 files, a.txt and the folder itself give the 752 items awaited below. A file that could
    // not be created would show up there as a lower count.
    for (int i = 0; i < 750; ++i) {
        bulk.append(present + QStringLiteral("/file-%1.txt").arg(i));
        QFile(bulk.last()).open(QIODevice::WriteOnly);
    }
    start();
    ASSERT_TRUE(spinUntil([&] { return sawActivity(QStringLiteral("Scan finished: 752 items")); }));
    for (const QString& path : bulk) {
        ASSERT_TRUE(QFile::remove(path));
    }

    // Every removed path arrives once, in requests of at most 500 of them.
    QStringList reported;
    std::vector<size_t> slices;
    ASSERT_TRUE(spinUntil(
        [&] {
            // The server returns all requests so far on each call, so both lists are rebuilt on
            // every try; otherwise earlier paths would be counted again.
            reported.clear();
            slices.clear();
            for (const auto& request : server.requests("POST", "/api/agent/index")) {
                const Json body = request.json();
                if (body.contains("removedPaths") && !body["removedPaths"].empty()) {
                    slices.push_back(body["removedPaths"].size());
                    for (const Json& path : body["removedPaths"]) {
                        reported.append(fromUtf8(path.get<std::string>()));
                    }
                }
            }
            // At least, not exactly: a path reported twice ends the wait and then fails the
            // comparison below, instead of running into the time limit.
            return reported.size() >= bulk.size();
        },
        15000ms));
    EXPECT_EQ(slices, (std::vector<size_t>{500, 250}));
    // Both sides are sorted because the order of the removals doesn't matter, while a lost or
    // repeated path still makes the lists differ.
    reported.sort();
    bulk.sort();
    EXPECT_EQ(reported, bulk);
}

// A long copy runs off the event loop: while the copy is held at its start (on its worker thread),
// the engine goes on sending heartbeats. On the event loop it would hold them up until it ended.
TEST_F(RunnerEngineTest, HeartbeatsGoOnWhileALongCopyRuns) {
    const QString source = present + QStringLiteral("/big.bin");
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Sets the size to 64 MiB (67,108,864 bytes) without writing any content.
    ASSERT_TRUE(file.resize(64 << 20));
    file.close();
    const Json copy = {
        {"id", "c1"},
        {"type", "copy"},
        {"payload", {{"from", toUtf8(source)}, {"to", toUtf8(present + QStringLiteral("/copy.bin"))}}}};
    Reply idle = Reply::json({{"commands", Json::array()}});
    idle.delay = 30ms;
    // The copy is handed out by the first poll only; later polls get the idle answer.
    server.script("GET", "/api/agent/commands", {Reply::json({{"commands", {copy}}}), idle});

    // Atomic because the hook sets it on the copy's thread and the test reads it on its own.
    std::atomic<bool> beatsWhileCopying{false};
    rooted::setCheckpointHook([&](std::string_view point) {
        if (point != "copying") {
            return;
        }
        // Two more beats are needed because one may already have been on its way when the copy was
        // held: with 3 counted here, the hook waits for 5. After 10 s it gives up and lets the
        // copy go on, so a blocked event loop fails the test rather than hanging it.
        const std::size_t before = server.requests("POST", "/api/agent/heartbeat").size();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (server.requests("POST", "/api/agent/heartbeat").size() >= before + 2) {
                beatsWhileCopying = true;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    start(50ms);
    // Kept rather than asserted at once: a failed assertion would leave the test with the hook
    // still installed and pointing at locals that are gone. The 20 s limit leaves room for the
    // hook's full 10 s hold.
    const bool finished =
        spinUntil([&] { return !server.requests("POST", "/api/agent/commands/c1/result").empty(); }, 20000ms);
    rooted::setCheckpointHook(nullptr);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(beatsWhileCopying);
    const Json result = server.requests("POST", "/api/agent/commands/c1/result").front().json();
    EXPECT_EQ(result["ok"], true) << result.dump();
    EXPECT_EQ(QFileInfo(present + QStringLiteral("/copy.bin")).size(), 64 << 20);
}

// A move to the trash and a restore that must copy (the item on a drive mounted inside the shared
// folder, the trash folder beside it on the disk) end at the engine's stop: the command is handed
// back deferred, the item stays where it was, and nothing of the copy is left.
TEST_F(RunnerEngineTest, AStopCutsShortATrashMoveOrRestoreThatCopies) {
    const QString drive = present + QStringLiteral("/usb");
    ASSERT_TRUE(QDir().mkpath(drive));
    test::ScratchMount mount(drive, "size=64m");
    if (!mount.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs inside the shared folder needs root";
    }
    const QString trashFolder = present + QStringLiteral("/.quillbox-trash");
    ASSERT_TRUE(QDir().mkpath(trashFolder));
    const QString item = drive + QStringLiteral("/big.bin");
    const QString trashed = trashFolder + QStringLiteral("/1700000000000-big.bin");
    struct Case {
        const char* type;
        QString holder; // where the item stands before the command, and must stand after it
        Json payload;
    };
    const Case cases[] = {
        {"delete", item, {{"path", toUtf8(item)}}},
        {"restore", trashed, {{"path", toUtf8(item)}, {"trashedAs", toUtf8(trashed)}}},
    };
    std::atomic<bool> copying{false};
    std::atomic<bool> stopped{false};
    rooted::setCheckpointHook([&](std::string_view point) {
        if (point != "copying") {
            return;
        }
        copying = true;
        QElapsedTimer waited;
        waited.start();
        while (!stopped && waited.elapsed() < 10000) {
            std::this_thread::sleep_for(5ms);
        }
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QFile file(c.holder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(32 << 20));
        file.close();
        copying = false;
        stopped = false;
        statuses.clear();
        server.clearRequests();
        const Json command = {{"id", "t1"}, {"type", c.type}, {"payload", c.payload}};
        Reply idle = Reply::json({{"commands", Json::array()}});
        idle.delay = 30ms;
        server.script("GET", "/api/agent/commands", {Reply::json({{"commands", {command}}}), idle});
        start();
        ASSERT_TRUE(spinUntil([&] { return copying.load(); }));
        runner->stop();
        stopped = true;
        ASSERT_TRUE(
            spinUntil([&] { return !server.requests("POST", "/api/agent/commands/t1/result").empty(); }));
        const Json result = server.requests("POST", "/api/agent/commands/t1/result").front().json();
        EXPECT_EQ(result["ok"], false) << result.dump();
        EXPECT_EQ(result.value("defer", false), true) << result.dump();
        EXPECT_EQ(QFileInfo(c.holder).size(), 32 << 20);
        EXPECT_EQ(QDir(drive).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  c.holder == item ? QStringList{QStringLiteral("big.bin")} : QStringList{});
        EXPECT_EQ(QDir(trashFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  c.holder == trashed ? QStringList{QStringLiteral("1700000000000-big.bin")} : QStringList{});
        ASSERT_TRUE(spinUntil([&] { return run->isReady(); }));
        run.reset();
        ASSERT_TRUE(test::releaseAndWait(runner));
        QFile::remove(c.holder);
    }
    rooted::setCheckpointHook(nullptr);
}

// An index request that the server holds does not hold a stopped engine: it is called off, and
// the scan ends at once instead of when the request times out.
TEST_F(RunnerEngineTest, AStopCallsOffAnIndexRequestUnderWay) {
    // Shared with the server's thread and the engine, which may outlive the test's body.
    const auto release = std::make_shared<std::atomic<bool>>(false);
    server.on("POST", "/api/agent/index", [release](const test::RecordedRequest&) {
        QElapsedTimer held;
        held.start();
        while (!*release && held.elapsed() < 25000) {
            std::this_thread::sleep_for(5ms);
        }
        return Reply::json(Json::object());
    });
    const auto busy = std::make_shared<bool>(false);
    tweak = [busy](RunnerOptions& options) { options.onBusy = [busy](bool now) { *busy = now; }; };
    start();
    ASSERT_TRUE(spinUntil([&] { return server.count("POST", "/api/agent/index") > 0; }));
    ASSERT_TRUE(*busy);
    runner->stop();
    EXPECT_TRUE(spinUntil([&] { return !*busy; }, 5000ms));
    *release = true;
}

// A recursive list and a prune of a chain of 10,000 folders each answer, and heartbeats go on while
// their file work runs: at its first step on its worker thread each waits for two heartbeats,
// which an event loop held by the work would never send.
TEST_F(RunnerEngineTest, HeartbeatsGoOnThroughCommandsOverATenThousandDeepTree) {
    constexpr int depth = 10000;
    // In memory: what is measured is the engine, not how fast the disk removes 10,000 folders.
    QTemporaryDir memory(QStringLiteral("/dev/shm/quillbox-test-XXXXXX"));
    if (!memory.isValid()) {
        GTEST_SKIP() << "needs a writable /dev/shm";
    }
    const QString shared = QFileInfo(memory.path()).canonicalFilePath();
    roots = {shared};
    const std::string deep = toUtf8(shared + QStringLiteral("/deep"));
    const Json list = {{"id", "l1"}, {"type", "list"}, {"payload", {{"path", deep}, {"recursive", true}}}};
    const Json prune = {{"id", "p1"}, {"type", "prune"}, {"payload", {{"path", deep}}}};
    // The tree is made once the first scan is done, and the commands are handed out then.
    std::atomic<bool> handOut{false};
    std::atomic<bool> commandsAsked{false};
    const std::thread::id loop = std::this_thread::get_id();

    std::mutex mutex;
    std::set<std::string> beatsWhile; // the points at which two heartbeats went out meanwhile
    std::set<std::string> onTheLoop;
    rooted::setCheckpointHook([&](std::string_view point) {
        if (point != "walking" && point != "pruning") {
            return;
        }
        if (std::this_thread::get_id() == loop) {
            const std::lock_guard lock(mutex);
            onTheLoop.insert(std::string(point));
            return;
        }
        // Once per command: the list's walk, then the prune.
        const std::string name = point == "walking" ? "list" : "prune";
        if (!commandsAsked) {
            return;
        }
        {
            const std::lock_guard lock(mutex);
            if (beatsWhile.count(name) > 0 ||
                (name == "list" && server.count("POST", "/api/agent/commands/l1/result") > 0)) {
                return;
            }
        }
        const std::size_t before = server.count("POST", "/api/agent/heartbeat");
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (server.count("POST", "/api/agent/heartbeat") >= before + 2) {
                const std::lock_guard lock(mutex);
                beatsWhile.insert(name);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    server.on("GET", "/api/agent/commands", [&](const test::RecordedRequest&) {
        std::this_thread::sleep_for(30ms);
        if (!handOut || commandsAsked.exchange(true)) {
            return Reply::json({{"commands", Json::array()}});
        }
        return Reply::json({{"commands", {list, prune}}});
    });
    // The commands' own work is measured here, without the change notifications the prune causes.
    class Quiet final : public WatchSubscription {};
    tweak = [](RunnerOptions& options) {
        options.watchBackend = [](const QString&, WatchSink) -> std::unique_ptr<WatchSubscription> {
            return std::make_unique<Quiet>();
        };
    };
    start(50ms);
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(statuses.begin(), statuses.end(), [](const AgentStatus& status) {
            return status.lastActivity && status.lastActivity->startsWith(QStringLiteral("Scan finished"));
        });
    }));
    {
        files::Folder folder = files::Folder::open(shared);
        folder.makeFolder(QStringLiteral("deep"));
        folder = folder.folder(QStringLiteral("deep"));
        for (int i = 1; i < depth; ++i) {
            folder.makeFolder(QStringLiteral("d"));
            folder = folder.folder(QStringLiteral("d"));
        }
    }
    handOut = true;
    const bool answered =
        spinUntil([&] { return server.count("POST", "/api/agent/commands/p1/result") > 0; }, 120000ms);
    rooted::setCheckpointHook(nullptr);
    ASSERT_TRUE(answered);
    ASSERT_EQ(server.count("POST", "/api/agent/commands/l1/result"), 1u);
    EXPECT_EQ(server.requests("POST", "/api/agent/commands/l1/result").front().json()["ok"], true);
    const Json pruned = server.requests("POST", "/api/agent/commands/p1/result").front().json();
    EXPECT_EQ(pruned["ok"], true) << pruned.dump().substr(0, 500);
    EXPECT_EQ(pruned["result"], (Json{{"removed", depth - 1}}));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(beatsWhile, (std::set<std::string>{"list", "prune"}));
    EXPECT_TRUE(onTheLoop.empty());
}

} // namespace
