#include "settings/settings_files.h"

#include "core/errors.h"
#include "core/json_nesting.h"
#include "settings/atomic_file.h"
#include "settings/named_mutex.h"
#include "settings/protection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quillbox {

namespace {

constexpr int readAttempts = 3;
constexpr Milliseconds readRetryWait{50};

namespace keys {
constexpr auto serverUrl = "qb.serverUrl";
constexpr auto deviceId = "qb.deviceId";
constexpr auto deviceName = "qb.deviceName";
constexpr auto workspaceName = "qb.workspaceName";
constexpr auto roots = "qb.roots";
constexpr auto shares = "qb.shareOptions";
constexpr auto allowMobileData = "qb.allowMobileData";
constexpr auto paused = "qb.paused";
constexpr auto rootVolumes = "qb.rootVolumes";
constexpr auto knownVolumes = "qb.knownVolumes";
} // namespace keys

// Strict UTF-8; absent for malformed bytes.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QByteArray readWholeFile(const QString& path, const QString& what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Could not read ") + what, path, file.errorString());
    }
    QByteArray bytes = file.readAll();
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
    const Json* stored = fields.find(keys::shares);
    if (stored == nullptr) {
        return shares;
    }
    if (!stored->is_object()) {
        fields.fail(keys::shares, QStringLiteral("must be an object"));
    }
    for (const auto& [root, value] : stored->items()) {
        const QString folder = fromUtf8(root);
        if (value.is_null()) {
            continue;
        }
        if (!value.is_object()) {
            fields.fail(keys::shares, QStringLiteral("must hold an object for each folder"));
        }
        const JsonFields share(value, QStringLiteral("Invalid settings"),
                               QString::fromLatin1(keys::shares) + QLatin1Char('.') + folder +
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
    const auto serverUrl = settings.find(keys::serverUrl);
    const auto deviceId = settings.find(keys::deviceId);
    if (serverUrl == settings.end() || !serverUrl->is_string() || deviceId == settings.end() ||
        !deviceId->is_string()) {
        return std::nullopt; // not paired
    }
    AgentConfig config;
    config.serverUrl = fromUtf8(serverUrl->get_ref<const std::string&>());
    config.deviceId = fromUtf8(deviceId->get_ref<const std::string&>());
    const JsonFields fields = settingsFields(settings);
    config.deviceName = fields.optionalText(keys::deviceName).value_or(QString());
    config.workspaceName = fields.optionalText(keys::workspaceName).value_or(QString());
    config.roots = fields.optionalTextList(keys::roots).value_or(QStringList());
    config.allowMobileData = fields.optionalFlag(keys::allowMobileData).value_or(false);
    config.paused = fields.optionalFlag(keys::paused).value_or(false);
    config.shares = sharesFrom(fields, config.roots);
    return config;
}

// The configuration keys with the configuration's values, in their order; the share options' key
// is removed while it would be empty.
Json configChanges(const AgentConfig& config) {
    Json changes = Json::object();
    changes[keys::serverUrl] = toUtf8(config.serverUrl);
    changes[keys::deviceId] = toUtf8(config.deviceId);
    changes[keys::deviceName] = toUtf8(config.deviceName);
    changes[keys::workspaceName] = toUtf8(config.workspaceName);
    changes[keys::roots] = textArray(config.roots);
    changes[keys::allowMobileData] = config.allowMobileData;
    changes[keys::paused] = config.paused;
    changes[keys::shares] = sharesJson(config);
    return changes;
}

// Each change in order: a null value removes its key, any other sets it.
void applyChanges(Json& current, const Json& changes) {
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            current.erase(key);
        } else {
            current[key] = value;
        }
    }
}

} // namespace

SettingsFiles::Sleep SettingsFiles::blockingSleep() {
    return [](Milliseconds duration) { std::this_thread::sleep_for(duration); };
}

SettingsFiles::SettingsFiles(QString dir, Sleep sleep) : dir_(std::move(dir)), sleep_(std::move(sleep)) {}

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
    const QString path = prefsFile();
    const QString what = QStringLiteral("the settings file");
    for (int attempt = 1;; ++attempt) {
        try {
            if (!QFileInfo::exists(path)) {
                return Json::object();
            }
            const QByteArray bytes = readWholeFile(path, what);
            const auto text = decodeUtf8(bytes);
            if (!text) {
                throw FileSystemError(QStringLiteral("Could not read ") + what, path,
                                      QStringLiteral("The file is not valid UTF-8"));
            }
            if (text->trimmed().isEmpty()) {
                return Json::object();
            }
            // Half-written by a program that does not replace it atomically, or damaged (a number
            // out of range, or a nesting too deep to write back, counts as damage too).
            const bool tooDeep =
                jsonNesting(std::string_view(bytes.constData(), bytes.size())) > maxJsonNesting;
            Json value = tooDeep ? Json(Json::value_t::discarded)
                                 : Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
            if (value.is_object()) {
                return value;
            }
            if (!value.is_discarded()) {
                throw TypeError(
                    QStringLiteral("Invalid settings: the settings file must hold a JSON object"));
            }
            if (attempt == readAttempts) {
                return Json::object();
            }
        } catch (const FileSystemError&) {
            // Locked, vanished between the test and the read, or unreadable.
            if (attempt == readAttempts) {
                throw;
            }
        }
        sleep_(readRetryWait);
    }
}

void SettingsFiles::_modify(const std::function<bool(Json&)>& edit) const {
    NamedMutex::guard(QString::fromLatin1(mutex_names::settings), [&] {
        Json current = read();
        if (edit(current)) {
            _writeAtomic(prefsFile(), QByteArray::fromStdString(current.dump()));
        }
    });
}

void SettingsFiles::update(const Json& changes) const {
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
    update(configChanges(config));
}

std::optional<AgentConfig> SettingsFiles::updateConfig(const std::function<void(AgentConfig&)>& edit) const {
    std::optional<AgentConfig> written;
    _modify([&](Json& current) {
        std::optional<AgentConfig> config = configFrom(current);
        if (!config) {
            return false;
        }
        edit(*config);
        applyChanges(current, configChanges(*config));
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
    for (const char* key :
         {keys::serverUrl, keys::deviceId, keys::deviceName, keys::workspaceName, keys::roots,
          keys::allowMobileData, keys::paused, keys::shares, keys::rootVolumes, keys::knownVolumes}) {
        changes[key] = nullptr;
    }
    update(changes);
}

std::optional<QStringList> SettingsFiles::knownVolumes() const {
    const Json settings = read();
    auto stored = settingsFields(settings).optionalTextList(keys::knownVolumes);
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
        changes[keys::knownVolumes] = textArray(known);
        update(changes);
    });
}

void SettingsFiles::_writeAtomic(const QString& file, const QByteArray& bytes) {
    writeFileAtomic(file, bytes);
    makeFolderPrivate(QFileInfo(file).absolutePath());
}

} // namespace quillbox
