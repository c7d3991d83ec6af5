/*
 * Names temporary files and removes abandoned ones. Both functions rely on the same name pattern,
 * so they must change together.
 */
#include "settings/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace quillbox {

namespace {

// Older than this, a temporary file is no write under way: writes take milliseconds.
constexpr qint64 staleAfterSeconds = 10 * 60;

} // namespace

QString temporaryPathFor(const QString& path) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString random;
    for (int i = 0; i < 6; ++i) {
        // The minus one leaves out the terminating zero, so the index runs from 0 to 35.
        random.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))]));
    }
    return path + QLatin1Char('.') + random + QStringLiteral(".tmp");
}

void removeStaleTemporaries(const QString& path) {
    const QFileInfo target(path);
    const QString name = target.fileName();
    const QDir folder = target.absoluteDir();
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-staleAfterSeconds);
    // For a.json this finds a.json.k3x9q2.tmp and a.json.tmp, but not a.json.bak.
    const QFileInfoList found =
        folder.entryInfoList({name + QStringLiteral(".??????.tmp"), name + QStringLiteral(".tmp")},
                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo& temporary : found) {
        // A younger file may belong to a writer still at work, whose rename would fail without it.
        if (temporary.lastModified().toUTC() < staleBefore) {
            QFile::remove(temporary.absoluteFilePath());
        }
    }
}

} // namespace quillbox
