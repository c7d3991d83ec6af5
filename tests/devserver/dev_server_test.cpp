/*
 * Starts DevServer objects in this process and checks what start() makes, what stop() removes,
 * what a later server finds in the same data folder and what makes start() throw. Port 0 asks for
 * a free port, which port() tells once the server runs, so a client or a second server for that
 * port is set up after start(). The restart test talks to two servers in turn over HTTP through
 * Calls, and carries the ids, the token and a code from one to the other in local variables.
 */
#include "devserver/dev_server.h"
#include "devserver/wire.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

using namespace pellomar::devserver;

namespace {

TEST(DevServer, KnowsLoopbackAddresses) {
    // IPv4 loopback is the whole block that starts with 127, not one address, and the IPv6
    // loopback address has a short and a long spelling.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "0:0:0:0:0:0:0:1"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "192.168.1.5", "::", "example.com", "128.0.0.1", ""}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
}

TEST(DevServer, RemovesItsTemporaryDataFolderAndStopsOnce) {
    ServerOptions options;
    options.port = 0;
    DevServer server(options);
    server.start();
    // No data folder is set in the options, so the server makes a temporary one. The path is
    // copied here to look for the folder after stop().
    const std::filesystem::path data = server.dataDir();
    EXPECT_TRUE(std::filesystem::is_directory(server.stagingDir()));
    EXPECT_TRUE(std::filesystem::exists(data / "devserver.sqlite"));
    EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(server.loopbackOnly());
    server.stop();
    // A second stop() must be harmless.
    server.stop();
    EXPECT_FALSE(std::filesystem::exists(data));
}

// Calls of one running server.
struct Calls {
    // Takes the port when it is built, so the server must have started by then.
    explicit Calls(const DevServer& server) : client("127.0.0.1", server.port()) {}

    // Sends a GET for "GET" and a POST for any other method. A null body goes out as empty text,
    // and an empty token leaves out the Authorization header, as the admin calls here do. A wrong
    // status is recorded as a failure, but the body is still returned.
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr,
              const std::string& token = "", int status = 200) {
        httplib::Headers headers;
        if (!token.empty()) {
            headers.emplace("Authorization", "Bearer " + token);
        }
        const auto result = method == "GET" ? client.Get(path, headers)
                                            : client.Post(path, headers, body.is_null() ? "" : body.dump(),
                                                          "application/json");
        EXPECT_TRUE(result) << path;
        // EXPECT_TRUE does not leave the function, so this keeps the lines below from reading an
        // answer that never came.
        if (!result) {
            return nullptr;
        }
        EXPECT_EQ(result->status, status) << path << ": " << result->body;
        return result->body.empty() ? Json(nullptr) : Json::parse(result->body);
    }

    // A heartbeat that shares /r.
    void heartbeat(const std::string& token) {
        call("POST", "/api/agent/heartbeat",
             {{"freeBytes", 1},
              {"totalBytes", 2},
              {"agentVersion", "0.3.6"},
              {"roots", {{{"path", "/r"}, {"available", true}}}}},
             token);
    }

    httplib::Client client;
};

