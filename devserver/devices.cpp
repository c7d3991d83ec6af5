#include "devserver/devices.h"

#include "devserver/crypto.h"

#include <algorithm>

namespace pellomar::devserver {

namespace {

std::string rootsText(const std::vector<RootState>& roots) {
    Json list = Json::array();
    for (const RootState& root : roots) {
        Json entry{{"path", root.path}, {"available", root.available}};
        if (root.readOnly) {
            entry["readOnly"] = true;
        }
        list.push_back(std::move(entry));
    }
    return list.dump();
}

std::vector<RootState> rootsFrom(const std::string& text) {
    std::vector<RootState> roots;
    const Json list = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (list.is_array()) {
        for (const Json& root : list) {
            if (root.is_object() && root.value("path", Json()).is_string()) {
                roots.push_back(RootState{root.at("path").get<std::string>(), root.value("available", false),
                                          root.value("readOnly", false)});
            }
        }
    }
    return roots;
}

} // namespace

std::string presenceName(Presence presence) {
    switch (presence) {
    case Presence::online:
        return "online";
    case Presence::offline:
        return "offline";
    case Presence::revoked:
        return "revoked";
    }
    return "offline";
}

Presence Device::presence(Milliseconds window, SystemTime now) const {
    // Tested first, so a device that is revoked while it still holds a poll shows as revoked and
    // not as online.
    if (revoked) {
        return Presence::revoked;
    }
    // A long poll can outlast the window without a new request, so an open one counts as presence
    // whatever lastSeenAt says.
    if (activePolls > 0) {
        return Presence::online;
    }
    // The comparison is strict: with a window of 30 seconds, a device seen 29 seconds ago is
    // online and one seen exactly 30 seconds ago is offline. A device with no lastSeenAt is
    // offline.
    return lastSeenAt && now - *lastSeenAt < window ? Presence::online : Presence::offline;
}

// pair stores what this gives and authenticate looks it up, so both must go through the same
// function; a change to it would orphan the digests already in the database.
std::string DeviceRegistry::digestOf(std::string_view token) {
    return sha256Hex(token);
}

DeviceRegistry::DeviceRegistry(Database& database) : database_(database) {
    database_.read([this](Connection& connection) {
        // An upsert keeps the rowid of its row, so rowid order stays the order of first pairing,
        // which is also how pair appends to order_.
        Query rows = connection.query(
            "SELECT id, name, platform, agent_version, hardware_key, token_digest, paired_at, last_seen_at, "
            "last_heartbeat_at, free_bytes, total_bytes, roots, revoked FROM devices ORDER BY rowid");
        rows.run();
        while (rows.next()) {
            Device device;
            // The column numbers follow the SELECT list above. activePolls has no column and
            // starts at 0, because polls do not outlive the process.
            device.id = rows.text(0);
            device.name = rows.text(1);
            device.platform = rows.text(2);
            device.agentVersion = rows.text(3);
            device.hardwareKey = rows.optionalText(4);
            device.tokenDigest = rows.text(5);
            device.pairedAt = fromMillis(rows.integer(6));
            device.lastSeenAt = fromMillis(rows.optionalInteger(7));
            device.lastHeartbeatAt = fromMillis(rows.optionalInteger(8));
            device.freeBytes = rows.integer(9);
            device.totalBytes = rows.integer(10);
            device.roots = rootsFrom(rows.text(11));
            device.revoked = rows.integer(12) != 0;
            if (!device.revoked && !device.tokenDigest.empty()) {
                tokenDigests_[device.tokenDigest] = device.id;
            }
            // The id is copied before the next line moves the device away.
            order_.push_back(device.id);
            devices_[device.id] = std::move(device);
        }
    });
}

// Inserts or overwrites the whole row. The binds follow the column list one by one, so a new
// column needs a place in the list, the placeholders, the update part and the binds. ON CONFLICT
// is used and not REPLACE, which would delete the row and insert it under a new rowid, moving the
// device in the pairing order.
void DeviceRegistry::_save(Connection& connection, const Device& device) const {
    connection
        .query(
            "INSERT INTO devices (id, name, platform, agent_version, hardware_key, token_digest, paired_at, "
            "last_seen_at, last_heartbeat_at, free_bytes, total_bytes, roots, revoked) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
            "name = excluded.name, platform = excluded.platform, agent_version = excluded.agent_version, "
            "hardware_key = excluded.hardware_key, token_digest = excluded.token_digest, "
            "paired_at = excluded.paired_at, last_seen_at = excluded.last_seen_at, "
            "last_heartbeat_at = excluded.last_heartbeat_at, free_bytes = excluded.free_bytes, "
            "total_bytes = excluded.total_bytes, roots = excluded.roots, revoked = excluded.revoked")
        .bind(device.id)
        .bind(device.name)
        .bind(device.platform)
        .bind(device.agentVersion)
        .bind(device.hardwareKey)
        .bind(device.tokenDigest)
        .bind(toMillis(device.pairedAt))
        .bind(toMillis(device.lastSeenAt))
        .bind(toMillis(device.lastHeartbeatAt))
        .bind(device.freeBytes)
        .bind(device.totalBytes)
        .bind(rootsText(device.roots))
        .bind(device.revoked)
        .run();
}

DeviceRegistry::Paired DeviceRegistry::pair(const PairRequest& request, SystemTime now) {
    const std::string token = "pdt_" + randomHex(32);
    const std::string digest = digestOf(token);

    std::lock_guard lock(mutex_);
    std::optional<Device> known;
    // Without a hardware key the device is always new. With one, devices that have none cannot
    // match, and a revoked device can: it comes back under its old id.
    if (request.hardwareKey) {
        for (const auto& [id, device] : devices_) {
            if (device.hardwareKey == request.hardwareKey) {
                known = device;
                break;
            }
        }
    }
    Device device;
    if (known) {
        // Starts from the known record, so the roots, disk sizes and last heartbeat survive until
        // the next heartbeat replaces them.
        device = *known;
    } else {
        // Draws again while the id is taken; the lock is held until the device is stored, so the
        // id cannot be taken in between.
        do {
            device.id = "dev_" + randomHex(8);
        } while (devices_.count(device.id) > 0);
        device.hardwareKey = request.hardwareKey;
    }
    device.name = request.name;
    device.platform = request.platform;
    device.agentVersion = request.agentVersion;
    device.tokenDigest = digest;
    device.pairedAt = now;
    device.lastSeenAt = now;
    device.revoked = false;
    database_.write([&](Connection& connection) { _save(connection, device); });

    if (known) {
        // Without this the old token would still authenticate. The digest of a revoked device is
        // empty and not in the index, so the erase then does nothing.
        tokenDigests_.erase(known->tokenDigest);
    } else {
        order_.push_back(device.id);
    }
    // Polls opened before the new pairing will still report their end through pollEnded, so their
    // count carries over.
    const int polls = known ? devices_.at(device.id).activePolls : 0;
    device.activePolls = polls;
    devices_[device.id] = device;
    tokenDigests_[digest] = device.id;
    return {token, device, known.has_value()};
}

std::optional<std::string> DeviceRegistry::authenticate(std::string_view token, SystemTime now) {
    const std::string digest = digestOf(token);
    std::lock_guard lock(mutex_);
    const auto it = tokenDigests_.find(digest);
    if (it == tokenDigests_.end()) {
        return std::nullopt;
    }
    // The lookup cannot miss, since each method that changes one map keeps the other in step. Only
    // memory is updated here, which spares a database write per request.
    Device& device = devices_.at(it->second);
    device.lastSeenAt = now;
    return device.id;
}

// A digest replaced by a new pairing, or dropped by revoke or remove, is no longer in the index,
// so a caller that authenticated earlier can find out here that its token has lapsed.
bool DeviceRegistry::holds(const std::string& deviceId, const std::string& tokenDigest) const {
    std::lock_guard lock(mutex_);
    const auto it = tokenDigests_.find(tokenDigest);
    return it != tokenDigests_.end() && it->second == deviceId;
}

std::vector<RootState> DeviceRegistry::heartbeat(const std::string& deviceId, const Heartbeat& heartbeat,
                                                 SystemTime now) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) {
        // An unknown device gives the same empty list as one that had reported no roots.
        return {};
    }
    // The changes go to a copy, so the stored device keeps its old values if the write throws.
    Device device = it->second;
    device.freeBytes = heartbeat.freeBytes;
    device.totalBytes = heartbeat.totalBytes;
    device.agentVersion = heartbeat.agentVersion;
    device.roots = heartbeat.roots;
    device.lastHeartbeatAt = now;
    device.lastSeenAt = now;
    database_.write([&](Connection& connection) { _save(connection, device); });
    std::swap(it->second, device); // `device` is now what the heartbeat replaced
    return device.roots;
}

