#include "platform/external_program.h"

#include <QCoro/QCoroSignal>
#include <QProcess>

namespace quillbox {

namespace {

using Clock = std::chrono::steady_clock;

void endAndReap(QProcess& process) {
    process.kill();
    process.waitForFinished(5000);
}

} // namespace

QCoro::Task<int> runProgram(QString program, QStringList arguments, std::chrono::milliseconds timeLimit) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QIODevice::ReadOnly);

    // A failed start is reported either at once or, when exec fails, a moment later; both end in
    // the state NotRunning, as does the program's exit.
    const auto deadline = Clock::now() + timeLimit;
    while (process.state() != QProcess::NotRunning) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        auto changing = qCoro(&process, &QProcess::stateChanged, left);
        if (!co_await std::move(changing)) {
            break; // the time is up
        }
    }

    if (process.error() == QProcess::FailedToStart || process.state() == QProcess::Starting) {
        const QString reason = process.errorString();
        if (process.state() != QProcess::NotRunning) {
            endAndReap(process);
        }
        throw ProgramError(QStringLiteral("Could not run %1: %2").arg(program, reason));
    }
    if (process.state() != QProcess::NotRunning) {
        // Hung: end it rather than leave a stray helper behind.
        endAndReap(process);
        co_return -1;
    }
    co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace quillbox
