#pragma once

#include "service/service_notices.h"

#include <QObject>
#include <QString>

namespace quillbox {

// The background program's desktop notifications: a title and a text under the program's name and
// icon, shown through the desktop's notification service (Linux: org.freedesktop.Notifications
// over the session bus; Windows: a balloon of the tray icon). Without a bus or such a service (on
// Windows: without a tray icon shown) they are skipped without a word; a notification never waits
// for the desktop. Actions are offered where the service says it shows them (the freedesktop
// capability "actions"; never on Windows' balloons); a chosen one is told through actionInvoked.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // `bus`: a D-Bus address; the session bus when empty (not used on Windows).
    explicit DesktopNotifications(QString bus = QString(), QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows a notification. One with the same `tag` as an earlier one replaces it on screen.
    void notify(const QString& tag, const QString& title, const QString& body,
                const QList<NoticeAction>& actions = {});
    void notify(const Notice& notice) { notify(notice.tag, notice.title, notice.body, notice.actions); }

signals:
    // The user chose an action of the notification with this tag.
    void actionInvoked(const QString& tag, const QString& key);

private slots:
    void _invoked(uint id, const QString& key);

private:
    struct Backend;
    Backend* backend_;
};

} // namespace quillbox
