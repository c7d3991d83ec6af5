/*
 * Runs the current test executable again as a child, limited by a gtest filter to one test, and
 * passes the role in an environment variable that childRole() reads there. The constructor starts
 * it.
 */
#include "child_process.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

namespace quillbox::test {

namespace {
constexpr auto roleVariable = "QUILLBOX_TEST_ROLE";
}

QString childRole() {
    return qEnvironmentVariable(roleVariable);
}

ChildProcess::ChildProcess(const QString& testName, const QString& role,
                           const std::map<QString, QString>& environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(roleVariable), role);
    // These go in after the role, so an entry of the same name replaces an inherited value.
    for (const auto& [name, value] : environment) {
        env.insert(name, value);
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testName});
    process_.waitForStarted();
}

ChildProcess::~ChildProcess() {
    if (process_.state() != QProcess::NotRunning) {
        kill();
    }
}

bool ChildProcess::running() {
    // The zero timeout does not block; it lets QProcess notice an exit when no event loop runs.
    process_.waitForFinished(0);
    return process_.state() != QProcess::NotRunning;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    // The state comes first because waitForFinished() gives false for a process that has already
    // ended.
    return process_.state() == QProcess::NotRunning ||
           process_.waitForFinished(static_cast<int>(timeout.count()));
}

void ChildProcess::kill() {
    process_.kill();
    process_.waitForFinished(10000);
}

int ChildProcess::exitCode() const {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray ChildProcess::output() {
    return process_.readAll();
}

} // namespace quillbox::test
