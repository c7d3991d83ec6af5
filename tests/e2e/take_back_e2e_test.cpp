// Taking folders back: what the user stops sharing, or everything at unpairing, leaves the
// server's index at once.
#include "e2e_fixture.h"

using namespace quillbox::e2e;

namespace {

class TakeBackTest : public EndToEndTest {
protected:
    // The paths of every entry the server holds for the device.
    QStringList indexedPaths() const {
        QStringList paths;
        const Json body = adminCall("GET", "/api/admin/devices/" + device + "/index");
        for (const Json& entry : body.at("entries")) {
            paths.append(QString::fromStdString(entry.at("path").get<std::string>()));
        }
        return paths;
    }
    bool holdsAnyOf(const QString& folder) const {
        const QStringList paths = indexedPaths();
        return std::any_of(paths.cbegin(), paths.cend(), [&](const QString& path) {
            return path == folder || path.startsWith(folder + QLatin1Char('/'));
        });
    }
};

TEST_F(TakeBackTest, UnsharingAFolderLeavesNoEntryOfItAndKeepsTheOthers) {
    pairAndShare();
    const QString other = base + QStringLiteral("/Other");
    writeAll(other + QStringLiteral("/keep.txt"), "kept\n");
    ASSERT_EQ(cli({QStringLiteral("share"), other}).code, 0);
    ASSERT_TRUE(eventually([&] { return indexed(other + QStringLiteral("/keep.txt")); }));

    const CliRun unshare = cli({QStringLiteral("unshare"), shared});
    ASSERT_EQ(unshare.code, 0) << unshare.err.toStdString();
    EXPECT_EQ(unshare.err, QString()) << "the server was told";
    // Told before the command line returned: nothing of the folder is left even now.
    EXPECT_FALSE(holdsAnyOf(shared)) << indexedPaths().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(indexed(other + QStringLiteral("/keep.txt")));
    const Json roots = adminCall("GET", "/api/admin/devices/" + device).at("roots");
    ASSERT_EQ(roots.size(), 1u) << roots.dump();
    EXPECT_EQ(roots.at(0).at("path"), other.toStdString());
}

TEST_F(TakeBackTest, UnpairingLeavesNoEntryOfTheDeviceOnTheServer) {
    pairAndShare();
    ASSERT_FALSE(indexedPaths().isEmpty());
    const CliRun unpair = cli({QStringLiteral("unpair")});
    ASSERT_EQ(unpair.code, 0) << unpair.err.toStdString();
    EXPECT_EQ(unpair.err, QString()) << "the server was told";
    EXPECT_EQ(indexedPaths(), QStringList());
    EXPECT_TRUE(adminCall("GET", "/api/admin/devices/" + device).at("roots").empty());
}

TEST_F(TakeBackTest, AnUnreachableServerNeverHoldsUpTheUnpairingAndIsNamed) {
    pairAndShare();
    endService();
    // The pairing now names a server that is not there (a port nothing listens on).
    const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") +
                                 QStringLiteral("/com.quillbox/quillbox_agent/shared_preferences.json");
    Json settings = Json::parse(readAll(settingsFile).toStdString());
    settings["qb.serverUrl"] = "http://127.0.0.1:9";
    writeAll(settingsFile, QByteArray::fromStdString(settings.dump()));
    const auto started = std::chrono::steady_clock::now();
    const CliRun unpair = cli({QStringLiteral("unpair")});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(unpair.code, 0) << unpair.err.toStdString();
    EXPECT_TRUE(unpair.err.startsWith(
        QStringLiteral("The server could not be told that this device's folders are no longer shared: ")))
        << unpair.err.toStdString();
    EXPECT_FALSE(Json::parse(readAll(settingsFile).toStdString()).contains("qb.deviceId"))
        << "unpaired all the same";
}

} // namespace
