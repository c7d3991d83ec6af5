// File-system primitives on Windows: wide-character Win32 calls. Symbolic links and junctions are
// links; other reparse points (cloud placeholders, deduplicated files) are ordinary items. Listings
// carry each entry's attributes, size and time, so a walk needs no call per item.
#include "core/file_system.h"

#include "core/path_rules.h"

#include <cerrno>
#include <string>
#include <windows.h>

namespace quillbox::files {

namespace {

constexpr std::int64_t epochAsFileTime = 116444736000000000LL; // 1970-01-01 in 100 ns since 1601

std::wstring wide(const QString& path) {
    return path.toStdWString();
}

QString systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed()
                                 : QStringLiteral("Error %1").arg(error);
    if (text != nullptr) {
        LocalFree(text);
    }
    return message;
}

[[noreturn]] void fail(const char* action, const QString& path, DWORD error) {
    const QString what = QString::fromLatin1(action);
    switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        throw TargetExists(what, path, EEXIST);
    case ERROR_NOT_SAME_DEVICE:
        throw FileSystemError(what, path, EXDEV);
    case ERROR_INVALID_PARAMETER:
        throw FileSystemError(what, path, EINVAL);
    default:
        throw FileSystemError(what, path, systemMessage(error));
    }
}

std::int64_t microsFromFileTime(const FILETIME& time) {
    const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) |
                               static_cast<std::int64_t>(time.dwLowDateTime);
    const std::int64_t since = ticks - epochAsFileTime;
    return since >= 0 ? since / 10 : -((-since + 9) / 10);
}

bool isLinkTag(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

Kind kindOfFind(const WIN32_FIND_DATAW& data) {
    if (isLinkTag(data.dwFileAttributes, data.dwReserved0)) {
        return Kind::link;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return Kind::other;
    }
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::file;
}

Details detailsOfFind(const WIN32_FIND_DATAW& data) {
    Details d;
    d.kind = kindOfFind(data);
    d.size = d.kind == Kind::file
                 ? static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                             data.nFileSizeLow)
                 : 0;
    d.modifiedUs = microsFromFileTime(data.ftLastWriteTime);
    return d;
}

// The item itself, links not followed: FindFirstFile reports the reparse tag.
bool findItem(const QString& path, WIN32_FIND_DATAW& data) {
    if (path.isEmpty() || path.contains(QChar(0)) || path.contains(QLatin1Char('*')) ||
        path.contains(QLatin1Char('?'))) {
        return false;
    }
    const HANDLE find =
        FindFirstFileExW(wide(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    FindClose(find);
    return true;
}

HANDLE openForQuery(const QString& path) {
    return CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool validUtf16(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= name.size() || !name[i + 1].isLowSurrogate()) {
                return false;
            }
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

Kind kindOf(const QString& path) {
    WIN32_FIND_DATAW data{};
    return findItem(path, data) ? kindOfFind(data) : Kind::missing;
}

std::optional<Details> details(const QString& path, bool followLinks) {
    WIN32_FIND_DATAW data{};
    if (!findItem(path, data)) {
        return std::nullopt;
    }
    if (!followLinks || !isLinkTag(data.dwFileAttributes, data.dwReserved0)) {
        return detailsOfFind(data);
    }
    const HANDLE handle = openForQuery(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok) {
        return std::nullopt;
    }
    Details d;
    d.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::file;
    d.size = d.kind == Kind::file
                 ? static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                             info.nFileSizeLow)
                 : 0;
    d.modifiedUs = microsFromFileTime(info.ftLastWriteTime);
    return d;
}

std::optional<QString> realPath(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0))) {
        return std::nullopt;
    }
    const HANDLE handle = openForQuery(path);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    QString result = QString::fromWCharArray(buffer.data(), static_cast<qsizetype>(length));
    if (result.startsWith(QLatin1String("\\\\?\\UNC\\"))) {
        result = QStringLiteral("\\\\") + result.mid(8);
    } else if (result.startsWith(QLatin1String("\\\\?\\"))) {
        result = result.mid(4);
    }
    return windowsPathRules().normalize(result);
}

QString readLink(const QString& path) {
    // Reading a reparse point's target text needs the driver kit's structures; a link whose target
    // is gone is treated by its callers as leading nowhere known.
    throw FileSystemError(QStringLiteral("Read link"), path, systemMessage(ERROR_NOT_SUPPORTED));
}

