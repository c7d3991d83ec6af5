#include "win32/file_system.h"

#include "win32/error.h"
#include "win32/folder_handles.h"
#include "win32/unique_handle.h"

namespace quillbox::win32 {

namespace {

constexpr std::int64_t epochAsFileTime = 116444736000000000LL; // 1970-01-01 in 100 ns since 1601

// Joined as unsigned values, so that a low half of 0x80000000 or more is not sign-extended into
// the high half: high 1 and low 0 give 4294967296.
std::int64_t sizeOf(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

std::int64_t ticksOf(const FILETIME& time) {
    return (static_cast<std::int64_t>(time.dwHighDateTime) << 32) |
           static_cast<std::int64_t>(time.dwLowDateTime);
}

Item itemOfFind(const WIN32_FIND_DATAW& data) {
    Item item;
    // dwReserved0 holds the reparse tag only when the reparse attribute is set, and itemKindOf
    // looks at it only then.
    item.kind = itemKindOf(data.dwFileAttributes, data.dwReserved0);
    item.size = item.kind == ItemKind::file ? sizeOf(data.nFileSizeHigh, data.nFileSizeLow) : 0;
    item.modifiedUs = microsFromFileTime(ticksOf(data.ftLastWriteTime));
    return item;
}

UniqueHandle openForQuery(const std::wstring& path) {
    // Access 0 is enough to query details and does not clash with other users of the item.
    // CreateFileW opens folders only with BACKUP_SEMANTICS.
    return UniqueHandle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::error_code resultOf(BOOL ok) {
    return ok ? std::error_code() : lastError();
}

} // namespace

ItemKind itemKindOf(unsigned long attributes, unsigned long reparseTag) {
    // Reparse points that are not name surrogates fall through and are classed by their ordinary
    // attributes.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
            return ItemKind::link;
        }
        if (IsReparseTagNameSurrogate(reparseTag)) {
            return ItemKind::other;
        }
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return ItemKind::other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ItemKind::folder : ItemKind::file;
}

std::int64_t microsFromFileTime(std::int64_t ticks) {
    const std::int64_t since = ticks - epochAsFileTime;
    // Rounds down on both sides of 1970: 15 ticks give 1, and -11 ticks give -((11 + 9) / 10) =
    // -2, where plain division would give -1.
    return since >= 0 ? since / 10 : -((-since + 9) / 10);
}

std::wstring withoutVerbatimPrefix(std::wstring path) {
    // The longer prefix has to be tested first, because the shorter one matches it too and would
    // leave "UNC\nas\data" instead of "\\nas\data".
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        return L"\\\\" + path.substr(8);
    }
    if (path.starts_with(L"\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

std::optional<Item> findItem(const std::wstring& path) {
    // A wildcard would make the find call return some matching entry, and a zero would cut the
    // path short. The explicit length 3 keeps the zero in the set of characters.
    if (path.empty() || path.find_first_of(std::wstring(L"*?\0", 3)) != std::wstring::npos) {
        return std::nullopt;
    }
    WIN32_FIND_DATAW data{};
    const HANDLE find =
        ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    ::FindClose(find);
    return itemOfFind(data);
}

std::optional<Item> itemFollowingLinks(const std::wstring& path) {
    const UniqueHandle handle = openForQuery(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &info)) {
        return std::nullopt;
    }
    Item item;
    // The handle is already at the end of the links, so the folder attribute alone decides the
    // kind.
    item.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ItemKind::folder : ItemKind::file;
    item.size = item.kind == ItemKind::file ? sizeOf(info.nFileSizeHigh, info.nFileSizeLow) : 0;
    item.modifiedUs = microsFromFileTime(ticksOf(info.ftLastWriteTime));
    return item;
}

std::optional<ItemIdentity> identityAt(const std::wstring& path) {
    const UniqueHandle handle = openForQuery(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !::GetFileInformationByHandle(handle.get(), &info)) {
        return std::nullopt;
    }
    return ItemIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool isPlainFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::optional<std::wstring> finalPath(const std::wstring& path) {
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return std::nullopt;
    }
    const UniqueHandle handle = openForQuery(path);
    if (!handle) {
        return std::nullopt;
    }
    const std::optional<std::wstring> resolved = finalPathOf(handle.get());
    if (!resolved) {
        return std::nullopt;
    }
    return withoutVerbatimPrefix(*resolved);
}

std::error_code createSymbolicLink(const std::wstring& target, const std::wstring& path, bool toFolder) {
    // Lets an account without the symbolic link privilege create links where Windows is in
    // developer mode.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (toFolder) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    return resultOf(::CreateSymbolicLinkW(path.c_str(), target.c_str(), flags));
}

std::error_code createFolder(const std::wstring& path) {
    return resultOf(::CreateDirectoryW(path.c_str(), nullptr));
}

std::error_code moveNoReplace(const std::wstring& from, const std::wstring& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is never replaced; without
    // MOVEFILE_COPY_ALLOWED a move to another volume fails instead of copying.
    return resultOf(::MoveFileExW(from.c_str(), to.c_str(), 0));
}

std::error_code copyNoReplace(const std::wstring& from, const std::wstring& to) {
    BOOL cancel = FALSE;
    return resultOf(
        ::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, &cancel, COPY_FILE_FAIL_IF_EXISTS));
}

std::error_code removeFile(const std::wstring& path) {
    // DeleteFileW refuses a link that is itself a folder, such as a junction; RemoveDirectoryW
    // takes away the link only. The first error is saved before further calls overwrite it, and is
    // the one reported if the second attempt does not apply or fails.
    if (::DeleteFileW(path.c_str())) {
        return {};
    }
    const std::error_code error = lastError();
    const std::optional<Item> item = findItem(path);
    if (item && item->kind == ItemKind::link && ::RemoveDirectoryW(path.c_str())) {
        return {};
    }
    return error;
}

std::error_code removeFolder(const std::wstring& path) {
    return resultOf(::RemoveDirectoryW(path.c_str()));
}

struct FolderListing::State {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false; // data holds an entry not yet handed out
};

FolderListing::FolderListing(const std::wstring& folder, std::error_code& error)
    : state_(std::make_unique<State>()) {
    error.clear();
    std::wstring pattern = folder;
    // "C:\data" becomes "C:\data\*" and "C:\" becomes "C:\*", without a doubled separator.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    state_->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state_->data, FindExSearchNameMatch,
                                      nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state_->find == INVALID_HANDLE_VALUE) {
        // Other folders hold at least "." and "..", so finding nothing is no error here; find
        // stays invalid and next() ends at once.
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            error = lastError();
        }
        return; // an empty volume root
    }
    state_->pending = true;
}

FolderListing::~FolderListing() {
    if (state_->find != INVALID_HANDLE_VALUE) {
        ::FindClose(state_->find);
    }
}

bool FolderListing::next(Item& item, std::error_code& error) {
    error.clear();
    for (;;) {
        // The opening call has already delivered the first entry, so the next one is fetched only
        // after that has been used; otherwise the first would be lost.
        if (!state_->pending) {
            if (state_->find == INVALID_HANDLE_VALUE) {
                return false;
            }
            if (!::FindNextFileW(state_->find, &state_->data)) {
                if (::GetLastError() != ERROR_NO_MORE_FILES) {
                    error = lastError();
                }
                return false;
            }
        }
        state_->pending = false;
        const wchar_t* name = state_->data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
            continue;
        }
        item = itemOfFind(state_->data);
        item.name = name;
        return true;
    }
}

} // namespace quillbox::win32
