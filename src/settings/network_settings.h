#pragma once

#include "core/proxy_settings.h"
#include "settings/settings_files.h"

namespace quillbox {

// The proxy choice in the settings file: "qb.proxyMode" and, for a manual proxy, "qb.proxyUrl"
// (with the user name, never the password: that is in the secret store under
// proxyPasswordKey). Settings without the keys, as older versions wrote them, mean the system's
// proxy. A key of the wrong type, or a manual proxy without a usable address, raises TypeError.
inline constexpr auto proxyPasswordKey = "qb.proxyPassword";

// The password is always empty here.
ProxySettings readProxySettings(const SettingsFiles& settings);
// Writes the mode and the address; the password is left out whatever the value holds.
void writeProxySettings(const SettingsFiles& settings, const ProxySettings& proxy);

// Whether transfers may use a metered connection ("qb.meteredTransfers": true); off when the key
// is missing, as in settings written before the choice. A value of the wrong type raises
// TypeError.
bool meteredTransfersAllowed(const SettingsFiles& settings);
void setMeteredTransfersAllowed(const SettingsFiles& settings, bool allowed);

} // namespace quillbox
