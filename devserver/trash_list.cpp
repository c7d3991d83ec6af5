#include "devserver/trash_list.h"

#include "devserver/crypto.h"

namespace pellomar::devserver {

namespace {

constexpr auto columns =
    "id, device, path, name, is_folder, size_bytes, trashed_as, deleted_at, restoring, modified_at";

TrashItem itemOf(const Query& row) {
    TrashItem item;
    item.id = row.text(0);
    item.deviceId = row.text(1);
    item.path = row.text(2);
    item.name = row.text(3);
    item.isFolder = row.integer(4) != 0;
    item.sizeBytes = row.integer(5);
    item.trashedAs = row.optionalText(6);
    item.deletedAt = fromMillis(row.integer(7));
    item.restoring = row.optionalText(8);
    item.modifiedAt = row.optionalText(9);
    return item;
}

// Runs a query whose values are already bound and takes its first row, if there is one.
std::optional<TrashItem> first(Query& rows) {
    rows.run();
    return rows.next() ? std::optional(itemOf(rows)) : std::nullopt;
}

} // namespace

TrashItem TrashList::add(TrashItem item) {
    item.id = "tra_" + randomHex(8);
    database_.write([&](Connection& connection) {
        connection
            .query(
                "INSERT INTO trash (id, device, path, name, is_folder, size_bytes, trashed_as, deleted_at, "
                "modified_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(item.id)
            .bind(item.deviceId)
            .bind(item.path)
            .bind(item.name)
            .bind(item.isFolder)
            .bind(item.sizeBytes)
            .bind(item.trashedAs)
            .bind(toMillis(item.deletedAt))
            .bind(item.modifiedAt)
            .run();
    });
    return item;
}

std::vector<TrashItem> TrashList::forDevice(const std::string& deviceId) const {
    return database_.read([&](Connection& connection) {
        // Sorts by insertion, latest first, not by deleted_at.
        Query rows = connection.query(
            (std::string("SELECT ") + columns + " FROM trash WHERE device = ? ORDER BY rowid DESC").c_str());
        rows.bind(deviceId).run();
        std::vector<TrashItem> items;
        while (rows.next()) {
            items.push_back(itemOf(rows));
        }
        return items;
    });
}

std::optional<TrashItem> TrashList::find(const std::string& itemId) const {
    return database_.read([&](Connection& connection) {
        Query row = connection.query((std::string("SELECT ") + columns + " FROM trash WHERE id = ?").c_str());
        row.bind(itemId);
        return first(row);
    });
}

// A later command replaces an earlier one, and an unknown item changes nothing.
void TrashList::setRestoring(const std::string& itemId, const std::string& commandId) {
    database_.write([&](Connection& connection) {
        connection.query("UPDATE trash SET restoring = ? WHERE id = ?").bind(commandId).bind(itemId).run();
    });
}

// Finds the row that a restore was about, removes it and returns it as it was, or nothing when no
// row matches. The device is part of each lookup, so one device cannot clear another's item.
std::optional<TrashItem> TrashList::restored(const std::string& deviceId,
                                             const std::optional<std::string>& itemId,
                                             const std::string& path,
                                             const std::optional<std::string>& trashedAs) {
    return database_.write([&](Connection& connection) {
        const std::string select = std::string("SELECT ") + columns + " FROM trash WHERE device = ? AND ";
        std::optional<TrashItem> item;
        if (itemId) {
            Query row = connection.query((select + "id = ?").c_str());
            row.bind(deviceId).bind(*itemId);
            item = first(row);
        }
        // Reached without an identifier or when it matched nothing. The path is tried only when
        // trashedAs is not given, not when trashedAs finds no row. If the same path was trashed
        // twice, the later row is taken and the earlier one stays listed.
        if (!item && trashedAs) {
            Query row = connection.query((select + "trashed_as = ? ORDER BY rowid DESC LIMIT 1").c_str());
            row.bind(deviceId).bind(*trashedAs);
            item = first(row);
        } else if (!item) {
            Query row = connection.query((select + "path = ? ORDER BY rowid DESC LIMIT 1").c_str());
            row.bind(deviceId).bind(path);
            item = first(row);
        }
        if (item) {
            connection.query("DELETE FROM trash WHERE id = ?").bind(item->id).run();
        }
        return item;
    });
}

void TrashList::remove(const std::string& itemId) {
    database_.write([&](Connection& connection) {
        connection.query("DELETE FROM trash WHERE id = ?").bind(itemId).run();
    });
}

void TrashList::forget(const std::string& deviceId) {
    database_.write([&](Connection& connection) {
        connection.query("DELETE FROM trash WHERE device = ?").bind(deviceId).run();
    });
}

} // namespace pellomar::devserver
