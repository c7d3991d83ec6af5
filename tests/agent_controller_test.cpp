// The controller in both modes: in-process over the scripted server, and in background mode with a
// shell script standing in for the background program.
#include "agent_controller.h"

#include "activity/activity_log.h"
#include "engine/unfinished_copies.h"
#include "files/copy_journal.h"
#include "files/rooted.h"
#include "platform/background_hold.h"
#include "platform/device_identity.h"
#include "platform/lost_pairing.h"
#include "settings/named_mutex.h"
#include "settings/settings_files.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_autostart.h"
#include "support/fake_clock.h"
#include "support/fake_secret_store.h"
#include "support/files.h"
#include "support/printers.h"
#include "support/test_server.h"
#include "transfer/digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

class AgentControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // The temporary folder may be reached through a symbolic link. Resolving it once gives the
        // paths that tests compare a single spelling.
        base = QFileInfo(temp.path()).canonicalFilePath();
        env.isolateUserFolders(base + QStringLiteral("/user"));
        // Makes the scripted server the default server, which the tests check through
        // defaultServerUrl() and pairFromDashboard().
        env.set("PELLOMAR_SERVER_URL", server.url());
        docs = base + QStringLiteral("/docs");
        usb = base + QStringLiteral("/usb");
        QDir().mkpath(docs);
        QDir().mkpath(usb);
        QDir().mkpath(programFolder());
        server.script("POST", "/api/agent/heartbeat", {Reply::json(Json::object())});
        server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
        Reply idle = Reply::json({{"commands", Json::array()}});
        // make() takes away the engine's own pauses, so this delay on the empty command list
        // stands in for the server's long poll and slows the polling.
        idle.delay = 30ms;
        server.script("GET", "/api/agent/commands", {idle});
    }

    void TearDown() override {
        // Null when a test failed an assertion before it reached make().
        if (controller) {
            // Lets an in-process engine end before the server and the folders go.
            if (!controller->runsInBackground() && controller->config()) {
                await(controller->stop());
            }
            // Done here and not left to the fixture's destructor, so that the event loop below
            // still runs once the controller is gone.
            controller.reset();
        }
        // A stopped engine ends with its last long poll; its connection closes when it is gone,
        // which spares the server a wait for an idle kept-alive connection.
        spinFor(300ms);
    }

    QString programFolder() const { return base + QStringLiteral("/app"); }
    QString startsFile() const { return base + QStringLiteral("/starts"); }
    // Builds a separate object on each call, so assertions look at the settings folder and not at
    // the controller's own copy. The default folder depends on the environment, so SetUp() must
    // have isolated the user folders first.
    SettingsFiles settings() const { return SettingsFiles(SettingsFiles::defaultDir()); }

    // Puts an executable named like the background program beside "this program": background mode.
    // Each start of it appends a line to the starts file and ends.
    void installServiceStandIn() {
        QFile file(BackgroundSupervisor::serviceExe(programFolder()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho started >> '" + QFile::encodeName(startsFile()) + "'\n");
        // Writes out the buffered script; a start before this could run an empty file.
        file.close();
        // The owner's execute bit is what lets the script start. The test of a program that cannot
        // start relies on a file that lacks it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Counts the lines the script has appended: after two starts the file holds "started" twice
    // and the result is 2. The script is a separate process, so tests let the event loop run
    // before they trust the number.
    int starts() const { return static_cast<int>(readFile(startsFile()).count("started")); }

    void storePairing(QStringList roots, bool paused = false, bool token = true) {
        AgentConfig config{server.url(), QStringLiteral("dev-1"), QStringLiteral("Laptop"),
                           QStringLiteral("Home"), roots};
        config.paused = paused;
        settings().saveConfig(config);
        if (token) {
            settings().writeToken(QStringLiteral("tok-1"));
        }
    }

    // `poll`, `settle`: how often the background program is read, how soon a change to the
    // settings files is (tests that poll by hand never wait for either).
    AgentController& make(std::chrono::milliseconds poll = 1h, std::chrono::milliseconds settle = 1h) {
        ControllerOptions options;
        options.programFolder = programFolder();
        options.autostart = autostart;
        options.pollInterval = poll;
        options.settingsSettle = settle;
        options.runnerOptions.clock = std::make_shared<quillbox::test::FakeClock>();
        options.runnerOptions.thumbnailCacheDir = base + QStringLiteral("/cache");
        options.clock = clock;
        options.pauseCheckInterval = pauseCheck;
        controller = std::make_unique<AgentController>(ConfigStore(secrets, settings()), options);
        QObject::connect(controller.get(), &AgentController::changed, [this] { ++notifications; });
        return *controller;
    }

    QTemporaryDir temp;
    QString base, docs, usb;
    ScopedEnvironment env;
    TestServer server;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<RecordingAutostart> autostart = std::make_shared<RecordingAutostart>();
    std::shared_ptr<quillbox::test::FakeClock> clock = [] {
        auto fake = std::make_shared<quillbox::test::FakeClock>();
        fake->current = QDateTime::fromSecsSinceEpoch(1'800'000'000);
        return fake;
    }();
    std::chrono::milliseconds pauseCheck = 1h;
    std::unique_ptr<AgentController> controller;
    int notifications = 0;
};

// --- in-process mode ---

TEST_F(AgentControllerTest, WithNothingStoredInitEndsLoadingUnpairedAndIdle) {
    auto& c = make();
    EXPECT_TRUE(c.loading());
    await(c.init());
    EXPECT_FALSE(c.loading());
    EXPECT_FALSE(c.config());
    EXPECT_EQ(c.status(), AgentStatus::idle());
    EXPECT_FALSE(c.runsInBackground());
    EXPECT_EQ(c.defaultServerUrl(), server.url());
    // Exactly one change signal, for the end of loading.
    EXPECT_EQ(notifications, 1);
    // Gives an engine that was started by mistake time to send something before the request list
    // is checked.
    spinFor(100ms);
    EXPECT_TRUE(server.requests().empty());
}

// The window must not stay on its loading screen: it offers pairing in the mode the program
// folder gives, and nothing is overwritten.
TEST_F(AgentControllerTest, AnUnreadableSettingsFileEndsLoadingUnpairedAndReportsTheFault) {
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background mode" : "in-process mode");
        if (background) {
            installServiceStandIn();
        }
        QDir().mkpath(SettingsFiles::defaultDir());
        // Valid JSON, but an array where the settings need an object. That is why a TypeError is
        // expected and not a parse error, and why the same text must still be there at the end.
        writeFile(settings().prefsFile(), "[1, 2]");
        auto& c = make();
        EXPECT_THROW(await(c.init()), TypeError);
        EXPECT_FALSE(c.loading());
        EXPECT_FALSE(c.paired());
        EXPECT_EQ(c.status(), AgentStatus::idle());
        EXPECT_EQ(c.runsInBackground(), background);
        EXPECT_EQ(readFile(settings().prefsFile()), "[1, 2]");
    }
}

TEST_F(AgentControllerTest, APausedPairingStaysPausedUntilResumeWhichSavesAndStartsTheEngine) {
    storePairing({docs}, /*paused=*/true);
    auto& c = make();
    await(c.init());
    EXPECT_EQ(c.status(), AgentStatus::paused());
    // Proving that nothing is sent needs some running time first; a check straight after init()
    // would pass even with an engine about to start.
    spinFor(100ms);
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), 0u);

    await(c.start());
    EXPECT_FALSE(settings().loadConfig()->paused);
    // Must hold before the requests are read: the assertion ends the test here, so front() is not
    // called on an empty list.
    ASSERT_TRUE(spinUntil([&] { return c.status().state == AgentState::online; }));
    const Json beat = server.requests("POST", "/api/agent/heartbeat").front().json();
    EXPECT_EQ(server.requests("POST", "/api/agent/heartbeat").front().header("authorization"),
              "Bearer tok-1");
    EXPECT_EQ(beat["roots"][0]["path"], toUtf8(docs));

    await(c.stop());
    EXPECT_EQ(c.status(), AgentStatus::paused());
    // stop() writes the pause to the settings, so the next start of the program would stay paused
    // as well.
    EXPECT_TRUE(settings().loadConfig()->paused);
}

