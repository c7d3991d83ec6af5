#pragma once

#include "win32/file_system.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Items reached by name relative to an open folder handle: the NT open with a root directory
// (NtCreateFile with OBJECT_ATTRIBUTES::RootDirectory), Windows' counterpart of openat. A name is
// one component and is never resolved through a link: every open asks for the item itself
// (FILE_OPEN_REPARSE_POINT), so a symbolic link or junction at the name is seen as what it is.
// Other reparse points (cloud placeholders, deduplicated files) are part of the item and are
// opened normally once the item is known. Renames and deletions act on a handle of the item
// (FileRenameInformation with the target folder's handle as its root, FileDispositionInformation).
//
// Handles are plain pointers here, owned by the caller and closed with closeHandle. Folders are
// held with every kind of sharing, deletion included: holding one does not keep its owner from
// renaming it, and what is reached through it stays what the handle holds.
namespace quillbox::win32 {

using Handle = void*;

struct HandleDetails {
    ItemKind kind = ItemKind::other;
    std::int64_t size = 0;       // bytes; 0 for anything but a file
    std::int64_t modifiedUs = 0; // microseconds since 1970-01-01 00:00 UTC
    std::uint64_t volume = 0;    // the volume's serial number
    std::uint64_t fileId = 0;    // the file index on the volume
};

void closeHandle(Handle handle) noexcept;
// Closes the handle, reporting a failure that the close reveals.
std::error_code closeReporting(Handle handle);
// A second handle of the same item (with the same access). Null with the error.
Handle duplicateHandle(Handle handle, std::error_code& error);

// Whether `name` can name one item relative to a folder: not empty, "." or "..", and without a
// separator, a stream colon, a wildcard, a quote, a pipe or a control character.
bool isUsableName(std::wstring_view name);

// The final path of an open item as GetFinalPathNameByHandleW gives it ("\\?\C:\…").
std::optional<std::wstring> finalPathOf(Handle handle);

// Whether the open item is the open folder or lies beneath it, by their final paths: what a walk
// checks where a link could have been followed without showing itself as one (a link that Wine
// maps from the host, a reparse point of a kind not known here).
bool liesBeneath(Handle item, Handle folder);

// A folder that the program itself names; links along the path are followed.
Handle openFolderPath(const std::wstring& path, std::error_code& error);
// A shared root by its canonical full path: each name from the volume's root down is opened
// itself, relative to the one before, and a link among them is refused (RootedError::link); the
// final path of what was opened must then be the path itself (RootedError::escapes otherwise), so
// a link that the system follows without showing it cannot lead elsewhere either.
Handle openRootPath(const std::wstring& path, std::error_code& error);

// The details of an open item.
std::optional<HandleDetails> detailsOf(Handle handle, std::error_code& error);
// The details of the item at the name, links not followed. Absent with the error (not found, for
// nothing there). With `within`, the item must also be that folder or lie beneath it by its final
// path (RootedError::escapes otherwise).
std::optional<HandleDetails> detailsAt(Handle folder, std::wstring_view name, std::error_code& error,
                                       Handle within = nullptr);

// The folder at the name, for further opens and listing. A link there is refused
// (RootedError::link), and so is anything else but a folder (RootedError::notAFolder).
Handle openFolderAt(Handle folder, std::wstring_view name, std::error_code& error);
// The regular file at the name, for reading (positional reads, shared with everyone). A folder is
// refused with std::errc::is_a_directory; a link or anything else but a file with
// RootedError::notAFile.
Handle openFileAt(Handle folder, std::wstring_view name, std::error_code& error);

enum class CreateMode {
    newOnly,      // a new file; std::errc::file_exists when anything is at the name
    openOrCreate, // an existing regular file (writes go on at its end) or a new one
    truncate,     // an existing regular file cut to nothing, or a new one
};
// A file at the name for writing. A link at the name is refused (RootedError::link).
Handle createFileAt(Handle folder, std::wstring_view name, CreateMode mode, std::error_code& error);
// Creates a folder; std::errc::file_exists when anything is at the name.
std::error_code createFolderAt(Handle folder, std::wstring_view name);

// Deletes the file or link at the name (a link to a folder and a junction go as links, their
// target stays); a folder is refused with std::errc::is_a_directory. Read-only files go too.
std::error_code removeFileAt(Handle folder, std::wstring_view name);
// Deletes the empty folder at the name; a link is refused with std::errc::not_a_directory.
std::error_code removeFolderAt(Handle folder, std::wstring_view name);
// Renames the item at the name into `toFolder` under `toName`, never replacing
// (std::errc::file_exists when taken; std::errc::cross_device_link across volumes).
std::error_code renameAt(Handle folder, std::wstring_view name, Handle toFolder, std::wstring_view toName);

// The target text of a symbolic link or junction: its print name, or else its substitute name
// without the "\??\" of the object manager. RootedError::notALink for anything else.
std::optional<std::wstring> readLinkAt(Handle folder, std::wstring_view name, std::error_code& error);
std::optional<std::wstring> readLink(const std::wstring& path, std::error_code& error);
// Creates a symbolic link at the name, beside the folder's final path.
std::error_code createLinkAt(Handle folder, std::wstring_view name, const std::wstring& target,
                             bool toFolder);

// Up to `count` bytes from `offset` into `buffer`, fewer only at the end; the count read.
std::size_t readAt(Handle file, std::int64_t offset, void* buffer, std::size_t count, std::error_code& error);
// Writes all bytes at the file's position.
std::error_code writeAll(Handle file, const void* bytes, std::size_t count);
// Cuts the file to `length` bytes (or extends it with zeros) and moves the position there.
std::error_code truncate(Handle file, std::int64_t length);
// Copies the contents of one open file to another, then the source's modification and access
// times and its read-only and hidden attributes.
std::error_code copyContents(Handle from, Handle to);

// One folder's entries without "." and "..", links not followed, with each entry's kind, size and
// time (GetFileInformationByHandleEx with FileFullDirectoryInfo, which carries reparse tags).
class HandleListing {
public:
    // Lists the open folder (through a handle of its own).
    HandleListing(Handle folder, std::error_code& error);
    ~HandleListing();
    HandleListing(const HandleListing&) = delete;
    HandleListing& operator=(const HandleListing&) = delete;

    // The next entry; false at the end or on an error (then set).
    bool next(Item& item, std::error_code& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillbox::win32
