#include "ui/dashboard_launcher.h"

#include "agent_controller.h"
#include "ui/navigation_policy.h"

#include <QDesktopServices>

namespace quillbox {

QUrl dashboardBrowserUrl(const std::optional<AgentConfig>& config, const QString& defaultServerUrl) {
    const QString& server = config && !config->serverUrl.isEmpty() ? config->serverUrl : defaultServerUrl;
    const QUrl url = externalBrowserUrl(server);
    // User name and password in the address are not the dashboard's: the browser gets the site.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return {};
    }
    return url;
}

DashboardLauncher::DashboardLauncher(std::function<void(const QUrl&)> openUrl, QObject* parent)
    : QObject(parent), openUrl_(std::move(openUrl)) {
    if (!openUrl_) {
        openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
}

bool DashboardLauncher::openInBrowser(AgentController* controller) {
    if (!controller) {
        return false;
    }
    const QUrl url = dashboardBrowserUrl(controller->config(), controller->defaultServerUrl());
    if (!url.isValid()) {
        qWarning("The dashboard's address is not a web address: %s",
                 qPrintable(controller->config() ? controller->config()->serverUrl
                                                 : controller->defaultServerUrl()));
        return false;
    }
    openUrl_(url);
    return true;
}

} // namespace quillbox
