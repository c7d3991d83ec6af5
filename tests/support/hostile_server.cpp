/*
 * Runs a small HTTP server over raw loopback sockets and plays scripted answers on it, well-formed
 * or broken. The constructor listens and starts the accept thread, which gives each connection its
 * own thread in serve(). There a request is read, recorded in routes_, turned into an Answer by
 * dispatch() and written in the shape that Answer names. The static Answer functions only fill in
 * that description; head() and serve() act on it. The threads share the flag stopping_ and wait on
 * sockets in short slices, so they see it soon and stop() can join them.
 */
#include "support/hostile_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quillbox::test {

namespace {

using namespace std::chrono_literals;

// Setting a send buffer explicitly also keeps Linux from growing it on its own, so a slow client
// soon holds writeAll() up instead of letting bytes pile up here.
constexpr int socketBuffer = 32 * 1024;
constexpr size_t fillerBlock = 4096;
// The longest single poll before stopping_ is looked at again. A leftWithin() of one second is
// therefore cut into about twenty polls.
constexpr auto tick = 50ms;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Also drops a trailing carriage return. " close\r" gives start 1 and end 5, so five characters
// are kept. A text of blanks alone has no start and must be caught first, since substr would
// throw.
std::string trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t\r");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// Built once on first use, which C++ makes thread-safe, and only read afterwards, so the
// connection threads can share it.
const std::string& filler() {
    static const std::string block(fillerBlock, 'x');
    return block;
}

void setTimeouts(int socket) {
    // After 100 ms without progress recv and send fail with EAGAIN. The loops in serve() and
    // writeAll() take that as a cue to check stopping_ and try again, not as an error.
    timeval timeout{0, 100 * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &socketBuffer, sizeof socketBuffer);
}

std::string head(const Answer& answer) {
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    for (const auto& [name, value] : answer.headers) {
        text += name + ": " + value + "\r\n";
    }
    switch (answer.shape) {
    case Answer::Shape::whole:
        // Responses with these statuses have no body, so no length is announced for them.
        if (answer.status != 204 && answer.status != 304) {
            text += "content-length: " + std::to_string(answer.body.size()) + "\r\n";
        }
        break;
    // The announced length is independent of the body here: stalled(1000, "{") promises 1000 bytes
    // and sends one, which leaves the client waiting for 999.
    case Answer::Shape::stall:
    case Answer::Shape::flood:
        text += "content-length: " + std::to_string(answer.length) + "\r\n";
        break;
    case Answer::Shape::endless:
        text += "transfer-encoding: chunked\r\n";
        break;
    case Answer::Shape::silence:
        break;
    }
    return text + "\r\n";
}

// The largest of the three sizes in /proc/sys/net/ipv4/tcp_rmem or tcp_wmem.
std::uint64_t tcpBufferMaximum(const char* file) {
    std::uint64_t least = 0;
    std::uint64_t initial = 0;
    std::uint64_t most = 0;
    FILE* const sizes = std::fopen(file, "r");
    if (sizes) {
        if (std::fscanf(sizes, "%" SCNu64 " %" SCNu64 " %" SCNu64, &least, &initial, &most) != 3) {
            most = 0;
        }
        std::fclose(sizes);
    }
    // Falls back to 8 MiB when the file cannot be opened or does not hold three numbers, so
    // kernelBuffers() still gives a usable figure, 16 MiB if both files fail.
    return most > 0 ? most : std::uint64_t{8} << 20;
}

} // namespace

std::uint64_t HostileServer::kernelBuffers() {
    return tcpBufferMaximum("/proc/sys/net/ipv4/tcp_rmem") + tcpBufferMaximum("/proc/sys/net/ipv4/tcp_wmem");
}

Answer Answer::json(const nlohmann::ordered_json& value, int status) {
    Answer answer;
    answer.status = status;
    answer.headers = {{"content-type", "application/json"}};
    answer.body = value.dump();
    return answer;
}

Answer Answer::bytes(std::string body, int status, std::string contentType) {
    Answer answer;
    answer.status = status;
    answer.headers = {{"content-type", std::move(contentType)}};
    answer.body = std::move(body);
    return answer;
}

Answer Answer::empty(int status) {
    Answer answer;
    answer.status = status;
    return answer;
}

Answer Answer::redirect(int status, const std::string& location) {
    Answer answer;
    answer.status = status;
    answer.headers = {{"location", location}};
    return answer;
}

Answer Answer::stalled(std::uint64_t announced, std::string sent) {
    Answer answer;
    answer.headers = {{"content-type", "application/json"}};
    answer.shape = Shape::stall;
    answer.length = announced;
    answer.body = std::move(sent);
    return answer;
}

