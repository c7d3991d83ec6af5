#include "devserver/index_store.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

namespace pellomar::devserver {

namespace {

// Scans whose start is remembered per device; older ones are forgotten.
constexpr std::int64_t maxScans = 64;

void lowerInPlace(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
}

std::string lower(std::string text) {
    lowerInPlace(text);
    return text;
}

std::vector<std::string> textArray(const Json& body, const char* key) {
    std::vector<std::string> texts;
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return texts;
    }
    if (!it->is_array()) {
        badMember(key, "an array of strings");
    }
    for (const Json& item : *it) {
        if (!item.is_string()) {
            badMember(key, "an array of strings");
        }
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

void checkEntry(const Json& entry, std::size_t index) {
    const std::string where = "entries[" + std::to_string(index) + "]";
    if (!entry.is_object()) {
        badMember(where, "an object");
    }
    const auto has = [&](const char* key) { return entry.find(key) != entry.end(); };
    const auto member = [&](const char* key) -> const Json& { return entry.at(key); };
    if (!has("path") || !member("path").is_string() || member("path").get_ref<const std::string&>().empty()) {
        badMember(where + ".path", "a non-empty string");
    }
    if (!has("parentPath") || !(member("parentPath").is_string() || member("parentPath").is_null())) {
        badMember(where + ".parentPath", "a string or null");
    }
    if (!has("name") || !member("name").is_string()) {
        badMember(where + ".name", "a string");
    }
    if (!has("isFolder") || !member("isFolder").is_boolean()) {
        badMember(where + ".isFolder", "true or false");
    }
    if (!has("sizeBytes") || !member("sizeBytes").is_number()) {
        badMember(where + ".sizeBytes", "a number");
    }
    if (has("mimeType") && !(member("mimeType").is_string() || member("mimeType").is_null())) {
        badMember(where + ".mimeType", "a string or null");
    }
    if (has("modifiedAt") && !(member("modifiedAt").is_string() || member("modifiedAt").is_null())) {
        badMember(where + ".modifiedAt", "a string");
    }
}

// A path and everything below it: the path itself, and the paths from `prefix` (inclusive) to `end`
// (exclusive) in byte order, which share its prefix up to and including a separator.
struct Tree {
    std::string path;
    std::string prefix;
    std::string end;
    char separator;

    bool holds(const std::string& other) const { return pathWithin(other, path, separator); }
};

Tree treeOf(const std::string& path, char separator) {
    Tree tree{path, !path.empty() && path.back() == separator ? path : path + separator, {}, separator};
    tree.end = tree.prefix;
    tree.end.back() = static_cast<char>(tree.end.back() + 1);
    return tree;
}

// Removes a tree of entries except the trees in `keep`; gives how many went.
std::int64_t removeTree(Connection& connection, const std::string& deviceId, const Tree& tree,
                        const std::vector<Tree>& keep = {}) {
    std::string statement = "DELETE FROM entries WHERE device = ? AND (path = ? OR (path >= ? AND path < ?))";
    for (std::size_t i = 0; i < keep.size(); ++i) {
        statement += " AND NOT (path = ? OR (path >= ? AND path < ?))";
    }
    Query remove = connection.query(statement.c_str());
    remove.bind(deviceId).bind(tree.path).bind(tree.prefix).bind(tree.end);
    for (const Tree& kept : keep) {
        remove.bind(kept.path).bind(kept.prefix).bind(kept.end);
    }
    return remove.run().changes();
}

std::vector<Json> entriesOf(Query& rows) {
    std::vector<Json> list;
    rows.run();
    while (rows.next()) {
        list.push_back(Json::parse(rows.text(0)));
    }
    return list;
}

} // namespace

IndexBatch IndexBatch::parse(Json body) {
    requireObject(body, "the index batch");
    IndexBatch batch;
    const auto entries = body.find("entries");
    if (entries == body.end() || !entries->is_array()) {
        badMember("entries", "an array");
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
        checkEntry((*entries)[i], i);
    }
    batch.entries.reserve(entries->size());
    for (Json& entry : *entries) {
        batch.entries.push_back(std::move(entry));
    }
    batch.removedPaths = textArray(body, "removedPaths");
    batch.scanId = optionalString(body, "scanId");
    batch.completedDirs = textArray(body, "completedDirs");
    return batch;
}

std::optional<std::int64_t> IndexStore::scanStart(const std::string& scanId) {
    if (scanId.size() != 29 || scanId[20] != '-') {
        return std::nullopt;
    }
    std::uint64_t micros = 0;
    for (std::size_t i = 0; i < 20; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(scanId[i]))) {
            return std::nullopt;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(scanId[i] - '0');
        if (micros > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) {
            return std::nullopt;
        }
        micros = micros * 10 + digit;
    }
    for (std::size_t i = 21; i < 29; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(scanId[i]))) {
            return std::nullopt;
        }
    }
    return static_cast<std::int64_t>(micros);
}