// The window's own engine ends a pause with an end by itself once the wall clock (here a fake one)
// reaches it, however few of its checks came in between; a pause until resumed never ends.
TEST_F(AgentControllerTest, ATimedPauseInTheWindowsOwnEngineEndsByItselfAtItsEnd) {
    pauseCheck = 20ms;
    storePairing({docs});
    auto& c = make();
    await(c.init());
    ASSERT_TRUE(spinUntil([&] { return c.status().state == AgentState::online; }));

    const QDateTime end = clock->current.addSecs(3600);
    await(c.stop(end));
    EXPECT_EQ(c.status(), AgentStatus::paused());
    EXPECT_EQ(settings().loadConfig()->pausedUntil, end);
    clock->current = end.addSecs(-1);
    spinFor(150ms);
    EXPECT_TRUE(c.config()->paused) << "not before its end";
    const size_t beats = server.count("POST", "/api/agent/heartbeat");

    clock->current = end.addSecs(5 * 3600); // a suspend far past the end
    ASSERT_TRUE(spinUntil([&] { return c.status().state == AgentState::online; }));
    EXPECT_FALSE(settings().loadConfig()->paused);
    EXPECT_FALSE(settings().loadConfig()->pausedUntil);
    EXPECT_GT(server.count("POST", "/api/agent/heartbeat"), beats);

    await(c.stop());
    clock->current = clock->current.addYears(1);
    spinFor(150ms);
    EXPECT_EQ(c.status(), AgentStatus::paused());
    EXPECT_TRUE(settings().loadConfig()->paused);
}

