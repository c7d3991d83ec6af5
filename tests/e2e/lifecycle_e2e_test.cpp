// Pairing through the command-line program, the background program following the settings, and
// the server revoking the device.
#include "e2e_fixture.h"

using namespace quillbox::e2e;

namespace {

TEST_F(EndToEndTest, PairAndShareBringTheIndexAndTheStatusFileFollowsTheEngine) {
    pairAndShare();
    // Not polled: the whole first tree, empty folder included, is expected to be in the index once
    // pairAndShare has seen notes.txt there.
    EXPECT_TRUE(indexed(shared + QStringLiteral("/Documents/plan.md")));
    EXPECT_TRUE(indexed(shared + QStringLiteral("/Empty")));
    // The local variable hides the fixture's member of the same name, even within its own
    // initializer, hence this->device.
    const Json device = adminCall("GET", "/api/admin/devices/" + this->device);
    EXPECT_EQ(device.at("name"), "E2E box");
    EXPECT_EQ(device.at("platform"), "linux");
    EXPECT_EQ(device.at("roots").at(0).at("path"), shared.toStdString());
    ASSERT_TRUE(eventually([&] {
        const Json status = serviceStatus();
        return status.is_object() && status.value("state", "") == "online";
    }));

    const CliRun status = cli({QStringLiteral("status"), QStringLiteral("--json")});
    ASSERT_EQ(status.code, 0) << status.err.toStdString();
    const Json json = Json::parse(status.out.toStdString());
    EXPECT_EQ(json.at("status").at("state"), "online");
    EXPECT_EQ(json.at("config").at("workspaceName"), "End to end");
    // Two commands, pair and share, have run by now, yet one background program is running.
    EXPECT_EQ(servicePids().size(), 1);

    // A second background program ends at once and leaves the first running.
    QProcess second;
    // It inherits this test's environment, so it uses the same settings folder and servicePids
    // would count it if it stayed.
    second.start(binFolder() + QStringLiteral("/quillbox_service"), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(servicePids().size(), 1);
}

TEST_F(EndToEndTest, PauseAndResumeFromTheCommandLineReachTheRunningService) {
    pairAndShare();
    ASSERT_EQ(cli({QStringLiteral("pause")}).code, 0);
    ASSERT_TRUE(eventually([&] {
        const Json status = serviceStatus();
        // The message is checked to be a string first, since it may be missing or null in other
        // states.
        return status.is_object() && status.value("state", "") == "stopped" &&
               status.value("message", Json()).is_string() && status.at("message") == "Paused";
    })) << serviceStatus().dump();
    // While paused nothing of the shared folder reaches the server.
    writeAll(shared + QStringLiteral("/while-paused.txt"), "x");
    // That something doesn't happen can't be polled for, so the test waits a fixed time. The same
    // file then has to appear after resuming, which shows that changes made during the pause are
    // caught up.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(indexed(shared + QStringLiteral("/while-paused.txt")));

    ASSERT_EQ(cli({QStringLiteral("resume")}).code, 0);
    EXPECT_TRUE(eventually([&] { return indexed(shared + QStringLiteral("/while-paused.txt")); }));
    EXPECT_TRUE(eventually([&] { return serviceStatus().value("state", "") == "online"; }));
}

TEST_F(EndToEndTest, UnpairingFromTheCommandLineEndsTheService) {
    pairAndShare();
    // Without this check the wait below would also pass if no program had ever run.
    ASSERT_FALSE(servicePids().isEmpty());
    const CliRun unpair = cli({QStringLiteral("unpair")});
    ASSERT_EQ(unpair.code, 0) << unpair.err.toStdString();
    EXPECT_TRUE(eventually([&] { return servicePids().isEmpty(); }));
    // Sharing needs a pairing, so the exit code 1 shows that the pairing is gone.
    EXPECT_EQ(cli({QStringLiteral("share"), shared}).code, 1);
}

TEST_F(EndToEndTest, ARevokedDeviceIsReportedUnpairedClearsItsPairingAndTheServiceEnds) {
    pairAndShare();
    adminCall("POST", "/api/admin/devices/" + device + "/revoke");
    // Nothing on this machine tells the program to stop; it has to learn of the revocation from
    // the server, so the limit is longer than the usual 30 seconds.
    EXPECT_TRUE(eventually([&] { return servicePids().isEmpty(); }, std::chrono::seconds(90)));
    // Read without polling, because the program has ended and the file holds the last state it
    // wrote.
    EXPECT_EQ(serviceStatus().value("state", ""), "unpaired");
    const CliRun status = cli({QStringLiteral("status")});
    // The reason stays on view until the next pairing.
    EXPECT_TRUE(
        status.out.startsWith(QStringLiteral("Not paired: This device was disconnected from Pellomar.")))
        << status.out.toStdString();
}

} // namespace
