// Devices as the admin API shows them: whether they are there, what their commands wait for, and
// removing them.
#include "devserver_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pellomar::devserver;
using namespace pellomar::devserver::test;
using namespace std::chrono_literals;

namespace {

// Polls a condition until it holds or the time is up.
bool eventually(const std::function<bool()>& condition) {
    // The condition is tested before the clock, so it is tried at least once and again after each
    // sleep. False means that it did not hold within about 30 seconds.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Shortens the online windows to 300 and 600 milliseconds, so that a device turns offline well
// within the time that eventually() allows.
class DevicesTest : public DevServerTest {
protected:
    // A device is gone soon after its latest request.
    ServerOptions options() const override {
        // Starts from the base options to keep the free port, the short lease and the rest.
        ServerOptions options = DevServerTest::options();
        options.onlineAfterRequest = 300ms;
        options.onlineWhileBusy = 600ms;
        return options;
    }

    Json device(const Agent& agent) const { return adminCall("GET", "/api/admin/devices/" + agent.deviceId); }
    Json command(const std::string& id) const { return adminCall("GET", "/api/admin/commands/" + id); }

    // A long poll on a socket of its own, which the test can hang up.
    int startPoll(const Agent& agent) const {
        // A bare socket is used because an HTTP client call would block until the answer comes,
        // while the test needs to close the connection in the middle of the request.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server_->port()));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The blank line ends the request. With wait=30 the server may hold it open for up to 30
        // seconds while there is no command.
        const std::string request = "GET /api/agent/commands?wait=30 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Authorization: Bearer " +
                                    agent.token + "\r\n\r\n";
        EXPECT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        // Waits until the server itself reports the poll. Without this a test could hang up before
        // the request had arrived. The caller has to close the returned socket.
        EXPECT_TRUE(eventually([&] { return device(agent).at("polling") == true; }));
        return fd;
    }
};

TEST_F(DevicesTest, ADeviceThatHangsUpOnItsPollIsNotConnectedAndItsCommandsWait) {
    const Agent agent = pairAgent();
    const int fd = startPoll(agent);
    EXPECT_EQ(device(agent).at("state"), "online");
    close(fd);
    // The state does not change at the moment of closing: the online window has to run out first.
    EXPECT_TRUE(eventually([&] { return device(agent).at("state") == "offline"; }));
    EXPECT_EQ(device(agent).at("polling"), false);
    EXPECT_NE(device(agent).at("lastSeenAt"), nullptr);

    // Queued after the hang-up. If the dead poll still counted, the command would be sent to it
    // and "deliveries" would be 1.
    const std::string id = queue(agent.deviceId, "diagnostics").at("id");
    const Json waiting = command(id);
    EXPECT_EQ(waiting.at("state"), "queued") << "nothing goes to a connection that nobody reads";
    EXPECT_EQ(waiting.at("deliveries"), 0);
    EXPECT_EQ(waiting.at("waitingFor"), "Waiting for Laptop to come online");

    // A fresh poll gets the command, so waiting has not lost it.
    EXPECT_EQ(poll(agent).size(), 1u) << "the device is back";
    EXPECT_EQ(device(agent).at("state"), "online");
}

// With the usual windows a device stays online for seconds after each request.
using WaitingTest = DevServerTest;

TEST_F(WaitingTest, QueuedCommandsSayWhatTheyWaitFor) {
    const Agent agent = pairAgent();
    // One root is there and the other is unplugged. The three commands below then touch the
    // unplugged root, the available one, and a path in neither.
    heartbeat(agent, Json::array({{{"path", "/home/me"}, {"available", true}},
                                  {{"path", "/media/usb"}, {"available", false}}}));
    const std::string usb = queue(agent.deviceId, "mkdir", {{"path", "/media/usb/new"}}).at("id");
    const std::string home =
        queue(agent.deviceId, "copy", {{"from", "/home/me/a"}, {"to", "/home/me/b"}}).at("id");
    const std::string other =
        queue(agent.deviceId, "rename", {{"path", "/media/usb2/x"}, {"newName", "y"}}).at("id");
    // Asks the server anew at each call, since the answer changes as the commands move on.
    const auto waitingFor = [&](const std::string& id) {
        return adminCall("GET", "/api/admin/commands/" + id).at("waitingFor");
    };
    EXPECT_EQ(waitingFor(usb), "Waiting for /media/usb to be plugged in");
    EXPECT_EQ(waitingFor(home), nullptr);
    // "/media/usb2/x" begins with the text "/media/usb", but the next character is "2" and not a
    // separator, so a plain prefix test would give the wrong answer.
    EXPECT_EQ(waitingFor(other), nullptr) << "/media/usb2 is not in /media/usb";

    // The poll hands out all three, also the one for the unplugged root; from then on it is for
    // the device to say what is missing.
    ASSERT_EQ(poll(agent).size(), 3u);
    EXPECT_EQ(waitingFor(usb), nullptr) << "the device has it";
    // With "defer" set, the failed report does not finish the command: it waits again, and the
    // device's own text replaces the server's.
    report(agent, usb,
           {{"ok", false}, {"defer", true}, {"error", "Waiting for /media/usb to be plugged in again"}});
    EXPECT_EQ(waitingFor(usb), "Waiting for /media/usb to be plugged in again");
    report(agent, home, {{"ok", true}});
    EXPECT_EQ(waitingFor(home), nullptr) << "a finished command waits for nothing";
}

TEST_F(DevicesTest, ADeviceIsRemovedOnlyOnceItIsNotConnected) {
    const Agent agent = pairAgent();
    heartbeat(agent, Json::array({{{"path", "/r"}, {"available", true}}}));
    agentCall("POST", "/api/agent/index", agent, {{"entries", {indexEntry("/r", nullptr, true)}}});
    // The second device shows that a removal takes nothing but its target.
    const Agent other = pairAgent("Other");

    const int fd = startPoll(agent);
    // The open poll keeps the device online, so the removal is refused with 409 and the device
    // stays.
    const Json refused = adminCall("DELETE", "/api/admin/devices/" + agent.deviceId, nullptr, 409);
    EXPECT_EQ(refused.at("error"), "Laptop is online. Unpair it first, or remove it once it is offline.");
    close(fd);
    EXPECT_TRUE(eventually([&] { return device(agent).at("state") == "offline"; }));

    // Left queued on purpose: it must disappear together with its device.
    const std::string waiting = queue(agent.deviceId, "diagnostics").at("id");
    adminCall("DELETE", "/api/admin/devices/" + agent.deviceId);
    const Json devices = adminCall("GET", "/api/admin/devices").at("devices");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].at("id"), other.deviceId);
    adminCall("GET", "/api/admin/devices/" + agent.deviceId + "/index", nullptr, 404);
    adminCall("GET", "/api/admin/commands/" + waiting, nullptr, 404);
    // The token of a removed device is no longer accepted, so the agent gets 401 rather than 404.
    agentCall("POST", "/api/agent/heartbeat", agent,
              {{"freeBytes", 1}, {"totalBytes", 2}, {"agentVersion", "0.3.6"}, {"roots", Json::array()}},
              401);
    // Removing it a second time finds nothing.
    adminCall("DELETE", "/api/admin/devices/" + agent.deviceId, nullptr, 404);

