// The background program built in this process over a temporary settings folder: it starts,
// publishes its status and ends cleanly, and ends at once when there is no pairing.
#include "service/service_program.h"

#include "platform/background_supervisor.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class ServiceProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
    }

    QString settingsDir() const { return temp.filePath(QStringLiteral("settings")); }

    std::optional<ServiceSnapshot> statusFile() const {
        return BackgroundSupervisor(SettingsFiles(settingsDir()), QStringLiteral("/nowhere/quillbox_service"))
            .readStatus();
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
};

TEST_F(ServiceProgramTest, WithoutAPairingItRunsToItsEndAtOnce) {
    ServiceProgram program(ServiceProgramOptions{.settingsDir = settingsDir(), .display = false});
    EXPECT_EQ(program.run(), 0);
}

TEST_F(ServiceProgramTest, PairedItPublishesItsStatusAndStopsCleanlyWhenAsked) {
    // Paired and paused: no engine runs, so nothing needs a server.
    AgentConfig config;
    config.serverUrl = QStringLiteral("https://pellomar.example");
    config.deviceId = QStringLiteral("dev-1");
    config.paused = true;
    SettingsFiles(settingsDir()).saveConfig(config);
    SettingsFiles(settingsDir()).writeToken(QStringLiteral("tok"));

    ServiceProgram program(ServiceProgramOptions{.settingsDir = settingsDir(), .display = false});
    std::optional<int> exitCode;
    QObject::connect(&program.service(), &AgentService::finished, [&exitCode](int code) { exitCode = code; });
    program.start();
    ASSERT_TRUE(spinUntil([&] { return statusFile().has_value(); }));
    EXPECT_EQ(statusFile()->status.state, AgentState::stopped);
    EXPECT_EQ(statusFile()->status.message, QStringLiteral("Paused"));
    EXPECT_FALSE(exitCode);

    program.service().shutdown(QStringLiteral("asked by the test"));
    ASSERT_TRUE(spinUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 0);
}

} // namespace
