// Runs "reg" and "schtasks" for the Windows registration of the background program.
#include "platform/windows_autostart.h"
#include "platform/external_program.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace quillbox {

namespace {

const QString reg = QStringLiteral("reg");
const QString schtasks = QStringLiteral("schtasks");

// Deletes the task file on every way out, failures included.
class TaskFile {
public:
    explicit TaskFile(QString path) : path_(std::move(path)) {}
    ~TaskFile() { QFile::remove(path_); }
    // A second owner would delete the file while the first still needs it.
    TaskFile(const TaskFile&) = delete;
    TaskFile& operator=(const TaskFile&) = delete;

    void write(const QByteArray& bytes) const {
        // Local to this method, so the file is closed again before schtasks is started to read it.
        // The flush is checked too, because write may only have filled a buffer.
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush()) {
            throw FileSystemError(QStringLiteral("Could not write the task file"), path_, file.errorString());
        }
    }
    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace

QCoro::Task<bool> WindowsAutostart::registerProgram(QString programPath) {
    auto adding = runProgram(reg, regAddArguments(programPath));
    const int regExit = co_await std::move(adding);

    // Lives until the coroutine ends, so the file is still there while schtasks runs.
    const TaskFile taskFile(taskFilePath(QDir::tempPath(), QCoreApplication::applicationPid()));
    taskFile.write(utf16WithBom(taskXml(programPath)));
    auto creating = runProgram(schtasks, schtasksCreateArguments(taskFile.path()));
    const int schtasksExit = co_await std::move(creating);
    // The task is created even when reg failed, and nothing is rolled back: exit codes 0 and 1
    // give false although the Run entry now exists.
    co_return regExit == 0 && schtasksExit == 0;
}

QCoro::Task<void> WindowsAutostart::unregisterProgram() {
    auto removingEntry = runProgram(reg, regDeleteArguments());
    // The exit code is dropped so that a missing Run entry does not keep the task from being
    // deleted.
    co_await std::move(removingEntry);
    auto removingTask = runProgram(schtasks, schtasksDeleteArguments());
    co_await std::move(removingTask);
}

std::unique_ptr<Autostart> platformAutostart() {
    return std::make_unique<WindowsAutostart>();
}

} // namespace quillbox
