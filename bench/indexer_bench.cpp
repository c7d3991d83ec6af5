// The cost of a full scan next to `find` over the same tree, in the same run.
//
//   indexer_bench [files] [folder-to-build-the-tree-in]
//       Builds a tree of that many files (100,000 by default) and times Indexer::indexPath over it
//       against a local HTTP sink that accepts every index request (so the figure includes writing
//       the request bodies and sending them over a real socket), best of 3, next to
//       `find -printf '%p\t%s\t%T@\n'` over the tree, best of 3. The last line gives both and
//       their ratio.
//   indexer_bench --exclude PATTERN ... [files] [folder-to-build-the-tree-in]
//       The same with ignore patterns on the shared folder (each --exclude one pattern; they
//       should match nothing of the tree, so that every item is tested against every pattern and
//       the walk still produces every entry).
//   indexer_bench --e2e [--devserver PROGRAM] [files] [folder-to-build-the-tree-in]
//       End to end: starts pellomar_devserver, pairs the real command-line and background programs
//       with it (in settings folders of their own), shares the tree and times share -> "Scan
//       finished" with the CPU time each side used, next to `find`. The programs are taken from
//       the build folder this benchmark belongs to (the server may be another build's). Also
//       gives the agent's HTTP client's time per request against that server.
//   indexer_bench --deep [depth] [folder-to-build-the-tree-in]
//       A chain of that many nested folders (3,000 by default), each with one file: the first
//       scan and the best of 3 next to `find` over it, and their ratio; a deep tree must cost no
//       more per entry than a flat one.
#include "agent_programs.h"
#include "engine/agent_folders.h"
#include "files/entity_moves.h"
#include "index/indexer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <memory>
#include <unistd.h>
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

// `find` over the tree as the agent sees it (path, size, modification time): the best of 3, in ms.
double findMilliseconds(const QString& root) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer clock;
        clock.start();
        find.start(QStringLiteral("find"),
                   {root, QStringLiteral("-printf"), QStringLiteral("%p\t%s\t%T@\n")});
        find.waitForFinished(-1);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        best = run == 0 ? ms : std::min(best, ms);
    }
    return best;
}

