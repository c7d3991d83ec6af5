#include "settings/network_settings.h"

#include "core/json.h"

namespace quillbox {

namespace {

constexpr auto proxyModeKey = "qb.proxyMode";
constexpr auto proxyUrlKey = "qb.proxyUrl";
constexpr auto meteredKey = "qb.meteredTransfers";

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

} // namespace quillbox
