#pragma once

#include "core/proxy_settings.h"
#include "settings/keys.h"
#include "settings/settings_files.h"

namespace quillbox {

// The proxy choice in the settings file: "qb.proxyMode" and, for a manual proxy, "qb.proxyUrl"
// (with the user name, never the password: that is in the secret store under
// proxyPasswordKey). Settings without the keys, as older versions wrote them, mean the system's
// proxy. A key of the wrong type, or a manual proxy without a usable address, raises TypeError.
inline constexpr auto proxyPasswordKey = secret_keys::proxyPassword;

// The password is always empty here.
ProxySettings readProxySettings(const SettingsFiles& settings);
// Writes the mode and the address; the password is left out whatever the value holds.
void writeProxySettings(const SettingsFiles& settings, const ProxySettings& proxy);

// Whether transfers may use a metered connection ("qb.meteredTransfers": true); off when the key
// is missing, as in settings written before the choice. A value of the wrong type raises
// TypeError.
bool meteredTransfersAllowed(const SettingsFiles& settings);
void setMeteredTransfersAllowed(const SettingsFiles& settings, bool allowed);

// The bandwidth caps of transfers in kB/s (1000 bytes a second), 0 for none: "qb.limitUpKBps" for
// what the device sends, "qb.limitDownKBps" for what it receives. Missing keys are no cap; a value
// of the wrong type or below 0 raises TypeError.
struct TransferCaps {
    qint64 upKBps = 0;
    qint64 downKBps = 0;
    bool operator==(const TransferCaps&) const = default;
};
TransferCaps readTransferCaps(const SettingsFiles& settings);
// Writes the caps given; an absent one stays as it is.
void writeTransferCaps(const SettingsFiles& settings, std::optional<qint64> upKBps,
                       std::optional<qint64> downKBps);

} // namespace quillbox