void makeLink(const QString& target, const QString& path) {
    const QString resolvedTarget = windowsPathRules().isFullPath(target)
                                       ? target
                                       : windowsPathRules().join(windowsPathRules().dirname(path), target);
    const Kind kind = kindOf(resolvedTarget);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (kind == Kind::folder) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!CreateSymbolicLinkW(wide(path).c_str(), wide(target).c_str(), flags)) {
        fail("Create link", path, GetLastError());
    }
}

void makeFolder(const QString& path) {
    if (!CreateDirectoryW(wide(path).c_str(), nullptr)) {
        fail("Create folder", path, GetLastError());
    }
}

void makeFolders(const QString& path) {
    const PathRules& rules = windowsPathRules();
    const QStringList parts = rules.split(rules.normalize(path));
    QString current;
    for (const QString& part : parts) {
        current = current.isEmpty() ? part : rules.join(current, part);
        if (rules.rootLength(current) == current.size()) {
            continue; // the drive or share itself
        }
        if (CreateDirectoryW(wide(current).c_str(), nullptr)) {
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS && kindOf(current) == Kind::folder) {
            continue;
        }
        fail("Create folder", current, error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
    }
}

void renameNoReplace(const QString& from, const QString& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced; without
    // MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying.
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), 0)) {
        const DWORD error = GetLastError();
        fail("Rename", error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? to : from, error);
    }
}

void copyFile(const QString& from, const QString& to) {
    BOOL cancel = FALSE;
    if (!CopyFileExW(wide(from).c_str(), wide(to).c_str(), nullptr, nullptr, &cancel,
                     COPY_FILE_FAIL_IF_EXISTS)) {
        const DWORD error = GetLastError();
        fail("Copy file", error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? to : from, error);
    }
}

void removeFile(const QString& path) {
    if (DeleteFileW(wide(path).c_str())) {
        return;
    }
    const DWORD error = GetLastError();
    // A link to a folder (or a junction) is removed as a folder; its target is untouched.
    if (kindOf(path) == Kind::link && RemoveDirectoryW(wide(path).c_str())) {
        return;
    }
    fail("Delete", path, error);
}

void removeFolder(const QString& path) {
    if (!RemoveDirectoryW(wide(path).c_str())) {
        fail("Delete folder", path, GetLastError());
    }
}

struct FolderReader::State {
    QString path;
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // data holds an entry not yet handed out
    bool haveLast = false;
    Details last;
};

FolderReader::FolderReader(const QString& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    const QString pattern = windowsPathRules().join(path, QStringLiteral("*"));
    state_->find = FindFirstFileExW(wide(pattern).c_str(), FindExInfoBasic, &state_->data,
                                    FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state_->find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            fail("List folder", path, error);
        }
        return; // an empty volume root
    }
    state_->pending = true;
}

FolderReader::~FolderReader() {
    if (state_->find != INVALID_HANDLE_VALUE) {
        FindClose(state_->find);
    }
}

bool FolderReader::next(Entry& entry) {
    for (;;) {
        if (!state_->pending) {
            if (state_->find == INVALID_HANDLE_VALUE || !FindNextFileW(state_->find, &state_->data)) {
                const DWORD error =
                    state_->find == INVALID_HANDLE_VALUE ? ERROR_NO_MORE_FILES : GetLastError();
                state_->haveLast = false;
                if (error != ERROR_NO_MORE_FILES) {
                    fail("List folder", state_->path, error);
                }
                return false;
            }
        }
        state_->pending = false;
        const wchar_t* name = state_->data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
            continue;
        }
        entry.name = QString::fromWCharArray(name);
        entry.validName = validUtf16(entry.name);
        if (!entry.validName) {
            entry.name.clear();
        }
        entry.kind = kindOfFind(state_->data);
        state_->last = detailsOfFind(state_->data);
        state_->haveLast = true;
        return true;
    }
}

std::optional<Details> FolderReader::details() const {
    if (!state_->haveLast) {
        return std::nullopt;
    }
    return state_->last; // a link's own details: links are not followed
}

std::optional<QString> pseudoFileSystem(const QString&) {
    return std::nullopt; // Windows has no kernel file systems mounted among the user's folders
}

void _forceComponentWalk(bool) {}

} // namespace quillbox::files
