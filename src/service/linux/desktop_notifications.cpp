// Notifications on Linux: Notify of org.freedesktop.Notifications, called without waiting; the
// identifier it answers lets a later notification of the same tag replace the earlier one.
#include "service/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QPointer>
#include <QVariantMap>

namespace quillbox {

struct DesktopNotifications::Backend {
    // Unconnected until the constructor assigns the chosen bus.
    QDBusConnection connection{QString()};
    QHash<QString, uint> shown; // tag -> the identifier the service gave
};

DesktopNotifications::DesktopNotifications(QString bus, QObject* parent)
    : QObject(parent), backend_(new Backend) {
    // Qt keeps connections by name, so the address is part of the name: a fixed name would hand
    // back the first bus for a second address.
    backend_->connection =
        bus.isEmpty() ? QDBusConnection::sessionBus()
                      : QDBusConnection::connectToBus(bus, QStringLiteral("quillbox-notifications ") + bus);
}

DesktopNotifications::~DesktopNotifications() {
    delete backend_;
}

void DesktopNotifications::notify(const QString& tag, const QString& title, const QString& body) {
    if (!backend_->connection.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quillbox")}};
    // The order and types must match Notify's signature. A tag not seen before yields 0, which
    // asks for a new notification, and the final -1 leaves the display time to the desktop.
    call << QStringLiteral("Pellomar") << backend_->shown.value(tag) << QStringLiteral("quillbox") << title
         << body << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(backend_->connection.asyncCall(call), this);
    // The answer arrives through the event loop. Watcher and connection both belong to this
    // object, so no answer is handled once it is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, tag](QDBusPendingCallWatcher* done) {
        const QDBusPendingReply<uint> reply = *done;
        // After an error the tag keeps its earlier identifier, if it had one.
        if (!reply.isError()) {
            backend_->shown.insert(tag, reply.value());
        }
        // Deleted later because the watcher is still emitting the signal.
        done->deleteLater();
    });
}

} // namespace quillbox