TEST(DevServer, KeepsItsStateInItsDataFolderAcrossARestart) {
    QTemporaryDir dir;
    ServerOptions options;
    options.port = 0;
    options.dataDir = std::filesystem::path(dir.path().toStdString()) / "state";

    // These outlive the first server, so that the second can be asked about the same device and
    // code.
    std::string deviceId;
    std::string token;
    std::string code;
    {
        // The first server has its own block and is stopped before the second starts, because a
        // data folder in use is refused.
        DevServer first(options);
        first.start();
        Calls calls(first);
        // The inner call makes a pairing code, answered with 201, and the outer call uses it up at
        // once.
        const Json paired =
            calls.call("POST", "/api/agent/pair",
                       {{"code", calls.call("POST", "/api/admin/pairing-codes", nullptr, "", 201).at("code")},
                        {"name", "Laptop"},
                        {"platform", "linux"},
                        {"agentVersion", "0.3.6"}});
        deviceId = paired.at("deviceId");
        token = paired.at("token");
        // This second code is left unused, so it must still be "waiting" after the restart.
        code = calls.call("POST", "/api/admin/pairing-codes", nullptr, "", 201).at("code");
        calls.heartbeat(token);
        Json entries = Json::array();
        // The root has no parent. With the 2500 files below it the index holds 2501 entries.
        entries.push_back(
            {{"path", "/r"}, {"parentPath", nullptr}, {"name", "r"}, {"isFolder", true}, {"sizeBytes", 0}});
        for (int i = 0; i < 2500; ++i) {
            const std::string name = "file" + std::to_string(i) + ".txt";
            entries.push_back({{"path", "/r/" + name},
                               {"parentPath", "/r"},
                               {"name", name},
                               {"isFolder", false},
                               {"sizeBytes", i}});
        }
        calls.call("POST", "/api/agent/index", {{"entries", entries}}, token);
        // The deletion runs its full course: it is queued, fetched by the device and reported as
        // done. The trash list later shows the "trashedAs" path of that report.
        const std::string deletion =
            calls
                .call("POST", "/api/admin/devices/" + deviceId + "/commands",
                      {{"type", "delete"}, {"payload", {{"path", "/r/file7.txt"}}}}, "", 201)
                .at("id");
        calls.call("GET", "/api/agent/commands", nullptr, token);
        calls.call("POST", "/api/agent/commands/" + deletion + "/result",
                   {{"ok", true}, {"result", {{"trashedAs", "/r/.quillbox-trash/file7.txt"}}}}, token);
        // Queued after the device's last poll, so this command is still undelivered when the
        // server stops.
        calls.call("POST", "/api/admin/devices/" + deviceId + "/commands", {{"type", "diagnostics"}}, "",
                   201);
        first.stop();

        struct stat status {};
        ASSERT_EQ(stat((options.dataDir / "devserver.sqlite").c_str(), &status), 0);
        // The mask drops the file type bits and leaves the permissions: the owner may read and
        // write the database, and nobody else may do anything. The folder also needs the owner's
        // execute bit to be entered, hence 0700.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(options.dataDir.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }

    DevServer second(options);
    second.start();
    // The second server has a port of its own, so it needs a new client.
    Calls calls(second);
    // Still paired: the device's token works, and it finds its index, activity and trash list.
    calls.heartbeat(token);
    const Json device = calls.call("GET", "/api/admin/devices/" + deviceId);
    EXPECT_EQ(device.at("name"), "Laptop");
    // The deletion did not change the index: file7.txt still counts, as no index report has
    // removed it.
    EXPECT_EQ(device.at("indexedEntries"), 2501);
    EXPECT_EQ(calls.call("GET", "/api/admin/devices/" + deviceId + "/index?parent=%2Fr").at("count"), 2500);
    const Json commands = calls.call("GET", "/api/admin/devices/" + deviceId + "/commands").at("commands");
    ASSERT_EQ(commands.size(), 2u);
    // The list starts with the newest command, so the diagnostics come before the deletion.
    EXPECT_EQ(commands[0].at("type"), "diagnostics");
    EXPECT_EQ(commands[0].at("state"), "queued");
    EXPECT_EQ(commands[1].at("state"), "succeeded");
    // One command and not two: the finished deletion is not handed out again.
    EXPECT_EQ(calls.call("GET", "/api/agent/commands", nullptr, token).at("commands").size(), 1u)
        << "still waiting";
    const Json trash = calls.call("GET", "/api/admin/devices/" + deviceId + "/trash").at("items");
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(trash[0].at("trashedAs"), "/r/.quillbox-trash/file7.txt");
    EXPECT_FALSE(calls.call("GET", "/api/admin/devices/" + deviceId + "/events").at("events").empty());
    EXPECT_EQ(calls.call("GET", "/api/admin/pairing-codes/" + code).at("state"), "waiting")
        << "codes survive too";
}

TEST(DevServer, RefusesADataFolderThatAnotherServerUses) {
    QTemporaryDir dir;
    ServerOptions options;
    options.port = 0;
    options.dataDir = dir.path().toStdString();
    DevServer first(options);
    first.start();
    DevServer second(options);
    try {
        // The constructor accepts the folder; the refusal comes from start().
        second.start();
        ADD_FAILURE() << "two servers share a data folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Another pellomar_devserver uses the data folder " + dir.path().toStdString());
    }
    first.stop();
    // A new server on the same options shows that stop() gives the folder up while the first
    // object still exists.
    DevServer third(options);
    EXPECT_NO_THROW(third.start()) << "free again once the first has stopped";
}

TEST(DevServer, ReportsWhatKeepsItFromStarting) {
    ServerOptions options;
    options.port = 0;
    DevServer first(options);
    first.start();

    // The first server has to be running here, as its port is not known earlier.
    options.port = first.port();
    DevServer second(options);
    EXPECT_THROW(second.start(), std::runtime_error) << "the port is taken";

    QTemporaryDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "a-file";
    std::ofstream(file) << "x";
    ServerOptions blocked;
    blocked.port = 0;
    // A folder cannot be made below a plain file, whatever rights the test runs with.
    blocked.stagingDir = file / "staging";
    DevServer third(blocked);
    EXPECT_THROW(third.start(), std::runtime_error) << "the staging folder cannot be made";
}

} // namespace
