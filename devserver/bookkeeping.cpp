#include "devserver/bookkeeping.h"

#include <algorithm>

namespace pellomar::devserver {

namespace {

// 519000 as "519,000".
std::string grouped(std::int64_t number) {
    // Built a character at a time: GCC 12 at -O3 warns falsely about inserting into or
    // concatenating strings here (-Wrestrict).
    const std::uint64_t magnitude =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    // The magnitude is taken in unsigned arithmetic, so even the smallest 64-bit number, which has
    // no positive counterpart, is written correctly.
    const std::string digits = std::to_string(magnitude);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3 + 1);
    if (number < 0) {
        text.push_back('-');
    }
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: for 1234567
        // that is before i = 1 (six left) and i = 4 (three left), giving "1,234,567". The i > 0
        // test keeps 519000 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text.push_back(',');
        }
        text.push_back(digits[i]);
    }
    return text;
}

std::string items(std::int64_t count) {
    std::string text = grouped(count);
    text.append(count == 1 ? " item" : " items");
    return text;
}

// Compares paths exactly, so a folder reported with another spelling counts as a different one.
bool reports(const std::vector<RootState>& roots, const std::string& path) {
    return std::any_of(roots.begin(), roots.end(), [&](const RootState& root) { return root.path == path; });
}

std::optional<std::string> textMember(const Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

// A path's last part: its name.
std::string nameOf(const std::string& path) {
    std::string trimmed = path;
    // Trailing separators go first, so "/photos/" gives "photos". The last character is kept, and
    // a path of separators alone, such as "/", leaves an empty name and is returned whole.
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) {
        trimmed.pop_back();
    }
    const auto cut = trimmed.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
    return name.empty() ? path : name;
}

} // namespace

void rootsReported(ServerState& state, const Device& device, const std::vector<RootState>& before,
                   SystemTime now) {
    std::vector<std::string> roots;
    for (const RootState& root : device.roots) {
        roots.push_back(root.path);
        if (!reports(before, root.path)) {
            state.activity.add(device.id, "shared", "Started sharing " + root.path, now);
        }
    }
    std::vector<std::string> former;
    for (const RootState& root : before) {
        if (!reports(device.roots, root.path)) {
            former.push_back(root.path);
        }
    }
    // Runs on every report, even one that changes no folder, so entries left outside the shared
    // folders are also found. The former roots tell the two kinds of removal apart below.
    for (const IndexStore::Dropped& dropped :
         state.index.keepOnly(device.id, device.separator(), roots, former)) {
        if (std::find(former.begin(), former.end(), dropped.root) != former.end()) {
            state.activity.add(device.id, "unshared",
                               "Stopped sharing " + dropped.root + ": " + items(dropped.entries) +
                                   " removed from the index",
                               now);
        } else {
            state.activity.add(device.id, "unshared",
                               "Removed " + items(dropped.entries) + " in " + dropped.root +
                                   " from the index: it is not in a shared folder",
                               now);
        }
    }
}

void commandFinished(ServerState& state, const Command& command) {
    if (command.type == "delete" && command.state == CommandState::succeeded) {
        const auto path = textMember(command.payload, "path");
        if (!path) {
            return;
        }
        TrashItem item;
        item.deviceId = command.deviceId;
        item.path = *path;
        item.name = textMember(command.subject, "name").value_or(nameOf(*path));
        if (command.subject.is_object()) {
            item.isFolder = command.subject.value("isFolder", false);
            if (const auto size = command.subject.find("sizeBytes");
                size != command.subject.end() && size->is_number()) {
                item.sizeBytes = toInteger(*size);
            }
        }
        item.modifiedAt = textMember(command.subject, "modifiedAt");
        item.trashedAs = textMember(command.result, "trashedAs");
        item.deletedAt = command.finishedAt.value_or(std::chrono::system_clock::now());
        state.trash.add(std::move(item));
        return;
    }
    if (command.type == "restore") {
        const bool gone = command.state == CommandState::failed &&
                          textMember(command.result, "code") == std::optional<std::string>("not_in_trash");
        const auto path = textMember(command.payload, "path");
        if ((command.state == CommandState::succeeded || gone) && path) {
            state.trash.restored(command.deviceId, textMember(command.subject, "trashItem"), *path,
                                 textMember(command.payload, "trashedAs"));
        }
    }
}

std::vector<TrashItem> trashStillThere(ServerState& state, const std::string& deviceId) {
    std::vector<TrashItem> items = state.trash.forDevice(deviceId);
    std::erase_if(items, [&](const TrashItem& item) {
        if (!item.modifiedAt) {
            return false; // kept before the server knew the time: nothing tells it apart from a new item
        }
        const std::optional<Json> entry = state.index.entry(deviceId, item.path);
        if (!entry || !entry->is_object() || entry->value("isFolder", false) != item.isFolder ||
            textMember(*entry, "modifiedAt") != item.modifiedAt) {
            return false;
        }
        const auto size = entry->find("sizeBytes");
        if (!item.isFolder &&
            (size == entry->end() || !size->is_number() || toInteger(*size) != item.sizeBytes)) {
            return false;
        }
        state.trash.remove(item.id);
        return true;
    });
    return items;
}

} // namespace pellomar::devserver
