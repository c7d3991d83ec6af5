/*
 * Stores each device's file index as one row per path, with the entry's JSON kept whole beside the
 * few columns that queries need. IndexBatch::parse checks a batch completely before apply touches
 * the database; apply removes paths, writes entries, then clears out children of completed folders
 * that its scan did not meet. keepOnly cuts the index down to the shared roots, and the reading
 * methods parse the stored JSON back. counts_ caches the rows per device: it is used inside
 * database_.read calls and adjusted only after a write has returned, so a failed write leaves it
 * alone.
 */
#include "devserver/index_store.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <simdjson.h>

namespace pellomar::devserver {

namespace {

// Scans whose start is remembered per device; older ones are forgotten.
constexpr std::int64_t maxScans = 64;

// Works byte by byte; the unsigned char matters because tolower is undefined for negative values.
// Stored names and search text both pass through here, which is what makes them comparable.
void lowerInPlace(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
}

std::string lower(std::string text) {
    lowerInPlace(text);
    return text;
}

using Element = simdjson::dom::element;
using Type = simdjson::dom::element_type;

bool isString(const Element& value) {
    return value.type() == Type::STRING;
}

bool isStringOrNull(const Element& value) {
    return value.type() == Type::STRING || value.type() == Type::NULL_VALUE;
}

// Copies the characters out of the parser's buffers, which the next parse reuses. The conversion
// throws for anything but a string, so callers check the type first.
std::string text(const Element& value) {
    return std::string(std::string_view(value));
}

// A member, or nothing when it is absent (the first of duplicates counts).
std::optional<Element> member(const simdjson::dom::object& object, std::string_view key) {
    Element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> textArray(const simdjson::dom::object& body, const char* key) {
    std::vector<std::string> texts;
    const std::optional<Element> value = member(body, key);
    // Absent and null both mean an empty list; any other value that is not an array is refused.
    if (!value || value->is_null()) {
        return texts;
    }
    simdjson::dom::array items;
    if (value->get(items) != simdjson::SUCCESS) {
        badMember(key, "an array of strings");
    }
    for (const Element item : items) {
        if (!isString(item)) {
            badMember(key, "an array of strings");
        }
        texts.push_back(text(item));
    }
    return texts;
}

// Checks one entry and picks out the members that become columns. The index serves the messages
// alone, as in "entries[3].path".
IndexEntry checkedEntry(const Element& value, std::size_t index) {
    const std::string where = "entries[" + std::to_string(index) + "]";
    simdjson::dom::object entry;
    if (value.get(entry) != simdjson::SUCCESS) {
        badMember(where, "an object");
    }
    const std::optional<Element> path = member(entry, "path");
    if (!path || !isString(*path) || std::string_view(*path).empty()) {
        badMember(where + ".path", "a non-empty string");
    }
    const std::optional<Element> parent = member(entry, "parentPath");
    // The member must be there even when it is null: null marks an entry at the top, and leaving
    // it out is an error.
    if (!parent || !isStringOrNull(*parent)) {
        badMember(where + ".parentPath", "a string or null");
    }
    const std::optional<Element> name = member(entry, "name");
    if (!name || !isString(*name)) {
        badMember(where + ".name", "a string");
    }
    const std::optional<Element> isFolder = member(entry, "isFolder");
    if (!isFolder || !isFolder->is_bool()) {
        badMember(where + ".isFolder", "true or false");
    }
    // The size, like the MIME type and the modification time below, is only checked; it reaches
    // readers through the stored text.
    const std::optional<Element> size = member(entry, "sizeBytes");
    if (!size || !size->is_number()) {
        badMember(where + ".sizeBytes", "a number");
    }
    if (const std::optional<Element> mime = member(entry, "mimeType"); mime && !isStringOrNull(*mime)) {
        badMember(where + ".mimeType", "a string or null");
    }
    if (const std::optional<Element> modified = member(entry, "modifiedAt");
        modified && !isStringOrNull(*modified)) {
        badMember(where + ".modifiedAt", "a string");
    }
    IndexEntry checked;
    checked.path = text(*path);
    if (isString(*parent)) {
        checked.parentPath = text(*parent);
    }
    checked.name = text(*name);
    checked.isFolder = bool(*isFolder);
    // Serialises the parsed element, so members that are not checked here are kept as well.
    checked.text = simdjson::to_string(value);
    return checked;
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

// For "/data" the prefix is "/data/" and the end is "/data0", since '0' follows '/' in ASCII:
// "/data/x" falls inside and "/data2" outside. A root such as "/" already ends with the separator
// and does not get a second one.
Tree treeOf(const std::string& path, char separator) {
    Tree tree{path, !path.empty() && path.back() == separator ? path : path + separator, {}, separator};
    tree.end = tree.prefix;
    // The last character is the separator, so adding one gives the smallest text after all that
    // start with the prefix.
    tree.end.back() = static_cast<char>(tree.end.back() + 1);
    return tree;
}

// Removes a tree of entries except the trees in `keep`; gives how many went.
std::int64_t removeTree(Connection& connection, const std::string& deviceId, const Tree& tree,
                        const std::vector<Tree>& keep = {}) {
    // The path is tested on its own because it lacks the trailing separator and so lies outside
    // the range. Each kept tree adds one clause with three placeholders, and the binds below must
    // follow in the same order.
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

// Expects a query with its parameters bound but not yet run, whose first column is the entry text.
std::vector<Json> entriesOf(Query& rows) {
    std::vector<Json> list;
    rows.run();
    while (rows.next()) {
        list.push_back(Json::parse(rows.text(0)));
    }
    return list;
}

} // namespace

IndexBatch IndexBatch::parse(std::string_view body) {
    if (body.empty()) {
        throw HttpError(400, "Invalid request: the body must be a JSON object");
    }
    // A full scan sends a body of a thousand entries every few milliseconds: it is read with a parser
    // that checks all of it at memory speed, and each entry is kept as the text it came as. Each
    // request thread keeps its parser's buffers for the next body, unless this one was unusually
    // large.
    constexpr std::size_t keptCapacity = std::size_t{8} << 20;
    thread_local simdjson::dom::parser kept;
    std::optional<simdjson::dom::parser> once;
    // Bodies up to 8 MiB use the thread's parser. A larger one gets a parser that is freed on
    // return; it is declared outside this expression because the document points into its buffers
    // until the batch is built.
    simdjson::dom::parser& parser = body.size() <= keptCapacity ? kept : once.emplace();
    Element document;
    if (parser.parse(body.data(), body.size()).get(document) != simdjson::SUCCESS) {
        throw HttpError(400, "Invalid request: the body is not valid JSON");
    }
    simdjson::dom::object root;
    if (document.get(root) != simdjson::SUCCESS) {
        throw HttpError(400, "Invalid request: the index batch must be a JSON object");
    }
    IndexBatch batch;
    simdjson::dom::array entries;
    // The one required member: a batch that only removes paths or completes folders still sends an
    // empty array.
    const std::optional<Element> list = member(root, "entries");
    if (!list || list->get(entries) != simdjson::SUCCESS) {
        badMember("entries", "an array");
    }
    batch.entries.reserve(entries.size());
    std::size_t index = 0;
    for (const Element entry : entries) {
        batch.entries.push_back(checkedEntry(entry, index++));
    }
    batch.removedPaths = textArray(root, "removedPaths");
    if (const std::optional<Element> scanId = member(root, "scanId"); scanId && !scanId->is_null()) {
        if (!isString(*scanId)) {
            badMember("scanId", "a string");
        }
        batch.scanId = text(*scanId);
    }
    batch.completedDirs = textArray(root, "completedDirs");
    return batch;
}

// Reads the start time out of an identifier made of 20 digits, a dash and 8 hex digits:
// "00001700000000000000-0a1b2c3d" gives 1700000000000000. Any other form gives nothing, and apply
// falls back to another start.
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
        // Twenty digits can exceed 64 bits, so the test runs before the multiplication. With a
        // maximum of 127 and a digit of 8, (127 - 8) / 10 is 11, so 12 is refused because 128
        // would not fit; with a digit of 7, 12 passes and gives 127.
        if (micros > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) {
            return std::nullopt;
        }
        micros = micros * 10 + digit;
    }
    // The suffix has to be well formed but has no part in the result.
    for (std::size_t i = 21; i < 29; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(scanId[i]))) {
            return std::nullopt;
        }
    }
    return static_cast<std::int64_t>(micros);
}

