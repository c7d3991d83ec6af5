#include "devserver/dev_server.h"

#include "devserver/routes.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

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

std::filesystem::path makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pellomar_devserver-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("Could not make a temporary staging folder in " +
                                 std::filesystem::temp_directory_path().string());
    }
    return pattern;
}

} // namespace

struct DevServer::Impl {
    explicit Impl(ServerOptions options)
        : ownsStaging(options.stagingDir.empty()),
          staging(ownsStaging ? std::filesystem::path() : options.stagingDir),
          serverOptions(std::move(options)) {}

    bool ownsStaging;
    std::filesystem::path staging;
    ServerOptions serverOptions;
    std::unique_ptr<ServerState> state;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    bool stopped = false;
};

DevServer::DevServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DevServer::~DevServer() {
    stop();
}

void DevServer::start() {
    Impl& impl = *impl_;
    if (impl.state) {
        throw std::logic_error("DevServer::start is called once");
    }
    if (impl.ownsStaging) {
        impl.staging = makeTemporaryFolder();
    } else {
        std::error_code error;
        std::filesystem::create_directories(impl.staging, error);
        if (error || !std::filesystem::is_directory(impl.staging)) {
            throw std::runtime_error("Could not make the staging folder " + impl.staging.string() + ": " +
                                     error.message());
        }
    }
    impl.state = std::make_unique<ServerState>(impl.serverOptions, impl.staging);
    ServerState& state = *impl.state;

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
    if (impl.ownsStaging) {
        std::error_code ignored;
        std::filesystem::remove_all(impl.staging, ignored);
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

const std::filesystem::path& DevServer::stagingDir() const {
    return impl_->staging;
}

bool DevServer::loopbackOnly() const {
    return isLoopbackHost(impl_->serverOptions.host);
}

} // namespace pellomar::devserver
