#pragma once

#include "devserver/database.h"
#include "devserver/wire.h"

#include <string>
#include <vector>

namespace pellomar::devserver {

// Something that happened to a device besides its commands: it paired, it was unpaired, it
// started or stopped sharing a folder.
struct DeviceEvent {
    std::int64_t id = 0;
    std::string deviceId;
    SystemTime at;
    std::string kind; // "paired", "unpaired", "shared", "unshared"
    std::string text; // for people
};

// The events of every device, kept in the database; the newest 1,000 of each device stay.
class ActivityLog {
public:
    explicit ActivityLog(Database& database) : database_(database) {}

    void add(const std::string& deviceId, const std::string& kind, const std::string& text, SystemTime now);
    std::vector<DeviceEvent> forDevice(const std::string& deviceId) const; // newest first
    void forget(const std::string& deviceId);

private:
    Database& database_;
};

} // namespace pellomar::devserver
