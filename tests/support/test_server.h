#pragma once

#include "support/scripted_routes.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quillbox::test {

// What the server answers to one request.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};     // wait before the head is sent
    std::chrono::milliseconds bodyDelay{0}; // wait after the head and half of the body
    bool drop = false;                      // send the head, then close the connection

    static Reply json(const nlohmann::ordered_json& value, int status = 200);
    static Reply empty(int status = 200);
    static Reply text(std::string body, int status = 200, std::string contentType = "text/html");
    static Reply dropped();
};

// An HTTP server on 127.0.0.1 for tests: every request is recorded, every answer is scripted.
// Handlers run on the server's threads.
class TestServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    struct Tls {
        std::string certificateFile;
        std::string keyFile;
    };

    TestServer();
    explicit TestServer(const Tls& tls);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    QString url() const; // http://127.0.0.1:<port> (https for a TLS server)
    int port() const { return port_; }

    // Routes a method and a path (a regular expression matched against the whole path) to a
    // handler. Later routes win over earlier ones for the same request.
    void on(const std::string& method, const std::string& pathPattern, Handler handler);
    // The same, answering each matching request with the next reply of the list; the last reply
    // repeats once the list is used up.
    void script(const std::string& method, const std::string& pathPattern, std::vector<Reply> replies);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathPattern) const;
    size_t count(const std::string& method, const std::string& pathPattern) const;
    void clearRequests();

    void stop();
    // Stops and starts again on the same port with the same routes, as a server restarted after
    // an outage: connections open to the old one break. Plain HTTP servers only.
    void restart();

private:
    // On `port`, or any free one for 0.
    void start(int port = 0);
    Reply dispatch(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    ScriptedRoutes<Handler> routes_;
};

} // namespace quillbox::test
