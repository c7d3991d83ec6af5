// The agent API of the reference server, driven by the agent's own client over a real socket.
#include "devserver_fixture.h"
#include "server/api.h"
#include "support/event_loop.h"

#include <map>
#include <thread>

using namespace pellomar::devserver;
using namespace pellomar::devserver::test;
using namespace std::chrono_literals;
using quillbox::AgentApi;
using quillbox::ApiException;
using quillbox::UnauthorizedException;
namespace qbtest = quillbox::test;

namespace {

// Fixture for the agent routes: a test gets a paired client from paired(), acts through it as the
// device, and reads the outcome back through the admin API. The device id the server gave is
// remembered per client, so a test need not carry it along.
class AgentRoutesTest : public DevServerTest {
protected:
    QString serverUrl() const { return QString::fromStdString(url()); }

    // A client paired under a new code.
    std::unique_ptr<AgentApi> paired(std::optional<QString> hardwareKey = std::nullopt,
                                     const QString& name = QStringLiteral("Laptop")) {
        // The client lives on the heap because its address is the key in devices_; handing the
        // pointer to the caller does not move the object.
        auto api = std::make_unique<AgentApi>(serverUrl());
        // The right side is evaluated first, so a pairing that fails throws before an entry is
        // made. The client has to outlive the await, and it keeps the new token for its later
        // calls.
        devices_[api.get()] =
            qbtest::await(api->pair(QString::fromStdString(newPairingCode()), hardwareKey, name))
                .deviceId.toStdString();
        return api;
    }

    // Throws std::out_of_range for a client that was paired directly instead of through paired().
    std::string deviceOf(const AgentApi& api) const { return devices_.at(&api); }

    // With a wait of 5 the request ends in "?wait=5"; with 0 or less the query is left out.
    Json command(const std::string& id, int wait = 0) const {
        return adminCall("GET",
                         "/api/admin/commands/" + id + (wait > 0 ? "?wait=" + std::to_string(wait) : ""));
    }

    std::map<const AgentApi*, std::string> devices_;

