// Upload and download of a 1 GiB file through a loopback server in 8 MiB chunks, with the digest
// checked on both sides of every chunk, next to the raw digest speed and to curl doing the same
// chunked PUTs and GETs against the same server (one curl with a kept-alive connection for each
// direction, sha256sum of every chunk; the download appended to a copy). Prints MB/s and, last, the
// agent's speed as a share of curl's both ways. Then 64 MiB each way under a bandwidth cap, with
// the rate achieved beside the cap (it should be within 10 % of it).
//   transfers_bench [size in MiB, default 1024] [cap in kB/s, default 20000]
//
// The server is a small HTTP/1.1 peer of its own; cpp-httplib would make the benchmark measure
// itself: it reads a request body 4 KiB at a time with a poll before every read (an 8 MiB
// upload even from curl took ~80 ms here, ~100 MB/s), and it writes an answer's head and body in two
// writes without TCP_NODELAY, so each answer waits for the client's delayed ACK (~40 ms a chunk).
// This peer reads bodies in large pieces, answers with one write and acknowledges what it reads at
// once. The last point matters on loopback only, and only to a client that leaves Nagle's
// algorithm on: its MSS is 64 KiB, so the tail of each body is a small segment held until the
// peer's delayed ACK; over a link with an ordinary MTU (1500) it goes out at once either way.
#include "files/sandbox.h"
#include "index/indexer.h"
#include "server/pacing.h"
#include "transfer/digest.h"
#include "transfer/transfers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quillbox;

namespace {

constexpr qint64 chunkSize = 8 * 1024 * 1024;

double megabytesPerSecond(qint64 bytes, qint64 milliseconds) {
    return milliseconds > 0 ? (static_cast<double>(bytes) / 1e6) / (static_cast<double>(milliseconds) / 1e3)
                            : 0;
}

struct PeerRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct PeerReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
};

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Blocking HTTP/1.1 on 127.0.0.1 with keep-alive, one thread per connection. Enough protocol for
// the agent's chunk calls; not a general server.
class LoopbackPeer {
public:
    using Handler = std::function<PeerReply(const PeerRequest&)>;

    explicit LoopbackPeer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { _accept(); });
    }

    ~LoopbackPeer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            const std::lock_guard lock(mutex_);
            for (const int connection : connections_) {
                ::shutdown(connection, SHUT_RDWR);
            }
        }
        for (std::thread& worker : workers_) {
            worker.join();
        }
        for (const int connection : connections_) {
            ::close(connection);
        }
        ::close(listener_);
    }

    int port() const { return port_; }