// Gives the cached number of rows, counting them on the first call for a device. The result is a
// reference, through which apply and keepOnly adjust the cache.
std::int64_t& IndexStore::_count(Connection& connection, const std::string& deviceId) const {
    const auto it = counts_.find(deviceId);
    if (it != counts_.end()) {
        return it->second;
    }
    Query count = connection.query("SELECT count(*) FROM entries WHERE device = ?");
    // A count always yields one row, so the result of next() needs no test.
    count.bind(deviceId).run().next();
    return counts_[deviceId] = count.integer(0);
}

void IndexStore::apply(const std::string& deviceId, char separator, const IndexBatch& batch,
                       std::int64_t nowMicros) {
    database_.read([&](Connection& outside) {
        // Must come before the write: a first count taken after it would already include this
        // batch, and adding the difference would count it twice.
        std::int64_t& total = _count(outside, deviceId);
        total += database_.write([&](Connection& connection) {
            // The net change in rows, negative when more went than came.
            std::int64_t added = 0;
            // Removals go first, so a path that is both removed and sent again in one batch ends
            // up present.
            for (const std::string& path : batch.removedPaths) {
                added -= removeTree(connection, deviceId, treeOf(path, separator));
            }

            // A batch without a scan identifier is a scan of its own.
            std::int64_t start = nowMicros;
            if (batch.scanId) {
                Query known = connection.query("SELECT start FROM scans WHERE device = ? AND scan_id = ?");
                // A scan met before keeps its recorded start; a new one takes it from its
                // identifier, or else the current time. All batches of a scan thus share one
                // start, which the stale test below relies on.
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
                // Keeps the device's most recently used scans, so the table stays bounded however
                // many scans it runs.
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
            // max() keeps a late batch of an older scan from lowering the mark: a row written by
            // scan 200 and then by scan 100 stays at 200, so scan 200 does not take it for stale.
            Query update =
                connection.query("UPDATE entries SET parent = ?, name_key = ?, is_folder = ?, "
                                 "written_by = max(written_by, ?), entry = ? WHERE device = ? AND path = ?");
            std::string nameKey;
            for (const IndexEntry& entry : batch.entries) {
                nameKey = entry.name;
                lowerInPlace(nameKey);
                insert.bind(deviceId).bind(entry.path);
                entry.parentPath ? insert.bind(*entry.parentPath) : insert.bind(nullptr);
                // The insert changes one row for a new path and none for a known one, so only new
                // paths add to the count and only known ones go on to the update.
                if (insert.bind(nameKey).bind(entry.isFolder).bind(start).bind(entry.text).run().changes() ==
                    1) {
                    ++added;
                    continue;
                }
                entry.parentPath ? update.bind(*entry.parentPath) : update.bind(nullptr);
                update.bind(nameKey)
                    .bind(entry.isFolder)
                    .bind(start)
                    .bind(entry.text)
                    .bind(deviceId)
                    .bind(entry.path)
                    .run();
            }

            // SQLite's planner would walk the whole device's rows by the primary key here (for every
            // completed folder, which made a full scan quadratic); the folder's children are found
            // through the parent index.
            Query stale = connection.query("SELECT path FROM entries INDEXED BY entries_by_parent "
                                           "WHERE device = ? AND parent = ? AND written_by < ?");
            // Runs after the entries are written, so children sent in this same batch already
            // carry this scan's mark. With a start of 200, a child of a completed folder marked
            // 100 goes with everything below it, while those marked 200 or later stay.
            for (const std::string& folder : batch.completedDirs) {
                // The paths are collected first, because deleting rows from the table that a
                // running SELECT walks through leaves it undefined what the SELECT still returns.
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

// Removes what lies outside the current roots and reports each tree dropped. Candidates are the
// former roots that no current root covers, and top entries outside the current roots.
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
        // Kept apart from the candidates because a former root is reported even when it had no
        // rows.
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
        // Taken before the write for the same reason as in apply.
        std::int64_t& total = _count(outside, deviceId);
        total -= database_.write([&](Connection& connection) {
            std::int64_t removed = 0;
            // The trees inside a tree go first, so each tree counts what was its own.
            for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
                const Tree tree = treeOf(*candidate, separator);
                std::vector<Tree> keep;
                // A current root can lie inside a dropped tree: when "/data" gives way to
                // "/data/photos", the rest of "/data" goes and the photos stay.
                std::copy_if(shared.begin(), shared.end(), std::back_inserter(keep),
                             [&](const Tree& root) { return tree.holds(root.path); });
                const std::int64_t count = removeTree(connection, deviceId, tree, keep);
                // A top entry whose tree removed no rows is left out of the report unless it was a
                // former root.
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

// The path must match exactly as stored; without such a row the result is empty.
std::optional<Json> IndexStore::entry(const std::string& deviceId, const std::string& path) const {
    return database_.read([&](Connection& connection) -> std::optional<Json> {
        Query row = connection.query("SELECT entry FROM entries WHERE device = ? AND path = ?");
        if (!row.bind(deviceId).bind(path).run().next()) {
            return std::nullopt;
        }
        return Json::parse(row.text(0));
    });
}

// Folders come first, then names without regard to case; the path settles ties such as "A.txt" and
// "a.txt". INDEXED BY makes SQLite refuse the query if that index is missing, so the schema must
// keep it.
std::vector<Json> IndexStore::children(const std::string& deviceId, const std::string& parent) const {
    return database_.read([&](Connection& connection) {
        Query rows =
            connection.query("SELECT entry FROM entries INDEXED BY entries_by_parent "
                             "WHERE device = ? AND parent = ? ORDER BY is_folder DESC, name_key, path");
        rows.bind(deviceId).bind(parent);
        return entriesOf(rows);
    });
}

// The top entries need their own query, since a comparison with = never matches a NULL parent.
std::vector<Json> IndexStore::roots(const std::string& deviceId) const {
    return database_.read([&](Connection& connection) {
        Query rows =
            connection.query("SELECT entry FROM entries WHERE device = ? AND parent IS NULL ORDER BY path");
        rows.bind(deviceId);
        return entriesOf(rows);
    });
}

// In path order a folder comes before what lies below it.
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
    // instr finds an empty text in every name, so without this test an empty search would return
    // the whole index up to the limit.
    if (text.empty()) {
        return found;
    }
    found.entries = database_.read([&](Connection& connection) {
        // Matches the name and not the path. instr takes % and _ literally, which LIKE would treat
        // as wildcards.
        Query rows = connection.query(
            "SELECT entry FROM entries WHERE device = ? AND instr(name_key, ?) > 0 ORDER BY path LIMIT ?");
        // Asks for one row more than wanted, to learn whether there are more: with a limit of 100,
        // 101 rows are cut to 100 and marked as truncated, while exactly 100 are not.
        rows.bind(deviceId).bind(lower(text)).bind(static_cast<std::int64_t>(limit + 1));
        return entriesOf(rows);
    });
    if (found.entries.size() > limit) {
        found.entries.resize(limit);
        found.truncated = true;
    }
    return found;
}

// Can fill the cache on the first call for a device, although it is const.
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
        // Comes after the write, so a failure keeps the cached count. The next use counts the rows
        // afresh.
        counts_.erase(deviceId);
    });
}

} // namespace pellomar::devserver