Answer Answer::silent() {
    Answer answer;
    answer.shape = Shape::silence;
    return answer;
}

Answer Answer::flood(std::uint64_t length) {
    Answer answer;
    answer.headers = {{"content-type", "application/json"}};
    answer.shape = Shape::flood;
    answer.length = length;
    return answer;
}

Answer Answer::endless() {
    Answer answer;
    answer.headers = {{"content-type", "application/json"}};
    answer.shape = Shape::endless;
    return answer;
}

// Waits in slices of at most one tick. A half-closed connection already counts as left, and so
// does a socket error.
bool HostileServer::Peer::leftWithin(std::chrono::milliseconds within) const {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (stopping_) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A deadline already past gives a negative rest, which poll would take as waiting forever.
        // Clamping it to zero also means that a wait of 0 ms still checks the socket once.
        const auto wait = std::clamp(left, 0ms, std::chrono::milliseconds(tick));
        pollfd watched{socket_, POLLIN | POLLRDHUP, 0};
        if (::poll(&watched, 1, static_cast<int>(wait.count())) > 0) {
            if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                return true;
            }
            char byte = 0;
            // Peeking leaves the byte in place for serve() to read as part of the next request. A
            // result of 0 means the client closed its side.
            const ssize_t got = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return true;
            }
            // With unread data poll returns at once, so without this sleep the loop would spin
            // until the deadline.
            std::this_thread::sleep_for(wait); // a next request waits; the client is still there
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

HostileServer::HostileServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so several servers can run side by side;
    // getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("hostile server: could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the socket already listens and port_ is set. A client that connects
    // before the thread runs waits in the listen queue.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileServer::~HostileServer() {
    stop();
}

QString HostileServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void HostileServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_.exchange(true)) {
        return;
    }
    // The acceptor must end before the list is taken, or it could add a connection that nobody
    // joins.
    acceptor_.join();
    std::vector<Connection> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    // The shutdown wakes a thread blocked in recv or send. The descriptor is closed only after the
    // join, because its number could otherwise be reused while the thread still works with it.
    for (Connection& connection : connections) {
        ::shutdown(connection.socket, SHUT_RDWR);
        connection.thread.join();
        ::close(connection.socket);
    }
    ::close(listener_);
}

void HostileServer::acceptLoop() {
    while (!stopping_) {
        pollfd watched{listener_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(tick.count())) <= 0) {
            continue;
        }
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        setTimeouts(socket);
        std::lock_guard lock(mutex_);
        // The entry stays in the list after its client has gone: serve() only shuts the socket
        // down, and stop() joins the thread and closes the descriptor.
        connections_.push_back({socket, std::thread([this, socket] { serve(socket); })});
    }
}

