#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace quillbox {

// The background program's own log, kept beside the activity log so that "Copy diagnostics" and
// "quillbox_cli diagnostics" can gather what it said lately, whether or not a journal holds it:
// "program.log" (mode 0600, in the private activity folder), one line a message. When a line would
// take the file past the cap, it becomes "program.log.1" (replacing the older one) and a new file
// starts, so the log never takes more than twice the cap. Lines are what the program's logging
// categories print: never a token or the content of a file.
class ProgramLog {
public:
    static constexpr qint64 defaultCap = 256 * 1024;

    explicit ProgramLog(QString dir, qint64 cap = defaultCap);

    QString file() const;    // "program.log"
    QString oldFile() const; // "program.log.1"

    // Appends one line (a line break inside becomes a space). Failures are dropped silently: this
    // is called from the message handler, which must not log.
    void append(const QString& line);

private:
    QString dir_;
    qint64 cap_;
    std::mutex mutex_; // messages come from every thread
};

// The last `count` lines of the log in `dir`, oldest first; none when there is no log.
QStringList recentProgramLog(const QString& dir, qsizetype count);

} // namespace quillbox
