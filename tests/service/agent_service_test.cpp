// The background program's work in this process, for what a real process cannot be shown: the
// drives it offers. The engine's part is covered with the real program in main_test.cpp.
#include "service/agent_service.h"

#include "platform/background_supervisor.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;

namespace {

class AgentServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    // Each call builds a new object over the same folder, so what a test reads comes from disk.
    // The folder itself is not created here, which the test without a pairing relies on.
    SettingsFiles settings() const { return SettingsFiles(temp.filePath(QStringLiteral("settings"))); }

    // Paired and paused: no engine runs, so nothing needs a server.
    void pairPaused(const QStringList& roots) {
        AgentConfig config;
        config.serverUrl = QStringLiteral("https://pellomar.example");
        config.deviceId = QStringLiteral("dev-1");
        config.roots = roots;
        config.paused = true;
        settings().saveConfig(config);
        settings().writeToken(QStringLiteral("tok"));
    }

    std::unique_ptr<AgentService> makeService(AgentServiceOptions options = {}) {
        options.driveCheckInterval = 50ms;
        options.findNewDrives = [this](const QStringList& known, const QStringList& roots) {
            asked.emplace_back(known, roots);
            return plugged;
        };
        auto service = std::make_unique<AgentService>(settings(), options);
        QObject::connect(service.get(), &AgentService::finished, [this](int code) { exitCode = code; });
        return service;
    }

    std::optional<ServiceSnapshot> statusFile() const {
        // The supervisor serves only as a reader of the status file here, so the program path need
        // not exist.
        return BackgroundSupervisor(settings(), QStringLiteral("/nowhere/quillbox_service")).readStatus();
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
    QList<NewDrive> plugged;
    std::vector<std::pair<QStringList, QStringList>> asked;
    // Empty until the service emits finished, so an empty value also shows that it is still
    // running.
    std::optional<int> exitCode;
};

// The settings check compares the end with the wall clock each time, so a clock that jumps past
// it (a suspend) ends the pause at the next check, and one that has not reached it keeps it.
TEST_F(AgentServiceTest, ATimedPauseEndsWhenTheClockReachesItsEnd) {
    pairPaused({});
    const QDateTime end = QDateTime::fromString(QStringLiteral("2027-01-04T14:30:00Z"), Qt::ISODate);
    AgentConfig config = *settings().loadConfig();
    config.pausedUntil = end;
    settings().saveConfig(config);

    const auto clock = std::make_shared<FakeClock>();
    clock->current = end.addSecs(-1);
    AgentServiceOptions options;
    options.settingsCheckInterval = 20ms;
    options.clock = clock;
    auto service = makeService(options);
    service->start();
    ASSERT_TRUE(statusFile());
    EXPECT_EQ(statusFile()->status, AgentStatus::paused());
    spinFor(100ms); // several checks before the end
    EXPECT_TRUE(settings().loadConfig()->paused);
    EXPECT_EQ(settings().loadConfig()->pausedUntil, end);

    clock->current = end.addSecs(2 * 3600); // woke long after the end
    ASSERT_TRUE(spinUntil([&] { return !settings().loadConfig()->paused; }));
    EXPECT_FALSE(settings().loadConfig()->pausedUntil);
    ASSERT_TRUE(spinUntil([&] { return statusFile() && statusFile()->status == AgentStatus::idle(); }));
    EXPECT_FALSE(exitCode);
}

// The engines' transfers reach the status file (their progress no more often than a count's), and
// a cancel the window asks for reaches the transfer.
TEST_F(AgentServiceTest, TheStatusFileCarriesTheTransfersWhichTheWindowMayCancel) {
    pairPaused({});
    AgentServiceOptions options;
    options.runnerOptions.transfers = TransferBoard::create();
    auto service = makeService(options);
    service->start();
    ASSERT_TRUE(statusFile());
    EXPECT_TRUE(statusFile()->transfers.isEmpty());

    auto ticket = service->transfers()->begin(QStringLiteral("t-1"), QStringLiteral("film.mkv"),
                                              TransferRecord::Direction::received, 1000);
    EXPECT_EQ(service->transfers(), options.runnerOptions.transfers);
    ASSERT_TRUE(spinUntil([&] { return statusFile() && statusFile()->transfers.size() == 1; }));
    EXPECT_EQ(statusFile()->transfers.front().name, QStringLiteral("film.mkv"));
    bool called = false;
    ticket->onCancel([&] { called = true; });
    EXPECT_FALSE(service->cancelTransfer(QStringLiteral("t-2")));
    EXPECT_TRUE(service->cancelTransfer(QStringLiteral("t-1")));
    EXPECT_TRUE(called);
    ticket->failed(QStringLiteral("Cancelled on the computer"));
    ASSERT_TRUE(spinUntil([&] {
        return statusFile() && statusFile()->transfers.front().state == TransferRecord::State::cancelled;
    }));
}

TEST_F(AgentServiceTest, TheStatusFileFollowsThePluggedInDrives) {
    pairPaused({QStringLiteral("/home/me/Docs")});
    const NewDrive usb{QStringLiteral("/media/me/USB"), QStringLiteral("1234-ABCD"),
                       QStringLiteral("KINGSTON")};
    const NewDrive camera{QStringLiteral("/media/me/CAM"), QStringLiteral("5E6F-7A8B"),
                          QStringLiteral("CAM")};
    plugged = {usb};
    auto service = makeService();
    service->start();

    // No event loop has run since start(), so the first look at the drives and the first status
    // file must both happen inside start().
    ASSERT_TRUE(statusFile());
    EXPECT_EQ(*statusFile(), (ServiceSnapshot{AgentStatus::paused(), {usb}}));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().second, QStringList{QStringLiteral("/home/me/Docs")});

