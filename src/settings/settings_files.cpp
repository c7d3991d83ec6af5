#include "settings/settings_files.h"

#include "core/errors.h"
#include "core/json_nesting.h"
#include "settings/atomic_file.h"
#include "settings/keys.h"
#include "settings/named_mutex.h"
#include "settings/protection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quillbox {

namespace {

// The last attempt returns or throws before the wait, so a read sleeps at most twice, 100 ms in
// all.
constexpr int readAttempts = 3;
constexpr Milliseconds readRetryWait{50};

// Settings are a few kilobytes; a file beyond this is damaged, and is never read whole.
constexpr qint64 maxSettingsBytes = 1024 * 1024;

// Strict UTF-8; absent for malformed bytes.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error; a stateful decoder would hold it
    // back for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// The settings file's bytes; absent when it holds more than maxSettingsBytes, of which no more
// than one byte beyond the limit is read.
std::optional<QByteArray> readSettingsBytes(const QString& path, const QString& what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Could not read ") + what, path, file.errorString());
    }
    if (file.size() > maxSettingsBytes) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxSettingsBytes + 1); // it may grow while being read
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Could not read ") + what, path, file.errorString());
    }
    if (bytes.size() > maxSettingsBytes) {
        return std::nullopt;
    }
    return bytes;
}

// The settings in the file's bytes: an object (empty for a blank file), or absent when the bytes
// are damaged — not UTF-8, not JSON, a number out of range, or a nesting too deep to write back.
// Raises TypeError for a JSON value that is not an object.
std::optional<Json> parseSettings(const QByteArray& bytes) {
    const auto text = decodeUtf8(bytes);
    if (!text) {
        return std::nullopt;
    }
    if (text->trimmed().isEmpty()) {
        return Json::object();
    }
    if (jsonNesting(std::string_view(bytes.constData(), bytes.size())) > maxJsonNesting) {
        return std::nullopt;
    }
    Json value = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    if (!value.is_object()) {
        throw TypeError(QStringLiteral("Invalid settings: the settings file must hold a JSON object"));
    }
    return value;
}

QByteArray readWholeFile(const QString& path, const QString& what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Could not read ") + what, path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got even when it fails midway, so without this test a truncated
    // file would pass for a whole one.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Could not read ") + what, path, file.errorString());
    }
    return bytes;
}

// The settings' fields, failing with "Invalid settings: ..." on a wrong type.
JsonFields settingsFields(const Json& settings) {
    return JsonFields(settings, QStringLiteral("Invalid settings"));
}

// The options of the shared folders: an object by folder, each with "excluded" (an array of
// patterns) and "readOnly"; members missing or null read as the default. Entries of folders that
// are not shared, or that hold the default, are left out.
SharesByRoot sharesFrom(const JsonFields& fields, const QStringList& roots) {
    SharesByRoot shares;
    const Json* stored = fields.find(keys::shareOptions.name);
    if (stored == nullptr) {
        return shares;
    }
    if (!stored->is_object()) {
        fields.fail(keys::shareOptions.name, QStringLiteral("must be an object"));
    }
    for (const auto& [root, value] : stored->items()) {
        const QString folder = fromUtf8(root);
        if (value.is_null()) {
            continue;
        }
        if (!value.is_object()) {
            fields.fail(keys::shareOptions.name, QStringLiteral("must hold an object for each folder"));
        }
        const JsonFields share(value, QStringLiteral("Invalid settings"),
                               QString::fromLatin1(keys::shareOptions.name) + QLatin1Char('.') + folder +
                                   QLatin1Char('.'));
        ShareOptions options;
        options.excluded = share.optionalTextList("excluded").value_or(QStringList());
        options.readOnly = share.optionalFlag("readOnly").value_or(false);
        if (roots.contains(folder) && !options.isDefault()) {
            shares.insert(folder, std::move(options));
        }
    }
    return shares;
}

// The stored form of the shared folders' options; null (no key at all) when every folder is
// shared by default, so that a settings file stays as older versions wrote it.
Json sharesJson(const AgentConfig& config) {
    Json stored = Json::object();
    for (const QString& root : config.roots) {
        const ShareOptions options = config.shareOf(root);
        if (options.isDefault() || stored.contains(toUtf8(root))) {
            continue;
        }
        Json share = Json::object();
        if (!options.excluded.isEmpty()) {
            share["excluded"] = textArray(options.excluded);
        }
        if (options.readOnly) {
            share["readOnly"] = true;
        }
        stored[toUtf8(root)] = std::move(share);
    }
    return stored.empty() ? Json(nullptr) : stored;
}

