// Notifications on Windows: a balloon of the background program's tray icon, which replaces the
// one shown before it (so a later notification of a tag replaces the earlier one too). A balloon has
// no buttons: a notice's actions are not offered on Windows.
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

void DesktopNotifications::_invoked(uint, const QString&) {}

void DesktopNotifications::notify(const QString&, const QString& title, const QString& body,
                                  const QList<NoticeAction>&) {
    QSystemTrayIcon* icon = ServiceTray::shownIcon();
    if (!icon || !icon->isVisible() || !QSystemTrayIcon::supportsMessages()) {
        return;
    }
    icon->showMessage(title, body, QSystemTrayIcon::Information, 10'000);
}

} // namespace quillbox