private:
    void _accept() {
        while (!stopping_) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            const int on = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            const std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            workers_.emplace_back([this, connection] { _serve(connection); });
        }
    }

    static bool _sendAll(int connection, const std::string& head, const QByteArray& body) {
        iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                          {const_cast<char*>(body.constData()), static_cast<size_t>(body.size())}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        while (parts[0].iov_len + parts[1].iov_len > 0) {
            const ssize_t sent = ::sendmsg(connection, &message, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            size_t left = static_cast<size_t>(sent);
            for (iovec& part : parts) {
                const size_t used = std::min(left, part.iov_len);
                part.iov_base = static_cast<char*>(part.iov_base) + used;
                part.iov_len -= used;
                left -= used;
            }
        }
        return true;
    }

    // Reads what has arrived, up to `size` bytes, and acknowledges it at once.
    static ssize_t _receive(int connection, char* buffer, size_t size) {
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
        return ::recv(connection, buffer, size, 0);
    }

    void _serve(int connection) {
        std::string pending;
        std::vector<char> scratch(256 * 1024);
        while (true) {
            size_t headEnd;
            while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t got = _receive(connection, scratch.data(), scratch.size());
                if (got <= 0) {
                    return;
                }
                pending.append(scratch.data(), static_cast<size_t>(got));
            }
            PeerRequest request;
            const std::string head = pending.substr(0, headEnd);
            pending.erase(0, headEnd + 4);
            size_t lineEnd = head.find("\r\n");
            const std::string requestLine = head.substr(0, lineEnd);
            const auto space = requestLine.find(' ');
            request.method = requestLine.substr(0, space);
            const std::string target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
            const auto question = target.find('?');
            request.path = target.substr(0, question);
            if (question != std::string::npos) {
                std::string query = target.substr(question + 1);
                for (size_t start = 0; start <= query.size();) {
                    const size_t end = std::min(query.find('&', start), query.size());
                    const std::string pair = query.substr(start, end - start);
                    const auto equals = pair.find('=');
                    request.query[pair.substr(0, equals)] =
                        equals == std::string::npos ? std::string() : pair.substr(equals + 1);
                    start = end + 1;
                }
            }
            while (lineEnd != std::string::npos && lineEnd < head.size()) {
                const size_t next = head.find("\r\n", lineEnd + 2);
                const std::string line = head.substr(
                    lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
                const auto colon = line.find(':');
                if (colon != std::string::npos) {
                    request.headers[lower(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
                }
                lineEnd = next;
            }
            const std::string lengthText = request.header("content-length");
            const size_t length = lengthText.empty() ? 0 : std::stoull(lengthText);
            if (lower(request.header("expect")) == "100-continue" &&
                !_sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n", QByteArray())) {
                return;
            }
            // The body goes straight into its place, in pieces as large as the socket gives.
            request.body.resize(length);
            size_t have = std::min(length, pending.size());
            std::copy_n(pending.data(), have, request.body.data());
            pending.erase(0, have);
            while (have < length) {
                const ssize_t got = _receive(connection, request.body.data() + have, length - have);
                if (got <= 0) {
                    return;
                }
                have += static_cast<size_t>(got);
            }

            const PeerReply reply = handler_(request);
            std::string answer = "HTTP/1.1 " + std::to_string(reply.status) +
                                 " \r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
            for (const auto& [name, value] : reply.headers) {
                answer += name + ": " + value + "\r\n";
            }
            answer += "\r\n";
            if (!_sendAll(connection, answer, reply.body)) {
                return;
            }
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
};

struct Speeds {
    double upload = 0;
    double download = 0;
};

// The same chunk calls made with curl and sha256sum from a shell: the digests of the upload's
// chunks, then one curl that PUTs them all (each with its digest); one curl that GETs every chunk,
// then the digest of each and the copy put together. Gives MB/s both ways.
Speeds curlSpeeds(const QString& root, const QString& serverUrl, qint64 totalBytes) {
    // clang-format off
    static const char script[] = R"sh(
set -e
cd "$1"; url=$2; total=$3; chunk=$4
chunks=$(( (total + chunk - 1) / chunk ))
mkdir -p curl-up curl-down
( cd curl-up && split -b "$chunk" -d -a 6 ../source.bin part. )
now() { date +%s%N; }
start=$(now)
args=()
for ((i = 0; i < chunks; i++)); do
    part=$(printf 'curl-up/part.%06d' "$i")
    digest=$(sha256sum "$part" | cut -c1-64)
    [ "$i" -gt 0 ] && args+=(--next)
    args+=(-s -f -o /dev/null -T "$part" -H "x-chunk-sha256: $digest" "$url/api/agent/transfers/up/data?offset=$((i * chunk))")
done
curl "${args[@]}"
echo "up $(( $(now) - start ))"
start=$(now)
args=()
for ((i = 0; i < chunks; i++)); do
    [ "$i" -gt 0 ] && args+=(--next)
    args+=(-s -f -o "$(printf 'curl-down/part.%06d' "$i")" "$url/api/agent/transfers/down/data?offset=$((i * chunk))")
done
curl "${args[@]}"
: > curl-copy.bin
for ((i = 0; i < chunks; i++)); do
    part=$(printf 'curl-down/part.%06d' "$i")
    sha256sum "$part" > /dev/null
    cat "$part" >> curl-copy.bin
done
echo "down $(( $(now) - start ))"
rm -rf curl-up curl-down curl-copy.bin
)sh";
    // clang-format on
    QProcess shell;
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QString::fromLatin1(script), QStringLiteral("bash"), root, serverUrl,
                 QString::number(totalBytes), QString::number(chunkSize)});
    Speeds speeds;
    // The peer answers on its own threads; this thread only waits for the shell.
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0) {
        std::cout << "curl run failed: " << shell.readAllStandardError().toStdString() << "\n";
        return speeds;
    }
    for (const QByteArray& line : shell.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2) {
            const double rate = megabytesPerSecond(totalBytes, words[1].toLongLong() / 1000000);
            (words[0] == "up" ? speeds.upload : speeds.download) = rate;
        }
    }
    return speeds;
}