    // Takes a callable rather than a started request, so that an error thrown while starting the
    // call is caught just like one thrown while waiting for it. An exception of an unrelated type
    // passes through and fails the test.
    template <typename Call> void expectApiError(Call&& call, int status, const std::string& message) {
        try {
            qbtest::await(call());
            // Not fatal: the test goes on with its next step.
            ADD_FAILURE() << "no failure, expected " << status;
        } catch (const ApiException& error) {
            EXPECT_EQ(error.statusCode(), status);
            EXPECT_EQ(error.message().toStdString(), message);
        }
    }
};

// Three pairings, one for each way of typing a code. A fresh code is made for each, since a code
// can be used once.
TEST_F(AgentRoutesTest, PairsWithACodeInAnyTypedForm) {
    // As shown, without the hyphen, and in lower case with blanks.
    const auto typed = [](int form, std::string code) {
        // The hyphen is at index 4: "ABCD-EFGH" becomes "ABCDEFGH".
        if (form == 1) {
            code.erase(4, 1);
        } else if (form == 2) {
            // std::tolower is undefined for negative values, which a plain char may hold, hence
            // the cast to unsigned char.
            for (char& c : code) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            // "abcd-efgh" becomes " abcd efgh ", with blanks at both ends and one in place of the
            // hyphen.
            code = " " + code.replace(4, 1, " ") + " ";
        }
        return QString::fromStdString(code);
    };
    for (int form = 0; form < 3; ++form) {
        // The two slashes at the end check that a carelessly typed server address still reaches
        // the routes.
        AgentApi api(serverUrl() + QStringLiteral("//"));
        const quillbox::PairResult result =
            qbtest::await(api.pair(typed(form, newPairingCode()), std::nullopt, QStringLiteral("Laptop")));
        EXPECT_EQ(result.workspaceName, QStringLiteral("Test workspace"));
        EXPECT_EQ(result.deviceName, QStringLiteral("Laptop"));
        EXPECT_TRUE(result.deviceId.startsWith(QStringLiteral("dev_")));
        EXPECT_EQ(api.token(), result.token);
        // The token is not passed in: the client must have kept it from the pairing, and the
        // server must accept it.
        EXPECT_NO_THROW(qbtest::await(api.heartbeat(1, Json::array(), 2)));
    }
    const Json devices = adminCall("GET", "/api/admin/devices").at("devices");
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(devices.size(), 3u) << "without a hardware key every pairing is a new device";
    // The test passes neither value to pair(), so both come from the client itself. A new client
    // version has to be entered here too.
    EXPECT_EQ(devices[0].at("platform"), "linux");
    EXPECT_EQ(devices[0].at("agentVersion"), "0.3.6");
}

TEST_F(AgentRoutesTest, RefusesBadUsedAndUnknownCodesWithTheirReasons) {
    AgentApi api(serverUrl());
    const QString name = QStringLiteral("Laptop");
    // Six characters instead of eight: the answer is 400 for a malformed code, as opposed to the
    // 404 for a well-formed one that is unknown or used.
    expectApiError([&] { return api.pair(QStringLiteral("ABCD-EF"), std::nullopt, name); }, 400,
                   "A pairing code has 8 letters and digits, like ABCD-EFGH.");

    const QString code = QString::fromStdString(newPairingCode());
    qbtest::await(api.pair(code, std::nullopt, name));
    // A second client shows that the refusal belongs to the code and not to the client that used
    // it.
    AgentApi second(serverUrl());
    expectApiError([&] { return second.pair(code, std::nullopt, name); }, 404,
                   "That pairing code isn't valid or was already used. Make a new one in the dashboard.");

    // A request that is refused for its shape does not use up the code.
    const std::string fresh = newPairingCode();
    // Posted by hand because pair() takes the name as a string and could not send the number 5.
    httplib::Result refused =
        admin_->Post("/api/agent/pair", Json{{"code", fresh}, {"name", 5}}.dump(), "application/json");
    // The result is empty when no response came, so it has to be checked before it is
    // dereferenced.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(Json::parse(refused->body).at("error"), "Invalid request: \"name\" must be a string");
    // The same code now pairs, which proves that the refused request left it unused.
    EXPECT_NO_THROW(qbtest::await(second.pair(QString::fromStdString(fresh), std::nullopt, name)));
}

TEST_F(AgentRoutesTest, PairingAgainWithTheSameHardwareKeyKeepsTheDeviceAndRefusesTheOldToken) {
    // Both clients stay alive, so the old token can still be tried after the second pairing has
    // replaced it.
    auto first = paired(QStringLiteral("hk-1"), QStringLiteral("Old name"));
    const std::string deviceId = deviceOf(*first);
    auto second = paired(QStringLiteral("hk-1"), QStringLiteral("New name"));
    EXPECT_NE(first->token(), second->token());
    EXPECT_THROW(qbtest::await(first->heartbeat(1, Json::array(), 2)), UnauthorizedException);
    EXPECT_NO_THROW(qbtest::await(second->heartbeat(1, Json::array(), 2)));

    const Json devices = adminCall("GET", "/api/admin/devices").at("devices");
    // One record, not two: the second pairing renamed the existing device and kept its id.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].at("id"), deviceId);
    EXPECT_EQ(devices[0].at("name"), "New name");

    auto other = paired(QStringLiteral("hk-2"));
    EXPECT_NE(deviceOf(*other), deviceId);

    // Tokens are kept only as digests: the token text appears in no admin answer.
    const std::string everything = adminCall("GET", "/api/admin/devices").dump();
    EXPECT_EQ(everything.find(second->token()->toStdString()), std::string::npos);
}

// The number a heartbeat returns covers commands still waiting to be handed out, not those waiting
// for a result.
TEST_F(AgentRoutesTest, HeartbeatIsRecordedAndCountsCommandsNotYetHandedOut) {
    auto api = paired();
    const std::string deviceId = deviceOf(*api);
    queue(deviceId, "list", {{"path", "*"}});
    queue(deviceId, "diagnostics");
    const Json roots = Json::array(
        {{{"path", "/home/me"}, {"available", true}}, {{"path", "/media/usb"}, {"available", false}}});
    // Asking by heartbeat hands out nothing, so the device record below still shows the same 2.
    EXPECT_EQ(qbtest::await(api->heartbeat(1000, roots, 5000)), 2);

    const Json device = adminCall("GET", "/api/admin/devices/" + deviceId);
    EXPECT_EQ(device.at("freeBytes"), 1000);
    EXPECT_EQ(device.at("totalBytes"), 5000);
    EXPECT_EQ(device.at("roots"), roots);
    EXPECT_EQ(device.at("state"), "online");
    EXPECT_EQ(device.at("pendingCommands"), 2);

    // This poll takes both commands. No result is reported, yet the next heartbeat counts 0.
    qbtest::await(api->pollCommands(0));
    EXPECT_EQ(qbtest::await(api->heartbeat(1000, roots, 5000)), 0);
}

TEST_F(AgentRoutesTest, LongPollAnswersAtOnceWhenACommandIsQueued) {
    auto api = paired();
    const std::string deviceId = deviceOf(*api);
    // Queues the command 300 ms later, normally while the poll below is being held. Should the
    // poll start later than that, it finds the command waiting, so the test does not depend on the
    // timing.
    std::thread dashboard([&] {
        std::this_thread::sleep_for(300ms);
        const auto client = this->client();
        // The response is not looked at here; a failed request would show as an empty poll.
        client->Post("/api/admin/devices/" + deviceId + "/commands",
                     Json{{"type", "mkdir"}, {"payload", {{"path", "/home/me/new"}}}}.dump(),
                     "application/json");
    });
    const auto started = std::chrono::steady_clock::now();
    const QList<quillbox::AgentCommand> commands = qbtest::await(api->pollCommands(25));
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the first ASSERT, which may leave the function: destroying a thread that is
    // still joinable ends the whole program.
    dashboard.join();
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands[0].type, QStringLiteral("mkdir"));
    // The outer parentheses keep the preprocessor from taking the comma inside the braces as a
    // separator of macro arguments.
    EXPECT_EQ(commands[0].payload, (Json{{"path", "/home/me/new"}}));
    // The bound lies below the 25 s asked for, with ample room for a slow machine.
    EXPECT_LT(waited, 20s) << "the poll waited out its time instead of answering";
}