// A pause whose end passed while the window was closed is over when it opens again.
TEST_F(AgentControllerTest, ATimedPauseThatEndedWhileTheWindowWasClosedIsOverAtInit) {
    storePairing({docs}, /*paused=*/true);
    settings().updateConfig(
        [this](AgentConfig& config) { config.pausedUntil = clock->current.addSecs(-60); });
    auto& c = make();
    await(c.init());
    ASSERT_TRUE(spinUntil([&] { return c.status().state == AgentState::online; }));
    EXPECT_FALSE(settings().loadConfig()->paused);
}

// A download the window's own engine runs shows in the controller's transfers while it moves; a
// cancel calls it off, the server is told it failed "Cancelled on the computer", and no part of
// the file stays behind.
TEST_F(AgentControllerTest, ACancelledTransferFailsAtTheServerWithItsReason) {
    const QByteArray source(10000, 'q');
    const Json receive = {{"id", "c1"},
                          {"type", "transfer_receive"},
                          {"payload",
                           {{"transferId", "t-1"},
                            {"totalBytes", source.size()},
                            {"folder", toUtf8(docs)},
                            {"name", "big.bin"}}}};
    Reply idle = Reply::json({{"commands", Json::array()}});
    idle.delay = 30ms;
    server.script("GET", "/api/agent/commands", {Reply::json({{"commands", {receive}}}), idle});
    server.script("POST", "/api/agent/commands/.*/result", {Reply::json(Json::object())});
    server.on("GET", "/api/agent/transfers/t-1/data", [&source](const RecordedRequest& request) {
        const qsizetype offset = std::stoll(request.param("offset"));
        const QByteArray chunk = source.mid(offset, 4096);
        Reply reply = Reply::text(chunk.toStdString(), 200, "application/octet-stream");
        reply.headers.emplace_back("x-chunk-sha256", sha256Hex(chunk).toStdString());
        if (offset > 0) {
            reply.delay = 5s; // held back until the cancel
        }
        return reply;
    });
    storePairing({docs});
    auto& c = make();
    int transferNotices = 0;
    QObject::connect(&c, &AgentController::transfersChanged, [&] { ++transferNotices; });
    await(c.init());
    ASSERT_TRUE(
        spinUntil([&] { return !c.transfers().isEmpty() && c.transfers().front().doneBytes == 4096; }));
    EXPECT_GT(transferNotices, 0);
    EXPECT_EQ(c.transfers().front().name, QStringLiteral("big.bin"));
    EXPECT_EQ(c.transfers().front().state, TransferRecord::State::running);

    EXPECT_TRUE(await(c.cancelTransfer(QStringLiteral("t-1"))));
    ASSERT_TRUE(spinUntil([&] { return !server.requests("POST", "/api/agent/commands/c1/result").empty(); }));
    const Json result = server.requests("POST", "/api/agent/commands/c1/result").front().json();
    EXPECT_EQ(result["ok"], false) << result.dump();
    EXPECT_EQ(result["error"], "Cancelled on the computer") << result.dump();
    EXPECT_FALSE(result.contains("defer")) << result.dump();
    EXPECT_EQ(c.transfers().front().state, TransferRecord::State::cancelled);
    EXPECT_TRUE(QDir(docs).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(await(c.cancelTransfer(QStringLiteral("t-1")))) << "ended already";
}

TEST_F(AgentControllerTest, StartWithRootsButNoTokenShowsUnpairedAndDropsTheConfiguration) {
    storePairing({docs}, false, /*token=*/false);
    auto& c = make();
    await(c.init());
    // A configuration without its token gives the unpaired status, unlike a first start with
    // nothing stored, which gives idle.
    EXPECT_EQ(c.status(), AgentStatus::unpaired());
    EXPECT_FALSE(c.config());
}

TEST_F(AgentControllerTest, AnEngineTheServerRefusesClearsThePairing) {
    // Scripted before init(), because init() itself starts the engine for a pairing that has
    // folders and is not paused.
    server.script("POST", "/api/agent/heartbeat", {Reply::json({{"error", "unknown device"}}, 401)});
    storePairing({docs});
    auto& c = make();
    await(c.init());
    ASSERT_TRUE(spinUntil([&] { return c.status().state == AgentState::unpaired; }));
    EXPECT_FALSE(c.config());
    // Waits again, because the status may change before the configuration and the token have both
    // been removed from the settings.
    EXPECT_TRUE(spinUntil([&] { return !settings().loadConfig() && !settings().readToken(); }));
    // Why stays on screen, and the folders are kept to be offered after the next pairing.
    EXPECT_EQ(c.status().message,
              QStringLiteral("This device was disconnected from Pellomar. Pair it again."));
    EXPECT_EQ(c.previousRoots(), QStringList{docs});
    // Checks the settings as well as the controller, so the folders can be offered after a restart
    // too.
    EXPECT_EQ(LostPairing::roots(settings()), QStringList{docs});
}

TEST_F(AgentControllerTest, SetRootsDropsRepeatsKeepsTheOrderAndResumesAPausedAgent) {
    storePairing({}, /*paused=*/true);
    auto& c = make();
    await(c.init());
    // Drops the signals from init(), so the count below belongs to setRoots() alone.
    notifications = 0;
    // The second docs is dropped and the first keeps its place, so the three entries become docs,
    // usb.
    await(c.setRoots({docs, usb, docs}));
    EXPECT_EQ(settings().loadConfig()->roots, (QStringList{docs, usb}));
    EXPECT_FALSE(settings().loadConfig()->paused);
    // A lower bound, because the engine that resumes reports status changes of its own at times
    // the test does not control.
    EXPECT_GE(notifications, 1);
    EXPECT_TRUE(spinUntil([&] { return c.status().state == AgentState::online; }));
}

TEST_F(AgentControllerTest, DecidingANewDriveRecordsItsSerialAndSharesItOnlyWhenAsked) {
    // Paused, so no engine works on the folders while the decisions are checked.
    storePairing({docs}, /*paused=*/true);
    auto& c = make();
    await(c.init());
    const NewDrive stick{usb, QStringLiteral("AB12-CD34"), QStringLiteral("STICK")};

    // Declining still records the serial, so the drive counts as known, but the shared folders
    // stay as they were.
    await(c.decideNewDrive(stick, false));
    EXPECT_EQ(settings().knownVolumes(), QStringList{stick.serial});
    EXPECT_EQ(c.config()->roots, QStringList{docs});

    // The same drive decided a second time: its serial is not added again, while its folder now
    // joins the list after docs.
    await(c.decideNewDrive(stick, true));
    EXPECT_EQ(settings().knownVolumes(), QStringList{stick.serial}) << "recorded once";
    EXPECT_EQ(settings().loadConfig()->roots, (QStringList{docs, usb}));
}

TEST_F(AgentControllerTest, PairTrimsTheCodeKeepsItsHyphenAndFallsBackToTheTypedName) {
    // The reply has no deviceName, so the typed name must be kept. The dashboard test below sends
    // one and expects it to win.
    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "dev-9"}, {"token", "secret-9"}, {"workspaceName", "Team"}})});
    auto& c = make();
    await(c.init());
    notifications = 0;
    // The outer spaces and the line break must go and the inner hyphen must stay, so the server
    // sees "ABCD-EFGH". The slash added to the address must be gone from the stored one.
    await(c.pair(QStringLiteral("  ABCD-EFGH \n"), QStringLiteral("  My Laptop "),
                 server.url() + QStringLiteral("/")));

    const Json body = server.requests("POST", "/api/agent/pair").front().json();
    EXPECT_EQ(body["code"], "ABCD-EFGH");
    EXPECT_EQ(body["name"], "My Laptop");
    // A machine may yield no hardware key; the request then has to carry an empty string.
    EXPECT_EQ(body["hardwareKey"], Json(toUtf8(await(hardwareKey()).value_or(QString()))));
    ASSERT_TRUE(c.config());
    EXPECT_EQ(c.config()->serverUrl, server.url());
    EXPECT_EQ(c.config()->deviceId, QStringLiteral("dev-9"));
    EXPECT_EQ(c.config()->deviceName, QStringLiteral("My Laptop"));
    EXPECT_EQ(c.config()->workspaceName, QStringLiteral("Team"));
    EXPECT_TRUE(c.config()->roots.isEmpty());
    // The configuration in memory and the one on disk must agree, or a restart would show another
    // pairing.
    EXPECT_EQ(settings().loadConfig(), c.config());
    EXPECT_EQ(settings().readToken(), QStringLiteral("secret-9"));
    EXPECT_EQ(notifications, 1);
    spinFor(100ms);
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), 0u) << "no engine before the first folder";
}

