// Starting the background program, with a shell script standing in for it.
#include "platform/background_supervisor.h"

#include "settings/named_mutex.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// Never asked for anything in these tests.
class NoAutostart final : public Autostart {
public:
    QCoro::Task<bool> registerProgram(QString) override { co_return false; }
    QCoro::Task<void> unregisterProgram() override { co_return; }
};

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, ...
QStringList statFields(qint64 pid) {
    // The command name stands in parentheses and may itself hold spaces or brackets, so the text
    // is cut after the last ')' and the space behind it. "4242 (sleep) S 1 4242 4242" gives "S" at
    // index 0, the parent "1" at 1 and the session "4242" at 3.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return QString::fromLatin1(stat.mid(stat.lastIndexOf(')') + 2)).split(QLatin1Char(' '));
}

class EnsureRunningTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        env.isolateUserFolders(temp.path());
        QDir().mkpath(appFolder());
    }
    // The process id is read back from the report, so this also works for a test that stopped half
    // way. Without a report it is 0 and no signal is sent; kill() with 0 would reach this
    // program's own process group.
    void TearDown() override {
        // End the stand-in we started, by its own process id.
        if (const qint64 pid = startedPid(); pid > 0) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
    }

    QString appFolder() const { return temp.filePath(QStringLiteral("app folder")); }
    QString report() const { return temp.filePath(QStringLiteral("started")); }

    // A stand-in for the background program: reports its argument count and process id, then
    // stays until it is ended.
    QString standIn() const {
        const QString path = BackgroundSupervisor::serviceExe(appFolder());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The line goes to a temporary name that is then renamed, so a reader finds either no
        // report or a whole one. exec puts sleep in the shell's place under the same process id,
        // so the reported id stays the one to inspect and to end.
        file.write("#!/bin/sh\n"
                   "echo \"$# $$\" > '" +
                   QFile::encodeName(report()) + ".tmp' && mv '" + QFile::encodeName(report()) + ".tmp' '" +
                   QFile::encodeName(report()) +
                   "'\n"
                   "exec sleep 60\n");
        // Linux refuses to execute a file that is still open for writing, so it is closed before
        // the path is handed out.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // A report of "0 4242" has two fields and gives 4242. Empty content splits into a single field
    // and gives 0, which callers take as not started yet.
    qint64 startedPid() const {
        const QList<QByteArray> fields = readFile(report()).trimmed().split(' ');
        return fields.size() == 2 ? fields[1].toLongLong() : 0;
    }

    BackgroundSupervisor supervisor(const QString& exe) {
        return BackgroundSupervisor(SettingsFiles(temp.filePath(QStringLiteral("settings"))), exe,
                                    std::make_shared<NoAutostart>());
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
};

} // namespace

TEST_F(EnsureRunningTest, StartsTheProgramDetachedInItsFolderWithNothingConnected) {
    auto background = supervisor(standIn());
    // Set in this process before the start, so the new program can only have it by inheritance.
    env.set("QB_TEST_INHERITED", QStringLiteral("from the window"));
    await(background.ensureRunning());

    ASSERT_TRUE(spinUntil([&] { return startedPid() > 0; }));
    const qint64 pid = startedPid();
    EXPECT_EQ(readFile(report()).split(' ').first(), QByteArray("0")) << "no arguments";
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    // The script reports before its exec, so for a moment the process is still the shell. The
    // checks below wait for sleep to have taken over.
    ASSERT_TRUE(spinUntil([&] {
        return QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget().endsWith(QStringLiteral("/sleep"));
    }));

    const QStringList stat = statFields(pid);
    ASSERT_GE(stat.size(), 4);
    EXPECT_NE(stat[1].toLongLong(), static_cast<qint64>(::getpid())) << "not a child of this program";
    EXPECT_NE(stat[3].toLongLong(), static_cast<qint64>(::getsid(0))) << "in a session of its own";
    int status = 0;
    // waitpid() gives -1 for a process that is not a child of the caller, where a running child
    // would give 0. WNOHANG keeps a failing run from blocking until sleep ends.
    EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, WNOHANG), -1) << "nothing here can wait for it";

    EXPECT_EQ(QFileInfo(proc + QStringLiteral("/cwd")).symLinkTarget(), appFolder());
    for (const char* fd : {"0", "1", "2"}) {
        EXPECT_EQ(QFileInfo(proc + QStringLiteral("/fd/") + QLatin1String(fd)).symLinkTarget(),
                  QStringLiteral("/dev/null"))
            << "stream " << fd;
    }
    // The exe link changes before the new image's environment is mapped, so this waits as well.
    EXPECT_TRUE(spinUntil([&] {
        return readFile(proc + QStringLiteral("/environ"))
            .split('\0')
            .contains("QB_TEST_INHERITED=from the window");
    }));
}

TEST_F(EnsureRunningTest, StartsNothingWhileTheBackgroundProgramHoldsItsLock) {
    auto background = supervisor(standIn());
    NamedMutex::guard(QLatin1String(mutex_names::agentService), [&] {
        ASSERT_TRUE(NamedMutex::exists());
        await(background.ensureRunning());
        // A start that must not happen cannot be waited for, so a wrongly started script gets half
        // a second to report.
        spinFor(std::chrono::milliseconds(500));
        EXPECT_FALSE(QFileInfo::exists(report()));
    });
    await(background.ensureRunning());
    EXPECT_TRUE(spinUntil([&] { return startedPid() > 0; })) << "started once the lock was free";
}

TEST_F(EnsureRunningTest, AProgramThatCannotStartRaisesWithItsPath) {
    // This file exists but is created without execute permission, while the other path lies in a
    // folder that was never made, so the two starts fail for different reasons.
    const QString notExecutable = BackgroundSupervisor::serviceExe(appFolder());
    QFile(notExecutable).open(QIODevice::WriteOnly);
    for (const QString& exe : {temp.filePath(QStringLiteral("gone/quillbox_service")), notExecutable}) {
        try {
            await(supervisor(exe).ensureRunning());
            ADD_FAILURE() << "started " << exe.toStdString();
        } catch (const FileSystemError& failure) {
            EXPECT_TRUE(failure.message().startsWith(
                QStringLiteral("Could not start the background program: ") + exe + QStringLiteral(": ")))
                << failure.what();
        }
    }
}
