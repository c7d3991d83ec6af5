#include "settings/network_settings.h"

#include "core/json.h"

namespace quillbox {

namespace {

constexpr auto proxyModeKey = "qb.proxyMode";
constexpr auto proxyUrlKey = "qb.proxyUrl";
constexpr auto meteredKey = "qb.meteredTransfers";
constexpr auto limitUpKey = "qb.limitUpKBps";
constexpr auto limitDownKey = "qb.limitDownKBps";

} // namespace

ProxySettings readProxySettings(const SettingsFiles& settings) {
    const Json object = settings.read();
    const JsonFields fields(object, QStringLiteral("Invalid settings"));
    const std::optional<QString> modeName = fields.optionalText(proxyModeKey);
    // A mode a later version may add is taken as the system's proxy.
    const ProxySettings::Mode mode =
        proxyModeFromName(modeName.value_or(QString())).value_or(ProxySettings::Mode::system);
    if (mode != ProxySettings::Mode::manual) {
        ProxySettings proxy;
        proxy.mode = mode;
        return proxy;
    }
    const std::optional<QString> url = fields.optionalText(proxyUrlKey);
    if (!url) {
        fields.fail(proxyUrlKey, QStringLiteral("is needed for a manual proxy"));
    }
    auto parsed = parseProxyUrl(*url);
    if (const QString* fault = std::get_if<QString>(&parsed)) {
        fields.fail(proxyUrlKey, *fault);
    }
    ProxySettings proxy = std::get<ProxySettings>(std::move(parsed));
    proxy.password.clear();
    return proxy;
}

void writeProxySettings(const SettingsFiles& settings, const ProxySettings& proxy) {
    Json changes = Json::object();
    changes[proxyModeKey] = toUtf8(proxyModeName(proxy.mode));
    changes[proxyUrlKey] =
        proxy.mode == ProxySettings::Mode::manual ? Json(toUtf8(proxyUrlText(proxy))) : Json();
    settings.update(changes);
}

bool meteredTransfersAllowed(const SettingsFiles& settings) {
    const Json object = settings.read();
    return JsonFields(object, QStringLiteral("Invalid settings")).optionalFlag(meteredKey).value_or(false);
}

void setMeteredTransfersAllowed(const SettingsFiles& settings, bool allowed) {
    settings.update(Json{{meteredKey, allowed}});
}

TransferCaps readTransferCaps(const SettingsFiles& settings) {
    const Json object = settings.read();
    const JsonFields fields(object, QStringLiteral("Invalid settings"));
    TransferCaps caps;
    caps.upKBps = fields.optionalInteger(limitUpKey).value_or(0);
    caps.downKBps = fields.optionalInteger(limitDownKey).value_or(0);
    if (caps.upKBps < 0) {
        fields.fail(limitUpKey, QStringLiteral("must not be below 0"));
    }
    if (caps.downKBps < 0) {
        fields.fail(limitDownKey, QStringLiteral("must not be below 0"));
    }
    return caps;
}

void writeTransferCaps(const SettingsFiles& settings, std::optional<qint64> upKBps,
                       std::optional<qint64> downKBps) {
    Json changes = Json::object();
    if (upKBps) {
        changes[limitUpKey] = std::max<qint64>(*upKBps, 0);
    }
    if (downKBps) {
        changes[limitDownKey] = std::max<qint64>(*downKBps, 0);
    }
    settings.update(changes);
}

} // namespace quillbox