TEST_F(AgentRoutesTest, ResultsReachTheAdminApiAndDeferredCommandsComeBack) {
    auto api = paired();
    const std::string deviceId = deviceOf(*api);
    const std::string ok = queue(deviceId, "mkdir", {{"path", "/r/new"}}).at("id");
    const std::string failing = queue(deviceId, "restore", {{"path", "/r/gone"}}).at("id");
    const std::string deferred = queue(deviceId, "list", {{"path", "/media/usb"}}).at("id");
    ASSERT_EQ(qbtest::await(api->pollCommands(0)).size(), 3);

    qbtest::await(api->reportResult(QString::fromStdString(ok), quillbox::Done{Json{{"path", "/r/new"}}}));
    qbtest::await(api->reportResult(
        QString::fromStdString(failing),
        quillbox::Failed{QStringLiteral("It's no longer in the trash"), QStringLiteral("not_in_trash")}));
    qbtest::await(api->reportResult(
        QString::fromStdString(deferred),
        quillbox::Deferred{QStringLiteral("Waiting for /media/usb to be plugged in again")}));

    const Json done = command(ok, 5);
    EXPECT_EQ(done.at("state"), "succeeded");
    EXPECT_EQ(done.at("result"), (Json{{"path", "/r/new"}}));
    const Json failed = command(failing, 5);
    EXPECT_EQ(failed.at("state"), "failed");
    EXPECT_EQ(failed.at("error"), "It's no longer in the trash");
    EXPECT_EQ(failed.at("result"), (Json{{"code", "not_in_trash"}}));
    const Json waiting = command(deferred);
    EXPECT_EQ(waiting.at("state"), "deferred");
    EXPECT_EQ(waiting.at("error"), "Waiting for /media/usb to be plugged in again");

    const QList<quillbox::AgentCommand> again = qbtest::await(api->pollCommands(10));
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].id.toStdString(), deferred);

    expectApiError([&] { return api->reportResult(QStringLiteral("cmd_unknown"), quillbox::Done{}); }, 404,
                   "Unknown command: cmd_unknown");
}

TEST_F(AgentRoutesTest, ACommandWithoutAResultIsOfferedAgainAfterItsLease) {
    auto api = paired();
    const std::string id = queue(deviceOf(*api), "diagnostics").at("id");
    ASSERT_EQ(qbtest::await(api->pollCommands(0)).size(), 1);
    // The command is leased to the device by the first poll, so an immediate second poll finds
    // nothing.
    EXPECT_TRUE(qbtest::await(api->pollCommands(0)).isEmpty());
    // Held until the lease runs out, which has to happen within these 10 s.
    const QList<quillbox::AgentCommand> again = qbtest::await(api->pollCommands(10));
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].id.toStdString(), id);
    // The empty poll in between does not count as a delivery.
    EXPECT_EQ(command(id).at("deliveries"), 2);
}

