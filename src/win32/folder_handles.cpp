#include "win32/folder_handles.h"

#include "win32/error.h"
#include "win32/rooted_handles.h"
#include "win32/unique_handle.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace quillbox::win32 {

namespace {

// Others may go on reading, writing, renaming and deleting an item while it is held here.
constexpr ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a held folder may do: open items beneath it, list it, and tell its own details.
constexpr ACCESS_MASK folderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ACCESS_MASK queryAccess = FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Information classes that winternl.h leaves out.
constexpr auto fileDispositionInformationEx = static_cast<FILE_INFORMATION_CLASS>(64);
// Bits of the flags word that removeAt passes with the class above.
constexpr ULONG dispositionDelete = 0x1;
constexpr ULONG dispositionPosixSemantics = 0x2;
constexpr ULONG dispositionIgnoreReadOnly = 0x10;

// Has to match the system's FILE_BASIC_INFORMATION in order and size, since it is passed to native
// calls as raw memory: four times of 8 bytes and 4 bytes of attributes, padded to 40.
struct BasicInformation {
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    ULONG fileAttributes;
};

// The reparse data of a symbolic link or junction (the layout of the driver kit's
// REPARSE_DATA_BUFFER, which the user-mode headers do not declare).
struct ReparseData {
    ULONG reparseTag;
    USHORT reparseDataLength;
    USHORT reserved;
    // Offsets and lengths are in bytes, and the offsets count from where the names begin, not from
    // the start of this structure.
    USHORT substituteNameOffset;
    USHORT substituteNameLength;
    USHORT printNameOffset;
    USHORT printNameLength;
    // A symbolic link has a ULONG of flags here; a junction's names begin here.
};
// The system's upper limit for reparse data, so one request with a buffer of this size is enough.
constexpr std::size_t maxReparseData = 16 * 1024;

std::error_code statusError(NTSTATUS status) {
    // Translated to a Win32 code so that comparisons with std::errc work as they do for lastError.
    return systemError(::RtlNtStatusToDosError(status));
}

std::error_code failure() {
    const std::error_code error = lastError();
    // A last error of zero would read as success to the caller, so a general failure takes its
    // place.
    return error ? error : systemError(ERROR_GEN_FAILURE);
}

// Opens `name` relative to the folder (the folder itself for an empty name), always synchronous.
NTSTATUS openRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, UniqueHandle& opened) {
    // The string is counted, not terminated, so the name may be a slice of a longer path. Length
    // is a 16-bit number of bytes: 32767 characters make 65534, while 32768 would wrap to 0, which
    // is why callers that pass a name limit it to 32767 first.
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    // With the folder's handle as the root, the name is looked up from the folder held, wherever
    // that folder has been moved meanwhile.
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // SYNCHRONIZE is added because the system refuses synchronous handles without it.
    const NTSTATUS status = ::NtCreateFile(
        &handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
        options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, 0);
    // Negative statuses are failures; the output is then emptied, so no earlier handle remains in
    // it.
    opened.reset(status >= 0 ? handle : nullptr);
    return status;
}

// Opens the item at a name, the item itself whatever it is (a link is not followed).
std::error_code openItem(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                         ULONG options, UniqueHandle& opened) {
    // A name is a single component; a separator in it would reach further than one level below the
    // folder.
    if (!isUsableName(name) || name.size() > 32767) {
        return RootedError::invalidName;
    }
    const NTSTATUS status =
        openRelative(folder, name, access, share, FILE_OPEN, options | FILE_OPEN_REPARSE_POINT, opened);
    return status >= 0 ? std::error_code() : statusError(status);
}

std::error_code setInformation(HANDLE handle, void* information, ULONG size, FILE_INFORMATION_CLASS kind) {
    IO_STATUS_BLOCK io{};
    // The handle needs the access that the information class demands, such as DELETE for a
    // disposition or a rename and FILE_WRITE_ATTRIBUTES for times and attributes.
    const NTSTATUS status = ::NtSetInformationFile(handle, &io, information, size, kind);
    return status >= 0 ? std::error_code() : statusError(status);
}

