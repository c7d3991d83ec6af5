#include "platform/external_program.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QProcess>

namespace quillbox {

namespace {

// Fires once the process has ended or has failed to start. (QProcess's own stateChanged carries a
// private tag that cannot be awaited cleanly.)
class ProcessEnd : public QObject {
    Q_OBJECT
public:
    explicit ProcessEnd(QProcess& process) {
        connect(&process, &QProcess::finished, this, &ProcessEnd::reached);
        connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                Q_EMIT reached();
            }
        });
    }

Q_SIGNALS:
    void reached();
};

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
    ProcessEnd end(process);
    process.start(QIODevice::ReadOnly);
    // A failed start is reported either at once or, when exec fails, a moment later.
    if (process.state() != QProcess::NotRunning) {
        auto ending = qCoro(&end, &ProcessEnd::reached, timeLimit);
        co_await std::move(ending);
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

#include "external_program.moc"