// The configuration in a settings object; absent while it is not paired.
std::optional<AgentConfig> configFrom(const Json& settings) {
    const auto serverUrl = findSetting(settings, keys::serverUrl);
    const auto deviceId = findSetting(settings, keys::deviceId);
    if (!serverUrl || !deviceId) {
        return std::nullopt; // not paired
    }
    AgentConfig config;
    config.serverUrl = *serverUrl;
    config.deviceId = *deviceId;
    const JsonFields fields = settingsFields(settings);
    config.deviceName = readSetting(settings, keys::deviceName).value_or(QString());
    config.workspaceName = readSetting(settings, keys::workspaceName).value_or(QString());
    config.roots = readSetting(settings, keys::roots).value_or(QStringList());
    config.allowMobileData = readSetting(settings, keys::allowMobileData).value_or(false);
    config.paused = readSetting(settings, keys::paused).value_or(false);
    // Absent (files of older versions) or unreadable: paused until resumed.
    if (const auto until = readSetting(settings, keys::pausedUntil); config.paused && until) {
        const QDateTime end = QDateTime::fromString(*until, Qt::ISODate);
        if (end.isValid()) {
            config.pausedUntil = end.toUTC();
        }
    }
    config.shares = sharesFrom(fields, config.roots);
    return config;
}

// The configuration keys with the configuration's values, in their order; the share options' key
// is removed while it would be empty.
Json configChanges(const AgentConfig& config) {
    Json changes = Json::object();
    setSetting(changes, keys::serverUrl, config.serverUrl);
    setSetting(changes, keys::deviceId, config.deviceId);
    setSetting(changes, keys::deviceName, config.deviceName);
    setSetting(changes, keys::workspaceName, config.workspaceName);
    setSetting(changes, keys::roots, config.roots);
    setSetting(changes, keys::allowMobileData, config.allowMobileData);
    setSetting(changes, keys::paused, config.paused);
    changes[keys::pausedUntil.name] = config.paused && config.pausedUntil
                                          ? Json(toUtf8(config.pausedUntil->toUTC().toString(Qt::ISODate)))
                                          : Json(nullptr);
    changes[keys::shareOptions.name] = sharesJson(config);
    return changes;
}

// Each change in order: a null value removes its key, any other sets it.
void applyChanges(Json& current, const Json& changes) {
    // For example, {"a":1,"b":2} with the changes {"a":null,"c":3} becomes {"b":2,"c":3}. Erasing
    // a key that is not there does nothing.
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            current.erase(key);
        } else {
            current[key] = value;
        }
    }
}

} // namespace

SettingsFiles::SettingsFiles(QString dir, std::shared_ptr<Clock> clock)
    : dir_(std::move(dir)), clock_(clock ? std::move(clock) : systemClock()) {}

QString SettingsFiles::prefsFile() const {
    return QDir(dir_).filePath(QStringLiteral("shared_preferences.json"));
}
QString SettingsFiles::keyFile() const {
    return QDir(dir_).filePath(QStringLiteral("device_key.dat"));
}
QString SettingsFiles::statusFile() const {
    return QDir(dir_).filePath(QStringLiteral("service_status.json"));
}

Json SettingsFiles::read() const {
    return _read(false);
}

Json SettingsFiles::_read(bool locked) const {
    const QString path = prefsFile();
    const QString what = QStringLiteral("the settings file");
    for (int attempt = 1;; ++attempt) {
        try {
            if (!QFileInfo::exists(path)) {
                return Json::object();
            }
            const std::optional<QByteArray> bytes = readSettingsBytes(path, what);
            if (!bytes) {
                return _setAside(locked, std::nullopt); // too big to be settings; no wait mends it
            }
            // Half-written by a program that does not replace it atomically, or damaged.
            if (std::optional<Json> value = parseSettings(*bytes)) {
                return std::move(*value);
            }
            if (attempt == readAttempts) {
                return _setAside(locked, *bytes);
            }
        } catch (const FileSystemError&) {
            // Locked, vanished between the test and the read, or unreadable.
            if (attempt == readAttempts) {
                throw;
            }
        }
        clock_->sleepBlocking(readRetryWait);
    }
}

Json SettingsFiles::_setAside(bool locked, const std::optional<QByteArray>& damaged) const {
    Json result;
    const auto setAside = [&] {
        const QString path = prefsFile();
        // Another program may have set it aside, or written good settings, since it was read.
        const std::optional<QByteArray> now =
            QFileInfo::exists(path) ? readSettingsBytes(path, QStringLiteral("the settings file"))
                                    : std::optional<QByteArray>(QByteArray());
        if (now != damaged) {
            result = _read(true);
            return;
        }
        const QString stamp = clock_->now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        QString aside = path + QStringLiteral(".damaged-") + stamp;
        for (int n = 2; QFileInfo::exists(aside); ++n) {
            aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
        }
        if (!QFile::rename(path, aside)) {
            throw FileSystemError(QStringLiteral("Could not set the damaged settings file aside"), path,
                                  QStringLiteral("The file could not be renamed"));
        }
        // What is written next starts from this, so every program can tell the user what happened
        // until the device is paired again.
        result = Json::object();
        setSetting(result, keys::damagedSettings, aside);
        _writeAtomic(path, QByteArray::fromStdString(result.dump()));
    };
    if (locked) {
        setAside();
    } else {
        NamedMutex::guard(QString::fromLatin1(mutex_names::settings), setAside);
    }
    return result;
}

