#include "ui/support/controller_fixture.h"

#include "support/event_loop.h"
#include "support/fake_autostart.h"
#include "support/fake_clock.h"

#include "settings/named_mutex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillbox::test {

using namespace std::chrono_literals;

void ControllerFixture::SetUp() {
    ASSERT_TRUE(temp.isValid());
    // The canonical path has its symbolic links resolved, so paths built from it match paths that
    // other code has resolved.
    base = QFileInfo(temp.path()).canonicalFilePath();
    env.isolateUserFolders(base + QStringLiteral("/user"));
    env.set("PELLOMAR_SERVER_URL", server.url());
    // Read after isolateUserFolders(), because the home path comes from the environment.
    home = QDir::homePath();
    docs = base + QStringLiteral("/docs");
    QDir().mkpath(docs);
    QDir().mkpath(base + QStringLiteral("/app"));
    server.script("POST", "/api/agent/heartbeat", {Reply::json(Json::object())});
    server.script("POST", "/api/agent/index", {Reply::json(Json::object())});
    Reply idle = Reply::json({{"commands", Json::array()}});
    // The delay keeps a client that asks again straight after an empty answer from running in a
    // tight loop.
    idle.delay = 30ms;
    server.script("GET", "/api/agent/commands", {idle});
}

void ControllerFixture::TearDown() {
    if (controller) {
        // stop() has to finish while the controller still exists, so it is awaited before the
        // reset.
        if (!controller->runsInBackground() && controller->config()) {
            await(controller->stop());
        }
        controller.reset();
    }
    spinFor(300ms);
}

void ControllerFixture::storePairing(const QStringList& roots, bool paused) {
    AgentConfig config{server.url(), QStringLiteral("dev-1"), QStringLiteral("Laptop"),
                       QStringLiteral("Home"), roots};
    config.paused = paused;
    settings().saveConfig(config);
    settings().writeToken(QStringLiteral("tok-1"));
}

AgentController& ControllerFixture::make() {
    ControllerOptions options;
    options.programFolder = programFolder(); // empty unless background() put a program there
    autostart = std::make_shared<RecordingAutostart>();
    options.autostart = autostart;
    options.pollInterval = 1h;
    options.settingsSettle = 1h; // the settings are read again only when a test polls
    options.runnerOptions.clock = std::make_shared<quillbox::test::FakeClock>();
    options.runnerOptions.thumbnailCacheDir = base + QStringLiteral("/cache");
    controller = std::make_unique<AgentController>(ConfigStore(secrets, settings()), options);
    return *controller;
}

AgentController& ControllerFixture::ready() {
    AgentController& c = make();
    await(c.init());
    return c;
}

AgentController& ControllerFixture::background(const ServiceSnapshot& snapshot) {
    // A background program that ends at once; the lock held below makes it look running.
    QFile program(BackgroundSupervisor::serviceExe(programFolder()));
    // EXPECT and not ASSERT, since GoogleTest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nexit 0\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile status(settings().statusFile());
    EXPECT_TRUE(status.open(QIODevice::WriteOnly));
    status.write(QByteArray::fromStdString(snapshot.toJson().dump()));
    status.close();

    AgentController& c = make();
    // Both awaits finish inside the lambda, so the lock covers init() as well as the poll.
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] {
        await(c.init());
        await(c.pollService());
    });
    return c;
}

void ControllerFixture::scriptPairing() {
    server.script("POST", "/api/agent/pair",
                  {Reply::json({{"deviceId", "dev-7"}, {"token", "tok-7"}, {"workspaceName", "Family"}})});
}

} // namespace quillbox::test
