// Upload and download of a 1 GiB file through a loopback server in 8 MiB chunks, with the digest
// checked on both sides of every chunk, next to the raw digest speed. Prints MB/s.
//   transfers_bench [size in MiB, default 1024]
#include "core/digest.h"
#include "core/indexer.h"
#include "core/sandbox.h"
#include "core/transfers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <httplib.h>
#include <iostream>
#include <thread>

using namespace quillbox;

namespace {

constexpr qint64 chunkSize = 8 * 1024 * 1024;

double megabytesPerSecond(qint64 bytes, qint64 milliseconds) {
    return milliseconds > 0 ? (static_cast<double>(bytes) / 1e6) / (static_cast<double>(milliseconds) / 1e3) : 0;
}

QCoro::Task<void> run(QString rootPath, QString serverUrl, qint64 totalBytes) {
    auto api = std::make_shared<AgentApi>(serverUrl, QStringLiteral("bench"));
    auto sandbox = std::make_shared<const Sandbox>(QStringList{rootPath});
    auto indexer = std::make_shared<Indexer>(api, sandbox);
    TransferWorker worker(api, sandbox, indexer, nullptr);

    QElapsedTimer timer;
    timer.start();
    auto sending = worker.send(Json{{"transferId", "up"},
                                    {"totalBytes", totalBytes},
                                    {"chunkSize", chunkSize},
                                    {"path", toUtf8(rootPath + QStringLiteral("/source.bin"))}});
    co_await std::move(sending);
    std::cout << "upload:   " << megabytesPerSecond(totalBytes, timer.elapsed()) << " MB/s\n";

    timer.restart();
    auto receiving = worker.receive(
        Json{{"transferId", "down"}, {"totalBytes", totalBytes}, {"folder", toUtf8(rootPath)}, {"name", "copy.bin"}});
    co_await std::move(receiving);
    std::cout << "download: " << megabytesPerSecond(totalBytes, timer.elapsed()) << " MB/s\n";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 totalBytes = (argc > 1 ? std::atoll(argv[1]) : 1024) * 1024 * 1024;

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
    }

    QElapsedTimer digestTimer;
    digestTimer.start();
    for (int i = 0; i < 16; ++i) {
        sha256Hex(block);
    }
    std::cout << "digest:   " << megabytesPerSecond(16 * chunkSize, digestTimer.elapsed()) << " MB/s\n";

    // The server checks every uploaded chunk and serves the same content back for the download.
    httplib::Server server;
    server.Put(R"(/api/agent/transfers/up/data)", [](const httplib::Request& request, httplib::Response& response) {
        const qint64 offset = std::stoll(request.get_param_value("offset"));
        const bool intact = sha256Hex(QByteArrayView(request.body.data(), static_cast<qsizetype>(request.body.size()))) ==
                            QByteArray::fromStdString(request.get_header_value("x-chunk-sha256"));
        response.set_content(
            intact ? "{\"nextOffset\":" + std::to_string(offset + static_cast<qint64>(request.body.size())) + "}"
                   : "{\"resumeFrom\":" + std::to_string(offset) + "}",
            "application/json");
        response.status = intact ? 200 : 409;
    });
    server.Get(R"(/api/agent/transfers/down/data)", [&block, totalBytes](const httplib::Request& request,
                                                                         httplib::Response& response) {
        const qint64 offset = std::stoll(request.get_param_value("offset"));
        const qint64 length = std::min<qint64>(chunkSize, totalBytes - offset);
        const QByteArray chunk = block.left(length);
        response.set_header("x-chunk-sha256", sha256Hex(chunk).toStdString());
        response.set_content(chunk.constData(), static_cast<size_t>(chunk.size()), "application/octet-stream");
    });
    server.Post("/api/agent/index", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });

    bool done = false;
    auto task = run(root, QStringLiteral("http://127.0.0.1:%1").arg(port), totalBytes);
    task.then([&done] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    server.stop();
    serving.join();
    return 0;
}
