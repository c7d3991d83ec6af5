/*
 * Runs the built programs against an in-process server and lets tests look at the outcome on disk,
 * through the server's admin interface and in the status file. SetUp steers the programs through
 * environment variables, which child processes inherit, so it has to be complete before the first
 * cli call. Tests then call pairAndShare, which fills `device`; entry, indexed and run build their
 * requests from that id. The background program is not a child held by a QProcess here, so
 * servicePids looks it up in /proc, and endService relies on that lookup to stop it before the
 * server goes down.
 */
#pragma once

// The whole system on one machine: pellomar_devserver in this process on a free port, and the real
// quillbox_cli and quillbox_service programs, each test with homes of its own.
#include "devserver/devserver_fixture.h"

#include "support/environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace quillbox::e2e {

using Json = pellomar::devserver::Json;

// The code stays -1 when the program timed out or crashed; a normal exit gives 0 to 255, so the
// two can't be confused.
struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

inline QString binFolder() {
    return QStringLiteral(QUILLBOX_BIN_DIR);
}

// A missing or unreadable file gives an empty array, the same as an empty file.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders too. ASSERT_TRUE needs a function returning void, and a failure leaves
// only this function: the calling test goes on.
inline void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Polls a condition (on this thread, with no event loop needed) until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The time is looked at only after a failed check, so the condition is tried at least
        // once, even with a timeout of zero.
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class EndToEndTest : public pellomar::devserver::test::DevServerTest {
protected:
    pellomar::devserver::ServerOptions options() const override {
        // Starts from the base fixture's options, so whatever isn't set here keeps its value. The
        // short defer delay keeps tests with a deferred command brief.
        auto options = DevServerTest::options();
        options.workspaceName = "End to end";
        options.lease = std::chrono::seconds(20);
        options.deferDelay = std::chrono::milliseconds(500);
        return options;
    }

    void SetUp() override {
        DevServerTest::SetUp();
        ASSERT_TRUE(temp_.isValid());
        // Tests compare paths as text, so links in the temporary folder's path are resolved once,
        // here.
        base = QFileInfo(temp_.path()).canonicalFilePath();
        env_.isolateUserFolders(base + QStringLiteral("/user"));
        env_.set("PELLOMAR_SERVER_URL", QString::fromStdString(url()));
        // Never the real user's secret store or tray, and no registration with the session's systemd.
        env_.set("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + base + QStringLiteral("/no-bus"));
        env_.unset("DISPLAY");
        env_.unset("WAYLAND_DISPLAY");
        // The stub's folder comes first, so a search for systemctl ends there, while other
        // programs are still found.
        env_.set("PATH", base + QStringLiteral("/nobin:") + qEnvironmentVariable("PATH"));
        QDir().mkpath(base + QStringLiteral("/nobin"));
        writeAll(base + QStringLiteral("/nobin/systemctl"), "#!/bin/sh\nexit 1\n");
        // A newly written file isn't executable, and a PATH search would pass over it and go on to
        // the real systemctl.
        QFile::setPermissions(base + QStringLiteral("/nobin/systemctl"),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        shared = base + QStringLiteral("/Shared");
        writeAll(shared + QStringLiteral("/Documents/notes.txt"), "first notes\n");
        writeAll(shared + QStringLiteral("/Documents/plan.md"), "# plan\n");
        QDir().mkpath(shared + QStringLiteral("/Empty"));
    }

    void TearDown() override {
        // Has to come while env_ is still in force, because the lookup goes by the XDG_CONFIG_HOME
        // of this test.
        endService();
        DevServerTest::TearDown();
    }

    // Runs quillbox_cli with the arguments and waits for it.
    CliRun cli(const QStringList& arguments) const {
        QProcess process;
        process.setWorkingDirectory(base);
        process.start(binFolder() + QStringLiteral("/quillbox_cli"), arguments);
        CliRun run;
        // A program that could not be started ends up here as well. The second wait, after the
        // kill, collects the process before its QProcess is destroyed.
        if (!process.waitForFinished(60000)) {
            ADD_FAILURE() << "quillbox_cli " << arguments.join(' ').toStdString() << " did not end";
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // Process ids of the background programs started with this test's settings folder.
    QList<qint64> servicePids() const {
        QList<qint64> pids;
        // Entries of /proc/<pid>/environ are whole "NAME=value" strings ended by a zero byte, so
        // comparing a full entry keeps out programs of other tests with a similar path.
        const QByteArray mine = "XDG_CONFIG_HOME=" + qgetenv("XDG_CONFIG_HOME");
        // /proc/<pid>/exe shows the resolved path, so the expected one is resolved too.
        const QString program =
            QFileInfo(binFolder() + QStringLiteral("/quillbox_service")).canonicalFilePath();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            // /proc also holds folders such as "sys", which are no number and are skipped.
            const qint64 pid = entry.toLongLong(&isPid);
            if (!isPid) {
                continue;
            }
            const QString proc = QStringLiteral("/proc/") + entry;
            // A process that ends between the listing and these reads gives an empty link and
            // simply doesn't match.
            if (QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget() == program &&
                readAll(proc + QStringLiteral("/environ")).split('\0').contains(mine)) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

    // Ends this test's background program, whatever state it is in.
    void endService() const {
        for (const qint64 pid : servicePids()) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
        if (!eventually([&] { return servicePids().isEmpty(); }, std::chrono::seconds(15))) {
            // Looked up again, so only programs that outlived the 15 seconds are killed outright.
            for (const qint64 pid : servicePids()) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    // Pairs through the command-line program, shares the folder and waits until the server holds
    // its index. Gives the device id.
    std::string pairAndShare() {
        const CliRun pair = cli({QStringLiteral("pair"), QString::fromStdString(newPairingCode()),
                                 QStringLiteral("--name"), QStringLiteral("E2E box")});
        // EXPECT, because ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(pair.code, 0) << pair.err.toStdString();
        const CliRun share = cli({QStringLiteral("share"), shared});
        EXPECT_EQ(share.code, 0) << share.err.toStdString();
        const Json devices = adminCall("GET", "/api/admin/devices").at("devices");
        EXPECT_EQ(devices.size(), 1u);
        device = devices.empty() ? std::string() : devices.at(0).at("id").get<std::string>();
        EXPECT_TRUE(eventually([&] { return indexed(shared + QStringLiteral("/Documents/notes.txt")); }))
            << "the index never reached the server";
        return device;
    }

    // The server's index entry for a path, or null.
    Json entry(const QString& path) const {
        httplib::Params params{{"path", path.toStdString()}};
        const auto result =
            admin_->Get("/api/admin/devices/" + device + "/index", params, httplib::Headers{});
        // A failed request counts as "no entry", so polling callers just try again.
        if (!result || result->status != 200 || result->body.empty()) {
            return nullptr;
        }
        // Accepts the entry either wrapped in "entry" or as the body itself.
        const Json body = Json::parse(result->body);
        return body.is_object() && body.contains("entry") ? body.at("entry") : body;
    }
    bool indexed(const QString& path) const {
        const Json found = entry(path);
        return found.is_object() && !found.empty();
    }

    // Queues a command and waits for its outcome: the command record with state and result.
    Json run(const std::string& type, const Json& payload = Json::object()) {
        const Json queued = queue(device, type, payload);
        return adminCall("GET", "/api/admin/commands/" + queued.at("id").get<std::string>() + "?wait=60");
    }

    QString statusFile() const {
        return qEnvironmentVariable("XDG_CONFIG_HOME") +
               QStringLiteral("/com.quillbox/quillbox_agent/service_status.json");
    }
    Json serviceStatus() const {
        const QByteArray bytes = readAll(statusFile());
        // Parsing without exceptions turns a half-written file into a discarded value, which
        // is_object() rejects.
        return bytes.isEmpty() ? Json(nullptr) : Json::parse(bytes.toStdString(), nullptr, false);
    }

    QString base;
    QString shared;
    std::string device;

private:
    // env_ is declared after temp_ and therefore destroyed before it.
    QTemporaryDir temp_;
    quillbox::test::ScopedEnvironment env_;
};

} // namespace quillbox::e2e
