// The Network section of the window: a manual proxy typed in is kept with its password in the
// secret store only, a broken one is refused with its reason, and the section shows what is
// stored when it opens again; the metered switch.
#include "ui/support/controller_fixture.h"
#include "ui/support/quick_harness.h"

#include "settings/network_settings.h"
#include "support/event_loop.h"
#include "support/printers.h"

#include <QFile>
#include <QQuickItem>
#include <gtest/gtest.h>

using namespace quillbox;
using namespace quillbox::test;

namespace {

class NetworkSection : public ControllerFixture {
protected:
    // The home screen with the Network section open.
    void open(AgentController& c, int theme = 0) {
        ASSERT_TRUE(ui.loadWindow(
            QStringLiteral("qrc:/quillbox/qml/Main.qml"),
            {{QStringLiteral("controller"), QVariant::fromValue(&c)}, {QStringLiteral("theme"), theme}}));
        ASSERT_TRUE(ui.click(QStringLiteral("connectButton")));
        ui.waitIdle();
        ASSERT_TRUE(ui.click(QStringLiteral("settingsButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("settingsScreen")));
        ASSERT_TRUE(ui.click(QStringLiteral("networkButton")));
        ASSERT_TRUE(ui.waitOpened(QStringLiteral("networkSettings")));
    }
    void fillManual(const QString& host, const QString& port, const QString& user, const QString& password) {
        ui.find(QStringLiteral("proxyManual"))->setProperty("checked", true);
        ui.find(QStringLiteral("proxyHost"))->setProperty("text", host);
        ui.find(QStringLiteral("proxyPort"))->setProperty("text", port);
        ui.find(QStringLiteral("proxyUser"))->setProperty("text", user);
        ui.find(QStringLiteral("proxyPassword"))->setProperty("text", password);
        ui.settle();
    }
    QByteArray settingsText() const {
        QFile file(settings().prefsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QuickHarness ui;
};

TEST_F(NetworkSection, AManualProxyIsKeptWithItsPasswordInTheSecretStoreOnly) {
    storePairing({docs});
    AgentController& c = ready();
    open(c);
    EXPECT_TRUE(ui.find(QStringLiteral("proxySystem"))->property("checked").toBool());

    // Refused, with the reason, and nothing kept.
    fillManual(QStringLiteral("proxy.example"), QString(), QString(), QString());
    ASSERT_TRUE(ui.click(QStringLiteral("networkSave")));
    ASSERT_TRUE(spinUntil([&] { return ui.find(QStringLiteral("networkError")) != nullptr; }));
    EXPECT_EQ(ui.find(QStringLiteral("networkError"))->property("text").toString(),
              QStringLiteral("Enter the proxy's port, a number from 1 to 65535."));
    EXPECT_EQ(readProxySettings(settings()).mode, ProxySettings::Mode::system);

    fillManual(QStringLiteral("proxy.example"), QStringLiteral("3128"), QStringLiteral("ann"),
               QStringLiteral("open-sesame"));
    ASSERT_TRUE(ui.click(QStringLiteral("networkSave")));
    ASSERT_TRUE(
        spinUntil([&] { return !ui.find(QStringLiteral("networkSettings"))->property("visible").toBool(); }));
    EXPECT_EQ(secrets->value, QStringLiteral("open-sesame"));
    EXPECT_TRUE(secrets->keys.contains(QStringLiteral("qb.proxyPassword")));
    EXPECT_FALSE(settingsText().contains("open-sesame")) << settingsText().toStdString();
    const ProxySettings kept = readProxySettings(settings());
    EXPECT_EQ(kept.mode, ProxySettings::Mode::manual);
    EXPECT_EQ(proxyUrlText(kept), QStringLiteral("http://ann@proxy.example:3128"));

    // Opened again, it shows what is kept, the password left blank.
    ASSERT_TRUE(ui.click(QStringLiteral("networkButton")));
    ASSERT_TRUE(ui.waitOpened(QStringLiteral("networkSettings")));
    EXPECT_TRUE(ui.find(QStringLiteral("proxyManual"))->property("checked").toBool());
    EXPECT_EQ(ui.find(QStringLiteral("proxyHost"))->property("text").toString(),
              QStringLiteral("proxy.example"));
    EXPECT_EQ(ui.find(QStringLiteral("proxyUser"))->property("text").toString(), QStringLiteral("ann"));
    EXPECT_EQ(ui.find(QStringLiteral("proxyPassword"))->property("text").toString(), QString());

    // A secret store that refuses: nothing changes, and the section says why.
    secrets->writeFailure = std::make_exception_ptr(SecretStoreError(QStringLiteral("The store is locked")));
    fillManual(QStringLiteral("other.example"), QStringLiteral("8080"), QStringLiteral("bo"),
               QStringLiteral("pw"));
    ASSERT_TRUE(ui.click(QStringLiteral("networkSave")));
    ASSERT_TRUE(spinUntil([&] { return ui.find(QStringLiteral("networkError")) != nullptr; }));
    EXPECT_EQ(ui.find(QStringLiteral("networkError"))->property("text").toString(),
              QStringLiteral("Couldn't keep the password: The store is locked."));
    EXPECT_EQ(readProxySettings(settings()).host, QStringLiteral("proxy.example"));
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(QLatin1Char('\n')).toStdString();
}

// The metered switch (off by default) and the caps are kept at once, without Save.
TEST_F(NetworkSection, TheMeteredSwitchIsKeptAtOnce) {
    storePairing({docs});
    AgentController& c = ready();
    open(c);
    QObject* meteredSwitch = ui.find(QStringLiteral("meteredSwitch"));
    ASSERT_TRUE(meteredSwitch);
    EXPECT_FALSE(meteredSwitch->property("checked").toBool());
    ASSERT_TRUE(ui.click(QStringLiteral("meteredSwitch")));
    ASSERT_TRUE(spinUntil([&] { return meteredTransfersAllowed(settings()); }));
    ASSERT_TRUE(ui.click(QStringLiteral("meteredSwitch")));
    ASSERT_TRUE(spinUntil([&] { return !meteredTransfersAllowed(settings()); }));

    // The caps too, once a field is left.
    EXPECT_EQ(ui.find(QStringLiteral("upLimit"))->property("text").toString(), QStringLiteral("0"));
    ui.find(QStringLiteral("upLimit"))->setProperty("text", QStringLiteral("750"));
    QMetaObject::invokeMethod(ui.find(QStringLiteral("upLimit")), "editingFinished");
    ASSERT_TRUE(spinUntil([&] { return readTransferCaps(settings()) == TransferCaps{750, 0}; }));
    EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(QLatin1Char('\n')).toStdString();
}

} // namespace
