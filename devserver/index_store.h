#pragma once

#include "devserver/wire.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellomar::devserver {

// One index request of a device, checked: every entry is an index entry object.
struct IndexBatch {
    std::vector<Json> entries;
    std::vector<std::string> removedPaths;
    std::optional<std::string> scanId;
    std::vector<std::string> completedDirs;

    // Checks the whole body before anything is applied; a bad member is a 400 naming it.
    static IndexBatch parse(const Json& body);
};

// The index of every device: entries by path.
//
// A batch applies its removed paths (each with everything below it), then its entries, then its
// completed folders: a folder that a scan reports complete loses the children that this scan did not
// list, unless a scan that started later wrote them (a change report that overtook a full scan).
class IndexStore {
public:
    // `separator` is the device's path separator; `nowMicros` stands in for the start of a scan whose
    // identifier carries no time.
    void apply(const std::string& deviceId, char separator, const IndexBatch& batch, std::int64_t nowMicros);

    std::optional<Json> entry(const std::string& deviceId, const std::string& path) const;
    // The entries whose parentPath is `parent`, folders first, then by name.
    std::vector<Json> children(const std::string& deviceId, const std::string& parent) const;
    // The entries whose parentPath is null.
    std::vector<Json> roots(const std::string& deviceId) const;
    // Every entry, by path.
    std::vector<Json> all(const std::string& deviceId) const;
    // Entries whose name holds the text (letter case ignored), at most `limit`.
    std::vector<Json> search(const std::string& deviceId, const std::string& text, std::size_t limit) const;
    std::size_t count(const std::string& deviceId) const;
    void drop(const std::string& deviceId);

    // The start time of a scan, in microseconds since 1970, when its identifier carries one
    // (20 digits, a dash, 8 hexadecimal digits).
    static std::optional<std::int64_t> scanStart(const std::string& scanId);

private:
    struct Stored {
        Json entry;
        std::optional<std::string> parent;
        std::int64_t writtenBy = 0; // the start of the scan that wrote it
    };
    struct Scan {
        std::int64_t start = 0;
        std::unordered_set<std::string> seen;
        std::uint64_t lastUse = 0;
    };
    struct DeviceIndex {
        std::map<std::string, Stored> entries;
        std::unordered_map<std::string, std::set<std::string>> children; // parent -> child paths
        std::set<std::string> roots;
        std::map<std::string, Scan> scans;
        std::uint64_t uses = 0;
    };

    static void _removeOne(DeviceIndex& index, const std::string& path);
    static void _removeTree(DeviceIndex& index, const std::string& path, char separator);
    static void _forgetOldScans(DeviceIndex& index);

    mutable std::mutex mutex_;
    std::map<std::string, DeviceIndex> devices_;
};

} // namespace pellomar::devserver
