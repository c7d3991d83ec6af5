/*
 * Reads and writes the per-device event rows through callbacks that run on the database's
 * connection. Adding an event also trims that device's oldest rows in the same callback, so the
 * table stays bounded without a separate cleanup.
 */
#include "devserver/activity_log.h"

namespace pellomar::devserver {

namespace {

constexpr std::int64_t kept = 1000;

} // namespace

void ActivityLog::add(const std::string& deviceId, const std::string& kind, const std::string& text,
                      SystemTime now) {
    database_.write([&](Connection& connection) {
        connection.query("INSERT INTO events (device, at, kind, text) VALUES (?, ?, ?, ?)")
            .bind(deviceId)
            .bind(toMillis(now))
            .bind(kind)
            .bind(text)
            .run();
        // OFFSET skips the 1,000 newest ids and the subquery yields the next one: with ids 1 to
        // 1001 that is 1, so row 1 goes. With 1,000 rows or fewer it yields NULL, the comparison
        // is never true and nothing is deleted.
        connection
            .query("DELETE FROM events WHERE device = ? AND id <= "
                   "(SELECT id FROM events WHERE device = ? ORDER BY id DESC LIMIT 1 OFFSET ?)")
            .bind(deviceId)
            .bind(deviceId)
            .bind(kept)
            .run();
    });
}

std::vector<DeviceEvent> ActivityLog::forDevice(const std::string& deviceId) const {
    return database_.read([&](Connection& connection) {
        Query rows =
            connection.query("SELECT id, at, kind, text FROM events WHERE device = ? ORDER BY id DESC");
        rows.bind(deviceId).run();
        std::vector<DeviceEvent> events;
        while (rows.next()) {
            events.push_back(DeviceEvent{rows.integer(0), deviceId, fromMillis(rows.integer(1)), rows.text(2),
                                         rows.text(3)});
        }
        return events;
    });
}

void ActivityLog::forget(const std::string& deviceId) {
    database_.write([&](Connection& connection) {
        connection.query("DELETE FROM events WHERE device = ?").bind(deviceId).run();
    });
}

} // namespace pellomar::devserver
