// The typed readers and writers of the settings keys: what each gives for a value of its type, of
// another type, null and missing, and the form the writers store.
#include "settings/keys.h"

#include "core/errors.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quillbox;

namespace {

const Json stored = Json::parse(R"({"qb.paused": true, "qb.deviceName": 7, "qb.roots": ["/a", 2],
    "qb.lostRoots": ["/a", "/b"], "qb.limitUpKBps": 500, "qb.proxyMode": null, "qb.rootVolumes": {"/a": {}}})");

TEST(SettingsKeys, StrictReadersRefuseAnotherTypeAndLenientOnesPassOverIt) {
    EXPECT_EQ(readSetting(stored, keys::paused), true);
    EXPECT_EQ(findSetting(stored, keys::paused), true);
    EXPECT_EQ(readSetting(stored, keys::limitUpKBps), 500);
    EXPECT_EQ(readSetting(stored, keys::lostRoots), (QStringList{"/a", "/b"}));
    EXPECT_EQ(findSetting(stored, keys::lostRoots), (QStringList{"/a", "/b"}));
    EXPECT_EQ(readSetting(stored, keys::rootVolumes), Json::parse(R"({"/a": {}})"));

    // Missing and null are the same: absent.
    EXPECT_EQ(readSetting(stored, keys::startAtLogin), std::nullopt);
    EXPECT_EQ(readSetting(stored, keys::proxyMode), std::nullopt);
    EXPECT_EQ(findSetting(stored, keys::proxyMode), std::nullopt);
    EXPECT_EQ(readSetting(stored, keys::knownVolumes), std::nullopt);

    // Another type: an error for the strict reader, naming the key; absent for the lenient one.
    try {
        readSetting(stored, keys::deviceName);
        ADD_FAILURE() << "a number read as the device name";
    } catch (const TypeError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QStringLiteral("qb.deviceName")))
            << error.what();
    }
    EXPECT_THROW(readSetting(stored, keys::roots), TypeError);
    EXPECT_EQ(findSetting(stored, keys::deviceName), std::nullopt);
    EXPECT_EQ(findSetting(stored, keys::roots), std::nullopt);
}

TEST(SettingsKeys, WritersStoreTheFileFormAndRemoveWithNull) {
    Json changes = Json::object();
    setSetting(changes, keys::deviceName, QStringLiteral("Büro"));
    setSetting(changes, keys::roots, QStringList{"/a"});
    setSetting(changes, keys::startAtLogin, false);
    setSetting(changes, keys::limitDownKBps, std::int64_t{20});
    setSetting(changes, keys::pausedUntil, std::nullopt);
    EXPECT_EQ(changes, Json::parse(R"({"qb.deviceName": "Büro", "qb.roots": ["/a"], "qb.startAtLogin": false,
        "qb.limitDownKBps": 20, "qb.pausedUntil": null})"));
    EXPECT_EQ(readSetting(changes, keys::deviceName), QStringLiteral("Büro"));
}

} // namespace
