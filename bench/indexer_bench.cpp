// The cost of a full scan: builds a tree of 100,000 files in a temporary folder and times
// Indexer::indexPath over it against a local HTTP sink that accepts every index request (so the
// figure includes building the JSON, serialising it and sending it over a real socket).
//
//   indexer_bench [files] [folder-to-build-the-tree-in]
#include "core/indexer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quillbox;

namespace {

// Answers every HTTP request with 200 {"ok":true} on a kept-alive connection.
class Sink : public QObject {
public:
    Sink() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                serve(socket);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    std::int64_t requests = 0;
    std::int64_t bytes = 0;

private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            for (;;) {
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0) {
                    return;
                }
                const QByteArray head = buffer->left(headEnd).toLower();
                qsizetype length = 0;
                const qsizetype at = head.indexOf("content-length:");
                if (at >= 0) {
                    const qsizetype lineEnd = head.indexOf("\r\n", at);
                    length = head.mid(at + 15, lineEnd < 0 ? -1 : lineEnd - at - 15).trimmed().toLongLong();
                }
                if (buffer->size() < headEnd + 4 + length) {
                    return;
                }
                buffer->remove(0, headEnd + 4 + length);
                ++requests;
                bytes += length;
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n"
                    "{\"ok\":true}");
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer server_;
};

// 100 folders of 10 folders of `perFolder` files, with a mix of extensions.
std::int64_t buildTree(const QString& root, int files) {
    const char* extensions[] = {".jpg", ".pdf", ".txt", ".mp4", ".docx", ".png", ".xyzunknown", ""};
    const int perFolder = std::max(1, files / 1000);
    int made = 0;
    for (int a = 0; a < 100 && made < files; ++a) {
        for (int b = 0; b < 10 && made < files; ++b) {
            const QString folder = QStringLiteral("%1/album %2/part %3").arg(root).arg(a).arg(b);
            QDir().mkpath(folder);
            for (int i = 0; i < perFolder && made < files; ++i, ++made) {
                QFile file(QStringLiteral("%1/IMG_%2%3")
                               .arg(folder)
                               .arg(made, 6, 10, QLatin1Char('0'))
                               .arg(QLatin1String(extensions[made % 8])));
                file.open(QIODevice::WriteOnly);
                file.write("x", made % 3);
            }
        }
    }
    return made;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir tmp(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/indexer-bench-XXXXXX")
                               : QDir::tempPath() + QStringLiteral("/indexer-bench-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create the tree folder\n");
        return 1;
    }
    const QString root = QFileInfo(tmp.path()).canonicalFilePath();

    QElapsedTimer clock;
    clock.start();
    const std::int64_t made = buildTree(root, files);
    std::printf("tree: %lld files in %s (built in %.1f s)\n", static_cast<long long>(made), qPrintable(root),
                clock.elapsed() / 1000.0);

    Sink sink;
    auto api = std::make_shared<AgentApi>(sink.url(), QStringLiteral("bench-token"));
    auto sandbox = std::make_shared<Sandbox>(QStringList{root});
    Indexer indexer(api, sandbox);

    // The first walk warms the page cache and the MIME database; the others are measured.
    std::vector<double> runs;
    std::int64_t entries = 0;
    for (int run = 0; run < 4; ++run) {
        sink.requests = 0;
        sink.bytes = 0;
        clock.restart();
        entries = QCoro::waitFor(indexer.indexPath(root));
        const double ms = clock.nsecsElapsed() / 1e6;
        if (run > 0) {
            runs.push_back(ms);
        }
        std::printf("walk %d: %lld entries, %lld requests, %.1f MB of JSON, %.1f ms%s\n", run,
                    static_cast<long long>(entries), static_cast<long long>(sink.requests), sink.bytes / 1e6,
                    ms, run == 0 ? " (cold, not counted)" : "");
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("indexPath of %lld entries: median %.1f ms, best %.1f ms (%.2f us per entry)\n",
                static_cast<long long>(entries), median, runs.front(), median * 1000.0 / entries);

    // Parts of the cost, for orientation.
    {
        Json batch = Json::array();
        for (int i = 0; i < 1000; ++i) {
            batch.push_back(indexer.entryFor(root + QStringLiteral("/album 1/part 1/IMG_%1.jpg").arg(i),
                                             files::Details{files::Kind::file, 1234, 1700000000000000}));
        }
        clock.restart();
        for (int i = 0; i < 20; ++i) {
            QCoro::waitFor(api->index(batch, {}));
        }
        std::printf("of which one request of 1000 entries: %.1f ms\n", clock.nsecsElapsed() / 1e6 / 20);
    }
    clock.restart();
    std::int64_t known = 0;
    for (int i = 0; i < made; ++i) {
        known += mimeTypeForName(QStringLiteral("IMG_%1.jpg").arg(i)).has_value() ? 1 : 0;
    }
    std::printf("of which MIME look-ups by name: %.1f ms for %lld names\n", clock.nsecsElapsed() / 1e6,
                static_cast<long long>(made));

    // The file-system part alone: every listing and one stat per item, as the walk does them.
    clock.restart();
    std::int64_t items = 0;
    std::vector<QString> stack{root};
    files::FolderReader::Entry entry;
    while (!stack.empty()) {
        const QString folder = stack.back();
        stack.pop_back();
        files::FolderReader reader(folder);
        while (reader.next(entry)) {
            if (reader.details() && entry.kind == files::Kind::folder) {
                stack.push_back(folder + QLatin1Char('/') + entry.name);
            }
            ++items;
        }
    }
    std::printf("of which listings and stats alone: %.1f ms for %lld items\n", clock.nsecsElapsed() / 1e6,
                static_cast<long long>(items));
    return known > 0 ? 0 : 1;
}
