/*
 * Reads the start of a file, and splits a path into its opened parent folder and the item's name.
 */
#include "core/file_system.h"

#include "core/path_rules.h"

#include <QFile>

namespace quillbox::files {

std::optional<QByteArray> readHead(const QString& path, qint64 maxBytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxBytes);
    // An empty file also yields no bytes, so the error state tells a failed read apart.
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

Place placeOf(const QString& path) {
    const PathRules& rules = nativePathRules();
    return {std::make_shared<const Folder>(Folder::open(rules.dirname(path))), rules.basename(path)};
}

} // namespace quillbox::files
