#include "settings/linux/machine_id.h"

#include <QFile>

namespace quillbox {

std::optional<QByteArray> readMachineId(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // A machine id is 32 hexadecimal digits and a newline; anything much longer is not one.
    const QByteArray content = file.read(4096);
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return content.trimmed();
}

} // namespace quillbox
