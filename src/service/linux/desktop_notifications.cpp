// Notifications on Linux: Notify of org.freedesktop.Notifications, called without waiting; the
// identifier it answers lets a later notification of the same tag replace the earlier one. The
// service's capabilities are asked once, without waiting; until they are known, notifications go
// without actions.
#include "service/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QPointer>
#include <QVariantMap>

namespace quillbox {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

struct DesktopNotifications::Backend {
    QDBusConnection connection{QString()};
    QHash<QString, uint> shown; // tag -> the identifier the service gave
    bool actions = false;       // the service shows actions
};

DesktopNotifications::DesktopNotifications(QString bus, QObject* parent)
    : QObject(parent), backend_(new Backend) {
    backend_->connection =
        bus.isEmpty() ? QDBusConnection::sessionBus()
                      : QDBusConnection::connectToBus(bus, QStringLiteral("quillbox-notifications ") + bus);
    if (!backend_->connection.isConnected()) {
        return;
    }
    backend_->connection.connect(service, path, service, QStringLiteral("ActionInvoked"), this,
                                 SLOT(_invoked(uint, QString)));
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(backend_->connection.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<QStringList> reply = *done;
        backend_->actions = !reply.isError() && reply.value().contains(QStringLiteral("actions"));
        done->deleteLater();
    });
}

void DesktopNotifications::_invoked(uint id, const QString& key) {
    const QString tag = backend_->shown.key(id);
    if (id != 0 && !tag.isEmpty()) {
        emit actionInvoked(tag, key);
    }
}

DesktopNotifications::~DesktopNotifications() {
    delete backend_;
}

void DesktopNotifications::notify(const QString& tag, const QString& title, const QString& body,
                                  const QList<NoticeAction>& actions) {
    if (!backend_->connection.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    // Pairs of key and label, as the service takes them.
    QStringList shownActions;
    if (backend_->actions) {
        for (const NoticeAction& action : actions) {
            shownActions << action.key << action.label;
        }
    }
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quillbox")}};
    call << QStringLiteral("Pellomar") << backend_->shown.value(tag) << QStringLiteral("quillbox") << title
         << body << shownActions << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(backend_->connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, tag](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        if (!reply.isError()) {
            backend_->shown.insert(tag, reply.value());
        }
        done->deleteLater();
    });
}

} // namespace quillbox
