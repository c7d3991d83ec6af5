#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Recycle Bin's own records: the "$I" file beside each deleted item "$R…", and the per-user
// folders that hold them. Plain file reading, built and tested everywhere.
namespace quillbox::win32 {

// What a "$I" record says.
struct RecycleRecord {
    std::u16string originalPath;  // the full path the item had before deletion
    std::int64_t deletedAtUs = 0; // microseconds since 1970-01-01 00:00 UTC
    bool operator==(const RecycleRecord&) const = default;
};

// A record (version 1 or 2, little-endian) read from its bytes; absent when it is unusable: fewer
// than 28 bytes, another version, or an empty path. The path ends at its first zero unit, at the
// version's limit (260 units, or the version 2 count) or at the end of the bytes, whichever comes
// first. The deletion time (100 ns since 1601) is truncated toward zero to microseconds.
std::optional<RecycleRecord> parseRecycleRecord(std::span<const std::byte> bytes);

// The name of the deleted item that belongs to a record's file name: "$R" + the name after "$I";
// absent for a name that does not begin with "$I".
std::optional<std::u16string> recycledDataName(std::u16string_view recordName);

// One deletion found in a Recycle Bin folder.
struct RecycledEntry {
    RecycleRecord record;
    std::filesystem::path recordPath; // the "$I…" file
    std::filesystem::path dataPath;   // the deleted item, "$R…"
};

// The usable records of one Recycle Bin folder, in listing order: regular files whose name begins
// with "$I" (links are not followed), at most 1 MiB of each read, and only those whose "$R" item
// still exists. Names that have no Unicode form are skipped; a folder that cannot be listed (to its
// end) gives what it gave so far.
std::vector<RecycledEntry> readRecycleFolder(const std::filesystem::path& folder);

// The folders of a drive's Recycle Bin ("<drive root>\$Recycle.Bin\<user id>") that the current
// user may list, in listing order; other users' bins are left out. Empty when the Recycle Bin
// itself cannot be listed.
std::vector<std::filesystem::path> recycleBinFolders(const std::filesystem::path& driveRoot);

} // namespace quillbox::win32