std::int64_t& IndexStore::_count(Connection& connection, const std::string& deviceId) const {
    const auto it = counts_.find(deviceId);
    if (it != counts_.end()) {
        return it->second;
    }
    Query count = connection.query("SELECT count(*) FROM entries WHERE device = ?");
    count.bind(deviceId).run().next();
    return counts_[deviceId] = count.integer(0);
}

void IndexStore::apply(const std::string& deviceId, char separator, const IndexBatch& batch,
                       std::int64_t nowMicros) {
    database_.read([&](Connection& outside) {
        std::int64_t& total = _count(outside, deviceId);
        total += database_.write([&](Connection& connection) {
            std::int64_t added = 0;
            for (const std::string& path : batch.removedPaths) {
                added -= removeTree(connection, deviceId, treeOf(path, separator));
            }

            // A batch without a scan identifier is a scan of its own.
            std::int64_t start = nowMicros;
            if (batch.scanId) {
                Query known = connection.query("SELECT start FROM scans WHERE device = ? AND scan_id = ?");
                start = known.bind(deviceId).bind(*batch.scanId).run().next()
                            ? known.integer(0)
                            : scanStart(*batch.scanId).value_or(nowMicros);
                connection
                    .query("INSERT INTO scans (device, scan_id, start, last_use) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (device, scan_id) DO UPDATE SET last_use = excluded.last_use")
                    .bind(deviceId)
                    .bind(*batch.scanId)
                    .bind(start)
                    .bind(nowMicros)
                    .run();
                connection
                    .query("DELETE FROM scans WHERE device = ? AND scan_id NOT IN "
                           "(SELECT scan_id FROM scans WHERE device = ? ORDER BY last_use DESC LIMIT ?)")
                    .bind(deviceId)
                    .bind(deviceId)
                    .bind(maxScans)
                    .run();
            }

            // A new path is one insert; a known one, which the insert leaves alone, one update.
            Query insert = connection.query(
                "INSERT INTO entries (device, path, parent, name_key, is_folder, written_by, entry) "
                "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (device, path) DO NOTHING");
            Query update =
                connection.query("UPDATE entries SET parent = ?, name_key = ?, is_folder = ?, "
                                 "written_by = max(written_by, ?), entry = ? WHERE device = ? AND path = ?");
            std::string nameKey;
            std::string text;
            for (const Json& entry : batch.entries) {
                const std::string& path = entry.at("path").get_ref<const std::string&>();
                const Json& parent = entry.at("parentPath");
                const std::string* parentPath =
                    parent.is_string() ? &parent.get_ref<const std::string&>() : nullptr;
                nameKey = entry.at("name").get_ref<const std::string&>();
                lowerInPlace(nameKey);
                const bool isFolder = entry.at("isFolder").get<bool>();
                text = entry.dump();
                insert.bind(deviceId).bind(path);
                parentPath ? insert.bind(*parentPath) : insert.bind(nullptr);
                if (insert.bind(nameKey).bind(isFolder).bind(start).bind(text).run().changes() == 1) {
                    ++added;
                    continue;
                }
                parentPath ? update.bind(*parentPath) : update.bind(nullptr);
                update.bind(nameKey).bind(isFolder).bind(start).bind(text).bind(deviceId).bind(path).run();
            }

            // SQLite's planner would walk the whole device's rows by the primary key here (for every
            // completed folder, which made a full scan quadratic); the folder's children are found
            // through the parent index.
            Query stale = connection.query("SELECT path FROM entries INDEXED BY entries_by_parent "
                                           "WHERE device = ? AND parent = ? AND written_by < ?");
            for (const std::string& folder : batch.completedDirs) {
                std::vector<std::string> gone;
                stale.bind(deviceId).bind(folder).bind(start).run();
                while (stale.next()) {
                    gone.push_back(stale.text(0));
                }
                for (const std::string& child : gone) {
                    added -= removeTree(connection, deviceId, treeOf(child, separator));
                }
            }
            return added;
        });
    });
}

