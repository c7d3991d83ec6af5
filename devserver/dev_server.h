#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace pellomar::devserver {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8470; // 0: any free port
    // Where transfer contents are staged; empty: a temporary folder, removed when the server ends.
    std::filesystem::path stagingDir;
    std::string workspaceName = "Pellomar Dev";
    // A delivered command without a result is offered again after this long.
    std::chrono::milliseconds lease = std::chrono::minutes(2);
    // A deferred command is offered again after this long.
    std::chrono::milliseconds deferDelay = std::chrono::seconds(10);
    // The longest that a long poll, a chunk fetch or an admin wait is held.
    std::chrono::milliseconds maxPollWait = std::chrono::seconds(60);
    // The chunk size of the transfers that the server starts.
    std::int64_t chunkSize = 1 << 20;
    // Threads that serve requests; every held long poll keeps one busy.
    std::size_t threads = 64;
};

// pellomar_devserver: the server side of the agent API, an admin JSON API for tests and scripts,
// and the dashboard page. State lives in memory.
class DevServer {
public:
    explicit DevServer(ServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds and serves on threads of its own. Throws std::runtime_error when it cannot bind or
    // cannot make its staging folder.
    void start();
    // Ends every held request, stops serving and waits for the threads. Idempotent.
    void stop();

    int port() const;
    // http://host:port
    std::string url() const;
    const std::filesystem::path& stagingDir() const;
    // Whether the address it listens on is a loopback address.
    bool loopbackOnly() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a host name or address text names this machine's loopback interface.
bool isLoopbackHost(const std::string& host);

} // namespace pellomar::devserver
