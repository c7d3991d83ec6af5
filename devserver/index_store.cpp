#include "devserver/index_store.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace pellomar::devserver {

namespace {

// Scans remembered per device for their completed folders; older ones are forgotten.
constexpr std::size_t maxScans = 64;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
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

bool folderFirst(const Json& a, const Json& b) {
    const bool folderA = a.at("isFolder").get<bool>();
    const bool folderB = b.at("isFolder").get<bool>();
    if (folderA != folderB) {
        return folderA;
    }
    const std::string nameA = lower(a.at("name").get<std::string>());
    const std::string nameB = lower(b.at("name").get<std::string>());
    if (nameA != nameB) {
        return nameA < nameB;
    }
    return a.at("path").get_ref<const std::string&>() < b.at("path").get_ref<const std::string&>();
}

} // namespace

IndexBatch IndexBatch::parse(const Json& body) {
    requireObject(body, "the index batch");
    IndexBatch batch;
    const auto entries = body.find("entries");
    if (entries == body.end() || !entries->is_array()) {
        badMember("entries", "an array");
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
        checkEntry((*entries)[i], i);
    }
    batch.entries = entries->get<std::vector<Json>>();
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

void IndexStore::_removeOne(DeviceIndex& index, const std::string& path) {
    const auto it = index.entries.find(path);
    if (it == index.entries.end()) {
        return;
    }
    if (it->second.parent) {
        const auto siblings = index.children.find(*it->second.parent);
        if (siblings != index.children.end()) {
            siblings->second.erase(path);
            if (siblings->second.empty()) {
                index.children.erase(siblings);
            }
        }
    } else {
        index.roots.erase(path);
    }
    index.entries.erase(it);
}

void IndexStore::_removeTree(DeviceIndex& index, const std::string& path, char separator) {
    // Everything below the path shares its prefix up to and including a separator.
    const std::string prefix = !path.empty() && path.back() == separator ? path : path + separator;
    std::vector<std::string> doomed;
    for (auto it = index.entries.lower_bound(prefix);
         it != index.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        doomed.push_back(it->first);
    }
    doomed.push_back(path);
    for (const std::string& item : doomed) {
        _removeOne(index, item);
    }
}

void IndexStore::_forgetOldScans(DeviceIndex& index) {
    while (index.scans.size() > maxScans) {
        auto oldest = index.scans.begin();
        for (auto it = index.scans.begin(); it != index.scans.end(); ++it) {
            if (it->second.lastUse < oldest->second.lastUse) {
                oldest = it;
            }
        }
        index.scans.erase(oldest);
    }
}

void IndexStore::apply(const std::string& deviceId, char separator, const IndexBatch& batch,
                       std::int64_t nowMicros) {
    std::lock_guard lock(mutex_);
    DeviceIndex& index = devices_[deviceId];

    for (const std::string& path : batch.removedPaths) {
        _removeTree(index, path, separator);
    }

    // A batch without a scan identifier is a scan of its own.
    Scan oneOff;
    Scan* scan = &oneOff;
    if (batch.scanId) {
        auto [it, created] = index.scans.try_emplace(*batch.scanId);
        if (created) {
            it->second.start = scanStart(*batch.scanId).value_or(nowMicros);
        }
        scan = &it->second;
    } else {
        oneOff.start = nowMicros;
    }
    scan->lastUse = ++index.uses;

    for (const Json& entry : batch.entries) {
        const std::string& path = entry.at("path").get_ref<const std::string&>();
        const Json& parentPath = entry.at("parentPath");
        std::optional<std::string> parent;
        if (parentPath.is_string()) {
            parent = parentPath.get<std::string>();
        }
        _removeOne(index, path);
        index.entries[path] = Stored{entry, parent, scan->start};
        if (parent) {
            index.children[*parent].insert(path);
        } else {
            index.roots.insert(path);
        }
        scan->seen.insert(path);
    }

    for (const std::string& folder : batch.completedDirs) {
        const auto children = index.children.find(folder);
        if (children == index.children.end()) {
            continue;
        }
        std::vector<std::string> gone;
        for (const std::string& child : children->second) {
            if (scan->seen.count(child) == 0 && index.entries.at(child).writtenBy < scan->start) {
                gone.push_back(child);
            }
        }
        for (const std::string& child : gone) {
            _removeTree(index, child, separator);
        }
    }

    if (batch.scanId) {
        _forgetOldScans(index);
    }
}

std::optional<Json> IndexStore::entry(const std::string& deviceId, const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto device = devices_.find(deviceId);
    if (device == devices_.end()) {
        return std::nullopt;
    }
    const auto it = device->second.entries.find(path);
    if (it == device->second.entries.end()) {
        return std::nullopt;
    }
    return it->second.entry;
}

std::vector<Json> IndexStore::children(const std::string& deviceId, const std::string& parent) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> list;
    const auto device = devices_.find(deviceId);
    if (device == devices_.end()) {
        return list;
    }
    const auto it = device->second.children.find(parent);
    if (it == device->second.children.end()) {
        return list;
    }
    for (const std::string& path : it->second) {
        list.push_back(device->second.entries.at(path).entry);
    }
    std::sort(list.begin(), list.end(), folderFirst);
    return list;
}

std::vector<Json> IndexStore::roots(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> list;
    const auto device = devices_.find(deviceId);
    if (device == devices_.end()) {
        return list;
    }
    for (const std::string& path : device->second.roots) {
        list.push_back(device->second.entries.at(path).entry);
    }
    return list;
}

std::vector<Json> IndexStore::all(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> list;
    const auto device = devices_.find(deviceId);
    if (device == devices_.end()) {
        return list;
    }
    for (const auto& [path, stored] : device->second.entries) {
        list.push_back(stored.entry);
    }
    return list;
}

std::vector<Json> IndexStore::search(const std::string& deviceId, const std::string& text,
                                     std::size_t limit) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> list;
    const auto device = devices_.find(deviceId);
    if (device == devices_.end() || text.empty()) {
        return list;
    }
    const std::string wanted = lower(text);
    for (const auto& [path, stored] : device->second.entries) {
        if (list.size() == limit) {
            break;
        }
        if (lower(stored.entry.at("name").get<std::string>()).find(wanted) != std::string::npos) {
            list.push_back(stored.entry);
        }
    }
    return list;
}

std::size_t IndexStore::count(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    const auto device = devices_.find(deviceId);
    return device == devices_.end() ? 0 : device->second.entries.size();
}

void IndexStore::drop(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    devices_.erase(deviceId);
}

} // namespace pellomar::devserver
