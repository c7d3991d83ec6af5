/*
 * Keeps a mark whose existence as a file is the whole state, its content never being read back; an
 * empty path() means there is no usable folder.
 */
#include "platform/background_hold.h"

#include "core/errors.h"
#include "settings/atomic_file.h"

#include <QFile>
#include <QFileInfo>

namespace quillbox {

void BackgroundHold::set() {
    const QString mark = path();
    // Only setting treats an empty path as an error; isSet answers false and clear does nothing.
    if (mark.isEmpty()) {
        throw FileSystemError(QStringLiteral("Could not remember that Pellomar was quit"),
                              QStringLiteral("the session's runtime folder"),
                              QStringLiteral("the folder belongs to someone else"));
    }
    writeFileAtomic(mark, QByteArray("quit from the tray menu\n"));
}

bool BackgroundHold::isSet() {
    const QString mark = path();
    return !mark.isEmpty() && QFileInfo(mark).isFile();
}

void BackgroundHold::clear() {
    const QString mark = path();
    if (!mark.isEmpty()) {
        QFile::remove(mark);
    }
}

} // namespace quillbox
