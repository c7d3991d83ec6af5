// The background program's memory while the server asks for many uploads at once.
//
//   queued_transfers_bench [count, default 200] [MiB per file, default 4]
//       Starts pellomar_devserver, pairs the real command-line and background programs with it (in
//       settings folders of their own), shares a folder with one file of that size and asks for it
//       `count` times at once ("transfer_send" each). Prints the background program's peak resident
//       memory (VmHWM) before and after, and how long the uploads took. The agent runs a few
//       transfers at a time; the others wait in line, costing next to nothing.
#include "agent_programs.h"
#include "core/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <httplib.h>
#include <string>
#include <vector>

using namespace quillbox;

namespace {

// A field of /proc/<pid>/status in MB ("VmHWM", "VmRSS").
double statusMegabytes(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':')) {
            return line.mid(static_cast<qsizetype>(std::strlen(field)) + 1)
                       .trimmed()
                       .split(' ')
                       .at(0)
                       .toDouble() /
                   1024.0;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int count = args.size() > 0 ? args[0].toInt() : 200;
    const int mebibytes = args.size() > 1 ? args[1].toInt() : 4;
    QTemporaryDir tmp;
    if (count < 1 || mebibytes < 1 || !tmp.isValid()) {
        std::fprintf(stderr, "usage: queued_transfers_bench [count] [MiB per file]\n");
        return 2;
    }
    const QString home = QFileInfo(tmp.path()).canonicalFilePath() + QStringLiteral("/home");
    const QString shared = QFileInfo(tmp.path()).canonicalFilePath() + QStringLiteral("/Shared");
    QDir().mkpath(shared);
    {
        QFile file(shared + QStringLiteral("/big.bin"));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(qsizetype(mebibytes) * 1024 * 1024, 'q'));
    }

    QProcessEnvironment env = bench::isolatedHome(home);

    QProcess server;
    server.setProcessEnvironment(env);
    const QString url =
        bench::startDevserver(server, bench::builtProgram(QStringLiteral("devserver/pellomar_devserver")));
    if (url.isEmpty()) {
        std::fprintf(stderr, "pellomar_devserver did not start\n");
        return 1;
    }
    env.insert(QStringLiteral("PELLOMAR_SERVER_URL"), url);
    const QUrl parsed(url);
    httplib::Client admin(parsed.host().toStdString(), parsed.port());
    admin.set_read_timeout(120);
    const auto post = [&](const std::string& path, const Json& body) {
        const auto answer = admin.Post(path, body.dump(), "application/json");
        return answer && answer->status / 100 == 2 ? Json::parse(answer->body) : Json();
    };
    const Json code = post("/api/admin/pairing-codes", Json::object());
    const auto cli = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(bench::builtProgram(QStringLiteral("bin/quillbox_cli")), arguments);
        process.waitForFinished(120000);
        return process.exitCode() == 0;
    };
    if (code.is_null() ||
        !cli({QStringLiteral("pair"), QString::fromStdString(code.at("code").get<std::string>()),
              QStringLiteral("--name"), QStringLiteral("bench")}) ||
        !cli({QStringLiteral("share"), shared})) {
        std::fprintf(stderr, "pairing or sharing failed\n");
        return 1;
    }
    const auto devices = admin.Get("/api/admin/devices");
    const std::string device = Json::parse(devices->body).at("devices").at(0).at("id").get<std::string>();

    // The background program, found by its settings folder.
    const QByteArray mine = "XDG_CONFIG_HOME=" + env.value(QStringLiteral("XDG_CONFIG_HOME")).toUtf8();
    const QString program =
        QFileInfo(bench::builtProgram(QStringLiteral("bin/quillbox_service"))).canonicalFilePath();
    qint64 service = 0;
    QElapsedTimer clock;
    clock.start();
    while (service == 0 && clock.elapsed() < 30000) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QString proc = QStringLiteral("/proc/") + entry;
            QFile environ(proc + QStringLiteral("/environ"));
            if (QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget() == program &&
                environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mine)) {
                service = entry.toLongLong();
            }
        }
        QThread::msleep(50);
    }
    // Asked for once the file is in the server's index.
    const std::string path = (shared + QStringLiteral("/big.bin")).toStdString();
    std::vector<std::string> commands;
    while (clock.elapsed() < 60000 && commands.empty()) {
        const Json first = post("/api/admin/devices/" + device + "/downloads", Json{{"path", path}});
        if (!first.is_null()) {
            commands.push_back(first.at("command").at("id").get<std::string>());
        } else {
            QThread::msleep(100);
        }
    }
    if (service == 0 || commands.empty()) {
        std::fprintf(stderr, "the background program or the index did not come up\n");
        return 1;
    }
    const double before = statusMegabytes(service, "VmHWM");
    clock.restart();
    while (static_cast<int>(commands.size()) < count) {
        const Json queued = post("/api/admin/devices/" + device + "/downloads", Json{{"path", path}});
        commands.push_back(queued.at("command").at("id").get<std::string>());
    }
    int succeeded = 0;
    for (const std::string& id : commands) {
        const auto outcome = admin.Get("/api/admin/commands/" + id + "?wait=120");
        if (outcome && Json::parse(outcome->body).value("state", "") == "succeeded") {
            ++succeeded;
        }
    }
    const double seconds = clock.elapsed() / 1000.0;
    const double peak = statusMegabytes(service, "VmHWM");
    cli({QStringLiteral("unpair")});
    ::kill(static_cast<pid_t>(service), SIGTERM);
    server.terminate();
    server.waitForFinished(10000);
    std::printf("%d queued transfer_send of %d MiB: %d succeeded in %.1f s; background program peak RSS "
                "%.1f MB (%.1f MB before they came)\n",
                count, mebibytes, succeeded, seconds, peak, before);
    return succeeded == count ? 0 : 1;
}
