/*
 * Asks statvfs for the bytes unprivileged users may still take and for the total size; an empty
 * path or a failed call gives a default DiskSpace.
 */
#include "files/disk.h"

#include <QFile>
#include <sys/statvfs.h>

namespace quillbox {

DiskSpace diskSpace(const QString& folder) {
    struct statvfs info {};
    if (folder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
        return {};
    }
    const auto unit = static_cast<std::int64_t>(info.f_frsize);
    return {static_cast<std::int64_t>(info.f_bavail) * unit, static_cast<std::int64_t>(info.f_blocks) * unit};
}

} // namespace quillbox
