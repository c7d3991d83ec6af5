// The proxy choice in the settings file: older files mean the system's proxy, the password never
// reaches the file, and a broken entry is refused with the key named.
#include "settings/network_settings.h"

#include "core/json.h"
#include "support/printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

class ProxySettingsFile : public ::testing::Test {
protected:
    QByteArray fileText() const {
        QFile file(settings.prefsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    SettingsFiles settings{dir.path()};
};

TEST_F(ProxySettingsFile, AFileWrittenBeforeTheChoiceMeansTheSystemsProxy) {
    EXPECT_EQ(readProxySettings(settings).mode, ProxySettings::Mode::system);
    settings.update(Json{{"qb.serverUrl", "http://127.0.0.1:1"}, {"qb.deviceId", "d"}, {"qb.paused", false}});
    EXPECT_EQ(readProxySettings(settings), ProxySettings{});
    // A mode a later version may add.
    settings.update(Json{{"qb.proxyMode", "pac"}});
    EXPECT_EQ(readProxySettings(settings).mode, ProxySettings::Mode::system);
}

TEST_F(ProxySettingsFile, AManualProxyIsKeptWithoutItsPassword) {
    auto parsed = parseProxyUrl(QStringLiteral("socks5://ann:hunter2-secret@127.0.0.1:1080"));
    const ProxySettings proxy = std::get<ProxySettings>(parsed);
    settings.update(Json{{"qb.deviceId", "kept"}});
    writeProxySettings(settings, proxy);
    EXPECT_FALSE(fileText().contains("hunter2")) << fileText().toStdString();
    ProxySettings expected = proxy;
    expected.password.clear();
    EXPECT_EQ(readProxySettings(settings), expected);
    EXPECT_EQ(settings.read().at("qb.deviceId"), "kept");

    ProxySettings none;
    none.mode = ProxySettings::Mode::none;
    writeProxySettings(settings, none);
    EXPECT_EQ(readProxySettings(settings), none);
    EXPECT_FALSE(settings.read().contains("qb.proxyUrl"));
}

TEST_F(ProxySettingsFile, ABrokenEntryIsRefusedNamingTheKey) {
    for (const Json& broken :
         {Json{{"qb.proxyMode", 3}}, Json{{"qb.proxyMode", "manual"}, {"qb.proxyUrl", nullptr}},
          Json{{"qb.proxyMode", "manual"}, {"qb.proxyUrl", "ftp://x:1"}}}) {
        settings.update(Json{{"qb.proxyMode", nullptr}, {"qb.proxyUrl", nullptr}});
        settings.update(broken);
        try {
            readProxySettings(settings);
            ADD_FAILURE() << broken.dump() << " was taken";
        } catch (const TypeError& failure) {
            EXPECT_TRUE(failure.message().contains(QLatin1String("qb.proxy"))) << failure.what();
        }
    }
}

} // namespace
