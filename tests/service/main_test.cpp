// The built background program as a real process, over an isolated user's settings folder and the
// scripted server.
#include "activity/activity_log.h"
#include "activity/program_log.h"
#include "platform/background_hold.h"
#include "platform/background_supervisor.h"
#include "platform/lost_pairing.h"
#include "server/api.h"
#include "settings/named_mutex.h"
#include "settings/settings_files.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/printers.h"
#include "support/test_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

// A distinctive text, because one test searches the program's whole log for it.
const QString token = QStringLiteral("tok-secret-1");

// Tests steer the program from outside, through its settings folder and signals, and watch it
// through the status file, its exit code and the requests the server received.
class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // The child processes inherit this environment, so it has to be complete before the first
        // startService().
        env.isolateUserFolders(temp.path());
        env.set("PELLOMAR_SERVER_URL", server.url());
        // Never the real user's secret store, and no tray.
        env.set("DBUS_SESSION_BUS_ADDRESS",
                QStringLiteral("unix:path=") + temp.filePath(QStringLiteral("no-bus")));
        env.unset("DISPLAY");
        env.unset("WAYLAND_DISPLAY");

        // Each folder holds one file, so that an index of it has an entry to recognise it by.
        docs = makeFolder(QStringLiteral("share/docs"), QStringLiteral("a.txt"));
        photos = makeFolder(QStringLiteral("share/photos"), QStringLiteral("b.jpg"));

        server.script("POST", "/api/agent/heartbeat", {Reply::json({{"pendingCommands", 0}})});
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        Reply idle = Reply::json({{"commands", Json::array()}});
        // Without the delay the engine's long poll would be answered at once and asked again in a
        // tight loop.
        idle.delay = 100ms;
        server.script("GET", "/api/agent/commands", {idle});
    }

    void TearDown() override {
        for (const auto& process : processes) {
            // A test that fails halfway leaves its program running. It is killed here, before the
            // fixture's members and the temporary folder go.
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    QString makeFolder(const QString& relative, const QString& file) {
        const QString folder = QDir(temp.path()).filePath(relative);
        // EXPECT and not ASSERT, because GoogleTest's fatal checks can't be used in a function
        // that returns a value.
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile item(folder + QLatin1Char('/') + file);
        EXPECT_TRUE(item.open(QIODevice::WriteOnly));
        return folder;
    }

    // The same folder the program finds through the environment.
    SettingsFiles settings() const { return SettingsFiles(SettingsFiles::defaultDir()); }

    AgentConfig config(const QStringList& roots) const {
        AgentConfig config;
        config.serverUrl = server.url();
        config.deviceId = QStringLiteral("dev-1");
        config.deviceName = QStringLiteral("Desk");
        config.workspaceName = QStringLiteral("Home");
        config.roots = roots;
        return config;
    }

    void pair(const QStringList& roots) {
        // Config and token are two files, and a program that started between the two writes would
        // find no token and take itself for unpaired. Call this while none is running.
        settings().saveConfig(config(roots));
        settings().writeToken(token);
    }

    QProcess& startService() {
        // The vector holds pointers, so the returned reference stays valid when a test starts a
        // second program and the vector grows.
        auto& process = processes.emplace_back(std::make_unique<QProcess>());
        // Error output is merged in, so readAll() gives the whole log.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(QUILLBOX_SERVICE_PROGRAM), {});
        EXPECT_TRUE(process->waitForStarted(10000));
        return *process;
    }

    static bool ended(QProcess& process) {
        // A wait of zero lets QProcess notice an exit that has already happened without blocking
        // the test.
        process.waitForFinished(0);
        return process.state() == QProcess::NotRunning;
    }

    // Waits for the program to end by itself and gives its exit code; -1 when it crashed or
    // did not end in time.
    static int exitOf(QProcess& process) {
        if (!spinUntil([&] { return ended(process); }, 20000ms)) {
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    std::optional<ServiceSnapshot> snapshot() const {
        return BackgroundSupervisor(settings(), QStringLiteral("/nowhere/quillbox_service")).readStatus();
    }

    bool statusIs(AgentState state, std::optional<QString> message = std::nullopt) const {
        // Read once, so that state and message come from the same file. Without a message any text
        // matches: stopped alone is true both for paused and for idle.
        const auto current = snapshot();
        return current && current->status.state == state && (!message || current->status.message == message);
    }

    // Whether some index request carried an entry below the folder.
    bool indexedBelow(const QString& folder) const {
        // Looks through every index request so far, so once true it stays true. To prove that a
        // folder is new, check that this is false before adding it.
        for (const auto& request : server.requests("POST", "/api/agent/index")) {
            const Json body = request.json();
            for (const Json& entry : body["entries"]) {
                // The added slash keeps a sibling whose name merely begins the same from matching.
                if (fromUtf8(entry.value("path", "")).startsWith(folder + QLatin1Char('/'))) {
                    return true;
                }
            }
        }
        return false;
    }

    // Whether no long poll has reached the server for a while.
    bool pollsQuietFor(std::chrono::milliseconds quiet) const {
        const auto polls = server.requests("GET", "/api/agent/commands");
        // No poll at all counts as quiet. With answers after 100 ms, an engine that is still
        // polling would show up many times within the 1500 ms a test asks for.
        return polls.empty() || std::chrono::steady_clock::now() - polls.back().at > quiet;
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
    TestServer server;
    QString docs, photos;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ServiceProcessTest, GoesOnlineRunsAloneAndEndsOnSigterm) {
    pair({docs});
    QProcess& service = startService();
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::online); }, 20000ms))
        << service.readAll().toStdString();
    ASSERT_TRUE(spinUntil([&] { return indexedBelow(docs); }, 20000ms));
    const auto beat = server.requests("POST", "/api/agent/heartbeat").front();
    EXPECT_EQ(beat.header("authorization"), "Bearer " + token.toStdString());
    EXPECT_EQ(beat.json()["roots"], (Json::array({{{"path", toUtf8(docs)}, {"available", true}}})));
    EXPECT_TRUE(NamedMutex::exists());

    // A second instance leaves at once, and the first keeps running.
    QProcess& second = startService();
    EXPECT_EQ(exitOf(second), 0) << second.readAll().toStdString();
    EXPECT_FALSE(ended(service));
    EXPECT_TRUE(NamedMutex::exists());

    service.terminate();
    EXPECT_EQ(exitOf(service), 0);
    EXPECT_FALSE(NamedMutex::exists());
    EXPECT_TRUE(statusIs(AgentState::stopped));
    const QByteArray log = service.readAll();
    EXPECT_FALSE(log.contains(token.toUtf8())) << "the token is never logged";
    EXPECT_TRUE(log.contains("Engine started")) << log.toStdString();
    // The same lines, with their time and category, in the log the diagnostics gather.
    const QString kept = recentProgramLog(ActivityLog::defaultDir(), 1000).join(QLatin1Char('\n'));
    EXPECT_TRUE(kept.contains(QStringLiteral(" info quillbox.service: Engine started")))
        << kept.toStdString();
    EXPECT_TRUE(kept.contains(QStringLiteral("quillbox.service: Already running"))) << kept.toStdString();
    EXPECT_FALSE(kept.contains(token)) << "the token is never logged";
}

