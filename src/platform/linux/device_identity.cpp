/*
 * Supplies this machine's key, its name and the folders worth offering as shares. The key's raw
 * identifier passes through the shared hardwareKeyFor, while the folders come from the home folder
 * and the kernel's mount table, filtered by the mounted-volume helpers.
 */
#include "platform/device_identity.h"

#include "files/disk.h"
#include "platform/linux/mounted_volumes.h"
#include "settings/linux/machine_id.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

namespace quillbox {

QCoro::Task<std::optional<QString>> hardwareKey() {
    const auto machineId = readMachineId();
    if (!machineId) {
        co_return std::nullopt;
    }
    co_return hardwareKeyFor(QString::fromUtf8(*machineId));
}

QCoro::Task<QString> defaultDeviceName() {
    co_return QSysInfo::machineHostName();
}

QStringList suggestedRoots() {
    QStringList roots;
    const QString home = QDir::homePath();
    if (folderExists(home)) {
        roots.append(home);
    }
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    // An unreadable mount table is no error; the list then holds at most the home folder.
    if (mounts.open(QIODevice::ReadOnly)) {
        // /proc files report no size; read until the end.
        const QByteArray table = mounts.readAll();
        for (const QString& volume : removableVolumes(mountPointsIn(table), userMediaFolders())) {
            if (folderExists(volume) && !roots.contains(volume)) {
                roots.append(volume);
            }
        }
    }
    return roots;
}

} // namespace quillbox
