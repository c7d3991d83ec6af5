/*
 * Replaces a file's content in one step: the bytes go to a new temporary file, are flushed to
 * disk, and only then is that file moved over the target. Until the move the target keeps its old
 * content, so a failure while writing leaves it as it was. A step that fails throws a
 * FileSystemError carrying the system's message.
 */
#include "core/atomic_file.h"

#include "core/errors.h"

#include <QDir>
#include <QFileInfo>
#include <string>
#include <windows.h>

namespace quillbox {

namespace {

QString systemMessage(DWORD error) {
    return qt_error_string(static_cast<int>(error));
}

// Owns one handle. close() resets it to INVALID_HANDLE_VALUE, so the destructor does nothing after
// an explicit close.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // False only when CloseHandle fails; an invalid or already closed handle counts as success.
    bool close() {
        const bool ok = !valid() || ::CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

// Creates a new temporary file of the target, never one that is there already; its name goes to
// `temporary`.
HANDLE createTemporary(const QString& target, QString& temporary) {
    constexpr int attempts = 16; // another name only when a random one is taken
    for (int attempt = 1;; ++attempt) {
        temporary = temporaryPathFor(target);
        const std::wstring wide = QDir::toNativeSeparators(temporary).toStdWString();
        const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = ::GetLastError();
        if (handle != INVALID_HANDLE_VALUE) {
            return handle;
        }
        // Only a taken name is worth another try; any other error, or the sixteenth taken name,
        // ends the loop with an exception.
        if (error != ERROR_FILE_EXISTS || attempt == attempts) {
            throw FileSystemError(QStringLiteral("Could not create the file"), temporary,
                                  systemMessage(error));
        }
    }
}

// Writes the whole content to a new temporary file and flushes it to disk; gives its name. The
// file is removed again when that fails.
QString writeTemporary(const QString& target, const QByteArray& bytes) {
    QString temporary;
    FileHandle file(createTemporary(target, temporary));
    const std::wstring wide = QDir::toNativeSeparators(temporary).toStdWString();
    DWORD error = 0;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (error == 0 && left > 0) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so large content goes in pieces of at most 1 GiB: 2.5 GiB
        // is asked for as 1, 1 and 0.5.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        if (!::WriteFile(file.get(), data, chunk, &written, nullptr)) {
            error = ::GetLastError();
        } else if (written == 0) {
            // A write that succeeds with zero bytes would otherwise repeat forever.
            error = ERROR_WRITE_FAULT;
        } else {
            data += written;
            left -= written;
        }
    }
    if (error == 0 && !::FlushFileBuffers(file.get())) {
        error = ::GetLastError();
    }
    // Closed before the delete below and the caller's move: the file was opened with share mode 0,
    // so an open handle would block both. An earlier error is kept over one from closing.
    if (!file.close() && error == 0) {
        error = ::GetLastError();
    }
    if (error != 0) {
        ::DeleteFileW(wide.c_str());
        throw FileSystemError(QStringLiteral("Could not write the file"), temporary, systemMessage(error));
    }
    return temporary;
}

} // namespace

void writeFileAtomic(const QString& path, const QByteArray& bytes) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw FileSystemError(QStringLiteral("Could not create the folder"), folder,
                              systemMessage(::GetLastError()));
    }
    const QString temporary = writeTemporary(path, bytes);
    const std::wstring from = QDir::toNativeSeparators(temporary).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(path).toStdWString();
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Saved first, since DeleteFileW may change the last error.
        const DWORD error = ::GetLastError();
        ::DeleteFileW(from.c_str());
        throw FileSystemError(QStringLiteral("Could not replace the file"), path, systemMessage(error));
    }
    removeStaleTemporaries(path);
}

void makeFolderPrivate(const QString&) {
    // The folders below the user's profile are the user's own by their inherited permissions.
}

} // namespace quillbox
