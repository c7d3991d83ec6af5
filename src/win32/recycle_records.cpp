/*
 * Deleted items are found by pairing each "$I" record in a recycle folder with the "$R" item that
 * holds the data. recycleBinFolders picks the folders that can be listed, and readRecycleFolder
 * walks one of them, reading the head of each record and parsing it. A record that cannot be read
 * or parsed, or whose data item is gone, is skipped without ending the walk. Links are not
 * followed when folders and entries are checked.
 */
#include "win32/recycle_records.h"

#include <fstream>

namespace quillbox::win32 {

namespace {

constexpr std::size_t headerBytes = 24;
constexpr std::size_t version2PathStart = 28;
constexpr std::int64_t version1PathUnits = 260;

// 1601-01-01 00:00 UTC as microseconds before 1970-01-01 00:00 UTC.
constexpr std::int64_t windowsEpochOffsetUs = 11644473600LL * 1000000;

// More than any record holds: a path of at most 32767 units after a 28-byte header. Only this much
// of a file is read, so an oversized "$I" file cannot fill the memory.
constexpr std::size_t maxRecordBytes = 1 << 20;

// Starts at the highest byte and shifts down to the lowest, so the bytes 34 12 (hex) give 0x1234
// on any host. There is no bounds check: the caller must make sure that offset + sizeof(T) lies
// within the bytes.
template <typename T> T readLittleEndian(std::span<const std::byte> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        value = (value << 8) | std::to_integer<std::uint8_t>(bytes[offset + i]);
    }
    return static_cast<T>(value);
}

// UTF-16 units from `offset`, while fewer than `limit` have been read and a unit's second byte
// still lies inside the bytes; the first zero unit ends the text.
std::u16string readPath(std::span<const std::byte> bytes, std::size_t offset, std::int64_t limit) {
    std::u16string path;
    for (std::int64_t read = 0; read < limit && offset + 1 < bytes.size(); ++read, offset += 2) {
        const auto unit = readLittleEndian<char16_t>(bytes, offset);
        if (unit == 0) {
            break;
        }
        path.push_back(unit);
    }
    return path;
}

// The file name in UTF-16, absent when it has no Unicode form.
std::optional<std::u16string> nameOf(const std::filesystem::path& path) {
    try {
        return path.filename().u16string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::byte>> readHead(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::byte> bytes(maxRecordBytes);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here, so
    // only bad() counts as an error and gcount() gives the true length.
    if (file.bad()) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

} // namespace

std::optional<RecycleRecord> parseRecycleRecord(std::span<const std::byte> bytes) {
    // This one check covers the fixed reads below: the version at 0, the time at 16 and the
    // version 2 length at 24, which ends at byte 28.
    if (bytes.size() < version2PathStart) {
        return std::nullopt;
    }
    const auto version = readLittleEndian<std::int64_t>(bytes, 0);
    RecycleRecord record;
    if (version == 1) {
        record.originalPath = readPath(bytes, headerBytes, version1PathUnits);
    } else if (version == 2) {
        // The stored length is only an upper limit: readPath also stops at the end of the bytes,
        // and a zero or negative length yields an empty path, which is rejected below.
        record.originalPath =
            readPath(bytes, version2PathStart, readLittleEndian<std::int32_t>(bytes, headerBytes));
    } else {
        return std::nullopt;
    }
    if (record.originalPath.empty()) {
        return std::nullopt;
    }
    // The stored time counts 100-nanosecond steps since 1601, so dividing by 10 gives
    // microseconds: 116444736000000000 becomes 11644473600000000, and subtracting the offset
    // leaves 0, the start of 1970.
    record.deletedAtUs = readLittleEndian<std::int64_t>(bytes, 16) / 10 - windowsEpochOffsetUs;
    return record;
}

// Only the two-character prefix changes, so "$IABC123.txt" gives "$RABC123.txt". The match is
// case-sensitive.
std::optional<std::u16string> recycledDataName(std::u16string_view recordName) {
    if (!recordName.starts_with(u"$I")) {
        return std::nullopt;
    }
    return u"$R" + std::u16string(recordName.substr(2));
}

std::vector<RecycledEntry> readRecycleFolder(const std::filesystem::path& folder) {
    std::vector<RecycledEntry> entries;
    std::error_code error;
    // A missing folder or a link in its place gives an empty result.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) {
        return entries;
    }
    std::filesystem::directory_iterator listing(folder, error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        const std::filesystem::path& recordPath = listing->path();
        const std::optional<std::u16string> name = nameOf(recordPath);
        const std::optional<std::u16string> dataName = name ? recycledDataName(*name) : std::nullopt;
        // Kept apart from the loop's own error, so an entry whose status cannot be read is skipped
        // instead of ending the listing.
        std::error_code statusError;
        if (!dataName || !std::filesystem::is_regular_file(listing->symlink_status(statusError))) {
            continue;
        }
        const std::optional<std::vector<std::byte>> bytes = readHead(recordPath);
        std::optional<RecycleRecord> record = bytes ? parseRecycleRecord(*bytes) : std::nullopt;
        const std::filesystem::path dataPath = folder / std::filesystem::path(*dataName);
        // The data item may be a file, a folder or a link; it only has to be there.
        if (!record || !std::filesystem::exists(std::filesystem::symlink_status(dataPath, statusError))) {
            continue;
        }
        entries.push_back({std::move(*record), recordPath, dataPath});
    }
    return entries;
}

std::vector<std::filesystem::path> recycleBinFolders(const std::filesystem::path& driveRoot) {
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    // The root needs its trailing separator on Windows: "C:" joined with a name is relative to
    // that drive's current folder, while "C:\" is not.
    std::filesystem::directory_iterator listing(driveRoot / "$Recycle.Bin", error);
    for (; !error && listing != std::filesystem::directory_iterator(); listing.increment(error)) {
        std::error_code statusError;
        if (nameOf(listing->path()) && std::filesystem::is_directory(listing->symlink_status(statusError))) {
            candidates.push_back(listing->path());
        }
    }
    // A missing bin ends up here, and so does a listing that breaks off midway: the candidates
    // found so far are dropped, whereas readRecycleFolder keeps its partial result.
    if (error) {
        return {};
    }
    std::vector<std::filesystem::path> readable;
    for (const auto& folder : candidates) {
        std::error_code openError;
        const std::filesystem::directory_iterator probe(folder, openError);
        if (!openError) {
            readable.push_back(folder); // another user's bin cannot be listed
        }
    }
    return readable;
}

} // namespace quillbox::win32
