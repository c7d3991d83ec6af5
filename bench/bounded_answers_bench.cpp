// What a server that floods the agent costs it: a long poll answered with 300 MB announced, with
// 300 MB in a chunked body, with a chunked body that never ends, and for comparison the largest
// chunk a transfer may take (64 MiB). For each: how long until the answer was refused (or read),
// the peak of the process's resident memory over its level before the call, and how much the
// server managed to write. Prints one line per case.
//   bounded_answers_bench
#include "core/api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <httplib.h>
#include <string>
#include <thread>

using namespace quillbox;

namespace {

constexpr std::uint64_t hugeBytes = 300'000'000;
constexpr std::uint64_t largestChunk = 64 << 20;
constexpr size_t block = 64 * 1024;

std::atomic<std::uint64_t> written{0};

// The process's resident memory (VmRSS) or its peak since the last reset (VmHWM), in KiB.
long memoryKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) {
        clear.write("5");
    }
}

// Writes `total` filler bytes (or without end when total is 0) as long as the client takes them.
bool fill(httplib::DataSink& sink, std::uint64_t total) {
    static const std::string filler(block, ' ');
    for (std::uint64_t sent = 0; total == 0 || sent < total;) {
        const size_t size =
            total == 0 ? block : static_cast<size_t>(std::min<std::uint64_t>(block, total - sent));
        if (!sink.write(filler.data(), size)) {
            return false;
        }
        sent += size;
        written += size;
    }
    return true;
}

template <typename T> T run(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        loop.quit();
    };
    auto started = body();
    if (!value && !failure) {
        loop.exec();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*value);
}

template <typename T> void measure(const char* what, QCoro::Task<T> task) {
    written = 0;
    resetPeak();
    const long before = memoryKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    QString outcome = QStringLiteral("read whole");
    try {
        run(std::move(task));
    } catch (const std::exception& failure) {
        outcome = QStringLiteral("refused: ") + QString::fromUtf8(failure.what());
    }
    const qint64 took = timer.elapsed();
    const long peak = memoryKiB("VmHWM:");
    std::printf("%-34s %6lld ms  peak RSS +%6.1f MiB  server wrote %7.1f MiB  %s\n", what,
                static_cast<long long>(took), static_cast<double>(peak - before) / 1024.0,
                static_cast<double>(written.load()) / 1048576.0, outcome.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    httplib::Server server;
    server.Get("/announced/api/agent/commands", [](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(
            hugeBytes, "application/json",
            [](size_t, size_t, httplib::DataSink& sink) { return fill(sink, hugeBytes); });
    });
    server.Get("/chunked/api/agent/commands", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            if (fill(sink, hugeBytes)) {
                sink.done();
            }
            return true;
        });
    });
    server.Get("/endless/api/agent/commands", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json",
                                              [](size_t, httplib::DataSink& sink) { return fill(sink, 0); });
    });
    server.Get(R"(/chunk/api/agent/transfers/t/data)",
               [](const httplib::Request&, httplib::Response& response) {
                   response.set_header("x-chunk-sha256", "none");
                   response.set_content_provider(
                       largestChunk, "application/octet-stream",
                       [](size_t, size_t, httplib::DataSink& sink) { return fill(sink, largestChunk); });
               });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);

    std::printf("resident before the first call: %.1f MiB\n",
                static_cast<double>(memoryKiB("VmRSS:")) / 1024.0);
    {
        AgentApi api(base + QStringLiteral("announced"), QStringLiteral("tok"));
        measure("poll: 300 MB announced", api.pollCommands(0));
    }
    {
        AgentApi api(base + QStringLiteral("chunked"), QStringLiteral("tok"));
        measure("poll: 300 MB chunked, no length", api.pollCommands(0));
    }
    {
        AgentApi api(base + QStringLiteral("endless"), QStringLiteral("tok"));
        measure("poll: endless chunked body", api.pollCommands(0));
    }
    {
        AgentApi api(base + QStringLiteral("chunk"), QStringLiteral("tok"));
        measure("chunk: 64 MiB (the largest taken)", api.getChunk(QStringLiteral("t"), 0));
    }
    server.stop();
    serving.join();
    return 0;
}