// CPU time (user + system) a process has used so far, in ms.
double cpuMilliseconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // The fields after the command name (which may hold blanks) start at field 3.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return 0;
    }
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The programs of the end-to-end mode, next to this benchmark in the build folder.
// The agent's HTTP client against the server: the median time of a small GET and of a POST with a
// body of about one index batch (refused, as it carries no token), in ms.
void requestLatency(const QString& url) {
    HttpClient client;
    const auto median = [&](const QByteArray& method, const QString& path, std::optional<QByteArray> body) {
        std::vector<double> times;
        for (int i = 0; i < 41; ++i) {
            HttpRequest request;
            request.method = method;
            request.url = QUrl(url + path);
            request.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
            request.body = body;
            QElapsedTimer clock;
            clock.start();
            QCoro::waitFor(client.send(request));
            times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    const double get = median("GET", QStringLiteral("/api/health"), std::nullopt);
    const double post = median("POST", QStringLiteral("/api/agent/index"), QByteArray(200000, ' ') + "{}");
    std::printf("per request (median of 41): GET %.2f ms, POST of 200 kB %.2f ms\n", get, post);
}

int endToEnd(const QString& root, std::int64_t made, double findMs, const QString& home,
             const QString& devserver) {
    QProcessEnvironment env = bench::isolatedHome(home);

    QProcess server;
    server.setProcessEnvironment(env);
    const QString url = bench::startDevserver(
        server, devserver.isEmpty() ? bench::builtProgram(QStringLiteral("devserver/pellomar_devserver"))
                                    : devserver);
    if (url.isEmpty()) {
        std::fprintf(stderr, "pellomar_devserver did not start\n");
        return 1;
    }
    env.insert(QStringLiteral("PELLOMAR_SERVER_URL"), url);
    requestLatency(url);
    const QUrl parsed(url);
    httplib::Client admin(parsed.host().toStdString(), parsed.port());
    const auto issued = admin.Post("/api/admin/pairing-codes", "{}", "application/json");
    if (!issued || issued->status != 201) {
        std::fprintf(stderr, "no pairing code\n");
        return 1;
    }
    const QString code = QString::fromStdString(Json::parse(issued->body).at("code").get<std::string>());

    const auto cli = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(bench::builtProgram(QStringLiteral("bin/quillbox_cli")), arguments);
        process.waitForFinished(120000);
        if (process.exitCode() != 0) {
            std::fprintf(stderr, "quillbox_cli %s: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                         process.readAllStandardError().constData());
        }
        return process.exitCode() == 0;
    };
    if (!cli({QStringLiteral("pair"), code, QStringLiteral("--name"), QStringLiteral("bench")})) {
        return 1;
    }
    const QString statusFile = env.value(QStringLiteral("XDG_CONFIG_HOME")) +
                               QStringLiteral("/com.quillbox/quillbox_agent/service_status.json");
    const auto status = [&] {
        QFile file(statusFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return Json();
        }
        const QByteArray bytes = file.readAll();
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    };
    // The background program, found by its settings folder.
    const auto servicePid = [&]() -> qint64 {
        const QByteArray mine = "XDG_CONFIG_HOME=" + env.value(QStringLiteral("XDG_CONFIG_HOME")).toUtf8();
        const QString program =
            QFileInfo(bench::builtProgram(QStringLiteral("bin/quillbox_service"))).canonicalFilePath();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QString proc = QStringLiteral("/proc/") + entry;
            QFile environ(proc + QStringLiteral("/environ"));
            if (QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget() == program &&
                environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mine)) {
                return entry.toLongLong();
            }
        }
        return 0;
    };
    QElapsedTimer clock;
    clock.start();
    while (servicePid() == 0 && clock.elapsed() < 30000) {
        QThread::msleep(50);
    }
    const qint64 service = servicePid();
    if (service == 0) {
        std::fprintf(stderr, "the background program did not start\n");
        return 1;
    }
    const double serviceCpuBefore = cpuMilliseconds(service);
    const double serverCpuBefore = cpuMilliseconds(server.processId());

    clock.restart();
    if (!cli({QStringLiteral("share"), root})) {
        return 1;
    }
    const QString finished = QStringLiteral("Scan finished: ");
    QString activity;
    // When the scan began, as the status file shows it: what precedes it is the command's way to
    // the background program.
    double scanningMs = -1;
    while (clock.elapsed() < 600000) {
        const Json now = status();
        if (now.is_object() && now.value("lastActivity", Json()).is_string()) {
            activity = QString::fromStdString(now.at("lastActivity").get<std::string>());
            if (scanningMs < 0 &&
                (activity.startsWith(QLatin1String("Scanning ")) || activity.startsWith(finished))) {
                scanningMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            }
            if (activity.startsWith(finished)) {
                break;
            }
        }
        QThread::msleep(5);
    }
    const double wallMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const double serviceCpu = cpuMilliseconds(service) - serviceCpuBefore;
    const double serverCpu = cpuMilliseconds(server.processId()) - serverCpuBefore;
    cli({QStringLiteral("unpair")});
    ::kill(static_cast<pid_t>(service), SIGTERM);
    server.terminate();
    server.waitForFinished(10000);
    if (!activity.startsWith(finished)) {
        std::fprintf(stderr, "no \"Scan finished\" within 10 minutes (last: %s)\n", qPrintable(activity));
        return 1;
    }
    std::printf("tree of %lld files: %s\n", static_cast<long long>(made), qPrintable(activity));
    std::printf("agent CPU %.0f ms, server CPU %.0f ms; the scan began %.0f ms after the share\n", serviceCpu,
                serverCpu, scanningMs);
    std::printf("share -> \"Scan finished\" %.0f ms, find %.0f ms (best of 3): %.2fx find\n", wallMs, findMs,
                wallMs / findMs);
    return 0;
}

// A chain of `depth` folders named "d" below the root, each holding one small file. Made through
// open folders: its paths are longer than the system lets a path text be.
void buildChain(const QString& root, int depth) {
    QDir().mkpath(root);
    files::Folder folder = files::Folder::open(root);
    for (int i = 0; i < depth; ++i) {
        files::File file = folder.createFile(QStringLiteral("f.txt"));
        file.write("x");
        file.close();
        folder.makeFolder(QStringLiteral("d"));
        folder = folder.folder(QStringLiteral("d"));
    }
}