TEST_F(AgentRoutesTest, IndexBatchesAreKeptPerDevice) {
    auto api = paired();
    auto other = paired();
    const std::string deviceId = deviceOf(*api);
    // Builds an entry with the fields the admin API gives back, so that one can be compared whole
    // with the answer. The name is what follows the last slash: "/r/a.txt" gives "a.txt" and "/r"
    // gives "r". A folder has size 0 and no MIME type, and a null parent marks a root.
    const auto entry = [](const std::string& path, const Json& parent, bool folder) {
        return Json{{"path", path},
                    {"parentPath", parent},
                    {"name", path.substr(path.rfind('/') + 1)},
                    {"isFolder", folder},
                    {"sizeBytes", folder ? 0 : 3},
                    {"mimeType", folder ? Json(nullptr) : Json("text/plain")},
                    {"modifiedAt", "2024-05-01T12:00:00.000Z"}};
    };
    const QString scan = QStringLiteral("00001714564800000000-0a1b2c3d");
    qbtest::await(api->index(Json::array({entry("/r", nullptr, true), entry("/r/a.txt", "/r", false),
                                          entry("/r/b.txt", "/r", false)}),
                             {.scanId = scan, .completedDirs = {QStringLiteral("/r")}}));
    // A batch may carry removals alone. What remains is /r and /r/a.txt.
    qbtest::await(api->index(Json::array(), {.removedPaths = {QStringLiteral("/r/b.txt")}}));

    // The parent is percent-encoded: %2Fr stands for /r. The folder itself is not among its
    // children, so the count is 1.
    const Json children = adminCall("GET", "/api/admin/devices/" + deviceId + "/index?parent=%2Fr");
    ASSERT_EQ(children.at("count"), 1);
    EXPECT_EQ(children.at("entries")[0], entry("/r/a.txt", "/r", false));
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/" + deviceOf(*other) + "/index").at("count"), 0);

    // A bad entry is refused whole: nothing of the batch is kept.
    Json bad = entry("/r/c.txt", "/r", false);
    // A string in place of the number 3.
    bad["sizeBytes"] = "3";
    expectApiError(
        [&] {
            // The good entry comes first, so the error must name index 1, and the server must not
            // have stored /r/d.txt before it met the bad one.
            return api->index(Json::array({entry("/r/d.txt", "/r", false), bad}));
        },
        400, "Invalid request: \"entries[1].sizeBytes\" must be a number");
    // Still /r and /r/a.txt.
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/" + deviceId + "/index").at("count"), 2);
}

TEST_F(AgentRoutesTest, ARevokedDeviceIsRefusedEvenInTheMiddleOfAPoll) {
    auto api = paired();
    const std::string deviceId = deviceOf(*api);
    const std::string queued = queue(deviceId, "diagnostics").at("id");
    std::thread dashboard([&] {
        std::this_thread::sleep_for(300ms);
        this->client()->Post("/api/admin/devices/" + deviceId + "/revoke", "", "application/json");
    });
    // Takes the queued command away first. Otherwise the long poll below would answer at once with
    // it instead of being held when the revocation comes.
    qbtest::await(api->pollCommands(0));
    EXPECT_THROW(qbtest::await(api->pollCommands(25)), UnauthorizedException);
    dashboard.join();
    EXPECT_THROW(qbtest::await(api->heartbeat(1, Json::array(), 2)), UnauthorizedException);
    EXPECT_EQ(adminCall("GET", "/api/admin/devices/" + deviceId).at("state"), "revoked");
    // Canceled although it had already been handed out.
    EXPECT_EQ(command(queued).at("state"), "canceled");
    // The last argument is the expected status: a revoked device takes no new commands.
    adminCall("POST", "/api/admin/devices/" + deviceId + "/commands", {{"type", "list"}}, 409);
}

// The same fixture with a server that cuts long polls short.
class CappedPollTest : public AgentRoutesTest {
protected:
    ServerOptions options() const override {
        // Starts from the inherited options and changes the cap alone. The qualified name is
        // needed, as a plain call would come back to this override.
        ServerOptions options = AgentRoutesTest::options();
        options.maxPollWait = 300ms;
        return options;
    }
};

TEST_F(CappedPollTest, ThePollIsHeldNoLongerThanTheServersCap) {
    auto api = paired();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(qbtest::await(api->pollCommands(30)).isEmpty());
    // The client asks for 30 s and the cap is 300 ms, so an answer within 20 s shows that the cap
    // was applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

} // namespace