    // An unpaired device may go at once.
    heartbeat(other, Json::array());
    // The heartbeat has just put this device online. Revoking it lifts the refusal, so the removal
    // follows without waiting for it to go offline.
    adminCall("POST", "/api/admin/devices/" + other.deviceId + "/revoke");
    adminCall("DELETE", "/api/admin/devices/" + other.deviceId);
    EXPECT_TRUE(adminCall("GET", "/api/admin/devices").at("devices").empty());
}

TEST_F(DevicesTest, TheConnectDialogLearnsWhichDeviceUsedItsCode) {
    const std::string code = newPairingCode();
    const std::string path = "/api/admin/pairing-codes/" + code;
    EXPECT_EQ(adminCall("GET", path).at("state"), "waiting");
    // pairAgent() makes a code of its own, so the one under test stays unused.
    pairAgent("Someone else");
    EXPECT_EQ(adminCall("GET", path).at("state"), "waiting") << "another code was used";
    // Pairs by hand to use the given code. The empty Agent has no token yet, as the token comes
    // with this answer.
    const Json paired =
        agentCall("POST", "/api/agent/pair", {},
                  {{"code", code}, {"name", "Mine"}, {"platform", "linux"}, {"agentVersion", "0.3.6"}});
    const Json used = adminCall("GET", path);
    EXPECT_EQ(used.at("state"), "used");
    EXPECT_EQ(used.at("device").at("id"), paired.at("deviceId"));
    EXPECT_EQ(used.at("device").at("name"), "Mine");
    // A code that was not issued is answered with 404, not with a state.
    adminCall("GET", "/api/admin/pairing-codes/ABCD-EFGH", nullptr, 404);
}

} // namespace

TEST_F(DevicesTest, ARootReportedReadOnlyIsShownSo) {
    const Agent agent = pairAgent();
    // Anything but true leaves the member out: agents that know no read-only folders send none.
    heartbeat(agent, Json::array({{{"path", "/home/me"}, {"available", true}, {"readOnly", true}},
                                  {{"path", "/media/usb"}, {"available", false}, {"readOnly", "yes"}},
                                  {{"path", "/srv/x"}, {"available", true}}}));
    EXPECT_EQ(device(agent).at("roots"),
              Json::array({{{"path", "/home/me"}, {"available", true}, {"readOnly", true}},
                           {{"path", "/media/usb"}, {"available", false}},
                           {{"path", "/srv/x"}, {"available", true}}}));
}
