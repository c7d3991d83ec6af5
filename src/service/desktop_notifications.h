#pragma once

#include <QObject>
#include <QString>

namespace quillbox {

// The background program's desktop notifications: a title and a text under the program's name and
// icon, shown through the desktop's notification service (Linux: org.freedesktop.Notifications
// over the session bus; Windows: a balloon of the tray icon). Without a bus or such a service (on
// Windows: without a tray icon shown) they are skipped without a word; a notification never waits
// for the desktop.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // `bus`: a D-Bus address; the session bus when empty (not used on Windows).
    explicit DesktopNotifications(QString bus = QString(), QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows a notification. One with the same `tag` as an earlier one replaces it on screen.
    void notify(const QString& tag, const QString& title, const QString& body);

private:
    struct Backend;
    Backend* backend_;
};

} // namespace quillbox