// What one run sends and takes back: the transfer ids the server knows, the file and its size.
struct Run {
    QString up = QStringLiteral("up");
    QString down = QStringLiteral("down");
    QString source = QStringLiteral("source.bin");
    QString copy = QStringLiteral("copy.bin");
    QString label;
};

QCoro::Task<void> transfer(QString rootPath, QString serverUrl, qint64 totalBytes, Speeds& agent, Run run) {
    auto api = std::make_shared<AgentApi>(serverUrl, QStringLiteral("bench"));
    auto sandbox = std::make_shared<const Sandbox>(QStringList{rootPath});
    auto indexer = std::make_shared<Indexer>(api, sandbox);
    TransferWorker worker(api, sandbox, indexer, nullptr);

    QElapsedTimer timer;
    timer.start();
    auto sending = worker.send(Json{{"transferId", toUtf8(run.up)},
                                    {"totalBytes", totalBytes},
                                    {"chunkSize", chunkSize},
                                    {"path", toUtf8(rootPath + QLatin1Char('/') + run.source)}});
    co_await std::move(sending);
    agent.upload = megabytesPerSecond(totalBytes, timer.elapsed());
    std::cout << run.label.toStdString() << "upload:   " << agent.upload << " MB/s\n";

    timer.restart();
    auto receiving = worker.receive(Json{{"transferId", toUtf8(run.down)},
                                         {"totalBytes", totalBytes},
                                         {"folder", toUtf8(rootPath)},
                                         {"name", toUtf8(run.copy)}});
    co_await std::move(receiving);
    agent.download = megabytesPerSecond(totalBytes, timer.elapsed());
    std::cout << run.label.toStdString() << "download: " << agent.download << " MB/s\n";
}

