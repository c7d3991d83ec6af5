// "quillbox_cli proxy", "network" and "limit": what they understand, what they keep (a
// proxy's password in the secret store only, never printed), and what "status" then says.
#include "cli/cli_commands.h"
#include "cli/cli_network.h"

#include "agent_controller.h"
#include "platform/background_supervisor.h"
#include "settings/network_settings.h"
#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_autostart.h"
#include "support/fake_secret_store.h"
#include "support/printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

TEST(ParseNetworkArguments, UnderstandsTheNetworkCommandsAndRefusesTheRest) {
    struct Case {
        QStringList arguments;
        CliCommand::Kind kind;
        QString argument;
    };
    for (const Case& c : {Case{{"proxy"}, CliCommand::Kind::proxy, {}},
                          Case{{"proxy", "system"}, CliCommand::Kind::proxy, "system"},
                          Case{{"proxy", "none"}, CliCommand::Kind::proxy, "none"},
                          Case{{"proxy", "set", "socks5://127.0.0.1:1080"},
                               CliCommand::Kind::proxy,
                               "socks5://127.0.0.1:1080"},
                          Case{{"network"}, CliCommand::Kind::network, {}},
                          Case{{"network", "--metered", "allow"}, CliCommand::Kind::network, "allow"},
                          Case{{"network", "--metered", "wait"}, CliCommand::Kind::network, "wait"},
                          Case{{"limit"}, CliCommand::Kind::limit, {}},
                          Case{{"limit", "--up", "500", "--down", "0"}, CliCommand::Kind::limit, {}}}) {
        const auto parsed = parseCliArguments(c.arguments);
        ASSERT_TRUE(std::holds_alternative<CliCommand>(parsed)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(std::get<CliCommand>(parsed).kind, c.kind);
        EXPECT_EQ(std::get<CliCommand>(parsed).argument, c.argument);
    }
    for (const QStringList& wrong :
         {QStringList{"proxy", "set"}, QStringList{"proxy", "set", "ftp://x:1"}, QStringList{"proxy", "auto"},
          QStringList{"proxy", "none", "extra"}, QStringList{"network", "--metered"},
          QStringList{"network", "--metered", "yes"}}) {
        const auto parsed = parseCliArguments(wrong);
        ASSERT_TRUE(std::holds_alternative<CliUsageError>(parsed)) << wrong.join(' ').toStdString();
        EXPECT_TRUE(
            std::get<CliUsageError>(parsed).message.contains(QStringLiteral(" --help\" for its usage.")));
    }
    EXPECT_TRUE(cliHelp(QStringLiteral("proxy")).startsWith(QStringLiteral("Usage: quillbox_cli proxy")));
    EXPECT_TRUE(cliHelp(QStringLiteral("network")).startsWith(QStringLiteral("Usage: quillbox_cli network")));
    const auto limit = std::get<CliCommand>(parseCliArguments({"limit", "--down", "1200", "--up", "300"}));
    EXPECT_EQ(limit.up, 300);
    EXPECT_EQ(limit.down, 1200);
}

class CliNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        base = QFileInfo(temp.path()).canonicalFilePath();
        env.isolateUserFolders(base + QStringLiteral("/user"));
        QDir().mkpath(base + QStringLiteral("/app"));
        QFile script(BackgroundSupervisor::serviceExe(base + QStringLiteral("/app")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }

    int run(const QStringList& arguments) {
        out.clear();
        err.clear();
        ControllerOptions options;
        options.programFolder = base + QStringLiteral("/app");
        options.autostart = std::make_shared<RecordingAutostart>();
        options.pollInterval = std::chrono::hours(1);
        options.initEndsQuit = false;
        AgentController controller(ConfigStore(secrets, settings()), options);
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        const int code = await(runCliCommand(controller, std::get<CliCommand>(parseCliArguments(arguments)),
                                             outStream, errStream));
        controller.dispose();
        return code;
    }
    SettingsFiles settings() const { return SettingsFiles(SettingsFiles::defaultDir()); }
    QByteArray settingsText() const {
        QFile file(settings().prefsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir temp;
    QString base;
    ScopedEnvironment env;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    QString out, err;
};

TEST_F(CliNetworkTest, AProxyIsChosenBeforePairingWithItsPasswordInTheSecretStoreOnly) {
    EXPECT_EQ(run({"proxy"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Proxy: the system's proxy\n"));

    EXPECT_EQ(run({"proxy", "set", "http://ann:open-sesame@proxy.example:3128"}), cli_exit::ok)
        << err.toStdString();
    EXPECT_EQ(out, QStringLiteral("Proxy: http://ann@proxy.example:3128\n"));
    EXPECT_EQ(secrets->value, QStringLiteral("open-sesame"));
    EXPECT_FALSE(settingsText().contains("open-sesame"));

    // A store that refuses: the choice stays as it was, and the password is not kept anywhere.
    secrets->writeFailure = std::make_exception_ptr(SecretStoreError(QStringLiteral("The store is locked")));
    EXPECT_EQ(run({"proxy", "set", "socks5://bo:other-secret@127.0.0.1:1080"}), cli_exit::failed);
    EXPECT_TRUE(err.startsWith(QStringLiteral("Could not keep the proxy's password: The store is locked.")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("other-secret")));
    EXPECT_FALSE(settingsText().contains("other-secret"));
    EXPECT_EQ(proxyUrlText(readProxySettings(settings())), QStringLiteral("http://ann@proxy.example:3128"));

    // One without a password leaves none behind.
    secrets->writeFailure = nullptr;
    EXPECT_EQ(run({"proxy", "set", "socks5://127.0.0.1:1080"}), cli_exit::ok);
    EXPECT_EQ(secrets->value, std::nullopt);
    EXPECT_EQ(run({"proxy", "none"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Proxy: no proxy\n"));
}

TEST_F(CliNetworkTest, TheMeteredRuleAndTheLimitsAreKeptAndShownInTheStatus) {
    EXPECT_EQ(run({"network"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Transfers wait while the connection is metered.\n"));
    EXPECT_EQ(run({"network", "--metered", "allow"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Metered connections are used for transfers.\n"));
    EXPECT_TRUE(meteredTransfersAllowed(settings()));

    settings().saveConfig(AgentConfig{QStringLiteral("https://pellomar.example"),
                                      QStringLiteral("dev-1"),
                                      QStringLiteral("Laptop"),
                                      QStringLiteral("Home"),
                                      {}});
    settings().writeToken(QStringLiteral("tok-1"));
    EXPECT_EQ(run({"status"}), cli_exit::ok) << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Proxy:         the system's proxy\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Metered:       Metered connections are used for transfers\n")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Limits:        up no limit, down no limit\n")))
        << out.toStdString();
    EXPECT_EQ(run({"network", "--metered", "wait"}), cli_exit::ok);
    EXPECT_FALSE(meteredTransfersAllowed(settings()));

    // Limits: each one given changes, the other stays.
    EXPECT_EQ(run({"limit", "--up", "500"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Transfer limits: up 500 kB/s, down no limit.\n"));
    EXPECT_EQ(run({"limit", "--down", "2000"}), cli_exit::ok);
    EXPECT_EQ(readTransferCaps(settings()), (TransferCaps{500, 2000}));
    EXPECT_EQ(run({"limit", "--up", "0"}), cli_exit::ok);
    EXPECT_EQ(out, QStringLiteral("Transfer limits: up no limit, down 2000 kB/s.\n"));
}

} // namespace
