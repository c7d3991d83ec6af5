#include "activity/program_log.h"

#include "settings/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillbox {

namespace {

constexpr auto fileName = "program.log";

// The complete lines of a file, the unfinished end of one cut by a power loss included.
QStringList linesOf(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

ProgramLog::ProgramLog(QString dir, qint64 cap) : dir_(std::move(dir)), cap_(cap) {}

QString ProgramLog::file() const {
    return QDir(dir_).filePath(QString::fromLatin1(fileName));
}

QString ProgramLog::oldFile() const {
    return file() + QStringLiteral(".1");
}

void ProgramLog::append(const QString& line) {
    QString text = line;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = text.toUtf8() + '\n';
    const std::lock_guard lock(mutex_);
    if (!QDir().mkpath(dir_)) {
        return;
    }
    makeFolderPrivate(dir_);
    if (const QFileInfo info(file()); info.exists() && info.size() > 0 && info.size() + bytes.size() > cap_) {
        QFile::remove(oldFile());
        QFile::rename(file(), oldFile());
    }
    QFile out(file());
    if (out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        out.write(bytes);
    }
}

QStringList recentProgramLog(const QString& dir, qsizetype count) {
    const ProgramLog log(dir);
    QStringList lines = linesOf(log.oldFile()) + linesOf(log.file());
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - count);
    }
    return lines;
}

} // namespace quillbox