TEST_F(AgentControllerTest, AFailedPairingPropagatesAndLeavesTheConfigurationAsItWas) {
    server.script("POST", "/api/agent/pair", {Reply::json({{"error", "Invalid or expired code"}}, 400)});
    storePairing({}, true);
    auto& c = make();
    await(c.init());
    // Kept for comparison: a refused code must leave the earlier pairing and its token usable.
    const auto before = c.config();
    EXPECT_THROW(await(c.pair(QStringLiteral("WRONG"), QStringLiteral("x"), server.url())), ApiException);
    EXPECT_EQ(c.config(), before);
    EXPECT_EQ(settings().readToken(), QStringLiteral("tok-1"));
}

TEST_F(AgentControllerTest, PairingFromTheDashboardUsesTheDefaultServerAndTheDeviceName) {
    // The returned name "Srv" differs from the computer's own name, which shows that the request
    // carries the default name while the configuration takes the server's.
    server.script(
        "POST", "/api/agent/pair",
        {Reply::json({{"deviceId", "d"}, {"token", "t"}, {"workspaceName", "W"}, {"deviceName", "Srv"}})});
    auto& c = make();
    await(c.init());
    await(c.pairFromDashboard(QStringLiteral("WXYZ2345")));
    EXPECT_EQ(server.requests("POST", "/api/agent/pair").front().json()["name"],
              toUtf8(await(defaultDeviceName())));
    EXPECT_EQ(c.config()->deviceName, QStringLiteral("Srv"));
    EXPECT_EQ(c.config()->serverUrl, server.url());
}

