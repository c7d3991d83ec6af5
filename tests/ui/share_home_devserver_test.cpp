// The window's one-tap share of the home folder against pellomar_devserver: the agent's own files
// and the user's keys stay out of the index and out of reach of the server's commands.
#include "agent_controller.h"
#include "devserver/devserver_fixture.h"
#include "settings/linux/user_protection.h"
#include "settings/settings_files.h"
#include "ui/support/quick_harness.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/fake_autostart.h"
#include "support/fake_secret_store.h"
#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class ShareHomeTest : public pellomar::devserver::test::DevServerTest {
protected:
    void SetUp() override {
        DevServerTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        base = QFileInfo(temp.path()).canonicalFilePath();
        home = base + QStringLiteral("/home/me");
        // The desktop's default layout: every XDG folder but the runtime one inside the home.
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
        env.set("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
        env.set("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
        env.set("XDG_STATE_HOME", home + QStringLiteral("/.local/state"));
        env.set("XDG_RUNTIME_DIR", base + QStringLiteral("/run"));
        env.set("PELLOMAR_SERVER_URL", QString::fromStdString(url()));
        env.set("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + base + QStringLiteral("/no-bus"));
        QDir().mkpath(base + QStringLiteral("/run"));
        writeFile(home + QStringLiteral("/.ssh/id_ed25519"), "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        writeFile(home + QStringLiteral("/Documents/plan.md"), "# plan\n");
    }

    void TearDown() override {
        ui.close();
        if (controller) {
            if (controller->config()) {
                await(controller->stop());
            }
            controller->dispose();
            controller.reset();
        }
        spinFor(
            std::chrono::milliseconds(300)); // the stopped engine's connections are deleted on the event loop
        DevServerTest::TearDown();
    }

    Json indexEntries() const {
        return adminCall("GET", "/api/admin/devices/" + device + "/index").at("entries");
    }

    QTemporaryDir temp;
    QString base, home;
    std::string device;
    ScopedEnvironment env;
    std::unique_ptr<AgentController> controller;
    QuickHarness ui;
};

TEST_F(ShareHomeTest, TheOneTapHomeShareKeepsTheUserKeyAndSshKeysFromTheServer) {
    ControllerOptions options;
    options.programFolder = base + QStringLiteral("/app"); // no background program: in-process
    options.autostart = std::make_shared<RecordingAutostart>();
    controller = std::make_unique<AgentController>(
        ConfigStore(std::make_shared<FakeSecretStore>(), SettingsFiles(SettingsFiles::defaultDir())),
        options);
    await(controller->init());
    await(controller->pair(QString::fromStdString(newPairingCode()), QStringLiteral("Window box"),
                           QString::fromStdString(url())));
    device = adminCall("GET", "/api/admin/devices").at("devices").at(0).at("id").get<std::string>();
    // The token is protected under the user key, which the pairing made in the data folder.
    const QString userKey = ProtectionScope::current().userKeyFile;
    ASSERT_TRUE(QFileInfo::exists(userKey));
    ASSERT_TRUE(userKey.startsWith(home + QLatin1Char('/')));

    ASSERT_TRUE(ui.loadWindow(QStringLiteral("qrc:/quillbox/qml/Main.qml"),
                              {{QStringLiteral("controller"), QVariant::fromValue(controller.get())}}));
    ASSERT_TRUE(ui.click(QStringLiteral("connectButton"))); // the paired device's home screen
    ASSERT_TRUE(spinUntil([&] { return ui.find(QStringLiteral("chip:") + home) != nullptr; }));
    ASSERT_TRUE(ui.click(QStringLiteral("chip:") + home));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("shareDialog")));
    QObject* dialog = ui.find(QStringLiteral("shareDialog"));
    ASSERT_NE(dialog, nullptr);
    const QString asked = dialog->property("text").toString();
    EXPECT_TRUE(asked.contains(QStringLiteral(".ssh (SSH keys)"))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral(".local/share/com.quillbox (Pellomar's own files)")))
        << asked.toStdString();
    ASSERT_TRUE(ui.click(QStringLiteral("confirmShareButton")));
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const Json& entry : indexEntries()) {
                if (entry.at("path") == toUtf8(home + QStringLiteral("/Documents/plan.md"))) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30)))
        << "the home folder's index never reached the server: "
        << controller->config()->roots.join(QLatin1Char(',')).toStdString() << " "
        << toUtf8(controller->status().message.value_or(QString())) << " " << indexEntries().dump();

    for (const QString& path : {userKey, home + QStringLiteral("/.ssh/id_ed25519")}) {
        const Json download = adminCall("POST", "/api/admin/devices/" + device + "/downloads",
                                        {{"path", toUtf8(path)}, {"totalBytes", 16}}, 201);
        // The engine runs on this thread: the command's outcome is polled, never waited for.
        const std::string command =
            "/api/admin/commands/" + download.at("command").at("id").get<std::string>();
        Json sent;
        ASSERT_TRUE(spinUntil(
            [&] {
                sent = adminCall("GET", command);
                return sent.at("finishedAt").is_string();
            },
            std::chrono::seconds(30)))
            << sent.dump();
        EXPECT_EQ(sent.at("state"), "failed") << sent.dump();
        EXPECT_EQ(sent.value("error", Json()).dump(),
                  Json(toUtf8(QStringLiteral("Protected path: ") + path)).dump())
            << sent.dump();
    }
    const std::string names = indexEntries().dump();
    EXPECT_EQ(names.find("user.key"), std::string::npos);
    EXPECT_EQ(names.find("id_ed25519"), std::string::npos);
    EXPECT_EQ(names.find("com.quillbox"), std::string::npos);
    EXPECT_NE(names.find("plan.md"), std::string::npos);
}

} // namespace