std::int64_t sizeOf(DWORD high, DWORD low) {
    // Also joins the halves of a file time in detailsOf. The unsigned step keeps the low half from
    // being sign-extended.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// The volume serial and the file index together tell whether two handles reach one file. Compare
// them only while both handles are open, as an index may be used again after a file is gone.
struct Identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    return Identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// An item whose reparse point is part of it (a cloud placeholder, a deduplicated file) is opened
// again without FILE_OPEN_REPARSE_POINT, so that its content is what the system shows; the second
// handle must reach the very item the first one holds.
std::error_code reopenThroughReparsePoint(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                          ULONG share, ULONG options, UniqueHandle& item) {
    UniqueHandle content;
    const NTSTATUS status = openRelative(folder, name, access, share, FILE_OPEN, options, content);
    if (status < 0) {
        return statusError(status);
    }
    // The name is looked up a second time here and may lead to another item by now. The first
    // handle stays open until the identities have been compared, and an identity that cannot be
    // read counts as different.
    const auto before = identityOf(item.get());
    const auto after = identityOf(content.get());
    if (!before || !after || *before != *after) {
        return RootedError::escapes;
    }
    item = std::move(content);
    return {};
}

// True for files and folders that carry a reparse point without being links. HandleDetails does
// not keep that attribute, so it is asked for again.
bool isPlainReparsePoint(const HandleDetails& details, HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return details.kind != ItemKind::link && details.kind != ItemKind::other &&
           ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Reads the raw reparse data and prefers the print name, the form meant for display. If that is
// empty, the substitute name serves, with its native prefix turned back into an ordinary path. The
// handle must be open on the link itself.
std::optional<std::wstring> linkTarget(HANDLE item, std::error_code& error) {
    std::vector<unsigned char> buffer(maxReparseData);
    DWORD length = 0;
    if (!::DeviceIoControl(item, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &length, nullptr)) {
        error = ::GetLastError() == ERROR_NOT_A_REPARSE_POINT ? std::error_code(RootedError::notALink)
                                                              : failure();
        return std::nullopt;
    }
    ReparseData header{};
    // Checked before the copy, so that the header is filled only from bytes the system returned.
    if (length < sizeof header) {
        error = RootedError::notALink;
        return std::nullopt;
    }
    std::memcpy(&header, buffer.data(), sizeof header);
    // Where the names begin: 16 bytes in for a junction, 20 for a symbolic link with its flags.
    std::size_t names = sizeof header;
    if (header.reparseTag == IO_REPARSE_TAG_SYMLINK) {
        names += sizeof(ULONG);
    } else if (header.reparseTag != IO_REPARSE_TAG_MOUNT_POINT) {
        error = RootedError::notALink;
        return std::nullopt;
    }
    const auto name = [&](USHORT offset, USHORT bytes) -> std::optional<std::wstring> {
        // Offset and length come from the data, so they are held against the number of bytes
        // returned, not the buffer's size. An odd byte count cannot be whole wide characters. The
        // sum cannot overflow, as both values are 16-bit.
        if (names + offset + bytes > length || bytes % sizeof(wchar_t) != 0) {
            return std::nullopt;
        }
        std::wstring text(bytes / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), buffer.data() + names + offset, bytes);
        return text;
    };
    const auto print = name(header.printNameOffset, header.printNameLength);
    auto substitute = name(header.substituteNameOffset, header.substituteNameLength);
    if (!print || !substitute) {
        error = systemError(ERROR_INVALID_REPARSE_DATA);
        return std::nullopt;
    }
    error.clear();
    if (!print->empty()) {
        return print;
    }
    if (substitute->starts_with(L"\\??\\UNC\\")) {
        return L"\\\\" + substitute->substr(8);
    }
    if (substitute->starts_with(L"\\??\\")) {
        return substitute->substr(4);
    }
    return substitute;
}

} // namespace

