/*
 * Reads mount tables and picks out the current user's removable volumes. Table text is split into
 * fields and decoded into paths; removableVolumes then keeps the paths that sit directly below the
 * folders from userMediaFolders.
 */
#include "platform/linux/mounted_volumes.h"

#include <QDir>
#include <QFile>
#include <pwd.h>
#include <unistd.h>

namespace quillbox {

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

QByteArray unescapeMountField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands, which also keeps
        // the reads inside the field.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // Each digit gives three bits: \040 is 0, 4, 0, so 4 << 3 = 32, a blank.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

} // namespace

QList<MountEntry> mountsIn(const QByteArray& table) {
    QList<MountEntry> entries;
    for (const QByteArray& line : table.split('\n')) {
        // Splitting must come before decoding, or a blank inside a path would cut it into two
        // fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && !fields[0].isEmpty() && !fields[1].isEmpty()) {
            entries.append({QFile::decodeName(unescapeMountField(fields[0])),
                            QFile::decodeName(unescapeMountField(fields[1]))});
        }
    }
    return entries;
}

QStringList mountPointsIn(const QByteArray& table) {
    QStringList points;
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && !fields[1].isEmpty()) {
            points.append(QFile::decodeName(unescapeMountField(fields[1])));
        }
    }
    return points;
}

QStringList userMediaFolders() {
    QByteArray user;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) {
        user = entry->pw_name;
    } else {
        user = qgetenv("USER");
    }
    // A slash in the name would shift the folders to another depth.
    if (user.isEmpty() || user.contains('/')) {
        return {};
    }
    const QString name = QFile::decodeName(user);
    return {QStringLiteral("/media/") + name, QStringLiteral("/run/media/") + name};
}

QStringList removableVolumes(const QStringList& mountPoints, const QStringList& mediaFolders) {
    QStringList volumes;
    for (const QString& point : mountPoints) {
        // With /media/ann as a media folder, /media/ann/USB has it as parent and is kept;
        // /media/ann/USB/sub is not.
        const QString parent = QDir::cleanPath(point + QStringLiteral("/.."));
        if (mediaFolders.contains(parent) && QDir::cleanPath(point) == point && !volumes.contains(point)) {
            volumes.append(point);
        }
    }
    volumes.sort();
    return volumes;
}

} // namespace quillbox