int deepChain(const QString& base, int depth) {
    const QString root = base + QStringLiteral("/chain");
    QElapsedTimer clock;
    clock.start();
    buildChain(root, depth);
    std::printf("chain: %d folders deep in %s (built in %.1f s)\n", depth, qPrintable(root),
                clock.elapsed() / 1000.0);
    findMilliseconds(root); // warms the page cache
    const double findMs = findMilliseconds(root);

    Sink sink;
    auto api = std::make_shared<AgentApi>(sink.url(), QStringLiteral("bench-token"));
    auto sandbox = std::make_shared<Sandbox>(QStringList{root});
    Indexer indexer(api, sandbox);
    std::vector<double> runs;
    std::int64_t entries = 0;
    for (int run = 0; run < 4; ++run) {
        clock.restart();
        entries = QCoro::waitFor(indexer.indexPath(root));
        runs.push_back(clock.nsecsElapsed() / 1e6);
    }
    const double first = runs.front();
    std::sort(runs.begin() + 1, runs.end());
    std::printf("deep chain of %d (%lld entries, %.1f MB of JSON per scan): first scan %.1f ms, best of 3 "
                "%.1f ms, find %.1f ms (best of 3): first scan %.2fx find\n",
                depth, static_cast<long long>(entries), sink.bytes / 4e6, first, runs[1], findMs,
                first / findMs);
    const auto top = std::make_shared<const files::Folder>(files::Folder::open(base));
    entity::removeTree({top, QStringLiteral("chain")});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool e2e = args.removeAll(QStringLiteral("--e2e")) > 0;
    if (args.removeAll(QStringLiteral("--deep")) > 0) {
        const int depth = args.size() > 0 ? args[0].toInt() : 3000;
        QTemporaryDir tmp((args.size() > 1 ? args[1] : QDir::tempPath()) +
                          QStringLiteral("/indexer-bench-XXXXXX"));
        if (depth < 1 || !tmp.isValid()) {
            std::fprintf(stderr, "usage: indexer_bench --deep [depth] [folder-to-build-the-tree-in]\n");
            return 2;
        }
        return deepChain(QFileInfo(tmp.path()).canonicalFilePath(), depth);
    }
    // Another server program for the end-to-end mode (to compare builds).
    QString devserver;
    if (const qsizetype at = args.indexOf(QStringLiteral("--devserver")); at >= 0 && at + 1 < args.size()) {
        devserver = args[at + 1];
        args.remove(at, 2);
    }
    QStringList excluded;
    for (qsizetype at = args.indexOf(QStringLiteral("--exclude")); at >= 0 && at + 1 < args.size();
         at = args.indexOf(QStringLiteral("--exclude"))) {
        excluded.append(args[at + 1]);
        args.remove(at, 2);
    }
    bool counted = true;
    const int files = args.size() > 0 ? args[0].toInt(&counted) : 100000;
    if (!counted || files < 1 || args.size() > 2 ||
        (!args.isEmpty() && args.back().startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr,
                     "usage: indexer_bench [--e2e [--devserver PROGRAM] | --exclude PATTERN ...] [files] "
                     "[folder-to-build-the-tree-in]\n"
                     "files is a whole number of at least 1 (default 100000)\n");
        return 2;
    }
    QTemporaryDir tmp((args.size() > 1 ? args[1] : QDir::tempPath()) +
                      QStringLiteral("/indexer-bench-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create the tree folder\n");
        return 1;
    }
    const QString root = QFileInfo(tmp.path()).canonicalFilePath() + QStringLiteral("/tree");

    QElapsedTimer clock;
    clock.start();
    const std::int64_t made = buildTree(root, files);
    std::printf("tree: %lld files in %s (built in %.1f s)\n", static_cast<long long>(made), qPrintable(root),
                clock.elapsed() / 1000.0);
    std::fflush(stdout);
    findMilliseconds(root); // warms the page cache
    const double findMs = findMilliseconds(root);
    if (e2e) {
        return endToEnd(root, made, findMs, tmp.path() + QStringLiteral("/home"), devserver);
    }

    Sink sink;
    auto api = std::make_shared<AgentApi>(sink.url(), QStringLiteral("bench-token"));
    // With this user's private places, as the runner makes its sandbox: every entry is checked.
    auto sandbox = std::make_shared<Sandbox>(QStringList{root}, SharesByRoot{{root, {excluded, false}}},
                                             nativePathRules(), agentPrivatePlaces());
    Indexer indexer(api, sandbox);
    if (!excluded.isEmpty()) {
        std::printf("excluded: %s\n", qPrintable(excluded.join(QStringLiteral(" "))));
    }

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
    std::printf("indexPath of %lld entries: best %.1f ms (%.2f us per entry)\n",
                static_cast<long long>(entries), runs.front(),
                runs.front() * 1000.0 / static_cast<double>(entries));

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
    std::printf("full scan %.1f ms, find %.1f ms (best of 3 each): %.2fx find\n", runs.front(), findMs,
                runs.front() / findMs);
    return known > 0 ? 0 : 1;
}
