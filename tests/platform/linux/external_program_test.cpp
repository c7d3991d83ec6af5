/*
 * Runs small shell scripts through runProgram() and checks what reaches them and what comes back.
 * The scripts leave files beside themselves in the temporary folder, and the tests read those to
 * see the arguments or process id the script really had. An ordinary end gives the script's own
 * exit code, a crash or a timeout gives -1, and a program that cannot be started raises
 * ProgramError.
 */
#include "platform/external_program.h"

#include "support/environment.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class ExternalProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    // An executable shell script in the temporary folder.
    QString script(const QString& name, const QByteArray& body) {
        const QString path = temp.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // A file that was never written reads as empty, so a script that did not run shows up as a
    // failed comparison.
    QByteArray read(const QString& name) {
        QFile file(temp.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir temp;
    ScopedEnvironment env;
};

} // namespace

TEST_F(ExternalProgramTest, EachArgumentArrivesAsItIsWithoutAShell) {
    // Brackets around each argument make empty ones and inner spaces visible. At end of input read
    // fails, so the "stdin:" line is added only if something could be read; the last echo still
    // makes the exit code 0.
    script(QStringLiteral("record"),
           "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
           "read line && echo \"stdin: $line\" >> \"$(dirname \"$0\")/args\"\n"
           "echo printed; echo complained >&2\n");
    // The temporary folder lets the bare name "record" be found, and the system folders supply the
    // dirname the script calls.
    env.set("PATH", temp.path() + QStringLiteral(":/usr/bin:/bin"));
    // A shell would change each of the first four: split the words, drop the empty one, run touch,
    // or expand the wildcards and redirect to "out".
    const QStringList arguments{
        QStringLiteral("two words"), QString(), QStringLiteral("$(touch pwned); `touch pwned`"),
        QStringLiteral("\"quoted\" 'single' * ~ > out"), QString::fromUtf8("Ünïcode")};
    EXPECT_EQ(await(runProgram(QStringLiteral("record"), arguments)), 0);
    EXPECT_EQ(read(QStringLiteral("args")), QByteArray("<two words>\n<>\n<$(touch pwned); `touch pwned`>\n"
                                                       "<\"quoted\" 'single' * ~ > out>\n<Ünïcode>\n"))
        << "and nothing is read from standard input";
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("out"))));
}

TEST_F(ExternalProgramTest, GivesTheExitCodeAndMinusOneForACrashOrAHang) {
    EXPECT_EQ(await(runProgram(script(QStringLiteral("ok"), "exit 0\n"), {})), 0);
    EXPECT_EQ(await(runProgram(script(QStringLiteral("three"), "exit 3\n"), {})), 3);
    // The script kills its own shell, so it ends by a signal and has no exit code to give.
    EXPECT_EQ(await(runProgram(script(QStringLiteral("crash"), "kill -9 $$\n"), {})), -1);
    // exec keeps the process id just written to hang.pid, so that id names the sleep which
    // outlasts the 500 ms limit.
    EXPECT_EQ(await(runProgram(script(QStringLiteral("hang"), "echo $$ > \"$0.pid\"; exec sleep 60\n"), {},
                               std::chrono::milliseconds(500))),
              -1);
    const QByteArray pid = read(QStringLiteral("hang.pid")).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // An ended process keeps its /proc entry until its parent has waited for it, so this needs the
    // program both killed and reaped by the time runProgram() returns.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)))
        << "the hung program was ended";
}

TEST_F(ExternalProgramTest, AProgramThatCannotBeStartedRaises) {
    // With only the temporary folder on the path, systemctl is not found even on a machine that
    // has it.
    env.set("PATH", temp.path());
    const QString notExecutable = temp.filePath(QStringLiteral("plain"));
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    for (const QString& program :
         {QStringLiteral("systemctl"), notExecutable, temp.filePath(QStringLiteral("gone"))}) {
        try {
            await(runProgram(program, {}));
            ADD_FAILURE() << "ran " << program.toStdString();
        } catch (const ProgramError& failure) {
            EXPECT_TRUE(failure.message().startsWith(QStringLiteral("Could not run ") + program +
                                                     QStringLiteral(": ")))
                << failure.what();
        }
    }
}