std::optional<QString> SettingsFiles::damagedNotice() const {
    const Json settings = read();
    const auto aside = findSetting(settings, keys::damagedSettings);
    if (!aside) {
        return std::nullopt;
    }
    return damagedMessage(*aside);
}

QString SettingsFiles::damagedMessage(const QString& setAsideFile) {
    return QStringLiteral("The settings file was damaged and was set aside as %1; pair again")
        .arg(setAsideFile);
}

void SettingsFiles::_modify(const std::function<bool(Json&)>& edit) const {
    NamedMutex::guard(QString::fromLatin1(mutex_names::settings), [&] {
        Json current = _read(true);
        if (edit(current)) {
            _writeAtomic(prefsFile(), QByteArray::fromStdString(current.dump()));
        }
    });
}

void SettingsFiles::update(const Json& changes) const {
    // An array has to be refused because its items would come with their indexes as keys, and "0",
    // "1" and so on would land in the settings.
    if (!changes.is_object()) {
        throw std::invalid_argument("SettingsFiles::update takes an object of changes");
    }
    _modify([&](Json& current) {
        applyChanges(current, changes);
        return true;
    });
}

std::optional<AgentConfig> SettingsFiles::loadConfig() const {
    return configFrom(read());
}

void SettingsFiles::saveConfig(const AgentConfig& config) const {
    Json changes = configChanges(config);
    setSetting(changes, keys::damagedSettings, std::nullopt); // paired again: the notice has been heard
    update(changes);
}

// Loads, edits and saves within one _modify. Calling loadConfig and then saveConfig would leave a
// gap in which another program's change could be overwritten with old values.
std::optional<AgentConfig> SettingsFiles::updateConfig(const std::function<void(AgentConfig&)>& edit) const {
    std::optional<AgentConfig> written;
    _modify([&](Json& current) {
        std::optional<AgentConfig> config = configFrom(current);
        // Without a pairing the edit is not called and nothing is written, and the caller gets an
        // absent result.
        if (!config) {
            return false;
        }
        edit(*config);
        applyChanges(current, configChanges(*config));
        // Moved only after configChanges has used it. If the write that follows fails, the
        // exception leaves updateConfig, so the caller never receives a configuration that was not
        // saved.
        written = std::move(config);
        return true;
    });
    return written;
}

std::optional<QString> SettingsFiles::readToken() const {
    try {
        const QString path = keyFile();
        if (!QFileInfo::exists(path)) {
            return std::nullopt;
        }
        const auto token =
            decodeUtf8(unprotectForUser(readWholeFile(path, QStringLiteral("the token file"))));
        // An empty token counts as none, so a returned token always has text.
        if (!token || token->isEmpty()) {
            return std::nullopt;
        }
        return token;
    } catch (...) {
        // Unreadable, foreign or damaged: the same as no token.
        return std::nullopt;
    }
}

void SettingsFiles::writeToken(const QString& token) const {
    // Encryption comes first, so when it fails the existing token file has not been touched.
    _writeAtomic(keyFile(), protectForUser(token.toUtf8()));
}

void SettingsFiles::clearPairing() const {
    const QString path = keyFile();
    std::error_code error;
    std::filesystem::remove(std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        throw FileSystemError(QStringLiteral("Could not delete the token file"), path,
                              QString::fromLocal8Bit(error.message()));
    }
    Json changes = Json::object();
    for (const char* key : {keys::serverUrl.name, keys::deviceId.name, keys::deviceName.name,
                            keys::workspaceName.name, keys::roots.name, keys::allowMobileData.name,
                            keys::paused.name, keys::pausedUntil.name, keys::shareOptions.name,
                            keys::rootVolumes.name, keys::knownVolumes.name, keys::damagedSettings.name}) {
        changes[key] = nullptr;
    }
    update(changes);
}

std::optional<QStringList> SettingsFiles::knownVolumes() const {
    const Json settings = read();
    auto stored = readSetting(settings, keys::knownVolumes);
    if (!stored) {
        return std::nullopt;
    }
    stored->removeDuplicates(); // keeps the first occurrence
    return stored;
}

void SettingsFiles::addKnownVolumes(const QStringList& serials) const {
    NamedMutex::guard(QString::fromLatin1(mutex_names::volumes), [&] {
        QStringList known = knownVolumes().value_or(QStringList());
        for (const QString& serial : serials) {
            if (!known.contains(serial)) {
                known.append(serial);
            }
        }
        Json changes = Json::object();
        setSetting(changes, keys::knownVolumes, known);
        update(changes);
    });
}

// The settings and the token are both written through here, so every write also applies
// makeFolderPrivate to their folder. When the write throws, that step is not reached.
void SettingsFiles::_writeAtomic(const QString& file, const QByteArray& bytes) {
    writeFileAtomic(file, bytes);
    makeFolderPrivate(QFileInfo(file).absolutePath());
}

} // namespace quillbox
