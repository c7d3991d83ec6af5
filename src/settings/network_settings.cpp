#include "settings/network_settings.h"

#include "core/json.h"
#include "settings/keys.h"

namespace quillbox {

ProxySettings readProxySettings(const SettingsFiles& settings) {
    const Json object = settings.read();
    const JsonFields fields(object, QStringLiteral("Invalid settings"));
    const std::optional<QString> modeName = readSetting(object, keys::proxyMode);
    // A mode a later version may add is taken as the system's proxy.
    const ProxySettings::Mode mode =
        proxyModeFromName(modeName.value_or(QString())).value_or(ProxySettings::Mode::system);
    if (mode != ProxySettings::Mode::manual) {
        ProxySettings proxy;
        proxy.mode = mode;
        return proxy;
    }
    const std::optional<QString> url = readSetting(object, keys::proxyUrl);
    if (!url) {
        fields.fail(keys::proxyUrl.name, QStringLiteral("is needed for a manual proxy"));
    }
    auto parsed = parseProxyUrl(*url);
    if (const QString* fault = std::get_if<QString>(&parsed)) {
        fields.fail(keys::proxyUrl.name, *fault);
    }
    ProxySettings proxy = std::get<ProxySettings>(std::move(parsed));
    proxy.password.clear();
    return proxy;
}

void writeProxySettings(const SettingsFiles& settings, const ProxySettings& proxy) {
    Json changes = Json::object();
    setSetting(changes, keys::proxyMode, proxyModeName(proxy.mode));
    changes[keys::proxyUrl.name] =
        proxy.mode == ProxySettings::Mode::manual ? Json(toUtf8(proxyUrlText(proxy))) : Json();
    settings.update(changes);
}

bool meteredTransfersAllowed(const SettingsFiles& settings) {
    const Json object = settings.read();
    return readSetting(object, keys::meteredTransfers).value_or(false);
}

void setMeteredTransfersAllowed(const SettingsFiles& settings, bool allowed) {
    Json changes = Json::object();
    setSetting(changes, keys::meteredTransfers, allowed);
    settings.update(changes);
}

TransferCaps readTransferCaps(const SettingsFiles& settings) {
    const Json object = settings.read();
    const JsonFields fields(object, QStringLiteral("Invalid settings"));
    TransferCaps caps;
    caps.upKBps = readSetting(object, keys::limitUpKBps).value_or(0);
    caps.downKBps = readSetting(object, keys::limitDownKBps).value_or(0);
    if (caps.upKBps < 0) {
        fields.fail(keys::limitUpKBps.name, QStringLiteral("must not be below 0"));
    }
    if (caps.downKBps < 0) {
        fields.fail(keys::limitDownKBps.name, QStringLiteral("must not be below 0"));
    }
    return caps;
}

void writeTransferCaps(const SettingsFiles& settings, std::optional<qint64> upKBps,
                       std::optional<qint64> downKBps) {
    Json changes = Json::object();
    if (upKBps) {
        setSetting(changes, keys::limitUpKBps, std::max<qint64>(*upKBps, 0));
    }
    if (downKBps) {
        setSetting(changes, keys::limitDownKBps, std::max<qint64>(*downKBps, 0));
    }
    settings.update(changes);
}

} // namespace quillbox