void closeHandle(Handle handle) noexcept {
    UniqueHandle(static_cast<HANDLE>(handle)).reset();
}

std::error_code closeReporting(Handle handle) {
    // Unlike closeHandle, this tells the caller when closing fails, which matters after writing.
    return ::CloseHandle(static_cast<HANDLE>(handle)) ? std::error_code() : failure();
}

Handle duplicateHandle(Handle handle, std::error_code& error) {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    // The copy refers to the same open file, so both handles share one file position. It is not
    // inherited by child processes and has to be closed separately.
    if (!::DuplicateHandle(self, static_cast<HANDLE>(handle), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        error = failure();
        return nullptr;
    }
    error.clear();
    return copy;
}

bool isUsableName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") {
        return false;
    }
    // A colon would name an alternate stream ("a:b" is stream b of file a), and separators would
    // lead to other folders. The rest are wildcards and characters that Win32 does not allow in
    // names.
    return std::none_of(name.begin(), name.end(), [](wchar_t c) {
        return c < 32 || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' ||
               c == L'|' || c == L'\\' || c == L'/';
    });
}

std::optional<std::wstring> finalPathOf(Handle handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // When the buffer is too small, the result is the size needed including the terminator; when
    // it fits, the terminator is not counted. A path of 300 characters first gives 301, and the
    // second call then gives 300.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    // The path may have grown again between the two calls; that counts as a failure and there is
    // no third attempt.
    if (length == 0 || length >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(length);
    return buffer;
}

bool liesBeneath(Handle item, Handle folder) {
    const auto itemPath = finalPathOf(item);
    const auto folderPath = finalPathOf(folder);
    // A path that cannot be determined counts as not beneath, so callers refuse the item in doubt.
    return itemPath && folderPath && isBeneath(*itemPath, *folderPath);
}

Handle openFolderPath(const std::wstring& path, std::error_code& error) {
    // Links in this path are followed, the last name included; openRootPath is the variant that
    // refuses them. The call would open a file just as well, hence the check of the kind below.
    UniqueHandle folder(::CreateFileW(path.c_str(), folderAccess, shareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) {
        error = failure();
        return nullptr;
    }
    const auto details = detailsOf(folder.get(), error);
    if (!details) {
        return nullptr;
    }
    if (details->kind != ItemKind::folder) {
        error = RootedError::notAFolder;
        return nullptr;
    }
    return folder.release();
}

Handle openRootPath(const std::wstring& path, std::error_code& error) {
    // The volume's root: "C:\" or "\\server\share\".
    std::size_t rootLength = 0;
    // "C:data", without the backslash, is relative to the drive's current folder and is not
    // accepted.
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
        rootLength = 3;
    } else if (path.starts_with(L"\\\\") && !path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\.\\")) {
        // For "\\nas\data\x" the separators are found at 5 and 10, so the root is the first 11
        // characters, "\\nas\data\". For "\\nas\" the root would end at 6, right where the share
        // should begin, so it is refused.
        const std::size_t server = path.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : path.find(L'\\', server + 1);
        rootLength = share == std::wstring::npos ? path.size() : share + 1;
        if (server == std::wstring::npos || server == 2 || server + 1 >= rootLength) {
            rootLength = 0;
        }
    }
    if (rootLength == 0) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    // Only the volume's root is opened by path. Everything below it goes through openFolderAt,
    // which refuses a link at each level instead of following it.
    UniqueHandle current(openFolderPath(path.substr(0, rootLength), error));
    if (!current) {
        return nullptr;
    }
    for (std::size_t start = rootLength; start < path.size();) {
        const std::size_t end = std::min(path.find(L'\\', start), path.size());
        const std::wstring_view name = std::wstring_view(path).substr(start, end - start);
        start = end + 1;
        // Doubled or trailing backslashes give empty names: "C:\a\\b\" opens a and then b.
        if (name.empty()) {
            continue;
        }
        UniqueHandle next(openFolderAt(current.get(), name, error));
        if (!next) {
            return nullptr;
        }
        // The parent is let go only now, because the lookup of the next name started from its
        // handle.
        current = std::move(next);
    }
    // What was opened is the path itself, as the system names it now.
    const auto final = finalPathOf(current.get());
    if (!final) {
        error = failure();
        return nullptr;
    }
    std::wstring reached = withoutVerbatimPrefix(*final);
    std::wstring wanted = path;
    // Trailing backslashes are dropped on both sides, so that "C:\data\" and "C:\data" compare
    // alike, and a root becomes "C:".
    for (std::wstring* text : {&reached, &wanted}) {
        while (text->size() > 1 && text->back() == L'\\') {
            text->pop_back();
        }
    }
    // Tested in both directions, since one alone would also accept a folder further down or
    // further up. A short 8.3 name in the wanted path fails here too, as the final path has the
    // long one.
    if (!isBeneath(reached, wanted) || !isBeneath(wanted, reached)) {
        error = RootedError::escapes;
        return nullptr;
    }
    error.clear();
    return current.release();
}

std::optional<HandleDetails> detailsOf(Handle handle, std::error_code& error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        error = failure();
        return std::nullopt;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        error = failure();
        return std::nullopt;
    }
    error.clear();
    HandleDetails details;
    details.kind = itemKindOf(info.dwFileAttributes, tag.ReparseTag);
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        details.kind = ItemKind::other;
    }
    details.size = details.kind == ItemKind::file ? sizeOf(info.nFileSizeHigh, info.nFileSizeLow) : 0;
    details.modifiedUs =
        microsFromFileTime(sizeOf(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    details.volume = info.dwVolumeSerialNumber;
    details.fileId = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return details;
}

std::optional<HandleDetails> detailsAt(Handle folder, std::wstring_view name, std::error_code& error,
                                       Handle within) {
    UniqueHandle item;
    error = openItem(folder, name, queryAccess, shareAll, 0, item);
    if (error) {
        return std::nullopt;
    }
    // The path is taken from the open handle, so it belongs to the very item whose details are
    // returned. Without `within` there is no such check.
    if (within != nullptr && !liesBeneath(item.get(), within)) {
        error = RootedError::escapes;
        return std::nullopt;
    }
    return detailsOf(item.get(), error);
}

Handle openFolderAt(Handle folder, std::wstring_view name, std::error_code& error) {
    UniqueHandle item;
    // Opened as itself first: had the system followed a link here, the result would look like an
    // ordinary folder and the check below could not tell.
    error = openItem(folder, name, folderAccess, shareAll, 0, item);
    if (error) {
        return nullptr;
    }
    const auto details = detailsOf(item.get(), error);
    if (!details) {
        return nullptr;
    }
    if (details->kind == ItemKind::link) {
        error = RootedError::link;
        return nullptr;
    }
    if (details->kind != ItemKind::folder) {
        error = RootedError::notAFolder;
        return nullptr;
    }
    // Folders with a reparse point of their own are opened anew, so that listing them shows what
    // the system presents.
    if (isPlainReparsePoint(*details, item.get())) {
        error = reopenThroughReparsePoint(folder, name, folderAccess, shareAll, FILE_DIRECTORY_FILE, item);
        if (error) {
            return nullptr;
        }
    }
    return item.release();
}

Handle openFileAt(Handle folder, std::wstring_view name, std::error_code& error) {
    constexpr ACCESS_MASK readAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    UniqueHandle item;
    // FILE_READ_DATA has the same bit as FILE_LIST_DIRECTORY, so a folder opens here as well; the
    // kind has to be checked afterwards.
    error = openItem(folder, name, readAccess, shareAll, 0, item);
    if (error) {
        return nullptr;
    }
    const auto details = detailsOf(item.get(), error);
    if (!details) {
        return nullptr;
    }
    if (details->kind == ItemKind::folder) {
        error = std::make_error_code(std::errc::is_a_directory);
        return nullptr;
    }
    if (details->kind != ItemKind::file) {
        error = RootedError::notAFile;
        return nullptr;
    }
    if (isPlainReparsePoint(*details, item.get())) {
        error = reopenThroughReparsePoint(folder, name, readAccess, shareAll, FILE_NON_DIRECTORY_FILE, item);
        if (error) {
            return nullptr;
        }
    }
    return item.release();
}

// newOnly fails if the name is taken, truncate empties an existing file, and any other mode
// continues at its end; the latter two create the file if it is absent. While the handle is open,
// others may read, rename or delete the file but not open it for writing.
Handle createFileAt(Handle folder, std::wstring_view name, CreateMode mode, std::error_code& error) {
    constexpr ACCESS_MASK writeAccess =
        FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    if (!isUsableName(name) || name.size() > 32767) {
        error = RootedError::invalidName;
        return nullptr;
    }
    UniqueHandle file;
    const NTSTATUS status =
        openRelative(folder, name, writeAccess, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     mode == CreateMode::newOnly ? FILE_CREATE : FILE_OPEN_IF, FILE_OPEN_REPARSE_POINT, file);
    if (status < 0) {
        error = statusError(status);
        // The system's code may be unspecific when a folder or link is in the way, so the existing
        // item is looked up for a clearer one. A failure of that lookup goes into `ignored`, which
        // leaves the original error in place. For newOnly, "already exists" is the right answer
        // and stays.
        std::error_code ignored;
        const auto existing = detailsAt(folder, name, ignored);
        if (existing && mode != CreateMode::newOnly) {
            if (existing->kind == ItemKind::folder) {
                error = std::make_error_code(std::errc::is_a_directory);
            } else if (existing->kind == ItemKind::link) {
                error = RootedError::link;
            }
        }
        return nullptr;
    }
    const auto details = detailsOf(file.get(), error);
    if (!details) {
        return nullptr;
    }
    // A link was opened as itself, so it is recognised and refused here before anything is written
    // or cut off.
    if (details->kind != ItemKind::file) {
        error = details->kind == ItemKind::link     ? std::error_code(RootedError::link)
                : details->kind == ItemKind::folder ? std::make_error_code(std::errc::is_a_directory)
                                                    : std::error_code(RootedError::notAFile);
        return nullptr;
    }
    // Emptying waits until the kind is known; a disposition that overwrites on opening would act
    // before the checks.
    if (mode == CreateMode::truncate) {
        error = truncate(file.get(), 0);
    } else {
        // Zero bytes from the end: writeAll starts at the file position, which for a new file is
        // 0.
        LARGE_INTEGER end{};
        error = ::SetFilePointerEx(file.get(), end, nullptr, FILE_END) ? std::error_code() : failure();
    }
    return error ? nullptr : file.release();
}

std::error_code createFolderAt(Handle folder, std::wstring_view name) {
    if (!isUsableName(name) || name.size() > 32767) {
        return RootedError::invalidName;
    }
    UniqueHandle created;
    // FILE_CREATE fails for an existing item of any kind, and the error then equals
    // std::errc::file_exists. The handle is closed on return.
    const NTSTATUS status = openRelative(folder, name, FILE_LIST_DIRECTORY, shareAll, FILE_CREATE,
                                         FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, created);
    return status >= 0 ? std::error_code() : statusError(status);
}

namespace {

// The deletion that every Windows version knows: the name goes when the last handle closes. A
// read-only file can be deleted only once the attribute is taken off (and it is put back when the
// deletion fails even so).
std::error_code removeOnClose(HANDLE item) {
    BOOLEAN remove = TRUE;
    std::error_code error = setInformation(item, &remove, sizeof remove, FileDispositionInformation);
    BasicInformation basic{};
    IO_STATUS_BLOCK io{};
    // Only a refusal caused by the read-only attribute is handled further on. The order of the
    // conditions matters: the attributes are looked at only after the query has filled them in.
    if (error != std::errc::permission_denied ||
        ::NtQueryInformationFile(item, &io, &basic, sizeof basic, FileBasicInformation) < 0 ||
        (basic.fileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return error;
    }
    UniqueHandle writable;
    // removeAt's handle may not write attributes. An empty name relative to the item's own handle
    // opens that same item again, even if its name has passed to another one meanwhile.
    if (openRelative(item, {}, DELETE | FILE_WRITE_ATTRIBUTES, shareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
                     writable) < 0) {
        return error;
    }
    BasicInformation change{};
    // Read-only and archive, 0x21, leave 0x20; read-only alone leaves 0 and is replaced by NORMAL.
    const ULONG kept = basic.fileAttributes & ~ULONG{FILE_ATTRIBUTE_READONLY};
    change.fileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL; // zero would change nothing
    if (setInformation(writable.get(), &change, sizeof change, FileBasicInformation)) {
        // The first refusal is reported, not the failure of this workaround.
        return error;
    }
    error = setInformation(writable.get(), &remove, sizeof remove, FileDispositionInformation);
    if (error) {
        change.fileAttributes = basic.fileAttributes;
        setInformation(writable.get(), &change, sizeof change, FileBasicInformation);
    }
    return error;
}

// Serves both removals: it opens the item as itself, checks its kind and marks it for deletion
// through the same handle. A link to a folder has the kind link, so it goes with asFolder false
// and its target is untouched. A folder that still has entries fails with
// std::errc::directory_not_empty.
std::error_code removeAt(HANDLE folder, std::wstring_view name, bool asFolder) {
    UniqueHandle item;
    if (const std::error_code error = openItem(folder, name, DELETE | queryAccess, shareAll, 0, item)) {
        return error;
    }
    std::error_code error;
    const auto details = detailsOf(item.get(), error);
    if (!details) {
        return error;
    }
    if (asFolder && details->kind != ItemKind::folder) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    if (!asFolder && details->kind == ItemKind::folder) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    // The name goes at once, even while others hold the item open, and a read-only file goes
    // like any other; systems before Windows 10 1809 know only the plain deletion on close.
    ULONG flags = dispositionDelete | dispositionPosixSemantics | dispositionIgnoreReadOnly;
    error = setInformation(item.get(), &flags, sizeof flags, fileDispositionInformationEx);
    // These codes mean that the request as such is not known, so the older one is tried; other
    // errors, such as a missing permission, are final. The last two have no std::errc in
    // systemCategory and are therefore compared by value.
    if (error == std::errc::invalid_argument || error == std::errc::not_supported ||
        error == std::errc::function_not_supported || error.value() == ERROR_INVALID_FUNCTION ||
        error.value() == ERROR_CALL_NOT_IMPLEMENTED) {
        error = removeOnClose(item.get());
    }
    return error;
}

} // namespace

std::error_code removeFileAt(Handle folder, std::wstring_view name) {
    return removeAt(folder, name, false);
}

std::error_code removeFolderAt(Handle folder, std::wstring_view name) {
    return removeAt(folder, name, true);
}

std::error_code renameAt(Handle folder, std::wstring_view name, Handle toFolder, std::wstring_view toName) {
    if (!isUsableName(toName) || toName.size() > 32767) {
        return RootedError::invalidName;
    }
    UniqueHandle item;
    // A rename needs DELETE access to the item. As links are not followed, a link is renamed
    // itself.
    if (const std::error_code error = openItem(folder, name, DELETE | queryAccess, shareAll, 0, item)) {
        return error;
    }
    // FILE_RENAME_INFO: the new name relative to the target folder's handle, never replacing.
    const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + (toName.size() + 1) * sizeof(wchar_t);
    // The zero-filled buffer also sets ReplaceIfExists to false, which is what keeps an existing
    // target in place. For "a.txt" there are 12 bytes for the name with its terminator, while
    // FileNameLength is 10, without it.
    std::vector<unsigned char> buffer(size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->RootDirectory = static_cast<HANDLE>(toFolder);
    rename->FileNameLength = static_cast<DWORD>(toName.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, toName.data(), toName.size() * sizeof(wchar_t));
    return setInformation(item.get(), rename, static_cast<ULONG>(size), FileRenameInformation);
}

std::optional<std::wstring> readLinkAt(Handle folder, std::wstring_view name, std::error_code& error) {
    UniqueHandle item;
    error = openItem(folder, name, queryAccess, shareAll, 0, item);
    if (error) {
        return std::nullopt;
    }
    return linkTarget(item.get(), error);
}

std::optional<std::wstring> readLink(const std::wstring& path, std::error_code& error) {
    // OPEN_REPARSE_POINT holds back only from following the last name; links earlier in the path
    // are followed.
    UniqueHandle item(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!item) {
        error = failure();
        return std::nullopt;
    }
    return linkTarget(item.get(), error);
}

std::error_code createLinkAt(Handle folder, std::wstring_view name, const std::wstring& target,
                             bool toFolder) {
    if (!isUsableName(name)) {
        return RootedError::invalidName;
    }
    // CreateSymbolicLinkW takes a path and no folder handle, so the folder's present path is asked
    // for just before. The target is stored as given and need not exist.
    const auto path = finalPathOf(folder);
    if (!path) {
        return failure();
    }
    // By the folder's final path, in its "\\?\" form, so that no name in it is taken apart again.
    return createSymbolicLink(target, *path + L"\\" + std::wstring(name), toFolder);
}

// Reads until count bytes are there, the file ends or an error occurs. A short result without an
// error means the end of the file; with an error, the bytes counted so far are still valid.
std::size_t readAt(Handle file, std::int64_t offset, void* buffer, std::size_t count,
                   std::error_code& error) {
    error.clear();
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        // The 64-bit position is split over two fields: 5 GiB gives OffsetHigh 1 and Offset
        // 0x40000000.
        const auto position = static_cast<std::uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        // One call takes a 32-bit count, so larger requests go in pieces of at most 1 GiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1U << 30));
        DWORD got = 0;
        if (!::ReadFile(static_cast<HANDLE>(file), static_cast<char*>(buffer) + done, want, &got, &at)) {
            // With an explicit position, reading at or past the end fails with this code instead
            // of returning zero bytes.
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            error = failure();
            break;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Writes at the handle's file position and moves it on, so successive calls append to each other.
// On an error, part of the bytes may already be in the file.
std::error_code writeAll(Handle file, const void* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1U << 30));
        DWORD written = 0;
        if (!::WriteFile(static_cast<HANDLE>(file), static_cast<const char*>(bytes) + done, want, &written,
                         nullptr)) {
            return failure();
        }
        done += written;
    }
    return {};
}

std::error_code truncate(Handle file, std::int64_t length) {
    if (length < 0) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    LARGE_INTEGER end{};
    end.QuadPart = length;
    if (const std::error_code error = setInformation(file, &end, sizeof end, FileEndOfFileInformation)) {
        return error;
    }
    // The position moves to the new end, so that a following writeAll continues there and leaves
    // no gap. A length beyond the present end makes the file longer.
    return ::SetFilePointerEx(static_cast<HANDLE>(file), end, nullptr, FILE_BEGIN) ? std::error_code()
                                                                                   : failure();
}

// Reads the source by explicit offsets from its beginning but writes at the target's current
// position, so the target should be empty and at its start, as createFileAt leaves it with
// truncate.
std::error_code copyContents(Handle from, Handle to) {
    std::vector<char> buffer(1 << 20);
    for (std::int64_t offset = 0;;) {
        std::error_code error;
        const std::size_t got = readAt(from, offset, buffer.data(), buffer.size(), error);
        if (error) {
            return error;
        }
        if (got == 0) {
            break;
        }
        if ((error = writeAll(to, buffer.data(), got))) {
            return error;
        }
        offset += static_cast<std::int64_t>(got);
    }
    // Times come after the content, because writing would set the last write time anew.
    BasicInformation source{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ::NtQueryInformationFile(from, &io, &source, sizeof source, FileBasicInformation);
    if (status < 0) {
        return statusError(status);
    }
    // Zero leaves a time or the attributes as they are.
    BasicInformation copied{};
    copied.lastAccessTime = source.lastAccessTime;
    copied.lastWriteTime = source.lastWriteTime;
    // Only these two attributes are carried over. If the source has neither, the value is zero and
    // the target keeps its own.
    copied.fileAttributes = source.fileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    return setInformation(to, &copied, sizeof copied, FileBasicInformation);
}

// One batch of entries at a time, with the place reached in it.
struct HandleListing::State {
    UniqueHandle folder;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(64 * 1024);
    std::size_t offset = 0; // of the next entry in the buffer
    bool filled = false;    // the buffer holds a batch not yet handed out to its end
    bool done = false;
};

HandleListing::HandleListing(Handle folder, std::error_code& error) : state_(std::make_unique<State>()) {
    // A handle of its own: a listing keeps its place in the handle it reads.
    const NTSTATUS status = openRelative(folder, {}, FILE_LIST_DIRECTORY, shareAll, FILE_OPEN,
                                         FILE_DIRECTORY_FILE, state_->folder);
    error = status >= 0 ? std::error_code() : statusError(status);
    // A listing that could not be opened is finished from the start, so next() does not touch the
    // missing handle.
    state_->done = static_cast<bool>(error);
}

HandleListing::~HandleListing() = default;

bool HandleListing::next(Item& item, std::error_code& error) {
    error.clear();
    State& s = *state_;
    for (;;) {
        if (s.done) {
            return false;
        }
        if (!s.filled) {
            // Each call continues where the previous batch ended. Whether that is the plain end or
            // an error, the listing is finished: an error is reported once, and later calls return
            // false without one.
            if (!::GetFileInformationByHandleEx(s.folder.get(), FileFullDirectoryInfo, s.buffer.data(),
                                                static_cast<DWORD>(s.buffer.size()))) {
                if (::GetLastError() != ERROR_NO_MORE_FILES) {
                    error = failure();
                }
                s.done = true;
                return false;
            }
            s.filled = true;
            s.offset = 0;
        }
        const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(s.buffer.data() + s.offset);
        // Entries are chained by relative offsets, with 0 in the last one. Moving on before the
        // name is looked at lets the skipped entries below simply continue. The entry stays
        // readable even when `filled` is cleared, since the buffer is refilled only in a later
        // round.
        if (entry->NextEntryOffset == 0) {
            s.filled = false;
        } else {
            s.offset += entry->NextEntryOffset;
        }
        // The length is in bytes and there is no terminator: 10 bytes are the 5 characters of
        // "a.txt".
        const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (name == L"." || name == L"..") {
            continue;
        }
        // For a reparse point, the size of the extended attributes is its tag.
        item.name = name;
        item.kind = itemKindOf(entry->FileAttributes, entry->EaSize);
        item.size = item.kind == ItemKind::file ? entry->EndOfFile.QuadPart : 0;
        item.modifiedUs = microsFromFileTime(entry->LastWriteTime.QuadPart);
        return true;
    }
}

} // namespace quillbox::win32
