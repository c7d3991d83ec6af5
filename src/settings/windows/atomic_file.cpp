#include "settings/atomic_file.h"

#include "core/errors.h"
#include "win32/atomic_replace.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <span>

namespace quillbox {

void writeFileAtomic(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code folderError;
    std::filesystem::create_directories(
        std::filesystem::path(QDir::toNativeSeparators(folder).toStdWString()), folderError);
    if (folderError) {
        throw FileSystemError(QStringLiteral("Could not create the folder"), folder,
                              QString::fromStdString(folderError.message()));
    }
    // A name of its own for every write: two writers of one file never share a temporary file.
    const QString temporary = temporaryPathFor(path);
    const auto failure = win32::replaceFile(
        std::filesystem::path(QDir::toNativeSeparators(path).toStdWString()),
        std::filesystem::path(QDir::toNativeSeparators(temporary).toStdWString()),
        std::as_bytes(std::span<const char>(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
    if (!failure) {
        removeStaleTemporaries(path);
        return;
    }
    const QString message = QString::fromStdString(failure->error.message());
    switch (failure->step) {
    case win32::ReplaceStep::create:
        throw FileSystemError(QStringLiteral("Could not create the file"), temporary, message);
    case win32::ReplaceStep::write:
        throw FileSystemError(QStringLiteral("Could not write the file"), temporary, message);
    case win32::ReplaceStep::replace:
        throw FileSystemError(QStringLiteral("Could not replace the file"), path, message);
    }
}

void makeFolderPrivate(const QString&) {
    // The folders below the user's profile are the user's own by their inherited permissions.
}

} // namespace quillbox