// The window's own engine keeps the copy journal as the background program does: what an earlier
// program left half copied is removed and told at its start, and its own moves to another file
// system note themselves while they run.
TEST_F(AgentControllerTest, TheEngineInTheWindowCleansUpAfterUnfinishedCopiesAndJournalsItsOwn) {
    QTemporaryDir memory(QStringLiteral("/dev/shm/quillbox-test-XXXXXX"));
    if (!memory.isValid()) {
        GTEST_SKIP() << "needs a writable /dev/shm";
    }
    const QString elsewhere = QFileInfo(memory.path()).canonicalFilePath();
    const QString activityDir = base + QStringLiteral("/activity");
    const QString interrupted = docs + QStringLiteral("/copy of a.txt");
    writeFile(docs + QStringLiteral("/a.txt"), "alpha");
    {
        // An earlier program that ended in the middle of a copy.
        CopyJournal earlier(programCopyJournal(activityDir)->file());
        earlier.begin(QStringLiteral("0123456789abcdef"), false, false, docs + QStringLiteral("/a.txt"),
                      interrupted);
        writeFile(docs + QStringLiteral("/") + CopyJournal::partName(QStringLiteral("0123456789abcdef")),
                  "al");
    }
    server.script("POST", "/api/agent/commands/.*/result", {Reply::json(Json::object())});
    const Json move = {{"id", "m1"},
                       {"type", "move"},
                       {"payload",
                        {{"from", toUtf8(docs + QStringLiteral("/a.txt"))},
                         {"to", toUtf8(elsewhere + QStringLiteral("/a.txt"))}}}};
    Reply idle = Reply::json({{"commands", Json::array()}});
    idle.delay = 30ms;
    server.script("GET", "/api/agent/commands", {Reply::json({{"commands", {move}}}), idle});
    QByteArray journalWhileCopying;
    rooted::setCheckpointHook([&](std::string_view point) {
        if (point == "deleting") {
            journalWhileCopying = readFile(programCopyJournal(activityDir)->file());
        }
    });

    storePairing({docs, elsewhere});
    ControllerOptions options;
    options.programFolder = programFolder();
    options.autostart = autostart;
    options.runnerOptions.clock = std::make_shared<quillbox::test::FakeClock>();
    options.runnerOptions.thumbnailCacheDir = base + QStringLiteral("/cache");
    const auto activity = std::make_shared<ActivityLog>(activityDir);
    options.runnerOptions.activity = activity;
    options.runnerOptions.copyJournal = programCopyJournal(activityDir);
    controller = std::make_unique<AgentController>(ConfigStore(secrets, settings()), options);
    await(controller->init());
    const bool copied =
        spinUntil([&] { return !server.requests("POST", "/api/agent/commands/m1/result").empty(); });
    rooted::setCheckpointHook({});
    ASSERT_TRUE(copied);

    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("/") +
                                   CopyJournal::partName(QStringLiteral("0123456789abcdef"))));
    EXPECT_FALSE(QFileInfo::exists(interrupted));
    const std::vector<ActivityRecord> records = readActivity(*activity);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().kind, QStringLiteral("copy"));
    EXPECT_EQ(records.front().target, interrupted);
    EXPECT_TRUE(records.front().message.startsWith(QStringLiteral("The copy was interrupted")))
        << records.front().message.toStdString();

    EXPECT_TRUE(journalWhileCopying.contains("\"deleting\"")) << journalWhileCopying.toStdString();
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/a.txt")), "alpha");
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("/a.txt")));
}

