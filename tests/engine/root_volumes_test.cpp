#include "engine/root_volumes.h"

#include "support/printers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quillbox;

namespace {

TEST(RootVolumes, SameVolumeByUuidThenDeviceThenMountPoint) {
    const VolumeIdentity usb{2049, QStringLiteral("1234-ABCD"), QStringLiteral("/media/me/USB")};
    const struct {
        const char* what;
        VolumeIdentity now;
        bool same;
    } cases[] = {
        {"unchanged", usb, true},
        {"plugged in again at another device number", {2065, usb.uuid, usb.mountPoint}, true},
        {"another drive at the same mount point", {2049, QStringLiteral("9999-0000"), usb.mountPoint}, false},
        {"unmounted: the parent's file system",
         {66306, QStringLiteral("c0ffee-root"), QStringLiteral("/")},
         false},
        {"unmounted onto a parent without a UUID", {41, QString(), QStringLiteral("/")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameVolume(usb, c.now), c.same) << c.what;
    }
    // Without UUIDs (tmpfs, btrfs subvolumes): the device number, and then the mount point, as
    // such device numbers may change between boots.
    const VolumeIdentity subvolume{48, QString(), QStringLiteral("/home")};
    EXPECT_TRUE(sameVolume(subvolume, {51, QString(), QStringLiteral("/home")}));
    EXPECT_FALSE(sameVolume(subvolume, {33, QString(), QStringLiteral("/")}));
}

TEST(RootVolumes, RecordsARootWhenFirstSeenAndRefusesAnotherFileSystem) {
    std::optional<VolumeIdentity> now = VolumeIdentity{5, QString(), QStringLiteral("/mnt/a")};
    QList<QPair<QString, VolumeIdentity>> told;
    RootVolumes volumes(
        {}, [&now](const QString&) { return now; },
        [&told](const QString& root, const VolumeIdentity& identity) {
            told.append({root, identity});
        });
    const QString root = QStringLiteral("/mnt/a/photos");

    EXPECT_TRUE(volumes.present(root));
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].second, *now);
    EXPECT_TRUE(volumes.present(root));
    EXPECT_EQ(told.size(), 1) << "told once";

    now = VolumeIdentity{1, QString(), QStringLiteral("/")};
    EXPECT_FALSE(volumes.present(root));
    now.reset();
    EXPECT_FALSE(volumes.present(root)) << "gone altogether";
    now = VolumeIdentity{9, QString(), QStringLiteral("/mnt/a")}; // mounted again, new device number
    EXPECT_TRUE(volumes.present(root));
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(volumes.known().value(root).device, 9u) << "brought up to date";
}

TEST(RootVolumes, SettingsFormRoundTripsAndSkipsWhatIsMalformed) {
    const QHash<QString, VolumeIdentity> volumes{
        {QStringLiteral("/media/me/USB"),
         {2049, QStringLiteral("1234-ABCD"), QStringLiteral("/media/me/USB")}},
        {QStringLiteral("/home/me/Docs"), {48, QString(), QStringLiteral("/home")}},
    };
    EXPECT_EQ(RootVolumes::fromJson(RootVolumes::toJson(volumes)), volumes);

    Json stored = RootVolumes::toJson(volumes);
    stored["/bad/device"] = Json{{"device", -1}, {"uuid", ""}, {"mountPoint", "/"}};
    stored["/bad/kind"] = "2049";
    stored["/bad/uuid"] = Json{{"device", 1}, {"uuid", 5}, {"mountPoint", "/"}};
    EXPECT_EQ(RootVolumes::fromJson(stored), volumes);
    EXPECT_TRUE(RootVolumes::fromJson(Json::array()).isEmpty());
}

// The real backend: a folder and the one inside it share a file system, and the mount point is
// found above them.
TEST(RootVolumes, TheFileSystemOfARealFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("inner")));
    const auto outer = volumeIdentity(dir.path());
    const auto inner = volumeIdentity(dir.filePath(QStringLiteral("inner")));
    ASSERT_TRUE(outer && inner);
    EXPECT_EQ(*outer, *inner);
    EXPECT_TRUE(dir.path().startsWith(outer->mountPoint)) << outer->mountPoint.toStdString();
    EXPECT_FALSE(volumeIdentity(dir.filePath(QStringLiteral("none"))));
}

} // namespace
