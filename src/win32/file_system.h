#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

// File-system primitives by path, wide-character Win32 calls. Symbolic links and junctions are
// links; other reparse points (cloud placeholders, deduplicated files) are ordinary items. None of
// them replaces an existing item.
namespace quillbox::win32 {

enum class ItemKind : std::uint8_t { file, folder, link, other };

struct Item {
    std::wstring name; // set by listings only
    ItemKind kind = ItemKind::other;
    std::int64_t size = 0;       // bytes; 0 for anything but a file
    std::int64_t modifiedUs = 0; // microseconds since 1970-01-01 00:00 UTC
};

// The kind of an item by its attributes and reparse tag: symbolic links and junctions are links,
// other name surrogates (which lead elsewhere) and devices are neither files nor folders.
ItemKind itemKindOf(unsigned long attributes, unsigned long reparseTag);
// A FILETIME (100 ns since 1601) as microseconds since 1970-01-01 00:00 UTC.
std::int64_t microsFromFileTime(std::int64_t ticks);

// A final path (as GetFinalPathNameByHandleW gives it) with "\\?\" taken off ("\\?\UNC\" made
// "\\" again).
std::wstring withoutVerbatimPrefix(std::wstring path);

// The item itself, links not followed (FindFirstFileExW reports the reparse tag). Absent when
// nothing is there, it cannot be examined, or the path holds a wildcard or a zero.
std::optional<Item> findItem(const std::wstring& path);

// The item a path leads to, links followed; absent when it cannot be opened.
std::optional<Item> itemFollowingLinks(const std::wstring& path);

// The volume serial and file index of the item a path leads to, links followed; absent when it
// cannot be opened.
struct ItemIdentity {
    std::uint64_t volume = 0;
    std::uint64_t fileId = 0;
};
std::optional<ItemIdentity> identityAt(const std::wstring& path);

// Whether the path is a folder that is not a link.
bool isPlainFolder(const std::wstring& path);

// The path of an existing item with every link resolved and the names as the file system stores
// them (GetFinalPathNameByHandleW), with "\\?\" taken off ("\\?\UNC\" made "\\" again).
std::optional<std::wstring> finalPath(const std::wstring& path);

std::error_code createSymbolicLink(const std::wstring& target, const std::wstring& path, bool toFolder);
std::error_code createFolder(const std::wstring& path);
// Renames without replacing and without copying to another volume.
std::error_code moveNoReplace(const std::wstring& from, const std::wstring& to);
std::error_code copyNoReplace(const std::wstring& from, const std::wstring& to);
// Deletes a file or a link; a link to a folder (or a junction) goes as a folder, its target stays.
std::error_code removeFile(const std::wstring& path);
std::error_code removeFolder(const std::wstring& path);

// One folder's entries without "." and "..", links not followed, with each entry's kind, size and
// time, so a walk needs no call per item.
class FolderListing {
public:
    // An empty volume root lists nothing; any other failure to open is the error.
    FolderListing(const std::wstring& folder, std::error_code& error);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The next entry; false at the end or on an error (then set).
    bool next(Item& item, std::error_code& error);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quillbox::win32