    // Nothing announces the change: the timed look has to find it, so the test waits for the file.
    plugged = {usb, camera};
    ASSERT_TRUE(spinUntil([&] { return statusFile() && statusFile()->newDrives.size() == 2; }));
    plugged = {camera};
    ASSERT_TRUE(
        spinUntil([&] { return statusFile() && statusFile()->newDrives == QList<NewDrive>{camera}; }));

    // The window records a decision: the finder hears of it at the next look.
    settings().addKnownVolumes({usb.serial});
    // `asked` was checked not to be empty above, which is what makes back() valid here.
    ASSERT_TRUE(spinUntil([&] { return asked.back().first == QStringList{usb.serial}; }));
    EXPECT_FALSE(exitCode);

    // The file is one compact JSON object.
    QFile file(settings().statusFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are compared, so the order of the keys counts too: state first, then message.
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.startsWith("{\"state\":\"stopped\",\"message\":\"Paused\","));
}

// A rewrite of the settings file alone is one complete change and is read at once; once the token
// file has changed too, the read waits the whole settle, since a pairing writes the token first and
// the settings after it.
TEST_F(AgentServiceTest, ASettingsChangeIsReadAtOnceUnlessTheTokenChangedToo) {
    pairPaused({QStringLiteral("/home/me/Docs")});
    AgentServiceOptions options;
    options.settingsCheckInterval = 1h;
    options.settingsSettle = 1h;
    options.settingsFileSettle = 1ms;
    auto service = makeService(options);
    service->start();
    ASSERT_TRUE(service->config());

    AgentConfig config = *service->config();
    config.roots = {QStringLiteral("/home/me/Music")};
    settings().saveConfig(config);
    EXPECT_TRUE(spinUntil([&] { return service->config() && service->config()->roots == config.roots; }));

    settings().writeToken(QStringLiteral("another"));
    config.roots = {QStringLiteral("/home/me/Video")};
    settings().saveConfig(config);
    spinFor(300ms);
    ASSERT_TRUE(service->config());
    EXPECT_EQ(service->config()->roots, QStringList{QStringLiteral("/home/me/Music")});
    EXPECT_FALSE(exitCode);
}

TEST_F(AgentServiceTest, WithoutAPairingItEndsAtOnceAndMakesNoSettingsFolder) {
    auto service = makeService();
    service->start();
    ASSERT_TRUE(spinUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(settings().dir()));
    EXPECT_TRUE(asked.empty()) << "no drives looked for";
}

// Settings damaged under a running program: it ends saying so (status file, and so the tray and
// the front ends), and the damaged file is kept beside the new one.
TEST_F(AgentServiceTest, DamagedSettingsAreSetAsideAndSaidInTheStatus) {
    pairPaused({QStringLiteral("/home/me/Docs")});
    auto service = makeService();
    service->start();
    ASSERT_TRUE(service->config());

    const QByteArray truncated = R"({"qb.serverUrl":"https://pellomar.example","qb.devi)";
    {
        QFile file(settings().prefsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(truncated);
    }
    ASSERT_TRUE(spinUntil([&] { return exitCode.has_value(); }, 10s));
    EXPECT_EQ(*exitCode, 0);
    const QStringList aside = QDir(settings().dir()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = QDir(settings().dir()).filePath(aside[0]);
    const QString said = QStringLiteral("The settings file was damaged and was set aside as ") + asidePath +
                         QStringLiteral("; pair again");
    ASSERT_TRUE(statusFile());
    EXPECT_EQ(statusFile()->status, (AgentStatus{AgentState::unpaired, said}));
    EXPECT_EQ(service->status().message, said);
    QFile kept(asidePath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), truncated);
}

} // namespace