QCoro::Task<void> run(QString rootPath, QString serverUrl, qint64 totalBytes, Speeds& agent, bool& failed,
                      Run which = {}) {
    try {
        auto transferring = transfer(std::move(rootPath), std::move(serverUrl), totalBytes, agent, which);
        co_await std::move(transferring);
    } catch (const std::exception& failure) {
        std::cout << "transfer failed: " << failure.what() << "\n";
        failed = true;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 totalBytes = (argc > 1 ? std::atoll(argv[1]) : 1024) * 1024 * 1024;
    const qint64 capKBps = argc > 2 ? std::atoll(argv[2]) : 20000;
    constexpr qint64 cappedBytes = qint64(64) * 1024 * 1024;

    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QByteArray block(chunkSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 131 + i / 4093);
    }
    {
        QFile source(root + QStringLiteral("/source.bin"));
        if (!source.open(QIODevice::WriteOnly)) {
            return 1;
        }
        for (qint64 written = 0; written < totalBytes; written += block.size()) {
            source.write(block.constData(), std::min<qint64>(block.size(), totalBytes - written));
        }
        QFile capped(root + QStringLiteral("/capped.bin"));
        if (!capped.open(QIODevice::WriteOnly)) {
            return 1;
        }
        for (qint64 written = 0; written < cappedBytes; written += block.size()) {
            capped.write(block);
        }
    }

    QElapsedTimer digestTimer;
    digestTimer.start();
    for (int i = 0; i < 16; ++i) {
        sha256Hex(block);
    }
    std::cout << "digest:   " << megabytesPerSecond(16 * chunkSize, digestTimer.elapsed()) << " MB/s\n";

    // The server checks every uploaded chunk and serves the same content back for the download
    // (every chunk of the file is `block`, the last one possibly shorter).
    const qint64 lastLength = totalBytes % chunkSize == 0 ? chunkSize : totalBytes % chunkSize;
    const std::string blockDigest = sha256Hex(block).toStdString();
    const std::string lastDigest = sha256Hex(QByteArrayView(block).first(lastLength)).toStdString();
    std::atomic<int> rejected = 0;
    LoopbackPeer server([&](const PeerRequest& request) {
        PeerReply reply;
        reply.headers.emplace_back("Content-Type", "application/json");
        if (request.method == "PUT" && (request.path == "/api/agent/transfers/up/data" ||
                                        request.path == "/api/agent/transfers/cup/data")) {
            const qint64 offset = std::stoll(request.query.at("offset"));
            const bool intact =
                sha256Hex(QByteArrayView(request.body.data(), static_cast<qsizetype>(request.body.size()))) ==
                QByteArray::fromStdString(request.header("x-chunk-sha256"));
            if (!intact) {
                ++rejected;
            }
            reply.status = intact ? 200 : 409;
            reply.body = QByteArray::fromStdString(
                intact ? "{\"nextOffset\":" +
                             std::to_string(offset + static_cast<qint64>(request.body.size())) + "}"
                       : "{\"resumeFrom\":" + std::to_string(offset) + "}");
        } else if (request.method == "GET" && (request.path == "/api/agent/transfers/down/data" ||
                                               request.path == "/api/agent/transfers/cdown/data")) {
            const qint64 offset = std::stoll(request.query.at("offset"));
            const qint64 size = request.path == "/api/agent/transfers/cdown/data" ? cappedBytes : totalBytes;
            const qint64 length = std::min<qint64>(chunkSize, size - offset);
            reply.headers = {{"Content-Type", "application/octet-stream"},
                             {"x-chunk-sha256", length == chunkSize ? blockDigest : lastDigest}};
            reply.body = QByteArray::fromRawData(block.constData(), length);
        } else if (request.method == "POST" && request.path == "/api/agent/index") {
            reply.body = "{}";
        } else {
            reply.status = 404;
        }
        return reply;
    });

    const QString serverUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    bool done = false;
    bool failed = false;
    Speeds agent;
    auto task = run(root, serverUrl, totalBytes, agent, failed);
    task.then([&done] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    if (rejected > 0) {
        std::cout << "chunks rejected by the server: " << rejected << "\n";
    }
    if (failed) {
        return 1;
    }
    if (QFileInfo(root + QStringLiteral("/copy.bin")).size() != totalBytes) {
        std::cout << "the downloaded copy has the wrong size\n";
        return 1;
    }
    QFile::remove(root + QStringLiteral("/copy.bin"));

    const Speeds curl = curlSpeeds(root, serverUrl, totalBytes);
    if (rejected > 0) {
        std::cout << "chunks rejected by the server: " << rejected << "\n";
        return 1;
    }
    std::cout << "curl upload:   " << curl.upload << " MB/s\ncurl download: " << curl.download << " MB/s\n";
    std::cout << "agent vs curl: upload " << (curl.upload > 0 ? agent.upload / curl.upload : 0)
              << "x, download " << (curl.download > 0 ? agent.download / curl.download : 0) << "x\n";

    // 64 MiB each way under the cap: the achieved rate beside it.
    setTransferCaps(capKBps, capKBps);
    Speeds capped;
    done = false;
    auto cappedTask = run(root, serverUrl, cappedBytes, capped, failed,
                          Run{QStringLiteral("cup"), QStringLiteral("cdown"), QStringLiteral("capped.bin"),
                              QStringLiteral("capped-copy.bin"), QStringLiteral("capped ")});
    cappedTask.then([&done] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    setTransferCaps(0, 0);
    if (failed || rejected > 0) {
        return 1;
    }
    const double cap = static_cast<double>(capKBps) / 1000.0;
    std::cout << "cap " << cap << " MB/s over 64 MiB: upload " << capped.upload << " MB/s ("
              << 100.0 * capped.upload / cap << " %), download " << capped.download << " MB/s ("
              << 100.0 * capped.download / cap << " %)\n";
    return 0;
}
