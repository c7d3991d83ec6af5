#include "support/test_server.h"

#include <algorithm>
#include <cctype>
#include <httplib.h>
#include <stdexcept>

namespace quillbox::test {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

Reply Reply::json(const nlohmann::ordered_json& value, int status) {
    Reply reply;
    reply.status = status;
    reply.body = value.dump();
    return reply;
}

// The default content type stays, so even an empty answer carries the JSON type.
Reply Reply::empty(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

Reply Reply::text(std::string body, int status, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

Reply Reply::dropped() {
    Reply reply;
    reply.drop = true;
    return reply;
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {
    start();
}

TestServer::TestServer(const Tls& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificateFile.c_str(), tls.keyFile.c_str())),
      tls_(true) {
    // httplib reports an unusable certificate or key only through is_valid(), so it is asked
    // before a port is bound or a thread started.
    if (!server_->is_valid()) {
        throw std::runtime_error("test server: the TLS certificate or key could not be loaded");
    }
    start();
}

// The thread has to end before the members go: routes_ is declared last and so destroyed first,
// while a running handler would still use it.
TestServer::~TestServer() {
    stop();
}

void TestServer::start(int port) {
    const auto handle = [this](const httplib::Request& in, httplib::Response& out) {
        RecordedRequest request;
        request.method = in.method;
        request.path = in.path;
        const size_t question = in.target.find('?');
        request.query = question == std::string::npos ? std::string() : in.target.substr(question + 1);
        for (const auto& [name, value] : in.headers) {
            request.headers.emplace(lower(name), value);
        }
        request.body = in.body;
        request.at = std::chrono::steady_clock::now();
        routes_.record(request);

        const Reply reply = dispatch(request);
        if (reply.delay.count() > 0) {
            std::this_thread::sleep_for(reply.delay);
        }
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            out.set_header(name, value);
        }
        if (reply.drop) {
            // The head goes out, then the connection closes before the promised body.
            out.set_content_provider(16, "application/json",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (reply.bodyDelay.count() > 0) {
            auto body = std::make_shared<std::string>(reply.body);
            const auto pause = reply.bodyDelay;
            out.set_content_provider(body->size(), reply.contentType.c_str(),
                                     [body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                         const size_t half = body->size() / 2;
                                         if (offset < half || half == 0) {
                                             const size_t end = half == 0 ? body->size() : half;
                                             sink.write(body->data() + offset, end - offset);
                                             return true;
                                         }
                                         std::this_thread::sleep_for(pause);
                                         sink.write(body->data() + offset, body->size() - offset);
                                         return true;
                                     });
            return;
        }
        if (!reply.body.empty() || !reply.contentType.empty()) {
            out.set_content(reply.body, reply.contentType.c_str());
        }
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Delete(".*", handle);
    server_->Patch(".*", handle);

    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    } else {
        port_ = 0;
    }
    if (port_ <= 0) {
        throw std::runtime_error("test server: could not bind to 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Can be called by a test and again by the destructor: after the first join the thread is no
// longer joinable.
void TestServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void TestServer::restart() {
    if (tls_) {
        throw std::logic_error("test server: only a plain HTTP server restarts");
    }
    stop();
    server_ = std::make_unique<httplib::Server>();
    start(port_);
}

QString TestServer::url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_);
}

void TestServer::on(const std::string& method, const std::string& pathPattern, Handler handler) {
    routes_.on(method, pathPattern, std::move(handler));
}

// Copies of the handler share one position in the list, so it moves on whichever server thread
// asks. Scripting the same route again starts a new list that hides the old one; an empty list
// throws.
void TestServer::script(const std::string& method, const std::string& pathPattern,
                        std::vector<Reply> replies) {
    auto next = ScriptedRoutes<Handler>::sequence(std::move(replies));
    on(method, pathPattern, [next](const RecordedRequest&) { return next(); });
}

// find() gives a copy of the handler, so it runs without the routes' lock and may take its time or
// add routes itself.
Reply TestServer::dispatch(const RecordedRequest& request) {
    const Handler handler = routes_.find(request);
    if (!handler) {
        return Reply::json({{"error", "no route in the test server"}}, 404);
    }
    return handler(request);
}

std::vector<RecordedRequest> TestServer::requests() const {
    return routes_.requests();
}

std::vector<RecordedRequest> TestServer::requests(const std::string& method,
                                                  const std::string& pathPattern) const {
    return routes_.requests(method, pathPattern);
}

size_t TestServer::count(const std::string& method, const std::string& pathPattern) const {
    return routes_.count(method, pathPattern);
}

// Routes and their positions in a script stay as they are.
void TestServer::clearRequests() {
    routes_.clear();
}

} // namespace quillbox::test
