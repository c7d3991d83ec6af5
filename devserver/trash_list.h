#pragma once

#include "devserver/database.h"
#include "devserver/wire.h"

#include <optional>
#include <string>
#include <vector>

namespace pellomar::devserver {

// An item that a delete command put in a device's trash.
struct TrashItem {
    std::string id;
    std::string deviceId;
    std::string path; // where it was
    std::string name;
    bool isFolder = false;
    std::int64_t sizeBytes = 0;
    std::optional<std::string> modifiedAt; // as the index had it when it was deleted
    std::optional<std::string> trashedAs;  // where it went in the folder trash, when the device said
    SystemTime deletedAt;
    std::optional<std::string> restoring; // the latest restore command queued for it
};

// What the devices' trash holds as far as the server knows: every successful delete adds an item,
// every restore that brought one back (or found it gone) takes it away. Kept in the database.
class TrashList {
public:
    explicit TrashList(Database& database) : database_(database) {}

    TrashItem add(TrashItem item);
    std::vector<TrashItem> forDevice(const std::string& deviceId) const; // newest first
    std::optional<TrashItem> find(const std::string& itemId) const;
    void setRestoring(const std::string& itemId, const std::string& commandId);
    // A restore of the device ended and the item is no longer in the trash. The item is the given
    // one when known, else the one that went to `trashedAs` when that is given, else the newest with
    // the path.
    std::optional<TrashItem> restored(const std::string& deviceId, const std::optional<std::string>& itemId,
                                      const std::string& path, const std::optional<std::string>& trashedAs);
    void remove(const std::string& itemId);
    void forget(const std::string& deviceId);

private:
    Database& database_;
};

} // namespace pellomar::devserver