void DeviceRegistry::pollStarted(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    if (const auto it = devices_.find(deviceId); it != devices_.end()) {
        ++it->second.activePolls;
    }
}

void DeviceRegistry::pollEnded(const std::string& deviceId, bool attended, SystemTime now) {
    std::lock_guard lock(mutex_);
    // The device may have been removed while its poll was open; then there is nothing to count
    // down. The test for a positive count keeps it from going below zero.
    if (const auto it = devices_.find(deviceId); it != devices_.end() && it->second.activePolls > 0) {
        --it->second.activePolls;
        // After a hang-up lastSeenAt keeps its older value, so the end of the poll does not make
        // the device look present.
        if (attended) {
            it->second.lastSeenAt = now;
        }
    }
}

bool DeviceRegistry::revoke(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) {
        return false;
    }
    // The row stays, with its hardware key, so that pair can recognise the device later. Revoking
    // it twice gives true both times.
    Device device = it->second;
    device.tokenDigest.clear();
    device.revoked = true;
    database_.write([&](Connection& connection) { _save(connection, device); });
    // Uses the stored digest, since the copy's is already cleared; it must run before the next
    // line overwrites it.
    tokenDigests_.erase(it->second.tokenDigest);
    it->second = device;
    return true;
}

bool DeviceRegistry::remove(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) {
        return false;
    }
    database_.write([&](Connection& connection) {
        connection.query("DELETE FROM devices WHERE id = ?").bind(deviceId).run();
    });
    // Reads the digest through the iterator, so it must come before the erase that invalidates it.
    tokenDigests_.erase(it->second.tokenDigest);
    devices_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), deviceId), order_.end());
    return true;
}

void DeviceRegistry::saveLastSeen() {
    std::lock_guard lock(mutex_);
    database_.write([&](Connection& connection) {
        // One prepared statement is bound anew for each device. Only this column is written.
        Query update = connection.query("UPDATE devices SET last_seen_at = ? WHERE id = ?");
        for (const auto& [id, device] : devices_) {
            update.bind(toMillis(device.lastSeenAt)).bind(id).run();
        }
    });
}

// Gives a copy, which stays usable after the lock is released but does not follow later changes.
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
        // Relies on each id in order_ having its device; at() would throw if the two drifted
        // apart.
        list.push_back(devices_.at(id));
    }
    return list;
}

} // namespace pellomar::devserver
