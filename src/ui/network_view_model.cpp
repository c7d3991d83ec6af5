#include "ui/network_view_model.h"

#include "platform/proxy_choice.h"
#include "settings/network_settings.h"

#include <QPointer>
#include <algorithm>
#include <limits>

namespace quillbox {

NetworkViewModel::NetworkViewModel(QObject* parent) : ControllerViewModel(parent) {}

void NetworkViewModel::rebuild() {
    if (!loaded_) {
        load();
    }
}

void NetworkViewModel::_showProxy(const ProxySettings& proxy) {
    mode_ = proxyModeName(proxy.mode);
    if (proxy.mode == ProxySettings::Mode::manual) {
        kind_ = proxy.kind == ProxySettings::Kind::socks5 ? QStringLiteral("socks5") : QStringLiteral("http");
        host_ = proxy.host;
        port_ = proxy.port;
        user_ = proxy.user;
    }
}

void NetworkViewModel::load() {
    if (!controller()) {
        return;
    }
    loaded_ = true;
    try {
        const ProxySettings proxy = readProxySettings(controller()->store().settings());
        _showProxy(proxy);
        meteredAllowed_ = meteredTransfersAllowed(controller()->store().settings());
        const TransferCaps caps = readTransferCaps(controller()->store().settings());
        upLimit_ = static_cast<int>(std::min<qint64>(caps.upKBps, std::numeric_limits<int>::max()));
        downLimit_ = static_cast<int>(std::min<qint64>(caps.downKBps, std::numeric_limits<int>::max()));
        error_.clear();
    } catch (const std::exception& failure) {
        error_ = describeFailure(failure);
    }
    emit changed();
}

void NetworkViewModel::setMeteredAllowed(bool allowed) {
    if (!controller()) {
        return;
    }
    try {
        setMeteredTransfersAllowed(controller()->store().settings(), allowed);
        meteredAllowed_ = allowed;
        error_.clear();
    } catch (const std::exception& failure) {
        error_ = describeFailure(failure);
    }
    emit changed();
}

void NetworkViewModel::setLimits(int up, int down) {
    if (!controller()) {
        return;
    }
    try {
        writeTransferCaps(controller()->store().settings(), std::max(up, 0), std::max(down, 0));
        upLimit_ = std::max(up, 0);
        downLimit_ = std::max(down, 0);
        error_.clear();
    } catch (const std::exception& failure) {
        error_ = describeFailure(failure);
    }
    emit changed();
}

void NetworkViewModel::save(const QString& mode, const QString& kind, const QString& host, int port,
                            const QString& user, const QString& password) {
    saveChoice(mode, kind, host, port, user, password);
}

QCoro::Task<void> NetworkViewModel::saveChoice(QString mode, QString kind, QString host, int port,
                                               QString user, QString password) {
    if (!controller() || busy_) {
        co_return;
    }
    const QPointer<NetworkViewModel> self(this);
    ProxySettings proxy;
    proxy.mode = proxyModeFromName(mode).value_or(ProxySettings::Mode::system);
    if (proxy.mode == ProxySettings::Mode::manual) {
        proxy.kind =
            kind == QLatin1String("socks5") ? ProxySettings::Kind::socks5 : ProxySettings::Kind::http;
        proxy.host = host.trimmed();
        proxy.port = port;
        proxy.user = user.trimmed();
        proxy.password = password;
        if (proxy.host.isEmpty() || proxy.host.contains(QLatin1Char('/')) ||
            proxy.host.contains(QLatin1Char(' '))) {
            error_ = QStringLiteral("Enter the proxy's host name or address.");
            emit changed();
            co_return;
        }
        if (port <= 0 || port > 65535) {
            error_ = QStringLiteral("Enter the proxy's port, a number from 1 to 65535.");
            emit changed();
            co_return;
        }
        if (proxy.user.isEmpty() && !proxy.password.isEmpty()) {
            error_ = QStringLiteral("A password needs a user name.");
            emit changed();
            co_return;
        }
    }
    busy_ = true;
    emit changed();
    ConfigStore& store = controller()->store();
    QString refused;
    try {
        auto saving = saveProxyChoice(store.settings(), store.secretStore(), proxy);
        co_await std::move(saving);
    } catch (const SecretStoreError& failure) {
        refused = QStringLiteral("Couldn't keep the password: ") + failure.message() + QLatin1Char('.');
    } catch (const std::exception& failure) {
        refused = describeFailure(failure);
    }
    if (!self) {
        co_return;
    }
    busy_ = false;
    error_ = refused;
    if (refused.isEmpty()) {
        _showProxy(proxy);
        emit message(QStringLiteral("Network settings saved"), 3000);
    }
    emit changed();
}

} // namespace quillbox