TEST_F(AgentControllerTest, UnpairStopsTheEngineAndForgetsThePairing) {
    storePairing({docs});
    auto& c = make();
    await(c.init());
    ASSERT_TRUE(spinUntil([&] { return c.status().state == AgentState::online; }));
    await(c.unpair());
    EXPECT_FALSE(c.config());
    EXPECT_EQ(c.status(), AgentStatus::idle());
    EXPECT_FALSE(settings().loadConfig());
    EXPECT_FALSE(settings().readToken());
    // Counted after unpair() has returned, so heartbeats sent before it do not matter. An engine
    // that was still alive would have the next 200 ms to raise the number.
    const size_t beats = server.count("POST", "/api/agent/heartbeat");
    spinFor(200ms);
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), beats);
}

TEST_F(AgentControllerTest, UnsharingAndUnpairingTellTheServerBeforeTheTokenGoes) {
    storePairing({docs, usb});
    auto& c = make();
    await(c.init());
    ASSERT_TRUE(spinUntil([&] { return c.status().state == AgentState::online; }));

    // The folder's entries are taken back, then a heartbeat lists what stays shared.
    server.clearRequests();
    EXPECT_TRUE(await(c.removeRoot(docs)));
    EXPECT_EQ(c.takeBackProblem(), QString());
    // (The first full scan may still have been under way; the folder is taken back after it.)
    auto taken = server.requests("POST", "/api/agent/index");
    while (!taken.empty() && !taken.front().json().contains("removedPaths")) {
        taken.erase(taken.begin());
    }
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front().json(), Json({{"entries", Json::array()}, {"removedPaths", {toUtf8(docs)}}}));
    EXPECT_EQ(taken.front().headers.find("authorization")->second, "Bearer tok-1");
    for (const auto& later : taken) {
        EXPECT_FALSE(later.body.find(toUtf8(docs) + "/") != std::string::npos) << later.body;
    }
    bool listedTheRest = false;
    for (const auto& beat : server.requests("POST", "/api/agent/heartbeat")) {
        const Json roots = beat.json().at("roots");
        listedTheRest = listedTheRest || (roots.size() == 1 && roots.at(0).at("path") == toUtf8(usb));
    }
    EXPECT_TRUE(listedTheRest);

    // A server that cannot be told holds nothing up, and the user hears of it.
    server.script("POST", "/api/agent/index", {Reply::json({{"error", "down"}}, 503)});
    server.clearRequests();
    await(c.unpair());
    EXPECT_FALSE(c.config());
    EXPECT_FALSE(settings().readToken());
    EXPECT_TRUE(c.takeBackProblem().startsWith(
        QStringLiteral("The server could not be told that this device's folders are no longer shared: ")))
        << c.takeBackProblem().toStdString();
    const auto asked = server.requests("POST", "/api/agent/index");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().json().at("removedPaths"), Json({toUtf8(usb)}));
}

// --- background mode ---

TEST_F(AgentControllerTest, BackgroundModeInstallsStartsAndShowsStartingWhileTheProgramIsNotRunning) {
    installServiceStandIn();
    storePairing({docs});
    auto& c = make();
    await(c.init());
    EXPECT_TRUE(c.runsInBackground());
    EXPECT_EQ(autostart->registered, QStringList{BackgroundSupervisor::serviceExe(programFolder())});
    ASSERT_TRUE(spinUntil([&] { return starts() == 1; }));
    EXPECT_EQ(c.status().state, AgentState::starting);
    EXPECT_EQ(c.status().message, QStringLiteral("Starting Pellomar in the background…"));

    // The stand-in ends at once, so every poll finds the program missing; starts are paced.
    struct Step {
        int secondsLater;
        int startsAfter;
    };
    for (const Step step : {Step{5, 1}, Step{5, 1}, Step{1, 2}, Step{10, 2}, Step{1, 3}}) {
        clock->current = clock->current.addSecs(step.secondsLater);
        await(c.pollService());
        spinFor(150ms);
        EXPECT_EQ(starts(), step.startsAfter) << "after " << step.secondsLater << " s more";
        EXPECT_EQ(c.status().state, AgentState::starting);
    }
    EXPECT_EQ(server.count("POST", "/api/agent/heartbeat"), 0u) << "never runs the engine itself";
}