bool HostileServer::writeAll(int socket, const char* data, size_t size) {
    while (size > 0) {
        if (stopping_) {
            return false;
        }
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error return; a SIGPIPE would by default end the test process.
        const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue; // the client is slow to read; look at stopping_ again
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Counts each block once it is written in full, so a block cut off midway adds nothing to
// bodyBytesSent_. A size of 10000 goes out as 4096, 4096 and 1808 bytes.
bool HostileServer::writeFiller(int socket, std::uint64_t size) {
    while (size > 0) {
        const size_t block = static_cast<size_t>(std::min<std::uint64_t>(size, fillerBlock));
        if (!writeAll(socket, filler().data(), block)) {
            return false;
        }
        bodyBytesSent_ += block;
        size -= block;
    }
    return true;
}

// The one-second slices set no limit; the loop ends when leftWithin() reports that the client left
// or the server is stopping.
void HostileServer::hold(const Peer& peer) const {
    while (!peer.leftWithin(std::chrono::seconds(1))) {
    }
}

void HostileServer::serve(int socket) {
    const Peer peer(socket, stopping_);
    // Outlives the single request: bytes read past the end of one request are the start of the
    // next and must be kept.
    std::string buffer;
    char chunk[8192];
    // Reads until `enough` holds; false when the client left or the server stops first.
    const auto readUntil = [&](const std::function<bool()>& enough) {
        // The condition is tested before the first recv, so a request already in the buffer is
        // handled without waiting for more data.
        while (!enough()) {
            if (stopping_) {
                return false;
            }
            const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                return false;
            }
            if (got > 0) {
                buffer.append(chunk, static_cast<size_t>(got));
            }
        }
        return true;
    };

    for (;;) {
        if (!readUntil([&] { return buffer.find("\r\n\r\n") != std::string::npos; })) {
            break;
        }
        const size_t headEnd = buffer.find("\r\n\r\n");
        const std::string headText = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd + 4);

        RecordedRequest request;
        request.at = std::chrono::steady_clock::now();
        size_t lineEnd = headText.find("\r\n");
        const std::string requestLine = headText.substr(0, lineEnd);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4, which split into path "/a" and query "b=1".
        const size_t firstSpace = requestLine.find(' ');
        const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        const std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        const size_t question = target.find('?');
        request.path = target.substr(0, question);
        request.query = question == std::string::npos ? std::string() : target.substr(question + 1);
        // lineEnd is the end of the line before the one being read, at first the request line. The
        // last header line has no line break after it, which ends the loop. Names are stored in
        // lower case, as the lookups below expect.
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = headText.find("\r\n", start);
            const std::string line =
                headText.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                request.headers.emplace(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
            }
        }
        const std::string lengthText = request.header("content-length");
        const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
        if (!readUntil([&] { return buffer.size() >= length; })) {
            break;
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        // Recorded once the body is complete but before the answer is chosen, so a test can see a
        // request whose answer is delayed or held.
        routes_.record(request);

        const Answer answer = dispatch(request, peer);
        // The delay is spent watching the client; if it leaves meanwhile, not even the head is
        // written.
        if (answer.delay.count() > 0 && peer.leftWithin(answer.delay)) {
            break;
        }
        if (answer.shape == Answer::Shape::silence) {
            hold(peer);
            break;
        }
        if (!writeAll(socket, head(answer))) {
            break;
        }
        // Stays false for stalled and endless answers: their body is never completed, so no
        // further answer could follow on the same connection.
        bool goOn = false;
        switch (answer.shape) {
        case Answer::Shape::whole:
            goOn = writeAll(socket, answer.body);
            if (goOn) {
                bodyBytesSent_ += answer.body.size();
            }
            break;
        case Answer::Shape::stall:
            if (writeAll(socket, answer.body)) {
                bodyBytesSent_ += answer.body.size();
                hold(peer);
            }
            break;
        case Answer::Shape::flood:
            goOn = writeFiller(socket, answer.length);
            break;
        case Answer::Shape::endless: {
            char size[16];
            // The chunk size is written in hexadecimal, "1000" for 4096. No zero-sized chunk is
            // ever sent, so the client never sees the end of the body. The framing is not counted
            // in bodyBytesSent_.
            const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", fillerBlock);
            while (writeAll(socket, size, static_cast<size_t>(sizeLength)) &&
                   writeFiller(socket, fillerBlock) && writeAll(socket, "\r\n", 2)) {
            }
            break;
        }
        case Answer::Shape::silence:
            break;
        }
        // HTTP/1.1 keeps a connection open unless told otherwise, so the loop goes on to the next
        // request.
        if (!goOn || lower(request.header("connection")) == "close") {
            break;
        }
    }
    ::shutdown(socket, SHUT_RDWR);
}

void HostileServer::on(const std::string& method, const std::string& pathPattern, Handler handler) {
    routes_.on(method, pathPattern, std::move(handler));
}

void HostileServer::script(const std::string& method, const std::string& pathPattern,
                           std::vector<Answer> answers) {
    auto next = ScriptedRoutes<Handler>::sequence(std::move(answers));
    on(method, pathPattern, [next](const RecordedRequest&, const Peer&) { return next(); });
}

// Since later routes win, a test that wants another answer for one of these paths must add its
// route after this call.
void HostileServer::answerAgentBasics() {
    script("POST", "/api/agent/heartbeat", {Answer::json({{"pendingCommands", 0}})});
    script("POST", "/api/agent/commands/.*/result", {Answer::json(nlohmann::ordered_json::object())});
    script("POST", "/api/agent/index", {Answer::json(nlohmann::ordered_json::object())});
}

// Runs the handler on the connection's own thread, so it may block on the peer without delaying
// other clients.
Answer HostileServer::dispatch(const RecordedRequest& request, const Peer& peer) {
    const Handler handler = routes_.find(request);
    if (!handler) {
        return Answer::json({{"error", "no route in the hostile server"}}, 404);
    }
    return handler(request, peer);
}

std::vector<RecordedRequest> HostileServer::requests(const std::string& method,
                                                     const std::string& pathPattern) const {
    return routes_.requests(method, pathPattern);
}

size_t HostileServer::count(const std::string& method, const std::string& pathPattern) const {
    return routes_.count(method, pathPattern);
}

} // namespace quillbox::test
