#include "transfer/write_fault_text.h"

#include <array>
#include <cmath>

namespace quillbox {

QString diskSizeText(std::int64_t bytes) {
    if (bytes < 1024) {
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    }
    static constexpr std::array units{"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Rounded as shown: 1023.96 KB is shown as 1.0 MB, not as 1024 KB.
    while (unit + 1 < units.size() && std::round(value) >= 1024) {
        value /= 1024;
        ++unit;
    }
    const QString unitName = QLatin1String(units[unit]);
    if (std::round(value * 10) < 100) {
        return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(unitName);
    }
    return QStringLiteral("%1 %2").arg(static_cast<qint64>(std::llround(value))).arg(unitName);
}

QString writeFaultText(files::WriteFault fault, const QString& name, std::int64_t neededBytes,
                       std::int64_t freeBytes) {
    switch (fault) {
    case files::WriteFault::noSpace:
        return QStringLiteral("Not enough space on the disk for %1 (needs %2, %3 free)")
            .arg(name, diskSizeText(neededBytes), diskSizeText(freeBytes));
    case files::WriteFault::quota:
        return QStringLiteral("Your disk quota has no room for %1 (needs %2)")
            .arg(name, diskSizeText(neededBytes));
    case files::WriteFault::readOnly:
        return QStringLiteral("%1 can't be saved: the disk is read-only").arg(name);
    case files::WriteFault::nameRefused:
        return QStringLiteral("%1 can't be saved: the disk does not accept that name").arg(name);
    }
    return name;
}

} // namespace quillbox
