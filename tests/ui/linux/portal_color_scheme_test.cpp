// The desktop's colour scheme from the settings portal, offered by a fake portal on a bus of the
// test's own.
#include "ui/color_scheme.h"

#include "support/environment.h"
#include "support/event_loop.h"
#include "support/private_bus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;
using namespace std::chrono_literals;
using Preference = ColorScheme::Preference;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal's Settings interface with one value, as xdg-desktop-portal answers Read: the value
// in a variant inside a variant.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The first test expects dark from this 1, light from 2 and no preference from 0. An invalid
    // QVariant stands for a portal that lacks the setting and makes Read answer with an error.
    QVariant scheme = QVariant::fromValue(1u);
    int reads = 0;

public slots:
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (group != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme") ||
            !scheme.isValid()) {
            // Once an error reply is sent, Qt D-Bus ignores the slot's return value, so the empty
            // variant below never reaches the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

// Gives each test a bus with no portal on it; a test that wants one calls offer(). That leaves
// room to try the colour scheme before the service exists, and keeps the desktop's real portal out
// of the result.
class PortalColorSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        portalBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-portal"));
        ASSERT_TRUE(portalBus.isConnected());
    }
    // Qt keeps connections by name for the whole process, so this one is dropped to let the next
    // test connect to its own bus under the same name.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal")); }

    void offer() {
        // The object goes up before the service name is claimed, so whoever sees the name can
        // already call Read.
        ASSERT_TRUE(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // Only sends the signal and leaves portal.scheme as it was, so the listener has to take the
    // new value from the signal itself. The value sits in one variant here, not in two as in the
    // answer to Read.
    void change(unsigned value) {
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        portalBus.send(signal);
    }

    PrivateBus bus;
    // A QDBusConnection has no default constructor; this unconnected one holds the place until
    // SetUp assigns the real one.
    QDBusConnection portalBus{QString()};
    FakePortal portal;
};

TEST_F(PortalColorSchemeTest, ReadsTheDesktopsChoiceAndFollowsItsChanges) {
    offer();
    ColorScheme scheme(bus.address());
    scheme.waitForAnswer(5s);
    ASSERT_TRUE(scheme.answered());
    EXPECT_EQ(portal.reads, 1);
    EXPECT_TRUE(scheme.dark());
    // Created after the first answer, so the counts below cover just the changes sent from here
    // on.
    QSignalSpy changes(&scheme, &ColorScheme::darkChanged);

    change(2);
    ASSERT_TRUE(spinUntil([&] { return scheme.preference() == Preference::light; }));
    EXPECT_FALSE(scheme.dark());
    EXPECT_EQ(changes.count(), 1);
    change(0); // no preference: the (light) palette decides, nothing changes on screen
    // The signal count stays at 1 whether or not this change has arrived, so the test waits for
    // the preference to move first.
    ASSERT_TRUE(spinUntil([&] { return scheme.preference() == Preference::none; }));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PortalColorSchemeTest, WithoutAPortalOrWithoutTheSettingThePaletteDecides) {
    {
        // Nothing has claimed the portal's name yet. The block ends this object before offer(),
        // and the second one then meets a portal that answers with an error.
        ColorScheme scheme(bus.address());
        scheme.waitForAnswer(5s);
        EXPECT_TRUE(scheme.answered()) << "no portal on the bus answers at once";
        EXPECT_EQ(scheme.preference(), Preference::none);
        EXPECT_FALSE(scheme.dark());
    }
    portal.scheme = QVariant();
    offer();
    ColorScheme scheme(bus.address());
    scheme.waitForAnswer(5s);
    EXPECT_TRUE(scheme.answered());
    EXPECT_EQ(scheme.preference(), Preference::none);
}

TEST(PortalColorScheme, WithoutASessionBusThePaletteDecidesAtOnce) {
    ScopedEnvironment env;
    // No wait before the checks: with no bus to connect to, the object must count as answered as
    // soon as it is constructed.
    ColorScheme scheme(QStringLiteral("unix:path=/nonexistent/bus"));
    EXPECT_TRUE(scheme.answered());
    EXPECT_EQ(scheme.preference(), Preference::none);
}

} // namespace

#include "portal_color_scheme_test.moc"
