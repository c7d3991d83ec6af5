#include "devserver/dev_server.h"

#include "devserver/routes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace pellomar::devserver {

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") {
        return true;
    }
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        return (ntohl(address.s_addr) >> 24) == 127;
    }
    in6_addr address6{};
    if (inet_pton(AF_INET6, host.c_str(), &address6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&address6);
    }
    return false;
}

namespace {

constexpr auto databaseName = "devserver.sqlite";

std::filesystem::path makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellomar_devserver-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("Could not make a temporary data folder in " +
                                 std::filesystem::temp_directory_path().string());
    }
    return pattern;
}

// Makes the folder (only its owner may enter a data folder that the server makes) unless it exists.
void makeFolder(const std::filesystem::path& folder, const char* what, bool privateToOwner) {
    std::error_code error;
    if (std::filesystem::create_directories(folder, error) && privateToOwner) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    if (error || !std::filesystem::is_directory(folder)) {
        throw std::runtime_error(std::string("Could not make the ") + what + " " + folder.string() + ": " +
                                 (error ? error.message() : "it is not a folder"));
    }
}

// Holds the data folder for this server alone: a second server on the same folder would keep a
// state of its own and overwrite this one's.
int lockFolder(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("Could not open " + file.string() + ": " +
                                 std::system_category().message(errno));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw std::runtime_error("Another pellomar_devserver uses the data folder " + folder.string());
    }
    return fd;
}

} // namespace

struct DevServer::Impl {
    explicit Impl(ServerOptions options)
        : ownsData(options.dataDir.empty()), serverOptions(std::move(options)) {}

    bool ownsData;
    std::filesystem::path data;
    std::filesystem::path staging;
    int lock = -1;
    ServerOptions serverOptions;
    std::unique_ptr<ServerState> state;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    bool started = false;
    bool stopped = false;
};

DevServer::DevServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DevServer::~DevServer() {
    stop();
}

void DevServer::start() {
    Impl& impl = *impl_;
    if (impl.started) {
        throw std::logic_error("DevServer::start is called once");
    }
    impl.started = true;
    impl.data = impl.ownsData ? makeTemporaryFolder() : impl.serverOptions.dataDir;
    try {
        makeFolder(impl.data, "data folder", true);
        impl.lock = lockFolder(impl.data);
        impl.staging =
            impl.serverOptions.stagingDir.empty() ? impl.data / "staging" : impl.serverOptions.stagingDir;
        makeFolder(impl.staging, "staging folder", impl.serverOptions.stagingDir.empty());
        impl.state =
            std::make_unique<ServerState>(impl.serverOptions, impl.data / databaseName, impl.staging);
        _serve();
    } catch (...) {
        impl.state.reset();
        _releaseData();
        throw;
    }
}

void DevServer::_serve() {
    Impl& impl = *impl_;
    ServerState& state = *impl.state;
    // Staged bytes do not outlive a server, so transfers that were under way when it stopped cannot go on.
    state.commands.cancelTransfers("The server restarted before the transfer finished",
                                   std::chrono::system_clock::now());

    httplib::Server& server = impl.server;
    const std::size_t threads = std::max<std::size_t>(state.options.threads, 4);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // SO_REUSEADDR only: without SO_REUSEPORT a second server on the same port fails to start
    // instead of silently sharing the port (and the agents) with this one.
    server.set_socket_options([](socket_t socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(1000);
    // The head and the body of an answer go out as separate writes: with Nagle's algorithm the
    // body would wait for the agent's delayed acknowledgement of the head, some 40 ms per request.
    server.set_tcp_nodelay(true);
    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        fillEmptyError(request, response);
    });
    addAgentRoutes(server, state);
    addAdminRoutes(server, state);
    addWebRoutes(server, state);

    const std::string& host = state.options.host;
    if (state.options.port == 0) {
        impl.port = server.bind_to_any_port(host);
    } else {
        impl.port = server.bind_to_port(host, state.options.port) ? state.options.port : -1;
    }
    if (impl.port <= 0) {
        throw std::runtime_error("Could not listen on " + host + ":" + std::to_string(state.options.port) +
                                 " (is the address in use?)");
    }
    impl.thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DevServer::stop() {
    Impl& impl = *impl_;
    if (impl.stopped || !impl.state) {
        return;
    }
    impl.stopped = true;
    impl.state->stopping = true;
    impl.state->commands.shutdown();
    impl.state->transfers.shutdown();
    impl.server.stop();
    if (impl.thread.joinable()) {
        impl.thread.join();
    }
    impl.state->transfers.removeFiles();
    try {
        impl.state->devices.saveLastSeen();
    } catch (const DatabaseError&) {
        // The rest of the state is written already; only the times of the latest requests are lost.
    }
    impl.state.reset();
    _releaseData();
}

void DevServer::_releaseData() {
    Impl& impl = *impl_;
    if (impl.lock >= 0) {
        ::close(impl.lock); // another server may use the folder now
        impl.lock = -1;
    }
    if (impl.ownsData && !impl.data.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(impl.data, ignored);
    }
}

int DevServer::port() const {
    return impl_->port;
}

std::string DevServer::url() const {
    const std::string& host = impl_->serverOptions.host;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
}

const std::filesystem::path& DevServer::dataDir() const {
    return impl_->data;
}

const std::filesystem::path& DevServer::stagingDir() const {
    return impl_->staging;
}

bool DevServer::loopbackOnly() const {
    return isLoopbackHost(impl_->serverOptions.host);
}

} // namespace pellomar::devserver
