// Notifications through a fake notification service on a bus of the test's own.
#include "service/desktop_notifications.h"

#include "support/event_loop.h"
#include "support/private_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

// org.freedesktop.Notifications as far as Notify goes.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app;
        uint replaces;
        QString icon, title, body;
        QStringList actions;
    };
    QList<Shown> shown;
    QStringList capabilities{QStringLiteral("body")};

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& title,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        shown.append({app, replaces, icon, title, body, actions});
        return replaces != 0 ? replaces : static_cast<uint>(40 + shown.size());
    }
    QStringList GetCapabilities() { return capabilities; }
};

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so no test has to check for the bus
        // itself.
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
    }
    // Named connections live in a process-wide table in Qt. Dropping this one keeps a later test
    // from being handed a connection to a bus that has ended.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop")); }

    PrivateBus bus;
};

TEST_F(DesktopNotificationsTest, AreShownByTheDesktopsServiceAndReplaceTheirOwnTag) {
    QDBusConnection desktop = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-desktop"));
    FakeNotifications service;
    // The object goes onto the bus before the name does, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifications notifications(bus.address());
    notifications.notify(QStringLiteral("drive:1"), QStringLiteral("New drive plugged in: CARD"),
                         QStringLiteral("x"));
    // The fake lives in this same process, so the call reaches it only while the event loop runs.
    ASSERT_TRUE(spinUntil([&] { return service.shown.size() == 1; }));
    EXPECT_EQ(service.shown[0].app, QStringLiteral("Pellomar"));
    EXPECT_EQ(service.shown[0].icon, QStringLiteral("quillbox"));
    EXPECT_EQ(service.shown[0].title, QStringLiteral("New drive plugged in: CARD"));
    EXPECT_EQ(service.shown[0].replaces, 0u);
    // The fake records a call before its answer has travelled back. Without this pause the next
    // notification for drive:1 could go out before 41 is known, and would replace nothing.
    spinFor(std::chrono::milliseconds(50)); // the identifier's answer

    // Another tag in between shows that identifiers are kept by tag: this one gets 42, yet the
    // next drive:1 must still replace 41.
    notifications.notify(QStringLiteral("pairing"), QStringLiteral("Disconnected from Pellomar"),
                         QStringLiteral("y"));
    notifications.notify(QStringLiteral("drive:1"), QStringLiteral("New drive plugged in: CARD"),
                         QStringLiteral("z"));
    ASSERT_TRUE(spinUntil([&] { return service.shown.size() == 3; }));
    EXPECT_EQ(service.shown[1].replaces, 0u);
    EXPECT_EQ(service.shown[2].replaces, 41u) << "the same tag replaces the earlier one";
}

TEST_F(DesktopNotificationsTest, ActionsAreOfferedWhereTheServiceShowsThemAndTheChoiceComesBack) {
    QDBusConnection desktop = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-desktop"));
    FakeNotifications service;
    ASSERT_TRUE(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
    const Notice drive{QStringLiteral("drive:1"),
                       QStringLiteral("New drive plugged in: CARD"),
                       QStringLiteral("x"),
                       {{QStringLiteral("share"), QStringLiteral("Share it")},
                        {QStringLiteral("later"), QStringLiteral("Not now")}}};
    const struct {
        bool showsActions;
        QStringList sent;
    } cases[] = {
        {false, {}},
        {true,
         {QStringLiteral("share"), QStringLiteral("Share it"), QStringLiteral("later"),
          QStringLiteral("Not now")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.showsActions);
        service.shown.clear();
        service.capabilities = c.showsActions ? QStringList{QStringLiteral("body"), QStringLiteral("actions")}
                                              : QStringList{QStringLiteral("body")};
        DesktopNotifications notifications(bus.address());
        spinFor(std::chrono::milliseconds(100)); // the capabilities' answer
        QList<std::pair<QString, QString>> chosen;
        QObject::connect(&notifications, &DesktopNotifications::actionInvoked,
                         [&](const QString& tag, const QString& key) {
                             chosen.append({tag, key});
                         });
        notifications.notify(drive);
        ASSERT_TRUE(spinUntil([&] { return service.shown.size() == 1; }));
        EXPECT_EQ(service.shown[0].actions, c.sent);
        spinFor(std::chrono::milliseconds(50)); // the identifier's answer

        // The user picks one; one of another notification's identifier is none of ours.
        for (const uint id : {41u, 7u}) {
            QDBusMessage invoked = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
            invoked << id << QStringLiteral("share");
            ASSERT_TRUE(desktop.send(invoked));
        }
        ASSERT_TRUE(spinUntil([&] { return !chosen.isEmpty(); }));
        spinFor(std::chrono::milliseconds(50));
        EXPECT_EQ(chosen,
                  (QList<std::pair<QString, QString>>{{QStringLiteral("drive:1"), QStringLiteral("share")}}));
    }
}

TEST_F(DesktopNotificationsTest, WithoutAServiceOrABusNothingHappensAndNothingWaits) {
    // The bus runs but nobody owns the notifications name. The pause after the call gives the
    // error answer time to arrive, and the test passes if nothing crashes or hangs.
    DesktopNotifications nobody(bus.address());
    nobody.notify(QStringLiteral("pairing"), QStringLiteral("Disconnected from Pellomar"),
                  QStringLiteral("y"));
    spinFor(std::chrono::milliseconds(100));
    // Here even the connection fails, and notify() must still return.
    DesktopNotifications noBus(QStringLiteral("unix:path=/nonexistent/bus"));
    noBus.notify(QStringLiteral("pairing"), QStringLiteral("Disconnected from Pellomar"),
                 QStringLiteral("y"));
}

} // namespace

#include "desktop_notifications_test.moc"
