#include "devserver/devices.h"

#include "devserver/crypto.h"

namespace pellomar::devserver {

std::string DeviceRegistry::digestOf(std::string_view token) {
    return sha256Hex(token);
}

DeviceRegistry::Paired DeviceRegistry::pair(const PairRequest& request, SystemTime now) {
    const std::string token = "pdt_" + randomHex(32);
    const std::string digest = digestOf(token);

    std::lock_guard lock(mutex_);
    Device* device = nullptr;
    if (request.hardwareKey) {
        for (auto& [id, known] : devices_) {
            if (known.hardwareKey == request.hardwareKey) {
                device = &known;
                break;
            }
        }
    }
    if (device) {
        tokenDigests_.erase(device->tokenDigest);
    } else {
        std::string id;
        do {
            id = "dev_" + randomHex(8);
        } while (devices_.count(id) > 0);
        device = &devices_[id];
        device->id = id;
        device->hardwareKey = request.hardwareKey;
        order_.push_back(id);
    }
    device->name = request.name;
    device->platform = request.platform;
    device->agentVersion = request.agentVersion;
    device->tokenDigest = digest;
    device->pairedAt = now;
    device->lastSeenAt = now;
    device->revoked = false;
    tokenDigests_[digest] = device->id;
    return {token, *device};
}

std::optional<std::string> DeviceRegistry::authenticate(std::string_view token, SystemTime now) {
    const std::string digest = digestOf(token);
    std::lock_guard lock(mutex_);
    const auto it = tokenDigests_.find(digest);
    if (it == tokenDigests_.end()) {
        return std::nullopt;
    }
    Device& device = devices_.at(it->second);
    device.lastSeenAt = now;
    return device.id;
}

bool DeviceRegistry::holds(const std::string& deviceId, const std::string& tokenDigest) const {
    std::lock_guard lock(mutex_);
    const auto it = tokenDigests_.find(tokenDigest);
    return it != tokenDigests_.end() && it->second == deviceId;
}

void DeviceRegistry::heartbeat(const std::string& deviceId, const Heartbeat& heartbeat, SystemTime now) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) {
        return;
    }
    Device& device = it->second;
    device.freeBytes = heartbeat.freeBytes;
    device.totalBytes = heartbeat.totalBytes;
    device.agentVersion = heartbeat.agentVersion;
    device.roots = heartbeat.roots;
    device.lastHeartbeatAt = now;
    device.lastSeenAt = now;
}

void DeviceRegistry::pollStarted(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    if (const auto it = devices_.find(deviceId); it != devices_.end()) {
        ++it->second.activePolls;
    }
}

void DeviceRegistry::pollEnded(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    if (const auto it = devices_.find(deviceId); it != devices_.end() && it->second.activePolls > 0) {
        --it->second.activePolls;
    }
}

bool DeviceRegistry::revoke(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) {
        return false;
    }
    tokenDigests_.erase(it->second.tokenDigest);
    it->second.tokenDigest.clear();
    it->second.revoked = true;
    return true;
}

std::optional<Device> DeviceRegistry::find(const std::string& deviceId) const {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<Device> DeviceRegistry::list() const {
    std::lock_guard lock(mutex_);
    std::vector<Device> list;
    list.reserve(order_.size());
    for (const std::string& id : order_) {
        list.push_back(devices_.at(id));
    }
    return list;
}

} // namespace pellomar::devserver
