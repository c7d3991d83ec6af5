// The desktop's appearance on Linux: "color-scheme" in the "org.freedesktop.appearance" namespace
// of the settings portal (org.freedesktop.portal.Settings), read once and then followed through
// its SettingChanged signal. Without a session bus or a portal, the palette decides.
#include "ui/color_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quillbox {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// The value inside however many variants the portal wrapped it in (Read gives a variant holding
// a variant); none unless it is an unsigned number.
ColorScheme::Preference preferenceIn(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    if (value.userType() != QMetaType::UInt) {
        return ColorScheme::Preference::none;
    }
    return ColorScheme::preferenceFrom(value.toUInt());
}

// Receives the portal's SettingChanged signal; closes a connection of its own when it goes.
class PortalListener : public QObject {
    Q_OBJECT
public:
    PortalListener(ColorScheme* scheme, QString privateName)
        : QObject(scheme), scheme_(scheme), privateName_(std::move(privateName)) {}
    ~PortalListener() override {
        if (!privateName_.isEmpty()) {
            QDBusConnection::disconnectFromBus(privateName_);
        }
    }

public slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        if (group == appearance && key == colorSchemeKey) {
            scheme_->setPreference(preferenceIn(value.variant()));
        }
    }

private:
    ColorScheme* scheme_;
    QString privateName_;
};

} // namespace

void ColorScheme::_watch(const QString& bus) {
    const QString privateName =
        bus.isEmpty() ? QString() : QStringLiteral("quillbox-appearance-%1").arg(quintptr(this));
    QDBusConnection connection =
        bus.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection::connectToBus(bus, privateName);
    auto* listener = new PortalListener(this, privateName);
    if (!connection.isConnected()) {
        answered_ = true; // nobody to ask: the palette decides
        return;
    }
    // Qt D-Bus finds the slot's parameter types by name: the first connection of the program would
    // miss QDBusVariant unless it is registered first.
    qRegisterMetaType<QDBusVariant>();
    connection.connect(service, path, interface, QStringLiteral("SettingChanged"), listener,
                       SLOT(settingChanged(QString, QString, QDBusVariant)));

    QDBusMessage read = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    read << appearance << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without the setting: no preference.
        setPreference(reply.isError() ? Preference::none : preferenceIn(reply.argumentAt(0)));
        call->deleteLater();
    });
}

} // namespace quillbox

#include "portal_color_scheme.moc"
