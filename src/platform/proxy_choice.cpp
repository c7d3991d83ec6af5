#include "platform/proxy_choice.h"

#include "server/pacing.h"
#include "server/proxy_route.h"
#include "settings/network_settings.h"

namespace quillbox {

QCoro::Task<ProxySettings> loadProxyChoice(SettingsFiles settings, std::shared_ptr<SecretStore> secrets) {
    ProxySettings proxy = readProxySettings(settings);
    if (proxy.mode == ProxySettings::Mode::manual && !proxy.user.isEmpty() && secrets) {
        try {
            auto reading = secrets->read(QString::fromLatin1(proxyPasswordKey));
            proxy.password = (co_await std::move(reading)).value_or(QString());
        } catch (const SecretStoreError&) {
            proxy.password.clear();
        }
    }
    co_return proxy;
}

QCoro::Task<void> followProxyChoice(SettingsFiles settings, std::shared_ptr<SecretStore> secrets) {
    try {
        const TransferCaps caps = readTransferCaps(settings);
        setTransferCaps(caps.upKBps, caps.downKBps);
    } catch (const std::exception&) {
        // Kept as they were.
    }
    try {
        auto loading = loadProxyChoice(std::move(settings), std::move(secrets));
        setProcessProxy(co_await std::move(loading));
    } catch (const std::exception&) {
        // Kept as it was.
    }
}

QCoro::Task<void> saveProxyChoice(SettingsFiles settings, std::shared_ptr<SecretStore> secrets,
                                  ProxySettings proxy) {
    const QString key = QString::fromLatin1(proxyPasswordKey);
    if (proxy.mode == ProxySettings::Mode::manual && !proxy.password.isEmpty()) {
        if (!secrets) {
            throw SecretStoreError(QStringLiteral("This computer has no secret store to keep it in"));
        }
        auto writing = secrets->write(key, proxy.password);
        co_await std::move(writing);
    } else if (secrets && proxy.mode == ProxySettings::Mode::manual) {
        // A proxy without a password leaves none behind; one kept for a manual proxy the user
        // merely switched away from stays for switching back.
        try {
            auto removing = secrets->remove(key);
            co_await std::move(removing);
        } catch (const SecretStoreError&) {
            // No store, or one that fails: there is nothing of ours in it to leave behind.
        }
    }
    writeProxySettings(settings, proxy);
    setProcessProxy(proxy);
}

QString proxyChoiceText(const ProxySettings& proxy) {
    switch (proxy.mode) {
    case ProxySettings::Mode::none:
        return QStringLiteral("no proxy");
    case ProxySettings::Mode::manual:
        return proxyUrlText(proxy);
    case ProxySettings::Mode::system:
        break;
    }
    return QStringLiteral("the system's proxy");
}

} // namespace quillbox
