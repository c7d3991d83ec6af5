#pragma once

#include "devserver/database.h"
#include "devserver/wire.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pellomar::devserver {

struct RootState {
    std::string path;
    bool available = false;
    bool readOnly = false; // the device lets the server look but change nothing

    bool operator==(const RootState&) const = default;
};

enum class Presence { online, offline, revoked };

std::string presenceName(Presence presence);

// What the server knows of one paired device. Its token is kept only as a SHA-256 digest.
struct Device {
    std::string id;
    std::string name;
    std::string platform;
    std::string agentVersion;
    std::optional<std::string> hardwareKey;
    std::string tokenDigest; // empty once revoked
    SystemTime pairedAt;
    // The latest request of the device, or the end of its latest long poll.
    std::optional<SystemTime> lastSeenAt;
    std::optional<SystemTime> lastHeartbeatAt;
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 0;
    std::vector<RootState> roots;
    int activePolls = 0;
    bool revoked = false;

    // The separator of the device's paths: a backslash on Windows, a slash elsewhere.
    char separator() const { return platform == "windows" ? '\\' : '/'; }

    // Whether the device is there: it holds a long poll, or its latest request is less than
    // `window` ago.
    Presence presence(Milliseconds window, SystemTime now) const;
};

struct PairRequest {
    std::string name;
    std::string platform;
    std::string agentVersion;
    std::optional<std::string> hardwareKey;
};

struct Heartbeat {
    std::int64_t freeBytes = 0;
    std::int64_t totalBytes = 0;
    std::string agentVersion;
    std::vector<RootState> roots;
};

// The paired devices and their tokens, kept in the database. Everything but the time a device was
// last seen is written before the call returns; that time is written with heartbeats and by
// saveLastSeen.
class DeviceRegistry {
public:
    struct Paired {
        std::string token; // the only time the token exists in the clear
        Device device;
        bool again = false; // the device had paired before
    };

    // Loads the devices that the database holds.
    explicit DeviceRegistry(Database& database);

    // A device that pairs again with the same hardware key keeps its identity and gets a new token;
    // the old token is refused from then on.
    Paired pair(const PairRequest& request, SystemTime now);
    // The device that holds this token, marked as seen now; nothing for an unknown or revoked token.
    std::optional<std::string> authenticate(std::string_view token, SystemTime now);
    // Whether the token (by its digest) still belongs to the device.
    bool holds(const std::string& deviceId, const std::string& tokenDigest) const;

    // Records a heartbeat; gives the roots that the device reported before it.
    std::vector<RootState> heartbeat(const std::string& deviceId, const Heartbeat& heartbeat, SystemTime now);
    void pollStarted(const std::string& deviceId);
    // `attended`: the device was still there when the poll ended (it did not hang up).
    void pollEnded(const std::string& deviceId, bool attended, SystemTime now);
    // Refuses the device's token from now on. False when there is no such device.
    bool revoke(const std::string& deviceId);
    // Forgets the device. False when there is no such device.
    bool remove(const std::string& deviceId);
    // Writes the time each device was last seen.
    void saveLastSeen();

    std::optional<Device> find(const std::string& deviceId) const;
    std::vector<Device> list() const; // in pairing order

    static std::string digestOf(std::string_view token);

private:
    void _save(Connection& connection, const Device& device) const;

    Database& database_;
    mutable std::mutex mutex_;
    std::map<std::string, Device> devices_;                     // id -> device
    std::vector<std::string> order_;                            // ids in pairing order
    std::unordered_map<std::string, std::string> tokenDigests_; // digest -> id
};

} // namespace pellomar::devserver
