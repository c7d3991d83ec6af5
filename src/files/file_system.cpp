#include "files/file_system.h"

#include "files/path_rules.h"

#include <QFile>
#include <algorithm>

namespace quillbox::files {

std::optional<QByteArray> readHead(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

Place placeOf(const QString& path) {
    const PathRules& rules = nativePathRules();
    return {std::make_shared<const Folder>(Folder::open(rules.dirname(path))), rules.basename(path)};
}

QString Place::path() const {
    return name.isEmpty() ? folder->path() : folder->pathOf(name);
}

QByteArray File::readAll(std::int64_t maxBytes) const {
    QByteArray bytes;
    constexpr std::int64_t block = 1 << 20;
    for (;;) {
        // The last block shrinks to what the limit leaves: with `maxBytes` at 1.5 MiB the reads
        // ask for 1 MiB and then 512 KiB.
        const std::int64_t want = std::min<std::int64_t>(block, maxBytes - bytes.size());
        if (want <= 0) {
            return bytes;
        }
        const QByteArray part = read(bytes.size(), want);
        bytes.append(part);
        if (part.size() < want) {
            return bytes;
        }
    }
}

} // namespace quillbox::files
