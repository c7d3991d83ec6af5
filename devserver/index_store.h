#pragma once

#include "devserver/database.h"
#include "devserver/wire.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::devserver {

// An index entry as a device sent it: the members the store looks at, and the whole entry as
// compact JSON text. The texts lie in the batch that holds the entry.
struct IndexEntry {
    std::string_view path;
    std::optional<std::string_view> parentPath;
    std::string_view name;
    bool isFolder = false;
    std::string_view text;
};

// One index request of a device, checked: every entry is an index entry object.
class IndexBatch {
public:
    std::vector<IndexEntry> entries;
    std::vector<std::string> removedPaths;
    std::optional<std::string> scanId;
    std::vector<std::string> completedDirs;

    // Checks the whole body before anything is applied: text that is not JSON, and a bad member, are
    // a 400 naming what is wrong. The batch keeps what it needs of the body.
    static IndexBatch parse(std::string_view body);

private:
    // The entries' texts, one after the other; moving the batch leaves them where they are.
    std::unique_ptr<char[]> texts_;
};

// The index of every device, in the database: entries by path, each as the device sent it.
//
// A batch applies its removed paths (each with everything below it), then its entries, then its
// completed folders, in one transaction: a folder that a scan reports complete loses the children
// that no scan since this one's start has listed (so a change report that overtook a full scan
// stays).
class IndexStore {
public:
    // What a search found: at most `limit` entries, and whether there were more.
    struct Found {
        std::vector<Json> entries;
        bool truncated = false;
    };

    // What went when a device stopped sharing a folder: the folder, and how many entries it took.
    struct Dropped {
        std::string root;
        std::int64_t entries = 0;
    };

    explicit IndexStore(Database& database) : database_(database) {}

    // `separator` is the device's path separator; `nowMicros` stands in for the start of a scan whose
    // identifier carries no time. Gives how many entries the device has now.
    std::int64_t apply(const std::string& deviceId, char separator, const IndexBatch& batch,
                       std::int64_t nowMicros);

    // Removes what lies outside the shared `roots`: the trees of `formerRoots` that are no longer
    // shared and of top-level entries that lie in no root, except what lies in a root. Gives what
    // went, for each former root and for each other tree that held entries.
    std::vector<Dropped> keepOnly(const std::string& deviceId, char separator,
                                  const std::vector<std::string>& roots,
                                  const std::vector<std::string>& formerRoots);

    std::optional<Json> entry(const std::string& deviceId, const std::string& path) const;
    // The entries whose parentPath is `parent`, folders first, then by name.
    std::vector<Json> children(const std::string& deviceId, const std::string& parent) const;
    // The entries whose parentPath is null.
    std::vector<Json> roots(const std::string& deviceId) const;
    // Every entry, by path.
    std::vector<Json> all(const std::string& deviceId) const;
    // Entries whose name holds the text (letter case ignored), by path.
    Found search(const std::string& deviceId, const std::string& text, std::size_t limit) const;
    std::int64_t count(const std::string& deviceId) const;
    void drop(const std::string& deviceId);

    // The start time of a scan, in microseconds since 1970, when its identifier carries one
    // (20 digits, a dash, 8 hexadecimal digits).
    static std::optional<std::int64_t> scanStart(const std::string& scanId);

private:
    std::int64_t& _count(Connection& connection, const std::string& deviceId) const;

    Database& database_;
    // Entries per device, counted once and then kept up to date; touched only on the database's thread.
    mutable std::map<std::string, std::int64_t> counts_;
};

} // namespace pellomar::devserver
