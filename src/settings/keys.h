#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quillbox {

// A key of the settings file and the type of its value there: QString for a JSON text, QStringList
// for an array of texts, bool, std::int64_t for a whole number, Json for a value of its own shape.
template <typename T> struct SettingsKey { const char* name; };

// Every key of the settings file (shared_preferences.json), once. docs/architecture.md says what
// each one means.
namespace keys {
// The pairing and the sharing (AgentConfig); removed when the device is unpaired.
inline constexpr SettingsKey<QString> serverUrl{"qb.serverUrl"};
inline constexpr SettingsKey<QString> deviceId{"qb.deviceId"};
inline constexpr SettingsKey<QString> deviceName{"qb.deviceName"};
inline constexpr SettingsKey<QString> workspaceName{"qb.workspaceName"};
inline constexpr SettingsKey<QStringList> roots{"qb.roots"};
inline constexpr SettingsKey<Json> shareOptions{"qb.shareOptions"};
inline constexpr SettingsKey<bool> allowMobileData{"qb.allowMobileData"};
inline constexpr SettingsKey<bool> paused{"qb.paused"};
inline constexpr SettingsKey<QString> pausedUntil{"qb.pausedUntil"}; // ISO 8601, UTC
inline constexpr SettingsKey<Json> rootVolumes{"qb.rootVolumes"};
inline constexpr SettingsKey<QStringList> knownVolumes{"qb.knownVolumes"};
inline constexpr SettingsKey<QString> damagedSettings{"qb.damagedSettings"};
// Kept over an unpairing.
inline constexpr SettingsKey<QString> serviceInstalled{"qb.serviceInstalled"};
inline constexpr SettingsKey<QStringList> lostRoots{"qb.lostRoots"};
inline constexpr SettingsKey<bool> startAtLogin{"qb.startAtLogin"};
inline constexpr SettingsKey<QString> proxyMode{"qb.proxyMode"};
inline constexpr SettingsKey<QString> proxyUrl{"qb.proxyUrl"};
inline constexpr SettingsKey<bool> meteredTransfers{"qb.meteredTransfers"};
inline constexpr SettingsKey<std::int64_t> limitUpKBps{"qb.limitUpKBps"};
inline constexpr SettingsKey<std::int64_t> limitDownKBps{"qb.limitDownKBps"};
} // namespace keys

// The names under which secrets are kept in the system's secret store, never in the settings file.
namespace secret_keys {
inline constexpr auto deviceToken = "qb.deviceToken";
inline constexpr auto proxyPassword = "qb.proxyPassword";
} // namespace secret_keys

// The value of a key in a settings object; absent while the key is missing or null. A value of
// another type raises TypeError ("Invalid settings: …").
template <typename T> std::optional<T> readSetting(const Json& settings, SettingsKey<T> key);
// The same, for a reader that passes over what it does not understand: absent also for a value of
// another type (or an array holding anything but texts).
template <typename T> std::optional<T> findSetting(const Json& settings, SettingsKey<T> key);

// Puts a key into a set of changes for SettingsFiles::update; absent (or null) removes it.
template <typename T>
void setSetting(Json& changes, SettingsKey<T> key, const std::optional<std::type_identity_t<T>>& value) {
    if (!value) {
        changes[key.name] = nullptr;
    } else if constexpr (std::is_same_v<T, QString>) {
        changes[key.name] = toUtf8(*value);
    } else if constexpr (std::is_same_v<T, QStringList>) {
        changes[key.name] = textArray(*value);
    } else {
        changes[key.name] = *value;
    }
}

} // namespace quillbox
