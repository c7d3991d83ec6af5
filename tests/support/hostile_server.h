#pragma once

#include "support/scripted_routes.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace quillbox::test {

// One answer of the hostile server: what a sane server sends, or one of the ways a broken or
// hostile one misbehaves. Every shape is written straight to the socket, byte by byte as
// described, so the client meets exactly that.
struct Answer {
    enum class Shape {
        whole,   // head and body, with a content-length, as a sane server sends them
        stall,   // a head announcing `length` bytes, the `body` bytes, then silence
        silence, // nothing at all, not even a head
        flood,   // a head announcing `length` bytes, then that many filler bytes
        endless, // a chunked body of filler that never ends
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Shape shape = Shape::whole;
    std::uint64_t length = 0;
    std::chrono::milliseconds delay{0}; // before the head

    static Answer json(const nlohmann::ordered_json& value, int status = 200);
    static Answer bytes(std::string body, int status = 200,
                        std::string contentType = "application/octet-stream");
    static Answer empty(int status = 204);
    static Answer redirect(int status, const std::string& location);
    // Silence lasts until the client leaves or the server stops.
    static Answer stalled(std::uint64_t announced, std::string sent);
    static Answer silent();
    // The filler is written as fast as the client takes it; the server holds none of it.
    static Answer flood(std::uint64_t length);
    static Answer endless();
};

// An HTTP/1.1 server on 127.0.0.1 for tests of how the agent copes with a broken or hostile
// server: every request is recorded and every answer scripted, in the shapes of Answer. Each
// connection has a thread of its own, so held and endless answers hold nothing else up; stop()
// (and the destructor) ends them all. A small send buffer keeps what waits on this side small, so
// the bytes it wrote (bodyBytesSent), less what the kernel holds for the client (kernelBuffers),
// tell how much a client took before it gave up.
class HostileServer {
public:
    // The connection an answer goes out on, for handlers that hold a request (a long poll).
    class Peer {
    public:
        // Waits up to `within` for the client to close the connection (or the server to stop);
        // true when it did.
        bool leftWithin(std::chrono::milliseconds within) const;

    private:
        friend class HostileServer;
        Peer(int socket, const std::atomic<bool>& stopping) : socket_(socket), stopping_(stopping) {}
        int socket_;
        const std::atomic<bool>& stopping_;
    };

    using Handler = std::function<Answer(const RecordedRequest&, const Peer&)>;

    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    QString url() const; // http://127.0.0.1:<port>
    int port() const { return port_; }

    // Routes a method and a path (a regular expression matched against the whole path) to a
    // handler; later routes win. Unrouted requests get a 404.
    void on(const std::string& method, const std::string& pathPattern, Handler handler);
    // Each matching request gets the next answer of the list; the last one repeats.
    void script(const std::string& method, const std::string& pathPattern, std::vector<Answer> answers);
    // Heartbeats, results and index batches answered as a sane server does.
    void answerAgentBasics();

    std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathPattern) const;
    size_t count(const std::string& method, const std::string& pathPattern) const;
    // Body bytes written to clients, all answers together.
    std::uint64_t bodyBytesSent() const { return bodyBytesSent_; }
    // What the kernel may hold between this server and a client that reads nothing more: the
    // client's receive buffer grows up to net.ipv4.tcp_rmem's maximum on its own (32 MiB on some
    // machines), and the sending side's up to tcp_wmem's. A bound on bodyBytesSent is what the
    // client may take itself plus this.
    static std::uint64_t kernelBuffers();

    void stop();

private:
    struct Connection {
        int socket;
        std::thread thread;
    };

    void acceptLoop();
    void serve(int socket);
    // Writes all of it; false once the client is gone or the server stops.
    bool writeAll(int socket, const char* data, size_t size);
    bool writeAll(int socket, const std::string& data) { return writeAll(socket, data.data(), data.size()); }
    bool writeFiller(int socket, std::uint64_t size);
    void hold(const Peer& peer) const;
    Answer dispatch(const RecordedRequest& request, const Peer& peer);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> bodyBytesSent_{0};
    std::thread acceptor_;
    ScriptedRoutes<Handler> routes_;
    std::mutex mutex_; // guards connections_
    std::vector<Connection> connections_;
};

} // namespace quillbox::test