std::vector<IndexStore::Dropped> IndexStore::keepOnly(const std::string& deviceId, char separator,
                                                      const std::vector<std::string>& roots,
                                                      const std::vector<std::string>& formerRoots) {
    std::vector<Tree> shared;
    for (const std::string& root : roots) {
        shared.push_back(treeOf(root, separator));
    }
    const auto isShared = [&](const std::string& path) {
        return std::any_of(shared.begin(), shared.end(), [&](const Tree& tree) { return tree.holds(path); });
    };
    return database_.read([&](Connection& outside) {
        std::set<std::string> former;
        std::set<std::string> candidates;
        for (const std::string& root : formerRoots) {
            if (!isShared(root)) {
                former.insert(root);
                candidates.insert(root);
            }
        }
        Query top = outside.query("SELECT path FROM entries WHERE device = ? AND parent IS NULL");
        top.bind(deviceId).run();
        while (top.next()) {
            if (std::string path = top.text(0); !isShared(path)) {
                candidates.insert(std::move(path));
            }
        }
        std::vector<Dropped> dropped;
        if (candidates.empty()) {
            return dropped;
        }
        std::int64_t& total = _count(outside, deviceId);
        total -= database_.write([&](Connection& connection) {
            std::int64_t removed = 0;
            // The trees inside a tree go first, so each tree counts what was its own.
            for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
                const Tree tree = treeOf(*candidate, separator);
                std::vector<Tree> keep;
                std::copy_if(shared.begin(), shared.end(), std::back_inserter(keep),
                             [&](const Tree& root) { return tree.holds(root.path); });
                const std::int64_t count = removeTree(connection, deviceId, tree, keep);
                if (count > 0 || former.count(*candidate) > 0) {
                    dropped.push_back(Dropped{*candidate, count});
                }
                removed += count;
            }
            return removed;
        });
        return dropped;
    });
}

std::optional<Json> IndexStore::entry(const std::string& deviceId, const std::string& path) const {
    return database_.read([&](Connection& connection) -> std::optional<Json> {
        Query row = connection.query("SELECT entry FROM entries WHERE device = ? AND path = ?");
        if (!row.bind(deviceId).bind(path).run().next()) {
            return std::nullopt;
        }
        return Json::parse(row.text(0));
    });
}

std::vector<Json> IndexStore::children(const std::string& deviceId, const std::string& parent) const {
    return database_.read([&](Connection& connection) {
        Query rows =
            connection.query("SELECT entry FROM entries INDEXED BY entries_by_parent "
                             "WHERE device = ? AND parent = ? ORDER BY is_folder DESC, name_key, path");
        rows.bind(deviceId).bind(parent);
        return entriesOf(rows);
    });
}

std::vector<Json> IndexStore::roots(const std::string& deviceId) const {
    return database_.read([&](Connection& connection) {
        Query rows =
            connection.query("SELECT entry FROM entries WHERE device = ? AND parent IS NULL ORDER BY path");
        rows.bind(deviceId);
        return entriesOf(rows);
    });
}

std::vector<Json> IndexStore::all(const std::string& deviceId) const {
    return database_.read([&](Connection& connection) {
        Query rows = connection.query("SELECT entry FROM entries WHERE device = ? ORDER BY path");
        rows.bind(deviceId);
        return entriesOf(rows);
    });
}

IndexStore::Found IndexStore::search(const std::string& deviceId, const std::string& text,
                                     std::size_t limit) const {
    Found found;
    if (text.empty()) {
        return found;
    }
    found.entries = database_.read([&](Connection& connection) {
        Query rows = connection.query(
            "SELECT entry FROM entries WHERE device = ? AND instr(name_key, ?) > 0 ORDER BY path LIMIT ?");
        rows.bind(deviceId).bind(lower(text)).bind(static_cast<std::int64_t>(limit + 1));
        return entriesOf(rows);
    });
    if (found.entries.size() > limit) {
        found.entries.resize(limit);
        found.truncated = true;
    }
    return found;
}

std::int64_t IndexStore::count(const std::string& deviceId) const {
    return database_.read([&](Connection& connection) { return _count(connection, deviceId); });
}

void IndexStore::drop(const std::string& deviceId) {
    database_.read([&](Connection& outside) {
        database_.write([&](Connection& connection) {
            connection.query("DELETE FROM entries WHERE device = ?").bind(deviceId).run();
            connection.query("DELETE FROM scans WHERE device = ?").bind(deviceId).run();
        });
        (void)outside;
        counts_.erase(deviceId);
    });
}

} // namespace pellomar::devserver
