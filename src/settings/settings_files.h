#pragma once

#include "core/agent_model.h"
#include "core/clock.h"
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quillbox {

// The files in the settings folder that the window program and the background program share:
// the settings file (one compact JSON object of "qb." keys, plus any keys other programs put
// there), the protected token file and the background program's status file. All operations are
// synchronous and block the calling thread. Writers serialise through named mutexes and replace
// files atomically; readers take no lock.
class SettingsFiles {
public:
    // The clock times the waits between read attempts (blocking) and stamps a damaged file set
    // aside; systemClock() when none is given.
    explicit SettingsFiles(QString dir, std::shared_ptr<Clock> clock = nullptr);

    // Linux: $XDG_CONFIG_HOME (default ~/.config) + "/com.quillbox/quillbox_agent".
    // Windows: %APPDATA% (default ".") + "\com.quillbox\quillbox_agent".
    static QString defaultDir();
    // The folders of the agent's own that these files and the token's protection keep: Linux
    // $XDG_CONFIG_HOME/com.quillbox, $XDG_DATA_HOME/com.quillbox (the user key) and the locks'
    // folder; Windows %APPDATA%\com.quillbox.
    static QStringList ownFolders();

    const QString& dir() const { return dir_; }
    QString prefsFile() const;  // "shared_preferences.json"
    QString keyFile() const;    // "device_key.dat"
    QString statusFile() const; // "service_status.json"

    // The settings file as an object; empty when there is none or it is blank. A file that stays
    // damaged over three attempts 50 ms apart (not UTF-8, not JSON), and at once one over 1 MiB,
    // is renamed to "shared_preferences.json.damaged-<UTC time>" under the settings mutex, and
    // the settings start over from an object that names it (see damagedNotice). A file that
    // cannot be read three times raises FileSystemError; a top-level value that is not an object
    // raises TypeError at once.
    Json read() const;

    // "The settings file was damaged and was set aside as …; pair again" while the settings
    // start over from a damaged file set aside; absent once the device is paired again or
    // unpaired.
    std::optional<QString> damagedNotice() const;
    static QString damagedMessage(const QString& setAsideFile);

    // Read-modify-write of the whole object under the settings mutex: each change in order, a null
    // value removes its key. Keys not named are kept as they are, in their order.
    void update(const Json& changes) const;

    // The configuration; absent while "qb.serverUrl" or "qb.deviceId" is missing or not a string.
    // An optional key holding the wrong type raises TypeError.
    std::optional<AgentConfig> loadConfig() const;
    void saveConfig(const AgentConfig& config) const;
    // One read-modify-write of the configuration under the settings mutex: `edit` changes the
    // configuration as stored right now, which is then written back like saveConfig does. Gives
    // the configuration as written; absent, with nothing written, while the device is not paired.
    // So two programs changing it at once never lose each other's change.
    std::optional<AgentConfig> updateConfig(const std::function<void(AgentConfig&)>& edit) const;

    // The token; absent when the file is missing, cannot be read, was protected by another user
    // or machine, is damaged, or holds an empty or malformed text. Never raises.
    std::optional<QString> readToken() const;
    // Raises DpapiException or FileSystemError; the old token file stays then.
    void writeToken(const QString& token) const;

    // Deletes the token file and removes the pairing keys; "qb.serviceInstalled" and keys of
    // other programs stay.
    void clearPairing() const;

    // Serials of the volumes the user already decided on, in the order first recorded; absent
    // while the key is missing.
    std::optional<QStringList> knownVolumes() const;
    // Appends the serials not yet known, under the volumes mutex and then the settings mutex.
    void addKnownVolumes(const QStringList& serials) const;

private:
    // read(); `locked` while the caller holds the settings mutex.
    Json _read(bool locked) const;
    // Renames the settings file, whose bytes were `damaged` (absent: too big), out of the way and
    // gives the settings that start over, unless it changed since; then gives it read again.
    Json _setAside(bool locked, const std::optional<QByteArray>& damaged) const;
    static void _writeAtomic(const QString& file, const QByteArray& bytes);
    // Reads the settings, lets `edit` change them and writes them back, all under the settings
    // mutex; nothing is written when `edit` gives false.
    void _modify(const std::function<bool(Json&)>& edit) const;

    QString dir_;
    std::shared_ptr<Clock> clock_;
};

} // namespace quillbox
