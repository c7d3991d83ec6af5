/*
 * Starts a DevServer before each test and stops it afterwards, with helpers that act as an
 * administrator or as a paired device over HTTP. SetUp() asks the virtual options() for the
 * settings, so a derived fixture can change them, and starts the server before it makes the
 * client, which needs the port. The admin calls share one client, while each agent call makes its
 * own. Both call helpers record an unexpected status as a test failure and still return the body.
 */
#pragma once

// A pellomar_devserver running in-process on a free port, with an admin client beside it.
#include "devserver/dev_server.h"
#include "devserver/wire.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <string>

namespace pellomar::devserver::test {

class DevServerTest : public ::testing::Test {
protected:
    // Short lease and defer delay, so re-offers happen within a test.
    virtual ServerOptions options() const {
        ServerOptions options;
        options.port = 0;
        options.workspaceName = "Test workspace";
        options.lease = std::chrono::milliseconds(400);
        options.deferDelay = std::chrono::milliseconds(300);
        options.threads = 16;
        return options;
    }

    void SetUp() override {
        // options() is called here and not in a constructor, where the override of a derived
        // fixture would not be reached yet.
        server_ = std::make_unique<DevServer>(options());
        server_->start();
        admin_ = client();
    }

    void TearDown() override {
        // The client goes first, while the server that it talks to is still running.
        admin_.reset();
        server_->stop();
    }

    std::unique_ptr<httplib::Client> client() const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        // The limit of 90 seconds leaves room for long polls, which the server answers late on
        // purpose, such as one with wait=30.
        client->set_read_timeout(90, 0);
        return client;
    }

    std::string url() const { return server_->url(); }

    // A call of the admin API that must answer with `status`; gives the body.
    Json adminCall(const std::string& method, const std::string& path, const Json& body = nullptr,
                   int status = 200) const {
        // GET and DELETE ignore the body, and any other method is sent as a POST. A null body
        // becomes empty text, not the JSON word null.
        httplib::Result result = method == "GET"      ? admin_->Get(path)
                                 : method == "DELETE" ? admin_->Delete(path)
                                 : body.is_null()     ? admin_->Post(path, "", "application/json")
                                                      : admin_->Post(path, body.dump(), "application/json");
        if (!result) {
            ADD_FAILURE() << method << " " << path << ": no answer (" << httplib::to_string(result.error())
                          << ")";
            // The caller gets a JSON null; reading a member of it with at() throws, which ends the
            // test.
            return nullptr;
        }
        EXPECT_EQ(result->status, status) << method << " " << path << ": " << result->body;
        // Parsing empty text would throw, so an answer without a body becomes null.
        return result->body.empty() ? Json(nullptr) : Json::parse(result->body);
    }

    std::string newPairingCode() const {
        return adminCall("POST", "/api/admin/pairing-codes", nullptr, 201).at("code").get<std::string>();
    }

    Json queue(const std::string& deviceId, const std::string& type,
               const Json& payload = Json::object()) const {
        return adminCall("POST", "/api/admin/devices/" + deviceId + "/commands",
                         {{"type", type}, {"payload", payload}}, 201);
    }

    // A device paired under a new code, as the agent API sees it.
    struct Agent {
        std::string deviceId;
        std::string token;
    };

    Agent pairAgent(const std::string& name = "Laptop") const {
        // The code is made first, by an admin call, while the arguments are built. The empty Agent
        // is there because the device has no token before it is paired.
        const Json paired = agentCall(
            "POST", "/api/agent/pair", {},
            {{"code", newPairingCode()}, {"name", name}, {"platform", "linux"}, {"agentVersion", "0.3.6"}});
        return {paired.at("deviceId"), paired.at("token")};
    }

    // A call of the agent API that must answer with `status`; gives the body.
    Json agentCall(const std::string& method, const std::string& path, const Agent& agent,
                   const Json& body = nullptr, int status = 200) const {
        const httplib::Headers headers = {{"Authorization", "Bearer " + agent.token}};
        // A client for each call keeps a long poll in one thread from holding up the calls of
        // another.
        const auto client = this->client();
        // A POST needs a body here: unlike in adminCall(), null is sent as the JSON text null.
        httplib::Result result = method == "GET"
                                     ? client->Get(path, headers)
                                     : client->Post(path, headers, body.dump(), "application/json");
        if (!result) {
            ADD_FAILURE() << method << " " << path << ": no answer";
            return nullptr;
        }
        EXPECT_EQ(result->status, status) << method << " " << path << ": " << result->body;
        return result->body.empty() ? Json(nullptr) : Json::parse(result->body);
    }

    void heartbeat(const Agent& agent, const Json& roots) const {
        agentCall("POST", "/api/agent/heartbeat", agent,
                  {{"freeBytes", 1}, {"totalBytes", 2}, {"agentVersion", "0.3.6"}, {"roots", roots}});
    }

    // The commands that the device gets from one poll.
    Json poll(const Agent& agent, int wait = 0) const {
        return agentCall("GET", "/api/agent/commands?wait=" + std::to_string(wait), agent).at("commands");
    }

    void report(const Agent& agent, const std::string& commandId, const Json& body) const {
        agentCall("POST", "/api/agent/commands/" + commandId + "/result", agent, body);
    }

    static Json indexEntry(const std::string& path, const Json& parent, bool isFolder,
                           std::int64_t size = 0) {
        // The name is what follows the last slash: in "/r/a.txt" the slash is at 2, so the name
        // starts at 3 and is "a.txt". Without a slash rfind() gives npos, and npos + 1 wraps to 0,
        // which keeps the whole path.
        return Json{{"path", path},
                    {"parentPath", parent},
                    {"name", path.substr(path.rfind('/') + 1)},
                    {"isFolder", isFolder},
                    {"sizeBytes", size},
                    {"mimeType", nullptr},
                    {"modifiedAt", "2024-05-01T12:00:00.000Z"}};
    }

    // Declared before the client, so it is destroyed after it, in the same order as in TearDown().
    std::unique_ptr<DevServer> server_;
    std::unique_ptr<httplib::Client> admin_;
};

} // namespace pellomar::devserver::test
