// Notifications on Windows: a balloon of the background program's tray icon, which replaces the
// one shown before it (so a later notification of a tag replaces the earlier one too).
#include "service/desktop_notifications.h"

#include "service/service_tray.h"

#include <QSystemTrayIcon>

namespace quillbox {

struct DesktopNotifications::Backend {};

DesktopNotifications::DesktopNotifications(QString, QObject* parent)
    : QObject(parent), backend_(new Backend) {}

DesktopNotifications::~DesktopNotifications() {
    delete backend_;
}

void DesktopNotifications::notify(const QString&, const QString& title, const QString& body) {
    QSystemTrayIcon* icon = ServiceTray::shownIcon();
    if (!icon || !icon->isVisible() || !QSystemTrayIcon::supportsMessages()) {
        return;
    }
    icon->showMessage(title, body, QSystemTrayIcon::Information, 10'000);
}

} // namespace quillbox
