#include "platform/metered_network.h"

#include "settings/network_settings.h"

#include <QNetworkInformation>

namespace quillbox {

std::optional<bool> QtMeteredSource::isMetered() {
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Metered)) {
        return std::nullopt;
    }
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Metered)) {
        return std::nullopt;
    }
    return info->isMetered();
}

MeteredNetworkPolicy::MeteredNetworkPolicy(SettingsFiles settings, std::shared_ptr<MeteredSource> source)
    : settings_(std::move(settings)), source_(std::move(source)) {}

QCoro::Task<std::optional<QString>> MeteredNetworkPolicy::blockReason() {
    bool allowed = false;
    try {
        allowed = meteredTransfersAllowed(settings_);
    } catch (const std::exception&) {
        allowed = false; // an unreadable choice keeps the default: metered connections wait
    }
    if (allowed || !source_->isMetered().value_or(false)) {
        co_return std::nullopt;
    }
    co_return waitingText();
}

} // namespace quillbox
