#pragma once

#include "core/proxy_settings.h"
#include "settings/secret_store.h"
#include "settings/settings_files.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace quillbox {

// The proxy the settings choose, with a manual proxy's password from the secret store (none when
// the store has none or cannot be read: the proxy then says it wants one). Raises what reading
// the settings raises.
QCoro::Task<ProxySettings> loadProxyChoice(SettingsFiles settings, std::shared_ptr<SecretStore> secrets);

// Loads the choice, and the transfer caps, and makes them this process's; what cannot be read
// stays as it was (the settings' own load names the fault).
QCoro::Task<void> followProxyChoice(SettingsFiles settings, std::shared_ptr<SecretStore> secrets);

// Keeps a choice: a manual proxy's password goes into the secret store first (SecretStoreError
// when it cannot, and then nothing changes), never into the settings file; a choice without a
// password removes one kept before. Then the mode and the address go into the settings, and the
// choice becomes this process's.
QCoro::Task<void> saveProxyChoice(SettingsFiles settings, std::shared_ptr<SecretStore> secrets,
                                  ProxySettings proxy);

// The choice in a few words for people, never with the password: "the system's proxy", "no
// proxy", "http://ann@proxy.example:3128".
QString proxyChoiceText(const ProxySettings& proxy);

} // namespace quillbox