TEST_F(AgentControllerTest, BackgroundModeShowsTheStatusFileWhileTheProgramRunsAndKeepsTheCounters) {
    installServiceStandIn();
    storePairing({docs});
    auto& c = make();
    AgentStatus running{
        AgentState::online, QStringLiteral("Connected"), QStringLiteral("2026-12-14T08:00:00Z"), 7, 42, {}};
    const ServiceSnapshot snapshot{running, {NewDrive{usb, QStringLiteral("S1"), QStringLiteral("USB")}}};
    QFile status(settings().statusFile());
    // The controller takes the background program as running while this named mutex is held.
    // Inside the guard the test plays that program; the poll after it finds the mutex free.
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] {
        await(c.init());
        EXPECT_EQ(starts(), 0) << "already running";
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        status.write(QByteArray::fromStdString(snapshot.toJson().dump()));
        status.close();
        await(c.pollService());
        EXPECT_EQ(c.status(), running);
        EXPECT_EQ(c.newDrives(), snapshot.newDrives);

        ASSERT_TRUE(status.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Cut off in the middle of a string, as a reader may find the file while it is being
        // written. The last good status has to stay.
        status.write("{\"state\": \"onl");
        status.close();
        await(c.pollService());
        EXPECT_EQ(c.status(), running) << "a half-written file changes nothing";
    });
    // The mutex is free now, so the status returns to starting. The counters 7 and 42 are carried
    // over, but the offered drives go, since nothing is there to handle them.
    await(c.pollService());
    EXPECT_EQ(c.status().state, AgentState::starting);
    EXPECT_EQ(c.status().commandsRun, 7);
    EXPECT_EQ(c.status().indexed, 42);
    EXPECT_TRUE(c.newDrives().isEmpty());
}

TEST_F(AgentControllerTest, BackgroundModeFollowsTheSettingsAndDropsThePairingWhenTheyLoseIt) {
    installServiceStandIn();
    storePairing({docs});
    auto& c = make();
    await(c.init());
    await(c.stop());
    EXPECT_TRUE(settings().loadConfig()->paused) << "pause only writes the settings";
    // Writes the roots straight to the settings, as another program would, so the controller can
    // learn of them only by polling.
    settings().update(Json{{"qb.roots", Json::array({toUtf8(docs), toUtf8(usb)})}});
    await(c.pollService());
    EXPECT_EQ(c.config()->roots, (QStringList{docs, usb}));

    // No status with a reason was written, so the end of the pairing shows as idle and not as
    // unpaired.
    settings().clearPairing();
    await(c.pollService());
    EXPECT_FALSE(c.config());
    EXPECT_EQ(c.status(), AgentStatus::idle());
}

TEST_F(AgentControllerTest, BackgroundUnpairRemovesTheRegistrationAndLaterPollsChangeNothing) {
    installServiceStandIn();
    storePairing({docs});
    auto& c = make();
    await(c.init());
    await(c.unpair());
    EXPECT_EQ(autostart->unregistered, 1);
    EXPECT_FALSE(c.config());
    EXPECT_FALSE(settings().loadConfig());
    notifications = 0;
    clock->current = clock->current.addSecs(60);
    await(c.pollService());
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(c.status(), AgentStatus::idle());
}

// The background program ended the pairing because the server refused the device: its last status
// says why, and it kept the folders. A pairing removed on purpose elsewhere gives no reason.
TEST_F(AgentControllerTest, BackgroundModeShowsWhyTheServerEndedThePairing) {
    installServiceStandIn();
    storePairing({docs, usb});
    auto& c = make();
    await(c.init());
    // Plays the background program's last act by leaving a final status in the file. The mutex is
    // not held, so to the controller the program is no longer running.
    const auto serviceEnds = [&](const AgentStatus& last) {
        writeFile(settings().statusFile(),
                  QByteArray::fromStdString(ServiceSnapshot{last, {}}.toJson().dump()));
    };
    serviceEnds(AgentStatus{AgentState::unpaired,
                            QStringLiteral("This device was disconnected from Pellomar. Pair it again.")});
    LostPairing::remember(settings(), {docs, usb});
    // The status and the folders are written before the pairing is cleared, so the poll that finds
    // it gone can pick up both.
    settings().clearPairing();
    await(c.pollService());
    EXPECT_FALSE(c.config());
    EXPECT_EQ(c.status().state, AgentState::unpaired);
    EXPECT_EQ(c.status().message,
              QStringLiteral("This device was disconnected from Pellomar. Pair it again."));
    EXPECT_EQ(c.previousRoots(), (QStringList{docs, usb}));

    // A window opened later says the same.
    controller.reset();
    // The first controller is gone, so the message can come only from what was left on disk.
    auto& later = make();
    await(later.init());
    EXPECT_EQ(later.status().message,
              QStringLiteral("This device was disconnected from Pellomar. Pair it again."));

    // Unpaired on purpose (by the command line): the background program's last word has no reason.
    controller.reset();
    storePairing({docs});
    auto& again = make();
    await(again.init());
    // The same unpaired state as above, but without a reason, so the controller shows idle.
    serviceEnds(AgentStatus::unpaired());
    settings().clearPairing();
    await(again.pollService());
    EXPECT_EQ(again.status(), AgentStatus::idle());
}

