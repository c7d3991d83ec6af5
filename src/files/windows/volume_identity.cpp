#include "files/volume_identity.h"

#include "files/disk.h"
#include "win32/volumes.h"

namespace quillbox {

std::optional<VolumeIdentity> volumeIdentity(const QString& folder) {
    if (!folderExists(folder)) {
        return std::nullopt;
    }
    const auto volume = win32::volumeOf(std::filesystem::path(folder.toStdWString()));
    if (!volume) {
        return std::nullopt;
    }
    const QString serial = QStringLiteral("%1-%2")
                               .arg(volume->serial >> 16, 4, 16, QLatin1Char('0'))
                               .arg(volume->serial & 0xFFFF, 4, 16, QLatin1Char('0'))
                               .toUpper();
    return VolumeIdentity{volume->serial, serial, QString::fromStdWString(volume->root)};
}

} // namespace quillbox