TEST_F(ServiceProcessTest, FollowsPauseResumeAndFolderChanges) {
    pair({docs});
    QProcess& service = startService();
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::online); }, 20000ms));

    // Saving the file is the only signal: the running program has to notice the change by itself.
    settings().saveConfig(config({docs}).copyWith(true));
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::stopped, QStringLiteral("Paused")); }));
    ASSERT_TRUE(spinUntil([&] { return pollsQuietFor(1500ms); }, 15000ms)) << "the engine still polls";
    // Counted only after the engine has gone quiet. Earlier, a late heartbeat of the old engine
    // could pass for one of the resumed engine.
    const size_t beats = server.count("POST", "/api/agent/heartbeat");

    settings().saveConfig(config({docs}));
    ASSERT_TRUE(spinUntil([&] { return server.count("POST", "/api/agent/heartbeat") > beats; }));
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::online); }));

    // Makes sure that the entry awaited below comes from the added folder and not from an earlier
    // index.
    EXPECT_FALSE(indexedBelow(photos));
    settings().saveConfig(config({docs, photos}));
    ASSERT_TRUE(spinUntil([&] { return indexedBelow(photos); }, 20000ms));
    EXPECT_EQ(server.requests("POST", "/api/agent/heartbeat").back().json()["roots"].size(), 2u);
    // Pause, resume and the new folder were all handled by one process: only its engine changed.
    EXPECT_FALSE(ended(service));
}

TEST_F(ServiceProcessTest, EndsWhenThePairingIsRemoved) {
    pair({docs});
    QProcess& service = startService();
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::online); }, 20000ms));

    // Removed from outside, as by the window. The program must notice, record unpaired and exit
    // with 0.
    settings().clearPairing();
    EXPECT_EQ(exitOf(service), 0);
    EXPECT_TRUE(statusIs(AgentState::unpaired));
    EXPECT_FALSE(NamedMutex::exists());
}

