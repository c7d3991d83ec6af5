#pragma once

#include "devserver/server_options.h"

#include <filesystem>
#include <memory>
#include <string>

namespace pellomar::devserver {

// pellomar_devserver: the server side of the agent API, an admin JSON API for tests and scripts,
// and the dashboard page. Its state lives in a SQLite database in its data folder.
class DevServer {
public:
    explicit DevServer(ServerOptions options);
    ~DevServer();
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Opens the data folder, binds and serves on threads of its own. Throws std::runtime_error
    // when it cannot bind, cannot make its folders, or another server uses the data folder.
    void start();
    // Ends every held request, stops serving and waits for the threads. Idempotent.
    void stop();

    int port() const;
    // http://host:port
    std::string url() const;
    const std::filesystem::path& dataDir() const;
    const std::filesystem::path& stagingDir() const;
    // Whether the address it listens on is a loopback address.
    bool loopbackOnly() const;

private:
    void _serve();
    // Unlocks the data folder, and removes it when it is a temporary one.
    void _releaseData();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a host name or address text names this machine's loopback interface.
bool isLoopbackHost(const std::string& host);

} // namespace pellomar::devserver
