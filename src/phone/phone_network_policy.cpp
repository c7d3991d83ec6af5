#include "phone/phone_network_policy.h"

#include <QNetworkInformation>

namespace quillbox {

QCoro::Task<QList<ConnectionKind>> QtConnectivity::currentKinds() {
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::TransportMedium)) {
        co_return QList<ConnectionKind>{};
    }
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info || info->reachability() == QNetworkInformation::Reachability::Disconnected) {
        co_return QList<ConnectionKind>{};
    }
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        co_return QList<ConnectionKind>{ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Ethernet:
        co_return QList<ConnectionKind>{ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::Cellular:
        co_return QList<ConnectionKind>{ConnectionKind::mobile};
    default:
        co_return QList<ConnectionKind>{ConnectionKind::other};
    }
}

PhoneNetworkPolicy::PhoneNetworkPolicy(bool allowMobileData, std::shared_ptr<Connectivity> connectivity)
    : allowMobileData_(allowMobileData), connectivity_(std::move(connectivity)) {}

QCoro::Task<std::optional<QString>> PhoneNetworkPolicy::blockReason() {
    if (allowMobileData_) {
        co_return std::nullopt;
    }
    auto asking = connectivity_->currentKinds();
    const QList<ConnectionKind> kinds = co_await std::move(asking);
    if (kinds.contains(ConnectionKind::wifi) || kinds.contains(ConnectionKind::ethernet)) {
        co_return std::nullopt;
    }
    co_return QStringLiteral("Waiting for Wi-Fi (mobile data is off for transfers)");
}

} // namespace quillbox