// Quit from the tray: the window does not start the background program again by itself, and
// says why; Resume does.
TEST_F(AgentControllerTest, ABackgroundProgramQuitFromTheTrayStaysQuitUntilResume) {
    installServiceStandIn();
    storePairing({docs});
    auto& c = make();
    await(c.init());
    ASSERT_TRUE(spinUntil([&] { return starts() == 1; }));
    BackgroundHold::set();
    clock->current = clock->current.addSecs(60);
    await(c.pollService());
    spinFor(150ms);
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(c.held());
    EXPECT_EQ(c.status().state, AgentState::stopped);
    EXPECT_EQ(c.status().message,
              QStringLiteral("Pellomar was quit from its tray menu. Resume starts it again."));

    await(c.start());
    EXPECT_FALSE(BackgroundHold::isSet());
    EXPECT_FALSE(c.held());
    EXPECT_TRUE(spinUntil([&] { return starts() == 2; }));
}

// Another program (here the real quillbox_cli) pairs, pauses and unpairs while the window is open:
// the window follows the settings file at once, without a restart.
TEST_F(AgentControllerTest, TheWindowFollowsWhatAnotherProgramDoes) {
    installServiceStandIn();
    // The command-line program beside a stand-in of its own background program.
    const QString cliFolder = base + QStringLiteral("/cli");
    QDir().mkpath(cliFolder);
    const QString cli = cliFolder + QStringLiteral("/quillbox_cli");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLBOX_CLI_PROGRAM), cli));
    // The command-line program looks for its background program too. This copy of the script still
    // writes to the same starts file.
    ASSERT_TRUE(QFile::copy(BackgroundSupervisor::serviceExe(programFolder()),
                            BackgroundSupervisor::serviceExe(cliFolder)));
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The child inherits this process's environment, and with it the isolated folders and the
        // scripted server's address.
        process.start(cli, arguments);
        // The window's controller keeps running while the other program works.
        EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60s));
        EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
    };
    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "dev-7"}, {"token", "tok-7"}, {"workspaceName", "Family"}})});

    // As in the program: read once a second (the settings folder is not there yet to be watched),
    // and soon after the settings file changes.
    auto& c = make(1s, 100ms);
    await(c.init());
    EXPECT_FALSE(c.config());
    run({QStringLiteral("pair"), QStringLiteral("ABCD-EFGH"), QStringLiteral("--name"),
         QStringLiteral("Desk")});
    // An assertion and not an expectation, because the lines below read through the optional
    // configuration.
    ASSERT_TRUE(spinUntil([&] { return c.config().has_value(); })) << "paired elsewhere";
    EXPECT_EQ(c.config()->deviceName, QStringLiteral("Desk"));
    EXPECT_EQ(c.config()->workspaceName, QStringLiteral("Family"));

    run({QStringLiteral("share"), docs});
    // The configuration is tested first in each condition, since it may be empty while the
    // settings are being read again.
    ASSERT_TRUE(spinUntil([&] { return c.config() && c.config()->roots == QStringList{docs}; }));
    run({QStringLiteral("pause")});
    ASSERT_TRUE(spinUntil([&] { return c.config() && c.config()->paused; }));
    run({QStringLiteral("unpair")});
    ASSERT_TRUE(spinUntil([&] { return !c.config(); }));
    EXPECT_EQ(c.status(), AgentStatus::idle()) << "unpaired on purpose: no reason to show";
}

TEST_F(AgentControllerTest, ABackgroundProgramThatCannotStartShowsOfflineWithTheReason) {
    QFile notExecutable(BackgroundSupervisor::serviceExe(programFolder()));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.close();
    storePairing({docs});
    auto& c = make();
    await(c.init());
    // The poll right after the failed start shows "starting" again; the failure is what it replaced.
    bool sawOffline = false;
    QObject::connect(&c, &AgentController::changed, [&] {
        sawOffline =
            sawOffline ||
            (c.status().state == AgentState::offline &&
             c.status().message->startsWith(QStringLiteral("Couldn't start Pellomar in the background: ")));
    });
    clock->current = clock->current.addSecs(11);
    await(c.pollService());
    EXPECT_TRUE(sawOffline);
}

} // namespace
