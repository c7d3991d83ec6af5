#include "devserver/index_store.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>
#include <simdjson.h>
#include <unordered_map>

namespace pellomar::devserver {

namespace {

// Scans whose start is remembered per device; older ones are forgotten.
constexpr std::int64_t maxScans = 64;

// Letter case as std::tolower gives it, looked up rather than asked for each byte of a name.
void lowerInPlace(std::string& text) {
    static const std::array<char, 256> lowered = [] {
        std::array<char, 256> table{};
        for (int c = 0; c < 256; ++c) {
            table[static_cast<std::size_t>(c)] = static_cast<char>(std::tolower(c));
        }
        return table;
    }();
    for (char& c : text) {
        c = lowered[static_cast<unsigned char>(c)];
    }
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

// Text written at memory speed: room is made for a piece, then the piece is copied in.
class TextWriter {
public:
    explicit TextWriter(std::size_t expected)
        : bytes_(std::make_unique_for_overwrite<char[]>(expected)), capacity_(expected) {}

    const char* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    // Room for `bytes` more; `wrote` says where what was written ends.
    char* room(std::size_t bytes) {
        if (capacity_ - size_ < bytes) {
            _grow(bytes);
        }
        return bytes_.get() + size_;
    }
    void wrote(const char* end) noexcept { size_ = static_cast<std::size_t>(end - bytes_.get()); }
    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    std::unique_ptr<char[]> finish() && { return std::move(bytes_); }

private:
    [[gnu::noinline]] void _grow(std::size_t bytes) {
        capacity_ = std::max(capacity_ * 2, size_ + bytes);
        auto larger = std::make_unique_for_overwrite<char[]>(capacity_);
        std::memcpy(larger.get(), bytes_.get(), size_);
        bytes_ = std::move(larger);
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// Whether a string has no quote, backslash or control character, eight bytes at a time.
bool needsNoEscape(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto hasLess = [](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
    const auto hasByte = [&](std::uint64_t v, std::uint64_t c) { return hasLess(v ^ (ones * c), 1); };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, text.data() + i, 8);
        if (hasLess(v, 0x20) | hasByte(v, '"') | hasByte(v, '\\')) {
            return false;
        }
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

// A string as JSON text, the way simdjson::to_string writes it: quotes, backslashes and control
// characters escaped (the short escapes where JSON has one), every other byte as it is.
void putQuoted(TextWriter& out, std::string_view text) {
    char* p = out.room(text.size() * 6 + 2);
    *p++ = '"';
    if (needsNoEscape(text)) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
    } else {
        static constexpr char hex[] = "0123456789abcdef";
        for (const char byte : text) {
            const auto c = static_cast<unsigned char>(byte);
            if (c >= 0x20 && c != '"' && c != '\\') {
                *p++ = byte;
                continue;
            }
            *p++ = '\\';
            switch (c) {
            case '"':
            case '\\':
                *p++ = byte;
                break;
            case '\b':
                *p++ = 'b';
                break;
            case '\t':
                *p++ = 't';
                break;
            case '\n':
                *p++ = 'n';
                break;
            case '\f':
                *p++ = 'f';
                break;
            case '\r':
                *p++ = 'r';
                break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 0xf];
            }
        }
    }
    *p++ = '"';
    out.wrote(p);
}

template <typename Number> void putNumber(TextWriter& out, Number number) {
    constexpr std::size_t longest = 20; // "-9223372036854775808", "18446744073709551615"
    char* p = out.room(longest);
    out.wrote(std::to_chars(p, p + longest, number).ptr);
}

// A value as compact JSON text, exactly as simdjson::to_string writes it.
void putCompact(TextWriter& out, const Element& value) {
    switch (value.type()) {
    case Type::OBJECT: {
        out.put('{');
        bool first = true;
        for (const simdjson::dom::key_value_pair member : simdjson::dom::object(value)) {
            if (!first) {
                out.put(',');
            }
            first = false;
            putQuoted(out, member.key);
            out.put(':');
            putCompact(out, member.value);
        }
        out.put('}');
        break;
    }
    case Type::ARRAY: {
        out.put('[');
        bool first = true;
        for (const Element item : simdjson::dom::array(value)) {
            if (!first) {
                out.put(',');
            }
            first = false;
            putCompact(out, item);
        }
        out.put(']');
        break;
    }
    case Type::STRING:
        putQuoted(out, std::string_view(value));
        break;
    case Type::INT64:
        putNumber(out, std::int64_t(value));
        break;
    case Type::UINT64:
        putNumber(out, std::uint64_t(value));
        break;
    case Type::DOUBLE:
        out.put(simdjson::to_string(value)); // simdjson's own shortest form; rare in an entry
        break;
    case Type::BOOL:
        out.put(bool(value) ? std::string_view("true") : std::string_view("false"));
        break;
    case Type::NULL_VALUE:
        out.put(std::string_view("null"));
        break;
    }
}

// Where an entry's texts lie in the batch's texts: its whole text, then its path, parent path and
// name as they read unescaped.
struct Placed {
    std::size_t text = 0;
    std::size_t path = 0;
    std::size_t parent = 0;
    std::size_t name = 0;
    std::size_t end = 0;
    bool hasParent = false;
    bool isFolder = false;
};

Placed checkedEntry(const Element& value, std::size_t index, TextWriter& texts) {
    const auto where = [index](const char* member) {
        return "entries[" + std::to_string(index) + "]" + member;
    };
    simdjson::dom::object entry;
    if (value.get(entry) != simdjson::SUCCESS) {
        badMember(where(""), "an object");
    }
    // One walk over the members; the first of duplicates counts.
    std::optional<Element> path, parent, name, isFolder, size, mime, modified;
    for (const simdjson::dom::key_value_pair field : entry) {
        const std::string_view key = field.key;
        std::optional<Element>* slot = key == "path"         ? &path
                                       : key == "parentPath" ? &parent
                                       : key == "name"       ? &name
                                       : key == "isFolder"   ? &isFolder
                                       : key == "sizeBytes"  ? &size
                                       : key == "mimeType"   ? &mime
                                       : key == "modifiedAt" ? &modified
                                                             : nullptr;
        if (slot && !*slot) {
            *slot = field.value;
        }
    }
    if (!path || !isString(*path) || std::string_view(*path).empty()) {
        badMember(where(".path"), "a non-empty string");
    }
    if (!parent || !isStringOrNull(*parent)) {
        badMember(where(".parentPath"), "a string or null");
    }
    if (!name || !isString(*name)) {
        badMember(where(".name"), "a string");
    }
    if (!isFolder || !isFolder->is_bool()) {
        badMember(where(".isFolder"), "true or false");
    }
    if (!size || !size->is_number()) {
        badMember(where(".sizeBytes"), "a number");
    }
    if (mime && !isStringOrNull(*mime)) {
        badMember(where(".mimeType"), "a string or null");
    }
    if (modified && !isStringOrNull(*modified)) {
        badMember(where(".modifiedAt"), "a string");
    }
    Placed placed;
    placed.text = texts.size();
    putCompact(texts, value);
    placed.path = texts.size();
    texts.put(std::string_view(*path));
    placed.parent = texts.size();
    if (isString(*parent)) {
        placed.hasParent = true;
        texts.put(std::string_view(*parent));
    }
    placed.name = texts.size();
    texts.put(std::string_view(*name));
    placed.end = texts.size();
    placed.isFolder = bool(*isFolder);
    return placed;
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
    static constexpr const char* whole =
        "DELETE FROM entries WHERE device = ? AND (path = ? OR (path >= ? AND path < ?))";
    if (keep.empty()) {
        return connection.kept(whole)
            .bindInPlace(deviceId)
            .bindInPlace(tree.path)
            .bindInPlace(tree.prefix)
            .bindInPlace(tree.end)
            .run()
            .changes();
    }
    std::string statement = whole;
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
    // that checks all of it at memory speed, and each entry is kept as the text it came as, written
    // into one buffer for the whole batch. Each request thread keeps its parser's buffers for the
    // next body, unless this one was unusually large.
    constexpr std::size_t keptCapacity = std::size_t{8} << 20;
    thread_local simdjson::dom::parser kept;
    std::optional<simdjson::dom::parser> once;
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
    const std::optional<Element> list = member(root, "entries");
    if (!list || list->get(entries) != simdjson::SUCCESS) {
        badMember("entries", "an array");
    }
    // The entries' texts take about as much room as the body, and their paths and names a little
    // more.
    TextWriter texts(body.size() + body.size() / 2);
    std::vector<Placed> placed;
    placed.reserve(entries.size());
    std::size_t index = 0;
    for (const Element entry : entries) {
        placed.push_back(checkedEntry(entry, index++, texts));
    }
    batch.removedPaths = textArray(root, "removedPaths");
    if (const std::optional<Element> scanId = member(root, "scanId"); scanId && !scanId->is_null()) {
        if (!isString(*scanId)) {
            badMember("scanId", "a string");
        }
        batch.scanId = text(*scanId);
    }
    batch.completedDirs = textArray(root, "completedDirs");

    const std::string_view all(texts.data(), texts.size()); // where the texts stay from now on
    batch.texts_ = std::move(texts).finish();
    batch.entries.reserve(placed.size());
    for (const Placed& at : placed) {
        IndexEntry& entry = batch.entries.emplace_back();
        entry.text = all.substr(at.text, at.path - at.text);
        entry.path = all.substr(at.path, at.parent - at.path);
        if (at.hasParent) {
            entry.parentPath = all.substr(at.parent, at.name - at.parent);
        }
        entry.name = all.substr(at.name, at.end - at.name);
        entry.isFolder = at.isFolder;
    }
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

std::int64_t IndexStore::apply(const std::string& deviceId, char separator, const IndexBatch& batch,
                               std::int64_t nowMicros) {
    return database_.read([&](Connection& outside) {
        std::int64_t& total = _count(outside, deviceId);
        total += database_.write([&](Connection& connection) {
            std::int64_t added = 0;
            for (const std::string& path : batch.removedPaths) {
                added -= removeTree(connection, deviceId, treeOf(path, separator));
            }

            // A batch without a scan identifier is a scan of its own.
            std::int64_t start = nowMicros;
            if (batch.scanId) {
                Query& known = connection.kept("SELECT start FROM scans WHERE device = ? AND scan_id = ?");
                start = known.bind(deviceId).bind(*batch.scanId).run().next()
                            ? known.integer(0)
                            : scanStart(*batch.scanId).value_or(nowMicros);
                connection
                    .kept("INSERT INTO scans (device, scan_id, start, last_use) VALUES (?, ?, ?, ?) "
                          "ON CONFLICT (device, scan_id) DO UPDATE SET last_use = excluded.last_use")
                    .bind(deviceId)
                    .bind(*batch.scanId)
                    .bind(start)
                    .bind(nowMicros)
                    .run();
                connection
                    .kept("DELETE FROM scans WHERE device = ? AND scan_id NOT IN "
                          "(SELECT scan_id FROM scans WHERE device = ? ORDER BY last_use DESC LIMIT ?)")
                    .bind(deviceId)
                    .bind(deviceId)
                    .bind(maxScans)
                    .run();
            }

            // An entry is a new path (one insert), a known one in the same folder (an update that
            // leaves the parent index alone) or one that moved (an update of the parent too); each
            // entry tries first what the one before it turned out to be, as a full scan's entries
            // are mostly all new or all known. The three statements take the same values.
            Query& insert = connection.kept(
                "INSERT INTO entries (device, path, parent, name_key, is_folder, written_by, entry) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (device, path) DO NOTHING");
            Query& rewrite = connection.kept(
                "UPDATE entries SET name_key = ?4, is_folder = ?5, written_by = max(written_by, ?6), "
                "entry = ?7 WHERE device = ?1 AND path = ?2 AND parent IS ?3");
            Query& move = connection.kept(
                "UPDATE entries SET parent = ?3, name_key = ?4, is_folder = ?5, "
                "written_by = max(written_by, ?6), entry = ?7 WHERE device = ?1 AND path = ?2");
            std::string nameKey;
            const auto changed = [&](Query& statement, const IndexEntry& entry) {
                return statement.bindInPlace(deviceId)
                           .bindInPlace(entry.path)
                           .bindInPlace(entry.parentPath)
                           .bindInPlace(nameKey)
                           .bind(entry.isFolder)
                           .bind(start)
                           .bindInPlace(entry.text)
                           .run()
                           .changes() == 1;
            };
            bool known = false;
            for (const IndexEntry& entry : batch.entries) {
                nameKey = entry.name;
                lowerInPlace(nameKey);
                if (!known && changed(insert, entry)) {
                    ++added;
                    continue;
                }
                known = changed(rewrite, entry) || changed(move, entry);
                if (!known && changed(insert, entry)) {
                    ++added;
                }
            }

            // SQLite's planner would walk the whole device's rows by the primary key here (for every
            // completed folder, which made a full scan quadratic); the folder's children are listed
            // from the parent index alone. A child that this batch wrote is not stale (its
            // written_by is now at least `start`), which is what a full scan's children mostly are;
            // only the others are looked up. Until a stale tree has gone, every child that this
            // batch gave a folder is still there, so a folder with no more children than those has
            // none that is stale, which its count in the parent index tells.
            if (!batch.completedDirs.empty()) {
                std::unordered_map<std::string_view, const IndexEntry*> written; // the last copy counts
                written.reserve(batch.entries.size());
                for (const IndexEntry& entry : batch.entries) {
                    written[entry.path] = &entry;
                }
                std::unordered_map<std::string_view, std::int64_t> childrenWritten;
                for (const auto& [path, entry] : written) {
                    if (entry->parentPath) {
                        ++childrenWritten[*entry->parentPath];
                    }
                }
                Query& count = connection.kept("SELECT count(*) FROM entries INDEXED BY entries_by_parent "
                                               "WHERE device = ? AND parent = ?");
                Query& children = connection.kept("SELECT path FROM entries INDEXED BY entries_by_parent "
                                                  "WHERE device = ? AND parent = ?");
                Query& older =
                    connection.kept("SELECT 1 FROM entries WHERE device = ? AND path = ? AND written_by < ?");
                bool removed = false;
                std::vector<std::string> gone;
                for (const std::string& folder : batch.completedDirs) {
                    if (!removed) {
                        const auto mine = childrenWritten.find(folder);
                        count.bindInPlace(deviceId).bindInPlace(folder).run().next();
                        if (count.integer(0) == (mine == childrenWritten.end() ? 0 : mine->second)) {
                            continue;
                        }
                    }
                    gone.clear();
                    children.bindInPlace(deviceId).bindInPlace(folder).run();
                    while (children.next()) {
                        const std::string_view child = children.view(0);
                        if (written.count(child) == 0) {
                            gone.emplace_back(child);
                        }
                    }
                    std::erase_if(gone, [&](const std::string& child) {
                        return !older.bindInPlace(deviceId).bindInPlace(child).bind(start).run().next();
                    });
                    for (const std::string& child : gone) {
                        added -= removeTree(connection, deviceId, treeOf(child, separator));
                        removed = true;
                    }
                }
            }
            return added;
        });
        return total;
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