TEST_F(ServiceProcessTest, ARefusedTokenClearsThePairingAndEnds) {
    // Scripted before the program starts, so its first heartbeat is already refused with 401.
    server.script("POST", "/api/agent/heartbeat", {Reply::json({{"error", "Unauthorized"}}, 401)});
    pair({docs});
    // One key that belongs to the pairing and one that does not: clearing must remove the first
    // and leave the second.
    settings().update({{"qb.knownVolumes", Json::array({"1234-ABCD"})}, {"qb.other", "kept"}});
    QProcess& service = startService();

    EXPECT_EQ(exitOf(service), 0) << service.readAll().toStdString();
    EXPECT_TRUE(statusIs(AgentState::unpaired, QString::fromLatin1(disconnectedMessage)));
    EXPECT_FALSE(settings().loadConfig());
    EXPECT_FALSE(QFile::exists(settings().keyFile()));
    const Json stored = settings().read();
    EXPECT_FALSE(stored.contains("qb.knownVolumes"));
    EXPECT_EQ(stored.value("qb.other", ""), "kept");
    // The config is gone by now, so the shared folders must have been put aside before it was
    // cleared.
    EXPECT_EQ(LostPairing::roots(settings()), QStringList{docs}) << "offered again after the next pairing";
}

// Quit from the tray: the every-minute start (or any start but the user's) ends at once, without
// touching anything, until the mark is cleared.
TEST_F(ServiceProcessTest, AfterQuitFromTheTrayItDoesNotStartUntilTheUserStartsIt) {
    pair({docs});
    // The pairing is complete, so the mark alone is what keeps the program from starting.
    BackgroundHold::set();
    QProcess& held = startService();
    EXPECT_EQ(exitOf(held), 0);
    EXPECT_EQ(server.requests().size(), 0u);
    // No status file either: a held start leaves before it writes one.
    EXPECT_FALSE(snapshot());

    BackgroundHold::clear();
    QProcess& started = startService();
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::online); }, 20000ms));
    // The status file tells when the index reached the server.
    ASSERT_TRUE(spinUntil([&] { return snapshot() && snapshot()->indexSentAt.has_value(); }, 20000ms));
    EXPECT_LE(snapshot()->indexSentAt->secsTo(QDateTime::currentDateTimeUtc()), 60);
    EXPECT_FALSE(ended(started));
}

// A pause with an end is kept in the settings: a restart in the middle keeps it paused, and a start
// after the end (the computer was off or asleep meanwhile) resumes and clears it.
TEST_F(ServiceProcessTest, ATimedPauseOutlastsARestartAndEndsByTheWallClock) {
    pair({docs});
    AgentConfig paused = config({docs}).copyWith(true);
    paused.pausedUntil = QDateTime::currentDateTimeUtc().addSecs(3600);
    settings().saveConfig(paused);
    QProcess& first = startService();
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::stopped, QStringLiteral("Paused")); }));
    first.terminate();
    EXPECT_EQ(exitOf(first), 0);
    EXPECT_EQ(server.requests().size(), 0u);
    ASSERT_TRUE(settings().loadConfig()->pausedUntil);

    paused.pausedUntil = QDateTime::currentDateTimeUtc().addSecs(-60);
    settings().saveConfig(paused);
    QProcess& second = startService();
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::online); }, 20000ms));
    const std::optional<AgentConfig> resumed = settings().loadConfig();
    EXPECT_FALSE(resumed->paused);
    EXPECT_FALSE(resumed->pausedUntil);
    EXPECT_FALSE(settings().read().contains("qb.pausedUntil"));
    EXPECT_TRUE(second.readAll().contains("The pause is over")) << "the log tells why it runs again";
}

TEST_F(ServiceProcessTest, WithoutAPairingOrWhilePausedNoEngineRuns) {
    QProcess& unpaired = startService();
    EXPECT_EQ(exitOf(unpaired), 0);
    EXPECT_EQ(server.requests().size(), 0u);

    // Paired but sharing nothing: unlike the unpaired program above, this one stays and waits for
    // folders.
    pair({});
    QProcess& idle = startService();
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::stopped); }));
    EXPECT_EQ(snapshot()->status, AgentStatus::idle());

    settings().saveConfig(config({docs}).copyWith(true));
    // The text is needed here, since the state was stopped before the pause as well.
    ASSERT_TRUE(spinUntil([&] { return statusIs(AgentState::stopped, QStringLiteral("Paused")); }));
    // The server counts from the start of the test, so this covers the idle and the paused stretch
    // together.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_FALSE(ended(idle));
}

} // namespace
