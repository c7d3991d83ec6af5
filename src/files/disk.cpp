/*
 * Asks std::filesystem whether a directory is there, taking errors as a code that becomes false,
 * not an exception.
 */
#include "files/disk.h"

#include <filesystem>

namespace quillbox {

bool folderExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(std::filesystem::path(path.toStdU16String()), error);
    return !error && isFolder;
}

} // namespace quillbox
